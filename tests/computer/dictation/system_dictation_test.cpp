// The dictation session on a scenario desktop: a microphone playing samples,
// the scripted zov-speech stand-in as recogniser, the test as host.
#include "computer/dictation/system_dictation.hpp"
#include "platform/audio_capture/audio_capture.hpp"
#include "platform/defaults/defaults.hpp"
#include "platform/base/util.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "tests/computer/dictation/fake_speech.hpp"
#include "tests/computer/dictation/host.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace zov::computer {
namespace {

using namespace insert_test;
using dictation_test::TestHost;
using engine_test::FakeSpeech;
namespace cap = platform::audio_capture;

struct SessionScene {
    explicit SessionScene(const std::string& value = "", bool installed = true, json extra = json::object(),
                          json field = json::object())
        : scene(value, std::move(field), std::move(extra)) {
        HotKey::resetForTests();
        host.reply("token", std::nullopt);  // not signed in: the remote service is skipped
        if (installed) {
            fake.defaults->set("speechEngineInstalled", true);
            fake.engine->warm();
            engine_test::eventually([&] { return fake.engine->isReady(); });
        }
        // Every audio line after the first says nothing; the first one hears a sentence.
        fake.on("audio",
                "[ -f \"$d/heard\" ] || { touch \"$d/heard\";"
                " echo '{\"type\":\"partial\",\"text\":\"hello\"}';"
                " echo '{\"type\":\"partial\",\"text\":\"hello there\"}';"
                " echo '{\"type\":\"final\",\"text\":\"hello there good people\"}'; }");
        fake.on("finish", "echo '{\"type\":\"done\"}'");
        cap::setShared(std::make_shared<cap::MemoryCapture>(std::vector<float>(9600, 0.1f), 48000));
        session = SystemDictation::make();
        session->engine = fake.engine;
        ended = 0;
        logStart = logLines().size();
        SystemDictation::onSessionEnded = [this] { ++ended; };
    }
    ~SessionScene() {
        SystemDictation::onSessionEnded = nullptr;
        if (session) session->teardown(false);
        cap::setShared(nullptr);
    }
    // The stand-in engine (a real process) answers each request before virtual time moves on.
    bool run(const std::function<bool()>& done, double limit = 60) { return dictation_test::settledRun(scene, done, limit); }
    std::vector<std::string> notices() {
        std::vector<std::string> out;
        for (auto& q : host.questions("notice")) out.push_back(q["title"].get<std::string>());
        return out;
    }

    // The dictation log's lines written since the scene was made.
    std::vector<std::string> log() {
        auto lines = logLines();
        return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(logStart, lines.size())), lines.end()};
    }

    Scene scene;
    TestHost host;
    FakeSpeech fake;
    std::shared_ptr<SystemDictation> session;
    int ended = 0;
    std::size_t logStart = 0;
    std::shared_ptr<platform::log::RecordingSink> system = std::make_shared<platform::log::RecordingSink>();
};

TEST(SystemDictation, ATapDictatesTheNextTapTidiesInPlace) {
    SessionScene s;
    s.host.reply("tidy", "Hello there, good people.");
    s.session->start();
    // The engine (a process of its own) answers each request before virtual
    // time moves on: the start and the stop's "done" land at their own moments.
    const double tapped = s.scene.clock->now();
    s.session->toggle(true);
    ASSERT_TRUE(s.run([&] { return s.session->listening(); }));
    EXPECT_EQ(s.scene.clock->now(), tapped);
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Hello there good people"; }));
    EXPECT_TRUE(s.session->listening());
    EXPECT_EQ(s.session->spoken(), std::vector<std::string>{"Hello there good people"});
    EXPECT_EQ(s.session->insertedCount(), 23);

    const double stopped = s.scene.clock->now();
    s.session->toggle(true);  // finish: the engine's "done" delivers
    ASSERT_TRUE(s.run([&] { return !s.session->finishing(); }));
    EXPECT_EQ(s.scene.clock->now(), stopped);
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Hello there, good people."; }));
    EXPECT_FALSE(s.session->listening());
    EXPECT_FALSE(s.session->finishing());
    ASSERT_TRUE(s.run([&] { return s.ended == 1 && s.fake.answered(); }));
    auto lines = s.log();
    EXPECT_EQ(count(lines, "Claude speech unavailable (Claude isn't signed in on this Mac.); using on-device"), 1);
    EXPECT_EQ(count(lines, "started — Parakeet, style plain"), 1);
    EXPECT_EQ(count(lines, "stop pressed — heard 23 chars, speech stream on-device"), 1);
    auto requests = s.fake.requests();
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(requests[requests.size() - 2], json({{"op", "finish"}}));
    EXPECT_EQ(requests.back(), json({{"op", "cancel"}}));  // the session's end lets go of the engine
}

