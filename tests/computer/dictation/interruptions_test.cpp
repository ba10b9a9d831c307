// Interruptions while an utterance is typed: clicks, other programs taking
// the focus or writing, the session ending with words still waiting.
#include "tests/computer/dictation/caret_scene.hpp"

#include <gtest/gtest.h>

namespace zov::computer {
namespace {

using namespace caret_test;

// ---- Interruptions while an utterance is typed ----


TEST(Interruptions, TheRestGoesOnAtTheEndOfTheDictationsOwnStretch) {
    using namespace interrupted;
    std::vector<Row> scenes;
    for (const double t : {0.0, 0.03, 0.1, 0.25, 0.6}) scenes.push_back(clickAfterExtending(t));
    for (const double t : {0.0, 0.02, 0.06, 0.15}) scenes.push_back(clickAfterRevising(t));
    scenes.push_back(keyWhileRevising(true));
    scenes.push_back(keyWhileRevising(false));
    // A selection of the user's "34" made with a click while the stopped dictation still types.
    scenes.push_back({"a selection made while no session listens, then the session ends",
                      [](OwnTextRun& r) {
                          if (!r.anchored()) return false;
                          DictationInsert::pause();
                          if (!r.say(kWords, true)) return false;
                          DictationInsert::resume();
                          if (!r.run([&] { return r.s.scene.value().ends_with("good p" + kTail56); })) return false;
                          r.s.session->toggle(true);
                          clickPutting(r, [](const std::string&) { return utf16("Note: 12 "); }, 2);
                          if (!r.run([&] { return r.s.host.questions("tidy").size() == 1; })) return false;
                          TestHost::answer(r.s.host.questions("tidy")[0], "Hello there, good people and more words.");
                          return r.run([&] { return !r.s.session->listening() && !r.s.session->finishing(); }) && r.typed();
                      },
                      kUser12 + kWords + kTail56, [](const std::string&) { return utf16("Note: 12 "); }, 2});
    for (const double lag : {0.0, 0.016, 0.06, 0.12})
    for (const auto& c : scenes) {
        SCOPED_TRACE(c.name + ", " + lateBy(lag));
        OwnTextRun r(kUser12, kTail56, false, lag);
        EXPECT_TRUE(c.act(r)) << r.s.scene.value() << "\n" << testing::PrintToString(r.s.log());
        r.wait(1);
        const std::string v = r.s.scene.value();
        showField("interrupted: " + c.name + ", " + lateBy(lag), v);
        EXPECT_EQ(v, c.want) << testing::PrintToString(r.s.log());
        EXPECT_EQ(r.selection(), (platform::desktop::Range{c.caret(v), c.selected})) << v;
    }
}

// Another program moves the caret into the user's number, or takes the focus
// for 0.3 or 2 s (another field of the window, another application), while
// keys of ours are on their way: those land where it put them (a key sent
// can't be recalled; at most four), the log names them, no later key of ours
// follows them, and the rest of the words goes on at the dictation's own
// stretch; the log names what waits at once.
TEST(Interruptions, NoKeyOfOursFollowsAnotherProgramsMove) {
    using namespace interrupted;
    const struct {
        const char* name;
        std::function<void(OwnTextRun&)> act;
        const char* gets;  // the element that receives the keys on their way ("" for the field)
    } cases[] = {
        {"the caret put between the user's 3 and 4", [](OwnTextRun& r) { caretAtOnce(r, utf16("Note: 12 3")); }, ""},
        {"another field of the window focused for 0.3 s",
         [](OwnTextRun& r) {
             auto& d = *r.s.scene.desktop;
             d.setAttribute(d.element("other"), "AXFocused", platform::desktop::Value(true));
             r.wait(0.3);
             d.setAttribute(d.element("field"), "AXFocused", platform::desktop::Value(true));
         },
         "other"},
        {"another application in front for 0.3 s",
         [](OwnTextRun& r) {
             r.s.scene.desktop->setFrontmost(9);
             r.wait(0.3);
             r.s.scene.desktop->setFrontmost(7);
         },
         "page"},
        // Longer than a key of ours is waited for.
        {"another field of the window focused for 2 s",
         [](OwnTextRun& r) {
             auto& d = *r.s.scene.desktop;
             d.setAttribute(d.element("other"), "AXFocused", platform::desktop::Value(true));
             r.wait(2);
             d.setAttribute(d.element("field"), "AXFocused", platform::desktop::Value(true));
         },
         "other"},
    };
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.12})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (ranges ? "" : ", a field that takes text only at its caret") + ", " + lateBy(lag));
        OwnTextRun r(kUser12, kTail56, false, lag, ranges ? json::object() : json{{"ranges", false}});
        ASSERT_TRUE(r.anchored());
        DictationInsert::pause();
        ASSERT_TRUE(r.say(kWords, true));
        DictationInsert::resume();
        ASSERT_TRUE(r.run([&] { return r.s.scene.value().ends_with("good p" + kTail56) && (lag == 0 || !Scene::keysApplied()); }))
            << r.s.scene.value();
        const std::string other = *c.gets ? r.s.scene.value(c.gets) : std::string();
        const std::int64_t put = utf16("Note: 12 3");
        c.act(r);
        ASSERT_TRUE(r.typed());
        r.wait(1);
        const std::string v = r.s.scene.value();
        showField(std::string("another program: ") + c.name + ", " + lateBy(lag), v);
        // The keys that were on their way, wherever they went.
        std::string sent;
        if (*c.gets) {
            sent = r.s.scene.value(c.gets).substr(other.size());
        } else {
            ASSERT_TRUE(v.starts_with("Note: 12 3")) << v;
            sent = v.substr(put, v.find("4 hello") - static_cast<std::size_t>(put));
        }
        // At most four keys of ours are on their way at once, on either kind
        // of field; those that went elsewhere are named.
        EXPECT_LE(sent.size(), lag == 0 ? 0u : 4u) << sent;
        if (*c.gets && !sent.empty()) {
            std::string named;
            const std::string line = "keys of ours landed outside the dictated words: \"";
            for (const auto& l : r.s.log())
                if (l.starts_with(line)) named += l.substr(line.size(), l.find('"', line.size()) - line.size());
            EXPECT_EQ(named, sent) << testing::PrintToString(r.s.log());
        }
        const std::string rest = kWords.substr(kTyped.size());
        ASSERT_TRUE(rest.starts_with(sent)) << sent;
        // Those that went to another field or application are typed again
        // at our words, which stand whole.
        const std::string ours = *c.gets ? kWords : kTyped + rest.substr(sent.size());
        EXPECT_EQ(v, *c.gets ? kUser12 + ours + kTail56 : "Note: 12 3" + sent + "4 " + ours + kTail56) << testing::PrintToString(r.s.log());
        if (!*c.gets) {
            // No user put it there: it stays after the dictated words.
            EXPECT_EQ(r.s.caret(), utf16(v) - utf16(kTail56));
        } else {
            const auto log = r.s.log();
            EXPECT_EQ(std::count_if(log.begin(), log.end(), [&](const std::string& l) {
                          return l.starts_with("typing waits: \"") && rest.ends_with(l.substr(15, l.find('"', 15) - 15)) &&
                                 l.ends_with("\": the field they go into lost the focus; they go on when it is back");
                      }), 1)
                << testing::PrintToString(log);
        }
    }
}

