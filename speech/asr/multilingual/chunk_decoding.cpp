// One chunk of the multilingual recogniser: energy gate, log-mel with the
// carried frames in front, the cache-aware encoder (explicit caches or the
// encoder's own state) conditioned on the prompt id, and greedy RNN-T
// decoding on the loaded decode path. Everything is computed on the side and
// committed only when the whole chunk succeeded, so a failing chunk leaves
// nothing behind and its retry decodes it once.
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "platform/coreml/capabilities.hpp"
#include "speech/asr/config.hpp"
#include "speech/runtime/environment.hpp"
#include "speech/asr/multilingual/streaming_manager.hpp"
#include "speech/asr/streaming/arg_max.hpp"
#include "speech/asr/streaming/model_outputs.hpp"
#include "speech/runtime/float_rows.hpp"

namespace zov::speech {

namespace cm = platform::coreml;
namespace out = StreamingOutputs;
using Manager = StreamingNemotronMultilingualAsrManager;

namespace {

constexpr int kMaxSymbolsPerFrame = 10;
constexpr std::int64_t kProjectedWidth = 640;
constexpr std::int64_t kFrameSamples = 1280;

std::uint64_t nowNanos() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

struct EnvironmentCache {
    std::mutex mutex;
    std::optional<float> threshold;
    std::optional<std::int64_t> hangover;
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

// A rank-3 [1, A, B] output readable as floats, or none.
std::optional<cm::MLMultiArray> rank3(const cm::MLFeatureProvider& result, const std::string& name) {
    auto a = out::array(result, name, 3);
    if (!a || a->shape()[0] != 1) return std::nullopt;
    return a;
}

cm::MLMultiArray int32Input(cm::MLMultiArray& reusable, bool reuse, const cm::Shape& shape, std::int32_t value) {
    if (reuse && reusable) {
        reusable.data<std::int32_t>()[0] = value;
        return reusable;
    }
    return out::int32Array(shape, value);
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

void Manager::resetEnvironmentCache() {
    auto& cache = environmentCache();
    std::lock_guard lock(cache.mutex);
    cache.threshold.reset();
    cache.hangover.reset();
}

void Manager::processChunkTracked(std::span<const float> chunk, std::optional<std::span<const float>> nextChunkSamples) {
    // Blank-span rescue is not active in this recogniser: the chunk alone.
    processChunk(chunk, nextChunkSamples);
}

void Manager::publishPartialTranscript(const PartialCallback& callback, bool /*isFinal*/) {
    if (partialPublicationSuppressionDepth_ > 0 || inBlankRescue_ || !callback || !tokenizer_) return;
    const auto text = tokenizer_->decode(accumulatedTokenIds_).text;
    auto cb = callback;  // the callback may replace itself
    cb(text);
}

void Manager::processChunk(std::span<const float> chunk, std::optional<std::span<const float>> /*nextChunkSamples*/) {
    if (!melExtractor_ || !encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_ ||
        !tokenizer_)
        throw ASRError::notInitialized();

    // ---- Energy gate ----
    std::int64_t lowRun = 0;
    if (const float threshold = vadRmsThreshold(); threshold > 0) {
        double energy = 0;
        for (float s : chunk) energy += static_cast<double>(s) * s;
        const bool low = chunk.empty() || std::sqrt(energy / static_cast<double>(chunk.size())) < threshold;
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

    // ---- Mel and encoder ----
    std::uint64_t start = nowNanos();
    const cm::MLMultiArray mel = melExtractor_->melSpectrogram(chunk);
    const std::uint64_t prep = nowNanos() - start;
    start = nowNanos();
    const cm::MLMultiArray melInput = prependMelCachePure(melCache_, mel, config_.totalMelFrames, config_.melFeatures,
                                                          config_.preEncodeCache);
    const bool stateful = cm::isOperatingSystemAtLeast(15) && static_cast<bool>(encoderState_);
    std::map<std::string, cm::MLMultiArray> encoderInputs{
        {"mel", melInput},
        {"mel_length", out::int32Array({1}, static_cast<std::int32_t>(config_.totalMelFrames))},
        {"cache_len", cacheLen_},
        {"prompt_id", out::int32Array({1}, currentPromptId_)}};
    if (!stateful) {
        encoderInputs.emplace("cache_channel", cacheChannel_);
        encoderInputs.emplace("cache_time", cacheTime_);
    }
    // The encoder's own state changes in place: kept aside so a failing chunk can put it back.
    std::vector<std::pair<std::string, cm::MLMultiArray>> savedState;
    if (stateful)
        for (const auto& s : encoder_->modelDescription().states)
            encoderState_.withMultiArray(s.name, [&](const cm::MLMultiArray& buffer) {
                cm::MLMultiArray copy(buffer.shape(), buffer.dataType());
                cm::copyMultiArray(buffer, copy);
                savedState.emplace_back(s.name, copy);
            });
    auto restoreState = [&] {
        for (const auto& [name, copy] : savedState)
            encoderState_.withMultiArray(name, [&](const cm::MLMultiArray& buffer) { cm::copyMultiArray(copy, buffer); });
    };

    try {
        const cm::MLDictionaryFeatureProvider provider(encoderInputs);
        const auto options = encoderPredictionOptions_.value_or(cm::MLPredictionOptions{});
        const auto result = stateful ? encoder_->prediction(provider, encoderState_, options)
                                     : encoder_->prediction(provider, options);
        cm::MLMultiArray newLen = out::array(result, "cache_len_out").value_or(cacheLen_);
        cm::MLMultiArray newChannel = cacheChannel_, newTime = cacheTime_;
        if (!stateful) {
            newChannel = out::array(result, "cache_channel_out").value_or(cacheChannel_);
            newTime = out::array(result, "cache_time_out").value_or(cacheTime_);
        }
        // "encoded" must be [1, encoderDim, T]: one frame fills the step buffer exactly.
        const auto encoded = rank3(result, "encoded");
        if (!encoded || encoded->shape()[1] != config_.encoderDim)
            throw ASRError::processingFailed("Encoder failed to produce output");
        // "encoder_proj" is optional; one of another shape cannot feed the projected path.
        auto encoderProj = rank3(result, "encoder_proj");
        const std::int64_t T = encoded->shape()[2];
        if (encoderProj && (encoderProj->shape()[1] != T || encoderProj->shape()[2] != kProjectedWidth))
            encoderProj.reset();
        const cm::MLMultiArray newMelCache = extractMelCachePure(mel, config_.melFeatures, config_.preEncodeCache);
        const std::uint64_t enc = nowNanos() - start;

        // ---- Greedy decoding ----
        start = nowNanos();
        std::int32_t token = lastToken_;
        cm::MLMultiArray h = hState_, c = cState_;
        std::vector<std::int64_t> newTokens;
        std::vector<TokenTiming> newTimings;
        std::optional<std::string> detected = firstDetectedLanguage_;
        const bool projected = encoderProj && decoderJointNoEncProj_;
        for (std::int64_t t = 0; t < T; ++t) {
            cm::MLMultiArray step = encoderStepBuf_ ? encoderStepBuf_
                                                    : cm::MLMultiArray({1, config_.encoderDim, 1},
                                                                       cm::MLMultiArrayDataType::float32);
            FloatRows::readRank3(*encoded, 1, t,
                                 std::span<float>(step.data<float>(), static_cast<std::size_t>(config_.encoderDim)));
            cm::MLMultiArray projStep;
            if (projected) {
                projStep = encoderProjStepBuf_ ? encoderProjStepBuf_
                                               : cm::MLMultiArray({1, 1, kProjectedWidth}, cm::MLMultiArrayDataType::float32);
                FloatRows::readRank3(*encoderProj, 2, t,
                                     std::span<float>(projStep.data<float>(), static_cast<std::size_t>(kProjectedWidth)));
            }
            const bool reuse = !AsrEnvironment::value("PEXLAAUDIO_DISABLE_TOKEN_PREALLOC").has_value();
            for (int symbols = 0; symbols < kMaxSymbolsPerFrame;) {
                std::map<std::string, cm::MLMultiArray> inputs{
                    {"token", int32Input(tokenInputBuf_, reuse, {1, 1}, token)},
                    {"token_length", int32Input(tokenLenBuf_, reuse, {1}, 1)},
                    {"h_in", h},
                    {"c_in", c}};
                std::optional<std::int64_t> id;
                std::optional<cm::MLMultiArray> hOut, cOut;
                auto fromLogits = [&](const cm::MLFeatureProvider& r, const char* failure) {
                    const auto logits = out::array(r, "logits");
                    hOut = out::array(r, "h_out");
                    cOut = out::array(r, "c_out");
                    if (!logits || !hOut || !cOut) throw ASRError::processingFailed(failure);
                    const auto values = FloatRows::all(*logits);
                    // All-NaN logits choose nothing: the frame ends as on a blank.
                    const auto k = argMax(values);
                    id = k ? std::optional<std::int64_t>(static_cast<std::int64_t>(*k)) : std::nullopt;
                };
                if (projected) {
                    inputs.emplace("encoder_proj", projStep);
                    fromLogits(decoderJointNoEncProj_->prediction(
                                   cm::MLDictionaryFeatureProvider(inputs),
                                   decoderJointNoEncProjPredictionOptions_.value_or(cm::MLPredictionOptions{})),
                               "B3+B1 fused decoder_joint_noencproj failed");
                } else if (decoderJointArgmax_) {
                    inputs.emplace("encoder", step);
                    const auto r = decoderJointArgmax_->prediction(
                        cm::MLDictionaryFeatureProvider(inputs),
                        decoderJointArgmaxPredictionOptions_.value_or(cm::MLPredictionOptions{}));
                    const auto tokenId = out::array(r, "token_id");
                    hOut = out::array(r, "h_out");
                    cOut = out::array(r, "c_out");
                    const auto value = tokenId ? out::firstInteger(*tokenId) : std::nullopt;
                    if (!value || *value < 0 || *value > INT32_MAX || !hOut || !cOut)
                        throw ASRError::processingFailed("Triple-fused decoder_joint_argmax failed");
                    id = *value;
                } else if (decoderJoint_) {
                    inputs.emplace("encoder", step);
                    fromLogits(decoderJoint_->prediction(cm::MLDictionaryFeatureProvider(inputs),
                                                         decoderJointPredictionOptions_.value_or(cm::MLPredictionOptions{})),
                               "Fused decoder_joint failed");
                } else if (decoder_ && joint_) {
                    const auto d = decoder_->prediction(cm::MLDictionaryFeatureProvider(inputs),
                                                        decoderPredictionOptions_.value_or(cm::MLPredictionOptions{}));
                    const auto decoderOut = rank3(d, "decoder_out");
                    hOut = out::array(d, "h_out");
                    cOut = out::array(d, "c_out");
                    if (!decoderOut || !hOut || !cOut) throw ASRError::processingFailed("Decoder failed");
                    const std::int64_t H = decoderOut->shape()[1];
                    cm::MLMultiArray slice({1, H, 1}, cm::MLMultiArrayDataType::float32);
                    FloatRows::readRank3(*decoderOut, 1, 0, std::span<float>(slice.data<float>(), static_cast<std::size_t>(H)));
                    const auto j = joint_->prediction(
                        cm::MLDictionaryFeatureProvider(
                            std::map<std::string, cm::MLMultiArray>{{"encoder", step}, {"decoder", slice}}),
                        jointPredictionOptions_.value_or(cm::MLPredictionOptions{}));
                    const auto logits = out::array(j, "logits");
                    if (!logits) throw ASRError::processingFailed("Joint failed");
                    const auto k = argMax(FloatRows::all(*logits));
                    id = k ? std::optional<std::int64_t>(static_cast<std::int64_t>(*k)) : std::nullopt;
                } else {
                    throw ASRError::processingFailed(
                        "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
                }
                if (!id || *id == config_.blankIdx || *id > INT32_MAX) break;

                // Emission.
                newTokens.push_back(*id);
                if (!config_.langTagTokenIds.count(*id)) {
                    TokenTiming timing;
                    timing.token = tokenizer_->rawToken(*id).value_or("");
                    timing.tokenId = *id;
                    timing.startTime = static_cast<double>(absoluteFrameBase_ + t) * 0.08;
                    timing.endTime = timing.startTime + 0.08;
                    timing.confidence = 1.0f;
                    newTimings.push_back(std::move(timing));
                } else if (!detected) {
                    if (auto piece = tokenizerPiece(*id)) detected = NemotronMultilingualTokenizer::stripAngleBrackets(*piece);
                }
                token = static_cast<std::int32_t>(*id);
                h = *hOut;
                c = *cOut;
                ++symbols;
            }
        }
        const std::uint64_t dec = nowNanos() - start;

        // ---- The whole chunk succeeded: commit. ----
        chunkCount_ += 1;
        vadConsecutiveLowChunks_ = lowRun;
        cacheChannel_ = newChannel;
        cacheTime_ = newTime;
        cacheLen_ = newLen;
        melCache_ = newMelCache;
        accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), newTokens.begin(), newTokens.end());
        accumulatedTokenTimings_.insert(accumulatedTokenTimings_.end(), newTimings.begin(), newTimings.end());
        firstDetectedLanguage_ = detected;
        lastToken_ = token;
        hState_ = h;
        cState_ = c;
        prepNanos_ += prep;
        encNanos_ += enc;
        decNanos_ += dec;
        absoluteFrameBase_ += T;
        processedChunks_ += 1;
        if (!newTokens.empty()) publishPartialTranscript(partialCallback_, false);
    } catch (...) {
        restoreState();
        throw;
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
