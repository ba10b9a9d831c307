// The user's own keys while the rest of an utterance or the tidy goes in.
#include "tests/computer/dictation/caret_scene.hpp"

#include <gtest/gtest.h>

namespace zov::computer {
namespace {

using namespace caret_test;

// ---- The user's own keys while the rest of an utterance goes in ----


// Every key or click of the user's acts where their caret or selection
// stood, in order, while the rest of an utterance goes in: at the end of
// the dictation's own words, by the field's writing at a range, which never
// moves the caret; a field that takes text only at its caret has the rest
// wait, named at once.
TEST(TheirKeys, LandWhereTheyPutTheCaretWhileTheRestGoesIn) {
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.12})
    for (const auto& c : theirs::rows()) {
        SCOPED_TRACE(c.name + (ranges ? "" : ", a field that takes text only at its caret") + ", " + lateBy(lag));
        OwnTextRun r(kUser12, kTail56, false, lag, ranges ? json::object() : json{{"ranges", false}});
        EXPECT_TRUE(c.act(r)) << r.s.scene.value() << "\n" << testing::PrintToString(r.s.log());
        r.wait(1.5);
        r.typed();
        const std::string v = r.s.scene.value();
        showField("their keys: " + c.name + (ranges ? "" : ", caret only") + ", " + lateBy(lag), v);
        if (ranges) {
            EXPECT_EQ(v, c.want) << testing::PrintToString(r.s.log());
        } else if (!c.waited.empty()) {
            // Keys of ours sent before the user acted land before it: the
            // rest of the words after "good p" may have begun.
            using interrupted::kTyped, interrupted::kWords;
            const auto at = c.waited.find(kTyped) + kTyped.size();
            const std::string head = c.waited.substr(0, at), tail = c.waited.substr(at);
            ASSERT_TRUE(v.starts_with(head) && v.ends_with(tail)) << v;
            EXPECT_TRUE(kWords.substr(kTyped.size()).starts_with(v.substr(head.size(), v.size() - head.size() - tail.size())))
                << v;
        }
        EXPECT_EQ(r.selection(), (platform::desktop::Range{utf16(v.substr(0, v.find(c.caretAfter) + c.caretAfter.size())), c.selected}));
        const auto log = r.s.log();
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("typing waits: "); }), ranges ? 0 : 1)
            << testing::PrintToString(log);
    }
}

// A click into the dictated words 0.1-1.5 s after a long final, while its
// rest may still be going in, then keys or Backspace there: each of theirs
// acts at the click, and the rest of the utterance never goes in among our
// words. Where
// the field writes at a range it goes in at the words' end, the utterance
// whole; else it waits, the log naming exactly what waits.
TEST(TheirKeys, AClickIntoOurWordsNeverSendsTheRestThere) {
    const std::string words = "hello there good people and more words for the library at noon";
    const struct {
        const char* name;
        double after;         // from the final to the click
        std::string mark;     // the click lands right after these of our words
        std::u16string keys;  // then typed 80 ms apart (\b: Backspace)
    } cases[] = {
        {"a click after \"hello th\" 100 ms after the final, then &", 0.1, "hello th", u"&"},
        {"a click after \"hello \" 300 ms after the final, then & and @", 0.3, "hello ", u"&@"},
        {"a click after \"good\" 700 ms after the final, then three keys", 0.7, "hello there good", u"&@%"},
        {"a click after \"and m\" 1.5 s after the final, then &", 1.5, "hello there good people and m", u"&"},
        {"a click after \"there\" 300 ms after the final, no key", 0.3, "hello there", u""},
        {"a click after \"good\" 300 ms after the final, Backspace, then &", 0.3, "hello there good", u"\b&"},
        {"a click after \"go\" 100 ms after the final, Backspace twice", 0.1, "hello there go", u"\b\b"},
    };
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.09, 0.12})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (ranges ? "" : ", a field that takes text only at its caret") + ", " + lateBy(lag));
        OwnTextRun r(kUser12, kTail56, false, lag, ranges ? json::object() : json{{"ranges", false}});
        ASSERT_TRUE(theirs::finalThen(r, "hello there good p", words));
        r.wait(c.after);
        theirs::clickAt(r, theirs::after(kUser12 + c.mark));
        r.wait(0.05);
        // Where the user's caret ends: our words up to the click, less what Backspace took, and theirs.
        std::string head = kUser12 + c.mark;
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            if (i > 0) r.wait(0.08);
            if (c.keys[i] == u'\b') {
                r.s.scene.desktop->userKey(kBackspace);
                head.pop_back();
            } else {
                theirs::press(r, c.keys[i]);
                head += text::fromUtf16(std::u16string(1, c.keys[i]));
            }
        }
        r.wait(2);
        r.typed();
        const std::string v = r.s.scene.value();
        const auto log = r.s.log();
        showField("a click into our words: " + std::string(c.name) + (ranges ? "" : ", caret only") + ", " + lateBy(lag), v);
        EXPECT_EQ(r.selection(), (platform::desktop::Range{utf16(head), 0})) << v;
        const std::string rest = words.substr(c.mark.size());
        if (ranges) {
            EXPECT_EQ(v, head + rest + kTail56) << testing::PrintToString(log);
            continue;
        }
        // What stands after theirs is the start of the rest of our words; what waits is named.
        const std::string shown = v.starts_with(head) && v.ends_with(kTail56) ? v.substr(head.size(), v.size() - head.size() - kTail56.size()) : "?";
        if (!rest.starts_with(shown)) {
            ADD_FAILURE() << v << "\n" << testing::PrintToString(log);
            continue;
        }
        if (shown == rest) continue;
        const std::string waits = text::trim(rest.substr(shown.size()));
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [&](const std::string& l) {
                      return l.starts_with("typing waits: \"" + waits + "\": ");
                  }), 1) << v << "\n" << testing::PrintToString(log);
    }
}

