#include "speech/tts/chatterbox/ml_support.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "speech/tts/chatterbox/constants.hpp"

namespace zov::speech::ChatterboxMLSupport {

using platform::coreml::Float16;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

std::string listText(const std::vector<std::int64_t>& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
    return s + "]";
}

// The layout checks every reader shares; returns the innermost run length.
std::int64_t checkedInner(const MLMultiArray& a) {
    const auto& strides = a.strides();
    if (strides.empty() || strides.back() != 1)
        throw ChatterboxError::processingFailed("innermost stride " + listText(strides) + " unsupported");
    const auto type = a.dataType();
    if (type != MLMultiArrayDataType::float16 && type != MLMultiArrayDataType::float32)
        throw ChatterboxError::processingFailed("unexpected MLMultiArray dataType " +
                                                std::to_string(platform::coreml::rawValue(type)));
    return std::max<std::int64_t>(a.shape().back(), 1);
}

std::int64_t rowOffset(const MLMultiArray& a, std::int64_t r) {
    const auto& shape = a.shape();
    const auto& strides = a.strides();
    std::int64_t offset = 0;
    for (std::size_t k = shape.size() - 1; k-- > 0;) {
        offset += (r % shape[k]) * strides[k];
        r /= shape[k];
    }
    return offset;
}

// Calls fn(source element offset, count, destination index) for the runs
// covering logical elements [begin, end).
template <class F>
void forEachRun(const MLMultiArray& a, std::int64_t inner, std::int64_t begin, std::int64_t end, F&& fn) {
    while (begin < end) {
        const std::int64_t row = begin / inner;
        const std::int64_t col = begin % inner;
        const std::int64_t n = std::min(inner - col, end - begin);
        fn(rowOffset(a, row) + col, n, begin);
        begin += n;
    }
}

}  // namespace

std::vector<float> floatBuffer(const MLMultiArray& a) {
    const std::int64_t inner = checkedInner(a);
    std::vector<float> out(std::size_t(a.count()));
    const bool half = a.dataType() == MLMultiArrayDataType::float16;
    forEachRun(a, inner, 0, a.count(), [&](std::int64_t src, std::int64_t n, std::int64_t dst) {
        if (half) {
            const Float16* p = a.data<Float16>() + src;
            std::transform(p, p + n, out.begin() + dst, [](Float16 h) { return static_cast<float>(h); });
        } else {
            std::memcpy(out.data() + dst, a.data<float>() + src, std::size_t(n) * sizeof(float));
        }
    });
    return out;
}

void seedState(const platform::coreml::MLState& state, const MLMultiArray& kvK, const MLMultiArray& kvV,
               std::int64_t layerCount, std::int64_t layerElements) {
    const std::int64_t innerK = checkedInner(kvK);
    const std::int64_t innerV = checkedInner(kvV);
    const std::int64_t needed = layerCount * layerElements;
    for (const auto* cache : {&kvK, &kvV})
        if (cache->count() < needed)
            throw ChatterboxError::processingFailed("cache holds " + std::to_string(cache->count()) +
                                                    " values, expected " + std::to_string(needed));
    for (std::int64_t l = 0; l < layerCount; ++l) {
        for (int which = 0; which < 2; ++which) {
            const MLMultiArray& src = which == 0 ? kvK : kvV;
            const std::int64_t inner = which == 0 ? innerK : innerV;
            const std::string name = (which == 0 ? "kv_k_" : "kv_v_") + std::to_string(l);
            state.withMultiArray(name, [&](const MLMultiArray& buffer) {
                if (!buffer.dataPointer() || buffer.dataType() != MLMultiArrayDataType::float16 ||
                    !buffer.isDense() || buffer.count() < layerElements)
                    throw ChatterboxError::processingFailed("state buffer " + name + " cannot take " +
                                                            std::to_string(layerElements) + " half floats");
                Float16* out = buffer.data<Float16>();
                const std::int64_t base = l * layerElements;
                const bool half = src.dataType() == MLMultiArrayDataType::float16;
                forEachRun(src, inner, base, base + layerElements, [&](std::int64_t at, std::int64_t n, std::int64_t dst) {
                    Float16* o = out + (dst - base);
                    if (half) std::memcpy(o, src.data<Float16>() + at, std::size_t(n) * sizeof(Float16));
                    else {
                        const float* p = src.data<float>() + at;
                        for (std::int64_t i = 0; i < n; ++i) o[i] = static_cast<Float16>(p[i]);
                    }
                });
            });
        }
    }
}

}  // namespace zov::speech::ChatterboxMLSupport
