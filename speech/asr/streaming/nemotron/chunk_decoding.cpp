// One Nemotron chunk: log-mel with the carried frames in front, the
// cache-aware encoder, greedy RNN-T decoding. Everything is computed on the
// side and committed only when the whole chunk succeeded, so a failing chunk
// can be retried from the state before it.
#include "speech/asr/config.hpp"
#include "speech/asr/streaming/arg_max.hpp"
#include "speech/asr/streaming/model_outputs.hpp"
#include "speech/asr/streaming/nemotron/streaming_manager.hpp"

namespace zov::speech {

namespace cm = platform::coreml;
namespace out = StreamingOutputs;

namespace {
constexpr int kMaxSymbolsPerFrame = 10;

// Element (0, m, j) through the second and third strides, any data type.
float at(const cm::MLMultiArray& a, std::int64_t m, std::int64_t j) {
    const auto& s = a.strides();
    const std::int64_t offset = m * s[1] + j * s[2];
    if (a.dataType() == cm::MLMultiArrayDataType::float32) return a.data<float>()[offset];
    return static_cast<float>(a.valueAtOffset(offset));
}
}  // namespace

cm::MLMultiArray StreamingNemotronAsrManager::prependMelCache(const cm::MLMultiArray& mel) const {
    const std::int64_t M = config_.melFeatures;
    const std::int64_t F = mel.shape()[2];
    cm::MLMultiArray input({1, M, config_.totalMelFrames}, cm::MLMultiArrayDataType::float32);
    float* p = input.data<float>();
    const std::int64_t T = config_.totalMelFrames;
    if (melCache_) {
        const std::int64_t C = std::min(melCache_.shape()[2], config_.preEncodeCache);
        const std::int64_t bins = std::min(M, melCache_.shape()[1]);
        for (std::int64_t m = 0; m < bins; ++m)
            for (std::int64_t j = 0; j < C; ++j) p[m * T + j] = at(melCache_, m, j);
    }
    const std::int64_t n = std::max<std::int64_t>(0, std::min(T - config_.preEncodeCache, F));
    const std::int64_t bins = std::min(M, mel.shape()[1]);
    for (std::int64_t m = 0; m < bins; ++m)
        for (std::int64_t j = 0; j < n; ++j) p[m * T + config_.preEncodeCache + j] = at(mel, m, j);
    return input;
}

cm::MLMultiArray StreamingNemotronAsrManager::extractMelCache(const cm::MLMultiArray& mel) const {
    const std::int64_t M = mel.shape()[1];
    const std::int64_t F = mel.shape()[2];
    const std::int64_t k = std::min(F, config_.preEncodeCache);
    cm::MLMultiArray cache({1, M, k}, cm::MLMultiArrayDataType::float32);
    float* p = cache.data<float>();
    for (std::int64_t m = 0; m < M; ++m)
        for (std::int64_t j = 0; j < k; ++j) p[m * k + j] = at(mel, m, F - k + j);
    return cache;
}

std::optional<std::string> StreamingNemotronAsrManager::processChunk(std::span<const float> samples,
                                                                     std::size_t drop) {
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ ||
        !hState_ || !cState_)
        throw ASRError::notInitialized();

    const cm::MLMultiArray mel = melExtractor_->melSpectrogram(samples);
    const cm::MLDictionaryFeatureProvider encoderInputs(std::map<std::string, cm::MLMultiArray>{
        {"mel", prependMelCache(mel)},
        {"mel_length", out::int32Array({1}, static_cast<std::int32_t>(config_.totalMelFrames))},
        {"cache_channel", cacheChannel_},
        {"cache_time", cacheTime_},
        {"cache_len", cacheLen_}});
    const auto encoderResult = encoder_->prediction(encoderInputs);
    // Caches are fed back as the encoder returned them (no copy).
    auto newChannel = out::array(encoderResult, "cache_channel_out").value_or(cacheChannel_);
    auto newTime = out::array(encoderResult, "cache_time_out").value_or(cacheTime_);
    auto newLen = out::array(encoderResult, "cache_len_out").value_or(cacheLen_);
    const auto encoded = out::array(encoderResult, "encoded", 3);
    if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    cm::MLMultiArray newMelCache = extractMelCache(mel);

