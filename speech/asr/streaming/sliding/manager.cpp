#include "speech/asr/streaming/sliding/manager.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "platform/base/util.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "platform/text/text.hpp"
#include "speech/asr/streaming/sliding/window_text.hpp"
#include "speech/asr/tdt/manager.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

namespace {

using Clock = std::chrono::steady_clock;
using SlidingManagerLock = std::unique_lock<std::mutex>;
constexpr std::int64_t kSampleRate = 16000;
constexpr std::int64_t kSamplesPerFrame = 1280;
const std::string kSlidingManagerWordStart = "\xE2\x96\x81";

std::string fixed(double value, const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

template <class E>
std::exception_ptr errorPointer(E error) {
    return std::make_exception_ptr(std::move(error));
}

}  // namespace

struct SlidingWindowAsrManager::State : std::enable_shared_from_this<State> {
    using TokenChannel = platform::dispatch::Channel<SlidingWindowTokenUpdate>;
    using UpdateChannel = platform::dispatch::Channel<SlidingWindowTranscriptionUpdate>;

    struct RecognitionTask {
        CancellationToken token;
        std::shared_future<void> done;
        bool isRunning() const { return done.wait_for(std::chrono::seconds(0)) != std::future_status::ready; }
    };

    explicit State(SlidingWindowAsrConfig c) : config(std::move(c)) {}

    AppLogger logger{"SlidingWindowASR"};
    AudioConverter audioConverter;
    const SlidingWindowAsrConfig config;
    std::shared_ptr<platform::dispatch::Channel<platform::media::PCMBuffer>> input =
        std::make_shared<platform::dispatch::Channel<platform::media::PCMBuffer>>();
    std::shared_ptr<UpdateChannel> updateContinuation;
    std::shared_ptr<TokenChannel> tokenContinuation;
    std::optional<std::string> tokenSubscriberID;
    SlidingWindowTokenCursor tokenCursor = SlidingWindowTokenCursor::fresh();
    std::int64_t publishedStableTokenCount = 0;
    bool tokenSubscriptionClosed = false;
    bool hasAcceptedAudio = false;
    bool hasStartedStreaming = false;
    std::shared_ptr<AsrManager> asrManager;
    // The recogniser's id-to-piece table, read once per load.
    std::shared_ptr<const Vocabulary> vocabulary;
    std::optional<RecognitionTask> recognizerTask;
    AudioSource audioSource = AudioSource::microphone;
    std::optional<TdtDecoderState> decoderState;
    int segmentIndex = 0;
    int lastProcessedFrame = 0;
    std::vector<int> accumulatedTokens;
    std::vector<int> accumulatedTokenTimestamps;
    std::optional<std::string> lastWindowRenderedLastWord;
    std::vector<float> sampleBuffer;
    std::int64_t bufferStartIndex = 0;
    std::int64_t nextWindowCenterStart = 0;
    std::string volatileTranscript;
    std::string confirmedTranscript;
    std::optional<std::chrono::system_clock::time_point> startTime;
    int processedChunks = 0;
    int failedWindowCount = 0;
    std::optional<SlidingWindowAsrError> lastWindowError;
    std::shared_ptr<VocabularyBoostingSession> vocabularyBoosting;

    // Window plan in samples (validated at start).
    std::int64_t C() const { return SlidingWindowAsrConfig::sampleCount(config.chunkSeconds).value_or(0); }
    std::int64_t L() const { return SlidingWindowAsrConfig::sampleCount(config.leftContextSeconds).value_or(0); }
    std::int64_t R() const { return SlidingWindowAsrConfig::sampleCount(config.rightContextSeconds).value_or(0); }
    std::int64_t receivedCount() const { return bufferStartIndex + static_cast<std::int64_t>(sampleBuffer.size()); }

    mutable std::mutex mutex;

    // ---- Token stream ----

    void failTokenStream(std::exception_ptr error) {
        tokenSubscriptionClosed = true;
        if (tokenContinuation) {
            tokenContinuation->fail(std::move(error));
            tokenContinuation.reset();
        }
    }

    void clearTokenSubscriber(const std::string& id) {
        if (tokenSubscriberID == id) {
            tokenContinuation.reset();
            tokenSubscriptionClosed = true;
        }
    }