// The user types at their caret, the end of the dictated words, while the
// rest of an utterance or its revision is still to go in, or another
// program moves the focus while our keys are on their way. Either kind of
// field ends the same: the utterance whole at its place, the user's
// characters right behind it in the order typed, no word waiting; the
// other field and the other application get at most the one key of ours
// already on its way.
TEST(TheirKeys, AtTheEndOfOurWordsGoAfterTheRestOfTheUtterance) {
    using interrupted::kTyped, interrupted::kWords;
    const struct {
        const char* name;
        std::function<bool(OwnTextRun&)> act;
        std::string want;
        bool oneKeyAway = false;  // a key of ours on its way may land in the other field instead
    } rows[] = {
        {"x and y 100 ms apart right after a final that revises the words",
         [](OwnTextRun& r) {
             if (!theirs::finalThen(r, "we havan met every", "we haven met you")) return false;
             theirs::typeOut(r, u"xy", 0.1);
             return true;
         },
         kUser12 + "we haven met youxy" + kTail56},
        {"a burst 30 ms apart 50 ms after a final that revises the words",
         [](OwnTextRun& r) {
             if (!theirs::finalThen(r, "please sent the", "please send them the report")) return false;
             r.wait(0.05);
             theirs::typeOut(r, u"%&@#", 0.03);
             return true;
         },
         kUser12 + "please send them the report%&@#" + kTail56},
        {"x right after a revising final, y as the rest goes in, then another program focusing the other field for 0.3 s",
         [](OwnTextRun& r) {
             if (!theirs::xThenYAsTheRestGoesIn(r)) return false;
             auto& d = *r.s.scene.desktop;
             d.setAttribute(d.element("other"), "AXFocused", platform::desktop::Value(true));
             r.wait(0.3);
             d.setAttribute(d.element("field"), "AXFocused", platform::desktop::Value(true));
             return true;
         },
         kUser12 + "please send them the reportxy" + kTail56, true},
        {"x right after a revising final, y as the rest goes in, then another program writing at the field's start",
         [](OwnTextRun& r) {
             if (!theirs::xThenYAsTheRestGoesIn(r)) return false;
             auto& d = *r.s.scene.desktop;
             const auto sel = r.selection();
             d.setAttribute(d.element("field"), "AXValue", platform::desktop::Value("99" + r.s.scene.value()));
             if (sel) d.setAttribute(d.element("field"), "AXSelectedTextRange", platform::desktop::Range{sel->location + 2, sel->length});
             return true;
         },
         "99" + kUser12 + "please send them the reportxy" + kTail56},
        {"x right after a revising final, y as the rest goes in, then the dictation stops",
         [](OwnTextRun& r) {
             if (!theirs::xThenYAsTheRestGoesIn(r)) return false;
             r.s.session->toggle(true);
             r.wait(3);
             return true;
         },
         kUser12 + "please send them the reportxy" + kTail56},
        // Escape after the final: its words are the dictation's last, kept.
        {"x right after a revising final, y as the rest goes in, then Escape",
         [](OwnTextRun& r) {
             if (!theirs::xThenYAsTheRestGoesIn(r)) return false;
             r.escape();
             r.wait(3);
             return true;
         },
         kUser12 + "please send them the reportxy" + kTail56},
        {"x right after a revising final, y as the rest goes in, then the field stalling",
         [](OwnTextRun& r) {
             if (!theirs::xThenYAsTheRestGoesIn(r)) return false;
             r.s.scene.lateKeys(1.2, 0.6, 2);
             r.wait(4);
             return true;
         },
         kUser12 + "please send them the reportxy" + kTail56},
        {"* while a revision's deletes are on their way",
         [](OwnTextRun& r) {
             if (!theirs::finalThen(r, "please sent the", "please send them the report")) return false;
             r.wait(0.04);
             theirs::press(r, u'*');
             return true;
         },
         kUser12 + "please send them the report*" + kTail56},
        {"# between partials while the last one's letters are still queued, then the final",
         [](OwnTextRun& r) {
             if (!r.anchored() || !r.sayAndType("salt and pepper", false) || !r.say("salt and pepper orchid", false) ||
                 !r.run([] { return DictationInsert::queuedCharacters() <= 2; }))
                 return false;
             theirs::press(r, u'#');
             r.wait(0.1);
             return r.say("salt and pepper orchid cedar", true);
         },
         kUser12 + "salt and pepper orchid# cedar" + kTail56},
        // Their character is text typed into the flow: the next words keep
        // their separating space and go on mid-sentence.
        {"# after a partial has shown, then the next partial and the final",
         [](OwnTextRun& r) {
             if (!r.anchored() || !r.sayAndType("i will call", false)) return false;
             theirs::press(r, u'#');
             r.wait(0.03);
             if (!r.say("i will call you", false)) return false;
             r.wait(0.25);
             return r.say("i will call you back", true);
         },
         kUser12 + "i will call# you back" + kTail56},
        {"+ and & 60 ms apart after a partial, then the next partials and the final",
         [](OwnTextRun& r) {
             if (!r.anchored() || !r.sayAndType("please send", false)) return false;
             theirs::typeOut(r, u"+&", 0.06);
             r.wait(0.1);
             if (!r.say("please send them", false)) return false;
             r.wait(0.15);
             if (!r.say("please send them the", false)) return false;
             r.wait(0.25);
             return r.say("please send them the report", true);
         },
         kUser12 + "please send+& them the report" + kTail56},
        // A second key of theirs starts another stretch before the words of
        // the one the first started have gone in: those words still get
        // their separator, and no word takes a capital mid-sentence.
        {"= and ^ while the words before them are still going in, a partial between them, then the final",
         [](OwnTextRun& r) {
             if (!r.anchored() || !r.say("salt", false)) return false;
             r.wait(0.1);
             if (!r.say("salt and", false)) return false;
             theirs::press(r, u'=');
             if (!r.heardTheirKey()) return false;
             if (!r.say("salt and pepper", false)) return false;
             theirs::press(r, u'^');
             r.wait(0.1);
             if (!r.say("salt and pepper orchid", false)) return false;
             r.wait(0.25);
             return r.say("salt and pepper orchid cedar", true);
         },
         kUser12 + "salt and=^ pepper orchid cedar" + kTail56},
        {"another program focusing the other field for 0.3 s while a final's keys are on their way",
         [](OwnTextRun& r) {
             if (!r.anchored()) return false;
             DictationInsert::pause();
             if (!r.say(kWords, true)) return false;
             DictationInsert::resume();
             if (!r.run([&] { return r.s.scene.value().ends_with("good p" + kTail56); })) return false;
             auto& d = *r.s.scene.desktop;
             d.setAttribute(d.element("other"), "AXFocused", platform::desktop::Value(true));
             r.wait(0.3);
             d.setAttribute(d.element("field"), "AXFocused", platform::desktop::Value(true));
             return true;
         },
         kUser12 + kWords + kTail56, true},
    };
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.09, 0.12})
    for (const auto& c : rows) {
        SCOPED_TRACE(std::string(c.name) + (ranges ? "" : ", a field that takes text only at its caret") + ", " + lateBy(lag));
        OwnTextRun r(kUser12, kTail56, false, lag, ranges ? json::object() : json{{"ranges", false}});
        ASSERT_TRUE(c.act(r)) << r.s.scene.value() << "\n" << testing::PrintToString(r.s.log());
        r.wait(2);
        r.typed();
        r.keysLanded();
        r.wait(0.5);
        const std::string v = r.s.scene.value(), other = r.s.scene.value("other");
        const auto log = r.s.log();
        showField("at our end: " + std::string(c.name) + (ranges ? "" : ", caret only") + ", " + lateBy(lag), v + " | " + other);
        EXPECT_EQ(r.s.scene.value("page"), "");
        // No key of theirs is left waiting at the tap.
        EXPECT_EQ(DictationInsert::theirKeysHeld(), 0u) << v;
        ASSERT_TRUE(other.starts_with("elsewhere")) << other;
        const std::string sent = other.substr(9);
        EXPECT_LE(sent.size(), !c.oneKeyAway || lag == 0 ? 0u : 4u) << other;
        // The field as wanted, but for the key that went to the other field.
        std::string want = c.want;
        if (!sent.empty() && v != want)
            for (std::size_t at = kUser12.size(); at + sent.size() <= want.size(); ++at)
                if (want.compare(at, sent.size(), sent) == 0 && std::string(want).erase(at, sent.size()) == v) want = v;
        EXPECT_EQ(v, want) << testing::PrintToString(log);
        if (!c.oneKeyAway) {
            EXPECT_EQ(r.selection(), (platform::desktop::Range{utf16(v) - utf16(kTail56), 0})) << v;
            EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("typing waits"); }), 0)
                << testing::PrintToString(log);
        }
    }
}

