#pragma once
// Shared set-up of the chunking tests: processors over sample arrays and
// token lists built from short descriptions.
#include <memory>
#include <string>
#include <vector>

#include "speech/asr/chunked/processor.hpp"

namespace zov::speech::testing {

inline ChunkProcessor processorOver(std::vector<float> samples) {
    const auto n = static_cast<std::int64_t>(samples.size());
    return ChunkProcessor{std::make_shared<ArrayAudioSampleSource>(std::move(samples)), n,
                          AppLogger("ChunkProcessor"), 2.0, 1280, 0};
}

// Samples of a constant level (a square wave of that RMS).
inline std::vector<float> level(std::int64_t count, float rms) {
    std::vector<float> v(static_cast<size_t>(count));
    for (size_t i = 0; i < v.size(); ++i) v[i] = (i % 2 ? rms : -rms);
    return v;
}

inline void fill(std::vector<float>& v, std::int64_t from, std::int64_t to, float rms) {
    for (std::int64_t i = from; i < to && i < static_cast<std::int64_t>(v.size()); ++i)
        v[static_cast<size_t>(i)] = (i % 2 ? rms : -rms);
}

inline TokenRecord tok(std::int64_t id, std::int64_t frame, float confidence = 0.9f, std::int64_t duration = 1) {
    return {id, frame, confidence, duration};
}

inline const std::string kMark = "\xE2\x96\x81";

inline std::vector<std::int64_t> idsOf(const std::vector<TokenRecord>& tokens) {
    std::vector<std::int64_t> ids;
    for (const auto& t : tokens) ids.push_back(t.token);
    return ids;
}
inline std::vector<std::int64_t> framesOf(const std::vector<TokenRecord>& tokens) {
    std::vector<std::int64_t> f;
    for (const auto& t : tokens) f.push_back(t.timestamp);
    return f;
}

}  // namespace zov::speech::testing
