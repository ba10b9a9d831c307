#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/coreml/capabilities.hpp"
#include "platform/log/log.hpp"
#include "speech/diarization/der.hpp"
#include "speech/diarization/offline/offline_diarizer_manager.hpp"
#include "tests/plugins/offline_voice_models.hpp"
#include "tests/speech/audio/fixtures.hpp"
#include "tests/speech/diarization/offline/bundles.hpp"

namespace zov::speech {
namespace {

namespace voices = zov::test::offline_voices;
using namespace platform::coreml;

// The four stand-in models, registered in-process, and a 90 s conversation of
// three voices with pauses and one 2 s overlap.
class OfflineManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new zov::test::TempDir();
        auto bundle = [](const char* name, const char* key, const char* metadata, auto fn) {
            return new zov::test::ScopedBundle(dir_->path() / name, key, metadata,
                                          makeFunctionExecutor([fn](const auto& in, const MLState*) { return fn(in); }));
        };
        bundles_ = {bundle("Segmentation.mlmodelc", "voices_segmentation", voices::segmentationMetadata(), voices::segmentation),
                    bundle("FBank.mlmodelc", "voices_fbank", voices::fbankMetadata(), voices::fbank),
                    bundle("Embedding.mlmodelc", "voices_embedding", voices::embeddingMetadata(), voices::embedding),
                    bundle("PldaRho.mlmodelc", "voices_plda", voices::pldaRhoMetadata(), voices::pldaRho)};
        OfflineDiarizerModels m;
        m.segmentationModel = bundles_[0]->load();
        m.fbankModel = bundles_[1]->load();
        m.embeddingModel = bundles_[2]->load();
        m.pldaRhoModel = bundles_[3]->load();
        m.pldaPsi.assign(128, 1.0);
        m.compilationDuration = 0.25;
        models_ = new OfflineDiarizerModels(m);

        const auto conversation = zov::test::threeVoiceConversation();
        turns_ = conversation.turns;
        duration_ = conversation.duration;
        audio_ = voices::render(turns_, duration_);
    }
    static void TearDownTestSuite() {
        for (auto* b : bundles_) delete b;
        delete models_;
        delete dir_;
    }

    static std::vector<DERSpeakerSegment> truth() {
        std::vector<DERSpeakerSegment> out;
        for (const auto& turn : turns_) out.push_back({"V" + std::to_string(turn.voice), turn.start, turn.end});
        return out;
    }
    static std::vector<DERSpeakerSegment> hypothesis(const DiarizationResult& r) {
        std::vector<DERSpeakerSegment> out;
        for (const auto& s : r.segments) out.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
        return out;
    }
    static std::set<std::string> speakers(const DiarizationResult& r) {
        std::set<std::string> out;
        for (const auto& s : r.segments) out.insert(s.speakerId);
        return out;
    }
    OfflineDiarizerManager manager(OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig()) {
        OfflineDiarizerManager m(config);
        m.initialize(*models_);
        return m;
    }

    static inline zov::test::TempDir* dir_ = nullptr;
    static inline std::vector<zov::test::ScopedBundle*> bundles_;
    static inline OfflineDiarizerModels* models_ = nullptr;
    static inline std::vector<voices::Turn> turns_;
    static inline double duration_ = 0;
    static inline std::vector<float> audio_;
};

