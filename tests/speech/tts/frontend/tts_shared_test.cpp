#include "speech/tts/frontend/tts_shared.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

// HOME pointed at a fresh folder for one test.
class ScopedHome {
public:
    ScopedHome() {
        const char* old = std::getenv("HOME");
        if (old) previous_ = old;
        home_ = fs::temp_directory_path() / ("zov-tts-home-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::remove_all(home_);
        fs::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
    }
    ~ScopedHome() {
        if (previous_) ::setenv("HOME", previous_->c_str(), 1); else ::unsetenv("HOME");
        fs::remove_all(home_);
    }
    const fs::path& path() const { return home_; }

private:
    static inline int counter_ = 0;
    fs::path home_;
    std::optional<std::string> previous_;
};

TEST(TtsCacheDirectory, CreatesTheRootOnceAndLeavesAnExistingOneAlone) {
    ScopedHome home;
    const fs::path root = TtsCacheDirectory::ensure();
    EXPECT_EQ(root, home.path() / ".cache" / "pexlaaudio");
    EXPECT_TRUE(fs::is_directory(root));
    std::ofstream(root / "marker") << "x";
    EXPECT_EQ(TtsCacheDirectory::ensure(), root);
    EXPECT_TRUE(fs::exists(root / "marker"));
}

TEST(TtsCacheDirectory, AFileInTheWayThrowsTheFileSystemError) {
    ScopedHome home;
    std::ofstream(home.path() / ".cache") << "not a folder";
    EXPECT_THROW(TtsCacheDirectory::ensure(), fs::filesystem_error);
}

TEST(TTSError, DescriptionsOfTheFourCases) {
    EXPECT_STREQ(TTSError::downloadFailed("x").what(), "Download failed: x");
    EXPECT_STREQ(TTSError::corruptedModel("M").what(), "Model M is corrupted");
    EXPECT_STREQ(TTSError::modelNotFound("M").what(), "Model M not found");
    const TTSError e = TTSError::processingFailed("why");
    EXPECT_EQ(e.errorDescription(), "Processing failed: why");
    EXPECT_EQ(e.kind(), TTSError::Kind::processingFailed);
    EXPECT_EQ(e.text(), "why");
}

TEST(TtsComputeUnitPreset, CliWordsAreLowerCasedButNeverTrimmed) {
    struct Case { const char* word; std::optional<TtsComputeUnitPreset::Value> preset; };
    const Case cases[] = {
        {"ANE", TtsComputeUnitPreset::allAne},         {"Neural-Engine", TtsComputeUnitPreset::allAne},
        {"GPU", TtsComputeUnitPreset::cpuAndGpu},      {"M5", TtsComputeUnitPreset::aneTailGpu},
        {"default", TtsComputeUnitPreset::default_},  {"CPUONLY", TtsComputeUnitPreset::cpuOnly},
        {"cpu-and-gpu", TtsComputeUnitPreset::cpuAndGpu}, {"AneTailGpu", TtsComputeUnitPreset::aneTailGpu},
        {" ane", std::nullopt},                        {"cpu_only", std::nullopt},
        {"", std::nullopt},                            {"allAne", std::nullopt},
    };
    for (const Case& c : cases) {
        auto p = TtsComputeUnitPreset::fromCliValue(c.word);
        ASSERT_EQ(p.has_value(), c.preset.has_value()) << c.word;
        if (p) {
            EXPECT_EQ(TtsComputeUnitPreset::Value(*p), *c.preset) << c.word;
        }
    }
}

TEST(TtsComputeUnitPreset, RawValuesWordsAndUniformUnits) {
    EXPECT_FALSE(TtsComputeUnitPreset::fromRawValue("allane"));
    EXPECT_EQ(TtsComputeUnitPreset::Value(*TtsComputeUnitPreset::fromRawValue("allAne")), TtsComputeUnitPreset::allAne);
    const char* raw[] = {"default", "allAne", "cpuAndGpu", "cpuOnly", "aneTailGpu"};
    const char* cli[] = {"default", "all-ane", "cpu-and-gpu", "cpu-only", "ane-tail-gpu"};
    const std::optional<MLComputeUnits> units[] = {std::nullopt, MLComputeUnits::cpuAndNeuralEngine,
                                                   MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuOnly, std::nullopt};
    ASSERT_EQ(TtsComputeUnitPreset::allCases().size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const TtsComputeUnitPreset p = TtsComputeUnitPreset::allCases()[i];
        EXPECT_EQ(p.rawValue(), raw[i]);
        EXPECT_EQ(p.cliValue(), cli[i]);
        EXPECT_EQ(p.uniformUnits(), units[i]);
        EXPECT_EQ(TtsComputeUnitPreset::Value(*TtsComputeUnitPreset::fromCliValue(cli[i])), TtsComputeUnitPreset::Value(p));
    }
    EXPECT_EQ(TtsConstants::recommendedVoice, "af_heart");
}

}  // namespace
}  // namespace zov::speech
