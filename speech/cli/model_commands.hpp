#pragma once
// The second stage of zov-speech's dispatch: `fetch` and `diarize`.
#include <string>
#include <vector>

namespace zov::speech::cli {

inline constexpr const char* diarizeUsage = "usage: zov-speech diarize <modelsDir> <media>";

// `args` holds the program path first and at least three elements, the first
// argument not being "dictate". Never returns.
[[noreturn]] void runModelCommands(const std::vector<std::string>& args);

}  // namespace zov::speech::cli
