#include "computer/bridge/dictation.hpp"
#include "computer/bridge/speaker.hpp"
#include "computer/core/answer.hpp"
#include "platform/audio_devices/memory.hpp"
#include "platform/dispatch/queues.hpp"

#include "tests/computer/support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

using namespace zov::computer;
using nlohmann::json;
namespace capture = zov::platform::audio_capture;
namespace ad = zov::platform::audio_devices;
using zov::platform::dispatch::MainQueue;

namespace {

using zov::computer::test_support::pumpUntil;

class Events {
public:
    Events() {
        setAnswerSink([this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(json::parse(line));
        });
    }
    ~Events() { setAnswerSink(nullptr); }
    // The dictation events other than levels.
    std::vector<json> texts() {
        drainAnswers(std::chrono::seconds(5));
        std::lock_guard lock(mutex);
        std::vector<json> out;
        for (auto& l : lines)
            if (!l.contains("level")) out.push_back(l);
        return out;
    }
    std::vector<double> levels() {
        drainAnswers(std::chrono::seconds(5));
        std::lock_guard lock(mutex);
        std::vector<double> out;
        for (auto& l : lines)
            if (l.contains("level")) out.push_back(l["level"]);
        return out;
    }
    std::mutex mutex;
    std::vector<json> lines;
};

// ---- Speech output ----

class ListedVoices : public SpeechSynthesizer {
public:
    explicit ListedVoices(std::vector<SpeechVoice> v) : list(std::move(v)) {}
    void speak(std::uint64_t id, const std::string&, const std::optional<SpeechVoice>&, double, Ended ended) override {
        std::thread([id, ended] { ended(id, false); }).detach();  // finishes at once, from another thread
    }
    void stopSpeaking() override {}
    std::vector<SpeechVoice> voices() override { return list; }
    std::optional<SpeechVoice> voiceForLanguage(const std::string& tag) override {
        return SpeechVoice{"fallback", "fallback", tag, SpeechVoice::Quality::standard};
    }
    std::vector<SpeechVoice> list;
};

TEST(Speaker, EachSpeakEndsWithItsUtteranceOrAStop) {
    Speaker speaker(makeHoldingSynthesizer());
    int done = 0;
    speaker.speak(" \n ", [&] { ++done; });
    EXPECT_EQ(done, 1);
    speaker.speak("one", [&] { ++done; });
    speaker.speak("two", [&] { ++done; });
    EXPECT_EQ(done, 1);
    speaker.stop();
    EXPECT_EQ(done, 3);
    speaker.stop();
    EXPECT_EQ(done, 3);

    Speaker quick(std::make_shared<ListedVoices>(std::vector<SpeechVoice>{}));
    bool finished = false;
    quick.speak("hello", [&] { finished = true; });
    EXPECT_TRUE(pumpUntil([&] { return finished; }));
    EXPECT_EQ(quick.waitingCount(), 0u);
}

TEST(Speaker, BestVoice) {
    using Q = SpeechVoice::Quality;
    ListedVoices voices({{"a", "a", "en-US", Q::enhanced},
                         {"b", "b", "en-AU", Q::enhanced},
                         {"c", "c", "en-AU", Q::premium},
                         {"com.apple.siri.x", "siri", "en-IN", Q::standard},
                         {"d", "d", "fr-FR", Q::premium}});
    EXPECT_EQ(Speaker::bestVoice(voices, {"en_GB"})->identifier, "com.apple.siri.x");
    EXPECT_EQ(Speaker::bestVoice(voices, {"EN-us"})->identifier, "a");
    EXPECT_EQ(Speaker::bestVoice(voices, {"fr"})->identifier, "d");
    EXPECT_EQ(Speaker::bestVoice(voices, {"de-DE"})->identifier, "fallback");
    EXPECT_EQ(Speaker::bestVoice(voices, {})->identifier, "a");
}

// ---- Simple host dictation ----

TEST(DictationText, Merge) {
    struct Case {
        const char *a, *b, *expected;
    };
    std::vector<Case> cases = {
        {"please call", "call mom", "please call call mom"},
        {"we will meet at noon", "at noon tomorrow", "we will meet at noon tomorrow"},
        {"Hello there", "hello there friend", "hello there friend"},
        {"see you at Noon.", "noon today", "see you at Noon. noon today"},
        {"see you at noon.", "at Noon today", "see you at noon. today"},
        {"", "b", "b"},
        {"a", "", "a"},
        {"...", "x", "... x"},
    };
    for (auto& c : cases) EXPECT_EQ(Dictation::merge(c.a, c.b), c.expected) << c.a << " | " << c.b;
}

TEST(DictationText, Level) {
    EXPECT_EQ(Dictation::level({}), std::nullopt);
    EXPECT_EQ(Dictation::level(std::vector<float>(100, 0.0f)), 0.0);
    EXPECT_NEAR(*Dictation::level(std::vector<float>(100, 0.1f)), 0.75, 1e-4);
    std::vector<float> sine(1600);
    for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = std::sin(2 * M_PI * 440 * i / 16000.0);
    EXPECT_EQ(Dictation::level(sine), 1.0);
}

class ScriptedRecognizer : public SpeechRecognizer {
public:
    class ScriptedTask : public Task {
    public:
        void append(const std::vector<float>& s, double) override {
            std::lock_guard lock(mutex);
            samples += s.size();
        }
        void endAudio() override { ended = true; }
        void cancel() override { cancelled = true; }
        std::mutex mutex;
        std::size_t samples = 0;
        std::atomic<bool> ended{false}, cancelled{false};
    };
    Authorization authorization = Authorization::authorized;
    bool available = true;
    Handler handler;
    std::shared_ptr<ScriptedTask> task;

