#include <gtest/gtest.h>

#include <cmath>

#include "speech/diarization/offline/embedding_extractor.hpp"
#include "tests/speech/audio/fixtures.hpp"
#include "tests/speech/diarization/offline/bundles.hpp"

namespace zov::speech {
namespace {

using namespace platform::coreml;

// Window of 0.1 s (1,600 samples). FBank stand-in: per 160-sample frame, bin 0
// is the frame's mean sample, bin 1 the frame's index. Embedding stand-in:
// [weighted mean of bin 0, weight sum, weighted mean of bin 1, 1, 0 ...] (256
// values). PldaRho stand-in: rho[k] = e[k] + e[k + 128].
class EmbeddingTest : public ::testing::Test {
protected:
    static constexpr std::int64_t kWindow = 1600;
    static constexpr std::int64_t kFrames = 10;

    EmbeddingTest() {
        fbank_ = std::make_unique<zov::test::ScopedBundle>(
            dir_ / "FBank.mlmodelc", "fbank_test",
            R"({"inputs": [{"name": "audio", "dataType": "float32", "shape": [1, 1, 1600]}],
                "outputs": [{"name": "fbank_features", "dataType": "float32", "shape": [1, 1, 2, 10]}]})",
            [this](const MLExecutorBundle&) { return std::make_shared<FBank>(this); });
        embedding_ = std::make_unique<zov::test::ScopedBundle>(
            dir_ / "Embedding.mlmodelc", "embedding_test",
            R"({"inputs": [{"name": "fbank_features", "dataType": "float32", "shape": [1, 1, 2, 10]},
                           {"name": "weights", "dataType": "float32", "shape": [1, 10]}],
                "outputs": [{"name": "embedding", "dataType": "float32", "shape": [1, 256]}]})",
            makeFunctionExecutor([this](const auto& in, const MLState*) {
                ++embeddingCalls_;
                MLMultiArray f = *in.at("fbank_features").multiArrayValue();
                MLMultiArray w = *in.at("weights").multiArrayValue();
                double sw = 0, s0 = 0, s1 = 0;
                for (std::int64_t t = 0; t < kFrames; ++t) {
                    sw += w[t];
                    s0 += w[t] * f[t];
                    s1 += w[t] * f[kFrames + t];
                }
                MLMultiArray e({1, 256}, MLMultiArrayDataType::float32);
                e[0] = sw > 0 ? s0 / sw : 0;
                e[1] = sw;
                e[2] = sw > 0 ? s1 / sw : 0;
                e[3] = 1;
                return std::map<std::string, MLFeatureValue>{{"embedding", MLFeatureValue(e)}};
            }));
        plda_ = std::make_unique<zov::test::ScopedBundle>(
            dir_ / "PldaRho.mlmodelc", "plda_stream_test",
            R"({"inputs": [{"name": "embeddings", "dataType": "float32", "shape": [1, 256],
                            "shapeConstraint": {"ranges": [[1, 32], [256, 256]]}}],
                "outputs": [{"name": "rho", "dataType": "float32", "shape": [1, 128]}]})",
            makeFunctionExecutor([this](const auto& in, const MLState*) {
                MLMultiArray e = *in.at("embeddings").multiArrayValue();
                pldaBatches_.push_back(e.shape()[0]);
                MLMultiArray rho({e.shape()[0], 128}, MLMultiArrayDataType::float32);
                for (std::int64_t i = 0; i < e.shape()[0]; ++i)
                    for (std::int64_t k = 0; k < 128; ++k)
                        rho[i * 128 + k] = static_cast<double>(e[i * 256 + k]) + static_cast<double>(e[i * 256 + k + 128]);
                return std::map<std::string, MLFeatureValue>{{"rho", MLFeatureValue(rho)}};
            }));
    }

    struct FBank : MLExecutor {
        explicit FBank(EmbeddingTest* t) : test(t) {}
        std::map<std::string, MLFeatureValue> predict(const std::map<std::string, MLFeatureValue>& in,
                                                      const MLState*) override {
            MLMultiArray a = *in.at("audio").multiArrayValue();
            MLMultiArray f({1, 1, 2, kFrames}, MLMultiArrayDataType::float32);
            for (std::int64_t t = 0; t < kFrames; ++t) {
                double sum = 0;
                for (std::int64_t i = 0; i < 160; ++i) sum += a[t * 160 + i];
                f[t] = sum / 160;
                f[kFrames + t] = static_cast<double>(t);
            }
            return {{"fbank_features", MLFeatureValue(f)}};
        }
        std::vector<std::map<std::string, MLFeatureValue>> predictBatch(
            const std::vector<std::map<std::string, MLFeatureValue>>& inputs) override {
            test->fbankBatches_.push_back(static_cast<std::int64_t>(inputs.size()));
            auto out = MLExecutor::predictBatch(inputs);
            if (test->dropOne_ && out.size() > 1) out.pop_back();
            return out;
        }
        EmbeddingTest* test;
    };

    OfflineEmbeddingExtractor extractor(std::int64_t batch = 32, bool withPlda = false,
                                        OfflineDiarizerConfig c = OfflineDiarizerConfig::defaultConfig()) {
        c.segmentation.windowDurationSeconds = 0.1;
        c.embedding.batchSize = batch;
        std::optional<PLDATransform> plda;
        if (withPlda) plda.emplace(plda_->load(), std::vector<double>{});
        return OfflineEmbeddingExtractor(fbank_->load(), embedding_->load(), plda, c);
    }

    zov::test::TempDir dir_;
    std::unique_ptr<zov::test::ScopedBundle> fbank_, embedding_, plda_;
    std::vector<std::int64_t> fbankBatches_, pldaBatches_;
    int embeddingCalls_ = 0;
    bool dropOne_ = false;
};

