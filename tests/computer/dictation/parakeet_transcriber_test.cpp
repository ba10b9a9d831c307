// The speech engine client against a scripted stand-in for zov-speech: a
// small shell program made by the test that records each request line and
// answers with the snippet the test wrote for that op.
#include "computer/core/dictation_log.hpp"
#include "computer/dictation/parakeet_transcriber.hpp"
#include "platform/base/util.hpp"
#include "platform/defaults/defaults.hpp"

#include "tests/computer/dictation/fake_speech.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace zov::computer {
namespace {

using namespace engine_test;

const fs::path home = zov::test_support::processHome("zov-engine");

// Every update of a stream up to its end.
std::vector<TranscriberUpdate> drain(TranscriberStream& stream) {
    std::vector<TranscriberUpdate> out;
    for (;;) {
        std::promise<std::optional<TranscriberUpdate>> p;
        stream.next([&](std::optional<TranscriberUpdate> u) { p.set_value(std::move(u)); });
        auto u = p.get_future().get();
        if (!u) return out;
        out.push_back(*u);
    }
}

bool logHas(const std::string& text) {
    DictationLog::flush();
    return readAll(DictationLog::fileURL()).find(text) != std::string::npos;
}

TEST(SpeechEngine, FirstDictationStartsTheChildAndLaterOnesStreamThroughIt) {
    FakeSpeech fake;
    EXPECT_EQ(fake.ready(), nullptr);  // never seen to work: none at once, child started
    ASSERT_TRUE(eventually([&] { return fake.engine->isReady(); }));
    EXPECT_TRUE(eventually([&] { return fake.scheduler.live(900.0) == 1; }));  // after the default and the log
    EXPECT_TRUE(fake.defaults->boolean("speechEngineInstalled"));
    EXPECT_TRUE(logHas("speech engine ready (Parakeet)"));

    // Replies cut across reads, junk between them, text missing or not text.
    fake.on("audio",
            "printf '{\"type\":\"par'; sleep 0.05; printf 'tial\",\"text\":\"he\"}\\n\\nnot json\\n[1]\\n'\n"
            "printf '{\"no\":1}\\n{\"type\":5}\\n{\"type\":\"progress\",\"fraction\":0.5}\\n{\"type\":\"partial\"}\\n'\n"
            "printf '{\"type\":\"final\",\"text\":7}\\n{\"type\":\"final\",\"text\":\"hello\"}\\n'");
    fake.on("finish", "echo '{\"type\":\"done\"}'");
    auto t = fake.ready();
    ASSERT_NE(t, nullptr);
    auto stream = t->start({"Zov", "Halvern"});
    EXPECT_EQ(fake.scheduler.live(900.0), 0);  // begin cancels the idle stop
    const float samples[3] = {0.5f, -1.0f, 0.25f};
    t->append(samples, 0);  // nothing for an empty buffer
    t->append(samples, 3);
    t->finish();
    EXPECT_EQ(drain(*stream), (std::vector<TranscriberUpdate>{{"he", false}, {"", false}, {"", true}, {"hello", true}}));
    EXPECT_TRUE(eventually([&] { return fake.scheduler.live(900.0) == 1; }));  // "done" arms it again
    EXPECT_FALSE(fake.engine->hasHandler());

    ASSERT_TRUE(fake.requestCount(4));
    auto r = fake.requests();
    EXPECT_EQ(r[0], json({{"op", "prepare"}}));
    EXPECT_EQ(r[1], json({{"op", "start"}, {"vocabulary", {"Zov", "Halvern"}}}));
    EXPECT_EQ(r[2]["op"], "audio");
    EXPECT_EQ(r[2]["pcm"], base64Encode(std::string_view(reinterpret_cast<const char*>(samples), 12)));
    EXPECT_EQ(r[3], json({{"op", "finish"}}));
}

TEST(SpeechEngine, ErrorsEndTheDictationOrAnswerTheirFileRequest) {
    FakeSpeech fake;
    auto t = fake.readyTranscriber();
    ASSERT_NE(t, nullptr);
    fake.on("paragraphs",
            "printf '{\"type\":\"error\",\"message\":\"no file\",\"id\":\"%s\"}\\n' \"$id\"\n"
            "echo '{\"type\":\"partial\",\"text\":\"still\"}'");
    fake.on("finish", "echo '{\"type\":\"error\",\"id\":null}'");
    auto stream = t->start({});
    std::promise<std::optional<json>> file;
    fake.engine->paragraphs("/missing.wav", [&](std::optional<json> reply) { file.set_value(reply); });
    EXPECT_EQ(file.get_future().get(), std::nullopt);
    t->finish();
    EXPECT_EQ(drain(*stream), (std::vector<TranscriberUpdate>{{"still", false}}));
    EXPECT_TRUE(logHas("speech engine (file): no file"));
    EXPECT_TRUE(logHas("speech engine: error"));
    EXPECT_TRUE(fake.engine->isReady());  // the child keeps running

    fake.on("paragraphs", "printf '{\"type\":\"paragraphs\",\"paragraphs\":[],\"duration\":1.5,\"id\":\"%s\"}\\n' \"$id\"");
    std::promise<std::optional<json>> second;
    fake.engine->paragraphs("/a.wav", [&](std::optional<json> reply) { second.set_value(reply); });
    auto reply = second.get_future().get();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["duration"], 1.5);
}

