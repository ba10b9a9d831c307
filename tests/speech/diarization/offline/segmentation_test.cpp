#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "platform/log/log.hpp"
#include "speech/diarization/offline/segmentation_processor.hpp"
#include "tests/speech/audio/fixtures.hpp"
#include "tests/speech/diarization/offline/bundles.hpp"

namespace zov::speech {
namespace {

using namespace platform::coreml;

// Audio encodes each frame's class as its first sample times 10; the stand-in
// scores that class 5 and the others 0 (class 9 means "tie of 2 and 4").
class SegmentationTest : public ::testing::Test {
protected:
    static constexpr std::int64_t kFrames = 4;

    void makeModel(std::int64_t window, std::int64_t classes) {
        const std::string metadata = R"({"inputs": [{"name": "audio", "dataType": "float32", "shape": [1, 1, )" +
                                     std::to_string(window) + R"(], "shapeConstraint": {"ranges": [[1, 32], [1, 1], [)" +
                                     std::to_string(window) + ", " + std::to_string(window) +
                                     R"(]]}}], "outputs": [{"name": "segments", "dataType": "float32", "shape": [1, 4, )" +
                                     std::to_string(classes) + "]}]}";
        bundle_ = std::make_unique<zov::test::ScopedBundle>(
            dir_ / "Segmentation.mlmodelc", "seg_test", metadata,
            makeFunctionExecutor([this, window, classes](const auto& in, const MLState*) {
                MLMultiArray audio = *in.at("audio").multiArrayValue();
                const auto n = audio.shape()[0];
                batches_.push_back(n);
                MLMultiArray out({n, kFrames, classes}, MLMultiArrayDataType::float32);
                for (std::int64_t i = 0; i < n; ++i)
                    for (std::int64_t f = 0; f < kFrames; ++f) {
                        const auto code = std::lround(static_cast<double>(audio[i * window + f * (window / kFrames)]) * 10);
                        for (std::int64_t k = 0; k < classes; ++k)
                            out[(i * kFrames + f) * classes + k] = (k == code || (code == 9 && (k == 2 || k == 4))) ? 5.0 : 0.0;
                    }
                return std::map<std::string, MLFeatureValue>{{"segments", MLFeatureValue(out)}};
            }));
    }

    OfflineDiarizerConfig config(double windowSeconds, double stepRatio, std::int64_t batch = 32) {
        auto c = OfflineDiarizerConfig::defaultConfig();
        c.segmentation.windowDurationSeconds = windowSeconds;
        c.segmentation.stepRatio = stepRatio;
        c.segmentation.batchSize = batch;
        return c;
    }

    zov::test::TempDir dir_;
    std::unique_ptr<zov::test::ScopedBundle> bundle_;
    std::vector<std::int64_t> batches_;
};

TEST_F(SegmentationTest, WindowPlanBatchesAndPooledBuffers) {
    makeModel(160, 8);
    OfflineSegmentationProcessor processor;
    // 0.01 s windows abutting: 70 windows make batches of 32, 32 and 6 after the warm-up.
    ArrayAudioSampleSource source(std::vector<float>(70 * 160, 0.0f));
    testing::internal::CaptureStderr();
    auto out = processor.process(source, bundle_->load(), config(0.01, 1.0));
    const auto stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(batches_, (std::vector<std::int64_t>{1, 32, 32, 6}));
    EXPECT_EQ(processor.memoryOptimizer->pooledBufferCount(), 3u);
    EXPECT_EQ(out.numChunks, 70);
    EXPECT_EQ(out.numFrames, kFrames);
    EXPECT_EQ(out.numSpeakers, 3);
    EXPECT_DOUBLE_EQ(out.frameDuration, 0.0025);
    EXPECT_DOUBLE_EQ(out.chunkOffsets[69], 0.69);
    EXPECT_NE(stderrText.find("[Profiling] Segmentation timings: windows=70 prepareTotal="), std::string::npos);

    // Overlapping windows past the end: N = W + 1 with step W/5 gives 6 windows.
    batches_.clear();
    ArrayAudioSampleSource longer(std::vector<float>(161, 0.0f));
    auto six = processor.process(longer, bundle_->load(), config(0.01, 0.2));
    EXPECT_EQ(six.numChunks, 6);
    EXPECT_DOUBLE_EQ(six.chunkOffsets[5], 0.01);
    // A recording shorter than a window is one padded window.
    ArrayAudioSampleSource shorter(std::vector<float>(10, 0.0f));
    EXPECT_EQ(processor.process(shorter, bundle_->load(), config(0.01, 0.2)).numChunks, 1);

    ArrayAudioSampleSource empty(std::vector<float>{});
    try {
        processor.process(empty, bundle_->load(), config(0.01, 0.2));
        ADD_FAILURE();
    } catch (const OfflineDiarizationError& e) {
        EXPECT_EQ(e.kind(), OfflineDiarizationError::Kind::noSpeechDetected);
    }
}

TEST_F(SegmentationTest, PowersetDecodingAndReusedWindowSamples) {
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    makeModel(160, 9);
    // Windows of 160 samples every 80: frame codes are read back from the reused halves.
    std::vector<float> audio(320, 0.0f);
    const float codes[] = {0, 7, 9, 8};  // per 40-sample frame of the first window, then repeated
    for (int i = 0; i < 320; ++i) audio[i] = codes[(i / 40) % 4] / 10.0f;
    OfflineSegmentationProcessor processor;
    int calls = 0;
    auto out = processor.process(ArrayAudioSampleSource(audio), bundle_->load(), config(0.01, 0.5),
                                 [&](const SegmentationChunk& chunk) {
                                     ++calls;
                                     EXPECT_EQ(chunk.chunkIndex, 0);
                                     return SegmentationChunkContinuation::stop;
                                 });
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(out.numChunks, 4);
    const auto& w = out.speakerWeights;
    EXPECT_EQ(w[0][0], (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(w[0][1], (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(w[0][2], (std::vector<float>{0, 1, 0}));  // tie of classes 2 and 4: the first wins
    EXPECT_EQ(w[0][3], (std::vector<float>{1, 1, 1}));  // class 8 takes entry 7
    // Window 1 starts 80 samples in: its frames are codes 9, 8, 0, 7.
    EXPECT_EQ(w[1][0], (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(w[1][2], (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(w[3][2], (std::vector<float>{0, 0, 0}));  // zero padding past the end
    EXPECT_NEAR(std::exp(out.logProbs[0][1][7]), std::exp(5.0) / (std::exp(5.0) + 8), 1e-5);
    EXPECT_FALSE(sink->matching("Segmentation model returned 9 classes but only 8 powerset entries available").empty());
}

}  // namespace
}  // namespace zov::speech
