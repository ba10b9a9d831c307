// The Nemotron English configuration, mel front end and recogniser on the
// stand-in executors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/base/outside_input.hpp"
#include "speech/asr/config.hpp"
#include "speech/asr/streaming/nemotron/streaming_manager.hpp"
#include "tests/peak_memory.hpp"
#include "tests/speech/asr/streaming/fixtures.hpp"
#include "tests/speech/audio/fixtures.hpp"

namespace zov::speech {
namespace {

using namespace testing;
using std::nullopt;

TEST(NemotronConfig, MissingOrMistypedKeysTakeTheirPerKeyDefaults) {
    const NemotronStreamingConfig builtIn;
    EXPECT_EQ(builtIn.chunkSamples(), 35840);
    auto c = NemotronStreamingConfig::fromJSON(R"({"chunk_ms": 560, "sample_rate": "16000", "mel_features": 80.0,
                                                   "blank_idx": 3.5, "cache_time_shape": [1, 2.5]})");
    EXPECT_EQ(c.chunkMs, 560);
    EXPECT_EQ(c.chunkMelFrames, 112);
    EXPECT_EQ(c.totalMelFrames, 121);
    EXPECT_EQ(c.chunkSamples(), 17920);
    EXPECT_EQ(c.sampleRate, 16000);
    EXPECT_EQ(c.melFeatures, 80);
    EXPECT_EQ(c.blankIdx, 1024);
    EXPECT_EQ(c.cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8}));

    EXPECT_FALSE(NemotronChunkSize::fromRawValue(1000));
    EXPECT_EQ(NemotronChunkSize::fromRawValue(560)->subdirectory(), "nemotron_coreml_560ms");
    EXPECT_EQ(NemotronChunkSize(NemotronChunkSize::ms560).repo().folderName(), "nemotron-streaming/560ms");
}

TEST(NemotronConfig, ImpossibleFilesAreInvalid) {
    for (const char* text : {"[]", R"({"chunk_mel_frames": 0})", R"({"chunk_mel_frames": -3})",
                             R"({"total_mel_frames": 9})", R"({"cache_channel_shape": [1, 0, 70, 16]})",
                             R"({"blank_idx": 8589934592})", R"({"decoder_layers": 0})"}) {
        SCOPED_TRACE(text);
        try {
            NemotronStreamingConfig::fromJSON(text);
            FAIL();
        } catch (const ASRError& e) {
            EXPECT_EQ(std::string(e.what()), "ASR processing failed: Invalid metadata.json format");
        }
    }
    EXPECT_THROW(NemotronStreamingConfig::fromJSON("{"), std::exception);
    // Caches, mel input, chunk audio or decoder states beyond what one model may hold: refused naming the file.
    TempDir dir;
    const auto file = dir.path() / "metadata.json";
    for (const auto& [text, refusal] : std::vector<std::pair<std::string, std::string>>{
             {R"({"cache_channel_shape": [1, 24, 70, 1048576]})", "14092861440 bytes for the channel cache"},
             {R"({"chunk_mel_frames": 1048576})", "1342177280 bytes for a chunk of audio"},
             {R"({"mel_features": 65536, "total_mel_frames": 4096})", "2147483648 bytes for the mel input"},
             // Within the configuration's own limits: 256 MiB for each of h and c.
             {R"({"decoder_layers": 1024, "decoder_hidden": 65536})",
              "1610612736 bytes for the decoder states h and c (\"decoder_layers\" x \"decoder_hidden\")"}}) {
        std::ofstream(file) << text;
        const auto r = test_support::refusalOf([&] { NemotronStreamingConfig::fromFile(file); });
        EXPECT_EQ(r.message, "ASR processing failed: model description " + file.string() + " asks for " + refusal +
                                 ", beyond the 512 MiB one model may hold");
        EXPECT_LT(r.peakGrowth, kMaxDescribedBytes);
    }
}

TEST(NemotronMel, ShapesAndASoxSinePeaksInItsBand) {
    TempDir dir;
    const auto raw = dir.path() / "sine.f32";
    zov::test::run("sox -n -r 16000 -c 1 -e floating-point -b 32 -t raw " + zov::test::q(raw) +
                        " synth 2.24 sine 1000 vol 0.5");
    const auto samples = zov::test::readRawFloats(raw);
    ASSERT_EQ(samples.size(), 35840u);
    NemotronMelExtractor extractor(128);
    const auto mel = extractor.melSpectrogram(samples);
    EXPECT_EQ(mel.shape(), (platform::coreml::Shape{1, 128, 225}));
    EXPECT_EQ(extractor.melSpectrogram(std::vector<float>(8960, 0.1f)).shape()[2], 57);
    // The band whose filter weighs 1 kHz (FFT bin 32) most.
    const auto& bank = extractor.mel()->getFilterbank();
    int expected = 0;
    for (int b = 0; b < 128; ++b)
        if (bank[b][32] > bank[expected][32]) expected = b;
    for (int f : {20, 112, 200}) {
        int best = 0;
        for (int b = 0; b < 128; ++b)
            if (mel[{0, b, f}].doubleValue() > mel[{0, best, f}].doubleValue()) best = b;
        EXPECT_EQ(best, expected) << "frame " << f;
    }
}

