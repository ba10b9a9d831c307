#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <tuple>

#include "capture.hpp"
#include "platform/log/log.hpp"
#include "speech/runtime/logger.hpp"

using zov::platform::log::LogType;
using zov::platform::log::RecordingSink;
using zov::platform::log::ScopedSink;
using zov::speech::AppLogger;
using Level = AppLogger::Level;

namespace {

// Every digit as '9', so lines with a wall-clock time compare against a shape.
std::string digitsMasked(std::string s) {
    for (auto& ch : s) {
        if (ch >= '0' && ch <= '9') ch = '9';
    }
    return s;
}

class AppLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppLogger::setMinimumLevel(Level::debug);
        AppLogger::setMirrorsToConsole(true);
    }
    void TearDown() override {
        AppLogger::setMinimumLevel(Level::debug);
        AppLogger::setMirrorsToConsole(true);
        AppLogger::setDefaultSubsystem("com.pexlainference");
    }

    // Logs one message and returns what reached standard error and standard output.
    std::pair<std::string, std::string> logCapturing(const AppLogger& logger, Level level, const std::string& msg) {
        CapturedFd out(1);
        CapturedFd err(2);
        logger.log(level, msg);
        std::string e = err.take();
        return {e, out.take()};
    }

    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    ScopedSink scoped{sink};
};

}  // namespace

TEST_F(AppLoggerTest, EachLevelReachesTheSystemLogWithItsTypeAndOnlyWarningsUpTheConsole) {
    struct Case {
        Level level;
        LogType type;
        const char* word;  // nullptr: no console line
    };
    const Case cases[] = {
        {Level::debug, LogType::debug, nullptr},       {Level::info, LogType::info, nullptr},
        {Level::notice, LogType::defaultType, nullptr}, {Level::warning, LogType::error, "WARN"},
        {Level::error, LogType::error, "ERROR"},        {Level::fault, LogType::fault, "FAULT"},
    };
    AppLogger logger("DownloadUtils");
    for (const auto& c : cases) {
        sink->clear();
        auto [err, out] = logCapturing(logger, c.level, "message text");
        SCOPED_TRACE(AppLogger::consoleWord(c.level));
        ASSERT_EQ(sink->entries().size(), 1u);
        EXPECT_EQ(sink->entries()[0],
                  (RecordingSink::Entry{"com.pexlainference", "DownloadUtils", c.type, "message text"}));
        EXPECT_TRUE(out.empty());
        if (c.word) {
            EXPECT_EQ(digitsMasked(err),
                      std::string("[99:99:99.999] [") + c.word + "] [PexlaAudio.DownloadUtils] message text\n");
        } else {
            EXPECT_TRUE(err.empty()) << err;
        }
    }
}

TEST_F(AppLoggerTest, MinimumLevelFiltersBothSinks) {
    AppLogger::setMinimumLevel(Level::error);
    AppLogger logger("ASR");
    auto [warnErr, warnOut] = logCapturing(logger, Level::warning, "dropped");
    EXPECT_TRUE(warnErr.empty());
    EXPECT_TRUE(sink->entries().empty());

    auto [errErr, errOut] = logCapturing(logger, Level::error, "kept");
    EXPECT_NE(errErr.find("[ERROR] [PexlaAudio.ASR] kept\n"), std::string::npos);
    ASSERT_EQ(sink->entries().size(), 1u);
    EXPECT_EQ(sink->entries()[0].message, "kept");
}

TEST_F(AppLoggerTest, ConsoleMirrorOffLeavesTheSystemLogAlone) {
    AppLogger::setMirrorsToConsole(false);
    AppLogger logger("TDT");
    for (int raw = 0; raw <= 5; ++raw) {
        auto [err, out] = logCapturing(logger, *AppLogger::levelFromRawValue(raw), "m");
        EXPECT_TRUE(err.empty());
    }
    EXPECT_EQ(sink->entries().size(), 6u);
}