// Another application stays in front as the session ends: the words waiting
// for the field are named then, and go in at the stretch's end once the
// field is in front again.
TEST(Interruptions, WordsStillWaitingAreNamedAsTheSessionEnds) {
    using namespace interrupted;
    OwnTextRun r(kUser12, kTail56, false, 0.016);
    ASSERT_TRUE(r.anchored());
    DictationInsert::pause();
    ASSERT_TRUE(r.say(kWords, true));
    DictationInsert::resume();
    ASSERT_TRUE(r.run([&] { return r.s.scene.value().ends_with("good p" + kTail56); }));
    r.s.scene.desktop->setFrontmost(9);
    r.wait(0.3);
    r.s.session->toggle(true);
    ASSERT_TRUE(r.run([&] { return !r.s.session->listening() && !r.s.session->finishing(); }));
    r.wait(1);
    const auto log = r.s.log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) {
                  return l.starts_with("typing still waits as the session ends: \"") && l.ends_with("and more words\"");
              }), 1)
        << testing::PrintToString(log);
    r.s.scene.desktop->setFrontmost(7);
    ASSERT_TRUE(r.typed());
    const std::string sent = r.s.scene.value("page");
    EXPECT_EQ(r.s.scene.value(), kUser12 + kTyped + kWords.substr(kTyped.size() + sent.size()) + kTail56);
}

