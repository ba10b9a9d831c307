#include "speech/tts/supertonic3/synthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>

#include "platform/coreml/features.hpp"
#include "platform/coreml/model.hpp"
#include "speech/runtime/float_rows.hpp"
#include "speech/tts/supertonic3/constants.hpp"

namespace zov::speech {

namespace cm = platform::coreml;
using Floats = std::vector<float>;
using Shape = std::vector<std::int64_t>;

namespace {

// One chunk's audio and latent stay far below these; a faulty duration model
// or configuration must not make them unbounded.
constexpr double kMaxChunkSamples = double(std::numeric_limits<std::int32_t>::max());
constexpr std::int64_t kMaxLatentValues = std::int64_t(1) << 28;

std::int64_t product(const Shape& shape) {
    std::int64_t n = 1;
    for (auto d : shape) n *= d;
    return n;
}

template <class T>
cm::MLMultiArray make(const std::vector<T>& values, const Shape& shape, cm::MLMultiArrayDataType type,
                      const char* stage) {
    const std::int64_t count = product(shape);
    if (count < 0 || std::size_t(count) != values.size())
        throw Supertonic3Error::invalidTensorShape(
            stage, std::to_string(count) + " (shape " + supertonic3ListText(shape) + ")", std::to_string(values.size()));
    cm::MLMultiArray array(shape, type);
    if (!values.empty()) std::memcpy(array.dataPointer(), values.data(), values.size() * sizeof(T));
    return array;
}

// The synthesizer's builders: any fault as a "tensor" shape error.
template <class T>
cm::MLMultiArray tensor(const std::vector<T>& values, const Shape& shape) {
    try {
        if constexpr (std::is_same_v<T, float>) return Supertonic3MultiArray::makeFloat32(values, shape);
        else return Supertonic3MultiArray::makeInt32(values, shape);
    } catch (const std::exception& e) {
        throw Supertonic3Error::invalidTensorShape("tensor", supertonic3ListText(shape),
                                                   "len=" + std::to_string(values.size()) + " (" + e.what() + ")");
    }
}

cm::MLDictionaryFeatureProvider predict(const std::string& stage, const cm::MLModel& model,
                                        const std::map<std::string, cm::MLFeatureValue>& inputs) {
    std::optional<cm::MLDictionaryFeatureProvider> provider;
    try {
        provider.emplace(inputs);
    } catch (const std::exception& e) {
        throw Supertonic3Error::inferenceFailed(stage, std::string("feature provider: ") + e.what());
    }
    try {
        return model.prediction(*provider);
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        throw Supertonic3Error::inferenceFailed(stage, e.what());
    }
}

cm::MLMultiArray output(const cm::MLDictionaryFeatureProvider& out, const std::string& stage, const std::string& name) {
    auto value = out.multiArray(name);
    if (!value || !*value) throw Supertonic3Error::inferenceFailed(stage, "missing '" + name + "' output");
    return *value;
}

// Shape [1] followed by the dims without their first entry.
Shape styleShape(const std::vector<std::int64_t>& dims) {
    Shape shape{1};
    if (dims.size() > 1) shape.insert(shape.end(), dims.begin() + 1, dims.end());
    return shape;
}

cm::MLMultiArray scalar(float value) { return tensor(Floats{value}, {1}); }

}  // namespace

namespace Supertonic3LatentSampler {

float systemUniform() {
    static thread_local std::random_device device;
    return float(device() >> 8) * (1.0f / 16777216.0f);
}

std::vector<float> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen) {
    const std::size_t width = std::size_t(std::max<std::int64_t>(maxLen, 0));
    Floats out(lengths.size() * width, 0.0f);
    for (std::size_t b = 0; b < lengths.size(); ++b) {
        const auto ones = std::size_t(std::clamp<std::int64_t>(lengths[b], 0, std::int64_t(width)));
        std::fill_n(out.begin() + std::ptrdiff_t(b * width), ones, 1.0f);
    }
    return out;
}

NoisyLatent sampleNoisyLatent(const std::vector<float>& durations, std::int64_t sampleRate, std::int64_t baseChunkSize,
                              std::int64_t chunkCompress, std::int64_t latentDim, const UniformSource& rng) {
    const std::int64_t chunkSize = baseChunkSize * chunkCompress;
    const std::int64_t channels = chunkCompress * latentDim;
    if (chunkSize < 1 || channels < 1)
        throw Supertonic3Error::inferenceFailed("latent", "chunk size " + std::to_string(chunkSize) + " and " +
                                                              std::to_string(channels) + " channels are not usable");
    const float rate = float(sampleRate);
    std::vector<std::int64_t> wavLengths;
    for (float d : durations) {
        const float product = d * rate;
        if (!std::isfinite(product) || double(product) > kMaxChunkSamples)
            throw Supertonic3Error::inferenceFailed("duration_predictor", "duration " + std::to_string(d) +
                                                                              " s gives no usable sample count");
        wavLengths.push_back(std::int64_t(product));
    }
    const std::int64_t maxWav = durations.empty() ? 0 : std::max<std::int64_t>(
        std::int64_t(*std::max_element(durations.begin(), durations.end()) * rate), 0);
    const std::int64_t length = maxWav == 0 ? 0 : (maxWav + chunkSize - 1) / chunkSize;
    const std::int64_t bsz = std::int64_t(durations.size());
    if (length > 0 && (channels > kMaxLatentValues / length || bsz > kMaxLatentValues / (channels * length)))
        throw Supertonic3Error::inferenceFailed("latent", "a latent of " + std::to_string(length) + " frames of " +
                                                              std::to_string(channels) + " channels is too large");
    NoisyLatent out;
    out.dims = {bsz, channels, length};
    out.noisyLatent.resize(std::size_t(bsz * channels * length));
    const float floor = 1e-4f;
    for (auto& v : out.noisyLatent) {
        const float u1 = rng();
        const float u2 = rng();
        v = std::cos(6.283185f * u2) * std::sqrt(-2.0f * std::log(std::max(u1, floor)));
    }
    std::vector<std::int64_t> latentLengths;
    for (auto wav : wavLengths) latentLengths.push_back((wav + chunkSize - 1) / chunkSize);
    out.latentMask = mask(latentLengths, length);
    for (std::int64_t b = 0; b < bsz; ++b) {
        const std::int64_t real = std::clamp<std::int64_t>(latentLengths[std::size_t(b)], 0, length);
        for (std::int64_t c = 0; c < channels; ++c) {
            auto row = out.noisyLatent.begin() + std::ptrdiff_t((b * channels + c) * length);
            std::fill(row + real, row + length, 0.0f);
        }
    }
    return out;
}

}  // namespace Supertonic3LatentSampler

