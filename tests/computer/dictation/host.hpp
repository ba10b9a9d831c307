#pragma once
// The host at the other end of the round trips: reads every question line the
// answer writer puts out, keeps it, and answers the operations it was given a
// reply for at once through the "system_dictation_tidied" handler.
#include "computer/core/answer.hpp"
#include "computer/dictation/zov_dictation.hpp"
#include "platform/dispatch/in_flight.hpp"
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

// Runs the main queue and virtual time like Scene::run (each handler once
// nothing is in flight on another thread: a question line on its way to the
// host, a recogniser's start or end, a request to the stand-in engine), and
// moves time on only once `busy` (work on threads of the test's own) is
// false too, so no time-out fires before an answer that is already on its way.
inline bool settledRun(insert_test::Scene& scene, const std::function<bool()>& done, double limit = 120,
                       const std::function<bool()>& busy = {}) {
    // Virtual time bounds the outcome. Real time only bounds a run that never
    // settles (a queue that keeps re-posting work, or work on the test's own
    // threads that never ends), generously, so that it fails in its own test.
    const insert_test::ReadyWork ready(kSettleRealLimit);
    const double end = scene.clock->now() + limit;
    for (;;) {
        while (ready.run() > 0) {
        }
        if (done()) return true;
        if (scene.clock->now() >= end || ready.overrun()) return false;
        if (busy && busy()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        scene.clock->advance(0.0005);
    }
}

// As settledRun, but virtual time moves no faster than real time either: for
// a peer across a network connection (a server the test runs), whose answers
// on their way no count of this process sees.
inline bool pacedRun(insert_test::Scene& scene, const std::function<bool()>& done, double limit = 60) {
    return settledRun(scene, done, limit, [last = std::chrono::steady_clock::time_point()]() mutable {
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::microseconds(500)) return true;
        last = now;
        return false;
    });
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