TEST(SystemDictation, CancelTakesBackWhatTheDictationTyped) {
    SessionScene s("Dear Ann, ");
    s.session->start();
    s.session->toggle(true);
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Dear Ann, hello there good people"; }));
    s.session->cancel();
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Dear Ann, "; }));
    EXPECT_EQ(s.ended, 1);
    EXPECT_FALSE(s.session->listening());
    s.session->cancel();  // idle: nothing more
    EXPECT_EQ(s.ended, 1);
}

TEST(SystemDictation, EscapeInAFieldThatRefusesTheSelectionTakesBackOnlyWhatWasTyped) {
    // Emoji, a flag, a decomposed accent and CJK beyond the basic plane: more
    // UTF-16 units than characters, and the field moves by characters.
    const std::string said = "ok \U0001F600\U0001F1EB\U0001F1F7 cafe\u0301 \U00020000\u5B57";
    SessionScene s("Note: ab", true, json::object(), {{"selection", "refuses"}});
    s.fake.on("audio", "[ -f \"$d/heard\" ] || { touch \"$d/heard\"; echo '{\"type\":\"partial\",\"text\":\"" + said + "\"}'; }");
    s.session->start();
    s.session->toggle(true);
    ASSERT_TRUE(s.run([&] { return s.scene.value().ends_with(said) && DictationInsert::queueEmpty(); })) << s.scene.value();
    s.session->cancel();
    ASSERT_TRUE(s.run([&] { return s.ended == 1 && !DictationInsert::typing && DictationInsert::queueEmpty(); }));
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Note: ab"; }, 5)) << s.scene.value();
}

// A microphone that plays on from where it stopped, as a real one does: a
// new start continues the same recording. Buffers arrive when the test plays
// them (on the test's thread); played while stopped, they are lost.
class ContinuingMicrophone : public cap::AudioCapture {
public:
    // `ask`: access is answered only when the test grants it.
    ContinuingMicrophone(std::vector<float> samples, double rate, bool ask = false)
        : samples_(std::move(samples)), rate_(rate), ask_(ask) {}
    void requestAccess(std::function<void(bool)> done) override {
        if (!ask_) return done(true);
        std::lock_guard lock(mutex_);
        access_ = std::move(done);
    }
    bool asked() {
        std::lock_guard lock(mutex_);
        return access_ != nullptr;
    }
    void grant() {
        std::function<void(bool)> done;
        {
            std::lock_guard lock(mutex_);
            done = std::move(access_);
        }
        if (done) done(true);
    }
    double sampleRate() override { return rate_; }
    bool start(std::size_t frames, OnBuffer onBuffer) override {
        std::lock_guard lock(mutex_);
        frames_ = frames;
        onBuffer_ = std::move(onBuffer);
        return true;
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        onBuffer_ = nullptr;
    }
    bool isRunning() override {
        std::lock_guard lock(mutex_);
        return onBuffer_ != nullptr;
    }
    // The next `buffers` buffers of the recording.
    void play(int buffers) {
        for (int i = 0; i < buffers && at_ < samples_.size(); ++i) {
            OnBuffer to;
            std::size_t n = 0;
            {
                std::lock_guard lock(mutex_);
                to = onBuffer_;
                n = std::min(frames_, samples_.size() - at_);
            }
            cap::Buffer b;
            b.sampleRate = rate_;
            b.channels.emplace_back(samples_.begin() + static_cast<std::ptrdiff_t>(at_),
                                    samples_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
            at_ += n;
            if (to) to(b);
        }
    }

private:
    std::vector<float> samples_;
    double rate_;
    bool ask_;
    std::function<void(bool)> access_;
    std::size_t at_ = 0;
    std::mutex mutex_;
    std::size_t frames_ = 2048;
    OnBuffer onBuffer_;
};

// Every sample the stand-in engine was sent, in order.
std::vector<float> engineAudio(FakeSpeech& fake) {
    std::vector<json> requests;
    try {
        requests = fake.requests();
    } catch (const json::exception&) {
        return {};  // a line still being written
    }
    std::vector<float> out;
    for (auto& r : requests) {
        if (r.value("op", "") != "audio") continue;
        auto bytes = base64Decode(r["pcm"].get<std::string>());
        if (!bytes) continue;
        const std::size_t n = bytes->size() / 4;
        const std::size_t at = out.size();
        out.resize(at + n);
        std::memcpy(out.data() + at, bytes->data(), n * 4);
    }
    return out;
}

TEST(SystemDictation, WhatWasSaidWhileTheRemoteStartFailedReachesTheFallbackFirst) {
    SessionScene s;
    s.fake.on("audio", "");  // the engine hears nothing it reports
    s.host.silent("token");
    // A rising sweep: every buffer differs, so a buffer lost, doubled or out of order shows.
    std::vector<float> recording(8 * 2048 + 517);
    for (std::size_t i = 0; i < recording.size(); ++i) {
        const double t = static_cast<double>(i) / 48000;
        recording[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * (300 + 2000 * t) * t));
    }
    auto mic = std::make_shared<ContinuingMicrophone>(recording, 48000);
    cap::setShared(mic);
    s.session->toggle(true);
    ASSERT_TRUE(s.run([&] { return !s.host.questions("token").empty() && s.session->listening(); }));
    mic->play(3);  // heard while the overlay says "listening" and the token is asked for
    ASSERT_TRUE(s.run([&] { return s.session->pendingChunks() == 3; }));
    TestHost::answer(s.host.questions("token").back(), std::nullopt);
    mic->play(2);  // heard while the remote start gives up and the fallback starts
    ASSERT_TRUE(s.run([&] { return count(s.log(), "started — Parakeet, style plain") == 1; }));
    EXPECT_TRUE(mic->isRunning());
    mic->play(1);  // while the fallback takes the microphone over
    ASSERT_TRUE(s.run([&] { return !engineAudio(s.fake).empty(); }));
    mic->play(3);  // once the fallback listens, the last buffer a short one

