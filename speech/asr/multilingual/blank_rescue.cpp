// Blank-span rescue: live audio is watched in windows of one encoder frame;
// a loud stretch that closes without any word is decoded once more from
// fresh encoder and decoder state, and the words found are spliced into the
// transcript at their time. The live state is saved before and put back
// after, so the stream goes on as if the rescue had not run.
#include <cmath>
#include <cstdio>

#include "platform/coreml/capabilities.hpp"
#include "platform/text/text.hpp"
#include "speech/asr/multilingual/decoding_support.hpp"
#include "speech/asr/multilingual/streaming_manager.hpp"
#include "speech/asr/streaming/encoder_cache_manager.hpp"

namespace zov::speech {

namespace cm = platform::coreml;
using Manager = StreamingNemotronMultilingualAsrManager;
using namespace multilingual;

namespace {

constexpr std::size_t kWindow = static_cast<std::size_t>(kFrameSamples);
constexpr std::size_t kPreRollCap = 3840;
constexpr std::size_t kSpanAudioCap = 240000;

double windowRms(const float* samples) {
    double energy = 0;
    for (std::size_t i = 0; i < kWindow; ++i) energy += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(energy / static_cast<double>(kWindow));
}

std::string seconds(std::size_t samples) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(samples) / 16000.0);
    return text;
}

}  // namespace

bool Manager::containsLexicalContent(const std::string& text) {
    return zov::text::anyOf(text, zov::text::isAlphanumeric);
}

bool Manager::spanEmittedLexicalToken(const std::vector<TokenTiming>& timings, std::int64_t startFrame,
                                      std::int64_t lastSpeechFrame) {
    const double from = static_cast<double>(startFrame - 1) * 0.08;
    const double to = static_cast<double>(lastSpeechFrame + 5) * 0.08;
    return std::any_of(timings.begin(), timings.end(), [&](const TokenTiming& t) {
        return t.startTime >= from && t.startTime <= to && containsLexicalContent(t.token);
    });
}

void Manager::updateRescueSpans(std::span<const float> chunk, std::int64_t chunkStartFrame) {
    const std::size_t windows = chunk.size() / kWindow;
    for (std::size_t w = 0; w < windows; ++w) {
        const float* samples = chunk.data() + w * kWindow;
        const bool speech = windowRms(samples) >= static_cast<double>(rescueRmsThreshold());
        const std::int64_t f = chunkStartFrame + static_cast<std::int64_t>(w);
        if (rescueSpanOpen_) {
            if (speech) {
                rescueSilentWindowRun_ = 0;
                rescueSpanLastSpeechFrame_ = f;
                rescueSpanSpeechWindows_ += 1;
            } else {
                rescueSilentWindowRun_ += 1;
            }
        } else if (speech) {
            rescueSpanOpen_ = true;
            rescueSpanStartFrame_ = rescueSpanLastSpeechFrame_ = f;
            rescueSpanSpeechWindows_ = 1;
            rescueSilentWindowRun_ = 0;
            rescueSpanAudio_ = rescuePreRollTail_;
            rescueSpanPreRollFrames_ = static_cast<std::int64_t>(rescuePreRollTail_.size() / kWindow);
            rescueSpanOverflowed_ = false;
        }
        if (rescueSpanOpen_) {
            if (!rescueSpanOverflowed_) {
                rescueSpanAudio_.insert(rescueSpanAudio_.end(), samples, samples + kWindow);
                if (rescueSpanAudio_.size() > kSpanAudioCap) {
                    rescueSpanOverflowed_ = true;
                    rescueSpanAudio_.clear();
                    rescueSpanAudio_.shrink_to_fit();
                }
            }
        } else {
            rescuePreRollTail_.insert(rescuePreRollTail_.end(), samples, samples + kWindow);
            if (rescuePreRollTail_.size() > kPreRollCap)
                rescuePreRollTail_.erase(rescuePreRollTail_.begin(),
                                         rescuePreRollTail_.end() - static_cast<std::ptrdiff_t>(kPreRollCap));
        }
        if (rescueSpanOpen_ && rescueSilentWindowRun_ > 1) closeSpanAndMaybeRescue();
    }
}

void Manager::closeSpanAndMaybeRescue() {
    std::vector<float> audio = std::move(rescueSpanAudio_);
    const std::int64_t start = rescueSpanStartFrame_, lastSpeech = rescueSpanLastSpeechFrame_;
    const std::int64_t speechWindows = rescueSpanSpeechWindows_, preRoll = rescueSpanPreRollFrames_;
    const bool overflowed = rescueSpanOverflowed_;
    rescueSpanOpen_ = false;
    rescueSpanAudio_.clear();
    rescueSpanSpeechWindows_ = 0;
    rescueSilentWindowRun_ = 0;
    rescueSpanOverflowed_ = false;
    rescuePreRollTail_.clear();
    if (overflowed || speechWindows < 2) return;
    if (spanEmittedLexicalToken(accumulatedTokenTimings_, start, lastSpeech)) return;
    detectedBlankSpanCount_ += 1;
    rescueDecode(audio, start - preRoll, lastSpeech + 1);
}

