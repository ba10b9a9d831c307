#pragma once
// One phoneme chunk's ids to 24 kHz audio: the encoder's token prior, whole
// frames per token, a seeded latent, the smallest frame bucket that holds it.
#include <cstdint>
#include <memory>
#include <vector>

#include "speech/tts/norvu/model_store.hpp"

namespace zov::speech {

// SplitMix64 normals in pairs (Box-Muller), the second held for the next call.
class NorvuNoise {
public:
    explicit NorvuNoise(std::uint64_t seed);
    float uniform();
    float normal();

private:
    std::uint64_t state_;
    bool hasSpare_ = false;
    float spare_ = 0;
};

class NorvuSynthesizer {
public:
    NorvuSynthesizer(std::shared_ptr<NorvuModelStore> store, NorvuVariant variant);

    std::vector<float> synthesize(const std::vector<std::int32_t>& tokens, float noiseScale, float speed,
                                  std::uint64_t noiseSeed) const;

    // Per-token frames: ceil(exp(logw) / speed), negatives as 0. Throws
    // inputProcessingFailed when one is not finite or passes the int range.
    static std::vector<std::int64_t> durations(const std::vector<float>& logw, std::size_t n, float speed);
    // Cut to `total` frames, 120-sample fades at both ends, clipped to [-1, 1].
    static std::vector<float> finish(std::vector<float> audio, std::int64_t total);

private:
    std::shared_ptr<NorvuModelStore> store_;
    NorvuVariant variant_;
};

}  // namespace zov::speech
