#include <gtest/gtest.h>

#include <memory>

#include "platform/log/log.hpp"

using namespace zov::platform::log;

TEST(RecordingSink, RecordsThroughTheProcessSinkAndHonoursDisabledTypes) {
    auto sink = std::make_shared<RecordingSink>();
    {
        ScopedSink scoped(sink);
        Logger logger("com.example", "Cat");
        EXPECT_TRUE(logger.isEnabled(LogType::debug));
        logger.write(LogType::error, "100% done %s");
        sink->setEnabled(LogType::debug, false);
        EXPECT_FALSE(logger.isEnabled(LogType::debug));
        EXPECT_TRUE(logger.isEnabled(LogType::info));
    }
    ASSERT_EQ(sink->entries().size(), 1u);
    EXPECT_EQ(sink->entries()[0], (RecordingSink::Entry{"com.example", "Cat", LogType::error, "100% done %s"}));
    EXPECT_EQ(sink->matching("done").size(), 1u);
    EXPECT_TRUE(sink->matching("absent").empty());

    // Out of scope: the previous sink is back and this one sees nothing more.
    Logger("com.example", "Cat").write(LogType::info, "after");
    EXPECT_EQ(sink->entries().size(), 1u);
    EXPECT_NE(currentSink(), sink);
    sink->clear();
    EXPECT_TRUE(sink->entries().empty());
}

TEST(JournalSink, SendingNeverFailsTowardsTheCaller) {
    // Works with or without a journal on the machine; a "%" must not be read as a format.
    JournalSink journal;
    EXPECT_TRUE(journal.isEnabled("com.example", "Cat", LogType::debug));
    journal.write("com.example", "Cat", LogType::fault, "zov journal sink test %s %d %n");
    SUCCEED();
}

TEST(LogType, Names) {
    EXPECT_EQ(logTypeName(LogType::debug), "debug");
    EXPECT_EQ(logTypeName(LogType::defaultType), "default");
    EXPECT_EQ(logTypeName(LogType::fault), "fault");
}