// The field stalls (every key 1.5-2.5 s late from then on) with a key of
// the user's typed at our end right after a final that revises the words,
// and another follows: both go on after the whole utterance, in the order
// typed, whichever kind of field and however the keys of ours and theirs
// were on their way when it stalled; none is left held, none lost. Where
// the stall begins before their first key, our next Backspace would land
// behind it and take it.
TEST(TheirKeys, AStallingFieldKeepsTheirKeysInOrderAfterOurWords) {
    const struct {
        const char* name;
        double first;       // after the final, their first key
        double stallsAt;    // after the final, the field stalls (below 0: as their first key goes out)
        bool afterDeletes = false;  // their first key once the final's Backspaces have shown: ours next are characters
        const char* partial = "please sent the";
        const char16_t* keys = u"%&";  // 0.1 s apart
    } rows[] = {
        {"% right after the final, the field stalling, & 0.1 s later", 0.0, -1},
        {"% 40 ms after the final, the field stalling, & 0.1 s later", 0.04, -1},
        {"% 80 ms after the final, the field stalling, & 0.1 s later", 0.08, -1},
        {"% once the final's Backspaces have shown, the field stalling, & 0.1 s later", 0.0, -1, true},
        {"the field stalling right after the final, % at once, & 0.1 s later", 0.0, 0},
        {"the field stalling right after the final, % 40 ms later, & 0.1 s later", 0.04, 0},
        {"the field stalling right after the final, % 80 ms later, & 0.1 s later", 0.08, 0},
        // Stalls that begin while our characters are going out.
        {"the field stalling 80 ms after the final, %, & and @ from 250 ms, 0.1 s apart", 0.25, 0.08, false,
         "please sent the", u"%&@"},
        {"a final that only extends, the field stalling right after it, % 40 ms later, & 0.1 s later", 0.04, 0, false,
         "please send them"},
        // Stalls that begin a few ms before their first key, a key of ours
        // posted before the stall landing after it.
        {"the field stalling 114 ms after the final, % 1 ms later, & 0.1 s later", 0.115, 0.114},
        {"the field stalling 133 ms after the final, % 13 ms later, & 0.1 s later", 0.146, 0.133},
        {"the field stalling 274 ms after the final, % 13 ms later, & 0.1 s later", 0.287, 0.274},
    };
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.09, 0.12})
    for (const auto& c : rows) {
        SCOPED_TRACE(std::string(c.name) + (ranges ? "" : ", a field that takes text only at its caret") +
                     ", " + lateBy(lag));
        OwnTextRun r(kUser12, kTail56, false, lag, ranges ? json::object() : json{{"ranges", false}});
        ASSERT_TRUE(theirs::finalThen(r, c.partial, "please send them the report"));
        if (c.afterDeletes) ASSERT_TRUE(r.run([&] { return r.s.scene.value().find("please sen\n") != std::string::npos; }));
        if (c.stallsAt >= 0) {
            r.wait(c.stallsAt);
            r.s.scene.lateKeys(1.5, 1.0);
        }
        r.wait(c.first - std::max(c.stallsAt, 0.0));
        std::string keys;
        for (const char16_t* k = c.keys; *k; ++k) {
            if (k != c.keys) r.wait(0.1);
            theirs::press(r, *k);
            keys += static_cast<char>(*k);
            if (k == c.keys && c.stallsAt < 0) r.s.scene.lateKeys(1.5, 1.0);
        }
        const std::string want = kUser12 + "please send them the report" + keys + kTail56;
        r.s.run([&] { return CaretScene::typed() && DictationInsert::theirKeysHeld() == 0 && r.s.scene.value() == want; }, 60);
        EXPECT_EQ(r.s.scene.value(), want) << testing::PrintToString(r.s.log());
        EXPECT_EQ(DictationInsert::theirKeysHeld(), 0u);
        EXPECT_EQ(r.selection(), (platform::desktop::Range{utf16(want) - utf16(kTail56), 0}));
    }
}