namespace Supertonic3MultiArray {
cm::MLMultiArray makeFloat32(const std::vector<float>& values, const std::vector<std::int64_t>& shape) {
    return make(values, shape, cm::MLMultiArrayDataType::float32, "makeFloat32");
}
cm::MLMultiArray makeInt32(const std::vector<std::int32_t>& values, const std::vector<std::int64_t>& shape) {
    return make(values, shape, cm::MLMultiArrayDataType::int32, "makeInt32");
}
std::vector<float> extractFloats(const cm::MLMultiArray& array) { return FloatRows::all(array); }
}  // namespace Supertonic3MultiArray

Supertonic3Synthesizer::Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store,
                                               Supertonic3UnicodeProcessor processor)
    : store_(std::move(store)), processor_(std::move(processor)) {}

cm::MLMultiArray Supertonic3Synthesizer::reshape(const cm::MLMultiArray& array, const std::vector<std::int64_t>& shape) {
    if (product(shape) != array.count())
        throw Supertonic3Error::invalidTensorShape("vector_estimator", supertonic3ListText(shape),
                                                   "count=" + std::to_string(array.count()));
    if (array.shape() == shape && array.dataType() == cm::MLMultiArrayDataType::float32) return array;
    return Supertonic3MultiArray::makeFloat32(Supertonic3MultiArray::extractFloats(array), shape);
}

