#include "platform/log/log.hpp"

#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <errno.h>

#include <atomic>
#include <string>

namespace zov::platform::log {

std::string_view logTypeName(LogType type) {
    switch (type) {
        case LogType::debug: return "debug";
        case LogType::info: return "info";
        case LogType::defaultType: return "default";
        case LogType::error: return "error";
        case LogType::fault: return "fault";
    }
    return "default";
}

namespace {

int priorityOf(LogType type) {
    switch (type) {
        case LogType::debug: return LOG_DEBUG;
        case LogType::info: return LOG_INFO;
        case LogType::defaultType: return LOG_NOTICE;
        case LogType::error: return LOG_ERR;
        case LogType::fault: return LOG_CRIT;
    }
    return LOG_NOTICE;
}

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<Sink>& sinkSlot() {
    static std::shared_ptr<Sink> slot = std::make_shared<JournalSink>();
    return slot;
}

}  // namespace

void JournalSink::write(std::string_view subsystem, std::string_view category, LogType type,
                        std::string_view message) noexcept {
    try {
        // Fields go through sendv as plain bytes: the message is never a format.
        std::string fields[5] = {
            "MESSAGE=" + std::string(message),
            "PRIORITY=" + std::to_string(priorityOf(type)),
            "SUBSYSTEM=" + std::string(subsystem),
            "CATEGORY=" + std::string(category),
            "SYSLOG_IDENTIFIER=" + std::string(program_invocation_short_name),
        };
        iovec iov[5];
        for (int i = 0; i < 5; ++i) {
            iov[i].iov_base = fields[i].data();
            iov[i].iov_len = fields[i].size();
        }
        (void)sd_journal_sendv(iov, 5);  // no journal: nothing to do
    } catch (...) {
    }
}

bool RecordingSink::isEnabled(std::string_view, std::string_view, LogType type) const {
    std::lock_guard lock(mutex_);
    return !disabled_[static_cast<int>(type)];
}

void RecordingSink::write(std::string_view subsystem, std::string_view category, LogType type,
                          std::string_view message) noexcept {
    try {
        std::lock_guard lock(mutex_);
        entries_.push_back({std::string(subsystem), std::string(category), type, std::string(message)});
    } catch (...) {
    }
}

void RecordingSink::setEnabled(LogType type, bool enabled) {
    std::lock_guard lock(mutex_);
    disabled_[static_cast<int>(type)] = !enabled;
}

std::vector<RecordingSink::Entry> RecordingSink::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<RecordingSink::Entry> RecordingSink::matching(std::string_view needle) const {
    std::lock_guard lock(mutex_);
    std::vector<Entry> out;
    for (const auto& e : entries_) {
        if (e.message.find(needle) != std::string::npos) out.push_back(e);
    }
    return out;
}

void RecordingSink::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::shared_ptr<Sink> currentSink() {
    std::lock_guard lock(sinkMutex());
    return sinkSlot();
}

std::shared_ptr<Sink> setSink(std::shared_ptr<Sink> sink) {
    if (!sink) sink = std::make_shared<JournalSink>();
    std::lock_guard lock(sinkMutex());
    auto old = std::move(sinkSlot());
    sinkSlot() = std::move(sink);
    return old;
}

bool Logger::isEnabled(LogType type) const { return currentSink()->isEnabled(subsystem_, category_, type); }

void Logger::write(LogType type, std::string_view message) const noexcept {
    try {
        currentSink()->write(subsystem_, category_, type, message);
    } catch (...) {
    }
}

}  // namespace zov::platform::log