// A key that types no character and leaves the field as it was (an arrow
// or End at its end, a function key, a modifier alone, an undo with nothing
// to undo), 0.4 s before a final, right before it or 0.1 s after it: our
// words wait only as long as input takes to land here, then go on whole,
// the field saying it did nothing. Timed on virtual time against the same run without the key.
TEST(TheirKeys, AKeyThatChangesNothingHoldsOurWordsOnlyWhileInputLands) {
    using platform::desktop::kFlagCommand;
    using platform::desktop::kFlagShift;
    constexpr std::uint16_t kDownArrow = 125, kEnd = 119, kF5 = 96, kKeyZ = 6;
    const struct {
        const char* name;
        std::function<void(platform::desktop::ScenarioDesktop&)> press;
    } keys[] = {
        {"none", nullptr},
        {"Right at the end", [](auto& d) { d.userKey(kRightArrow); }},
        {"Down at the end", [](auto& d) { d.userKey(kDownArrow); }},
        {"End at the end", [](auto& d) { d.userKey(kEnd); }},
        {"F5", [](auto& d) { d.userKey(kF5); }},
        {"Shift alone", [](auto& d) { d.userFlags(kFlagShift), d.userFlags(0); }},
        {"Command-Z with nothing to undo", [](auto& d) { d.userKey(kKeyZ, kFlagCommand); }},
    };
    const std::string words = "please send them the report before lunch today";
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.12})
    for (const double keyAt : {-0.4, 0.0, 0.1}) {
        double without = 0;
        for (const auto& k : keys) {
            SCOPED_TRACE(std::string(k.name) + " " + std::to_string(static_cast<int>(keyAt * 1000)) + " ms from the final" +
                         (ranges ? "" : ", a field that takes text only at its caret") + ", " + lateBy(lag));
            OwnTextRun r(kUser12, "", false, lag, ranges ? json::object() : json{{"ranges", false}});
            ASSERT_TRUE(r.anchored() && r.sayAndType("please send them", false));
            if (keyAt <= 0 && k.press) k.press(*r.s.scene.desktop);
            if (keyAt < 0) r.wait(-keyAt);
            const double finalAt = r.s.scene.clock->now();
            ASSERT_TRUE(r.say(words, true));
            if (keyAt > 0 && k.press) {
                r.wait(keyAt);
                k.press(*r.s.scene.desktop);
            }
            const std::string want = kUser12 + words;
            r.s.run([&] { return CaretScene::typed() && r.s.scene.value() == want; }, 10);
            EXPECT_EQ(r.s.scene.value(), want) << testing::PrintToString(r.s.log());
            const double took = r.s.scene.clock->now() - finalAt;
            if (!k.press) {
                without = took;
                continue;
            }
            // The lag seen on our keys is at most four thirds of it.
            EXPECT_LE(took, without + 2 * lag + 0.1) << "without the key: " << without;
        }
    }
}

// A key of the user's between partials, then right after the final a
// Backspace and another key: their caret stood right after their own
// character, so the Backspace takes that character, never a letter or
// space of ours, and the next key goes where it was; the rest of the
// utterance goes on after them, whole.
TEST(TheirKeys, ABackspaceAfterTheFinalTakesTheirOwnKeyBetweenPartials) {
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.09, 0.12}) {
        SCOPED_TRACE(std::string("% between partials, Backspace and & right after the final") +
                     (ranges ? "" : ", a field that takes text only at its caret") + ", " + lateBy(lag));
        OwnTextRun r(kUser12, kTail56, false, lag, ranges ? json::object() : json{{"ranges", false}});
        ASSERT_TRUE(r.anchored() && r.sayAndType("we have not met everybody here yet", false));
        theirs::press(r, u'%');
        r.wait(0.1);
        ASSERT_TRUE(r.say("we have not met everybody here yet library question", true));
        r.s.scene.desktop->userKey(kBackspace);
        r.wait(0.05);
        theirs::press(r, u'&');
        const std::string want = kUser12 + "we have not met everybody here yet& library question" + kTail56;
        r.s.run([&] { return CaretScene::typed() && DictationInsert::theirKeysHeld() == 0 && r.s.scene.value() == want; }, 10);
        EXPECT_EQ(r.s.scene.value(), want) << testing::PrintToString(r.s.log());
        EXPECT_EQ(DictationInsert::theirKeysHeld(), 0u);
    }
}

