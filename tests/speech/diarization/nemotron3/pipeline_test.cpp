// Front end, state updater, model call and diarizer of Nemotron 3, with a
// small configuration and an in-process executor.
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "platform/coreml/coreml.hpp"
#include "platform/log/log.hpp"
#include "speech/diarization/nemotron3/diarizer.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
using namespace platform::coreml;

Nemotron3Config tinyConfig(const std::string& file = "Tiny.mlmodelc") {
    Nemotron3Config c(4, 1, 2, 3, 6, 2, file, false);
    c.numSpeakers = 2;
    c.preEncoderDims = 4;
    return c;
}

std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, 0.1f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

void expectSameChunks(const std::vector<Nemotron3Chunk>& a, const std::vector<Nemotron3Chunk>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a[i].length, b[i].length);
        EXPECT_EQ(a[i].leftOffset, b[i].leftOffset);
        EXPECT_EQ(a[i].rightOffset, b[i].rightOffset);
        ASSERT_EQ(a[i].features.size(), b[i].features.size());
        for (std::size_t k = 0; k < a[i].features.size(); ++k) ASSERT_NEAR(a[i].features[k], b[i].features[k], 2e-3) << k;
    }
}

TEST(Nemotron3Frontend, StreamingPiecesGiveTheLoadersChunks) {
    const auto config = tinyConfig();
    for (std::size_t n : {std::size_t{0}, std::size_t{100}, std::size_t{9000}, std::size_t{16000 * 2 + 77}}) {
        SCOPED_TRACE(n);
        const auto audio = noise(n, 7);
        AudioMelSpectrogram extractor(nemotron3MelParams(0.97f));
        auto mel = extractor.computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
        EXPECT_EQ(mel.melLength, n ? static_cast<int>((n + 112) / 160 + 1) : 0);
        Nemotron3FeatureLoader loader(config, mel.mel, mel.melLength, mel.melLength);
        std::vector<Nemotron3Chunk> whole;
        while (auto c = loader.next()) whole.push_back(*c);
        if (!whole.empty()) {
            EXPECT_EQ(whole.front().leftOffset, 0);
            EXPECT_EQ(whole.back().rightOffset, 0);
            EXPECT_EQ(whole.front().features.size(), static_cast<std::size_t>(config.chunkMelFrames() * 128));
        }

        Nemotron3StreamingFrontend frontend(config);
        std::vector<Nemotron3Chunk> streamed;
        std::mt19937 rng(3);
        std::size_t at = 0;
        while (at < n) {
            const std::size_t piece = std::min<std::size_t>(n - at, 1 + rng() % 700);
            frontend.append(std::span<const float>(audio.data() + at, piece));
            at += piece;
            while (auto c = frontend.nextChunk(false)) streamed.push_back(*c);
            // Only what later frames and chunks need stays.
            EXPECT_LT(frontend.retainedFrames(), static_cast<std::size_t>(config.chunkMelFrames()));
        }
        while (auto c = frontend.nextChunk(true)) streamed.push_back(*c);
        expectSameChunks(whole, streamed);
    }
}

TEST(Nemotron3Frontend, RecordingOfCorePlusRightContextGivesTwoChunks) {
    const auto config = tinyConfig();  // K = 32, R = 16, L = 8 feature frames
    const std::int64_t frames = 48, m = 128;
    Nemotron3FeatureLoader loader(config, std::vector<float>(static_cast<std::size_t>(frames * m), 1.0f), frames, frames);
    auto first = loader.next();
    auto second = loader.next();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(loader.next());
    EXPECT_EQ(first->rightOffset, 16);
    EXPECT_EQ(first->length, 48);
    EXPECT_EQ(second->leftOffset, 8);
    EXPECT_EQ(second->rightOffset, 0);
    EXPECT_EQ(second->length, 24);
}

