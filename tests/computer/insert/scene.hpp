#pragma once
// A scenario desktop for typing tests: an editor (pid 7) whose focused text
// area holds a value, the host application (pid 9, with its own field), one
// screen, virtual time on the main clock, HOME in a fresh folder for the
// dictation log, and the insertion state reset.
#include "computer/core/answer.hpp"
#include "computer/core/dictation_log.hpp"
#include "computer/insert/dictation_insert.hpp"
#include "computer/overlay/caret_locator.hpp"
#include "computer/overlay/main_clock.hpp"
#include "platform/desktop/input_monitor.hpp"
#include "platform/desktop/scenario.hpp"
#include "platform/dispatch/in_flight.hpp"
#include "platform/dispatch/queues.hpp"
#include "tests/temp_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace zov::computer {

// Reads the keystroke queue's kinds for tests.
struct InsertTestAccess {
    static std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (auto& k : DictationInsert::keystrokes) {
            using K = DictationInsert::Keystroke::Kind;
            out.push_back(k.kind == K::character ? "character:" + k.text
                          : k.kind == K::edit    ? "edit"
                          : k.kind == K::run     ? "run"
                                                 : "delete");
        }
        return out;
    }
};

namespace insert_test {

using nlohmann::json;
namespace desk = platform::desktop;

// Main-clock times of the key-downs that reach an application.
struct KeyTimes : desk::ScenarioApp {
    std::vector<double> downs;
    void keyPosted(desk::ScenarioDesktop&, std::uint16_t, bool down) override {
        if (down) downs.push_back(MainClock::shared()->now());
    }
};

inline void freshHome() { zov::test_support::processHome("insert-home"); }

// A text area that also writes text at a range without moving its caret,
// as editors' accessibility text interfaces do; "ranges": false in `field`
// for one that takes text only at its caret.
inline json textArea(const std::string& id, const std::string& value, json field = json::object()) {
    json settable = {"AXSelectedTextRange", "AXValue", "AXFocused"};
    if (field.value("ranges", true)) settable.push_back("AXReplaceRangeWithText");
    field.erase("ranges");
    return {{"id", id},
            {"role", "AXTextArea"},
            {"value", value},
            {"frame", {100, 50, 600, 100}},
            {"settable", settable},
            {"field", field}};
}


// The real time a run of the main queue may take before it gives up: far
// beyond what its virtual limit costs on a busy machine, well within a
// test's own limit, so that a run that never settles fails in its own test.
inline constexpr std::chrono::seconds kRunRealLimit{200};

// Ready main-queue handlers, run one at a time until none is ready or the
// real-time limit has passed, so that one re-posting itself cannot hold a
// run past its limits. Each runs only once nothing is in flight on another
// thread, so what a thread hands back lands where it would had the thread
// run at once, whatever its speed.
class ReadyWork {
public:
    explicit ReadyWork(std::chrono::steady_clock::duration realLimit)
        : end_(std::chrono::steady_clock::now() + realLimit) {}
    bool overrun() const { return std::chrono::steady_clock::now() > end_; }
    // How many ran.
    std::size_t run() const {
        auto& queue = platform::dispatch::MainQueue::shared();
        std::size_t ran = 0;
        while (!overrun() && platform::dispatch::waitUntilNoneInFlight(end_) && queue.pollOne() > 0) ++ran;
        return ran;
    }

private:
    std::chrono::steady_clock::time_point end_;
};

class Scene {
public:
    explicit Scene(const std::string& value, json field = json::object(), json extra = json::object()) {
        freshHome();
        DictationInsert::reset();
        DictationInsert::pageSink = nullptr;
        CaretLocator::resetExposed();
        json d = {{"frontmost", 7},
                  {"screens", {{{"frame", {0, 0, 1000, 800}}, {"visible", {0, 0, 1000, 775}}, {"scale", 2}}}},
                  {"apps",
                   {{{"pid", 7},
                     {"bundle_id", "com.example.editor"},
                     {"focused", "field"},
                     {"windows", {{{"id", "w"}, {"frame", {0, 0, 800, 600}},
                                   {"children", {textArea("field", value, field), textArea("other", "elsewhere")}}}}}},
                    {{"pid", 9},
                     {"bundle_id", "company.halvern.zov"},
                     {"focused", "page"},
                     {"windows", {{{"id", "hw"}, {"frame", {0, 0, 800, 600}},
                                   {"children", {textArea("page", "")}}}}}}}}};
        for (auto& [k, v] : extra.items()) d[k] = v;
        // The field's selection as its application reports it (even past the end).
        if (extra.contains("field_selection")) d["apps"][0]["windows"][0]["children"][0]["selection"] = extra["field_selection"];
        // The other field's switches, as `field`'s.
        if (extra.contains("other_field"))
            d["apps"][0]["windows"][0]["children"][1] = textArea("other", "elsewhere", extra["other_field"]);
        clock = std::make_shared<ManualClock>();
        MainClock::setShared(clock);
        // The user's key and click times on the same virtual clock as the session's moments.
        desk::setEventClock([c = clock] { return c->now(); });
        desktop = std::make_shared<desk::ScenarioDesktop>(d);
        desk::setShared(desktop);
        keys = std::make_shared<KeyTimes>();
        desktop->attachApp(7, keys);
        desktop->attachApp(9, keys);
    }
    ~Scene() {
        run([] { return !DictationInsert::typing && keysApplied(); }, 30);
        DictationInsert::reset();
        DictationInsert::pageSink = nullptr;
        MainClock::setShared(nullptr);
        desk::setEventClock(nullptr);
        desk::setShared(nullptr);
    }