    void publishTokenUpdate(std::vector<TokenTiming> tokens, std::int64_t previous, std::int64_t retained,
                            std::int64_t stable, SampleRange window, SampleRange center, bool isConfirmed) {
        if (!tokenContinuation) return;
        SlidingWindowTokenUpdate update;
        try {
            update = tokenCursor.advance(std::move(tokens), previous, retained, stable, window, center, isConfirmed);
        } catch (const SlidingWindowTokenStreamError& e) {
            failTokenStream(std::make_exception_ptr(e));
            throw;
        }
        tokenContinuation->send(std::move(update));
    }

    // ---- Decoder state and recovery ----

    int decoderLayers() const { return asrManager ? asrManager->decoderLayerCount() : 2; }

    void beginStreamingJob() {
        tokenCursor = SlidingWindowTokenCursor::fresh();
        publishedStableTokenCount = 0;
        segmentIndex = 0;
        lastProcessedFrame = 0;
        accumulatedTokens.clear();
        accumulatedTokenTimestamps.clear();
        lastWindowRenderedLastWord.reset();
        failedWindowCount = 0;
        lastWindowError.reset();
        startTime = std::chrono::system_clock::now();
    }

    void resetDecoderForRecovery() {
        if (!asrManager) return;
        try {
            decoderState.emplace(decoderLayers());
        } catch (const std::exception& e) {
            // No state: the next window reports it instead of decoding.
            decoderState.reset();
            logger.error(std::string("Could not make a fresh decoder state during error recovery: ") + e.what());
            return;
        }
        logger.info("Successfully reset decoder state during error recovery");
    }

    void attemptErrorRecovery(std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const SlidingWindowAsrError& e) {
            logger.warning("Attempting error recovery for: " + e.caseDescription());
            using K = SlidingWindowAsrError::Case;
            switch (e.kind()) {
                case K::streamAlreadyExists: logger.error("Stream already exists - cannot recover automatically"); break;
                case K::audioBufferProcessingFailed: logger.info("Recovering from audio buffer error"); break;
                case K::audioConversionFailed: logger.info("Recovering from audio conversion error"); break;
                case K::modelProcessingFailed:
                    logger.info("Recovering from model processing error - resetting decoder state");
                    resetDecoderForRecovery();
                    break;
                case K::invalidConfiguration: logger.error("Configuration error cannot be recovered automatically"); break;
                case K::modelsNotLoaded: logger.error("Models not loaded - cannot recover automatically"); break;
                case K::bufferOverflow: logger.info("Buffer overflow handled automatically"); break;
            }
        } catch (...) {
            logger.warning("Attempting error recovery for: " + describeError(error));
            resetDecoderForRecovery();
        }
    }

    void windowFailure(std::exception_ptr error, const CancellationToken& token) {
        if (isCancellation(error) || token.isCancelled()) {
            failTokenStream(errorPointer(Cancelled()));
            return;
        }
        failTokenStream(error);
        ++failedWindowCount;
        lastWindowError = SlidingWindowAsrError::modelProcessingFailed(error);
        logger.error("Model processing error (window failure #" + std::to_string(failedWindowCount) +
                     "): " + lastWindowError->what());
        attemptErrorRecovery(std::make_exception_ptr(*lastWindowError));
    }

    // ---- Window step ----

    void updateTranscriptionState(const ASRResult& result, const std::string& text, bool shouldConfirm) {
        const double seconds = static_cast<double>(receivedCount()) / kSampleRate;
        if (shouldConfirm) {
            if (!volatileTranscript.empty())
                confirmedTranscript =
                    confirmedTranscript.empty() ? volatileTranscript : confirmedTranscript + " " + volatileTranscript;
            volatileTranscript = text;
            logger.debug("CONFIRMED (" + floatText(result.confidence) + ", " + fixed(seconds, "%.1f") +
                         "s context): promoted to confirmed; new volatile '" + text + "'");
        } else {
            volatileTranscript = sliding::appendingVolatile(volatileTranscript, text);
            const std::string reason = seconds < config.minContextForConfirmation
                                           ? "insufficient context (" + fixed(seconds, "%.1f") + "s)"
                                           : std::string("low confidence");
            logger.debug("VOLATILE (" + floatText(result.confidence) + "): " + reason + " - updated volatile '" +
                         text + "'");
        }
    }