// In a field that takes text only at its caret, the user clicks into their
// own text and deletes there while the partials are typed: the rest of the
// utterance waits for the caret, revisions and all, and the session's end
// names it as it would read once typed.
TEST(Interruptions, WordsWaitingWithARevisionAreNamedAsTheyWouldRead) {
    using namespace interrupted;
    const struct {
        const char* name;
        std::vector<std::string> partials;  // the user's click and delete after the first
        std::string final, named;
    } cases[] = {
        {"a revision of words still waiting", {"we", "we havan", "we havan met", "we havan met every"}, "we haven met everybody here",
         "haven met everybody here"},
        {"a revision of a word cut short", {"please", "please sent", "please sent the"}, "please send them the report",
         "ase send them the report"},
        {"words that only grow", {"see", "see you", "see you there"}, "see you there at noon", "you there at noon"},
    };
    for (const double lag : kLags)
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + lateBy(lag));
        OwnTextRun r(kUser12, kTail56, false, lag, json{{"ranges", false}});
        ASSERT_TRUE(r.anchored() && r.say(c.partials[0], false));
        r.wait(0.05);
        clickPutting(r, [](const std::string& v) { return utf16(v.substr(0, v.rfind('7') + 1)); });
        r.wait(0.05);
        r.s.scene.desktop->userKey(kBackspace);
        r.wait(0.05);
        for (std::size_t i = 1; i < c.partials.size(); ++i) {
            r.s.speech->analyzer->result(c.partials[i], false);
            r.wait(0.1);
        }
        r.s.speech->analyzer->result(c.final, true);
        r.wait(0.5);
        r.s.session->toggle(true);
        ASSERT_TRUE(r.run([&] { return !r.s.session->listening() && !r.s.session->finishing(); }));
        r.wait(1);
        EXPECT_EQ(r.s.logged("typing still waits as the session ends: \"" + c.named + "\""), 1) << testing::PrintToString(r.s.log());
    }
}

