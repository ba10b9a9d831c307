#pragma once
// The StyleTTS2 stage chain: symbol ids and a reference mel to 24 kHz samples
// through eight models, with the glue between them on the CPU. Holds no state
// between calls besides the model store.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/tts/styletts2/model_store.hpp"

namespace zov::speech {

class StyleTTS2Synthesizer {
public:
    explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);

    // `referenceMel` is [80, referenceMelFrames], band-major.
    std::vector<float> synthesize(std::span<const std::int32_t> tokenIds, std::span<const float> referenceMel,
                                  std::int64_t referenceMelFrames, float alpha, float beta, std::uint64_t noiseSeed,
                                  const CancellationToken& cancel = {}) const;

    // The noise the sampler gets for a seed: "noise_init" (256) then "noises_aux" (4 x 256).
    static std::vector<float> samplerNoise(std::uint64_t noiseSeed);

private:
    AppLogger logger_{"StyleTTS2Synthesizer"};
    std::shared_ptr<StyleTTS2ModelStore> store_;
};

}  // namespace zov::speech
