#include "computer/core/round_trip.hpp"

#include "computer/core/answer.hpp"
#include "computer/core/main_clock.hpp"
#include "platform/base/util.hpp"
#include "platform/dispatch/queues.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zov::computer {

HostRoundTrips& HostRoundTrips::shared() {
    static auto* trips = new HostRoundTrips(platform::dispatch::MainQueue::shared().executor(), true);
    return *trips;
}

HostRoundTrips::HostRoundTrips(asio::any_io_executor executor, bool mainClock)
    : executor_(std::move(executor)), mainClock_(mainClock) {}

void HostRoundTrips::expire(const std::string& request) {
    Completion done;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(request);
        if (it == pending_.end()) return;  // answered in time
        done = std::move(it->second.done);
        pending_.erase(it);
    }
    if (done) done(std::nullopt);
}

std::string HostRoundTrips::ask(const std::string& op, nlohmann::json extra, double timeoutSeconds, Completion done) {
    std::string request = uuidString();
    double seconds = std::isfinite(timeoutSeconds) ? std::clamp(timeoutSeconds, 0.0, 3600.0) : 0.0;
    std::shared_ptr<asio::steady_timer> timer;
    if (!mainClock_) {
        timer = std::make_shared<asio::steady_timer>(executor_);
        timer->expires_after(std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6)));
    }
    {
        std::lock_guard lock(mutex_);
        pending_[request] = Pending{std::move(done), timer};
    }
    if (timer) {
        timer->async_wait([this, request](const boost::system::error_code&) { expire(request); });
    } else {
        // Never cancelled: after an answer it finds nothing to do.
        asio::dispatch(executor_, [this, request, seconds] {
            MainClock::shared()->after(seconds, [this, request] { expire(request); });
        });
    }
    nlohmann::json event = extra.is_object() ? std::move(extra) : nlohmann::json::object();
    event["event"] = "sysdictation";
    event["op"] = op;
    event["request"] = request;
    answer(event);
    return request;
}

bool HostRoundTrips::resolve(const std::string& request, const std::optional<std::string>& text) {
    Pending entry;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(request);
        if (it == pending_.end()) return false;
        entry = std::move(it->second);
        pending_.erase(it);
    }
    std::optional<std::string> value;
    if (text) {
        std::string t = text::trim(*text);
        if (!t.empty()) value = std::move(t);
    }
    asio::post(executor_, [entry = std::move(entry), value = std::move(value)] {
        if (entry.timer) entry.timer->cancel();
        if (entry.done) entry.done(value);
    });
    return true;
}

std::size_t HostRoundTrips::pendingCount() {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

}  // namespace zov::computer