// Keys of ours on their way while another field of the window or another
// application has the focus: those that land there are named, and a final
// revising the words they were part of neither takes our own letters for
// them nor leaves them out; nor where the field writes at a range and the
// user has clicked into their own text before it comes.
TEST(Interruptions, KeysOfOursThatWentElsewhereAreNeverTakenForOurOwnText) {
    using namespace interrupted;
    const struct {
        const char* name;
        const char* gets;  // the element in front meanwhile
        double away;
    } cases[] = {
        {"another field of the window focused for 0.3 s", "other", 0.3},
        {"another field of the window focused for 0.7 s", "other", 0.7},
        {"another application in front for 0.3 s", "page", 0.3},
        {"another application in front for 0.7 s", "page", 0.7},
    };
    const std::string partial = "we havan met every", final = "we haven met everybody here";
    const std::string kLanded = "keys of ours landed outside the dictated words: \"";
    for (const bool ranges : {true, false})
    for (const bool click : {false, true})
    for (const double lag : {0.016, 0.06, 0.12})
    for (const auto& c : cases) {
        if (click && !ranges) continue;
        SCOPED_TRACE(std::string(c.name) + (click ? ", then a click between the user's 5 and 6" : "") +
                     (ranges ? "" : ", a field that takes text only at its caret") + ", " + lateBy(lag));
        OwnTextRun r(kUser12, kTail56, false, lag, ranges ? json::object() : json{{"ranges", false}});
        auto& d = *r.s.scene.desktop;
        ASSERT_TRUE(r.anchored());
        DictationInsert::pause();
        ASSERT_TRUE(r.say(partial, false));
        DictationInsert::resume();
        // Keys of "et every", the part the final revises, on their way.
        ASSERT_TRUE(r.run([&] { return r.s.scene.value().ends_with("we havan m" + kTail56) && !Scene::keysApplied(); })) << r.s.scene.value();
        const std::string was = r.s.scene.value(c.gets);
        if (std::string(c.gets) == "other") {
            d.setAttribute(d.element("other"), "AXFocused", platform::desktop::Value(true));
            r.wait(c.away);
            d.setAttribute(d.element("field"), "AXFocused", platform::desktop::Value(true));
        } else {
            d.setFrontmost(9);
            r.wait(c.away);
            d.setFrontmost(7);
        }
        if (click) {
            ASSERT_TRUE(r.typed());
            clickBetween5And6(r);
            r.wait(0.2);
        }
        ASSERT_TRUE(r.say(final, true) && r.typed());
        r.wait(1);
        const std::string v = r.s.scene.value(), sent = r.s.scene.value(c.gets).substr(was.size());
        showField(std::string("went elsewhere: ") + c.name + (ranges ? "" : ", plain") + ", " + lateBy(lag), v);
        EXPECT_EQ(v, kUser12 + final + kTail56) << "sent " << sent << "\n" << testing::PrintToString(r.s.log());
        // Each key of ours that landed there is named, and none else.
        std::string named;
        for (const auto& l : r.s.log())
            if (l.starts_with(kLanded)) named += l.substr(kLanded.size(), l.find('"', kLanded.size()) - kLanded.size());
        EXPECT_EQ(named, sent) << testing::PrintToString(r.s.log());
    }
}

// Another application in front for a while just after all of an utterance's
// keys so far went out: they land in the field all the same, and the rest of
// the words goes on right after them, not where the caret stood before they
// showed.
TEST(Interruptions, KeysThatLandedWhileAnotherApplicationWasInFrontAreTheFieldsOwn) {
    using namespace interrupted;
    for (const bool ranges : {true, false})
    for (const double lag : {0.06, 0.12})
    for (const double away : {0.3, 0.6}) {
        SCOPED_TRACE(std::to_string(away) + " s away" + (ranges ? "" : ", a field that takes text only at its caret") + ", " + lateBy(lag));
        OwnTextRun r(kUser12, kTail56, false, lag, ranges ? json::object() : json{{"ranges", false}});
        auto& d = *r.s.scene.desktop;
        ASSERT_TRUE(r.anchored());
        r.s.speech->analyzer->result("hello there good", false);
        ASSERT_TRUE(r.run([&] { return DictationInsert::queuedCharacters() == 0 && !Scene::keysApplied(); })) << r.s.scene.value();
        const std::string page = r.s.scene.value("page");
        d.setFrontmost(9);
        r.wait(away);
        d.setFrontmost(7);
        r.s.speech->analyzer->result(kTyped, false);
        r.wait(0.1);
        ASSERT_TRUE(r.say(kWords, true) && r.typed());
        r.wait(1);
        EXPECT_EQ(r.s.scene.value(), kUser12 + kWords + kTail56) << testing::PrintToString(r.s.log());
        EXPECT_EQ(r.s.scene.value("page"), page);
    }
}

