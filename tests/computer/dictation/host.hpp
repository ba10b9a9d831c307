#pragma once
// The host at the other end of the round trips: reads every question line the
// answer writer puts out, keeps it, and answers the operations it was given a
// reply for at once through the "system_dictation_tidied" handler.
#include "computer/core/answer.hpp"
#include "computer/dictation/zov_dictation.hpp"
#include "platform/text/text.hpp"
#include "tests/computer/insert/scene.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zov::computer::dictation_test {

class TestHost {
public:
    TestHost() {
        setAnswerSink([this](const std::string& line) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (!j.is_object() || j.value("event", "") != "sysdictation") return;
            std::optional<std::string> reply;
            {
                std::lock_guard lock(mutex_);
                questions_.push_back(j);
                auto it = replies_.find(j.value("op", ""));
                if (it == replies_.end()) return;
                reply = it->second;
            }
            ZovDictation::tidied(j["request"].get<std::string>(), reply);
        });
    }
    ~TestHost() {
        drainAnswers(std::chrono::seconds(5));
        setAnswerSink(nullptr);
    }
    // Every later question of `op` is answered with `text` (none: an answer without text).
    void reply(const std::string& op, std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        replies_[op] = std::move(text);
    }
    void silent(const std::string& op) {
        std::lock_guard lock(mutex_);
        replies_.erase(op);
    }
    std::vector<nlohmann::json> questions(const std::string& op = "") {
        drainAnswers(std::chrono::seconds(5));
        std::lock_guard lock(mutex_);
        std::vector<nlohmann::json> out;
        for (auto& q : questions_)
            if (op.empty() || q["op"] == op) out.push_back(q);
        return out;
    }
    static void answer(const nlohmann::json& question, std::optional<std::string> text) {
        ZovDictation::tidied(question["request"].get<std::string>(), text);
    }

private:
    std::mutex mutex_;
    std::vector<nlohmann::json> questions_;
    std::map<std::string, std::optional<std::string>> replies_;
};

// The dictation log's lines, time stamps taken off the lines that carry one
// (field lines keep their indent).
inline std::vector<std::string> dictationLog() {
    static const text::Regex stamp("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  ");
    DictationLog::flush();
    std::vector<std::string> out;
    std::ifstream in(DictationLog::fileURL());
    for (std::string line; std::getline(in, line);) out.push_back(stamp.replaceFirst(line, ""));
    return out;
}

// The real time a settled run may take before it gives up: far beyond what
// its virtual limit costs on a busy machine, well within a test's own limit.
inline constexpr std::chrono::seconds kSettleRealLimit{200};

// Runs the main queue and virtual time like Scene::run, but moves time on only
// once every question line has reached the host and `busy` (work on threads
// of the test's own) is false, so no time-out fires before an answer that is
// already on its way.
inline bool settledRun(insert_test::Scene& scene, const std::function<bool()>& done, double limit = 120,
                       const std::function<bool()>& busy = {}) {
    auto& queue = platform::dispatch::MainQueue::shared();
    const double end = scene.clock->now() + limit;
    // Virtual time bounds the outcome. Real time only bounds a run that never
    // settles (a queue that keeps re-posting work, or work on the test's own
    // threads that never ends), generously, so that it fails in its own test.
    const auto realEnd = std::chrono::steady_clock::now() + kSettleRealLimit;
    auto overrun = [&] { return std::chrono::steady_clock::now() > realEnd; };
    // Ready handlers one at a time, so that one re-posting itself cannot hold
    // the run past its limit; how many ran.
    auto pollBounded = [&]() -> std::size_t {
        std::size_t ran = 0;
        while (!overrun() && queue.pollOne() > 0) ++ran;
        return ran;
    };
    for (;;) {
        drainAnswers(std::chrono::seconds(5));
        while (pollBounded() > 0 && !overrun()) {
        }
        if (done()) return true;
        if (scene.clock->now() >= end || overrun()) return false;
        if (busy && busy()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        drainAnswers(std::chrono::seconds(5));
        if (pollBounded() > 0) continue;
        scene.clock->advance(0.0005);
    }
}

// Runs the main queue like Scene::run, but virtual time moves no faster than
// real time, so that answers from real threads and processes (a server, a
// child) on their way arrive before a virtual time-out passes.
inline bool pacedRun(insert_test::Scene& scene, const std::function<bool()>& done, double limit = 60) {
    const insert_test::ReadyWork ready(kSettleRealLimit);
    const double end = scene.clock->now() + limit;
    for (;;) {
        while (ready.run() > 0) {
        }
        if (done()) return true;
        if (scene.clock->now() >= end || ready.overrun()) return false;
        drainAnswers(std::chrono::seconds(5));
        if (ready.run() > 0) continue;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        scene.clock->advance(0.0005);
    }
}

// Runs a coroutine to its end with settledRun; its result.
template <class T>
std::optional<T> settle(insert_test::Scene& scene, std::function<asio::awaitable<T>()> work, double limit = 120,
                        const std::function<bool()>& busy = {}) {
    auto result = std::make_shared<std::optional<T>>();
    DictationInsert::spawn([work, result]() -> asio::awaitable<void> { *result = co_await work(); });
    settledRun(scene, [result] { return result->has_value(); }, limit, busy);
    return *result;
}

}  // namespace zov::computer::dictation_test
