// A field that applies keys late: ordinary sessions, the user's key on its
// way as a stretch starts, another program moving the caret.
#include "tests/computer/dictation/caret_scene.hpp"

#include <gtest/gtest.h>

namespace zov::computer {
namespace {

using namespace caret_test;

// ---- Ordinary sessions in a field that applies keys late ----

// Nothing else happens: every kind of edit ends with the same field whatever
// the lag, checked byte for byte.
const OwnText ordinarySessions[] = {
    {"typed", "Note: ", kSoon,
     [](OwnTextRun& r) {
         return r.anchored() && r.sayAndType("hello", false) && r.sayAndType("hello there good people", false);
     },
     "Note: hello there good people" + kSoon, ""},
    {"short revisions", "Note: ", kSoon,
     [](OwnTextRun& r) {
         return r.anchored() && r.sayAndType("see you thar", false) && r.sayAndType("see you there", false) &&
                r.sayAndType("see you there caf\u00E9 \U0001F600", false) && r.sayAndType("see you there caf\u00E9s \U0001F600", false);
     },
     "Note: see you there caf\u00E9s \U0001F600" + kSoon, ""},
    {"a long revision", "Note: ", kSoon,
     [](OwnTextRun& r) {
         return r.anchored() && r.sayAndType("hello there everybody", false) && r.sayAndType("hello there good people", false);
     },
     "Note: hello there good people" + kSoon, ""},
    {"the polish and the tidy", "Note: ", kSoon,
     [](OwnTextRun& r) {
         return r.anchored() && r.sayAndType("um so we met uh yesterday", true) && r.stop({"So we met yesterday, \u201Cfine\u201D."}) &&
                r.run([&] { return !DictationInsert::held && r.s.host.questions("tidy").size() == 1; }) && r.typed();
     },
     "Note: So we met yesterday, \u201Cfine\u201D." + kSoon, ""},
    {"Escape", "Dear Ann, ", kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("thanks for the tea \u05E9\u05DC\u05D5\u05DD", false)) return false;
         r.escape();
         return r.run([&] { return !r.s.session->listening() && !DictationInsert::held; }) && r.typed();
     },
     "Dear Ann, " + kSoon, ""},
    {"an earlier stretch's fix", "Note: ", kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("thanks all", true)) return false;
         r.click(r.s.caret());
         return r.anchored() && r.sayAndType("see you soon", true) && r.stop({"See you soon.", "Thanks all."}) &&
                r.run([&] { return r.s.logged(kEarlierLanded) == 1; }) && r.typed();
     },
     "Note: Thanks all. See you soon." + kSoon, kEarlierLanded},
};

TEST(LateKeys, OrdinarySessionsEndTheSameWhateverTheLag) {
    for (const double lag : {0.0, 0.001, 0.005, 0.015, 0.03, 0.08})
    for (const auto& c : ordinarySessions) {
        SCOPED_TRACE(std::string(c.name) + ", " + lateBy(lag));
        OwnTextRun r(c.user, c.tail, c.holdCaret, 0);
        r.s.scene.lateKeys(lag);
        EXPECT_TRUE(c.act(r)) << r.s.scene.value() << "\n" << testing::PrintToString(r.s.log());
        r.s.run([] { return false; }, 1.0);
        showField(std::string("ordinary: ") + c.name + ", " + lateBy(lag), r.s.scene.value());
        EXPECT_EQ(r.s.scene.value(), c.want) << testing::PrintToString(r.s.log());
        if (!c.line.empty()) {
            EXPECT_GE(r.s.logged(c.line), 1);
        }
    }
}

// ---- A key of the user's still on its way as the next stretch starts ----

// After the stretch "hello there" the user's key reaches the field late and
// the next words come at once: they start behind whatever that key did, and
// the clean-ups leave its character alone.
// After the stretch "hello there" the user presses `keys` (a key code and
// what it types), each shown before the next unless `together`, and `words`
// come at once; the stop tidies them into `tidied`.
OwnText keysBeforeTheNextWords(const char* name, const std::string& tail, std::vector<std::pair<std::uint16_t, std::u16string>> keys,
                               std::string words, std::string tidied, std::string want, bool together = false) {
    return {name, "Note: ", tail,
            [keys, words, tidied, together](OwnTextRun& r) {
                if (!r.anchored() || !r.sayAndType("hello there", true)) return false;
                for (const auto& [code, typed] : keys) {
                    if (!together) r.keysLanded();
                    r.s.scene.desktop->userKey(code, 0, false, typed);
                }
                return r.heardTheirKey() && r.sayAndType(words, true) && r.stop({tidied, "Hello there."}) &&
                       r.run([&] { return r.s.logged(kEarlierLanded) == 1; }) && r.typed();
            },
            std::move(want), kEarlierLanded};
}

