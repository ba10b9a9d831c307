#pragma once
// One multilingual request: text front end, a two-row prefill (the second row
// without text, for guidance), a stateful decode loop watched by the alignment
// analyzer, then flow and vocoder. All draws come from one seeded generator.
#include <cstdint>
#include <string>
#include <vector>

#include "speech/tts/chatterbox/models.hpp"
#include "speech/tts/chatterbox/stages.hpp"
#include "speech/tts/frontend/split_mix64.hpp"

namespace zov::speech {

class ChatterboxSynthesizer {
public:
    using Result = ChatterboxSynthesisResult;

    explicit ChatterboxSynthesizer(ChatterboxModels models) : models_(std::move(models)) {}

    Result synthesize(const std::string& text, const std::string& language, float cfgWeight, float temperature,
                      float repetitionPenalty, float minP, float topP, std::uint64_t seed) const;

    // Draws one token from `logits` (changed in place); one generator output per call.
    static std::int64_t sample(std::vector<float>& logits, const std::vector<std::int64_t>& generated,
                               float temperature, float repetitionPenalty, float minP, float topP, SplitMix64& rng);

private:
    ChatterboxModels models_;
};

}  // namespace zov::speech
