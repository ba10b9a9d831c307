// The multilingual recogniser on the stand-in executors: decoding on every
// folder layout, languages and the forced prefix, the lifecycle, failures.
#include <gtest/gtest.h>

#include <thread>

#include "platform/coreml/capabilities.hpp"
#include "platform/log/log.hpp"
#include "speech/asr/config.hpp"
#include "speech/runtime/environment.hpp"
#include "tests/speech/asr/multilingual/fixtures.hpp"
#include "tests/speech/audio/fixtures.hpp"

namespace zov::speech {
namespace {

using namespace testing;
namespace cm = platform::coreml;
using std::nullopt;

struct Layout {
    std::string name;
    std::function<void(tone::MultilingualBundleSet&)> adjust;
    std::optional<cm::OperatingSystemVersion> os;
};

std::vector<Layout> layouts() {
    auto models = [](std::set<std::string> m) { return [m](tone::MultilingualBundleSet& s) { s.models = m; }; };
    return {
        {"bare decoder and joint", models({"decoder", "joint"}), nullopt},
        {"fused decoder_joint", models({"decoder_joint"}), nullopt},
        {"arg-max fused", models({"decoder_joint_argmax"}), nullopt},
        {"pre-projected fused", models({"decoder_joint_noencproj"}), nullopt},
        {"stateful encoder", [](tone::MultilingualBundleSet& s) { s.statefulEncoder = true; }, nullopt},
        {"stateful encoder on 14", [](tone::MultilingualBundleSet& s) { s.statefulEncoder = true; },
         cm::OperatingSystemVersion{14, 0, 0}},
        {"packages", [](tone::MultilingualBundleSet& s) {
             s.packages = true;
             s.models = {"decoder", "joint", "decoder_joint"};
         }, nullopt},
        {"float16 outputs", [](tone::MultilingualBundleSet& s) {
             s.float16 = true;
             s.models = {"decoder", "joint", "decoder_joint_noencproj"};
         }, nullopt},
        {"strided outputs", [](tone::MultilingualBundleSet& s) {
             for (auto stem : {"encoder", "decoder", "joint"}) s.knobs[stem]["strided"] = "1";
         }, nullopt},
    };
}

TEST(MultilingualRecogniser, EveryFolderLayoutDecodesTheSameScript) {
    const Script script = defaultScript();
    const auto samples = tone::synthesize(script.frames);
    const std::string expected = wordsIn('w', script.tones);
    for (const auto& layout : layouts()) {
        SCOPED_TRACE(layout.name);
        std::optional<cm::ScopedCapabilities> capabilities;
        if (layout.os) capabilities.emplace(layout.os, nullopt);
        MultilingualFixture f(layout.adjust);
        f.load();
        EXPECT_EQ(f.manager.hasEncoderState(), layout.name == "stateful encoder");
        std::vector<std::string> partials;
        f.manager.setPartialCallback([&](const std::string& t) { partials.push_back(t); });
        // Uneven pieces: chunks form across calls.
        for (size_t at = 0; at < samples.size(); at += 5000)
            EXPECT_EQ(f.manager.process(std::span<const float>(samples).subspan(at, std::min<size_t>(5000, samples.size() - at))), "");
        EXPECT_EQ(f.manager.processedChunks(), 3);
        EXPECT_EQ(partials, (std::vector<std::string>{"w5 w6 w7", "w5 w6 w7 w8 w9 w10", "w5 w6 w7 w8 w9 w10 w11"}));
        auto [text, timings] = f.manager.finishWithTokenTimings();
        EXPECT_EQ(text, expected);
        EXPECT_EQ(f.manager.detectedLanguage(), "en");
        ASSERT_EQ(timings.size(), script.wordFrames.size());
        for (size_t i = 0; i < timings.size(); ++i) {
            EXPECT_DOUBLE_EQ(timings[i].startTime, script.wordFrames[i] * 0.08);
            EXPECT_DOUBLE_EQ(timings[i].endTime, timings[i].startTime + 0.08);
            EXPECT_EQ(timings[i].token, "\xE2\x96\x81w" + std::to_string(script.tones[i]));
            EXPECT_EQ(timings[i].confidence, 1.0f);
        }
        if (layout.name == "packages") {
            EXPECT_TRUE(fs::exists(f.dir.path() / "encoder.mlmodelc" / "coremldata.bin"));
        }
    }
}


std::string managerErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

const std::string kNotInitialized = "AsrManager not initialized. Call initialize() first.";

TEST(MultilingualRecogniser, LanguagePicksThePromptAndTheForcedPrefixSeedsTheDecoder) {
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    const Script script = defaultScript();
    MultilingualFixture f;
    // Before loading the built-in table answers 101 for every code; loading resets the prompt.
    f.manager.setLanguage("fr");
    EXPECT_EQ(f.manager.promptId(), 101);
    f.manager.setForcedPrefix(true);  // no decoder yet: nothing seeded
    EXPECT_FALSE(sink->matching("Forced prefix enabled").empty());
    EXPECT_EQ(f.manager.detectedLanguage(), nullopt);
    f.load();
    EXPECT_EQ(f.manager.promptId(), 101);
    f.manager.setLanguage("fr");
    EXPECT_EQ(f.manager.promptId(), 2);
    EXPECT_FALSE(sink->matching("Prompt id set to 2 for language fr").empty());
    // The seed names the language before any audio and feeds the tag to the decoder.
    EXPECT_EQ(f.manager.detectedLanguage(), "fr");
    EXPECT_EQ(f.manager.lastToken(), 130);
    EXPECT_FALSE(sink->matching("Forced prefix: seeded decoder with lang-tag token id 130 for fr").empty());
    f.manager.process(tone::synthesize(script.frames));
    EXPECT_EQ(f.manager.finish(), wordsIn('m', script.tones));
    EXPECT_EQ(f.manager.lastDecodeStats().detectedLanguage, "fr");

    // A code without a tag seeds nothing; reset keeps the settings and seeds again.
    f.manager.reset();
    f.manager.setLanguage("it");
    EXPECT_FALSE(sink->matching("Forced prefix: no lang-tag token for it; skipping seed").empty());
    EXPECT_EQ(f.manager.lastToken(), 130);  // the state of the seed for fr stays
    EXPECT_EQ(f.manager.promptId(), 101);
    f.manager.setLanguage("de");
    f.manager.reset();
    EXPECT_EQ(f.manager.detectedLanguage(), "de");
    EXPECT_TRUE(f.manager.forcedPrefixEnabled());
    f.manager.process(tone::synthesize(script.frames));
    EXPECT_EQ(f.manager.finish(), wordsIn('d', script.tones));

    // Without the prefix the first tag heard names the language; no code means auto.
    f.manager.setForcedPrefix(false);
    f.manager.setLanguage(nullopt);
    EXPECT_FALSE(sink->matching("Prompt id set to 101 for language auto").empty());
    f.manager.reset();
    EXPECT_EQ(f.manager.detectedLanguage(), nullopt);
    f.manager.setPromptId(2);
    f.manager.process(tone::synthesize(script.frames));
    EXPECT_EQ(f.manager.finish(), wordsIn('m', script.tones));
    EXPECT_EQ(f.manager.detectedLanguage(), "fr");
}

TEST(MultilingualRecogniser, FinishKeepsTheStreamAndResetStartsAnew) {
    const Script script = defaultScript();
    MultilingualFixture f;
    f.load();
    EXPECT_EQ(f.manager.promptId(), 101);
    EXPECT_FALSE(f.manager.forcedPrefixEnabled());
    EXPECT_EQ(f.manager.chunkCount() + f.manager.vadSkipCount() + f.manager.processedChunks(), 0);
    // The callback may call back in.
    std::vector<std::string> seen;
    f.manager.setPartialCallback([&](const std::string& t) {
        seen.push_back(t + "|" + f.manager.getPartialTranscript() + "|" + f.manager.detectedLanguage().value_or("-"));
    });
    f.manager.appendAudio(pcm(tone::synthesize(script.frames)));
    EXPECT_EQ(f.manager.finish(), wordsIn('w', script.tones));  // every whole chunk, then the padded rest
    EXPECT_EQ(seen.front(), "w5 w6 w7|w5 w6 w7|en");
    EXPECT_EQ(seen.back(), wordsIn('w', script.tones) + "|" + wordsIn('w', script.tones) + "|en");
    EXPECT_EQ(f.manager.lastDecodeStats().tokenCount, 9);
    EXPECT_EQ(f.manager.lastDecodeStats().processedChunks, 4);
    EXPECT_EQ(f.manager.finish(), "");
    EXPECT_EQ(f.manager.lastDecodeStats().tokenCount, 0);
    EXPECT_EQ(f.manager.lastDecodeStats().detectedLanguage, "en");
    EXPECT_TRUE(f.manager.finishWithTokenTimings().second.empty());

    // The stream goes on: times keep counting from its start.
    f.manager.process(tone::synthesize({nullopt, nullopt, 9}));
    auto [text, timings] = f.manager.finishWithTokenTimings();
    EXPECT_EQ(text, "w9");
    EXPECT_DOUBLE_EQ(timings.at(0).startTime, (4 * kChunkFrames + 2) * 0.08);

    f.manager.setAppendTerminalPunctuation(true);
    EXPECT_EQ(f.manager.finish(), "");
    f.manager.reset();
    EXPECT_EQ(f.manager.detectedLanguage(), nullopt);
    EXPECT_EQ(f.manager.absoluteFrameBase(), 0);
    f.manager.process(tone::synthesize({nullopt, 9, 10}));
    std::tie(text, timings) = f.manager.finishWithTokenTimings();
    EXPECT_EQ(text, "W9 w10.");
    EXPECT_DOUBLE_EQ(timings.at(0).startTime, 0.08);

    f.manager.cleanup();
    EXPECT_EQ(managerErrorOf([&] { f.manager.process(std::vector<float>(10)); }), kNotInitialized);
}

TEST(MultilingualRecogniser, UnloadedOrIncompleteSetsRefuseAudio) {
    StreamingNemotronMultilingualAsrManager m;
    EXPECT_EQ(m.mlConfiguration().computeUnits, cm::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(m.mlConfiguration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(m.promptId(), 101);
    EXPECT_EQ(m.lastToken(), 13087);
    EXPECT_EQ(managerErrorOf([&] { m.process(std::vector<float>(100)); }), kNotInitialized);
    EXPECT_EQ(managerErrorOf([&] { m.finish(); }), kNotInitialized);
    EXPECT_EQ(m.pendingSampleCount(), 0u);
    m.appendAudio(pcm(std::vector<float>(100, 0.0f)));
    EXPECT_EQ(m.pendingSampleCount(), 100u);
    EXPECT_EQ(m.getPartialTranscript(), "");
    m.reset();

    // A bare decoder alone is no decode path.
    MultilingualFixture bare([](tone::MultilingualBundleSet& s) { s.models = {"decoder"}; });
    bare.load();
    EXPECT_EQ(managerErrorOf([&] { bare.manager.process(std::vector<float>(100)); }), kNotInitialized);
    // Loaded as written, but a pre-projected model without projected frames cannot decode.
    MultilingualFixture noProjection([](tone::MultilingualBundleSet& s) {
        s.models = {"decoder_joint_noencproj"};
        s.encoderProj = false;
    });
    noProjection.load();
    EXPECT_EQ(managerErrorOf([&] { noProjection.manager.process(tone::synthesize(std::vector<std::optional<int>>(14))); }),
              "ASR processing failed: No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");

    // An encoder wider than the metadata says would overrun the step buffer: refused.
    MultilingualFixture wide([](tone::MultilingualBundleSet& s) { s.metadata = {{"encoder_dim", 64}}; });
    wide.load();
    EXPECT_EQ(managerErrorOf([&] { wide.manager.process(tone::synthesize(std::vector<std::optional<int>>(14))); }),
              "ASR processing failed: Encoder failed to produce output");
    EXPECT_EQ(wide.manager.chunkCount(), 0);

    // A cancelled call decodes nothing and keeps the audio.
    MultilingualFixture f;
    f.load();
    CancellationToken cancel;
    cancel.cancel();
    EXPECT_THROW(f.manager.process(tone::synthesize(defaultScript().frames), cancel), zov::Cancelled);
    EXPECT_EQ(f.manager.processedChunks(), 0);
    EXPECT_THROW(f.manager.finish(cancel), zov::Cancelled);
    EXPECT_EQ(f.manager.finish(), wordsIn('w', defaultScript().tones));
}

TEST(MultilingualRecogniser, AFailingChunkLeavesNothingBehindAndIsRetriedOnce) {
    struct Case {
        std::string name;
        std::set<std::string> models;
        std::string stem;
        tone::Knobs knobs;
        std::string message;
        bool stateful = false;
    };
    // Prediction 1 of every model is the warm-up; the first chunk asks the
    // step model 14 + 4 times (four tokens), so prediction 22 lies in chunk 2.
    // The encoder's prediction 3 is chunk 2's prefetch: its fault costs only
    // the prefetch, and a lasting one fails chunk 2's own encoding (4).
    const std::set<std::string> bare{"decoder", "joint"};
    for (const auto& c : std::vector<Case>{
             {"encoder throws", bare, "encoder", {{"fail_at", "3,4"}}, "stand-in prediction 4 failed"},
             {"no encoded", bare, "encoder", {{"drop_output", "encoded"}, {"drop_output_at", "3,4"}},
              "ASR processing failed: Encoder failed to produce output"},
             {"joint throws", bare, "joint", {{"fail_at", "22"}}, "stand-in prediction 22 failed"},
             {"stateful, joint throws", bare, "joint", {{"fail_at", "22"}}, "stand-in prediction 22 failed", true},
             {"no decoder_out", bare, "decoder", {{"drop_output", "decoder_out"}, {"drop_output_at", "22"}},
              "ASR processing failed: Decoder failed"},
             {"no logits", bare, "joint", {{"drop_output", "logits"}, {"drop_output_at", "22"}},
              "ASR processing failed: Joint failed"},
             {"fused without h_out", {"decoder_joint"}, "decoder_joint", {{"drop_output", "h_out"}, {"drop_output_at", "22"}},
              "ASR processing failed: Fused decoder_joint failed"},
             {"arg-max without token_id", {"decoder_joint_argmax"}, "decoder_joint_argmax",
              {{"drop_output", "token_id"}, {"drop_output_at", "22"}},
              "ASR processing failed: Triple-fused decoder_joint_argmax failed"},
             {"pre-projected without logits", {"decoder_joint_noencproj"}, "decoder_joint_noencproj",
              {{"drop_output", "logits"}, {"drop_output_at", "22"}},
              "ASR processing failed: B3+B1 fused decoder_joint_noencproj failed"}}) {
        SCOPED_TRACE(c.name);
        MultilingualFixture f([&](tone::MultilingualBundleSet& s) {
            s.models = c.models;
            s.knobs[c.stem] = c.knobs;
            s.statefulEncoder = c.stateful;
        });
        f.load();
        const Script script = defaultScript();
        const auto samples = tone::synthesize(script.frames);
        EXPECT_EQ(managerErrorOf([&] { f.manager.process(samples); }), c.message);
        EXPECT_EQ(f.manager.processedChunks(), 1);
        EXPECT_EQ(f.manager.chunkCount(), 1);
        EXPECT_EQ(f.manager.absoluteFrameBase(), kChunkFrames);
        EXPECT_EQ(f.manager.getPartialTranscript(), "w5 w6 w7");
        EXPECT_EQ(f.manager.getTokenTimings().size(), 3u);
        EXPECT_EQ(f.manager.pendingSampleCount(), samples.size() - kChunkSamples);
        if (!c.stateful) {
            // Chunk 1, and chunk 2 when its prefetch succeeded.
            EXPECT_EQ(f.manager.cacheChannel()[0].doubleValue(), c.stem == "encoder" ? 1.0 : 2.0);
        }
        // The retry decodes the chunk once, from the state before it (the
        // stand-in encoder shifts every tone when its caches disagree).
        f.manager.process(std::vector<float>());
        EXPECT_EQ(f.manager.finish(), wordsIn('w', script.tones));
    }
}

TEST(MultilingualRecogniser, TheEnergyGateSkipsQuietChunksAfterTheFirst) {
    {
        // Settings are read once, through a cache tests reset.
        for (const char* bad : {"1", "0", "-0.5", "abc", " 0.01"}) {
            AsrEnvironment::ScopedOverride env("PEXLAAUDIO_VAD_RMS_THRESHOLD", bad);
            StreamingNemotronMultilingualAsrManager::resetEnvironmentCache();
            EXPECT_EQ(StreamingNemotronMultilingualAsrManager::vadRmsThreshold(), 0.0f) << bad;
        }
        for (auto [text, chunks] : std::vector<std::pair<const char*, int>>{{"0", 2}, {"-1", 2}, {"x", 2}, {"+1", 1}, {"3", 3}}) {
            AsrEnvironment::ScopedOverride env("PEXLAAUDIO_VAD_HANGOVER_CHUNKS", text);
            StreamingNemotronMultilingualAsrManager::resetEnvironmentCache();
            EXPECT_EQ(StreamingNemotronMultilingualAsrManager::vadHangoverChunks(), chunks) << text;
        }
    }
    AsrEnvironment::ScopedOverride env("PEXLAAUDIO_VAD_RMS_THRESHOLD", "0.01");
    StreamingNemotronMultilingualAsrManager::resetEnvironmentCache();
    EXPECT_FLOAT_EQ(StreamingNemotronMultilingualAsrManager::vadRmsThreshold(), 0.01f);

    TempDir dir;
    const auto raw = dir.path() / "silence.f32";
    zov::test::run("sox -n -r 16000 -c 1 -e floating-point -b 32 -t raw " + zov::test::q(raw) + " trim 0 4.48");
    const auto silence = zov::test::readRawFloats(raw);
    ASSERT_EQ(silence.size(), 4u * kChunkSamples);
    MultilingualFixture f;
    f.load();
    std::vector<float> samples = tone::synthesize({nullopt, nullopt, nullopt, 5});
    samples.resize(kChunkSamples, 0.0f);
    samples.insert(samples.end(), silence.begin(), silence.end());
    const auto last = tone::synthesize({nullopt, nullopt, 6});
    samples.insert(samples.end(), last.begin(), last.end());
    f.manager.process(samples);
    EXPECT_EQ(f.manager.chunkCount(), 5);
    EXPECT_EQ(f.manager.vadSkipCount(), 3);
    EXPECT_EQ(f.manager.processedChunks(), 2);
    EXPECT_EQ(f.manager.absoluteFrameBase(), 5 * kChunkFrames);
    auto [text, timings] = f.manager.finishWithTokenTimings();
    EXPECT_EQ(text, "w5 w6");
    EXPECT_EQ(f.manager.lastDecodeStats().processedChunks, 3);
    ASSERT_EQ(timings.size(), 2u);
    EXPECT_DOUBLE_EQ(timings[1].startTime, (5 * kChunkFrames + 2) * 0.08);
    StreamingNemotronMultilingualAsrManager::resetEnvironmentCache();
}

TEST(MultilingualRecogniser, AFrameYieldsAtMostTenSymbols) {
    MultilingualFixture f([](tone::MultilingualBundleSet& s) { s.knobs["joint"] = {{"never_blank", "1"}}; });
    f.load();
    f.manager.process(tone::synthesize(std::vector<std::optional<int>>(kChunkFrames)));
    const auto timings = f.manager.getTokenTimings();
    ASSERT_EQ(timings.size(), 10u * kChunkFrames);
    EXPECT_DOUBLE_EQ(timings[9].startTime, 0.0);
    EXPECT_DOUBLE_EQ(timings[10].startTime, 0.08);
}

TEST(MultilingualRecogniser, ConsumedAudioIsDroppedAfterSixteenChunks) {
    std::vector<std::optional<int>> frames;
    std::vector<int> tones;
    for (int k = 0; k < 18; ++k) {
        std::vector<std::optional<int>> chunk(kChunkFrames);
        chunk[7] = k % 20 + 1;
        tones.push_back(k % 20 + 1);
        frames.insert(frames.end(), chunk.begin(), chunk.end());
    }
    frames.push_back(nullopt);
    MultilingualFixture f;
    f.load();
    const auto samples = tone::synthesize(frames);
    f.manager.process(samples);
    EXPECT_EQ(f.manager.processedChunks(), 18);
    EXPECT_EQ(f.manager.pendingSampleCount(), 1280u);
    EXPECT_EQ(f.manager.audioBufferCount(), 1u * kChunkSamples + 1280u);
    EXPECT_EQ(f.manager.finish(), wordsIn('w', tones));
}

}  // namespace
}  // namespace zov::speech