TEST_F(AppLoggerTest, DisabledSystemLogTypeStillMirrorsToConsole) {
    sink->setEnabled(LogType::error, false);
    auto [err, out] = logCapturing(AppLogger("VadManager"), Level::warning, "w");
    EXPECT_TRUE(sink->entries().empty());
    EXPECT_NE(err.find("[WARN] [PexlaAudio.VadManager] w"), std::string::npos);
}

TEST_F(AppLoggerTest, ExplicitSubsystemKeepsThePackagePrefixOnTheConsole) {
    AppLogger logger("com.pexlaaudio.tts", "G2PModel");
    EXPECT_EQ(logger.subsystem(), "com.pexlaaudio.tts");
    auto [err, out] = logCapturing(logger, Level::fault, "x");
    EXPECT_NE(err.find("] [PexlaAudio.G2PModel] x"), std::string::npos);
    EXPECT_EQ(sink->entries().at(0).subsystem, "com.pexlaaudio.tts");
}

TEST_F(AppLoggerTest, DefaultSubsystemIsReadWhenALoggerIsMade) {
    EXPECT_EQ(AppLogger::defaultSubsystem(), "com.pexlainference");
    AppLogger before("Before");
    AppLogger::setDefaultSubsystem("com.example.other");
    AppLogger after("After");
    EXPECT_EQ(before.subsystem(), "com.pexlainference");
    EXPECT_EQ(after.subsystem(), "com.example.other");
}

TEST_F(AppLoggerTest, PercentSignsAreLoggedLiterally) {
    auto [err, out] = logCapturing(AppLogger("ASR"), Level::error, "100% %s %d %n");
    EXPECT_EQ(sink->entries().at(0).message, "100% %s %d %n");
    EXPECT_NE(err.find("] 100% %s %d %n\n"), std::string::npos);
}

TEST_F(AppLoggerTest, FailedStandardErrorWriteIsDroppedAndNothingGoesToStandardOutput) {
    CapturedFd out(1);
    int saved = dup(2);
    int readOnly = open("/dev/null", O_RDONLY);  // writes to it fail with EBADF
    dup2(readOnly, 2);
    AppLogger("ASR").error("lost");
    dup2(saved, 2);
    close(saved);
    close(readOnly);
    EXPECT_TRUE(out.take().empty());
    EXPECT_EQ(sink->entries().at(0).message, "lost");  // the system log got it first
}

TEST(AppLoggerLevels, RawValuesOrderAndConfigurationEquality) {
    for (int raw = 0; raw <= 5; ++raw) {
        auto level = AppLogger::levelFromRawValue(raw);
        ASSERT_TRUE(level.has_value());
        EXPECT_EQ(static_cast<int>(*level), raw);
    }
    for (int raw : {-1, 6, 7, 100}) EXPECT_FALSE(AppLogger::levelFromRawValue(raw).has_value());
    EXPECT_LT(Level::notice, Level::warning);
    EXPECT_EQ(AppLogger::Configuration{}, (AppLogger::Configuration{Level::debug, true}));
    EXPECT_NE(AppLogger::Configuration{}, (AppLogger::Configuration{Level::debug, false}));
}

TEST(AppLoggerConsoleLine, Shape) {
    // 09:41:05.027 local time today.
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    tm.tm_hour = 9;
    tm.tm_min = 41;
    tm.tm_sec = 5;
    auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(27);
    EXPECT_EQ(AppLogger::consoleLine(Level::warning, "DownloadUtils", "disk full", t),
              "[09:41:05.027] [WARN] [PexlaAudio.DownloadUtils] disk full\n");
}

TEST(LogConsole, WritesTheSameLineShapeToStandardError) {
    CapturedFd out(1);
    CapturedFd err(2);
    zov::speech::LogConsole::shared().write(Level::notice, "Cat", "hello");
    std::string e = err.take();
    EXPECT_TRUE(out.take().empty());
    EXPECT_EQ(digitsMasked(e), "[9999-99-99 99:99:99.999] [NOTICE] [PexlaAudio.Cat] hello\n");
}
