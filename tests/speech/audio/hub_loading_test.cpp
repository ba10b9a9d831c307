// Voice activity and the voice enhancer loading through a loopback model hub.
#include <gtest/gtest.h>

#include <cstdlib>

#include "speech/audio/local_vqe.hpp"
#include "speech/audio/vad.hpp"
#include "tests/plugins/energy_vad.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::speech {
namespace {

namespace coreml = platform::coreml;
namespace fs = std::filesystem;

std::string vqeMetadata(int block) {
    const std::string shape = "[1, " + std::to_string(block) + "]";
    return R"({"executor": "hub_vqe", "inputs": [
        {"name": "mic", "dataType": "float32", "shape": )" + shape + R"(},
        {"name": "ref", "dataType": "float32", "shape": )" + shape + R"(},
        {"name": "in_s", "dataType": "float32", "shape": [1]}],
      "outputs": [{"name": "enhanced", "dataType": "float32", "shape": )" + shape + R"(},
        {"name": "out_s", "dataType": "float32", "shape": [1]}]})";
}

class HubLoadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        coreml::registerExecutor(test::kEnergyVadKey, "*", coreml::makeFunctionExecutor([](const auto& in, const auto*) {
                                     return test::energyVadPredict(in);
                                 }));
        coreml::registerExecutor("hub_vqe", "*", coreml::makeFunctionExecutor([](const auto& in, const auto*) {
                                     const auto mic = *in.at("mic").multiArrayValue();
                                     coreml::MLMultiArray out(mic.shape(), coreml::MLMultiArrayDataType::float32);
                                     for (std::int64_t i = 0; i < mic.count(); ++i) out[i] = 0.5 * double(mic[i]);
                                     coreml::MLMultiArray s({1}, coreml::MLMultiArrayDataType::float32);
                                     return std::map<std::string, coreml::MLFeatureValue>{{"enhanced", out},
                                                                                          {"out_s", s}};
                                 }));
    }
    void TearDown() override {
        coreml::unregisterExecutor(test::kEnergyVadKey, "*");
        coreml::unregisterExecutor("hub_vqe", "*");
    }

    test::TestHub hub;
    test::HubEnvironment env{hub};
};

TEST_F(HubLoadingTest, VadDownloadsOnceThenLoadsFromTheCache) {
    hub.addBundle("PexlaInference/silero-vad-coreml", "silero-vad-unified-256ms-v6.2.1.mlmodelc",
                  test::energyVadMetadata());
    const fs::path base = env.root() / "PexlaAudio";
    {
        VadManager vad(VadConfig::defaultConfig(), base);
        EXPECT_TRUE(vad.isAvailable());
        EXPECT_EQ(vad.processChunk(std::vector<float>(4096, 0.2f)).probability, test::kEnergyVadSpeech);
    }
    EXPECT_TRUE(fs::exists(base / "Models" / "silero-vad" / "silero-vad-unified-256ms-v6.2.1.mlmodelc" / "coremldata.bin"));
    EXPECT_FALSE(hub.resolveRequests().empty());
    hub.clearRequests();
    VadManager again(VadConfig::defaultConfig(), base);
    EXPECT_TRUE(hub.resolveRequests().empty());
}

TEST_F(HubLoadingTest, EnhancerFetchesOnlyTheConfiguredFile) {
    for (const char* name : {"localvqe-v1.3-4.8M-16ms", "localvqe-v1.2-1.3M-16ms"})
        hub.addBundle("PexlaInference/localvqe-coreml", std::string(name) + ".mlmodelc", vqeMetadata(256));
    for (const char* name : {"localvqe-v1.3-4.8M-256ms", "localvqe-v1.2-1.3M-256ms"})
        hub.addBundle("PexlaInference/localvqe-coreml", std::string(name) + ".mlmodelc", vqeMetadata(4096));
    const std::string home = (env.root() / "home").string();
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    ::setenv("HOME", home.c_str(), 1);
    try {
        LocalVqeManager manager(LocalVqeConfig::defaultConfig(), ProgressHandler{});
        const auto out = manager.process(std::vector<float>(1000, 0.4f));
        ASSERT_EQ(out.size(), 1000u);
        EXPECT_FLOAT_EQ(out[500], 0.2f);
        EXPECT_FALSE(hub.resolveRequests().empty());
        for (const auto& r : hub.resolveRequests())
            EXPECT_NE(r.path.find("localvqe-v1.3-4.8M-256ms.mlmodelc"), std::string::npos) << r.path;
    } catch (...) {
        ::setenv("HOME", savedHome.c_str(), 1);
        throw;
    }
    ::setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
}  // namespace zov::speech
