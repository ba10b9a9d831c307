// One window from samples to a hypothesis: the inference pass, empty-decode
// recovery, token timings, confidence and unknown-token filtering.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "platform/base/util.hpp"
#include "speech/runtime/environment.hpp"
#include "speech/asr/tdt/manager.hpp"
#include "speech/runtime/array_cache.hpp"

namespace zov::speech {

namespace {

std::string formatSeconds(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

std::map<std::string, MLFeatureValue> copyFeatures(const MLDictionaryFeatureProvider& provider) {
    std::map<std::string, MLFeatureValue> out;
    for (const auto& [name, value] : provider.dictionary())
        if (!value.isUndefined()) out.emplace(name, value);
    return out;
}

}  // namespace

std::string AsrManager::InferenceLengthPolicy::description() const {
    std::vector<std::string> names;
    if (contains(encoderFull())) names.push_back("encoderFull");
    if (contains(preprocessorFull())) names.push_back("preprocessorFull");
    if (contains(trimmedTail())) names.push_back("trimmedTail");
    if (names.empty()) return "actual";
    std::string s;
    for (size_t i = 0; i < names.size(); ++i) s += (i ? "+" : "") + names[i];
    return s;
}

const std::vector<AsrManager::InferenceLengthPolicy>& AsrManager::emptyDecodeRecoveryPolicies() {
    static const std::vector<InferenceLengthPolicy> policies{
        InferenceLengthPolicy::encoderFull(), InferenceLengthPolicy::preprocessorFull(),
        InferenceLengthPolicy::trimmedTail(), InferenceLengthPolicy::encoderFull() | InferenceLengthPolicy::trimmedTail(),
        InferenceLengthPolicy::preprocessorFull() | InferenceLengthPolicy::trimmedTail()};
    return policies;
}

std::pair<std::vector<float>, int> AsrManager::frameAlignedAudio(std::vector<float> samples, bool allowAlignment) {
    const auto n = static_cast<std::int64_t>(samples.size());
    if (allowAlignment) {
        const std::int64_t frame = ASRConstants::samplesPerEncoderFrame;
        const std::int64_t p = (n + frame - 1) / frame * frame;
        if (n < p && p <= ASRConstants::maxModelSamples) {
            samples.resize(static_cast<size_t>(p), 0.0f);
            return {std::move(samples), static_cast<int>(p)};
        }
    }
    return {std::move(samples), static_cast<int>(std::min<std::int64_t>(n, INT_MAX))};
}

MLDictionaryFeatureProvider AsrManager::prepareEncoderInput(const MLModel& encoder,
                                                            const MLDictionaryFeatureProvider& preprocessorOutput,
                                                            const MLDictionaryFeatureProvider& originalInput) {
    const auto& inputs = encoder.modelDescription().inputs;
    bool all = true;
    for (const auto& in : inputs)
        if (!preprocessorOutput.featureValue(in.name)) all = false;
    if (all) return preprocessorOutput;
    std::map<std::string, MLFeatureValue> dictionary;
    for (const auto& in : inputs) {
        if (auto v = preprocessorOutput.featureValue(in.name)) {
            dictionary[in.name] = *v;
        } else if (auto w = originalInput.featureValue(in.name)) {
            dictionary[in.name] = *w;
        } else {
            auto joined = [](const std::set<std::string>& names) {
                std::string s;
                for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
                return s;
            };
            throw ASRError::processingFailed("Missing required encoder input: " + in.name + ". Available inputs: " +
                                             joined(preprocessorOutput.featureNames()) +
                                             ", fallback inputs: " + joined(originalInput.featureNames()));
        }
    }
    return MLDictionaryFeatureProvider(std::move(dictionary));
}

MLDictionaryFeatureProvider AsrManager::slicingMel(const MLDictionaryFeatureProvider& provider, int frames) {
    auto mel = provider.multiArray("mel");
    if (!mel || mel->shape().size() != 3 || mel->shape()[2] == frames) return provider;
    const auto& shape = mel->shape();
    if (shape[0] == 1 && shape[2] >= frames && mel->dataType() == MLMultiArrayDataType::float32) {
        const std::int64_t channels = shape[1];
        MLMultiArray sliced({1, channels, frames}, MLMultiArrayDataType::float32);
        const float* src = mel->data<float>();
        float* dst = sliced.data<float>();
        const auto& s = mel->strides();
        for (std::int64_t c = 0; c < channels; ++c) {
            const float* row = src + c * s[1];
            float* out = dst + c * frames;
            if (s[2] == 1) {
                std::copy(row, row + frames, out);
            } else {
                for (int t = 0; t < frames; ++t) out[t] = row[t * s[2]];
            }
        }
        auto features = copyFeatures(provider);
        features["mel"] = MLFeatureValue(sliced);
        return MLDictionaryFeatureProvider(std::move(features));
    }
    throw ASRError::processingFailed("Cannot slice mel " + shapeText(shape) + " of type " +
                                     std::to_string(static_cast<std::int32_t>(mel->dataType())) + " to " +
                                     std::to_string(frames) + " frames");
}

MLDictionaryFeatureProvider AsrManager::declaringFullMelLength(const MLDictionaryFeatureProvider& provider) {
    auto mel = provider.multiArray("mel");
    auto length = provider.multiArray("mel_length");
    if (!mel || !length || mel->shape().size() != 3) return provider;
    MLMultiArray declared(length->shape(), length->dataType());
    declared[0] = static_cast<double>(mel->shape()[2]);
    auto features = copyFeatures(provider);
    features["mel_length"] = MLFeatureValue(declared);
    return MLDictionaryFeatureProvider(std::move(features));
}

AsrManager::InferenceResult AsrManager::runInference(std::span<const float> samplesIn, InferenceLengthPolicy policy,
                                                     TdtDecoderState& decoderState, const WindowArguments& args,
                                                     const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    const auto N = static_cast<std::int64_t>(samplesIn.size());
    const std::int64_t A = args.originalLength ? *args.originalLength : N;

    // Trimmed tail: the last 200 ms of real audio silenced, whole frames, never below 2 s.
    std::vector<float> trimmedCopy;
    std::span<const float> samples = samplesIn;
    std::int64_t declared = A;
    std::int64_t K = 0;
    const bool trimmed = policy.contains(InferenceLengthPolicy::trimmedTail());
    if (trimmed) {
        K = std::max<std::int64_t>(A - 3200, 32000) / 1280 * 1280;
        if (K < N) {
            trimmedCopy.assign(samplesIn.begin(), samplesIn.end());
            const std::int64_t end = std::min(A, N);
            for (std::int64_t i = K; i < end; ++i) trimmedCopy[static_cast<size_t>(i)] = 0;
            samples = trimmedCopy;
        }
        declared = K;
    }

    std::optional<int> preprocessorLength;
    if (!policy.contains(InferenceLengthPolicy::preprocessorFull()))
        preprocessorLength = static_cast<int>(std::clamp<std::int64_t>(declared, INT32_MIN, INT32_MAX));
    MLDictionaryFeatureProvider preprocessorInput = preparePreprocessorInput(samples, preprocessorLength);
    const MLMultiArray audioSignal = *preprocessorInput.multiArray("audio_signal");
    struct ReturnToPool {
        MLMultiArray array;
        ~ReturnToPool() { sharedMLArrayCache().returnArray(array); }
    } returnToPool{audioSignal};

    if (!preprocessorModel_) throw ASRError::notInitialized();
    cancel.checkCancelled();
    MLDictionaryFeatureProvider preprocessorOutput = preprocessorModel_->prediction(preprocessorInput, predictionOptions());

    MLDictionaryFeatureProvider encoderOutput = preprocessorOutput;
    if (encoderModel_) {
        std::int64_t melLength = INT64_MAX;
        if (auto m = preprocessorOutput.multiArray("mel_length"); m && m->count() > 0) {
            const double v = (*m)[0].doubleValue();
            if (std::isfinite(v)) melLength = static_cast<std::int64_t>(std::clamp(v, -9.0e18, 9.0e18));
        }
        const EncoderLadderFunction* entry = nullptr;
        for (const auto& f : encoderLadder_)
            if (f.melFrames >= melLength) {
                entry = &f;
                break;
            }
        const MLModel encoder = entry ? entry->model : *encoderModel_;
        MLDictionaryFeatureProvider input = prepareEncoderInput(encoder, preprocessorOutput, preprocessorInput);
        if (entry) input = slicingMel(input, entry->melFrames);
        if (policy.contains(InferenceLengthPolicy::encoderFull())) input = declaringFullMelLength(input);
        cancel.checkCancelled();
        encoderOutput = encoder.prediction(input, predictionOptions());
    }

    auto encoded = encoderOutput.multiArray("encoder");
    if (!encoded) throw ASRError::processingFailed("Invalid encoder output");
    auto encodedLength = encoderOutput.multiArray("encoder_length");
    if (!encodedLength) throw ASRError::processingFailed("Invalid encoder output length");
    const double e = encodedLength->count() > 0 ? (*encodedLength)[0].doubleValue() : 0.0;
    const int E = std::isfinite(e)
                      ? static_cast<int>(std::clamp(e, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)))
                      : 0;

