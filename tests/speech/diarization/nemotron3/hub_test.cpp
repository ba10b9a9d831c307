// Nemotron 3 model files from the loopback hub: what is fetched, the weights
// marker and the stale-cache rule.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <limits>

#include "platform/coreml/coreml.hpp"
#include "speech/diarization/nemotron3/models.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
using namespace platform::coreml;

const std::string kRepo = "PexlaInference/nemotron-3-diarization-coreml";

Nemotron3Config hubConfig() {
    Nemotron3Config c(4, 0, 2, 3, 6, 2, "Hub.mlmodelc", false);
    c.numSpeakers = 2;
    c.preEncoderDims = 4;
    return c;
}

class Nemotron3Hub : public ::testing::Test {
protected:
    void SetUp() override {
        registerExecutor("hub-zero", "*", makeFunctionExecutor([](const auto&, const MLState*) {
                             return std::map<std::string, MLFeatureValue>{};
                         }));
        hub_.addBundle(kRepo, "monolithic/v2/Hub.mlmodelc", nlohmann::json{{"executor", "hub-zero"}}.dump());
        hub_.addFile(kRepo, "learnable_sil_emb.bin", std::string(16, '\0'));
        hub_.addFile(kRepo, "pre_encode_proj_t.bin", "never fetched for a monolithic model");
    }
    void TearDown() override { unregisterExecutor("hub-zero", "*"); }

    Nemotron3Models load(std::vector<DownloadProgress>* progress = nullptr) {
        ProgressHandler handler;
        if (progress) handler = [progress](const DownloadProgress& p) { progress->push_back(p); };
        return Nemotron3Models::loadFromHuggingFace(hubConfig(), env_.root(), MLComputeUnits::cpuOnly, handler);
    }
    fs::path repo() const { return env_.root() / "nemotron-3-diarization"; }

    test::TestHub hub_;
    test::HubEnvironment env_{hub_};
};

TEST_F(Nemotron3Hub, EmptyFolderFetchesTheBundleThenTheTable) {
    std::vector<DownloadProgress> progress;
    auto models = load(&progress);
    EXPECT_EQ(models.silenceEmbedding().size(), 4u);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().fractionCompleted, 0.0);
    EXPECT_EQ(progress.back().fractionCompleted, 1.0);
    EXPECT_TRUE(env_.logged("Downloading monolithic/v2/Hub.mlmodelc from " + kRepo + "..."));
    EXPECT_TRUE(env_.logged("Loaded Nemotron 3 diarization model in "));
    EXPECT_EQ(readFile(repo() / ".pexlaaudio-nemotron3-weights"), "ga-2026-09-23\n");
    EXPECT_TRUE(fs::exists(repo() / "learnable_sil_emb.bin"));
    EXPECT_FALSE(fs::exists(repo() / "pre_encode_proj_t.bin"));

    // Only a missing table is fetched again, with no progress.
    fs::remove(repo() / "learnable_sil_emb.bin");
    hub_.clearRequests();
    progress.clear();
    load(&progress);
    EXPECT_TRUE(progress.empty());
    const auto resolves = hub_.resolveRequests();
    ASSERT_EQ(resolves.size(), 1u);
    EXPECT_NE(resolves[0].path.find("learnable_sil_emb.bin"), std::string::npos);

    // With everything present no network is needed.
    HFClient::setOfflineMode(true);
    hub_.clearRequests();
    EXPECT_NO_THROW(load());
    EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(Nemotron3Hub, MarkersDecideWhetherTheFolderStays) {
    struct Case {
        const char* marker;  // nullptr: no marker file
        bool kept;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"ga-2026-09-23  \n\n", true, ""},
        {"GA-2026-09-23\n", false, "Cached Nemotron 3 models are from GA-2026-09-23; replacing with ga-2026-09-23."},
        {"ga-2025-12-01\n", false, "Cached Nemotron 3 models are from ga-2025-12-01; replacing with ga-2026-09-23."},
        {nullptr, false, "Cached Nemotron 3 models are from an earlier release; replacing with ga-2026-09-23."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker ? c.marker : "(none)");
        load();
        atomicWriteFile(repo() / "extra.txt", "x");
        if (c.marker)
            atomicWriteFile(repo() / ".pexlaaudio-nemotron3-weights", c.marker);
        else
            fs::remove(repo() / ".pexlaaudio-nemotron3-weights");
        env_.log().clear();
        load();
        EXPECT_EQ(fs::exists(repo() / "extra.txt"), c.kept);
        if (!c.logged.empty()) {
            EXPECT_TRUE(env_.logged(c.logged));
        }
        fs::remove_all(repo());
    }
}

TEST_F(Nemotron3Hub, SilenceTableOfTheWrongSizeIsNamedAndKeptWithItsFolder) {
    hub_.changeFile(kRepo, "learnable_sil_emb.bin", std::string(19, '\0'));  // three bytes too long
    // A folder whose model fails to load keeps its files and marker: the next
    // load reads it again without a download and names the same fault.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        try {
            load();
            ADD_FAILURE() << "loaded";
        } catch (const Nemotron3Error& e) {
            EXPECT_NE(std::string(e.what()).find("learnable_sil_emb.bin has 3 bytes beyond its 4 floats"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_TRUE(fs::exists(repo() / ".pexlaaudio-nemotron3-weights"));
        hub_.changeFile(kRepo, "learnable_sil_emb.bin", std::string(16, '\0'));  // mended on the hub only
    }
    // Without the folder the mended copy is fetched and taken.
    fs::remove_all(repo());
    EXPECT_EQ(load().silenceEmbedding().size(), 4u);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::string withNaN(16, '\0');
    std::memcpy(withNaN.data() + 8, &nan, 4);
    struct Case {
        std::string bytes;
        std::int64_t dims;
        const char* fault;  // nullptr: taken
    } cases[] = {
        {"", 0, nullptr},
        {"", 4, "has 0 floats, expected 4"},
        {std::string(15, '\0'), 4, "has 3 floats, expected 4"},
        {std::string(17, '\0'), 4, "has 1 byte beyond its 4 floats"},
        {std::string(16, '\0'), 3, "has 4 floats, expected 3"},
        {withNaN, 4, "holds a value that is not a finite number at index 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        try {
            EXPECT_EQ(Nemotron3Models::silenceEmbeddingFromBytes(c.bytes, c.dims).size(), static_cast<std::size_t>(c.dims));
            EXPECT_EQ(c.fault, nullptr);
        } catch (const Nemotron3Error& e) {
            ASSERT_NE(c.fault, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(std::string("learnable_sil_emb.bin ") + c.fault), std::string::npos)
                << e.what();
        }
    }
}

}  // namespace
}  // namespace zov::speech
