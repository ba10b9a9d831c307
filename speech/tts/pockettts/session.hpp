#pragma once
// Text that arrives over time becomes one continuous stream of 24 kHz frames
// in one voice. Each text is cut into chunks that fit the cache; each chunk is
// conditioned on the voice and its tokens and generates frames until the end
// of speech. The Mimi decoder state and the generator run on across chunks, so
// the audio is continuous. Generation runs on the session's own thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/channel.hpp"
#include "speech/tts/pockettts/flow_sampling.hpp"
#include "speech/tts/pockettts/kv_cache.hpp"
#include "speech/tts/pockettts/layer_keys.hpp"
#include "speech/tts/pockettts/mimi_decoder.hpp"
#include "speech/tts/pockettts/state_engine.hpp"
#include "speech/tts/pockettts/types.hpp"
#include "speech/tts/pockettts/voice_data.hpp"

namespace zov::speech {

class PocketTtsModelStore;

namespace PocketTtsSynthesizer {
struct AudioFrame {
    std::vector<float> samples;
    std::int64_t frameIndex = 0;
    std::int64_t chunkIndex = 0;
    std::int64_t chunkCount = 0;
    std::optional<std::int64_t> utteranceIndex;
};
}  // namespace PocketTtsSynthesizer

// The reading end of a session's frames: blocks for the next frame, ends with
// nullopt, or rethrows the failure that ended generation. Dropping it before
// the end tells the session its reader is gone, which cancels generation.
class FrameStream {
public:
    using Frame = PocketTtsSynthesizer::AudioFrame;
    FrameStream() = default;
    FrameStream(std::shared_ptr<platform::dispatch::Channel<Frame>> channel, std::function<void()> onConsumerGone)
        : channel_(std::move(channel)), onConsumerGone_(std::move(onConsumerGone)) {}
    FrameStream(FrameStream&& other) noexcept { *this = std::move(other); }
    FrameStream& operator=(FrameStream&& other) noexcept;
    FrameStream(const FrameStream&) = delete;
    FrameStream& operator=(const FrameStream&) = delete;
    ~FrameStream() { release(); }

    std::optional<Frame> next();
    // As next(), but throws zov::Cancelled once `cancel` is cancelled.
    std::optional<Frame> next(const CancellationToken& cancel);
    // Something that must outlive the reading (the generation behind it); it is
    // released after the consumer-gone hook has run.
    void keepAlive(std::shared_ptr<void> owner) { owner_ = std::move(owner); }

private:
    void release() noexcept;
    std::shared_ptr<platform::dispatch::Channel<Frame>> channel_;
    std::function<void()> onConsumerGone_;
    std::shared_ptr<void> owner_;
    bool ended_ = false;
};

// What both session kinds share: texts in, frames out, the cancellation of
// their generation thread.
struct PocketTtsSessionIO {
    platform::dispatch::Channel<std::string> texts;
    std::shared_ptr<platform::dispatch::Channel<PocketTtsSynthesizer::AudioFrame>> frames =
        std::make_shared<platform::dispatch::Channel<PocketTtsSynthesizer::AudioFrame>>();
    CancellationToken cancelled;
    bool framesHandedOut = false;
};

// A session's generation thread over its streams. Destroying it finishes the
// text input and waits for the queued texts (it does not cancel).
class PocketTtsSessionRunner {
public:
    explicit PocketTtsSessionRunner(std::shared_ptr<PocketTtsSessionIO> io) : io_(std::move(io)) {}
    ~PocketTtsSessionRunner();
    PocketTtsSessionRunner(const PocketTtsSessionRunner&) = delete;
    PocketTtsSessionRunner& operator=(const PocketTtsSessionRunner&) = delete;

    // Handed out once (later calls get a stream that ends at once); dropping
    // it before its end cancels generation.
    FrameStream frames();
    void enqueue(std::string text) { io_->texts.send(std::move(text)); }
    void finish() { io_->texts.finish(); }
    // Stops generation at its next check and waits until it has stopped.
    void cancel();
    // Runs `body` on the generation thread; later calls do nothing.
    void start(std::function<void()> body);

private:
    std::shared_ptr<PocketTtsSessionIO> io_;
    std::mutex mutex_;
    std::thread thread_;
};

class PocketTtsSession {
public:
    using MLModel = platform::coreml::MLModel;

    struct CacheModels {
        MLModel condModel;
        std::optional<MLModel> condPrefillModel;
        bool useCondPrefill = false;
        MLModel stepModel;
        MLModel flowModel;
        PocketTtsLayerKeys condLayerKeys;
        std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
        PocketTtsLayerKeys flowlmLayerKeys;
    };

    // A cache session: the voice already conditioned into `voiceKVSnapshot`.
    PocketTtsSession(PocketTtsSynthesizer::KVCacheState voiceKVSnapshot, PocketTtsSynthesizer::MimiState mimiState,
                     PocketTtsConstantsBundle constants, CacheModels models, MLModel mimiModel,
                     PocketTtsMimiKeys mimiKeys, platform::coreml::MLMultiArray bosEmb, float temperature,
                     std::uint64_t seed, PocketTtsLanguage language, std::int64_t maxTokensPerChunk);
    // A state session: the voice is conditioned inside the stateful model on first use.
    PocketTtsSession(PocketTtsStateModels stateModels, PocketTtsVoiceData voiceData,
                     PocketTtsSynthesizer::MimiState mimiState, PocketTtsConstantsBundle constants, MLModel mimiModel,
                     PocketTtsMimiKeys mimiKeys, platform::coreml::MLMultiArray bosEmb, float temperature,
                     std::uint64_t seed, PocketTtsLanguage language, std::int64_t maxTokensPerChunk);
    // Finishes the text stream and waits for the queued texts (it does not cancel).
    ~PocketTtsSession() = default;
    PocketTtsSession(const PocketTtsSession&) = delete;
    PocketTtsSession& operator=(const PocketTtsSession&) = delete;

    // The frames; handed out once (later calls get a stream that ends at once).
    FrameStream frames();
    void enqueue(std::string text);
    void finish();
    // Stops generation at its next check and waits until it has stopped.
    void cancel();
    // Starts the generation thread; later calls do nothing.
    void start();

    std::int64_t maxTokensPerChunk() const;
    std::int64_t voiceCachePosition() const;

private:
    struct Core;
    std::shared_ptr<Core> core_;
    PocketTtsSessionRunner runner_;
};

namespace PocketTtsSynthesizer {
// Sessions over a loaded store: the cache placements and the stateful one.
std::unique_ptr<PocketTtsSession> makeSession(PocketTtsModelStore& store, const PocketTtsVoiceData& voiceData,
                                              std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                              PocketTtsLanguage language);
std::unique_ptr<PocketTtsSession> makeStateSession(PocketTtsModelStore& store, const PocketTtsVoiceData& voiceData,
                                                   std::optional<float> temperature,
                                                   std::optional<std::uint64_t> seed, PocketTtsLanguage language,
                                                   std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
}  // namespace PocketTtsSynthesizer

}  // namespace zov::speech
