#pragma once
// One chunk of text to 44.1 kHz samples: duration predictor, text encoder, a
// noise latent stepped N times by the vector estimator (padded to its bucket
// and cropped back), vocoder, trim to the predicted duration. Also the noise
// latent sampler and the multi-array helpers the chain uses.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/coreml/multi_array.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/tts/supertonic3/model_store.hpp"
#include "speech/tts/supertonic3/text.hpp"
#include "speech/tts/supertonic3/types.hpp"

namespace zov::speech {

namespace Supertonic3LatentSampler {

struct Dims {
    std::int64_t bsz = 0, channels = 0, length = 0;
    bool operator==(const Dims&) const = default;
};
struct NoisyLatent {
    std::vector<float> noisyLatent;  // [b][c][t], t fastest
    std::vector<float> latentMask;   // [b][t]
    Dims dims;
};
// A uniform value in [0, 1).
using UniformSource = std::function<float()>;

// 24 random bits of the system generator, never seeded.
float systemUniform();

// Throws Supertonic3Error when a duration × rate is not finite or too large
// to synthesise, before anything is allocated.
NoisyLatent sampleNoisyLatent(const std::vector<float>& durations, std::int64_t sampleRate, std::int64_t baseChunkSize,
                              std::int64_t chunkCompress, std::int64_t latentDim,
                              const UniformSource& rng = systemUniform);
std::vector<float> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen);

}  // namespace Supertonic3LatentSampler

namespace Supertonic3MultiArray {
// Throw Supertonic3Error::invalidTensorShape when the count is not the shape's product.
platform::coreml::MLMultiArray makeFloat32(const std::vector<float>& values, const std::vector<std::int64_t>& shape);
platform::coreml::MLMultiArray makeInt32(const std::vector<std::int32_t>& values, const std::vector<std::int64_t>& shape);
// Every element in row-major logical order, read through the strides.
std::vector<float> extractFloats(const platform::coreml::MLMultiArray& array);
}  // namespace Supertonic3MultiArray

class Supertonic3Synthesizer {
public:
    struct Result {
        std::vector<float> samples;
        float duration = 0;
    };

    Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store, Supertonic3UnicodeProcessor processor);

    // totalSteps below 0 is refused before anything runs.
    Result infer(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                 int totalSteps, float speed, const CancellationToken& cancel = {}) const;

    const std::shared_ptr<Supertonic3ModelStore>& store() const { return store_; }
    const Supertonic3UnicodeProcessor& processor() const { return processor_; }

    // The array itself when it already has the shape and is Float32, else a copy.
    static platform::coreml::MLMultiArray reshape(const platform::coreml::MLMultiArray& array,
                                                  const std::vector<std::int64_t>& shape);

private:
    AppLogger logger_{"Supertonic3Synthesizer"};
    std::shared_ptr<Supertonic3ModelStore> store_;
    Supertonic3UnicodeProcessor processor_;
};

}  // namespace zov::speech
