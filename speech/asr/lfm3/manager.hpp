#pragma once
// The one object a user of the LFM3-Audio model holds: offline and live
// transcription over one backbone, made exclusive by a first-come busy gate.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "speech/asr/lfm3/backbone.hpp"
#include "speech/asr/lfm3/encoder.hpp"
#include "speech/asr/lfm3/mel.hpp"
#include "speech/asr/lfm3/models.hpp"
#include "speech/asr/lfm3/speech_runtime.hpp"
#include "speech/asr/lfm3/tokenizer.hpp"

namespace zov::speech {

struct LFM3AudioTranscription {
    std::string text;
    double audioDuration = 0;
    double processingTime = 0;
    std::int64_t tokenCount = 0;
    double rtfx() const { return processingTime > 0 ? audioDuration / processingTime : 0; }
};

class LFM3AudioManager {
public:
    // What a live session carries between appends.
    struct LiveState {
        explicit LiveState(LFM3AudioMelStream stream) : melStream(std::move(stream)) {}
        LFM3AudioMelStream melStream;
        LFM3AudioEncoderPlanner planner{12, 31, 32};
        LFM3AudioMelBuffer melBuffer;
        std::vector<std::int32_t> pendingIds;
        bool fresh = true;
        std::int64_t chunks = 0;
        std::vector<std::int32_t> tokens;
    };

    explicit LFM3AudioManager(const LFM3AudioModels& models);
    static std::unique_ptr<LFM3AudioManager> downloadAndLoad(
        LFM3AudioBackend backend, bool includeSpeech,
        const LFM3AudioComputeUnits& computeUnits = LFM3AudioComputeUnits::defaultUnits,
        const ProgressHandler& progressHandler = {});

    LFM3AudioBackend backend() const { return backend_; }
    bool includesSpeech() const { return includesSpeech_; }

    LFM3AudioTranscription transcribe(const std::filesystem::path& url,
                                      const std::optional<std::string>& language = std::nullopt);
    LFM3AudioTranscription transcribe(std::span<const float> samples,
                                      const std::optional<std::string>& language = std::nullopt);

    void startLiveTranscription();
    std::string appendLiveAudio(std::span<const float> samples);
    std::string finishLiveTranscription();
    std::string liveTranscript() const;
    void cancelLiveTranscription();

    // Speaks `text` as 24 kHz mono; `onAudio` gets every decoded chunk, in
    // order, from the codec thread.
    LFM3AudioSynthesis synthesize(const std::string& text, LFM3AudioVoice voice, const std::string& language,
                                  std::optional<std::uint64_t> seed, std::int64_t maxFrames,
                                  std::function<void(const std::vector<float>&)> onAudio = {});

    // For tests: the backbone both recognition paths drive, and the speech pieces (null without speech).
    LFM3AudioLanguageModel& languageModel() { return *languageModel_; }
    LFM3AudioSpeechRuntime* speechRuntime() { return speech_.get(); }
    // The system random source that seeds a synthesis given no seed (may throw).
    void setRandomSource(std::function<std::uint64_t()> source) { randomSource_ = std::move(source); }

private:
    class Gate {
    public:
        void acquire();
        void release();
        bool busy() const;

    private:
        mutable std::mutex mutex_;
        std::condition_variable turn_;
        std::uint64_t next_ = 0;     // ticket the next caller draws
        std::uint64_t serving_ = 0;  // ticket that holds the gate
    };
    struct Held {
        explicit Held(Gate& g) : gate(g) { gate.acquire(); }
        ~Held() { gate.release(); }
        Gate& gate;
    };

    std::vector<std::int32_t> transcribeSegment(std::span<const float> samples,
                                                const std::optional<std::string>& language);
    void transcribeLiveChunk(const LFM3AudioMelBuffer& chunk, bool isFinal, LiveState& state);

    LFM3AudioBackend backend_;
    bool includesSpeech_ = false;
    std::unique_ptr<LFM3AudioTokenizer> tokenizer_;
    // The model's one account: the backbone, config.json, the encoder and the
    // speech models charge it in turn. Declared before them, it outlives them.
    platform::coreml::DescribedMemory memory_{""};
    std::unique_ptr<LFM3AudioLanguageModel> languageModel_;
    std::unique_ptr<LFM3AudioCoreMLEncoder> encoder_;
    std::unique_ptr<LFM3AudioSpeechRuntime> speech_;
    LFM3AudioLogMel mel_;
    std::vector<std::int32_t> livePrompt_;
    Gate gate_;
    std::function<std::uint64_t()> randomSource_ = [] {
        std::random_device device;
        return (std::uint64_t(device()) << 32) ^ device();
    };
    // Guards `live_` and `liveGeneration_`; never held across model calls.
    mutable std::mutex liveMutex_;
    std::optional<LiveState> live_;
    std::uint64_t liveGeneration_ = 0;
};

}  // namespace zov::speech