TEST_F(OfflineManagerTest, ConversationOfThreeVoices) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.exposeChunkEmbeddings = true;
    zov::test::TempDir out;
    config.exportSettings.embeddingsPath = (out / "embeddings.json").string();
    auto m = manager(config);
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    std::mutex progressMutex;
    auto result = m.process(audio_, [&](std::int64_t done, std::int64_t expected) {
        std::lock_guard lock(progressMutex);
        progress.emplace_back(done, expected);
    });
    EXPECT_EQ(speakers(result), (std::set<std::string>{"S1", "S2", "S3"}));
    const auto der = DiarizationDER::compute(truth(), hypothesis(result), 0.01, 0.25);
    EXPECT_LT(der.der, 0.05) << "miss " << der.miss << " false alarm " << der.falseAlarm << " confusion " << der.confusion;
    ASSERT_TRUE(result.speakerDatabase);
    EXPECT_EQ(result.speakerDatabase->size(), 3u);
    ASSERT_TRUE(result.timings);
    const auto& t = *result.timings;
    EXPECT_EQ(t.modelCompilationSeconds, 0.25);
    EXPECT_GE(t.postProcessingSeconds, 0);
    EXPECT_NEAR(t.totalProcessingSeconds,
                t.modelCompilationSeconds + t.audioLoadingSeconds + t.segmentationSeconds +
                    t.embeddingExtractionSeconds + t.speakerClusteringSeconds + t.postProcessingSeconds,
                1e-9);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().first, 1);
    EXPECT_EQ(progress.front().second, static_cast<std::int64_t>(std::ceil(audio_.size() / 32000.0)));

    // The export: one record per embedding with nine keys; chunk embeddings agree.
    std::ifstream in(out / "embeddings.json");
    const auto records = nlohmann::json::parse(in);
    ASSERT_TRUE(result.chunkEmbeddings);
    ASSERT_EQ(records.size(), result.chunkEmbeddings->size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].size(), 9u);
        EXPECT_EQ("S" + std::to_string(records[i]["cluster"].get<int>() + 1), (*result.chunkEmbeddings)[i].speakerId);
    }

    // Two speakers asked for: two come out.
    auto two = manager(config.withSpeakers(2)).process(audio_);
    EXPECT_EQ(speakers(two).size(), 2u);
}

TEST_F(OfflineManagerTest, FilesSpansAndBadInput) {
    auto m = manager();
    // An MP3 made by ffmpeg goes through a disk-backed copy that is removed afterwards.
    zov::test::TempDir tmp;
    const auto wav = tmp / "talk.wav";
    {
        std::vector<std::int16_t> pcm;
        for (std::size_t i = 0; i < 16000 * 30; ++i) pcm.push_back(static_cast<std::int16_t>(audio_[i] * 32767));
        std::ofstream f(wav, std::ios::binary);
        auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
        f.write("RIFF", 4);
        u32(36 + static_cast<std::uint32_t>(pcm.size() * 2));
        f.write("WAVEfmt ", 8);
        u32(16), u16(1), u16(1), u32(16000), u32(32000), u16(2), u16(16);
        f.write("data", 4);
        u32(static_cast<std::uint32_t>(pcm.size() * 2));
        f.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    }
    zov::test::run("ffmpeg -y -loglevel error -i " + zov::test::q(wav) + " -b:a 128k " + zov::test::q(tmp / "talk.mp3"));
    const auto scratch = tmp / "scratch";
    std::filesystem::create_directories(scratch);
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string saved = oldTmp ? oldTmp : "";
    setenv("TMPDIR", scratch.c_str(), 1);
    auto fromFile = m.process(tmp / "talk.mp3");
    EXPECT_GE(speakers(fromFile).size(), 2u);
    EXPECT_TRUE(std::filesystem::is_empty(scratch));
    EXPECT_ANY_THROW(m.process(tmp / "missing.mp3"));
    std::ofstream(tmp / "garbage.mp3") << "not audio at all";
    EXPECT_ANY_THROW(m.process(tmp / "garbage.mp3"));
    EXPECT_TRUE(std::filesystem::is_empty(scratch));
    if (oldTmp) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");

    // Spans: the same voice embeds alike; bad spans are refused.
    ArrayAudioSampleSource source(audio_);
    const auto& first = turns_[0];
    const auto& fourth = turns_[3];  // the same voice again
    auto e = m.embedSpans(source, {{first.start + 0.5, first.end - 0.5}, {fourth.start + 0.5, fourth.end - 0.5}});
    ASSERT_EQ(e.size(), 2u);
    double dot = 0, a = 0, b = 0;
    for (std::size_t i = 0; i < e[0].size(); ++i) {
        dot += e[0][i] * e[1][i];
        a += e[0][i] * e[0][i];
        b += e[1][i] * e[1][i];
    }
    EXPECT_GT(dot / std::sqrt(a * b), 0.9);
    for (auto span : {std::pair<double, double>{5, 3}, std::pair<double, double>{duration_ + 1, duration_ + 2}}) {
        try {
            m.embedSpans(source, {span});
            ADD_FAILURE();
        } catch (const OfflineDiarizationError& err) {
            EXPECT_EQ(err.kind(), OfflineDiarizationError::Kind::invalidSpan);
        }
    }

    try {
        m.process(std::vector<float>{});
        ADD_FAILURE();
    } catch (const OfflineDiarizationError& err) {
        EXPECT_EQ(err.kind(), OfflineDiarizationError::Kind::noSpeechDetected);
    }
}

