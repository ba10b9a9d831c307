#include "speech/audio/fsmn_vad.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "tests/speech/audio/fixtures.hpp"

namespace zov::speech {
namespace {

namespace coreml = platform::coreml;
namespace fs = std::filesystem;

// Preprocessor stand-in: one frame per 160 samples, value 0 of each frame is
// its RMS (in the model's 16-bit scale). Scorer: loud frames are voiced.
const char* kPreprocessorMetadata = R"({"executor": "test_fsmn_pre",
  "inputs": [{"name": "waveform", "dataType": "float32", "shape": [1, 160],
              "shapeConstraint": {"ranges": [[1, 1], [1, 1000000]]}}],
  "outputs": [{"name": "features", "dataType": "float32", "shape": [1, 1, 400]}]})";
const char* kScorerMetadata = R"({"executor": "test_fsmn_scorer",
  "inputs": [{"name": "feats", "dataType": "float32", "shape": [1, 512, 400],
              "shapeConstraint": {"enumerated": [[1, 512, 400], [1, 1024, 400], [1, 2048, 400], [1, 3072, 400]]}}],
  "outputs": [{"name": "scores", "dataType": "float32", "shape": [1, 512, 2]}]})";

std::atomic<int> preprocessorCalls{0};
std::atomic<std::int64_t> extraFrames{0};

class FsmnVadTest : public ::testing::Test {
protected:
    void SetUp() override {
        preprocessorCalls = 0;
        extraFrames = 0;
        coreml::registerExecutor("test_fsmn_pre", "*", coreml::makeFunctionExecutor([](const auto& in, const coreml::MLState*) {
            ++preprocessorCalls;
            const auto wave = *in.at("waveform").multiArrayValue();
            const std::int64_t frames = wave.count() / 160 + extraFrames;
            coreml::MLMultiArray f({1, frames, 400}, coreml::MLMultiArrayDataType::float32);
            for (std::int64_t i = 0; i < frames; ++i) {
                double sum = 0;
                for (std::int64_t j = 0; j < 160 && i * 160 + j < wave.count(); ++j) {
                    const double v = wave[i * 160 + j];
                    sum += v * v;
                }
                f[{0, i, 0}] = std::sqrt(sum / 160);
            }
            return std::map<std::string, coreml::MLFeatureValue>{{"features", f}};
        }));
        coreml::registerExecutor("test_fsmn_scorer", "*", coreml::makeFunctionExecutor([](const auto& in, const coreml::MLState*) {
            const auto feats = *in.at("feats").multiArrayValue();
            const std::int64_t b = feats.shape()[1];
            coreml::MLMultiArray s({1, b, 2}, coreml::MLMultiArrayDataType::float32);
            for (std::int64_t i = 0; i < b; ++i) {
                const bool loud = static_cast<double>(feats[{0, i, 0}]) > 300;
                s[{0, i, 0}] = loud ? 0.1 : 0.9;
                s[{0, i, 1}] = loud ? 0.9 : 0.1;
            }
            return std::map<std::string, coreml::MLFeatureValue>{{"scores", s}};
        }));
        for (auto [name, md] : {std::pair{"FsmnVadPreprocessor", kPreprocessorMetadata}, {"FsmnVad", kScorerMetadata}}) {
            const fs::path p = dir_ / (std::string(name) + ".mlmodelc");
            fs::create_directories(p);
            zov::atomicWriteFile(p / "metadata.json", md);
            zov::atomicWriteFile(p / "coremldata.bin", "x");
        }
    }
    void TearDown() override {
        coreml::unregisterExecutor("test_fsmn_pre", "*");
        coreml::unregisterExecutor("test_fsmn_scorer", "*");
    }
    test::TempDir dir_;
};

