#include "speech/asr/streaming/sliding/session.hpp"

namespace zov::speech {

namespace {

// Runs `make` for a source unless a creation for it is already under way, in
// which case that one's result (or failure) is shared. `store` runs under the
// lock with the made object.
template <class T, class Make, class Store>
std::shared_ptr<T> createOnce(std::mutex& mutex, std::map<AudioSource, std::shared_future<std::shared_ptr<T>>>& pending,
                              AudioSource source, Make make, Store store) {
    std::promise<std::shared_ptr<T>> promise;
    {
        std::unique_lock lock(mutex);
        if (auto it = pending.find(source); it != pending.end()) {
            auto waiting = it->second;
            lock.unlock();
            return waiting.get();
        }
        pending[source] = promise.get_future().share();
    }
    try {
        std::shared_ptr<T> made = make();
        std::lock_guard lock(mutex);
        store(made);
        pending.erase(source);
        promise.set_value(made);
        return made;
    } catch (...) {
        std::lock_guard lock(mutex);
        pending.erase(source);
        promise.set_exception(std::current_exception());
        throw;
    }
}

}  // namespace

SlidingWindowAsrSession::SlidingWindowAsrSession() { logger_.info("Created new SlidingWindowAsrSession"); }

SlidingWindowAsrSession::~SlidingWindowAsrSession() = default;

void SlidingWindowAsrSession::loadModels() {
    std::lock_guard load(loadMutex_);
    {
        std::lock_guard lock(mutex_);
        if (loadedModels_) {
            logger_.info("Models already loaded, skipping initialization");
            return;
        }
    }
    logger_.info("Loading ASR models for session...");
    const auto units = AsrModels::defaultConfiguration().computeUnits;
    const auto folder =
        AsrModels::download(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, units);
    auto models = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, units);
    {
        std::lock_guard lock(mutex_);
        loadedModels_ = std::move(models);
    }
    logger_.info("ASR models loaded successfully");
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::createStream(AudioSource source,
                                                                               const SlidingWindowAsrConfig& config) {
    const std::string name = audioSourceName(source);
    {
        std::lock_guard lock(mutex_);
        if (auto it = streams_.find(source); it != streams_.end()) {
            logger_.warning("Stream already exists for source: " + name + ". Returning existing stream.");
            return it->second;
        }
    }
    return createOnce<SlidingWindowAsrManager>(
        mutex_, pendingStreams_, source,
        [&] {
            std::optional<AsrModels> models = loadedModels();
            if (!models) {
                loadModels();
                models = loadedModels();
            }
            if (!models) throw SlidingWindowAsrError::modelsNotLoaded();
            logger_.info("Creating new stream for source: " + name);
            auto stream = std::make_shared<SlidingWindowAsrManager>(config);
            stream->loadModels(*models);
            stream->startStreaming(source);
            return stream;
        },
        [&](const std::shared_ptr<SlidingWindowAsrManager>& stream) { streams_[source] = stream; });
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) const {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(source);
    return it == streams_.end() ? nullptr : it->second;
}

void SlidingWindowAsrSession::removeStream(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (streams_.erase(source)) logger_.info("Removed stream for source: " + audioSourceName(source));
}

std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::activeStreams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::createEngine(StreamingModelVariant variant,
                                                                           AudioSource source) {
    const std::string name = audioSourceName(source);
    {
        std::lock_guard lock(mutex_);
        if (auto it = engines_.find(source); it != engines_.end()) {
            logger_.warning("Engine already exists for source: " + name + ". Returning existing engine.");
            return it->second;
        }
    }
    return createOnce<StreamingAsrManager>(
        mutex_, pendingEngines_, source,
        [&] {
            logger_.info("Creating " + variant.displayName() + " engine for source: " + name);
            std::shared_ptr<StreamingAsrManager> engine = variant.createManager(std::nullopt);
            engine->loadModels();
            return engine;
        },
        [&](const std::shared_ptr<StreamingAsrManager>& engine) { engines_[source] = engine; });
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) const {
    std::lock_guard lock(mutex_);
    auto it = engines_.find(source);
    return it == engines_.end() ? nullptr : it->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (engines_.erase(source)) logger_.info("Removed engine for source: " + audioSourceName(source));
}

void SlidingWindowAsrSession::cleanup() {
    logger_.info("Cleaning up SlidingWindowAsrSession...");
    decltype(streams_) streams;
    decltype(engines_) engines;
    {
        std::lock_guard lock(mutex_);
        streams = streams_;
        engines = engines_;
    }
    for (const auto& [source, stream] : streams) {
        stream->cancel();
        logger_.info("Cancelled stream for source: " + audioSourceName(source));
    }
    for (const auto& [source, engine] : engines) {
        try {
            engine->reset();
        } catch (...) {
        }
        logger_.info("Reset engine for source: " + audioSourceName(source));
    }
    std::lock_guard lock(mutex_);
    streams_.clear();
    engines_.clear();
    loadedModels_.reset();
    logger_.info("SlidingWindowAsrSession cleanup complete");
}

std::optional<AsrModels> SlidingWindowAsrSession::loadedModels() const {
    std::lock_guard lock(mutex_);
    return loadedModels_;
}

}  // namespace zov::speech
