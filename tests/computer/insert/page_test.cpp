#include "scene.hpp"

#include "computer/app/router.hpp"
#include "computer/core/answer.hpp"
#include "computer/dictation/system_dictation.hpp"
#include "platform/text/text.hpp"

#include <gtest/gtest.h>

#include <mutex>

using namespace zov::computer;
using namespace zov::computer::insert_test;

namespace {

// The host at the other end of the round trips: answers every "dictate"
// question with `reply` and keeps the payloads.
class TestHost {
public:
    explicit TestHost(std::string reply) : reply_(std::move(reply)) {
        setAnswerSink([this](const std::string& line) {
            auto j = json::parse(line, nullptr, false);
            if (!j.is_object() || j.value("event", "") != "sysdictation" || j.value("op", "") != "dictate") return;
            {
                std::lock_guard lock(mutex_);
                payloads_.push_back(j["dictation"]);
            }
            ZovDictation::tidied(j["request"].get<std::string>(), reply_);
        });
        installHostPageProviders();
    }
    ~TestHost() {
        drainAnswers(std::chrono::seconds(5));
        setAnswerSink(nullptr);
    }
    std::vector<json> payloads() {
        drainAnswers(std::chrono::seconds(5));
        std::lock_guard lock(mutex_);
        return payloads_;
    }

private:
    std::string reply_;
    std::mutex mutex_;
    std::vector<json> payloads_;
};

bool idle() { return !DictationInsert::typing && DictationInsert::queueEmpty(); }

const std::string kTakes = "the page types dictation itself (notes)";
const std::string kRefuses = "the page doesn't take dictation; typing keys";

TEST(HostPage, RunsOfKeystrokesGoAsPayloadsWithTheSession) {
    Scene scene("", json::object(), json{{"frontmost", 9}});
    TestHost host("ok");
    const auto before = logLines();
    DictationInsert::newSession();
    const std::string session = DictationInsert::session();
    EXPECT_TRUE(zov::text::Regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}").fullMatch(session));
    EXPECT_FALSE(DictationInsert::intoPage());

    DictationInsert::typeOut("Hello");
    ASSERT_TRUE(scene.run(idle));
    EXPECT_TRUE(DictationInsert::intoPage());
    DictationInsert::deleteOut(3);
    DictationInsert::editOut("old", "new");
    ASSERT_TRUE(scene.run(idle));
    ASSERT_TRUE(scene.await([]() -> zov::asio::awaitable<void> { co_await DictationInsert::animatedSwap(2, ""); }));
    EXPECT_EQ(host.payloads(), (std::vector<json>{
                                   {{"type", "insert"}, {"text", "Hello"}, {"session", session}},
                                   {{"type", "delete"}, {"count", 3}, {"session", session}},
                                   {{"type", "replace"}, {"old", "old"}, {"new", "new"}, {"session", session}},
                                   {{"type", "delete"}, {"count", 2}, {"session", session}},
                               }));
    EXPECT_TRUE(scene.keyEvents().empty());
    EXPECT_EQ(DictationInsert::pendingEvents, 0);
    auto after = logLines();
    EXPECT_EQ(count(after, kTakes) - count(before, kTakes), 1);

    DictationInsert::newSession();
    EXPECT_NE(DictationInsert::session(), session);
    EXPECT_FALSE(DictationInsert::intoPage());
}

TEST(HostPage, ARefusalTurnsToKeysInTheSameCycleAndIsLoggedOnce) {
    struct Case {
        int frontmost;
        std::string field;
        std::size_t asked;
    };
    // The host refuses; another application in front is refused without asking.
    for (auto c : {Case{9, "page", 1}, Case{7, "field", 0}}) {
        SCOPED_TRACE(c.frontmost);
        Scene scene("", json::object(), json{{"frontmost", c.frontmost}});
        TestHost host("no");
        const auto before = logLines();
        DictationInsert::newSession();
        DictationInsert::typeOut("Hello");
        ASSERT_TRUE(scene.run(idle));
        DictationInsert::typeOut(" world");
        DictationInsert::deleteOut(1);
        ASSERT_TRUE(scene.run(idle));
        EXPECT_EQ(scene.value(c.field), "Hello worl");
        EXPECT_EQ(host.payloads().size(), c.asked);
        auto after = logLines();
        EXPECT_EQ(count(after, kRefuses) - count(before, kRefuses), 1);
        EXPECT_FALSE(DictationInsert::pageTakes);
    }
}

TEST(HostPage, WithoutASinkNothingIsSentAndTheChannelStaysOpen) {
    Scene scene("");
    DictationInsert::newSession();
    ASSERT_TRUE(scene.await([]() -> zov::asio::awaitable<void> { co_await DictationInsert::pageJump(); }));
    EXPECT_TRUE(DictationInsert::pageTakes);
    DictationInsert::typeOut("ok");
    ASSERT_TRUE(scene.run(idle));
    EXPECT_EQ(scene.value(), "ok");
}

}  // namespace