    int frames;
    if (trimmed)
        frames = ASRConstants::calculateEncoderFrames(K);
    else if (args.actualAudioFrames)
        frames = *args.actualAudioFrames;
    else
        frames = ASRConstants::calculateEncoderFrames(A);

    TdtHypothesis hypothesis = tdtDecodeWithTimings(*encoded, E, frames, decoderState, args, cancel);
    return {std::move(hypothesis), E};
}

TdtHypothesis AsrManager::tdtDecodeWithTimings(const MLMultiArray& encoderOutput, int encoderSequenceLength,
                                               int actualAudioFrames, TdtDecoderState& decoderState,
                                               const WindowArguments& args, const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    if (!asrModels_ || !decoderModel_ || !jointModel_) throw ASRError::notInitialized();
    const AsrModelVersion version = asrModels_->version;
    ASRConfig configuration = config_;
    if (configuration.tdtConfig.blankId != version.blankId()) {
        TdtConfig t = configuration.tdtConfig;
        t.blankId = version.blankId();
        configuration = configuration.withTdtConfig(std::move(t));
    }
    if (configuration.encoderHiddenSize != version.encoderHiddenSize())
        configuration = configuration.withEncoderHiddenSize(version.encoderHiddenSize());

    TdtDecodeArguments d;
    d.encoderSequenceLength = encoderSequenceLength;
    d.actualAudioFrames = actualAudioFrames;
    d.contextFrameAdjustment = args.contextFrameAdjustment;
    d.isLastChunk = args.isLastChunk;
    d.globalFrameOffset = args.globalFrameOffset;
    d.punctuationTokenIds = &punctuationTokenIds_;
    d.emitTokensAfterGlobalFrame = args.emitTokensAfterGlobalFrame;
    d.initialTimeIndexOverride = args.initialTimeIndexOverride;
    if (version.isV3Family()) {
        d.language = args.language;
        d.vocabulary = &vocabulary_;
    } else if (version == AsrModelVersion::tdtJa) {
        if (args.language)
            logger_.debug(
                "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic only; "
                "Japanese output is always kept.");
    } else {
        configuration = TdtDecoderV2::adaptConfigForV2(configuration);
        if (args.language)
            logger_.debug(
                "Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is " +
                version.caseName() + ".");
    }
    TdtDecoderV3 decoder(configuration, TdtModelInference{});
    return decoder.decodeWithTimings(encoderOutput, *decoderModel_, *jointModel_, decoderState, d, cancel);
}

bool AsrManager::shouldRecoverEmptyDecode(std::span<const float> samples, std::int64_t actualLength) {
    const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()), actualLength);
    if (n < 32000) return false;
    double sum = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const float s = samples[static_cast<size_t>(i)];
        sum += static_cast<double>(s * s);
    }
    return std::sqrt(sum / static_cast<double>(n)) >= static_cast<double>(0.003f);
}

