// The offline diarizer through its own load path: the loopback hub serves the
// stand-in bundles and the PLDA parameters, the manager fetches, loads and
// prewarms them and diarizes an MP3 through a disk-backed copy. A damaged
// bundle is fetched again with its group, never in offline mode, and the
// fallback purge deletes the offline files only.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/base/util.hpp"
#include "speech/diarization/der.hpp"
#include "speech/diarization/offline/offline_diarizer_manager.hpp"
#include "speech/runtime/hub_client.hpp"
#include "tests/plugins/offline_voice_models.hpp"
#include "tests/speech/diarization/e2e_fixtures.hpp"
#include "tests/speech/audio/fixtures.hpp"
#include "tests/speech/diarization/offline/bundles.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace voices = zov::test::offline_voices;

constexpr const char* kRepo = "PexlaInference/speaker-diarization-coreml";
const std::string kPrefix = "hub_voices_";

// Psi of 128 ones, as the hub's parameter file carries it (little-endian float32, base64).
std::string psiFile() {
    std::string bytes;
    for (int i = 0; i < 128; ++i) {
        const float one = 1.0f;
        char raw[4];
        std::memcpy(raw, &one, 4);
        bytes.append(raw, 4);
    }
    return R"({"tensors": {"psi": {"dtype": "float32", "shape": [128], "data_base64": ")" + base64Encode(bytes) +
           R"("}}})";
}

std::set<std::string> speakersOf(const DiarizationResult& r) {
    std::set<std::string> out;
    for (const auto& s : r.segments) out.insert(s.speakerId);
    return out;
}

// The top-level names of the files the hub was asked for.
std::set<std::string> fetched(const zov::test::TestHub& hub) {
    std::set<std::string> out;
    for (const auto& r : hub.resolveRequests()) {
        std::string path = r.path.substr(r.path.find("/resolve/") + 9);
        path = path.substr(path.find('/') + 1);  // past the revision
        out.insert(path.substr(0, path.find('/')));
    }
    return out;
}

class OfflineFromHub : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        voices::registerStandIns(kPrefix);
        hub_ = new zov::test::TestHub;
        for (const auto& s : voices::standIns(kPrefix)) hub_->addBundle(kRepo, s.bundle, s.metadata);
        hub_->addFile(kRepo, "plda-parameters.json", psiFile(), false);
        conversation_ = zov::test::threeVoiceConversation();
        recordings_ = new zov::test::TempDir;
        mp3_ = speech::test::encodedRecording(conversation_.turns, conversation_.duration, recordings_->path(), "mp3");
    }
    static void TearDownTestSuite() {
        delete hub_;
        delete recordings_;
        voices::unregisterStandIns(kPrefix);
    }

    fs::path folder(const fs::path& base) const { return base / "speaker-diarization"; }

    static inline zov::test::TestHub* hub_ = nullptr;
    static inline zov::test::Conversation conversation_;
    static inline zov::test::TempDir* recordings_ = nullptr;
    static inline fs::path mp3_;
    zov::test::HubEnvironment env_{*hub_};
};