const OwnText usersLateKeys[] = {
    {"Right past the user's 5", "Note: ", "5\n6",
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("hello there", true)) return false;
         r.keysLanded();
         r.s.scene.desktop->userKey(kRightArrow);
         return r.heardTheirKey() && r.sayAndType("how are you", true) && r.stop({"How are you.", "Hello there."}) &&
                r.run([&] { return r.s.logged(kEarlierLanded) == 1; }) && r.typed();
     },
     "Note: Hello there.5 How are you.\n6", kEarlierLanded},
    // The same letter stands before the caret already: the keys show only as the field grows by them.
    {"Right past the user's e, the next words starting with e", "Note: ", "e\n6",
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("hello there", true)) return false;
         r.keysLanded();
         r.s.scene.desktop->userKey(kRightArrow);
         return r.heardTheirKey() && r.sayAndType("every day", true) && r.stop({"Every day.", "Hello there."}) &&
                r.run([&] { return r.s.logged(kEarlierLanded) == 1; }) && r.typed();
     },
     "Note: Hello there.e Every day.\n6", kEarlierLanded},
    {"the user's 5 typed by its key", "Note: ", "\n6",
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("hello there", true)) return false;
         r.keysLanded();
         r.s.scene.desktop->userKey(kLetterA, 0, false, u"5");
         return r.heardTheirKey() && r.sayAndType("how are you", true) && r.stop({"How are you.", "Hello there."}) &&
                r.run([&] { return r.s.logged(kEarlierLanded) == 1; }) && r.typed();
     },
     "Note: Hello there.5 How are you.\n6", kEarlierLanded},
    {"the user's thumbs-up typed by its key before a word with a combining mark", "Note: ", "\n6",
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("hello there", true)) return false;
         r.keysLanded();
         r.s.scene.desktop->userKey(kLetterA, 0, false, u"\U0001F44D");
         return r.heardTheirKey() && r.sayAndType("cafe\u0301 at noon", true) && r.stop({"Caf\u00E9 at noon.", "Hello there."}) &&
                r.run([&] { return r.s.logged(kEarlierLanded) == 1; }) && r.typed();
     },
     "Note: Hello there.\U0001F44D Cafe\u0301 at noon.\n6", kEarlierLanded},
    // Keys that make the field shorter as well as longer: the next words start
    // where their own first keys show, whatever the user's keys did before them.
    keysBeforeTheNextWords("the user's 57 and a Backspace", "\n6", {{kLetterA, u"5"}, {kLetterA, u"7"}, {kBackspace, u""}},
                           "how are you", "How are you.", "Note: Hello there.5 How are you.\n6"),
    keysBeforeTheNextWords("the user's 57 and a Backspace, the next words one word again and again", "\n6",
                           {{kLetterA, u"5"}, {kLetterA, u"7"}, {kBackspace, u""}}, "ha ha ha ha", "Ha ha ha ha.",
                           "Note: Hello there.5 Ha ha ha ha.\n6"),
    keysBeforeTheNextWords("the user's Backspace over their 5", "\n6", {{kLetterA, u"5"}, {kBackspace, u""}}, "how are you",
                           "How are you.", "Note: Hello there. How are you.\n6"),
    keysBeforeTheNextWords("the user's Delete of their 5", "5\n6", {{kForwardDelete, u""}}, "how are you", "How are you.",
                           "Note: Hello there. How are you.\n6"),
    keysBeforeTheNextWords("the user's Delete of their 5, the next words one word again and again", "5\n6",
                           {{kForwardDelete, u""}}, "ha ha ha ha", "Ha ha ha ha.", "Note: Hello there. Ha ha ha ha.\n6"),
    keysBeforeTheNextWords("the user's 57 and a Backspace all on their way", "\n6",
                           {{kLetterA, u"5"}, {kLetterA, u"7"}, {kBackspace, u""}}, "ha ha ha ha", "Ha ha ha ha.",
                           "Note: Hello there.5 Ha ha ha ha.\n6", true),
    keysBeforeTheNextWords("the user's 7 and a Delete of their 5 both on their way", "5\n6", {{kLetterA, u"7"}, {kForwardDelete, u""}},
                           "ha ha ha", "Ha ha ha.", "Note: Hello there.7 Ha ha ha.\n6", true),
    // A Backspace into the user's own text right before the first words.
    {"the user's Backspace right before the first final", "Note: 12", "\n6",
     [](OwnTextRun& r) {
         if (!r.anchored()) return false;
         r.s.scene.desktop->userKey(kBackspace);
         return r.heardTheirKey() && r.sayAndType("hello there good people", true) && r.stop({"Hello there, good people."}) &&
                r.run([&] { return r.s.scene.value() == "Note: 1 Hello there, good people.\n6"; }) && r.typed();
     },
     "Note: 1 Hello there, good people.\n6", "carrying on at their caret"},
};

