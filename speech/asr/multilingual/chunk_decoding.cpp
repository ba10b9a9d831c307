// One chunk of the multilingual recogniser: energy gate, log-mel with the
// carried frames in front, the cache-aware encoder (explicit caches or the
// encoder's own state) conditioned on the prompt id, or the encoder output a
// prefetch computed during the previous chunk; the next chunk's prefetch;
// then greedy RNN-T decoding on the loaded decode path. Everything is
// computed on the side and committed only when the whole chunk succeeded, so
// a failing chunk leaves nothing behind and its retry decodes it once.
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "platform/coreml/capabilities.hpp"
#include "platform/dispatch/task_group.hpp"
#include "speech/asr/config.hpp"
#include "speech/runtime/environment.hpp"
#include "speech/asr/multilingual/decoding_support.hpp"
#include "speech/asr/multilingual/streaming_manager.hpp"
#include "speech/asr/streaming/arg_max.hpp"
#include "speech/asr/streaming/model_outputs.hpp"
#include "speech/runtime/float_rows.hpp"

namespace zov::speech {

namespace cm = platform::coreml;
namespace out = StreamingOutputs;
using Manager = StreamingNemotronMultilingualAsrManager;
using namespace multilingual;

namespace {

std::uint64_t nowNanos() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

struct EnvironmentCache {
    std::mutex mutex;
    std::optional<float> threshold;
    std::optional<std::int64_t> hangover;
    std::optional<float> rescueThreshold;
    std::optional<bool> rescueEnabled;
    std::optional<bool> biasLog;
};
EnvironmentCache& environmentCache() {
    static EnvironmentCache cache;
    return cache;
}

// A whole-text number (no surrounding space), else none.
std::optional<float> parseFloat(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return v;
}

double rms(std::span<const float> samples) {
    if (samples.empty()) return 0;
    double energy = 0;
    for (float s : samples) energy += static_cast<double>(s) * s;
    return std::sqrt(energy / static_cast<double>(samples.size()));
}

std::string lowered(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// What the next chunk's prefetch works on: values taken when it starts, so it
// touches nothing of the recogniser while the chunk decodes.
struct PrefetchSnapshot {
    std::vector<float> samples;
    bool stateful = false;
    cm::MLMultiArray cacheChannel, cacheTime, cacheLen, melCache;
    std::optional<NemotronMelExtractor> mel;
    std::int32_t promptId = 0;
    std::int64_t totalMelFrames = 0, melFeatures = 0, preEncodeCache = 0, encoderDim = 0;
    std::optional<cm::MLModel> encoder;
    float gateThreshold = 0;
};

struct Prefetched {
    cm::MLMultiArray encoded;
    std::optional<cm::MLMultiArray> encoderProj;
    cm::MLMultiArray cacheChannel, cacheTime, cacheLen, melCache;
};

// A rank-3 "encoder_proj" [1, T, 640] matching T frames, else none.
std::optional<cm::MLMultiArray> projection(const cm::MLFeatureProvider& result, std::int64_t T) {
    auto p = rank3(result, "encoder_proj");
    if (p && (p->shape()[1] != T || p->shape()[2] != kProjectedWidth)) p.reset();
    return p;
}

std::optional<Prefetched> prefetchNext(const PrefetchSnapshot& s, const CancellationToken& token) {
    if (AsrEnvironment::value("PEXLAAUDIO_DISABLE_TRIPLE_STAGE")) return std::nullopt;
    if (s.stateful || !s.cacheChannel || !s.cacheTime || !s.cacheLen || !s.mel || !s.encoder) return std::nullopt;
    if (s.gateThreshold > 0 && (s.samples.empty() || rms(s.samples) < s.gateThreshold)) return std::nullopt;
    token.checkCancelled();
    const cm::MLMultiArray mel = s.mel->melSpectrogram(s.samples);
    const cm::MLMultiArray input = StreamingNemotronMultilingualAsrManager::prependMelCachePure(
        s.melCache, mel, s.totalMelFrames, s.melFeatures, s.preEncodeCache);
    token.checkCancelled();
    const auto result = s.encoder->prediction(cm::MLDictionaryFeatureProvider(std::map<std::string, cm::MLMultiArray>{
        {"mel", input},
        {"mel_length", out::int32Array({1}, static_cast<std::int32_t>(s.totalMelFrames))},
        {"cache_channel", s.cacheChannel},
        {"cache_time", s.cacheTime},
        {"cache_len", s.cacheLen},
        {"prompt_id", out::int32Array({1}, s.promptId)}}));
    const auto encoded = rank3(result, "encoded");
    const auto channel = out::array(result, "cache_channel_out");
    const auto time = out::array(result, "cache_time_out");
    const auto length = out::array(result, "cache_len_out");
    if (!encoded || encoded->shape()[1] != s.encoderDim || !channel || !time || !length) return std::nullopt;
    return Prefetched{*encoded, projection(result, encoded->shape()[2]), *channel, *time, *length,
                      StreamingNemotronMultilingualAsrManager::extractMelCachePure(mel, s.melFeatures, s.preEncodeCache)};
}

}  // namespace

float Manager::vadRmsThreshold() {
    auto& cache = environmentCache();
    std::lock_guard lock(cache.mutex);
    if (!cache.threshold) {
        float value = 0;
        if (auto text = AsrEnvironment::value("PEXLAAUDIO_VAD_RMS_THRESHOLD"))
            if (auto v = parseFloat(*text); v && *v > 0 && *v < 1) value = *v;
        cache.threshold = value;
    }
    return *cache.threshold;
}

std::int64_t Manager::vadHangoverChunks() {
    auto& cache = environmentCache();
    std::lock_guard lock(cache.mutex);
    if (!cache.hangover) {
        std::int64_t value = 2;
        if (auto text = AsrEnvironment::value("PEXLAAUDIO_VAD_HANGOVER_CHUNKS"))
            if (auto v = Tokenizer::parseId(*text); v && *v >= 1) value = *v;
        cache.hangover = value;
    }
    return *cache.hangover;
}

float Manager::rescueRmsThreshold() {
    auto& cache = environmentCache();
    std::lock_guard lock(cache.mutex);
    if (!cache.rescueThreshold) {
        float value = 0.0025f;
        if (auto text = AsrEnvironment::value("PEXLAAUDIO_RESCUE_RMS_THRESHOLD"))
            if (auto v = parseFloat(*text)) value = *v;
        cache.rescueThreshold = value;
    }
    return *cache.rescueThreshold;
}

bool Manager::blankRescueEnabled() {
    auto& cache = environmentCache();
    std::lock_guard lock(cache.mutex);
    if (!cache.rescueEnabled) {
        const auto text = AsrEnvironment::value("PEXLAAUDIO_DISABLE_BLANK_RESCUE");
        const std::string value = lowered(text.value_or(""));
        cache.rescueEnabled = !text || value == "0" || value == "false" || value == "no";
    }
    return *cache.rescueEnabled;
}

bool Manager::blankRescueActive() { return blankRescueEnabled() && rescueRmsThreshold() > 0; }

bool Manager::nemotronBiasLogEnabled() {
    auto& cache = environmentCache();
    std::lock_guard lock(cache.mutex);
    if (!cache.biasLog) {
        const std::string value = AsrEnvironment::value("PEXLAAUDIO_BIAS_LOG").value_or("");
        cache.biasLog = !value.empty() && value != "0" && lowered(value) != "false";
    }
    return *cache.biasLog;
}

void Manager::resetEnvironmentCache() {
    auto& cache = environmentCache();
    std::lock_guard lock(cache.mutex);
    cache.threshold.reset();
    cache.hangover.reset();
    cache.rescueThreshold.reset();
    cache.rescueEnabled.reset();
    cache.biasLog.reset();
}

void Manager::processChunkTracked(std::span<const float> chunk, std::optional<std::span<const float>> nextChunkSamples,
                                  bool* decoded) {
    if (!blankRescueActive() || inBlankRescue_) {
        processChunk(chunk, nextChunkSamples);
        if (decoded) *decoded = true;
        return;
    }
    const std::int64_t startFrame = rescueFrameCursor_;
    partialPublicationSuppressionDepth_ += 1;
    try {
        processChunk(chunk, nextChunkSamples);
        if (decoded) *decoded = true;
        rescueFrameCursor_ += static_cast<std::int64_t>(chunk.size()) / kFrameSamples;
        updateRescueSpans(chunk, startFrame);
    } catch (...) {
        partialPublicationSuppressionDepth_ -= 1;
        throw;
    }
    partialPublicationSuppressionDepth_ -= 1;
    publishPartialTranscript(partialCallback_, false);
}

void Manager::processChunk(std::span<const float> chunk, std::optional<std::span<const float>> nextChunkSamples) {
    if (!melExtractor_ || !encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_ ||
        !tokenizer_)
        throw ASRError::notInitialized();

    // ---- Energy gate ----
    std::int64_t lowRun = 0;
    if (const float threshold = vadRmsThreshold(); threshold > 0) {
        const bool low = chunk.empty() || rms(chunk) < threshold;
        if (low) {
            lowRun = vadConsecutiveLowChunks_ + 1;
            if (lowRun >= vadHangoverChunks()) {
                chunkCount_ += 1;
                vadConsecutiveLowChunks_ = lowRun;
                vadSkipCount_ += 1;
                absoluteFrameBase_ += static_cast<std::int64_t>(chunk.size()) / kFrameSamples;
                return;
            }
        }
    }

    const bool stateful = cm::isOperatingSystemAtLeast(15) && static_cast<bool>(encoderState_);
    const bool usePrefetched = static_cast<bool>(prefetchedEncoded_);
    // The encoder's own state changes in place: kept aside so a failing chunk can put it back.
    std::vector<std::pair<std::string, cm::MLMultiArray>> savedState;
    if (stateful && !usePrefetched)
        for (const auto& s : encoder_->modelDescription().states)
            encoderState_.withMultiArray(s.name, [&](const cm::MLMultiArray& buffer) {
                cm::MLMultiArray copy(buffer.shape(), buffer.dataType());
                cm::copyMultiArray(buffer, copy);
                savedState.emplace_back(s.name, copy);
            });
    auto restoreState = [&] {
        for (const auto& [name, copy] : savedState)
            encoderState_.withMultiArray(name, [&copy = copy](const cm::MLMultiArray& buffer) {
                cm::copyMultiArray(copy, buffer);
            });
    };
    // The bias tail follows the tokens; a chunk that is undone takes its part back.
    const std::u32string biasTail = vocabularyBias_ ? vocabularyBias_->matchState() : std::u32string();

    try {
        // ---- Mel and encoder, or what the prefetch made of this chunk ----
        std::uint64_t start = nowNanos(), prep = 0, enc = 0;
        cm::MLMultiArray encoded;
        std::optional<cm::MLMultiArray> encoderProj;
        cm::MLMultiArray newChannel = cacheChannel_, newTime = cacheTime_, newLen = cacheLen_, newMelCache = melCache_;
        if (usePrefetched) {
            // Its caches and mel cache were committed with the previous chunk.
            encoded = prefetchedEncoded_;
            if (prefetchedEncoderProj_) encoderProj = prefetchedEncoderProj_;
            prep = nowNanos() - start;
        } else {
            const cm::MLMultiArray mel = melExtractor_->melSpectrogram(chunk);
            prep = nowNanos() - start;
            start = nowNanos();
            const cm::MLMultiArray melInput = prependMelCachePure(melCache_, mel, config_.totalMelFrames,
                                                                  config_.melFeatures, config_.preEncodeCache);
            std::map<std::string, cm::MLMultiArray> encoderInputs{
                {"mel", melInput},
                {"mel_length", out::int32Array({1}, static_cast<std::int32_t>(config_.totalMelFrames))},
                {"cache_len", cacheLen_},
                {"prompt_id", out::int32Array({1}, currentPromptId_)}};
            if (!stateful) {
                encoderInputs.emplace("cache_channel", cacheChannel_);
                encoderInputs.emplace("cache_time", cacheTime_);
            }
            const cm::MLDictionaryFeatureProvider provider(encoderInputs);
            const auto options = encoderPredictionOptions_.value_or(cm::MLPredictionOptions{});
            const auto result = stateful ? encoder_->prediction(provider, encoderState_, options)
                                         : encoder_->prediction(provider, options);
            newLen = out::array(result, "cache_len_out").value_or(cacheLen_);
            if (!stateful) {
                newChannel = out::array(result, "cache_channel_out").value_or(cacheChannel_);
                newTime = out::array(result, "cache_time_out").value_or(cacheTime_);
            }
            // "encoded" must be [1, encoderDim, T]: one frame fills the step buffer exactly.
            const auto e = rank3(result, "encoded");
            if (!e || e->shape()[1] != config_.encoderDim)
                throw ASRError::processingFailed("Encoder failed to produce output");
            encoded = *e;
            // "encoder_proj" is optional; one of another shape cannot feed the projected path.
            encoderProj = projection(result, encoded.shape()[2]);
            newMelCache = extractMelCachePure(mel, config_.melFeatures, config_.preEncodeCache);
            enc = nowNanos() - start;
        }
        const std::int64_t T = encoded.shape()[2];

        // ---- The next chunk's mel and encoder, while this one decodes ----
        std::optional<Prefetched> prefetched;
        std::exception_ptr prefetchError;
        PrefetchSnapshot snapshot;
        platform::dispatch::TaskGroup prefetch(1);
        if (nextChunkSamples) {
            snapshot.samples.assign(nextChunkSamples->begin(), nextChunkSamples->end());
            snapshot.stateful = stateful;
            snapshot.cacheChannel = newChannel;
            snapshot.cacheTime = newTime;
            snapshot.cacheLen = newLen;
            snapshot.melCache = newMelCache;
            snapshot.mel = prefetchMelExtractor_;
            snapshot.promptId = currentPromptId_;
            snapshot.totalMelFrames = config_.totalMelFrames;
            snapshot.melFeatures = config_.melFeatures;
            snapshot.preEncodeCache = config_.preEncodeCache;
            snapshot.encoderDim = config_.encoderDim;
            snapshot.encoder = encoder_;
            snapshot.gateThreshold = vadRmsThreshold();
            prefetch.spawn(platform::dispatch::TaskGroup::Task([&](const CancellationToken& token) {
                try {
                    prefetched = prefetchNext(snapshot, token);
                } catch (...) {
                    prefetchError = std::current_exception();
                }
            }));
        }

        // ---- Decoding ----
        start = nowNanos();
        ChunkDecode d;
        d.token = lastToken_;
        d.h = hState_;
        d.c = cState_;
        d.detected = firstDetectedLanguage_;
        const auto speculative = AsrEnvironment::value("PEXLAAUDIO_ENABLE_SMART_SPECULATIVE");
        const std::string switchValue = lowered(speculative.value_or(""));
        const bool speculativeOn = !speculative || (switchValue != "0" && switchValue != "false" && switchValue != "no");
        if (speculativeOn && jointNoEncProjBatched_ && decoder_ && encoderProj)
            runSpeculativeBlankDecodeV2(encoded, *encoderProj, T, d);
        else
            decodeGreedy(encoded, encoderProj, T, d);
        const std::uint64_t dec = nowNanos() - start;

        // A failing prefetch costs only itself: the next chunk runs its own encoder.
        prefetch.wait();
        if (prefetchError) {
            prefetched.reset();
            try {
                std::rethrow_exception(prefetchError);
            } catch (const std::exception& e) {
                logger_.warning(std::string("Prefetch of the next chunk failed; it will be encoded on its own: ") +
                                e.what());
            } catch (...) {
                logger_.warning("Prefetch of the next chunk failed; it will be encoded on its own");
            }
        }

        // ---- The whole chunk succeeded: commit. ----
        chunkCount_ += 1;
        vadConsecutiveLowChunks_ = lowRun;
        if (prefetched) {
            cacheChannel_ = prefetched->cacheChannel;
            cacheTime_ = prefetched->cacheTime;
            cacheLen_ = prefetched->cacheLen;
            melCache_ = prefetched->melCache;
            prefetchedEncoded_ = prefetched->encoded;
            prefetchedEncoderProj_ = prefetched->encoderProj.value_or(cm::MLMultiArray());
        } else {
            cacheChannel_ = newChannel;
            cacheTime_ = newTime;
            cacheLen_ = newLen;
            melCache_ = newMelCache;
            prefetchedEncoded_ = prefetchedEncoderProj_ = cm::MLMultiArray();
        }
        accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), d.newTokens.begin(), d.newTokens.end());
        accumulatedTokenTimings_.insert(accumulatedTokenTimings_.end(), d.newTimings.begin(), d.newTimings.end());
        firstDetectedLanguage_ = d.detected;
        lastToken_ = d.token;
        hState_ = d.h;
        cState_ = d.c;
        specWindowsTotal_ += d.specWindowsTotal;
        specWindowsAllBlank_ += d.specWindowsAllBlank;
        specWindowsHitNonBlank_ += d.specWindowsHitNonBlank;
        prepNanos_ += prep;
        encNanos_ += enc;
        decNanos_ += dec;
        absoluteFrameBase_ += T;
        processedChunks_ += 1;
        if (!d.newTokens.empty()) publishPartialTranscript(partialCallback_, false);
    } catch (...) {
        restoreState();
        if (vocabularyBias_) vocabularyBias_->restoreMatchState(biasTail);
        throw;
    }
}

