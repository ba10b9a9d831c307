// The speaker stitcher's choices, and the offline Sortformer diarizer on the
// stand-in model from the loopback hub: windows, stitching, averaging and the
// refusals.
#include <gtest/gtest.h>

#include <fstream>

#include "speech/diarization/sortformer/offline.hpp"
#include "speech/diarization/sortformer/stitcher.hpp"
#include "tests/plugins/sortformer_voice_models.hpp"
#include "tests/speech/diarization/chunked/chunked_fixtures.hpp"
#include "tests/speech/diarization/e2e_fixtures.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace voices = zov::test::voices;
namespace standin = zov::test::sortformer_voices;
using namespace platform::coreml;

TEST(SortformerSpeakerStitcher, PicksTheBestAgreementAndTheIdentityOnTies) {
    using M = std::vector<std::int64_t>;
    const std::vector<float> g{0.9f, 0.1f, 0, 0, 0.1f, 0.8f, 0, 0.2f};  // 2 frames x 4 slots
    const std::vector<float> swapped{0.1f, 0.9f, 0, 0, 0.8f, 0.1f, 0, 0.2f};
    const std::vector<float> zeros(8, 0.0f);
    struct Case {
        std::vector<float> global, window;
        std::int64_t frames, speakers;
        M expected;
    };
    for (const auto& t : std::vector<Case>{
             {g, g, 0, 4, {0, 1, 2, 3}},
             {std::vector<float>(g.begin(), g.begin() + 7), g, 2, 4, {0, 1, 2, 3}},
             {g, g, 2, 4, {0, 1, 2, 3}},
             {g, swapped, 2, 4, {1, 0, 2, 3}},
             {zeros, swapped, 2, 4, {0, 1, 2, 3}},
             {g, g, 2, 0, {}},
             // Three slots: global slot 0 agrees equally with window slots 1 and 2;
             // [0, 2, 1] is visited before [1, 0, 2]'s kin, so it wins.
             {{0, 1, 0}, {0, 1, 1}, 1, 3, {0, 1, 2}},
             {{1, 0, 0}, {0, 1, 1}, 1, 3, {1, 0, 2}},
         })
        EXPECT_EQ(SortformerSpeakerStitcher::alignment(t.global, t.window, t.frames, t.speakers), t.expected)
            << t.frames << " " << t.speakers;
}

// Turns of 2.5 s every 2.8 s, voices in rotation, to 70 s: every 8 s overlap
// holds all three voices, and the window starting at 22.72 s opens with voice 2.
std::vector<voices::Turn> rotation() {
    std::vector<voices::Turn> turns;
    for (int k = 0; 2.8 * k + 2.8 <= 70; ++k) turns.push_back({k % 3, 2.8 * k + 0.3, 2.8 * k + 2.8});
    return turns;
}

class OfflineSortformer : public ::testing::Test {
protected:
    static constexpr const char* kRepo = "PexlaInference/diar-streaming-sortformer-coreml";

    static void SetUpTestSuite() {
        standin::registerExecutors();
        registerExecutor("SortformerOfflineShort", "*", makeFunctionExecutor([](const auto& in, const MLState*) {
                             auto out = standin::offlinePredict(in, 100);
                             return out;
                         }));
        hub_ = new zov::test::TestHub;
        hub_->addBundle(kRepo, "v3/fp16/SortformerOffline_v2.1.mlmodelc", standin::offlineMetadata());
        env_ = new zov::test::HubEnvironment(*hub_);
    }
    static void TearDownTestSuite() {
        delete env_;
        delete hub_;
        unregisterExecutor("SortformerOfflineShort", "*");
        standin::unregisterExecutors();
    }

    static std::unique_ptr<OfflineSortformerDiarizer> diarizer(OfflineSortformerConfig config,
                                                               std::optional<DiarizerTimelineConfig> timeline = {}) {
        auto d = std::make_unique<OfflineSortformerDiarizer>(config, timeline);
        d->initializeFromHuggingFace(MLComputeUnits::cpuOnly, {}, env_->root());
        return d;
    }

    static inline zov::test::TestHub* hub_ = nullptr;
    static inline zov::test::HubEnvironment* env_ = nullptr;
};