// The user's own "h" on its way when the next words begin with "h": the
// field shows an "h" before our keys do, and it stays the user's.
bool theirHThenHaHa(OwnTextRun& r) {
    if (!r.anchored() || !r.sayAndType("hello there", true)) return false;
    r.keysLanded();
    r.s.scene.desktop->userKey(kLetterA, 0, false, u"h");
    return r.heardTheirKey() && r.sayAndType("ha ha ha ha", true);
}

// Whether keys of ours were on their way as the last write at once came.
bool keysOnTheirWayAsItWrote = false;

// Another program writes "1234" over "ther" at once while keys of ours may
// be on their way, the caret after it, and the user's key is heard; then
// the next words. Keys of ours on their way land after "1234", and the rest
// follows them; where none was, the rest goes in at the words' end.
bool writtenMidStretchThenSeeYou(OwnTextRun& r, bool heard = true) {
    if (!r.anchored()) return false;
    DictationInsert::pause();
    if (!r.say("hello there good people and more words", true)) return false;
    DictationInsert::resume();
    if (!r.run([&] { return r.s.scene.value() == "Note: hello there good p"; })) return false;
    keysOnTheirWayAsItWrote = !Scene::keysApplied();
    r.writeAtOnce("ther", "1234");
    if (!heard) return r.sayAndType("see you", true);
    r.s.scene.desktop->userKey(kLetterA);
    return r.heardTheirKey() && r.sayAndType("see you", true);
}

// No key of the user's tells the session: typing stops where the caret
// left our keys, then goes on at the caret, the stretch no longer its own.
const std::string kGoesOn = "typing goes on at the caret: where the stretch stands can't be told, so nothing will edit it as its own";

// The words typed, then another program rewrites `from` within them at
// once, the caret kept after our words, with no key or click telling of it;
// with `revised`, as the revision's first keys go out (on their way, or
// acted at once), or `after` the rewrite.
bool ourWordRewrittenAtOnce(OwnTextRun& r, const std::string& words, const std::string& from, const std::string& to,
                            const std::string& revised, bool after = false) {
    if (!r.anchored() || !r.sayAndType(words, revised.empty())) return false;
    r.keysLanded();
    if (!revised.empty() && !after) {
        const std::string before = r.s.scene.value();
        r.s.speech->analyzer->result(revised, true);
        if (!r.run([&] { return !Scene::keysApplied() || r.s.scene.value() != before; })) return false;
    }
    // The selection (a revision's deletes may have made one) kept over the same text.
    const auto field = r.s.scene.desktop->element("field");
    const auto sel = r.s.scene.desktop->copyAttribute(field, "AXSelectedTextRange");
    const auto* range = sel.value ? std::get_if<platform::desktop::Range>(&*sel.value) : nullptr;
    if (!range) return false;
    std::string v = r.s.scene.value();
    const auto back = utf16(v) - range->location;
    v.replace(v.find(from), from.size(), to);
    r.s.scene.desktop->setAttribute(field, "AXValue", platform::desktop::Value(v));
    r.s.scene.desktop->setAttribute(field, "AXSelectedTextRange", platform::desktop::Range{utf16(v) - back, range->length});
    return after ? r.sayAndType(revised, true) : r.typed();
}

const std::string kNewWordsAtCaret =
    "a revision's new words go in at the caret: the field no longer reads as the dictation typed it, so nothing more of it is deleted";

// Another program's rewrite inside our words, then Fn or Escape: the field
// keeps it (and the user's text) as it stands.
OwnText rewrittenThen(const char* name, std::string words, std::string revised, std::string from, std::string to, bool fn,
                      std::string tidied, std::string want, std::string line, bool after = false) {
    return {name, "Note: ", "\n6",
            [words, revised, from, to, fn, tidied, after](OwnTextRun& r) {
                if (!ourWordRewrittenAtOnce(r, words, from, to, revised, after)) return false;
                if (fn) return r.stop({tidied}) && r.run([&] { return !DictationInsert::held && r.s.host.questions("tidy").size() == 1; }) && r.typed();
                r.escape();
                return r.run([&] { return !r.s.session->listening() && !DictationInsert::held; }) && r.typed();
            },
            std::move(want), std::move(line)};
}

// The field's keys slow from the row's lag to 80-160 ms right before the
// user's 5 (or h): the next words start behind it all the same.
bool slowedThenTheir(OwnTextRun& r, const std::u16string& typed) {
    if (!r.anchored() || !r.sayAndType("hello there", true)) return false;
    r.keysLanded();
    r.s.scene.lateKeys(0.08, 0.08, 7);
    r.s.scene.desktop->userKey(kLetterA, 0, false, typed);
    return r.heardTheirKey() && r.sayAndType("ha ha ha ha", true);
}
bool slowedThenTheir5(OwnTextRun& r) { return slowedThenTheir(r, u"5"); }

