#include <gtest/gtest.h>

#include <cmath>

#include "speech/diarization/campplus/campplus_embedder.hpp"
#include "speech/runtime/asr_error.hpp"
#include "tests/speech/audio/fixtures.hpp"
#include "tests/speech/diarization/offline/bundles.hpp"

namespace zov::speech {
namespace {

using namespace platform::coreml;

// Preprocessor stand-in: 4 frames of 3 bins from the scaled waveform (frame f,
// bin b holds sample f + b); network stand-in: the first two features of the
// first frame (after mean subtraction) and a constant.
class CampPlusTest : public ::testing::Test {
protected:
    CampPlusTest() {
        pre_ = std::make_unique<test::ScopedBundle>(
            dir_ / "CamPlusPreprocessor_v2.mlmodelc", "campplus_pre_test",
            R"({"inputs": [{"name": "waveform", "dataType": "float32", "shape": [1, 8]}],
                "outputs": [{"name": "features", "dataType": "float32", "shape": [1, 4, 3]}]})",
            makeFunctionExecutor([this](const auto& in, const MLState*) {
                MLMultiArray w = *in.at("waveform").multiArrayValue();
                seenFirst_ = static_cast<double>(w[0]);
                MLMultiArray f({1, 4, 3}, MLMultiArrayDataType::float32);
                for (int t = 0; t < 4; ++t)
                    for (int b = 0; b < 3; ++b) f[t * 3 + b] = t + b < w.count() ? static_cast<double>(w[t + b]) : 0.0;
                return std::map<std::string, MLFeatureValue>{{"features", MLFeatureValue(f)}};
            }));
        net_ = std::make_unique<test::ScopedBundle>(
            dir_ / "CamPlusPlus_v2.mlmodelc", "campplus_net_test",
            R"({"inputs": [{"name": "feats", "dataType": "float32", "shape": [1, 4, 3]}],
                "outputs": [{"name": "embedding", "dataType": "float32", "shape": [1, 3]}]})",
            makeFunctionExecutor([this](const auto& in, const MLState*) {
                MLMultiArray f = *in.at("feats").multiArrayValue();
                MLMultiArray e({1, 3}, MLMultiArrayDataType::float32);
                e[0] = static_cast<double>(f[0]);
                e[1] = static_cast<double>(f[1]);
                e[2] = zero_ ? 0.0 : 3.0;
                if (zero_) e[0] = e[1] = 0.0;
                return std::map<std::string, MLFeatureValue>{{"embedding", MLFeatureValue(e)}};
            }));
    }

    test::TempDir dir_;
    std::unique_ptr<test::ScopedBundle> pre_, net_;
    double seenFirst_ = 0;
    bool zero_ = false;
};

TEST_F(CampPlusTest, EmbedsScaledMeanFreeFeaturesAtUnitLength) {
    CampPlusEmbedder embedder(CampPlusModels::load(dir_.path()));
    const std::vector<float> audio{1.0f, -1.0f, 0, 0, 0, 0, 0, 0};
    auto e = embedder.embed(audio);
    EXPECT_EQ(seenFirst_, 32768.0);
    ASSERT_EQ(e.size(), 3u);
    float norm = 0;
    for (float v : e) norm += v * v;
    EXPECT_NEAR(norm, 1.0f, 1e-5);
    EXPECT_NEAR(CampPlusEmbedder::cosine(e, e), 1.0f, 1e-5);
    EXPECT_EQ(CampPlusEmbedder::cosine({}, e), 0.0f);
    EXPECT_EQ(CampPlusEmbedder::cosine({1, 2}, {3}), 3.0f);
    zero_ = true;
    EXPECT_EQ(embedder.embed(audio), (std::vector<float>{0, 0, 0}));
    EXPECT_FALSE(CampPlusModels::modelsExist(dir_ / "elsewhere"));
    EXPECT_TRUE(CampPlusModels::modelsExist(dir_.path()));
    try {
        CampPlusModels::load(dir_ / "elsewhere");
        ADD_FAILURE();
    } catch (const ASRError& err) {
        EXPECT_STREQ(err.what(), "ASR processing failed: CAM++ model not found: CamPlusPreprocessor_v2");
    }
}

TEST(CampPlusEmbedder, UtteranceMeanSubtraction) {
    MLMultiArray f({1, 3, 2}, MLMultiArrayDataType::float32);
    for (int i = 0; i < 6; ++i) f[i] = i * i;
    CampPlusEmbedder::subtractUtteranceMean(f);
    for (int b = 0; b < 2; ++b) EXPECT_NEAR(static_cast<double>(f[b]) + f[2 + b] + f[4 + b], 0.0, 1e-5);
    MLMultiArray empty({1, 0, 80}, MLMultiArrayDataType::float32);
    EXPECT_NO_THROW(CampPlusEmbedder::subtractUtteranceMean(empty));
    for (const auto& bad : {MLMultiArray({4, 80}, MLMultiArrayDataType::float32),
                            MLMultiArray({1, 4, 80}, MLMultiArrayDataType::float16)}) {
        try {
            CampPlusEmbedder::subtractUtteranceMean(bad);
            ADD_FAILURE();
        } catch (const ASRError& err) {
            EXPECT_EQ(std::string(err.what()).rfind("ASR processing failed: CAM++ preprocessor features: expected float32 [1, T, 80], got ", 0), 0u);
        }
    }
}

}  // namespace
}  // namespace zov::speech