// While the partials are typed, another field of the window takes the focus
// with a key of ours on its way, the user clicks into their own text and
// presses Delete (it acts in the other field), and the field is focused
// again: where the dictated words can no longer be told apart, the rest never
// goes in at the user's caret inside their text; what does not go in is named.
TEST(Interruptions, WordsWhosePlaceIsLostNeverFollowTheUsersClick) {
    using namespace interrupted;
    const std::string final = "please send them the report";
    for (const bool ranges : {true, false})
    for (const double lag : {0.016, 0.06, 0.12}) {
        SCOPED_TRACE(std::string(ranges ? "" : "a field that takes text only at its caret, ") + lateBy(lag));
        OwnTextRun r(kUser12, kTail56, false, lag, ranges ? json::object() : json{{"ranges", false}});
        auto& d = *r.s.scene.desktop;
        ASSERT_TRUE(r.anchored());
        r.s.speech->analyzer->result("please", false);
        ASSERT_TRUE(r.run([&] { return r.s.scene.value().ends_with("pl" + kTail56) && !Scene::keysApplied(); })) << r.s.scene.value();
        d.setAttribute(d.element("other"), "AXFocused", platform::desktop::Value(true));
        clickPutting(r, [](const std::string& v) { return utf16(v.substr(0, v.rfind('7') + 1)); });
        d.userKey(kBackspace);
        r.wait(0.3);
        d.setAttribute(d.element("field"), "AXFocused", platform::desktop::Value(true));
        for (const char* p : {"please sent", "please sent the"}) {
            r.s.speech->analyzer->result(p, false);
            r.wait(0.1);
        }
        r.s.speech->analyzer->result(final, true);
        r.wait(2);
        r.s.session->toggle(true);
        ASSERT_TRUE(r.run([&] { return !r.s.session->listening() && !r.s.session->finishing(); }));
        r.wait(1);
        const std::string v = r.s.scene.value();
        showField("lost place, then a click: " + std::string(ranges ? "" : "plain, ") + lateBy(lag), v);
        ASSERT_TRUE(v.starts_with(kUser12) && v.ends_with(kTail56)) << v << "\n" << testing::PrintToString(r.s.log());
        if (v == kUser12 + final + kTail56) continue;
        const auto log = r.s.log();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
            return l.starts_with("typing still waits as the session ends: \"") || l.starts_with("keys of ours landed outside the dictated words: \"");
        })) << v << "\n" << testing::PrintToString(log);
    }
}

// The user clicks into another field of the window while a final's keys are
// still going in, and says the next words there: those go in there; the rest
// of the first words waits for its own field (named at once) and goes in at
// its stretch's end once the user is back there.
TEST(Interruptions, WordsForAFieldTheUserLeftWaitWhileTheNextGoWhereTheyWent) {
    using namespace interrupted;
    OwnTextRun r(kUser12, kTail56, false, 0.016);
    auto& d = *r.s.scene.desktop;
    ASSERT_TRUE(r.anchored());
    DictationInsert::pause();
    ASSERT_TRUE(r.say(kWords, true));
    DictationInsert::resume();
    ASSERT_TRUE(r.run([&] { return r.s.scene.value().ends_with("good p" + kTail56); }));
    d.userClick({120, 160}, [&d] { d.setAttribute(d.element("other"), "AXFocused", platform::desktop::Value(true)); });
    ASSERT_TRUE(r.heardTheirKey());
    r.s.speech->analyzer->result("see you", true);
    ASSERT_TRUE(r.run([&] { return r.s.scene.value("other").find("see you") != std::string::npos; })) << r.s.scene.value("other");
    const std::string waiting = r.s.scene.value();
    d.userClick({120, 60}, [&d] { d.setAttribute(d.element("field"), "AXFocused", platform::desktop::Value(true)); });
    // (What is queued for the other field waits for it in turn.)
    ASSERT_TRUE(r.run([&] { return r.s.scene.value().ends_with("words" + kTail56) && Scene::keysApplied(); })) << r.s.scene.value();
    r.wait(1);
    const std::string v = r.s.scene.value(), rest = kWords.substr(kTyped.size());
    EXPECT_TRUE(waiting.ends_with("good p" + kTail56)) << waiting;
    ASSERT_TRUE(v.starts_with(kUser12 + kTyped) && v.ends_with(kTail56)) << v;
    const std::string after = v.substr(kUser12.size() + kTyped.size(), v.size() - kUser12.size() - kTyped.size() - kTail56.size());
    EXPECT_TRUE(rest.ends_with(after) && after.size() + 4 >= rest.size()) << v;
    const auto log = r.s.log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) {
                  return l.starts_with("typing waits: \"") && l.ends_with("the field they go into lost the focus; they go on when it is back");
              }), 1)
        << testing::PrintToString(log);
}


