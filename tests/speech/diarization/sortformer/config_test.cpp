// Sortformer configuration clamps and presets, the state's life, the
// whole-recording chunker, the error texts, and the model set's loading and
// output rules on the stand-in model.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "platform/base/util.hpp"
#include "speech/diarization/sortformer/models.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "tests/plugins/sortformer_voice_models.hpp"
#include "tests/speech/diarization/chunked/chunked_fixtures.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
using namespace platform::coreml;
using ModelNames::Sortformer::ModelPrecision;
using ModelNames::Sortformer::Variant;
namespace standin = zov::test::sortformer_voices;

TEST(SortformerConfig, ClampsWhenMade) {
    struct Case {
        int chunkLen, left, right, fifo, cache, period, silence;
        float rate, threshold;
        std::array<int, 7> expected;  // chunkLen, left, right, fifo, cache, period, silence
        float expectedRate, expectedThreshold;
    };
    for (const auto& t : std::vector<Case>{
             {0, 1, 7, 40, 188, 31, 3, 0.75f, 0.25f, {1, 1, 7, 40, 188, 31, 3}, 0.75f, 0.25f},
             {6, 1, 7, 40, 10, 31, 3, 0.75f, 0.25f, {6, 1, 7, 40, 16, 31, 3}, 0.75f, 0.25f},
             {6, 1, 7, 40, 188, 500, 3, 0.75f, 0.25f, {6, 1, 7, 40, 188, 46, 3}, 0.75f, 0.25f},
             {6, 1, 7, 40, 188, 2, 3, 0.75f, 0.25f, {6, 1, 7, 40, 188, 6, 3}, 0.75f, 0.25f},
             // Negative lengths, non-finite rates and a threshold above 1.
             {-3, -1, -7, -40, -5, -9, -2, NAN, 1.5f, {1, 0, 0, 0, 4, 1, 0}, 0.75f, 1.0f},
             {6, 1, 7, 40, 188, 31, 3, INFINITY, NAN, {6, 1, 7, 40, 188, 31, 3}, 0.75f, 0.25f},
         }) {
        const SortformerConfig c(std::nullopt, ModelPrecision::fp16, t.chunkLen, t.left, t.right, t.fifo, t.cache,
                                 t.period, 0.2f, t.silence, t.threshold, 0.05f, t.rate, t.rate, t.rate, false);
        EXPECT_EQ((std::array<int, 7>{c.chunkLen, c.chunkLeftContext, c.chunkRightContext, c.fifoLen, c.spkcacheLen,
                                      c.spkcacheUpdatePeriod, c.spkcacheSilFramesPerSpk}),
                  t.expected)
            << t.chunkLen << " " << t.cache << " " << t.period;
        EXPECT_EQ(c.strongBoostRate, t.expectedRate);
        EXPECT_EQ(c.weakBoostRate, std::isfinite(t.rate) ? t.rate : 1.5f);
        EXPECT_EQ(c.predScoreThreshold, t.expectedThreshold);
        EXPECT_EQ(c.numSpeakers, 4);
        EXPECT_EQ(c.preEncoderDims, 512);
    }
}

TEST(SortformerConfig, PresetsAndCompatibility) {
    for (const auto& c : {SortformerConfig::defaultPreset(), SortformerConfig::fastV2(), SortformerConfig::fastV2_1(),
                          SortformerConfig::balancedV2(), SortformerConfig::balancedV2_1(),
                          SortformerConfig::highContextV2(), SortformerConfig::highContextV2_1(),
                          SortformerConfig::efficientV2_1()}) {
        EXPECT_EQ(c.frameDurationSeconds(), 0.08f);
        EXPECT_EQ(c.precision, ModelPrecision::fp16);
        ASSERT_TRUE(c.modelVariant);
        EXPECT_EQ(ModelNames::Sortformer::defaultConfiguration(*c.modelVariant).chunkMelFrames(), c.chunkMelFrames());
    }
    EXPECT_EQ(SortformerConfig::highContextV2().chunkMelFrames(), 3048);
    EXPECT_EQ(SortformerConfig::balancedV2().spkcacheUpdatePeriod, 144);
    EXPECT_EQ(SortformerConfig::defaultPreset().coreFrames(), 48);
    SortformerConfig swapped = SortformerConfig::defaultPreset();
    swapped.chunkLeftContext = 7;
    swapped.chunkRightContext = 1;
    EXPECT_TRUE(SortformerConfig::defaultPreset().isCompatible(swapped));
    EXPECT_FALSE(SortformerConfig::defaultPreset().isCompatible(SortformerConfig::balancedV2()));
}