struct UpdaterFixture {
    Nemotron3Config config = tinyConfig();  // N 2, D 4, U 8, F 3, S 6, P 2, C 7
    Nemotron3StateUpdater updater{config, {9, 9, 9, 9}};

    // Model outputs for a state and a chunk whose frame k of the chunk has
    // embedding value base + k and probabilities `probs`.
    struct Outputs {
        std::vector<float> embs, preds, hires;
    };
    Outputs outputs(const Nemotron3StreamingState& s, std::int64_t frames, float base, std::array<float, 2> probs) {
        Outputs o;
        const std::int64_t rows = s.spkcacheLength + s.fifoLength + config.chunkEncFrames();
        o.embs.assign(static_cast<std::size_t>(config.chunkEncFrames() * 4), 0);
        for (std::int64_t k = 0; k < frames; ++k)
            for (int d = 0; d < 4; ++d) o.embs[static_cast<std::size_t>(k * 4 + d)] = base + static_cast<float>(k);
        for (std::int64_t r = 0; r < rows; ++r) o.preds.insert(o.preds.end(), probs.begin(), probs.end());
        for (std::int64_t r = 0; r < rows * 8; ++r) o.hires.insert(o.hires.end(), probs.begin(), probs.end());
        return o;
    }
};

TEST(Nemotron3StateUpdater, FifoAndCacheMoves) {
    UpdaterFixture fx;
    Nemotron3StreamingState state(fx.config);
    // Two core frames fit into the FIFO: nothing is popped.
    auto o = fx.outputs(state, 2, 1, {0.9f, 0.1f});
    auto r = fx.updater.update(state, o.embs, 2, o.preds, o.hires, 0, 0);
    EXPECT_EQ(r.frameCount, 16);
    EXPECT_EQ(state.fifoLength, 2);
    EXPECT_EQ(state.spkcacheLength, 0);
    EXPECT_EQ(state.fifo[4], 2.0f);
    // Three more: M = 5 > 3, pop max(2, 2) = 2 into the cache, which still fits.
    o = fx.outputs(state, 3, 10, {0.9f, 0.1f});
    r = fx.updater.update(state, o.embs, 3, o.preds, o.hires, 0, 0);
    EXPECT_EQ(state.fifoLength, 3);
    EXPECT_EQ(state.spkcacheLength, 2);
    EXPECT_EQ(state.spkcache[0], 1.0f);
    EXPECT_EQ(state.spkcache[4], 2.0f);
    EXPECT_EQ(state.fifo[0], 10.0f);
    EXPECT_FALSE(state.spkcacheCompressed);
    // A chunk with no core frames spills the whole FIFO.
    o = fx.outputs(state, 0, 0, {0.9f, 0.1f});
    r = fx.updater.update(state, o.embs, 1, o.preds, o.hires, 1, 0);
    EXPECT_EQ(r.frameCount, 0);
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_EQ(state.spkcacheLength, 5);
    EXPECT_EQ(std::count(state.fifo.begin(), state.fifo.end(), 0.0f), static_cast<long>(state.fifo.size()));
}

TEST(Nemotron3StateUpdater, CompressionKeepsSpeakersAndFillsSilence) {
    UpdaterFixture fx;
    Nemotron3StreamingState state(fx.config);
    // Only speaker 0 ever speaks: speaker 1 keeps only its silence slot and
    // every unusable slot holds the silence embedding.
    for (int i = 0; i < 4; ++i) {
        auto o = fx.outputs(state, 4, 100.0f * static_cast<float>(i), {0.9f, 0.1f});
        fx.updater.update(state, o.embs, 4, o.preds, o.hires, 0, 0);
    }
    EXPECT_TRUE(state.spkcacheCompressed);
    EXPECT_EQ(state.spkcacheLength, 6);
    // perSpk = 6 / 2 - 1 = 2: speaker 0's two best frames, then disabled slots.
    int silenceRows = 0;
    for (int j = 0; j < 6; ++j) {
        const bool silent = state.spkcache[static_cast<std::size_t>(j * 4)] == 9.0f;
        silenceRows += silent;
        if (silent) {
            EXPECT_EQ(state.spkcachePreds[static_cast<std::size_t>(j * 2)], 0.0f);
        }
    }
    EXPECT_GE(silenceRows, 1);
    EXPECT_EQ(state.spkcache[static_cast<std::size_t>(5 * 4)], 9.0f);  // disabled slots sit last

    // Output shorter than the state needs: an error, the state untouched.
    const auto before = state.fifo;
    std::vector<float> shortPreds(4, 0.5f);
    auto o = fx.outputs(state, 4, 0, {0.9f, 0.1f});
    EXPECT_THROW(fx.updater.update(state, o.embs, 4, shortPreds, o.hires, 0, 0), Nemotron3Error);
    EXPECT_EQ(state.fifo, before);
}

