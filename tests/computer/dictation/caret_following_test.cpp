// Caret following: the user's own clicks and keys while the session types
// (the on-device recogniser scripted by the test, the remote service not
// signed in), where a stretch starts when the caret answers late, and the
// moved-on test that delivery asks.
#include "tests/computer/dictation/caret_scene.hpp"

#include <gtest/gtest.h>

namespace zov::computer {
namespace {

using namespace caret_test;

TEST(CaretFollowing, TheirOwnKeysStartAFreshStretchAtOnceAndOurKeysDoNot) {
    struct Case {
        const char* name;
        bool midUtterance;
        std::uint16_t key;
    } cases[] = {
        {"a letter mid-utterance", true, kLetterA},
        {"an arrow with nothing in progress", false, kLeftArrow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaretScene s("Note: ");
        if (c.midUtterance) {
            s.speech->analyzer->result("hello there", false);
        } else {
            s.speech->analyzer->result("hello there", true);
        }
        ASSERT_TRUE(s.run([&] { return s.scene.value().find("ello there") != std::string::npos && s.typed(); }));
        EXPECT_EQ(s.logged("carrying on at their caret"), 0);  // the session's own keys are not theirs
        s.scene.desktop->userKey(c.key);
        ASSERT_TRUE(s.run([&] { return s.logged("carrying on at their caret") == 1 && s.session->startIndex(); }));
        EXPECT_TRUE(s.session->userEdited());
        EXPECT_EQ(s.session->insertedCount(), 0);
        EXPECT_TRUE(s.session->live().empty());
        EXPECT_FALSE(s.session->jump());
        if (c.midUtterance) {
            // The words already typed stay; only the rest of the utterance comes at the new place.
            s.speech->analyzer->result("hello there friend", true);
            ASSERT_TRUE(s.run([&] { return s.scene.value().ends_with("riend") && s.typed(); })) << s.scene.value();
            EXPECT_TRUE(s.scene.value().starts_with("Note: hello there ")) << s.scene.value();
            EXPECT_EQ(s.scene.value().find("hello"), s.scene.value().rfind("hello"));  // nothing typed twice
        } else {
            EXPECT_EQ(s.session->earlierStretches(), std::vector<std::string>{"hello there"});
        }
    }
}

// A shortcut that neither types nor moves the caret, between a partial and
// the final that revises it, leaves the stretch as it was: the final
// revises the words. Command-A, which selects, carries on at the caret as
// a typed key does.
TEST(CaretFollowing, AShortcutThatTypesNothingLeavesTheStretchAsItWas) {
    constexpr std::uint16_t kKeyC = 8, kKeyS = 1;
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.12})
    for (const std::uint16_t key : {kKeyC, kKeyS, kLetterA}) {
        SCOPED_TRACE(std::string(key == kKeyC ? "Command-C" : key == kKeyS ? "Command-S" : "Command-A") +
                     (ranges ? "" : ", a field that takes text only at its caret") + ", " + lateBy(lag));
        OwnTextRun r(kUser12, kTail56, false, lag, ranges ? json::object() : json{{"ranges", false}});
        ASSERT_TRUE(r.anchored() && r.sayAndType("please sent the", false));
        r.s.scene.desktop->userKey(key, platform::desktop::kFlagCommand);
        r.wait(0.3);
        ASSERT_TRUE(r.say("please send them the report", true));
        if (key == kLetterA) {
            // Mid-sentence it only selects: the stretch stays, and nothing of
            // ours types over the selection.
            r.wait(1);
            EXPECT_EQ(r.s.logged("carrying on at their caret"), 0);
            const std::string v = r.s.scene.value();
            EXPECT_TRUE(v.starts_with(kUser12 + "please sen") && v.ends_with(kTail56)) << v;
            continue;
        }
        const std::string want = kUser12 + "please send them the report" + kTail56;
        EXPECT_TRUE(r.s.run([&] { return r.s.scene.value() == want && r.typed(); })) << r.s.scene.value();
        EXPECT_EQ(r.s.logged("carrying on at their caret"), 0);
    }
}

TEST(CaretFollowing, AClickMidSentenceFinishesThereThenFollowsTheCaret) {
    CaretScene s("Dear Ann, ");
    s.speech->analyzer->result("thanks for", false);
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Dear Ann, thanks for" && s.typed(); })) << s.scene.value() << "|" << s.session->live();
    s.putCaret(4);  // the user clicks after "Dear"
    s.scene.desktop->userClick({120, 60});
    ASSERT_TRUE(s.run([&] { return s.logged("they moved the caret mid-sentence; finishing it here, then following") == 1; }));
    EXPECT_EQ(s.caret(), 4);  // it stays where the user put it: a key of theirs may come at any moment
    ASSERT_TRUE(s.session->jump());
    EXPECT_EQ(*s.session->jump(), (SystemDictation::Jump{false, 4, 20, 10}));

    s.speech->analyzer->result("thanks for the tea", true);
    ASSERT_TRUE(s.run([&] { return s.logged("followed them to where they put the caret") == 1 && s.typed(); }));
    EXPECT_EQ(s.scene.value(), "Dear Ann, thanks for the tea");
    EXPECT_EQ(s.caret(), 4);  // the spot lay before the dictated text: unshifted
    EXPECT_FALSE(s.session->jumping());
    EXPECT_EQ(s.session->startIndex(), std::optional<std::int64_t>(4));
    EXPECT_EQ(s.session->earlierStretches(), std::vector<std::string>{"thanks for the tea"});
}

TEST(CaretFollowing, AClickIntoAnotherFieldCarriesOnThere) {
    CaretScene s("Dear Ann, ");
    s.speech->analyzer->result("thanks for", false);
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Dear Ann, thanks for" && s.typed(); })) << s.scene.value() << "|" << s.session->live();
    auto third = textArea("third", "elsewhere");
    third["frame"] = {100, 300, 600, 100};
    s.scene.desktop->addElement("w", third);
    s.scene.desktop->setAttribute(s.scene.desktop->element("third"), "AXFocused", platform::desktop::Value(true));
    s.scene.desktop->userClick({120, 160});
    ASSERT_TRUE(s.run([&] { return s.logged("they moved into another field mid-sentence; carrying on there") == 1; }));
    EXPECT_EQ(s.logged("carrying on at their caret"), 1);
    EXPECT_FALSE(s.session->jump());
    s.speech->analyzer->result("thanks for the tea", true);
    ASSERT_TRUE(s.run([&] { return s.scene.value("third").ends_with("tea") && s.typed(); }));
    EXPECT_EQ(s.scene.value(), "Dear Ann, thanks for");
}

// Dictation into the host's own page: the page finds its caret itself, so a
// move asks it to jump, mid-sentence only once the utterance is committed
// there. Finals heard while the jump is under way follow it, in order, then
// the words still in progress.
TEST(CaretFollowing, InTheHostPageAMoveAsksThePageToJump) {
    struct Case {
        const char* name;
        bool midSentence;
    } cases[] = {{"mid-sentence", true}, {"between sentences", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaretScene s("");
        std::vector<json> payloads;
        std::function<void(bool)> jumped;  // the page's answer to the jump, given by the test
        DictationInsert::pageSink = [&](const json& payload, std::function<void(bool)> done) {
            payloads.push_back(payload);
            payloads.back().erase("session");
            if (payload["type"] == "jump") jumped = std::move(done);
            else done(true);
        };
        auto inserted = [&] {
            std::string out;
            for (const auto& p : payloads)
                if (p["type"] == "insert") out += p["text"].get<std::string>();
            return out;
        };
        s.speech->analyzer->result("thanks for", !c.midSentence);
        ASSERT_TRUE(s.run([&] { return DictationInsert::intoPage() && s.typed(); }));
        const std::size_t before = payloads.size();
        s.scene.desktop->userClick({120, 60});
        if (c.midSentence) {
            ASSERT_TRUE(s.run([&] { return s.logged("they moved the caret mid-sentence; finishing it in the note, then following") == 1; }));
            ASSERT_TRUE(s.session->jump());
            EXPECT_TRUE(s.session->jump()->page);
            EXPECT_FALSE(s.session->jumping());
            EXPECT_EQ(payloads.size(), before);  // nothing until the utterance is committed
            s.speech->analyzer->result("thanks for the tea", true);
        }
        ASSERT_TRUE(s.run([&] { return static_cast<bool>(jumped); }));
        EXPECT_TRUE(s.session->jumping());
        EXPECT_EQ(s.logged("they moved the caret mid-sentence; finishing it in the note, then following"),
                  c.midSentence ? 1 : 0);
        EXPECT_EQ(s.logged("followed them to where they put the caret"), 0);
        // The utterance was finished at the old place before the jump.
        EXPECT_EQ(payloads.back(), (json{{"type", "jump"}}));
        const std::string atTheOldPlace = inserted();
        EXPECT_EQ(atTheOldPlace.find("tea") != std::string::npos, c.midSentence) << atTheOldPlace;

        // Heard while the page jumps: held, then typed at the new place.
        s.speech->analyzer->result("more tea", true);
        s.speech->analyzer->result("and cake", false);
        ASSERT_TRUE(s.run([&] { return s.session->heldPhrases().size() == 1; }));  // the queue waits on the page meanwhile
        EXPECT_EQ(inserted(), atTheOldPlace);
        jumped(true);
        ASSERT_TRUE(s.run([&] { return s.logged("followed them to where they put the caret") == 1 &&
                                       inserted().ends_with("and cake") && s.typed(); }))
            << inserted();
        EXPECT_FALSE(s.session->jump());
        EXPECT_FALSE(s.session->jumping());
        EXPECT_EQ(s.logged("carrying on at their caret"), 1);
        const std::string atTheNewPlace = inserted().substr(atTheOldPlace.size());
        EXPECT_LT(atTheNewPlace.find("ore tea"), atTheNewPlace.find("and cake")) << atTheNewPlace;
        EXPECT_TRUE(s.session->heldPhrases().empty());
    }
}

TEST(CaretFollowing, MovedOnAnswersWhatTheUserDidSinceAMoment) {
    Scene scene("");
    auto d = scene.desktop;
    const auto editor = d->frontmostApplication();
    const double since = MainClock::shared()->now();
    scene.clock->advance(1);
    EXPECT_EQ(SystemDictation::userMovedOn(since, editor), std::nullopt);
    EXPECT_EQ(SystemDictation::userMovedOn(since, std::nullopt), std::nullopt);
    d->setFrontmost(9);  // the host application
    EXPECT_EQ(SystemDictation::userMovedOn(since, editor), std::optional<std::string>("switched app"));
    d->setFrontmost(7);
    d->userClick({10, 10});
    EXPECT_EQ(SystemDictation::userMovedOn(since, editor), std::optional<std::string>("clicked"));
    d->userKey(kLetterA);
    EXPECT_EQ(SystemDictation::userMovedOn(since, editor), std::optional<std::string>("key pressed"));
}


// What the user does after the stop, while the host is still tidying.
struct AfterTheStop {
    const char* name;
    std::function<void(desk::ScenarioDesktop&)> act;
    std::optional<std::string> movedOn;  // the reason the clean-up is dropped for; none: it lands
};

const AfterTheStop afterTheStop[] = {
    {"nothing", [](desk::ScenarioDesktop&) {}, std::nullopt},
    {"this program in front: the editor is brought back", [](desk::ScenarioDesktop& d) { d.setFrontmost(9); }, std::nullopt},
    {"a key", [](desk::ScenarioDesktop& d) { d.userKey(kLetterA); }, "key pressed"},
    {"a click outside every window", [](desk::ScenarioDesktop& d) { d.userClick({950, 750}); }, "clicked"},
    {"another application in front", [](desk::ScenarioDesktop& d) { d.setFrontmost(std::nullopt); }, "switched app"},
};

// Stops the dictation and, once the host is asked to tidy, does what the case does.
bool stopThenAct(CaretScene& s, const AfterTheStop& c) {
    s.session->toggle(true);
    if (!s.run([&] { return !s.host.questions("tidy").empty(); })) return false;
    s.scene.clock->advance(0.05);  // strictly after the stop
    c.act(*s.scene.desktop);
    return true;
}

TEST(DictationDelivery, TheTidyLandsUnlessTheUserMovedOnAfterTheStop) {
    for (const auto& c : afterTheStop) {
        SCOPED_TRACE(c.name);
        // A key and a click just before the dictation began do not count: only what came after the stop.
        CaretScene s("Note: ", {{"self_pid", 9}, {"user", {{"since_key_down", 0}, {"since_mouse_down", 0}}}});
        s.speech->analyzer->result("hello there friend", true);
        ASSERT_TRUE(s.run([&] { return s.scene.value() == "Note: hello there friend" && s.typed(); })) << s.scene.value();
        ASSERT_TRUE(stopThenAct(s, c));
        ASSERT_TRUE(answerTidy(s, 0, "Hello there, friend."));
        if (c.movedOn) {
            const std::string line = "tidy dropped: " + *c.movedOn + " before it landed; raw text kept";
            ASSERT_TRUE(s.run([&] { return s.logged(line) == 1 && s.typed(); })) << testing::PrintToString(s.log());
            EXPECT_EQ(s.scene.value(), "Note: hello there friend");
        } else {
            ASSERT_TRUE(s.run([&] { return s.scene.value() == "Note: Hello there, friend." && s.typed(); })) << s.scene.value();
            auto front = s.scene.desktop->frontmostApplication();
            ASSERT_TRUE(front);
            EXPECT_EQ(front->pid, 7);
        }
    }
}

TEST(DictationDelivery, EarlierStretchesAreTidiedInPlaceAfterTheDictationsOwn) {
    const AfterTheStop cases[] = {afterTheStop[0], afterTheStop[2]};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaretScene s("Note: ");
        s.speech->analyzer->result("thanks all", true);
        ASSERT_TRUE(s.run([&] { return s.scene.value() == "Note: thanks all" && s.typed(); }));
        s.scene.desktop->userKey(kRightArrow);  // at the end already: a fresh stretch where the caret stays
        ASSERT_TRUE(s.run([&] { return s.session->startIndex() == std::optional<std::int64_t>(16); }));
        s.speech->analyzer->result("see you soon", true);
        ASSERT_TRUE(s.run([&] { return s.scene.value() == "Note: thanks all see you soon" && s.typed(); })) << s.scene.value();
        ASSERT_TRUE(stopThenAct(s, c));
        // The dictation's own stretch first, then the one left behind.
        ASSERT_TRUE(answerTidy(s, 0, "See you soon."));
        ASSERT_TRUE(answerTidy(s, 1, "Thanks all."));
        if (c.movedOn) {
            ASSERT_TRUE(s.run([&] { return s.logged("earlier stretches left as said: " + *c.movedOn) == 1 && s.typed(); }));
            EXPECT_EQ(s.scene.value(), "Note: thanks all see you soon");
        } else {
            ASSERT_TRUE(s.run([&] { return s.logged("cleaned up an earlier stretch in place") == 1 && s.typed(); }));
            EXPECT_EQ(s.scene.value(), "Note: Thanks all. See you soon.");
        }
        EXPECT_TRUE(s.session->earlierStretches().empty());
    }
}

// Text before the dictation grew without a key or a click (an autocorrect),
// so the stretch's start now lies inside the user's words: the read-back is
// within the length tolerance, but it does not begin with the dictation's
// words, so the tidy stays off the user's text.
TEST(DictationDelivery, TheTidyNeverReachesBeforeWhereTheDictationBegan) {
    CaretScene s("Dear Sam, see you ");
    s.speech->analyzer->result("hello there good people", true);
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Dear Sam, see you hello there good people" && s.typed(); }))
        << s.scene.value();
    const std::string corrected = "Dear Samuel, see you hello there good people";
    s.scene.desktop->setAttribute(s.scene.desktop->element("field"), "AXValue", platform::desktop::Value(corrected));
    s.putCaret(static_cast<std::int64_t>(corrected.size()));
    ASSERT_TRUE(stopThenAct(s, afterTheStop[0]));
    ASSERT_TRUE(answerTidy(s, 0, "Hello there, good people."));
    const std::string dropped =
        "tidy dropped: the field no longer holds the dictated words where they were typed; raw text kept";
    s.scene.run([&] { return s.logged(dropped) == 1; }, 3);  // else a wrong edit has landed by then
    EXPECT_EQ(s.scene.value(), corrected);
    EXPECT_EQ(s.logged(dropped), 1) << testing::PrintToString(s.log());
}

// ---- Where a stretch starts when the caret answers late ----


constexpr int kAllQueued = -1, kUpdateWaiting = -2;
const std::string kTail = "\nSee you soon.";  // the user's text after the caret

struct LateCaret {
    const char* name;
    std::string user;   // the field's text before the caret
    std::string words;  // what the user says
    int queued;         // characters still queued when the caret answers
    std::string tidied;
    bool fresh = false;    // the words go to a fresh stretch after the user's own typing
    bool refuses = false;  // the field refuses the selection and writes only at its caret: no edit lands, the words stay as typed
};

const LateCaret lateCarets[] = {
    {"answered with nothing queued", "Dear Sam, see you ", "hello there good people", 0, "Hello there, good people."},
    {"one character queued", "Dear Sam, see you ", "hello there good people", 1, "Hello there, good people."},
    {"four characters queued", "Dear Sam, see you ", "hello there good people", 4, "Hello there, good people."},
    {"everything queued", "Dear Sam, see you ", "hello there good people", kAllQueued, "Hello there, good people."},
    {"an update waiting on the main queue", "Dear Sam, see you ", "hello there good people", kUpdateWaiting,
     "Hello there, good people."},
    {"emoji in the words", "Note: ", "ab\U0001F600\U0001F600 nice one", 4, "Ab\U0001F600\U0001F600 nice one!"},
    {"a flag and a keycap in the words", "Note: ", "go \U0001F1EB\U0001F1F7 now 1\uFE0F\u20E3 ok", 2,
     "Go \U0001F1EB\U0001F1F7 now 1\uFE0F\u20E3 ok."},
    {"combining accents in the words", "Note: ", "cafe\u0301 re\u0301sume\u0301 done", 3,
     "Cafe\u0301, re\u0301sume\u0301, done."},
    {"characters beyond the basic plane in the words", "Note: ", "\U0001D4B3 marks \U0001D11E the \U00020000 spot", 3,
     "\U0001D4B3 marks \U0001D11E the \U00020000 spot."},
    {"emoji, a flag, a keycap, accents and a character beyond the basic plane in the user's text",
     "Note \U0001F44D\U0001F3FD from \U0001F1EF\U0001F1F5 1\uFE0F\u20E3, cafe\u0301 \U0001D4B3: ",
     "hello there", 4, "Hello there."},
    {"a fresh stretch, four characters queued", "Note: ", "sure thing", 4, "Sure thing.", true},
    {"a fresh stretch, an update waiting", "Note: ", "sure thing", kUpdateWaiting, "Sure thing.", true},
    {"a field that refuses the selection", "Dear Sam, see you ", "hello there good people", 4,
     "Hello there, good people.", false, true},
};


// A dictation into `c.user` + kTail whose stretch start is answered late, as
// the case says. `before` is the field's text before the stretch: the user's,
// and for a fresh stretch also the first stretch and what the user typed after it.
struct LateCaretDictation {
    LateCaretDictation(const LateCaret& c, double lag)
        : c(c),
          s(c.user + kTail, {{"field_selection", {utf16(c.user), 0}}},
            c.refuses ? json{{"selection", "refuses"}, {"ranges", false}} : json::object(), false) {
        s.scene.lateKeys(lag * 2 / 3, lag * 2 / 3);
    }

