#include "speech/asr/boosting/keyword_spotter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/coreml/features.hpp"
#include "platform/coreml/multi_array.hpp"
#include "platform/text/text.hpp"
#include "speech/asr/config.hpp"
#include "speech/asr/boosting/constants.hpp"
#include "speech/runtime/aligned_arrays.hpp"

namespace zov::speech {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLPredictionOptions;

namespace {

// Bound for sanitised logits: far beyond any real logit, yet differences of
// two of them stay finite in single precision.
constexpr float kLogitBound = 1e30f;

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string s = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}

}  // namespace

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, int blankId)
    : logger_("CtcKeywordSpotter"), models_(std::move(models)), blankId_(blankId) {}

void CtcKeywordSpotter::normalizeFrame(std::vector<float>& frame, int blankId, float temperature, float blankBias) {
    if (frame.empty()) return;
    // A NaN or infinite logit would turn the whole frame into NaN.
    for (float& x : frame) {
        if (std::isnan(x)) x = -kLogitBound;
        else x = std::clamp(x, -kLogitBound, kLogitBound);
    }
    if (temperature != 1.0f)
        for (float& x : frame) x /= temperature;
    float m = *std::max_element(frame.begin(), frame.end());
    float s = 0;
    for (float x : frame) s += std::exp(x - m);
    const float lse = m + std::log(s);
    for (float& x : frame) x = x - lse;
    if (blankBias != 0.0f && blankId >= 0 && static_cast<std::size_t>(blankId) < frame.size())
        frame[static_cast<std::size_t>(blankId)] -= blankBias;
}

LogProbMatrix CtcKeywordSpotter::applyLogSoftmax(const LogProbMatrix& rawLogits, int blankId, float temperature,
                                                 float blankBias) {
    LogProbMatrix out = rawLogits;
    for (auto& f : out) normalizeFrame(f, blankId, temperature, blankBias);
    return out;
}

float CtcKeywordSpotter::combineLogProbs(float a, float b) {
    const float h = std::max(a, b);
    if (h == -std::numeric_limits<float>::infinity()) return h;
    return h + std::log(std::exp(a - h) + std::exp(b - h)) - static_cast<float>(std::log(2.0));
}

LogProbMatrix CtcKeywordSpotter::trimLogProbs(LogProbMatrix logProbs, std::int64_t n) {
    const auto F = static_cast<std::int64_t>(logProbs.size());
    if (F == 0 || n >= maxModelSamples) return logProbs;
    const double samplesPerFrame = static_cast<double>(maxModelSamples) / static_cast<double>(F);
    auto valid = static_cast<std::int64_t>(std::ceil(static_cast<double>(n) / samplesPerFrame));
    valid = std::clamp<std::int64_t>(valid, 1, F);
    logProbs.resize(static_cast<std::size_t>(valid));
    return logProbs;
}

