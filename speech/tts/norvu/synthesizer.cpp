#include "speech/tts/norvu/synthesizer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "platform/coreml/features.hpp"

namespace zov::speech {

namespace cm = platform::coreml;
namespace NC = NorvuConstants;

namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;

cm::MLDictionaryFeatureProvider norvuPredict(const cm::MLModel& model,
                                             const std::map<std::string, cm::MLMultiArray>& inputs) {
    try {
        return model.prediction(cm::MLDictionaryFeatureProvider(inputs));
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        throw NorvuError::predictionFailed(e.what());
    }
}

// Logical order through the strides, so padded or transposed outputs read right.
std::vector<float> norvuFloats(const cm::MLDictionaryFeatureProvider& out, const std::string& name) {
    const auto array = out.multiArray(name);
    if (!array || !*array) throw NorvuError::predictionFailed("missing output '" + name + "'");
    const auto type = array->dataType();
    if (type != cm::MLMultiArrayDataType::float16 && type != cm::MLMultiArrayDataType::float32 &&
        type != cm::MLMultiArrayDataType::float64)
        throw NorvuError::predictionFailed("unsupported dtype for '" + name + "'");
    const std::int64_t count = array->count();
    std::vector<float> values(std::size_t(std::max<std::int64_t>(count, 0)));
    if (type == cm::MLMultiArrayDataType::float32 && array->isDense()) {
        std::copy_n(array->data<float>(), values.size(), values.data());
        return values;
    }
    for (std::int64_t i = 0; i < count; ++i) values[std::size_t(i)] = (*array)[i].floatValue();
    return values;
}

template <class T>
cm::MLMultiArray norvuArray(const std::vector<T>& values, const cm::Shape& shape, cm::MLMultiArrayDataType type) {
    cm::MLMultiArray array(shape, type);
    std::copy(values.begin(), values.end(), array.data<T>());
    return array;
}

}  // namespace

NorvuNoise::NorvuNoise(std::uint64_t seed) : state_(seed == 0 ? kGolden : seed) {}

float NorvuNoise::uniform() {
    state_ += kGolden;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z = z ^ (z >> 31);
    return float((z >> 40) + 1) * 0x1p-24f;
}

float NorvuNoise::normal() {
    if (hasSpare_) {
        hasSpare_ = false;
        return spare_;
    }
    const float u1 = uniform();
    const float u2 = uniform();
    const float r = std::sqrt(-2.0f * std::log(u1));
    const float theta = std::bit_cast<float>(std::uint32_t(0x40C90FDA)) * u2;
    spare_ = r * std::sin(theta);
    hasSpare_ = true;
    return r * std::cos(theta);
}

NorvuSynthesizer::NorvuSynthesizer(std::shared_ptr<NorvuModelStore> store, NorvuVariant variant)
    : store_(std::move(store)), variant_(variant) {}

std::vector<std::int64_t> NorvuSynthesizer::durations(const std::vector<float>& logw, std::size_t n, float speed) {
    const float lengthScale = 1.0f / speed;
    std::vector<std::int64_t> frames(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float d = std::ceil(std::exp(logw[i]) * lengthScale);
        // A NaN, an infinity (speed 0) or a value past int range has no frame count.
        if (!std::isfinite(d) || d > float(std::numeric_limits<std::int32_t>::max()) ||
            d < float(std::numeric_limits<std::int32_t>::min()))
            throw NorvuError::inputProcessingFailed("duration of token " + std::to_string(i) + " is not a finite frame count");
        frames[i] = std::max<std::int64_t>(0, std::int64_t(d));
    }
    return frames;
}

std::vector<float> NorvuSynthesizer::finish(std::vector<float> audio, std::int64_t total) {
    const std::size_t keep = std::size_t(total) * NC::hopLength;
    if (audio.size() > keep) audio.resize(keep);
    const std::size_t L = audio.size();
    const std::size_t fade = std::size_t(NC::sampleRate * NC::edgeFadeMs / 1000.0);
    const std::size_t K = std::min(L / 2, fade);
    if (L >= 2)
        for (std::size_t j = 0; j < K; ++j) {
            const float g = float(j) / float(K);
            audio[j] *= g;
            audio[L - 1 - j] *= g;
        }
    for (auto& s : audio) s = std::clamp(s, -1.0f, 1.0f);
    return audio;
}

std::vector<float> NorvuSynthesizer::synthesize(const std::vector<std::int32_t>& tokens, float noiseScale,
                                                float speed, std::uint64_t noiseSeed) const {
    const std::size_t n = tokens.size();
    constexpr std::size_t T = NC::encoderTokens;
    if (n < 1 || n > T)
        throw NorvuError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (1..." +
                                                std::to_string(T) + ")");
    std::vector<std::int32_t> ids(T, 0);
    std::vector<float> mask(T, 0.0f);
    std::copy(tokens.begin(), tokens.end(), ids.begin());
    std::fill_n(mask.begin(), n, 1.0f);

    const cm::MLModel encoder = store_->encoder();
    const auto encoded = norvuPredict(
        encoder, {{"tokens", norvuArray(ids, {1, std::int64_t(T)}, cm::MLMultiArrayDataType::int32)},
                  {"x_mask", norvuArray(mask, {1, 1, std::int64_t(T)}, cm::MLMultiArrayDataType::float32)}});
    const auto mP = norvuFloats(encoded, "m_p");
    const auto logsP = norvuFloats(encoded, "logs_p");
    const auto logw = norvuFloats(encoded, "logw");
    const std::size_t C = std::size_t(NC::interChannels(variant_));
    // Short outputs would be read past their end.
    if (mP.size() < C * T || logsP.size() < C * T)
        throw NorvuError::predictionFailed("encoder prior holds fewer than " + std::to_string(C * T) + " values");
    if (logw.size() < n)
        throw NorvuError::predictionFailed("encoder logw holds fewer than " + std::to_string(n) + " values");

    const auto frames = durations(logw, n, speed);
    std::int64_t total = 0;
    for (auto f : frames) total += f;
    if (total < 1) throw NorvuError::inputProcessingFailed("predicted zero total duration");
    if (total > NC::maxFrames) throw NorvuError::durationOverflow(total, NC::maxFrames);

    const auto [model, bucket] = store_->synthesizer(total);
    const std::size_t F = std::size_t(bucket);
    std::vector<float> latent(C * F, 0.0f);
    std::vector<float> yMask(F, 0.0f);
    std::fill_n(yMask.begin(), std::size_t(total), 1.0f);
    NorvuNoise noise(noiseSeed);
    std::size_t t = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::int64_t k = 0; k < frames[i]; ++k, ++t)
            for (std::size_t c = 0; c < C; ++c) {
                const float eps = noise.normal();
                latent[c * F + t] = mP[c * T + i] + noiseScale * (eps * std::exp(logsP[c * T + i]));
            }

    const auto out = norvuPredict(
        model, {{"z_p", norvuArray(latent, {1, std::int64_t(C), std::int64_t(F)}, cm::MLMultiArrayDataType::float32)},
                {"y_mask", norvuArray(yMask, {1, 1, std::int64_t(F)}, cm::MLMultiArrayDataType::float32)}});
    return finish(norvuFloats(out, "audio"), total);
}

}  // namespace zov::speech
