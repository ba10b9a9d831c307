#pragma once
// The lines the answer writer puts out while one of these lives, kept in order.
#include "computer/core/answer.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace zov::computer::test_support {

class AnswerLines {
public:
    AnswerLines() {
        setAnswerSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(nlohmann::json::parse(line));
        });
    }
    ~AnswerLines() { setAnswerSink(nullptr); }
    AnswerLines(const AnswerLines&) = delete;
    AnswerLines& operator=(const AnswerLines&) = delete;
    // Every line so far, those on their way included.
    std::vector<nlohmann::json> take() {
        drainAnswers(std::chrono::seconds(5));
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<nlohmann::json> lines_;
};

}  // namespace zov::computer::test_support
