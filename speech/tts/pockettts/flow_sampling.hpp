#pragma once
// The seeded generator behind the flow decoder's noise, the noise itself and
// the fused flow decoder call.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/coreml/model.hpp"

namespace zov::speech {

// xoshiro256** seeded through SplitMix64, so a seed fixes every draw.
struct SeededRNG {
    explicit SeededRNG(std::uint64_t seed);
    std::uint64_t next();
    // Uniform over 0 ... bound - 1 by the multiply-high rejection method on the
    // low 32 bits of next(); bound must be in 1 ... 2^32.
    std::uint32_t nextBounded(std::uint64_t bound);
    // Uniform on [0, 1] including both ends: an integer 0 ... 2^24 times 2^-24.
    float nextUnitFloat();

    std::array<std::uint64_t, 4> s{};
    bool operator==(const SeededRNG&) const = default;
};

// The given seed, else 8 bytes from the system's random source.
std::uint64_t seedOrSystemRandom(std::optional<std::uint64_t> seed);

namespace PocketTtsSynthesizer {

// The Gaussian noise values of one frame (32 for the main packs), scaled by
// sqrt(temperature); two uniform draws a value whatever the temperature.
std::vector<float> flowNoise(SeededRNG& rng, float temperature, std::size_t count = 32);

// One fused flow-decoder prediction: hidden state plus noise to the frame's
// 32-value latent.
std::vector<float> flowDecode(const platform::coreml::MLMultiArray& transformerOut, float temperature,
                              const platform::coreml::MLModel& model, SeededRNG& rng);

}  // namespace PocketTtsSynthesizer

}  // namespace zov::speech
