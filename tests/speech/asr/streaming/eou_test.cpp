// The end-of-utterance recogniser on the stand-in executors.
#include <gtest/gtest.h>

#include <memory>

#include "platform/log/log.hpp"
#include "speech/asr/config.hpp"
#include "speech/runtime/environment.hpp"
#include "speech/asr/streaming/eou_asr_manager.hpp"
#include "tests/speech/asr/streaming/fixtures.hpp"

namespace zov::speech {
namespace {

using namespace testing;
using std::nullopt;

struct EouFixture {
    TempDir dir;
    tone::EouSpec spec;
    std::unique_ptr<StreamingEouAsrManager> manager;

    EouFixture(StreamingChunkSize size, int window, int debounce = 1280,
               std::function<void(tone::EouSpec&)> adjust = {}) {
        spec = tone::eouSpec(window);
        if (adjust) adjust(spec);
        tone::writeEouRepository(dir.path(), spec);
        manager = std::make_unique<StreamingEouAsrManager>(platform::coreml::MLModelConfiguration{}, size, debounce);
        manager->loadModels(dir.path());
    }
};

TEST(StreamingEou, EachGeometryDecodesTheToneScriptWithFrameTimes) {
    struct Case {
        StreamingChunkSize size;
        int window;
        std::string name;
    };
    // Frames: silence, 5, 6, silence, 7, 8, silence, silence (8 x 80 ms).
    const auto audio = script({nullopt, 5, 6, nullopt, 7, 8, nullopt, nullopt});
    for (const auto& c : std::vector<Case>{{StreamingChunkSize::ms160, 160, "Parakeet EOU 120M (160ms)"},
                                           {StreamingChunkSize::ms320, 320, "Parakeet EOU 120M (630ms)"},
                                           {StreamingChunkSize::ms1280, 1280, "Parakeet EOU 120M (1280ms)"}}) {
        SCOPED_TRACE(c.name);
        EouFixture f(c.size, c.window);
        EXPECT_EQ(f.manager->displayName(), c.name);
        std::vector<std::string> partials;
        f.manager->setPartialTranscriptCallback([&](const std::string& t) { partials.push_back(t); });
        f.manager->appendAudio(pcm(audio));
        f.manager->processBufferedAudio();
        EXPECT_LT(f.manager->pendingSampleCount(), static_cast<size_t>(c.size.chunkSamples()));
        const std::vector<std::int64_t> all{80, 160, 320, 400};
        const auto times = f.manager->getTokenTimestampsMs();
        EXPECT_EQ(times, std::vector<std::int64_t>(all.begin(), all.begin() + static_cast<long>(times.size())));
        EXPECT_EQ(f.manager->finish(), "w5 w6 w7 w8");
        ASSERT_FALSE(partials.empty());
        EXPECT_EQ(partials.back(), "w5 w6 w7 w8");
        EXPECT_TRUE(f.manager->getTokenTimestampsMs().empty());
    }
}

TEST(StreamingEou, TimestampsAndRawPiecesFollowTheTokens) {
    EouFixture f(StreamingChunkSize::ms320, 320, 1280, [](tone::EouSpec& s) { s.vocabulary.erase(7); });
    f.manager->appendAudio(pcm(script({nullopt, 5, 6, nullopt, 7, 8, nullopt, nullopt})));
    f.manager->processBufferedAudio();
    f.manager->injectSilence(0.1);
    f.manager->injectSilence(-1);
    // finish() decodes every whole window first, then the padded rest.
    EXPECT_EQ(f.manager->pendingSampleCount(), 5120u + 1600u);
    const auto timestamps = f.manager->getTokenTimestampsMs();
    EXPECT_EQ(timestamps, (std::vector<std::int64_t>{80, 160}));
    f.manager->processBufferedAudio();
    EXPECT_EQ(f.manager->getTokenTimestampsMs(), (std::vector<std::int64_t>{80, 160}));
    EXPECT_EQ(f.manager->finish(), "w5 w6 w8");
}

TEST(StreamingEou, RawPiecesNameUnknownIds) {
    EouFixture f(StreamingChunkSize::ms1280, 1280, 1280, [](tone::EouSpec& s) { s.vocabulary.erase(7); });
    f.manager->appendAudio(pcm(script({5, 7, 8})));
    f.manager->appendAudio(pcm(std::vector<float>(20480, 0.0f)));
    f.manager->processBufferedAudio();
    EXPECT_EQ(f.manager->getRawTokenStrings(),
              (std::vector<std::string>{"\xE2\x96\x81w5", "<id:7>", "\xE2\x96\x81w8"}));
    EXPECT_EQ(f.manager->getTokenTimestampsMs(), (std::vector<std::int64_t>{0, 80, 160}));
    EXPECT_EQ(f.manager->getPartialTranscript(), "w5 w8");
}

// 28 frames (seven 320 ms steps): tokens, the end-of-utterance tone in the
// second window, then silence.
std::vector<float> utteranceThenSilence(std::optional<int> laterToken = nullopt) {
    std::vector<std::optional<int>> frames(28);
    frames[1] = 5;
    frames[2] = 6;
    frames[4] = 30;
    if (laterToken) frames[12] = *laterToken;
    return script(frames);
}

TEST(StreamingEou, EndOfUtteranceIsConfirmedOnceAfterTheDebounce) {
    struct Case {
        int debounce;
        std::vector<std::int64_t> eouMs;
    };
    for (const auto& c : std::vector<Case>{{1280, {1920}}, {0, {640}}}) {
        SCOPED_TRACE(c.debounce);
        EouFixture f(StreamingChunkSize::ms320, 320, c.debounce);
        std::vector<std::string> confirmed;
        f.manager->setEouCallback([&](const std::string& t) { confirmed.push_back(t); });
        f.manager->appendAudio(pcm(utteranceThenSilence()));
        f.manager->processBufferedAudio();
        EXPECT_TRUE(f.manager->eouDetected());
        EXPECT_EQ(f.manager->getEouTimestampsMs(), c.eouMs);
        EXPECT_EQ(confirmed, std::vector<std::string>{"w5 w6"});
        // Another sighting adds nothing until reset.
        f.manager->appendAudio(pcm(script({nullopt, nullopt, nullopt, nullopt, 30, nullopt, nullopt, nullopt,
                                           nullopt, nullopt, nullopt, nullopt})));
        f.manager->processBufferedAudio();
        EXPECT_EQ(f.manager->getEouTimestampsMs().size(), 1u);
        f.manager->reset();
        EXPECT_FALSE(f.manager->eouDetected());
    }
}

TEST(StreamingEou, ATokenCancelsThePendingEndOfUtterance) {
    EouFixture f(StreamingChunkSize::ms320, 320);
    f.manager->appendAudio(pcm(utteranceThenSilence(7)));
    f.manager->processBufferedAudio();
    EXPECT_FALSE(f.manager->eouDetected());
    EXPECT_TRUE(f.manager->getEouTimestampsMs().empty());
    EXPECT_EQ(f.manager->getPartialTranscript(), "w5 w6 w7");
}

TEST(StreamingEou, FusedModelOnlyForExactlyOne) {
    struct Case {
        std::optional<std::string> value;
        bool fusedBundle;
        std::string logged;
    };
    for (const auto& c : std::vector<Case>{{"1", true, "PEXLA_EOU_FUSED=1: using fused decoder+joint_decision"},
                                           {"1", false, "not found in"},
                                           {"true", true, ""},
                                           {"01", true, ""}}) {
        SCOPED_TRACE(c.value.value_or("unset"));
        auto sink = std::make_shared<platform::log::RecordingSink>();
        platform::log::ScopedSink scoped(sink);
        AsrEnvironment::ScopedOverride env("PEXLA_EOU_FUSED", c.value);
        EouFixture f(StreamingChunkSize::ms1280, 1280, 1280, [&](tone::EouSpec& s) {
            s.fused = c.fusedBundle;
            // The fused stand-in fails if it is ever asked while the reference path is expected.
            if (c.logged.find("using fused") == std::string::npos)
                s.knobs["decoder_joint_decision_fused.mlmodelc"] = {{"fail_at", "1"}};
        });
        f.manager->appendAudio(pcm(script({5, 6})));
        EXPECT_EQ(f.manager->finish(), "w5 w6");
        if (!c.logged.empty()) {
            EXPECT_FALSE(sink->matching(c.logged).empty());
        }
        EXPECT_TRUE(sink->matching("using fused").empty() == (c.logged.find("using fused") == std::string::npos));
    }
}

TEST(StreamingEou, AFailingWindowLeavesNothingBehindAndIsRetriedOnce) {
    struct Case {
        std::string file;
        tone::Knobs knobs;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {"streaming_encoder.mlmodelc", {{"drop_output", "encoded_output"}, {"drop_output_at", "2"}},
              "ASR processing failed: Missing encoder output"},
             {"joint_decision.mlmodelc", {{"fail_at", "9"}}, "stand-in prediction 9 failed"},
             {"decoder.mlmodelc", {{"drop_output", "h_out"}, {"drop_output_at", "9"}},
              "RNNT decoder missing expected output: h_out"}}) {
        SCOPED_TRACE(c.file);
        EouFixture f(StreamingChunkSize::ms320, 320, 1280, [&](tone::EouSpec& s) { s.knobs[c.file] = c.knobs; });
        f.manager->appendAudio(pcm(script({nullopt, 5, 6, nullopt, 7, 8, 9, 10, 11, 12, nullopt, nullopt, nullopt})));
        std::string error;
        try {
            f.manager->processBufferedAudio();
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.message);
        const auto chunks = f.manager->processedChunks();
        const auto pending = f.manager->pendingSampleCount();
        const auto text = f.manager->getPartialTranscript();
        f.manager->processBufferedAudio();
        EXPECT_GT(f.manager->processedChunks(), chunks);
        EXPECT_LT(f.manager->pendingSampleCount(), pending);
        EXPECT_EQ(f.manager->finish(), "w5 w6 w7 w8 w9 w10 w11 w12") << "before the retry: " << text;
    }
}

TEST(StreamingEou, DecodingBeforeLoadingAndAfterCleanup) {
    StreamingEouAsrManager m;
    EXPECT_EQ(m.eouDebounceMs(), 1280);
    m.appendAudio(pcm(std::vector<float>(3000, 0.0f)));
    try {
        m.processBufferedAudio();
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(std::string(e.what()), "AsrManager not initialized. Call initialize() first.");
    }
    m.reset();
    EXPECT_EQ(m.finish(), "");

    EouFixture f(StreamingChunkSize::ms160, 160);
    f.manager->cleanup();
    f.manager->appendAudio(pcm(std::vector<float>(3000, 0.0f)));
    EXPECT_THROW(f.manager->processBufferedAudio(), ASRError);
}

TEST(StreamingEou, ACallbackMayCallBackIn) {
    EouFixture f(StreamingChunkSize::ms160, 160);
    std::vector<std::string> seen;
    f.manager->setPartialTranscriptCallback([&](const std::string& t) {
        seen.push_back(t + "|" + f.manager->getPartialTranscript());
        f.manager->processBufferedAudio();
    });
    f.manager->appendAudio(pcm(script({5, 6, nullopt, nullopt})));
    f.manager->processBufferedAudio();
    EXPECT_EQ(seen, (std::vector<std::string>{"w5|w5", "w5 w6|w5 w6"}));
}

}  // namespace
}  // namespace zov::speech
