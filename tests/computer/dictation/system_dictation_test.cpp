// The dictation session on a scenario desktop: a microphone playing samples,
// the scripted zov-speech stand-in as recogniser, the test as host.
#include "computer/dictation/system_dictation.hpp"
#include "platform/audio_capture/audio_capture.hpp"
#include "tests/computer/dictation/fake_speech.hpp"
#include "tests/computer/dictation/host.hpp"

#include <gtest/gtest.h>

namespace zov::computer {
namespace {

using namespace insert_test;
using dictation_test::TestHost;
using engine_test::FakeSpeech;
namespace cap = platform::audio_capture;

struct SessionScene {
    explicit SessionScene(const std::string& value = "", bool installed = true) : scene(value) {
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
    // As Scene::run, but virtual time moves no faster than real time, so
    // that the stand-in engine (a real process) answers before a virtual
    // time-out passes.
    bool run(const std::function<bool()>& done, double limit = 60) {
        auto& queue = platform::dispatch::MainQueue::shared();
        const double end = scene.clock->now() + limit;
        for (;;) {
            while (queue.poll() > 0) {
            }
            if (done()) return true;
            if (scene.clock->now() >= end) return false;
            drainAnswers(std::chrono::seconds(5));
            if (queue.poll() > 0) continue;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            scene.clock->advance(0.0005);
        }
    }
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
};

TEST(SystemDictation, ATapDictatesTheNextTapTidiesInPlace) {
    SessionScene s;
    s.host.reply("tidy", "Hello there, good people.");
    s.session->start();
    s.session->toggle(true);
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Hello there good people"; }));
    EXPECT_TRUE(s.session->listening());
    EXPECT_EQ(s.session->spoken(), std::vector<std::string>{"Hello there good people"});
    EXPECT_EQ(s.session->insertedCount(), 23);

    s.session->toggle(true);  // finish: the engine's "done" delivers
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Hello there, good people."; }));
    EXPECT_FALSE(s.session->listening());
    EXPECT_FALSE(s.session->finishing());
    ASSERT_TRUE(s.run([&] { return s.ended == 1; }));
    auto lines = s.log();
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
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Dear Ann, Hello there good people"; }));
    s.session->cancel();
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Dear Ann, "; }));
    EXPECT_EQ(s.ended, 1);
    EXPECT_FALSE(s.session->listening());
    s.session->cancel();  // idle: nothing more
    EXPECT_EQ(s.ended, 1);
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

TEST(SystemDictation, TheEnginesEndWhileListeningDeliversWhatWasHeard) {
    SessionScene s;
    s.session->toggle(true);
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Hello there good people"; }));
    ::kill(*s.fake.engine->childPid(), SIGKILL);
    ASSERT_TRUE(s.run([&] { return s.ended == 1; }));
    EXPECT_EQ(s.notices(), std::vector<std::string>{"Dictation stopped"});
    EXPECT_FALSE(s.session->listening());
    EXPECT_EQ(s.scene.value(), "Hello there good people");
}

TEST(SystemDictation, LiveReportsTypeOnlyWhatChanged) {
    struct Case {
        std::vector<std::string> reports;
        std::string field;
    } cases[] = {
        {{"Hello", "Hello world", "Hello word"}, "Hello word"},
        {{"one two", "one"}, "one"},
        {{"abc", "xyz"}, "xyz"},
    };
    for (const auto& c : cases) {
        SessionScene s;
        for (const auto& r : c.reports) s.session->stream(r);
        ASSERT_TRUE(s.run([&] { return DictationInsert::queueEmpty() && !DictationInsert::typing; }));
        EXPECT_EQ(s.scene.value(), c.field);
        EXPECT_EQ(s.session->insertedCount(), static_cast<std::int64_t>(c.field.size()));
        EXPECT_EQ(s.session->live(), c.field);
    }
}

TEST(MicrophoneConverter, JoinsBuffersWithoutSeamsAndMixesChannels) {
    // A 48 kHz ramp in two stereo buffers of unequal length: the output is the
    // ramp at a third of the rate, as one buffer would give.
    MicrophoneConverter converter(48000);
    std::vector<float> out;
    std::size_t at = 0;
    for (std::size_t frames : {1000u, 2003u}) {
        cap::Buffer b;
        b.sampleRate = 48000;
        b.channels.assign(2, std::vector<float>(frames));
        for (std::size_t i = 0; i < frames; ++i) {
            b.channels[0][i] = static_cast<float>(at + i) + 1;  // left and right average to the ramp
            b.channels[1][i] = static_cast<float>(at + i) - 1;
        }
        at += frames;
        auto part = converter.convert(b);
        out.insert(out.end(), part.begin(), part.end());
    }
    ASSERT_EQ(out.size(), 1001u);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_FLOAT_EQ(out[i], static_cast<float>(3 * i)) << i;
}

}  // namespace
}  // namespace zov::computer
