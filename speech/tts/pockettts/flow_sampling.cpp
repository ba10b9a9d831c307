#include "speech/tts/pockettts/flow_sampling.hpp"

#include <bit>
#include <cmath>
#include <cerrno>
#include <limits>

#include <sys/random.h>

#include "speech/tts/frontend/split_mix64.hpp"
#include "speech/tts/pockettts/kv_cache.hpp"
#include "speech/tts/pockettts/tensor_values.hpp"
#include "speech/tts/pockettts/types.hpp"

namespace zov::speech {

std::uint64_t seedOrSystemRandom(std::optional<std::uint64_t> seed) {
    if (seed) return *seed;
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t got = 0;
    while (got < sizeof value) {
        const ssize_t n = ::getrandom(bytes + got, sizeof value - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw PocketTTSError::processingFailed("The system's random source failed");
        }
        got += static_cast<std::size_t>(n);
    }
    return value;
}

SeededRNG::SeededRNG(std::uint64_t seed) {
    SplitMix64 seeder(seed);
    for (auto& word : s) word = seeder.next();
}

std::uint64_t SeededRNG::next() {
    const std::uint64_t result = std::rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = std::rotl(s[3], 45);
    return result;
}

std::uint32_t SeededRNG::nextBounded(std::uint64_t bound) {
    std::uint64_t m = (next() & 0xFFFFFFFFull) * bound;
    std::uint64_t low = m & 0xFFFFFFFFull;
    if (low < bound) {
        const std::uint64_t threshold = ((std::uint64_t{1} << 32) - bound) % bound;
        while (low < threshold) {
            m = (next() & 0xFFFFFFFFull) * bound;
            low = m & 0xFFFFFFFFull;
        }
    }
    return static_cast<std::uint32_t>(m >> 32);
}

float SeededRNG::nextUnitFloat() {
    constexpr std::uint64_t steps = (std::uint64_t{1} << 24) + 1;
    return static_cast<float>(nextBounded(steps)) * 0x1p-24f;
}

namespace PocketTtsSynthesizer {

std::vector<float> flowNoise(SeededRNG& rng, float temperature, std::size_t count) {
    const float scale = std::sqrt(temperature);
    const float epsilon = std::numeric_limits<float>::denorm_min();
    const float twoPi = std::bit_cast<float>(std::uint32_t{0x40C90FDA});
    std::vector<float> noise(count);
    for (float& n : noise) {
        const float u1 = rng.nextUnitFloat();
        const float u2 = rng.nextUnitFloat();
        n = scale * (std::sqrt(-2.0f * std::log(u1 + epsilon)) * std::cos(twoPi * u2));
    }
    return noise;
}

std::vector<float> flowDecode(const platform::coreml::MLMultiArray& transformerOut, float temperature,
                              const platform::coreml::MLModel& model, SeededRNG& rng) {
    const auto noise = flowNoise(rng, temperature);
    InputMap inputs{{"transformer_out", reshapeToFlat(transformerOut, PocketTtsConstants::transformerDim)},
                    {"latent_init", PocketTtsTensors::floats({1, PocketTtsConstants::latentDim}, noise)}};
    const auto outputs = model.prediction(platform::coreml::MLDictionaryFeatureProvider(std::move(inputs)));
    const auto names = outputs.featureNames();
    std::string chosen = names.count("latent_final") ? "latent_final" : (names.empty() ? "" : *names.begin());
    auto latent = outputs.multiArray(chosen);
    if (!latent) throw PocketTTSError::processingFailed("Missing fused flow decoder latent_final output");
    try {
        return PocketTtsTensors::readFloats(*latent, PocketTtsConstants::latentDim, "flow decoder latent");
    } catch (const PocketTTSError&) {
        throw PocketTTSError::processingFailed("Missing fused flow decoder latent_final output");
    }
}

}  // namespace PocketTtsSynthesizer

}  // namespace zov::speech
