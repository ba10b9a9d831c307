#include "speech/asr/tdt/decoder.hpp"

#include <cmath>

#include "speech/runtime/aligned_arrays.hpp"

namespace zov::speech {

namespace {

float clampedConfidence(float p) {
    if (!std::isfinite(p)) return 0;
    float c = std::min(p, 1.0f);
    if (std::isnan(c) || c < 0) return 0;
    return c;
}

const std::set<int>& defaultPunctuationIds() {
    static const std::set<int> ids(ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end());
    return ids;
}

// Buffers of one decode, made once and refilled at every step.
struct DecodeBuffers {
    MLMultiArray targets;
    MLMultiArray targetLength;
    MLMultiArray encoderStep;
    MLMultiArray decoderStep;
    std::optional<ReusableJointInputProvider> provider;
    std::int64_t encoderDestStride = 1;
    float* encoderDestPtr = nullptr;
    MLMultiArray tokenIdBacking;
    MLMultiArray tokenProbBacking;
    MLMultiArray durationBacking;
    const void* decoderStepSource = nullptr;  // the projection the decoder step holds
};

}  // namespace

TdtDecoderV3::TdtDecoderV3(ASRConfig config, TdtModelInference modelInference)
    : logger("TDT"), config(std::move(config)), modelInference(std::move(modelInference)) {}

const std::set<int>& TdtDecoderV3::englishBlocklistIds() {
    static const std::set<int> ids{506,  547,  575,  750,  924,  1050, 1103, 1180, 1491, 1502, 1535,
                                   1647, 1714, 1842, 1868, 1960, 1974, 1976, 2336, 2530, 2681, 2783,
                                   3109, 3247, 3285, 3357, 3470, 3592, 3629, 4020, 4223, 4250, 4333,
                                   4384, 4396, 4421, 4611, 4908, 4980, 5726, 5831, 6167, 6843, 7603};
    return ids;
}

MLMultiArray TdtDecoderV3::extractFeatureValue(const MLFeatureProvider& output, const std::string& key,
                                               const std::string& errorMessage) {
    auto v = output.featureValue(key);
    std::optional<MLMultiArray> a = v ? v->multiArrayValue() : std::nullopt;
    if (!a) throw ASRError::processingFailed(errorMessage);
    return *a;
}

void TdtDecoderV3::tokenLanguageFilter(int& label, float& score, const std::optional<std::vector<int>>& topKIds,
                                       const std::optional<std::vector<float>>& topKLogits,
                                       std::optional<Language> language, const Vocabulary* vocabulary, int blankId) {
    if (label == blankId || !language || !vocabulary || !topKIds || !topKLogits || topKIds->empty() ||
        vocabulary->empty())
        return;
    auto it = vocabulary->find(label);
    if (it == vocabulary->end()) return;
    std::string rest = removingWordBoundaryMarkers(it->second);
    if (rest.empty()) return;
    const Script script = language->script();
    if (TokenLanguageFilter::matches(rest, script)) return;
    if (auto c = TokenLanguageFilter::filterTopK(*topKIds, *topKLogits, *vocabulary, script)) {
        label = c->tokenId;
        score = clampedConfidence(c->probability);
    }
}

void TdtDecoderV3::applyEnglishBlocklist(int& label, float& score, const std::optional<std::vector<int>>& topKIds,
                                         const std::optional<std::vector<float>>& topKLogits,
                                         const Vocabulary* vocabulary, int blankId) {
    if (!topKIds || !topKLogits || !vocabulary) return;
    if (label == blankId || !englishBlocklistIds().count(label)) return;
    const size_t n = std::min(topKIds->size(), topKLogits->size());
    std::optional<size_t> best;
    for (size_t j = 0; j < n; ++j) {
        const int id = (*topKIds)[j];
        if (id == blankId || englishBlocklistIds().count(id) || vocabulary->empty()) continue;
        auto it = vocabulary->find(id);
        if (it == vocabulary->end()) continue;
        std::string rest = removingWordBoundaryMarkers(it->second);
        if (!rest.empty() && !TokenLanguageFilter::matches(rest, Script::latin)) continue;
        if (!best || (*topKLogits)[j] > (*topKLogits)[*best]) best = j;
    }
    if (!best) return;
    float m = (*topKLogits)[0];
    for (size_t j = 1; j < n; ++j) m = std::max(m, (*topKLogits)[j]);
    float sum = 0;
    for (size_t j = 0; j < n; ++j) sum += std::exp((*topKLogits)[j] - m);
    label = (*topKIds)[*best];
    score = sum > 0 ? std::exp((*topKLogits)[*best] - m) / sum : 0;
}

TdtHypothesis TdtDecoderV3::decodeWithTimings(const MLMultiArray& encoderOutput, const MLModel& decoderModel,
                                              const MLModel& jointModel, TdtDecoderState& state,
                                              const TdtDecodeArguments& a, const CancellationToken& cancel) {
    const TdtConfig& tdt = config.tdtConfig;
    const int blankId = tdt.blankId;

    auto emptyHypothesis = [&] {
        TdtHypothesis h;
        h.decState = state;
        return h;
    };
    // 1. Too short to decode.
    if (a.encoderSequenceLength < 2) return emptyHypothesis();

    // 2. Encoder view.
    EncoderFrameView frames(encoderOutput, a.encoderSequenceLength, config.encoderHiddenSize);

    // 3. Start frame. A state carried with no jump restarts two seconds in.
    int t0;
    if (a.initialTimeIndexOverride) {
        t0 = *a.initialTimeIndexOverride;
    } else if (!state.timeJump) {
        t0 = std::max(0, a.contextFrameAdjustment);
    } else if (a.contextFrameAdjustment == 0 && *state.timeJump == 0) {
        t0 = 25;
    } else {
        t0 = std::max(0, a.contextFrameAdjustment + *state.timeJump);
    }

    // 4. Effective length.
    const int E = std::min(a.actualAudioFrames, a.encoderSequenceLength);
    if (t0 >= E) return emptyHypothesis();
    t0 = std::max(t0, 0);

    // 5. Per-decode buffers.
    DecodeBuffers b;
    b.targets = MLMultiArray({1, 1}, MLMultiArrayDataType::int32);
    b.targetLength = MLMultiArray({1}, MLMultiArrayDataType::int32);
    b.targetLength.data<std::int32_t>()[0] = 1;
    b.encoderStep = ANEMemoryUtils::createAlignedArray({1, config.encoderHiddenSize, 1}, MLMultiArrayDataType::float32,
                                                       true);
    b.decoderStep =
        ANEMemoryUtils::createAlignedArray({1, kDecoderProjectionSize, 1}, MLMultiArrayDataType::float32, true);
    b.provider.emplace(b.encoderStep, b.decoderStep);
    b.encoderDestStride = b.encoderStep.strides()[1];
    b.encoderDestPtr = b.encoderStep.data<float>();
    b.tokenIdBacking = MLMultiArray({1, 1, 1}, MLMultiArrayDataType::int32);
    b.tokenProbBacking = MLMultiArray({1, 1, 1}, MLMultiArrayDataType::float32);
    b.durationBacking = MLMultiArray({1, 1, 1}, MLMultiArrayDataType::int32);

    const std::optional<int> originalLastToken = state.lastToken;
    const std::optional<MLMultiArray> originalPredictorOutput = state.predictorOutput;
    const std::optional<int> originalTimeJump = state.timeJump;

    // Runs the prediction network on a token; the new LSTM state lands in the
    // state's own arrays.
    auto runDecoder = [&](int token) -> MLMultiArray {
        b.targets.data<std::int32_t>()[0] = token;
        MLDictionaryFeatureProvider input(std::map<std::string, MLFeatureValue>{
            {"targets", MLFeatureValue(b.targets)},
            {"target_length", MLFeatureValue(b.targetLength)},
            {"h_in", MLFeatureValue(state.hiddenState)},
            {"c_in", MLFeatureValue(state.cellState)}});
        auto& backings = modelInference.predictionOptions.outputBackings;
        backings.clear();
        backings.emplace("h_out", state.hiddenState);
        backings.emplace("c_out", state.cellState);
        auto output = decoderModel.prediction(input, modelInference.predictionOptions);
        state.update(output);
        MLMultiArray projection = extractFeatureValue(output, "decoder", "Invalid decoder output");
        TdtModelInference::normalizeDecoderProjection(projection, b.decoderStep);
        b.decoderStepSource = projection.objectID();
        return projection;
    };
    auto useProjection = [&](const MLMultiArray& projection) {
        if (b.decoderStepSource == projection.objectID()) return;
        TdtModelInference::normalizeDecoderProjection(projection, b.decoderStep);
        b.decoderStepSource = projection.objectID();
    };
    const bool wantTopK = a.language.has_value();
    auto joint = [&](int frame) {
        return modelInference.runJointPrepared(frames, frame, b.decoderStep, jointModel, b.encoderStep,
                                               b.encoderDestPtr, b.encoderDestStride, *b.provider, b.tokenIdBacking,
                                               b.tokenProbBacking, b.durationBacking, wantTopK);
    };
    auto filter = [&](int& label, float& score, const TdtJointDecision& d) {
        if (label != blankId && a.language)
            tokenLanguageFilter(label, score, d.topKIds, d.topKLogits, a.language, a.vocabulary, blankId);
        if (a.language && *a.language == Language::french)
            applyEnglishBlocklist(label, score, d.topKIds, d.topKLogits, a.vocabulary, blankId);
    };

    TdtHypothesis hyp;

    // 6. Priming.
    std::optional<MLMultiArray> cached = state.predictorOutput;
    bool primed = false;
    if (!state.lastToken && !state.predictorOutput) {
        resetData(state.hiddenState, 0);
        resetData(state.cellState, 0);
        MLMultiArray p = runDecoder(blankId);
        cached = p;
        state.predictorOutput = p;
        primed = true;
    }

    // 7. Loop variables.
    int t = t0;
    int lastEmissionFrame = -1;
    int symbolsAtFrame = 0;
    int tokenCount = 0;
    int feedToken = state.lastToken.value_or(blankId);

    auto record = [&](int label, int globalFrame, float confidence, int duration) {
        if (!a.emitTokensAfterGlobalFrame || globalFrame >= *a.emitTokensAfterGlobalFrame) {
            hyp.ySequence.push_back(label);
            hyp.timestamps.push_back(globalFrame);
            hyp.tokenConfidences.push_back(confidence);
            hyp.tokenDurations.push_back(duration);
            hyp.score += confidence;
        } else {
            hyp.suppressedTokens.push_back(label);
            hyp.suppressedTimestamps.push_back(globalFrame);
        }
    };

    // 8. Main loop.
    while (t < E) {
        cancel.checkCancelled();
        if (cached)
            useProjection(*cached);
        else
            runDecoder(feedToken);

        TdtJointDecision d = joint(std::min(t, E - 1));
        int label = d.token;
        float confidence = clampedConfidence(d.probability);
        filter(label, confidence, d);

        int duration = TdtDurationMapping::mapDurationBin(d.durationBin, tdt.durationBins);
        if (label != blankId && duration == 0 && t == lastEmissionFrame && symbolsAtFrame >= 1) duration = 1;
        if (label == blankId) duration = std::max(duration, 1);

        int labelTime = t;
        int next = t + duration;

        while (label == blankId && next < E) {
            cancel.checkCancelled();
            labelTime = next;
            TdtJointDecision r = joint(std::min(next, E - 1));
            label = r.token;
            confidence = clampedConfidence(r.probability);
            filter(label, confidence, r);
            duration = TdtDurationMapping::mapDurationBin(r.durationBin, tdt.durationBins);
            if (label == blankId) duration = std::max(duration, 1);
            next = labelTime + duration;
        }

        if (label == blankId || next >= E) {
            t = next;
            continue;
        }

        ++tokenCount;
        if (tokenCount > tdt.maxTokensPerChunk) {
            t = next;
            break;
        }

        record(label, a.globalFrameOffset + labelTime, confidence, duration);
        hyp.lastToken = label;
        feedToken = label;

        MLMultiArray p = runDecoder(label);
        cached = p;
        state.predictorOutput = p;

        if (labelTime == lastEmissionFrame) {
            ++symbolsAtFrame;
            if (symbolsAtFrame < tdt.maxSymbolsPerStep) {
                t = next;
                continue;
            }
        } else if (tdt.maxSymbolsPerStep > 1) {
            symbolsAtFrame = 1;
            lastEmissionFrame = labelTime;
            t = next;
            continue;
        }
        symbolsAtFrame = 0;
        lastEmissionFrame = -1;
        t = std::min(next + 1, E - 1);
    }
    const int tAfterMain = t;

    // 9. Last-chunk flush: finish what the final frames still hold.
    if (a.isLastChunk && tdt.maxSymbolsPerStep >= 1) {
        const int C = frames.count;
        int consecutiveBlanks = 0;
        for (int k = 0; k < tdt.maxSymbolsPerStep; ++k) {
            if (consecutiveBlanks >= tdt.consecutiveBlankLimit) break;
            cancel.checkCancelled();
            if (cached)
                useProjection(*cached);
            else
                runDecoder(feedToken);
            const int candidates[3] = {std::min(C - 1, t), std::min(C - 1, E - 1), std::min(C - 1, std::max(0, E - 2))};
            TdtJointDecision d = joint(candidates[k % 3]);
            const int label = d.token;
            const float confidence = clampedConfidence(d.probability);
            const int duration = TdtDurationMapping::mapDurationBin(d.durationBin, tdt.durationBins);
            if (label == blankId) {
                ++consecutiveBlanks;
            } else {
                record(label, a.globalFrameOffset + std::min(E - 1, t), confidence, duration);
                hyp.lastToken = label;
                feedToken = label;
                MLMultiArray p = runDecoder(label);
                cached = p;
                state.predictorOutput = p;
                consecutiveBlanks = 0;
            }
            t = std::min(E, t + std::max(1, duration));
        }
    }

    // 11. What the state carries on.
    state.predictorOutput = primed ? std::nullopt : originalPredictorOutput;
    if (hyp.lastToken) state.lastToken = hyp.lastToken;
    const std::set<int>& punctuation = a.punctuationTokenIds ? *a.punctuationTokenIds : defaultPunctuationIds();
    if (state.lastToken && punctuation.count(*state.lastToken)) state.predictorOutput.reset();
    if (a.isLastChunk)
        state.timeJump.reset();
    else
        state.timeJump = tAfterMain - E;

    // 12. Snapshot.
    TdtDecoderState snapshot = state;
    snapshot.lastToken = primed ? std::nullopt : originalLastToken;
    snapshot.predictorOutput = primed ? std::nullopt : originalPredictorOutput;
    snapshot.timeJump = originalTimeJump;
    hyp.decState = snapshot;
    return hyp;
}

}  // namespace zov::speech