TEST_F(EmbeddingTest, DiscoveryFromDescriptions) {
    auto e = extractor(0);
    EXPECT_EQ(e.fbankInputShape, (std::vector<std::int64_t>{1, 1, 1600}));
    EXPECT_EQ(e.audioSampleCount, 1600);
    EXPECT_EQ(e.weightFrameCount, 10);
    EXPECT_EQ(e.modelBatchLimit, 1);
    EXPECT_EQ(extractor(100).modelBatchLimit, 32);

    using E = OfflineEmbeddingExtractor;
    MLMultiArrayConstraint empty;
    EXPECT_EQ(E::resolveElementCount(&empty, 1600), 1600);
    EXPECT_EQ(E::resolveElementCount(nullptr, 589), 589);
    MLMultiArrayConstraint wide{{1, 1, 4000}, MLMultiArrayDataType::float32, {}};
    EXPECT_EQ(std::min(E::resolveElementCount(&wide, 1600), std::int64_t{1600}), 1600);
    MLMultiArrayConstraint trailingZero{{1, 7, 0}, MLMultiArrayDataType::float32, {}};
    EXPECT_EQ(E::resolveElementCount(&trailingZero, 5), 7);
    EXPECT_EQ(E::sanitizedShape(&trailingZero, {1, 1, 9}), (std::vector<std::int64_t>{1, 7, 9}));
    MLMultiArrayConstraint ranged;
    ranged.shapeConstraint.type = MLMultiArrayShapeConstraintType::range;
    ranged.shapeConstraint.sizeRangeForDimension = {{0, 4}, {3, 8}};
    EXPECT_EQ(E::dimensionHint(&ranged), 2);
    EXPECT_EQ(E::sanitizedShape(&ranged, {1, 589}), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(E::sanitizedShape(std::vector<std::int64_t>{-1, 0, 2}, {}), (std::vector<std::int64_t>{1, 1, 2}));

    // A model set without the tensors the pipeline needs stops construction.
    auto c = OfflineDiarizerConfig::defaultConfig();
    try {
        OfflineEmbeddingExtractor(embedding_->load(), embedding_->load(), std::nullopt, c);
        ADD_FAILURE();
    } catch (const OfflineDiarizationError& e) {
        EXPECT_STREQ(e.what(),
                     "Processing failed: FBANK model is missing `audio` multiarray input; required for offline pipeline");
    }
}

TEST_F(EmbeddingTest, SpansPiecesAndRepetition) {
    using E = OfflineEmbeddingExtractor;
    auto pieces = E::spanPieces({100, 100 + 4000}, 1600);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces.front().first, 100);
    EXPECT_EQ(pieces.back().second, 4100);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_NEAR(pieces[i].second - pieces[i].first, 4000 / 3.0, 1);
        if (i) {
            EXPECT_EQ(pieces[i].first, pieces[i - 1].second);
        }
    }
    EXPECT_TRUE(E::spanPieces({5, 5}, 10).empty());

    struct Bad {
        double start, end;
        const char* message;
    };
    const Bad bad[] = {
        {5, 3, "Invalid span: span [5.0s, 3.0s) ends before it starts"},
        {NAN, 1, "Invalid span: span [nans, 1.0s) is not finite"},
        {1.0, 2.0, "Invalid span: span [1.0s, 2.0s) starts after the audio ends (1.0s)"},
        {0.5, 0.50001, "Processing failed: embedSpan: empty span [0.5s, 0.50001s)"},
    };
    for (const auto& b : bad) {
        try {
            E::sampleRange(b.start, b.end, 16000, 16000);
            ADD_FAILURE() << b.message;
        } catch (const OfflineDiarizationError& e) {
            EXPECT_STREQ(e.what(), b.message);
        }
    }
    EXPECT_EQ(E::sampleRange(0.5, 9, 16000, 16000), (std::pair<std::int64_t, std::int64_t>{8000, 16000}));

    // Audio ramps by frame: sample value = its 160-sample frame number.
    std::vector<float> audio(8000);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>(i / 160);
    ArrayAudioSampleSource source(audio);
    auto e = extractor();
    // 0.04 s = 640 samples (frames 0 to 3) repeat through the window: mean of bin 0 is 1.6.
    auto shortSpan = e.embedSpan(source, 0.0, 0.04);
    EXPECT_NEAR(shortSpan[0], (0 + 1 + 2 + 3 + 0 + 1 + 2 + 3 + 0 + 1) / 10.0, 1e-5);
    // A long span embeds its first window only; embedSpans averages three pieces.
    auto longSpan = e.embedSpan(source, 0.0, 0.25);
    EXPECT_NEAR(longSpan[0], 4.5, 1e-5);
    auto spans = e.embedSpans(source, {{0.0, 0.25}, {0.1, 0.2}});
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_NEAR(spans[1][0], 14.5, 1e-5);
    EXPECT_GT(spans[0][0], 4.5);  // later pieces weigh in
    EXPECT_LT(spans[0][0], 14.5);
    embeddingCalls_ = 0;
    EXPECT_TRUE(e.embedSpans(source, {}).empty());
    EXPECT_EQ(embeddingCalls_, 0);

    dropOne_ = true;
    try {
        e.embedSpans(source, {{0.0, 0.25}});
        ADD_FAILURE();
    } catch (const OfflineDiarizationError& err) {
        EXPECT_STREQ(err.what(), "Processing failed: FBANK batch produced 2 outputs for 3 inputs");
    }
}

