// Caret following: the user's own clicks and keys while the session types
// (the on-device recogniser scripted by the test, the remote service not
// signed in), where a stretch starts when the caret answers late, and the
// moved-on test that delivery asks.
#include "computer/core/main_thread.hpp"
#include "computer/dictation/system_dictation.hpp"
#include "platform/audio_capture/audio_capture.hpp"
#include "tests/computer/dictation/fake_speech.hpp"
#include "tests/computer/dictation/host.hpp"
#include "tests/computer/dictation/scripted_speech.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <array>
#include <cctype>
#include <cstdlib>
#include <random>
#include <string_view>

namespace zov::computer {
namespace {

using namespace insert_test;
using dictation_test::TestHost;
using speech_test::ScriptedSpeech;
namespace cap = platform::audio_capture;

constexpr std::uint16_t kLetterA = 0, kBackspace = 51, kForwardDelete = 117, kLeftArrow = 123, kRightArrow = 124;

struct CaretScene {
    explicit CaretScene(const std::string& value, json extra = json::object(), json field = json::object(),
                        bool quick = false)
        : scene(value, std::move(field), std::move(extra)), quick(quick) {
        host.reply("token", std::nullopt);
        platform::speech::setShared(speech);
        speech->installed = {LocalTranscriber::targetLocale(LocalTranscriber::currentLocale())};
        cap::setShared(std::make_shared<cap::MemoryCapture>(std::vector<float>(4800, 0.1f), 48000));
        session = SystemDictation::make();
        session->engine = fake.engine;
        // Each scene reads a log of its own: the log moves to its older copy
        // above a size, which would cut a scene's lines counted from a start.
        DictationLog::flush();
        std::filesystem::remove(DictationLog::fileURL());
        logStart = 0;
        session->toggle(true);
        EXPECT_TRUE(run([&] { return session->listening() && !session->starting(); }));
    }
    ~CaretScene() {
        if (session) session->teardown(false);
        cap::setShared(nullptr);
        platform::speech::setShared(nullptr);
    }
    // Quick: virtual time moves on in 1 ms steps as soon as the main queue
    // is idle, each handler run once nothing is in flight on another thread.
    bool run(const std::function<bool()>& done, double limit = 8) {
        if (!quick) return dictation_test::settledRun(scene, done, limit);
        const double end = scene.clock->now() + limit;
        auto& queue = platform::dispatch::MainQueue::shared();
        const auto realEnd = std::chrono::steady_clock::now() + dictation_test::kSettleRealLimit;
        for (;;) {
            for (int ran = 0; ran < 100000 && platform::dispatch::waitUntilNoneInFlight(realEnd) && queue.pollOne() > 0; ++ran) {
            }
            if (done()) return true;
            if (scene.clock->now() >= end || std::chrono::steady_clock::now() > realEnd) return false;
            scene.clock->advance(0.001);
        }
    }
    // The queue has typed and the field shows every key.
    static bool typed() { return DictationInsert::queueEmpty() && !DictationInsert::typing && Scene::keysApplied(); }
    std::vector<std::string> log() {
        auto lines = logLines();
        return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(logStart, lines.size())), lines.end()};
    }
    int logged(const std::string& line) { return count(log(), line); }
    std::int64_t caret() {
        auto sel = scene.desktop->copyAttribute(scene.desktop->element("field"), "AXSelectedTextRange");
        if (!sel.value) return -1;
        auto* range = std::get_if<platform::desktop::Range>(&*sel.value);
        return range ? range->location : -1;
    }
    void putCaret(std::int64_t at) {
        scene.desktop->setAttribute(scene.desktop->element("field"), "AXSelectedTextRange", platform::desktop::Range{at, 0});
    }

    Scene scene;
    TestHost host;
    bool quick;
    engine_test::FakeSpeech fake;
    std::shared_ptr<ScriptedSpeech> speech = std::make_shared<ScriptedSpeech>();
    std::shared_ptr<SystemDictation> session;
    std::size_t logStart = 0;
};

// Keys applied by the field at once, and about this late (seconds).
const double kLags[] = {0, 0.015};

// ZOV_SHOW_FIELDS=1 prints every table row's final field, for comparing builds.
void showField(const std::string& row, const std::string& field) {
    if (std::getenv("ZOV_SHOW_FIELDS")) std::fprintf(stderr, "ROW %s => %s\n", row.c_str(), nlohmann::json(field).dump().c_str());
}

std::string lateBy(double lag) { return "keys applied " + std::to_string(static_cast<int>(lag * 1000 + 0.5)) + " ms late"; }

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

// Answers the host's tidy question number `n` (from 0) once it has been asked.
bool answerTidy(CaretScene& s, std::size_t n, const std::string& text) {
    if (!s.run([&] { return s.host.questions("tidy").size() > n; })) return false;
    TestHost::answer(s.host.questions("tidy")[n], text);
    return true;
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

// The host's caret answers, held until the test lets one go; then the field's
// own caret is read at that moment, as a slow accessibility server does.
struct HeldCaret {
    HeldCaret() {
        DictationOverlayController::indexProvider = [this](const std::string&, std::function<void(std::optional<std::int64_t>)> done) {
            asked.push_back(std::move(done));
        };
    }
    ~HeldCaret() { DictationOverlayController::indexProvider = nullptr; }
    void answer() {
        auto done = std::move(asked.front());
        asked.pop_front();
        done(std::nullopt);
    }
    std::deque<std::function<void(std::optional<std::int64_t>)>> asked;
};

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

std::int64_t utf16(const std::string& s) { return static_cast<std::int64_t>(text::toUtf16(s).size()); }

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

// ---- Deleting or rewriting only the dictation's own text ----

// A dictation into `user` + `tail`, the caret between them, driven step by
// step; every wait is on the session's or the keystroke queue's own state.
struct OwnTextRun {
    // `lag`: the field applies each posted key that late, give or take a third.
    // `field`: the field's switches (textArea()).
    OwnTextRun(const std::string& user, const std::string& tail, bool holdCaret, double lag = 0, json field = json::object())
        : held(holdCaret ? std::make_unique<HeldCaret>() : nullptr),
          s(user + tail, {{"field_selection", {utf16(user), 0}}}, std::move(field), false) {
        s.scene.lateKeys(lag * 2 / 3, lag * 2 / 3);
    }

    bool run(const std::function<bool()>& done) { return s.run(done); }
    bool typed() { return run([] { return CaretScene::typed(); }); }
    bool anchored() { return run([&] { return s.session->startIndex().has_value(); }); }
    // The recogniser's report, once it has been taken up (queued or typed).
    // A final whose words all went in at once may end its stretch in the same
    // step (the session follows a caret the user moved): it went to the earlier ones.
    bool say(const std::string& words, bool final) {
        const auto spoken = s.session->spoken().size(), earlier = s.session->earlierStretches().size();
        s.speech->analyzer->result(words, final);
        const std::string last = words.substr(words.rfind(' ') + 1);
        return run([&] {
            return final ? s.session->spoken().size() > spoken || s.session->earlierStretches().size() > earlier
                         : s.session->live().ends_with(last);
        });
    }
    bool sayAndType(const std::string& words, bool final) { return say(words, final) && typed(); }
    // The session has taken the user's key (on the main queue, before time moves on).
    bool heardTheirKey() { return run([&] { return s.logged("carrying on at their caret") >= 1; }); }
    // The user acts on what the field shows: once the keys on their way have landed.
    void keysLanded() { run([] { return Scene::keysApplied(); }); }
    // A click that puts the caret at `at` (UTF-16).
    void click(std::int64_t at) {
        keysLanded();
        s.scene.desktop->userClick({120, 60}, [this, at] { s.putCaret(at); });
    }
    bool finishedHere() {
        return run([&] { return s.logged("they moved the caret mid-sentence; finishing it here, then following") == 1; });
    }
    void escape() { s.scene.desktop->userKey(53); }
    // The field's text as an autocorrect leaves it, the caret kept at the same distance from the end.
    void autocorrect(const std::string& from, const std::string& to) {
        keysLanded();
        std::string v = s.scene.value();
        const auto back = utf16(v) - s.caret();
        v.replace(v.find(from), from.size(), to);
        s.scene.desktop->setAttribute(s.scene.desktop->element("field"), "AXValue", platform::desktop::Value(v));
        s.putCaret(utf16(v) - back);
    }
    // Another program replaces `from` with `to` at once, however many keys
    // of ours are on their way, and puts the caret after it.
    void writeAtOnce(const std::string& from, const std::string& to) {
        std::string v = s.scene.value();
        const auto at = v.find(from);
        v.replace(at, from.size(), to);
        s.scene.desktop->setAttribute(s.scene.desktop->element("field"), "AXValue", platform::desktop::Value(v));
        s.putCaret(utf16(v.substr(0, at + to.size())));
    }
    // The user's own typing: `text` goes in at `at` (UTF-16), the caret after it, and its key is heard.
    void type(std::int64_t at, const std::string& text) {
        keysLanded();
        auto v = text::toUtf16(s.scene.value());
        v.insert(static_cast<std::size_t>(at), text::toUtf16(text));
        s.scene.desktop->setAttribute(s.scene.desktop->element("field"), "AXValue", platform::desktop::Value(text::fromUtf16(v)));
        s.putCaret(at + utf16(text));
        s.scene.desktop->userKey(kLetterA);
    }
    // A selection the field takes without a click or a key (the app's own doing).
    void select(std::int64_t at, std::int64_t length) {
        keysLanded();
        s.scene.desktop->setAttribute(s.scene.desktop->element("field"), "AXSelectedTextRange",
                                      platform::desktop::Range{at, length});
    }
    std::optional<platform::desktop::Range> selection() {
        const auto sel = s.scene.desktop->copyAttribute(s.scene.desktop->element("field"), "AXSelectedTextRange");
        const auto* range = sel.value ? std::get_if<platform::desktop::Range>(&*sel.value) : nullptr;
        return range ? std::optional(*range) : std::nullopt;
    }
    // Runs `seconds` of virtual time, whatever happens meanwhile.
    void wait(double seconds) { s.run([] { return false; }, seconds); }
    // Says `words` with the queue paused, then lets it type until `left` characters are still queued.
    bool sayUntilQueued(const std::string& words, bool final, std::int64_t left) {
        DictationInsert::pause();
        if (!say(words, final)) return false;
        DictationInsert::resume();
        return run([&] { return DictationInsert::queuedCharacters() <= left && Scene::keysApplied(); }) &&
               DictationInsert::queuedCharacters() == left;
    }
    // Stops, and answers the host's tidies in the order they are asked.
    bool stop(const std::vector<std::string>& tidies) {
        s.session->toggle(true);
        for (std::size_t i = 0; i < tidies.size(); ++i)
            if (!answerTidy(s, i, tidies[i])) return false;
        return true;
    }

    std::unique_ptr<HeldCaret> held;
    CaretScene s;
};

const std::string kChanged =
    "tidy dropped: the field no longer holds the dictated words where they were typed; raw text kept";
const std::string kCancelLeft = "cancel left the typed text: the field no longer holds it";
const std::string kEditSkipped = "edit skipped: the field no longer shows the typed text before the caret";
const std::string kEarlierLanded = "cleaned up an earlier stretch in place";

struct OwnText {
    const char* name;
    std::string user, tail;  // the field's text before and after the caret
    std::function<bool(OwnTextRun&)> act;
    std::string want;  // the whole field at the end
    std::string line;  // logged on the way (empty: nothing asked)
    bool holdCaret = false;  // the first caret answer stays outstanding
};

const std::string kAnn = "Dear Ann, ", kSoon = "\nSee you soon.";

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
                    return !DictationInsert::held && r.s.logged(kChanged) + r.s.logged("edit stopped: the field changed under it") == 1;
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

// Another program writes "1234" over "ther" at once while keys of ours are
// on their way, the caret after it, and the user's key is heard; then the
// next words. Every key still to come lands after "1234".
bool writtenMidStretchThenSeeYou(OwnTextRun& r, bool heard = true) {
    if (!r.anchored()) return false;
    DictationInsert::pause();
    if (!r.say("hello there good people and more words", true)) return false;
    DictationInsert::resume();
    if (!r.run([&] { return r.s.scene.value() == "Note: hello there good p"; })) return false;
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
     "Note: hello 1234eople and more words See you.e good p", "couldn't find an earlier stretch to clean up"},
    {"written at once mid-stretch, then the next words and Escape", "Note: ", "",
     [](OwnTextRun& r) {
         if (!writtenMidStretchThenSeeYou(r)) return false;
         r.escape();
         return r.run([&] { return !r.s.session->listening() && !DictationInsert::held; }) && r.typed();
     },
     "Note: hello 1234eople and more wordse good p", "carrying on at their caret"},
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
// goes in, the tidy and Escape act on the dictation's own words only.
TEST(LateKeys, TheNextWordsGoInWholeAndOnlyTheirOwnAreTidiedOrTakenBack) {
    for (const double lag : {0.0, 0.016, 0.06, 0.12})
    for (const auto& c : usersLateKeysThenEnds) {
        SCOPED_TRACE(std::string(c.name) + ", " + lateBy(lag));
        OwnTextRun r(c.user, c.tail, c.holdCaret, lag);
        EXPECT_TRUE(c.act(r)) << r.s.scene.value() << "\n" << testing::PrintToString(r.s.log());
        r.s.run([] { return false; }, 1.0);
        showField(std::string("next words: ") + c.name + ", " + lateBy(lag), r.s.scene.value());
        EXPECT_EQ(r.s.scene.value(), c.want) << testing::PrintToString(r.s.log());
        EXPECT_GE(r.s.logged(c.line), 1);
    }
}

// ---- Another program moves the caret or selects while our words go in ----

// "Note: 12 34 |\n56 78": once "...good p" has landed, another program moves
// the caret or selects at once, no key or click telling of it, and the rest
// of the words come. Where the stretch's text still stands, the rest of
// its words go on at its end, whoever moved the caret.
const std::string kUser12 = "Note: 12 34 ", kTail56 = "\n56 78";

void caretAtOnce(OwnTextRun& r, std::int64_t at, std::int64_t length = 0) {
    r.s.scene.desktop->setAttribute(r.s.scene.desktop->element("field"), "AXSelectedTextRange", platform::desktop::Range{at, length});
}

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

// ---- Interruptions while an utterance is typed ----

// "Note: 12 34 |\n56 78" and a final whose keys are still going in when the
// user or another program interrupts: the rest of the words goes on at the
// end of the dictation's own stretch, never inside the user's text or into
// another field, and the caret or selection ends where it was put.
namespace interrupted {

const std::string kWords = "hello there good people and more words", kTyped = "hello there good p";

// A click that puts the caret (or a selection) in the field, acting as the next input after the keys on their way.
void clickPutting(OwnTextRun& r, std::function<std::int64_t(const std::string&)> at, std::int64_t length = 0) {
    r.s.scene.desktop->userClick({120, 60}, [&r, at, length] {
        r.s.scene.desktop->setAttribute(r.s.scene.desktop->element("field"), "AXSelectedTextRange",
                                        platform::desktop::Range{at(r.s.scene.value()), length});
    });
}
std::int64_t after5(const std::string& v) { return utf16(v.substr(0, v.rfind("\n5") + 2)); }

// The user clicks between their 5 and 6.
void clickBetween5And6(OwnTextRun& r) { clickPutting(r, after5); }

// The user types `c` at the caret, in order with the keys on their way.
void theirKey(OwnTextRun& r, const std::string& c) {
    r.s.scene.desktop->inOrderWithKeys([&r, c] {
        std::string v = r.s.scene.value();
        const auto at = static_cast<std::size_t>(r.s.caret());
        v.insert(at, c);
        r.s.scene.desktop->setAttribute(r.s.scene.desktop->element("field"), "AXValue", platform::desktop::Value(v));
        r.s.putCaret(static_cast<std::int64_t>(at + c.size()));
    });
    r.s.scene.desktop->userKey(kLetterA);
}

struct Row {
    std::string name;
    // Runs the scene; false when a step never came about.
    std::function<bool(OwnTextRun&)> act;
    std::string want;                   // the whole field at the end
    std::function<std::int64_t(const std::string&)> caret;  // where the user's caret ends, in that field
    std::int64_t selected = 0;          // the length of the user's selection there
};

// A final that extends what was typed, then a click `t` seconds after it.
Row clickAfterExtending(double t) {
    return {"a click " + std::to_string(static_cast<int>(t * 1000)) + " ms after a final that extends",
            [t](OwnTextRun& r) {
                if (!r.anchored() || !r.sayAndType(kTyped, false) || !r.say(kWords, true)) return false;
                r.wait(t);
                clickBetween5And6(r);
                return r.typed();
            },
            kUser12 + kWords + kTail56, after5};
}

// A final that revises what was typed, then a click `t` seconds after it.
Row clickAfterRevising(double t) {
    return {"a click " + std::to_string(static_cast<int>(t * 1000)) + " ms after a final that revises",
            [t](OwnTextRun& r) {
                if (!r.anchored() || !r.sayAndType("we haven met everybody here", false) || !r.say("we haven met you", true)) return false;
                r.wait(t);
                clickBetween5And6(r);
                return r.typed();
            },
            kUser12 + "we haven met you" + kTail56, after5};
}

// The user's click and key, or their key alone, while a revision's deletes are on their way.
Row keyWhileRevising(bool click) {
    return {click ? "a click and the user's x while a revision is applied" : "the user's x at the caret while a revision is applied",
            [click](OwnTextRun& r) {
                if (!r.anchored() || !r.sayAndType("we haven met everybody here", false)) return false;
                const std::string before = r.s.scene.value();
                r.s.speech->analyzer->result("we haven met you", true);
                if (!r.run([&] { return r.s.scene.desktop->keysInFlight() > 0 || r.s.scene.value() != before; })) return false;
                if (click) clickBetween5And6(r);
                theirKey(r, "x");
                return r.heardTheirKey() && r.typed();
            },
            click ? kUser12 + "we haven met you\n5x6 78" : kUser12 + "we haven met youx" + kTail56,
            [click](const std::string& v) { return click ? after5(v) + 1 : utf16(kUser12 + "we haven met youx"); }};
}

}  // namespace interrupted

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
        const std::string ours = kTyped + rest.substr(sent.size());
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

// ---- The user's own keys while the rest of an utterance goes in ----

namespace theirs {

using interrupted::kTyped;
using interrupted::kWords;

// The user's key typing `c` where their caret is, applied by the field in order with ours.
void press(OwnTextRun& r, char16_t c) { r.s.scene.desktop->userKey(kLetterA, 0, false, std::u16string(1, c)); }
// The user's characters, `gap` seconds apart.
void typeOut(OwnTextRun& r, const std::u16string& text, double gap) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i > 0) r.wait(gap);
        press(r, text[i]);
    }
}
// A click that puts the caret (or a drag that selects) where `at` finds it in the field as the click lands.
void clickAt(OwnTextRun& r, std::function<std::int64_t(const std::string&)> at, std::int64_t length = 0) {
    interrupted::clickPutting(r, std::move(at), length);
}
std::function<std::int64_t(const std::string&)> after(const std::string& mark) {
    return [mark](const std::string& v) { return utf16(v.substr(0, v.find(mark) + mark.size())); };
}