    // One conversion across the whole recording; what the remote stream had
    // taken comes as its 16-bit audio.
    std::vector<float> expected;
    MicrophoneConverter converter(48000);
    for (std::size_t i = 0, at = 0; at < recording.size(); ++i, at += 2048) {
        cap::Buffer b;
        b.sampleRate = 48000;
        b.channels.emplace_back(recording.begin() + static_cast<std::ptrdiff_t>(at),
                                recording.begin() + static_cast<std::ptrdiff_t>(std::min(at + 2048, recording.size())));
        if (i < 5) {
            auto bytes = SystemDictation::encode(b, converter);
            ASSERT_TRUE(bytes);
            for (std::size_t k = 0; k + 1 < bytes->size(); k += 2)
                expected.push_back(static_cast<float>(static_cast<std::int16_t>(
                                       static_cast<unsigned char>((*bytes)[k]) | static_cast<unsigned char>((*bytes)[k + 1]) << 8)) /
                                   32768.0f);
        } else {
            auto part = converter.convert(b);
            expected.insert(expected.end(), part.begin(), part.end());
        }
    }
    ASSERT_TRUE(engine_test::eventually([&] { return engineAudio(s.fake).size() >= expected.size(); }))
        << engineAudio(s.fake).size() << " of " << expected.size();
    auto sent = engineAudio(s.fake);
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_FLOAT_EQ(sent[i], expected[i]) << i;
}