    std::string joinMidWordWindow(const std::string& windowText, const std::string& rawWindowText,
                                  const std::string& previousRawWord) {
        std::string* target = !volatileTranscript.empty() ? &volatileTranscript : &confirmedTranscript;
        if (target->empty()) return windowText;
        auto [newTarget, rest] = sliding::joiningMidWordStart(*target, windowText, rawWindowText, previousRawWord);
        *target = std::move(newTarget);
        return rest;
    }

    // Removes `candidate` from the end of the volatile text, else of the
    // confirmed text; false when neither ends with it.
    bool takeBackTail(const std::string& candidate) {
        for (std::string* t : {&volatileTranscript, &confirmedTranscript}) {
            if (*t == candidate) {
                t->clear();
                return true;
            }
            if (t->size() > candidate.size() && t->ends_with(candidate) &&
                (*t)[t->size() - candidate.size() - 1] == ' ') {
                t->erase(t->size() - candidate.size() - 1);
                return true;
            }
        }
        return false;
    }

    void processWindow(std::vector<float> samples, std::int64_t windowStartSample, bool isLastChunk, SlidingManagerLock& lock,
                       const CancellationToken& token) {
        const auto started = Clock::now();
        const auto previousCount = static_cast<std::int64_t>(accumulatedTokens.size());
        const auto invalidNativeUpdate =
            errorPointer(SlidingWindowTokenStreamError(SlidingWindowTokenStreamError::invalidNativeUpdate));
        if (!decoderState) {
            failTokenStream(invalidNativeUpdate);
            logger.error("Decoder state not initialized");
            return;
        }
        if (!asrManager) {
            failTokenStream(invalidNativeUpdate);
            return;
        }

        // 3. Decode without holding the manager.
        AsrManager::ChunkResult chunk;
        {
            auto recogniser = asrManager;
            TdtDecoderState state = *decoderState;
            const std::vector<int> previousTokens = accumulatedTokens;
            const std::vector<int> previousTimestamps = accumulatedTokenTimestamps;
            const int floor = tokenContinuation ? static_cast<int>(publishedStableTokenCount) : 0;
            std::exception_ptr failure;
            lock.unlock();
            try {
                chunk = recogniser->transcribeChunk(samples, state, previousTokens, previousTimestamps,
                                                    static_cast<int>(windowStartSample / kSamplesPerFrame),
                                                    isLastChunk, config.language, floor, token);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (failure) {
                windowFailure(failure, token);
                return;
            }
            decoderState = state;
        }

        // 4. Take back the tokens decoded again.
        const int dropped = chunk.droppedPreviousTokens;
        if (dropped > 0 && static_cast<size_t>(dropped) < accumulatedTokens.size()) {
            std::vector<int> removed(accumulatedTokens.end() - dropped, accumulatedTokens.end());
            accumulatedTokens.resize(accumulatedTokens.size() - static_cast<size_t>(dropped));
            accumulatedTokenTimestamps.resize(
                accumulatedTokenTimestamps.size() -
                std::min(static_cast<size_t>(dropped), accumulatedTokenTimestamps.size()));
            if (asrManager) {
                const std::string removedText = asrManager->convertTokensToText(removed);
                if (!removedText.empty()) {
                    std::vector<std::string> candidates{removedText};
                    if (lastWindowRenderedLastWord) candidates.push_back(*lastWindowRenderedLastWord);
                    for (const auto& c : candidates)
                        if (takeBackTail(c)) break;
                }
            }
        }

        // 5-6. The window's own result.
        const auto retainedCount = static_cast<std::int64_t>(accumulatedTokens.size());
        const std::vector<int> globalTimestamps = sliding::applyGlobalFrameOffset(chunk.timestamps, windowStartSample);
        const double processingTime = std::chrono::duration<double>(Clock::now() - started).count();
        if (!asrManager) {
            failTokenStream(invalidNativeUpdate);
            return;
        }
        auto recogniser = asrManager;
        const auto kept = recogniser->droppingUnknownTokens(chunk.tokens, globalTimestamps, chunk.confidences, {});
        const std::string rawText = recogniser->convertTokensToText(kept.tokenIds);
        const auto timings = recogniser->createTokenTimings(kept.tokenIds, kept.timestamps, kept.confidences, {});
        const float confidence = recogniser->calculateConfidence(static_cast<int>(kept.tokenIds.size()),
                                                                 text::trim(rawText).empty(), kept.confidences);
        ASRResult result;
        result.text = rawText;
        result.confidence = confidence;
        result.duration = static_cast<double>(samples.size()) / recogniser->config().sampleRate;
        result.processingTime = processingTime;
        result.tokenTimings = timings;

        // 7. Bookkeeping.
        accumulatedTokens.insert(accumulatedTokens.end(), chunk.tokens.begin(), chunk.tokens.end());
        if (globalTimestamps.size() == chunk.tokens.size()) {
            accumulatedTokenTimestamps.insert(accumulatedTokenTimestamps.end(), globalTimestamps.begin(),
                                              globalTimestamps.end());
        } else {
            const size_t n = std::min(globalTimestamps.size(), chunk.tokens.size());
            accumulatedTokenTimestamps.insert(accumulatedTokenTimestamps.end(), globalTimestamps.begin(),
                                              globalTimestamps.begin() + static_cast<std::ptrdiff_t>(n));
            accumulatedTokenTimestamps.insert(accumulatedTokenTimestamps.end(), chunk.tokens.size() - n, -1);
        }
        if (!globalTimestamps.empty())
            lastProcessedFrame = std::max(lastProcessedFrame, *std::max_element(globalTimestamps.begin(),
                                                                                globalTimestamps.end()));
        ++segmentIndex;
        ++processedChunks;
        logger.debug("Chunk " + std::to_string(processedChunks) + ": '" + rawText + "', time: " +
                     fixed(processingTime, "%.3f") + "s)");

        // 8. Confirmation.
        const bool shouldConfirm =
            static_cast<double>(receivedCount()) / kSampleRate >= config.minContextForConfirmation &&
            confidence >= config.confirmationThreshold;

        // 9. Vocabulary rescoring on the window's own time line.
        std::string windowText = rawText;
        std::vector<RescoringResult> applied;
        std::optional<std::vector<std::string>> detectedTerms, appliedTerms;
        std::optional<std::vector<RescoringResult>> replacements;
        if (vocabularyBoosting && asrManager) {
            const auto local = recogniser->droppingUnknownTokens(chunk.tokens, chunk.timestamps, chunk.confidences, {});
            const auto localTimings =
                recogniser->createTokenTimings(local.tokenIds, local.timestamps, local.confidences, {});
            auto session = vocabularyBoosting;
            lock.unlock();
            auto output = session->rescore(rawText, localTimings, samples);
            lock.lock();
            if (output) {
                for (const auto& r : output->replacements)
                    if (r.shouldReplace) applied.push_back(r);
                windowText = output->text;
            }
            std::vector<std::string> terms;
            for (const auto& r : applied)
                if (r.replacementWord) terms.push_back(*r.replacementWord);
            detectedTerms = output ? output->detectedTerms : std::vector<std::string>{};
            if (!terms.empty()) appliedTerms = std::move(terms);
            if (!applied.empty()) replacements = applied;
        }

        // 10. A window that began inside a word continues the last one.
        std::string mergeText = windowText;
        if (retainedCount > 0 && asrManager && vocabulary) {
            std::optional<std::string> firstPiece;
            for (int id : chunk.tokens) {
                auto it = vocabulary->find(id);
                if (it == vocabulary->end() || it->second.empty() || it->second == "<unk>") continue;
                firstPiece = it->second;
                break;
            }
            if (firstPiece && !firstPiece->starts_with(kSlidingManagerWordStart) && !firstPiece->starts_with(" ")) {
                const std::vector<int> retained(accumulatedTokens.begin(), accumulatedTokens.begin() + retainedCount);
                const int s = asrManager->stableStreamingTokenCount(retained);
                const std::string previousRawWord =
                    asrManager->convertTokensToText(std::vector<int>(retained.begin() + s, retained.end()));
                mergeText = joinMidWordWindow(windowText, rawText, previousRawWord);
            }
        }

        // 11-13.
        updateTranscriptionState(result, mergeText, shouldConfirm);
        lastWindowRenderedLastWord = sliding::renderedLastWord(rawText, windowText, applied);
        SlidingWindowTranscriptionUpdate update{windowText,     shouldConfirm, confidence,   std::chrono::system_clock::now(),
                                                chunk.tokens,   timings,       detectedTerms, appliedTerms,
                                                replacements};

        // 14. Token stream.
        if (tokenContinuation) {
            if (!asrManager) {
                windowFailure(invalidNativeUpdate, token);
                return;
            }
            auto streamTimings = asrManager->createTokenTimings(chunk.tokens, globalTimestamps, chunk.confidences, {});
            bool matches = streamTimings.size() == chunk.tokens.size();
            for (size_t i = 0; matches && i < streamTimings.size(); ++i)
                matches = streamTimings[i].tokenId == chunk.tokens[i];
            if (!matches) {
                windowFailure(invalidNativeUpdate, token);
                return;
            }
            std::vector<std::string> pieces;
            pieces.reserve(accumulatedTokens.size());
            for (int id : accumulatedTokens) {
                auto it = vocabulary ? vocabulary->find(id) : Vocabulary::const_iterator();
                pieces.push_back(vocabulary && it != vocabulary->end() ? it->second : std::string());
            }
            const std::int64_t newStable =
                std::max<std::int64_t>(AsrManager::trailingWordStartIndex(pieces).value_or(0), publishedStableTokenCount);
            const std::int64_t windowEnd = windowStartSample + static_cast<std::int64_t>(samples.size());
            const SampleRange center{nextWindowCenterStart, std::min(nextWindowCenterStart + C(), windowEnd)};
            try {
                publishTokenUpdate(std::move(streamTimings), previousCount, retainedCount, newStable,
                                   {windowStartSample, windowEnd}, center, shouldConfirm);
            } catch (...) {
                windowFailure(std::current_exception(), token);
                return;
            }
            publishedStableTokenCount = newStable;
        }

        // 15.
        if (updateContinuation) updateContinuation->send(std::move(update));
    }

    // ---- Window plan ----

    void trim() {
        const std::int64_t keepFrom = std::max<std::int64_t>(nextWindowCenterStart - L() - C(), 0);
        const std::int64_t drop = keepFrom - bufferStartIndex;
        if (drop > 0 && static_cast<std::int64_t>(sampleBuffer.size()) >= drop) {
            sampleBuffer.erase(sampleBuffer.begin(), sampleBuffer.begin() + drop);
            bufferStartIndex += drop;
        }
    }

    std::vector<float> slice(std::int64_t from, std::int64_t to) const {
        return std::vector<float>(sampleBuffer.begin() + from, sampleBuffer.begin() + to);
    }

    void appendSamplesAndProcess(const std::vector<float>& samples, SlidingManagerLock& lock, const CancellationToken& token) {
        sampleBuffer.insert(sampleBuffer.end(), samples.begin(), samples.end());
        while (receivedCount() >= nextWindowCenterStart + C() + R() && !token.isCancelled()) {
            const std::int64_t windowStart = std::max<std::int64_t>(nextWindowCenterStart - L(), 0);
            const std::int64_t windowEnd = nextWindowCenterStart + C() + R();
            const std::int64_t from = std::max<std::int64_t>(windowStart - bufferStartIndex, 0);
            const std::int64_t to = windowEnd - bufferStartIndex;
            if (static_cast<std::int64_t>(sampleBuffer.size()) < to || from >= to) break;
            processWindow(slice(from, to), windowStart, false, lock, token);
            nextWindowCenterStart += C();
            trim();
        }
    }

    void flushRemaining(SlidingManagerLock& lock, const CancellationToken& token) {
        while (nextWindowCenterStart < receivedCount() && !token.isCancelled()) {
            const std::int64_t received = receivedCount();
            const std::int64_t centre = std::min(received - nextWindowCenterStart, C());
            const std::int64_t centreEnd = nextWindowCenterStart + centre;
            const bool last = centreEnd >= received;
            std::int64_t windowStart = std::max<std::int64_t>(nextWindowCenterStart - L(), 0);
            if (last) windowStart = std::max<std::int64_t>(centreEnd - C() - L(), 0);
            const std::int64_t from = std::max<std::int64_t>(windowStart - bufferStartIndex, 0);
            const std::int64_t to = centreEnd - bufferStartIndex;
            if (from >= to || static_cast<std::int64_t>(sampleBuffer.size()) < to) break;
            processWindow(slice(from, to), windowStart, last, lock, token);
            nextWindowCenterStart += centre;
            trim();
        }
    }

    // ---- The recognition task ----

    void runRecognition(const CancellationToken& token) {
        logger.info("Recognition task started, waiting for audio...");
        for (;;) {
            std::optional<platform::media::PCMBuffer> buffer;
            try {
                buffer = input->receive(token);
            } catch (...) {
                return;  // cancelled: no flush, no completion message
            }
            if (!buffer) break;
            if (token.isCancelled()) return;
            std::vector<float> samples;
            std::exception_ptr failure;
            try {
                samples = audioConverter.resampleBuffer(*buffer);
            } catch (...) {
                failure = std::current_exception();
            }
            SlidingManagerLock lock(mutex);
            if (failure || token.isCancelled()) {
                if (!failure || isCancellation(failure) || token.isCancelled()) {
                    failTokenStream(errorPointer(Cancelled()));
                    return;
                }
                failTokenStream(failure);
                const auto wrapped = SlidingWindowAsrError::audioBufferProcessingFailed(failure);
                logger.error(std::string("Audio buffer processing error: ") + wrapped.what());
                attemptErrorRecovery(std::make_exception_ptr(wrapped));
                continue;
            }
            appendSamplesAndProcess(samples, lock, token);
        }
        if (token.isCancelled()) return;
        SlidingManagerLock lock(mutex);
        flushRemaining(lock, token);
        logger.info("Recognition task completed");
    }

    // Ends the input, cancels the task and waits for it (without the lock).
    void stopTask(bool cancelTask) {
        std::optional<RecognitionTask> task;
        {
            SlidingManagerLock lock(mutex);
            input->finish();
            task = recognizerTask;
        }
        if (!task) return;
        if (cancelTask) task->token.cancel();
        task->done.wait();
    }
};

SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config)
    : state_(std::make_shared<State>(std::move(config))) {
    const auto& c = state_->config;
    state_->logger.info("Initialized SlidingWindowAsrManager with config: chunk=" + floatText(c.chunkSeconds) +
                        "s left=" + floatText(c.leftContextSeconds) + "s right=" + floatText(c.rightContextSeconds) +
                        "s");
}

