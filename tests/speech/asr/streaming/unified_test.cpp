// The Unified configuration, front end, decoder, windower and both
// recognisers on the stand-in executors.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/coreml/executor.hpp"
#include "speech/runtime/asr_error.hpp"
#include "speech/asr/streaming/unified/offline_manager.hpp"
#include "speech/asr/streaming/unified/streaming_manager.hpp"
#include "tests/speech/asr/streaming/fixtures.hpp"
#include "tests/speech/audio/fixtures.hpp"
#include "tests/temp_folder.hpp"

namespace zov::speech {
namespace {

using namespace testing;
using std::nullopt;
namespace cm = platform::coreml;

TEST(UnifiedConfig, DerivedValuesAndFiles) {
    struct Case {
        int chunk, right;
        std::string suffix;
        std::int64_t latency, window;
    };
    for (const auto& c : std::vector<Case>{{13, 13, "70_13_13", 2080, 122880},
                                           {7, 7, "70_7_7", 1120, 107520},
                                           {2, 2, "70_2_2", 320, 94720},
                                           {7, 1, "70_7_1", 640, 99840}}) {
        const auto config = UnifiedConfig::parakeetEnglish(70, c.chunk, c.right);
        EXPECT_EQ(config.contextSuffix(), c.suffix);
        EXPECT_EQ(config.latencyMs(), c.latency);
        EXPECT_EQ(config.windowSamples(), c.window);
    }
    const auto english = UnifiedModelFamily::parakeetEnglish();
    EXPECT_EQ(english.streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_7_1"),
              "parakeet_unified_encoder_streaming_70_7_1_int8.mlmodelc");
    EXPECT_EQ(english.streamingEncoderFile(UnifiedEncoderPrecision::fp16, "70_7_1"),
              "parakeet_unified_encoder_streaming_70_7_1.mlmodelc");
    const auto german = UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::de);
    EXPECT_EQ(german.offlineEncoderFile(UnifiedEncoderPrecision::int8), "nemotron_unified_encoder_int8.mlmodelc");
    EXPECT_EQ(german.displayName(), "Nemotron Unified ASR 0.6B (de)");
    EXPECT_EQ(UnifiedConfig(70, 13, 13, 16000, 1280, 128, 2, 640, nullopt, 10, true, german).blankIdx, 4095);
    EXPECT_EQ(UnifiedConfig(70, 13, 13, 16000, 1280, 128, 2, 640, nullopt, 10, true, english).blankIdx, 1024);
}

TEST(UnifiedMel, ValidFramesAndPerFeatureNormalisation) {
    UnifiedMelExtractor extractor(128, 122880);
    EXPECT_EQ(extractor.totalFrames(), 769);
    std::vector<float> window(122880);
    for (size_t i = 0; i < window.size(); ++i) window[i] = 0.3f * std::sin(0.37f * static_cast<float>(i));
    for (std::int64_t valid : {0, 159}) {
        auto [mel, length] = extractor.features(window, valid);
        EXPECT_EQ(length[0].int32Value(), 0);
        for (std::int64_t i = 0; i < mel.count(); i += 97) ASSERT_EQ(mel[i].doubleValue(), 0.0);
    }
    {
        auto [mel, length] = extractor.features(window, 160);
        EXPECT_EQ(length[0].int32Value(), 1);
        for (int b = 0; b < 128; ++b) ASSERT_EQ((mel[{0, b, 0}].doubleValue()), 0.0);
    }
    auto [mel, length] = extractor.features(window, 122880);
    EXPECT_EQ(length[0].int32Value(), 768);
    EXPECT_EQ(mel.shape(), (cm::Shape{1, 128, 769}));
    for (int b = 0; b < 128; b += 9) EXPECT_EQ((mel[{0, b, 768}].doubleValue()), 0.0);
}

TEST(UnifiedMel, SpeechFeaturesHaveMeanZeroAndDeviationOnePerBand) {
    TempDir dir;
    const auto raw = dir.path() / "speech.f32";
    zov::test::run(test_support::espeakNg() + " -w " + zov::test::q(dir.path() / "s.wav") + " 'the quick brown fox jumps over the lazy dog'");
    zov::test::run("sox " + zov::test::q(dir.path() / "s.wav") + " -r 16000 -c 1 -e floating-point -b 32 -t raw " +
                   zov::test::q(raw));
    auto speech = zov::test::readRawFloats(raw);
    ASSERT_GT(speech.size(), 16000u);
    const std::int64_t valid = std::min<std::int64_t>(static_cast<std::int64_t>(speech.size()), 122880);
    speech.resize(122880, 0.0f);
    UnifiedMelExtractor extractor(128, 122880);
    auto [mel, length] = extractor.features(speech, valid);
    const int frames = length[0].int32Value();
    EXPECT_EQ(frames, valid / 160);
    for (int b = 0; b < 128; ++b) {
        double sum = 0, squares = 0;
        for (int t = 0; t < frames; ++t) sum += mel[{0, b, t}].doubleValue();
        const double mean = sum / frames;
        for (int t = 0; t < frames; ++t) squares += std::pow(mel[{0, b, t}].doubleValue() - mean, 2);
        EXPECT_NEAR(mean, 0.0, 1e-3) << "band " << b;
        EXPECT_NEAR(std::sqrt(squares / (frames - 1)), 1.0, 1e-3) << "band " << b;
    }
}

TEST(UnifiedProviders, AnswerByTheirOwnRules) {
    cm::MLMultiArray a({1}, cm::MLMultiArrayDataType::int32), b({1}, cm::MLMultiArrayDataType::int32),
        h({1}, cm::MLMultiArrayDataType::float32), c({1}, cm::MLMultiArrayDataType::float32);
    UnifiedDecoderFeatureProvider d(a, b, h, c);
    EXPECT_TRUE(d.featureValue("targets")->multiArrayValue()->isIdenticalTo(a));
    EXPECT_TRUE(d.featureValue("h_in")->multiArrayValue()->isIdenticalTo(h));
    EXPECT_TRUE(d.featureValue("c_in")->multiArrayValue()->isIdenticalTo(c));
    EXPECT_TRUE(d.featureValue("anything")->multiArrayValue()->isIdenticalTo(b));
    UnifiedJointDecisionFeatureProvider j(a, b);
    EXPECT_TRUE(j.featureValue("encoder_step")->multiArrayValue()->isIdenticalTo(a));
    EXPECT_TRUE(j.featureValue("x")->multiArrayValue()->isIdenticalTo(b));
    UnifiedEncoderFeatureProvider e(a, b, nullopt);
    EXPECT_EQ(e.featureNames(), (std::set<std::string>{"mel", "mel_length"}));
    EXPECT_FALSE(e.featureValue("prompt_id"));
    EXPECT_FALSE(e.featureValue("other"));
    EXPECT_EQ(UnifiedEncoderFeatureProvider(a, b, c).featureNames().count("prompt_id"), 1u);
}

TEST(UnifiedWindower, PlansChunkStepsAndOneFinalFlush) {
    using Plan = UnifiedStreamingWindower::WindowPlan;
    UnifiedStreamingWindower w(UnifiedConfig::parakeetEnglish(70, 13, 13));
    EXPECT_FALSE(w.nextWindow(0, true));
    EXPECT_FALSE(w.finalFlushEmitted);
    EXPECT_FALSE(w.nextWindow(33279, false));
    EXPECT_EQ(w.nextWindow(33280, false), (Plan{0, 33280, 0, 13}));
    EXPECT_EQ(w.nextWindow(200000, false), (Plan{0, 49920, 0, 13}));
    for (int i = 0; i < 4; ++i) w.nextWindow(200000, false);
    EXPECT_EQ(w.consumedSamples, 116480);
    EXPECT_EQ(w.nextWindow(200000, false), (Plan{10240, 133120, 8, 13}));
    // Final: steps of a chunk until the end, that one without look-ahead.
    EXPECT_EQ(w.nextWindow(150000, true), (Plan{26880, 149760, 21, 13}));
    EXPECT_EQ(w.nextWindow(150000, true), (Plan{28160, 150000, 22, 0}));
    EXPECT_FALSE(w.nextWindow(150000, true));

    UnifiedStreamingWindower flush(UnifiedConfig::parakeetEnglish(70, 13, 13));
    flush.nextWindow(33280, false);
    EXPECT_EQ(flush.nextWindow(33280, true), (Plan{0, 33280, 0, 0}));
    EXPECT_FALSE(flush.nextWindow(33280, true));

    UnifiedStreamingWindower none(UnifiedConfig::parakeetEnglish(70, 0, 0));
    EXPECT_FALSE(none.nextWindow(1000000, false));
}

TEST(UnifiedBatchLayout, WindowStarts) {
    const UnifiedBatchLayout layout{UnifiedConfig::parakeetEnglish(70, 13, 13)};
    EXPECT_EQ(layout.windowSamples(), 239360);
    EXPECT_EQ(layout.overlapSamples(), 32000);
    struct Case {
        std::int64_t n;
        std::vector<std::int64_t> starts;
    };
    for (const auto& c : std::vector<Case>{{0, {}},
                                           {239360, {0}},
                                           {239361, {0, 207360}},
                                           {446720, {0, 207360}},
                                           {446721, {0, 207360, 414720}}})
        EXPECT_EQ(layout.chunkStarts(c.n), c.starts) << c.n;
}

// ---- Recognisers ----

struct UnifiedFixture {
    TempDir dir;
    explicit UnifiedFixture(std::function<void(tone::UnifiedSpec&)> adjust = {}) {
        tone::UnifiedSpec spec;
        if (adjust) adjust(spec);
        tone::writeUnifiedRepository(dir.path(), spec);
    }
};

// Tokens spread over `seconds`: token ids cycling 1 ... 29 (never the same
// twice in a row), each followed by a pause.
std::pair<std::vector<float>, std::vector<int>> spreadScript(int seconds) {
    std::vector<std::optional<int>> frames(static_cast<size_t>(seconds * 1000 / 80));
    std::vector<int> ids;
    int next = 1;
    for (size_t i = 3; i + 3 < frames.size(); i += 4) {
        frames[i] = next;
        ids.push_back(next);
        next = next % 29 + 1;
    }
    return {script(frames), ids};
}

TEST(StreamingUnified, HoldsBackLookAheadAndDecodesEachFrameOnce) {
    UnifiedFixture f;
    StreamingUnifiedAsrManager m(nullopt, UnifiedConfig::parakeetEnglish(70, 13, 13));
    m.loadModels(f.dir.path());
    EXPECT_EQ(m.displayName(), "Parakeet Unified 0.6B (2080ms)");
    const auto [audio, ids] = spreadScript(12);
    std::vector<std::string> partials;
    m.setPartialTranscriptCallback([&](const std::string& t) { partials.push_back(t); });
    m.appendAudio(pcm(std::span<const float>(audio.data(), 33279)));
    m.processBufferedAudio();
    EXPECT_EQ(m.processedChunks(), 0);
    m.appendAudio(pcm(std::span<const float>(audio.data() + 33279, 1)));
    m.processBufferedAudio();
    EXPECT_EQ(m.processedChunks(), 1);
    EXPECT_EQ(m.decodedFrames(), 13);
    for (size_t at = 33280; at < audio.size(); at += 160)
        m.appendAudio(pcm(std::span<const float>(audio.data() + at, std::min<size_t>(160, audio.size() - at))));
    m.processBufferedAudio();
    EXPECT_LE(m.bufferedSampleCount(), 122880u + 16640u);
    EXPECT_EQ(m.finish(), words(ids));
    EXPECT_EQ(partials.back(), words(ids));
    const auto timings = m.consumeTokenTimings();
    ASSERT_EQ(timings.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_NEAR(timings[i].startTime, (3 + 4 * i) * 0.08, 1e-9);
    EXPECT_TRUE(m.consumeTokenTimings().empty());
    // A finish after everything was planned answers no more windows.
    EXPECT_EQ(m.finish(), words(ids));
    m.reset();
    EXPECT_EQ(m.getPartialTranscript(), "");
}

TEST(StreamingUnified, Int8EncoderAskedForAllRunsOnCpuAndNeuralEngine) {
    struct Case {
        cm::MLComputeUnits asked;
        UnifiedEncoderPrecision precision;
        cm::MLComputeUnits encoder;
    };
    for (const auto& c : std::vector<Case>{
             {cm::MLComputeUnits::all, UnifiedEncoderPrecision::int8, cm::MLComputeUnits::cpuAndNeuralEngine},
             {cm::MLComputeUnits::cpuAndGPU, UnifiedEncoderPrecision::int8, cm::MLComputeUnits::cpuAndGPU},
             {cm::MLComputeUnits::all, UnifiedEncoderPrecision::fp16, cm::MLComputeUnits::all}}) {
        UnifiedFixture f([&](tone::UnifiedSpec& s) {
            s.precisionSuffix = c.precision == UnifiedEncoderPrecision::int8 ? "_int8" : "";
        });
        cm::MLModelConfiguration asked;
        asked.computeUnits = c.asked;
        StreamingUnifiedAsrManager streaming(asked, UnifiedConfig::parakeetEnglish(70, 13, 13), c.precision);
        streaming.loadModels(f.dir.path());
        EXPECT_EQ(streaming.loadedEncoderConfiguration()->computeUnits, c.encoder);
        UnifiedAsrManager offline(asked, UnifiedConfig::parakeetEnglish(70, 13, 13), c.precision);
        offline.loadModels(f.dir.path());
        EXPECT_EQ(offline.loadedEncoderConfiguration()->computeUnits, c.encoder);
        EXPECT_EQ(offline.loadedDecoderConfiguration()->computeUnits, cm::MLComputeUnits::cpuOnly);
    }
}

TEST(OfflineUnified, FortySecondsMergeWithoutSeamDropOrDuplicate) {
    UnifiedFixture f;
    UnifiedAsrManager m(nullopt, UnifiedConfig::parakeetEnglish(70, 13, 13));
    m.loadModels(f.dir.path());
    const auto [audio, ids] = spreadScript(40);
    ASSERT_EQ(UnifiedBatchLayout{m.config()}.chunkStarts(static_cast<std::int64_t>(audio.size())),
              (std::vector<std::int64_t>{0, 207360, 414720}));
    auto result = m.transcribeWithTimings(audio);
    EXPECT_EQ(result.text, words(ids));
    ASSERT_EQ(result.tokenTimings.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_NEAR(result.tokenTimings[i].startTime, (3 + 4 * i) * 0.08, 0.081);
    // Through the streaming interface: buffered until finish.
    std::string called;
    m.setPartialTranscriptCallback([&](const std::string& t) { called = t; });
    m.appendAudio(pcm(audio));
    m.processBufferedAudio();
    EXPECT_EQ(m.getPartialTranscript(), "");
    EXPECT_EQ(m.finish(), words(ids));
    EXPECT_EQ(called, words(ids));
    EXPECT_EQ(m.finish(), "");
    const auto empty = m.transcribeDetailed({});
    EXPECT_EQ(empty.text, "");
    EXPECT_FLOAT_EQ(empty.confidence, 0.1f);
    EXPECT_EQ(empty.duration, 0.0);
}

TEST(OfflineUnified, TokenTimingsRules) {
    const Vocabulary v{{1, "\xE2\x96\x81" "a"}, {2, "b"}};
    const auto t = UnifiedAsrManager::tokenTimings({{1, 5, 0.9f, 0}, {2, 5, 0.8f, 0}, {9, 6, 1, 0}, {2, 20, 1, 0}},
                                                   0.08, v, 1.0);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].token, " a");
    EXPECT_DOUBLE_EQ(t[0].endTime, t[0].startTime);
    EXPECT_DOUBLE_EQ(t[2].startTime, 1.6);
    EXPECT_DOUBLE_EQ(t[2].endTime, 1.6);
}

TEST(UnifiedRecognisers, FailuresAndUnloadedUse) {
    StreamingUnifiedAsrManager s(nullopt, UnifiedConfig::parakeetEnglish(70, 13, 13));
    EXPECT_THROW(s.processBufferedAudio(), ASRError);
    EXPECT_THROW(s.finish(), ASRError);
    UnifiedAsrManager o(nullopt, UnifiedConfig::parakeetEnglish(70, 13, 13));
    EXPECT_THROW(o.transcribe(std::vector<float>(100)), ASRError);

    UnifiedFixture f([](tone::UnifiedSpec& spec) {
        spec.knobs["parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc"] = {{"drop_output", "encoder"},
                                                                                   {"drop_output_at", "2"}};
    });
    s.loadModels(f.dir.path());
    const auto [audio, ids] = spreadScript(6);
    s.appendAudio(pcm(audio));
    try {
        s.processBufferedAudio();
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(std::string(e.what()), "ASR processing failed: Unified encoder failed to produce output");
    }
    // As the recogniser is written, the failed window is not retried: the
    // next call goes on with the two windows after it.
    s.processBufferedAudio();
    EXPECT_EQ(s.processedChunks(), 3);
    s.cleanup();
    EXPECT_THROW(s.processBufferedAudio(), ASRError);
}

}  // namespace
}  // namespace zov::speech