    std::string value(const std::string& id = "field") { return desktop->attribute(id, "AXValue").get<std::string>(); }

    // Applications apply each posted key `fixed` seconds after it was posted,
    // plus up to `jitter` more drawn per key, on virtual time.
    void lateKeys(double fixed, double jitter = 0, std::uint32_t seed = 1) {
        if (fixed <= 0 && jitter <= 0) return;
        auto rng = std::make_shared<std::mt19937>(seed);
        desktop->setKeyLag({[rng, fixed, jitter] {
                                return fixed + (jitter > 0 ? std::uniform_real_distribution<double>(0, jitter)(*rng) : 0.0);
                            },
                            [c = clock](double seconds, std::function<void()> work) { c->after(seconds, std::move(work)); }});
    }
    // Every posted key has reached its application.
    static bool keysApplied() {
        auto d = std::dynamic_pointer_cast<desk::ScenarioDesktop>(desk::shared());
        return !d || d->keysInFlight() == 0;
    }

    // Runs the main queue and virtual time (0.5 ms steps) until `done` holds;
    // false when `limit` virtual seconds pass first, or `realLimit` of real
    // time (a queue that keeps re-posting work never lets time move on).
    bool run(const std::function<bool()>& done, double limit = 60,
             std::chrono::steady_clock::duration realLimit = kRunRealLimit) {
        const ReadyWork ready(realLimit);
        const double end = clock->now() + limit;
        for (;;) {
            while (ready.run() > 0) {
            }
            if (done()) return true;
            if (clock->now() >= end || ready.overrun()) return false;
            clock->advance(0.0005);
            std::this_thread::yield();
        }
    }

    // Runs a coroutine to its end.
    bool await(std::function<asio::awaitable<void>()> work, double limit = 60) {
        auto finished = std::make_shared<bool>(false);
        DictationInsert::spawn([work, finished]() -> asio::awaitable<void> {
            co_await work();
            *finished = true;
        });
        return run([finished] { return *finished; }, limit);
    }

    // Key events that went through a tap, as logged by the desktop.
    std::vector<json> keyEvents() {
        std::vector<json> out;
        for (auto& e : desktop->eventLog())
            if (e["type"] == "key_event") out.push_back(e);
        return out;
    }
    std::vector<json> keyDowns(int code = -1) {
        std::vector<json> out;
        for (auto& e : desktop->eventLog())
            if (e["type"] == "key" && e["down"] == true && (code < 0 || e["code"] == code)) out.push_back(e);
        return out;
    }

    std::shared_ptr<desk::ScenarioDesktop> desktop;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<KeyTimes> keys;
};

// The dictation log's lines so far (without their time stamps).
inline std::vector<std::string> logLines() {
    DictationLog::flush();
    std::vector<std::string> out;
    std::ifstream in(DictationLog::fileURL());
    for (std::string line; std::getline(in, line);) {
        auto gap = line.find("  ");
        out.push_back(gap == std::string::npos ? line : line.substr(gap + 2));
    }
    return out;
}

inline int count(const std::vector<std::string>& lines, const std::string& line) {
    int n = 0;
    for (auto& l : lines) n += l == line;
    return n;
}

}  // namespace insert_test
}  // namespace zov::computer
