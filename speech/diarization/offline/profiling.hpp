#pragma once
// The one "[Profiling] " timing line a stage writes to standard error per run.
#include <string_view>

#include "speech/runtime/logger.hpp"

namespace zov::speech {

// Writes "[Profiling] <message>\n"; a failed write is logged as a warning on `logger`.
void emitProfileLog(const AppLogger& logger, std::string_view message) noexcept;

}  // namespace zov::speech