TEST(SystemDictation, DictatedTextJoinsTheFieldAsAWriterWould) {
    // The first stretch reads what stands before the caret: the separator and
    // the sentence start come from the field, and the fast tidy's rules keep
    // the commit's own decision on whether a sentence starts.
    struct Case {
        const char* field;
        std::vector<std::string> finals;
        const char* want;
        bool lateCaret = false;  // the caret is answered once the words are typed, counting them
    } cases[] = {
        {"Dear Sam,", {"hello there good people"}, "Dear Sam, hello there good people"},
        {"It works. ", {"hello there good people"}, "It works. Hello there good people"},
        {"Notes:\n", {"hello there"}, "Notes:\nHello there"},
        {"", {"thanks all", "see you soon"}, "Thanks all see you soon"},
        {"Caf\u00e9 \U0001F600. ", {"hello there good people"}, "Caf\u00e9 \U0001F600. Hello there good people", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        SessionScene s(c.field);
        std::string script = "[ -f \"$d/heard\" ] || { touch \"$d/heard\";";
        for (const auto& f : c.finals) script += " echo '{\"type\":\"final\",\"text\":\"" + f + "\"}';";
        s.fake.on("audio", script + " }");
        std::function<void(std::optional<std::int64_t>)> caretAnswer;
        if (c.lateCaret)
            DictationOverlayController::indexProvider = [&](const std::string&, auto done) { caretAnswer = done; };
        s.session->start();
        s.session->toggle(true);
        ASSERT_TRUE(s.run([&] { return s.session->spoken().size() == c.finals.size(); })) << s.scene.value();
        if (c.lateCaret) {
            DictationOverlayController::indexProvider = nullptr;
            ASSERT_TRUE(s.run([&] { return DictationInsert::queueEmpty() && !DictationInsert::typing; }));
            ASSERT_TRUE(caretAnswer);
            caretAnswer(CaretLocator::caretIndex());
        }
        s.run([] { return false; }, 1.0);  // time for the fast tidies to land
        EXPECT_EQ(s.scene.value(), c.want);
        EXPECT_EQ(s.session->startIndex(), static_cast<std::int64_t>(text::toUtf16(c.field).size()));
    }
}

// The tidy replaces the typed text only where the field still shows it:
// a change of the user's, or a field that cannot be read back, keeps it as it is.
TEST(SystemDictation, DeliveryTidiesWhatTheFieldShows) {
    const std::string changed =
        "tidy dropped: the field no longer holds the dictated words where they were typed; raw text kept";
    struct Case {
        const char* name;
        json field;
        std::optional<std::string> userMadeIt;  // the user's change before the stop
        std::string want;
        std::string line;  // logged instead of the tidy
    } cases[] = {
        {"the typed text is found", json::object(), std::nullopt, "Hello there, good people.", ""},
        {"the user changed it", json::object(), "Hello there good peeple", "Hello there good peeple", changed},
        {"the field cannot be read back", {{"caret", false}}, std::nullopt, "Hello there good people",
         "tidy dropped: the field can't be read back; raw text kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionScene s("", true, json::object(), c.field);
        s.host.reply("tidy", "Hello there, good people.");
        s.session->start();
        s.session->toggle(true);
        ASSERT_TRUE(s.run([&] { return s.scene.value() == "Hello there good people" && DictationInsert::queueEmpty(); }))
            << s.scene.value();
        if (c.userMadeIt) s.scene.desktop->setElementAttribute("field", "AXValue", *c.userMadeIt);
        s.session->toggle(true);
        ASSERT_TRUE(s.run([&] {
            return s.ended == 1 && s.scene.value() == c.want && (c.line.empty() || count(s.log(), c.line) == 1);
        })) << s.scene.value();
        EXPECT_EQ(count(s.log(), "screen differs from what was typed; cleaning up from the screen"), 0);
    }
}

TEST(SystemDictation, ABeginThatCannotStartTellsTheUser) {
    struct Case {
        const char* name;
        bool installed, granted;
        const char* notice;
    } cases[] = {
        {"engine never seen to work", false, true, "Dictation is getting ready"},
        {"microphone refused", true, false, "Microphone access is off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionScene s("", c.installed);
        cap::MemoryCapture::Options options;
        options.granted = c.granted;
        cap::setShared(std::make_shared<cap::MemoryCapture>(std::vector<float>(100), 48000, options));
        s.session->toggle(true);
        ASSERT_TRUE(s.run([&] { return !s.notices().empty(); }));
        EXPECT_EQ(s.notices(), std::vector<std::string>{c.notice});
        EXPECT_FALSE(s.session->listening());
        EXPECT_FALSE(s.session->starting());
        EXPECT_EQ(s.scene.value(), "");
    }
}

TEST(SystemDictation, WithoutAccessibilityTheTrustPromptIsShownAndTheSettingsOpen) {
    SessionScene s("", true, {{"trusted", false}});
    s.session->toggle(true);
    ASSERT_TRUE(s.run([&] { return !s.notices().empty() && !s.session->starting(); }));
    EXPECT_EQ(s.notices(), std::vector<std::string>{"Accessibility access is off"});
    std::vector<std::string> asked;
    for (auto& e : s.scene.desktop->eventLog())
        if (e["type"] == "trust_prompt" || e["type"] == "open_url") asked.push_back(e["type"]);
    EXPECT_EQ(asked, (std::vector<std::string>{"trust_prompt", "open_url"}));
    EXPECT_FALSE(s.session->listening());
}

TEST(SystemDictation, AMicrophoneThatCannotOpenIsReported) {
    struct Case {
        cap::MemoryCapture::Channels channels;
        const char* startError;
        const char* line;
    } cases[] = {
        {{}, nullptr, "Parakeet failed to start (No usable microphone input.)"},
        {{{std::vector<float>(100)}}, "Input device unplugged.", "Parakeet failed to start (Input device unplugged.)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SessionScene s;
        cap::MemoryCapture::Options options;
        if (c.startError) {
            options.canStart = false;
            options.startError = c.startError;
        }
        cap::setShared(std::make_shared<cap::MemoryCapture>(c.channels, 48000, options));
        s.session->toggle(true);
        ASSERT_TRUE(s.run([&] { return !s.notices().empty(); }));
        EXPECT_EQ(count(s.log(), c.line), 1);
        EXPECT_EQ(s.notices(), std::vector<std::string>{"Dictation is getting ready"});
        EXPECT_FALSE(s.session->listening());
    }
}

TEST(SystemDictation, ADeviceChangeReopensTheMicrophoneOrEndsTheDictation) {
    SessionScene s;
    auto mic = std::make_shared<cap::MemoryCapture>(cap::MemoryCapture::Channels{{std::vector<float>(9600, 0.1f),
                                                                                  std::vector<float>(9600, 0.2f)}},
                                                    48000, cap::MemoryCapture::Options{});
    cap::setShared(mic);
    s.session->toggle(true);
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Hello there good people"; }));
    mic->changeDevice();
    ASSERT_TRUE(s.run([&] { return count(s.log(), "input device changed; mic reopened") == 1; }));
    EXPECT_TRUE(s.session->listening());
    EXPECT_TRUE(mic->isRunning());

    mic->refuseStart("Input device unplugged.");
    mic->changeDevice();
    ASSERT_TRUE(s.run([&] { return s.ended == 1; }));
    EXPECT_EQ(count(s.log(), "input device changed and the mic could not be reopened: Input device unplugged."), 1);
    EXPECT_EQ(s.notices(), std::vector<std::string>{"Dictation lost the microphone"});
    EXPECT_FALSE(s.session->listening());
    EXPECT_FALSE(mic->isRunning());
    mic->changeDevice();  // nobody listens any more
    s.run([&] { return true; });
    EXPECT_EQ(s.ended, 1);
    EXPECT_EQ(s.scene.value(), "Hello there good people");  // what was typed stays
}

TEST(SystemDictation, TheEnginesEndWhileListeningDeliversWhatWasHeard) {
    // A key just before the dictation: the delivery's moment is the stream's end, not an earlier stop.
    SessionScene s("", true, {{"user", {{"since_key_down", 0}}}});
    s.host.reply("tidy", "Hello there, good people.");
    s.session->toggle(true);
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Hello there good people"; }));
    s.fake.killChild();
    ASSERT_TRUE(s.run([&] { return s.ended == 1 && s.scene.value() == "Hello there, good people."; })) << s.scene.value();
    EXPECT_EQ(s.notices(), std::vector<std::string>{"Dictation stopped"});
    EXPECT_FALSE(s.session->listening());
}

TEST(SystemDictation, LiveReportsTypeOnlyWhatChanged) {
    // The keys the editor receives: typed text, and "<" for each backspace.
    struct Case {
        std::vector<std::string> reports;
        std::string field;
        std::vector<std::string> keys;
    } cases[] = {
        {{"Hello", "Hello world", "Hello word"}, "Hello word",
         {"H", "e", "l", "l", "o", " ", "w", "o", "r", "l", "d", "<", "<", "d"}},
        {{"one two", "one"}, "one", {"o", "n", "e", " ", "t", "w", "o", "<", "<", "<", "<"}},
        {{"abc", "xyz"}, "xyz", {"a", "b", "c", "<", "<", "<", "x", "y", "z"}},
        {{"caf\u00e9 \U0001F600", "caf\u00e9 \U0001F600!"}, "caf\u00e9 \U0001F600!",
         {"c", "a", "f", "\u00e9", " ", "\U0001F600", "!"}},
    };
    for (const auto& c : cases) {
        SessionScene s;
        for (const auto& r : c.reports) {
            s.session->stream(r);
            // Each report is typed before the next arrives, as the recogniser's pace allows.
            ASSERT_TRUE(s.run([&] { return DictationInsert::queueEmpty() && !DictationInsert::typing; }));
        }
        EXPECT_EQ(s.scene.value(), c.field);
        EXPECT_EQ(s.session->insertedCount(), static_cast<std::int64_t>(text::graphemeCount(c.field)));
        EXPECT_EQ(s.session->live(), c.field);
        std::vector<std::string> keys;
        for (auto& e : s.scene.keyDowns()) keys.push_back(e["code"] == 51 ? "<" : e["text"].get<std::string>());
        EXPECT_EQ(keys, c.keys);
    }
}

TEST(SystemDictation, PressesWhileStartingAreCarriedOutOnceListening) {
    SessionScene s;
    s.host.silent("token");
    auto mic = std::make_shared<ContinuingMicrophone>(std::vector<float>(48000), 48000, true);
    cap::setShared(mic);
    s.session->toggle(true);
    ASSERT_TRUE(s.run([&] { return s.session->starting() && mic->asked(); }));
    for (int press = 0; press < 3; ++press) s.session->toggle(true);
    mic->grant();
    // Listening begins while the socket is still asked for: the stop is carried
    // out then, with no recogniser connected, and the socket's answer is let go.
    ASSERT_TRUE(s.run([&] { return !s.session->starting() && !s.session->listening() && !s.session->finishing(); }));
    TestHost::answer(s.host.questions("token").back(), std::nullopt);
    s.run([] { return false; }, 0.2);
    const std::vector<std::string> want = {
        "stop pressed while starting; will stop once listening",
        "start pressed again while starting; carrying on",
        "stop pressed while starting; will stop once listening",
        "stop pressed — heard 0 chars, speech stream not connected",
    };
    std::vector<std::string> got;
    for (auto& line : s.log())
        if (std::find(want.begin(), want.end(), line) != want.end()) got.push_back(line);
    EXPECT_EQ(got, want);
    EXPECT_EQ(count(s.log(), "started — Parakeet, style plain"), 0);
    EXPECT_FALSE(s.session->listening());
}

TEST(SystemDictation, APressWhileFinishingIsIgnoredAndTheFallbackDelivers) {
    SessionScene s;
    s.fake.on("finish", "");  // the engine never says "done"
    s.host.reply("tidy", "Hello there, good people.");
    s.session->start();
    s.session->toggle(true);
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Hello there good people"; }));
    s.session->toggle(true);
    ASSERT_TRUE(s.session->finishing());
    s.session->toggle(true);
    EXPECT_TRUE(s.session->finishing());
    EXPECT_EQ(count(s.log(), "pressed while finishing the last dictation; ignored"), 1);
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Hello there, good people."; }));
    EXPECT_EQ(count(s.log(), "Parakeet never finished; delivering what we have"), 1);
    EXPECT_FALSE(s.session->finishing());
}

// The hot keys registered now on the desktop, as (code, modifiers) pairs.
std::set<std::pair<int, int>> registeredKeys(desk::ScenarioDesktop& d) {
    std::map<int, std::pair<int, int>> live;
    for (auto& e : d.eventLog()) {
        if (e["type"] == "hotkey_register") live[e["id"].get<int>()] = {e["code"].get<int>(), e["modifiers"].get<int>()};
        if (e["type"] == "hotkey_unregister") live.erase(e["id"].get<int>());
    }
    std::set<std::pair<int, int>> out;
    for (auto& [id, k] : live) out.insert(k);
    return out;
}

int hotKeyEvents(desk::ScenarioDesktop& d) {
    int n = 0;
    for (auto& e : d.eventLog()) n += e["type"] == "hotkey_register" || e["type"] == "hotkey_unregister";
    return n;
}

TEST(SystemDictation, EachShortcutModeArmsItsKeys) {
    using Keys = std::set<std::pair<int, int>>;
    struct Case {
        const char* mode;
        std::optional<std::uint32_t> code, modifiers;
        const char* stored;
        Keys keys;
        bool fnTap;
    } cases[] = {
        {"fn", std::nullopt, std::nullopt, "fn", {{2, 2048}, {2, 2304}}, true},
        {"keys", 40, 256, "keys", {{40, 256}}, false},
        {"keys", 40, std::nullopt, "off", {}, false},
        {"off", std::nullopt, std::nullopt, "off", {}, false},
        {"other", std::nullopt, std::nullopt, "other", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        SessionScene s;
        platform::log::ScopedSink sink(s.system);
        s.session->setShortcut(c.mode, c.code, c.modifiers);
        s.session->start();
        EXPECT_EQ(s.session->mode(), c.stored);
        EXPECT_EQ(registeredKeys(*s.scene.desktop), c.keys);
        EXPECT_EQ(s.session->fnTap() != nullptr, c.fnTap);
        EXPECT_EQ(s.system->matching("no dictation hot key available, system-wide dictation off").size(),
                  c.fnTap ? 0u : 1u);
        // A repeated start with the same choice touches no key.
        const int events = hotKeyEvents(*s.scene.desktop);
        s.session->setShortcut(c.mode, c.code, c.modifiers);
        s.session->start();
        EXPECT_EQ(hotKeyEvents(*s.scene.desktop), events);
    }
}

TEST(SystemDictation, AChangedShortcutRearmsTheKeys) {
    SessionScene s;
    s.session->start();
    s.session->setShortcut("keys", 40, 256);
    EXPECT_EQ(registeredKeys(*s.scene.desktop), (std::set<std::pair<int, int>>{{40, 256}}));
    EXPECT_EQ(s.session->fnTap(), nullptr);
    s.session->setShortcut("keys", 40, 512);
    EXPECT_EQ(registeredKeys(*s.scene.desktop), (std::set<std::pair<int, int>>{{40, 512}}));
    s.session->setShortcut("fn", std::nullopt, std::nullopt);
    EXPECT_EQ(registeredKeys(*s.scene.desktop), (std::set<std::pair<int, int>>{{2, 2048}, {2, 2304}}));
    EXPECT_NE(s.session->fnTap(), nullptr);
    s.session->setShortcut("off", std::nullopt, std::nullopt);
    EXPECT_TRUE(registeredKeys(*s.scene.desktop).empty());
    EXPECT_EQ(s.session->fnTap(), nullptr);
}

TEST(SystemDictation, OptionDTakenIsRetriedEveryThreeSeconds) {
    SessionScene s("", true, {{"hot_keys_taken", json::array({json::array({2, 2048})})}});
    platform::log::ScopedSink sink(s.system);
    s.session->start();
    EXPECT_EQ(registeredKeys(*s.scene.desktop), (std::set<std::pair<int, int>>{{2, 2304}}));
    EXPECT_EQ(s.system->matching("[system-dictation] \u2325D is taken by another app, use \u2325\u2318D").size(), 1u);
    s.scene.clock->advance(3.0);
    s.scene.clock->advance(3.0);
    EXPECT_EQ(registeredKeys(*s.scene.desktop).size(), 1u);
    s.scene.desktop->setHotKeyTaken(2, 2048, false);
    s.scene.clock->advance(3.0);
    EXPECT_EQ(registeredKeys(*s.scene.desktop), (std::set<std::pair<int, int>>{{2, 2048}, {2, 2304}}));
    // Pressing it starts a dictation.
    EXPECT_TRUE(s.scene.desktop->pressHotKey(2, 2048));
    ASSERT_TRUE(s.run([&] { return s.session->listening(); }));
}

TEST(SystemDictation, TheFnClashNoticeIsShownOnce) {
    for (int round = 0; round < 2; ++round) {
        SessionScene s;
        if (round == 0) {
            platform::defaults::UserDefaults::standard().remove("zovFnClashShown");
            platform::defaults::UserDefaults("com.apple.HIToolbox").set("AppleFnUsageType", 2);
        }
        s.session->start();
        if (round == 0) {
            EXPECT_EQ(s.notices(), std::vector<std::string>{"Fn also does \u201CShow Emoji & Symbols\u201D"});
            EXPECT_EQ(count(s.log(), "Fn is also bound by the system to Show Emoji & Symbols"), 1);
            bool opened = false;
            for (auto& e : s.scene.desktop->eventLog())
                opened = opened || e.value("url", "") == "x-apple.systempreferences:com.apple.preference.keyboard";
            EXPECT_TRUE(opened);
        } else {
            EXPECT_TRUE(s.notices().empty());
        }
    }
    platform::defaults::UserDefaults("com.apple.HIToolbox").remove("AppleFnUsageType");
}

TEST(SystemDictation, AnFnTapDictatesAndEscapeTakesItBack) {
    SessionScene s("Dear Ann, ");
    s.session->start();
    s.scene.desktop->userFlags(FnKeyTap::maskSecondaryFn);
    s.scene.clock->advance(0.1);
    s.scene.desktop->userFlags(0);
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Dear Ann, hello there good people"; }));
    EXPECT_FALSE(s.scene.desktop->userKey(53));  // the editor never sees Escape
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Dear Ann, " && s.ended == 1; }));
    EXPECT_TRUE(s.scene.desktop->userKey(53));  // idle: Escape is the editor's again
}

TEST(SystemDictation, ACommandSessionRunsWhatIsSaidAsAnEdit) {
    SessionScene s("the cat sat");
    s.host.reply("ask", "the dog sat");
    s.session->start();
    s.session->toggleCommand();
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "the dog sat"; }));  // nothing typed, the field rewritten
    EXPECT_TRUE(s.session->commanding());
    s.session->toggleCommand();  // the chord again ends the session
    ASSERT_TRUE(s.run([&] { return s.ended == 1; }));
    EXPECT_FALSE(s.session->commanding());
    EXPECT_FALSE(s.session->commandRunning());
    EXPECT_EQ(count(s.log(), "voice command heard"), 1);
    auto asked = s.host.questions("ask");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0]["prompt"].get<std::string>().find("hello there good people"), std::string::npos);
}

