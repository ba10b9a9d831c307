// Deletes, rewrites, the tidy and Escape touch only the dictation's own
// text, whatever the lag and the characters.
#include "tests/computer/dictation/caret_scene.hpp"

#include <gtest/gtest.h>

namespace zov::computer {
namespace {

using namespace caret_test;

// ---- Deleting or rewriting only the dictation's own text ----


// A revision of the typed word to "there" is queued when the user clicks
// after their own "there" further down.
OwnText clickWhileRevisionQueued(const char* name, const std::string& wrong) {
    return {name, "Note: ", "\nI hope to see you there.",
            [wrong](OwnTextRun& r) {
                if (!r.anchored() || !r.sayAndType("see you " + wrong, false)) return false;
                DictationInsert::pause();
                if (!r.say("see you there", false)) return false;
                r.click(utf16("Note: see you " + wrong + "\nI hope to see you there"));
                return r.finishedHere() && r.sayAndType("see you there", true) &&
                       r.run([&] { return r.s.logged("followed them to where they put the caret") == 1; }) && r.typed();
            },
            "Note: see you there\nI hope to see you there.", ""};
}

// A field that reshapes what is typed into it right as each key lands, as
// most text fields do: a capital at a sentence start, and e with a combining
// acute composed into one character.
struct ShapingField : desk::ScenarioApp {
    void keyPosted(desk::ScenarioDesktop& d, std::uint16_t, bool down) override {
        if (!down) return;
        const auto element = d.element("field");
        auto sel = d.copyAttribute(element, "AXSelectedTextRange");
        auto* range = sel.value ? std::get_if<platform::desktop::Range>(&*sel.value) : nullptr;
        if (!range) return;
        std::u16string v = text::toUtf16(d.attribute("field", "AXValue").get<std::string>());
        std::int64_t caret = range->location;
        const std::u16string decomposed = u"e\u0301";
        for (auto at = v.find(decomposed); at != std::u16string::npos; at = v.find(decomposed)) {
            v.replace(at, 2, u"\u00E9");
            if (static_cast<std::int64_t>(at) < caret) --caret;
        }
        for (std::size_t i = 0; i < v.size(); ++i) {
            const bool start = i == 0 || v[i - 1] == u'\n' ||
                               (i >= 2 && v[i - 1] == u' ' && (v[i - 2] == u'.' || v[i - 2] == u'!' || v[i - 2] == u'?'));
            if (start && v[i] >= u'a' && v[i] <= u'z') v[i] = static_cast<char16_t>(v[i] - u'a' + u'A');
        }
        if (text::fromUtf16(v) == d.attribute("field", "AXValue").get<std::string>()) return;
        d.setAttribute(element, "AXValue", platform::desktop::Value(text::fromUtf16(v)));
        d.setAttribute(element, "AXSelectedTextRange", platform::desktop::Range{caret, 0});
    }
};

bool shaping(OwnTextRun& r) {
    r.s.scene.desktop->attachApp(7, std::make_shared<ShapingField>());
    return r.anchored();
}

// Another application's field in front, one that does not give its text (a terminal).
void terminalInFront(OwnTextRun& r) {
    auto terminal = textArea("terminal", "user$ make", {{"value", false}});
    terminal["frame"] = {100, 300, 600, 100};
    r.s.scene.desktop->addElement("hw", terminal);
    r.s.scene.desktop->setAttribute(r.s.scene.desktop->element("terminal"), "AXFocused", platform::desktop::Value(true));
    r.s.scene.desktop->setFrontmost(9);
}

// A click after "Dear" `seconds` into the animated Escape: the delete stops, the words stay.
OwnText clickDuringEscape(const char* name, double seconds) {
    return {name, kAnn, kSoon,
            [seconds](OwnTextRun& r) {
                if (!r.anchored() || !r.sayAndType("thanks for the tea", false)) return false;
                r.escape();
                if (!r.run([] { return DictationInsert::held; })) return false;
                r.wait(seconds);
                r.click(4);
                // The words go where they stand; the caret stays where the user clicked.
                return r.run([&] { return r.s.scene.value() == kAnn + kSoon; }) && r.typed() &&
                       r.selection() == platform::desktop::Range{4, 0};
            },
            kAnn + kSoon, ""};
}

// The field writes the rest at the stretch's end; the caret stays the user's.
const std::string kBackAfterOurs = "the dictated words go on at their end, the caret left where the user put it";

// Fn stops "delta grove fable", Fn starts another dictation `after` seconds
// later; the first tidy is answered before the second's words or after them,
// and the second dictation's caret answer comes only after its words were typed.
OwnText twoDictations(const char* name, double after, bool tidyAtOnce, std::string want) {
    return {name, "Note: ", kSoon,
            [after, tidyAtOnce](OwnTextRun& r) {
                if (!r.run([&] { return r.held->asked.size() == 1; })) return false;
                r.held->answer();
                if (!r.anchored() || !r.sayAndType("delta grove fable", true)) return false;
                r.s.session->toggle(true);
                if (!r.run([&] { return r.s.host.questions("tidy").size() == 1; })) return false;
                if (tidyAtOnce) TestHost::answer(r.s.host.questions("tidy")[0], "Delta grove fable.");
                r.wait(after);
                r.s.session->toggle(true);
                if (!r.run([&] { return r.s.session->listening() && !r.s.session->starting() && r.held->asked.size() == 1; }) ||
                    !r.sayAndType("cedar jade", true))
                    return false;
                r.held->answer();
                if (!tidyAtOnce) TestHost::answer(r.s.host.questions("tidy")[0], "Delta grove fable.");
                // The second tidy gives back what it was asked.
                r.s.session->toggle(true);
                if (!r.run([&] { return r.s.host.questions("tidy").size() == 2; })) return false;
                const auto asked = r.s.host.questions("tidy")[1];
                std::string words = asked["text"].get<std::string>();
                if (const auto a = words.find("<dictation>\n"), b = words.rfind("\n</dictation>"); a != std::string::npos && b > a)
                    words = words.substr(a + 12, b - a - 12);
                TestHost::answer(asked, words);
                return r.run([] { return !DictationInsert::held; }) && r.typed();
            },
            std::move(want), "", true};
}

const OwnText ownTexts[] = {
    {"Escape while a jump to an earlier spot is queued", kAnn, kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("thanks for", false)) return false;
         r.click(4);  // after "Dear"
         if (!r.finishedHere()) return false;
         // The jump is queued behind the last words, which are not typed yet
         // (they would go in at once where the field writes at a range).
         DictationInsert::pause();
         r.s.speech->analyzer->result("thanks for the tea", true);
         if (!r.run([&] { return r.s.session->jumping(); }) || DictationInsert::queueEmpty()) return false;
         r.escape();
         DictationInsert::resume();
         return r.typed() && r.run([&] { return !r.s.session->listening() && CaretScene::typed(); }) &&
                r.selection() == platform::desktop::Range{4, 0};
     },
     // The caret stays where the user clicked; the field writes at a range,
     // so the cancel takes the words back where they stand, those of the
     // final with them.
     kAnn + kSoon, ""},
    {"Escape within 70 ms of a click before the stretch", kAnn, kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("thanks for", false)) return false;
         r.click(4);
         if (!r.run([] { return DictationInsert::paused; })) return false;  // the 70 ms look has not happened yet
         r.escape();
         return r.run([&] { return r.s.scene.value() == kAnn + kSoon && !DictationInsert::paused; }) &&
                r.selection() == platform::desktop::Range{4, 0};
     },
     kAnn + kSoon, ""},
    {"Fn right after a click in the user's text after the stretch", kAnn, kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("thanks for", false)) return false;
         r.click(utf16(kAnn + "thanks for\nSee you"));
         return r.finishedHere() && r.stop({"Thanks for."}) && r.run([&] { return r.s.logged(kChanged) == 1; });
     },
     kAnn + "thanks for" + kSoon, kChanged},
    clickWhileRevisionQueued("a click while the revision their to there is queued", "their"),
    clickWhileRevisionQueued("a click while the revision thar to there is queued", "thar"),
    {"the user's change while the polish edit is queued", "Hi. ", kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("hello there", false)) return false;
         DictationInsert::pause();
         if (!r.say("hello there", true) || DictationInsert::queueEmpty()) return false;
         r.autocorrect("there", "where");
         DictationInsert::resume();
         return r.run([&] { return r.s.logged(kEditSkipped) == 1; }) && r.typed();
     },
     "Hi. hello where" + kSoon, kEditSkipped},
    {"the user's change while a revision's deletes are queued", "Note: ", kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("see you thar", false)) return false;
         DictationInsert::pause();
         if (!r.say("see you there", false)) return false;
         r.autocorrect("thar", "that");
         DictationInsert::resume();
         return r.run([&] { return r.s.logged(kEditSkipped) == 1; }) && r.typed();
     },
     "Note: see you that" + kSoon, kEditSkipped},
    {"the first word I against the user's id", "Dear Sam, I said ", kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("I think so", true)) return false;
         r.autocorrect("Sam", "Samuel");
         return r.stop({"I think so."}) && r.run([&] { return r.s.logged(kChanged) == 1; });
     },
     "Dear Samuel, I said I think so" + kSoon, kChanged},
    {"the first word a against the user's at", "Dear Sam, I was at ", kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("a quick note", true)) return false;
         r.autocorrect("Sam", "Samuel");
         return r.stop({"A quick note."}) && r.run([&] { return r.s.logged(kChanged) == 1; });
     },
     "Dear Samuel, I was at a quick note" + kSoon, kChanged},
    {"an earlier stretch's fix and the user's later copy of its words", "Hi.\n", "\nThanks for the tea, it was lovely.",
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("thanks for the tea", true)) return false;
         r.click(r.s.caret());  // where the caret is: a fresh stretch there
         return r.anchored() && r.sayAndType("see you soon", true) && r.stop({"See you soon.", "Thanks for the tea."}) &&
                r.run([&] { return r.s.logged(kEarlierLanded) == 1; }) && r.typed();
     },
     "Hi.\nThanks for the tea. See you soon.\nThanks for the tea, it was lovely.", kEarlierLanded},
    {"three stretches, the first one's words again in the last", "", "",
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("hello there", true)) return false;
         r.click(r.s.caret());  // where the caret is: a fresh stretch there
         if (!r.anchored() || !r.sayAndType("see you", true)) return false;
         r.click(r.s.caret());  // where the caret is: a fresh stretch there
         return r.anchored() && r.sayAndType("hello there again", true) &&
                r.stop({"Hello there again.", "See you.", "Hello there."}) &&
                r.run([&] { return r.s.logged(kEarlierLanded) == 2; }) && r.typed();
     },
     "Hello there. See you. Hello there again.", kEarlierLanded},
    {"a click while the first caret answer is outstanding", kAnn, "\nThanks for the tea, see you soon.",
     [](OwnTextRun& r) {
         if (!r.sayAndType("Thanks for the tea", false)) return false;
         r.click(utf16(kAnn + "Thanks for the tea\nThanks for the tea"));
         if (!r.finishedHere()) return false;
         r.held->answer();  // late: it reads the caret at their click
         return r.sayAndType("Thanks for the tea the note", true) &&
                r.run([&] { return r.s.logged("followed them to where they put the caret") == 1; }) && r.typed();
     },
     kAnn + "Thanks for the tea the note\nThanks for the tea, see you soon.", "", true},
    // What the field itself made of the dictated words is the dictation's own.
    {"Escape in a field that capitalises a sentence start", "Note. ", kSoon,
     [](OwnTextRun& r) {
         if (!shaping(r) || !r.sayAndType("hello there good people", false)) return false;
         if (r.s.scene.value() != "Note. Hello there good people" + kSoon) return false;
         r.escape();
         return r.run([&] { return !r.s.session->listening() && CaretScene::typed() && !DictationInsert::held; });
     },
     "Note. " + kSoon, ""},
    {"the tidy in a field that capitalises a sentence start", "Note. ", kSoon,
     [](OwnTextRun& r) {
         return shaping(r) && r.sayAndType("hello there good people", false) && r.stop({"Hello there, good people."}) &&
                r.run([&] { return r.s.scene.value() == "Note. Hello there, good people." + kSoon && CaretScene::typed(); });
     },
     "Note. Hello there, good people." + kSoon, ""},
    {"a revision of a first word the field capitalised", "Note. ", kSoon,
     [](OwnTextRun& r) { return shaping(r) && r.sayAndType("so way", false) && r.sayAndType("no way", false); },
     "Note. No way" + kSoon, ""},
    {"the tidy in a field that composes accents", "Note: ", kSoon,
     [](OwnTextRun& r) {
         return shaping(r) && r.sayAndType("cafe\u0301 ok", false) && r.stop({"Caf\u00E9, ok."}) &&
                r.run([&] { return r.s.scene.value() == "Note: Caf\u00E9, ok." + kSoon && CaretScene::typed(); });
     },
     "Note: Caf\u00E9, ok." + kSoon, ""},
    // A key of the user's that types nothing, pressed right before the words.
    {"a key of the user's before the tidy in a field that composes accents", "Note: ", kSoon,
     [](OwnTextRun& r) {
         if (!shaping(r)) return false;
         r.s.scene.desktop->userKey(kLetterA);
         return r.heardTheirKey() && r.sayAndType("cafe\u0301 ok", false) && r.stop({"Caf\u00E9 ok."}) &&
                r.run([&] { return !DictationInsert::held; }) && r.typed();
     },
     "Note: Caf\u00E9 ok." + kSoon, ""},
    {"a key of the user's before Escape in a field that composes accents", "Note: ", kSoon,
     [](OwnTextRun& r) {
         if (!shaping(r)) return false;
         r.s.scene.desktop->userKey(kLetterA);
         if (!r.heardTheirKey() || !r.sayAndType("cafe\u0301 ok", true)) return false;
         r.escape();
         return r.run([&] { return !r.s.session->listening() && CaretScene::typed() && !DictationInsert::held; });
     },
     "Note: " + kSoon, ""},
    // Quick sequences: a stretch's record outlives the next stretch or session.
    {"Fn to stop, then Fn again before the tidy answers", "Note: ", kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("hello there friend", true)) return false;
         r.s.session->toggle(true);
         if (!r.run([&] { return !r.s.host.questions("tidy").empty(); })) return false;
         r.wait(0.05);
         r.s.session->toggle(true);
         return r.run([&] { return r.s.session->listening(); }) && answerTidy(r.s, 0, "Hello there, friend.") &&
                r.run([&] { return r.s.scene.value() == "Note: Hello there, friend." + kSoon && CaretScene::typed(); });
     },
     "Note: Hello there, friend." + kSoon, ""},
    {"Escape with 8 characters queued, then Fn", kAnn, kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayUntilQueued("thanks for the tea", false, 8)) return false;
         r.escape();
         r.wait(0.03);
         r.s.session->toggle(true);
         return r.run([&] { return r.s.session->listening() && r.s.scene.value() == kAnn + kSoon && CaretScene::typed(); });
     },
     kAnn + kSoon, ""},
    {"the user's PS at the field's start between stretches", "Note: ", kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("thanks all", true)) return false;
         r.click(r.s.caret());
         if (!r.anchored() || !r.sayAndType("see you", true)) return false;
         r.type(0, "PS ");
         r.click(utf16("PS Note: thanks all see you"));
         return r.anchored() && r.sayAndType("bye", true) && r.stop({"Bye.", "See you.", "Thanks all."}) &&
                r.run([&] { return r.s.logged(kEarlierLanded) == 2 && CaretScene::typed(); });
     },
     "PS Note: Thanks all. See you. Bye." + kSoon, kEarlierLanded},
    // A click into the user's text while the Escape or the tidy edits the
    // words: they are edited where they stand, the caret left at the click.
    clickDuringEscape("a click after Dear 0.05 s into the animated Escape", 0.05),
    clickDuringEscape("a click after Dear 0.15 s into the animated Escape", 0.15),
    // The check runs when the edit acts, again after each of its pauses: the
    // user's key inside the words stops it.
    {"an X typed inside the words 0.05 s into the animated Escape", kAnn, kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("thanks for the tea", false)) return false;
         r.escape();
         if (!r.run([] { return DictationInsert::held; })) return false;
         r.wait(0.05);
         r.type(utf16(kAnn + "thanks"), "X");
         return r.run([&] { return r.s.logged("edit stopped: the field changed under it") == 1; }) && r.typed();
     },
     kAnn + "thanksX for the tea" + kSoon, ""},
    {"a click after Dear while the tidy's edit is under way", kAnn, kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("thanks for the tea", true)) return false;
         if (!r.stop({"Thanks for the tea!"}) || !r.run([] { return DictationInsert::held; })) return false;
         r.click(4);
         return r.run([] { return !DictationInsert::held; }) && r.typed() && r.selection() == platform::desktop::Range{4, 0};
     },
     kAnn + "Thanks for the tea!" + kSoon, ""},
    {"the user's X during a long revision's delete", "Note: ", kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("hello there everybody", false)) return false;
         // The nine deletes are under way, their highlight showing; "good" waits behind them.
         if (!r.sayUntilQueued("hello there good", false, 4)) return false;
         r.type(utf16("Note: hello there everybody"), "X");
         return r.run([&] { return r.s.logged("edit stopped: the field changed under it") == 1; }) && r.typed();
     },
     "Note: hello there goodX" + kSoon, kBackAfterOurs},
    // Where the user selected or moved the caret, the rest goes on after the
    // dictated words, and the selection is put back.
    {"a selection of Dear with 5 characters queued", kAnn, kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayUntilQueued("thanks for the tea", false, 5)) return false;
         r.select(0, 4);
         r.s.scene.desktop->userClick({120, 60});
         return r.run([&] { return r.s.logged("carrying on at their caret") == 1; }) && r.typed() &&
                r.selection() == platform::desktop::Range{0, 4};
     },
     kAnn + "thanks for the tea" + kSoon, kBackAfterOurs},
    {"Escape within 20 ms of a click before the stretch, 6 characters queued", kAnn, kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayUntilQueued("thanks for the tea", false, 6)) return false;
         r.click(4);
         r.wait(0.02);
         r.escape();
         return r.run([&] { return !r.s.session->listening() && !DictationInsert::paused && !DictationInsert::held; }) && r.typed() &&
                r.selection() == platform::desktop::Range{4, 0};
     },
     kAnn + kSoon, ""},
    {"Fn within 20 ms of a click before the stretch, 6 characters queued", kAnn, kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayUntilQueued("thanks for the tea", false, 6)) return false;
         r.click(4);
         r.wait(0.02);
         return r.stop({"Thanks for the tea."}) && r.run([&] {
                    return !DictationInsert::held && r.s.logged(kChanged) + r.s.logged("edit stopped: the field changed under it") +
                                                         r.s.logged(kStillToType) == 1;
                }) && r.typed();
     },
     kAnn + "thanks for the tea" + kSoon, ""},
    // Keys go only to the field the stretch was typed in: they wait for it.
    {"a revision's deletes queued when another application's unreadable field comes forward", "Note: ", kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("see you thar", false)) return false;
         DictationInsert::pause();
         if (!r.say("see you there", false)) return false;
         terminalInFront(r);
         DictationInsert::resume();
         return r.run([&] { return DictationInsert::waitingForCaret; }) && Scene::keysApplied() &&
                r.s.scene.desktop->attribute("terminal", "AXValue") == "user$ make";
     },
     "Note: see you thar" + kSoon, "typing waits: \"ere\": the field they go into lost the focus; they go on when it is back"},
    // Faults a read-back could let through.
    {"Escape with the user's own XYZ selected after the dictated words", kAnn, "XYZ" + kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("thanks for the tea", true)) return false;
         r.select(utf16(kAnn + "thanks for the tea"), 3);
         r.escape();
         // Taken back where they stand, never back from the selection.
         return r.run([&] { return r.s.scene.value() == kAnn + "XYZ" + kSoon; }) && r.typed() &&
                r.selection() == platform::desktop::Range{utf16(kAnn), 3};
     },
     kAnn + "XYZ" + kSoon, ""},
    {"Escape with no caret answer at all", kAnn, kSoon,
     [](OwnTextRun& r) {
         if (!r.sayAndType("thanks for the tea", false)) return false;
         r.escape();
         return r.run([&] { return !r.s.session->listening() && CaretScene::typed() && !DictationInsert::held; }) &&
                r.run([&] { return r.s.scene.value() == kAnn + kSoon; });
     },
     kAnn + kSoon, "", true},
    {"the user's change between two hunks of an earlier stretch's fix", "Hi.\n", "",
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("thanks for the tee and cake", true)) return false;
         r.click(r.s.caret());
         if (!r.anchored() || !r.sayAndType("see you", true)) return false;
         if (!r.stop({"See you.", "Thanks for the tea, and cake."})) return false;
         // The last hunk has gone in; the user turns the stretch's "tee" into their "pie".
         if (!r.run([&] { return r.s.scene.value().find("cake.") != std::string::npos; })) return false;
         r.autocorrect("tee", "pie");
         return r.run([&] { return r.s.logged(kEarlierLanded) + r.s.logged("couldn't find an earlier stretch to clean up") == 1; }) &&
                r.typed();
     },
     "Hi.\nThanks for the pie and cake. See you.", ""},
    // The tidy still lands on the dictation's own text.
    {"fillers dropped", "Note: ", kSoon,
     [](OwnTextRun& r) {
         return r.anchored() && r.sayAndType("um so we met uh yesterday", true) && r.stop({"So we met yesterday."}) &&
                r.run([&] { return r.s.scene.value() == "Note: So we met yesterday." + kSoon && CaretScene::typed(); });
     },
     "Note: So we met yesterday." + kSoon, ""},
    {"number words to digits", "Note: ", kSoon,
     [](OwnTextRun& r) {
         return r.anchored() && r.sayAndType("twenty five people came", true) && r.stop({"25 people came."}) &&
                r.run([&] { return r.s.scene.value() == "Note: 25 people came." + kSoon && CaretScene::typed(); });
     },
     "Note: 25 people came." + kSoon, ""},
    {"the field's smart apostrophe", "Note: ", kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("don't worry", true)) return false;
         r.autocorrect("don't", "don\u2019t");
         return r.stop({"Don't worry."}) &&
                r.run([&] { return r.s.scene.value() == "Note: Don't worry." + kSoon && CaretScene::typed(); });
     },
     "Note: Don't worry." + kSoon, ""},
    {"Japanese without spaces", "\u30E1\u30E2\uFF1A", kSoon,
     [](OwnTextRun& r) {
         const std::string tidied = "\u660E\u65E5\u306F\u96E8\u3067\u3059\u3002";
         return r.anchored() && r.sayAndType("\u660E\u65E5\u306F\u96E8\u3067\u3059", true) && r.stop({tidied}) &&
                r.run([&] { return r.s.scene.value().find(tidied) != std::string::npos && CaretScene::typed(); });
     },
     "\u30E1\u30E2\uFF1A \u660E\u65E5\u306F\u96E8\u3067\u3059\u3002" + kSoon, ""},
    // A stretch left behind while its last word was still queued: the word
    // goes on after it, before the user's X; the stretch's place was not
    // known when it was left, so its clean-up finds nothing.
    {"X typed while people is still queued, then more words and a stop", "Note: ", kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayUntilQueued("hello there good people", true, 6)) return false;
         r.type(r.s.caret(), "X");
         return r.run([&] { return r.s.logged("carrying on at their caret") == 1; }) && r.anchored() &&
                r.sayAndType("and more", true) && r.stop({"And more.", "Hello there good people."}) &&
                r.run([&] { return r.s.logged("couldn't find an earlier stretch to clean up") == 1; }) && r.typed();
     },
     "Note: hello there good peopleX And more." + kSoon, "couldn't find an earlier stretch to clean up"},
    // The user's own copy of the dictated words before the stretch is never
    // the stretch: the clean-up acts where the dictation typed them or nowhere.
    {"the user's copy of the dictated words before them, the dictated copy kept", "Note: ", kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("hello there", true)) return false;
         r.type(0, "hello there ");
         r.click(utf16("hello there Note: hello there"));
         return r.anchored() && r.sayAndType("how are you", true) && r.stop({"How are you.", "Hello there."}) &&
                r.run([&] { return r.s.logged(kEarlierLanded) == 1; }) && r.typed();
     },
     "hello there Note: Hello there. How are you." + kSoon, kEarlierLanded},
    {"the user's copy of the dictated words before them, the dictated copy reworded", "Note: ", kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("hello there", true)) return false;
         r.type(0, "hello there ");
         r.autocorrect("Note: hello there", "Note: hello world");
         r.click(utf16("hello there Note: hello world"));
         return r.anchored() && r.sayAndType("how are you", true) && r.stop({"How are you.", "Hello there."}) &&
                r.run([&] { return r.s.logged("couldn't find an earlier stretch to clean up") == 1; }) && r.typed();
     },
     "hello there Note: hello world How are you." + kSoon, "couldn't find an earlier stretch to clean up"},
    // The user's copy typed right at the stretch's start: the field cannot
    // tell which copy is the dictation's, and both stay as they stand.
    {"the user's copy of the dictated words typed at their start, the next words at once", "Note: ", kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("hello there", true)) return false;
         r.type(utf16("Note: "), "hello there ");
         return r.anchored() && r.sayAndType("how are you", true) && r.stop({"How are you.", "Hello there."}) &&
                r.run([&] { return r.s.logged("couldn't find an earlier stretch to clean up") == 1; }) && r.typed();
     },
     "Note: hello there How are you.hello there" + kSoon, "couldn't find an earlier stretch to clean up"},
    {"the user's copy of the dictated words typed at their start, the next words after both", "Note: ", kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("hello there", true)) return false;
         r.type(utf16("Note: "), "hello there ");
         r.click(utf16("Note: hello there hello there"));
         return r.anchored() && r.sayAndType("how are you", true) && r.stop({"How are you.", "Hello there."}) &&
                r.run([&] { return r.s.logged("couldn't find an earlier stretch to clean up") == 1; }) && r.typed();
     },
     "Note: hello there hello there How are you." + kSoon, "couldn't find an earlier stretch to clean up"},
    // Where the field tells them apart, the dictated copy alone is tidied.
    {"the user's capitalised copy of the dictated words typed at their start", "Note: ", kSoon,
     [](OwnTextRun& r) {
         if (!r.anchored() || !r.sayAndType("hello there", true)) return false;
         r.type(utf16("Note: "), "Hello there ");
         r.click(utf16("Note: Hello there hello there"));
         return r.anchored() && r.sayAndType("how are you", true) && r.stop({"How are you.", "Hello there."}) &&
                r.run([&] { return r.s.logged(kEarlierLanded) == 1; }) && r.typed();
     },
     "Note: Hello there Hello there. How are you." + kSoon, kEarlierLanded},
    // A second dictation right after the first one's words is spaced from them,
    // its caret answered only once its words are typed.
    twoDictations("a second dictation 0.05 s after the first, the first tidy answered at once", 0.05, true,
                  "Note: Delta grove fable. Cedar jade" + kSoon),
    // The first tidy finds the caret moved on and is dropped; the second
    // dictation's first words, committed before what stands before them was
    // read, take the case that text calls for once it is.
    twoDictations("a second dictation 0.4 s after the first, the first tidy answered late", 0.4, false,
                  "Note: delta grove fable cedar jade" + kSoon),
};