// Hand-computed compressions with N 2 and S 6 (one silence slot per speaker:
// perSpk 2, strongK 1, weakK 3, minPos 1). A lone speaker's score is ln(2p):
// 0.588 at 0.9, 0.470 at 0.8, 0.445 at 0.78. Each row lists the frame every
// cache slot keeps, -1 for the silence embedding (silence and disabled slots).
TEST(Nemotron3StateUpdater, CompressionRulesKeepTheRightFrames) {
    struct Case {
        const char* rule;
        std::vector<std::array<float, 2>> preds;  // X frames
        float boostLatest;
        float weakRate;
        std::vector<int> frames;
    };
    const std::vector<Case> cases = {
        // Speaker 0: frame 0 gets strong and weak boosts (2.667), frames 1-3 the weak one (1.281), ties to the
        // earlier frame. Speaker 1's lone frame 5 scores ln 0.3 - ... = -0.416 and, with no positive frame, is
        // kept; strong plus weak lift it to 1.664, above frame 3 (with a strong boost of one ln 2 it would not be).
        {"strong boost of two ln 2", {{0.9f, 0}, {0.9f, 0}, {0.9f, 0}, {0.9f, 0}, {0.9f, 0}, {0.45f, 0.6f}, {0, 0}},
         0.05f, 2.0f, {0, 1, 2, -1, 5, -1}},
        // Frames 5 and 6 score 0.445; only frame 6 (= S) gets the 0.05 and passes frame 3's 0.470.
        {"recency boost from frame S on", {{0.9f, 0}, {0.9f, 0}, {0.9f, 0}, {0.8f, 0}, {0, 0}, {0.78f, 0}, {0.78f, 0}, {0, 0}},
         0.05f, 1.5f, {0, 1, 2, 6, -1, -1}},
        {"no recency boost at 0", {{0.9f, 0}, {0.9f, 0}, {0.9f, 0}, {0.8f, 0}, {0, 0}, {0.78f, 0}, {0.78f, 0}, {0, 0}},
         0.0f, 1.5f, {0, 1, 2, 3, -1, -1}},
        // Speaker 0 has one positive frame (= minPos), so its overlapped frame 1 (score -0.329) is dropped;
        // speaker 1 has none, so its frame 1 (-1.204) stays; p = 0.5 is never usable. Two slots stay disabled.
        {"minimum positive count", {{0.9f, 0}, {0.9f, 0.6f}, {0, 0.5f}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
         0.05f, 1.5f, {0, -1, 1, -1, -1, -1}},
        // Equal scores across speakers: the smaller flat index (speaker 0) wins the last two places.
        {"ties to the smaller flat index", {{0.9f, 0}, {0, 0.9f}, {0.9f, 0}, {0, 0.9f}, {0.9f, 0}, {0, 0.9f}, {0, 0}},
         0.05f, 1.5f, {0, 2, 4, -1, 1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        auto config = tinyConfig();
        config.scoresBoostLatest = c.boostLatest;
        config.weakBoostRate = c.weakRate;
        Nemotron3StateUpdater updater(config, std::vector<float>(4, 0.0f));
        const auto X = static_cast<std::int64_t>(c.preds.size());
        std::vector<float> embs, preds;
        for (std::int64_t f = 0; f < X; ++f) {
            embs.insert(embs.end(), 4, static_cast<float>(f + 1));
            preds.insert(preds.end(), c.preds[static_cast<std::size_t>(f)].begin(), c.preds[static_cast<std::size_t>(f)].end());
        }
        const auto [cache, cachePreds] = updater.compressSpkcache(embs, preds, X);
        ASSERT_EQ(cache.size(), 24u);
        std::vector<int> kept;
        for (std::size_t j = 0; j < 6; ++j) {
            const int frame = static_cast<int>(cache[j * 4]) - 1;
            kept.push_back(frame);
            for (std::size_t s = 0; s < 2; ++s)
                EXPECT_EQ(cachePreds[j * 2 + s], frame < 0 ? 0.0f : c.preds[static_cast<std::size_t>(frame)][s]) << j;
        }
        EXPECT_EQ(kept, c.frames);
    }
}

TEST(Nemotron3StateUpdater, OfflineTraceCompressesTo264) {
    const auto config = Nemotron3Config::offline();
    Nemotron3StateUpdater updater(config, std::vector<float>(512, 0.5f));
    Nemotron3StreamingState state(config);
    for (int chunk = 0; chunk < 2; ++chunk) {
        const std::int64_t rows = state.spkcacheLength + state.fifoLength + 380;
        std::vector<float> embs(380 * 512, 1.0f), preds(static_cast<std::size_t>(rows * 8), 0.2f),
            hires(static_cast<std::size_t>(rows * 64), 0.2f);
        for (std::int64_t r = 0; r < rows; ++r) preds[static_cast<std::size_t>(r * 8 + r % 3)] = 0.8f;
        auto result = updater.update(state, embs, 380, preds, hires, 0, 40);
        EXPECT_EQ(result.frameCount, 340 * 8);
        EXPECT_EQ(state.fifoLength, 40);
        EXPECT_EQ(state.spkcacheLength, 264);
        EXPECT_TRUE(state.spkcacheCompressed);
    }
}

TEST(Nemotron3Segments, ThresholdsAndMinimumDuration) {
    auto segs = [](std::vector<float> p, std::int64_t speakers = 1) {
        return Nemotron3Diarizer::segments(p, static_cast<std::int64_t>(p.size()) / speakers, speakers, 0.5f, 0.01f, 0.2f);
    };
    std::vector<float> run21(30, 0.0f), run20(30, 0.0f), atHalf(30, 0.5f);
    std::fill(run21.begin() + 2, run21.begin() + 23, 0.9f);
    std::fill(run20.begin() + 2, run20.begin() + 22, 0.9f);
    ASSERT_EQ(segs(run21).size(), 1u);
    EXPECT_EQ(segs(run21)[0], (Nemotron3Segment{0, 0.01f * 2, 0.01f * 23}));
    EXPECT_TRUE(segs(run20).empty());
    EXPECT_TRUE(segs(atHalf).empty());
    // A run exactly the minimum long (2 x 0.25 = 0.5, exact in 32-bit floats) is a segment.
    const std::vector<float> exact{0.0f, 0.9f, 0.9f, 0.0f, 0.9f, 0.0f};
    EXPECT_EQ(Nemotron3Diarizer::segments(exact, 6, 1, 0.5f, 0.25f, 0.5f),
              (std::vector<Nemotron3Segment>{{0, 0.25f, 0.75f}}));
    // A run to the end ends at frameCount; speakers overlap and sort by start.
    std::vector<float> two(2 * 50, 0.0f);
    for (int f = 25; f < 50; ++f) two[static_cast<std::size_t>(f * 2)] = 0.9f;
    for (int f = 0; f < 30; ++f) two[static_cast<std::size_t>(f * 2 + 1)] = 0.9f;
    auto s = segs(two, 2);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], (Nemotron3Segment{1, 0.0f, 0.01f * 30}));
    EXPECT_EQ(s[1], (Nemotron3Segment{0, 0.01f * 25, 0.01f * 50}));
}

// ---- Model call and diarizer with an in-process executor ----

std::atomic<int> gCalls{0};
std::atomic<bool> gRefuseBackings{false};

MLExecutorFactory echoExecutor() {
    return [](const MLExecutorBundle&) -> std::shared_ptr<MLExecutor> {
        struct Echo : MLExecutor {
            bool acceptsOutputBackings() const override { return !gRefuseBackings; }
            std::map<std::string, MLFeatureValue> predict(const std::map<std::string, MLFeatureValue>& in,
                                                          const MLState*) override {
                ++gCalls;
                const MLMultiArray chunk = *in.at("chunk").multiArrayValue();
                const auto c = static_cast<std::int64_t>((*in.at("spkcache_lengths").multiArrayValue())[0]);
                const auto f = static_cast<std::int64_t>((*in.at("fifo_lengths").multiArrayValue())[0]);
                const std::int64_t E = chunk.shape()[1] / 8, P = 6 + 3 + E;
                MLMultiArray preds({1, P, 2}, MLMultiArrayDataType::float32);
                MLMultiArray hires({1, P * 8, 2}, MLMultiArrayDataType::float32);
                MLMultiArray embs({1, E, 4}, MLMultiArrayDataType::float32);
                const float* x = chunk.data<float>();
                for (std::int64_t j = 0; j < E && c + f + j < P; ++j) {
                    for (std::int64_t u = 0; u < 8; ++u)
                        for (int s = 0; s < 2; ++s) {
                            const float v = 1.0f / (1.0f + std::exp(-x[(j * 8 + u) * 128 + s * 40] / 4.0f));
                            hires.data<float>()[((c + f + j) * 8 + u) * 2 + s] = v;
                            preds.data<float>()[(c + f + j) * 2 + s] = v;
                        }
                    for (int d = 0; d < 4; ++d) embs.data<float>()[j * 4 + d] = x[j * 8 * 128 + d];
                }
                return {{"speaker_preds", preds}, {"speaker_preds_10ms", hires}, {"chunk_pre_encode_embs", embs}};
            }
        };
        return std::make_shared<Echo>();
    };
}

class Nemotron3ModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zov-n3-" + uuidString());
        fs::create_directories(dir_);
        registerExecutor("tiny-echo", "*", echoExecutor());
        gRefuseBackings = false;
    }
    void TearDown() override {
        unregisterExecutor("tiny-echo", "*");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Without `declarePreds` the bundle does not describe "speaker_preds".
    void writeBundle(const fs::path& folder, bool declarePreds = true) {
        fs::create_directories(folder);
        atomicWriteFile(folder / "coremldata.bin", "x");
        auto feature = [](const char* name, const char* type) {
            return nlohmann::json{{"name", name}, {"type", "multiArray"}, {"dataType", type}};
        };
        nlohmann::json outputs = {feature("speaker_preds_10ms", "float32"), feature("chunk_pre_encode_embs", "float32")};
        if (declarePreds) outputs.push_back(feature("speaker_preds", "float32"));
        nlohmann::json inputs = {feature("chunk", "float32"),    feature("chunk_lengths", "int32"),
                                 feature("spkcache", "float32"), feature("spkcache_lengths", "int32"),
                                 feature("fifo", "float32"),     feature("fifo_lengths", "int32")};
        nlohmann::json meta = {{"executor", "tiny-echo"}, {"inputs", inputs}, {"outputs", outputs}};
        atomicWriteFile(folder / "metadata.json", meta.dump());
    }
    void writeSilence(std::size_t bytes) { atomicWriteFile(dir_ / "learnable_sil_emb.bin", std::string(bytes, '\0')); }
    Nemotron3Models loadTiny() {
        writeBundle(dir_ / "Tiny.mlmodelc");
        writeSilence(16);
        return Nemotron3Models::load(tinyConfig(), dir_, MLComputeUnits::cpuOnly);
    }
    fs::path dir_;
};

