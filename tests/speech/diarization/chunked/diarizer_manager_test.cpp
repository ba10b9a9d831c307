// The chunked diarizer end to end on the stand-in models: tone voices served
// by the loopback hub, recordings decoded from MP3, error rate against the
// turns, ids carried across recordings and through saved speaker files; and
// the per-chunk rules on scripted models.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <atomic>
#include <mutex>

#include "platform/base/util.hpp"
#include "platform/coreml/coreml.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/diarization/chunked/diarizer_manager.hpp"
#include "speech/diarization/chunked/speaker_utilities.hpp"
#include "speech/diarization/der.hpp"
#include "tests/plugins/chunked_voice_models.hpp"
#include "tests/plugins/tone_voices.hpp"
#include "tests/speech/diarization/chunked/chunked_fixtures.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace voices = zov::test::voices;
using namespace platform::coreml;

// The turns as an MP3 made by ffmpeg, decoded back through the converter.
std::vector<float> mp3Recording(const std::vector<voices::Turn>& turns, double seconds, const fs::path& folder) {
    const auto samples = voices::render(turns, seconds);
    const auto raw = folder / ("voices-" + uuidString() + ".f32");
    const auto mp3 = raw.string() + ".mp3";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f f32le -ar 16000 -ac 1 -i '" + raw.string() +
                                "' -codec:a libmp3lame -b:a 128k '" + mp3 + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + command);
    return AudioConverter().resampleAudioFile(mp3);
}

std::vector<DERSpeakerSegment> reference(const std::vector<voices::Turn>& turns) {
    std::vector<DERSpeakerSegment> out;
    for (const auto& t : turns) out.push_back({"voice" + std::to_string(t.voice), t.start, t.end});
    return out;
}

std::vector<DERSpeakerSegment> hypothesis(const DiarizationResult& result) {
    std::vector<DERSpeakerSegment> out;
    for (const auto& s : result.segments) out.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
    return out;
}

// Turns cross the chunk borders at 10, 20 and 30 s.
const std::vector<voices::Turn> kFirstCall{{0, 0, 6}, {1, 6, 13}, {2, 13, 19}, {0, 19, 24}, {1, 24, 32}, {2, 32, 35}};
const std::vector<voices::Turn> kSecondCall{{2, 0, 5}, {0, 5, 12}, {1, 12, 20}};

class ChunkedDiarization : public ::testing::Test {
protected:
    static constexpr const char* kRepo = "PexlaInference/speaker-diarization-coreml";

    static void SetUpTestSuite() {
        zov::test::chunked::registerExecutors();
        hub_ = new zov::test::TestHub;
        hub_->addBundle(kRepo, "pyannote_segmentation.mlmodelc", zov::test::chunked::segmentationMetadata());
        hub_->addBundle(kRepo, "wespeaker_v2.mlmodelc", zov::test::chunked::embeddingMetadata());
        env_ = new zov::test::HubEnvironment(*hub_);
        MLModelConfiguration config;
        config.computeUnits = MLComputeUnits::cpuOnly;
        models_ = new DiarizerModels(DiarizerModels::download(env_->root() / "speaker-diarization", config));
        first_ = new std::vector<float>(mp3Recording(kFirstCall, 35, env_->root()));
        second_ = new std::vector<float>(mp3Recording(kSecondCall, 20, env_->root()));
    }
    static void TearDownTestSuite() {
        delete first_;
        delete second_;
        delete models_;
        delete env_;
        delete hub_;
        zov::test::chunked::unregisterExecutors();
    }

    static DiarizerManager manager(DiarizerConfig config = DiarizerConfig::defaultConfig()) {
        DiarizerManager m(config);
        m.initialize(*models_);
        return m;
    }

    // Each hypothesis label's reference voice.
    static std::map<std::string, std::string> labels(const DiarizationResult& result,
                                                     const std::vector<voices::Turn>& turns) {
        return DiarizationDER::compute(reference(turns), hypothesis(result), 0.01, 0.25).mapping;
    }