TEST(FsmnVadDecision, WindowVoteRules) {
    using Segs = std::vector<FsmnVadSegment>;
    auto frames = [](std::initializer_list<std::pair<int, float>> runs) {
        std::vector<float> q;
        for (auto [n, v] : runs) q.insert(q.end(), n, v);
        return q;
    };
    EXPECT_TRUE(FsmnVadManager::decide({}).empty());
    // Twenty voiced frames: the vote passes at frame 14 and opens at frame 0.
    EXPECT_EQ(FsmnVadManager::decide(frames({{20, 0.2f}})), (Segs{{0, 200}}));
    EXPECT_TRUE(FsmnVadManager::decide(frames({{14, 0.1f}, {50, 0.9f}})).empty());
    // Closed by silence 90 ms after the first failing frame (frame 100 here,
    // the vote failing once fewer than 16 of the last 20 are voiced).
    const auto closed = FsmnVadManager::decide(frames({{100, 0.1f}, {200, 0.9f}}));
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].startMs, 0);
    EXPECT_EQ(closed[0].endMs, (100 + 4 + 9) * 10);
    // Over 60 s: cut 6,000 frames after the start, the next opens 34 before.
    EXPECT_EQ(FsmnVadManager::decide(frames({{7000, 0.1f}})), (Segs{{0, 60000}, {59660, 70000}}));
    // Starts 35 frames back, not before 0.
    EXPECT_EQ(FsmnVadManager::decide(frames({{100, 0.9f}, {30, 0.1f}}))[0].startMs, (100 + 14 - 35) * 10);
    EXPECT_EQ(FsmnVadManager::bucket(1), 512);
    EXPECT_EQ(FsmnVadManager::bucket(513), 1024);
    EXPECT_EQ(FsmnVadManager::bucket(3052), 3072);
}

TEST_F(FsmnVadTest, DetectsSpeechAcrossWindows) {
    FsmnVadManager vad(FsmnVadModels::load(dir_.path()));
    EXPECT_TRUE(vad.detect(std::vector<float>{}).empty());
    EXPECT_EQ(preprocessorCalls, 0);

    // 40 s of silence with tones at 5-10 s and 29-35 s (across the window seam at 30.52 s).
    std::vector<float> audio(40 * 16000, 0.0f);
    for (auto [from, to] : {std::pair{5, 10}, {29, 35}})
        for (int i = from * 16000; i < to * 16000; ++i) audio[i] = 0.3f * std::sin(0.2f * i);
    const auto segments = vad.detect(audio);
    EXPECT_EQ(preprocessorCalls, 2);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].startMs, 5000 + 140 - 350);
    EXPECT_EQ(segments[0].endMs, 10000 + 40 + 90);
    EXPECT_EQ(segments[1].startMs, 29000 + 140 - 350);
    EXPECT_EQ(segments[1].endMs, 35000 + 40 + 90);

    // The same through a file.
    test::writeBytes(dir_ / "tones.wav", {});
    test::run("sox -n -r 16000 -c 1 -b 16 " + test::q(dir_ / "tones.wav") + " synth 3 sine 300 pad 1 1");
    const auto fromFile = vad.detect(dir_ / "tones.wav");
    ASSERT_EQ(fromFile.size(), 1u);
    EXPECT_NEAR(double(fromFile[0].startMs), 1000 + 140 - 350, 20);
}

TEST_F(FsmnVadTest, ErrorsNeverOverrunOrHide) {
    FsmnVadManager vad(FsmnVadModels::load(dir_.path()));
    extraFrames = 4000;  // more frames than the largest scorer input
    try {
        vad.detect(std::vector<float>(16000, 0.1f));
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_NE(std::string(e.what()).find("ASR processing failed: FSMN-VAD preprocessor produced"),
                  std::string::npos)
            << e.what();
    }
    // A model package in place of the compiled bundle is compiled on load.
    fs::rename(dir_ / "FsmnVad.mlmodelc", dir_ / "FsmnVad.mlpackage");
    EXPECT_FALSE(FsmnVadModels::modelsExist(dir_.path()));
    extraFrames = 0;
    FsmnVadManager fromPackage(FsmnVadModels::load(dir_.path()));
    EXPECT_EQ(fromPackage.detect(std::vector<float>(16000, 0.3f)).size(), 1u);
    fs::remove_all(dir_ / "FsmnVad.mlpackage");
    try {
        FsmnVadModels::load(dir_.path());
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.kind(), ASRError::Case::processingFailed);
        EXPECT_STREQ(e.what(), "ASR processing failed: FSMN-VAD model not found: FsmnVad");
    }
}

}  // namespace
}  // namespace zov::speech