SlidingWindowAsrManager::~SlidingWindowAsrManager() {
    {
        SlidingManagerLock lock(state_->mutex);
        state_->failTokenStream(errorPointer(Cancelled()));
        if (state_->updateContinuation) state_->updateContinuation->finish();
    }
    state_->stopTask(true);
}

void SlidingWindowAsrManager::loadModels(const AsrModels& models) {
    auto& s = *state_;
    s.logger.info("Loading SlidingWindowAsrManager with provided models");
    auto recogniser = std::make_shared<AsrManager>(s.config.asrConfig());
    {
        SlidingManagerLock lock(s.mutex);
        s.asrManager = recogniser;
    }
    recogniser->loadModels(models);
    auto vocabulary = std::make_shared<const Vocabulary>(recogniser->vocabulary());
    {
        SlidingManagerLock lock(s.mutex);
        if (s.asrManager == recogniser) s.vocabulary = std::move(vocabulary);
    }
    s.logger.info("SlidingWindowAsrManager loaded successfully");
}

void SlidingWindowAsrManager::loadModels(const std::optional<std::filesystem::path>& to,
                                         const ProgressHandler& progressHandler) {
    state_->logger.info("Loading ASR models...");
    const auto units = platform::coreml::MLComputeUnits::cpuAndNeuralEngine;
    const auto folder = AsrModels::download(to, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, units,
                                            progressHandler);
    const auto models = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                        units, progressHandler);
    loadModels(models);
}

void SlidingWindowAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                          const CtcModels& ctcModels,
                                                          const std::optional<VocabularyRescorer::Config>& config,
                                                          const VocabularyBoostingSession::Thresholds& thresholds) {
    auto session = std::make_shared<VocabularyBoostingSession>(vocabulary, ctcModels, config, thresholds);
    {
        SlidingManagerLock lock(state_->mutex);
        state_->vocabularyBoosting = std::move(session);
    }
    const size_t n = vocabulary.terms.size();
    state_->logger.info("Vocabulary boosting configured with " + std::to_string(n) +
                        " terms (isLargeVocab: " + (n > 10 ? "true" : "false") + ")");
}

std::shared_ptr<VocabularyBoostingSession> SlidingWindowAsrManager::vocabularyBoosting() const {
    SlidingManagerLock lock(state_->mutex);
    return state_->vocabularyBoosting;
}

void SlidingWindowAsrManager::setVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session) {
    SlidingManagerLock lock(state_->mutex);
    state_->vocabularyBoosting = std::move(session);
}

void SlidingWindowAsrManager::startStreaming(AudioSource source) {
    auto& s = *state_;
    SlidingManagerLock lock(s.mutex);
    s.config.validate();
    if (!s.asrManager) throw ASRError::notInitialized();
    // One consumer of the audio queue at a time.
    if (s.recognizerTask && s.recognizerTask->isRunning()) throw SlidingWindowAsrError::streamAlreadyExists(source);
    s.logger.info("Starting sliding-window ASR engine for source: " + audioSourceName(source) + "...");
    TdtDecoderState fresh(s.decoderLayers());  // throws when it cannot be made
    if (s.hasStartedStreaming)
        s.failTokenStream(errorPointer(SlidingWindowTokenStreamError(SlidingWindowTokenStreamError::unavailableJob)));
    s.hasStartedStreaming = true;
    s.audioSource = source;
    s.decoderState = std::move(fresh);
    s.beginStreamingJob();

    auto promise = std::make_shared<std::promise<void>>();
    State::RecognitionTask task{CancellationToken(), promise->get_future().share()};
    s.recognizerTask = task;
    std::thread([self = state_, token = task.token, promise] {
        self->runRecognition(token);
        promise->set_value();
    }).detach();
    s.logger.info("Sliding-window ASR engine started successfully");
}

