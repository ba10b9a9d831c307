#include <gtest/gtest.h>

#include "speech/diarization/nemotron3/config.hpp"

namespace zov::speech {
namespace {

TEST(Nemotron3Config, PresetsAndDerivedValues) {
    struct Row {
        const char* name;
        Nemotron3Config config;
        std::int64_t chunkLen, right, fifo, cache, period;
        const char* file;
        double chunkSeconds, latencySeconds;
    };
    const std::vector<Row> rows = {
        {"offline", Nemotron3Config::offline(), 340, 40, 40, 264, 300, "Nemotron3Diarizer_offline.mlmodelc", 27.2, 30.4},
        {"low", Nemotron3Config::low(), 9, 4, 264, 264, 222, "Nemotron3Diarizer_low.mlmodelc", 0.72, 1.04},
        {"verylow", Nemotron3Config::veryLow(), 6, 2, 264, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc", 0.48, 0.64},
        {"ultra", Nemotron3Config::ultraLow(), 3, 1, 264, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc", 0.24, 0.32},
        {"fast", Nemotron3Config::fast(), 9, 4, 40, 264, 40, "Nemotron3Diarizer_fast.mlmodelc", 0.72, 1.04},
        {"efficient", Nemotron3Config::efficient(), 48, 4, 264, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc", 3.84, 4.16},
        {"fast24", Nemotron3Config::fast24(), 24, 4, 40, 264, 40, "Nemotron3Diarizer_fast24.mlmodelc", 1.92, 2.24},
        {"fast32", Nemotron3Config::fast32(), 32, 4, 40, 264, 40, "Nemotron3Diarizer_fast32.mlmodelc", 2.56, 2.88},
        {"fast128", Nemotron3Config::fast128(), 128, 4, 40, 264, 40, "Nemotron3Diarizer_fast128.mlmodelc", 10.24, 10.56},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.config.chunkLen, r.chunkLen);
        EXPECT_EQ(r.config.chunkLeftContext, 0);
        EXPECT_EQ(r.config.chunkRightContext, r.right);
        EXPECT_EQ(r.config.fifoLen, r.fifo);
        EXPECT_EQ(r.config.spkcacheLen, r.cache);
        EXPECT_EQ(r.config.spkcacheUpdatePeriod, r.period);
        EXPECT_EQ(r.config.modelFileName, r.file);
        EXPECT_FALSE(r.config.splitGraph);
        EXPECT_NEAR(r.config.chunkSeconds(), r.chunkSeconds, 1e-9);
        EXPECT_NEAR(r.config.latencySeconds(), r.latencySeconds, 1e-9);
        EXPECT_EQ(Nemotron3Config::preset(r.name), r.config);
    }
    const auto offline = Nemotron3Config::offline();
    EXPECT_EQ(offline.chunkEncFrames(), 380);
    EXPECT_EQ(offline.chunkMelFrames(), 3040);
    EXPECT_EQ(offline.packedFrames(), 684);
    EXPECT_EQ(offline.hubSubdirectory(), "monolithic/v2");
    EXPECT_EQ(offline.outputFrameSeconds(), 0.01f);
    // Fields the initialiser does not take keep their defaults.
    const Nemotron3Config made(9, 0, 4, 40, 264, 40, "Nemotron3Diarizer_fast.mlmodelc", false);
    EXPECT_EQ(made, Nemotron3Config::fast());
    EXPECT_EQ(made.numSpeakers, 8);
    EXPECT_EQ(made.preEncoderDims, 512);
    EXPECT_EQ(made.maxIndex, 99999);
    EXPECT_EQ(made.predScoreThreshold, 0.25f);
    EXPECT_EQ(made.spkcacheSilFramesPerSpk, 1);
}

TEST(Nemotron3Config, PresetByName) {
    EXPECT_FALSE(Nemotron3Config::preset("ultraLow"));
    EXPECT_FALSE(Nemotron3Config::preset("veryLow"));
    EXPECT_FALSE(Nemotron3Config::preset("Offline"));
    EXPECT_FALSE(Nemotron3Config::preset("OFFLINE"));
    EXPECT_FALSE(Nemotron3Config::preset("-int8"));
    EXPECT_FALSE(Nemotron3Config::preset("int8"));

    auto int8 = Nemotron3Config::preset("offline-int8");
    ASSERT_TRUE(int8);
    EXPECT_EQ(int8->modelFileName, "Nemotron3Diarizer_offline_int8.mlmodelc");
    EXPECT_EQ(int8->chunkLen, 340);
    EXPECT_EQ(Nemotron3Config::preset("offline-int8-int8")->modelFileName,
              "Nemotron3Diarizer_offline_int8_int8.mlmodelc");

    auto split = Nemotron3Config::preset("fast32-split");
    ASSERT_TRUE(split);
    EXPECT_TRUE(split->splitGraph);
    EXPECT_EQ(split->hubSubdirectory(), "split");
    EXPECT_EQ(split->packedFrames(), 340);
    EXPECT_EQ(split->chunkMelFrames(), 288);
    auto splitInt8 = Nemotron3Config::preset("c128-split-int8");
    ASSERT_TRUE(splitInt8);
    EXPECT_TRUE(splitInt8->splitGraph);
    EXPECT_EQ(splitInt8->modelFileName, "Nemotron3Diarizer_c128_split_int8.mlmodelc");
    for (const char* name : {"fast32-split-w8a8", "c128-split-w8a8", "c192-split", "c256-split"})
        EXPECT_TRUE(Nemotron3Config::preset(name)) << name;
}

TEST(Nemotron3Config, ErrorsAndRefusedSizes) {
    EXPECT_STREQ(Nemotron3Error::invalidState("x").what(), "Invalid Nemotron 3 diarization state: x");
    EXPECT_STREQ(Nemotron3Error::modelLoadFailed("m").what(), "Failed to load Nemotron 3 diarization model: m");
    EXPECT_STREQ(Nemotron3Error::inferenceFailed("i").what(), "Nemotron 3 diarization inference failed: i");
    EXPECT_THROW(Nemotron3Config(0, 0, 4, 40, 264, 40, "x", false), zov::Error);
    EXPECT_THROW(Nemotron3Config(9, 0, 4, 40, 264, 0, "x", false), zov::Error);
    EXPECT_THROW(Nemotron3Config(9, -1, 4, 40, 264, 40, "x", false), zov::Error);
}

}  // namespace
}  // namespace zov::speech
