// The batch recogniser's entry points: buffers, files, disk-backed files and
// sample arrays, one padded window up to 15 s and chunked beyond.
#include <cmath>
#include <cstdio>

#include "platform/media/audio_file.hpp"
#include "speech/asr/tdt/manager.hpp"
#include "speech/asr/chunked/processor.hpp"
#include "speech/audio/sample_source.hpp"

namespace zov::speech {

namespace {
using Clock = std::chrono::steady_clock;

bool isBlankText(const std::string& text) {
    return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}
}  // namespace

std::function<void(double)> AsrManager::chunkProgressHandler() {
    std::weak_ptr<ProgressEmitter> emitter = progressEmitter_;
    return [emitter](double progress) {
        if (auto e = emitter.lock()) e->report(progress);
    };
}

ASRResult AsrManager::transcribe(const platform::media::PCMBuffer& buffer, TdtDecoderState& decoderState,
                                 std::optional<Language> language, const CancellationToken& cancel) {
    std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    return transcribe(std::move(samples), decoderState, language, cancel);
}

ASRResult AsrManager::transcribe(const std::filesystem::path& url, TdtDecoderState& decoderState,
                                 std::optional<Language> language, const CancellationToken& cancel) {
    if (config_.streamingEnabled) {
        platform::media::AudioFile file(url);
        const double estimate = std::ceil(static_cast<double>(config_.sampleRate) /
                                          file.processingFormat().sampleRate * static_cast<double>(file.length()));
        if (estimate > static_cast<double>(config_.streamingThreshold))
            return transcribeDiskBacked(url, decoderState, language, cancel);
    }
    std::vector<float> samples = audioConverter_.resampleAudioFile(url);
    return transcribe(std::move(samples), decoderState, language, cancel);
}

ASRResult AsrManager::transcribe(std::vector<float> samples, TdtDecoderState& decoderState,
                                 std::optional<Language> language, const CancellationToken& cancel) {
    const bool longAudio = samples.size() > static_cast<size_t>(ASRConstants::maxModelSamples);
    if (!longAudio) return transcribeWithState(std::move(samples), decoderState, language, cancel);
    progressEmitter_->ensureSession();
    try {
        ASRResult result = transcribeWithState(std::move(samples), decoderState, language, cancel);
        progressEmitter_->finishSession();
        return result;
    } catch (...) {
        progressEmitter_->failSession(std::current_exception());
        throw;
    }
}

ASRResult AsrManager::transcribeWithState(std::vector<float> samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language, const CancellationToken& cancel) {
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto N = static_cast<std::int64_t>(samples.size());
    if (N < ASRConstants::minimumRequiredSamples(config_.sampleRate)) throw ASRError::invalidAudioData();
    const auto start = Clock::now();

    // Long audio: the chunked transcription runs this recogniser and its
    // clones from other threads, so no lock is held across it.
    if (N > ASRConstants::maxModelSamples) {
        ChunkProcessor processor{std::make_shared<ArrayAudioSampleSource>(std::move(samples)), N,
                                 AppLogger("ChunkProcessor"), 2.0, 1280, 0};
        return processor.process(*this, start, chunkProgressHandler(), language, cancel);
    }
    std::lock_guard lock(mutex_);

    // Align to the 80 ms grid (within the window), then pad to the window.
    const std::int64_t frame = ASRConstants::samplesPerEncoderFrame;
    const std::int64_t aligned = (N + frame - 1) / frame * frame;
    std::int64_t L = N;
    if (aligned > N && aligned <= ASRConstants::maxModelSamples) L = aligned;
    samples.resize(static_cast<size_t>(ASRConstants::maxModelSamples), 0.0f);

    WindowArguments args;
    args.originalLength = static_cast<int>(L);
    args.isLastChunk = true;
    args.language = language;
    InferenceResult inference = executeMLInferenceWithTimings(samples, decoderState, args, cancel);
    const TdtHypothesis& h = inference.hypothesis;

    const double processingTime = std::chrono::duration<double>(Clock::now() - start).count();
    FilteredTokens kept = droppingUnknownTokens(h.ySequence, h.timestamps, h.tokenConfidences, h.tokenDurations);
    ASRResult result;
    result.text = convertTokensToText(kept.tokenIds);
    result.tokenTimings = createTokenTimings(kept.tokenIds, kept.timestamps, kept.confidences, kept.tokenDurations);
    result.confidence =
        calculateConfidence(static_cast<int>(kept.tokenIds.size()), isBlankText(result.text), kept.confidences);
    result.duration = static_cast<double>(N) / static_cast<double>(config_.sampleRate);
    result.processingTime = processingTime;
    return result;
}

ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& url, TdtDecoderState& /*decoderState*/,
                                           std::optional<Language> language, const CancellationToken& cancel) {
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto start = Clock::now();
    AudioSourceFactory factory;
    auto made = factory.makeDiskBackedSource(url, config_.sampleRate);
    auto source = std::make_shared<DiskBackedAudioSampleSource>(std::move(made.source));
    const std::int64_t N = source->sampleCount();
    if (N < ASRConstants::minimumRequiredSamples(config_.sampleRate)) {
        source->cleanup();
        throw ASRError::invalidAudioData();
    }
    const bool longAudio = N > ASRConstants::maxModelSamples;
    if (longAudio) progressEmitter_->ensureSession();
    try {
        ChunkProcessor processor{source, N, AppLogger("ChunkProcessor"), 2.0, 1280, 0};
        ASRResult result = processor.process(*this, start, chunkProgressHandler(), language, cancel);
        source->cleanup();
        if (longAudio) progressEmitter_->finishSession();
        return result;
    } catch (...) {
        source->cleanup();
        if (longAudio) progressEmitter_->failSession(std::current_exception());
        throw;
    }
}

}  // namespace zov::speech