    static inline zov::test::TestHub* hub_ = nullptr;
    static inline zov::test::HubEnvironment* env_ = nullptr;
    static inline DiarizerModels* models_ = nullptr;
    static inline std::vector<float>* first_ = nullptr;
    static inline std::vector<float>* second_ = nullptr;
};

TEST_F(ChunkedDiarization, ThreeVoicesAcrossChunkBorders) {
    auto m = manager();
    std::vector<double> progress;
    const auto result = m.performCompleteDiarization(*first_, 16000, 0, [&](double p) { progress.push_back(p); });

    const auto der = DiarizationDER::compute(reference(kFirstCall), hypothesis(result), 0.01, 0.25);
    EXPECT_LT(der.der, 0.10) << "miss " << der.miss << " false alarm " << der.falseAlarm << " confusion "
                             << der.confusion;
    EXPECT_EQ(der.mapping, (std::map<std::string, std::string>{{"1", "voice0"}, {"2", "voice1"}, {"3", "voice2"}}));
    EXPECT_EQ(m.speakerManager.speakerIds(), (std::vector<std::string>{"1", "2", "3"}));
    ASSERT_EQ(progress.size(), 5u);
    const std::vector<double> expected{10.0 / 35, 20.0 / 35, 30.0 / 35, 1.0, 1.0};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(progress[i], expected[i], 1e-3) << i;
    EXPECT_FALSE(result.speakerDatabase || result.timings || result.chunkEmbeddings);

    // Segments follow chunk order, each chunk's sorted by start.
    for (std::size_t i = 1; i < result.segments.size(); ++i) {
        const auto& a = result.segments[i - 1];
        const auto& b = result.segments[i];
        if (std::floor(a.startTimeSeconds / 10) == std::floor(b.startTimeSeconds / 10)) {
            EXPECT_LE(a.startTimeSeconds, b.startTimeSeconds);
        }
        EXPECT_GE(b.endTimeSeconds - b.startTimeSeconds, 1.0f);
        EXPECT_GT(b.qualityScore, 0.0f);
        EXPECT_LE(b.qualityScore, 1.0f);
    }

    // A second recording of the same voices reuses the ids.
    const auto again = m.performCompleteDiarization(*second_, 16000, 100.0);
    for (const auto& s : again.segments) EXPECT_GE(s.startTimeSeconds, 100.0f);
    std::vector<DERSpeakerSegment> shifted;
    for (const auto& s : hypothesis(again)) shifted.push_back({s.speaker, s.start - 100, s.end - 100});
    const auto der2 = DiarizationDER::compute(reference(kSecondCall), shifted, 0.01, 0.25);
    EXPECT_LT(der2.der, 0.10);
    EXPECT_EQ(der2.mapping, (std::map<std::string, std::string>{{"1", "voice0"}, {"2", "voice1"}, {"3", "voice2"}}));
    EXPECT_EQ(m.speakerManager.speakerCount(), 3);

    // Saved as JSON and loaded into a fresh database, the voices keep their ids.
    const std::string saved = encodeSpeakers(m.speakerManager.getSpeakerList());
    for (auto mode : {SpeakerInitializationMode::skip, SpeakerInitializationMode::merge,
                      SpeakerInitializationMode::overwrite}) {
        auto fresh = manager();
        if (mode == SpeakerInitializationMode::skip)
            fresh.initializeKnownSpeakers(decodeSpeakers(saved));
        else
            fresh.speakerManager.initializeKnownSpeakers(decodeSpeakers(saved), mode, true);
        const auto loaded = fresh.performCompleteDiarization(*second_);
        EXPECT_EQ(labels(loaded, kSecondCall),
                  (std::map<std::string, std::string>{{"1", "voice0"}, {"2", "voice1"}, {"3", "voice2"}}))
            << static_cast<int>(mode);
        EXPECT_EQ(fresh.speakerManager.speakerCount(), 3);
        EXPECT_EQ(fresh.speakerManager.nextSpeakerId(), 4);
    }
}

