// The chunked diarizer's model steps: powerset segmentation of a chunk, audio
// and embedding checks, masked embedding extraction, and the model set with
// its errors, local loading and hub download.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/base/util.hpp"
#include "platform/coreml/coreml.hpp"
#include "speech/diarization/chunked/diarizer_models.hpp"
#include "speech/diarization/chunked/embedding_extractor.hpp"
#include "speech/diarization/chunked/segmentation_processor.hpp"
#include "speech/runtime/model_hub.hpp"
#include "tests/plugins/chunked_voice_models.hpp"
#include "tests/speech/diarization/chunked/chunked_fixtures.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
using namespace platform::coreml;

void writeBundle(const fs::path& bundle, const std::string& metadata) {
    fs::create_directories(bundle);
    std::ofstream(bundle / "coremldata.bin") << "stand-in";
    std::ofstream(bundle / "metadata.json") << metadata;
}

// A bundle in a fresh temporary folder whose executor is `key`.
class ScriptedModel {
public:
    ScriptedModel(const std::string& key, const std::string& features, MLPredictFunction fn)
        : key_(key), folder_(fs::temp_directory_path() / ("zov-chunked-" + uuidString())) {
        registerExecutor(key, "*", makeFunctionExecutor(std::move(fn)));
        writeBundle(folder_ / (key + ".mlmodelc"), R"({"executor": ")" + key + "\", " + features + "}");
        model_ = MLModel::load(folder_ / (key + ".mlmodelc"));
    }
    ~ScriptedModel() {
        unregisterExecutor(key_, "*");
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    const MLModel& model() const { return model_; }

private:
    std::string key_;
    fs::path folder_;
    MLModel model_;
};

// ---------------------------------------------------------------- segmentation

TEST(Segmentation, PowersetClassesBecomeSpeakerActivity) {
    struct Case {
        std::vector<float> scores;
        std::vector<float> speakers;
    };
    const std::vector<Case> cases{
        {{1, 0, 0, 0, 0, 0, 0}, {0, 0, 0}},  {{0, 1, 0, 0, 0, 0, 0}, {1, 0, 0}},
        {{0, 0, 1, 0, 0, 0, 0}, {0, 1, 0}},  {{0, 0, 0, 1, 0, 0, 0}, {0, 0, 1}},
        {{0, 0, 0, 0, 1, 0, 0}, {1, 1, 0}},  {{0, 0, 0, 0, 0, 1, 0}, {1, 0, 1}},
        {{0, 0, 0, 0, 0, 0, 1}, {0, 1, 1}},  {{0, 0, 5, 0, 0, 5, 0}, {0, 1, 0}},  // first maximum wins
        {{-3, -2, -9, -1, -7, -8, -1}, {0, 0, 1}}, {{}, {0, 0, 0}},
    };
    SegmentScores scores(2);
    for (const auto& c : cases) {
        scores[0].push_back(c.scores);
        scores[1].push_back(c.scores);
    }
    SegmentationProcessor processor;
    const auto optimized = processor.powersetConversionOptimized(scores);
    const auto fallback = SegmentationProcessor::powersetConversionFallback(scores);
    EXPECT_EQ(optimized, fallback);
    ASSERT_EQ(optimized.size(), 2u);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(optimized[1][i], cases[i].speakers) << "frame " << i;
}

TEST(Segmentation, ChunkIsPaddedOrCutToTheWindow) {
    std::mutex mutex;
    std::vector<float> seen;
    ScriptedModel seg("seg-script", R"("inputs": [{"name": "audio", "type": "multiArray", "dataType": "float32",
        "shape": [1, 1, 160000]}], "outputs": [{"name": "segments", "type": "multiArray", "dataType": "float32",
        "shape": [1, 2, 7]}])",
                      [&](const auto& in, const MLState*) {
                          std::lock_guard lock(mutex);
                          seen = zov::test::chunked::rowOf(*in.at("audio").multiArrayValue(), 0);
                          MLMultiArray out({2, 2, 7}, MLMultiArrayDataType::float32);
                          out[4] = 1.0;        // batch 0 frame 0: class 4
                          out[7 + 1] = 1.0;    // batch 0 frame 1: class 1
                          out[14 + 3] = 1.0;   // batch 1 is never read
                          return std::map<std::string, MLFeatureValue>{{"segments", out}};
                      });
    SegmentationProcessor processor;
    for (std::size_t n : {std::size_t(100000), std::size_t(200000)}) {
        std::vector<float> audio(n, 0.5f);
        const auto result = processor.getSegments(audio, seg.model(), 160000);
        ASSERT_EQ(seen.size(), 160000u);
        EXPECT_EQ(seen[std::min<std::size_t>(n, 160000) - 1], 0.5f);
        if (n < 160000) {
            EXPECT_EQ(seen[n], 0.0f);
        }
        ASSERT_EQ(result.segments.size(), 1u);
        EXPECT_EQ(result.segments[0], (std::vector<std::vector<float>>{{1, 1, 0}, {1, 0, 0}}));
        EXPECT_TRUE(result.featureProvider.multiArray("segments"));
    }

    ScriptedModel silent("seg-silent", R"("inputs": [{"name": "audio", "type": "multiArray", "dataType": "float32",
        "shape": [1, 1, 160000]}], "outputs": [])",
                         [](const auto&, const MLState*) { return std::map<std::string, MLFeatureValue>{}; });
    try {
        processor.getSegments(std::vector<float>(10), silent.model(), 160000);
        FAIL();
    } catch (const DiarizerError& e) {
        EXPECT_EQ(e.kind(), DiarizerError::Kind::processingFailed);
        EXPECT_STREQ(e.what(), "Processing failed: Missing segments output from segmentation model");
    }
}

