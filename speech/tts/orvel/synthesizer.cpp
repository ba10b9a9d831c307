#include "speech/tts/orvel/synthesizer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "platform/base/util.hpp"
#include "platform/coreml/features.hpp"
#include "speech/tts/orvel/types.hpp"

namespace zov::speech::OrvelSynthesizer {

namespace cm = platform::coreml;
namespace OC = OrvelConstants;

namespace {

constexpr std::uint64_t kOrvelGolden = 0x9E3779B97F4A7C15ull;

template <class T>
cm::MLMultiArray orvelInput(const std::vector<T>& values, const cm::Shape& shape, cm::MLMultiArrayDataType type) {
    cm::MLMultiArray array(shape, type);
    if (!values.empty()) std::memcpy(array.dataPointer(), values.data(), values.size() * sizeof(T));
    return array;
}

cm::MLDictionaryFeatureProvider orvelPredict(const cm::MLModel& model,
                                             const std::map<std::string, cm::MLMultiArray>& inputs) {
    try {
        return model.prediction(cm::MLDictionaryFeatureProvider(inputs));
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        throw OrvelError::predictionFailed(e.what());
    }
}

std::string orvelShapeText(const cm::Shape& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
    return out + "]";
}

// Channel-major C x T values of an output whose last dimension is time, read
// through its strides so padded or transposed layouts come out right.
std::vector<float> readChannelsByTime(const cm::MLDictionaryFeatureProvider& out, const std::string& name,
                                      std::int64_t C, std::int64_t T) {
    const auto array = out.multiArray(name);
    if (!array || !*array) throw OrvelError::predictionFailed("missing output '" + name + "'");
    if (array->dataType() != cm::MLMultiArrayDataType::float32)
        throw OrvelError::predictionFailed("output '" + name + "' is not float32");
    const auto& shape = array->shape();
    const auto& strides = array->strides();
    bool accepted = !shape.empty() && shape.back() == T;
    std::int64_t product = 1;
    for (std::size_t i = 0; accepted && i < shape.size(); ++i) {
        if (shape[i] != 0 && product > C * T / shape[i]) accepted = false;  // more than C x T, before any overflow
        product *= shape[i];
    }
    if (!accepted || product != C * T)
        throw OrvelError::predictionFailed("output '" + name + "' has shape " + orvelShapeText(shape) + ", expected " +
                                           std::to_string(C) + "\u00D7" + std::to_string(T));
    const float* data = array->data<float>();
    std::vector<float> values(std::size_t(C * T));
    const std::size_t rank = shape.size();
    if (rank == 1 || shape[rank - 2] == C) {
        const std::int64_t timeStride = strides[rank - 1];
        const std::int64_t channelStride = rank == 1 ? 0 : strides[rank - 2];
        for (std::int64_t c = 0; c < C; ++c)
            for (std::int64_t t = 0; t < T; ++t) values[std::size_t(c * T + t)] = data[t * timeStride + c * channelStride];
    } else {
        // Channels spread over several leading dimensions: one stride does not
        // reach them all, so go through every dimension's stride.
        for (std::int64_t i = 0; i < C * T; ++i) values[std::size_t(i)] = data[array->offsetOf(i)];
    }
    return values;
}

float orvelUniform(std::uint64_t& state) {
    state += kOrvelGolden;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return float((z >> 40) + 1) / 16777216.0f;
}


void orvelNoiseInto(std::uint64_t seed, float* out, std::size_t count) {
    std::uint64_t state = seed == 0 ? kOrvelGolden : seed;
    const float twoPi = std::bit_cast<float>(std::uint32_t(0x40C90FDA));
    for (std::size_t i = 0; i < count; i += 2) {
        const float u1 = orvelUniform(state);
        const float u2 = orvelUniform(state);
        const float r = std::sqrt(-2.0f * std::log(u1));
        const float theta = u2 * twoPi;
        out[i] = r * std::cos(theta);
        if (i + 1 < count) out[i + 1] = r * std::sin(theta);
    }
}

std::size_t orvelFrameTotal(const std::vector<std::int64_t>& counts) {
    std::size_t frames = 0;
    for (auto c : counts) frames += std::size_t(std::max<std::int64_t>(c, 0));
    return frames;
}

// Writes channels x sum(counts) values at `out`.
void orvelExpandInto(const std::vector<float>& values, int channels, const std::vector<std::int64_t>& counts,
                     float* out) {
    const std::size_t n = counts.size();
    for (std::size_t c = 0; c < std::size_t(channels); ++c) {
        const float* row = values.data() + c * n;
        for (std::size_t j = 0; j < n; ++j) out = std::fill_n(out, std::max<std::int64_t>(counts[j], 0), row[j]);
    }
}

}  // namespace

std::vector<float> noise(std::uint64_t seed, std::size_t count) {
    std::vector<float> out(count);
    orvelNoiseInto(seed, out.data(), count);
    return out;
}

std::vector<std::int64_t> frameCounts(const std::vector<float>& durations, float speed) {
    std::vector<std::int64_t> counts(durations.size());
    for (std::size_t i = 0; i < durations.size(); ++i) {
        const float x = std::nearbyint(durations[i] / speed);  // ties to even in the default rounding mode
        // 2^63 is the first float past the 64-bit range.
        if (!std::isfinite(x) || x >= 0x1p63f || x < -0x1p63f)
            throw OrvelError::inputProcessingFailed("duration " + floatText(durations[i]) + " of id " +
                                                    std::to_string(i) + " at speed " + floatText(speed) +
                                                    " is no frame count");
        counts[i] = std::max<std::int64_t>(1, std::int64_t(x));
    }
    return counts;
}

std::vector<float> expand(const std::vector<float>& values, int channels, const std::vector<std::int64_t>& counts) {
    std::vector<float> out(std::size_t(channels) * orvelFrameTotal(counts));
    orvelExpandInto(values, channels, counts, out.data());
    return out;
}

std::vector<float> synthesize(const std::vector<std::int32_t>& inputIds, std::optional<std::int32_t> voice,
                              float speed, std::uint64_t noiseSeed, const cm::MLModel& text,
                              const cm::MLModel& acoustic) {
    const auto N = std::int64_t(inputIds.size());
    if (N < 3 || N > 512)
        throw OrvelError::inputProcessingFailed("token count " + std::to_string(N) + " out of range (3...512)");
    if (!(speed > 0)) throw OrvelError::inputProcessingFailed("speed must be > 0, got " + floatText(speed));

    std::map<std::string, cm::MLMultiArray> textInputs{
        {"input_ids", orvelInput(inputIds, {1, N}, cm::MLMultiArrayDataType::int32)}};
    std::optional<cm::MLMultiArray> voiceArray;
    if (voice) {
        voiceArray = orvelInput(std::vector<std::int32_t>{*voice}, {1}, cm::MLMultiArrayDataType::int32);
        textInputs.emplace("voice", *voiceArray);
    }
    const auto textOut = orvelPredict(text, textInputs);
    const auto durations = readChannelsByTime(textOut, "duration", 1, N);
    const auto prosody = readChannelsByTime(textOut, "d", OC::prosodyChannels, N);
    const auto features = readChannelsByTime(textOut, "asr_tok", OC::textChannels, N);

    const auto counts = frameCounts(durations, speed);
    std::int64_t F = 0;
    for (auto c : counts) F = c > std::numeric_limits<std::int64_t>::max() - F ? std::numeric_limits<std::int64_t>::max() : F + c;
    if (F > OC::maxFrames) throw OrvelError::durationOverflow(F, OC::maxFrames);

    const std::int64_t S = F * OC::samplesPerFrame;
    // Expansion and noise are written straight into the model's (dense) inputs.
    cm::MLMultiArray en({1, OC::prosodyChannels, F}, cm::MLMultiArrayDataType::float32);
    cm::MLMultiArray asr({1, OC::textChannels, F}, cm::MLMultiArrayDataType::float32);
    cm::MLMultiArray noiseArray({1, 1, S}, cm::MLMultiArrayDataType::float32);
    orvelExpandInto(prosody, OC::prosodyChannels, counts, en.data<float>());
    orvelExpandInto(features, OC::textChannels, counts, asr.data<float>());
    orvelNoiseInto(noiseSeed, noiseArray.data<float>(), std::size_t(S));
    std::map<std::string, cm::MLMultiArray> acousticInputs{{"en", en}, {"asr", asr}, {"noise", noiseArray}};
    if (voiceArray) acousticInputs.emplace("voice", *voiceArray);
    const auto audioOut = orvelPredict(acoustic, acousticInputs);
    return readChannelsByTime(audioOut, "audio", 1, S);
}

}  // namespace zov::speech::OrvelSynthesizer
