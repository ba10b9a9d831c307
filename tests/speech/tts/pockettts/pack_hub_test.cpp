// Language packs from the loopback hub into the synthesis cache, and the model
// store over them: what each placement fetches, backfills, voices and the
// failures a store recovers from.
#include <gtest/gtest.h>

#include "platform/base/outside_input.hpp"
#include "platform/coreml/capabilities.hpp"
#include "speech/tts/pockettts/constants_loader.hpp"
#include "speech/tts/pockettts/model_store.hpp"
#include "speech/tts/pockettts/resource_downloader.hpp"
#include "tests/peak_memory.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"
#include "tests/speech/tts/pockettts/pocket_fixtures.hpp"

namespace zov::speech {
namespace {

using namespace pocket_test;
const std::string kPackHubRepo = "PexlaInference/pocket-tts-coreml";
using Placement = PocketTtsModelPlacement;
using Precision = PocketTtsPrecision;

class PocketPackHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        publish("v2.1/english_2026-10", 6);
        publish("v2.1/german", 6);
        publish("v2.1/german_24l", 24);
        hub_.addFile(kPackHubRepo, "encoder_recover_pinv.bin", std::string(131072, '\1'));
    }

    // A pack written locally, then served with decoys beside it.
    void publish(const std::string& folder, int layers) {
        test::TempDir local;
        writePack(local.path(), {layers});
        bundles::writeFile(local.path() / "constants_bin/speaker_proj_weight.bin", std::string(131072, '\2'));
        bundles::writeBundle(local.path() / "mimi_encoderv3.mlmodelc", {{"executor", "none"}});
        bundles::writeFile(local.path() / "flowlm_step.mlpackage/Manifest.json", "{}");
        bundles::writeFile(local.path() / "verify.wav", "RIFF");
        bundles::writeFile(local.path() / ".DS_Store", "x");
        bundles::writeFile(local.path() / "constants/unused.bin", "x");
        for (const auto& file : test::treeOf(local.path()))
            hub_.addFile(kPackHubRepo, folder + "/" + file, readFile(local.path() / file));
    }

    PocketTtsModelStore store(PocketTtsLanguage language, Placement placement = Placement::gpu,
                              Precision precision = Precision::fp16) {
        return PocketTtsModelStore(language, root(), precision, placement);
    }
    fs::path root() const { return env_.root() / "cache"; }
    fs::path repo() const { return root() / "Models/pocket-tts"; }

    std::set<std::string> fetched() const {
        std::set<std::string> out;
        for (const auto& r : hub_.resolveRequests()) out.insert(r.path.substr(r.path.find("/main/") + 6));
        return out;
    }
    static std::set<std::string> topLevel(const fs::path& folder) {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
        return out;
    }

    test::TestHub hub_;
    test::HubEnvironment env_{hub_};
};