TEST_F(ChunkedDiarization, DebugDataChunkEmbeddingsAndCleanEmbeddings) {
    DiarizerConfig config;
    config.debugMode = true;
    config.exposeChunkEmbeddings = true;
    auto m = manager(config);
    const auto result = m.performCompleteDiarization(*first_);
    ASSERT_TRUE(result.speakerDatabase && result.timings && result.chunkEmbeddings);
    EXPECT_EQ(result.speakerDatabase->size(), 3u);
    EXPECT_EQ(result.speakerDatabase->at("2"), m.speakerManager.getSpeaker("2")->currentEmbedding);
    EXPECT_GE(result.timings->segmentationSeconds, 0);
    EXPECT_DOUBLE_EQ(result.timings->modelCompilationSeconds, models_->compilationDuration);
    EXPECT_DOUBLE_EQ(result.timings->totalInferenceSeconds, result.timings->segmentationSeconds +
                                                                 result.timings->embeddingExtractionSeconds +
                                                                 result.timings->speakerClusteringSeconds);
    // Chunk 0 holds voices 0 and 1, chunk 3 voices 1 and 2.
    std::vector<std::pair<std::int64_t, std::string>> entries;
    for (const auto& c : *result.chunkEmbeddings) {
        entries.push_back({c.chunkIndex, c.speakerId});
        EXPECT_EQ(c.embedding256.size(), 256u);
        EXPECT_TRUE(c.rho128.empty());
        EXPECT_GE(c.startTimeSeconds, c.chunkIndex * 10.0);
        EXPECT_LE(c.endTimeSeconds, c.chunkIndex * 10.0 + 10.0);
    }
    EXPECT_EQ(entries.front(), (std::pair<std::int64_t, std::string>{0, "1"}));
    EXPECT_EQ(entries.back(), (std::pair<std::int64_t, std::string>{3, "3"}));

    const auto clean = SpeakerUtilities::cleanEmbeddingsBySpeaker(result, 1.0, 2.0, 0.3f, 0.5, 1);
    ASSERT_EQ(clean.size(), 3u);
    for (const auto& [id, e] : clean)
        EXPECT_LT(SpeakerUtilities::cosineDistance(e, m.speakerManager.getSpeaker(id)->currentEmbedding), 0.05f) << id;
}

TEST_F(ChunkedDiarization, ChunkArithmeticAndRefusedSettings) {
    const std::vector<float> silence(25 * 16000, 0.0f);
    struct Case {
        float duration, overlap;
        std::vector<double> progress;
    };
    for (const auto& c : {Case{10, 0, {0.4, 0.8, 1.0, 1.0}}, Case{10, 0.4f, {0.4, 0.8, 1.0, 1.0}},
                          Case{10, 0.5f, {9 / 25.0, 18 / 25.0, 1.0, 1.0}}, Case{10.4f, 0, {0.4, 0.8, 1.0, 1.0}},
                          Case{30, 0, {1.0, 1.0}}}) {
        DiarizerConfig config;
        config.chunkDuration = c.duration;
        config.chunkOverlap = c.overlap;
        auto m = manager(config);
        std::vector<double> progress;
        const auto result = m.performCompleteDiarization(silence, 16000, 0, [&](double p) { progress.push_back(p); });
        EXPECT_EQ(progress, c.progress) << c.duration << " " << c.overlap;
        EXPECT_TRUE(result.segments.empty());
    }

    std::vector<double> progress;
    auto m = manager();
    EXPECT_TRUE(m.performCompleteDiarization({}, 16000, 0, [&](double p) { progress.push_back(p); }).segments.empty());
    EXPECT_EQ(progress, std::vector<double>{1.0});

    for (const auto& [duration, overlap] : std::vector<std::pair<float, float>>{
             {10, 10}, {10, 10.4f}, {10, 12}, {NAN, 0}, {10, INFINITY}, {0.4f, -1}}) {
        DiarizerConfig config;
        config.chunkDuration = duration;
        config.chunkOverlap = overlap;
        auto refused = manager(config);
        try {
            refused.performCompleteDiarization(silence);
            ADD_FAILURE() << duration << " " << overlap;
        } catch (const DiarizerError& e) {
            EXPECT_EQ(e.kind(), DiarizerError::Kind::processingFailed) << duration << " " << overlap;
        }
    }
}

