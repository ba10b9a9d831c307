// Settings and the processing lifecycle of the multilingual recogniser:
// audio in, chunks out to the chunk decoding, finish, reset, clean-up.
#include "speech/asr/multilingual/streaming_manager.hpp"

#include <algorithm>

#include "platform/coreml/capabilities.hpp"
#include "platform/text/text.hpp"
#include "speech/asr/config.hpp"
#include "speech/asr/streaming/encoder_cache_manager.hpp"
#include "speech/asr/streaming/model_outputs.hpp"
#include "speech/asr/streaming/streaming_asr_utils.hpp"
#include "speech/runtime/model_configuration.hpp"

namespace zov::speech {

namespace cm = platform::coreml;
using StreamingManagerLock = std::lock_guard<std::recursive_mutex>;

StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<cm::MLModelConfiguration> configuration)
    : mlConfiguration_(configuration.value_or(MLModelConfigurationUtils::defaultConfiguration())) {
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
    currentPromptId_ = static_cast<std::int32_t>(config_.defaultPromptId);
}

std::int32_t StreamingNemotronMultilingualAsrManager::clampedPromptId(std::int64_t id) const {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(id, INT32_MIN, INT32_MAX));
}

// ---- Settings ----

void StreamingNemotronMultilingualAsrManager::setPartialCallback(PartialCallback callback) {
    StreamingManagerLock lock(mutex_);
    partialCallback_ = std::move(callback);
}

void StreamingNemotronMultilingualAsrManager::setLanguage(const std::optional<std::string>& language) {
    StreamingManagerLock lock(mutex_);
    currentPromptId_ = clampedPromptId(config_.promptId(language));
    currentLanguageCode_ = language;
    logger_.info("Prompt id set to " + std::to_string(currentPromptId_) + " for language " + language.value_or("auto"));
    if (!useForcedPrefix_) return;
    try {
        applyForcedPrefixIfNeeded();
    } catch (const std::exception& e) {
        logger_.error(std::string("Forced prefix seeding failed: ") + e.what());
    }
}

void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool enabled) {
    StreamingManagerLock lock(mutex_);
    useForcedPrefix_ = enabled;
    logger_.info(std::string("Forced prefix ") + (enabled ? "enabled" : "disabled"));
    if (!enabled) return;
    try {
        applyForcedPrefixIfNeeded();
    } catch (const std::exception& e) {
        logger_.error(std::string("Forced prefix seeding failed: ") + e.what());
    }
}

bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const {
    StreamingManagerLock lock(mutex_);
    return useForcedPrefix_;
}

void StreamingNemotronMultilingualAsrManager::setPromptId(std::int64_t promptId) {
    StreamingManagerLock lock(mutex_);
    currentPromptId_ = clampedPromptId(promptId);
}

std::int64_t StreamingNemotronMultilingualAsrManager::promptId() const {
    StreamingManagerLock lock(mutex_);
    return currentPromptId_;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const {
    StreamingManagerLock lock(mutex_);
    return firstDetectedLanguage_;
}

bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const {
    StreamingManagerLock lock(mutex_);
    return appendTerminalPunctuation_;
}

void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool on) {
    StreamingManagerLock lock(mutex_);
    appendTerminalPunctuation_ = on;
}

void StreamingNemotronMultilingualAsrManager::applyForcedPrefixIfNeeded() {
    StreamingManagerLock lock(mutex_);
    if (!useForcedPrefix_ || !currentLanguageCode_ || !tokenizer_ || !decoder_ || !hState_ || !cState_) return;
    const std::string code = *currentLanguageCode_;
    const auto tag = tokenizer_->langTagTokenId(code);
    if (!tag) {
        logger_.info("Forced prefix: no lang-tag token for " + code + "; skipping seed");
        return;
    }
    const auto id = static_cast<std::int32_t>(*tag);
    const auto result = decoder_->prediction(cm::MLDictionaryFeatureProvider(std::map<std::string, cm::MLMultiArray>{
        {"token", StreamingOutputs::int32Array({1, 1}, id)},
        {"token_length", StreamingOutputs::int32Array({1}, 1)},
        {"h_in", hState_},
        {"c_in", cState_}}));
    const auto h = result.multiArray("h_out");
    const auto c = result.multiArray("c_out");
    if (!h || !*h || !c || !*c) {
        logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
        return;
    }
    hState_ = *h;
    cState_ = *c;
    lastToken_ = id;
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = code;
    logger_.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(id) + " for " + code);
}

