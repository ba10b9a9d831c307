#pragma once
// One-line description of the host for logs, and probes of the process's own
// memory use. On Linux the line keeps its usual shape, filled from
// /etc/os-release, uname, /proc/cpuinfo and sysconf; the probes read
// /proc/self/status.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "speech/runtime/logger.hpp"

namespace zov::speech {

// What the host line is made of, gathered once per summary.
struct HostFacts {
    std::string osVersion;       // e.g. "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)"
    std::string chip;            // "UnknownChip" when nothing names the processor
    long activeProcessors = 0;
    long processors = 0;
    std::uint64_t physicalMemoryBytes = 0;
    bool translated = false;     // running under binary translation

    // Reads the facts of the machine this process runs on.
    static HostFacts current();
};

class SystemInfo {
public:
    // "Linux <os> (kernel <release>), arch=<arch>, chip=<chip>, cores=<active>/<all>, mem=<memory>, rosetta=<bool>"
    static std::string summary();
    static std::string summary(const HostFacts& facts);

    // Fixed when the program is built.
#if defined(__aarch64__)
    static constexpr bool isAppleSilicon = true;
    static constexpr std::string_view arch = "arm64";
#elif defined(__x86_64__)
    static constexpr bool isAppleSilicon = false;
    static constexpr std::string_view arch = "x86_64";
#else
    static constexpr bool isAppleSilicon = false;
    static constexpr std::string_view arch = "unknown";
#endif
    // Never a Mac here.
    static constexpr bool isIntelMac = false;

    // Probes of this process's memory; nullopt when the system does not tell.
    static std::optional<std::uint64_t> currentResidentMemoryBytes();
    static std::optional<std::uint64_t> peakResidentMemoryBytes();
    static std::optional<std::uint64_t> currentPhysicalFootprintBytes();
    // Linux keeps no peak of private memory: always nullopt here.
    static std::optional<std::uint64_t> peakPhysicalFootprintBytes();

    // Logs "Host environment: " + summary() at info through `logger`, once per process.
    static void logOnce(const AppLogger& logger);

    // Pieces, exposed for tests.
    // OS text from the contents of os-release plus the kernel release.
    static std::string osVersionText(std::string_view osRelease, std::string_view kernelRelease);
    // Processor name from /proc/cpuinfo text: "model name", else "Hardware", else
    // "Processor", else "UnknownChip". A key with an empty value gives "".
    static std::string chipName(std::string_view cpuinfo);
    // Byte count with 1024 to the kilobyte: "16 GB", "1.5 GB", "512 MB", "2 KB", "17 bytes".
    static std::string memoryText(std::uint64_t bytes);
    // A "Key:  <n> kB" field of /proc/self/status text, in bytes.
    static std::optional<std::uint64_t> statusFieldBytes(std::string_view status, std::string_view key);
};

// Makes sure the host line is logged once per process, whoever asks first.
class SystemInfoReporter {
public:
    // The process's reporter, which SystemInfo::logOnce uses.
    static SystemInfoReporter& shared();
    // A reporter of its own, which has logged nothing yet.
    SystemInfoReporter() = default;
    void logOnce(const AppLogger& logger);
    bool didLog() const;

private:
    mutable std::mutex mutex_;
    bool didLog_ = false;
};

}  // namespace zov::speech