void SlidingWindowAsrManager::streamAudio(const platform::media::PCMBuffer& buffer) {
    {
        SlidingManagerLock lock(state_->mutex);
        state_->hasAcceptedAudio = true;
    }
    state_->input->send(buffer);
}

SlidingWindowSubscription<SlidingWindowTranscriptionUpdate> SlidingWindowAsrManager::transcriptionUpdates() {
    auto channel = std::make_shared<State::UpdateChannel>();
    {
        SlidingManagerLock lock(state_->mutex);
        state_->updateContinuation = channel;
    }
    std::weak_ptr<State> weak = state_;
    std::weak_ptr<State::UpdateChannel> mine = channel;
    return {channel, [weak, mine] {
                auto self = weak.lock();
                if (!self) return;
                SlidingManagerLock lock(self->mutex);
                // Only the current subscriber's end detaches it.
                if (self->updateContinuation && self->updateContinuation == mine.lock())
                    self->updateContinuation.reset();
            }};
}

SlidingWindowSubscription<SlidingWindowTokenUpdate> SlidingWindowAsrManager::tokenUpdates() {
    auto channel = std::make_shared<State::TokenChannel>();
    auto endAtOnce = [&](SlidingWindowTokenStreamError::Case c) {
        channel->fail(errorPointer(SlidingWindowTokenStreamError(c)));
        return SlidingWindowSubscription<SlidingWindowTokenUpdate>(channel, {});
    };
    std::string id;
    {
        SlidingManagerLock lock(state_->mutex);
        auto& s = *state_;
        if (s.tokenSubscriberID) return endAtOnce(SlidingWindowTokenStreamError::multipleSubscribers);
        if (s.tokenSubscriptionClosed || s.hasAcceptedAudio)
            return endAtOnce(SlidingWindowTokenStreamError::unavailableJob);
        id = uuidString();
        s.tokenSubscriberID = id;
        s.tokenContinuation = channel;
    }
    std::weak_ptr<State> weak = state_;
    return {channel, [weak, id] {
                if (auto self = weak.lock()) {
                    SlidingManagerLock lock(self->mutex);
                    self->clearTokenSubscriber(id);
                }
            }};
}