bool AsrManager::recoveryIsCredible(const TdtHypothesis& h) {
    if (h.ySequence.size() < 2 || h.tokenConfidences.empty()) return false;
    float sum = 0;
    for (float c : h.tokenConfidences) sum += c;
    return sum / static_cast<float>(h.tokenConfidences.size()) >= 0.7f;
}

AsrManager::InferenceResult AsrManager::executeMLInferenceWithTimings(std::span<const float> samples,
                                                                      TdtDecoderState& decoderState,
                                                                      const WindowArguments& args,
                                                                      const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    const std::int64_t A = args.originalLength ? *args.originalLength : static_cast<std::int64_t>(samples.size());
    std::optional<TdtDecoderState> saved;
    if (asrModels_ && asrModels_->version.isV3Family() && shouldRecoverEmptyDecode(samples, A))
        saved = TdtDecoderState::deepCopy(decoderState);

    InferenceResult first = runInference(samples, InferenceLengthPolicy{}, decoderState, args, cancel);
    const bool empty = first.hypothesis.ySequence.empty() && first.hypothesis.suppressedTokens.empty();
    if (!empty || !saved) return first;

    for (const auto& policy : emptyDecodeRecoveryPolicies()) {
        TdtDecoderState attempt = TdtDecoderState::deepCopy(*saved);
        InferenceResult retry = runInference(samples, policy, attempt, args, cancel);
        if (recoveryIsCredible(retry.hypothesis)) {
            logger_.info("Empty decode of " + formatSeconds(static_cast<double>(A) / 16000.0) +
                         " s of speech recovered with the " + policy.description() + " length policy (#909): " +
                         std::to_string(retry.hypothesis.ySequence.size()) + " tokens");
            decoderState = attempt;
            return retry;
        }
    }
    return first;
}