TEST_F(OfflineManagerTest, AWorkerFailureEndsPreparationWithItsError) {
    // Models that fail from their second call on (the first is each worker's
    // warm-up) once armed. Segmentation runs batches of four windows; with a
    // failing embedding model it holds back its second batch until that
    // failure, so it comes while chunks are still being handed over.
    struct Faults {
        bool segmentationFails = false;
        std::atomic<bool> armed{false};
        std::atomic<int> segmentationCalls{0}, embeddingCalls{0};
        std::mutex mutex;
        std::condition_variable changed;
        bool embeddingFailed = false;
    } f;
    zov::test::ScopedBundle seg(
        dir_->path() / "GatedSegmentation.mlmodelc", "gated_segmentation", voices::segmentationMetadata(),
        makeFunctionExecutor([&f](const auto& in, const MLState*) {
            if (f.armed) {
                const int call = ++f.segmentationCalls;
                if (f.segmentationFails && call >= 2) throw CoreMLError("segmentation stand-in failed");
                if (!f.segmentationFails && call > 1 + 4) {
                    std::unique_lock lock(f.mutex);
                    // Bounded, so a regression fails the test instead of hanging it.
                    f.changed.wait_for(lock, std::chrono::seconds(30), [&] { return f.embeddingFailed; });
                }
            }
            return voices::segmentation(in);
        }));
    zov::test::ScopedBundle emb(
        dir_->path() / "GatedEmbedding.mlmodelc", "gated_embedding", voices::embeddingMetadata(),
        makeFunctionExecutor([&f](const auto& in, const MLState*) {
            if (f.armed && !f.segmentationFails && ++f.embeddingCalls >= 2) {
                std::lock_guard lock(f.mutex);
                f.embeddingFailed = true;
                f.changed.notify_all();
                throw CoreMLError("embedding stand-in failed");
            }
            return voices::embedding(in);
        }));
    OfflineDiarizerModels m = *models_;
    m.segmentationModel = seg.load();
    m.embeddingModel = emb.load();
    for (const bool segmentationFails : {true, false}) {
        f.segmentationFails = segmentationFails;
        f.segmentationCalls = f.embeddingCalls = 0;
        auto config = OfflineDiarizerConfig::defaultConfig();
        config.segmentation.batchSize = 4;
        config.embedding.batchSize = 2;  // the first window's masks are embedded after two windows
        OfflineDiarizerManager manager(config);
        manager.initialize(m);
        f.armed = true;
        std::atomic<int> progress{0};
        try {
            manager.prepare(audio_, [&](std::int64_t, std::int64_t) { ++progress; });
            ADD_FAILURE() << "no error";
        } catch (const CoreMLError& e) {
            EXPECT_EQ(std::string(e.what()),
                      segmentationFails ? "segmentation stand-in failed" : "embedding stand-in failed");
        }
        f.armed = false;
        if (segmentationFails) {
            EXPECT_EQ(progress, 0);  // the first window failed: no chunk was handed over
            EXPECT_EQ(f.segmentationCalls, 2);
        } else {
            // The first batch's four chunks went over before the failure; once
            // the failed stream refused an offer, no more were handed over.
            EXPECT_GE(progress, 4);
            EXPECT_LT(progress, static_cast<int>(std::ceil(audio_.size() / 32000.0)));
            EXPECT_EQ(f.embeddingCalls, 2);
        }
    }
}

