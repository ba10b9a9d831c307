// Canary: prompts, stitching and packing, and the recogniser end to end on
// tone-coded stand-ins fetched from the loopback hub.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/base/outside_input.hpp"
#include "platform/base/util.hpp"
#include "speech/asr/canary/manager.hpp"
#include "speech/runtime/asr_error.hpp"
#include "tests/peak_memory.hpp"
#include "tests/plugins/canary_standin.hpp"
#include "tests/plugins/energy_vad.hpp"
#include "tests/speech/asr/hub_home.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace cs = zov::testing::canary;
namespace tone = zov::testing::tone;
const std::string kRepo = "PexlaInference/canary-1b-v2-coreml";

using test::messageOf;

TEST(CanaryConfig, PromptsLanguagesAndPreset) {
    using L = CanaryLanguage;
    EXPECT_EQ(CanaryConfig::makePrompt(L::german, L::german, false),
              (std::vector<std::int32_t>{16053, 7, 4, 16, 78, 78, 6, 9, 11, 13}));
    EXPECT_EQ(CanaryConfig::makePrompt(L::english, L::english, true), CanaryConfig::promptEnTranscribePnc);
    EXPECT_EQ(CanaryConfig::makePrompt(L::ukrainian, L::english, true)[4], 192);
    EXPECT_EQ(messageOf([] { CanaryConfig::makePrompt(L::french, L::german, true); }),
              "ASR processing failed: canary-1b-v2 only supports translation to or from English; fr\u2192de is not a "
              "trained task");
    EXPECT_EQ(CanaryLanguage::allCases().size(), 25u);
    EXPECT_EQ(CanaryLanguage::fromRawValue("sv")->tokenId(), 175);
    EXPECT_FALSE(CanaryLanguage::fromRawValue("EN"));
    EXPECT_FALSE(fromRawValue<CanaryPrecision>("fp32"));
    EXPECT_EQ(fromRawValue<CanaryPrecision>("int8"), CanaryPrecision::int8);

    const auto preset = CanaryConfig::vadSegmentation(0.4);
    EXPECT_EQ(preset.minSilenceDuration, 0.4);
    EXPECT_TRUE(std::isinf(preset.maxSpeechDuration));
    EXPECT_EQ(preset.minSpeechDuration, 0.15);
    EXPECT_EQ(preset.minSilenceAtMaxSpeech, 0.098);
    EXPECT_THROW(CanaryConfig::vadSegmentation(-1), std::invalid_argument);
}

