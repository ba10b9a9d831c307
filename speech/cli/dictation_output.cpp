#include "speech/cli/dictation_output.hpp"

#include <unistd.h>

#include <cmath>

#include "speech/cli/fail.hpp"

namespace zov::speech::cli {

namespace {

OutputSink& sink() {
    static auto* s = new OutputSink();
    return *s;
}

bool allNumbersFinite(const JSONObject& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto& item : value)
            if (!allNumbersFinite(item)) return false;
    }
    return true;
}

}  // namespace

std::mutex& outLock() {
    static auto* lock = new std::mutex();
    return *lock;
}

std::optional<std::string> serializeLine(const JSONObject& object) {
    if (!allNumbersFinite(object)) return std::nullopt;
    std::string text;
    try {
        text = object.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    // A slash can only stand inside a string in JSON text, so escaping every
    // one of them is exact.
    std::string line;
    line.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '/') line += '\\';
        line += c;
    }
    line += '\n';
    return line;
}

void emit(const JSONObject& object) {
    auto line = serializeLine(object);
    if (!line) return;
    std::lock_guard lock(outLock());
    if (sink()) {
        sink()(*line);
        return;
    }
    writeAll(STDOUT_FILENO, *line);
}

void setOutputSinkForTesting(OutputSink s) {
    std::lock_guard lock(outLock());
    sink() = std::move(s);
}

}  // namespace zov::speech::cli
