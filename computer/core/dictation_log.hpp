#pragma once
// The dictation log: one diagnostic file, "Library/Logs/Zov/dictation.log"
// under the home folder, written by everything that takes part in system
// dictation, and mirrored to the system log as "[dictation] <text>". Callers
// never wait for the disk: lines are written in call order on the serial queue
// "dictation-log". One older generation, "dictation.log.1", is kept.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zov::computer {

struct DictationLog {
    // Time-stamped ("HH:mm:ss.SSS", local time) line; any thread; never fails.
    static void write(const std::string& text);
    // The text with each field below it on its own line ("    key: value"), a
    // value's line feeds shown as "⏎ " and values over 400 characters shortened.
    static void write(const std::string& text, const std::vector<std::pair<std::string, std::string>>& fields);

    // The log file; made (with its folder) from HOME on first use.
    static const std::filesystem::path& fileURL();
    // Waits until every line enqueued before the call has been handled.
    static void flush();
    // Above this size (bytes) the next line first moves the log to the older copy.
    static constexpr std::uintmax_t kRotateAbove = 512 * 1024;
    // The text that write(text, fields) hands on, kept apart for tests.
    static std::string formatFields(const std::string& text,
                                    const std::vector<std::pair<std::string, std::string>>& fields);
};

}  // namespace zov::computer