TEST_F(EmbeddingTest, RecenteringIgnoresZeroPaddedFrames) {
    MLMultiArray audio({1, 1, 1600}, MLMultiArrayDataType::float32);
    for (int i = 0; i < 800; ++i) audio[i] = 1.0;
    MLMultiArray features({1, 1, 1, 10}, MLMultiArrayDataType::float32);
    for (int t = 0; t < 10; ++t) features[t] = t;
    OfflineEmbeddingExtractor::recenterOnSignal(features, audio);
    // Frames 0 to 4 cover the signal (frames start every 160 samples, 400 long).
    EXPECT_NEAR(static_cast<double>(features[0]), 0 - 2.0, 1e-6);
    EXPECT_NEAR(static_cast<double>(features[9]), 9 - 2.0, 1e-6);

    MLMultiArray silent({1, 1, 1600}, MLMultiArrayDataType::float32);
    OfflineEmbeddingExtractor::recenterOnSignal(features, silent);
    EXPECT_NEAR(static_cast<double>(features[9]), 7.0, 1e-6);  // unchanged
}

TEST_F(EmbeddingTest, StreamGivesOneEmbeddingPerActiveLocalSpeaker) {
    std::vector<float> audio(3200, 0.25f);
    SegmentationOutput seg;
    seg.numChunks = 2;
    seg.numFrames = 10;
    seg.numSpeakers = 3;
    seg.frameDuration = 0.01;
    seg.chunkOffsets = {0.0, 0.1};
    std::vector<std::vector<float>> first(10, {0, 0, 0}), second(10, {0, 0, 0});
    for (int f = 2; f < 8; ++f) first[f][0] = 1;   // speaker 0
    for (int f = 5; f < 10; ++f) first[f][1] = 1;  // speaker 1 overlaps speaker 0 on frames 5 to 7
    first[0][2] = 1;                               // speaker 2: too little to embed
    for (int f = 0; f < 10; ++f) second[f][1] = 1;
    seg.speakerWeights = {first, second};

    // Without a PLDA transform the first PLDA batch fails.
    try {
        extractor().extractEmbeddings(audio, seg);
        ADD_FAILURE();
    } catch (const OfflineDiarizationError& err) {
        EXPECT_EQ(err.kind(), OfflineDiarizationError::Kind::modelNotLoaded);
    }

    struct Case {
        double minSegment;
        std::vector<std::pair<std::int64_t, std::int64_t>> frames;  // per result: first and last used frame
    };
    const Case cases[] = {
        {0.015, {{2, 4}, {8, 9}, {0, 9}}},  // overlap-free masks are long enough
        {1.0, {{2, 7}, {5, 9}, {0, 9}}},   // too short: the full masks are used
    };
    for (const auto& c : cases) {
        auto config = OfflineDiarizerConfig::defaultConfig();
        config.embedding.minSegmentDurationSeconds = c.minSegment;
        auto results = extractor(32, true, config).extractEmbeddings(audio, seg);
        ASSERT_EQ(results.size(), c.frames.size()) << c.minSegment;
        for (std::size_t i = 0; i < results.size(); ++i) {
            const auto& r = results[i];
            EXPECT_EQ(r.startFrame, c.frames[i].first);
            EXPECT_EQ(r.endFrame, c.frames[i].second);
            EXPECT_EQ(r.embedding256.size(), 256u);
            EXPECT_FLOAT_EQ(r.embedding256[0], 0.25f);
            EXPECT_FLOAT_EQ(r.embedding256[1], static_cast<float>(c.frames[i].second - c.frames[i].first + 1));
            ASSERT_EQ(r.rho128.size(), 128u);
            EXPECT_DOUBLE_EQ(r.rho128[1], r.embedding256[1]);
        }
        EXPECT_EQ(results[0].chunkIndex, 0);
        EXPECT_EQ(results[1].speakerIndex, 1);
        EXPECT_EQ(results[2].chunkIndex, 1);
        EXPECT_DOUBLE_EQ(results[2].startTime, 0.1);
        EXPECT_DOUBLE_EQ(results[2].endTime, 0.2);
        EXPECT_DOUBLE_EQ(results[0].startTime, 0.02);
    }

    // Mask reuse: the same mask for one local speaker within an FBank batch is embedded once.
    SegmentationOutput twice = seg;
    twice.speakerWeights = {second, second};
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.embedding.skipStrategy = OfflineDiarizerConfig::MaskSimilarity{0.99f};
    embeddingCalls_ = 0;
    auto reused = extractor(32, true, config).extractEmbeddings(audio, twice);
    EXPECT_EQ(reused.size(), 2u);
    EXPECT_EQ(embeddingCalls_, 2);  // the warm-up and one mask
    EXPECT_EQ(reused[0].embedding256, reused[1].embedding256);

    // 70 windows: FBANK and PLDA batches of 32, 32 and 6, and the mask cache
    // emptied after every FBANK batch, so one mask repeated throughout is
    // embedded once a batch.
    SegmentationOutput many;
    many.numFrames = 10;
    many.numSpeakers = 3;
    many.frameDuration = 0.01;
    for (int c = 0; c < 70; ++c) {
        many.chunkOffsets.push_back(0.1 * c);
        many.speakerWeights.push_back(second);
    }
    many.numChunks = 70;
    const std::vector<float> long_(1600 * 70, 0.25f);
    for (const bool skipping : {true, false}) {
        auto c = OfflineDiarizerConfig::defaultConfig();
        if (skipping) c.embedding.skipStrategy = OfflineDiarizerConfig::MaskSimilarity{0.99f};
        embeddingCalls_ = 0;
        fbankBatches_.clear();
        pldaBatches_.clear();
        const auto results = extractor(32, true, c).extractEmbeddings(long_, many);
        EXPECT_EQ(results.size(), 70u);
        EXPECT_EQ(embeddingCalls_, 1 + (skipping ? 3 : 70)) << skipping;  // with the warm-up
        // Each after its one-row warm-up: the extractor's once, the PLDA transform's every call.
        EXPECT_EQ(fbankBatches_, (std::vector<std::int64_t>{1, 32, 32, 6})) << skipping;
        EXPECT_EQ(pldaBatches_, (std::vector<std::int64_t>{1, 32, 1, 32, 1, 6})) << skipping;
        EXPECT_DOUBLE_EQ(results.back().startTime, 0.1 * 69);
    }

    // An empty stream: no results and no error.
    SegmentationOutput none;
    EXPECT_TRUE(extractor(32, true).extractEmbeddings(audio, none).empty());
    EXPECT_EQ(OfflineEmbeddingExtractor::maskCosineSimilarity({1, 0}, {1, 0, 0}), 0.0f);
}

}  // namespace
}  // namespace zov::speech
