// The on-device recogniser over a scripted speech framework, alone and as the
// session's recogniser when the remote service is not signed in.
#include "computer/dictation/local_transcriber.hpp"
#include "computer/dictation/system_dictation.hpp"
#include "platform/audio_capture/audio_capture.hpp"
#include "platform/log/log.hpp"
#include "tests/computer/dictation/fake_speech.hpp"
#include "tests/computer/dictation/host.hpp"
#include "tests/computer/dictation/scripted_speech.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <map>

namespace zov::computer {
namespace {

using namespace insert_test;
using dictation_test::TestHost;
using speech_test::ScriptedSpeech;
using Status = platform::speech::AuthorizationStatus;
namespace cap = platform::audio_capture;

struct SpeechInstalled {
    explicit SpeechInstalled(std::shared_ptr<ScriptedSpeech> s = std::make_shared<ScriptedSpeech>()) : speech(std::move(s)) {
        platform::speech::setShared(speech);
    }
    ~SpeechInstalled() { platform::speech::setShared(nullptr); }
    std::shared_ptr<ScriptedSpeech> speech;
};

bool readyNow(const std::string& locale) {
    std::promise<bool> p;
    LocalTranscriber::isReady(locale, [&](bool ready) { p.set_value(ready); });
    return p.get_future().get();
}

LocalTranscriber::Started startNow(LocalTranscriber& t, std::vector<std::string> vocabulary) {
    auto p = std::make_shared<std::promise<LocalTranscriber::Started>>();
    t.start("en-US", std::move(vocabulary), [p](LocalTranscriber::Started s) { p->set_value(std::move(s)); });
    return p->get_future().get();
}

std::optional<TranscriberUpdate> nextUpdate(TranscriberStream& stream) {
    std::promise<std::optional<TranscriberUpdate>> p;
    stream.next([&](std::optional<TranscriberUpdate> u) { p.set_value(std::move(u)); });
    return p.get_future().get();
}

TEST(LocalTranscriber, LocalesWithoutALanguageBecomeAmericanEnglish) {
    struct Case {
        const char* locale;
        const char* target;
    } cases[] = {{"en-GB", "en-GB"}, {"de_DE", "de-DE"}, {"fr", "fr"}, {"", "en-US"}, {"-US", "en-US"}, {"1a-B", "en-US"}};
    for (const auto& c : cases) EXPECT_EQ(LocalTranscriber::targetLocale(c.locale), c.target) << c.locale;

    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        saved[name] = std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt;
    struct Env {
        const char *all, *messages, *lang, *current;
    } envs[] = {{nullptr, nullptr, "de_DE.UTF-8", "de-DE"},
                {"C", nullptr, "de_DE.UTF-8", ""},
                {nullptr, "pt_BR.UTF-8@x", "de_DE.UTF-8", "pt-BR"},
                {nullptr, nullptr, nullptr, ""}};
    for (const auto& e : envs) {
        auto set = [](const char* name, const char* value) { value ? ::setenv(name, value, 1) : ::unsetenv(name); };
        set("LC_ALL", e.all);
        set("LC_MESSAGES", e.messages);
        set("LANG", e.lang);
        EXPECT_EQ(LocalTranscriber::currentLocale(), e.current);
    }
    for (auto& [name, value] : saved) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
}

TEST(LocalTranscriber, ReadyWhenAuthorisedAndTheLocaleIsInstalled) {
    struct Case {
        const char* name;
        Status status, answer;
        std::vector<std::string> installed;
        const char* locale;
        bool ready;
        int prompts;
    } cases[] = {
        {"authorised, installed", Status::authorized, Status::authorized, {"en-US"}, "en-US", true, 0},
        {"no language: en-US", Status::authorized, Status::authorized, {"en-US"}, "", true, 0},
        {"another region", Status::authorized, Status::authorized, {"en-GB"}, "en-US", false, 0},
        {"denied", Status::denied, Status::authorized, {"en-US"}, "en-US", false, 0},
        {"restricted", Status::restricted, Status::authorized, {"en-US"}, "en-US", false, 0},
        {"asked and allowed", Status::notDetermined, Status::authorized, {"en-US"}, "en-US", true, 1},
        {"asked and refused", Status::notDetermined, Status::denied, {"en-US"}, "en-US", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpeechInstalled s;
        s.speech->status = c.status;
        s.speech->answer = c.answer;
        s.speech->installed = c.installed;
        EXPECT_EQ(readyNow(c.locale), c.ready);
        EXPECT_EQ(s.speech->prompts, c.prompts);
    }
    // This platform's own framework: never ready.
    EXPECT_FALSE(platform::speech::shared()->available());
    EXPECT_FALSE(readyNow("en-US"));
}

TEST(LocalTranscriber, PrepareInstallsOnlyWhatIsMissing) {
    SpeechInstalled s;
    LocalTranscriber::prepare("en-US");  // installed already
    LocalTranscriber::prepare("");
    EXPECT_TRUE(s.speech->installedNow().empty());
    LocalTranscriber::prepare("fr-FR");
    EXPECT_EQ(s.speech->installedNow(), std::vector<std::string>{"fr-FR"});
    s.speech->requestFails = true;
    LocalTranscriber::prepare("de-DE");  // ignored
    EXPECT_EQ(s.speech->installedNow().size(), 1u);
    platform::speech::setShared(nullptr);
    LocalTranscriber::prepare("de-DE");  // unavailable: nothing, no failure
}

TEST(LocalTranscriber, StreamsGuessesAndSettledTextAndEndsAfterFinish) {
    SpeechInstalled s;
    platform::log::ScopedSink sink(std::make_shared<platform::log::RecordingSink>());
    auto recorded = std::static_pointer_cast<platform::log::RecordingSink>(platform::log::currentSink());
    s.speech->analyzer->refuseContext = true;
    s.speech->analyzer->lastWords = {"last words"};
    auto t = LocalTranscriber::make();
    const float early[] = {1, 2};
    t->append(early, 2);  // before start: dropped
    auto started = startNow(*t, {"Zov", "Halvern"});
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<TranscriberStream>>(started));
    auto stream = std::get<std::shared_ptr<TranscriberStream>>(started);
    EXPECT_EQ(recorded->matching("[local-transcriber] context rejected: context too large").size(), 1u);
    EXPECT_EQ(s.speech->settings.at(0).locale, "en-US");
    EXPECT_TRUE(s.speech->settings.at(0).volatileResults);
    EXPECT_EQ(t->inputFormat(), (platform::speech::AudioFormat{16000, 1}));

    const float samples[] = {0.1f, 0.2f, 0.3f};
    t->append(samples, 2);
    t->append(samples + 2, 1);
    EXPECT_EQ(s.speech->analyzer->fed, (std::vector<float>{0.1f, 0.2f, 0.3f}));
    s.speech->analyzer->result("hel", false);
    s.speech->analyzer->result("hello", true);
    EXPECT_EQ(nextUpdate(*stream), (TranscriberUpdate{"hel", false}));
    EXPECT_EQ(nextUpdate(*stream), (TranscriberUpdate{"hello", true}));

    t->finish();
    t->append(samples, 3);  // after finish: dropped
    EXPECT_EQ(nextUpdate(*stream), (TranscriberUpdate{"last words", true}));
    EXPECT_EQ(nextUpdate(*stream), std::nullopt);
    EXPECT_EQ(s.speech->analyzer->fedCount(), 3u);
}

TEST(LocalTranscriber, CancelEndsTheStreamWithoutTheRestAndStartFailuresComeBack) {
    {
        SpeechInstalled s;
        auto t = LocalTranscriber::make();
        auto stream = std::get<std::shared_ptr<TranscriberStream>>(startNow(*t, {}));
        EXPECT_TRUE(s.speech->analyzer->context.empty());  // no vocabulary, no context
        t->cancel();
        s.speech->analyzer->result("too late", true);
        EXPECT_EQ(nextUpdate(*stream), std::nullopt);
        EXPECT_TRUE(engine_test::eventually([&] { return s.speech->analyzer->cancelled.load(); }));
    }
    {
        SpeechInstalled s;
        platform::log::ScopedSink sink(std::make_shared<platform::log::RecordingSink>());
        auto recorded = std::static_pointer_cast<platform::log::RecordingSink>(platform::log::currentSink());
        auto t = LocalTranscriber::make();
        auto stream = std::get<std::shared_ptr<TranscriberStream>>(startNow(*t, {}));
        s.speech->analyzer->end("decoder lost");
        EXPECT_EQ(nextUpdate(*stream), std::nullopt);
        EXPECT_EQ(recorded->matching("[local-transcriber] stream ended: decoder lost").size(), 1u);
    }
    {
        SpeechInstalled s;
        s.speech->analyzer->failStart = true;
        s.speech->analyzer->format = platform::speech::AudioFormat{48000, 1};
        auto t = LocalTranscriber::make();
        auto started = startNow(*t, {});
        ASSERT_TRUE(std::holds_alternative<std::string>(started));
        EXPECT_EQ(std::get<std::string>(started), "analyzer busy");
        EXPECT_EQ(t->inputFormat(), (platform::speech::AudioFormat{48000, 1}));  // read before the start failed
        const float samples[] = {1};
        t->append(samples, 1);
        EXPECT_EQ(s.speech->analyzer->fedCount(), 0u);
    }
}

// The session with the remote service not signed in and the on-device recogniser scripted.
struct OnDeviceScene {
    OnDeviceScene() : scene("") {
        host.reply("token", std::nullopt);
        cap::setShared(std::make_shared<cap::MemoryCapture>(microphone, 48000));
        session = SystemDictation::make();
        session->engine = fake.engine;  // never seen to work: no Parakeet
        speech.speech->installed = {locale};
        logStart = logLines().size();
    }
    ~OnDeviceScene() {
        if (session) session->teardown(false);
        cap::setShared(nullptr);
    }
    bool run(const std::function<bool()>& done) {
        return dictation_test::settledRun(scene, done, 30);
    }
    bool logged(const std::string& line) {
        auto lines = logLines();
        return count({lines.begin() + static_cast<std::ptrdiff_t>(std::min(logStart, lines.size())), lines.end()}, line) > 0;
    }
    // 9,600 samples at 48 kHz of a slow sine, no two buffers alike.
    static inline const std::vector<float> microphone = [] {
        std::vector<float> out(9600);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = 0.5f * static_cast<float>(std::sin(0.002 * static_cast<double>(i)));
        return out;
    }();
    Scene scene;
    TestHost host;
    engine_test::FakeSpeech fake;
    SpeechInstalled speech;
    std::shared_ptr<SystemDictation> session;
    std::size_t logStart = 0;
    const std::string locale = LocalTranscriber::targetLocale(LocalTranscriber::currentLocale());
};

TEST(LocalTranscriber, TheSessionDictatesOnDeviceWhenTheRemoteServiceIsOut) {
    OnDeviceScene s;
    auto& analyzer = *s.speech.speech->analyzer;
    analyzer.lastWords = {"and goodbye"};
    // The microphone's samples as the analyzer's 16 kHz, in buffers of 2,048.
    std::vector<float> converted;
    MicrophoneConverter converter(48000);
    const auto& microphone = OnDeviceScene::microphone;
    for (std::size_t at = 0; at < microphone.size(); at += 2048) {
        cap::Buffer b;
        b.sampleRate = 48000;
        b.channels.emplace_back(microphone.begin() + static_cast<std::ptrdiff_t>(at),
                                microphone.begin() + static_cast<std::ptrdiff_t>(std::min(at + 2048, microphone.size())));
        const auto out = converter.convert(b);
        converted.insert(converted.end(), out.begin(), out.end());
    }
    ASSERT_GT(converted.size(), 2400u);
    // The start, the stop's end of input and the last words come back from
    // threads of their own, yet each lands at the moment it was asked for:
    // no virtual time passes waiting for them.
    const double tapped = s.scene.clock->now();
    s.session->toggle(true);
    ASSERT_TRUE(s.run([&] { return s.session->listening() && analyzer.fedCount() >= converted.size(); }));
    EXPECT_EQ(s.scene.clock->now(), tapped);
    EXPECT_TRUE(s.logged("Claude speech unavailable (Claude isn't signed in on this Mac.); using on-device"));
    EXPECT_TRUE(s.logged("started — on-device speech, style plain"));
    // What the remote start held comes first, then the same capture runs on
    // into the analyzer: every sample once, in order (the held part as the
    // 16-bit samples it was kept as).
    auto fedInOrder = [&] {
        std::lock_guard lock(analyzer.mutex);
        if (analyzer.fed.size() != converted.size()) return false;
        for (std::size_t i = 0; i < converted.size(); ++i)
            if (std::abs(analyzer.fed[i] - converted[i]) > 1.0f / 32768) return false;
        return true;
    };
    EXPECT_TRUE(fedInOrder()) << analyzer.fedCount() << " fed, " << converted.size() << " converted";
    analyzer.result("hello", false);
    analyzer.result("hello there", true);
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Hello there" && DictationInsert::queueEmpty(); }));
    const double stopped = s.scene.clock->now();
    s.session->finish();
    EXPECT_TRUE(s.logged("stop pressed — heard 11 chars, speech stream on-device"));
    ASSERT_TRUE(s.run([&] { return !s.session->finishing(); }));
    EXPECT_EQ(s.scene.clock->now(), stopped);
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Hello there and goodbye"; }));
    EXPECT_FALSE(s.logged("analyzer never finished; delivering what we have"));
    EXPECT_TRUE(fedInOrder()) << analyzer.fedCount() << " fed, " << converted.size() << " converted";
}

TEST(LocalTranscriber, AnOnDeviceStartThatFailsFallsThroughAndPreparesTheAssets) {
    struct Case {
        const char* name;
        bool failStart, noFormat, installed;
        const char* line;
    } cases[] = {
        {"analyzer cannot start", true, false, true, "on-device speech failed to start (analyzer busy); trying Parakeet"},
        {"no format", false, true, true, "on-device speech failed to start (No usable speech format.); trying Parakeet"},
        {"locale not installed", false, false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OnDeviceScene s;
        auto& analyzer = *s.speech.speech->analyzer;
        analyzer.failStart = c.failStart;
        if (c.noFormat) analyzer.format.reset();
        if (!c.installed) s.speech.speech->installed.clear();
        s.session->toggle(true);
        ASSERT_TRUE(s.run([&] { return !s.host.questions("notice").empty(); }));
        EXPECT_EQ(s.host.questions("notice")[0]["title"], "Dictation is getting ready");
        if (c.line) {
            EXPECT_TRUE(s.logged(c.line));
        }
        EXPECT_FALSE(s.logged("started — on-device speech, style plain"));
        EXPECT_FALSE(s.session->listening());
        if (!c.installed) {
            EXPECT_TRUE(engine_test::eventually([&] { return !s.speech.speech->installedNow().empty(); }));
            EXPECT_EQ(s.speech.speech->installedNow(), std::vector<std::string>{s.locale});
        }
        if (c.noFormat) {
            EXPECT_TRUE(engine_test::eventually([&] { return analyzer.cancelled.load(); }));
        }
    }
}

}  // namespace
}  // namespace zov::computer