// "Note: 12 34 |\n56 78", "hello there good p" typed, then the final; the
// user acts at once.
bool finalThen(OwnTextRun& r, const std::string& partial, const std::string& words) {
    return r.anchored() && r.sayAndType(partial, false) && r.say(words, true);
}

// x right after a final that revises the words, and y once the rest of
// them is going in at their end.
bool xThenYAsTheRestGoesIn(OwnTextRun& r) {
    if (!finalThen(r, "please sent the", "please send them the report")) return false;
    r.wait(0.05);
    press(r, u'x');
    if (!r.run([&] { return r.s.scene.value().find("send th") != std::string::npos; })) return false;
    press(r, u'y');
    return true;
}

struct Row {
    std::string name;
    std::function<bool(OwnTextRun&)> act;
    std::string want;    // the whole field where it offers writing at a range
    std::string waited;  // and where it takes text only at its caret
    std::string caretAfter;  // the user's caret stands right after this, in either field
    std::int64_t selected = 0;
};

std::vector<Row> rows() {
    const std::string ours = kUser12 + kWords;
    return {
        {"a click between 5 and 6 right after a final, then x and y 100 ms apart",
         [](OwnTextRun& r) {
             if (!finalThen(r, kTyped, kWords)) return false;
             clickAt(r, after("\n5"));
             typeOut(r, u"xy", 0.1);
             return true;
         },
         ours + "\n5xy6 78", kUser12 + kTyped + "\n5xy6 78", "\n5xy"},
        {"a click between 5 and 6 right after a final, then a burst 30 ms apart",
         [](OwnTextRun& r) {
             if (!finalThen(r, kTyped, kWords)) return false;
             clickAt(r, after("\n5"));
             typeOut(r, u"%&@#*+", 0.03);
             return true;
         },
         ours + "\n5%&@#*+6 78", kUser12 + kTyped + "\n5%&@#*+6 78", "\n5%&@#*+"},
        {"a click after 12, Shift+Left over the 2, then x",
         [](OwnTextRun& r) {
             if (!finalThen(r, kTyped, kWords)) return false;
             clickAt(r, after("Note: 12"));
             r.s.scene.desktop->userKey(kLeftArrow, platform::desktop::kFlagShift);
             r.wait(0.1);
             press(r, u'x');
             return true;
         },
         "Note: 1x 34 " + kWords + kTail56, "Note: 1x 34 " + kTyped + kTail56, "Note: 1x"},
        {"a drag over 34, typed over with x",
         [](OwnTextRun& r) {
             if (!finalThen(r, kTyped, kWords)) return false;
             clickAt(r, after("Note: 12 "), 2);
             r.wait(0.15);
             press(r, u'x');
             return true;
         },
         "Note: 12 x " + kWords + kTail56, "Note: 12 x " + kTyped + kTail56, "Note: 12 x"},
        {"two clicks, after 5 and after 7, then x",
         [](OwnTextRun& r) {
             if (!finalThen(r, kTyped, kWords)) return false;
             clickAt(r, after("\n5"));
             r.wait(0.12);
             clickAt(r, after("\n56 7"));
             r.wait(0.1);
             press(r, u'x');
             return true;
         },
         ours + "\n56 7x8", kUser12 + kTyped + "\n56 7x8", "\n56 7x"},
        {"x between 1 and 2, then a click at the next line's start and y",
         [](OwnTextRun& r) {
             if (!finalThen(r, kTyped, kWords)) return false;
             clickAt(r, after("Note: 1"));
             press(r, u'x');
             r.wait(0.1);
             clickAt(r, after("\n"));
             press(r, u'y');
             return true;
         },
         "Note: 1x2 34 " + kWords + "\ny56 78", "Note: 1x2 34 " + kTyped + "\ny56 78", "\ny"},
        {"x and y between 1 and 2, then a click after 56 and a burst: the user's text changed on both sides of ours",
         [](OwnTextRun& r) {
             if (!finalThen(r, kTyped, kWords)) return false;
             clickAt(r, after("Note: 1"));
             typeOut(r, u"xy", 0.03);
             r.wait(0.03);
             clickAt(r, after("\n56"));
             typeOut(r, u"%&@#", 0.03);
             return true;
         },
         "Note: 1xy2 34 " + kWords + "\n56%&@# 78", "Note: 1xy2 34 " + kTyped + "\n56%&@# 78", "\n56%&@#"},
        {"a click between 5 and 6 right after a final, then twenty keys 100 ms apart",
         [](OwnTextRun& r) {
             if (!finalThen(r, kTyped, kWords)) return false;
             clickAt(r, after("\n5"));
             typeOut(r, u"%&@#*+%&@#*+%&@#*+%&", 0.1);
             return true;
         },
         ours + "\n5%&@#*+%&@#*+%&@#*+%&6 78", kUser12 + kTyped + "\n5%&@#*+%&@#*+%&@#*+%&6 78", "\n5%&@#*+%&@#*+%&@#*+%&"},
        {"a click between 5 and 6 while partials still come, x, a partial, y, then the final",
         [](OwnTextRun& r) {
             if (!r.anchored() || !r.sayAndType(kTyped, false)) return false;
             clickAt(r, after("\n5"));
             press(r, u'x');
             if (!r.say(kTyped + "eople and", false)) return false;
             r.wait(0.1);
             press(r, u'y');
             return r.say(kWords, true);
         },
         ours + "\n5xy6 78", kUser12 + kTyped + "\n5xy6 78", "\n5xy"},
        {"a click after 5 as a final revises, then x and y 100 ms apart",
         [](OwnTextRun& r) {
             if (!finalThen(r, "we havan met every", "we haven met you")) return false;
             clickAt(r, after("\n5"));
             typeOut(r, u"xy", 0.1);
             return true;
         },
         kUser12 + "we haven met you\n5xy6 78", "", "\n5xy"},
    };
}

}  // namespace theirs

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
// the other application.
TEST(TheirKeys, ARevisionWhileAnotherApplicationHasTheFocusGoesInOnce) {
    for (const bool ranges : {true, false})
    for (const double lag : {0.0, 0.016, 0.06, 0.09, 0.12})
    for (const double away : {0.0, 0.03, 0.08}) {
        SCOPED_TRACE("away " + std::to_string(static_cast<int>(away * 1000)) + " ms after the final, " + lateBy(lag) +
                     (ranges ? "" : ", a field that takes text only at its caret"));
        OwnTextRun r(kUser12, kTail56, false, lag, ranges ? json::object() : json{{"ranges", false}});
        ASSERT_TRUE(theirs::finalThen(r, "we havan met every", "we haven met you"));
        r.wait(away);
        r.s.scene.desktop->setFrontmost(9);
        r.wait(0.05);
        theirs::typeOut(r, u"ok", 0.12);
        r.wait(0.2);
        r.s.scene.desktop->setFrontmost(7);
        r.wait(1.5);
        r.typed();
        const std::string v = r.s.scene.value(), page = r.s.scene.value("page");
        showField("a revision while away: " + std::to_string(away) + ", " + lateBy(lag), v + " | " + page);
        ASSERT_TRUE(page.ends_with("ok")) << page;
        // What of ours went there, whole keys as they were sent.
        const std::string sent = page.substr(0, page.size() - 2);
        const auto log = r.s.log();
        if (v == kUser12 + "we haven met you" + kTail56) {
            EXPECT_EQ(sent, "") << testing::PrintToString(log);
            EXPECT_EQ(r.s.caret(), utf16(kUser12 + "we haven met you"));
        } else {
            // Only the keys that went astray are missing, and the log says so.
            EXPECT_NE(sent, "") << v << "\n" << testing::PrintToString(log);
            EXPECT_TRUE(v.starts_with(kUser12 + "we hav") && v.ends_with(kTail56)) << v;
        }
        EXPECT_EQ(v.find("you"), v.rfind("you")) << v;
    }
}

