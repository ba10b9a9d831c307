#include "speech/tts/frontend/half_floats.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace zov::speech::HalfFloats {

using platform::coreml::Float16;

namespace {

void fromFloatsPlain(const float* src, Float16* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<Float16>(src[i]);
}
void toFloatsPlain(const Float16* src, float* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]);
}

#if defined(__x86_64__)
__attribute__((target("avx,f16c"))) void fromFloatsF16c(const float* src, Float16* dst, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(src + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), h);
    }
    fromFloatsPlain(src + i, dst + i, n - i);
}
__attribute__((target("avx,f16c"))) void toFloatsF16c(const Float16* src, float* dst, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(dst + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i))));
    toFloatsPlain(src + i, dst + i, n - i);
}
// Read from the processor itself: not every compiler knows "f16c" as a
// feature name, and AVX also needs the system to save the wide registers.
bool hasF16c() {
    static const bool yes = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        const bool osxsave = c & (1u << 27), avx = c & (1u << 28), f16c = c & (1u << 29);
        if (!(osxsave && avx && f16c)) return false;
        unsigned lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        return (lo & 0x6u) == 0x6u;
    }();
    return yes;
}
#endif

}  // namespace

void fromFloats(const float* src, Float16* dst, std::size_t n) {
#if defined(__x86_64__)
    if (hasF16c()) return fromFloatsF16c(src, dst, n);
#endif
    fromFloatsPlain(src, dst, n);
}

void toFloats(const Float16* src, float* dst, std::size_t n) {
#if defined(__x86_64__)
    if (hasF16c()) return toFloatsF16c(src, dst, n);
#endif
    toFloatsPlain(src, dst, n);
}

}  // namespace zov::speech::HalfFloats
