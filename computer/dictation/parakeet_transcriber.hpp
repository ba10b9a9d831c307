#pragma once
// The session's face on zov-speech's dictation server: the engine's events as
// a stream of updates, the microphone's audio sent up as it comes.
#include "computer/core/speech_engine.hpp"
#include "computer/dictation/transcriber_update.hpp"

#include <memory>
#include <string>
#include <vector>

namespace zov::computer {

class ParakeetTranscriber {
public:
    // 32-bit float samples, 16,000 Hz, one channel.
    static constexpr double sampleRate = 16000;
    static constexpr int channels = 1;

    // A transcriber bound to a ready engine, or null (a supported engine is
    // then started in the background). `done` runs on whichever thread settles it.
    static void ready(std::function<void(std::shared_ptr<ParakeetTranscriber>)> done,
                      std::shared_ptr<SpeechEngine> engine = SpeechEngine::shared());
    template <class Token>
    static auto asyncReady(Token&& token, std::shared_ptr<SpeechEngine> engine = SpeechEngine::shared()) {
        return asio::async_initiate<Token, void(std::shared_ptr<ParakeetTranscriber>)>(
            [engine](auto handler) {
                auto h = std::make_shared<decltype(handler)>(std::move(handler));
                ready(
                    [h](std::shared_ptr<ParakeetTranscriber> t) {
                        auto ex = asio::get_associated_executor(*h);
                        asio::post(ex, [h, t] { (*h)(t); });
                    },
                    engine);
            },
            token);
    }

    explicit ParakeetTranscriber(std::shared_ptr<SpeechEngine> engine) : engine_(std::move(engine)) {}

    // Opens a dictation on the engine; the stream ends when the server is done,
    // the child ends, or cancel() runs.
    std::shared_ptr<TranscriberStream> start(const std::vector<std::string>& vocabulary);
    // Sends samples in `format`; any thread (the audio thread). Nothing for none.
    void append(const float* samples, std::size_t frames);
    // Asks the server for the last words; the stream ends with its "done".
    void finish();
    // Drops the dictation at once and ends the stream.
    void cancel();

    const std::shared_ptr<SpeechEngine>& engine() const { return engine_; }

private:
    std::shared_ptr<SpeechEngine> engine_;
    std::shared_ptr<TranscriberStream> continuation_;
};

}  // namespace zov::computer