// ---- The user's own keys while the tidy edits the dictated words ----

namespace tidying {

// The stop, the host's tidy taken up by the session (answered as soon as it
// is asked), then `seconds` before the user acts.
bool stopTidiedThenWait(OwnTextRun& r, const std::string& tidied, double seconds) {
    r.s.session->toggle(true);
    if (!answerTidy(r.s, 0, tidied) || !r.run([] { return true; })) return false;
    r.wait(seconds);
    return true;
}

// Another program puts `text` at the field's start at once, the caret or
// selection moved along with what it stood by.
void writeAtStart(OwnTextRun& r, const std::string& text) {
    auto& d = *r.s.scene.desktop;
    const auto sel = r.selection();
    d.setAttribute(d.element("field"), "AXValue", desk::Value(text + r.s.scene.value()));
    if (sel) d.setAttribute(d.element("field"), "AXSelectedTextRange", desk::Range{sel->location + utf16(text), sel->length});
}

}  // namespace tidying

// A long final's keys going in fast, another program takes the focus for
// 0.3 s, or for 2 s while the speaker goes on: at most four keys of ours land
// where it put the focus, on either kind of field, and the log names each.
TEST(Interruptions, AtMostFourKeysOfOursLandWhereAnotherProgramMovesTheFocus) {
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
        EXPECT_LE(sent.size(), 4u) << sent;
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

// ---- A random mix of the user's and the dictation's events ----

// The user's own characters: none of them is ever typed, polished or tidied by the dictation.
constexpr std::string_view kMarks = "0123456789#@%&";
const char* const kWords[] = {"alpha", "bravo", "cedar", "delta", "ember", "fable", "grove", "haven"};

bool isMark(char c) { return kMarks.find(c) != std::string_view::npos; }

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

std::string marksOf(const std::string& text) {
    std::string out;
    for (char c : text)
        if (isMark(c)) out += c;
    return out;
}

// Keys applied this late, in seconds: a lag drawn from..to, or from alone.
struct Lags {
    double from = 0, to = 0;
};

// Whether the user's characters reach the field in order with the keys
// (typed by the user) or at once (written by another program, as a shared
// document or a script changes a field): by default one seed in eight writes
// at once.
enum class Writes { inOrder, atOnce };
Writes writesOf(std::uint32_t seed, std::optional<Writes> all) { return all.value_or(seed % 8 == 5 ? Writes::atOnce : Writes::inOrder); }

// One seeded sequence through the scenario desktop. Time moves on only by
// the queue's own events: between two events the keystroke queue posts a
// few keys, or settles.
class Interleaving {
public:
    // The field applies keys a lag drawn from the seed within `lags`
    // (seconds; apart from the events' draws) late, give or take a third;
    // none: 0-20 ms, and for every fourth seed 20-120 ms.
    Interleaving(std::uint32_t seed, std::optional<Lags> lags, Writes writes = Writes::inOrder)
        : seed_(seed), rng_(seed), s_("12 34\n56", {{"field_selection", {5, 0}}}, json::object(), true),
          atOnce_(writes == Writes::atOnce) {
        const Lags within = lags.value_or(seed % 4 == 0 ? Lags{0.02, 0.12} : Lags{0, 0.02});
        std::mt19937 draw(seed ^ 0x5EEDu);
        lag_ = within.from < within.to ? std::uniform_real_distribution<double>(within.from, within.to)(draw) : within.from;
        s_.scene.lateKeys(lag_ * 2 / 3, lag_ * 2 / 3, seed);
    }

    // Empty when every check held; else what went wrong and the sequence.
    std::string play() {
        expected_ = marksOf(value());
        atRisk_.assign(expected_.size(), false);
        const int events = pick(8, 24);
        for (int i = 0; i < events && failure_.empty(); ++i) {
            step();
            check("after " + said_.back());
            advance();
        }
        if (failure_.empty()) finish();
        if (failure_.empty()) check("at the end");
        if (std::getenv("ZOV_INTERLEAVING_SHOW")) {
            std::string out = "seed " + std::to_string(seed_) + ", keys " + lateBy(lag_) + (atOnce_ ? ", writes at once" : "") +
                              "\nfield: " + value() + "\nsequence:";
            for (const auto& e : said_) out += "\n  " + e;
            std::fprintf(stderr, "%s\n", out.c_str());
        }
        if (failure_.empty()) return {};
        std::string out = failure_ + "\nkeys " + lateBy(lag_) + (atOnce_ ? ", writes at once" : "") + "\nfield: " + value() + "\nsequence:";
        for (const auto& e : said_) out += "\n  " + e;
        out += "\ndictation log:";
        for (const auto& line : s_.log()) out += "\n  " + line;
        return out;
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    std::string value() { return s_.scene.value(); }
    std::int64_t length() { return static_cast<std::int64_t>(value().size()); }  // ASCII only
    void note(std::string e) {
        if (behind_) e += " (behind keys on their way)";
        behind_ = false;
        said_.push_back(std::getenv("ZOV_INTERLEAVING_SHOW") ? e + "  [" + value() + "] caret " + std::to_string(s_.caret()) : std::move(e));
    }
    std::size_t keys() { return s_.scene.keys->downs.size(); }
    bool listening() { return s_.session->listening() && !s_.session->starting(); }

    void check(const std::string& when) {
        const std::string v = value();
        if (marksOf(v) != expected_ && !lostOnlyAtRisk(marksOf(v))) {
            failure_ = "the user's characters changed " + when + ": want " + expected_ + ", have " + marksOf(v);
            return;
        }
        expected_ = marksOf(v);
        // Our deletes on their way have all landed: what stands now stays.
        if (s_.scene.desktop->keysInFlight(kBackspace) == 0) atRisk_.assign(expected_.size(), false);
        for (char c : v)
            if (!isMark(c) && !std::isalpha(static_cast<unsigned char>(c)) && std::string_view(" \n.,!").find(c) == std::string_view::npos) {
                failure_ = std::string("a character neither the user's nor the dictation's ") + when + ": " + c;
                return;
            }
    }

    // Whether `have` is what is expected less some characters at risk (a
    // subsequence that leaves out only those).
    bool lostOnlyAtRisk(const std::string& have) {
        const std::size_t m = expected_.size(), n = have.size();
        // can[i][j]: expected_[i..] can become have[j..].
        std::vector<std::vector<char>> can(m + 1, std::vector<char>(n + 1, 0));
        can[m][n] = 1;
        for (std::size_t i = m; i-- > 0;)
            for (std::size_t j = n + 1; j-- > 0;)
                can[i][j] = static_cast<char>((atRisk_[i] && can[i + 1][j]) || (j < n && expected_[i] == have[j] && can[i + 1][j + 1]));
        if (!can[0][0]) return false;
        std::vector<bool> kept;
        for (std::size_t i = 0, j = 0; i < m; ++i) {
            if (j < n && expected_[i] == have[j] && can[i + 1][j + 1]) {
                kept.push_back(atRisk_[i]);
                ++j;
            }
        }
        atRisk_ = std::move(kept);
        return true;
    }

    // Another program writes the user's character `mark` over `over`
    // characters at `at`, at once, however many keys of ours are on their
    // way; the caret goes after it, or stays where it stood (moved along by
    // the write). A desktop cannot keep a key already on its way from
    // acting on such a write: our deletes on their way take what stands
    // before the caret when they land. So the user's characters among as
    // many characters before the caret as deletes of ours are on their way
    // are at risk, and only until those have landed; a character lost any
    // other way, or any later, fails.
    void writeAtOnce(std::int64_t at, std::int64_t over, char mark, bool caretAfter) {
        const std::string v = value();
        const auto i = std::min(static_cast<std::size_t>(at), v.size());
        const auto n = std::min(static_cast<std::size_t>(over), v.size() - i);
        auto caret = static_cast<std::size_t>(std::max<std::int64_t>(s_.caret(), 0));
        std::string w = v;
        w.replace(i, n, 1, mark);
        if (caretAfter) caret = i + 1;
        else if (caret >= i + n) caret = caret - n + 1;
        else if (caret > i) caret = i;
        // The marks that stood keep their risk (those written over go); the new one has none yet.
        std::vector<bool> risk;
        std::size_t old = 0;
        for (std::size_t p = 0; p < v.size(); ++p) {
            if (p == i) risk.push_back(false);
            if (!isMark(v[p])) continue;
            const bool was = old < atRisk_.size() && atRisk_[old];
            ++old;
            if (p < i || p >= i + n) risk.push_back(was);
        }
        if (i == v.size()) risk.push_back(false);
        const std::size_t deletes = s_.scene.desktop->keysInFlight(kBackspace);
        for (std::size_t p = caret > deletes ? caret - deletes : 0; p < caret && p < w.size(); ++p)
            if (isMark(w[p])) risk[static_cast<std::size_t>(std::count_if(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(p), isMark))] = true;
        s_.scene.desktop->setAttribute(s_.scene.desktop->element("field"), "AXValue", platform::desktop::Value(w));
        s_.putCaret(static_cast<std::int64_t>(caret));
        expected_ = marksOf(w);
        atRisk_ = std::move(risk);
    }

    // The queue posts up to a few keys (or settles), then the next event comes.
    void advance() {
        const std::size_t want = keys() + static_cast<std::size_t>(pick(0, 4));
        s_.run([&] { return keys() >= want || (CaretScene::typed() && !DictationInsert::held); }, 0.4);
    }

    void startIfIdle() {
        if (s_.session->listening() || s_.session->starting() || s_.session->finishing()) return;
        s_.session->toggle(true);
        s_.run([&] { return listening(); }, 2);
        utterance_.clear();
    }

    void step() {
        int event = pick(0, 27);
        // Mostly speech while listening; a start when idle.
        if (event >= 24) event = listening() ? pick(0, 3) : 15;
        if (event >= 16) event -= 16;
        // The user acts once the keys posted before have reached the
        // application, or, while they keep coming, behind them all the same.
        if (event >= 6 && event <= 13 && !(atOnce_ && event <= 7)) behind_ = !s_.run([] { return Scene::keysApplied(); }, 1);
        switch (event) {
            case 0: case 1: case 2: {  // a partial: a new word, or the last one revised
                if (!listening()) return note("(partial, not listening)");
                if (!utterance_.empty() && pick(0, 2) == 0) utterance_.pop_back();
                utterance_.push_back(kWords[pick(0, 7)]);
                const std::string said = joined(utterance_);
                s_.speech->analyzer->result(said, false);
                return note("partial \"" + said + "\"");
            }
            case 3: {
                if (!listening() || utterance_.empty()) return note("(final, nothing said)");
                const std::string said = joined(utterance_);
                utterance_.clear();
                s_.speech->analyzer->result(said, true);
                return note("final \"" + said + "\"");
            }
            case 4: return answerTidy();
            case 5: return answerCaret();
            case 6: case 7: {  // the user types one of their own characters
                const std::int64_t at = pick(0, static_cast<int>(length()));
                const char mark = kMarks[static_cast<std::size_t>(pick(0, static_cast<int>(kMarks.size()) - 1))];
                if (atOnce_) {
                    const std::int64_t over = pick(0, 3);
                    const bool caretAfter = pick(0, 1) == 0, heard = pick(0, 1) == 0;
                    writeAtOnce(at, over, mark, caretAfter);
                    if (heard) s_.scene.desktop->userKey(kLetterA);
                    return note("writes " + std::string(1, mark) + " over " + std::to_string(over) + " at " + std::to_string(at) + " at once" +
                                (caretAfter ? ", the caret after it" : "") + (heard ? ", a key heard" : ""));
                }
                s_.scene.desktop->inOrderWithKeys([this, at, mark] {
                    std::string v = value();
                    const auto i = std::min(static_cast<std::size_t>(at), v.size());
                    expected_ = marksOf(v.substr(0, i)) + mark + marksOf(v.substr(i));
                    atRisk_.assign(expected_.size(), false);
                    v.insert(i, 1, mark);
                    s_.scene.desktop->setAttribute(s_.scene.desktop->element("field"), "AXValue", platform::desktop::Value(v));
                    s_.putCaret(static_cast<std::int64_t>(i) + 1);
                });
                s_.scene.desktop->userKey(kLetterA);
                return note("types " + std::string(1, mark) + " at " + std::to_string(at));
            }
            case 8: {
                const std::int64_t at = pick(0, static_cast<int>(length()));
                s_.scene.desktop->userClick({120, 60}, [this, at] { s_.putCaret(std::min(at, length())); });
                return note("clicks at " + std::to_string(at));
            }
            case 9: {
                const std::int64_t at = pick(0, static_cast<int>(length()));
                const std::int64_t n = pick(0, static_cast<int>(length() - at));
                s_.scene.desktop->userClick({120, 60}, [this, at, n] {
                    const std::int64_t from = std::min(at, length());
                    s_.scene.desktop->setAttribute(s_.scene.desktop->element("field"), "AXSelectedTextRange",
                                                   platform::desktop::Range{from, std::min(n, length() - from)});
                });
                return note("selects " + std::to_string(n) + " from " + std::to_string(at));
            }
            case 10: {
                const bool left = pick(0, 1) == 0;
                s_.scene.desktop->userKey(left ? kLeftArrow : kRightArrow);
                return note(left ? "presses Left" : "presses Right");
            }
            case 11: {  // focus to the other field, or back
                const bool away = pick(0, 1) == 0;
                s_.scene.desktop->userClick({120, 60}, [this, away] {
                    s_.scene.desktop->setAttribute(s_.scene.desktop->element(away ? "other" : "field"), "AXFocused",
                                                   platform::desktop::Value(true));
                });
                return note(away ? "clicks into the other field" : "clicks back into the field");
            }
            case 12: {  // another application comes forward without a key or a click, or this one again
                const bool away = pick(0, 1) == 0;
                s_.scene.desktop->setFrontmost(away ? 9 : 7);
                return note(away ? "another application in front" : "the editor in front again");
            }
            case 13:
                s_.scene.desktop->userKey(53);
                return note("presses Escape");
            case 14: {  // Fn twice, a few queue events apart
                s_.session->toggle(true);
                advance();
                s_.session->toggle(true);
                return note("presses Fn twice");
            }
            default:
                startIfIdle();
                return note("presses Fn to start");
        }
    }

    // The host tidies the oldest question: the words capitalised, with a full stop.
    void answerTidy() {
        const auto asked = s_.host.questions("tidy");
        if (tidied_ >= asked.size()) return note("(tidy answer, nothing asked)");
        const auto& q = asked[tidied_++];
        std::string text = q.contains("text") && q["text"].is_string() ? q["text"].get<std::string>() : std::string();
        // The words themselves, where the question wraps them.
        const std::string open = "<dictation>\n", close = "\n</dictation>";
        if (const auto a = text.find(open), b = text.rfind(close); a != std::string::npos && b != std::string::npos && b > a)
            text = text.substr(a + open.size(), b - a - open.size());
        if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        TestHost::answer(q, text + ".");
        note("tidy answer \"" + text + ".\"");
    }

    void answerCaret() {
        if (caret_.asked.empty()) return note("(caret answer, nothing asked)");
        caret_.answer();
        note("caret answer");
    }

    // Stops (or cancels), answers what is still asked, and lets everything land.
    void finish() {
        if (s_.session->listening()) {
            if (pick(0, 1) == 0) {
                s_.session->toggle(true);
                note("end: stops");
            } else {
                s_.scene.desktop->userKey(53);
                note("end: presses Escape");
            }
        }
        for (int round = 0; round < 40; ++round) {
            s_.run([&] { return false; }, 0.1);
            while (!caret_.asked.empty()) caret_.answer();
            const auto asked = s_.host.questions("tidy").size();
            while (tidied_ < asked) answerTidy();
            if (!s_.session->listening() && !s_.session->finishing() && !s_.session->starting() && !DictationInsert::held &&
                (CaretScene::typed() || DictationInsert::waitingForCaret) && tidied_ == s_.host.questions("tidy").size())
                break;
        }
        s_.run([&] { return false; }, 1.0);  // a fix of an earlier stretch still under way lands meanwhile
    }

    std::uint32_t seed_;
    std::mt19937 rng_;
    double lag_ = 0;
    HeldCaret caret_;  // before the session begins, so it holds the first stretch's question
    CaretScene s_;
    bool atOnce_;
    std::string expected_;
    std::vector<bool> atRisk_;  // per character of expected_: may go by a delete of ours on its way
    std::vector<std::string> utterance_, said_;
    std::size_t tidied_ = 0;
    bool behind_ = false;  // the user's next action comes behind keys still on their way
    std::string failure_;
};

std::uint32_t seedsFromEnvironment(const char* name, std::uint32_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    const long long n = std::atoll(v);
    return n > 0 && n < (1LL << 31) ? static_cast<std::uint32_t>(n) : fallback;
}

// After every sequence of user and dictation events, every character the
// user typed stands, in order, and nothing but dictated words was added.
// Seeds 1 to 200 here, each with keys applied late by the lag the seed draws
// (0-20 ms, every fourth seed 20-120 ms); ZOV_INTERLEAVING_SEEDS=N runs seeds
// 1 to N (from ZOV_INTERLEAVING_FIRST when given), ZOV_INTERLEAVING_SEED=K
// seed K alone, ZOV_INTERLEAVING_LAG_MS=L keys L ms late (0: at once) in
// every seed, or =A-B a lag each seed draws from A to B ms (0-20: the lags
// every seed drew before the longer ones), ZOV_INTERLEAVING_AT_ONCE=1 has
// another program write the user's characters at once in every seed, =0 in
// none (else one seed in eight), and ZOV_INTERLEAVING_SHOW=1 prints every
// sequence with the field it left.
TEST(Interleaving, TheUsersTextStandsWhateverTheOrderOfEvents) {
    std::uint32_t first = 1, last = seedsFromEnvironment("ZOV_INTERLEAVING_SEEDS", 200);
    if (const auto from = seedsFromEnvironment("ZOV_INTERLEAVING_FIRST", 0)) first = from;
    if (const auto only = seedsFromEnvironment("ZOV_INTERLEAVING_SEED", 0)) first = last = only;
    std::optional<Lags> lags;
    if (const char* ms = std::getenv("ZOV_INTERLEAVING_LAG_MS"); ms && *ms) {
        char* rest = nullptr;
        const double from = std::max(0.0, std::strtod(ms, &rest)) / 1000;
        lags = Lags{from, *rest == '-' ? std::max(from, std::atof(rest + 1) / 1000) : from};
    }
    std::optional<Writes> writes;
    if (const char* all = std::getenv("ZOV_INTERLEAVING_AT_ONCE"); all && *all) writes = *all == '0' ? Writes::inOrder : Writes::atOnce;
    int failures = 0;
    for (std::uint32_t seed = first; seed <= last && failures < 3; ++seed) {
        const std::string failure = Interleaving(seed, lags, writesOf(seed, writes)).play();
        if (!failure.empty()) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << ": " << failure;
        }
    }
}

// Sequences whose user acted while keys of ours were still on their way, at
// the lags where our keys once took the user's character (a revision's
// deletes, a caret jump, a key typed over a selection still on its way, a
// delete taken as shown while it was still on its way, a revision's delete
// judged while the user's Right was still on its way, a caret jump while a
// delete of a stretch whose place a write at once had lost was on its way,
// a stretch's later key posted while the user's selecting click was on its way),
// the three seeds that once did so at short lags, seeds whose user's
// characters a trip of the caret to the dictated words' end once lost, a
// delete judged shown where another program's write only looked like it
// (47392), and a click mid-sentence judged before it had landed, the caret
// placed under a delete of ours still on its way (49147).
TEST(Interleaving, TheUsersTextStandsInSequencesThatOnceLostIt) {
    const struct {
        std::uint32_t seed;
        double lag;
        Writes writes = Writes::inOrder;
        double upTo = 0;  // the seed draws its lag from `lag` to this
    } cases[] = {{1746, 0.06}, {1750, 0.06}, {2992, 0.06}, {2992, 0.08}, {42, 0.09}, {1157, 0.09}, {1288, 0.09},
                 {540, 0.12}, {2233, 0.12}, {10949, 0.016}, {10949, 0.12}, {19668, 0.016}, {19668, 0.12}, {2795, 0.04},
                 {2795, 0.12}, {5945, 0.12}, {4477, 0.06, Writes::atOnce}, {4477, 0.12, Writes::atOnce},
                 {11531, 0.12, Writes::atOnce}, {10830, 0.12, Writes::atOnce}, {45657, 0.06, Writes::atOnce},
                 {46082, 0.06, Writes::atOnce}, {47686, 0.06, Writes::atOnce}, {48555, 0.06, Writes::atOnce},
                 {45657, 0.12, Writes::atOnce}, {46880, 0.12, Writes::atOnce}, {47686, 0.12, Writes::atOnce},
                 {52020, 0.12, Writes::atOnce}, {47392, 0.06, Writes::atOnce}, {47392, 0.12, Writes::atOnce},
                 {49147, 0, Writes::inOrder, 0.12}};
    for (const auto& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed) + ", " + lateBy(c.lag) +
                     (c.upTo > c.lag ? ", drawn up to " + std::to_string(static_cast<int>(c.upTo * 1000 + 0.5)) + " ms" : ""));
        EXPECT_EQ(Interleaving(c.seed, Lags{c.lag, std::max(c.lag, c.upTo)}, c.writes).play(), "");
    }
}