TEST_F(PocketPackHubTest, EachPlacementFetchesOnlyItsFilesOnce) {
    struct Case {
        Placement placement;
        Precision precision;
        std::set<std::string> bundles;
        std::string logLine;
    };
    const std::vector<Case> cases = {
        {Placement::gpu, Precision::fp16,
         {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc"},
         "Loaded flowlm_step.mlmodelc (computeUnits=all)"},
        {Placement::gpu, Precision::int8,
         {"cond_prefill.mlmodelc", "flowlm_stepv2.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc"},
         "Loaded flowlm_stepv2.mlmodelc (computeUnits=all)"},
        {Placement::ane, Precision::int8,
         {"cond_prefill_ane.mlmodelc", "flowlm_step_ane.mlmodelc", "flow_decoder_fused.mlmodelc",
          "mimi_decoder.mlmodelc"},
         "Loaded flowlm_step_ane.mlmodelc (computeUnits=cpuAndNeuralEngine)"},
        {Placement::aneState, Precision::fp16, {"pocket_state.mlmodelc", "mimi_decoder.mlmodelc"},
         "Loaded mimi_decoder.mlmodelc (computeUnits=cpuOnly)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logLine);
        fs::remove_all(root());
        auto s = store(PocketTtsLanguage::english, c.placement, c.precision);
        s.loadIfNeeded();
        auto expected = c.bundles;
        expected.insert("constants_bin");
        EXPECT_EQ(topLevel(repo() / "v2.1/english_2026-10"), expected);
        EXPECT_TRUE(env_.logged(c.logLine));
        EXPECT_TRUE(fs::exists(repo() / "encoder_recover_pinv.bin"));
        EXPECT_EQ(s.constants().tokenizer.encode("ab").size(), 3u);
        if (c.placement != Placement::aneState) {
            EXPECT_TRUE(s.condStep().bundlePath() == s.condPrefill().bundlePath());
            EXPECT_EQ(s.condPrefillStepLayerKeys(), s.condStepLayerKeys());
        }

        // A second store finds everything on disk.
        hub_.clearRequests();
        store(PocketTtsLanguage::english, c.placement, c.precision).loadIfNeeded();
        EXPECT_TRUE(hub_.requests().empty());
    }
}

TEST_F(PocketPackHubTest, CachedPacksBackfillPerLanguage) {
    struct Case {
        PocketTtsLanguage language;
        std::set<std::string> backfilled;
    };
    for (const auto& c : {Case{PocketTtsLanguage::english,
                               {"v2.1/english_2026-10/constants_bin/bos_before_voice.bin",
                                "v2.1/english_2026-10/constants_bin/speaker_proj_weight.bin", "encoder_recover_pinv.bin"}},
                          Case{PocketTtsLanguage::german, {"v2.1/german/constants_bin/bos_before_voice.bin"}},
                          Case{PocketTtsLanguage::german24L,
                               {"v2.1/german_24l/constants_bin/bos_before_voice.bin",
                                "v2.1/german_24l/constants_bin/speaker_proj_weight.bin", "encoder_recover_pinv.bin"}}}) {
        SCOPED_TRACE(rawValue(c.language));
        fs::remove_all(root());
        store(c.language).loadIfNeeded();
        const fs::path folder = repo() / repoSubdirectory(c.language);
        fs::remove(folder / "constants_bin/bos_before_voice.bin");
        fs::remove(folder / "constants_bin/speaker_proj_weight.bin");
        fs::remove(repo() / "encoder_recover_pinv.bin");
        hub_.clearRequests();
        store(c.language).loadIfNeeded();
        EXPECT_EQ(fetched(), c.backfilled);
        EXPECT_TRUE(hub_.listingRequests().empty());
    }
}

TEST_F(PocketPackHubTest, FetchedFilesAreCheckedBeforeTheyAreWritten) {
    store(PocketTtsLanguage::german).loadIfNeeded();
    const fs::path folder = repo() / "v2.1/german";
    fs::remove(folder / "constants_bin/bos_before_voice.bin");
    hub_.addFile(kPackHubRepo, "v2.1/german/constants_bin/bos_before_voice.bin", std::string(1023 * 4, '\0'));
    store(PocketTtsLanguage::german).loadIfNeeded();  // a failed backfill is only a warning
    EXPECT_TRUE(env_.logged("Failed to backfill bos_before_voice.bin for german: "));
    EXPECT_FALSE(fs::exists(folder / "constants_bin/bos_before_voice.bin"));

    // Voices: fetched once per file, parsed before they are kept.
    auto s = store(PocketTtsLanguage::german);
    s.loadIfNeeded();
    hub_.addFile(kPackHubRepo, "v2.1/german/constants_bin/carla.safetensors", voiceFile(6, 2, 2, 1.5f));
    hub_.addFile(kPackHubRepo, "v2.1/german/constants_bin/broken.safetensors", voiceFile(6, 2, 2, 1.5f).substr(0, 3000));
    hub_.clearRequests();
    EXPECT_EQ(s.voiceData("carla").cacheSnapshot->layers.size(), 6u);
    EXPECT_EQ(s.voiceData("carla").cacheSnapshot->cacheSeqLen, 2);
    EXPECT_EQ(s.voiceData("car/la!").cacheSnapshot->layers.size(), 6u);  // same file, another entry
    EXPECT_EQ(fetched(), (std::set<std::string>{"v2.1/german/constants_bin/carla.safetensors"}));
    EXPECT_TRUE(env_.logged("Downloaded voice 'carla' ("));
    EXPECT_EQ(errorOf([&] { s.voiceData("?!."); }), "Processing failed: Invalid voice name: ?!.");
    EXPECT_NE(errorOf<PocketTtsConstantsLoader::LoadError>([&] { s.voiceData("broken"); }), "(no error)");
    EXPECT_FALSE(fs::exists(folder / "constants_bin/broken.safetensors"));
    EXPECT_EQ(fetched().size(), 2u);
}

TEST_F(PocketPackHubTest, FailedLoadsLeaveTheStoreUnloadedAndRetry) {
    auto s = store(PocketTtsLanguage::german);
    s.loadIfNeeded();
    const fs::path table = repo() / "v2.1/german/constants_bin/text_embed_table.bin";
    const std::string good = readFile(table);
    atomicWriteFile(table, good.substr(0, 1000));

    auto fresh = store(PocketTtsLanguage::german);
    EXPECT_NE(errorOf<PocketTtsConstantsLoader::LoadError>([&] { fresh.loadIfNeeded(); }), "(no error)");
    EXPECT_EQ(errorOf([&] { fresh.condStep(); }), "Model PocketTTS cond_step model not loaded not found");
    EXPECT_NE(errorOf<PocketTtsConstantsLoader::LoadError>([&] { fresh.loadIfNeeded(); }), "(no error)");
    atomicWriteFile(table, good);
    fresh.loadIfNeeded();
    EXPECT_NO_THROW(fresh.condStep());

    // An interrupted download (a constants file missing) resumes instead of counting as cached.
    fs::remove(repo() / "v2.1/german/constants_bin/tokenizer.model");
    hub_.clearRequests();
    store(PocketTtsLanguage::german).loadIfNeeded();
    EXPECT_TRUE(fetched().count("v2.1/german/constants_bin/tokenizer.model"));
    EXPECT_TRUE(fs::exists(repo() / "v2.1/german/constants_bin/tokenizer.model"));
}

TEST_F(PocketPackHubTest, StatePlacementNeedsVersion15) {
    auto s = store(PocketTtsLanguage::german24L, Placement::aneState);
    {
        platform::coreml::ScopedCapabilities os14(platform::coreml::OperatingSystemVersion{14, 5, 0}, false);
        EXPECT_EQ(errorOf([&] { s.loadIfNeeded(); }),
                  "Processing failed: PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and "
                  "multifunction CoreML models).");
        EXPECT_EQ(s.repoDir(), repo() / "v2.1/german_24l");
    }
    s.loadIfNeeded();
    EXPECT_NO_THROW(s.stateModels());
    EXPECT_EQ(errorOf([&] { s.flowlmStep(); }), "Model PocketTTS flowlm_step model not loaded not found");
}

TEST_F(PocketPackHubTest, TheStateBundleAndTheMimiDecoderShareOneBound) {
    store(PocketTtsLanguage::german, Placement::aneState).loadIfNeeded();
    const fs::path folder = repo() / "v2.1/german";
    // 384 MiB more state and 256 MiB of Mimi state (kept and replaced each
    // step): each file fits, together they do not, and the decoder crossed.
    auto state = bundles::stateModel(6);
    for (auto& f : state["functions"])
        f["states"].push_back({{"name", "extra"}, {"dataType", "float16"}, {"shape", {3, 1LL << 26}}});
    bundles::writeBundle(folder / "pocket_state.mlmodelc", state);
    auto mimi = bundles::mimiDecoder();
    mimi["inputs"][2]["shape"] = {1, 1 << 25};
    mimi["outputs"][2]["shape"] = {1, 1 << 25};
    bundles::writeBundle(folder / "mimi_decoder.mlmodelc", mimi);
    auto fresh = store(PocketTtsLanguage::german, Placement::aneState);
    const auto refusal = test_support::refusalOf([&] { fresh.loadIfNeeded(); });
    EXPECT_EQ(refusal.message, "model description " + (folder / "mimi_decoder.mlmodelc" / "metadata.json").string() +
                                   " asks for 268435456 bytes for Mimi state \"conv0_prev\", beyond the 512 MiB one "
                                   "model may hold");
    EXPECT_LT(refusal.peakGrowth, kMaxDescribedBytes);
    EXPECT_EQ(errorOf([&] { fresh.stateModels(); }), "Model PocketTTS state models not loaded not found");
}

TEST_F(PocketPackHubTest, DefaultRootIsTheSynthesisCacheUnderHome) {
    test::ScopedHome home(env_.root() / "home");
    PocketTtsModelStore s(PocketTtsLanguage::german, std::nullopt, Precision::fp16, Placement::ane);
    s.loadIfNeeded();
    EXPECT_EQ(s.repoDir(), env_.root() / "home/.cache/pexlaaudio/Models/pocket-tts/v2.1/german");
    EXPECT_FALSE(fromRawValue<PocketTtsLanguage>("English").has_value());
    EXPECT_EQ(fromRawValue<PocketTtsLanguage>("german_24l"), PocketTtsLanguage::german24L);
}

TEST_F(PocketPackHubTest, SpeakerProjectionNeedsBothFilesWhole) {
    auto s = store(PocketTtsLanguage::english);
    EXPECT_FALSE(s.isMimiEncoderAvailable());  // no language folder yet
    EXPECT_FALSE(s.loadSpeakerProjection().has_value());
    s.loadIfNeeded();
    const fs::path weight = repo() / "v2.1/english_2026-10/constants_bin/speaker_proj_weight.bin";
    atomicWriteFile(weight, std::string(131071, '\2'));
    EXPECT_FALSE(s.loadSpeakerProjection().has_value());
    EXPECT_TRUE(env_.logged("PocketTTS projection file speaker_proj_weight.bin has 131071 bytes, expected 131072; ignoring."));
    EXPECT_TRUE(env_.logged("PocketTTS speaker projection assets missing for english"));
    atomicWriteFile(weight, std::string(131072, '\2'));
    const auto projection = s.loadSpeakerProjection();
    ASSERT_TRUE(projection.has_value());
    EXPECT_EQ(projection->encoderRecoverPinv.size(), 32768u);
    EXPECT_EQ(projection->targetProj.size(), 32768u);
    EXPECT_FALSE(s.isMimiEncoderAvailable());  // the pack's own encoder was skipped
    fs::create_directories(repo() / "mimi_encoderv2.mlmodelc");
    EXPECT_TRUE(s.isMimiEncoderAvailable());
}

TEST_F(PocketPackHubTest, PackEncoderIsRetriedOnceThenGivenUp) {
    // The pack's encoder on the hub has no coremldata.bin: incomplete after every download.
    hub_.addFile(kPackHubRepo, "v2.1/italian/mimi_encoderv3.mlmodelc/metadata.json", "{}");
    EXPECT_FALSE(PocketTtsResourceDownloader::ensurePackMimiEncoder(PocketTtsLanguage::italian, root()).has_value());
    int listings = 0;
    for (const auto& r : hub_.listingRequests()) listings += r.path.find("mimi_encoderv3") != std::string::npos;
    EXPECT_EQ(listings, 2);
    EXPECT_TRUE(env_.logged("is corrupt after resume; clearing and re-downloading once..."));
    EXPECT_TRUE(env_.logged("Per-language Mimi encoder unavailable or incomplete for italian"));
}

TEST(PocketSkipRuleTest, DecoysAndOtherBundlesAreSkipped) {
    const std::set<std::string> required = {"cond_prefill.mlmodelc", "constants_bin"};
    for (const auto& [path, skip] : std::vector<std::pair<std::string, bool>>{
             {"v2.1/english/cond_prefill.mlmodelc/weights/weight.bin", false},
             {"v2.1/english/constants_bin/alba.safetensors", false},
             {"v2.1/english/mimi_encoderv3.mlmodelc/coremldata.bin", true},
             {"v2.1/english/pocket_state.mlmodelc/model.mil", true},
             {"v2.1/english/flowlm_step.mlpackage", true},
             {"v2.1/english/x.mlpackage/Data/weights", true},
             {"v2.1/english/.DS_Store", true},
             {"v2.1/english/verify.wav", true},
             {"v2.1/english/constants/table.bin", true},
             {"v2.1/english/notes.txt", false}})
        EXPECT_EQ(PocketTtsResourceDownloader::shouldSkipAsset(path, required), skip) << path;
}

}  // namespace
}  // namespace zov::speech
