#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log.hpp"
#include "speech/runtime/host_info.hpp"

using zov::platform::log::RecordingSink;
using zov::platform::log::ScopedSink;
using zov::speech::AppLogger;
using zov::speech::HostFacts;
using zov::speech::SystemInfo;
using zov::speech::SystemInfoReporter;

TEST(SystemInfo, SummaryJoinsThePiecesInOrder) {
    HostFacts facts;
    facts.osVersion = "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)";
    facts.chip = "Apple M2";
    facts.activeProcessors = 6;
    facts.processors = 8;
    facts.physicalMemoryBytes = 16ull << 30;
    EXPECT_EQ(SystemInfo::summary(facts),
              "Linux Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64), arch=" + std::string(SystemInfo::arch) +
                  ", chip=Apple M2, cores=6/8, mem=16 GB, rosetta=false");
    facts.translated = true;
    facts.chip = "";
    EXPECT_NE(SystemInfo::summary(facts).find(", chip=, cores="), std::string::npos);
    EXPECT_TRUE(SystemInfo::summary(facts).ends_with(", rosetta=true"));
}

TEST(SystemInfo, LiveSummaryHasTheHostLineShape) {
    const std::string line = SystemInfo::summary();
    SCOPED_TRACE(line);
    EXPECT_TRUE(line.starts_with("Linux "));
    std::size_t at = 0;
    for (const char* piece : {", arch=", ", chip=", ", cores=", ", mem=", ", rosetta="}) {
        auto next = line.find(piece, at);
        ASSERT_NE(next, std::string::npos) << piece;
        at = next;
    }
    EXPECT_TRUE(line.ends_with(", rosetta=false"));
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // cores=<active>/<all> with at least one processor.
    auto cores = line.substr(line.find(", cores=") + 8);
    EXPECT_GE(std::stol(cores), 1);
    EXPECT_GE(std::stol(cores.substr(cores.find('/') + 1)), 1);
}

TEST(SystemInfo, OsVersionFromOsRelease) {
    struct Case {
        const char* osRelease;
        const char* kernel;
        const char* expected;
    };
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n", "6.1.0",
         "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0)"},
        {"NAME=Fedora\nVERSION='39 (Server)'\n", "6.5", "Fedora 39 (Server) (kernel 6.5)"},
        {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "", "Say \"hi\""},
        {"", "6.1.0", "Linux (kernel 6.1.0)"},
    };
    for (const auto& c : cases) EXPECT_EQ(SystemInfo::osVersionText(c.osRelease, c.kernel), c.expected);
}

TEST(SystemInfo, ChipFallsBackThroughCpuinfoKeys) {
    struct Case {
        const char* cpuinfo;
        const char* expected;
    };
    const Case cases[] = {
        {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n",
         "Intel(R) Xeon(R) CPU @ 2.20GHz"},
        {"processor\t: 0\nBogoMIPS\t: 48.00\n\nHardware\t: BCM2835\n", "BCM2835"},
        {"Processor\t: AArch64 Processor rev 4 (aarch64)\n", "AArch64 Processor rev 4 (aarch64)"},
        {"processor\t: 0\nBogoMIPS\t: 50.00\nCPU part\t: 0xd0c\n", "UnknownChip"},
        {"", "UnknownChip"},
        // Present but empty: no fallback.
        {"model name\t:\nHardware\t: X\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SystemInfo::chipName(c.cpuinfo), c.expected) << c.cpuinfo;
}

TEST(SystemInfo, MemoryTextCountsInPowersOf1024) {
    struct Case {
        std::uint64_t bytes;
        const char* expected;
    };
    const Case cases[] = {
        {0, "Zero KB"},          {1, "1 byte"},           {1023, "1023 bytes"},
        {1536, "2 KB"},          {512ull << 20, "512 MB"}, {(3ull << 20) / 2, "1.5 MB"},
        {16ull << 30, "16 GB"},  {(3ull << 30) / 2, "1.5 GB"}, {(1ull << 30) - 1, "1 GB"},
        {2ull << 40, "2 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(SystemInfo::memoryText(c.bytes), c.expected) << c.bytes;
}

TEST(SystemInfo, StatusFieldsAndLiveProbes) {
    const char* status = "Name:\tzov\nVmHWM:\t  2048 kB\nVmRSS:\t  1024 kB\nThreads:\t3\nVmBad:\t x kB\n";
    EXPECT_EQ(SystemInfo::statusFieldBytes(status, "VmRSS"), 1024u * 1024u);
    EXPECT_EQ(SystemInfo::statusFieldBytes(status, "VmHWM"), 2048u * 1024u);
    EXPECT_EQ(SystemInfo::statusFieldBytes(status, "Threads"), 3u);
    EXPECT_FALSE(SystemInfo::statusFieldBytes(status, "VmBad").has_value());
    EXPECT_FALSE(SystemInfo::statusFieldBytes(status, "VmSwap").has_value());

    auto rss = SystemInfo::currentResidentMemoryBytes();
    auto peak = SystemInfo::peakResidentMemoryBytes();
    ASSERT_TRUE(rss && peak);
    EXPECT_GT(*rss, 0u);
    EXPECT_GE(*peak, *rss / 2);  // sampled at different moments; only sanity
    EXPECT_TRUE(SystemInfo::currentPhysicalFootprintBytes().has_value());
}

// Each on a reporter of its own, whatever other tests in the process logged.
TEST(SystemInfoReporter, ConcurrentCallersLogOneLineEver) {
    auto sink = std::make_shared<RecordingSink>();
    ScopedSink scoped(sink);
    AppLogger::setMirrorsToConsole(false);
    SystemInfoReporter reporter;
    EXPECT_FALSE(reporter.didLog());
    std::vector<std::thread> loaders;
    for (int i = 0; i < 8; ++i)
        loaders.emplace_back([i, &reporter] { reporter.logOnce(AppLogger(i % 2 ? "DownloadUtils" : "AsrModels")); });
    for (auto& t : loaders) t.join();
    reporter.logOnce(AppLogger("Later"));
    AppLogger::setMirrorsToConsole(true);

    auto lines = sink->matching("Host environment: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].type, zov::platform::log::LogType::info);
    EXPECT_EQ(lines[0].message.rfind("Host environment: Linux ", 0), 0u);
    EXPECT_TRUE(reporter.didLog());
}

TEST(SystemInfoReporter, FilteredLevelStillMarksTheReporterDone) {
    auto sink = std::make_shared<RecordingSink>();
    ScopedSink scoped(sink);
    SystemInfoReporter reporter;
    AppLogger::setMinimumLevel(AppLogger::Level::warning);
    reporter.logOnce(AppLogger("DownloadUtils"));
    AppLogger::setMinimumLevel(AppLogger::Level::debug);
    reporter.logOnce(AppLogger("DownloadUtils"));
    EXPECT_TRUE(reporter.didLog());
    EXPECT_TRUE(sink->matching("Host environment: ").empty());
}

// SystemInfo::logOnce goes through the process's reporter.
TEST(SystemInfoReporter, LogOnceUsesTheSharedReporter) {
    AppLogger::setMirrorsToConsole(false);
    SystemInfo::logOnce(AppLogger("AsrModels"));
    AppLogger::setMirrorsToConsole(true);
    EXPECT_TRUE(SystemInfoReporter::shared().didLog());
}
