#include "speech/diarization/offline/segmentation_processor.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "speech/audio/mel_spectrogram.hpp"
#include "speech/diarization/offline/profiling.hpp"
#include "speech/runtime/feature_providers.hpp"

namespace zov::speech {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

using Clock = std::chrono::steady_clock;

std::string listText(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

// The output the model contract names: "segments", else "log_probs", else the first multi-array.
MLMultiArray selectOutput(const platform::coreml::MLDictionaryFeatureProvider& output) {
    for (const char* name : {"segments", "log_probs"})
        if (auto a = output.multiArray(name)) return *a;
    for (const auto& name : output.featureNames())
        if (auto a = output.multiArray(name)) return *a;
    std::string names = "[";
    for (const auto& name : output.featureNames()) names += (names.size() > 1 ? ", \"" : "\"") + name + "\"";
    throw OfflineDiarizationError::processingFailed("Segmentation model missing expected multiarray output. Available: " +
                                                    names + "]");
}

struct Diagnostics {
    std::array<std::int64_t, 8> wins{};
    std::array<float, 8> probabilitySums{};
    std::array<std::int64_t, 9> histogram{};
    std::int64_t speechFrames = 0, maskSpeechFrames = 0;
    double emptySum = 0, winningSum = 0, smallest = 1.0, largest = 0.0;
    Clock::duration preparation{}, prediction{};
};

constexpr std::array<double, 9> kThresholds{0.5, 0.7, 0.8, 0.9, 0.95, 0.98, 0.99, 0.995, 0.999};

}  // namespace

SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource& audioSource,
                                                         const platform::coreml::MLModel& segmentationModel,
                                                         const OfflineDiarizerConfig& config,
                                                         const ChunkHandler& chunkHandler,
                                                         const CancellationToken& token) const {
    static const AppLogger profilingLogger("OfflineSegmentation");
    const std::int64_t N = audioSource.sampleCount();
    if (N <= 0) throw OfflineDiarizationError::noSpeechDetected();
    const std::int64_t W = config.samplesPerWindow();
    const std::int64_t S = config.samplesPerStep();
    const double windowSeconds = config.segmentation.windowDurationSeconds;
    const double sampleRate = static_cast<double>(config.segmentation.sampleRate);
    const float onset = config.segmentation.speechOnsetThreshold;
    const std::int64_t B = config.segmentation.batchSize;
    if (W < 1) throw OfflineDiarizationError::invalidConfiguration("segmentation window holds no samples");
    logger.debug("Offline segmentation: chunkSize=" + std::to_string(W) + ", stepSize=" + std::to_string(S) +
                  ", totalSamples=" + std::to_string(N));

    Diagnostics diag;
    std::vector<float> window(static_cast<std::size_t>(W), 0.0f);
    SegmentationOutput out;
    out.numSpeakers = 3;
    bool handlerActive = static_cast<bool>(chunkHandler);

    try {
        auto warm = memoryOptimizer->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(W), {1, 1, W},
                                                     MLMultiArrayDataType::float32);
        resetData(warm, 0);
        ZeroCopyDiarizerFeatureProvider provider({{"audio", MLFeatureValue(warm)}});
        prefetchToNeuralEngine(warm);
        (void)segmentationModel.prediction(provider);
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        logger.debug(std::string("Segmentation warmup skipped due to error: ") + e.what());
    }
    token.checkCancelled();

    std::vector<std::int64_t> starts;
    if (B >= 1)
        for (std::int64_t s = 0; s < N; s += S) starts.push_back(s);
    if (starts.empty()) throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");

    std::optional<std::int64_t> previousStart;
    auto populateWindow = [&](std::int64_t start) {
        const bool reuse = previousStart && S < W && start == *previousStart + S;
        if (!reuse) {
            const std::int64_t count = std::min(N - start, W);
            std::fill(window.begin(), window.end(), 0.0f);
            if (count > 0) audioSource.copySamples(window.data(), start, count);
        } else {
            const std::int64_t keep = W - S;
            std::move(window.begin() + S, window.end(), window.begin());
            const std::int64_t from = start + keep;
            const std::int64_t count = std::max<std::int64_t>(0, std::min(N - from, S));
            std::fill(window.begin() + keep, window.end(), 0.0f);
            if (count > 0) audioSource.copySamples(window.data() + keep, from, count);
        }
        previousStart = start;
    };

    std::int64_t chunkIndex = 0;
    std::int64_t F = 0;
    for (std::size_t first = 0; first < starts.size(); first += static_cast<std::size_t>(B)) {
        const auto n = static_cast<std::int64_t>(std::min(starts.size() - first, static_cast<std::size_t>(B)));
        auto buffer = memoryOptimizer->getPooledBuffer(
            "offline_segmentation_audio_" + std::to_string(n) + "_" + std::to_string(W), {n, 1, W},
            MLMultiArrayDataType::float32);
        auto began = Clock::now();
        for (std::int64_t i = 0; i < n; ++i) {
            populateWindow(starts[first + i]);
            memoryOptimizer->optimizedCopy(window, buffer, i * W);
        }
        diag.preparation += Clock::now() - began;

        ZeroCopyDiarizerFeatureProvider provider({{"audio", MLFeatureValue(buffer)}});
        prefetchToNeuralEngine(buffer);
        token.checkCancelled();
        began = Clock::now();
        const auto prediction = segmentationModel.prediction(provider);
        diag.prediction += Clock::now() - began;

        const MLMultiArray output = selectOutput(prediction);
        const auto& shape = output.shape();
        std::int64_t windowsOut = 1;
        std::int64_t C = 0;
        if (shape.size() == 2) {
            F = shape[0];
            C = shape[1];
        } else if (shape.size() == 3) {
            windowsOut = shape[0];
            F = shape[1];
            C = shape[2];
        } else {
            throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " + listText(shape));
        }
        if (C > 8)
            logger.error("Segmentation model returned " + std::to_string(C) +
                         " classes but only 8 powerset entries available");
        const double frameDuration = windowSeconds / static_cast<double>(F);

        std::vector<float> scores(static_cast<std::size_t>(C));
        for (std::int64_t i = 0; i < std::min(n, windowsOut); ++i, ++chunkIndex) {
            const double offsetSeconds = static_cast<double>(starts[first + i]) / sampleRate;
            out.chunkOffsets.push_back(offsetSeconds);
            std::vector<std::vector<float>> logProbs(static_cast<std::size_t>(F));
            std::vector<std::vector<float>> weights(static_cast<std::size_t>(F), std::vector<float>(3, 0.0f));
            for (std::int64_t f = 0; f < F; ++f) {
                const std::int64_t base = (i * F + f) * C;
                std::int64_t a = 0;
                float best = std::numeric_limits<float>::lowest();
                for (std::int64_t k = 0; k < C; ++k) {
                    scores[k] = static_cast<float>(output[base + k]);
                    if (scores[k] > best) {
                        best = scores[k];
                        a = k;
                    }
                }
                const float lse = VDSPOperations::logSumExp(scores);
                auto& l = logProbs[f];
                l.resize(static_cast<std::size_t>(C));
                std::vector<float> p(static_cast<std::size_t>(C));
                for (std::int64_t k = 0; k < C; ++k) {
                    l[k] = scores[k] - lse;
                    p[k] = std::exp(l[k]);
                    if (k < 8) diag.probabilitySums[k] += p[k];
                }
                if (a < 8) ++diag.wins[a];
                const auto c = std::min<std::int64_t>(a, 7);
                bool active = false;
                for (int speaker : powerset[c])
                    if (speaker < 3) {
                        weights[f][speaker] = 1.0f;
                        active = true;
                    }
                if (active) {
                    ++diag.speechFrames;
                    diag.emptySum += C > 0 ? p[0] : 0;
                    const double pc = c < C ? p[c] : 0;
                    diag.winningSum += pc;
                    diag.smallest = std::min(diag.smallest, pc);
                    diag.largest = std::max(diag.largest, pc);
                    for (std::size_t t = 0; t < kThresholds.size(); ++t)
                        if (pc >= kThresholds[t]) ++diag.histogram[t];
                }
                const double speech = std::clamp(1.0 - (C > 0 ? p[0] : 0.0f), 0.0, 1.0);
                if (speech >= onset) ++diag.maskSpeechFrames;
            }
            if (chunkIndex == 0) {
                std::array<std::int64_t, 3> counts{};
                for (const auto& row : weights)
                    for (int s = 0; s < 3; ++s)
                        if (row[s] >= onset) ++counts[s];
                logger.debug("Chunk 0 speaker frame counts: [" + std::to_string(counts[0]) + ", " +
                             std::to_string(counts[1]) + ", " + std::to_string(counts[2]) + "]");
            }
            if (handlerActive) {
                const SegmentationChunk chunk{chunkIndex, offsetSeconds, frameDuration, logProbs, weights};
                if (chunkHandler(chunk) == SegmentationChunkContinuation::stop) handlerActive = false;
            }
            out.logProbs.push_back(std::move(logProbs));
            out.speakerWeights.push_back(std::move(weights));
        }
        token.checkCancelled();
    }

    out.numChunks = chunkIndex;
    out.numFrames = F;
    out.frameDuration = F > 0 ? windowSeconds / static_cast<double>(F) : 0;

    std::int64_t T = 0;
    for (auto w : diag.wins) T += w;
    if (T >= 1)
        logger.debug("Segmentation histogram: speechFrames=" + std::to_string(T - diag.wins[0]) +
                     " totalFrames=" + std::to_string(T) +
                     " speechRatio=" + formatted("%.3f", static_cast<double>(T - diag.wins[0]) / static_cast<double>(T)) +
                     " avgNonSpeechProb=" + formatted("%.3f", diag.probabilitySums[0] / static_cast<double>(T)));
    const std::int64_t frames = out.numChunks * F;
    if (frames >= 1)
        logger.debug("Segmentation mask speech frames = " + std::to_string(diag.maskSpeechFrames) + " / " +
                     std::to_string(frames) + " (ratio=" +
                     formatted("%.3f", static_cast<double>(diag.maskSpeechFrames) / static_cast<double>(frames)) +
                     ", speechSeconds\u2248" +
                     formatted("%.1f", out.frameDuration * static_cast<double>(diag.maskSpeechFrames)) + "s)");
    if (diag.speechFrames >= 1) {
        const double count = static_cast<double>(diag.speechFrames);
        logger.debug("Winning speaker probability stats: count=" + std::to_string(diag.speechFrames) +
                     ", avg=" + formatted("%.3f", diag.winningSum / count) + ", min=" + formatted("%.3f", diag.smallest) +
                     ", max=" + formatted("%.3f", diag.largest));
        std::string bins;
        for (std::size_t t = 0; t < kThresholds.size(); ++t)
            bins += (t ? ", " : "") + std::string("\u2265") + formatted("%.3f", kThresholds[t]) + ":" +
                    std::to_string(diag.histogram[t]);
        logger.debug("Winning probability distribution " + bins);
        logger.debug("Empty-class probability on speech frames: avg=" + formatted("%.3f", diag.emptySum / count));
    }
    const double windows = static_cast<double>(out.numChunks);
    const double prepareMs = std::chrono::duration<double, std::milli>(diag.preparation).count();
    const double predictMs = std::chrono::duration<double, std::milli>(diag.prediction).count();
    const std::string timings = "Segmentation timings: windows=" + std::to_string(out.numChunks) +
                                " prepareTotal=" + formatted("%.2f", prepareMs) + "ms (perWindow=" +
                                formatted("%.4f", prepareMs / windows) + "ms) predictionTotal=" +
                                formatted("%.2f", predictMs) + "ms (perWindow=" + formatted("%.4f", predictMs / windows) +
                                "ms)";
    logger.debug(timings);
    emitProfileLog(profilingLogger, timings);
    return out;
}

}  // namespace zov::speech
