#pragma once
// The system log as the speech package sees it: entries with a subsystem, a
// category and a type, written to a process-wide sink. The production sink is
// the systemd journal; tests install a recording sink.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zov::platform::log {

// The five entry types of the unified log.
enum class LogType { debug, info, defaultType, error, fault };

// Name of a type as tests and diagnostics print it ("debug", "info", "default", "error", "fault").
std::string_view logTypeName(LogType type);

class Sink {
public:
    virtual ~Sink() = default;
    // Whether entries of `type` for (subsystem, category) are kept at all.
    virtual bool isEnabled(std::string_view subsystem, std::string_view category, LogType type) const = 0;
    // Writes one entry; the message is text, never a format. Never throws.
    virtual void write(std::string_view subsystem, std::string_view category, LogType type,
                       std::string_view message) noexcept = 0;
};

// systemd journal: MESSAGE, PRIORITY (debug 7, info 6, default 5, error 3,
// fault 2), SUBSYSTEM, CATEGORY and SYSLOG_IDENTIFIER fields. A send failure
// (no journal running) is ignored.
class JournalSink : public Sink {
public:
    bool isEnabled(std::string_view, std::string_view, LogType) const override { return true; }
    void write(std::string_view subsystem, std::string_view category, LogType type,
               std::string_view message) noexcept override;
};

// Keeps every entry in memory, for tests. Thread-safe.
class RecordingSink : public Sink {
public:
    struct Entry {
        std::string subsystem;
        std::string category;
        LogType type;
        std::string message;
        bool operator==(const Entry&) const = default;
    };

    bool isEnabled(std::string_view subsystem, std::string_view category, LogType type) const override;
    void write(std::string_view subsystem, std::string_view category, LogType type,
               std::string_view message) noexcept override;

    // Turns one type off (or on again), as a system log configured to drop it would.
    void setEnabled(LogType type, bool enabled);
    std::vector<Entry> entries() const;
    // Entries whose message contains `needle`.
    std::vector<Entry> matching(std::string_view needle) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    bool disabled_[5] = {false, false, false, false, false};
};

// The process-wide sink (the journal unless replaced).
std::shared_ptr<Sink> currentSink();
// Replaces the process-wide sink; null restores the journal. Returns the old one.
std::shared_ptr<Sink> setSink(std::shared_ptr<Sink> sink);

// Installs `sink` for the lifetime of this object, then puts the old one back.
class ScopedSink {
public:
    explicit ScopedSink(std::shared_ptr<Sink> sink) : previous_(setSink(std::move(sink))) {}
    ~ScopedSink() { setSink(previous_); }
    ScopedSink(const ScopedSink&) = delete;
    ScopedSink& operator=(const ScopedSink&) = delete;

private:
    std::shared_ptr<Sink> previous_;
};

// A handle for one (subsystem, category), writing to the current sink.
class Logger {
public:
    Logger(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}
    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }
    bool isEnabled(LogType type) const;
    void write(LogType type, std::string_view message) const noexcept;

private:
    std::string subsystem_;
    std::string category_;
};

}  // namespace zov::platform::log