TEST_F(Nemotron3ModelTest, LoadFailuresNameTheProblem) {
    const auto config = tinyConfig();
    try {
        Nemotron3Models::load(config, dir_, MLComputeUnits::cpuOnly);
        FAIL();
    } catch (const Nemotron3Error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to load Nemotron 3 diarization model: Neither Tiny.mlmodelc nor its "
                                         ".mlpackage found at " + dir_.string());
    }
    writeBundle(dir_ / "Tiny.mlmodelc");
    try {
        Nemotron3Models::load(config, dir_, MLComputeUnits::cpuOnly);
        FAIL();
    } catch (const Nemotron3Error& e) {
        EXPECT_EQ(e.message(), "Missing learnable_sil_emb.bin in " + dir_.string());
    }
    writeSilence(12);
    try {
        Nemotron3Models::load(config, dir_, MLComputeUnits::cpuOnly);
        FAIL();
    } catch (const Nemotron3Error& e) {
        EXPECT_EQ(e.message(), "learnable_sil_emb.bin has 3 floats, expected 4");
    }
    writeSilence(18);  // a cut or padded transfer: not whole floats
    try {
        Nemotron3Models::load(config, dir_, MLComputeUnits::cpuOnly);
        FAIL();
    } catch (const Nemotron3Error& e) {
        EXPECT_EQ(e.message(), "learnable_sil_emb.bin has 2 bytes beyond its 4 floats");
    }
    writeSilence(16);
    EXPECT_EQ(Nemotron3Models::load(config, dir_, MLComputeUnits::cpuOnly).silenceEmbedding().size(), 4u);

    auto split = config;
    split.splitGraph = true;
    atomicWriteFile(dir_ / "pre_encode_proj_t.bin", std::string(2097152 + 4, '\0'));
    try {
        Nemotron3Models::load(split, dir_, MLComputeUnits::cpuOnly);
        FAIL();
    } catch (const Nemotron3Error& e) {
        EXPECT_EQ(e.message(), "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + dir_.string());
    }
}

