#pragma once
// Questions zov-computer asks the host: an event {"event":"sysdictation","op",
// "request":<UUID>, ...} goes out through answer(), and the host's
// "system_dictation_tidied" action brings the text back. Each question waits
// under its own time-out; a late or unknown answer is ignored.
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/asio.hpp"

namespace zov::computer {

class HostRoundTrips {
public:
    using Completion = std::function<void(std::optional<std::string>)>;

    // Round trips that complete on the process's main queue, timed by the
    // main clock (MainClock::shared(), virtual in tests).
    static HostRoundTrips& shared();
    // Completions on `executor`; time-outs on its steady timers, or on the
    // main clock when `mainClock` is set (the clock is then used on the
    // executor's thread only).
    explicit HostRoundTrips(asio::any_io_executor executor, bool mainClock = false);

    // Sends the question and calls `done` once, on the executor: with the answer,
    // or absent after `timeoutSeconds`. Returns the request id.
    std::string ask(const std::string& op, nlohmann::json extra, double timeoutSeconds, Completion done);

    // The same as a completion token form, for coroutines on the executor:
    // `auto text = co_await trips.asyncAsk("tidy", {...}, 8, asio::use_awaitable);`
    template <class Token>
    auto asyncAsk(const std::string& op, nlohmann::json extra, double timeoutSeconds, Token&& token) {
        return asio::async_initiate<Token, void(std::optional<std::string>)>(
            [this, op, timeoutSeconds](auto handler, nlohmann::json extra) {
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                ask(op, std::move(extra), timeoutSeconds,
                    [shared](std::optional<std::string> text) { (*shared)(std::move(text)); });
            },
            token, std::move(extra));
    }

    // Hands an answer to the question waiting under `request`. The text is
    // trimmed of white space and line breaks; empty counts as absent. False
    // when nothing was waiting (unknown or already answered).
    bool resolve(const std::string& request, const std::optional<std::string>& text);

    std::size_t pendingCount();

private:
    struct Pending {
        Completion done;
        std::shared_ptr<asio::steady_timer> timer;
    };
    void expire(const std::string& request);
    asio::any_io_executor executor_;
    bool mainClock_ = false;
    std::mutex mutex_;
    std::map<std::string, Pending> pending_;
};

}  // namespace zov::computer