TEST(AudioValidation, ReportsIssuesInOrder) {
    AudioValidation v;
    struct Case {
        std::vector<float> audio;
        float duration;
        std::vector<std::string> issues;
    };
    for (const auto& c : {Case{std::vector<float>(16000, 0.5f), 1.0f, {}},
                          Case{std::vector<float>(15999, 0.5f), 15999 / 16000.0f, {"Audio too short (minimum 1 second)"}},
                          Case{std::vector<float>(32000, 0.0f), 2.0f, {"Audio too quiet or silent"}},
                          Case{{}, 0.0f,
                               {"Audio too short (minimum 1 second)", "No audio data", "Audio too quiet or silent"}}}) {
        const auto r = v.validateAudio(c.audio);
        EXPECT_EQ(r.issues, c.issues);
        EXPECT_EQ(r.isValid, c.issues.empty());
        EXPECT_FLOAT_EQ(r.durationSeconds, c.duration);
    }
    EXPECT_FALSE(v.validateEmbedding(std::vector<float>(256, 0.006f)));
    EXPECT_TRUE(v.validateEmbedding(std::vector<float>(256, 0.01f)));
    auto nan = std::vector<float>(256, 1.0f);
    nan[9] = std::nanf("");
    EXPECT_FALSE(v.validateEmbedding(nan));
    EXPECT_FALSE(v.validateEmbedding({}));
}

// ---------------------------------------------------------------- embeddings

class Extraction : public ::testing::Test {
protected:
    struct Call {
        std::vector<float> waveformRow0, maskRow0;
        std::int64_t maskWidth;
    };
    Extraction()
        : model_("emb-script", R"("inputs": [{"name": "waveform", "type": "multiArray", "dataType": "float32",
              "shape": [3, 160000]}, {"name": "mask", "type": "multiArray", "dataType": "float32", "shape": [3, 1],
              "shapeConstraint": {"ranges": [[3, 3], [1, -1]]}}],
              "outputs": [{"name": "embedding", "type": "multiArray", "dataType": "float32", "shape": [3, 256]}])",
                 [this](const auto& in, const MLState*) {
                     std::lock_guard lock(mutex_);
                     const auto mask = *in.at("mask").multiArrayValue();
                     calls_.push_back({zov::test::chunked::rowOf(*in.at("waveform").multiArrayValue(), 0),
                                       zov::test::chunked::rowOf(mask, 0), mask.shape()[1]});
                     std::map<std::string, MLFeatureValue> out;
                     MLMultiArray e({3, 256}, MLMultiArrayDataType::float32);
                     for (int i = 0; i < 768; ++i) e[i] = i;  // row 0 is 0 ... 255
                     out.emplace("embedding", e);
                     return out;
                 }),
          extractor_(model_.model()) {}

    std::mutex mutex_;
    std::vector<Call> calls_;
    ScriptedModel model_;
    EmbeddingExtractor extractor_;
};

std::vector<float> maskWithSum(std::size_t frames, int ones) {
    std::vector<float> m(frames, 0.0f);
    for (int i = 0; i < ones; ++i) m[static_cast<std::size_t>(i) * 3] = 1.0f;
    return m;
}