// A long final's keys going in fast, another program takes the focus for
// 0.3 s, or for 2 s while the speaker goes on: the log names each key of
// ours that landed where it put the focus; on a field that takes text only
// at its caret at most four do, on one that writes at a range at most six.
TEST(Interruptions, KeysOfOursLandingWhereAnotherProgramMovesTheFocusAreNamed) {
    using namespace interrupted;
    const std::string words = kWords + " than the field can show at once so that many keys are queued";
    for (const bool ranges : {true, false})
    for (const double lag : {0.06, 0.12})
    for (const double away : {0.3, 2.0}) {
        SCOPED_TRACE(std::string(ranges ? "" : "a field that takes text only at its caret, ") + lateBy(lag) + ", away " +
                     std::to_string(away) + " s");
        OwnTextRun r(kUser12, kTail56, false, lag, ranges ? json::object() : json{{"ranges", false}});
        ASSERT_TRUE(r.anchored());
        DictationInsert::pause();
        ASSERT_TRUE(r.say(words, true));
        DictationInsert::resume();
        ASSERT_TRUE(r.run([&] { return DictationInsert::queuedCharacters() <= 70; }));
        auto& d = *r.s.scene.desktop;
        d.setAttribute(d.element("other"), "AXFocused", platform::desktop::Value(true));
        r.wait(away);
        if (away > 1) {
            r.s.speech->analyzer->result("and still more", false);
            r.wait(0.5);
        }
        d.setAttribute(d.element("field"), "AXFocused", platform::desktop::Value(true));
        r.wait(3);
        r.typed();
        const std::string sent = r.s.scene.value("other").substr(9);
        EXPECT_LE(sent.size(), ranges ? 6u : 4u) << sent;
        std::string named;
        const std::string line = "keys of ours landed outside the dictated words: \"";
        for (const auto& l : r.s.log())
            if (l.starts_with(line)) named += l.substr(line.size(), l.find('"', line.size()) - line.size());
        EXPECT_EQ(named, sent) << testing::PrintToString(r.s.log());
    }
}

// Another program writes at the field's start while the final's keys go in
// (typing waits for the caret), then takes the focus to another field for
// longer than that wait lasts: the words still to come wait for their field,
// none goes into the other one but what was on its way, and they go on at
// the dictated words once the field is back.
TEST(Interruptions, WordsHeldForTheCaretNeverGoIntoAFieldAnotherProgramFocused) {
    using namespace interrupted;
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.06}) {
        SCOPED_TRACE(std::string(ranges ? "" : "a field that takes text only at its caret, ") + lateBy(lag));
        OwnTextRun r(kUser12, kTail56, false, lag, ranges ? json::object() : json{{"ranges", false}});
        ASSERT_TRUE(r.anchored());
        DictationInsert::pause();
        ASSERT_TRUE(r.say(kWords, true));
        DictationInsert::resume();
        ASSERT_TRUE(r.run([&] { return r.s.scene.value().ends_with("good p" + kTail56); })) << r.s.scene.value();
        tidying::writeAtStart(r, "Re: ");
        r.wait(0.3);
        auto& d = *r.s.scene.desktop;
        d.setAttribute(d.element("other"), "AXFocused", platform::desktop::Value(true));
        r.wait(2.5);
        const std::string sent = r.s.scene.value("other").substr(9);
        d.setAttribute(d.element("field"), "AXFocused", platform::desktop::Value(true));
        r.wait(3);
        r.typed();
        EXPECT_LE(sent.size(), lag == 0 ? 0u : 4u) << sent;
        // The field as said, but for the keys that went to the other field.
        std::string want = "Re: " + kUser12 + kWords + kTail56;
        const std::string v = r.s.scene.value();
        for (std::size_t at = 0; !sent.empty() && at + sent.size() <= want.size(); ++at)
            if (want.compare(at, sent.size(), sent) == 0 && std::string(want).erase(at, sent.size()) == v) want = v;
        EXPECT_EQ(v, want) << testing::PrintToString(r.s.log());
    }
}

