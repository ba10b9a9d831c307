#pragma once
// The consuming end of an update stream: an unbounded channel that the
// producer feeds and ends (normally or with an error). When the consumer
// drops its last copy, the producer is told through the end handler, so it
// stops feeding a stream nobody reads.
#include <functional>
#include <memory>
#include <optional>

#include "platform/dispatch/channel.hpp"

namespace zov::speech {

template <class T>
class SlidingWindowSubscription {
public:
    using Channel = platform::dispatch::Channel<T>;

    SlidingWindowSubscription(std::shared_ptr<Channel> channel, std::function<void()> onConsumerGone)
        : channel_(std::move(channel)),
          guard_(nullptr, [fn = std::move(onConsumerGone)](void*) {
              if (fn) fn();
          }) {}

    // Blocks for the next update; nullopt once the stream ended normally;
    // rethrows the error it ended with.
    std::optional<T> next() { return channel_->receive(); }
    // As next(), throwing zov::Cancelled once `cancel` is cancelled.
    std::optional<T> next(const CancellationToken& cancel) { return channel_->receive(cancel); }
    // The next update if one is queued; nullopt when none is (see isEnded()).
    std::optional<T> tryNext() { return channel_->tryReceive(); }
    bool isEnded() const { return channel_->isClosed(); }

private:
    std::shared_ptr<Channel> channel_;
    std::shared_ptr<void> guard_;
};

}  // namespace zov::speech