std::string SlidingWindowAsrManager::finish() {
    auto& s = *state_;
    s.logger.info("Finishing sliding-window ASR...");
    s.stopTask(false);
    SlidingManagerLock lock(s.mutex);
    if (s.processedChunks == 0 && s.lastWindowError) {
        s.logger.error("All " + std::to_string(s.failedWindowCount) +
                       " window(s) failed to process; throwing last error instead of returning an empty transcript");
        s.failTokenStream(std::make_exception_ptr(*s.lastWindowError));
        throw *s.lastWindowError;
    }
    if (s.failedWindowCount > 0)
        s.logger.warning(std::to_string(s.failedWindowCount) +
                         " window(s) failed during streaming; transcript may be missing segments");
    std::string text;
    if (!s.vocabularyBoosting && !s.accumulatedTokens.empty() && s.asrManager) {
        text = s.asrManager->convertTokensToText(s.accumulatedTokens);
    } else {
        text = sliding::appendingVolatile(s.confirmedTranscript, s.volatileTranscript);
    }
    if (s.tokenContinuation) {
        SlidingWindowTokenUpdate terminal;
        try {
            terminal = s.tokenCursor.finish();
        } catch (...) {
            s.failTokenStream(std::current_exception());
            throw;
        }
        s.tokenContinuation->send(std::move(terminal));
        s.tokenContinuation->finish();
        s.tokenContinuation.reset();
    }
    s.tokenSubscriptionClosed = true;
    s.logger.info("Final transcription: " + std::to_string(text::graphemeCount(text)) + " characters");
    return text;
}