    const std::int64_t T = encoded->shape()[2];
    std::int32_t token = lastToken_;
    cm::MLMultiArray h = hState_, c = cState_;
    std::vector<std::int64_t> tokens;
    std::vector<TokenTiming> timings;
    for (std::int64_t t = 0; t < T; ++t) {
        const cm::MLMultiArray step = out::column(*encoded, t);
        for (int symbols = 0; symbols < kMaxSymbolsPerFrame; ++symbols) {
            const auto tokenInput = out::int32Array({1, 1}, token);
            const auto tokenLength = out::int32Array({1}, 1);
            std::optional<cm::MLMultiArray> logits, hOut, cOut;
            if (decoderJoint_) {
                const auto r = decoderJoint_->prediction(cm::MLDictionaryFeatureProvider(
                    std::map<std::string, cm::MLMultiArray>{{"token", tokenInput},
                                                            {"token_length", tokenLength},
                                                            {"h_in", h},
                                                            {"c_in", c},
                                                            {"encoder", step}}));
                logits = out::array(r, "logits");
                hOut = out::array(r, "h_out");
                cOut = out::array(r, "c_out");
                if (!logits || !hOut || !cOut) throw ASRError::processingFailed("Fused decoder_joint failed");
            } else {
                const auto d = decoder_->prediction(cm::MLDictionaryFeatureProvider(std::map<std::string, cm::MLMultiArray>{
                    {"token", tokenInput}, {"token_length", tokenLength}, {"h_in", h}, {"c_in", c}}));
                const auto decoderOut = out::array(d, "decoder_out");
                hOut = out::array(d, "h_out");
                cOut = out::array(d, "c_out");
                if (!decoderOut || decoderOut->shape().size() < 2 || !hOut || !cOut)
                    throw ASRError::processingFailed("Decoder failed");
                // First time step: [1, H, 1] through the second stride.
                const std::int64_t H = decoderOut->shape()[1];
                cm::MLMultiArray slice({1, H, 1}, cm::MLMultiArrayDataType::float32);
                for (std::int64_t i = 0; i < H; ++i)
                    slice.data<float>()[i] = static_cast<float>(decoderOut->valueAtOffset(i * decoderOut->strides()[1]));
                const auto j = joint_->prediction(cm::MLDictionaryFeatureProvider(
                    std::map<std::string, cm::MLMultiArray>{{"encoder", step}, {"decoder", slice}}));
                logits = out::array(j, "logits");
                if (!logits) throw ASRError::processingFailed("Joint failed");
            }
            const std::vector<float> values = out::floats(*logits);
            const auto k = argMax(values);
            // All-NaN logits choose nothing: the frame ends as on a blank.
            if (!k || static_cast<std::int64_t>(*k) == config_.blankIdx) break;
            const auto id = static_cast<std::int64_t>(*k);
            if (id > INT32_MAX) break;
            tokens.push_back(id);
            TokenTiming timing;
            timing.token = tokenizer_ ? tokenizer_->piece(id).value_or("") : "";
            timing.tokenId = id;
            timing.startTime = static_cast<double>(absoluteFrameBase_ + t) * 0.08;
            timing.endTime = timing.startTime + 0.08;
            timing.confidence = 1.0f;
            timings.push_back(std::move(timing));
            token = static_cast<std::int32_t>(id);
            h = *hOut;
            c = *cOut;
        }
    }

    // ---- The whole chunk succeeded: commit. ----
    cacheChannel_ = newChannel;
    cacheTime_ = newTime;
    cacheLen_ = newLen;
    melCache_ = newMelCache;
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), tokens.begin(), tokens.end());
    accumulatedTokenTimings_.insert(accumulatedTokenTimings_.end(), timings.begin(), timings.end());
    absoluteFrameBase_ += T;
    lastToken_ = token;
    hState_ = h;
    cState_ = c;
    processedChunks_ += 1;
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(drop));
    if (!tokens.empty() && partialCallback_ && tokenizer_) return transcriptLocked();
    return std::nullopt;
}

}  // namespace zov::speech
