#pragma once
// Live transcription with the batch TDT recogniser: the stream is cut into
// overlapping windows (a centre of new audio with context before and after,
// at most 15 s), each window is decoded so that it continues the tokens of
// the earlier ones, and the window texts are stitched into a confirmed part
// and a volatile tail. Every window publishes a transcription update; one
// subscriber (who subscribes before any audio) may follow a revisable token
// stream whose final tokens never change.
//
// Calling order: construct; loadModels; optionally configureVocabularyBoosting;
// subscribe; startStreaming; streamAudio repeatedly; finish (or cancel);
// cleanup. streamAudio only queues; a recognition task of the manager's own
// converts and decodes, releasing the manager while it waits for audio, the
// recogniser or the vocabulary session, so other calls run in between.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/audio.hpp"
#include "speech/asr/boosting/session.hpp"
#include "speech/asr/streaming/sliding/config.hpp"
#include "speech/asr/streaming/sliding/errors.hpp"
#include "speech/asr/streaming/sliding/subscription.hpp"
#include "speech/asr/streaming/sliding/token_stream.hpp"
#include "speech/asr/tdt/models.hpp"
#include "speech/audio/sample_source.hpp"
#include "speech/runtime/download_types.hpp"

namespace zov::speech {

class SlidingWindowAsrManager {
public:
    explicit SlidingWindowAsrManager(SlidingWindowAsrConfig config);
    // Cancels and waits for the recognition task.
    ~SlidingWindowAsrManager();
    SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
    SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

    // A recogniser of this manager's own over a loaded (shared, read-only) set.
    void loadModels(const AsrModels& models);
    // Downloads (when missing) and loads the v3 int8 set.
    void loadModels(const std::optional<std::filesystem::path>& to, const ProgressHandler& progressHandler = {});
    void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                     const std::optional<VocabularyRescorer::Config>& config,
                                     const VocabularyBoostingSession::Thresholds& thresholds);
    std::shared_ptr<VocabularyBoostingSession> vocabularyBoosting() const;
    void setVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session);

    // Throws invalidConfiguration, ASRError::notInitialized, streamAlreadyExists
    // while the previous recognition task still runs, and a decoder state that
    // cannot be made; nothing changes then.
    void startStreaming(AudioSource source);
    void streamAudio(const platform::media::PCMBuffer& buffer);

    // A new stream per call; only the latest one receives updates.
    SlidingWindowSubscription<SlidingWindowTranscriptionUpdate> transcriptionUpdates();
    // One subscriber per manager life, before any audio; others get a stream
    // that ends at once with SlidingWindowTokenStreamError.
    SlidingWindowSubscription<SlidingWindowTokenUpdate> tokenUpdates();

    std::string finish();
    void reset();
    void cancel();
    void cleanup();

    std::string volatileTranscript() const;
    std::string confirmedTranscript() const;
    AudioSource source() const;
    const SlidingWindowAsrConfig& config() const;
    int processedChunks() const;
    int failedWindowCount() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zov::speech