// A key of the user's between partials, another as the next partial's
// words begin to show after it: it goes in right after their own, before
// those words, and starts no stretch of its own: the final still revises
// the words typed after it.
TEST(TheirKeys, KeysPutBackAfterTheirOwnLeaveTheUtteranceWhole) {
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.09, 0.12}) {
        SCOPED_TRACE(std::string("* between partials, # as the next partial goes in") +
                     (ranges ? "" : ", a field that takes text only at its caret") + ", " + lateBy(lag));
        OwnTextRun r(kUser12, kTail56, false, lag, ranges ? json::object() : json{{"ranges", false}});
        ASSERT_TRUE(r.anchored() && r.sayAndType("thanks for", false));
        theirs::press(r, u'*');
        r.wait(0.05);
        ASSERT_TRUE(r.say("thanks for the tea bravo", false));
        // As the field shows the first of the words going in after theirs.
        ASSERT_TRUE(r.run([&] { return r.s.scene.value().find("for* t") != std::string::npos; }));
        theirs::press(r, u'#');
        r.wait(0.1);
        r.s.speech->analyzer->result("thanks for the tea indigo", true);
        const std::string want = kUser12 + "thanks for*# the tea indigo" + kTail56;
        r.s.run([&] { return CaretScene::typed() && DictationInsert::theirKeysHeld() == 0 && r.s.scene.value() == want; }, 10);
        EXPECT_EQ(r.s.scene.value(), want) << testing::PrintToString(r.s.log());
        EXPECT_EQ(r.s.logged("carrying on at their caret"), 1) << testing::PrintToString(r.s.log());
    }
}

// Escape after a click into the user's text mid-sentence: where the field
// writes at a range, the dictated words are taken back where they stand and
// the caret stays at the click; a field that takes text only at its caret
// keeps them, named in the log.
TEST(TheirKeys, EscapeAfterAClickTakesBackTheWordsWhereTheyStand) {
    using interrupted::kTyped;
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.12})
    for (const double after : {0.0, 0.05, 0.3}) {
        SCOPED_TRACE(std::string(ranges ? "" : "a field that takes text only at its caret, ") + "Escape " +
                     std::to_string(static_cast<int>(after * 1000)) + " ms after the click, " + lateBy(lag));
        OwnTextRun r(kUser12, kTail56, false, lag, ranges ? json::object() : json{{"ranges", false}});
        ASSERT_TRUE(r.anchored() && r.sayAndType(kTyped, false));
        theirs::clickAt(r, theirs::after("\n5"));
        r.wait(after);
        r.escape();
        r.wait(1.5);
        r.typed();
        const std::string v = r.s.scene.value();
        if (ranges) {
            EXPECT_EQ(v, kUser12 + kTail56) << testing::PrintToString(r.s.log());
        } else {
            EXPECT_EQ(v, kUser12 + kTyped + kTail56);
            EXPECT_EQ(r.s.logged(kCancelLeft), 1) << testing::PrintToString(r.s.log());
        }
        EXPECT_EQ(r.selection(), (platform::desktop::Range{utf16(v.substr(0, v.find("\n5") + 2)), 0}));
    }
}