    bool typed() { return s.scene.run([&] { return CaretScene::typed(); }, 10); }

    // Says `c.words`; the caret answers with `c.queued` of its characters still queued.
    ::testing::AssertionResult say() {
        if (!s.scene.run([&] { return caret.asked.size() == 1; }, 10)) return ::testing::AssertionFailure() << "no caret asked";
        if (c.fresh) {
            caret.answer();  // the first stretch knows its start
            s.speech->analyzer->result("thanks \U0001F600 all", true);
            if (!typed()) return ::testing::AssertionFailure() << "first stretch not typed";
            // The user types their own words after it, then dictation carries on there.
            const std::string theirs = s.scene.value().substr(0, s.scene.value().size() - kTail.size()) + " Bob ";
            s.scene.desktop->setAttribute(s.scene.desktop->element("field"), "AXValue", platform::desktop::Value(theirs + kTail));
            s.putCaret(utf16(theirs));
            s.scene.desktop->userKey(kLetterA);
            if (!s.scene.run([&] { return caret.asked.size() == 1; }, 10)) return ::testing::AssertionFailure() << "no re-anchoring";
        }
        before = s.scene.value().substr(0, s.scene.value().size() - kTail.size());
        if (!c.fresh && before != c.user) return ::testing::AssertionFailure() << "the field began as " << before;
        const auto characters = static_cast<int>(text::graphemes(c.words).size());
        if (c.queued == kUpdateWaiting) {
            // The first word reaches the field; the rest is an update still on the
            // main queue, ahead of the caret's answer.
            s.speech->analyzer->result(c.words.substr(0, c.words.find(' ')), false);
            if (!typed()) return ::testing::AssertionFailure() << "first word not typed";
            s.speech->analyzer->result(c.words, true);
            onMainThread([this] { caret.answer(); });
        } else {
            DictationInsert::pause();
            s.speech->analyzer->result(c.words, true);
            if (!s.scene.run([&] { return DictationInsert::queuedCharacters() == characters; }, 10))
                return ::testing::AssertionFailure() << "words not queued";
            if (c.queued == kAllQueued) {
                caret.answer();
                DictationInsert::resume();
            } else {
                DictationInsert::resume();
                if (!s.scene.run([&] { return DictationInsert::queuedCharacters() <= c.queued; }, 10) ||
                    DictationInsert::queuedCharacters() != c.queued)
                    return ::testing::AssertionFailure() << "queue passed " << c.queued;
                caret.answer();
            }
        }
        if (!typed()) return ::testing::AssertionFailure() << "words not typed";
        if (!s.scene.value().starts_with(before) || !s.scene.value().ends_with(kTail))
            return ::testing::AssertionFailure() << "typing touched the user's text: " << s.scene.value();
        return ::testing::AssertionSuccess();
    }

