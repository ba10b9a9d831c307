#pragma once
// tonerail's log file, its only diagnostic output: "tonerail.log" in
// Library/Logs/Zov under the home folder, each line
// "yyyy-MM-dd HH:mm:ss.SSS [pid] message", moved aside to "tonerail.log.old"
// once it grows beyond 1,000,000 bytes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zov::tonerail {

class ToneLog {
public:
    using Clock = std::chrono::system_clock;
    static constexpr std::uintmax_t kRotateAbove = 1'000'000;

    explicit ToneLog(std::filesystem::path folder, std::function<Clock::time_point()> now = Clock::now,
                     long pid = -1 /* this process */);

    // "Library/Logs/Zov" under the home folder.
    static std::filesystem::path defaultFolder();
    // "yyyy-MM-dd HH:mm:ss.SSS" in the local time zone.
    static std::string logStamp(Clock::time_point when);

    // Creates the folder with its missing parents; failures are ignored.
    void setUp() const;
    // Appends one line; a line that cannot be written is lost silently.
    void log(std::string_view message) const;

    const std::filesystem::path& logURL() const { return logURL_; }
    std::filesystem::path previousURL() const;

private:
    std::filesystem::path folder_;
    std::filesystem::path logURL_;
    std::function<Clock::time_point()> now_;
    long pid_;
};

}  // namespace zov::tonerail