// ---- Probes (not run in CI; scripts/dictation-probes runs them) ----

namespace probe {

// None of these is ever dictated.
const std::string kMarks = "%&@#*+=~^";

// The length of a longest common subsequence of the two, and which of
// `want`'s characters it keeps.
std::vector<bool> keptOf(const std::string& want, const std::string& have) {
    const std::size_t m = want.size(), n = have.size();
    std::vector<std::vector<int>> l(m + 1, std::vector<int>(n + 1, 0));
    for (std::size_t i = m; i-- > 0;)
        for (std::size_t j = n; j-- > 0;)
            l[i][j] = want[i] == have[j] ? l[i + 1][j + 1] + 1 : std::max(l[i + 1][j], l[i][j + 1]);
    std::vector<bool> kept(m, false);
    for (std::size_t i = 0, j = 0; i < m && j < n;) {
        if (want[i] == have[j] && l[i][j] == l[i + 1][j + 1] + 1) {
            kept[i] = true;
            ++i, ++j;
        } else if (l[i + 1][j] >= l[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    return kept;
}

struct Tally {
    int tries = 0, unfinished = 0, typed = 0, elsewhere = 0, fieldsWrong = 0, caretsWrong = 0, waits = 0;
    void add(const Tally& t) {
        tries += t.tries, unfinished += t.unfinished, typed += t.typed, elsewhere += t.elsewhere;
        fieldsWrong += t.fieldsWrong, caretsWrong += t.caretsWrong, waits += t.waits;
    }
    void print(const std::string& label) const {
        std::fprintf(stderr, "%s: tries %d, unfinished %d, user's characters %d, landed elsewhere %d, fields wrong %d, carets wrong %d, waits named %d\n",
                     label.c_str(), tries, unfinished, typed, elsewhere, fieldsWrong, caretsWrong, waits);
    }
};

// "Note: 12 34 |\n56 78": a partial typed, then its final, and 0-1.5 s
// after the final the user clicks, selects, or edits their own text and
// types 1-10 characters at a person's pace or in a burst. Every character
// of theirs must land where their caret stood, our words whole at our place.
void userTry(std::mt19937& rng, double lag, Tally& t, bool field_offers_ranges) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    static const std::vector<std::pair<std::string, std::string>> sentences = {
        {"hello there good p", "hello there good people and more words"},
        {"we havan met every", "we haven met everybody here"},
        {"the kettle is on the st", "the kettle is on the stove and the tea is ready"},
        {"see you ther", "see you there at the station tomorrow"},
        {"meet me at the grove", "meet me at the grove near the delta"},
        {"please send the", "please send them the report before lunch"},
    };
    const std::string before = "Note: 12 34 ", after = "\n56 78";
    ++t.tries;
    OwnTextRun r(before, after, false, lag, field_offers_ranges ? json::object() : json{{"ranges", false}});
    const auto& [partial, words] = sentences[static_cast<std::size_t>(pick(0, static_cast<int>(sentences.size()) - 1))];
    if (!r.anchored() || !r.sayAndType(partial, false) || !r.say(words, true)) {
        ++t.unfinished;
        return;
    }
    // The user's own text, where our words stand in it, and their caret or selection in it.
    std::string u = before + after;
    std::int64_t ours = static_cast<std::int64_t>(before.size()), caret = 0, selected = 0;
    bool leftOfOurs = true;  // a caret right at our words' place stands before them
    auto stretch = [&] { return static_cast<std::int64_t>(r.s.scene.value().size() - u.size()); };
    // Field positions of a user position: left of our words at their place, or right of them.
    auto leftOf = [&](std::int64_t q) { return q > ours ? q + stretch() : q; };
    auto rightOf = [&](std::int64_t q) { return q >= ours ? q + stretch() : q; };
    auto place = [&](std::int64_t at, std::int64_t length) {
        r.s.scene.desktop->userClick({120, 60}, [&, at, length] {
            caret = at, selected = length, leftOfOurs = length == 0;
            const std::int64_t from = length > 0 ? rightOf(at) : leftOf(at);
            r.s.scene.desktop->setAttribute(r.s.scene.desktop->element("field"), "AXSelectedTextRange",
                                            platform::desktop::Range{from, length});
        });
    };
    // A place in the user's text other than our words' own.
    auto somewhere = [&] {
        for (;;) {
            const auto q = static_cast<std::int64_t>(pick(0, static_cast<int>(u.size())));
            if (q != ours) return q;
        }
    };
    auto key = [&](char c) {
        r.s.scene.desktop->inOrderWithKeys([&, c] {
            const auto at = static_cast<std::size_t>(caret);
            const bool left = caret < ours || (caret == ours && leftOfOurs);
            u.replace(at, static_cast<std::size_t>(selected), 1, c);
            if (left) ours += 1 - selected;
            caret += 1, selected = 0, leftOfOurs = left;
        });
        r.s.scene.desktop->userKey(kLetterA, 0, false, std::u16string(1, static_cast<char16_t>(c)));
        ++t.typed;
    };
    auto keys = [&] {
        const int n = pick(1, 10);
        const bool burst = pick(0, 2) == 0;
        for (int i = 0; i < n; ++i) {
            key(kMarks[static_cast<std::size_t>(pick(0, static_cast<int>(kMarks.size()) - 1))]);
            r.wait(burst ? 0.03 : real(0.08, 0.25));
        }
    };
    r.wait(real(0, 1.5));
    switch (pick(0, 4)) {
        case 0:  // a click, then keys
            place(somewhere(), 0);
            keys();
            break;
        case 1: {  // a drag selection on one side of our words, typed over
            std::int64_t a = somewhere(), b = somewhere();
            if (a > b) std::swap(a, b);
            if (a < ours && b > ours) b = ours;
            place(a, b - a);
            keys();
            break;
        }
        case 2: {  // a click, Shift+Left once to three times, then keys
            const std::int64_t at = somewhere(), floor = at > ours ? ours : 0;
            place(at, 0);
            // Never over our words: at most as far as the user's own characters go.
            for (auto i = std::min<std::int64_t>(pick(1, 3), at - floor); i > 0; --i) {
                r.s.scene.desktop->inOrderWithKeys([&] { caret -= 1, selected += 1, leftOfOurs = false; });
                r.s.scene.desktop->userKey(kLeftArrow, platform::desktop::kFlagShift);
                r.wait(real(0.08, 0.25));
            }
            keys();
            break;
        }
        case 3:  // two clicks, then keys
            place(somewhere(), 0);
            r.wait(real(0.1, 0.4));
            place(somewhere(), 0);
            keys();
            break;
        default:  // two edits
            place(somewhere(), 0);
            keys();
            place(somewhere(), 0);
            keys();
            break;
    }
    r.wait(2);
    r.typed();
    r.wait(1);
    const std::string want = u.substr(0, static_cast<std::size_t>(ours)) + words + u.substr(static_cast<std::size_t>(ours));
    const std::string have = r.s.scene.value();
    const auto log = r.s.log();
    t.waits += static_cast<int>(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("typing waits"); }));
    if (have != want) {
        ++t.fieldsWrong;
        const auto kept = keptOf(want, have);
        int lost = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
            if (!kept[i] && kMarks.find(want[i]) != std::string::npos) ++lost;
        t.elsewhere += lost;
        if (std::getenv("ZOV_PROBE_SHOW") && lost > 0) {
            std::fprintf(stderr, "want %s\nhave %s\n", json(want).dump().c_str(), json(have).dump().c_str());
            for (const auto& line : log) std::fprintf(stderr, "  %s\n", line.c_str());
        }
        return;
    }
    const auto sel = r.selection();
    const std::int64_t from = leftOfOurs ? leftOf(caret) : rightOf(caret);
    if (!sel || *sel != platform::desktop::Range{from, selected}) ++t.caretsWrong;
}

struct TidyTally : Tally {
    int landed = 0, named = 0;  // tidies that landed; tries whose log names the tidy dropped or stopped
    std::vector<double> shown;  // seconds from a key of theirs to its character first showing
    void add(const TidyTally& t) {
        Tally::add(t);
        landed += t.landed, named += t.named;
        shown.insert(shown.end(), t.shown.begin(), t.shown.end());
    }
    void print(const std::string& label) {
        std::sort(shown.begin(), shown.end());
        const double median = shown.empty() ? 0 : shown[shown.size() / 2], most = shown.empty() ? 0 : shown.back();
        std::fprintf(stderr,
                     "%s: tries %d, unfinished %d, user's characters %d, landed elsewhere %d, fields wrong %d, carets wrong %d, "
                     "tidies landed %d, dropped or stopped %d, key to shown median %.0f ms, max %.0f ms\n",
                     label.c_str(), tries, unfinished, typed, elsewhere, fieldsWrong, caretsWrong, landed, named,
                     median * 1000, most * 1000);
    }
};

// Whether the dictated words stand part-way through the tidy's changes.
// Made from the end: as said up to a point where the two texts align, then
// the start of one change being typed (nothing the two share in it), then
// tidied from the change's end. Made from the start: tidied up to such a
// point, as said after it.
bool partWay(const std::string& said, const std::string& tidied, const std::string& w) {
    const std::size_t m = said.size(), n = tidied.size();
    // Common subsequence lengths of the two texts' beginnings and of their ends.
    std::vector<std::vector<int>> pre(m + 1, std::vector<int>(n + 1, 0)), suf = pre;
    for (std::size_t i = 1; i <= m; ++i)
        for (std::size_t j = 1; j <= n; ++j)
            pre[i][j] = said[i - 1] == tidied[j - 1] ? pre[i - 1][j - 1] + 1 : std::max(pre[i - 1][j], pre[i][j - 1]);
    for (std::size_t i = m; i-- > 0;)
        for (std::size_t j = n; j-- > 0;)
            suf[i][j] = said[i] == tidied[j] ? suf[i + 1][j + 1] + 1 : std::max(suf[i + 1][j], suf[i][j + 1]);
    std::vector<std::pair<std::size_t, std::size_t>> aligned;
    for (std::size_t i = 0; i <= m; ++i)
        for (std::size_t j = 0; j <= n; ++j)
            if (pre[i][j] + suf[i][j] == suf[0][0]) aligned.emplace_back(i, j);
    for (const auto& [a1, b1] : aligned) {
        if (w == tidied.substr(0, b1) + said.substr(a1)) return true;
        if (w.compare(0, a1, said, 0, a1) != 0) continue;
        for (const auto& [a2, b2] : aligned) {
            if (a2 < a1 || b2 < b1 || suf[a2][b2] != suf[a1][b1] || w.size() < a1 + (n - b2)) continue;
            const std::size_t k = w.size() - a1 - (n - b2);
            if (k <= b2 - b1 && w == said.substr(0, a1) + tidied.substr(b1, k) + tidied.substr(b2)) return true;
        }
    }
    return false;
}

// "Note: 12 34 |\n56 78" or "Note: 12 34 |": a partial typed, then its
// final; the stop once it is typed, the host's tidy 0.2-1 s later, and
// 0-1.2 s after it the user types 1-10 characters at their caret, the end of
// the dictated words, without a click, at a person's pace or in a burst.
// Their characters must stand right behind the dictated words, tidied, or
// as said (or part-way) when the log names the tidy dropped or stopped.
void tidyTry(std::mt19937& rng, double lag, TidyTally& t, bool field_offers_ranges) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    static const std::vector<std::array<std::string, 3>> sentences = {
        {"hello there good p", "hello there good people and more words", "Hello there, good people and more words."},
        {"we havan met every", "we havan met everybody here", "We haven met everybody here."},
        {"the kettle is on the st", "the kettle is on the stove and the tea is ready",
         "The kettle is on the stove, and the tea is ready."},
        {"i think their going to b", "i think their going to be late", "I think they're going to be late."},
        {"see you ther", "see you there at the station tomorrow", "See you there at the station tomorrow."},
        {"please send them the", "please send them the report before lunch", "Please send them the report before lunch."},
        {"yes that works for m", "yes that works for me thanks", "Yes, that works for me, thanks."},
        {"can we move the meeting to thurs", "can we move the meeting to thursday afternoon",
         "Can we move the meeting to Thursday afternoon?"},
    };
    const std::string before = "Note: 12 34 ", after = pick(0, 1) ? "\n56 78" : "";
    ++t.tries;
    OwnTextRun r(before, after, false, lag, field_offers_ranges ? json::object() : json{{"ranges", false}});
    const auto& [partial, words, tidied] = sentences[static_cast<std::size_t>(pick(0, static_cast<int>(sentences.size()) - 1))];
    if (!r.anchored() || !r.sayAndType(partial, false) || !r.sayAndType(words, true)) {
        ++t.unfinished;
        return;
    }
    r.s.session->toggle(true);
    r.wait(real(0.2, 1.0));
    if (!answerTidy(r.s, 0, tidied) || !r.run([] { return true; })) {
        ++t.unfinished;
        return;
    }
    // Each of their characters first shows once the field holds that many of theirs.
    std::string chars;
    std::vector<double> pressed, shown;
    auto watch = [&](double seconds) {
        r.s.run([&] {
            const std::string v = r.s.scene.value();
            const auto n = static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [](char c) { return kMarks.find(c) != std::string::npos; }));
            while (shown.size() < std::min(n, pressed.size())) shown.push_back(MainClock::shared()->now());
            return false;
        }, seconds);
    };
    r.wait(real(0, 1.2));
    const int n = pick(1, 10);
    const bool burst = pick(0, 2) == 0;
    for (int i = 0; i < n; ++i) {
        if (i > 0) watch(burst ? 0.03 : real(0.08, 0.25));
        chars += kMarks[static_cast<std::size_t>(pick(0, static_cast<int>(kMarks.size()) - 1))];
        pressed.push_back(MainClock::shared()->now());
        theirs::press(r, static_cast<char16_t>(chars.back()));
        ++t.typed;
    }
    watch(3);
    r.typed();
    watch(1);
    for (std::size_t i = 0; i < shown.size(); ++i) t.shown.push_back(shown[i] - pressed[i]);

    const std::string have = r.s.scene.value();
    const auto log = r.s.log();
    const bool named = std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.starts_with("tidy dropped: ") || l.starts_with("edit stopped: ") || l.starts_with("clean-up stopped: ");
    });
    t.named += named;
    const std::string end = chars + after;
    const bool framed = have.size() >= before.size() + end.size() && have.starts_with(before) && have.ends_with(end);
    const std::string w = framed ? have.substr(before.size(), have.size() - before.size() - end.size()) : "";
    const bool theirsApart = framed && std::none_of(w.begin(), w.end(), [](char c) { return kMarks.find(c) != std::string::npos; });
    t.landed += theirsApart && w == tidied;
    const bool right = theirsApart && (w == tidied || (named && partWay(words, tidied, w)));
    if (!right) {
        ++t.fieldsWrong;
        // Against the nearer of the two ends the field may come to.
        int lost = static_cast<int>(chars.size());
        for (const auto& ours : {tidied, words}) {
            const std::string want = before + ours + end;
            const auto kept = keptOf(want, have);
            int missing = 0;
            for (std::size_t i = 0; i < want.size(); ++i)
                if (!kept[i] && kMarks.find(want[i]) != std::string::npos) ++missing;
            lost = std::min(lost, missing);
        }
        t.elsewhere += lost;
        if (std::getenv("ZOV_PROBE_SHOW")) {
            std::fprintf(stderr, "want %s\nhave %s\n", json(before + tidied + end).dump().c_str(), json(have).dump().c_str());
            for (const auto& line : log) std::fprintf(stderr, "  %s\n", line.c_str());
        }
        return;
    }
    const auto sel = r.selection();
    if (!sel || *sel != platform::desktop::Range{utf16(have) - utf16(after), 0}) ++t.caretsWrong;
}