const OwnText usersLateKeysThenEnds[] = {
    // The same length: the caret where our keys left it, the revision's edit not thrown off.
    rewrittenThen("haven rewritten havan as a revision's edit goes out, then Fn", "we haven met them", "we haven met then", "haven",
                  "havan", true, "We haven't met then.", "Note: we havan met then\n6", kChanged),
    rewrittenThen("haven rewritten havan as a revision's edit goes out, then Escape", "we haven met them", "we haven met then", "haven",
                  "havan", false, "", "Note: we havan met then\n6", kCancelLeft),
    // A shorter word as a revision's deletes go out over our words: they take
    // what they selected, and the words it brings still go in.
    rewrittenThen("haven rewritten havn as a revision's deletes go out, then Fn", "we haven met everybody here", "we haven met you",
                  "haven", "havn", true, "We haven't met you.", "Note: we havn met you\n6", kNewWordsAtCaret),
    rewrittenThen("haven rewritten havn as a revision's deletes go out, then Escape", "we haven met everybody here",
                  "we haven met you", "haven", "havn", false, "", "Note: we havn met you\n6", kNewWordsAtCaret),
    // Inside what a revision then deletes: its deletes can't act, the words
    // stay and those it brings go in after them.
    rewrittenThen("everybody rewritten everbody, then a revision, then Fn", "we haven met everybody here", "we haven met you",
                  "everybody", "everbody", true, "We haven't met you.", "Note: we haven met everbody here you\n6", kNewWordsAtCaret,
                  true),
    rewrittenThen("everybody rewritten everbody, then a revision, then Escape", "we haven met everybody here", "we haven met you",
                  "everybody", "everbody", false, "", "Note: we haven met everbody here you\n6", kNewWordsAtCaret, true),
    rewrittenThen("haven rewritten havn, then Fn", "we haven met", "", "haven", "havn", true, "We haven't met.", "Note: we havn met\n6", kChanged),
    rewrittenThen("haven rewritten havn, then Escape", "we haven met", "", "haven", "havn", false, "", "Note: we havn met\n6", kCancelLeft),
    rewrittenThen("cafe rewritten with a combining mark, then Fn", "a cafe at noon", "", "cafe", "cafe\u0301", true, "A caf\u00E9 at noon.",
                  "Note: a cafe\u0301 at noon\n6", kChanged),
    rewrittenThen("cafe rewritten with a combining mark, then Escape", "a cafe at noon", "", "cafe", "cafe\u0301", false, "",
                  "Note: a cafe\u0301 at noon\n6", kCancelLeft),
    rewrittenThen("an emoji written into haven, then Fn", "we haven met", "", "haven", "hav\U0001F600en", true, "We haven't met.",
                  "Note: we hav\U0001F600en met\n6", kChanged),
    rewrittenThen("an emoji written into haven, then Escape", "we haven met", "", "haven", "hav\U0001F600en", false, "",
                  "Note: we hav\U0001F600en met\n6", kCancelLeft),
    {"the user's h before words beginning with h, typed", "Note: ", "\n6", theirHThenHaHa, "Note: hello thereh ha ha ha ha\n6",
     "carrying on at their caret"},
    {"the user's h before words beginning with h, then Fn", "Note: ", "\n6",
     [](OwnTextRun& r) {
         return theirHThenHaHa(r) && r.stop({"Ha ha ha ha.", "Hello there."}) &&
                r.run([&] { return r.s.logged(kEarlierLanded) == 1; }) && r.typed();
     },
     "Note: Hello there.h Ha ha ha ha.\n6", kEarlierLanded},
    {"the user's h before words beginning with h, then Escape", "Note: ", "\n6",
     [](OwnTextRun& r) {
         if (!theirHThenHaHa(r)) return false;
         r.escape();
         return r.run([&] { return !r.s.session->listening() && !DictationInsert::held; }) && r.typed();
     },
     "Note: hello thereh\n6", "carrying on at their caret"},
    {"written at once mid-stretch, then the next words and Fn", "Note: ", "",
     [](OwnTextRun& r) {
         return writtenMidStretchThenSeeYou(r) && r.stop({"See you.", "Hello there good people and more words."}) &&
                r.run([&] { return r.s.logged("couldn't find an earlier stretch to clean up") == 1; }) && r.typed();
     },
     "Note: hello 1234eople and more words See you.e good p", "couldn't find an earlier stretch to clean up", false,
     "Note: hello 1234 See you.e good people and more words"},
    {"written at once mid-stretch, then the next words and Escape", "Note: ", "",
     [](OwnTextRun& r) {
         if (!writtenMidStretchThenSeeYou(r)) return false;
         r.escape();
         return r.run([&] { return !r.s.session->listening() && !DictationInsert::held; }) && r.typed();
     },
     "Note: hello 1234eople and more wordse good p", "carrying on at their caret", false, "Note: hello 1234e good people and more words"},
    {"written at once mid-stretch, no key heard, then the next words and Fn", "Note: ", "",
     [](OwnTextRun& r) {
         return writtenMidStretchThenSeeYou(r, false) && r.stop({"Hello there good people and more words see you."}) &&
                r.run([&] { return r.s.logged(kChanged) == 1; }) && r.typed();
     },
     "Note: hello 1234eople and more words see youe good p", kGoesOn},
    {"written at once mid-stretch, no key heard, then the next words and Escape", "Note: ", "",
     [](OwnTextRun& r) {
         if (!writtenMidStretchThenSeeYou(r, false)) return false;
         r.escape();
         return r.run([&] { return r.s.logged(kCancelLeft) == 1; }) && r.typed();
     },
     "Note: hello 1234eople and more words see youe good p", kGoesOn},
    {"the field's keys slowing right before the user's 5, typed", "Note: ", "\n6", slowedThenTheir5, "Note: hello there5 ha ha ha ha\n6",
     "carrying on at their caret"},
    {"the field's keys slowing right before the user's h, typed", "Note: ", "\n6", [](OwnTextRun& r) { return slowedThenTheir(r, u"h"); },
     "Note: hello thereh ha ha ha ha\n6", "carrying on at their caret"},
    {"the field's keys slowing right before the user's 5, then Fn", "Note: ", "\n6",
     [](OwnTextRun& r) {
         return slowedThenTheir5(r) && r.stop({"Ha ha ha ha.", "Hello there."}) && r.run([&] { return r.s.logged(kEarlierLanded) == 1; }) &&
                r.typed();
     },
     "Note: Hello there.5 Ha ha ha ha.\n6", kEarlierLanded},
    {"the field's keys slowing right before the user's 5, then Escape", "Note: ", "\n6",
     [](OwnTextRun& r) {
         if (!slowedThenTheir5(r)) return false;
         r.escape();
         return r.run([&] { return !r.s.session->listening() && !DictationInsert::held; }) && r.typed();
     },
     "Note: hello there5\n6", "carrying on at their caret"},
};

