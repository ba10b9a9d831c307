// Linked into every test program: a test that runs longer than its limit is
// named on standard error and ends its process, so a hang shows within
// minutes, not only when the whole run's time is up. The limit is
// ZOV_TEST_TIME_LIMIT seconds (default 300; 0 turns it off).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::chrono::seconds zovTestTimeLimit() {
    const char* text = std::getenv("ZOV_TEST_TIME_LIMIT");
    if (!text || !*text) return std::chrono::seconds(300);
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (*end || v < 0 || v > 24 * 3600) return std::chrono::seconds(300);
    return std::chrono::seconds(v);
}

// Asks this process's children (servers and programs that tests started) to
// end, so that none outlives a test program cut short.
void stopChildren() {
    const pid_t self = ::getpid();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == self)
            ::kill(static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10)), SIGTERM);
    }
}

// What the watching thread shares with the listener; never freed, so the
// thread may still wait on it while the process exits.
struct ZovTestWatch {
    std::chrono::seconds limit{0};
    std::mutex mutex;
    std::condition_variable changed;
    std::string running;
    std::chrono::steady_clock::time_point deadline;
    unsigned long long generation = 0;

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (running.empty()) {
                changed.wait(lock, [&] { return !running.empty(); });
                continue;
            }
            const auto seen = generation;
            if (changed.wait_until(lock, deadline, [&] { return generation != seen; })) continue;
            std::fprintf(stderr, "\n[  TIMEOUT ] %s ran longer than %lld s; its process ends here\n",
                         running.c_str(), static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::fflush(stdout);
            stopChildren();
            std::_Exit(124);
        }
    }
};

class ZovTestTimeLimit : public ::testing::EmptyTestEventListener {
public:
    explicit ZovTestTimeLimit(std::chrono::seconds limit) : watch_(new ZovTestWatch) {
        watch_->limit = limit;
        std::thread([w = watch_] { w->run(); }).detach();
    }

    void OnTestStart(const ::testing::TestInfo& info) override {
        std::lock_guard lock(watch_->mutex);
        watch_->running = std::string(info.test_suite_name()) + "." + info.name();
        watch_->deadline = std::chrono::steady_clock::now() + watch_->limit;
        ++watch_->generation;
        watch_->changed.notify_all();
    }

    void OnTestEnd(const ::testing::TestInfo&) override {
        std::lock_guard lock(watch_->mutex);
        watch_->running.clear();
        ++watch_->generation;
        watch_->changed.notify_all();
    }

private:
    ZovTestWatch* watch_;
};

// Registered while the program starts; the listener list owns the listener.
[[maybe_unused]] const bool zovTestTimeLimitRegistered = [] {
    const auto limit = zovTestTimeLimit();
    if (limit.count() > 0) ::testing::UnitTest::GetInstance()->listeners().Append(new ZovTestTimeLimit(limit));
    return true;
}();

}  // namespace
