// The user's keys at the end of our words while an utterance is typed:
// Return and Tab are their text there and our words go on after them; a key
// of ours lands once even when another program takes the focus a moment;
// one key after a final, or a caret key and back between partials, costs
// little.
#include "tests/computer/dictation/caret_scene.hpp"

#include <gtest/gtest.h>

#include <map>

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

// The user selects everything while our words go in, then presses Right
// (or not), and a second later clicks at our end; the next words come 50 ms
// after it. The time from the click to our next words in the field, and the
// field.
struct KeyThenWords {
    double seconds = -1;
    std::string have;
};
KeyThenWords keyThenWords(bool ranges, double lag, bool selectAllFirst) {
    OwnTextRun r("Note: ", "", false, lag, fieldOf(ranges));
    KeyThenWords out;
    if (!r.anchored()) return out;
    auto& d = *r.s.scene.desktop;
    r.s.speech->analyzer->result("please send them the report", false);
    if (selectAllFirst) {
        r.wait(0.03);
        d.userKey(kLetterA, platform::desktop::kFlagCommand);
        r.wait(0.2);
        d.userKey(kRightArrow);
    }
    r.typed();
    r.wait(1);
    const double at = r.s.scene.clock->now();
    d.userClick({120, 60}, [&r] { r.s.putCaret(utf16(r.s.scene.value())); });
    r.wait(0.05);
    r.s.speech->analyzer->result("please send them the report before lunch", false);
    if (r.s.run([&] { return r.s.scene.value().ends_with(" lunch"); }, 5)) out.seconds = r.s.scene.clock->now() - at;
    out.have = r.s.scene.value();
    return out;
}

// A click of the user's is waited for as long as input takes to land: keys
// of ours found shown late only because typing was held meanwhile (for
// their select-all) took no longer to land, and don't stretch that wait.
TEST(KeysAtOurEnd, TypingHeldLeavesTheWaitForTheirKeyAsItWas) {
    for (const bool ranges : {true, false})
    for (const double lag : {0.016, 0.06, 0.12}) {
        SCOPED_TRACE(kindOf(ranges) + lateBy(lag));
        const KeyThenWords alone = keyThenWords(ranges, lag, false);
        const KeyThenWords after = keyThenWords(ranges, lag, true);
        ASSERT_GE(alone.seconds, 0) << alone.have;
        ASSERT_GE(after.seconds, 0) << after.have;
        EXPECT_LE(after.seconds, alone.seconds + 0.05) << alone.seconds << "\n" << after.have;
        EXPECT_EQ(after.have, "Note: please send them the report before lunch");
    }
}

// A partial's keys go in; 30 ms after it the user presses Left (or not),
// and Right 0.1 s later; the next words come 50 ms after that. The time
// from their Right to our next words in the field, and the field.
KeyThenWords leftRightThenWords(bool ranges, double lag, bool keys) {
    OwnTextRun r("Note: ", "", false, lag, fieldOf(ranges));
    KeyThenWords out;
    if (!r.anchored()) return out;
    auto& d = *r.s.scene.desktop;
    r.s.speech->analyzer->result("please send them the report", false);
    r.wait(0.03);
    if (keys) d.userKey(kLeftArrow);
    r.wait(0.1);
    const double at = r.s.scene.clock->now();
    if (keys) d.userKey(kRightArrow);
    r.wait(0.05);
    r.s.speech->analyzer->result("please send them the report before lunch", false);
    if (r.s.run([&] { return r.s.scene.value().ends_with(" lunch"); }, 5)) out.seconds = r.s.scene.clock->now() - at;
    out.have = r.s.scene.value();
    return out;
}

// Their keys pressed while ours are on their way are waited for only until
// they can have landed, our keys taken off as they show meanwhile: Left
// then Right between partials costs at most 0.3 s.
TEST(KeysAtOurEnd, LeftThenRightBetweenPartialsCostsLittle) {
    for (const bool ranges : {true, false})
    for (const double lag : {0.016, 0.06, 0.09, 0.12}) {
        SCOPED_TRACE(kindOf(ranges) + lateBy(lag));
        const KeyThenWords alone = leftRightThenWords(ranges, lag, false);
        const KeyThenWords keys = leftRightThenWords(ranges, lag, true);
        ASSERT_GE(alone.seconds, 0) << alone.have;
        ASSERT_GE(keys.seconds, 0) << keys.have;
        EXPECT_LE(keys.seconds, alone.seconds + 0.3) << alone.seconds;
        EXPECT_EQ(keys.have, "Note: please send them the report before lunch");
    }
}

// The user types a word at our end and takes it back with Backspace while
// our words go in, our next words coming between their letters and their
// Backspaces: theirs are gone, ours whole, none taken by their Backspaces.
// The gaps between their keys as people type.
TEST(KeysAtOurEnd, AWordTypedAndTakenBackLeavesOursWhole) {
    struct Row {
        double start;  // their first key, after our partial
        double gap;    // between their keys
    };
    const Row rows[] = {{0.05, 0.08}, {0.05, 0.12}, {0.15, 0.16}, {0.3, 0.2}, {0.5, 0.12}, {0.7, 0.16}};
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.12})
    for (const Row& row : rows) {
        SCOPED_TRACE(kindOf(ranges) + lateBy(lag) + ", from " + std::to_string(row.start) + " s, keys " + std::to_string(row.gap) + " s apart");
        OwnTextRun r("Note: ", "", false, lag, fieldOf(ranges));
        ASSERT_TRUE(r.anchored());
        auto& d = *r.s.scene.desktop;
        std::multimap<double, std::function<void()>> events;
        const double t = r.s.scene.clock->now() + row.start;
        r.s.speech->analyzer->result("please send them the", false);
        events.emplace(t, [&] { d.userKey(41, 0, false, u"\u00f6"); });
        events.emplace(t + row.gap, [&] { d.userKey(27, 0, false, u"\u00df"); });
        events.emplace(t + row.gap + 0.02, [&] { r.s.speech->analyzer->result("please send them the report before lunch", false); });
        events.emplace(t + 2 * row.gap, [&] { d.userKey(kBackspace); });
        events.emplace(t + 3 * row.gap, [&] { d.userKey(kBackspace); });
        r.s.run([&] {
            while (!events.empty() && events.begin()->first <= r.s.scene.clock->now()) {
                auto work = std::move(events.begin()->second);
                events.erase(events.begin());
                work();
            }
            return events.empty();
        }, 5);
        r.typed();
        r.wait(1);
        EXPECT_EQ(wordsIn(r.s.scene.value()), (std::vector<std::string>{"note", "please", "send", "them", "the", "report", "before", "lunch"}))
            << r.s.scene.value();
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
