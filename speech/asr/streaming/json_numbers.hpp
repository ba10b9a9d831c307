#pragma once
// Whole numbers read from the model sets' metadata files: a value that is not
// a whole number within 64 bits reads as absent, never as a narrowed value.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/coreml/described_memory.hpp"
#include "platform/coreml/model.hpp"
#include "speech/runtime/asr_error.hpp"

namespace zov::speech::JsonNumbers {

// A JSON number with a whole value within 64 bits (3.0 counts), else none.
inline std::optional<std::int64_t> wholeNumber(const nlohmann::json& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || d != std::floor(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// An array whose every element is a JSON integer within 64 bits, else none.
inline std::optional<std::vector<std::int64_t>> integerArray(const nlohmann::json& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<std::int64_t> out;
    for (const auto& e : v) {
        if (!e.is_number_integer()) return std::nullopt;
        auto n = wholeNumber(e);
        if (!n) return std::nullopt;
        out.push_back(*n);
    }
    return out;
}

// A shape an array can have: one dimension or more, each at least 1, at
// most 1e10 elements in all.
inline bool plausibleShape(const std::vector<std::int64_t>& shape) {
    if (shape.empty()) return false;
    double total = 1;
    for (auto d : shape) {
        if (d < 1) return false;
        total *= static_cast<double>(d);
    }
    return total <= 1e10;
}

// What a streaming configuration makes the recogniser allocate, float32:
// the encoder caches (the initial ones and each chunk's next ones), the mel
// input of a chunk (and of the warm-up), a chunk of audio padded to its whole
// length (and the buffer it comes from), the mel filterbank (rows and flat,
// 257 bins of a 512-point transform), an encoder frame, and the decoder's h
// and c states (the stream's, a step's next ones, and those a blank rescue
// puts back).
template <class Config>
void describeStreamingMemory(const Config& c, platform::coreml::DescribedMemory& memory) {
    using platform::coreml::MLMultiArrayDataType;
    memory.add("the decoder states h and c (\"decoder_layers\" x \"decoder_hidden\")",
               {2, c.decoderLayers, 1, c.decoderHidden}, MLMultiArrayDataType::float32, 3);
    memory.add("the channel cache", c.cacheChannelShape, MLMultiArrayDataType::float32, 2);
    memory.add("the time cache", c.cacheTimeShape, MLMultiArrayDataType::float32, 2);
    memory.add("the mel input", {c.melFeatures, c.totalMelFrames}, MLMultiArrayDataType::float32, 2);
    memory.add("a chunk of audio", {c.chunkMelFrames, 160}, MLMultiArrayDataType::float32, 2);
    memory.add("the mel filterbank", {c.melFeatures, 257}, MLMultiArrayDataType::float32, 2);
    memory.add("an encoder frame", {c.encoderDim}, MLMultiArrayDataType::float32);
}

// The configuration alone within what one model may hold, else
// processingFailed naming `origin`.
template <class Config>
void checkStreamingMemory(const Config& c, const std::string& origin) {
    try {
        platform::coreml::DescribedMemory memory(origin);
        describeStreamingMemory(c, memory);
    } catch (const platform::coreml::MLModelDescriptionError& e) {
        throw ASRError::processingFailed(e.what());
    }
}

}  // namespace zov::speech::JsonNumbers