// On a field that takes text only at its caret, while the partials are
// typed, the user clicks into their own text and deletes there, and another
// program writes at the field's start (before or after): the rest of the
// utterance never goes in at the user's caret. Where the field writes at a
// range it goes on at the dictation's own end; else it waits, named.
TEST(Interruptions, TheRestNeverGoesInAtTheirCaretWhenAnotherProgramWroteBeforeOurWords) {
    using namespace interrupted;
    const struct {
        const char* name;
        std::vector<std::string> partials;  // the user's click and delete after the first
        std::string final;
    } cases[] = {
        {"words revised", {"please", "please sent", "please sent the"}, "please send them the report"},
        // Its first letter alone may have shown: a "t" stands in "Note" too.
        {"words that only grow", {"the", "the kettle", "the kettle is"}, "the kettle is on the stove"},
    };
    const std::string kNamed = "typing still waits as the session ends: \"";
    for (const bool ranges : {true, false})
    for (const bool writesFirst : {false, true})
    for (const double lag : {0.0, 0.016, 0.06, 0.12})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (writesFirst ? ", another program writes first" : ", the user deletes first") +
                     (ranges ? "" : ", a field that takes text only at its caret") + ", " + lateBy(lag));
        OwnTextRun r(kUser12, kTail56, false, lag, ranges ? json::object() : json{{"ranges", false}});
        ASSERT_TRUE(r.anchored() && r.say(c.partials[0], false));
        r.wait(0.05);
        if (writesFirst) {
            tidying::writeAtStart(r, "Re: ");
            r.wait(0.05);
        }
        clickPutting(r, [](const std::string& v) { return utf16(v.substr(0, v.rfind('7') + 1)); });
        r.wait(0.05);
        r.s.scene.desktop->userKey(kBackspace);
        r.wait(0.05);
        if (!writesFirst) tidying::writeAtStart(r, "Re: ");
        for (std::size_t i = 1; i < c.partials.size(); ++i) {
            r.s.speech->analyzer->result(c.partials[i], false);
            r.wait(0.1);
        }
        r.s.speech->analyzer->result(c.final, true);
        r.wait(2);
        r.s.session->toggle(true);
        ASSERT_TRUE(r.run([&] { return !r.s.session->listening() && !r.s.session->finishing(); }));
        r.wait(1);
        const std::string v = r.s.scene.value(), head = "Re: " + kUser12, tail = "\n56 8";
        showField(std::string("another program wrote: ") + c.name + (writesFirst ? ", first" : "") + (ranges ? "" : ", plain") + ", " + lateBy(lag), v);
        if (ranges) {
            EXPECT_EQ(v, head + c.final + tail) << testing::PrintToString(r.s.log());
            continue;
        }
        ASSERT_TRUE(v.starts_with(head) && v.ends_with(tail) && v.size() > head.size() + tail.size()) << v << "\n" << testing::PrintToString(r.s.log());
        const std::string typed = v.substr(head.size(), v.size() - head.size() - tail.size());
        ASSERT_TRUE(c.final.starts_with(typed)) << v;
        std::string rest = c.final.substr(typed.size());
        if (rest.starts_with(" ")) rest.erase(0, 1);
        EXPECT_EQ(r.s.logged(kNamed + rest + "\""), 1) << v << "\n" << testing::PrintToString(r.s.log());
    }
}

// The user stops the dictation and keeps typing at their caret, the end of
// the dictated words, without a click, while the tidy edits those words: each
// character of theirs lands at their caret, in order, behind the tidied words,
// and a Backspace of theirs (\b) takes their own character before it.

}  // namespace
}  // namespace zov::computer
