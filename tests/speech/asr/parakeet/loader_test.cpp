// The Parakeet model-set loader over the loopback hub, on TDT tone bundles.
#include <gtest/gtest.h>

#include "speech/asr/parakeet/loader.hpp"
#include "speech/asr/tdt/models.hpp"
#include "tests/plugins/tdt_tone_bundles.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace tone = zov::testing::tone;
const std::string kRepo = "PexlaInference/parakeet-tdt-0.6b-v2-coreml";

const bool kPluginNamed = [] {
    const std::string plugin = ZOV_BINARY_DIR "/plugins/libzov_plugin_tdt_tone_executors.so";
    const char* existing = std::getenv("ZOV_COREML_PLUGINS");
    std::string value = existing ? existing : "";
    ::setenv("ZOV_COREML_PLUGINS", (value.empty() ? plugin : value + ":" + plugin).c_str(), 1);
    return true;
}();

struct Plain {
    static constexpr int blankId = 1024;
    static constexpr Repo::Case repo = Repo::parakeetV2;
    static inline const std::string displayName = "Tone TDT", loggerCategory = "ToneTdtModels",
                                     preprocessorFileName = "Preprocessor.mlmodelc", encoderFileName = "Encoder.mlmodelc",
                                     decoderFileName = "Decoder.mlmodelc", vocabularyFileName = "vocab.json";
    static inline const std::optional<std::string> jointFileName = "JointDecision.mlmodelc";
    static constexpr bool supportsInt8Encoder = false;
    static inline const std::optional<std::string> fp32EncoderFileName = "EncoderFp32.mlmodelc";
};
struct WithChoice : Plain {
    static constexpr bool supportsInt8Encoder = true;
};
struct ChoiceWithoutFp32 : WithChoice {
    static inline const std::optional<std::string> fp32EncoderFileName{};
};
struct NoJoint : Plain {
    static inline const std::optional<std::string> jointFileName{};
};
struct MissingJoint : Plain {
    static inline const std::optional<std::string> jointFileName = "NoSuchJoint.mlmodelc";
};

class ParakeetLoader : public ::testing::Test {
protected:
    void SetUp() override {
        tone::RepositorySpec spec;
        spec.encoderFile = "Encoder.mlmodelc";
        spec.decoderFile = "Decoder.mlmodelc";
        spec.jointFile = "JointDecision.mlmodelc";
        spec.vocabularyFile = "vocab.json";
        spec.blankId = 1024;
        spec.topK = false;
        for (const auto& [path, content] : tone::repositoryFiles(spec)) {
            // The hub fetches model bundles only; the caller brings the vocabulary.
            if (path == "vocab.json") {
                fs::create_directories(folder());
                std::ofstream(folder() / path) << content;
                continue;
            }
            hub_.addFile(kRepo, path, content, path.ends_with(".bin"));
            // The fp32 encoder: the same bundle under its own name.
            if (path.starts_with("Encoder.mlmodelc/"))
                hub_.addFile(kRepo, "EncoderFp32.mlmodelc/" + path.substr(17), content, path.ends_with(".bin"));
        }
    }
    fs::path folder() const { return env_.root() / "parakeet-tdt-0.6b-v2"; }
    std::vector<std::string> fetched() const {
        std::vector<std::string> out;
        for (const auto& r : hub_.resolveRequests()) out.push_back(r.path.substr(r.path.rfind("/main/") + 6));
        return out;
    }
    bool fetchedSome(const std::string& prefix) const {
        for (const auto& p : fetched())
            if (p.starts_with(prefix)) return true;
        return false;
    }

    test::TestHub hub_;
    test::HubEnvironment env_{hub_};
};

