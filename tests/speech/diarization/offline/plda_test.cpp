#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "platform/coreml/executor.hpp"
#include "speech/diarization/offline/offline_config.hpp"
#include "speech/diarization/offline/offline_models.hpp"
#include "speech/diarization/offline/plda_transform.hpp"
#include "tests/speech/audio/fixtures.hpp"

namespace zov::speech {
namespace {

using namespace platform::coreml;
namespace fs = std::filesystem;

// A PldaRho stand-in: rho[i][k] = embedding[i][k] + embedding[i][k + 128], counting calls.
class PLDATransformTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerExecutor("plda_test", "*", makeFunctionExecutor([this](const auto& in, const MLState*) {
                             MLMultiArray e = *in.at("embeddings").multiArrayValue();
                             batches_.push_back(e.shape()[0]);
                             MLMultiArray rho({e.shape()[0], 128}, MLMultiArrayDataType::float32);
                             for (std::int64_t i = 0; i < e.shape()[0]; ++i)
                                 for (std::int64_t k = 0; k < 128; ++k)
                                     rho[{i, k}] = static_cast<double>(e[{i, k}]) + static_cast<double>(e[{i, k + 128}]);
                             return std::map<std::string, MLFeatureValue>{{"rho", MLFeatureValue(rho)}};
                         }));
        fs::create_directories(dir_ / "PldaRho.mlmodelc");
        atomicWriteFile(dir_ / "PldaRho.mlmodelc" / "coremldata.bin", "x");
        atomicWriteFile(dir_ / "PldaRho.mlmodelc" / "metadata.json", R"({"executor": "plda_test",
          "inputs": [{"name": "embeddings", "dataType": "float32", "shape": [1, 256],
                      "shapeConstraint": {"ranges": [[1, 32], [256, 256]]}}],
          "outputs": [{"name": "rho", "dataType": "float32", "shape": [1, 128]}]})");
    }
    void TearDown() override { unregisterExecutor("plda_test", "*"); }

    PLDATransform transform() { return PLDATransform(MLModel::load(dir_ / "PldaRho.mlmodelc"), {1, 2}); }

    zov::test::TempDir dir_;
    std::vector<std::int64_t> batches_;  // predictions run one at a time here
};

TEST_F(PLDATransformTest, BatchesOfThirtyTwoAfterOneWarmup) {
    auto t = transform();
    EXPECT_TRUE(t.transform(std::vector<std::vector<float>>{}).empty());
    EXPECT_TRUE(batches_.empty());

    std::vector<std::vector<float>> embeddings(33, std::vector<float>(256, 0.0f));
    for (int i = 0; i < 33; ++i) {
        embeddings[i][5] = static_cast<float>(i);
        embeddings[i][133] = 0.5f;
    }
    auto rows = t.transform(embeddings);
    EXPECT_EQ(batches_, (std::vector<std::int64_t>{1, 32, 1}));  // warm-up, then two batches
    ASSERT_EQ(rows.size(), 33u);
    EXPECT_EQ(rows[32].size(), 128u);
    EXPECT_EQ(rows[32][5], 32.5);
    EXPECT_EQ(rows[0][6], 0.0);

    batches_.clear();
    EXPECT_EQ(t.transform(std::vector<float>(256, 1.0f))[0], 2.0);
    EXPECT_EQ(batches_, (std::vector<std::int64_t>{1, 1}));
    EXPECT_EQ(t.phiParameters(), (std::vector<double>{1, 2}));

    CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(t.transform(embeddings, cancelled), Cancelled);
}

TEST_F(PLDATransformTest, WrongLengthsAndScores) {
    auto t = transform();
    std::vector<std::vector<float>> embeddings(3, std::vector<float>(256, 0.0f));
    embeddings[2].resize(255);
    try {
        t.transform(embeddings);
        ADD_FAILURE();
    } catch (const OfflineDiarizationError& e) {
        EXPECT_STREQ(e.what(), "Invalid configuration: Expected 256-dim embeddings, got 255");
    }
    EXPECT_TRUE(batches_.empty());  // refused before the warm-up
    try {
        t.transform(std::vector<float>(192, 0.0f));
        ADD_FAILURE();
    } catch (const OfflineDiarizationError& e) {
        EXPECT_STREQ(e.what(), "Invalid configuration: Expected 256-dim embedding, got 192");
    }
    std::vector<double> a(128, 0.0), b(127, 1.0), z(128, 0.0);
    a[3] = 2;
    EXPECT_EQ(t.score(a, b), 0);
    EXPECT_DOUBLE_EQ(t.score(a, a), 1);
    EXPECT_EQ(t.score(z, z), 0);
}

std::string psiFile(const std::string& dataBase64) {
    return R"({"tensors": {"psi": {"shape": [2], "data_base64": ")" + dataBase64 + R"("}}, "other": 1})";
}

std::string floatsBase64(const std::vector<float>& values, std::size_t extraBytes = 0) {
    std::string bytes(values.size() * 4 + extraBytes, '\0');
    std::memcpy(bytes.data(), values.data(), values.size() * 4);
    return base64Encode(bytes);
}

TEST(OfflineDiarizerModels, PsiFileSearchAndDecoding) {
    zov::test::TempDir dir;
    try {
        OfflineDiarizerModels::loadPLDAPsi(dir.path());
        ADD_FAILURE();
    } catch (const OfflineDiarizationError& e) {
        EXPECT_EQ(std::string(e.what()), "Processing failed: PLDA parameters file not found in " + dir.path().string());
    }
    fs::create_directories(dir / "speaker-diarization");
    atomicWriteFile(dir / "speaker-diarization" / "plda-parameters.json", psiFile(floatsBase64({1.5f, -2})));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(dir.path()), (std::vector<double>{1.5, -2}));
    // A copy right in the models folder wins; wrapped text decodes; trailing bytes drop.
    auto wrapped = floatsBase64({0.25f}, 1);
    wrapped.insert(4, "\\n  ");
    atomicWriteFile(dir / "plda-parameters.json", psiFile(wrapped));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(dir.path()), (std::vector<double>{0.25}));

    struct Case {
        std::string json;
        const char* message;
    };
    const Case failures[] = {
        {psiFile(base64Encode("abc")), "Processing failed: PLDA psi tensor is empty"},
        {R"({"tensors": {"psi": [1, 2]}})", "Processing failed: Failed to decode PLDA psi parameters"},
        {R"({"tensors": {"psi": {"data_base64": "Q"}}})", "Processing failed: Failed to decode PLDA psi parameters"},
        {R"({"tensors": {}})", "Processing failed: Failed to decode PLDA psi parameters"},
    };
    for (const auto& c : failures) {
        atomicWriteFile(dir / "plda-parameters.json", c.json);
        try {
            OfflineDiarizerModels::loadPLDAPsi(dir.path());
            ADD_FAILURE() << c.json;
        } catch (const OfflineDiarizationError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    atomicWriteFile(dir / "plda-parameters.json", "{not json");
    EXPECT_THROW(OfflineDiarizerModels::loadPLDAPsi(dir.path()), nlohmann::json::parse_error);
}

}  // namespace
}  // namespace zov::speech