// The user selects their "34" with a click while keys of ours are on their
// way mid-stretch: those land before it, at the stretch's end; no later key
// of ours lands on the selection, and the rest of the words wait until the
// user clicks at the field's end, and go in there.
TEST(LateKeys, NoKeyOfOursLandsOnASelectionTheUserIsMaking) {
    for (const double lag : {0.016, 0.06, 0.12}) {
        SCOPED_TRACE(lateBy(lag));
        OwnTextRun r("Note: 12 34 ", "\n56 78", false, lag);
        ASSERT_TRUE(r.anchored());
        DictationInsert::pause();
        ASSERT_TRUE(r.say("hello there good people and more words", true));
        DictationInsert::resume();
        ASSERT_TRUE(r.run([&] { return r.s.scene.value().ends_with("good p\n56 78") && !Scene::keysApplied(); })) << r.s.scene.value();
        r.s.scene.desktop->userClick({120, 60}, [&r] {
            r.s.scene.desktop->setAttribute(r.s.scene.desktop->element("field"), "AXSelectedTextRange",
                                            platform::desktop::Range{utf16("Note: 12 "), 2});
        });
        r.wait(2);
        const std::string held = r.s.scene.value();
        EXPECT_TRUE(held.starts_with("Note: 12 34 hello there good p") && held.ends_with("\n56 78")) << held;
        r.click(utf16(held));
        ASSERT_TRUE(r.typed());
        std::string v = r.s.scene.value();
        EXPECT_TRUE(v.starts_with(held)) << v;
        v.erase(v.find("\n56 78"), 6);
        EXPECT_EQ(v, "Note: 12 34 hello there good people and more words");
    }
}

TEST(LateKeys, AUsersKeyOnItsWayStaysOutsideTheNextStretch) {
    for (const double lag : {0.005, 0.016, 0.04, 0.06, 0.12})
    for (const auto& c : usersLateKeys) {
        SCOPED_TRACE(std::string(c.name) + ", " + lateBy(lag));
        OwnTextRun r(c.user, c.tail, c.holdCaret, lag);
        EXPECT_TRUE(c.act(r)) << r.s.scene.value() << "\n" << testing::PrintToString(r.s.log());
        r.s.run([] { return false; }, 1.0);
        showField(std::string("user's late key: ") + c.name + ", " + lateBy(lag), r.s.scene.value());
        EXPECT_EQ(r.s.scene.value(), c.want) << testing::PrintToString(r.s.log());
        EXPECT_GE(r.s.logged(c.line), 1);
    }
}

