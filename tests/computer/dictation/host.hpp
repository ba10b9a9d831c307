#pragma once
// The host at the other end of the round trips: reads every question line the
// answer writer puts out, keeps it, and answers the operations it was given a
// reply for at once through the "system_dictation_tidied" handler.
#include "computer/core/answer.hpp"
#include "computer/dictation/zov_dictation.hpp"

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

}  // namespace zov::computer::dictation_test
