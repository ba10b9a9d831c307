#pragma once
// Test helpers: a main queue with a hand-driven clock, a temporary home, and
// reading the log without its time stamps.
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/audio_devices/peers.hpp"
#include "tests/temp_folder.hpp"
#include "tonerail/scheduler.hpp"

namespace zov::tonerail::testing {

class ManualScheduler : public Scheduler {
public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(work));
    }

    std::shared_ptr<WorkItem> after(Clock::duration delay, std::function<void()> work) override {
        auto item = std::make_shared<Item>();
        timers_.emplace(std::make_pair(now_ + delay, seq_++), Timer{item, std::move(work)});
        return item;
    }

    Clock::time_point now() override { return now_; }

    // Runs posted work (and what it posts) until none is left.
    void runPosted() {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (posted_.empty()) return;
                work = std::move(posted_.front());
                posted_.pop_front();
            }
            work();
        }
    }

    // Moves the clock forward, running timers in order as they fall due.
    void advance(Clock::duration by) {
        const auto end = now_ + by;
        runPosted();
        while (!timers_.empty() && timers_.begin()->first.first <= end) {
            auto node = timers_.extract(timers_.begin());
            now_ = node.key().first;
            if (!node.mapped().item->cancelled) node.mapped().work();
            runPosted();
        }
        now_ = end;
    }

    std::size_t liveTimers() const {
        std::size_t n = 0;
        for (const auto& [k, t] : timers_) n += t.item->cancelled ? 0 : 1;
        return n;
    }

private:
    struct Item : WorkItem {
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };
    struct Timer {
        std::shared_ptr<Item> item;
        std::function<void()> work;
    };
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    std::map<std::pair<Clock::time_point, std::uint64_t>, Timer> timers_;
    std::uint64_t seq_ = 0;
    Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1000);
};

using TempFolder = test_support::TempFolder;

inline std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The messages of a log file: each line without "yyyy-MM-dd HH:mm:ss.SSS [pid] ".
inline std::vector<std::string> logMessages(const std::filesystem::path& p) {
    std::vector<std::string> out;
    std::istringstream in(readText(p));
    std::string line;
    while (std::getline(in, line)) {
        const auto close = line.find("] ");
        out.push_back(close == std::string::npos ? line : line.substr(close + 2));
    }
    return out;
}

}  // namespace zov::tonerail::testing