TEST(SystemDictation, ARunOfCommandsLeftAfterItsSessionIsDropped) {
    struct Case {
        const char* name;
        std::function<void(SessionScene&)> act;
        const char* line;
    } cases[] = {
        {"Fn", [](SessionScene& s) { s.session->toggle(true); }, "voice command dropped: fn pressed"},
        {"chord", [](SessionScene& s) { s.session->toggleCommand(); }, "voice command dropped: \u2303\u2325 pressed"},
        {"watchdog", [](SessionScene& s) { s.scene.clock->advance(30); }, "voice command dropped: still not done after 30s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionScene s("the cat sat");  // the host never answers the rewrite
        s.session->start();
        s.session->toggleCommand();
        ASSERT_TRUE(s.run([&] { return !s.host.questions("ask").empty(); }));
        s.session->toggleCommand();
        ASSERT_TRUE(s.run([&] { return !s.session->commanding(); }));
        EXPECT_TRUE(s.session->commandRunning());
        EXPECT_EQ(s.ended, 0);
        c.act(s);
        ASSERT_TRUE(s.run([&] { return s.ended == 1; }, 5));
        EXPECT_FALSE(s.session->commandRunning());
        EXPECT_FALSE(s.session->listening());
        EXPECT_FALSE(s.session->starting());
        EXPECT_EQ(count(s.log(), c.line), 1);
        EXPECT_EQ(s.scene.value(), "the cat sat");
    }
}

TEST(SystemDictation, TheChordDuringADictationOpensACommandSessionAfterIt) {
    SessionScene s;
    s.session->start();
    s.session->toggle(true);
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Hello there good people"; }));
    s.session->toggleCommand();
    ASSERT_TRUE(s.run([&] { return s.session->commanding() && s.session->listening(); }));
    EXPECT_EQ(s.scene.value(), "Hello there good people");
    s.session->cancel();
    ASSERT_TRUE(s.run([&] { return !s.session->listening() && s.ended == 2; }));
}

cap::Buffer sineBuffer(double amplitude, double hz, std::size_t frames, int channels = 1) {
    cap::Buffer b;
    b.sampleRate = 48000;
    b.channels.assign(static_cast<std::size_t>(channels), std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i)
        b.channels[0][i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / 48000));
    return b;
}

