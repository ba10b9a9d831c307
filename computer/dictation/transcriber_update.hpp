#pragma once
// What the local recognisers report: a guess that later updates replace, or
// settled text; and the stream that carries those reports from a
// recogniser's thread to the session's reader on the main queue.
#include "platform/base/asio.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zov::computer {

struct TranscriberUpdate {
    std::string text;
    bool isFinal = false;
    bool operator==(const TranscriberUpdate&) const = default;
};

// Unbounded: yield() and finish() from any thread never block; next() hands
// the updates in order, then nothing once the stream is finished.
class TranscriberStream {
public:
    // False once finished (the update is dropped).
    bool yield(TranscriberUpdate update);
    void finish();
    bool isFinished();

    // The next update, or absent at the end; `done` runs on its own thread
    // when an update is queued, else on the thread that yields or finishes.
    void next(std::function<void(std::optional<TranscriberUpdate>)> done);
    template <class Token>
    auto asyncNext(Token&& token) {
        return asio::async_initiate<Token, void(std::optional<TranscriberUpdate>)>(
            [this](auto handler) {
                auto h = std::make_shared<decltype(handler)>(std::move(handler));
                next([h](std::optional<TranscriberUpdate> update) {
                    auto ex = asio::get_associated_executor(*h);
                    asio::post(ex, [h, update = std::move(update)]() mutable { (*h)(std::move(update)); });
                });
            },
            token);
    }

private:
    void deliver(std::unique_lock<std::mutex>& lock);
    std::mutex mutex_;
    std::deque<TranscriberUpdate> items_;
    bool finished_ = false;
    std::function<void(std::optional<TranscriberUpdate>)> waiter_;
};

}  // namespace zov::computer