std::string StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(const std::string& text,
                                                                            const std::optional<std::string>& language) {
    const std::string trimmed = zov::text::trim(text);
    if (trimmed.empty()) return text;
    const auto graphemes = zov::text::graphemeRanges(trimmed);
    const auto [firstBegin, firstEnd] = graphemes.front();
    std::string out = zov::text::toUpper(trimmed.substr(firstBegin, firstEnd - firstBegin)) + trimmed.substr(firstEnd);
    const auto [lastBegin, lastEnd] = graphemes.back();
    const std::string last = trimmed.substr(lastBegin, lastEnd - lastBegin);
    static const std::vector<std::string> stops{".", "!", "?", "\xE3\x80\x82", "\xEF\xBC\x81", "\xEF\xBC\x9F",
                                                "\xE2\x80\xA6"};
    if (std::find(stops.begin(), stops.end(), last) == stops.end()) {
        const bool cjk = language && (language->rfind("zh", 0) == 0 || language->rfind("ja", 0) == 0);
        out += cjk ? "\xE3\x80\x82" : ".";
    }
    return out;
}

// ---- Processing ----

bool StreamingNemotronMultilingualAsrManager::modelSetComplete() const {
    return encoder_ && melExtractor_ &&
           (decoderJoint_ || decoderJointNoEncProj_ || decoderJointArgmax_ || (decoder_ && joint_));
}

void StreamingNemotronMultilingualAsrManager::appendAudio(const platform::media::PCMBuffer& buffer) {
    StreamingManagerLock lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

std::string StreamingNemotronMultilingualAsrManager::process(const platform::media::PCMBuffer& buffer,
                                                             const CancellationToken& cancel) {
    StreamingManagerLock lock(mutex_);
    if (!modelSetComplete()) throw ASRError::notInitialized();
    const auto samples = audioConverter_.resampleBuffer(buffer);
    return process(std::span<const float>(samples), cancel);
}

std::string StreamingNemotronMultilingualAsrManager::process(std::span<const float> samples,
                                                             const CancellationToken& cancel) {
    StreamingManagerLock lock(mutex_);
    if (!modelSetComplete()) throw ASRError::notInitialized();
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    processPending(cancel);
    return "";
}

void StreamingNemotronMultilingualAsrManager::processPending(const CancellationToken& cancel) {
    const auto chunk = static_cast<std::size_t>(config_.chunkSamples());
    auto consume = [&] {
        audioBufferOffset_ += chunk;
        // Dropping consumed audio only now and then spares a shift per chunk.
        if (audioBufferOffset_ > 16 * chunk) {
            audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_));
            audioBufferOffset_ = 0;
        }
    };
    while (audioBuffer_.size() - audioBufferOffset_ >= chunk) {
        cancel.checkCancelled();
        const std::span<const float> all(audioBuffer_);
        std::optional<std::span<const float>> next;
        if (audioBuffer_.size() - audioBufferOffset_ >= 2 * chunk) next = all.subspan(audioBufferOffset_ + chunk, chunk);
        // A chunk that decoded is consumed even when a rescue after it failed:
        // the next call must not decode it twice.
        bool decoded = false;
        try {
            processChunkTracked(all.subspan(audioBufferOffset_, chunk), next, &decoded);
        } catch (...) {
            if (decoded) consume();
            throw;
        }
        consume();
    }
}

std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronMultilingualAsrManager::finishWithTokenTimings(
    const CancellationToken& cancel) {
    StreamingManagerLock lock(mutex_);
    cancel.checkCancelled();
    if (!modelSetComplete() || !tokenizer_) throw ASRError::notInitialized();
    // Every whole chunk first, so nothing appended is dropped; then the rest padded.
    processPending(cancel);
    const auto chunk = static_cast<std::size_t>(config_.chunkSamples());
    if (audioBuffer_.size() > audioBufferOffset_) {
        std::vector<float> last(audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_), audioBuffer_.end());
        last.resize(chunk, 0.0f);
        bool decoded = false;
        auto consume = [&] {
            audioBuffer_.clear();
            audioBufferOffset_ = 0;
        };
        try {
            processChunkTracked(last, std::nullopt, &decoded);
        } catch (...) {
            if (decoded) consume();
            throw;
        }
        consume();
    }
    if (blankRescueActive() && rescueSpanOpen_) closeSpanAndMaybeRescue();
    publishPartialTranscript(partialCallback_, true);
    const auto decoded = tokenizer_->decode(accumulatedTokenIds_);
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
    lastFinishTokenCount_ = static_cast<std::int64_t>(accumulatedTokenIds_.size());
    lastFinishDetectedLanguage_ = firstDetectedLanguage_;
    lastFinishProcessedChunks_ = processedChunks_;
    lastFinishTokenTimings_ = accumulatedTokenTimings_;
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    lastDeliveredPartialText_.reset();
    if (vocabularyBias_) vocabularyBias_->resetMatchState();
    std::string text = decoded.text;
    if (appendTerminalPunctuation_) text = tidyTerminalPunctuation(text, lastFinishDetectedLanguage_);
    return {text, lastFinishTokenTimings_};
}

std::string StreamingNemotronMultilingualAsrManager::finish(const CancellationToken& cancel) {
    return finishWithTokenTimings(cancel).first;
}

std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::getTokenTimings() const {
    StreamingManagerLock lock(mutex_);
    return accumulatedTokenTimings_;
}