struct HeldTally : TidyTally {
    int oursAway = 0;  // characters of ours in the other field or application
    std::array<double, 5> slowest{};  // the longest key to shown, by what came after the keys
    void add(const HeldTally& t) {
        TidyTally::add(t);
        oursAway += t.oursAway;
        for (std::size_t i = 0; i < slowest.size(); ++i) slowest[i] = std::max(slowest[i], t.slowest[i]);
    }
    void print(const std::string& label) {
        TidyTally::print(label);
        std::fprintf(stderr, "%s: characters of ours in the other field or application %d\n", label.c_str(), oursAway);
        std::fprintf(stderr,
                     "%s: key to shown max, after a click into another application %.0f ms, another program focusing the "
                     "other field %.0f, a click into their text %.0f, the field stalling %.0f, another program writing %.0f\n",
                     label.c_str(), slowest[0] * 1000, slowest[1] * 1000, slowest[2] * 1000, slowest[3] * 1000, slowest[4] * 1000);
    }
};

// As the tidy probe, and after 1-4 of their characters one of: a click into
// another application, another program focusing the other field, a click
// into the user's text after their 5 (each followed by 1-3 of QZX there;
// the other program acts once no key is on its way),
// the field stalling (its keys then 1-2 s late; 1-3 more of their
// characters), another program writing 99 at the field's start (1-3 more).
// Every character of theirs must land where it was typed: the first ones
// right behind the dictated words, in their field.
void heldTry(std::mt19937& rng, double lag, HeldTally& t, bool field_offers_ranges) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    static const std::vector<std::array<std::string, 3>> sentences = {
        {"hello there good p", "hello there good people and more words", "Hello there, good people and more words."},
        {"we havan met every", "we havan met everybody here", "We haven met everybody here."},
        {"the kettle is on the st", "the kettle is on the stove and the tea is ready",
         "The kettle is on the stove, and the tea is ready."},
        {"yes that works for m", "yes that works for me thanks", "Yes, that works for me, thanks."},
    };
    const std::string before = "Note: 12 34 ", after = "\n56 78";
    ++t.tries;
    OwnTextRun r(before, after, false, lag, field_offers_ranges ? json::object() : json{{"ranges", false}});
    auto& d = *r.s.scene.desktop;
    const auto& [partial, words, tidied] = sentences[static_cast<std::size_t>(pick(0, static_cast<int>(sentences.size()) - 1))];
    if (!r.anchored() || !r.sayAndType(partial, false) || !r.sayAndType(words, true)) {
        ++t.unfinished;
        return;
    }
    r.s.session->toggle(true);
    r.wait(real(0.2, 1.0));
    if (!answerTidy(r.s, 0, tidied) || !r.run([] { return true; })) {
        ++t.unfinished;
        return;
    }
    std::string chars, there;
    std::vector<double> pressed, shown;
    auto watch = [&](double seconds) {
        r.s.run([&] {
            const std::string v = r.s.scene.value();
            const auto n = static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [](char c) { return kMarks.find(c) != std::string::npos; }));
            while (shown.size() < std::min(n, pressed.size())) shown.push_back(MainClock::shared()->now());
            return false;
        }, seconds);
    };
    auto typeMarks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            watch(real(0.03, 0.15));
            chars += kMarks[static_cast<std::size_t>(pick(0, static_cast<int>(kMarks.size()) - 1))];
            pressed.push_back(MainClock::shared()->now());
            theirs::press(r, static_cast<char16_t>(chars.back()));
            ++t.typed;
        }
    };
    r.wait(real(0, 0.3));
    typeMarks(pick(1, 4));
    watch(real(0, 0.1));
    const int scene = pick(0, 4);
    std::string prefix = before, tail = after, otherWant = "elsewhere", pageWant;
    switch (scene) {
        case 0: d.userClick({120, 60}, [&d] { d.setFrontmost(9); }); break;
        case 1:
            // Between keys on their way (one would land there: a key sent can't be recalled).
            r.run([] { return Scene::keysApplied(); });
            d.setAttribute(d.element("other"), "AXFocused", desk::Value(true));
            break;
        case 2: theirs::clickAt(r, theirs::after("\n5")); break;
        case 3: r.s.scene.lateKeys(1.0, 1.0, static_cast<std::uint32_t>(pick(1, 1000))); break;
        default: tidying::writeAtStart(r, "99"); prefix = "99" + before;
    }
    if (scene <= 2) {
        const int n = pick(1, 3);
        for (int i = 0; i < n; ++i) {
            watch(real(0.03, 0.15));
            there += "QZX"[pick(0, 2)];
            theirs::press(r, static_cast<char16_t>(there.back()));
            ++t.typed;
        }
        if (scene == 0) pageWant = there;
        else if (scene == 1) otherWant += there;
        else tail = "\n5" + there + "6 78";
    } else {
        typeMarks(pick(1, 3));
    }
    watch(5);
    r.typed();
    watch(1);
    for (std::size_t i = 0; i < shown.size(); ++i) t.shown.push_back(shown[i] - pressed[i]);
    for (std::size_t i = 0; i < shown.size(); ++i)
        t.slowest[static_cast<std::size_t>(scene)] = std::max(t.slowest[static_cast<std::size_t>(scene)], shown[i] - pressed[i]);

    const std::string have = r.s.scene.value(), other = r.s.scene.value("other"), page = r.s.scene.value("page");
    const auto log = r.s.log();
    const bool named = std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.starts_with("tidy dropped: ") || l.starts_with("edit stopped: ") || l.starts_with("clean-up stopped: ");
    });
    t.named += named;
    // What went to the other field and application: theirs meant for there, nothing else.
    auto away = [&](const std::string& got, const std::string& want) {
        const auto kept = keptOf(got, want);
        for (std::size_t i = 0; i < got.size(); ++i)
            if (!kept[i]) (kMarks.find(got[i]) != std::string::npos || std::string("QZX").find(got[i]) != std::string::npos ? t.elsewhere : t.oursAway) += 1;
        // And theirs meant for there that did not get there.
        const auto came = keptOf(want, got);
        t.elsewhere += static_cast<int>(std::count(came.begin(), came.end(), false));
    };
    away(other, otherWant);
    away(page, pageWant);
    const std::string end = chars + tail;
    const bool framed = have.size() >= prefix.size() + end.size() && have.starts_with(prefix) && have.ends_with(end);
    const std::string w = framed ? have.substr(prefix.size(), have.size() - prefix.size() - end.size()) : "";
    const bool theirsApart = framed && std::none_of(w.begin(), w.end(), [](char c) { return kMarks.find(c) != std::string::npos; });
    t.landed += theirsApart && w == tidied;
    const bool right = theirsApart && (w == tidied || (named && partWay(words, tidied, w)));
    if (!right) {
        ++t.fieldsWrong;
        int lost = static_cast<int>(chars.size() + (scene == 2 ? there.size() : 0));
        for (const auto& ours : {tidied, words}) {
            const std::string want = prefix + ours + end;
            const auto kept = keptOf(want, have);
            int missing = 0;
            for (std::size_t i = 0; i < want.size(); ++i)
                if (!kept[i] && (kMarks.find(want[i]) != std::string::npos || std::string("QZX").find(want[i]) != std::string::npos)) ++missing;
            lost = std::min(lost, missing);
        }
        t.elsewhere += lost;
        if (std::getenv("ZOV_PROBE_SHOW")) {
            std::fprintf(stderr, "scene %d\nwant %s\nhave %s | %s | %s\n", scene, json(prefix + tidied + end).dump().c_str(),
                         json(have).dump().c_str(), other.c_str(), page.c_str());
            for (const auto& line : log) std::fprintf(stderr, "  %s\n", line.c_str());
        }
    }
}