TEST_F(OfflineFromHub, FetchedPrewarmedAndDiarizingAFile) {
    const fs::path base = env_.root() / "models";
    OfflineDiarizerManager m;
    m.prepareModels(base);
    EXPECT_EQ(fetched(*hub_), (std::set<std::string>{"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc",
                                                     "PldaRho.mlmodelc", "plda-parameters.json"}));
    ASSERT_TRUE(m.models());
    EXPECT_EQ(m.models()->pldaPsi, std::vector<double>(128, 1.0));
    EXPECT_EQ(m.models()->fbankModel.configuration().computeUnits, platform::coreml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(m.models()->embeddingModel.configuration().computeUnits, platform::coreml::MLComputeUnits::all);
    for (const char* line : {"Offline diarizer models loaded from ", "Segmentation model prewarmed in ",
                             "Embedding stack prewarmed in "})
        EXPECT_TRUE(env_.logged(line)) << line;

    // Held models are not loaded again.
    hub_->clearRequests();
    m.prepareModels(base);
    EXPECT_TRUE(env_.logged("Offline diarizer models already prepared; skipping load"));
    EXPECT_TRUE(hub_->requests().empty());

    // The MP3 goes through a temporary disk-backed copy that is removed afterwards.
    const fs::path scratch = env_.root() / "scratch";
    fs::create_directories(scratch);
    const auto savedTmp = envString("TMPDIR");
    ::setenv("TMPDIR", scratch.c_str(), 1);
    const auto result = m.process(mp3_);
    const bool scratchEmpty = fs::is_empty(scratch);
    if (savedTmp) ::setenv("TMPDIR", savedTmp->c_str(), 1); else ::unsetenv("TMPDIR");
    EXPECT_TRUE(scratchEmpty);

    EXPECT_EQ(speakersOf(result), (std::set<std::string>{"S1", "S2", "S3"}));
    std::vector<DERSpeakerSegment> hypothesis;
    for (const auto& s : result.segments) hypothesis.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
    const auto der = DiarizationDER::compute(speech::test::referenceOf(conversation_.turns), hypothesis, 0.01, 0.25);
    EXPECT_LT(der.der, 0.05) << "miss " << der.miss << " false alarm " << der.falseAlarm << " confusion " << der.confusion;
    ASSERT_TRUE(result.timings);
    const auto& t = *result.timings;
    EXPECT_EQ(t.modelCompilationSeconds, m.models()->compilationDuration);
    EXPECT_GT(t.audioLoadingSeconds, 0);
    EXPECT_NEAR(t.totalProcessingSeconds,
                t.modelCompilationSeconds + t.audioLoadingSeconds + t.segmentationSeconds +
                    t.embeddingExtractionSeconds + t.speakerClusteringSeconds + t.postProcessingSeconds,
                1e-9);

    // A second manager finds the cache complete and fetches nothing; two speakers asked for, two come out.
    OfflineDiarizerManager two(OfflineDiarizerConfig::defaultConfig().withSpeakers(2));
    two.prepareModels(base);
    EXPECT_TRUE(hub_->resolveRequests().empty());
    EXPECT_EQ(speakersOf(two.process(mp3_)).size(), 2u);

    // Spans embedded before any preparation load the models into the default folder first.
    const fs::path home = env_.root() / "home";
    zov::test::ScopedHome scopedHome(home);
    OfflineDiarizerManager fresh;
    const auto samples = voices::render(conversation_.turns, conversation_.duration);
    ArrayAudioSampleSource source(samples);
    const auto& turn = conversation_.turns[0];
    EXPECT_EQ(fresh.embedSpans(source, {{turn.start, turn.end}}).size(), 1u);
    EXPECT_TRUE(fs::exists(folder(OfflineDiarizerModels::defaultModelsDirectory()) / "Embedding.mlmodelc" / "coremldata.bin"));
    EXPECT_EQ(OfflineDiarizerModels::defaultModelsDirectory().string().rfind(home.string(), 0), 0u);
}

TEST_F(OfflineFromHub, DamagedBundleIsFetchedAgainWithItsGroupButNeverOffline) {
    const fs::path base = env_.root() / "models";
    OfflineDiarizerManager().prepareModels(base);
    const fs::path repo = folder(base);
    auto mark = [&] {
        for (const char* bundle : {"Segmentation.mlmodelc", "FBank.mlmodelc", "PldaRho.mlmodelc"})
            atomicWriteFile(repo / bundle / "marker", "kept?");
        atomicWriteFile(repo / "Embedding.mlmodelc" / "metadata.json", "{broken");
    };
    mark();
    hub_->clearRequests();
    OfflineDiarizerManager m;
    m.prepareModels(base);
    ASSERT_TRUE(m.models());
    // The three models loaded together are fetched again; the filter bank and psi are kept.
    EXPECT_EQ(fetched(*hub_), (std::set<std::string>{"Segmentation.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"}));
    EXPECT_TRUE(env_.logged("Deleting Segmentation.mlmodelc, Embedding.mlmodelc, PldaRho.mlmodelc and re-downloading"));
    EXPECT_FALSE(fs::exists(repo / "Segmentation.mlmodelc" / "marker"));
    EXPECT_FALSE(fs::exists(repo / "PldaRho.mlmodelc" / "marker"));
    EXPECT_TRUE(fs::exists(repo / "FBank.mlmodelc" / "marker"));
    EXPECT_EQ(readFile(repo / "Embedding.mlmodelc" / "metadata.json"),
              hub_->content(kRepo, "Embedding.mlmodelc/metadata.json"));
    EXPECT_FALSE(env_.logged("Attempting fallback download and compilation"));

    // Offline: the same damage fails the load and nothing is deleted or fetched.
    mark();
    const auto before = zov::test::treeOf(repo);
    hub_->clearRequests();
    HFClient::setOfflineMode(true);
    EXPECT_ANY_THROW(OfflineDiarizerManager().prepareModels(base));
    HFClient::setOfflineMode(false);
    EXPECT_EQ(zov::test::treeOf(repo), before);
    EXPECT_EQ(readFile(repo / "Embedding.mlmodelc" / "metadata.json"), "{broken");
    EXPECT_TRUE(hub_->requests().empty());
    EXPECT_TRUE(env_.logged("Initial offline diarizer model load failed: "));
    EXPECT_FALSE(env_.logged("Attempting fallback download and compilation"));
}

TEST_F(OfflineFromHub, FallbackAndForcedReloadDeleteOnlyTheOfflineFiles) {
    const fs::path base = env_.root() / "models";
    OfflineDiarizerManager m;
    m.prepareModels(base);
    const fs::path repo = folder(base);
    // The chunked diarizer's models share the folder.
    atomicWriteFile(repo / "pyannote_segmentation.mlmodelc" / "coremldata.bin", "chunked");
    // Unreadable parameters fail the first load past the loader's own recovery.
    atomicWriteFile(repo / "plda-parameters.json", "{}");
    hub_->clearRequests();

    OfflineDiarizerManager fallback;
    fallback.prepareModels(base);
    ASSERT_TRUE(fallback.models());
    EXPECT_EQ(fallback.models()->pldaPsi.size(), 128u);
    const auto log = env_.log().entries();
    auto indexOf = [&](const std::string& needle) {
        for (std::size_t i = 0; i < log.size(); ++i)
            if (log[i].message.find(needle) != std::string::npos) return static_cast<int>(i);
        return -1;
    };
    const int failed = indexOf("Initial offline diarizer model load failed: ");
    const int attempt = indexOf("Attempting fallback download and compilation");
    const int done = indexOf("Fallback download + compile completed in ");
    ASSERT_GE(failed, 0);
    EXPECT_GT(attempt, failed);
    ASSERT_GT(done, attempt);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", fallback.models()->compilationDuration);
    EXPECT_EQ(log[static_cast<std::size_t>(done)].message,
              "Fallback download + compile completed in " + std::string(seconds) + "s at " + base.string());
    EXPECT_EQ(fetched(*hub_), (std::set<std::string>{"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc",
                                                     "PldaRho.mlmodelc", "plda-parameters.json"}));
    EXPECT_EQ(readFile(repo / "pyannote_segmentation.mlmodelc" / "coremldata.bin"), "chunked");

    // A forced reload purges and fetches the five again, and still keeps the neighbour.
    hub_->clearRequests();
    m.prepareModels(base, std::nullopt, true);
    EXPECT_EQ(fetched(*hub_).size(), 5u);
    EXPECT_EQ(readFile(repo / "pyannote_segmentation.mlmodelc" / "coremldata.bin"), "chunked");
    EXPECT_FALSE(env_.logged("Failed to purge diarizer cache during forced reload: "));
}

}  // namespace
}  // namespace zov::speech