// The user types 3 after "Note: " and speaks at once, the 3 still on its
// way: the separator before the words is judged once it has landed, on
// either kind of field.
TEST(LateKeys, TheSeparatorIsJudgedOnceTheUsersKeyOnItsWayHasLanded) {
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.12}) {
        SCOPED_TRACE(std::string(ranges ? "" : "a field that takes text only at its caret, ") + lateBy(lag));
        OwnTextRun r("Note: ", "", false, lag, ranges ? json::object() : json{{"ranges", false}});
        ASSERT_TRUE(r.anchored());
        r.s.scene.desktop->userKey(kLetterA, 0, false, u"3");
        ASSERT_TRUE(r.heardTheirKey());
        ASSERT_TRUE(r.sayAndType("ha ha ha ha", true));
        r.wait(1);
        EXPECT_EQ(r.s.scene.value(), "Note: 3 ha ha ha ha") << testing::PrintToString(r.s.log());
    }
}

// A key of the user's on its way, or another program's write while keys of
// ours are, and then the words typed, a stop or Escape: every dictated word
// goes in, the tidy and Escape act on the dictation's own words only. Where
// no key of ours was on its way as another program wrote inside our words,
// the rest of them goes in at their end, never at the caret it left among
// them.
TEST(LateKeys, TheNextWordsGoInWholeAndOnlyTheirOwnAreTidiedOrTakenBack) {
    for (const double lag : {0.0, 0.016, 0.06, 0.12})
    for (const auto& c : usersLateKeysThenEnds) {
        SCOPED_TRACE(std::string(c.name) + ", " + lateBy(lag));
        OwnTextRun r(c.user, c.tail, c.holdCaret, lag);
        keysOnTheirWayAsItWrote = false;
        EXPECT_TRUE(c.act(r)) << r.s.scene.value() << "\n" << testing::PrintToString(r.s.log());
        r.s.run([] { return false; }, 1.0);
        showField(std::string("next words: ") + c.name + ", " + lateBy(lag), r.s.scene.value());
        EXPECT_EQ(r.s.scene.value(), c.whole.empty() || keysOnTheirWayAsItWrote ? c.want : c.whole) << testing::PrintToString(r.s.log());
        EXPECT_GE(r.s.logged(c.line), 1);
    }
}

// ---- Another program moves the caret or selects while our words go in ----

// "Note: 12 34 |\n56 78": once "...good p" has landed, another program moves
// the caret or selects at once, no key or click telling of it, and the rest
// of the words come. Where the stretch's text still stands, the rest of
// its words go on at its end, whoever moved the caret.

struct MovedAtOnce {
    const char* name;
    std::function<void(OwnTextRun&)> move;
};

const MovedAtOnce movedAtOnce[] = {
    {"the caret put between the user's 3 and 4", [](OwnTextRun& r) { caretAtOnce(r, utf16("Note: 12 3")); }},
    {"the caret put at the field's end", [](OwnTextRun& r) { caretAtOnce(r, utf16(r.s.scene.value())); }},
    {"the user's 34 selected for 3 s, the caret left after it",
     [](OwnTextRun& r) {
         caretAtOnce(r, utf16("Note: 12 "), 2);
         r.wait(3);
         caretAtOnce(r, utf16("Note: 12 34"));
     }},
};

// The moved caret's scene, then the words typed, Fn (the tidy acts on the
// stretch's own words) or Escape (takes them back).
enum class Ending { typed, fn, escape };

bool wordsThenMoved(OwnTextRun& r, const MovedAtOnce& m) {
    if (!r.anchored() || !r.sayAndType("hello there good p", false)) return false;
    r.keysLanded();
    m.move(r);
    return r.sayAndType("hello there good people and more words", true);
}

// A revision after the move: "everybody here" becomes "you".
bool revisedAfterMoved(OwnTextRun& r, const MovedAtOnce& m) {
    if (!r.anchored() || !r.sayAndType("we haven met everybody here", false)) return false;
    r.keysLanded();
    m.move(r);
    return r.sayAndType("we haven met you", true);
}

bool ended(OwnTextRun& r, Ending e, const std::string& tidied) {
    if (e == Ending::typed) return true;
    if (e == Ending::fn) return r.stop({tidied}) && r.run([&] { return !DictationInsert::held && r.s.host.questions("tidy").size() == 1; }) && r.typed();
    r.escape();
    return r.run([&] { return !r.s.session->listening() && !DictationInsert::held; }) && r.typed();
}

