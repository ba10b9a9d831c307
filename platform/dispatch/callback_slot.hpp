#pragma once
// A replaceable callback that other threads call. Replacing or clearing it
// waits for every call into the old callback that another thread has begun,
// so once set() returns nothing runs the old callback any more and its owner
// may go. A call that replaces the callback from inside itself cannot wait for
// itself; only that one call may still be running.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zov::platform::dispatch {

template <class Signature>
class CallbackSlot;

template <class... Args>
class CallbackSlot<void(Args...)> {
public:
    using Callback = std::function<void(Args...)>;

    // An empty callback clears the slot.
    void set(Callback callback) {
        std::shared_ptr<const Callback> old;
        {
            std::unique_lock lock(mutex_);
            old = std::move(current_);
            if (callback) current_ = std::make_shared<const Callback>(std::move(callback));
            const std::uint64_t replaced = ++generation_;
            const auto self = std::this_thread::get_id();
            idle_.wait(lock, [&] {
                return std::none_of(running_.begin(), running_.end(), [&](const Running& r) {
                    return r.generation < replaced && r.thread != self;
                });
            });
        }
        // The old callback's captures go here, outside the lock.
    }

    // Calls the callback with `args`; false when the slot is empty.
    template <class... CallArgs>
    bool call(CallArgs&&... args) {
        std::shared_ptr<const Callback> callback;
        Running me{std::this_thread::get_id(), 0};
        {
            std::lock_guard lock(mutex_);
            if (!current_) return false;
            callback = current_;
            me.generation = generation_;
            running_.push_back(me);
        }
        struct Done {
            CallbackSlot* slot;
            Running me;
            ~Done() {
                std::lock_guard lock(slot->mutex_);
                auto& r = slot->running_;
                r.erase(std::find(r.begin(), r.end(), me));
                slot->idle_.notify_all();
            }
        } done{this, me};
        (*callback)(std::forward<CallArgs>(args)...);
        return true;
    }

    bool empty() const {
        std::lock_guard lock(mutex_);
        return !current_;
    }

private:
    struct Running {
        std::thread::id thread;
        std::uint64_t generation;
        bool operator==(const Running&) const = default;
    };

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::shared_ptr<const Callback> current_;
    std::uint64_t generation_ = 0;
    std::vector<Running> running_;
};

}  // namespace zov::platform::dispatch
