// The user's keys at the end of our words while an utterance is typed:
// Return and Tab are their text there and our words go on after them; a key
// of ours lands once even when another program takes the focus a moment;
// one key after a final costs little.
#include "tests/computer/dictation/caret_scene.hpp"

#include <gtest/gtest.h>

namespace zov::computer {
namespace {

using namespace caret_test;

std::string kindOf(bool ranges) { return ranges ? "range field, " : "caret-only field, "; }

std::size_t timesIn(const std::string& s, char c) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), c)); }

// "please send them the report today" said word by word into "Note: ",
// the user pressing `key` (typing `typed`) after the partial that ends with
// word `at` (0: 0.1 s after the final), `when` after it (soon enough, while
// its last word's keys still go in). Every word once, in order, and their
// key's character once.
struct Pressed {
    std::string have;
    std::vector<std::string> log;
};
Pressed sayPressing(bool ranges, double lag, std::uint16_t key, char16_t typed, std::size_t at, double when = 0.15) {
    const std::vector<std::string> said = {"please", "send", "them", "the", "report", "today"};
    OwnTextRun r("Note: ", "", false, lag, fieldOf(ranges));
    Pressed p;
    if (!r.anchored()) return p;
    std::string partial;
    for (std::size_t i = 0; i < said.size(); ++i) {
        partial += (i ? " " : "") + said[i];
        if (i + 1 < said.size()) {
            r.say(partial, false);
            r.wait(i + 1 == at ? when : 0.15);
            if (i + 1 == at) r.s.scene.desktop->userKey(key, 0, false, std::u16string(1, typed));
            r.wait(i + 1 == at ? 0.25 - when : 0.1);
        }
    }
    r.say(partial, true);
    if (at == 0) {
        r.wait(0.1);
        r.s.scene.desktop->userKey(key, 0, false, std::u16string(1, typed));
    }
    r.wait(2);
    r.s.run([] { return CaretScene::typed(); }, 30);
    r.wait(1);
    p.have = r.s.scene.value();
    p.log = r.s.log();
    return p;
}

// Return or Tab at the end of our words, between two partials or right
// after the final: the user's character once, every word once and in order,
// nothing waiting for a caret that will not come back.
TEST(KeysAtOurEnd, ReturnAndTabAreTheirTextAndOurWordsGoOn) {
    const std::vector<std::string> want = {"note", "please", "send", "them", "the", "report", "today"};
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.12})
    for (const auto& [key, typed] : {std::pair{kReturn, u'\n'}, std::pair{kTab, u'\t'}})
    for (const std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{4}})
    for (const double when : {0.15, 0.02}) {
        if (at == 0 && when != 0.15) continue;
        SCOPED_TRACE(kindOf(ranges) + lateBy(lag) + (key == kReturn ? ", Return" : ", Tab") +
                     (at ? " " + std::to_string(static_cast<int>(when * 1000)) + " ms after partial " + std::to_string(at) : " after the final"));
        const Pressed p = sayPressing(ranges, lag, key, typed, at, when);
        showField(kindOf(ranges) + lateBy(lag) + (key == kReturn ? ", Return " : ", Tab ") + std::to_string(at), p.have);
        EXPECT_EQ(wordsIn(p.have), want) << p.have << "\n" << testing::PrintToString(p.log);
        const char c = static_cast<char>(typed);
        EXPECT_EQ(timesIn(p.have, c), 1u) << p.have;
        // Their character stands between our words, no separator of ours beside it.
        EXPECT_EQ(p.have.find(std::string(" ") + c), std::string::npos) << p.have;
        EXPECT_EQ(p.have.find(std::string(1, c) + " "), std::string::npos) << p.have;
        for (const auto& l : p.log) EXPECT_FALSE(l.starts_with("typing still waits")) << l;
    }
}