LogProbMatrix CtcKeywordSpotter::stitch(const std::vector<LogProbMatrix>& windows, int overlapFrames) {
    LogProbMatrix M;
    bool first = true;
    for (const auto& W : windows) {
        if (W.empty()) continue;
        if (first) {
            M = W;
            first = false;
            continue;
        }
        const std::size_t A = std::min(M.size(), static_cast<std::size_t>(std::max(overlapFrames, 0)));
        const std::size_t m = std::min(W.size(), A);
        for (std::size_t j = 0; j < m; ++j) {
            auto& a = M[M.size() - m + j];
            const auto& b = W[j];
            const std::size_t n = std::min(a.size(), b.size());
            for (std::size_t k = 0; k < n; ++k) a[k] = combineLogProbs(a[k], b[k]);
        }
        if (A < W.size()) M.insert(M.end(), W.begin() + static_cast<std::ptrdiff_t>(m), W.end());
    }
    return M;
}

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeWithStagedModels(const float* samples,
                                                                               std::int64_t count) const {
    const std::int64_t n = std::min(maxModelSamples, count);
    // Front-end input in the type and rank the model declares.
    MLMultiArrayDataType audioType = MLMultiArrayDataType::float32;
    std::vector<std::int64_t> audioShape{maxModelSamples};
    if (const auto* d = models_.melSpectrogram.modelDescription().input("audio"); d && d->multiArrayConstraint) {
        if (d->multiArrayConstraint->dataType == MLMultiArrayDataType::float16) audioType = MLMultiArrayDataType::float16;
        if (d->multiArrayConstraint->shape.size() == 2) audioShape = {1, maxModelSamples};
    }
    MLMultiArray audio(audioShape, audioType);
    resetData(audio, 0);
    if (audioType == MLMultiArrayDataType::float16) {
        auto* p = audio.data<platform::coreml::Float16>();
        for (std::int64_t i = 0; i < n; ++i) p[i] = platform::coreml::toHalf(samples[i]);
    } else {
        std::copy(samples, samples + n, audio.data<float>());
    }
    MLMultiArray audioLength({1}, MLMultiArrayDataType::int32);
    audioLength.data<std::int32_t>()[0] = static_cast<std::int32_t>(n);
    MLDictionaryFeatureProvider frontInput(
        std::map<std::string, MLFeatureValue>{{"audio", audio}, {"audio_length", audioLength}});
    MLPredictionOptions options;
    auto frontOut = models_.melSpectrogram.prediction(frontInput, options);

    auto features = frontOut.multiArray("melspectrogram_features");
    if (!features) throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");
    const auto& fshape = features->shape();
    std::optional<std::int64_t> melLength;
    if (auto ml = frontOut.multiArray("mel_length"); ml && ml->count() > 0) {
        const double v = (*ml)[0].doubleValue();
        // A value no integer can hold counts as no length at all.
        melLength = std::isfinite(v) && std::fabs(v) < 9.0e18 ? std::optional<std::int64_t>(static_cast<std::int64_t>(v))
                                                              : std::optional<std::int64_t>(0);
    } else if (!fshape.empty())
        melLength = fshape.back();
    if (fshape.size() == 4) melLength = fshape[2];
    if (!melLength && !fshape.empty()) melLength = fshape.back();
    if (!melLength || *melLength < 1 || *melLength > std::numeric_limits<std::int32_t>::max())
        throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");

    std::map<std::string, MLFeatureValue> encInputs{{"melspectrogram_features", *features}};
    MLMultiArray melLen({1}, MLMultiArrayDataType::int32);
    melLen.data<std::int32_t>()[0] = static_cast<std::int32_t>(*melLength);
    encInputs.emplace("mel_length", melLen);
    try {
        MLMultiArray one({1, 1, 1, 1}, MLMultiArrayDataType::float16);
        one.data<platform::coreml::Float16>()[0] = platform::coreml::toHalf(1.0f);
        encInputs.emplace("input_1", one);
    } catch (const std::exception&) {
        // left out; the encoder may not need it
    }
    auto encOut = models_.encoder.prediction(MLDictionaryFeatureProvider(std::move(encInputs)), options);
    auto out = encOut.multiArray("ctc_head_raw_output");
    if (!out) out = encOut.multiArray("ctc_head_output");
    if (!out)
        throw ASRError::processingFailed(
            "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
    const auto& shape = out->shape();
    if (shape.size() != 3 && shape.size() != 4)
        throw ASRError::processingFailed("Unexpected CTC output rank: " + shapeText(shape));
    const std::size_t frameDim = shape.size() == 3 ? 1 : 3;
    const std::size_t vocabDim = shape.size() == 3 ? 2 : 1;
    const std::int64_t F = shape[frameDim], V = shape[vocabDim];

    LogProbMatrix logProbs;
    if (F >= 1 && V >= 1) {
        // The blank sits right after the token table; a head of another width
        // belongs to another model and would misplace every score.
        if (blankId_ >= 0 && V != static_cast<std::int64_t>(blankId_) + 1)
            throw ASRError::processingFailed("CTC output vocabulary size " + std::to_string(V) +
                                             " does not match the token table (blank id " +
                                             std::to_string(blankId_) + ")");
        const auto& strides = out->strides();
        const std::int64_t fs = strides[frameDim], vs = strides[vocabDim];
        logProbs.assign(static_cast<std::size_t>(F), std::vector<float>(static_cast<std::size_t>(V)));
        for (std::int64_t i = 0; i < F; ++i)
            for (std::int64_t j = 0; j < V; ++j)
                logProbs[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
                    static_cast<float>(out->valueAtOffset(i * fs + j * vs));
        for (auto& frame : logProbs) normalizeFrame(frame, blankId_, temperature_, blankBias_);
    }
    logProbs = trimLogProbs(std::move(logProbs), n);
    CtcLogProbResult r;
    r.totalFrames = static_cast<int>(logProbs.size());
    r.frameDuration = logProbs.empty() ? 0.0 : static_cast<double>(n) / static_cast<double>(logProbs.size()) / 16000.0;
    r.logProbs = std::move(logProbs);
    r.audioSamplesUsed = n;
    return r;
}

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeLogProbsChunked(const std::vector<float>& samples) const {
    const auto count = static_cast<std::int64_t>(samples.size());
    const std::int64_t stride = maxModelSamples - chunkOverlapSamples;
    std::vector<CtcLogProbResult> windows;
    for (std::int64_t start = 0;; start += stride) {
        const std::int64_t end = std::min(count, start + maxModelSamples);
        std::vector<float> copy(samples.begin() + start, samples.begin() + end);
        windows.push_back(computeWithStagedModels(copy.data(), static_cast<std::int64_t>(copy.size())));
        if (start + maxModelSamples >= count) break;
    }
    CtcLogProbResult r;
    if (windows.empty() || !(windows[0].frameDuration > 0)) return r;
    const int overlap = static_cast<int>(static_cast<double>(chunkOverlapSamples) / 16000.0 / windows[0].frameDuration);
    std::vector<LogProbMatrix> mats;
    for (auto& w : windows) mats.push_back(std::move(w.logProbs));
    r.logProbs = stitch(mats, overlap);
    r.frameDuration = windows[0].frameDuration;
    r.totalFrames = static_cast<int>(r.logProbs.size());
    r.audioSamplesUsed = count;
    return r;
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsWithLogProbs(
    const std::vector<float>& audioSamples, const CustomVocabularyContext& vocabulary,
    std::optional<float> minScore) const {
    if (audioSamples.empty()) return {};
    CtcLogProbResult lp = static_cast<std::int64_t>(audioSamples.size()) > maxModelSamples
                              ? computeLogProbsChunked(audioSamples)
                              : computeWithStagedModels(audioSamples.data(),
                                                        static_cast<std::int64_t>(audioSamples.size()));
    return spotKeywordsFromLogProbs(lp.logProbs, lp.frameDuration, vocabulary, minScore);
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(
    const LogProbMatrix& logProbs, double frameDuration, const CustomVocabularyContext& vocabulary,
    std::optional<float> minScore) const {
    SpotKeywordsResult result;
    if (logProbs.empty()) return result;
    const int total = static_cast<int>(logProbs.size());
    for (const auto& term : vocabulary.terms) {
        if (static_cast<std::int64_t>(text::graphemeCount(term.text)) < vocabulary.minTermLength) continue;
        const auto& ids = term.ctcOrTokenIds();
        if (!ids || ids->empty()) continue;
        float threshold = ContextBiasingConstants::defaultMinSpotterScore;
        if (minScore) {
            const int extra = std::max(0, static_cast<int>(ids->size()) -
                                              ContextBiasingConstants::baselineTokenCountForThreshold);
            threshold = *minScore - ContextBiasingConstants::thresholdRelaxationPerToken * static_cast<float>(extra);
        }
        for (const auto& d : CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, *ids, threshold, true, blankId_)) {
            result.detections.push_back({term, d.score, total, d.startFrame, d.endFrame,
                                         frameDuration * d.startFrame, frameDuration * d.endFrame});
        }
    }
    result.logProbs = logProbs;
    result.frameDuration = frameDuration;
    result.totalFrames = total;
    return result;
}

}  // namespace zov::speech
