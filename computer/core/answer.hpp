#pragma once
// The single writer of zov-computer's output lines: replies and events are
// serialised on the caller's thread and written whole, one per line, in call
// order, on the serial queue "answers".
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>

namespace zov::computer {

// Queues one line. A dictionary that cannot be serialised is dropped.
void answer(const nlohmann::json& dictionary);

// Replaces where lines go (standard output by default); for tests. The sink is
// called on the "answers" queue with the line without its newline. Once this
// returns, the old sink is never called again and no call into it is running,
// so its owner may go.
void setAnswerSink(std::function<void(const std::string&)> sink);

// Waits until every line queued before the call has been written, or the
// timeout passed. True when drained.
bool drainAnswers(std::chrono::milliseconds timeout);

}  // namespace zov::computer
