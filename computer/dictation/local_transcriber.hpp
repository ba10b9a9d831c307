#pragma once
// The system's on-device recogniser as a dictation recogniser: checks that
// recognition is authorised and the user's locale is installed, feeds the
// microphone to the analyzer, and turns its results into the session's
// stream of updates. The user's vocabulary goes to the analyzer as
// contextual words. One per dictation; its operations are serialised.
#include "computer/dictation/transcriber_update.hpp"
#include "platform/speech/speech.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zov::computer {

class LocalTranscriber : public std::enable_shared_from_this<LocalTranscriber> {
public:
    using Format = platform::speech::AudioFormat;
    // The stream, or the error that kept the analyzer from starting.
    using Started = std::variant<std::shared_ptr<TranscriberStream>, std::string>;

    // The user's locale as a BCP 47 identifier (from LC_ALL, LC_MESSAGES or
    // LANG; empty for the C locale).
    static std::string currentLocale();
    // The locale itself when it has a language code, else "en-US".
    static std::string targetLocale(const std::string& locale);

    // Authorised (asking once when the system has not asked yet) and the
    // target locale's assets installed. `done` runs on any thread.
    static void isReady(const std::string& locale, std::function<void(bool)> done);
    template <class Token>
    static auto asyncIsReady(const std::string& locale, Token&& token) {
        return asio::async_initiate<Token, void(bool)>(
            [locale](auto handler) {
                auto h = std::make_shared<decltype(handler)>(std::move(handler));
                isReady(locale, [h](bool ready) {
                    auto ex = asio::get_associated_executor(*h);
                    asio::post(ex, [h, ready] { (*h)(ready); });
                });
            },
            token);
    }
    // Downloads and installs the target locale's assets (blocks; run it off
    // the main thread). Failures are ignored.
    static void prepare(const std::string& locale);
    // The same against a framework taken when the work was handed out, so a
    // thread that starts late still installs where it was asked to.
    static void prepare(const std::string& locale, const std::shared_ptr<platform::speech::SpeechFramework>& framework);

    static std::shared_ptr<LocalTranscriber> make() { return std::shared_ptr<LocalTranscriber>(new LocalTranscriber()); }

    // Builds and starts the analyzer (on a thread of its own); `done` gets
    // the update stream or the start's error, on that thread.
    void start(const std::string& locale, std::vector<std::string> vocabulary, std::function<void(Started)> done);
    template <class Token>
    auto asyncStart(const std::string& locale, std::vector<std::string> vocabulary, Token&& token) {
        return asio::async_initiate<Token, void(Started)>(
            [self = shared_from_this(), locale, vocabulary = std::move(vocabulary)](auto handler) mutable {
                auto h = std::make_shared<decltype(handler)>(std::move(handler));
                self->start(locale, std::move(vocabulary), [h](Started started) {
                    auto ex = asio::get_associated_executor(*h);
                    asio::post(ex, [h, started = std::move(started)]() mutable { (*h)(std::move(started)); });
                });
            },
            token);
    }
    // The audio format the analyzer wants, once started (none when it named none).
    std::optional<Format> inputFormat();
    // Any thread, never waits: the samples go to the analyzer in the order
    // of the calls; dropped before start and after finish or cancel.
    void append(const float* samples, std::size_t frames);
    // Ends the input; the analyzer finishes what it has and the stream ends
    // after its last results. Runs on a thread of its own.
    void finish();
    // Stops everything at once; the stream ends without further results.
    void cancel();

private:
    LocalTranscriber() = default;
    std::mutex mutex_;
    std::shared_ptr<platform::speech::Analyzer> analyzer_;
    bool continuation_ = false;  // the analyzer takes input
    std::shared_ptr<TranscriberStream> reader_;
    std::shared_ptr<std::atomic<bool>> readerCancelled_;
    std::optional<Format> inputFormat_;
};

}  // namespace zov::computer