// Another application comes forward as a final revises the typed words,
// the user types there and comes back: the revision goes in once, at the
// dictation's own words (keys of ours already on their way when the focus
// went may land there: a key sent can't be recalled, and those are taken
// as sent), never doubled, never lost unnamed; the user's characters stay in
// the other application. Then the dictation stops and its words are tidied:
// where the user typed (there, or at our end once back) while keys of ours
// were still on their way, the words left behind are those keys' too, and
// the tidy acts on them whole, or is named as not done.
TEST(TheirKeys, ARevisionWhileAnotherApplicationHasTheFocusGoesInOnce) {
    const std::string kTidied = "We haven met you.";
    const struct {
        std::string name;
        // The partial and its final, up to the user leaving (where they type
        // "ok" there and come back), or up to their key at our end.
        std::function<bool(OwnTextRun&)> act;
        std::string theirs;  // the user's characters right after our words
        bool stopsAway = false;  // the act stops the dictation while away and answers its tidy once back
    } scenes[] = {
        {"away 0 ms after the final, ok typed there",
         [](OwnTextRun& r) { return theirs::finalThen(r, "we havan met every", "we haven met you"); }},
        {"away 30 ms after the final, ok typed there",
         [](OwnTextRun& r) {
             if (!theirs::finalThen(r, "we havan met every", "we haven met you")) return false;
             r.wait(0.03);
             return true;
         }},
        {"away 80 ms after the final, ok typed there",
         [](OwnTextRun& r) {
             if (!theirs::finalThen(r, "we havan met every", "we haven met you")) return false;
             r.wait(0.08);
             return true;
         }},
        {"away once the final's \"y\" shows, ok typed there",
         [](OwnTextRun& r) {
             return theirs::finalThen(r, "we haven met", "we haven met you") &&
                    r.run([&] { return r.s.scene.value().find("met y") != std::string::npos; });
         }},
        {"away once the final's \"m\" shows, back, then % at our end once \"yo\" shows",
         [](OwnTextRun& r) {
             if (!theirs::finalThen(r, "we have not met you", "we haven met you") ||
                 !r.run([&] { return r.s.scene.value().find("haven m") != std::string::npos; }))
                 return false;
             r.s.scene.desktop->setFrontmost(9);
             r.wait(0.09);
             r.s.scene.desktop->setFrontmost(7);
             if (!r.run([&] { return r.s.scene.value().find("met yo") != std::string::npos; })) return false;
             theirs::press(r, u'%');
             return true;
         },
         "%"},
        {"away once the revision's first keys show, stopped there, back 0.3 s later and the tidy answered then",
         [&](OwnTextRun& r) {
             if (!theirs::finalThen(r, "we havan met every", "we haven met you") ||
                 !r.run([&] { return r.s.scene.value().find("we have") != std::string::npos; }))
                 return false;
             r.s.scene.desktop->setFrontmost(9);
             r.s.session->toggle(true);
             if (!r.run([&] { return !r.s.host.questions("tidy").empty(); })) return false;
             r.wait(0.3);
             r.s.scene.desktop->setFrontmost(7);
             return answerTidy(r.s, 0, kTidied);
         },
         "", true},
        {"no other application: % at our end once the final's \"yo\" shows",
         [](OwnTextRun& r) {
             if (!theirs::finalThen(r, "we haven met", "we haven met you") ||
                 !r.run([&] { return r.s.scene.value().find("met yo") != std::string::npos; }))
                 return false;
             theirs::press(r, u'%');
             return true;
         },
         "%"},
    };
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.09, 0.12})
    for (const auto& c : scenes) {
        SCOPED_TRACE(c.name + ", " + lateBy(lag) + (ranges ? "" : ", a field that takes text only at its caret"));
        OwnTextRun r(kUser12, kTail56, false, lag, ranges ? json::object() : json{{"ranges", false}});
        ASSERT_TRUE(c.act(r)) << r.s.scene.value() << "\n" << testing::PrintToString(r.s.log());
        const bool typesThere = c.theirs.empty() && !c.stopsAway;
        if (typesThere) {
            r.s.scene.desktop->setFrontmost(9);
            r.wait(0.05);
            theirs::typeOut(r, u"ok", 0.12);
            r.wait(0.2);
            r.s.scene.desktop->setFrontmost(7);
        }
        r.wait(1.5);
        r.typed();
        const std::string v = r.s.scene.value(), page = r.s.scene.value("page");
        showField("a revision while away: " + c.name + ", " + lateBy(lag), v + " | " + page);
        const auto log = r.s.log();
        if (typesThere) {
            ASSERT_TRUE(page.ends_with("ok")) << page;
            // What of ours went there, whole keys as they were sent.
            const std::string sent = page.substr(0, page.size() - 2);
            if (v == kUser12 + "we haven met you" + kTail56) {
                EXPECT_EQ(sent, "") << testing::PrintToString(log);
                EXPECT_EQ(r.s.caret(), utf16(kUser12 + "we haven met you"));
            } else {
                // Only the keys that went astray are missing, and the log says so.
                EXPECT_NE(sent, "") << v << "\n" << testing::PrintToString(log);
                EXPECT_TRUE(v.starts_with(kUser12 + "we hav") && v.ends_with(kTail56)) << v;
            }
        } else if (!c.stopsAway) {
            EXPECT_EQ(v, kUser12 + "we haven met you" + c.theirs + kTail56) << testing::PrintToString(log);
        }
        EXPECT_EQ(v.find("you"), v.rfind("you")) << v;
        if (c.stopsAway) {
            if (v != kUser12 + kTidied + kTail56) {
                EXPECT_EQ(v, kUser12 + "we haven met you" + kTail56) << testing::PrintToString(log);
                EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("tidy dropped"); }), 1)
                    << testing::PrintToString(log);
            }
            continue;
        }
        if (v != kUser12 + "we haven met you" + c.theirs + kTail56) continue;
        // Stopped and tidied: the tidy lands on the words whole, or is named.
        ASSERT_TRUE(r.stop({kTidied}));
        r.wait(1.5);
        r.typed();
        const std::string t = r.s.scene.value();
        showField("a revision while away, tidied: " + c.name + ", " + lateBy(lag), t);
        if (t != kUser12 + kTidied + c.theirs + kTail56) {
            const auto lines = r.s.log();
            EXPECT_EQ(t, v) << testing::PrintToString(lines);
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                          return l.starts_with("tidy dropped") || l == "couldn't find an earlier stretch to clean up";
                      }), 1) << testing::PrintToString(lines);
        }
    }
}


TEST(TheirKeys, DuringATidyLandAtTheirCaret) {
    const std::string kHello = "hello there good people", kHelloTidied = "Hello there, good people.";
    const struct {
        const char* name;
        std::string words, tidied;
        double after;  // from the moment the session has the tidy to the first key
        std::u16string keys;
        double gap;
        std::string tail = kTail56;
    } cases[] = {
        {"x and y 100 ms apart as the tidy arrives", kHello, kHelloTidied, 0, u"xy", 0.1},
        {"x and y 100 ms apart from 60 ms after the tidy", kHello, kHelloTidied, 0.06, u"xy", 0.1},
        {"x and y 100 ms apart from 150 ms after the tidy", kHello, kHelloTidied, 0.15, u"xy", 0.1},
        {"a burst of six 30 ms apart as the tidy arrives", kHello, kHelloTidied, 0, u"%&@#*+", 0.03},
        {"a burst with a Backspace 30 ms apart as the tidy arrives", kHello, kHelloTidied, 0, u"%&\b@#\b*+", 0.03},
        {"x, Backspace and y 60 ms apart from 60 ms after the tidy", kHello, kHelloTidied, 0.06, u"x\by", 0.06},
        {"a tidy that changes a word in the middle, x and y from 60 ms after it", "we havan met everybody here",
         "We haven met everybody here.", 0.06, u"xy", 0.1},
        {"at the field's end, x and y 100 ms apart from 60 ms after the tidy", kHello, kHelloTidied, 0.06, u"xy", 0.1, ""},
    };
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.12})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (ranges ? "" : ", a field that takes text only at its caret") + ", " + lateBy(lag));
        OwnTextRun r(kUser12, c.tail, false, lag, ranges ? json::object() : json{{"ranges", false}});
        ASSERT_TRUE(r.anchored() && r.sayAndType(c.words.substr(0, c.words.size() * 2 / 3), false) &&
                    r.sayAndType(c.words, true) && tidying::stopTidiedThenWait(r, c.tidied, c.after))
            << r.s.scene.value() << "\n" << testing::PrintToString(r.s.log());
        std::u16string typed;
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            if (i > 0) r.wait(c.gap);
            if (c.keys[i] != u'\b') theirs::press(r, c.keys[i]);
            else r.s.scene.desktop->userKey(kBackspace);
            if (c.keys[i] != u'\b') typed += c.keys[i];
            else typed.pop_back();
        }
        r.wait(3);
        r.typed();
        const std::string v = r.s.scene.value(), upToTheirs = kUser12 + c.tidied + text::fromUtf16(typed);
        showField("during a tidy: " + std::string(c.name) + (ranges ? "" : ", caret only") + ", " + lateBy(lag), v);
        EXPECT_EQ(v, upToTheirs + c.tail) << testing::PrintToString(r.s.log());
        EXPECT_EQ(r.selection(), (platform::desktop::Range{utf16(upToTheirs), 0})) << v;
    }
}