// Another program focuses the other field for 5-150 ms while a final's keys
// go in: every letter of ours stands once at our words, none is typed again
// that had landed there, and each that went to the other field is named.
TEST(KeysAtOurEnd, ABriefFocusStealDoublesNoLetterOfOurs) {
    using interrupted::kWords;
    const std::string line = "keys of ours landed outside the dictated words: \"";
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.12})
    for (const double away : {0.005, 0.02, 0.06, 0.15})
    for (const double at : {0.03, 0.11, 0.2}) {
        SCOPED_TRACE(kindOf(ranges) + lateBy(lag) + ", away " + std::to_string(static_cast<int>(away * 1000)) + " ms, " +
                     std::to_string(static_cast<int>(at * 1000)) + " ms after the final");
        OwnTextRun r(kUser12, kTail56, false, lag, fieldOf(ranges));
        ASSERT_TRUE(r.anchored());
        ASSERT_TRUE(r.say(kWords, true));
        r.wait(at);
        auto& d = *r.s.scene.desktop;
        const std::string other = r.s.scene.value("other");
        d.setAttribute(d.element("other"), "AXFocused", platform::desktop::Value(true));
        r.wait(away);
        d.setAttribute(d.element("field"), "AXFocused", platform::desktop::Value(true));
        r.wait(0.5);
        r.s.run([] { return CaretScene::typed(); }, 20);
        r.wait(3);
        const std::string sent = r.s.scene.value("other").substr(other.size());
        EXPECT_EQ(r.s.scene.value(), kUser12 + kWords + kTail56) << sent << "\n" << testing::PrintToString(r.s.log());
        EXPECT_EQ(namedAfter(r.s.log(), line), sent) << testing::PrintToString(r.s.log());
        EXPECT_LE(sent.size(), ranges ? 6u : 4u) << sent;
    }
}

// The same, where a letter of ours that landed after the steal is the same
// as one that went away ("k e" away, then "t t" of "kettle"): the one that
// landed is the earlier, and the later one is still on its way, never
// typed again. Or where the very first keys went away and a later one is
// like them ("I w" away, then "i" of "will"): the stretch starts where it
// was placed, not one character on. Or where the letters that went away
// are like those that landed after them ("pep" away, then "pe" of
// "pepper"; "c" in, "a" away, then "ll"): the ones named are those that
// went, in order.
TEST(KeysAtOurEnd, ALetterAfterTheStealLikeOneThatWentAwayLandsOnce) {
    const std::string line = "keys of ours landed outside the dictated words: \"";
    const struct {
        bool ranges;
        double lag, at, away;
        std::string words;
    } cases[] = {
        {true, 0.12, 0.187, 0.0789, "the kettle is on the stove"},
        {true, 0.12, 0.0646, 0.1019, "i will call you back in ten minutes"},
        {false, 0.09, 0.3306, 0.1034, "salt and pepper orchid cedar and moss"},
        {true, 0.06, 0.1953, 0.0390, "salt and pepper orchid cedar and moss"},
        {true, 0.06, 0.1611, 0.0368, "i will call you back in ten minutes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kindOf(c.ranges) + lateBy(c.lag) + ", \"" + c.words + "\"");
        OwnTextRun r(kUser12, kTail56, false, c.lag, fieldOf(c.ranges));
        ASSERT_TRUE(r.anchored());
        ASSERT_TRUE(r.say(c.words, true));
        r.wait(c.at);
        auto& d = *r.s.scene.desktop;
        const std::string other = r.s.scene.value("other");
        d.setAttribute(d.element("other"), "AXFocused", platform::desktop::Value(true));
        r.wait(c.away);
        d.setAttribute(d.element("field"), "AXFocused", platform::desktop::Value(true));
        r.wait(0.5);
        r.s.run([] { return CaretScene::typed(); }, 20);
        r.wait(3);
        const std::string sent = r.s.scene.value("other").substr(other.size());
        EXPECT_FALSE(sent.empty());
        // Our words as said, their first letter as the field's sentence wants it.
        std::string have = r.s.scene.value();
        for (auto& ch : have) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string want = kUser12 + c.words + kTail56;
        for (auto& ch : want) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(have, want) << sent << "\n" << testing::PrintToString(r.s.log());
        EXPECT_EQ(namedAfter(r.s.log(), line), sent) << testing::PrintToString(r.s.log());
    }
}

// An 8-word final comes whole into "Note: "; `key` acts 0.1 s after it.
// The time from the final to the last key of ours landing, and the field.
struct AfterFinal {
    double seconds = 0;
    std::string have;
};
AfterFinal finalThenKey(bool ranges, double lag, const std::function<void(OwnTextRun&)>& key) {
    OwnTextRun r("Note: ", "", false, lag, fieldOf(ranges));
    AfterFinal out;
    if (!r.anchored()) return out;
    const double at = r.s.scene.clock->now();
    r.s.speech->analyzer->result("please send them the report before lunch today", true);
    if (key) {
        r.wait(0.1);
        key(r);
    }
    double last = at;
    r.s.run([&] {
        if (!CaretScene::typed()) last = r.s.scene.clock->now();
        return r.s.scene.clock->now() - last > 1.5;
    }, 30);
    out.seconds = last - at;
    out.have = r.s.scene.value();
    return out;
}