TEST_F(OfflineSortformer, StitchedWindowsFollowTheVoices) {
    const auto turns = rotation();
    const auto samples = voices::render(turns, 70);
    test::LogCapture log;
    auto stitched = diarizer(OfflineSortformerConfig::offlineV2_1())->processComplete(samples, 16000.0);
    EXPECT_TRUE(log.has("Offline diarization: 3 window(s), 876 frames"));
    const auto good = DiarizationDER::compute(test::referenceOf(turns), test::hypothesisOf(*stitched), 0.01, 0.25);
    EXPECT_LT(good.der, 0.05) << "confusion " << good.confusion;
    EXPECT_EQ(stitched->numFinalizedFrames(), 876);
    EXPECT_FALSE(stitched->tentativePredictions().size());

    // Back-to-back windows, never stitched: the second window's slots are another numbering.
    OfflineSortformerConfig plain = OfflineSortformerConfig::offlineV2_1();
    plain.overlapOutputFrames = 0;
    auto unstitched = diarizer(plain)->processComplete(samples);
    const auto bad = DiarizationDER::compute(test::referenceOf(turns), test::hypothesisOf(*unstitched), 0.01, 0.25);
    EXPECT_GT(bad.der, 0.25) << "confusion " << bad.confusion;
}

TEST_F(OfflineSortformer, WindowCountsAndRefusals) {
    test::LogCapture log;
    auto d = diarizer(OfflineSortformerConfig::offlineV2_1());
    struct Case {
        std::int64_t samples, overlap;
        std::string line;
    };
    // 5 s: 501 mel frames, one window, 63 frames; 3072 mel frames: two windows; 3071: one.
    for (const auto& t : std::vector<Case>{{80000, 100, "Offline diarization: 1 window(s), 63 frames"},
                                           {491248, 100, "Offline diarization: 2 window(s), 384 frames"},
                                           {491088, 100, "Offline diarization: 1 window(s), 384 frames"},
                                           {492528, 384, "Offline diarization: 3 window(s), 385 frames"}}) {
        OfflineSortformerConfig c = OfflineSortformerConfig::offlineV2_1();
        c.overlapOutputFrames = t.overlap;
        auto dd = diarizer(c);
        log.clear();
        dd->processComplete(std::vector<float>(static_cast<std::size_t>(t.samples), 0.0f));
        EXPECT_TRUE(log.has(t.line)) << t.line;
    }
    log.clear();
    EXPECT_EQ(d->processComplete(std::vector<float>{})->numFinalizedFrames(), 0);
    EXPECT_FALSE(log.has("Offline diarization"));

    // A 3-slot timeline cannot hold the model's 4 slots.
    auto three = diarizer(OfflineSortformerConfig::offlineV2_1(), DiarizerTimelineConfig::defaultConfig(3, 0.08f));
    EXPECT_THROW(three->processComplete(std::vector<float>(80000, 0.0f)), DiarizerTimelineError);

    OfflineSortformerDiarizer bare;
    EXPECT_FALSE(bare.isAvailable());
    try {
        bare.processComplete(std::vector<float>(100, 0.0f));
        ADD_FAILURE();
    } catch (const SortformerError& e) {
        EXPECT_EQ(e.kind(), SortformerError::Kind::notInitialized);
    }

    // A model answering fewer frames than the window holds is refused, not read past.
    const fs::path bundle = env_->root() / "short" / "SortformerOffline_v2.1.mlmodelc";
    fs::create_directories(bundle);
    std::ofstream(bundle / "coremldata.bin") << "x";
    std::ofstream(bundle / "metadata.json") << R"({"executor": "SortformerOfflineShort", )" +
                                                   standin::offlineMetadata(100).substr(1);
    OfflineSortformerDiarizer shortModel;
    shortModel.initialize(bundle, MLComputeUnits::cpuOnly);
    try {
        shortModel.processComplete(std::vector<float>(160000, 0.0f));
        ADD_FAILURE();
    } catch (const SortformerError& e) {
        EXPECT_STREQ(e.what(), "Inference failed: speaker_preds holds 400 values, expected 504");
    }

    // Cancelled: no window runs.
    CancellationToken token;
    token.cancel();
    d->setCancellationToken(token);
    EXPECT_THROW(d->processComplete(std::vector<float>(80000, 0.0f)), zov::Cancelled);
}

}  // namespace
}  // namespace zov::speech
