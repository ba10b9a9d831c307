#pragma once
// Several live sources (microphone, system audio) in one process: the TDT
// model set is loaded once and shared read-only by one sliding-window stream
// per source; beside it a source may keep one streaming engine of any
// variant, which loads its own models. Creations for one source that overlap
// in time give one object.
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "speech/asr/streaming/sliding/manager.hpp"
#include "speech/asr/streaming/streaming_model_variant.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

class SlidingWindowAsrSession {
public:
    SlidingWindowAsrSession();
    ~SlidingWindowAsrSession();
    SlidingWindowAsrSession(const SlidingWindowAsrSession&) = delete;
    SlidingWindowAsrSession& operator=(const SlidingWindowAsrSession&) = delete;

    // Downloads (when missing) and loads the v3 int8 set once.
    void loadModels();
    std::shared_ptr<SlidingWindowAsrManager> createStream(AudioSource source, const SlidingWindowAsrConfig& config);
    std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source) const;
    void removeStream(AudioSource source);
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> activeStreams() const;

    std::shared_ptr<StreamingAsrManager> createEngine(StreamingModelVariant variant, AudioSource source);
    std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source) const;
    void removeEngine(AudioSource source);

    // Cancels the streams, resets the engines, forgets both and the models.
    void cleanup();

    std::optional<AsrModels> loadedModels() const;

private:
    AppLogger logger_{"SlidingWindowSession"};
    mutable std::mutex mutex_;
    std::mutex loadMutex_;  // one load at a time; held while loading
    std::optional<AsrModels> loadedModels_;
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams_;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines_;
    std::map<AudioSource, std::shared_future<std::shared_ptr<SlidingWindowAsrManager>>> pendingStreams_;
    std::map<AudioSource, std::shared_future<std::shared_ptr<StreamingAsrManager>>> pendingEngines_;
};

}  // namespace zov::speech