    void requestAuthorization(std::function<void(Authorization)> done) override { done(authorization); }
    bool isAvailable() override { return available; }
    bool supportsOnDeviceRecognition() override { return true; }
    std::shared_ptr<Task> start(bool, Handler h) override {
        handler = std::move(h);
        task = std::make_shared<ScriptedTask>();
        return task;
    }
    void result(const std::string& text, double start, double end, bool final) {
        Result r{text, {}, final};
        if (end > 0) r.segments = {{start, end - start}};
        handler(r, std::nullopt);
    }
};

struct DictationFixture : ::testing::Test {
    std::shared_ptr<ScriptedRecognizer> recognizer = std::make_shared<ScriptedRecognizer>();
    std::shared_ptr<capture::MemoryCapture> mic =
        std::make_shared<capture::MemoryCapture>(std::vector<float>(5000, 0.1f), 16000);
    std::shared_ptr<ad::MemoryAudioHardware> devices = std::make_shared<ad::MemoryAudioHardware>();
    Events events;

    std::unique_ptr<Dictation> make() { return std::make_unique<Dictation>(recognizer, mic, devices); }
    std::size_t count() { return events.texts().size(); }
};

TEST_F(DictationFixture, PartialsFinalAndNewPasses) {
    auto d = make();
    d->start();
    ASSERT_TRUE(pumpUntil([&] { return d->running(); }));
    mic->waitUntilDrained();
    EXPECT_EQ(recognizer->task->samples, 5000u);
    auto levels = events.levels();
    ASSERT_EQ(levels.size(), 3u);  // 2048 + 2048 + 904
    EXPECT_NEAR(levels[0], 0.75, 1e-4);

    d->start();  // already listening: nothing happens
    recognizer->result("call mom", 0.5, 1.5, false);
    recognizer->result("call mom tomorrow", 0.5, 2.0, false);
    recognizer->result("send the report", 3.0, 4.0, false);
    ASSERT_TRUE(pumpUntil([&] { return count() == 3; }));
    d->stop();
    EXPECT_TRUE(recognizer->task->ended);
    recognizer->result("", 0, 0, true);
    ASSERT_TRUE(pumpUntil([&] { return count() == 4; }));
    recognizer->result("ignored after the final", 5, 6, false);
    MainQueue::shared().poll();
    auto texts = events.texts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], (json{{"event", "dictation"}, {"final", false}, {"stopped", false}, {"text", "call mom"}}));
    EXPECT_EQ(texts[1]["text"], "call mom tomorrow");
    EXPECT_EQ(texts[2]["text"], "call mom tomorrow send the report");
    EXPECT_EQ(texts[3], (json{{"event", "dictation"}, {"final", true}, {"stopped", true},
                              {"text", "call mom tomorrow send the report"}}));
    EXPECT_FALSE(d->running());
    EXPECT_TRUE(recognizer->task->cancelled);
}