void SlidingWindowAsrManager::reset() {
    auto& s = *state_;
    SlidingManagerLock lock(s.mutex);
    s.failTokenStream(errorPointer(Cancelled()));
    std::optional<TdtDecoderState> fresh;
    if (s.asrManager) fresh.emplace(s.decoderLayers());  // throws before anything changes
    s.volatileTranscript.clear();
    s.confirmedTranscript.clear();
    s.processedChunks = 0;
    s.failedWindowCount = 0;
    s.lastWindowError.reset();
    s.startTime = std::chrono::system_clock::now();
    s.sampleBuffer.clear();
    s.bufferStartIndex = 0;
    s.nextWindowCenterStart = 0;
    if (fresh) s.decoderState = std::move(fresh);
    s.segmentIndex = 0;
    s.lastProcessedFrame = 0;
    s.accumulatedTokens.clear();
    s.accumulatedTokenTimestamps.clear();
    s.lastWindowRenderedLastWord.reset();
    s.logger.info("SlidingWindowAsrManager reset for source: " + audioSourceName(s.audioSource));
}

void SlidingWindowAsrManager::cancel() {
    auto& s = *state_;
    {
        SlidingManagerLock lock(s.mutex);
        s.failTokenStream(errorPointer(Cancelled()));
        if (s.updateContinuation) {
            s.updateContinuation->finish();
            s.updateContinuation.reset();
        }
    }
    s.stopTask(true);
    s.logger.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
    cancel();
    std::shared_ptr<AsrManager> recogniser;
    {
        SlidingManagerLock lock(state_->mutex);
        recogniser = std::move(state_->asrManager);
        state_->asrManager.reset();
        state_->vocabulary.reset();
    }
    if (recogniser) recogniser->cleanup();
    state_->logger.info("SlidingWindowAsrManager resources cleaned up");
}

std::string SlidingWindowAsrManager::volatileTranscript() const {
    SlidingManagerLock lock(state_->mutex);
    return state_->volatileTranscript;
}

std::string SlidingWindowAsrManager::confirmedTranscript() const {
    SlidingManagerLock lock(state_->mutex);
    return state_->confirmedTranscript;
}

AudioSource SlidingWindowAsrManager::source() const {
    SlidingManagerLock lock(state_->mutex);
    return state_->audioSource;
}

const SlidingWindowAsrConfig& SlidingWindowAsrManager::config() const { return state_->config; }

int SlidingWindowAsrManager::processedChunks() const {
    SlidingManagerLock lock(state_->mutex);
    return state_->processedChunks;
}

int SlidingWindowAsrManager::failedWindowCount() const {
    SlidingManagerLock lock(state_->mutex);
    return state_->failedWindowCount;
}

}  // namespace zov::speech