// ZOV_PROBE_TRIES tries of `one` per lag (default 140) at 0, 16, 30, 60,
// 90 and 120 ms, from ZOV_PROBE_SEED; ZOV_PROBE_PLAIN_FIELD=1 uses a field
// that takes text only at its caret. A line a lag, then one for all.
template <class T>
void sweep(void (*one)(std::mt19937&, double, T&, bool)) {
    const int tries = static_cast<int>(seedsFromEnvironment("ZOV_PROBE_TRIES", 140));
    std::mt19937 rng(seedsFromEnvironment("ZOV_PROBE_SEED", 1));
    const char* plain = std::getenv("ZOV_PROBE_PLAIN_FIELD");
    const bool ranges = !plain || !*plain;
    T all;
    for (const double lag : {0.0, 0.016, 0.03, 0.06, 0.09, 0.12}) {
        T t;
        for (int i = 0; i < tries; ++i) one(rng, lag, t, ranges);
        all.add(t);
        t.print(lateBy(lag));
    }
    all.print("all");
}

// The user types at their caret, the end of the dictated words, without a
// click: (a) 0-0.3 s after a final that revises the words typed, 1-5 of
// their characters; (b) in plain dictation, each partial followed by one of
// their characters one time in six. What was said must stand whole (their
// characters taken out, case, punctuation and spacing aside), theirs in the
// order typed (a character of theirs may stand for a space); words that
// wait are counted.
std::string said(const std::string& s) {
    std::string out;
    bool space = false;
    for (const char c : s) {
        if (c == ',' || c == '.' || c == '?' || c == '!') continue;
        if (c == ' ' || c == '\n' || kMarks.find(c) != std::string::npos) {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}
std::string marksOf(const std::string& s) {
    std::string out;
    for (const char c : s)
        if (kMarks.find(c) != std::string::npos) out += c;
    return out;
}
int waitsIn(const std::vector<std::string>& log) {
    return static_cast<int>(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("typing waits"); }));
}