// The user presses % during the tidy, while an edit by the caret may have
// it inside the dictated words, and then something moves the focus or the
// caret, or the field stalls: the % lands at the end of the dictated words
// in the field it was pressed in, before anything that came after it; the
// other field and the other application get only what was meant for them.
// An edit the interruption ends leaves the words as one of the steps of the
// tidy, the log naming what was not done.
TEST(TheirKeys, HeldDuringATidyGoOnWhereTheyWerePressed) {
    const std::string kHello = "hello there good people";
    // The tidy's changes go in last first: the words at each step.
    const std::vector<std::string> steps = {kHello, "hello there good people.", "hello there, good people.", "Hello there, good people."};
    const struct {
        const char* name;
        std::function<void(OwnTextRun&)> act;  // after % was pressed
        std::string before, after;  // the field around the words and the %
        std::string other = "elsewhere", page = "";
        bool stall = false;
    } cases[] = {
        {"a click into another application, then QZ there",
         [](OwnTextRun& r) {
             auto& d = *r.s.scene.desktop;
             d.userClick({120, 60}, [&d] { d.setFrontmost(9); });
             r.wait(0.04);
             theirs::typeOut(r, u"QZ", 0.05);
         },
         kUser12, kTail56, "elsewhere", "QZ"},
        {"& as the tidy goes on after the % showed, a click into another application and QZ there",
         [](OwnTextRun& r) {
             auto& d = *r.s.scene.desktop;
             r.run([&r] { return r.s.scene.value().find('%') != std::string::npos; });
             r.wait(0.01);
             theirs::press(r, u'&');
             r.wait(0.005);
             d.userClick({120, 60}, [&d] { d.setFrontmost(9); });
             r.wait(0.09);
             theirs::typeOut(r, u"QZ", 0.03);
         },
         kUser12, "&" + kTail56, "elsewhere", "QZ"},
        {"another program focusing the other field, then & there",
         [](OwnTextRun& r) {
             auto& d = *r.s.scene.desktop;
             // Between keys of ours: one on its way would land there (a key sent can't be recalled).
             r.run([] { return Scene::keysApplied(); });
             d.setAttribute(d.element("other"), "AXFocused", desk::Value(true));
             r.wait(0.04);
             theirs::press(r, u'&');
         },
         kUser12, kTail56, "elsewhere&"},
        {"a click between 5 and 6, then &",
         [](OwnTextRun& r) {
             theirs::clickAt(r, theirs::after("\n5"));
             r.wait(0.04);
             theirs::press(r, u'&');
         },
         kUser12, "\n5&6 78"},
        {"the field stalling, then &",
         [](OwnTextRun& r) {
             r.wait(0.03);
             theirs::press(r, u'&');
         },
         kUser12, "&" + kTail56, "elsewhere", "", true},
        {"another program writing 99 at the field's start, then &",
         [](OwnTextRun& r) {
             tidying::writeAtStart(r, "99");
             r.wait(0.04);
             theirs::press(r, u'&');
         },
         "99" + kUser12, "&" + kTail56},
    };
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.12})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (ranges ? "" : ", a field that takes text only at its caret") + ", " + lateBy(lag));
        OwnTextRun r(kUser12, kTail56, false, lag, ranges ? json::object() : json{{"ranges", false}});
        ASSERT_TRUE(r.anchored() && r.sayAndType("hello there", false) && r.sayAndType(kHello, true) &&
                    tidying::stopTidiedThenWait(r, steps.back(), 0.04))
            << r.s.scene.value() << "\n" << testing::PrintToString(r.s.log());
        if (c.stall) r.s.scene.lateKeys(1.2, 0.6, 2);
        theirs::press(r, u'%');
        // Once a % not held has reached the field: one on its way lands wherever the focus is then.
        r.wait(0.03 + lag * 4 / 3);
        c.act(r);
        r.wait(4);
        r.typed();
        const std::string v = r.s.scene.value();
        showField("held during a tidy: " + std::string(c.name) + (ranges ? "" : ", caret only") + ", " + lateBy(lag),
                  v + " | " + r.s.scene.value("other") + " | " + r.s.scene.value("page"));
        const auto log = r.s.log();
        EXPECT_EQ(r.s.scene.value("other"), c.other);
        EXPECT_EQ(r.s.scene.value("page"), c.page);
        // The words as the tidy left them, the % right behind them.
        EXPECT_TRUE(v.starts_with(c.before) && v.ends_with("%" + c.after)) << v << "\n" << testing::PrintToString(log);
        if (!v.starts_with(c.before) || !v.ends_with("%" + c.after)) continue;
        const std::string words = v.substr(c.before.size(), v.size() - c.before.size() - c.after.size() - 1);
        EXPECT_NE(std::find(steps.begin(), steps.end(), words), steps.end()) << v << "\n" << testing::PrintToString(log);
        if (words != steps.back()) {
            EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) {
                          return l.starts_with("left undone: \"");
                      }), 1) << testing::PrintToString(log);
        }
    }
}