void Manager::resetStatesForRescue() {
    auto caches = EncoderCacheManager::createInitialCaches({config_.cacheChannelShape, config_.cacheTimeShape, {1}});
    cacheChannel_ = caches.channel;
    cacheTime_ = caches.time;
    cacheLen_ = caches.len;
    if (cm::isOperatingSystemAtLeast(15) && encoder_ && !encoder_->modelDescription().states.empty())
        encoderState_ = encoder_->makeState();
    if (cacheLen_) cacheLen_.data<std::int32_t>()[0] = 1;
    melCache_ = prefetchedEncoded_ = prefetchedEncoderProj_ = cm::MLMultiArray();
    auto states = EncoderCacheManager::createDecoderStates(config_.decoderLayers, config_.decoderHidden, stateMemory_);
    hState_ = states.h;
    cState_ = states.c;
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

void Manager::rescueDecode(const std::vector<float>& span, std::int64_t spanStartFrame, std::int64_t spanEndFrame) {
    const std::int64_t chunkLength = config_.chunkSamples();
    if (!encoder_ || chunkLength <= 0 || !tokenizer_) return;

    // What the live stream decodes with, put back whatever happens.
    const cm::MLMultiArray channel = cacheChannel_, time = cacheTime_, length = cacheLen_, melCache = melCache_;
    const cm::MLState state = encoderState_;
    const cm::MLMultiArray h = hState_, c = cState_, encoded = prefetchedEncoded_, projected = prefetchedEncoderProj_;
    const std::int32_t token = lastToken_;
    const std::int64_t frameBase = absoluteFrameBase_, chunks = chunkCount_, processed = processedChunks_,
                       lowRun = vadConsecutiveLowChunks_;
    partialPublicationSuppressionDepth_ += 1;
    inBlankRescue_ = true;
    auto restore = [&] {
        cacheChannel_ = channel;
        cacheTime_ = time;
        cacheLen_ = length;
        encoderState_ = state;
        melCache_ = melCache;
        hState_ = h;
        cState_ = c;
        lastToken_ = token;
        prefetchedEncoded_ = encoded;
        prefetchedEncoderProj_ = projected;
        absoluteFrameBase_ = frameBase;
        chunkCount_ = chunks;
        processedChunks_ = processed;
        vadConsecutiveLowChunks_ = lowRun;
        partialPublicationSuppressionDepth_ -= 1;
        inBlankRescue_ = false;
    };
    const std::size_t idCount = accumulatedTokenIds_.size(), timingCount = accumulatedTokenTimings_.size();
    const double endTime = static_cast<double>(spanEndFrame) * 0.08;
    try {
        resetStatesForRescue();
        applyForcedPrefixIfNeeded();
        absoluteFrameBase_ = std::max<std::int64_t>(spanStartFrame, 0);
        std::vector<float> audio = span;
        const auto whole = static_cast<std::size_t>(chunkLength);
        audio.resize((audio.size() + whole - 1) / whole * whole + whole, 0.0f);
        for (std::size_t at = 0; at < audio.size(); at += whole)
            processChunk(std::span<const float>(audio).subspan(at, whole), std::nullopt);

        std::vector<std::int64_t> newIds;
        for (auto it = accumulatedTokenIds_.begin() + static_cast<std::ptrdiff_t>(idCount); it != accumulatedTokenIds_.end(); ++it)
            if (!config_.langTagTokenIds.count(*it)) newIds.push_back(*it);
        std::vector<TokenTiming> newTimings(accumulatedTokenTimings_.begin() + static_cast<std::ptrdiff_t>(timingCount),
                                            accumulatedTokenTimings_.end());
        for (auto& timing : newTimings)
            if (timing.startTime > endTime) {
                timing.startTime = endTime;
                timing.endTime = endTime + 0.08;
            }
        accumulatedTokenIds_.resize(idCount);
        accumulatedTokenTimings_.resize(timingCount);

        const bool lexical = std::any_of(newIds.begin(), newIds.end(), [&](std::int64_t id) {
            const auto piece = tokenizer_->rawToken(id);
            return piece && containsLexicalContent(*piece);
        });
        if (!lexical) {
            logger_.info("Blank-span rescue found no lexical content in a " + seconds(span.size()) + "s span at frame " +
                         std::to_string(spanStartFrame));
        } else {
            const double anchor = newTimings.empty()
                                      ? static_cast<double>(std::max<std::int64_t>(spanStartFrame, 0)) * 0.08
                                      : newTimings.front().startTime;
            const auto later = std::find_if(accumulatedTokenTimings_.begin(), accumulatedTokenTimings_.end(),
                                            [&](const TokenTiming& t) { return t.startTime > anchor; });
            const auto j = static_cast<std::size_t>(later - accumulatedTokenTimings_.begin());
            // The id place: before the first word after j words, past any tags in front of it.
            std::size_t idPosition = accumulatedTokenIds_.size(), passed = 0;
            for (std::size_t i = 0; i < accumulatedTokenIds_.size(); ++i) {
                if (config_.langTagTokenIds.count(accumulatedTokenIds_[i])) continue;
                if (passed == j) {
                    idPosition = i;
                    break;
                }
                ++passed;
            }
            accumulatedTokenIds_.insert(accumulatedTokenIds_.begin() + static_cast<std::ptrdiff_t>(idPosition),
                                        newIds.begin(), newIds.end());
            accumulatedTokenTimings_.insert(later, newTimings.begin(), newTimings.end());
            blankRescueCount_ += 1;
            logger_.info("Blank-span rescue recovered " + std::to_string(newIds.size()) + " token(s) from a " +
                         seconds(span.size()) + "s span at frame " + std::to_string(spanStartFrame));
        }
    } catch (...) {
        // An interrupted rescue leaves none of its tokens behind.
        accumulatedTokenIds_.resize(std::min(idCount, accumulatedTokenIds_.size()));
        accumulatedTokenTimings_.resize(std::min(timingCount, accumulatedTokenTimings_.size()));
        restore();
        throw;
    }
    restore();
}

// ---- Partial transcripts ----

std::vector<std::int64_t> Manager::partialPublicationTokenIds(const std::vector<std::int64_t>& liveIds,
                                                              const std::vector<TokenTiming>& liveTimings,
                                                              const std::set<std::int64_t>& langTagTokenIds,
                                                              const std::optional<OpenSpan>& openSpan,
                                                              std::int64_t nextSpanStartFrame) {
    if (openSpan && (openSpan->overflowed ||
                     spanEmittedLexicalToken(liveTimings, openSpan->startFrame, openSpan->lastSpeechFrame)))
        return liveIds;
    const std::int64_t frame = openSpan ? openSpan->startFrame - openSpan->preRollFrames : nextSpanStartFrame;
    const double holdBack = static_cast<double>(std::max<std::int64_t>(frame, 0)) * 0.08;
    const auto later = std::find_if(liveTimings.begin(), liveTimings.end(),
                                    [&](const TokenTiming& t) { return t.startTime > holdBack; });
    const auto k = static_cast<std::size_t>(later - liveTimings.begin());
    std::size_t passed = 0;
    for (std::size_t i = 0; i < liveIds.size(); ++i) {
        if (langTagTokenIds.count(liveIds[i])) continue;
        if (passed == k) return std::vector<std::int64_t>(liveIds.begin(), liveIds.begin() + static_cast<std::ptrdiff_t>(i));
        ++passed;
    }
    return liveIds;
}

void Manager::publishPartialTranscript(const PartialCallback& callback, bool isFinal) {
    if (partialPublicationSuppressionDepth_ != 0 || inBlankRescue_ || !callback || !tokenizer_) return;
    auto cb = callback;  // the callback may replace itself
    if (!blankRescueActive()) {
        cb(tokenizer_->decode(accumulatedTokenIds_).text);
        return;
    }
    std::vector<std::int64_t> ids;
    if (isFinal) {
        ids = accumulatedTokenIds_;
    } else {
        std::optional<OpenSpan> open;
        if (rescueSpanOpen_)
            open = OpenSpan{rescueSpanStartFrame_, rescueSpanLastSpeechFrame_, rescueSpanPreRollFrames_, rescueSpanOverflowed_};
        const auto tailFrames = static_cast<std::int64_t>(rescuePreRollTail_.size() / kWindow);
        ids = partialPublicationTokenIds(accumulatedTokenIds_, accumulatedTokenTimings_, config_.langTagTokenIds, open,
                                         rescueFrameCursor_ - tailFrames);
    }
    const std::string text = tokenizer_->decode(ids).text;
    if (lastDeliveredPartialText_ && *lastDeliveredPartialText_ == text) return;
    lastDeliveredPartialText_ = text;
    cb(text);
}

}  // namespace zov::speech
