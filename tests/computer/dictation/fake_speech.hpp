#pragma once
// A scripted stand-in for zov-speech made by the test: a small shell program
// that records each request line and answers with the snippet the test wrote
// for that op ("on-<op>", sourced with $line and $id set).
#include "computer/dictation/parakeet_transcriber.hpp"
#include "platform/defaults/defaults.hpp"
#include "platform/dispatch/in_flight.hpp"
#include "tests/temp_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zov::computer::engine_test {

using nlohmann::json;
namespace fs = std::filesystem;

inline std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Holds until `done` or a generous safety limit (only a broken build waits it out).
template <class F>
inline bool eventually(F done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Delayed work that runs only when the test says so.
struct ManualScheduler {
    struct Item : DelayedWork {
        double seconds;
        std::function<void()> work;
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };
    std::mutex m;
    std::vector<std::shared_ptr<Item>> items;

    DelayScheduler scheduler() {
        return [this](double seconds, std::function<void()> work) {
            auto item = std::make_shared<Item>();
            item->seconds = seconds;
            item->work = std::move(work);
            std::lock_guard g(m);
            items.push_back(item);
            return item;
        };
    }
    // Runs every live item of that delay scheduled so far; how many ran.
    int fire(double seconds) {
        std::vector<std::shared_ptr<Item>> due;
        {
            std::lock_guard g(m);
            for (auto& i : items)
                if (i->seconds == seconds && !i->cancelled && i->work) due.push_back(i);
        }
        for (auto& i : due) {
            auto w = std::move(i->work);
            i->work = nullptr;
            w();
        }
        return static_cast<int>(due.size());
    }
    int live(double seconds) {
        std::lock_guard g(m);
        int n = 0;
        for (auto& i : items) n += i->seconds == seconds && !i->cancelled && i->work;
        return n;
    }
};

// Every request line the engine sends is in flight until the stand-in has
// answered it (its last reply line, "handled", taken by the engine), so
// virtual time waits for the answers instead of running past them.
class RequestsInFlight {
public:
    void watch(SpeechEngine::Traffic traffic, const std::string& line) {
        std::lock_guard lock(mutex_);
        switch (traffic) {
            case SpeechEngine::Traffic::sent: waiting_.push_back(platform::dispatch::InFlight::make()); break;
            case SpeechEngine::Traffic::handled:
                if (line == "{\"type\":\"handled\"}" && !waiting_.empty()) waiting_.pop_front();
                break;
            case SpeechEngine::Traffic::ended:
                waiting_.clear();
                end_.reset();
                break;
        }
    }
    // The child is about to be ended from outside: in flight until the engine has seen it go.
    void expectEnd() {
        std::lock_guard lock(mutex_);
        end_ = platform::dispatch::InFlight::make();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        waiting_.clear();
        end_.reset();
    }
    bool empty() {
        std::lock_guard lock(mutex_);
        return waiting_.empty();
    }

private:
    std::mutex mutex_;
    std::deque<std::shared_ptr<platform::dispatch::InFlight>> waiting_;
    std::shared_ptr<platform::dispatch::InFlight> end_;
};

class FakeSpeech {
public:
    FakeSpeech() {
        dir = folder.path();
        const fs::path program = dir / "zov-speech";
        std::ofstream(program) << "#!/bin/sh\n"
                                  "d=$(dirname \"$0\")\n"
                                  "while IFS= read -r line; do\n"
                                  "  printf '%s\\n' \"$line\" >> \"$d/requests\"\n"
                                  "  op=$(printf '%s' \"$line\" | sed -n 's/.*\"op\":\"\\([a-z]*\\)\".*/\\1/p')\n"
                                  "  id=$(printf '%s' \"$line\" | sed -n 's/.*\"id\":\"\\([^\"]*\\)\".*/\\1/p')\n"
                                  "  [ -f \"$d/on-$op\" ] && . \"$d/on-$op\"\n"
                                  "  echo '{\"type\":\"handled\"}'\n"
                                  "done\n";
        ::chmod(program.c_str(), 0755);
        defaults = std::make_unique<platform::defaults::UserDefaults>("engine", dir / "defaults.json");
        SpeechEngine::Options options;
        options.binaryURL = [program] { return std::optional<fs::path>(program); };
        options.schedule = scheduler.scheduler();
        options.defaults = defaults.get();
        options.watch = [inFlight = inFlight](SpeechEngine::Traffic traffic, const std::string& line) {
            inFlight->watch(traffic, line);
        };
        engine = SpeechEngine::make(options);
        on("prepare", "echo '{\"type\":\"ready\"}'");
        on("start", "echo '{\"type\":\"ready\"}'");
    }
    ~FakeSpeech() {
        if (auto pid = engine->childPid()) ::kill(*pid, SIGKILL);
        eventually([&] { return !engine->childPid(); });
        inFlight->clear();
    }
    void on(const std::string& op, const std::string& snippet) { std::ofstream(dir / ("on-" + op)) << snippet << "\n"; }
    std::vector<json> requests() {
        std::vector<json> out;
        std::stringstream in(readAll(dir / "requests"));
        for (std::string l; std::getline(in, l);) out.push_back(json::parse(l));
        return out;
    }
    // Ends the child as a crash would; virtual time waits until the engine has seen it go.
    void killChild() {
        if (auto pid = engine->childPid()) {
            inFlight->expectEnd();
            ::kill(*pid, SIGKILL);
        }
    }
    // Every request sent so far has been answered.
    bool answered() { return inFlight->empty(); }
    bool requestCount(std::size_t n) {
        return eventually([&] { return requests().size() >= n; });
    }
    std::shared_ptr<ParakeetTranscriber> ready() {
        std::promise<std::shared_ptr<ParakeetTranscriber>> p;
        ParakeetTranscriber::ready([&](std::shared_ptr<ParakeetTranscriber> t) { p.set_value(t); }, engine);
        return p.get_future().get();
    }
    // A ready engine with "speechEngineInstalled" set, as on a machine where
    // it has run before.
    std::shared_ptr<ParakeetTranscriber> readyTranscriber() {
        defaults->set("speechEngineInstalled", true);
        std::promise<std::shared_ptr<ParakeetTranscriber>> p;
        ParakeetTranscriber::ready([&](std::shared_ptr<ParakeetTranscriber> t) { p.set_value(t); }, engine);
        auto f = p.get_future();
        // "ready" resumes the waiter; the 2 s time-out is never fired here.
        if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return nullptr;
        return f.get();
    }

    zov::test_support::TempFolder folder{"fake-speech"};
    fs::path dir;
    ManualScheduler scheduler;
    std::unique_ptr<platform::defaults::UserDefaults> defaults;
    std::shared_ptr<RequestsInFlight> inFlight = std::make_shared<RequestsInFlight>();
    std::shared_ptr<SpeechEngine> engine;
};

}  // namespace zov::computer::engine_test
