#pragma once
// One chunk of phoneme ids to 24 kHz speech with the two Orvel models: the
// text model's per-id durations and feature columns, stretched to frames by
// the rounded durations, seeded noise for every output sample, and the
// acoustic model's waveform.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/coreml/model.hpp"

namespace zov::speech::OrvelSynthesizer {

// Throws OrvelError; `voice` is sent to both models only when present.
std::vector<float> synthesize(const std::vector<std::int32_t>& inputIds, std::optional<std::int32_t> voice,
                              float speed, std::uint64_t noiseSeed, const platform::coreml::MLModel& text,
                              const platform::coreml::MLModel& acoustic);

// d / speed rounded half to even, at least 1. A quotient that is not finite or
// has no 64-bit value is refused with inputProcessingFailed.
std::vector<std::int64_t> frameCounts(const std::vector<float>& durations, float speed);

// Channel-major `values` (channels x counts.size()) to channels x sum(counts),
// each column repeated its count of times.
std::vector<float> expand(const std::vector<float>& values, int channels, const std::vector<std::int64_t>& counts);

// `count` standard normals from 24-bit SplitMix64 uniforms in Box-Muller pairs
// (cosine then sine); seed 0 stands for the golden-ratio increment.
std::vector<float> noise(std::uint64_t seed, std::size_t count);

}  // namespace zov::speech::OrvelSynthesizer