TEST(MicrophoneLevels, LoudnessOfTheFirstChannel) {
    struct Case {
        double rmsDb;
        double level;
    } cases[] = {{-80, 0.12}, {-55, 0.12}, {-33.5, std::pow(0.5, 0.75)}, {-12, 1}, {-3, 1}};
    for (const auto& c : cases) {
        // A square wave of +-a has an RMS of a.
        cap::Buffer b;
        b.sampleRate = 48000;
        const float a = static_cast<float>(std::pow(10.0, c.rmsDb / 20));
        b.channels = {std::vector<float>(2048), std::vector<float>(2048, 1.0f)};  // the second channel is not measured
        for (std::size_t i = 0; i < 2048; ++i) b.channels[0][i] = i % 2 ? a : -a;
        EXPECT_NEAR(SystemDictation::loudness(b), c.level, 1e-4) << c.rmsDb;
    }
    EXPECT_EQ(SystemDictation::loudness(cap::Buffer{}), SystemDictation::meterFloor);
    EXPECT_EQ(SystemDictation::loudness(sineBuffer(0, 100, 2048)), SystemDictation::meterFloor);
}

TEST(MicrophoneLevels, BandsFindTheTone) {
    struct Case {
        double hz;
        std::size_t loudest;
    } cases[] = {{187.5, 0}, {562.5, 1}, {1500, 2}, {4218.75, 3}};
    for (const auto& c : cases) {
        auto bands = SystemDictation::bands(sineBuffer(0.5, c.hz, 2048, 2));
        ASSERT_EQ(bands.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i)
            if (i != c.loudest) EXPECT_GT(bands[c.loudest], bands[i] + 20) << c.hz << " band " << i;
    }
    auto silent = SystemDictation::bands(sineBuffer(0, 100, 1024));
    ASSERT_EQ(silent.size(), 4u);
    for (double v : silent) EXPECT_NEAR(v, -120.0, 1e-9);
    EXPECT_TRUE(SystemDictation::bands(sineBuffer(0.5, 1000, 1023)).empty());
}

