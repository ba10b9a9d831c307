// The dictation engine in-process: stand-in models from a loopback hub (the
// tone recogniser and energy voice activity as plugins, tone CTC models
// registered here), live utterances, cancel, vocabulary and file requests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "dictation_fixture.hpp"
#include "platform/coreml/executor.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/cli/dictation_engine.hpp"

namespace zov::speech::cli {
namespace {

namespace fs = std::filesystem;
namespace d = zov::test::dictation;

void loadPluginsOnce() {
    static const bool loaded = [] {
        const std::string list = d::pluginPath("tdt_tone_executors") + ":" + d::pluginPath("energy_vad");
        ::setenv("ZOV_COREML_PLUGINS", list.c_str(), 1);
        platform::coreml::loadExecutorPlugins();
        return true;
    }();
    (void)loaded;
}

class EngineTest : public ::testing::Test {
protected:
    test::TestHub hub;
    test::HubEnvironment env{hub};
    std::optional<std::string> oldHome;
    std::vector<JSONObject> lines;
    std::mutex linesMutex;  // progress may come from the download's threads
    Engine::Emitter capture = [this](const JSONObject& o) {
        std::lock_guard lock(linesMutex);
        lines.push_back(o);
    };

    void SetUp() override {
        loadPluginsOnce();
        zov::speech::testing::registerToneCtcExecutors();
        if (const char* h = std::getenv("HOME")) oldHome = h;
        ::setenv("HOME", (env.root() / "home").c_str(), 1);
        d::publishRecogniser(hub);
        d::publishVoiceActivity(hub);
        VocabularyRescorer::Config::resetCachedDefaultsForTesting();
    }
    void TearDown() override {
        zov::speech::testing::unregisterToneCtcExecutors();
        if (oldHome) ::setenv("HOME", oldHome->c_str(), 1);
        else ::unsetenv("HOME");
    }

    std::vector<std::string> texts(const std::string& type) const {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l["type"] == type) out.push_back(l.contains("text") ? l["text"].get<std::string>() : l["message"].get<std::string>());
        return out;
    }

    static void feedInSteps(Engine& engine, const std::vector<float>& audio, std::size_t from = 0,
                            std::size_t to = std::string::npos) {
        to = std::min(to, audio.size());
        for (std::size_t i = from; i < to; i += 4096)
            engine.feed(std::vector<float>(audio.begin() + static_cast<long>(i),
                                           audio.begin() + static_cast<long>(std::min(to, i + 4096))));
    }

    fs::path writeWav(const std::vector<float>& audio, const std::string& name) {
        const fs::path p = env.root() / name;
        const auto bytes = AudioWAV::data(audio, 16000, false);
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
        return p;
    }
};

TEST_F(EngineTest, PrepareWithAnUnusableVocabularyFailsNamingItThenRecoversOnceMended) {
    const speech::Repo repo = speech::AsrModelVersion(speech::AsrModelVersion::v3).repo();
    const std::string path = (repo.subPath() ? *repo.subPath() + "/" : "") + "parakeet_vocab.json";
    const std::string sound = hub.content(repo.remotePath(), path);
    hub.changeFile(repo.remotePath(), path, R"({"-3": "a", "99999999999": "b"})");
    Engine engine(capture);
    try {
        engine.prepare();
        ADD_FAILURE() << "prepared";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Vocabulary parakeet_vocab.json holds the negative token id -3"),
                  std::string::npos)
            << e.what();
    }
    // The hub's copy mended: the next prepare fetches it and serves.
    hub.changeFile(repo.remotePath(), path, sound);
    engine.prepare();
    lines.clear();
    engine.start({});
    feedInSteps(engine, d::twoPhrases());
    EXPECT_EQ(texts("final"), (std::vector<std::string>{d::kFirstPhrase, d::kSecondPhrase}));
}

