#include "speech/tts/luxtts/synthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "platform/base/util.hpp"
#include "platform/coreml/features.hpp"
#include "speech/tts/luxtts/errors.hpp"
#include "speech/tts/luxtts/mel_extractor.hpp"
#include "speech/tts/luxtts/solver.hpp"

namespace zov::speech {

namespace cm = platform::coreml;
namespace C = LuxTtsConstants;

namespace {

using Inputs = std::map<std::string, cm::MLMultiArray>;

cm::MLMultiArray makeArray(const cm::Shape& shape, cm::MLMultiArrayDataType type) {
    try {
        cm::MLMultiArray array(shape, type);
        std::fill_n(static_cast<char*>(array.dataPointer()), array.byteLength(), 0);
        return array;
    } catch (const std::exception& e) {
        throw LuxTtsError::inferenceFailed("allocation", e.what());
    }
}

cm::MLDictionaryFeatureProvider predict(const std::string& stage, const cm::MLModel& model, const Inputs& inputs) {
    try {
        return model.prediction(cm::MLDictionaryFeatureProvider(inputs));
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        throw LuxTtsError::inferenceFailed(stage, e.what());
    }
}

cm::MLMultiArray output(const cm::MLDictionaryFeatureProvider& out, const std::string& name, const std::string& stage,
                        const std::string& missing) {
    auto value = out.multiArray(name);
    if (!value || !*value) throw LuxTtsError::inferenceFailed(stage, missing);
    return *value;
}

std::string listText(const std::vector<std::int64_t>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out + "]";
}

// A frame count in messages: whole numbers as integers, anything else as float text.
std::string countText(double value) {
    if (std::isfinite(value) && std::fabs(value) < 9e15) return std::to_string(std::int64_t(value));
    return floatText(value);
}

}  // namespace

LuxTtsSynthesizer::LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store) : store_(std::move(store)) {}

void LuxTtsSynthesizer::copyRows(const cm::MLMultiArray& from, float* into, std::int64_t rowCount,
                                 std::int64_t rowLength, const std::string& stage) {
    const auto& shape = from.shape();
    const auto& strides = from.strides();
    const std::size_t rank = shape.size();
    const bool fits = from.dataType() == cm::MLMultiArrayDataType::float32 && rank >= 2 && strides[rank - 1] == 1 &&
                      shape[rank - 1] >= rowLength && shape[rank - 2] >= rowCount;
    if (!fits)
        throw LuxTtsError::inferenceFailed(
            stage, "unexpected output layout: shape " + listText(shape) + " strides " + listText(strides) + " dtype " +
                       std::to_string(cm::rawValue(from.dataType())) + " for " + std::to_string(rowCount) + "\u00D7" +
                       std::to_string(rowLength) + " read");
    const float* base = from.data<float>();
    const std::int64_t rowStride = strides[rank - 2];
    for (std::int64_t r = 0; r < rowCount; ++r) std::copy_n(base + r * rowStride, rowLength, into + r * rowLength);
}