TEST_F(Extraction, OnlyMasksAtOrAboveTheThresholdRunTheModel) {
    EXPECT_TRUE(extractor_.getEmbeddings(std::vector<float>(160000), {}, 10).empty());
    EXPECT_TRUE(calls_.empty());

    const std::vector<float> audio(160000, 0.25f);
    const auto out = extractor_.getEmbeddings(audio, {maskWithSum(589, 5), maskWithSum(589, 12), maskWithSum(589, 0),
                                                      maskWithSum(589, 10)},
                                              10);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], std::vector<float>(256, 0.0f));
    EXPECT_EQ(out[1][255], 255.0f);
    EXPECT_EQ(out[2], std::vector<float>(256, 0.0f));
    EXPECT_EQ(out[3][1], 1.0f) << "a sum equal to the threshold runs";
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[0].maskRow0, maskWithSum(589, 12)) << "a full window repeats nothing";
    EXPECT_EQ(calls_[0].waveformRow0, audio);
}

TEST_F(Extraction, ShortAudioIsRepeatedInWaveformAndMask) {
    std::vector<float> audio(40000);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>(i % 1000) / 1000.0f + 0.001f;
    std::vector<float> mask(600, 0.0f);
    for (std::size_t f = 0; f < 150; f += 2) mask[f] = 1.0f;
    mask[400] = 1.0f;  // beyond the real audio: never copied
    extractor_.getEmbeddings(audio, {mask}, 1);
    ASSERT_EQ(calls_.size(), 1u);
    const auto& call = calls_[0];
    EXPECT_EQ(call.maskWidth, 600);
    for (std::size_t i = 0; i < 160000; ++i) ASSERT_EQ(call.waveformRow0[i], audio[i % 40000]) << i;
    for (std::size_t f = 0; f < 600; ++f) ASSERT_EQ(call.maskRow0[f], mask[f % 150]) << f;
}

TEST_F(Extraction, MissingOutputGivesZerosAndUnequalMasksAreRefused) {
    ScriptedModel silent("emb-silent", R"("inputs": [{"name": "waveform", "type": "multiArray",
        "dataType": "float32", "shape": [3, 160000]}, {"name": "mask", "type": "multiArray", "dataType": "float32",
        "shape": [3, 589]}], "outputs": [])",
                         [](const auto&, const MLState*) { return std::map<std::string, MLFeatureValue>{}; });
    EmbeddingExtractor withoutOutput(silent.model());
    const auto out = withoutOutput.getEmbeddings(std::vector<float>(1000, 0.1f), {maskWithSum(589, 20)}, 1);
    EXPECT_EQ(out, std::vector<std::vector<float>>{std::vector<float>(256, 0.0f)});
    extractor_.getEmbeddings(std::vector<float>(1000, 0.1f), {maskWithSum(589, 20)}, 1);
    EXPECT_THROW(extractor_.getEmbeddings(std::vector<float>(1000), {maskWithSum(589, 20), maskWithSum(600, 20)}, 1),
                 DiarizerError);
    EXPECT_THROW(extractor_.getEmbeddings(std::vector<float>(1000), {maskWithSum(589, 20), maskWithSum(100, 20)}, 1),
                 DiarizerError);
    EXPECT_EQ(calls_.size(), 1u);
    std::vector<float> tiny(300, 0.0f);  // an output shorter than one embedding
    MLMultiArray shortOutput({1, 100}, MLMultiArrayDataType::float32);
    shortOutput[99] = 4.0;
    const auto e = extractor_.extractEmbeddingOptimized(shortOutput, 0);
    EXPECT_EQ(e.size(), 256u);
    EXPECT_EQ(e[99], 4.0f);
    EXPECT_EQ(e[100], 0.0f);
}

// ---------------------------------------------------------------- models

