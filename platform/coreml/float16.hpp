#pragma once
// Half-precision float: the compiler's `_Float16` where it has one on this
// target; otherwise (clang before 15 on x86-64, used for the fuzz build)
// SoftFloat16, which stores the same bits and computes in float.
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zov::platform::coreml {

class SoftFloat16 {
public:
    SoftFloat16() = default;
    template <class T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0>
    SoftFloat16(T v) : bits_(fromFloat(static_cast<float>(v))) {}  // NOLINT: converts like the built-in type

    operator float() const { return toFloat(bits_); }  // NOLINT

    SoftFloat16& operator+=(float v) { return *this = SoftFloat16(float(*this) + v); }
    SoftFloat16& operator-=(float v) { return *this = SoftFloat16(float(*this) - v); }
    SoftFloat16& operator*=(float v) { return *this = SoftFloat16(float(*this) * v); }
    SoftFloat16& operator/=(float v) { return *this = SoftFloat16(float(*this) / v); }

private:
    static std::uint32_t bitsOf(float f) {
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    }
    static float floatOf(std::uint32_t u) {
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    // Round to nearest even; NaN stays NaN (quiet), overflow gives infinity.
    static std::uint16_t fromFloat(float value) {
        std::uint32_t u = bitsOf(value);
        const std::uint32_t sign = (u >> 16) & 0x8000u;
        u &= 0x7fffffffu;
        std::uint32_t h;
        if (u >= 0x47800000u) {  // 65536 and beyond, infinity, NaN
            h = u > 0x7f800000u ? 0x7e00u : 0x7c00u;
        } else if (u < 0x38800000u) {  // below the smallest normal half: the addition rounds to its step
            const float magic = 0.5f;
            h = bitsOf(floatOf(u) + magic) - bitsOf(magic);
        } else {
            const std::uint32_t odd = (u >> 13) & 1u;
            u += 0xc8000fffu + odd;  // rebias the exponent (-112 << 23) and round
            h = u >> 13;
        }
        return static_cast<std::uint16_t>(h | sign);
    }
    static float toFloat(std::uint16_t h) {
        const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
        const std::uint32_t exponent = (h >> 10) & 0x1fu, mantissa = h & 0x3ffu;
        if (exponent == 0) {  // zero and subnormals: mantissa * 2^-24
            const float m = float(mantissa) * floatOf(0x33800000u);
            return sign ? -m : m;
        }
        if (exponent == 0x1f) return floatOf(sign | 0x7f800000u | (mantissa << 13));
        return floatOf(sign | ((exponent + 112) << 23) | (mantissa << 13));
    }
    std::uint16_t bits_;
};
static_assert(sizeof(SoftFloat16) == 2 && std::is_trivially_copyable_v<SoftFloat16>);

#if defined(__FLT16_MAX__)
using Float16 = _Float16;
#else
using Float16 = SoftFloat16;
#endif

}  // namespace zov::platform::coreml