// The user presses % (or % and $ 20 ms apart) during the tidy and another
// program moves the focus to the other field 0-70 ms later, then & there.
// A key the session held, or watched on its way once let go, ends only in
// the field it was pressed in, right behind the words: still held as the
// focus moves, it goes there; let go there between two of the tidy's
// changes or at its end and still on its way as the focus moved, it lands
// in the other field, and is taken back out of it and typed where it was
// pressed, named, before the & goes on there. The other field gets the &
// last and at most four keys of ours, each named; it writes at a range, or
// takes text only at its caret too. (A key the session neither held nor
// watched is on its way like any key and lands wherever the focus is when
// it arrives.)
TEST(TheirKeys, HeldDuringATidyAsAnotherProgramMovesTheFocus) {
    const std::string kHello = "hello there good people";
    const std::vector<std::string> steps = {kHello, "hello there good people.", "hello there, good people.", "Hello there, good people."};
    const std::string line = "keys of ours landed outside the dictated words: \"";
    const std::string kUntold =
        "keys of the user's landed where another program moved the focus, too close to its move to be told from what stood there: \"";
    int unknown = 0, rows = 0;
    for (const auto& [ranges, otherRanges] : {std::pair{true, true}, {false, true}, {false, false}})
    for (const std::string keys : {"%", "%$"})
    for (const double lag : {0.0, 0.016, 0.06, 0.09, 0.12})
    for (const double pressAt : {0.0, 0.04, 0.15})
    for (int move = 0; move < 8; ++move) {
        SCOPED_TRACE(std::string(ranges ? "" : "a field that takes text only at its caret, ") +
                     (otherRanges ? "" : "the other field too, ") + lateBy(lag) + ", " + keys + " " +
                     std::to_string(static_cast<int>(pressAt * 1000)) + " ms into the tidy, the focus moved " +
                     std::to_string(move * 10) + " ms after it");
        OwnTextRun r(kUser12, kTail56, false, lag, ranges ? json::object() : json{{"ranges", false}},
                     otherRanges ? json::object() : json{{"ranges", false}});
        ASSERT_TRUE(r.anchored() && r.sayAndType("hello there", false) && r.sayAndType(kHello, true) &&
                    tidying::stopTidiedThenWait(r, steps.back(), pressAt))
            << r.s.scene.value() << "\n" << testing::PrintToString(r.s.log());
        auto& d = *r.s.scene.desktop;
        // Which of the user's keys the session held or watched.
        std::string theirs;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i > 0) r.wait(0.02);
            const auto before = DictationInsert::theirKeysHeld();
            theirs::press(r, static_cast<char16_t>(keys[i]));
            if (DictationInsert::theirKeysHeld() > before || DictationInsert::theirKeysLetGoWatched()) theirs += keys[i];
        }
        r.wait(move * 0.01);
        d.setAttribute(d.element("other"), "AXFocused", desk::Value(true));
        r.wait(0.04);
        theirs::press(r, u'&');
        r.wait(4);
        r.typed();
        const std::string v = r.s.scene.value(), other = r.s.scene.value("other");
        const auto log = r.s.log();
        showField("a held key and another program's focus: " + std::string(ranges ? "" : "caret only, ") +
                      (otherRanges ? "" : "the other too, ") + keys + " " + lateBy(lag) + ", " +
                      std::to_string(static_cast<int>(pressAt * 1000)) + "+" + std::to_string(move * 10) + " held " + theirs,
                  v + " | " + other);
        ASSERT_TRUE(other.starts_with("elsewhere") && other.ends_with("&")) << v << " | " << other << "\n" << testing::PrintToString(log);
        std::string ours = other.substr(9, other.size() - 10), here = keys;
        for (const char c : keys) {
            if (ours.find(c) == std::string::npos) continue;
            // Landed there within a look of the focus moving: what stood there before can't be told, and it stays, named.
            const bool untold = std::find(log.begin(), log.end(), kUntold + c + "\"") != log.end();
            EXPECT_TRUE(theirs.find(c) == std::string::npos || untold)
                << c << " held, in the other field: " << v << " | " << other << "\n" << testing::PrintToString(log);
            unknown += untold;
            ours.erase(ours.find(c), 1);
            here.erase(here.find(c), 1);
        }
        EXPECT_LE(text::graphemeCount(ours), 4u) << other;
        if (!ours.empty()) {
            std::string named;
            for (const auto& l : log)
                if (l.starts_with(line)) named += l.substr(line.size(), l.find('"', line.size()) - line.size());
            EXPECT_NE(named.find(ours), std::string::npos) << other << "\n" << testing::PrintToString(log);
        }
        // The words as one step of the tidy left them, the user's keys right behind them.
        ASSERT_TRUE(v.starts_with(kUser12) && v.ends_with(here + kTail56)) << v << " | " << other << "\n" << testing::PrintToString(log);
        const std::string words = v.substr(kUser12.size(), v.size() - kUser12.size() - kTail56.size() - here.size());
        EXPECT_NE(std::find(steps.begin(), steps.end(), words), steps.end()) << v << "\n" << testing::PrintToString(log);
        ++rows;
    }
    // Rare: the moment is a coincidence, not the rule.
    EXPECT_LE(unknown * 100, rows) << unknown << " of " << rows;
}

}  // namespace
}  // namespace zov::computer

