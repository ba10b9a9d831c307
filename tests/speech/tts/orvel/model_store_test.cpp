// Orvel's model choices and model store over local folders: raw values and
// repositories, the compute units it refuses, what it loads and how it fails.
#include "speech/tts/orvel/model_store.hpp"

#include <gtest/gtest.h>

#include "tests/speech/tts/orvel/fixtures.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
using test::orvel::errorOf;
using Kind = OrvelError::Kind;
using Units = platform::coreml::MLComputeUnits;

TEST(OrvelTypesTest, RawValuesVoicesAndRepositories) {
    EXPECT_EQ(orvelVoiceFromRaw("af_heart"), OrvelVoice::afHeart);
    EXPECT_EQ(orvelVoiceFromRaw("AF_HEART"), std::nullopt);
    EXPECT_EQ(orvelVersionFromRaw("1.2"), OrvelVersion::v12);
    EXPECT_EQ(orvelVersionFromRaw("1.1"), std::nullopt);
    EXPECT_EQ(orvelVariantFromRaw("fp32"), OrvelVariant::fp32);
    struct VoiceCase {
        OrvelVoice voice;
        const char* raw;
        std::int32_t index;
        bool british;
    } voiceCases[] = {{OrvelVoice::afHeart, "af_heart", 0, false},
                      {OrvelVoice::bfIsabella, "bf_isabella", 1, true},
                      {OrvelVoice::amPuck, "am_puck", 2, false},
                      {OrvelVoice::bmFable, "bm_fable", 3, true}};
    for (const auto& c : voiceCases) {
        EXPECT_EQ(rawValue(c.voice), c.raw);
        EXPECT_EQ(voiceIndex(c.voice), c.index);
        EXPECT_EQ(isBritish(c.voice), c.british) << c.raw;
    }
    EXPECT_EQ(voices(OrvelVersion::v10), std::vector<OrvelVoice>{OrvelVoice::afHeart});
    EXPECT_EQ(voices(OrvelVersion::v12), allOrvelVoices());
    struct RepoCase {
        OrvelVariant variant;
        OrvelVersion version;
        const char* folder;
    } repoCases[] = {{OrvelVariant::int8, OrvelVersion::v10, "orvel-8m-coreml/int8"},
                     {OrvelVariant::fp32, OrvelVersion::v10, "orvel-8m-coreml/fp32"},
                     {OrvelVariant::int8, OrvelVersion::v12, "orvel-8m-coreml/v1.2/int8"},
                     {OrvelVariant::fp32, OrvelVersion::v12, "orvel-8m-coreml/v1.2/fp32"}};
    for (const auto& c : repoCases) EXPECT_EQ(repoFor(c.variant, c.version).folderName(), c.folder);
    EXPECT_EQ(repo(OrvelVariant::fp32).folderName(), "orvel-8m-coreml/fp32");  // always version 1.0
    EXPECT_EQ(subdirectory(OrvelVariant::int8), "int8");
    EXPECT_STREQ(OrvelError::unsupportedVoice("bf_isabella", "1.0").what(),
                 "Orvel 1.0 has no voice bf_isabella; v1.2 has af_heart, bf_isabella, am_puck and bm_fable.");
}

class OrvelModelStoreTest : public ::testing::Test {
protected:
    void SetUp() override { test::orvel::registerStandIns(); }
    test::TempDir dir_;
};

TEST_F(OrvelModelStoreTest, GpuUnitsAreRefusedBeforeAnyFileAccess) {
    const fs::path root = dir_.path() / "absent";
    struct Case {
        Units units;
        const char* message;
    } cases[] = {
        {Units::all, "Orvel does not support compute units all: the LSTMs abort on the GPU. Use .cpuOnly or "
                     ".cpuAndNeuralEngine."},
        {Units::cpuAndGPU, "Orvel does not support compute units cpuAndGPU: the LSTMs abort on the GPU. Use "
                           ".cpuOnly or .cpuAndNeuralEngine."},
        {Units(7), "Orvel does not support compute units unknown: the LSTMs abort on the GPU. Use .cpuOnly or "
                   ".cpuAndNeuralEngine."},
    };
    for (const auto& c : cases) {
        OrvelModelStore store(OrvelVersion::v12, OrvelVariant::int8, root, c.units);
        std::string message;
        EXPECT_EQ(errorOf([&] { store.loadIfNeeded(); }, &message), Kind::unsupportedComputeUnits);
        EXPECT_EQ(message, c.message);
    }
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(OrvelModelStoreTest, LoadsAPresentFolderUnderTheGivenRoot) {
    test::orvel::writeRepo(dir_.path(), OrvelVersion::v12, OrvelVariant::fp32);
    OrvelModelStore store(OrvelVersion::v12, OrvelVariant::fp32, dir_.path(), Units::cpuAndNeuralEngine);
    EXPECT_EQ(errorOf([&] { store.models(); }), Kind::notInitialized);
    EXPECT_EQ(errorOf([&] { store.vocabulary(); }), Kind::notInitialized);
    store.loadIfNeeded();  // no hub is reachable: nothing is downloaded
    const auto [text, acoustic] = store.models();
    EXPECT_EQ(text.configuration().computeUnits, Units::cpuAndNeuralEngine);
    EXPECT_EQ(acoustic.bundlePath(), dir_.path() / "orvel-8m-coreml/v1.2/fp32/OrvelAcoustic.mlmodelc");
    EXPECT_EQ(store.vocabulary().map().size(), test::kokoro::vocab().map().size());
    store.unload();
    EXPECT_FALSE(store.modelsLoaded());
    EXPECT_EQ(errorOf([&] { store.vocabulary(); }), Kind::notInitialized);
}

TEST_F(OrvelModelStoreTest, FailuresNameTheFileAndLeaveAPartialLoadRetryable) {
    const fs::path folder = test::orvel::writeRepo(dir_.path(), OrvelVersion::v10, OrvelVariant::int8);
    const fs::path acoustic = folder / "OrvelAcoustic.mlmodelc/metadata.json";
    const std::string good = readFile(acoustic);
    atomicWriteFile(acoustic, "{ not json");
    OrvelModelStore store(OrvelVersion::v10, OrvelVariant::int8, dir_.path(), Units::cpuOnly);
    std::string message;
    EXPECT_EQ(errorOf([&] { store.loadIfNeeded(); }, &message), Kind::corruptedModel);
    EXPECT_EQ(message.rfind("Orvel model OrvelAcoustic.mlmodelc failed to load: ", 0), 0u) << message;
    EXPECT_FALSE(store.modelsLoaded());
    EXPECT_TRUE(fs::exists(acoustic));  // nothing is purged

    atomicWriteFile(acoustic, good);
    atomicWriteFile(folder / "vocab.json", "[1, 2]");
    EXPECT_EQ(errorOf([&] { store.loadIfNeeded(); }, &message), Kind::modelFileNotFound);
    EXPECT_EQ(message.rfind("Orvel model file not found: vocab.json: ", 0), 0u) << message;
    EXPECT_TRUE(store.modelsLoaded());  // both models came in; the vocabulary did not

    atomicWriteFile(folder / "vocab.json", test::kokoro::vocabJSON());
    store.loadIfNeeded();
    EXPECT_NO_THROW(store.vocabulary());
}

}  // namespace
}  // namespace zov::speech
