#pragma once
// zov-speech's request loop ("zov-speech dictate") as a child process:
// request lines of JSON go to its standard input, reply lines come back on
// its standard output. The speech stays on this machine.
//
// SpeechEngine owns zov-computer's one long-lived child: it is warmed at
// start-up, serves one dictation at a time and file requests, and is ended
// after 900 s without use. SpeechEngineClient runs a child for one request.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/asio.hpp"

namespace zov::platform::defaults {
class UserDefaults;
}
namespace zov::platform::process {
class ChildProcess;
}

namespace zov::computer {

class SpeechEngineClient {
public:
    // The zov-speech program in the folder of the running program, when
    // there is one.
    static std::optional<std::filesystem::path> besideThisProgram();

    explicit SpeechEngineClient(std::filesystem::path program) : program_(std::move(program)) {}

    // Starts the engine, sends the request and returns the first reply whose
    // "type" is `replyType` or "error". Throws zov::Error when the engine
    // cannot be started or ends without replying.
    nlohmann::json request(const nlohmann::json& request, const std::string& replyType) const;

private:
    std::filesystem::path program_;
};

// Work scheduled for later on a background thread; cancel() before it runs
// keeps it from running. Safe from any thread.
class DelayedWork {
public:
    virtual ~DelayedWork() = default;
    virtual void cancel() = 0;
};
using DelayScheduler = std::function<std::shared_ptr<DelayedWork>(double seconds, std::function<void()> work)>;
// Steady timers on the shared thread pool.
DelayScheduler backgroundScheduler();

class SpeechEngine : public std::enable_shared_from_this<SpeechEngine> {
public:
    enum class EventKind { partial, final, done };
    struct Event {
        EventKind kind;
        std::string text;
    };
    using Handler = std::function<void(const Event&)>;
    enum class Traffic { sent, handled, ended };

    struct Options {
        // Where zov-speech lies (absent: nowhere); asked afresh on every use.
        std::function<std::optional<std::filesystem::path>()> binaryURL;
        DelayScheduler schedule;
        // zov-computer's defaults when null.
        platform::defaults::UserDefaults* defaults = nullptr;
        double readyWait = 2.0;
        double idleStop = 900.0;
        // Told of each request line as it goes to the child, of each reply
        // line once it has been handled, and of the child's end (tests).
        std::function<void(Traffic, const std::string& line)> watch;
    };

    // The one engine of the process: zov-speech beside our own executable.
    static std::shared_ptr<SpeechEngine> shared();
    static std::shared_ptr<SpeechEngine> make(Options options);
    ~SpeechEngine();

    // The zov-speech file beside the resolved executable of this process.
    static std::filesystem::path binaryURL();
    // zov-speech is an executable file.
    bool supported() const;
    // supported() and the engine has been seen to work ("speechEngineInstalled").
    bool canTranscribeRecordings() const;

    // Starts the child unless it runs or is starting.
    void warm();
    // The engine once its child is ready, or null: at once when ready; null at
    // once when the engine has never been seen to work (the child is not
    // started then); otherwise after the child's "ready" or readyWait seconds.
    // `done` runs on whichever thread settles it.
    void running(std::function<void(std::shared_ptr<SpeechEngine>)> done);
    template <class Token>
    auto asyncRunning(Token&& token) {
        return asio::async_initiate<Token, void(std::shared_ptr<SpeechEngine>)>(
            [this](auto handler) {
                auto h = std::make_shared<decltype(handler)>(std::move(handler));
                running([h](std::shared_ptr<SpeechEngine> engine) {
                    auto ex = asio::get_associated_executor(*h);
                    asio::post(ex, [h, engine] { (*h)(engine); });
                });
            },
            token);
    }

    // Installs the dictation's handler (replacing any earlier one), cancels a
    // pending idle stop and sends "start".
    void begin(const std::vector<std::string>& vocabulary, Handler handler);
    // One request line; dropped when no child runs or it cannot be written.
    void send(const nlohmann::json& request);
    // One "audio" line of little-endian 32-bit float samples.
    void sendAudio(std::string_view bytes);
    // That line, newline included.
    static std::string audioLine(std::string_view bytes);
    // Moves the whole lines at the start of `buffer` out of it (without their
    // newlines); a partial last line stays for the next read.
    static std::vector<std::string> takeLines(std::string& buffer);
    // Forgets the handler and arms the idle stop.
    void end();
    // Forgets the handler without calling it.
    void dropHandler();
    // Splits a recording into paragraphs: the whole "paragraphs" reply, or
    // absent after an error or the child's end (and at once when no child runs).
    void paragraphs(const std::filesystem::path& file, std::function<void(std::optional<nlohmann::json>)> done);
    // Arms the idle stop afresh.
    void scheduleIdleStop();

    // For tests and diagnostics.
    bool isReady() const;
    bool isWarming() const;
    std::optional<int> childPid() const;
    bool hasHandler() const;

private:
    explicit SpeechEngine(Options options);
    void launch();
    void resumeWaiters(bool ready);
    void resolveFile(const std::string& id, std::optional<nlohmann::json> reply);
    // Each launch has its own generation; what an older child says is ignored.
    void output(std::uint64_t generation, std::string_view bytes);
    void handleLine(std::uint64_t generation, const std::string& line);
    void terminated(std::uint64_t generation);
    void writeLine(const std::string& line);
    platform::defaults::UserDefaults& defaults() const;

    Options options_;
    mutable std::mutex lock_;
    std::shared_ptr<platform::process::ChildProcess> process_;
    std::string buffer_;
    bool ready_ = false;
    bool warming_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t endedGeneration_ = 0;
    std::vector<std::function<void(bool)>> waiters_;
    Handler handler_;
    std::shared_ptr<DelayedWork> idleTimer_;
    std::map<std::string, std::function<void(std::optional<nlohmann::json>)>> fileWaiters_;
};

}  // namespace zov::computer
