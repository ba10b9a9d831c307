#pragma once
// The speech package's logger: each component holds an AppLogger for its own
// category. Messages go to the system log under (subsystem, category) and, from
// warnings up, also as one line on standard error. Logging never throws and
// never writes to standard output.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log/log.hpp"

namespace zov::speech {

class AppLogger {
public:
    enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

    // The level with this raw value; none outside 0 to 5.
    static std::optional<Level> levelFromRawValue(int rawValue);
    // Word used in console lines ("DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "FAULT").
    static std::string_view consoleWord(Level level);
    // System-log type of a level (warning and error both go out as error).
    static platform::log::LogType logType(Level level);

    struct Configuration {
        Level minimumLevel = Level::debug;
        bool mirrorsToConsole = true;
        bool operator==(const Configuration&) const = default;
    };

    // A logger under the current defaultSubsystem().
    explicit AppLogger(std::string category);
    AppLogger(std::string subsystem, std::string category);

    const std::string& subsystem() const { return osLogger_.subsystem(); }
    const std::string& category() const { return osLogger_.category(); }

    void debug(std::string_view message) const { log(Level::debug, message); }
    void info(std::string_view message) const { log(Level::info, message); }
    void notice(std::string_view message) const { log(Level::notice, message); }
    void warning(std::string_view message) const { log(Level::warning, message); }
    void error(std::string_view message) const { log(Level::error, message); }
    void fault(std::string_view message) const { log(Level::fault, message); }
    // Logs one message at `level`; the message is text, never a format.
    void log(Level level, std::string_view message) const noexcept;

    // The one process-wide configuration.
    static Level minimumLevel();
    static void setMinimumLevel(Level level);
    static bool mirrorsToConsole();
    static void setMirrorsToConsole(bool on);
    static Configuration configuration();

    // Subsystem for loggers made with a category only ("com.pexlainference" at start).
    static std::string defaultSubsystem();
    static void setDefaultSubsystem(std::string subsystem);

    // The console line, without the time source: "[HH:mm:ss.SSS] [WARN] [PexlaAudio.<category>] <message>\n".
    static std::string consoleLine(Level level, std::string_view category, std::string_view message,
                                   std::chrono::system_clock::time_point time);

private:
    void logToConsoleSynchronously(Level level, std::string_view message) const;

    platform::log::Logger osLogger_;
};

// Local wall-clock time as "HH:mm:ss.SSS".
std::string consoleTimeText(std::chrono::system_clock::time_point time);

// Writes the whole line to standard error; retries short writes and
// interruptions, and drops the line on any other failure.
void writeToStandardError(std::string_view line) noexcept;

// Writes console lines one at a time, with a time format of its own
// ("yyyy-MM-dd HH:mm:ss.SSS"). The logger itself does not route through it.
class LogConsole {
public:
    static LogConsole& shared();
    void write(AppLogger::Level level, std::string_view category, std::string_view message) noexcept;

private:
    std::mutex mutex_;
};

}  // namespace zov::speech