TEST_F(ChunkedDiarization, ModelsMustBeThere) {
    DiarizerManager m;
    EXPECT_FALSE(m.isAvailable());
    EXPECT_FALSE(m.segmentationModel());
    const std::vector<float> clip(32000, 0.1f);
    for (int round = 0; round < 2; ++round) {
        try {
            m.performCompleteDiarization(clip);
            ADD_FAILURE();
        } catch (const DiarizerError& e) {
            EXPECT_EQ(e.kind(), DiarizerError::Kind::notInitialized);
        }
        try {
            m.extractSpeakerEmbedding(clip);
            ADD_FAILURE();
        } catch (const DiarizerError& e) {
            EXPECT_EQ(e.kind(), DiarizerError::Kind::notInitialized);
        }
        m.initialize(*models_);
        EXPECT_TRUE(m.isAvailable());
        const auto one = m.extractSpeakerEmbedding(voices::render({{1, 0, 3}}, 3));
        const auto other = m.extractSpeakerEmbedding(voices::render({{1, 0, 2}}, 2));
        EXPECT_EQ(one.size(), 256u);
        EXPECT_LT(SpeakerUtilities::cosineDistance(one, other), 0.01f) << "one voice, one direction";
        m.cleanup();
        EXPECT_TRUE(m.embeddingExtractor) << "the extractor stays";
    }
}

// ---------------------------------------------------------------- per-chunk rules on scripted models

class ScriptedChunk : public ::testing::Test {
protected:
    static constexpr std::int64_t kFrames = 589;
    ScriptedChunk() : folder_(fs::temp_directory_path() / ("zov-chunk-rules-" + uuidString())) {
        registerExecutor("rules-seg", "*", makeFunctionExecutor([this](const auto&, const MLState*) {
                             MLMultiArray out({1, kFrames, 7}, MLMultiArrayDataType::float32);
                             for (std::int64_t f = 0; f < kFrames; ++f) {
                                 int c = 0;
                                 if (f < 60) c = 1;                    // speaker 0 alone, 60 frames
                                 if (f >= 100 && f < 105) c = 2;       // speaker 1 alone, 5 frames
                                 if (f >= 300 && f < 305) c = 4;       // speakers 0 and 1 together
                                 if (f >= 200 && f < 259) c = 3;       // speaker 2, 59 frames
                                 if (tailRun_ && f >= kFrames - 60) c = 3;  // 60 frames up to the end
                                 out[f * 7 + c] = 1.0;
                             }
                             return std::map<std::string, MLFeatureValue>{{"segments", out}};
                         }));
        registerExecutor("rules-emb", "*", makeFunctionExecutor([this](const auto& in, const MLState*) {
                             const auto mask = zov::test::chunked::rowOf(*in.at("mask").multiArrayValue(), 0);
                             std::lock_guard lock(mutex_);
                             masks_.push_back(mask);
                             MLMultiArray out({3, 256}, MLMultiArrayDataType::float32);
                             std::size_t first = 0;
                             while (first < mask.size() && mask[first] == 0) ++first;
                             out[static_cast<std::int64_t>(first % 256)] = 5.0;  // norm 5: quality factor 0.5
                             return std::map<std::string, MLFeatureValue>{{"embedding", out}};
                         }));
        const std::string segMeta = R"({"executor": "rules-seg", "inputs": [{"name": "audio", "type": "multiArray",
            "dataType": "float32", "shape": [1, 1, 160000]}], "outputs": [{"name": "segments", "type": "multiArray",
            "dataType": "float32", "shape": [1, 589, 7]}]})";
        const std::string embMeta = R"({"executor": "rules-emb", "inputs": [{"name": "waveform", "type": "multiArray",
            "dataType": "float32", "shape": [3, 160000]}, {"name": "mask", "type": "multiArray", "dataType": "float32",
            "shape": [3, 589]}], "outputs": [{"name": "embedding", "type": "multiArray", "dataType": "float32",
            "shape": [3, 256]}]})";
        for (const auto& [name, meta] : {std::pair{"seg", segMeta}, std::pair{"emb", embMeta}}) {
            fs::create_directories(folder_ / (std::string(name) + ".mlmodelc"));
            std::ofstream(folder_ / (std::string(name) + ".mlmodelc") / "coremldata.bin") << "x";
            std::ofstream(folder_ / (std::string(name) + ".mlmodelc") / "metadata.json") << meta;
        }
        models_ = DiarizerModels::load(folder_ / "seg.mlmodelc", folder_ / "emb.mlmodelc");
    }
    ~ScriptedChunk() override {
        unregisterExecutor("rules-seg", "*");
        unregisterExecutor("rules-emb", "*");
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    fs::path folder_;
    DiarizerModels models_;
    std::mutex mutex_;
    std::vector<std::vector<float>> masks_;
    std::atomic<bool> tailRun_{false};
};