TEST_F(EngineTest, TwoPhrasesGivePartialsAndTwoFinals) {
    Engine engine(capture);
    engine.start({});
    ASSERT_FALSE(lines.empty());
    for (const auto& l : lines) {
        EXPECT_EQ(l["type"], "progress");
        EXPECT_GE(l["fraction"].get<double>(), 0.0);
        EXPECT_LE(l["fraction"].get<double>(), 1.0);
    }
    lines.clear();
    feedInSteps(engine, d::twoPhrases());
    EXPECT_EQ(texts("final"), (std::vector<std::string>{d::kFirstPhrase, d::kSecondPhrase}));
    const auto partials = texts("partial");
    ASSERT_GE(partials.size(), 2u);
    for (std::size_t i = 0; i < partials.size(); ++i) {
        EXPECT_FALSE(partials[i].empty());
        if (i > 0) {
            EXPECT_NE(partials[i], partials[i - 1]);
        }
    }
    EXPECT_EQ(d::kFirstPhrase.rfind(partials.front(), 0), 0u) << partials.front();
    EXPECT_LT(engine.pendingSamples(), 4096u);
    EXPECT_FALSE(engine.speaking());
    // Finishing in silence adds nothing; finishing twice neither.
    lines.clear();
    engine.finish();
    engine.finish();
    EXPECT_TRUE(texts("final").empty());
    EXPECT_EQ(engine.finals().size(), 2u);
}

TEST_F(EngineTest, FinishInMidSpeechClosesTheUtterance) {
    Engine engine(capture);
    engine.start({});
    auto audio = d::silence(2 * 1280);
    d::append(audio, d::speak("see you soon"));
    engine.feed(audio);  // the last samples wait for a whole step
    EXPECT_EQ(engine.pendingSamples(), audio.size() % 4096);
    EXPECT_TRUE(engine.speaking());
    engine.finish();
    EXPECT_EQ(texts("final"), std::vector<std::string>{"see you soon"});
    EXPECT_EQ(engine.pendingSamples(), 0u);
}

TEST_F(EngineTest, CancelDropsTheUtteranceAndTheRestOfThatSpeech) {
    Engine engine(capture);
    engine.start({});
    const auto audio = d::twoPhrases();
    feedInSteps(engine, audio, 0, 5 * 4096);
    EXPECT_TRUE(engine.speaking());
    engine.cancel();
    EXPECT_FALSE(engine.speaking());
    EXPECT_EQ(engine.utteranceSamples(), 0u);
    feedInSteps(engine, audio, 5 * 4096);
    EXPECT_EQ(texts("final"), std::vector<std::string>{d::kSecondPhrase});
}

TEST_F(EngineTest, AudioBeforeStartIsDroppedAndStartDropsAnOpenUtterance) {
    Engine engine(capture);
    engine.feed(d::twoPhrases());
    engine.finish();
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(engine.consumed(), 0);

    engine.start({});
    feedInSteps(engine, d::twoPhrases(), 0, 4 * 4096);
    EXPECT_TRUE(engine.speaking());
    engine.start({});
    EXPECT_FALSE(engine.speaking());
    EXPECT_EQ(engine.consumed(), 0);
    engine.finish();
    EXPECT_TRUE(texts("final").empty());
}

TEST_F(EngineTest, VocabularyMendsAFinalAndSessionsFollowTheList) {
    d::publishCtc(hub);
    Engine engine(capture);
    auto audio = d::silence(2 * 1280);
    d::append(audio, d::speak("kubernetes", 1));
    d::append(audio, d::silence(24000));

    engine.start({});
    feedInSteps(engine, audio);
    EXPECT_EQ(texts("final"), std::vector<std::string>{"cubernetes"});
    EXPECT_FALSE(engine.hasCtcModels());

    lines.clear();
    engine.start({" Kubernetes\t", "AI", "gRPC"});
    ASSERT_TRUE(engine.hasBoosting());
    const VocabularyBoostingSession* session = engine.boostingSession();
    ASSERT_EQ(session->vocabulary().terms.size(), 2u);
    EXPECT_EQ(session->vocabulary().terms[0].text, "Kubernetes");
    EXPECT_EQ(session->vocabulary().terms[1].text, "gRPC");
    EXPECT_EQ(session->thresholds().cbw, 2.0f);
    EXPECT_EQ(session->thresholds().minSimilarity, 0.6f);
    feedInSteps(engine, audio);
    EXPECT_EQ(texts("final"), std::vector<std::string>{"Kubernetes"});
    EXPECT_EQ(texts("log"), std::vector<std::string>{"vocabulary: \"cubernetes\" \xE2\x86\x92 \"Kubernetes\""});
    // Partials are never boosted.
    for (const auto& p : texts("partial")) EXPECT_EQ(p.find("Kubernetes"), std::string::npos);

    // The same list in another order, with duplicates and short terms: same session.
    engine.start({"gRPC", "Kubernetes", "Kubernetes", "abc"});
    EXPECT_EQ(engine.boostingSession(), session);
    // Another list: a new session; an empty one: none, the CTC models stay.
    engine.start({"Kubernetes"});
    EXPECT_NE(engine.boostingSession(), nullptr);
    engine.start({});
    EXPECT_FALSE(engine.hasBoosting());
    EXPECT_TRUE(engine.hasCtcModels());
}

