#include "computer/dictation/parakeet_transcriber.hpp"

#include <bit>
#include <cstring>

namespace zov::computer {

static_assert(std::endian::native == std::endian::little, "samples go up as they lie in memory");

void ParakeetTranscriber::ready(std::function<void(std::shared_ptr<ParakeetTranscriber>)> done,
                                std::shared_ptr<SpeechEngine> engine) {
    if (!engine->supported()) {
        done(nullptr);
        return;
    }
    engine->running([engine, done](std::shared_ptr<SpeechEngine> running) {
        if (running) {
            done(std::make_shared<ParakeetTranscriber>(running));
            return;
        }
        engine->warm();
        done(nullptr);
    });
}

std::shared_ptr<TranscriberStream> ParakeetTranscriber::start(const std::vector<std::string>& vocabulary) {
    auto stream = std::make_shared<TranscriberStream>();
    continuation_ = stream;
    engine_->begin(vocabulary, [stream](const SpeechEngine::Event& event) {
        switch (event.kind) {
            case SpeechEngine::EventKind::partial: stream->yield({event.text, false}); break;
            case SpeechEngine::EventKind::final: stream->yield({event.text, true}); break;
            case SpeechEngine::EventKind::done: stream->finish(); break;
        }
    });
    return stream;
}

void ParakeetTranscriber::append(const float* samples, std::size_t frames) {
    if (!samples || frames == 0) return;
    engine_->sendAudio(std::string_view(reinterpret_cast<const char*>(samples), frames * sizeof(float)));
}

void ParakeetTranscriber::finish() { engine_->send({{"op", "finish"}}); }

void ParakeetTranscriber::cancel() {
    engine_->dropHandler();
    engine_->scheduleIdleStop();
    engine_->send({{"op", "cancel"}});
    if (continuation_) continuation_->finish();
}

}  // namespace zov::computer