void Manager::emit(ChunkDecode& d, std::int64_t id, std::int64_t frameInChunk, const cm::MLMultiArray& h,
                   const cm::MLMultiArray& c) {
    d.newTokens.push_back(id);
    if (vocabularyBias_) vocabularyBias_->observe(id);
    const bool tag = config_.langTagTokenIds.count(id) > 0;
    if (!tag) {
        TokenTiming timing;
        timing.token = tokenizer_->rawToken(id).value_or("");
        timing.tokenId = id;
        timing.startTime = static_cast<double>(absoluteFrameBase_ + frameInChunk) * 0.08;
        timing.endTime = timing.startTime + 0.08;
        timing.confidence = 1.0f;
        d.newTimings.push_back(std::move(timing));
    }
    d.token = static_cast<std::int32_t>(id);
    d.h = h;
    d.c = c;
    if (tag && !d.detected)
        if (auto piece = tokenizerPiece(id)) d.detected = NemotronMultilingualTokenizer::stripAngleBrackets(*piece);
}

Manager::StepResult Manager::singleStep(std::int32_t token, const cm::MLMultiArray& h, const cm::MLMultiArray& c,
                                        const cm::MLMultiArray& step, const std::optional<cm::MLMultiArray>& projStep,
                                        bool drain, bool reuseTokens) {
    std::map<std::string, cm::MLMultiArray> inputs{{"token", int32Input(tokenInputBuf_, reuseTokens, {1, 1}, token)},
                                                   {"token_length", int32Input(tokenLenBuf_, reuseTokens, {1}, 1)},
                                                   {"h_in", h},
                                                   {"c_in", c}};
    StepResult r;
    auto fromLogits = [&](const cm::MLFeatureProvider& result, const char* failure) {
        const auto logits = out::array(result, "logits");
        const auto hOut = out::array(result, "h_out");
        const auto cOut = out::array(result, "c_out");
        if (!logits || !hOut || !cOut) throw ASRError::processingFailed(failure);
        r.h = *hOut;
        r.c = *cOut;
        r.id = selectToken(*logits);
    };
    auto options = [](const std::optional<cm::MLPredictionOptions>& o) { return o.value_or(cm::MLPredictionOptions{}); };
    auto argmaxStep = [&] {
        inputs.emplace("encoder", step);
        const auto result = decoderJointArgmax_->prediction(cm::MLDictionaryFeatureProvider(inputs),
                                                            options(decoderJointArgmaxPredictionOptions_));
        const auto tokenId = out::array(result, "token_id");
        const auto hOut = out::array(result, "h_out");
        const auto cOut = out::array(result, "c_out");
        const auto value = tokenId ? out::firstInteger(*tokenId) : std::nullopt;
        if (!value || *value < 0 || *value > INT32_MAX || !hOut || !cOut)
            throw ASRError::processingFailed(drain ? "Drain B2 failed" : "Triple-fused decoder_joint_argmax failed");
        r.id = *value;
        r.h = *hOut;
        r.c = *cOut;
    };
    if (projStep && decoderJointNoEncProj_) {
        inputs.emplace("encoder_proj", *projStep);
        fromLogits(decoderJointNoEncProj_->prediction(cm::MLDictionaryFeatureProvider(inputs),
                                                      options(decoderJointNoEncProjPredictionOptions_)),
                   drain ? "Drain B3+B1 failed" : "B3+B1 fused decoder_joint_noencproj failed");
    } else if (decoderJointArgmax_ && !vocabularyBias_) {
        argmaxStep();
    } else if (decoderJoint_) {
        inputs.emplace("encoder", step);
        fromLogits(decoderJoint_->prediction(cm::MLDictionaryFeatureProvider(inputs), options(decoderJointPredictionOptions_)),
                   drain ? "Drain B1 failed" : "Fused decoder_joint failed");
    } else if (decoder_ && joint_) {
        const auto d = decoder_->prediction(cm::MLDictionaryFeatureProvider(inputs),
                                            drain ? cm::MLPredictionOptions{} : options(decoderPredictionOptions_));
        const auto decoderOut = rank3(d, "decoder_out");
        const auto hOut = out::array(d, "h_out");
        const auto cOut = out::array(d, "c_out");
        if (!decoderOut || !hOut || !cOut) throw ASRError::processingFailed(drain ? "Drain decoder failed" : "Decoder failed");
        const std::int64_t H = decoderOut->shape()[1];
        cm::MLMultiArray slice({1, H, 1}, cm::MLMultiArrayDataType::float32);
        FloatRows::readRank3(*decoderOut, 1, 0, std::span<float>(slice.data<float>(), static_cast<std::size_t>(H)));
        const auto j = joint_->prediction(
            cm::MLDictionaryFeatureProvider(std::map<std::string, cm::MLMultiArray>{{"encoder", step}, {"decoder", slice}}),
            drain ? cm::MLPredictionOptions{} : options(jointPredictionOptions_));
        const auto logits = out::array(j, "logits");
        if (!logits) throw ASRError::processingFailed(drain ? "Drain joint failed" : "Joint failed");
        r.h = *hOut;
        r.c = *cOut;
        r.id = selectToken(*logits);
    } else if (decoderJointArgmax_) {
        // A vocabulary is set but nothing gives logits: decoded unbiased.
        argmaxStep();
    } else {
        throw ASRError::processingFailed("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
    }
    return r;
}

std::pair<cm::MLMultiArray, std::optional<cm::MLMultiArray>> Manager::frameInputs(
    const cm::MLMultiArray& encoded, const std::optional<cm::MLMultiArray>& encoderProj, std::int64_t t) {
    cm::MLMultiArray step = encoderStepBuf_ ? encoderStepBuf_
                                            : cm::MLMultiArray({1, config_.encoderDim, 1}, cm::MLMultiArrayDataType::float32);
    FloatRows::readRank3(encoded, 1, t, std::span<float>(step.data<float>(), static_cast<std::size_t>(config_.encoderDim)));
    std::optional<cm::MLMultiArray> projStep;
    if (encoderProj && decoderJointNoEncProj_) {
        projStep = encoderProjStepBuf_ ? encoderProjStepBuf_
                                       : cm::MLMultiArray({1, 1, kProjectedWidth}, cm::MLMultiArrayDataType::float32);
        FloatRows::readRank3(*encoderProj, 2, t,
                             std::span<float>(projStep->data<float>(), static_cast<std::size_t>(kProjectedWidth)));
    }
    return {step, projStep};
}

void Manager::decodeGreedy(const cm::MLMultiArray& encoded, const std::optional<cm::MLMultiArray>& encoderProj,
                           std::int64_t T, ChunkDecode& d) {
    for (std::int64_t t = 0; t < T; ++t) {
        const auto [step, projStep] = frameInputs(encoded, encoderProj, t);
        const bool reuse = !AsrEnvironment::value("PEXLAAUDIO_DISABLE_TOKEN_PREALLOC").has_value();
        for (int symbols = 0; symbols < kMaxSymbolsPerFrame; ++symbols) {
            const auto r = singleStep(d.token, d.h, d.c, step, projStep, false, reuse);
            // All-NaN logits choose nothing: the frame ends as on a blank.
            if (!r.id || *r.id == config_.blankIdx || *r.id > INT32_MAX) break;
            emit(d, *r.id, t, r.h, r.c);
        }
    }
}

std::optional<std::string> Manager::tokenizerPiece(std::int64_t id) const {
    const auto decoded = tokenizer_->decode({id});
    if (decoded.detectedLanguage) return "<" + *decoded.detectedLanguage + ">";
    if (!decoded.text.empty()) return decoded.text;
    return std::nullopt;
}

// ---- Mel cache ----

cm::MLMultiArray Manager::prependMelCachePure(const cm::MLMultiArray& melCache, const cm::MLMultiArray& chunkMel,
                                              std::int64_t totalMelFrames, std::int64_t melFeatures,
                                              std::int64_t preEncodeCache) {
    cm::MLMultiArray input({1, melFeatures, totalMelFrames}, cm::MLMultiArrayDataType::float32);
    float* p = input.data<float>();
    if (melCache) {
        const std::int64_t C = std::min(melCache.shape()[2], preEncodeCache);
        const std::int64_t bins = std::min(melFeatures, melCache.shape()[1]);
        for (std::int64_t m = 0; m < bins && C > 0; ++m)
            FloatRows::readRank3(melCache, 2, m, std::span<float>(p + m * totalMelFrames, static_cast<std::size_t>(C)));
    }
    const std::int64_t n = std::max<std::int64_t>(0, std::min(totalMelFrames - preEncodeCache, chunkMel.shape()[2]));
    const std::int64_t bins = std::min(melFeatures, chunkMel.shape()[1]);
    for (std::int64_t m = 0; m < bins && n > 0; ++m)
        FloatRows::readRank3(chunkMel, 2, m,
                             std::span<float>(p + m * totalMelFrames + preEncodeCache, static_cast<std::size_t>(n)));
    return input;
}

cm::MLMultiArray Manager::extractMelCachePure(const cm::MLMultiArray& chunkMel, std::int64_t melFeatures,
                                              std::int64_t preEncodeCache) {
    const std::int64_t F = chunkMel.shape()[2];
    const std::int64_t C = std::min(F, preEncodeCache);
    const std::int64_t bins = std::min(melFeatures, chunkMel.shape()[1]);
    cm::MLMultiArray cache({1, melFeatures, C}, cm::MLMultiArrayDataType::float32);
    float* p = cache.data<float>();
    const auto& s = chunkMel.strides();
    for (std::int64_t m = 0; m < bins && C > 0; ++m)
        FloatRows::read(chunkMel, m * s[1] + (F - C) * s[2], s[2], std::span<float>(p + m * C, static_cast<std::size_t>(C)));
    return cache;
}

}  // namespace zov::speech
