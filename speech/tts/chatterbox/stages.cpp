#include "speech/tts/chatterbox/stages.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "speech/tts/chatterbox/constants.hpp"
#include "speech/tts/chatterbox/ml_support.hpp"

namespace zov::speech::ChatterboxStages {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

MLMultiArray output(const MLDictionaryFeatureProvider& out, const std::string& name, const std::string& missing) {
    auto a = out.multiArray(name);
    if (!a) throw ChatterboxError::processingFailed(missing);
    return *a;
}

std::vector<float> floats(const MLMultiArray& array, std::int64_t minCount, const std::string& what) {
    if (array.count() < minCount)
        throw ChatterboxError::processingFailed(what + " has " + std::to_string(array.count()) +
                                                " values, expected at least " + std::to_string(minCount));
    return ChatterboxMLSupport::floatBuffer(array);
}

MLMultiArray int32Scalar(std::int32_t value) {
    MLMultiArray a({1}, MLMultiArrayDataType::int32);
    a.data<std::int32_t>()[0] = value;
    return a;
}

MLMultiArray runFlow(const platform::coreml::MLModel& flow, const ChatterboxTables::Voice& voice,
                     const std::vector<std::int32_t>& tokens, std::int64_t N, std::int64_t M, SplitMix64& rng) {
    const std::int64_t P = std::int64_t(voice.promptTokens.size());
    const std::int64_t n = P + std::int64_t(tokens.size());
    if (n > N || 2 * P > M) throw ChatterboxError::generationTooLong(std::int64_t(tokens.size()), std::max<std::int64_t>(0, N - P));
    MLMultiArray tokenArray({1, N}, MLMultiArrayDataType::int32);
    auto* t = tokenArray.data<std::int32_t>();
    std::copy(voice.promptTokens.begin(), voice.promptTokens.end(), t);
    std::copy(tokens.begin(), tokens.end(), t + P);
    MLMultiArray promptFeat({1, M, 80}, MLMultiArrayDataType::float32);
    std::copy(voice.promptFeat.values.begin(), voice.promptFeat.values.end(), promptFeat.data<float>());
    MLMultiArray embedding({1, 192}, MLMultiArrayDataType::float32);
    std::copy_n(voice.embedding.begin(), std::min<std::size_t>(192, voice.embedding.size()), embedding.data<float>());
    MLMultiArray z({1, 80, M}, MLMultiArrayDataType::float32);
    float* zp = z.data<float>();
    for (std::int64_t m = 0; m < 80; ++m) rng.fillGaussian(zp + m * M, std::size_t(2 * n));
    const MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{
        {"tokens", tokenArray},
        {"token_len", int32Scalar(std::int32_t(n))},
        {"prompt_len", int32Scalar(std::int32_t(P))},
        {"prompt_feat", promptFeat},
        {"embedding", embedding},
        {"z", z}});
    return output(flow.prediction(input), "mel", "flow output missing");
}

std::vector<float> runVocoder(const platform::coreml::MLModel& vocoder, const MLMultiArray& flowMel,
                              std::int64_t F, std::int64_t P, std::int64_t M, SplitMix64& rng) {
    const std::vector<float> flowValues = floats(flowMel, 80 * M, "flow mel");
    MLMultiArray mel({1, 80, M}, MLMultiArrayDataType::float32);
    float* mp = mel.data<float>();
    const std::int64_t frames = std::min(F, M - 2 * P);
    for (std::int64_t b = 0; b < 80; ++b)
        std::copy_n(flowValues.begin() + b * M + 2 * P, std::max<std::int64_t>(frames, 0), mp + b * M);
    MLMultiArray phase({1, 9, 1}, MLMultiArrayDataType::float32);
    float* ph = phase.data<float>();
    for (int h = 1; h <= 8; ++h) {
        const float u = rng.uniformFloat();
        ph[h] = (u + u) * piBelow - piBelow;
    }
    MLMultiArray noise({1, 9, 480 * M}, MLMultiArrayDataType::float32);
    rng.fillGaussian(noise.data<float>(), std::size_t(9 * 480 * M));
    const MLDictionaryFeatureProvider input(
        std::map<std::string, MLMultiArray>{{"mel", mel}, {"phase_vec", phase}, {"noise", noise}});
    const MLMultiArray audio = output(vocoder.prediction(input), "audio", "vocoder output missing");
    std::vector<float> samples = ChatterboxMLSupport::floatBuffer(audio);
    if (std::int64_t(samples.size()) > F * 480) samples.resize(std::size_t(F * 480));
    fadeIn(samples);
    return samples;
}

void fadeIn(std::vector<float>& samples) {
    const std::size_t count = samples.size();
    std::fill_n(samples.begin(), std::min<std::size_t>(count, 480), 0.0f);
    for (int i = 0; i < 480 && std::size_t(480 + i) < count; ++i) {
        const float x = std::cos(float(i) * piBelow / -479.0f + piBelow);
        samples[std::size_t(480 + i)] = ((x + 1.0f) * 0.5f) * samples[std::size_t(480 + i)];
    }
}

std::string summary(const ChatterboxSynthesisResult& r) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "Synthesized %.2fs (%lld tokens): prefill %lldms, decode %.1fms/token, flow %lldms, vocoder %lldms",
                  double(r.samples.size()) / 24000.0, static_cast<long long>(r.speechTokenCount),
                  static_cast<long long>(r.prefillSeconds * 1000),
                  r.decodeSeconds * 1000 / double(std::max<std::int64_t>(r.decodeSteps, 1)),
                  static_cast<long long>(r.flowSeconds * 1000), static_cast<long long>(r.vocoderSeconds * 1000));
    return line;
}

}  // namespace zov::speech::ChatterboxStages