TEST_F(Nemotron3ModelTest, PackageIsCompiledAndBuffersFollowTheDeclaredTypes) {
    writeBundle(dir_ / "Tiny.mlpackage", false);
    writeSilence(16);
    auto models = Nemotron3Models::load(tinyConfig(), dir_, MLComputeUnits::cpuOnly);
    EXPECT_FALSE(fs::exists(dir_ / "Tiny.mlmodelc"));
    EXPECT_EQ(models.buffers().predsBacking.dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(models.buffers().hiresBacking.dataType(), MLMultiArrayDataType::float32);
    EXPECT_TRUE(models.buffers().embsBacking);
    EXPECT_FALSE(models.buffers().packedArray);
}

TEST_F(Nemotron3ModelTest, RejectedBackingsAreDroppedWithOneWarning) {
    auto models = loadTiny();
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    gRefuseBackings = true;
    const auto config = tinyConfig();
    Nemotron3StreamingState state(config);
    std::vector<float> chunk(static_cast<std::size_t>(config.chunkMelFrames() * 128), 1.0f);
    auto out = models.run(chunk, 9, state, config);
    EXPECT_EQ(out.chunkLength, 2);
    EXPECT_EQ(out.predictions.size(), static_cast<std::size_t>(config.packedFrames() * 2));
    models.run(chunk, 0, state, config);
    EXPECT_EQ(sink->matching("retrying without them").size(), 1u);
    EXPECT_TRUE(models.buffers().predictionOptions.outputBackings.empty());
    EXPECT_THROW(models.runSplit(chunk, 8, state, config), Nemotron3Error);
}

TEST_F(Nemotron3ModelTest, OutputsOfTheWrongShapeAreAnError) {
    auto models = loadTiny();
    auto config = tinyConfig();
    config.fifoLen = 5;  // the executor packs for 3
    Nemotron3StreamingState state(config);
    std::vector<float> chunk(static_cast<std::size_t>(config.chunkMelFrames() * 128), 1.0f);
    gRefuseBackings = true;
    EXPECT_THROW(models.run(chunk, 8, state, config), Nemotron3Error);
}

TEST(Nemotron3Floats, StridedHalfAndOddLayouts) {
    MLMultiArray half({1, 340, 8}, MLMultiArrayDataType::float16, {340 * 16, 16, 1});
    for (std::int64_t r = 0; r < 340; ++r)
        for (std::int64_t c = 0; c < 8; ++c) half.data<Float16>()[r * 16 + c] = toHalf(static_cast<float>(r % 50 + c));
    auto v = Nemotron3Models::floats(half);
    ASSERT_EQ(v.size(), 2720u);
    EXPECT_EQ(v[8 * 3 + 2], 5.0f);
    EXPECT_EQ(v[8 * 339 + 7], 46.0f);
    MLMultiArray odd({2, 3}, MLMultiArrayDataType::float32, {6, 2});
    for (std::int64_t i = 0; i < 6; ++i) odd[i] = static_cast<double>(i);
    EXPECT_EQ(Nemotron3Models::floats(odd), (std::vector<float>{0, 1, 2, 3, 4, 5}));
}

TEST_F(Nemotron3ModelTest, WholeRecordingMatchesTheStreamAndMasksSkipTheModel) {
    const auto config = tinyConfig();
    Nemotron3Diarizer diarizer(config, loadTiny());
    EXPECT_EQ(diarizer.processComplete({}).frameCount, 0);
    EXPECT_EQ(diarizer.lastProfile().chunkCount, 0);

    const auto short100 = noise(100, 1);
    auto tiny = diarizer.processComplete(short100);
    EXPECT_EQ(tiny.frameCount, 2);
    EXPECT_EQ(tiny.probabilities.size(), 4u);

    const auto audio = noise(16000 + 333, 5);
    const auto whole = diarizer.processComplete(audio);
    EXPECT_EQ(whole.frameCount, (16000 + 333 + 112) / 160 + 1);
    EXPECT_GT(diarizer.lastProfile().chunkCount, 1);

    diarizer.reset();
    std::vector<float> streamed;
    for (std::size_t at = 0; at < audio.size(); at += 1234) {
        diarizer.appendAudio(std::span<const float>(audio.data() + at, std::min<std::size_t>(1234, audio.size() - at)));
        for (auto& r : diarizer.processBufferedAudio())
            streamed.insert(streamed.end(), r.probabilities.begin(), r.probabilities.end());
    }
    for (auto& r : diarizer.finishStream()) streamed.insert(streamed.end(), r.probabilities.begin(), r.probabilities.end());
    EXPECT_TRUE(diarizer.finishStream().empty());
    EXPECT_EQ(diarizer.streamedFrameCount(), whole.frameCount);
    ASSERT_EQ(streamed.size(), whole.probabilities.size());
    for (std::size_t i = 0; i < streamed.size(); ++i) ASSERT_NEAR(streamed[i], whole.probabilities[i], 1e-3) << i;

    const int before = gCalls;
    auto masked = diarizer.processComplete(audio, std::vector<bool>{});
    EXPECT_EQ(gCalls, before);
    EXPECT_EQ(masked.frameCount, whole.frameCount);
    EXPECT_EQ(std::count(masked.probabilities.begin(), masked.probabilities.end(), 0.0f),
              static_cast<long>(masked.probabilities.size()));
    EXPECT_EQ(diarizer.lastProfile().chunkCount, 0);
    EXPECT_GT(diarizer.lastProfile().skippedChunks, 0);
}

}  // namespace
}  // namespace zov::speech