LuxTtsSynthesisResult LuxTtsSynthesizer::synthesize(std::span<const std::int64_t> promptTokenIds,
                                                    std::span<const std::int64_t> textTokenIds,
                                                    std::vector<float> prompt, float speed, std::uint64_t seed) const {
    const std::int64_t P = std::int64_t(promptTokenIds.size()), T = std::int64_t(textTokenIds.size()), N = P + T;
    constexpr std::int64_t D = C::featDim;

    // 1. Checks and prompt preparation.
    if (P == 0) throw LuxTtsError::tokenizerFailed("prompt produced no tokens");
    if (T == 0) throw LuxTtsError::tokenizerFailed("text produced no tokens");
    if (prompt.empty()) throw LuxTtsError::invalidPromptAudio("no samples");
    if (!(speed > 0)) throw LuxTtsError::invalidPromptAudio("speed must be > 0 (got " + floatText(speed) + ")");
    if (prompt.size() > std::size_t(C::maxPromptSamples)) prompt.resize(std::size_t(C::maxPromptSamples));
    double sumSquares = 0;
    for (float s : prompt) sumSquares += double(s) * s;
    const float meanSquare = float(sumSquares / double(prompt.size()));
    if (!(meanSquare > 0)) throw LuxTtsError::invalidPromptAudio("prompt audio is silent");
    const float rms = std::sqrt(meanSquare);
    const bool raised = rms < C::targetRms;
    if (raised) {
        const float gain = C::targetRms / rms;
        for (auto& s : prompt) s *= gain;
    }
    const auto mel = LuxTtsMelExtractor().extract(prompt);
    const std::int64_t M = std::int64_t(mel.size());
    if (M == 0) throw LuxTtsError::invalidPromptAudio("prompt too short for one mel frame");

    // 2. Lengths and limits, compared in double before any integer conversion.
    if (N > C::maxTokens - 1)
        throw LuxTtsError::inputTooLong("prompt + text tokens " + std::to_string(N) + " + pad slot > " +
                                        std::to_string(C::maxTokens));
    const double wEstimate = LuxTtsSolver::generatedFrames(M, P, T, double(speed));
    const double fEstimate = double(M) + wEstimate;
    if (!(fEstimate <= C::maxFrames))
        throw LuxTtsError::inputTooLong("features length " + countText(fEstimate) + " > " +
                                        std::to_string(C::maxFrames) + " frames " +
                                        "(shorter text or shorter prompt required)");
    const std::int64_t W = std::int64_t(wEstimate), F = M + W;
    if (W <= 1)
        throw LuxTtsError::tokenizerFailed("estimated only " + std::to_string(W) +
                                           " generated frames \u2014 text too short");
    int bucket = 0;
    for (int b : C::vocoderBuckets)
        if (b >= W) {
            bucket = b;
            break;
        }
    if (bucket == 0)
        throw LuxTtsError::inputTooLong("generated frames " + std::to_string(W) +
                                        " exceed the largest vocoder bucket (" +
                                        std::to_string(C::vocoderBuckets.back()) + ")");
    for (auto ids : {promptTokenIds, textTokenIds})
        for (auto id : ids)
            if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max())
                throw LuxTtsError::tokenizerFailed("token id " + std::to_string(id) + " does not fit 32 bits");
    const std::int64_t A = F / N;
    if (A < 1) throw LuxTtsError::degenerateDuration(F, N);

    // 3. Text encoder: the N token rows and the pad-slot row.
    const auto encoder = store_->textEncoder();
    auto tokens = makeArray({1, C::maxTokens}, cm::MLMultiArrayDataType::int32);
    auto tokenMask = makeArray({1, C::maxTokens}, cm::MLMultiArrayDataType::float32);
    {
        auto* t = tokens.data<std::int32_t>();
        std::int64_t i = 0;
        for (auto id : promptTokenIds) t[i++] = std::int32_t(id);
        for (auto id : textTokenIds) t[i++] = std::int32_t(id);
        std::fill(tokenMask.data<float>() + N, tokenMask.data<float>() + C::maxTokens, 1.0f);
    }
    const auto encoded = predict("TextEncoder", encoder, {{"tokens", tokens}, {"padding_mask", tokenMask}});
    std::vector<float> rows(std::size_t((N + 1) * D));
    copyRows(output(encoded, "token_embeds", "TextEncoder", "no token_embeds"), rows.data(), N + 1, D, "TextEncoder");

    // 4. Conditions: blocks of A frames a token, the rest on the pad slot.
    const auto owner = LuxTtsSolver::tokensIndex(N, F);
    const cm::Shape frameShape = {1, C::maxFrames, D};
    auto textCondition = makeArray(frameShape, cm::MLMultiArrayDataType::float32);
    auto speechCondition = makeArray(frameShape, cm::MLMultiArrayDataType::float32);
    auto frameMask = makeArray({1, C::maxFrames}, cm::MLMultiArrayDataType::float32);
    auto x = makeArray(frameShape, cm::MLMultiArrayDataType::float32);
    auto t = makeArray({1}, cm::MLMultiArrayDataType::float32);
    auto guidance = makeArray({1}, cm::MLMultiArrayDataType::float32);
    for (std::int64_t f = 0; f < F; ++f)
        std::copy_n(rows.data() + owner[std::size_t(f)] * D, D, textCondition.data<float>() + f * D);
    for (std::int64_t f = 0; f < M; ++f)
        for (std::int64_t b = 0; b < D; ++b)
            speechCondition.data<float>()[f * D + b] = mel[std::size_t(f)][std::size_t(b)] * C::featScale;
    std::fill(frameMask.data<float>() + F, frameMask.data<float>() + C::maxFrames, 1.0f);
    guidance.data<float>()[0] = C::guidanceScale;

    // 5. Noise, 6. the solver over the whole timeline.
    std::vector<float> state = LuxTtsSolver::noise(seed, std::size_t(F * D));
    std::vector<float> velocity(state.size());
    const auto times = LuxTtsSolver::timeSteps(C::numSteps, C::tShift);
    const auto decoder = store_->fmDecoder();
    for (int k = 0; k < C::numSteps; ++k) {
        const std::string stage = "FmDecoder step " + std::to_string(k);
        const float tc = float(times[std::size_t(k)]), tn = float(times[std::size_t(k) + 1]);
        t.data<float>()[0] = tc;
        std::copy(state.begin(), state.end(), x.data<float>());
        const auto out = predict(stage, decoder,
                                 {{"t", t}, {"x", x}, {"text_condition", textCondition},
                                  {"speech_condition", speechCondition}, {"guidance_scale", guidance},
                                  {"padding_mask", frameMask}});
        copyRows(output(out, "v", stage, "no v output"), velocity.data(), F, D, stage);
        LuxTtsSolver::anchorEulerUpdateInPlace(state.data(), velocity.data(), state.size(), tc, tn,
                                               k == C::numSteps - 1);
    }

    // 7. Vocoder over the generated frames, band-major, floor-filled.
    auto melIn = makeArray({1, D, bucket}, cm::MLMultiArrayDataType::float32);
    float* m = melIn.data<float>();
    for (std::int64_t b = 0; b < D; ++b)
        for (std::int64_t j = 0; j < bucket; ++j)
            m[b * bucket + j] = j < W ? 10.0f * state[std::size_t((M + j) * D + b)] : C::logMelFloorLog;
    const auto vocoder = store_->vocoder(bucket);
    const std::string vocoderStage = "Vocoder" + std::to_string(bucket);
    const auto audio = output(predict(vocoderStage, vocoder, {{"mel", melIn}}), "audio", vocoderStage,
                              "no audio output");
    const std::int64_t available = audio.shape().empty() ? audio.count() : audio.shape().back();
    const std::int64_t L = std::max<std::int64_t>(0, std::min(available, (W - 1) * C::hop48k));
    LuxTtsSynthesisResult result;
    result.samples.resize(std::size_t(L));
    copyRows(audio, result.samples.data(), 1, L, vocoderStage);
    const float lower = rms / C::targetRms;
    for (auto& s : result.samples) {
        s = std::clamp(s, -1.0f, 1.0f);
        if (raised) s *= lower;
    }
    logger_.info("LuxTTS synth: prompt " + std::to_string(M) + " frames, generated " + std::to_string(W) +
                 " frames (bucket " + std::to_string(bucket) + "), " + std::to_string(L) + " samples @48kHz");
    result.sampleRate = C::outputSampleRate;
    result.promptFrames = M;
    result.generatedFrames = W;
    result.featuresLength = F;
    return result;
}

}  // namespace zov::speech