// A tone through the converter in buffers of uneven sizes, the channels
// carrying it with opposite offsets (they average to the tone alone).
std::vector<float> convertedTone(double rate, double hz, double amplitude) {
    MicrophoneConverter converter(rate);
    std::vector<float> out;
    std::size_t at = 0;
    const std::size_t sizes[] = {2048, 1000, 2003, 512, 4096, 777};
    for (int round = 0; round < 3; ++round)
        for (std::size_t frames : sizes) {
            cap::Buffer b;
            b.sampleRate = rate;
            b.channels.assign(2, std::vector<float>(frames));
            for (std::size_t i = 0; i < frames; ++i) {
                const double v = amplitude * std::sin(2 * M_PI * hz * static_cast<double>(at + i) / rate);
                b.channels[0][i] = static_cast<float>(v + 0.25);
                b.channels[1][i] = static_cast<float>(v - 0.25);
            }
            at += frames;
            auto part = converter.convert(b);
            out.insert(out.end(), part.begin(), part.end());
        }
    return out;
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(MicrophoneConverter, TonesAboveTheNewNyquistAreFilteredOutAndSpeechKeepsItsShape) {
    for (double rate : {48000.0, 44100.0}) {
        SCOPED_TRACE(rate);
        // 10 kHz cannot exist at 16 kHz: a decimator folds it to 6 kHz at full strength.
        auto high = convertedTone(rate, 10000, 0.5);
        ASSERT_GT(high.size(), 8000u);
        EXPECT_LT(20 * std::log10(rms(high, 200, high.size()) / (0.5 / std::sqrt(2))), -40);

        // 1 kHz keeps its level and frequency, and the seams between buffers
        // leave nothing beside it: the best-fitting 1 kHz sine explains every sample.
        auto tone = convertedTone(rate, 1000, 0.5);
        // All of it but what the filter still holds (its delay, under 50 ms).
        const auto expected = static_cast<std::size_t>(3 * 10436 * 16000 / rate);
        EXPECT_LE(tone.size(), expected);
        EXPECT_GT(tone.size(), expected - 800);
        const std::size_t from = 400, to = from + (tone.size() - 800) / 16 * 16;  // whole periods
        double s = 0, c = 0;
        for (std::size_t i = from; i < to; ++i) {
            s += tone[i] * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / 16000);
            c += tone[i] * std::cos(2 * M_PI * 1000 * static_cast<double>(i) / 16000);
        }
        s *= 2.0 / static_cast<double>(to - from);
        c *= 2.0 / static_cast<double>(to - from);
        EXPECT_NEAR(std::hypot(s, c), 0.5, 0.5 * 0.06);  // within half a decibel
        double worst = 0;
        for (std::size_t i = from; i < to; ++i) {
            const double w = 2 * M_PI * 1000 * static_cast<double>(i) / 16000;
            worst = std::max(worst, std::abs(tone[i] - (s * std::sin(w) + c * std::cos(w))));
        }
        EXPECT_LT(worst, 0.5 * 0.01);  // -40 dB
    }
}

}  // namespace
}  // namespace zov::computer