TEST(SortformerState, LifeAndErrorTexts) {
    SortformerStreamingState state(SortformerConfig::defaultPreset());
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(512, 0.0f));
    EXPECT_GE(state.spkcache.capacity(), 219u * 512);
    EXPECT_GE(state.fifo.capacity(), 46u * 512);
    state.cleanup();
    EXPECT_TRUE(state.meanSilenceEmbedding.empty());
    EXPECT_FALSE(state.fifoPreds || state.spkcachePreds);

    using K = SortformerError::Kind;
    for (const auto& [kind, text] : std::vector<std::pair<K, std::string>>{
             {K::modelLoadFailed, "Failed to load Sortformer model: x"},
             {K::preprocessorFailed, "Preprocessor failed: x"},
             {K::inferenceFailed, "Inference failed: x"},
             {K::invalidState, "Invalid state: x"},
             {K::configurationError, "Configuration error: x"},
             {K::insufficientChunkLength, "Insufficient chunk length: x"},
             {K::insufficientPredsLength, "Insufficient preds length: x"},
             {K::invalidAudioData, "Invalid audio data provided."}})
        EXPECT_EQ(SortformerError(kind, "x").errorDescription(), text);
}

TEST(SortformerFeatureLoader, ChunksOfAWholeRecording) {
    // 159728 samples give 1000 mel frames.
    SortformerFeatureLoader loader(SortformerConfig::defaultPreset(), std::vector<float>(159728, 0.01f));
    EXPECT_EQ(loader.featLength, 1000);
    EXPECT_EQ(loader.numChunks, 21);
    std::vector<std::array<std::int64_t, 4>> chunks;  // first frame, length, left, right
    std::int64_t start = 0;
    while (auto c = loader.next()) {
        EXPECT_EQ(static_cast<std::int64_t>(c->chunkFeatures.size()), c->chunkLength * 128);
        chunks.push_back({start - c->leftOffset, c->chunkLength, c->leftOffset, c->rightOffset});
        start += 48;
    }
    ASSERT_EQ(chunks.size(), 21u);
    EXPECT_EQ(chunks[0], (std::array<std::int64_t, 4>{0, 104, 0, 56}));
    EXPECT_EQ(chunks[1], (std::array<std::int64_t, 4>{40, 112, 8, 56}));
    EXPECT_EQ(chunks[20], (std::array<std::int64_t, 4>{952, 48, 8, 0}));

    SortformerFeatureLoader empty(SortformerConfig::defaultPreset(), {});
    EXPECT_EQ(empty.featLength, 0);
    EXPECT_FALSE(empty.next());
}

// ---------------------------------------------------------------- the model set