TEST_F(EngineTest, VocabularyModelsThatFailedAreTriedAgainAtTheNextStart) {
    Engine engine(capture);
    engine.start({"Kubernetes"});
    EXPECT_FALSE(engine.hasBoosting());
    const auto logs = texts("log");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].rfind("vocabulary boosting unavailable: ", 0), 0u) << logs[0];
    EXPECT_EQ(lines.back()["type"], "log");

    d::publishCtc(hub);
    lines.clear();
    engine.start({"Kubernetes"});
    EXPECT_TRUE(engine.hasBoosting());
    EXPECT_TRUE(texts("log").empty());
}

TEST_F(EngineTest, FileRequests) {
    Engine engine(capture);
    const auto audio = d::twoPhrases();
    const fs::path wav = writeWav(audio, "two.wav");

    const JSONObject sim = engine.simulate(wav.string(), {});
    EXPECT_EQ(sim["type"], "result");
    EXPECT_EQ(sim["finals"], (std::vector<std::string>{d::kFirstPhrase, d::kSecondPhrase}));
    EXPECT_EQ(sim["text"], d::kFirstPhrase + " " + d::kSecondPhrase);
    EXPECT_GE(sim["secs"].get<double>(), 0.0);
    EXPECT_EQ(texts("final"), (std::vector<std::string>{d::kFirstPhrase, d::kSecondPhrase}));

    const JSONObject para = engine.paragraphs(wav.string());
    EXPECT_EQ(para["type"], "paragraphs");
    EXPECT_DOUBLE_EQ(para["durationSec"].get<double>(), static_cast<double>(audio.size()) / 16000);
    ASSERT_EQ(para["paragraphs"].size(), 2u);  // the pause between the phrases is over 1.2 s
    EXPECT_EQ(para["paragraphs"][0]["text"], d::kFirstPhrase);
    EXPECT_EQ(para["paragraphs"][1]["text"], d::kSecondPhrase);
    EXPECT_NEAR(para["paragraphs"][0]["start"].get<double>(), 0.16, 0.09);
    EXPECT_LT(para["paragraphs"][0]["end"].get<double>(), para["paragraphs"][1]["start"].get<double>() - 1.2);

    const JSONObject shortFile = engine.paragraphs(writeWav(d::silence(5000), "short.wav").string());
    EXPECT_EQ(shortFile.dump(), R"({"type":"paragraphs","paragraphs":[],"durationSec":0.3125})");

    const JSONObject whole = engine.transcribeFile(writeWav(d::speak("see you"), "half.wav").string(), {});
    EXPECT_EQ(whole["type"], "result");
    EXPECT_EQ(whole["text"], "see you");  // under a second: padded to one

    // Over 15 s: the recogniser's long-audio path.
    std::vector<float> longer = audio;
    for (int i = 0; i < 3; ++i) d::appendAfterPause(longer, d::speak(d::kSecondPhrase));
    d::append(longer, d::silence(16000));
    ASSERT_GT(longer.size(), 240000u);
    const JSONObject longParagraphs = engine.paragraphs(writeWav(longer, "long.wav").string());
    ASSERT_EQ(longParagraphs["paragraphs"].size(), 5u) << longParagraphs.dump();
    EXPECT_EQ(longParagraphs["paragraphs"][4]["text"], d::kSecondPhrase);

    EXPECT_THROW(engine.paragraphs((env.root() / "missing.wav").string()), std::exception);
    const JSONObject silent = engine.simulate(writeWav(d::silence(10000), "silent.wav").string(), {});
    EXPECT_EQ(silent["text"], "");
    EXPECT_TRUE(silent["finals"].empty());
}

}  // namespace
}  // namespace zov::speech::cli
