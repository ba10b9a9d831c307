// The session's side of the on-device recogniser: start it with the user's
// vocabulary, read its updates, and open the microphone in its format.
#include "computer/dictation/system_dictation.hpp"
#include "computer/dictation/vocabulary.hpp"
#include "platform/base/error.hpp"

namespace zov::computer {

asio::awaitable<void> SystemDictation::startLocal() {
    auto transcriber = LocalTranscriber::make();
    auto starting = transcriber->asyncStart(LocalTranscriber::currentLocale(), DictationVocabulary::shared().current(),
                                            asio::use_awaitable);
    auto started = co_await std::move(starting);
    if (auto* error = std::get_if<std::string>(&started)) throw zov::Error(*error);
    onDevice_ = transcriber;
    consume(std::get<std::shared_ptr<TranscriberStream>>(started));
    try {
        auto format = transcriber->inputFormat();
        if (!format || !(format->sampleRate > 0) || !std::isfinite(format->sampleRate))
            throw zov::Error("No usable speech format.");
        const double rate = format->sampleRate;
        std::weak_ptr<LocalTranscriber> weakT = transcriber;
        auto feed = [weakT](const float* samples, std::size_t n) {
            if (auto t = weakT.lock()) t->append(samples, n);
        };
        openLocalMicrophone(feed, rate);
        std::weak_ptr<SystemDictation> weak = weak_from_this();
        reopenMicrophone_ = [weak, feed, rate] {
            if (auto self = weak.lock()) self->openLocalMicrophone(feed, rate);
        };
    } catch (...) {
        // Without its microphone the recogniser is of no use: it goes at once,
        // so only the next recogniser's updates are typed.
        transcriber->cancel();
        onDevice_.reset();
        localReader_ = 0;
        throw;
    }
}

}  // namespace zov::computer