TEST(SpeechEngine, AFailedPrepareEndsTheChildSoTheNextWarmStartsAfresh) {
    FakeSpeech fake;
    fake.on("prepare", "echo '{\"type\":\"error\",\"message\":\"no models\"}'");
    fake.engine->warm();
    ASSERT_TRUE(fake.requestCount(1));
    ASSERT_TRUE(eventually([&] { return !fake.engine->childPid() && !fake.engine->isWarming(); }));
    EXPECT_TRUE(logHas("speech engine: no models"));
    fake.on("prepare", "echo '{\"type\":\"ready\"}'");
    fake.engine->warm();
    ASSERT_TRUE(eventually([&] { return fake.engine->isReady(); }));
    EXPECT_EQ(fake.requests().size(), 2u);
}

TEST(SpeechEngine, TheChildsEndEndsTheDictationAndTheNextOneStartsANewChild) {
    FakeSpeech fake;
    auto t = fake.readyTranscriber();
    ASSERT_NE(t, nullptr);
    auto stream = t->start({});
    const auto first = *fake.engine->childPid();
    ::kill(first, SIGKILL);
    EXPECT_TRUE(drain(*stream).empty());
    EXPECT_FALSE(fake.engine->isReady());
    auto again = fake.readyTranscriber();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(*fake.engine->childPid(), first);
}

TEST(SpeechEngine, AWaitForAChildStillLoadingTimesOut) {
    FakeSpeech fake;
    fake.defaults->set("speechEngineInstalled", true);
    fake.on("prepare", ":");  // never ready
    std::promise<std::shared_ptr<ParakeetTranscriber>> p;
    ParakeetTranscriber::ready([&](std::shared_ptr<ParakeetTranscriber> t) { p.set_value(t); }, fake.engine);
    ASSERT_TRUE(fake.requestCount(1));
    EXPECT_EQ(fake.scheduler.fire(2.0), 1);
    EXPECT_EQ(p.get_future().get(), nullptr);
    EXPECT_TRUE(fake.engine->isWarming());  // still starting: warm() does not launch twice
    fake.engine->warm();
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(SpeechEngine, TheIdleStopSparesABusyEngineAndCancelEndsTheStream) {
    FakeSpeech fake;
    auto t = fake.readyTranscriber();
    ASSERT_NE(t, nullptr);
    auto stream = t->start({});
    fake.engine->scheduleIdleStop();
    EXPECT_EQ(fake.scheduler.fire(900.0), 1);
    EXPECT_TRUE(fake.engine->childPid());  // a dictation is installed
    t->cancel();
    EXPECT_TRUE(drain(*stream).empty());  // no "done" needed
    ASSERT_TRUE(fake.requestCount(3));
    EXPECT_EQ(fake.requests().back(), json({{"op", "cancel"}}));
    EXPECT_EQ(fake.scheduler.fire(900.0), 1);
    EXPECT_TRUE(eventually([&] { return !fake.engine->childPid(); }));
}

TEST(SpeechEngine, NoProgramMeansNoEngine) {
    SpeechEngine::Options options;
    options.binaryURL = [] { return std::optional<fs::path>(home / "nowhere" / "zov-speech"); };
    auto engine = SpeechEngine::make(options);
    EXPECT_FALSE(engine->supported());
    std::promise<std::shared_ptr<ParakeetTranscriber>> p;
    ParakeetTranscriber::ready([&](std::shared_ptr<ParakeetTranscriber> t) { p.set_value(t); }, engine);
    EXPECT_EQ(p.get_future().get(), nullptr);
    EXPECT_FALSE(engine->isWarming());
}

}  // namespace
}  // namespace zov::computer
