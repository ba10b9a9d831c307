#pragma once
// Watch mode: follows the default output, prints "pause" when sound would move
// to a public output and "headphones" when it moves to a Bluetooth one,
// remembers a lost Bluetooth output and, on a "claim" line, starts a claim run
// to take it back. Everything but the input splitting runs on the main queue.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tonerail/devices.hpp"
#include "tonerail/log.hpp"
#include "tonerail/scheduler.hpp"

namespace zov::tonerail {

struct WatchTimings {
    Scheduler::Clock::duration debounce = std::chrono::milliseconds(250);
    Scheduler::Clock::duration lossCheck = std::chrono::seconds(4);
    Scheduler::Clock::duration claimSpacing = std::chrono::seconds(10);
};

class Watcher {
public:
    struct Hooks {
        // Writes one line to standard output (the line feed is added there).
        std::function<void(std::string_view)> print;
        // Starts a claim run for the address; failures are the hook's to ignore.
        std::function<void(const std::string&)> startClaim;
    };

    Watcher(AudioHardware& hardware, const ToneLog& log, Scheduler& queue, Hooks hooks, WatchTimings timings = {});
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;
    ~Watcher();

    // Reads the first route, installs the listeners and logs the start.
    void start();

    // A listener fired: one route check after the notifications settle.
    void changed();
    void routeCheck();
    void lossCheck(const std::string& address);
    void claim();
    void watchSource();

    const Route& current() const { return current_; }
    Device watchedDevice() const { return watchedDevice_; }
    const std::optional<std::string>& lost() const { return lost_; }

private:
    AudioHardware& hw_;
    const ToneLog& log_;
    Scheduler& queue_;
    Hooks hooks_;
    WatchTimings timings_;

    Route current_;
    Device watchedDevice_ = 0;
    std::optional<ad::ListenerID> sourceListener_;
    std::optional<ad::ListenerID> defaultListener_;
    std::optional<std::string> lost_;
    std::shared_ptr<WorkItem> pending_;
    std::optional<Scheduler::Clock::time_point> lastClaim_;  // absent: the distant past
    std::shared_ptr<bool> alive_;
};

// The standard-input side: collects bytes into lines and says when a read
// brought a "claim" line. Only the input handler touches it.
class InputLines {
public:
    // Longest unfinished line kept; the rest of a longer line is ignored.
    static constexpr std::size_t kMaxPending = 1 << 20;

    // True when one of the lines completed by this read is "claim" (blanks and
    // tabs around it allowed).
    bool feed(std::string_view bytes);
    const std::string& pending() const { return input_; }

private:
    std::string input_;
    bool overlong_ = false;
};

// Decodes UTF-8, each invalid sequence becoming U+FFFD.
std::string decodeUtf8Replacing(std::string_view bytes);

}  // namespace zov::tonerail
