// Model versions, their files and folders, the platform and compute-unit
// rules, vocabulary parsing, local loading, and download then load through a
// loopback model hub.
#include <gtest/gtest.h>

#include <fstream>

#include "speech/runtime/environment.hpp"
#include "speech/runtime/hub_client.hpp"
#include "tests/speech/asr/tdt/fixtures.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::speech::testing {
namespace {

namespace cm = platform::coreml;
using V = AsrModelVersion;

void touchBundle(const fs::path& p) {
    fs::create_directories(p);
    std::ofstream(p / "coremldata.bin") << "x";
}

TEST(ModelVersionTest, PropertiesAndFiles) {
    struct Row {
        V version;
        int blank, layers, hidden;
        bool fused, v3;
        const char* folder;
        const char* joint;
        const char* vocabulary;
    } rows[] = {
        {V::v2, 1024, 2, 1024, false, false, "parakeet-tdt-0.6b-v2", "JointDecision.mlmodelc", "parakeet_vocab.json"},
        {V::v3, 8192, 2, 1024, false, true, "parakeet-tdt-0.6b-v3", "JointDecisionv3.mlmodelc", "parakeet_vocab.json"},
        {V::tivra25, 8192, 2, 1024, false, true, "tivra-2.5", "JointDecisionv3.mlmodelc", "parakeet_vocab.json"},
        {V::lumra3Clean, 8192, 2, 1024, false, true, "lumra-3.0-clean", "JointDecisionv3.mlmodelc",
         "parakeet_vocab.json"},
        {V::tdtCtc110m, 1024, 1, 512, true, false, "parakeet-tdt-ctc-110m", "JointDecision.mlmodelc",
         "parakeet_vocab.json"},
        {V::tdtJa, 3072, 2, 1024, false, false, "parakeet-ja", "Jointerv2.mlmodelc", "vocab.json"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.version.caseName());
        EXPECT_EQ(r.version.blankId(), r.blank);
        EXPECT_EQ(r.version.decoderLayers(), r.layers);
        EXPECT_EQ(r.version.encoderHiddenSize(), r.hidden);
        EXPECT_EQ(r.version.hasFusedEncoder(), r.fused);
        EXPECT_EQ(r.version.isV3Family(), r.v3);
        EXPECT_EQ(r.version.repo().folderName(), r.folder);
        EXPECT_EQ(r.version.jointFileName(), r.joint);
        EXPECT_EQ(r.version.vocabularyFileName(), r.vocabulary);
    }
    EXPECT_EQ(V(V::v3).requiredModels(ParakeetEncoderPrecision::int4),
              (std::set<std::string>{"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc",
                                     "JointDecisionv3.mlmodelc"}));
    EXPECT_EQ(V(V::tdtCtc110m).requiredModels(ParakeetEncoderPrecision::int8),
              (std::set<std::string>{"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}));
    EXPECT_EQ(V(V::redux).encoderFileName(ParakeetEncoderPrecision::int4), "Encoder.mlmodelc");
    EXPECT_EQ(AsrModels::requiredModelNames().size(), 4u);
}

TEST(ModelVersionTest, PresenceCheckUsesTheVersionsOwnFolderAndFiles) {
    TempDir dir;
    const fs::path v3 = dir.path() / "parakeet-tdt-0.6b-v3";
    for (auto name : {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"})
        touchBundle(v3 / name);
    std::ofstream(v3 / "parakeet_vocab.json") << "[]";
    EXPECT_TRUE(AsrModels::modelsExist(v3, V::v3, ParakeetEncoderPrecision::int4));
    EXPECT_FALSE(AsrModels::modelsExist(v3, V::v3, ParakeetEncoderPrecision::int8));
    // Any sibling folder name leads to the version's folder beside it.
    EXPECT_TRUE(AsrModels::modelsExist(dir.path() / "elsewhere", V::v3, ParakeetEncoderPrecision::int4));

    const fs::path ja = dir.path() / "parakeet-ja";
    for (auto name : {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"})
        touchBundle(ja / name);
    std::ofstream(ja / "parakeet_vocab.json") << "[]";
    EXPECT_FALSE(AsrModels::modelsExist(ja, V::tdtJa, ParakeetEncoderPrecision::int8));
    std::ofstream(ja / "vocab.json") << "[]";
    EXPECT_TRUE(AsrModels::modelsExist(ja, V::tdtJa, ParakeetEncoderPrecision::int8));
}

TEST(ModelVersionTest, VersionIsInferredFromTheFolder) {
    struct Case {
        const char* path;
        std::optional<V> version;
    } cases[] = {{"/m/Parakeet-TDT-0.6b-V2", V::v2},
                 {"/m/x-tivra-2.5-copy/inner", V::tivra25},
                 {"/m/tivra-2", V::tivra2},
                 {"/m/lumra-3.0-clean", V::lumra3Clean},
                 {"/m/unrelated", std::nullopt}};
    for (const auto& c : cases) {
        auto v = AsrModels::inferredVersion(c.path);
        EXPECT_EQ(v.has_value(), c.version.has_value()) << c.path;
        if (v && c.version) {
            EXPECT_EQ(v->caseName(), V(*c.version).caseName()) << c.path;
        }
    }
}

TEST(ModelVersionTest, PlatformAndComputeUnitRules) {
    {
        cm::ScopedCapabilities older(cm::OperatingSystemVersion{14, 6, 0}, std::nullopt);
        try {
            AsrModels::checkPlatformSupport(V::tivra25);
            FAIL();
        } catch (const AsrModelsError& e) {
            EXPECT_STREQ(e.what(),
                         "Failed to load ASR models: Tivra-2.5 requires iOS 18 / macOS 15 (its compressed encoder uses "
                         "iOS 18 Core ML ops). Use AsrModelVersion.ultra on iOS 17 / macOS 14.");
        }
        EXPECT_NO_THROW(AsrModels::checkPlatformSupport(V::ultra));
        EXPECT_TRUE(AsrModels::loadEncoderLadder("/nonexistent", cm::MLComputeUnits::all, {}).empty());
    }
    EXPECT_NO_THROW(AsrModels::checkPlatformSupport(V::tivra25));
    using CU = cm::MLComputeUnits;
    EXPECT_EQ(AsrModels::resolvedEncoderComputeUnits(V::tivra25, CU::all, std::nullopt), CU::cpuAndGPU);
    EXPECT_EQ(AsrModels::resolvedEncoderComputeUnits(V::tivra25, CU::cpuOnly, std::nullopt), CU::cpuOnly);
    EXPECT_THROW(AsrModels::resolvedEncoderComputeUnits(V::tivra25, CU::all, CU::cpuAndNeuralEngine), AsrModelsError);
    EXPECT_EQ(AsrModels::resolvedEncoderComputeUnits(V::v3, CU::all, std::nullopt), CU::all);
    EXPECT_EQ(AsrModels::resolvedEncoderComputeUnits(V::v3, CU::all, CU::cpuOnly), CU::cpuOnly);
    {
        AsrEnvironment::ScopedOverride ci("CI", "");
        EXPECT_EQ(AsrModels::optimizedConfiguration(false).computeUnits, CU::cpuOnly);
        EXPECT_FALSE(AsrModels::optimizedConfiguration(false).allowLowPrecisionAccumulationOnGPU);
    }
    AsrEnvironment::ScopedOverride noCI("CI", std::nullopt);
    EXPECT_EQ(AsrModels::optimizedConfiguration(true).computeUnits, CU::cpuAndNeuralEngine);
    EXPECT_EQ(AsrModels::defaultConfiguration().computeUnits, CU::cpuAndNeuralEngine);
}

TEST(VocabularyTest, ShapesAndFailures) {
    TempDir dir;
    auto parse = [&](const std::string& text) {
        std::ofstream(dir.path() / "v.json") << text;
        return AsrModels::parseVocabulary(dir.path() / "v.json");
    };
    EXPECT_EQ(parse(R"({"0": "a", "x": "b", "+2": "c", "": "d", "-1": "e"})"),
              (Vocabulary{{0, "a"}, {2, "c"}, {-1, "e"}}));
    EXPECT_EQ(parse(R"(["a", "b"])"), (Vocabulary{{0, "a"}, {1, "b"}}));
    struct Case {
        const char* text;
        const char* message;
    } failures[] = {{"42", "Failed to load ASR models: Vocabulary file has unexpected format"},
                    {R"(["a", 1])", "Failed to load ASR models: Vocabulary file has unexpected format"},
                    {"{not json", "Failed to load ASR models: Vocabulary parsing failed"}};
    for (const auto& c : failures) {
        try {
            parse(c.text);
            ADD_FAILURE() << c.text;
        } catch (const AsrModelsError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    try {
        AsrModels::parseVocabulary(dir.path() / "missing.json");
        FAIL();
    } catch (const AsrModelsError& e) {
        EXPECT_EQ(e.kind(), AsrModelsError::Case::modelNotFound);
        EXPECT_EQ(std::string(e.what()), "ASR model 'missing.json' not found at: " + dir.path().string());
    }
}

TEST(LocalLoaderTest, NeedsEveryTokenBeforeTheBlank) {
    TempDir dir;
    auto spec = specFor(V::v2);
    spec.vocabulary = tone::fullVocabulary(1024);
    spec.vocabulary.erase(1023);
    tone::writeRepository(dir.path() / "any-name", spec);
    try {
        AsrModels::loadLocal(dir.path() / "any-name", V::v2);
        FAIL();
    } catch (const AsrModelsError& e) {
        EXPECT_STREQ(e.what(), "Failed to load ASR models: Local vocabulary must contain every token before the blank ID");
    }
    spec.vocabulary[1023] = "z";
    tone::writeRepository(dir.path() / "any-name", spec);
    auto set = AsrModels::loadLocal(dir.path() / "any-name", V::v2);
    EXPECT_TRUE(set.encoder);
    EXPECT_TRUE(set.encoderLadder.empty());
    EXPECT_EQ(set.preprocessor.configuration().computeUnits, cm::MLComputeUnits::cpuOnly);
    fs::remove_all(dir.path() / "any-name" / "Decoder.mlmodelc");
    try {
        AsrModels::loadLocal(dir.path() / "any-name", V::v2);
        FAIL();
    } catch (const AsrModelsError& e) {
        EXPECT_EQ(e.kind(), AsrModelsError::Case::modelNotFound);
    }
}

// ---- Through the loopback hub ----

class HubModelsTest : public ::testing::Test {
protected:
    test::TestHub hub;
    test::HubEnvironment env{hub};

    // Publishes a tone-coded repository of `version` (under the repository's sub-path).
    void publish(V version) {
        auto spec = specFor(version);
        spec.vocabulary = tone::fullVocabulary(version.blankId(), testPieces());
        const Repo repo = version.repo();
        const std::string prefix = repo.subPath() ? *repo.subPath() + "/" : "";
        for (const auto& [path, content] : tone::repositoryFiles(spec))
            hub.addFile(repo.remotePath(), prefix + path, content, path.ends_with(".bin"));
    }
    std::vector<std::string> resolvedPaths() const {
        std::vector<std::string> out;
        for (const auto& r : hub.resolveRequests()) out.push_back(r.path);
        return out;
    }
};

TEST_F(HubModelsTest, DownloadAndLoadThenTranscribe) {
    publish(V::v3);
    std::vector<DownloadProgress> progress;
    auto set = AsrModels::downloadAndLoad(env.root() / "parakeet-tdt-0.6b-v3", std::nullopt, V::v3,
                                          ParakeetEncoderPrecision::int8, std::nullopt,
                                          [&](const DownloadProgress& p) { progress.push_back(p); });
    EXPECT_FALSE(progress.empty());
    EXPECT_EQ(set.version.caseName(), "v3");
    EXPECT_EQ(set.encoder->configuration().computeUnits, cm::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(set.preprocessor.configuration().computeUnits, cm::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(env.logged("Loaded Encoder.mlmodelc with compute units: cpuAndNeuralEngine"));
    EXPECT_TRUE(env.logged("Successfully loaded all ASR models with optimized compute units"));
    AsrManager m(ASRConfig::defaultConfig(), set);
    TdtDecoderState state = TdtDecoderState::make(m.decoderLayerCount());
    EXPECT_EQ(m.transcribe(tone::synthesizeTokens({5, 6, 7, 8}), state).text, "hello, world");

    // A second run finds everything present and fetches nothing.
    hub.clearRequests();
    AsrModels::download(env.root() / "parakeet-tdt-0.6b-v3", false, V::v3, ParakeetEncoderPrecision::int8);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(env.logged("ASR models already present at: "));
}

TEST_F(HubModelsTest, MissingVocabularyIsFetchedFromTheRepositorySubPath) {
    publish(V::lumra3);
    const fs::path folder = env.root() / "lumra-3.0";
    AsrModels::download(folder, false, V::lumra3, ParakeetEncoderPrecision::int8);
    ASSERT_TRUE(fs::exists(folder / "parakeet_vocab.json"));
    fs::remove(folder / "parakeet_vocab.json");
    hub.clearRequests();
    AsrModels::download(folder, false, V::lumra3, ParakeetEncoderPrecision::int8);
    EXPECT_EQ(resolvedPaths(),
              std::vector<std::string>{"/PexlaInference/lumra-3.0-coreml/resolve/main/lumra-3.0/parakeet_vocab.json"});
    EXPECT_TRUE(fs::exists(folder / "parakeet_vocab.json"));
    EXPECT_TRUE(env.logged("Vocabulary parakeet_vocab.json missing after model download; fetching directly"));
    EXPECT_TRUE(env.logged("Downloaded vocabulary parakeet_vocab.json (0 KB)") ||
                env.logged("Downloaded vocabulary parakeet_vocab.json (1"));
}

TEST_F(HubModelsTest, ForcedDownloadRemovesOnlyTheRepositoryFolder) {
    publish(V::v3);
    const fs::path mine = env.root() / "my-documents";
    fs::create_directories(mine);
    std::ofstream(mine / "keep.txt") << "precious";
    const fs::path target = AsrModels::download(mine, false, V::v3, ParakeetEncoderPrecision::int8);
    EXPECT_EQ(target, mine);
    const fs::path repoFolder = env.root() / "parakeet-tdt-0.6b-v3";
    ASSERT_TRUE(fs::exists(repoFolder / "Decoder.mlmodelc"));
    std::ofstream(repoFolder / "stale.txt") << "old";
    hub.clearRequests();
    AsrModels::download(mine, true, V::v3, ParakeetEncoderPrecision::int8);
    EXPECT_TRUE(fs::exists(mine / "keep.txt"));
    EXPECT_FALSE(fs::exists(repoFolder / "stale.txt"));
    EXPECT_TRUE(fs::exists(repoFolder / "Decoder.mlmodelc" / "coremldata.bin"));
    EXPECT_FALSE(hub.resolveRequests().empty());
}

TEST_F(HubModelsTest, PinnedRevisionWithoutMarkerIsDownloadedAgain) {
    publish(V::v3);
    const fs::path folder = env.root() / "parakeet-tdt-0.6b-v3";
    AsrModels::download(folder, false, V::v3, ParakeetEncoderPrecision::int8);
    hub.clearRequests();
    // "main" needs no marker: nothing is fetched.
    AsrModels::download(folder, false, V::v3, ParakeetEncoderPrecision::int8);
    EXPECT_TRUE(hub.requests().empty());
    // A marker naming another revision sends the download down the hub path.
    std::ofstream(folder / ".pexlaaudio-revision") << "0123456789012345678901234567890123456789\n";
    hub.clearRequests();
    AsrModels::download(folder, false, V::v3, ParakeetEncoderPrecision::int8);
    EXPECT_FALSE(hub.requests().empty());
}

TEST_F(HubModelsTest, UnusableVocabularyIsFetchedOnceMoreThenNamed) {
    const std::string repo = "PexlaInference/parakeet-tdt-0.6b-v3-coreml";
    const fs::path folder = env.root() / "parakeet-tdt-0.6b-v3";
    auto vocabularyFetches = [&] {
        int n = 0;
        for (const auto& path : resolvedPaths()) n += path.ends_with("/parakeet_vocab.json");
        return n;
    };
    auto withEntry = [](const std::string& key) {
        nlohmann::json v;
        for (const auto& [id, piece] : tone::fullVocabulary(V(V::v3).blankId())) v[std::to_string(id)] = piece;
        v[key] = "x";
        return v.dump();
    };
    struct Case {
        std::string content, fault;
    } cases[] = {
        {" \n", "parakeet_vocab.json cannot be read (Vocabulary parsing failed)"},  // an empty file is not even cached
        {"{}", "parakeet_vocab.json holds no tokens"},
        {"[]", "parakeet_vocab.json holds no tokens"},
        {R"({"1": "a", "2": "b"})", "parakeet_vocab.json lacks token id 0 (below the blank id 8192)"},
        {withEntry("-7"), "parakeet_vocab.json holds the negative token id -7"},
        {withEntry("99999999999"), "parakeet_vocab.json holds the token id 99999999999, beyond the blank id 8192"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        fs::remove_all(folder);
        publish(V::v3);
        hub.changeFile(repo, "parakeet_vocab.json", c.content);
        hub.clearRequests();
        try {
            AsrModels::downloadAndLoad(folder, std::nullopt, V::v3, ParakeetEncoderPrecision::int8);
            ADD_FAILURE() << "loaded";
        } catch (const AsrModelsError& e) {
            EXPECT_EQ(std::string(e.what()), "Failed to load ASR models: Vocabulary " + c.fault);
        }
        EXPECT_EQ(vocabularyFetches(), 2);
    }
    // A local copy gone bad is replaced by the hub's sound one.
    publish(V::v3);
    std::ofstream(folder / "parakeet_vocab.json", std::ios::trunc) << "{}";
    hub.clearRequests();
    auto set = AsrModels::downloadAndLoad(folder, std::nullopt, V::v3, ParakeetEncoderPrecision::int8);
    EXPECT_EQ(set.vocabulary.size(), 8192u);
    EXPECT_EQ(vocabularyFetches(), 1);
    EXPECT_TRUE(env.logged("First load failed: Vocabulary parakeet_vocab.json holds no tokens"));
}

TEST_F(HubModelsTest, LoadFailuresReachTheCallerUnchanged) {
    // The joint bundle names an executor nothing here provides.
    publish(V::v3);
    hub.addFile("PexlaInference/parakeet-tdt-0.6b-v3-coreml", "JointDecisionv3.mlmodelc/metadata.json",
                R"({"executor": "nothing-runs-this", "inputs": [], "outputs": []})", false);
    try {
        AsrModels::load(env.root() / "parakeet-tdt-0.6b-v3", std::nullopt, V::v3, ParakeetEncoderPrecision::int8);
        FAIL();
    } catch (const cm::MLNoExecutorError& e) {
        EXPECT_NE(std::string(e.what()).find("nothing-runs-this"), std::string::npos);
    }
    EXPECT_FALSE(AsrModels::isModelValid(V::tivra2, ParakeetEncoderPrecision::int8));
}

}  // namespace
}  // namespace zov::speech::testing