TEST(LateKeys, WordsGoOnWhereTheirStretchStandsWhoeverMovedTheCaret) {
    const struct {
        Ending ending;
        const char* name;
        std::string words, revised;  // what stands at the end of each scene's stretch
    } endings[] = {
        {Ending::typed, "typed", "hello there good people and more words", "we haven met you"},
        {Ending::fn, "Fn", "Hello there, good people and more words.", "We haven't met you."},
        {Ending::escape, "Escape", "", ""},
    };
    for (const double lag : {0.0, 0.016, 0.06, 0.12})
    for (const auto& m : movedAtOnce)
    for (const auto& e : endings)
    for (const bool revision : {false, true}) {
        const std::string name = std::string(m.name) + (revision ? ", a revision after it" : "") + ", then " + e.name;
        SCOPED_TRACE(name + ", " + lateBy(lag));
        OwnTextRun r(kUser12, kTail56, false, lag);
        const bool acted = revision ? revisedAfterMoved(r, m) : wordsThenMoved(r, m);
        EXPECT_TRUE(acted && ended(r, e.ending, revision ? e.revised : e.words)) << r.s.scene.value() << "\n" << testing::PrintToString(r.s.log());
        r.s.run([] { return false; }, 1.0);
        showField("moved at once: " + name + ", " + lateBy(lag), r.s.scene.value());
        EXPECT_EQ(r.s.scene.value(), kUser12 + (revision ? e.revised : e.words) + kTail56) << testing::PrintToString(r.s.log());
    }
}

// Another program rewrites the stretch's words ("hello there good p" becomes
// "hi") and puts the caret somewhere, no key or click telling of it; then
// the rest of the words come. Their text gone, they go on at the caret,
// except between two letters or digits of someone else's: there they wait
// for the user's next click (at the field's end), and the log names them.
TEST(LateKeys, WordsWhoseTextIsGoneNeverGoInsideSomeoneElsesWord) {
    const std::string waits = "typing waits for the next key or click: the dictated words are gone and the caret stands inside "
                              "text that isn't theirs; waiting: \"eople and more words\"";
    const struct {
        const char* name;
        std::string caretAfter;  // the field's text before the caret the other program leaves
        std::string held;        // the field while the words wait, if they do
        std::string want;
    } cases[] = {
        {"between the user's 3 and 4", "Note: 12 3", "Note: 12 34 hi\n56 78", "Note: 12 34 hi\n56 78eople and more words"},
        {"between the user's 1 and 2", "Note: 1", "Note: 12 34 hi\n56 78", "Note: 12 34 hi\n56 78eople and more words"},
        {"after the user's 34 and a space", "Note: 12 34 ", "", "Note: 12 34 eople and more wordshi\n56 78"},
        {"at the field's end", "Note: 12 34 hi\n56 78", "", "Note: 12 34 hi\n56 78eople and more words"},
    };
    for (const double lag : {0.0, 0.06, 0.12})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + lateBy(lag));
        OwnTextRun r("Note: 12 34 ", "\n56 78", false, lag);
        ASSERT_TRUE(r.anchored() && r.sayAndType("hello there good p", false));
        r.keysLanded();
        r.s.scene.desktop->setAttribute(r.s.scene.desktop->element("field"), "AXValue", platform::desktop::Value("Note: 12 34 hi\n56 78"));
        caretAtOnce(r, utf16(c.caretAfter));
        ASSERT_TRUE(r.say("hello there good people and more words", true));
        if (!c.held.empty()) {
            r.wait(3);
            EXPECT_EQ(r.s.scene.value(), c.held);
            EXPECT_EQ(r.s.logged(waits), 1) << testing::PrintToString(r.s.log());
            r.click(utf16(c.held));
        }
        ASSERT_TRUE(r.typed());
        EXPECT_EQ(r.s.scene.value(), c.want) << testing::PrintToString(r.s.log());
    }
}

// Words left waiting inside someone else's word when the session ends are
// dropped as the next one starts, and named in the log.
TEST(LateKeys, WordsThatNeverWentInAreNamedWhenTheNextSessionStarts) {
    OwnTextRun r("Note: 12 34 ", "\n56 78", false, 0);
    ASSERT_TRUE(r.anchored() && r.sayAndType("hello there good p", false));
    r.s.scene.desktop->setAttribute(r.s.scene.desktop->element("field"), "AXValue", platform::desktop::Value("Note: 12 34 hi\n56 78"));
    caretAtOnce(r, utf16("Note: 12 3"));
    ASSERT_TRUE(r.say("hello there good people and more words", true));
    r.wait(3);
    r.s.session->toggle(true);
    ASSERT_TRUE(r.run([&] { return !r.s.session->listening() && !r.s.session->finishing(); }));
    r.s.session->toggle(true);
    ASSERT_TRUE(r.run([&] { return r.s.session->listening() && !r.s.session->starting(); }));
    EXPECT_EQ(r.s.logged("words never typed: \"eople and more words\": they waited for a caret the last session never placed"), 1)
        << testing::PrintToString(r.s.log());
    EXPECT_EQ(r.s.scene.value(), "Note: 12 34 hi\n56 78");
}

