#pragma once
// Cooperative cancellation shared by every long operation.
//
// A CancellationToken is a shared handle: copies observe and trigger the same
// cancellation. Work checks it (checkCancelled throws zov::Cancelled), sleeps on
// it (sleepFor wakes early and throws), or registers callbacks that run once
// when it is cancelled. A child token is cancelled with its parent but can also
// be cancelled alone.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base/error.hpp"

namespace zov {

class CancellationToken;

namespace detail {
struct CancellationState;
}

// Keeps an onCancel callback registered; destroying or resetting it deregisters.
// Deregistration waits for the callback if it is running on another thread, so
// whatever the callback touches may be destroyed right after.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration&& other) noexcept;
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;
    ~CancellationRegistration();

    // Deregisters now (no-op when empty or already run).
    void reset();
    // Leaves the callback registered for the token's lifetime.
    void release();
    bool active() const { return id_ != 0; }

private:
    friend class CancellationToken;
    CancellationRegistration(std::weak_ptr<detail::CancellationState> state, std::uint64_t id)
        : state_(std::move(state)), id_(id) {}
    std::weak_ptr<detail::CancellationState> state_;
    std::uint64_t id_ = 0;
};

class CancellationToken {
public:
    // A fresh token that nothing has cancelled.
    CancellationToken();

    // Cancels this token and its children. Registered callbacks run on the
    // calling thread, each once; later calls do nothing.
    void cancel() const;
    bool isCancelled() const;
    // Throws zov::Cancelled when cancelled.
    void checkCancelled() const;

    // Runs `callback` once when the token is cancelled; at once (on this thread)
    // when it already is, in which case the returned registration is empty.
    // Callbacks must not throw; an exception escaping one is swallowed.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> callback) const;

    // Sleeps for `duration`, waking early and throwing zov::Cancelled when the
    // token is (or becomes) cancelled.
    void sleepFor(std::chrono::steady_clock::duration duration) const;
    template <class Rep, class Period>
    void sleep(std::chrono::duration<Rep, Period> d) const {
        sleepFor(std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
    }
    // Waits until cancelled or until `deadline`; true when cancelled. Never throws.
    bool waitUntil(std::chrono::steady_clock::time_point deadline) const;

    // A new token cancelled whenever this one is; cancelling the child leaves
    // this one alone.
    CancellationToken child() const;

    // True when both handles share one cancellation.
    bool operator==(const CancellationToken& other) const { return state_ == other.state_; }

private:
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::CancellationState> state_;
};

}  // namespace zov
