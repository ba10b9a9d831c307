#include "speech/runtime/host_info.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "platform/base/util.hpp"

namespace zov::speech {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        out.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// A value of os-release: unquoted, or in single or double quotes (with
// backslash escapes inside double quotes).
std::string osReleaseValue(std::string_view raw) {
    raw = trim(raw);
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
        const char quote = raw.front();
        raw = raw.substr(1, raw.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
            out += raw[i];
        }
        return out;
    }
    return std::string(raw);
}

std::optional<std::string> osReleaseField(std::string_view text, std::string_view key) {
    for (auto line : lines(text)) {
        line = trim(line);
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
            return osReleaseValue(line.substr(key.size() + 1));
        }
    }
    return std::nullopt;
}

std::string readText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::optional<std::uint64_t> statusProbe(std::string_view key) {
    return SystemInfo::statusFieldBytes(readText("/proc/self/status"), key);
}

}  // namespace

HostFacts HostFacts::current() {
    HostFacts facts;
    std::string osRelease = readText("/etc/os-release");
    if (osRelease.empty()) osRelease = readText("/usr/lib/os-release");
    utsname uts{};
    std::string kernel = uname(&uts) == 0 ? uts.release : "";
    facts.osVersion = SystemInfo::osVersionText(osRelease, kernel);
    facts.chip = SystemInfo::chipName(readText("/proc/cpuinfo"));
    facts.activeProcessors = std::max(0L, sysconf(_SC_NPROCESSORS_ONLN));
    facts.processors = std::max(0L, sysconf(_SC_NPROCESSORS_CONF));
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0 &&
        static_cast<std::uint64_t>(pages) <= std::numeric_limits<std::uint64_t>::max() / static_cast<std::uint64_t>(pageSize)) {
        facts.physicalMemoryBytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    }
    facts.translated = false;  // no binary translation layer to ask on Linux
    return facts;
}

std::string SystemInfo::summary() { return summary(HostFacts::current()); }

std::string SystemInfo::summary(const HostFacts& facts) {
    std::string line = "Linux ";
    line += facts.osVersion;
    line += ", arch=";
    line += arch;
    line += ", chip=";
    line += facts.chip;
    line += ", cores=" + std::to_string(facts.activeProcessors) + "/" + std::to_string(facts.processors);
    line += ", mem=" + memoryText(facts.physicalMemoryBytes);
    line += ", rosetta=";
    line += facts.translated ? "true" : "false";
    return line;
}

std::string SystemInfo::osVersionText(std::string_view osRelease, std::string_view kernelRelease) {
    std::string name;
    if (auto pretty = osReleaseField(osRelease, "PRETTY_NAME"); pretty && !pretty->empty()) {
        name = *pretty;
    } else {
        name = osReleaseField(osRelease, "NAME").value_or("Linux");
        if (auto version = osReleaseField(osRelease, "VERSION"); version && !version->empty()) name += " " + *version;
    }
    if (!kernelRelease.empty()) {
        name += " (kernel ";
        name += kernelRelease;
        name += ")";
    }
    return name;
}

std::string SystemInfo::chipName(std::string_view cpuinfo) {
    for (std::string_view key : {"model name", "Hardware", "Processor"}) {
        for (auto line : lines(cpuinfo)) {
            auto colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            if (trim(line.substr(0, colon)) == key) return std::string(trim(line.substr(colon + 1)));
        }
    }
    return "UnknownChip";
}

std::string SystemInfo::memoryText(std::uint64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    static const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int digits[] = {0, 1, 2, 2, 2, 2};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (unit < 5 && value >= 1024.0) {
        value /= 1024.0;
        ++unit;
    }
    double scale = std::pow(10.0, digits[unit]);
    double rounded = std::round(value * scale) / scale;
    if (rounded >= 1024.0 && unit < 5) {  // 1023.999 MB reads as 1 GB
        rounded = 1.0;
        ++unit;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits[unit], rounded);
    std::string number = buf;
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    return number + " " + units[unit];
}

std::optional<std::uint64_t> SystemInfo::statusFieldBytes(std::string_view status, std::string_view key) {
    for (auto line : lines(status)) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos || line.substr(0, colon) != key) continue;
        std::string_view rest = trim(line.substr(colon + 1));
        std::uint64_t multiplier = 1;
        if (rest.size() > 3 && rest.substr(rest.size() - 3) == " kB") {
            rest = trim(rest.substr(0, rest.size() - 3));
            multiplier = 1024;
        }
        auto n = parseInt(rest);
        if (!n || *n < 0) return std::nullopt;
        auto value = static_cast<std::uint64_t>(*n);
        if (value > std::numeric_limits<std::uint64_t>::max() / multiplier) return std::nullopt;
        return value * multiplier;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> SystemInfo::currentResidentMemoryBytes() { return statusProbe("VmRSS"); }

std::optional<std::uint64_t> SystemInfo::peakResidentMemoryBytes() { return statusProbe("VmHWM"); }

std::optional<std::uint64_t> SystemInfo::currentPhysicalFootprintBytes() {
    // Private memory the process owns, in RAM or swapped out.
    const std::string status = readText("/proc/self/status");
    auto anon = statusFieldBytes(status, "RssAnon");
    if (!anon) return std::nullopt;
    return *anon + statusFieldBytes(status, "VmSwap").value_or(0);
}

std::optional<std::uint64_t> SystemInfo::peakPhysicalFootprintBytes() { return std::nullopt; }

void SystemInfo::logOnce(const AppLogger& logger) { SystemInfoReporter::shared().logOnce(logger); }

SystemInfoReporter& SystemInfoReporter::shared() {
    static SystemInfoReporter* reporter = new SystemInfoReporter();
    return *reporter;
}

void SystemInfoReporter::logOnce(const AppLogger& logger) {
    std::lock_guard lock(mutex_);
    if (didLog_) return;
    didLog_ = true;
    try {
        logger.info("Host environment: " + SystemInfo::summary());
    } catch (...) {
        // Describing the host must never stop a model load.
    }
}

bool SystemInfoReporter::didLog() const {
    std::lock_guard lock(mutex_);
    return didLog_;
}

}  // namespace zov::speech