struct NemotronFixture {
    TempDir dir;
    StreamingNemotronAsrManager manager{std::nullopt, NemotronChunkSize::ms560};

    explicit NemotronFixture(std::function<void(tone::NemotronSpec&)> adjust = {}) {
        auto spec = tone::nemotronSpec(560);
        if (adjust) adjust(spec);
        tone::writeNemotronRepository(dir.path(), spec);
    }
    void load() { manager.loadModels(dir.path()); }
};

// 560 ms chunks are 7 tone frames; tokens in three chunks and a partial fourth.
std::vector<float> nemotronScript() {
    return script({nullopt, 5, 6, nullopt, nullopt, 7, nullopt, 8, nullopt, 9, nullopt, nullopt, nullopt, nullopt,
                   nullopt, 10, 11, nullopt});
}

TEST(StreamingNemotron, DecodesToneScriptWithFrameTimes) {
    NemotronFixture f;
    EXPECT_EQ(f.manager.displayName(), "Nemotron 0.6B (2240ms)");
    f.load();
    EXPECT_EQ(f.manager.displayName(), "Nemotron 0.6B (560ms)");
    EXPECT_EQ(f.manager.config().chunkSamples(), 8960);
    std::vector<std::string> partials;
    f.manager.setPartialTranscriptCallback([&](const std::string& t) { partials.push_back(t); });
    EXPECT_EQ(f.manager.process(pcm(nemotronScript())), "");
    EXPECT_EQ(f.manager.processedChunks(), 2);
    EXPECT_EQ(partials, (std::vector<std::string>{"w5 w6 w7", "w5 w6 w7 w8 w9"}));
    // The encoder counts every chunk it encoded in its caches, which come back as returned.
    EXPECT_EQ(f.manager.cacheChannel()[0].doubleValue(), 2.0);
    EXPECT_EQ(f.manager.cacheLen()[0].int32Value(), 3);
    auto [text, timings] = f.manager.finishWithTokenTimings();
    EXPECT_EQ(text, "w5 w6 w7 w8 w9 w10 w11");
    const std::vector<int> frames{1, 2, 5, 7, 9, 15, 16};
    ASSERT_EQ(timings.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_NEAR(timings[i].startTime, frames[i] * 0.08, 1e-9);
        EXPECT_NEAR(timings[i].endTime - timings[i].startTime, 0.08, 1e-9);
        EXPECT_EQ(timings[i].token, "\xE2\x96\x81w" + std::to_string(timings[i].tokenId));
    }
    EXPECT_EQ(f.manager.finish(), "");
    EXPECT_TRUE(f.manager.finishWithTokenTimings().second.empty());
    // finish() keeps the stream: later tokens keep counting frames.
    f.manager.appendAudio(pcm(script({12})));
    f.manager.finish();
    f.manager.reset();
    EXPECT_EQ(f.manager.absoluteFrameBase(), 0);
    f.manager.appendAudio(pcm(script({nullopt, 13})));
    EXPECT_EQ(f.manager.finishWithTokenTimings().second.at(0).startTime, 0.08);
}

TEST(StreamingNemotron, TenSymbolsAFrameAtMostWithTheStateOfEachToken) {
    // Every tone frame also lights tone 21: the joints answer the two by turns
    // for as long as they are asked, so each such frame stops at its tenth token.
    for (bool fused : {false, true}) {
        SCOPED_TRACE(fused ? "fused" : "split");
        NemotronFixture f([&](tone::NemotronSpec& s) {
            s.fused = fused;
            s.knobs["encoder_int8.mlmodelc"] = {{"second_tone", "20"}};
        });
        f.load();
        // The second tone frame opens the second chunk, so the state crosses a chunk.
        f.manager.appendAudio(pcm(script({nullopt, 5, nullopt, nullopt, nullopt, nullopt, nullopt, 6})));
        auto [text, timings] = f.manager.finishWithTokenTimings();
        std::string expected;
        for (int id : {5, 6})
            for (int i = 0; i < 5; ++i) expected += (expected.empty() ? "" : " ") + words({id, 21});
        EXPECT_EQ(text, expected);
        ASSERT_EQ(timings.size(), 20u);
        EXPECT_NEAR(timings[9].startTime, 0.08, 1e-9);
        EXPECT_NEAR(timings[10].startTime, 0.56, 1e-9);
    }
}

TEST(StreamingNemotron, AudioInPiecesDecodesAsInOne) {
    const auto samples = nemotronScript();
    NemotronFixture whole;
    whole.load();
    whole.manager.appendAudio(pcm(samples));
    const auto [text, timings] = whole.manager.finishWithTokenTimings();
    ASSERT_EQ(text, "w5 w6 w7 w8 w9 w10 w11");
    NemotronFixture pieces;
    pieces.load();
    std::vector<std::string> partials;
    pieces.manager.setPartialTranscriptCallback([&](const std::string& t) { partials.push_back(t); });
    for (size_t at = 0, n = 1001; at < samples.size(); at += n, n = n * 7 % 9001 + 500) {
        pieces.manager.appendAudio(pcm(std::span<const float>(samples).subspan(at, std::min(n, samples.size() - at))));
        pieces.manager.processBufferedAudio();
    }
    EXPECT_EQ(partials, (std::vector<std::string>{"w5 w6 w7", "w5 w6 w7 w8 w9"}));
    const auto [pieceText, pieceTimings] = pieces.manager.finishWithTokenTimings();
    EXPECT_EQ(pieceText, text);
    ASSERT_EQ(pieceTimings.size(), timings.size());
    for (size_t i = 0; i < timings.size(); ++i) EXPECT_EQ(pieceTimings[i].startTime, timings[i].startTime);
}

