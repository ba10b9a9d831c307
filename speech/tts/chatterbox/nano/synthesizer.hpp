#pragma once
// One Nano request: byte-level BPE, a one-row prefill, a stateful decode loop
// with temperature, top-k, top-p and repetition penalty, then flow and
// vocoder over the speech tokens and three silence tokens.
#include <cstdint>
#include <string>
#include <vector>

#include "speech/tts/chatterbox/nano/models.hpp"
#include "speech/tts/chatterbox/stages.hpp"
#include "speech/tts/frontend/split_mix64.hpp"

namespace zov::speech {

class ChatterboxNanoSynthesizer {
public:
    using Result = ChatterboxSynthesisResult;

    explicit ChatterboxNanoSynthesizer(ChatterboxNanoModels models) : models_(std::move(models)) {}

    Result synthesize(const std::string& text, float temperature, int topK, float topP, float repetitionPenalty,
                      std::uint64_t seed) const;

    static std::int64_t sample(std::vector<float>& logits, const std::vector<std::int64_t>& generated,
                               float temperature, int topK, float topP, float repetitionPenalty, SplitMix64& rng);

private:
    ChatterboxNanoModels models_;
};

}  // namespace zov::speech