void revisionTry(std::mt19937& rng, double lag, Tally& t, bool field_offers_ranges) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    static const std::vector<std::pair<std::string, std::string>> sentences = {
        {"we havan met every", "we haven met you"},
        {"the kettle is on the st", "the kettle is on the stove"},
        {"see you their at the", "see you there at noon"},
        {"please sent the", "please send them the report"},
    };
    const std::string before = "Note: 12 34 ", after = "\n56 78";
    ++t.tries;
    OwnTextRun r(before, after, false, lag, field_offers_ranges ? json::object() : json{{"ranges", false}});
    const auto& [partial, words] = sentences[static_cast<std::size_t>(pick(0, static_cast<int>(sentences.size()) - 1))];
    if (!r.anchored() || !r.sayAndType(partial, false) || !r.say(words, true)) {
        ++t.unfinished;
        return;
    }
    r.wait(real(0, 0.3));
    std::string chars;
    for (int i = pick(1, 5); i > 0; --i) {
        chars += kMarks[static_cast<std::size_t>(pick(0, static_cast<int>(kMarks.size()) - 1))];
        theirs::press(r, static_cast<char16_t>(chars.back()));
        ++t.typed;
        r.wait(real(0.03, 0.2));
    }
    r.wait(2);
    r.typed();
    r.wait(1);
    const std::string have = r.s.scene.value(), want = before + words + chars + after;
    const auto log = r.s.log();
    t.waits += waitsIn(log);
    if (have != want) {
        ++t.fieldsWrong;
        if (std::getenv("ZOV_PROBE_SHOW")) {
            std::fprintf(stderr, "want %s\nhave %s\n", json(want).dump().c_str(), json(have).dump().c_str());
            for (const auto& line : log) std::fprintf(stderr, "  %s\n", line.c_str());
        }
    }
}

}  // namespace probe

// scripts/dictation-probes runs these with the counts it is given.
TEST(Probe, DISABLED_TheirKeysDuringATidyLandAtTheirCaret) { probe::sweep(probe::tidyTry); }

TEST(Probe, DISABLED_TheUsersCharactersLandWhereTheyPutTheCaret) { probe::sweep(probe::userTry); }

TEST(Probe, DISABLED_TheirKeysHeldGoOnWhereTheyWerePressed) { probe::sweep(probe::heldTry); }

TEST(Probe, DISABLED_TheirKeysAtOurEndAfterARevisingFinal) { probe::sweep(probe::revisionTry); }

// Plain dictation with a user who types now and then at their caret, the
// end of the dictated words: ZOV_PROBE_UTTERANCES utterances (default 160)
// at each of 0, 20, 60 and 120 ms, four a run; words that wait, and runs
// whose field does not hold what was said with their characters in order.
TEST(Probe, DISABLED_PlainDictationWithTheirKeysNowAndThen) {
    const int utterances = static_cast<int>(seedsFromEnvironment("ZOV_PROBE_UTTERANCES", 160));
    const char* plain = std::getenv("ZOV_PROBE_PLAIN_FIELD");
    const bool plainField = plain && *plain;
    std::mt19937 rng(seedsFromEnvironment("ZOV_PROBE_SEED", 1));
    static const std::vector<std::string> sayings = {
        "salt and pepper orchid cedar and moss", "we have not met everybody here yet", "the kettle is on the stove",
        "see you there at the station tomorrow", "please send them the report before lunch", "thanks for the tea and the cake",
        "i will call you back in ten minutes", "the meeting moved to thursday afternoon"};
    for (const double lag : {0.0, 0.02, 0.06, 0.12}) {
        int runs = 0, wrong = 0, waits = 0, unfinished = 0, typed = 0;
        for (int u = 0; u < utterances; u += 4) {
            ++runs;
            OwnTextRun r("Note: ", "", false, lag, plainField ? json{{"ranges", false}} : json::object());
            if (!r.anchored()) {
                ++unfinished;
                continue;
            }
            std::string all = "Note:", chars;
            for (int k = 0; k < 4; ++k) {
                const std::string& words = sayings[static_cast<std::size_t>(std::uniform_int_distribution<int>(0, 7)(rng))];
                std::size_t from = 0;
                for (;;) {
                    const auto sp = words.find(' ', from);
                    if (sp == std::string::npos) break;
                    r.say(words.substr(0, sp), false);
                    from = sp + 1;
                    r.wait(std::uniform_real_distribution<double>(0.05, 0.2)(rng));
                    if (std::uniform_int_distribution<int>(0, 5)(rng) == 0) {
                        chars += probe::kMarks[static_cast<std::size_t>(std::uniform_int_distribution<int>(0, 8)(rng))];
                        theirs::press(r, static_cast<char16_t>(chars.back()));
                        ++typed;
                    }
                    r.wait(std::uniform_real_distribution<double>(0.05, 0.15)(rng));
                }
                if (!r.say(words, true)) ++unfinished;
                all += " " + words;
                r.wait(0.6);
            }
            r.wait(2);
            // A field slow to show keys takes them one at a time: they may
            // still be going in after the last final.
            r.s.run([] { return CaretScene::typed(); }, 60);
            r.wait(1);
            const std::string have = r.s.scene.value();
            waits += probe::waitsIn(r.s.log());
            if (probe::said(have) != probe::said(all) || probe::marksOf(have) != chars) {
                ++wrong;
                if (std::getenv("ZOV_PROBE_SHOW")) {
                    std::fprintf(stderr, "want %s\nhave %s\n", json(all).dump().c_str(), json(have).dump().c_str());
                    for (const auto& line : r.s.log()) std::fprintf(stderr, "  %s\n", line.c_str());
                }
            }
        }
        std::fprintf(stderr, "%s: runs %d, unfinished %d, user's characters %d, words waited %d, runs wrong %d\n", lateBy(lag).c_str(),
                     runs, unfinished, typed, waits, wrong);
    }
}

// Plain dictation, nobody interrupting: ZOV_PROBE_UTTERANCES utterances
// (default 160) at each of 0, 20, 60 and 120 ms, each growing word by word
// and then final; holds, waits and our moves of the caret counted, and the
// time from each final to its last key shown. ZOV_PROBE_PLAIN_FIELD=1 uses a
// field that takes text only at its caret.
TEST(Probe, DISABLED_PlainDictationHoldsNothingAndFinishesAsFast) {
    const int utterances = static_cast<int>(seedsFromEnvironment("ZOV_PROBE_UTTERANCES", 160));
    const char* plain = std::getenv("ZOV_PROBE_PLAIN_FIELD");
    const bool plainField = plain && *plain;
    std::mt19937 rng(seedsFromEnvironment("ZOV_PROBE_SEED", 1));
    static const std::vector<std::string> said = {
        "hello there good people and more words", "we have not met everybody here yet", "the kettle is on the stove",
        "see you there at the station tomorrow", "please send them the report before lunch", "thanks for the tea and the cake",
        "i will call you back in ten minutes", "the meeting moved to thursday afternoon"};
    for (const double lag : {0.0, 0.02, 0.06, 0.12}) {
        std::vector<double> times;
        int holds = 0, unfinished = 0, caretMoves = 0;
        for (int u = 0; u < utterances; u += 4) {
            OwnTextRun r("Note: ", "", false, lag, plainField ? json{{"ranges", false}} : json::object());
            if (!r.anchored()) {
                unfinished += 4;
                continue;
            }
            for (int k = 0; k < 4; ++k) {
                const std::string& words = said[static_cast<std::size_t>(std::uniform_int_distribution<int>(0, 7)(rng))];
                std::string partial;
                std::size_t from = 0;
                for (;;) {
                    const auto sp = words.find(' ', from);
                    if (sp == std::string::npos) break;
                    partial = words.substr(0, sp);
                    from = sp + 1;
                    r.say(partial, false);
                    r.wait(std::uniform_real_distribution<double>(0.1, 0.3)(rng));
                }
                const double t0 = MainClock::shared()->now();
                if (!r.say(words, true) || !r.typed()) {
                    ++unfinished;
                    continue;
                }
                times.push_back(MainClock::shared()->now() - t0);
                r.wait(0.6);
            }
            for (const auto& l : r.s.log())
                if (l.starts_with("typing held") || l.starts_with("typing waits") || l.starts_with("typing goes on") ||
                    l.starts_with("the dictated words go on"))
                    ++holds;
            // The caret set by us, or moved by our arrow keys.
            for (const auto& e : r.s.scene.desktop->eventLog())
                if ((e["type"] == "set" && e["attribute"] == "AXSelectedTextRange") ||
                    (e["type"] == "key_event" && e["down"] == true && (e["code"] == 123 || e["code"] == 124)))
                    ++caretMoves;
        }
        std::sort(times.begin(), times.end());
        const double median = times.empty() ? 0 : times[times.size() / 2];
        std::fprintf(stderr, "%s: utterances %zu, unfinished %d, holds or waits %d, caret moves %d, final to last key median %.0f ms, max %.0f ms\n",
                     lateBy(lag).c_str(), times.size(), unfinished, holds, caretMoves, median * 1000, times.empty() ? 0 : times.back() * 1000);
    }
}

// Words of `want` fewer times in `have` than in `want` (lost) or more
// (doubled), case, punctuation and spacing aside (a separator that went
// elsewhere joins two words that both stand).
std::vector<std::string> wordsAmiss(const std::string& want, const std::string& have) {
    auto letters = [](const std::string& s) {
        std::string out = probe::said(s);
        std::erase(out, ' ');
        return out;
    };
    auto times = [](const std::string& in, const std::string& w) {
        int n = 0;
        for (std::size_t at = in.find(w); at != std::string::npos; at = in.find(w, at + 1)) ++n;
        return n;
    };
    const std::string w = letters(want), h = letters(have), t = probe::said(want) + " ";
    std::vector<std::string> amiss;
    std::size_t from = 0;
    for (std::size_t sp; (sp = t.find(' ', from)) != std::string::npos; from = sp + 1) {
        const std::string word = t.substr(from, sp - from);
        if (!word.empty() && times(w, word) != times(h, word) && std::find(amiss.begin(), amiss.end(), word) == amiss.end())
            amiss.push_back(word);
    }
    return amiss;
}
// A log line that names words of ours that did not go in as said: the word
// among the words it quotes, or their first being the rest of it.
bool namedIn(const std::vector<std::string>& log, const std::string& word) {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) {
        const bool naming = l.starts_with("typing waits") || l.starts_with("typing still waits") || l.starts_with("typing held") ||
                            l.starts_with("words never typed") || l.starts_with("left undone");
        const auto open = l.find('"'), close = open == std::string::npos ? open : l.find('"', open + 1);
        if (!naming || close == std::string::npos) return false;
        if (l.starts_with("left undone")) return (" " + probe::said(l) + " ").find(" " + word + " ") != std::string::npos;
        const std::string quoted = " " + probe::said(l.substr(open + 1, close - open - 1)) + " ";
        const std::string first = quoted.substr(1, quoted.find(' ', 1) - 1);
        return quoted.find(" " + word + " ") != std::string::npos || (!first.empty() && word.ends_with(first));
    });
}