// The user types at their caret, the end of the dictated words, between
// partials, and the final then revises words typed before their key: those
// stand as typed (theirs follows them), and the final's words for them are
// named; words after their key are still revised in place.
TEST(LateKeys, AFinalRevisingWordsBeforeTheirKeyNamesTheWordsItCannotType) {
    const struct {
        const char* name;
        std::vector<std::string> partials;  // the user's * after the first
        std::string final, want, named;     // named: "" when nothing is
    } cases[] = {
        {"the last word revised", {"put the kettle bravo"}, "put the kettle indigo", "Note: put the kettle bravo*", "indigo"},
        {"the last word revised and one more said", {"put the kettle bravo"}, "put the kettle indigo on", "Note: put the kettle bravo* on",
         "indigo"},
        {"a word cut short", {"put the ket"}, "put the kettle", "Note: put the ket*", "kettle"},
        {"the revised word typed after their key", {"put the kettle", "put the kettle bravo"}, "put the kettle indigo",
         "Note: put the kettle* indigo", ""},
    };
    for (const bool plain : {false, true})
    for (const double lag : kLags)
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (plain ? ", a field taking text only at its caret, " : ", ") + lateBy(lag));
        OwnTextRun r("Note: ", "", false, lag, plain ? json{{"ranges", false}} : json::object());
        ASSERT_TRUE(r.anchored() && r.sayAndType(c.partials[0], false));
        r.s.scene.desktop->userKey(kLetterA, 0, false, u"*");  // typing * at their caret
        ASSERT_TRUE(r.heardTheirKey());
        for (std::size_t i = 1; i < c.partials.size(); ++i) ASSERT_TRUE(r.sayAndType(c.partials[i], false));
        r.s.speech->analyzer->result(c.final, true);
        ASSERT_TRUE(r.typed());
        r.wait(1);
        // (Case aside: a word after their key may start a sentence.)
        auto lower = [](std::string v) {
            std::transform(v.begin(), v.end(), v.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            return v;
        };
        EXPECT_EQ(lower(r.s.scene.value()), lower(c.want)) << testing::PrintToString(r.s.log());
        const auto log = r.s.log();
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("words never typed"); }),
                  *c.named.c_str() ? 1 : 0)
            << testing::PrintToString(log);
        if (!c.named.empty())
            EXPECT_EQ(r.s.logged("words never typed: \"" + c.named + "\": the words they revise stand before what the user typed"), 1)
                << testing::PrintToString(log);
    }
}


// ---- The user's caret move mid-word while our keys show late ----

// Keys applied late; the user moves the caret (Left, a click at the field's
// start) while the utterance is being typed, just after a key of ours went
// out: the utterance finishes whole where it was, then the dictation follows
// the caret. A key of ours that had shown before the user's move is the
// stretch's own, though the caret no longer stands behind it.
TEST(LateKeys, ACaretMoveMidWordLetsTheUtteranceFinishWhereItWas) {
    const struct {
        const char* name;
        std::function<void(CaretScene&)> move;
    } cases[] = {
        {"Left", [](CaretScene& s) { s.scene.desktop->userKey(kLeftArrow); }},
        {"a click at the start",
         [](CaretScene& s) {
             s.scene.desktop->userClick({120, 60}, [&s] { s.putCaret(0); });
         }},
    };
    for (const double lag : {0.005, 0.01, 0.016, 0.04})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + lateBy(lag));
        CaretScene s("Note: ");
        s.scene.lateKeys(lag * 2 / 3, lag * 2 / 3);
        s.speech->analyzer->result("cedar \u00E9t\u00E9 fable", false);
        // A few of its keys have shown, the next may be on its way, the rest are queued.
        ASSERT_TRUE(s.run([&] { return s.scene.value() == "Note: ceda"; })) << s.scene.value();
        c.move(s);
        ASSERT_TRUE(s.run([&] { return s.logged("they moved the caret mid-sentence; finishing it here, then following") == 1; }))
            << testing::PrintToString(s.log());
        s.speech->analyzer->result("cedar \u00E9t\u00E9 fable haven", true);
        ASSERT_TRUE(s.run([&] { return s.logged("followed them to where they put the caret") == 1 && CaretScene::typed(); }))
            << testing::PrintToString(s.log());
        EXPECT_EQ(s.scene.value(), "Note: cedar \u00E9t\u00E9 fable haven");
    }
}

}  // namespace
}  // namespace zov::computer