// Escape, a stop, a click or a revision, at the moments the user's text was
// lost before: every row checks the whole field, the user's own text as it
// was; the rows at the end show the tidy still landing.
TEST(OwnText, DestructiveEditsTouchOnlyTheDictationsOwnText) {
    for (const double lag : kLags)
    for (const auto& c : ownTexts) {
        SCOPED_TRACE(std::string(c.name) + ", " + lateBy(lag));
        OwnTextRun r(c.user, c.tail, c.holdCaret, lag);
        EXPECT_TRUE(c.act(r)) << r.s.scene.value() << "\n" << testing::PrintToString(r.s.log());
        r.s.run([] { return false; }, 1.0);  // anything still to come lands meanwhile
        showField(std::string(c.name) + ", " + lateBy(lag), r.s.scene.value());
        EXPECT_EQ(r.s.scene.value(), c.want) << testing::PrintToString(r.s.log());
        if (!c.line.empty()) {
            EXPECT_GE(r.s.logged(c.line), 1);
        }
    }
}


// Another program writes 99 at the field's start at one of 16 moments while
// the tidy edits the dictated words, the user typing % before it and &
// after it, or not typing: the tidy finds the words again where the write
// moved them and its changes go there (where the user's keys go on between
// its changes, it may stop, named); never beside the characters they
// replace. The field ends with the words as one of the tidy's steps, theirs
// right after them.
TEST(OwnText, AWriteAtTheFieldsStartDuringTheTidyNeverPutsAChangeBesideItsPlace) {
    const std::string kHello = "hello there good people";
    // The tidy's changes go in last first: the words at each step.
    const std::vector<std::string> steps = {kHello, "hello there good people.", "hello there, good people.", "Hello there, good people."};
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.09, 0.12})
    for (const bool typing : {false, true})
    for (int moment = 0; moment < 16; ++moment) {
        SCOPED_TRACE("99 written " + std::to_string(moment * 20) + " ms into the tidy" + (typing ? ", % before and & after it" : "") +
                     (ranges ? "" : ", a field that takes text only at its caret") + ", " + lateBy(lag));
        OwnTextRun r(kUser12, kTail56, false, lag, ranges ? json::object() : json{{"ranges", false}});
        ASSERT_TRUE(r.anchored() && r.sayAndType("hello there", false) && r.sayAndType(kHello, true) &&
                    tidying::stopTidiedThenWait(r, steps.back(), 0))
            << r.s.scene.value() << "\n" << testing::PrintToString(r.s.log());
        if (typing) theirs::press(r, u'%');
        r.wait(moment * 0.02);
        tidying::writeAtStart(r, "99");
        r.wait(0.04);
        if (typing) theirs::press(r, u'&');
        r.wait(3);
        r.typed();
        const std::string v = r.s.scene.value(), head = "99" + kUser12, tail = (typing ? "%&" : "") + kTail56;
        const auto log = r.s.log();
        const std::string words = v.starts_with(head) && v.ends_with(tail) && v.size() >= head.size() + tail.size()
                                      ? v.substr(head.size(), v.size() - head.size() - tail.size())
                                      : "?";
        EXPECT_NE(std::find(steps.begin(), steps.end(), words), steps.end()) << v << "\n" << testing::PrintToString(log);
        if (!typing) {
            EXPECT_EQ(words, steps.back()) << testing::PrintToString(log);
        }
        if (words != steps.back()) {
            EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
                return l.starts_with("left undone: \"") || l.starts_with("tidy dropped: ");
            })) << v << "\n" << testing::PrintToString(log);
        }
        EXPECT_EQ(r.selection(), (platform::desktop::Range{utf16(v) - utf16(kTail56), 0})) << v;
    }
}

}  // namespace
}  // namespace zov::computer
