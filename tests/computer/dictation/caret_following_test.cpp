// Caret following: the user's own clicks and keys while the session types
// (the on-device recogniser scripted by the test, the remote service not
// signed in), and the moved-on test that delivery asks.
#include "computer/dictation/system_dictation.hpp"
#include "platform/audio_capture/audio_capture.hpp"
#include "tests/computer/dictation/fake_speech.hpp"
#include "tests/computer/dictation/host.hpp"
#include "tests/computer/dictation/scripted_speech.hpp"

#include <gtest/gtest.h>

namespace zov::computer {
namespace {

using namespace insert_test;
using dictation_test::TestHost;
using speech_test::ScriptedSpeech;
namespace cap = platform::audio_capture;

constexpr std::uint16_t kLetterA = 0, kLeftArrow = 123, kRightArrow = 124;

struct CaretScene {
    explicit CaretScene(const std::string& value, json extra = json::object())
        : scene(value, json::object(), std::move(extra)) {
        host.reply("token", std::nullopt);
        platform::speech::setShared(speech);
        speech->installed = {LocalTranscriber::targetLocale(LocalTranscriber::currentLocale())};
        cap::setShared(std::make_shared<cap::MemoryCapture>(std::vector<float>(4800, 0.1f), 48000));
        session = SystemDictation::make();
        session->engine = fake.engine;
        logStart = logLines().size();
        session->toggle(true);
        EXPECT_TRUE(run([&] { return session->listening() && !session->starting(); }));
    }
    ~CaretScene() {
        if (session) session->teardown(false);
        cap::setShared(nullptr);
        platform::speech::setShared(nullptr);
    }
    bool run(const std::function<bool()>& done) { return dictation_test::pacedRun(scene, done, 8); }
    static bool typed() { return DictationInsert::queueEmpty() && !DictationInsert::typing; }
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
    engine_test::FakeSpeech fake;
    std::shared_ptr<ScriptedSpeech> speech = std::make_shared<ScriptedSpeech>();
    std::shared_ptr<SystemDictation> session;
    std::size_t logStart = 0;
};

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
    EXPECT_EQ(s.caret(), 20);  // back at the end of the dictated words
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

}  // namespace
}  // namespace zov::computer