class SortformerModelSet : public ::testing::Test {
protected:
    void SetUp() override { standin::registerExecutors(); }
    void TearDown() override {
        standin::unregisterExecutors();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    SortformerModels load(const std::string& metadata) {
        const fs::path bundle = dir_ / ("b" + std::to_string(++count_)) / "Sortformer_v2.1.mlmodelc";
        fs::create_directories(bundle);
        std::ofstream(bundle / "coremldata.bin") << "x";
        std::ofstream(bundle / "metadata.json") << metadata;
        return SortformerModels::load(SortformerConfig::defaultPreset(), bundle, MLComputeUnits::cpuOnly);
    }

    fs::path dir_ = fs::temp_directory_path() / ("zov-sortformer-" + uuidString());
    int count_ = 0;
};

TEST_F(SortformerModelSet, EmbeddedGeometryParsesStrictly) {
    auto metadata = [](const std::string& chunkLen, bool withFifo) {
        std::string m = standin::streamingMetadata();
        m.replace(m.find("\"chunk_len\": \"6\""), 16, "\"chunk_len\": \"" + chunkLen + "\"");
        if (!withFifo) m.replace(m.find("\"fifo_len\""), 10, "\"fifo_lenX\"");
        return m;
    };
    const SortformerModels::EmbeddedConfig six{6, 1, 7, 40, 188};
    EXPECT_EQ(load(metadata("6", true)).embeddedConfig(), six);
    EXPECT_EQ(load(metadata("+6", true)).embeddedConfig(), six);
    EXPECT_EQ(load(metadata("-6", true)).embeddedConfig()->chunkLen, -6);
    for (const std::string bad : {" 6", "6 ", "", "+", "6x", "99999999999999999999"})
        EXPECT_FALSE(load(metadata(bad, true)).embeddedConfig()) << "'" << bad << "'";
    EXPECT_FALSE(load(metadata("6", false)).embeddedConfig());
    EXPECT_FALSE(load(standin::streamingMetadata({}, "speaker_preds", "chunk_pre_encoder_embs", "float32",
                                                 "chunk_pre_encoder_lengths", false))
                     .embeddedConfig());
}

TEST_F(SortformerModelSet, InputsFilledAndOutputsReadWithFallbacks) {
    const auto c = SortformerConfig::defaultPreset();
    // One voice-free chunk of 104 mel frames; lists shorter and longer than the buffers.
    const std::vector<float> mel(200 * 128, -16.0f);
    const std::vector<float> cache(3 * 512, 0.0f);
    struct Case {
        std::string preds, embs, embsType, lengths;
        platform::coreml::OperatingSystemVersion os;
        std::string error;  // empty: works
    };
    for (const auto& t : std::vector<Case>{
             {"speaker_preds", "chunk_pre_encoder_embs", "float32", "chunk_pre_encoder_lengths", {26, 0, 0}, ""},
             {"speaker_preds_out", "chunk_pre_encoder_embs_out", "float32", "chunk_pre_encoder_lengths_out", {26, 0, 0}, ""},
             {"speaker_preds", "chunk_pre_encoder_embs_out", "float16", "chunk_pre_encoder_lengths", {15, 0, 0}, ""},
             {"speaker_preds", "chunk_pre_encoder_embs_out", "float16", "chunk_pre_encoder_lengths", {14, 0, 0},
              "Inference failed: Missing chunk_pre_encoder_embs_out"},
             {"probs", "chunk_pre_encoder_embs", "float32", "chunk_pre_encoder_lengths", {26, 0, 0},
              "Inference failed: Missing speaker_preds or speaker_preds_out"},
             {"speaker_preds", "chunk_pre_encoder_embs", "float32", "", {26, 0, 0},
              "Inference failed: Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"},
         }) {
        platform::coreml::ScopedCapabilities os(t.os, std::nullopt);
        const auto models = load(standin::streamingMetadata({}, t.preds, t.embs, t.embsType, t.lengths));
        try {
            const auto out = models.runMainModel(mel, 104, cache, 3, {}, 0, c);
            EXPECT_TRUE(t.error.empty()) << t.preds << " " << t.embs;
            EXPECT_EQ(out.chunkLength, 13);
            EXPECT_EQ(out.predictions.size(), (188u + 40 + 14) * 4);
            EXPECT_EQ(out.chunkEmbeddings.size(), 14u * 512);
        } catch (const SortformerError& e) {
            EXPECT_EQ(e.what(), t.error) << t.preds << " " << t.embs << " " << t.os.text();
        }
        // The first 104 x 128 values were taken and the rest of the chunk buffer zeroed.
        EXPECT_EQ(static_cast<float>(models.chunkArray[std::int64_t{0}]), -16.0f);
        EXPECT_EQ(static_cast<float>(models.chunkArray[std::int64_t{112 * 128 - 1}]), -16.0f);
        EXPECT_EQ(static_cast<std::int32_t>(models.spkcacheLengthArray[std::int64_t{0}]), 3);
    }
    const auto models = load(standin::streamingMetadata());
    models.runMainModel(std::vector<float>(10, 1.0f), 104, cache, 3, {}, 0, c);
    EXPECT_EQ(static_cast<float>(models.chunkArray[std::int64_t{9}]), 1.0f);
    EXPECT_EQ(static_cast<float>(models.chunkArray[std::int64_t{10}]), 0.0f);
}

TEST_F(SortformerModelSet, ComputeUnitsByMemoryAndVariant) {
    test::LogCapture log;
    struct Case {
        SortformerConfig config;
        double gib;
        MLComputeUnits expected;
    };
    SortformerConfig palettized = SortformerConfig::highContextV2_1();
    palettized.precision = ModelPrecision::palettized;
    SortformerConfig handBuilt = SortformerConfig::highContextV2();
    handBuilt.modelVariant.reset();
    for (const auto& t : std::vector<Case>{{SortformerConfig::highContextV2_1(), 7.5, MLComputeUnits::cpuOnly},
                                           {SortformerConfig::highContextV2(), 4, MLComputeUnits::cpuOnly},
                                           {SortformerConfig::highContextV2_1(), 8, MLComputeUnits::all},
                                           {palettized, 7.5, MLComputeUnits::all},
                                           {SortformerConfig::fastV2_1(), 2, MLComputeUnits::all},
                                           {handBuilt, 2, MLComputeUnits::all}}) {
        SortformerModels::setPhysicalMemoryOverride(static_cast<std::uint64_t>(t.gib * (1ull << 30)));
        EXPECT_EQ(SortformerModels::recommendedComputeUnits(t.config), t.expected) << t.gib;
    }
    SortformerModels::setPhysicalMemoryOverride(std::nullopt);
    int warnings = 0;
    for (const auto& e : log.entries()) warnings += e.message.find("Loading large fp16") == 0;
    EXPECT_EQ(warnings, 2);
    EXPECT_TRUE(log.has("Loading large fp16 SortformerNvidiaHigh_v2.1 head on a 7.5GB device"));

    // Without a variant the hub loader refuses before any download.
    try {
        SortformerModels::loadFromHuggingFace(handBuilt, dir_);
        ADD_FAILURE();
    } catch (const SortformerError& e) {
        EXPECT_STREQ(e.what(), "Failed to load Sortformer model: Unsupported Sortformer configuration");
    }

    for (const char* ci : {"1", static_cast<const char*>(nullptr)}) {
        if (ci)
            ::setenv("CI", ci, 1);
        else
            ::unsetenv("CI");
        const auto config = SortformerModels::defaultConfiguration();
        EXPECT_EQ(config.computeUnits, ci ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all);
        EXPECT_TRUE(config.allowLowPrecisionAccumulationOnGPU);
    }
}

}  // namespace
}  // namespace zov::speech