TEST(StreamingNemotron, FinishDecodesEveryPendingChunk) {
    NemotronFixture f;
    f.load();
    f.manager.appendAudio(pcm(nemotronScript()));
    EXPECT_EQ(f.manager.finish(), "w5 w6 w7 w8 w9 w10 w11");
    EXPECT_EQ(f.manager.processedChunks(), 3);
}

TEST(StreamingNemotron, WithoutMetadataTheBuiltInConstantsStay) {
    NemotronFixture f([](tone::NemotronSpec& s) {
        s = tone::nemotronSpec(2240);
        s.cacheChannelShape = {1, 24, 70, 1024};
        s.cacheTimeShape = {1, 24, 1024, 8};
        s.writeMetadata = false;
    });
    f.load();
    EXPECT_EQ(f.manager.config().chunkMelFrames, 224);
    EXPECT_EQ(f.manager.displayName(), "Nemotron 0.6B (2240ms)");
    f.manager.appendAudio(pcm(script({5, 6})));
    EXPECT_EQ(f.manager.finish(), "w5 w6");
}

TEST(StreamingNemotron, ASilentEncoderFailsTheLoadWithTheProbeText) {
    NemotronFixture f([](tone::NemotronSpec& s) { s.knobs["encoder_int8.mlmodelc"] = {{"silent", "1"}}; });
    try {
        f.load();
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Case::encoderInstantiationFailed);
        EXPECT_NE(std::string(e.what()).find("returned all-zero output on a load-time probe"), std::string::npos);
    }
    NemotronFixture g([](tone::NemotronSpec& s) { s.knobs["encoder_int8.mlmodelc"] = {{"drop_output", "encoded"}}; });
    try {
        g.load();
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(std::string(e.what()), "ASR processing failed: Encoder probe produced no `encoded` output");
    }
}

TEST(StreamingNemotron, AFailingChunkLeavesNothingBehindAndIsRetriedOnce) {
    struct Case {
        std::string file;
        tone::Knobs knobs;
        std::string message;
    };
    // Prediction 1 of the encoder is the load probe.
    for (const auto& c : std::vector<Case>{
             {"encoder_int8.mlmodelc", {{"drop_output", "encoded"}, {"drop_output_at", "3"}},
              "ASR processing failed: Encoder failed to produce output"},
             {"joint.mlmodelc", {{"fail_at", "12"}}, "stand-in prediction 12 failed"},
             {"decoder.mlmodelc", {{"drop_output", "decoder_out"}, {"drop_output_at", "12"}},
              "ASR processing failed: Decoder failed"},
             {"joint.mlmodelc", {{"drop_output", "logits"}, {"drop_output_at", "12"}},
              "ASR processing failed: Joint failed"}}) {
        SCOPED_TRACE(c.message);
        NemotronFixture f([&](tone::NemotronSpec& s) { s.knobs[c.file] = c.knobs; });
        f.load();
        f.manager.appendAudio(pcm(nemotronScript()));
        std::string error;
        try {
            f.manager.processBufferedAudio();
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.message);
        const auto chunks = f.manager.processedChunks();
        EXPECT_EQ(f.manager.cacheChannel()[0].doubleValue(), static_cast<double>(chunks));
        EXPECT_EQ(f.manager.pendingSampleCount(), nemotronScript().size() - static_cast<size_t>(chunks) * 8960);
        EXPECT_EQ(f.manager.getTokenTimings().size(), chunks == 0 ? 0u : 3u);
        f.manager.processBufferedAudio();
        EXPECT_EQ(f.manager.cacheChannel()[0].doubleValue(), 2.0);
        EXPECT_EQ(f.manager.finish(), "w5 w6 w7 w8 w9 w10 w11");
    }
}

TEST(StreamingNemotron, DecodingBeforeLoading) {
    StreamingNemotronAsrManager m;
    EXPECT_EQ(m.mlConfiguration().computeUnits, platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_THROW(m.process(pcm(std::vector<float>(100, 0.0f))), ASRError);
    EXPECT_EQ(m.pendingSampleCount(), 0u);
    m.appendAudio(pcm(std::vector<float>(100, 0.0f)));
    EXPECT_EQ(m.pendingSampleCount(), 100u);
    EXPECT_THROW(m.processBufferedAudio(), ASRError);
    EXPECT_THROW(m.finish(), ASRError);
    EXPECT_EQ(m.getPartialTranscript(), "");
}

}  // namespace
}  // namespace zov::speech
