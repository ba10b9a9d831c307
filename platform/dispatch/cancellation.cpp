#include "platform/dispatch/cancellation.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace zov {
namespace detail {

struct CancellationState {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks;
    // The callback being run by cancel(), and the thread running it.
    std::uint64_t runningId = 0;
    std::thread::id runningThread;
    // Link to the parent's callback list; dropped with this state.
    CancellationRegistration parentLink;

    void cancel() {
        std::unique_lock lock(mutex);
        if (cancelled) return;
        cancelled = true;
        changed.notify_all();
        runningThread = std::this_thread::get_id();
        while (!callbacks.empty()) {
            auto it = callbacks.begin();
            runningId = it->first;
            auto fn = std::move(it->second);
            callbacks.erase(it);
            lock.unlock();
            try {
                fn();
            } catch (...) {
                // A cancellation callback has nobody to report to.
            }
            fn = nullptr;
            lock.lock();
            runningId = 0;
            changed.notify_all();
        }
    }

    void deregister(std::uint64_t id) {
        std::unique_lock lock(mutex);
        if (callbacks.erase(id) > 0) return;
        if (runningId == id && runningThread != std::this_thread::get_id()) {
            changed.wait(lock, [&] { return runningId != id; });
        }
    }
};

}  // namespace detail

CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
    other.id_ = 0;
}

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

CancellationRegistration::~CancellationRegistration() { reset(); }

void CancellationRegistration::reset() {
    if (id_ == 0) return;
    if (auto state = state_.lock()) state->deregister(id_);
    state_.reset();
    id_ = 0;
}

void CancellationRegistration::release() {
    state_.reset();
    id_ = 0;
}

CancellationToken::CancellationToken() : state_(std::make_shared<detail::CancellationState>()) {}

void CancellationToken::cancel() const { state_->cancel(); }

bool CancellationToken::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

void CancellationToken::checkCancelled() const {
    if (isCancelled()) throw Cancelled();
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> callback) const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled) {
            auto id = state_->nextId++;
            state_->callbacks.emplace(id, std::move(callback));
            return CancellationRegistration(state_, id);
        }
    }
    try {
        callback();
    } catch (...) {
    }
    return {};
}

void CancellationToken::sleepFor(std::chrono::steady_clock::duration duration) const {
    if (waitUntil(std::chrono::steady_clock::now() + duration)) throw Cancelled();
}

bool CancellationToken::waitUntil(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_until(lock, deadline, [&] { return state_->cancelled; });
}

CancellationToken CancellationToken::child() const {
    CancellationToken child;
    std::weak_ptr<detail::CancellationState> weak = child.state_;
    auto link = onCancel([weak] {
        if (auto s = weak.lock()) s->cancel();
    });
    // Stored under the child's lock: a parent cancelling right now may be
    // running the link already, which is fine (the child is then cancelled).
    std::lock_guard lock(child.state_->mutex);
    child.state_->parentLink = std::move(link);
    return child;
}

}  // namespace zov