TEST_F(ParakeetLoader, EncoderChoiceAndLoggedLabel) {
    struct Case {
        std::function<std::pair<std::string, bool>(bool)> load;  // encoder bundle, joint present
        bool useInt8;
        std::string encoder;
        std::string label;
    };
    auto loader = [&](auto tag) {
        using C = decltype(tag);
        return [&](bool int8) {
            const auto set = ParakeetLanguageModels<C>::load(folder(), int8);
            EXPECT_EQ(set.blankId, 1024);
            EXPECT_EQ(set.configuration.computeUnits, platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
            return std::make_pair(set.encoder.bundlePath().filename().string(), set.joint.has_value());
        };
    };
    const std::vector<Case> cases = {
        {loader(Plain{}), true, "Encoder.mlmodelc", "default"},
        {loader(Plain{}), false, "Encoder.mlmodelc", "default"},
        {loader(WithChoice{}), true, "Encoder.mlmodelc", "int8"},
        {loader(WithChoice{}), false, "EncoderFp32.mlmodelc", "fp32"},
        {loader(ChoiceWithoutFp32{}), false, "Encoder.mlmodelc", "fp32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoder + " " + c.label);
        env_.log().clear();
        const auto [encoder, joint] = c.load(c.useInt8);
        EXPECT_EQ(encoder, c.encoder);
        EXPECT_TRUE(joint);
        EXPECT_TRUE(env_.logged("Loaded preprocessor, encoder (" + c.label + "), decoder, and joint"));
        EXPECT_TRUE(env_.logged("Successfully loaded Tone TDT models with 1024 tokens"));
    }
    const auto noJoint = ParakeetLanguageModels<NoJoint>::load(folder());
    EXPECT_FALSE(noJoint.joint.has_value());
    EXPECT_THROW(ParakeetLanguageModels<MissingJoint>::load(folder()), std::exception);
}

TEST_F(ParakeetLoader, DownloadFetchesWhatIsMissingOnly) {
    EXPECT_EQ(ParakeetLanguageModels<WithChoice>::download(folder(), true, true), folder());
    EXPECT_TRUE(fetchedSome("EncoderFp32.mlmodelc/"));
    EXPECT_TRUE(fetchedSome("Encoder.mlmodelc/"));
    EXPECT_TRUE(ParakeetLanguageModels<WithChoice>::modelsExist(folder()));

    hub_.clearRequests();
    env_.log().clear();
    ParakeetLanguageModels<WithChoice>::download(folder());
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_TRUE(env_.logged("Tone TDT models already present at: " + folder().string()));

    // Only the vocabulary missing: not complete.
    fs::remove(folder() / "vocab.json");
    EXPECT_FALSE(ParakeetLanguageModels<WithChoice>::modelsExist(folder()));

    // Without the fp32 name only one encoder is fetched.
    fs::remove_all(folder());
    hub_.clearRequests();
    ParakeetLanguageModels<ChoiceWithoutFp32>::download(folder(), true, true);
    EXPECT_FALSE(fetchedSome("EncoderFp32.mlmodelc/"));
}

TEST_F(ParakeetLoader, ForceRemovesTheGivenFolderOnly) {
    // Given with a trailing separator: the same folder, so the hub fetches
    // beside its siblings and not into a folder of the same name inside it.
    const fs::path sibling = env_.root() / "my-own-folder";
    fs::create_directories(sibling);
    std::ofstream(sibling / "keep.txt") << "mine";
    fs::create_directories(folder());
    std::ofstream(folder() / "stale.txt") << "stale";
    EXPECT_EQ(ParakeetLanguageModels<Plain>::download(folder() / "", true, false, true), folder());
    EXPECT_TRUE(fs::exists(sibling / "keep.txt"));
    EXPECT_FALSE(fs::exists(folder() / "stale.txt"));
    EXPECT_FALSE(fs::exists(folder() / "vocab.json"));
    EXPECT_TRUE(fs::exists(folder() / "Encoder.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder() / folder().filename()));

    // Loading through the same spelling reads the same folder.
    std::ofstream(folder() / "vocab.json") << "[\"a\", \"b\"]";
    hub_.clearRequests();
    EXPECT_EQ(ParakeetLanguageModels<Plain>::load(folder() / "").vocabulary.size(), 2u);
    EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(ParakeetLoader, Vocabularies) {
    const auto files = ParakeetModelSetFiles::of<Plain>();
    std::ofstream(folder() / "vocab.json") << R"({"0": "a", "1": "b", "x": "c"})";
    EXPECT_EQ(parakeet_loader::loadVocabulary(files, folder()), (Vocabulary{{0, "a"}, {1, "b"}}));
    std::ofstream(folder() / "vocab.json") << R"(["a", "b", "c"])";
    EXPECT_EQ(parakeet_loader::loadVocabulary(files, folder()).size(), 3u);
    std::ofstream(folder() / "vocab.json") << "42";
    try {
        parakeet_loader::loadVocabulary(files, folder());
        FAIL();
    } catch (const AsrModelsError& e) {
        EXPECT_EQ(e.kind(), AsrModelsError::Case::loadingFailed);
        EXPECT_STREQ(e.what(), "Failed to load ASR models: Failed to parse vocab.json - expected array or dictionary format");
    }
    fs::remove(folder() / "vocab.json");
    try {
        parakeet_loader::loadVocabulary(files, folder());
        FAIL();
    } catch (const AsrModelsError& e) {
        EXPECT_EQ(e.kind(), AsrModelsError::Case::modelNotFound);
        EXPECT_STREQ(e.what(), ("ASR model 'vocab.json' not found at: " + (folder() / "vocab.json").string()).c_str());
    }
}

}  // namespace
}  // namespace zov::speech
