#pragma once
// The one way zov-speech reports a failure: one line on standard error, then
// exit status 1.
#include <string_view>

namespace zov::speech::cli {

// Appends a line feed, writes the line in a single write and exits with 1.
[[noreturn]] void fail(std::string_view message);

// Flushes standard output and ends the process with `status`.
[[noreturn]] void exitProcess(int status);

// Writes all bytes to a file descriptor, retrying short writes; false on failure.
bool writeAll(int fd, std::string_view bytes);

}  // namespace zov::speech::cli
