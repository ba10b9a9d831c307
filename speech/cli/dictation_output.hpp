#pragma once
// The one writer of dictation-server output lines: compact JSON with "/"
// escaped as "\/", one line feed, one write under a process-wide lock.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zov::speech::cli {

using JSONObject = nlohmann::ordered_json;

// The process-wide lock held for exactly one write of one whole line. Never
// destroyed, so a line written during process exit still finds it.
std::mutex& outLock();

// The line for `object` (with its line feed), or nothing when it cannot be
// serialised (text that is not UTF-8, or a number that is not finite).
std::optional<std::string> serializeLine(const JSONObject& object);

// Writes one line to standard output (or to the sink tests install); an object
// that cannot be serialised is dropped without a word.
void emit(const JSONObject& object);

// Tests capture output lines here instead of standard output; an empty
// function restores standard output. Called under outLock.
using OutputSink = std::function<void(std::string_view line)>;
void setOutputSinkForTesting(OutputSink sink);

}  // namespace zov::speech::cli