// The letters missing from the field, and none extra, are among those a log
// line names as keys of ours that landed outside the dictated words.
bool lettersNamedElsewhere(const std::vector<std::string>& log, const std::string& want, const std::string& have) {
    // Letters only: the user's digits and marks are theirs.
    auto letters = [](const std::string& s) {
        std::string out = probe::said(s);
        std::erase_if(out, [](char c) { return !std::isalpha(static_cast<unsigned char>(c)); });
        std::sort(out.begin(), out.end());
        return out;
    };
    std::string named;
    const std::string line = "keys of ours landed outside the dictated words: \"";
    for (const auto& l : log)
        if (l.starts_with(line)) named += l.substr(line.size(), l.find('"', line.size()) - line.size());
    const std::string w = letters(want), h = letters(have), n = letters(named);
    std::string missing, extra;
    std::set_difference(w.begin(), w.end(), h.begin(), h.end(), std::back_inserter(missing));
    std::set_difference(h.begin(), h.end(), w.begin(), w.end(), std::back_inserter(extra));
    return !named.empty() && extra.empty() && std::includes(n.begin(), n.end(), missing.begin(), missing.end());
}

// Plain dictation whose last partial ends in a word the final revises
// ("... bravo" then "... indigo"), the user typing at their caret, the end
// of the dictated words, now and then between partials: ZOV_PROBE_UTTERANCES
// runs (default 80) at each of 0, 16, 60 and 120 ms; runs whose field lacks
// or doubles a word of the final, and of those, runs where no log line names it.
TEST(Probe, DISABLED_ARevisedLastWordWithTheirKeysDuringThePartials) {
    const int runs = static_cast<int>(seedsFromEnvironment("ZOV_PROBE_UTTERANCES", 80));
    const char* plain = std::getenv("ZOV_PROBE_PLAIN_FIELD");
    const bool plainField = plain && *plain;
    std::mt19937 rng(seedsFromEnvironment("ZOV_PROBE_SEED", 1));
    static const std::vector<std::string> sayings = {"put the kettle", "salt and pepper orchid", "we have not met everybody",
                                                     "see you there at the station", "thanks for the tea"};
    for (const double lag : {0.0, 0.016, 0.06, 0.12}) {
        int wrong = 0, silent = 0, typed = 0;
        for (int u = 0; u < runs; ++u) {
            OwnTextRun r("Note: ", "", false, lag, plainField ? json{{"ranges", false}} : json::object());
            if (!r.anchored()) continue;
            const std::string base = sayings[static_cast<std::size_t>(std::uniform_int_distribution<int>(0, 4)(rng))];
            const std::string heard = base + " bravo", words = base + " indigo";
            std::string chars;
            std::size_t from = 0;
            for (bool last = false; !last;) {
                auto sp = heard.find(' ', from);
                last = sp == std::string::npos;
                r.say(last ? heard : heard.substr(0, sp), false);
                from = sp + 1;
                r.wait(std::uniform_real_distribution<double>(0.02, 0.15)(rng));
                if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
                    chars += probe::kMarks[static_cast<std::size_t>(std::uniform_int_distribution<int>(0, 8)(rng))];
                    theirs::press(r, static_cast<char16_t>(chars.back()));
                    ++typed;
                }
                r.wait(std::uniform_real_distribution<double>(0.02, 0.15)(rng));
            }
            r.say(words, true);
            r.wait(2);
            r.typed();
            r.wait(1);
            const std::string have = r.s.scene.value(), want = "Note: " + words;
            const auto amiss = wordsAmiss(want, have);
            if (amiss.empty() && probe::marksOf(have) == chars) continue;
            ++wrong;
            const auto log = r.s.log();
            const bool named = std::all_of(amiss.begin(), amiss.end(), [&](const std::string& w) { return namedIn(log, w); }) ||
                               lettersNamedElsewhere(log, want, have);
            if (!named) ++silent;
            if (std::getenv("ZOV_PROBE_SHOW") && !named) {
                std::fprintf(stderr, "want %s\nhave %s (user's %s)\n", json(want).dump().c_str(), json(have).dump().c_str(), chars.c_str());
                for (const auto& line : log) std::fprintf(stderr, "  %s\n", line.c_str());
            }
        }
        std::fprintf(stderr, "%s: runs %d, user's characters %d, runs wrong %d, words lost or doubled unnamed %d\n", lateBy(lag).c_str(), runs,
                     typed, wrong, silent);
    }
}

// An utterance's final whose keys are still going in (extending or revising
// what was typed), and 1-3 interruptions 0-0.3 s apart: another field of the
// window or another application in front for a while, the user deleting a
// character of their own text with a click and a backspace, another program
// writing at the field's start; while its partials are typed, or after its
// final, and the dictation stopped. ZOV_PROBE_TRIES runs (default 60) at each of
// 0, 16, 60 and 120 ms: runs whose field lacks or doubles a word of the
// final, and of those, runs where no log line names it (keys on their way
// that landed in the other field or application excuse the word they began).
TEST(Probe, DISABLED_InterruptionsWhileAnUtteranceIsTyped) {
    const int tries = static_cast<int>(seedsFromEnvironment("ZOV_PROBE_TRIES", 60));
    const char* plain = std::getenv("ZOV_PROBE_PLAIN_FIELD");
    const bool plainField = plain && *plain;
    std::mt19937 rng(seedsFromEnvironment("ZOV_PROBE_SEED", 1));
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    static const std::vector<std::pair<std::string, std::string>> sentences = {
        {"hello there good p", "hello there good people and more words"},
        {"we havan met every", "we haven met everybody here"},
        {"the kettle is on the st", "the kettle is on the stove and the tea is ready"},
        {"please sent the", "please send them the report before lunch"},
    };
    const std::string before = "Note: 12 34 ", after = "\n56 78";
    // How long another program keeps the focus at most (seconds; ZOV_PROBE_AWAY).
    const char* awayFor = std::getenv("ZOV_PROBE_AWAY");
    const double awayMost = awayFor && *awayFor ? std::atof(awayFor) : 0.4;
    for (const double lag : {0.0, 0.016, 0.06, 0.12}) {
        int runs = 0, unfinished = 0, wrong = 0, silent = 0;
        // Our characters that landed where another program had moved the
        // focus: the most at one move, moves that took more than one, all of
        // them, and of those the ones no log line of their run names.
        int mostAway = 0, movesOverOne = 0, away = 0, awayUnnamed = 0;
        for (int i = 0; i < tries; ++i) {
            ++runs;
            OwnTextRun r(before, after, false, lag, plainField ? json{{"ranges", false}} : json::object());
            auto& d = *r.s.scene.desktop;
            const auto& [partial, words] = sentences[static_cast<std::size_t>(pick(0, 3))];
            std::string acts;
            int wrote = 0;  // another program's writes at the field's start
            int runAway = 0;
            auto elsewhere = [&] { return utf16(r.s.scene.value("other")) + utf16(r.s.scene.value("page")); };
            auto landedAway = [&](std::int64_t was) {
                const int n = static_cast<int>(elsewhere() - was);
                mostAway = std::max(mostAway, n);
                movesOverOne += n > 1 ? 1 : 0;
                runAway += n;
            };
            auto interrupt = [&] {
                switch (pick(0, 3)) {
                    case 0: {
                        acts += "other field; ";
                        const auto was = elsewhere();
                        d.setAttribute(d.element("other"), "AXFocused", platform::desktop::Value(true));
                        r.wait(real(0.05, awayMost));
                        landedAway(was);
                        d.setAttribute(d.element("field"), "AXFocused", platform::desktop::Value(true));
                        break;
                    }
                    case 1: {
                        acts += "other application; ";
                        const auto was = elsewhere();
                        d.setFrontmost(9);
                        r.wait(real(0.05, awayMost));
                        landedAway(was);
                        d.setFrontmost(7);
                        break;
                    }
                    case 2: {  // a click after their 7, then a backspace
                        acts += "user deletes; ";
                        interrupted::clickPutting(r, [](const std::string& v) { return utf16(v.substr(0, v.rfind('7') + 1)); });
                        r.wait(real(0.02, 0.1));
                        d.userKey(kBackspace);
                        break;
                    }
                    case 3:
                        acts += "another program writes; ";
                        ++wrote;
                        tidying::writeAtStart(r, "Re: ");
                        break;
                }
            };
            if (!r.anchored()) {
                ++unfinished;
                continue;
            }
            if (pick(0, 1) == 0) {
                // While the partials are typed, word by word, then the final.
                acts += "during the partials: ";
                const std::string heard = partial + " ";
                for (std::size_t sp = heard.find(' '); sp != std::string::npos; sp = heard.find(' ', sp + 1)) {
                    r.say(heard.substr(0, sp), false);
                    r.wait(real(0.02, 0.2));
                    if (pick(0, 2) == 0) interrupt();
                }
                r.s.speech->analyzer->result(words, true);
            } else {
                if (!r.sayAndType(partial, false)) {
                    ++unfinished;
                    continue;
                }
                r.s.speech->analyzer->result(words, true);
                r.wait(real(0, 0.15));
                for (int n = pick(1, 3); n > 0; --n) {
                    interrupt();
                    r.wait(real(0, 0.3));
                }
            }
            r.wait(2);
            r.typed();
            // The dictation stops: what still waits is named then.
            r.s.session->toggle(true);
            r.run([&] { return !r.s.session->listening() && !r.s.session->finishing(); });
            r.wait(1);
            if (runAway > 0) {
                away += runAway;
                int named = 0;
                const std::string line = "keys of ours landed outside the dictated words: \"";
                for (const auto& l : r.s.log())
                    if (l.starts_with(line))
                        named += static_cast<int>(text::graphemeCount(l.substr(line.size(), l.find('"', line.size()) - line.size())));
                awayUnnamed += std::max(0, runAway - named);
                if (std::getenv("ZOV_PROBE_SHOW") && (named < runAway || runAway > 4)) {
                    std::fprintf(stderr, "acts %s\naway %d, named %d: %s | %s\n", acts.c_str(), runAway, named,
                                 r.s.scene.value("other").c_str(), r.s.scene.value("page").c_str());
                    for (const auto& l : r.s.log()) std::fprintf(stderr, "  %s\n", l.c_str());
                }
            }
            std::string other = r.s.scene.value("other");
            if (other.starts_with("elsewhere")) other.erase(0, 9);
            const std::string have = r.s.scene.value(), sent = probe::said(other + " " + r.s.scene.value("page"));
            // (Words the session took to the other field, following the user, count there.)
            const auto amiss = wordsAmiss(before + words, have + "\n" + other + "\n" + r.s.scene.value("page"));
            if (amiss.empty()) continue;
            ++wrong;
            const auto log = r.s.log();
            std::string theirs;
            for (int k = 0; k < wrote; ++k) theirs += "Re: ";
            const bool named = lettersNamedElsewhere(log, theirs + before + words + after, have) || std::all_of(amiss.begin(), amiss.end(), [&](const std::string& w) {
                if (namedIn(log, w)) return true;
                // Keys on their way that went elsewhere: a piece of the word.
                std::size_t from = 0;
                const std::string t = sent + " ";
                for (std::size_t sp; (sp = t.find(' ', from)) != std::string::npos; from = sp + 1) {
                    const std::string piece = t.substr(from, sp - from);
                    if (!piece.empty() && w.find(piece) != std::string::npos) return true;
                    for (std::size_t i = 0; i + 1 < piece.size(); ++i)
                        if (w.find(piece.substr(i, 2)) != std::string::npos) return true;
                }
                return false;
            });
            if (!named) ++silent;
            if (std::getenv("ZOV_PROBE_SHOW") && !named) {
                std::fprintf(stderr, "acts %s\nwant %s\nhave %s | %s | %s\n", acts.c_str(), json(before + words + after).dump().c_str(),
                             json(have).dump().c_str(), r.s.scene.value("other").c_str(), r.s.scene.value("page").c_str());
                for (const auto& line : log) std::fprintf(stderr, "  %s\n", line.c_str());
            }
        }
        std::fprintf(stderr, "%s: runs %d, unfinished %d, runs wrong %d, words lost or doubled unnamed %d\n", lateBy(lag).c_str(), runs,
                     unfinished, wrong, silent);
        std::fprintf(stderr, "%s: ours where another program moved the focus: most at one move %d, moves with more than one %d, all %d, unnamed %d\n",
                     lateBy(lag).c_str(), mostAway, movesOverOne, away, awayUnnamed);
    }
}

}  // namespace
}  // namespace zov::computer
