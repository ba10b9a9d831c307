#include "speech/diarization/nemotron3/diarizer.hpp"

#include <algorithm>
#include <chrono>

namespace zov::speech {

namespace {

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

Nemotron3Diarizer::Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models)
    : config_(std::move(config)),
      models_(std::move(models)),
      updater_(config_, models_.silenceEmbedding()),
      state_(config_),
      frontend_(config_) {}

void Nemotron3Diarizer::reset() {
    state_ = Nemotron3StreamingState(config_);
    frontend_.reset();
    streamFinished_ = false;
    streamedFrameCount_ = 0;
}

Nemotron3ChunkResult Nemotron3Diarizer::runChunk(const std::vector<float>& features, std::int64_t length,
                                                 std::int64_t leftOffset, std::int64_t rightOffset,
                                                 PipelineProfile* profile) {
    auto clock = Clock::now();
    const auto out = config_.splitGraph ? models_.runSplit(features, length, state_, config_)
                                        : models_.run(features, length, state_, config_);
    if (profile) {
        profile->inferenceSeconds += secondsSince(clock);
        profile->inputPrepSeconds += out.inputPrepSeconds;
        profile->predictSeconds += out.predictSeconds;
        profile->readbackSeconds += out.readbackSeconds;
    }
    const std::int64_t s = config_.subsamplingFactor;
    const std::int64_t lc = (leftOffset + s / 2) / s;
    const std::int64_t rc = (rightOffset + s - 1) / s;
    clock = Clock::now();
    auto result = updater_.update(state_, out.chunkEmbeddings, out.chunkLength, out.predictions,
                                  out.highResPredictions, lc, rc);
    if (profile) profile->stateUpdateSeconds += secondsSince(clock);
    return result;
}

Nemotron3ChunkResult Nemotron3Diarizer::step(const std::vector<float>& chunkFeatures, std::int64_t chunkMelLength,
                                             std::int64_t leftOffsetMel, std::int64_t rightOffsetMel) {
    return runChunk(chunkFeatures, chunkMelLength, leftOffsetMel, rightOffsetMel, nullptr);
}

Nemotron3Diarizer::CompleteResult Nemotron3Diarizer::processComplete(std::span<const float> samples,
                                                                     const std::optional<std::vector<bool>>& speechMask,
                                                                     const CancellationToken& cancel) {
    reset();
    PipelineProfile profile;
    const auto start = Clock::now();

    auto clock = Clock::now();
    AudioMelSpectrogram extractor(nemotron3MelParams(0.97f));
    auto mel = extractor.computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
    const std::int64_t frames = mel.melLength;
    profile.melSeconds = secondsSince(clock);

    const std::int64_t N = config_.numSpeakers, s = config_.subsamplingFactor, U = config_.upsampleFactor;
    const std::int64_t C = config_.chunkEncFrames();
    Nemotron3FeatureLoader loader(config_, std::move(mel.mel), frames, frames);
    std::vector<float> output;
    output.reserve(static_cast<std::size_t>(N * frames));

    std::int64_t pos = 0;
    while (true) {
        cancel.checkCancelled();
        clock = Clock::now();
        auto chunk = loader.next();
        profile.chunkSliceSeconds += secondsSince(clock);
        if (!chunk) break;
        const std::int64_t X = std::min(frames, pos + s * config_.chunkLen);
        bool speech = true;
        if (speechMask) {
            speech = false;
            const std::int64_t end = std::min<std::int64_t>(static_cast<std::int64_t>(speechMask->size()), X);
            for (std::int64_t i = pos; i < end && !speech; ++i) speech = (*speechMask)[static_cast<std::size_t>(i)];
        }
        if (!speech) {
            const std::int64_t lc = (chunk->leftOffset + s / 2) / s;
            const std::int64_t rc = (chunk->rightOffset + s - 1) / s;
            const std::int64_t encFrames = (chunk->length + s - 1) / s;
            const std::int64_t rows =
                std::max<std::int64_t>(0, std::min(std::max<std::int64_t>(encFrames - lc, 0), C - lc - rc));
            output.insert(output.end(), static_cast<std::size_t>(rows * U * N), 0.0f);
            ++profile.skippedChunks;
        } else {
            auto result = runChunk(chunk->features, chunk->length, chunk->leftOffset, chunk->rightOffset, &profile);
            clock = Clock::now();
            output.insert(output.end(), result.probabilities.begin(), result.probabilities.end());
            profile.outputAppendSeconds += secondsSince(clock);
            ++profile.chunkCount;
        }
        pos = X;
    }
    const std::int64_t frameCount = std::min(static_cast<std::int64_t>(output.size()) / N, frames);
    output.resize(static_cast<std::size_t>(frameCount * N));
    profile.totalSeconds = secondsSince(start);
    lastProfile_ = profile;
    return {std::move(output), frameCount};
}

void Nemotron3Diarizer::appendAudio(std::span<const float> samples) {
    frontend_.append(samples);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::drain(bool final) {
    std::vector<Nemotron3ChunkResult> results;
    while (auto chunk = frontend_.nextChunk(final)) {
        auto result = runChunk(chunk->features, chunk->length, chunk->leftOffset, chunk->rightOffset, nullptr);
        if (final) {
            const std::int64_t room = std::max<std::int64_t>(frontend_.melFramesComputed() - streamedFrameCount_, 0);
            if (result.frameCount > room) {
                result.frameCount = room;
                result.probabilities.resize(static_cast<std::size_t>(room * result.numSpeakers));
            }
        }
        streamedFrameCount_ += result.frameCount;
        results.push_back(std::move(result));
    }
    return results;
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::processBufferedAudio() {
    return drain(false);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::finishStream() {
    if (streamFinished_) return {};
    streamFinished_ = true;
    return drain(true);
}

std::vector<Nemotron3Segment> Nemotron3Diarizer::segments(std::span<const float> probabilities,
                                                          std::int64_t frameCount, std::int64_t numSpeakers,
                                                          float threshold, float frameSeconds,
                                                          float minDurationSeconds) {
    std::vector<Nemotron3Segment> out;
    if (frameCount <= 0 || numSpeakers <= 0) return out;
    frameCount = std::min<std::int64_t>(frameCount, static_cast<std::int64_t>(probabilities.size()) / numSpeakers);
    auto emit = [&](std::int64_t s, std::int64_t a, std::int64_t b) {
        if (minDurationSeconds <= frameSeconds * static_cast<float>(b - a))
            out.push_back({s, frameSeconds * static_cast<float>(a), frameSeconds * static_cast<float>(b)});
    };
    for (std::int64_t s = 0; s < numSpeakers; ++s) {
        std::int64_t runStart = -1;
        for (std::int64_t f = 0; f < frameCount; ++f) {
            const bool active = probabilities[static_cast<std::size_t>(f * numSpeakers + s)] > threshold;
            if (active && runStart < 0) runStart = f;
            if (!active && runStart >= 0) {
                emit(s, runStart, f);
                runStart = -1;
            }
        }
        if (runStart >= 0) emit(s, runStart, frameCount);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Nemotron3Segment& a, const Nemotron3Segment& b) { return a.startSeconds < b.startSeconds; });
    return out;
}

}  // namespace zov::speech