Supertonic3Synthesizer::Result Supertonic3Synthesizer::infer(const std::string& text, const std::string& language,
                                                             const Supertonic3VoiceStyle& style, int totalSteps,
                                                             float speed, const CancellationToken& cancel) const {
    if (totalSteps < 0)
        throw Supertonic3Error::inferenceFailed("vector_estimator",
                                                "step count " + std::to_string(totalSteps) + " is negative");
    constexpr std::int64_t fixed = Supertonic3Constants::textTFixed;
    const auto encoded = processor_.encode({text}, {language});
    std::vector<std::int32_t> ids;
    for (auto id : encoded.ids.at(0))
        ids.push_back(std::int32_t(std::clamp<std::int64_t>(id, INT32_MIN, INT32_MAX)));
    const auto textIds = tensor(ids, {1, fixed});
    const auto textMask = tensor(encoded.mask.at(0).at(0), {1, 1, fixed});
    const auto styleTtl = tensor(style.ttlValues, styleShape(style.ttlDims));
    const auto styleDp = tensor(style.dpValues, styleShape(style.dpDims));

    // Duration, adjusted for speed.
    cancel.checkCancelled();
    const auto dpOut = predict("duration_predictor", store_->durationPredictor(),
                               {{"text_ids", textIds}, {"text_mask", textMask}, {"style_dp", styleDp}});
    Floats durations = Supertonic3MultiArray::extractFloats(output(dpOut, "duration_predictor", "duration"));
    const float pace = std::max(speed, 0.05f);
    for (auto& d : durations) d = std::max(d / pace, 0.05f);

    cancel.checkCancelled();
    const auto teOut = predict("text_encoder", store_->textEncoder(),
                               {{"text_ids", textIds}, {"text_mask", textMask}, {"style_ttl", styleTtl}});
    const auto textEmb = output(teOut, "text_encoder", "text_emb");

    const Supertonic3Config config = store_->config();
    auto latent = Supertonic3LatentSampler::sampleNoisyLatent(durations, config.ae.sampleRate, config.ae.baseChunkSize,
                                                              config.ttl.chunkCompressFactor, config.ttl.latentDim);
    const std::int64_t B = latent.dims.bsz, C = latent.dims.channels, N = latent.dims.length;

    auto choice = store_->vectorEstimator(N);
    const std::int64_t L = choice.paddedLength;
    Floats noisy = std::move(latent.noisyLatent), latentMask = std::move(latent.latentMask);
    if (L > N) {
        Floats padded(std::size_t(C * L), 0.0f);
        for (std::int64_t c = 0; c < C; ++c)
            std::copy_n(noisy.begin() + std::ptrdiff_t(c * N), N, padded.begin() + std::ptrdiff_t(c * L));
        noisy = std::move(padded);
        latentMask.resize(std::size_t(L), 0.0f);
    }
    cm::MLMultiArray x = tensor(noisy, {B, C, L});
    const auto latentMaskArray = tensor(latentMask, {B, 1, L});
    const auto total = scalar(float(totalSteps));
    for (int step = 0; step < totalSteps; ++step) {
        cancel.checkCancelled();
        const auto veOut = predict("vector_estimator", choice.model,
                                   {{"noisy_latent", x},
                                    {"text_emb", textEmb},
                                    {"style_ttl", styleTtl},
                                    {"latent_mask", latentMaskArray},
                                    {"text_mask", textMask},
                                    {"current_step", scalar(float(step))},
                                    {"total_step", total}});
        x = reshape(output(veOut, "vector_estimator", "denoised_latent"), {B, C, L});
    }
    if (L > N) {
        const Floats full = Supertonic3MultiArray::extractFloats(x);
        Floats cropped(std::size_t(C * N));
        for (std::int64_t c = 0; c < C; ++c)
            std::copy_n(full.begin() + std::ptrdiff_t(c * L), N, cropped.begin() + std::ptrdiff_t(c * N));
        x = tensor(cropped, {B, C, N});
    }

    cancel.checkCancelled();
    const auto vocOut = predict("vocoder", store_->vocoder(), {{"latent", x}});
    Floats samples = Supertonic3MultiArray::extractFloats(output(vocOut, "vocoder", "wav"));
    const float duration = durations.empty() ? 0.0f : durations.front();
    const auto wanted = std::int64_t(duration * float(config.ae.sampleRate));
    const std::int64_t n = std::min<std::int64_t>(std::int64_t(samples.size()), wanted);
    if (n >= 1) samples.resize(std::size_t(n));
    return {std::move(samples), duration};
}

}  // namespace zov::speech
