#pragma once
// Small pieces the multilingual recogniser's decoding files share.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/coreml/model.hpp"
#include "speech/asr/streaming/model_outputs.hpp"

namespace zov::speech::multilingual {

inline constexpr int kMaxSymbolsPerFrame = 10;
inline constexpr std::int64_t kProjectedWidth = 640;
inline constexpr std::int64_t kFrameSamples = 1280;  // one encoder frame, 80 ms

// A rank-3 [1, A, B] output readable as floats, or none.
inline std::optional<platform::coreml::MLMultiArray> rank3(const platform::coreml::MLFeatureProvider& result,
                                                           const std::string& name) {
    auto a = StreamingOutputs::array(result, name, 3);
    if (!a || a->shape()[0] != 1) return std::nullopt;
    return a;
}

// The reusable array with its element set, or a fresh one when reuse is off or there is none.
inline platform::coreml::MLMultiArray int32Input(platform::coreml::MLMultiArray& reusable, bool reuse,
                                                 const platform::coreml::Shape& shape, std::int32_t value) {
    if (reuse && reusable) {
        reusable.data<std::int32_t>()[0] = value;
        return reusable;
    }
    return StreamingOutputs::int32Array(shape, value);
}

}  // namespace zov::speech::multilingual
