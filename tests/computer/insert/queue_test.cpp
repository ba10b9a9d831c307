#include "scene.hpp"

#include "platform/text/text.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace zov::computer;
using namespace zov::computer::insert_test;

namespace {

bool queueIdle() { return !DictationInsert::typing && DictationInsert::queueEmpty(); }

TEST(KeystrokeQueue, TypesInOrderWithDeletesAndEdits) {
    Scene scene("");
    DictationInsert::typeOut("Hello");
    DictationInsert::typeOut(" world");
    DictationInsert::deleteOut(2);
    DictationInsert::typeOut("d");
    EXPECT_EQ(DictationInsert::queuedCharacters(), 10);
    ASSERT_TRUE(scene.run(queueIdle));
    EXPECT_EQ(scene.value(), "Hello word");
    EXPECT_EQ(DictationInsert::pendingEvents, 14);
    EXPECT_EQ(scene.keyDowns(51).size(), 2u);

    // An edit keystroke runs inside the runner without waiting for it.
    DictationInsert::typeOut(", teh end");
    DictationInsert::editOut("Hello word, teh end", "Hello world, the end.");
    ASSERT_TRUE(scene.run(queueIdle));
    EXPECT_EQ(scene.value(), "Hello world, the end.");
}

// Work that keeps re-posting itself never lets virtual time move on: the run
// ends at its real-time limit, failing in its own test, instead of holding
// the test program until its time limit ends it.
TEST(SceneRun, WorkThatKeepsRepostingItselfEndsTheRunAtItsRealLimit) {
    Scene scene("");
    auto& queue = zov::platform::dispatch::MainQueue::shared();
    bool stop = false;
    long runs = 0;
    std::function<void()> again = [&] {
        ++runs;
        if (!stop) queue.post(again);
    };
    queue.post(again);
    const double start = scene.clock->now();
    EXPECT_FALSE(scene.run([] { return false; }, 60, std::chrono::milliseconds(100)));
    EXPECT_GT(runs, 0);
    EXPECT_EQ(scene.clock->now(), start);
    stop = true;
    while (queue.poll() > 0) {
    }
}

TEST(KeystrokeQueue, PauseGrowsWithTheBacklog) {
    Scene scene("");
    DictationInsert::typeOut(std::string(100, 'x'));
    ASSERT_TRUE(scene.run(queueIdle));
    const auto& t = scene.keys->downs;
    ASSERT_EQ(t.size(), 100u);
    // The gap after the key that leaves r keystrokes queued.
    auto gapLeaving = [&](std::size_t r) { return std::round((t[100 - r] - t[99 - r]) * 1e4) / 10; };
    struct Row {
        std::size_t left;
        double ms;
    };
    for (auto row : {Row{99, 5}, Row{81, 5}, Row{80, 5}, Row{50, 8}, Row{19, 21}, Row{18, 22}, Row{1, 22}}) {
        SCOPED_TRACE(row.left);
        EXPECT_DOUBLE_EQ(gapLeaving(row.left), row.ms);
    }
}

TEST(KeystrokeQueue, LongDeletionRunsBecomeOneSpan) {
    for (int n : {8, 9}) {
        SCOPED_TRACE(n);
        Scene scene("abcdefghijkl");
        DictationInsert::deleteOut(n);
        ASSERT_TRUE(scene.run(queueIdle));
        EXPECT_EQ(scene.value(), std::string("abcdefghijkl").substr(0, 12 - n));
        // Eight single backspaces, or one Delete over the selected span.
        EXPECT_EQ(scene.keyDowns(51).size(), n == 8 ? 8u : 1u);
        EXPECT_EQ(DictationInsert::pendingEvents, n == 8 ? 8 : 1);
        if (n == 8) {
            EXPECT_NEAR(scene.keys->downs[1] - scene.keys->downs[0], 0.022, 1e-9);
        }
    }
}

TEST(KeystrokeQueue, DropPendingEditsPauseResumeAndRunSteps) {
    Scene scene("");
    DictationInsert::pause();
    DictationInsert::typeOut("a");
    DictationInsert::editOut("x", "y");
    std::vector<std::string> order;
    DictationInsert::enqueue([&]() -> zov::asio::awaitable<void> {
        order.push_back("run after " + scene.value());
        co_return;
    });
    DictationInsert::deleteOut(1);
    DictationInsert::typeOut("b");
    EXPECT_FALSE(DictationInsert::typing);
    EXPECT_EQ(DictationInsert::queuedCharacters(), 1);
    DictationInsert::dropPendingEdits();
    EXPECT_EQ(InsertTestAccess::kinds(), (std::vector<std::string>{"character:a", "run", "character:b"}));

    // typedOut() returns at once while paused, keystrokes left.
    bool out = false;
    EXPECT_TRUE(scene.await([&]() -> zov::asio::awaitable<void> {
        co_await DictationInsert::typedOut();
        out = true;
    }, 0.001));
    EXPECT_TRUE(out);
    EXPECT_EQ(scene.value(), "");

    DictationInsert::resume();
    bool typed = false;
    DictationInsert::spawn([&]() -> zov::asio::awaitable<void> {
        co_await DictationInsert::typedOut();
        typed = true;
    });
    ASSERT_TRUE(scene.run([&] { return typed; }));
    EXPECT_EQ(scene.value(), "ab");
    EXPECT_EQ(order, (std::vector<std::string>{"run after a"}));
}

// What reached the field, in the field's own units, is known at every
// moment: a caret read then counts it, and what is still queued is not in it.
TEST(KeystrokeQueue, CountsWhatReachedTheFieldInItsUnits) {
    const std::string emoji = "\U0001F600", flag = "\U0001F1EB\U0001F1F7", accent = "e\u0301";
    struct Case {
        const char* name;
        std::function<void()> queue;
        bool keyByKey;  // every keystroke acts at once, so the count holds between any two
    } cases[] = {
        {"characters of several units", [&] { DictationInsert::typeOut("x" + emoji + flag + accent + "\U00020000"); }, true},
        {"deletes of known characters", [&] {
             DictationInsert::typeOut("ab" + emoji + flag);
             DictationInsert::deleteOut(2, "b" + emoji + flag);
         }, true},
        {"a long run of deletes as one span", [&] {
             std::string ten;
             for (int i = 0; i < 10; ++i) ten += emoji;
             DictationInsert::typeOut(ten);
             DictationInsert::deleteOut(9, ten);
         }, false},
        {"an edit", [&] {
             DictationInsert::typeOut("hi" + emoji);
             DictationInsert::editOut("hi" + emoji, "Hi " + emoji + flag + "!");
         }, false},
    };
    auto unitsOf = [](const std::string& s) { return static_cast<std::int64_t>(zov::text::toUtf16(s).size()); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene("ab");
        const std::int64_t typedBefore = DictationInsert::unitsTyped();
        DictationInsert::pause();
        c.queue();
        const std::int64_t waiting = DictationInsert::unitsWaiting();
        EXPECT_EQ(DictationInsert::unitsTyped(), typedBefore);
        DictationInsert::resume();
        int mismatches = 0;
        ASSERT_TRUE(scene.run([&] {
            const std::int64_t reached = DictationInsert::unitsTyped() - typedBefore;
            if (c.keyByKey && reached != unitsOf(scene.value()) - 2) ++mismatches;
            EXPECT_EQ(reached + DictationInsert::unitsWaiting(), waiting);
            return queueIdle();
        }));
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(DictationInsert::unitsWaiting(), 0);
        EXPECT_EQ(DictationInsert::unitsTyped() - typedBefore, unitsOf(scene.value()) - 2) << scene.value();
    }
    {
        SCOPED_TRACE("through the page, which takes it all");
        Scene scene("");
        DictationInsert::pageSink = [](const json&, std::function<void(bool)> done) { done(true); };
        const std::int64_t typedBefore = DictationInsert::unitsTyped();
        DictationInsert::typeOut("a" + emoji + flag);
        DictationInsert::deleteOut(1, flag);
        ASSERT_TRUE(scene.run(queueIdle));
        EXPECT_EQ(DictationInsert::unitsTyped() - typedBefore, 3);
        EXPECT_EQ(DictationInsert::unitsWaiting(), 0);
        EXPECT_EQ(scene.value(), "");
    }
}

// A key of the user's that types no character and leaves the field as it
// was (an arrow or End at its end, a function key, an undo with nothing to
// undo), 0.4 s before the next words come, as they come or 0.1 s after: our
// keys wait only as long as input takes to land here, then go on. Virtual time against the
// same run without the key.
TEST(KeystrokeQueue, AKeyThatChangesNothingHoldsOurKeysOnlyWhileInputLands) {
    namespace desk = zov::platform::desktop;
    const struct {
        const char* name;
        std::uint16_t code;
        std::uint64_t flags;
    } keys[] = {{"none", 0, 0}, {"Right", 124, 0}, {"Down", 125, 0}, {"End", 119, 0}, {"F5", 96, 0}, {"Command-Z", 6, desk::kFlagCommand}};
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.12})
    for (const double keyAt : {-0.4, 0.0, 0.1}) {
        double without = 0;
        for (const auto& k : keys) {
            SCOPED_TRACE(std::string(k.name) + " " + std::to_string(static_cast<int>(keyAt * 1000)) + " ms from the words" +
                         (ranges ? "" : ", a field that takes text only at its caret") + ", keys " +
                         std::to_string(static_cast<int>(lag * 1000)) + " ms late");
            Scene scene("", ranges ? json::object() : json{{"ranges", false}});
            scene.lateKeys(lag * 2 / 3, lag * 2 / 3);
            DictationInsert::markStretch();
            DictationInsert::typeOut("please send them");
            ASSERT_TRUE(scene.run([] { return queueIdle() && Scene::keysApplied(); }));
            if (k.code && keyAt < 0) {
                scene.desktop->userKey(k.code, k.flags);
                scene.run([] { return false; }, -keyAt);
            }
            const double from = scene.clock->now();
            if (k.code && keyAt == 0) scene.desktop->userKey(k.code, k.flags);
            DictationInsert::typeOut(" the report before lunch today.");
            if (k.code && keyAt > 0) {
                scene.run([] { return false; }, keyAt);
                scene.desktop->userKey(k.code, k.flags);
            }
            const std::string want = "please send them the report before lunch today.";
            scene.run([&] { return queueIdle() && Scene::keysApplied() && scene.value() == want; }, 10);
            EXPECT_EQ(scene.value(), want);
            const double took = scene.clock->now() - from;
            if (!k.code) {
                without = took;
                continue;
            }
            // The lag seen on our keys is at most four thirds of it.
            EXPECT_LE(took, without + 2 * lag + 0.1) << "without the key: " << without;
        }
    }
}

}  // namespace
