#include "speech/runtime/logger.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace zov::speech {

namespace {

struct ConfigurationCell {
    std::mutex mutex;
    AppLogger::Configuration value;
};

ConfigurationCell& configurationCell() {
    static ConfigurationCell* cell = new ConfigurationCell();  // lives past static destruction
    return *cell;
}

struct DefaultSubsystemCell {
    std::mutex mutex;
    std::string value = "com.pexlainference";
};

DefaultSubsystemCell& defaultSubsystemCell() {
    static DefaultSubsystemCell* cell = new DefaultSubsystemCell();
    return *cell;
}

std::tm localTime(std::chrono::system_clock::time_point time) {
    std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

int millisecondsOf(std::chrono::system_clock::time_point time) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    return static_cast<int>(ms < 0 ? ms + 1000 : ms);
}

std::string buildLine(std::string_view timeText, AppLogger::Level level, std::string_view category,
                      std::string_view message) {
    std::string line;
    line.reserve(timeText.size() + category.size() + message.size() + 32);
    line += '[';
    line += timeText;
    line += "] [";
    line += AppLogger::consoleWord(level);
    line += "] [PexlaAudio.";
    line += category;
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

}  // namespace

std::optional<AppLogger::Level> AppLogger::levelFromRawValue(int rawValue) {
    if (rawValue < 0 || rawValue > 5) return std::nullopt;
    return static_cast<Level>(rawValue);
}

std::string_view AppLogger::consoleWord(Level level) {
    switch (level) {
        case Level::debug: return "DEBUG";
        case Level::info: return "INFO";
        case Level::notice: return "NOTICE";
        case Level::warning: return "WARN";
        case Level::error: return "ERROR";
        case Level::fault: return "FAULT";
    }
    return "NOTICE";
}

platform::log::LogType AppLogger::logType(Level level) {
    using platform::log::LogType;
    switch (level) {
        case Level::debug: return LogType::debug;
        case Level::info: return LogType::info;
        case Level::notice: return LogType::defaultType;
        case Level::warning:
        case Level::error: return LogType::error;
        case Level::fault: return LogType::fault;
    }
    return LogType::defaultType;
}

AppLogger::AppLogger(std::string category) : AppLogger(defaultSubsystem(), std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : osLogger_(std::move(subsystem), std::move(category)) {}

void AppLogger::log(Level level, std::string_view message) const noexcept {
    const Configuration config = configuration();  // one snapshot for both decisions
    if (static_cast<int>(level) < static_cast<int>(config.minimumLevel)) return;
    try {
        const auto type = logType(level);
        if (osLogger_.isEnabled(type)) osLogger_.write(type, message);
    } catch (...) {
    }
    if (config.mirrorsToConsole && static_cast<int>(level) > static_cast<int>(Level::notice)) {
        logToConsoleSynchronously(level, message);
    }
}

void AppLogger::logToConsoleSynchronously(Level level, std::string_view message) const {
    try {
        writeToStandardError(consoleLine(level, category(), message, std::chrono::system_clock::now()));
    } catch (...) {
        // Out of memory building the line: the system-log entry already went out.
    }
}

AppLogger::Configuration AppLogger::configuration() {
    auto& cell = configurationCell();
    std::lock_guard lock(cell.mutex);
    return cell.value;
}

AppLogger::Level AppLogger::minimumLevel() { return configuration().minimumLevel; }

void AppLogger::setMinimumLevel(Level level) {
    auto& cell = configurationCell();
    std::lock_guard lock(cell.mutex);
    cell.value.minimumLevel = level;
}

bool AppLogger::mirrorsToConsole() { return configuration().mirrorsToConsole; }

void AppLogger::setMirrorsToConsole(bool on) {
    auto& cell = configurationCell();
    std::lock_guard lock(cell.mutex);
    cell.value.mirrorsToConsole = on;
}

std::string AppLogger::defaultSubsystem() {
    auto& cell = defaultSubsystemCell();
    std::lock_guard lock(cell.mutex);
    return cell.value;
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
    auto& cell = defaultSubsystemCell();
    std::lock_guard lock(cell.mutex);
    cell.value = std::move(subsystem);
}

std::string AppLogger::consoleLine(Level level, std::string_view category, std::string_view message,
                                   std::chrono::system_clock::time_point time) {
    return buildLine(consoleTimeText(time), level, category, message);
}

std::string consoleTimeText(std::chrono::system_clock::time_point time) {
    const std::tm tm = localTime(time);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, millisecondsOf(time));
    return buf;
}

void writeToStandardError(std::string_view line) noexcept {
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere to report it: standard output is for protocol lines only
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

LogConsole& LogConsole::shared() {
    static LogConsole* console = new LogConsole();
    return *console;
}

void LogConsole::write(AppLogger::Level level, std::string_view category, std::string_view message) noexcept {
    try {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::system_clock::now();
        const std::tm tm = localTime(now);
        char buf[48];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millisecondsOf(now));
        writeToStandardError(buildLine(buf, level, category, message));
    } catch (...) {
    }
}

}  // namespace zov::speech