TEST_F(ScriptedChunk, MasksActivitiesRunsAndQuality) {
    DiarizerConfig config;
    config.minSpeechDuration = static_cast<float>(60 * DiarizerManager::frameStep);  // exactly speaker 0's run
    config.exposeChunkEmbeddings = true;
    DiarizerManager m(config);
    m.initialize(models_);
    const auto result = m.performCompleteDiarization(std::vector<float>(8 * 16000, 0.1f), 16000, 2.0);

    // Speaker 1's activity equals minActiveFramesCount: no model call, no speaker.
    // Speaker 2's 59 frames are too little speech to found a speaker.
    ASSERT_EQ(masks_.size(), 2u);
    EXPECT_EQ(masks_[0][0], 1.0f);
    EXPECT_EQ(masks_[0][59], 1.0f);
    EXPECT_EQ(masks_[0][60], 0.0f);
    EXPECT_EQ(masks_[0][300], 0.0f) << "overlapped frames leave the mask";
    EXPECT_EQ(masks_[1][200], 1.0f);
    EXPECT_EQ(m.speakerManager.speakerIds(), (std::vector<std::string>{"1"}));

    // Speaker 0: the 60-frame run equals minSpeechDuration and stays; its
    // 5-frame run in the overlap is too short.
    ASSERT_EQ(result.segments.size(), 1u);
    const auto& s = result.segments[0];
    EXPECT_EQ(s.speakerId, "1");
    EXPECT_FLOAT_EQ(s.startTimeSeconds, 2.0f);
    EXPECT_FLOAT_EQ(s.endTimeSeconds, static_cast<float>(2.0 + 60 * DiarizerManager::frameStep));
    EXPECT_FLOAT_EQ(s.qualityScore, 65.0f / 60.0f * 0.5f);
    EXPECT_EQ(s.embedding[0], 5.0f) << "as the extractor gave it";

    ASSERT_EQ(result.chunkEmbeddings->size(), 1u);
    const auto& c = result.chunkEmbeddings->front();
    EXPECT_EQ(c.speakerIndex, 0);
    EXPECT_DOUBLE_EQ(c.startTimeSeconds, 2.0);
    EXPECT_DOUBLE_EQ(c.endTimeSeconds, 2.0 + 305 * DiarizerManager::frameStep);

    config.minSpeechDuration = std::nextafter(config.minSpeechDuration, 2.0f);
    DiarizerManager stricter(config);
    stricter.initialize(models_);
    EXPECT_TRUE(stricter.performCompleteDiarization(std::vector<float>(8 * 16000, 0.1f)).segments.empty())
        << "a run just below minSpeechDuration is dropped";
}

TEST_F(ScriptedChunk, RunToTheLastFrameOfAPaddedChunkEndsOnTheFrameGrid) {
    tailRun_ = true;
    DiarizerManager m;
    m.initialize(models_);
    const auto result = m.performCompleteDiarization(std::vector<float>(13 * 16000, 0.1f));
    std::vector<float> ends;
    for (const auto& s : result.segments)
        if (s.startTimeSeconds >= 10.0f) ends.push_back(s.endTimeSeconds);
    const float gridEnd = static_cast<float>(10.0 + kFrames * DiarizerManager::frameStep);
    EXPECT_NE(std::find(ends.begin(), ends.end(), gridEnd), ends.end()) << "beyond the 13 s of audio";
}

}  // namespace
}  // namespace zov::speech