TEST_F(DictationFixture, ListensThroughTheBuiltInMicWhileAHeadsetIsTheDefaultInput) {
    ad::MemoryDevice headset, builtIn;
    headset.id = 5;
    headset.transport = ad::kAudioDeviceTransportTypeBluetooth;
    builtIn.id = 2;
    builtIn.transport = ad::kAudioDeviceTransportTypeBuiltIn;
    devices->addDevice(headset);
    devices->addDevice(builtIn);
    devices->setInputStreams(5, 1);
    devices->setInputStreams(2, 1);
    devices->setDefaultInputDevice(5);
    auto d = make();
    d->start();
    ASSERT_TRUE(pumpUntil([&] { return d->running(); }));
    EXPECT_EQ(mic->currentDevice(), 2u);
    d->stop();
}

TEST_F(DictationFixture, ErrorsAndRefusals) {
    auto d = make();
    d->stop();  // idle
    d->start();
    ASSERT_TRUE(pumpUntil([&] { return d->running(); }));
    recognizer->handler(std::nullopt, std::string("network"));
    ASSERT_TRUE(pumpUntil([&] { return count() == 2; }));

    recognizer->available = false;
    d->start();
    ASSERT_TRUE(pumpUntil([&] { return count() == 3; }));
    recognizer->authorization = ScriptedRecognizer::Authorization::denied;
    d->start();
    ASSERT_TRUE(pumpUntil([&] { return count() == 4; }));
    recognizer->authorization = ScriptedRecognizer::Authorization::authorized;
    recognizer->available = true;
    capture::MemoryCapture::Options refused;
    refused.granted = false;
    mic = std::make_shared<capture::MemoryCapture>(std::vector<float>{}, 16000, refused);
    auto d2 = make();
    d2->start();
    ASSERT_TRUE(pumpUntil([&] { return count() == 5; }));
    capture::MemoryCapture::Options broken;
    broken.canStart = false;
    mic = std::make_shared<capture::MemoryCapture>(std::vector<float>{}, 16000, broken);
    auto d3 = make();
    d3->start();
    ASSERT_TRUE(pumpUntil([&] { return count() == 6; }));
    EXPECT_FALSE(d3->running());

    auto texts = events.texts();
    json stopped = {{"event", "dictation"}, {"final", false}, {"stopped", true}};
    EXPECT_EQ(texts[0], stopped);
    EXPECT_EQ(texts[1], stopped);  // an error before any text
    EXPECT_EQ(texts[2]["error"], "Speech recognition isn't available right now.");
    EXPECT_EQ(texts[3]["error"], "Speech Recognition is off for Zov. Turn it on in System Settings › Privacy & Security.");
    EXPECT_EQ(texts[4]["error"], "The microphone is off for Zov. Turn it on in System Settings › Privacy & Security.");
    EXPECT_EQ(texts[5]["error"], "Couldn't start the microphone.");
}

TEST_F(DictationFixture, ErrorAfterTextEndsWithIt) {
    auto d = make();
    d->start();
    ASSERT_TRUE(pumpUntil([&] { return d->running(); }));
    recognizer->result("hello world", 0, 0, false);
    recognizer->handler(std::nullopt, std::string("gone"));
    ASSERT_TRUE(pumpUntil([&] { return count() == 2; }));
    EXPECT_EQ(events.texts()[1], (json{{"event", "dictation"}, {"final", true}, {"stopped", true}, {"text", "hello world"}}));
}

}  // namespace