// One key 0.1 s after a final: from the final to our last key within 0.3 s
// of the same final with no key, the words whole.
TEST(KeysAtOurEnd, OneKeyAfterAFinalCostsLittle) {
    const std::vector<std::pair<std::string, std::function<void(OwnTextRun&)>>> keys = {
        {"Return", [](OwnTextRun& r) { r.s.scene.desktop->userKey(kReturn, 0, false, u"\n"); }},
        {"Tab", [](OwnTextRun& r) { r.s.scene.desktop->userKey(kTab, 0, false, u"\t"); }},
        {"Left then Right", [](OwnTextRun& r) {
             r.s.scene.desktop->userKey(kLeftArrow);
             r.wait(0.1);
             r.s.scene.desktop->userKey(kRightArrow);
         }},
        {"a dead key", [](OwnTextRun& r) { r.s.scene.desktop->userDeadKey(33); }},
    };
    const std::vector<std::string> want = {"note", "please", "send", "them", "the", "report", "before", "lunch", "today"};
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.12}) {
        const AfterFinal alone = finalThenKey(ranges, lag, nullptr);
        for (const auto& [name, key] : keys) {
            SCOPED_TRACE(kindOf(ranges) + lateBy(lag) + ", " + name);
            const AfterFinal a = finalThenKey(ranges, lag, key);
            EXPECT_LE(a.seconds, alone.seconds + 0.3) << alone.seconds << "\n" << a.have;
            EXPECT_EQ(wordsIn(a.have), want) << a.have;
        }
    }
}

// Page Up and Page Down alone only scroll: pressed while a final's keys go
// in, our words go on as if nothing had been pressed.
TEST(KeysAtOurEnd, PageKeysWhileOurWordsGoInCostNothing) {
    constexpr std::uint16_t kPageUp = 116, kPageDown = 121;
    const std::vector<std::string> want = {"note", "please", "send", "them", "the", "report", "before", "lunch", "today"};
    auto pages = [&](OwnTextRun& r) {
        r.s.scene.desktop->userKey(kPageUp);
        r.wait(0.1);
        r.s.scene.desktop->userKey(kPageDown);
    };
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.12}) {
        SCOPED_TRACE(kindOf(ranges) + lateBy(lag));
        const AfterFinal alone = finalThenKey(ranges, lag, nullptr);
        const AfterFinal a = finalThenKey(ranges, lag, pages);
        EXPECT_LE(a.seconds, alone.seconds + 0.005) << alone.seconds << "\n" << a.have;
        EXPECT_EQ(wordsIn(a.have), want) << a.have;
    }
}

// Left, then Right a moment later, as the first words of an utterance come
// into "Note: ": both act where they were pressed, the caret ends where it
// began, and our words go on there with no separator of ours after the
// space (Right pressed before Left had landed, at every lag).
TEST(KeysAtOurEnd, LeftThenRightBeforeOurFirstWordLeavesOneSpace) {
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.12})
    for (const auto& [saidAfter, rightAfter] : {std::pair{0.003, 0.1}, std::pair{0.05, 0.15}, std::pair{0.02, 0.08}}) {
        SCOPED_TRACE(kindOf(ranges) + lateBy(lag) + ", first words " + std::to_string(static_cast<int>(saidAfter * 1000)) +
                     " ms after Left, Right " + std::to_string(static_cast<int>(rightAfter * 1000)) + " ms after them");
        OwnTextRun r("Note: ", "", false, lag, fieldOf(ranges));
        ASSERT_TRUE(r.anchored());
        r.s.scene.desktop->userKey(kLeftArrow);
        r.wait(saidAfter);
        r.say("salt", false);
        r.wait(rightAfter);
        r.s.scene.desktop->userKey(kRightArrow);
        r.wait(0.2);
        r.say("salt and", false);
        r.wait(0.2);
        r.say("salt and pepper", true);
        r.wait(2);
        r.s.run([] { return CaretScene::typed(); }, 30);
        r.wait(1);
        EXPECT_EQ(r.s.scene.value(), "Note: salt and pepper") << testing::PrintToString(r.s.log());
    }
}

}  // namespace
}  // namespace zov::computer