    const LateCaret& c;
    HeldCaret caret;  // before the session begins, so it holds the first stretch's question
    CaretScene s;
    std::string before;
};

// Whatever the moment the caret answers, and whatever the characters, the
// tidy, Escape and a caret jump act on the dictation's own text only: the
// whole field is checked after each.
TEST(StretchStart, ALateCaretNeverLetsTheTidyTouchTheUsersText) {
    for (const double lag : kLags)
    for (const auto& c : lateCarets) {
        SCOPED_TRACE(std::string(c.name) + ", " + lateBy(lag));
        LateCaretDictation d(c, lag);
        ASSERT_TRUE(d.say());
        d.s.session->toggle(true);
        ASSERT_TRUE(answerTidy(d.s, 0, c.tidied));
        if (c.fresh) {
            ASSERT_TRUE(answerTidy(d.s, 1, "thanks \U0001F600 all"));  // the earlier stretch stays as it is
        }
        const std::string want = d.before + (c.refuses ? c.words : c.tidied) + kTail;
        const bool landed = d.s.run([&] { return d.s.scene.value() == want && CaretScene::typed(); });
        showField(std::string("tidy: ") + c.name + ", " + lateBy(lag), d.s.scene.value());
        ASSERT_TRUE(landed) << d.s.scene.value() << "\n" << testing::PrintToString(d.s.log());
    }
}

TEST(StretchStart, ALateCaretNeverLetsEscapeTouchTheUsersText) {
    for (const double lag : kLags)
    for (const auto& c : lateCarets) {
        SCOPED_TRACE(std::string(c.name) + ", " + lateBy(lag));
        LateCaretDictation d(c, lag);
        ASSERT_TRUE(d.say());
        EXPECT_FALSE(d.s.scene.desktop->userKey(53));
        const std::string want = d.before + kTail;
        const bool landed = d.s.run([&] { return d.s.scene.value() == want && CaretScene::typed(); });
        showField(std::string("escape: ") + c.name + ", " + lateBy(lag), d.s.scene.value());
        ASSERT_TRUE(landed) << d.s.scene.value() << "\n" << testing::PrintToString(d.s.log());
    }
}

TEST(StretchStart, ACaretJumpLandsWhereTheUserClickedAfterALateCaret) {
    for (const double lag : kLags)
    for (const auto& c : lateCarets) {
        if (c.refuses) continue;  // the user's click cannot move a caret the field refuses to set
        SCOPED_TRACE(std::string(c.name) + ", " + lateBy(lag));
        LateCaretDictation d(c, lag);
        ASSERT_TRUE(d.say());
        // The next words, with two emoji still queued when the user clicks after "See you".
        DictationInsert::pause();
        d.s.speech->analyzer->result("so \U0001F600\U0001F600", false);
        ASSERT_TRUE(d.s.scene.run([&] { return DictationInsert::queuedCharacters() == 6; }, 10));
        DictationInsert::resume();
        ASSERT_TRUE(d.s.scene.run([&] { return DictationInsert::queuedCharacters() == 2 && Scene::keysApplied(); }, 10));
        const std::string shown = d.s.scene.value();
        d.s.putCaret(utf16(shown.substr(0, shown.size() - std::string(" soon.").size())));
        d.s.scene.desktop->userClick({120, 60});
        ASSERT_TRUE(d.s.run([&] { return d.s.logged("they moved the caret mid-sentence; finishing it here, then following") == 1; }))
            << testing::PrintToString(d.s.log());
        d.s.speech->analyzer->result("so \U0001F600\U0001F600 on", true);
        ASSERT_TRUE(d.s.run([&] { return d.s.logged("followed them to where they put the caret") == 1 && CaretScene::typed(); }));
        const std::string jumped = d.s.scene.value();
        ASSERT_TRUE(jumped.starts_with(d.before) && jumped.ends_with(kTail)) << jumped;
        d.s.scene.run([] { return false; }, 0.1);  // the new stretch reads what stands before it
        d.s.speech->analyzer->result("quite", true);
        const std::string want = jumped.substr(0, jumped.size() - kTail.size()) + "\nSee you quite soon.";
        const bool landed = d.s.run([&] { return d.s.scene.value() == want && CaretScene::typed(); });
        showField(std::string("jump: ") + c.name + ", " + lateBy(lag), d.s.scene.value());
        ASSERT_TRUE(landed)
            << d.s.scene.value() << "\n" << testing::PrintToString(d.s.log());
    }
}

}  // namespace
}  // namespace zov::computer