TEST(CanaryStitching, MergePackAndText) {
    using V = std::vector<std::int32_t>;
    struct Merge {
        V prefix, suffix, expected;
    };
    const std::vector<Merge> merges = {
        {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {{1, 2, 3, 4, 5, 6}, {5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 5, 6, 7, 8}},
        // The prefix's words after its copy of the run give way to the suffix's.
        {{1, 2, 3, 4, 5, 6, 9}, {3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {{}, {7, 8}, {7, 8}},
        {{7, 8}, {}, {7, 8}},
    };
    for (const auto& m : merges) EXPECT_EQ(CanaryManager::mergeTokenStreams(m.prefix, m.suffix, 32, 4), m.expected);

    using R = CanaryManager::SampleRange;
    EXPECT_EQ(CanaryManager::packSegments({{0, 80000}, {112000, 224000}, {232000, 256000}}, 240000),
              (std::vector<R>{{0, 224000}, {232000, 256000}}));
    EXPECT_EQ(CanaryManager::packSegments({{5, 5}, {0, 300000}, {300000, 310000}}, 240000),
              (std::vector<R>{{0, 300000}, {300000, 310000}}));

    const Tokenizer tokenizer = Tokenizer::fromJSON(
        R"({"1": "\u2581Hello", "2": "\u2581<|pnc|>", "3": "\u2581world", "4": "\t", "5": "\u3000", "6": "\n"})");
    struct Text {
        V ids;
        std::string expected;
    };
    const std::vector<Text> texts = {
        {{1, 3}, "Hello world"},
        {{1, 2, 3}, "Hello  world"},  // a special token between words leaves both spaces
        {{2, 1, 4, 5}, "Hello"},      // tabs and ideographic spaces trimmed
        {{6, 1, 99}, "\n Hello"},     // line breaks stay; unknown ids skipped
        {{}, ""},
    };
    for (const auto& t : texts) EXPECT_EQ(CanaryManager::detokenize(tokenizer, t.ids), t.expected);
}

// A tone token every four 80 ms frames, from a fixed pseudo-random order.
std::vector<int> scriptTokens(int count) {
    std::vector<int> tokens;
    unsigned s = 12345;
    for (int i = 0; i < count; ++i) {
        s = s * 1103515245u + 12345u;
        tokens.push_back(1 + static_cast<int>((s >> 16) % 30));
    }
    return tokens;
}
std::vector<float> sparseAudio(const std::vector<int>& tokens, std::size_t totalSamples) {
    std::vector<std::optional<int>> frames;
    for (int t : tokens) {
        frames.insert(frames.end(), {std::nullopt, std::nullopt});
        frames.push_back(t);
        frames.push_back(std::nullopt);
    }
    auto audio = tone::synthesize(frames);
    audio.resize(totalSamples, 0.0f);
    return audio;
}
std::string words(const std::vector<int>& tokens, bool translated = false) {
    std::string out;
    for (int t : tokens) out += (out.empty() ? "" : " ") + std::string(translated ? "T" : "w") + std::to_string(t);
    return out;
}

class CanaryHub : public ::testing::Test {
protected:
    void SetUp() override {
        cs::registerExecutors();
        cs::counters().reset();
        publish({});
    }
    void publish(const cs::RepositoryOptions& options) {
        for (const auto& [name, metadata] : cs::bundles(options)) hub_.addBundle(kRepo, name, metadata, 64);
        hub_.addFile(kRepo, "vocab.json", cs::vocabulary().dump(), false);
    }
    fs::path folder() const { return home_.modelsRoot() / "canary-1b-v2"; }
    CanaryManager local(const cs::RepositoryOptions& options, std::vector<std::int32_t> prompt = CanaryConfig::promptEnTranscribePnc) {
        fs::remove_all(folder());
        cs::writeRepository(folder(), options);
        return CanaryManager(CanaryModels::load(folder(), CanaryPrecision::int4), std::move(prompt));
    }

    test::TestHub hub_;
    test::HubHome home_{hub_};
};

TEST_F(CanaryHub, LongAudioInOverlappingWindowsGivesTheScriptOnce) {
    auto manager = CanaryManager::load();
    EXPECT_TRUE(home_.env().logged("Loaded Canary (encoder/decoder: int4)"));
    const auto tokens = scriptTokens(125);  // 40 s
    const auto audio = sparseAudio(tokens, 640000);
    EXPECT_EQ(manager.transcribe(std::span<const float>(audio)), words(tokens));
    EXPECT_EQ(cs::counters().lengths(), (std::vector<long long>{240000, 240000, 240000, 64000}));
    // The same through a file.
    cs::counters().reset();
    const auto file = test::audioFile(home_.env().root(), "forty", audio, "wav");
    EXPECT_EQ(manager.transcribe(file), words(tokens));
}

TEST_F(CanaryHub, WindowsByLength) {
    auto manager = CanaryManager::load();
    struct Case {
        std::size_t samples;
        std::vector<long long> windows;
    };
    const std::vector<Case> cases = {
        {0, {0}},
        {240000, {240000}},
        {240001, {240000, 48001}},
        {432000, {240000, 240000}},           // 27 s: the second window ends with the audio
        {472000, {240000, 240000, 88000}},  // 29.5 s: a third from 24 s
    };
    for (const auto& c : cases) {
        cs::counters().reset();
        manager.transcribe(std::span<const float>(std::vector<float>(c.samples, 0.0f)));
        EXPECT_EQ(cs::counters().lengths(), c.windows) << c.samples;
    }
}

TEST_F(CanaryHub, SpeechSegmentsArePackedIntoWindows) {
    auto manager = CanaryManager::load();
    const auto tokens = scriptTokens(50);  // 16 s
    const auto audio = sparseAudio(tokens, 256000);
    const std::string text = manager.transcribe(std::span<const float>(audio), {{0, 5}, {7, 14}, {14.5, 16}});
    EXPECT_EQ(cs::counters().lengths(), (std::vector<long long>{224000, 24000}));
    // Tokens between the regions (5 to 7 s is inside the first pack; 14 to 14.5 s is not).
    std::vector<int> heard;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const double at = (4.0 * static_cast<double>(i) + 2) * 0.08;
        if (at < 14 - 1e-9 || at >= 14.5 - 1e-9) heard.push_back(tokens[i]);
    }
    EXPECT_EQ(text, words(heard));
    EXPECT_EQ(manager.transcribe(std::span<const float>(audio), {}), "");
    // Times that are not finite numbers of samples are refused.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300})
        EXPECT_EQ(messageOf([&] { manager.transcribe(std::span<const float>(audio), {{0, bad}}); }).rfind("ASR processing failed: Canary speech segment time out of range", 0), 0u);
}

TEST_F(CanaryHub, VoiceActivityEntrySplitsAtPauses) {
    namespace coreml = platform::coreml;
    coreml::registerExecutor(test::kEnergyVadKey, "*", coreml::makeFunctionExecutor([](const auto& in, const coreml::MLState*) {
                                 return test::energyVadPredict(in);
                             }));
    const fs::path vadBundle = home_.env().root() / (std::string(test::kEnergyVadKey) + ".mlmodelc");
    fs::create_directories(vadBundle);
    zov::atomicWriteFile(vadBundle / "metadata.json", test::energyVadMetadata());
    zov::atomicWriteFile(vadBundle / "coremldata.bin", "x");
    VadManager vad(VadConfig::defaultConfig(), coreml::MLModel::load(vadBundle));

    // Three bursts of tones 2 s apart, 24 s in all: no window may cut a burst.
    std::vector<std::optional<int>> frames;
    std::vector<int> tokens;
    for (int burst = 0; burst < 3; ++burst) {
        frames.resize(frames.size() + 25);
        for (int k = 0; k < 25; ++k) {  // two tone frames, then a silent one
            const int t = 1 + (burst * 7 + k) % 30;
            frames.insert(frames.end(), {t, t, std::nullopt});
            tokens.push_back(t);
        }
    }
    auto audio = tone::synthesize(frames);
    audio.resize(384000, 0.0f);
    auto manager = CanaryManager::load();
    EXPECT_EQ(manager.transcribe(std::span<const float>(audio), vad, CanaryConfig::vadSegmentation(0.5)), words(tokens));
    EXPECT_EQ(cs::counters().lengths().size(), 2u);  // 2 to 14 s, then 16 to 22 s
    coreml::unregisterExecutor(test::kEnergyVadKey, "*");
}

TEST_F(CanaryHub, TranslationUsesTheTargetPiecesAndWarnsOnLongAudio) {
    auto manager = CanaryManager::load(CanaryPrecision::int4, CanaryLanguage::english, CanaryLanguage::german, true);
    const auto tokens = scriptTokens(60);  // 19.2 s
    const auto audio = sparseAudio(tokens, 320000);
    EXPECT_EQ(manager.transcribe(std::span<const float>(audio)), words(tokens, true));
    EXPECT_TRUE(home_.env().logged("Translating 320000 samples (> 15 s) via overlap chunking"));
    // The pair is checked once the models are loaded.
    EXPECT_NE(messageOf([] { CanaryManager::load(CanaryPrecision::int4, CanaryLanguage::french, CanaryLanguage::german, true); })
                  .find("fr\u2192de is not a trained task"),
              std::string::npos);
}

TEST_F(CanaryHub, DecoderLimits) {
    const auto audio = sparseAudio(scriptTokens(10), 64000);
    // The end token first gives nothing.
    EXPECT_EQ(local({.endFirst = true}).transcribe(std::span<const float>(audio)), "");
    // A prompt as long as the context runs no decoder.
    auto full = local({.context = 10});
    const int before = cs::counters().decoder.load();
    EXPECT_EQ(full.transcribe(std::span<const float>(audio)), "");
    EXPECT_EQ(cs::counters().decoder.load(), before);
    // A context of 14 leaves room for four tokens.
    const auto tokens = scriptTokens(10);
    EXPECT_EQ(local({.context = 14}).transcribe(std::span<const float>(audio)),
              words(std::vector<int>(tokens.begin(), tokens.begin() + 4)));
    // Half-float outputs and a missing encoder length read the same.
    EXPECT_EQ(local({.noEncoderLength = true, .hiddenType = "float16"}).transcribe(std::span<const float>(audio)),
              words(tokens));
    // A context of 2^17 positions: each step's rows alone are 512 MiB. Refused
    // naming the decoder before a window is made; a real one of 1,024 loads.
    const auto wide = test_support::refusalOf([&] { local({.context = 1 << 17}).transcribe(std::span<const float>(audio)); });
    EXPECT_EQ(wide.message, "model description " + (folder() / "DecoderInt4.mlmodelc" / "metadata.json").string() +
                                " asks for 536870912 bytes for output \"decoder\", beyond the 512 MiB one model may hold");
    EXPECT_LT(wide.peakGrowth, kMaxDescribedBytes);
    EXPECT_EQ(test_support::refusalOf([&] { local({.context = 1024}); }).message, "no error");
    // An encoder output shorter than 188 frames is refused, not read past.
    EXPECT_EQ(messageOf([&] { local({.encoderFrames = 100}).transcribe(std::span<const float>(audio)); }),
              "ASR processing failed: Canary encoder produced `encoder` of shape [1, 1024, 100], not [1, 1024, 188 or more]");
}

TEST_F(CanaryHub, PrecisionsFoldersAndRefetch) {
    const fs::path folder = CanaryModels::download(CanaryPrecision::int8);
    EXPECT_EQ(folder, this->folder());
    EXPECT_TRUE(CanaryModels::modelsExist(folder, CanaryPrecision::int8));
    EXPECT_FALSE(CanaryModels::modelsExist(folder, CanaryPrecision::fp16));
    const auto models = CanaryModels::load(folder, CanaryPrecision::int8);
    using coreml = platform::coreml::MLComputeUnits;
    EXPECT_EQ(models.encoder.configuration().computeUnits, coreml::cpuOnly);
    EXPECT_EQ(models.decoder.configuration().computeUnits, coreml::cpuOnly);
    EXPECT_EQ(models.preprocessor.configuration().computeUnits, coreml::cpuOnly);
    EXPECT_EQ(models.projection.configuration().computeUnits, coreml::cpuAndNeuralEngine);
    EXPECT_EQ(CanaryModels::load(folder, CanaryPrecision::int8).decoder.bundlePath().filename(), "DecoderInt8.mlmodelc");

    // A folder without vocab.json is fetched again; force fetches a complete one again.
    fs::remove(folder / "vocab.json");
    CanaryModels::download(CanaryPrecision::int8);
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));
    fs::create_directories(folder / "stray");
    CanaryModels::download(CanaryPrecision::int8, true);
    EXPECT_FALSE(fs::exists(folder / "stray"));
    EXPECT_TRUE(CanaryModels::modelsExist(folder, CanaryPrecision::int8));

    fs::remove_all(folder / "Projection.mlmodelc");
    EXPECT_EQ(messageOf([&] { CanaryModels::load(folder, CanaryPrecision::int8); }),
              "ASR processing failed: Canary model not found: Projection");
}

}  // namespace
}  // namespace zov::speech