TEST(DiarizerModels, ErrorTextsNamesAndConfiguration) {
    struct Case {
        DiarizerError error;
        const char* text;
    };
    for (const auto& c : {Case{DiarizerError::processingFailed("x y"), "Processing failed: x y"},
                          Case{DiarizerError::processingFailed(""), "Processing failed: "},
                          Case{DiarizerError::notInitialized(), "Diarization system not initialized. Call initialize() first."},
                          Case{DiarizerError::modelDownloadFailed(), "Failed to download required models."},
                          Case{DiarizerError::modelCompilationFailed(), "Failed to compile CoreML models."},
                          Case{DiarizerError::embeddingExtractionFailed(), "Failed to extract speaker embedding from audio."},
                          Case{DiarizerError::invalidAudioData(), "Invalid audio data provided."},
                          Case{DiarizerError::memoryAllocationFailed(), "Failed to allocate ANE-aligned memory."},
                          Case{DiarizerError::invalidArrayBounds(), "Array bounds exceeded for zero-copy view."}})
        EXPECT_EQ(c.error.errorDescription(), c.text);

    EXPECT_EQ(DiarizerModels::requiredModelNames(),
              (std::set<std::string>{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));
    EXPECT_EQ(DiarizerModels::defaultModelsDirectory().filename(), "speaker-diarization");
    EXPECT_EQ(DiarizerModels::defaultModelsDirectory().parent_path().filename(), "Models");

    const auto ci = envString("CI");
    ::unsetenv("CI");
    EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, MLComputeUnits::all);
    ::setenv("CI", "", 1);
    EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(DiarizerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
    if (ci)
        ::setenv("CI", ci->c_str(), 1);
    else
        ::unsetenv("CI");
}

class ModelsFromHub : public ::testing::Test {
protected:
    static constexpr const char* kRepo = "PexlaInference/speaker-diarization-coreml";
    void SetUp() override {
        zov::test::chunked::registerExecutors();
        hub_.addBundle(kRepo, "pyannote_segmentation.mlmodelc", zov::test::chunked::segmentationMetadata());
        hub_.addBundle(kRepo, "wespeaker_v2.mlmodelc", zov::test::chunked::embeddingMetadata());
    }
    void TearDown() override { zov::test::chunked::unregisterExecutors(); }
    fs::path repo() const { return env_.root() / "speaker-diarization"; }

    zov::test::TestHub hub_;
    zov::test::HubEnvironment env_{hub_};
};

TEST_F(ModelsFromHub, DownloadsIntoTheRepositoryFolderBesideTheGivenOne) {
    test::LogCapture log;
    MLModelConfiguration config;
    config.computeUnits = MLComputeUnits::cpuOnly;
    const auto models = DiarizerModels::download(env_.root() / "whatever", config);
    EXPECT_TRUE(fs::exists(repo() / "wespeaker_v2.mlmodelc" / "coremldata.bin"));
    EXPECT_FALSE(fs::exists(env_.root() / "whatever"));
    EXPECT_EQ(models.segmentationModel.configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_GE(models.compilationDuration, 0);
    EXPECT_TRUE(log.has("Checking for diarizer models..."));

    const auto local = DiarizerModels::load(repo() / "pyannote_segmentation.mlmodelc", repo() / "wespeaker_v2.mlmodelc");
    EXPECT_TRUE(log.has("Loading predownloaded models"));
    EXPECT_EQ(local.embeddingModel.executorKey(), "wespeaker_v2");
    EXPECT_THROW(DiarizerModels::load(repo() / "missing.mlmodelc", repo() / "wespeaker_v2.mlmodelc"), CoreMLError);
}

TEST_F(ModelsFromHub, CorruptBundleIsFetchedAgainOnceButNeverOffline) {
    test::LogCapture log;
    DiarizerModels::download(repo());
    // A damaged bundle: its description no longer reads.
    std::ofstream(repo() / "wespeaker_v2.mlmodelc" / "metadata.json") << "{broken";
    const std::string segmentationStamp = "seg-marker";
    std::ofstream(repo() / "pyannote_segmentation.mlmodelc" / "marker") << segmentationStamp;
    hub_.clearRequests();
    log.clear();
    const auto models = DiarizerModels::download(repo());
    EXPECT_TRUE(models.embeddingModel);
    EXPECT_FALSE(fs::exists(repo() / "pyannote_segmentation.mlmodelc" / "marker")) << "both bundles were deleted";
    const int warning = log.indexOf("First load failed: ");
    const int deleting = log.indexOf("Deleting pyannote_segmentation.mlmodelc, wespeaker_v2.mlmodelc and re-downloading");
    ASSERT_GE(warning, 0);
    EXPECT_GT(deleting, warning);
    EXPECT_FALSE(hub_.resolveRequests().empty());

    fs::remove_all(repo() / "wespeaker_v2.mlmodelc");
    std::ofstream(repo() / "pyannote_segmentation.mlmodelc" / "marker") << segmentationStamp;
    ModelHub::setOfflineMode(true);
    log.clear();
    EXPECT_ANY_THROW(DiarizerModels::download(repo()));
    EXPECT_TRUE(log.has("Offline mode: load failed and re-download blocked. "));
    EXPECT_TRUE(fs::exists(repo() / "pyannote_segmentation.mlmodelc" / "marker")) << "nothing deleted";
    ModelHub::setOfflineMode(false);
}

}  // namespace
}  // namespace zov::speech