StreamingNemotronMultilingualAsrManager::DecodeStats StreamingNemotronMultilingualAsrManager::lastDecodeStats() const {
    StreamingManagerLock lock(mutex_);
    return {lastFinishTokenCount_, lastFinishDetectedLanguage_, lastFinishProcessedChunks_};
}

std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript() {
    StreamingManagerLock lock(mutex_);
    if (!tokenizer_) return "";
    const auto decoded = tokenizer_->decode(accumulatedTokenIds_);
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
    return decoded.text;
}

void StreamingNemotronMultilingualAsrManager::reset() {
    StreamingManagerLock lock(mutex_);
    lastDeliveredPartialText_.reset();
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    processedChunks_ = 0;
    accumulatedTokenTimings_.clear();
    absoluteFrameBase_ = 0;
    lastFinishTokenTimings_.clear();
    audioBufferOffset_ = 0;
    firstDetectedLanguage_.reset();
    if (vocabularyBias_) vocabularyBias_->resetMatchState();
    try {
        resetStates();
    } catch (const std::exception& e) {
        logger_.error(std::string("Failed to reset states: ") + e.what());
    }
    if (!useForcedPrefix_) return;
    try {
        applyForcedPrefixIfNeeded();
    } catch (const std::exception& e) {
        logger_.error(std::string("Forced prefix seeding failed: ") + e.what());
    }
}

void StreamingNemotronMultilingualAsrManager::resetStates() {
    StreamingManagerLock lock(mutex_);
    lastDeliveredPartialText_.reset();
    resetStatesForRescue();
    resetRescueState();
}

void StreamingNemotronMultilingualAsrManager::resetRescueState() {
    rescueFrameCursor_ = rescueSpanStartFrame_ = rescueSpanLastSpeechFrame_ = rescueSpanSpeechWindows_ =
        rescueSpanPreRollFrames_ = rescueSilentWindowRun_ = detectedBlankSpanCount_ = blankRescueCount_ = 0;
    rescueSpanOpen_ = rescueSpanOverflowed_ = inBlankRescue_ = false;
    rescueSpanAudio_.clear();
    rescuePreRollTail_.clear();
}

void StreamingNemotronMultilingualAsrManager::cleanup() {
    StreamingManagerLock lock(mutex_);
    reset();
    melExtractor_.reset();
    prefetchMelExtractor_.reset();
    encoder_.reset();
    decoder_.reset();
    joint_.reset();
    tokenizer_.reset();
    cacheChannel_ = cacheTime_ = cacheLen_ = melCache_ = hState_ = cState_ = cm::MLMultiArray();
    logger_.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

// ---- Read access ----

#define ZOV_GETTER(type, name, expr)                                  \
    type StreamingNemotronMultilingualAsrManager::name() const {      \
        StreamingManagerLock lock(mutex_);                                            \
        return expr;                                                  \
    }
ZOV_GETTER(NemotronMultilingualStreamingConfig, config, config_)
ZOV_GETTER(cm::MLModelConfiguration, mlConfiguration, mlConfiguration_)
ZOV_GETTER(std::uint64_t, prepNanos, prepNanos_)
ZOV_GETTER(std::uint64_t, encNanos, encNanos_)
ZOV_GETTER(std::uint64_t, decNanos, decNanos_)
ZOV_GETTER(std::int64_t, chunkCount, chunkCount_)
ZOV_GETTER(std::int64_t, vadSkipCount, vadSkipCount_)
ZOV_GETTER(std::int64_t, specWindowsTotal, specWindowsTotal_)
ZOV_GETTER(std::int64_t, specWindowsAllBlank, specWindowsAllBlank_)
ZOV_GETTER(std::int64_t, specWindowsHitNonBlank, specWindowsHitNonBlank_)
ZOV_GETTER(std::int64_t, detectedBlankSpanCount, detectedBlankSpanCount_)
ZOV_GETTER(std::int64_t, blankRescueCount, blankRescueCount_)
ZOV_GETTER(std::int64_t, processedChunks, processedChunks_)
ZOV_GETTER(std::int64_t, absoluteFrameBase, absoluteFrameBase_)
ZOV_GETTER(std::size_t, pendingSampleCount, audioBuffer_.size() - audioBufferOffset_)
ZOV_GETTER(std::size_t, audioBufferCount, audioBuffer_.size())
ZOV_GETTER(std::int64_t, jointNoEncProjBatchedK, jointNoEncProjBatchedK_)
ZOV_GETTER(std::optional<std::filesystem::path>, modelDirectory, modelDirectory_)
ZOV_GETTER(bool, hasEncoderState, static_cast<bool>(encoderState_))
ZOV_GETTER(cm::MLMultiArray, cacheChannel, cacheChannel_)
ZOV_GETTER(cm::MLMultiArray, hState, hState_)
ZOV_GETTER(std::int32_t, lastToken, lastToken_)
ZOV_GETTER(bool, hasVocabularyBias, vocabularyBias_.has_value())
ZOV_GETTER(std::int64_t, partialPublicationSuppressionDepth, partialPublicationSuppressionDepth_)
#undef ZOV_GETTER

}  // namespace zov::speech