TEST_F(OfflineManagerTest, InitializeWarnsOnlyOnTheSystemWithTheKnownCrash) {
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    const std::string warning = "macOS 14 has a known Apple BNNS bug";
    for (int major : {13, 14, 15}) {
        ScopedCapabilities capabilities(OperatingSystemVersion{major, 5, 0}, std::nullopt);
        sink->clear();
        OfflineDiarizerManager m;
        m.initialize(*models_);
        m.initialize(*models_);
        const auto lines = sink->matching(warning);
        ASSERT_EQ(lines.size(), major == 14 ? 2u : 0u) << major;
        if (!lines.empty()) {
            EXPECT_TRUE(lines[0].message.ends_with("but is unverified. Fixed in macOS 15."));
        }
        EXPECT_TRUE(m.models());
    }
}

TEST_F(OfflineManagerTest, ClusteringStageEdges) {
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    auto m = manager();
    PreparedDiarization prepared;
    prepared.audioSource = std::make_shared<ArrayAudioSampleSource>(std::vector<float>(16000, 0.0f));
    EXPECT_THROW(m.cluster(prepared), OfflineDiarizationError);  // no embeddings: no speech

    // Every embedding non-finite: all train, the linkage fails with status 5 and
    // every row is its own cluster.
    prepared.segmentation.numChunks = 1;
    prepared.segmentation.numFrames = 10;
    prepared.segmentation.numSpeakers = 3;
    prepared.segmentation.frameDuration = 0.1;
    prepared.segmentation.chunkOffsets = {0};
    prepared.segmentation.speakerWeights = {std::vector<std::vector<float>>(10, {1, 1, 0})};
    for (int s = 0; s < 2; ++s) {
        TimedEmbedding t;
        t.chunkIndex = 0;
        t.speakerIndex = s;
        t.embedding256.assign(256, NAN);
        t.rho128.assign(128, s);
        prepared.timedEmbeddings.push_back(t);
    }
    auto result = m.cluster(prepared);
    EXPECT_EQ(sink->matching("fastcluster failed with status 5").size(), 1u);
    EXPECT_EQ(sink->matching("Clustering will use 2/2 embeddings (NaN filtered)").size(), 1u);
    (void)result;

    // Export with fewer assignments: trailing records carry -1; non-finite values are refused.
    zov::test::TempDir out;
    TimedEmbedding fine;
    fine.embedding256 = {1, 2};
    fine.rho128 = {3};
    // A local speaker the constrained assignment left unassigned (-2) is exported as -1 too.
    exportEmbeddings({fine, fine, fine}, {4, -2}, (out / "e.json").string(), AppLogger("test"));
    std::ifstream in(out / "e.json");
    const auto records = nlohmann::json::parse(in);
    EXPECT_EQ(records[0]["cluster"], 4);
    EXPECT_EQ(records[1]["cluster"], -1);
    EXPECT_EQ(records[2]["cluster"], -1);
    const auto named = OfflineDiarizerManager::buildPublicChunkEmbeddings({fine, fine}, {0, -2}, AppLogger("test"));
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[0].speakerId, "S1");
    EXPECT_EQ(named[1].speakerId, "");
    EXPECT_ANY_THROW(exportEmbeddings({prepared.timedEmbeddings[0]}, {0}, (out / "nan.json").string(), AppLogger("test")));
    EXPECT_FALSE(std::filesystem::exists(out / "nan.json"));

    // Chunk assignments skip out-of-range entries; later ones overwrite.
    std::vector<TimedEmbedding> timed(4);
    timed[0].speakerIndex = 0;
    timed[1].speakerIndex = 5;
    timed[2].speakerIndex = 1;
    timed[3].speakerIndex = 1;
    auto chunks = OfflineDiarizerManager::buildChunkAssignments(prepared.segmentation, timed, {0, 1, 7, 1}, 2);
    EXPECT_EQ(chunks, (std::vector<std::vector<std::int64_t>>{{0, 1, -2}}));
    EXPECT_EQ(OfflineDiarizerManager::assignEmbeddings({{1, 0}, {0.1, 1}}, {{0, 1}, {1, 0}}),
              (std::vector<std::int64_t>{1, 0}));
    EXPECT_TRUE(OfflineDiarizerManager::buildPublicChunkEmbeddings(timed, {0}, AppLogger("test")).empty());
}

}  // namespace
}  // namespace zov::speech