float AsrManager::calculateConfidence(int tokenCount, bool isEmpty, const std::vector<float>& confidences) const {
    if (isEmpty) return ASRConstants::minConfidence;
    if (!confidences.empty() && static_cast<int>(confidences.size()) == tokenCount) {
        float sum = 0;
        for (float c : confidences) sum += c;
        const float mean = sum / static_cast<float>(confidences.size());
        return std::max(std::min(mean, ASRConstants::maxConfidence), ASRConstants::minConfidence);
    }
    logger_.warning("Expected token confidences but got none - this should not happen");
    return 0.5f;
}

std::vector<TokenTiming> AsrManager::createTokenTimings(const std::vector<int>& tokenIds,
                                                        const std::vector<int>& timestamps,
                                                        const std::vector<float>& confidences,
                                                        const std::vector<int>& tokenDurations) const {
    const size_t n = tokenIds.size();
    if (n == 0 || timestamps.size() != n || confidences.size() != n) return {};
    // A duration list shorter than the tokens gets zeros for the rest (their
    // ends then come from the next token), so no token drops out of the
    // timings while the text keeps it; a longer one is cut to the tokens.
    const bool haveDurations = !tokenDurations.empty();
    if (haveDurations && tokenDurations.size() < n)
        logger_.warning("Token durations (" + std::to_string(tokenDurations.size()) + ") fewer than tokens (" +
                        std::to_string(n) + "); missing durations taken from the next token");
    struct Record {
        int id;
        int t;
        float c;
        int d;
    };
    std::vector<Record> records;
    records.reserve(n);
    for (size_t i = 0; i < n; ++i)
        records.push_back({tokenIds[i], timestamps[i], confidences[i],
                           haveDurations && i < tokenDurations.size() ? tokenDurations[i] : 0});
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.t < b.t; });

    std::int64_t delay = 1;
    if (auto v = AsrEnvironment::value("TDT_EMISSION_DELAY_FRAMES")) {
        std::string_view text = *v;
        if (!text.empty() && text[0] == '+') text.remove_prefix(1);
        if (auto parsed = parseInt(text); parsed && !(v->size() > 1 && (*v)[0] == '+' && (*v)[1] == '-'))
            delay = *parsed;
    }
    const double frame = ASRConstants::secondsPerEncoderFrame;
    std::lock_guard lock(mutex_);
    std::vector<TokenTiming> timings;
    timings.reserve(n);
    for (size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        const double start = static_cast<double>(std::max<std::int64_t>(r.t - delay, 0)) * frame;
        double end;
        if (haveDurations && r.d > 0) {
            end = start + std::max(r.d * frame, frame);
        } else if (i + 1 < records.size()) {
            end = std::max(static_cast<double>(std::max<std::int64_t>(records[i + 1].t - delay, 0)) * frame,
                           start + frame);
        } else {
            end = start + frame;
        }
        end = std::max(end, start + 0.001);
        auto it = vocabulary_.find(r.id);
        std::string text = it != vocabulary_.end() ? it->second : "token_" + std::to_string(r.id);
        timings.push_back({normalizedTimingToken(text), r.id, start, end, r.c});
    }
    return timings;
}

AsrManager::FilteredTokens AsrManager::droppingUnknownTokens(const std::vector<int>& tokenIds,
                                                             const std::vector<int>& timestamps,
                                                             const std::vector<float>& confidences,
                                                             const std::vector<int>& tokenDurations) const {
    std::lock_guard lock(mutex_);
    std::set<std::int64_t> unknown;
    for (const auto& [id, piece] : vocabulary_)
        if (piece == ASRConstants::sentencePieceUnknownToken) unknown.insert(id);
    bool any = false;
    for (int id : tokenIds) any = any || unknown.count(id);
    if (unknown.empty() || !any) return {tokenIds, timestamps, confidences, tokenDurations};
    std::vector<size_t> keep;
    for (size_t i = 0; i < tokenIds.size(); ++i)
        if (!unknown.count(tokenIds[i])) keep.push_back(i);
    auto filter = [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if (v.size() != tokenIds.size()) return v;
        V out;
        for (size_t i : keep) out.push_back(v[i]);
        return out;
    };
    return {filter(tokenIds), filter(timestamps), filter(confidences), filter(tokenDurations)};
}

}  // namespace zov::speech
