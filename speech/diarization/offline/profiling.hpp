#pragma once
// The one "[Profiling] " timing line a stage writes to standard error per run.
#include <string>
#include <string_view>

#include "speech/runtime/logger.hpp"

namespace zov::speech {

// One number in a printf format of one conversion ("%.3f").
std::string formatted(const char* format, double value);

// Writes "[Profiling] <message>\n"; a failed write is logged as a warning on `logger`.
void emitProfileLog(const AppLogger& logger, std::string_view message) noexcept;

}  // namespace zov::speech
