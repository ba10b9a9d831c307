#include "speech/diarization/lseend/feature_provider.hpp"

#include <bit>
#include <cstring>

namespace zov::speech {

namespace {
std::size_t sz(std::int64_t v) { return static_cast<std::size_t>(v); }

StreamingChunkQueue audioQueueFor(const LSEENDMetadata& m) {
    return StreamingChunkQueue(m.chunkSize * m.subsampling * m.hopLength, m.nFFT() / 2, m.nFFT() / 2 - m.hopLength, 1);
}
StreamingChunkQueue melQueueFor(const LSEENDMetadata& m) {
    return StreamingChunkQueue(m.chunkSize * m.subsampling, m.contextSize, m.contextSize - m.subsampling + 1, m.nMels);
}

std::unique_ptr<AudioMelSpectrogram> melFrontEnd(const LSEENDMetadata& m) {
    // A geometry the queues below cannot serve is refused before anything is built.
    m.validate();
    AudioMelSpectrogram::Params p;
    p.sampleRate = static_cast<int>(m.sampleRate);
    p.nMels = static_cast<int>(m.nMels);
    p.nFFT = static_cast<int>(m.nFFT());
    p.hopLength = static_cast<int>(m.hopLength);
    p.winLength = static_cast<int>(m.winLength);
    p.preemph = 0;
    p.padTo = 1;
    p.logFloor = 1e-10f;
    p.logFloorMode = AudioMelSpectrogram::LogFloorMode::clamped;
    p.windowPeriodic = true;
    // The front end builds the filterbank (0 Hz to half the rate) itself: one copy fewer.
    return std::make_unique<AudioMelSpectrogram>(p);
}
}  // namespace

// ---------------------------------------------------------------- queue

StreamingChunkQueue::StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength,
                                         std::int64_t rightContextLength, std::int64_t stride)
    : stride(stride),
      contextFloats((leftContextLength + rightContextLength) * stride),
      chunkFloats(chunkLength * stride),
      paddedChunkFloats(chunkFloats + contextFloats),
      leftContextFloats(leftContextLength * stride) {
    buffer.reserve(sz(std::max<std::int64_t>(0, 2 * paddedChunkFloats)));
    buffer.assign(sz(std::max<std::int64_t>(0, leftContextFloats)), 0.0f);
}

void StreamingChunkQueue::append(std::span<const float> values) {
    if (buffer.capacity() < buffer.size() + values.size() && head > 0) {
        buffer.erase(buffer.begin(), buffer.begin() + head);
        head = 0;
    }
    buffer.insert(buffer.end(), values.begin(), values.end());
}

std::optional<std::span<const float>> StreamingChunkQueue::popNextChunk() {
    if (unreadFloats() < paddedChunkFloats) return std::nullopt;
    std::span<const float> view(buffer.data() + head, sz(paddedChunkFloats));
    head += chunkFloats;
    return view;
}

std::optional<std::span<const float>> StreamingChunkQueue::popAllChunks() {
    if (unreadFloats() < paddedChunkFloats) return std::nullopt;
    const std::int64_t k = (unreadFloats() - contextFloats) / chunkFloats;
    std::span<const float> view(buffer.data() + head, sz(k * chunkFloats + contextFloats));
    head += k * chunkFloats;
    return view;
}

void StreamingChunkQueue::reset() {
    head = 0;
    buffer.clear();
    buffer.assign(sz(std::max<std::int64_t>(0, leftContextFloats)), 0.0f);
}

// ---------------------------------------------------------------- provider

float LSEENDFeatureProvider::log10Scale() { return std::bit_cast<float>(log10ScaleBits); }

LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& m, std::optional<Snapshot> restoringFrom)
    : metadata_(m),
      melSpectrogram_(melFrontEnd(m)),
      converter_(AudioConverter::withSampleRate(static_cast<double>(m.sampleRate))),
      melQueue_(restoringFrom ? std::move(restoringFrom->melQueue) : melQueueFor(m)),
      audioQueue_(restoringFrom ? std::move(restoringFrom->audioQueue) : audioQueueFor(m)),
      cmnMean_(restoringFrom ? std::move(restoringFrom->cmnMean) : std::vector<float>(sz(m.nMels), 0.0f)),
      cmnCount_(restoringFrom ? restoringFrom->cmnCount : 0),
      decoderMaskEnd_(restoringFrom ? restoringFrom->decoderMaskEnd : 0),
      flushSampleCount_(m.flushSamples().value_or(0)),
      chunkFrames_(m.chunkSize),
      nMels_(m.nMels) {
    decoderMask_.assign(sz(m.convDelay), 0.0f);
    decoderMask_.resize(sz(m.convDelay + m.chunkSize), 1.0f);
    if (restoringFrom)
        input_ = std::make_unique<LSEENDInput>(m, std::move(restoringFrom->state));
    else
        input_ = std::make_unique<LSEENDInput>(m);
}

std::int64_t LSEENDFeatureProvider::readyChunks() const {
    std::lock_guard lock(lock_);
    return melQueue_.readyChunks();
}

std::int64_t LSEENDFeatureProvider::decoderMaskEnd() const {
    std::lock_guard lock(lock_);
    return decoderMaskEnd_;
}
std::int64_t LSEENDFeatureProvider::cmnCount() const {
    std::lock_guard lock(lock_);
    return cmnCount_;
}
std::vector<float> LSEENDFeatureProvider::cmnMean() const {
    std::lock_guard lock(lock_);
    return cmnMean_;
}
std::int64_t LSEENDFeatureProvider::unreadAudioSamples() const {
    std::lock_guard lock(lock_);
    return audioQueue_.unreadFloats();
}

void LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples, std::optional<double> withSampleRate,
                                         bool eagerPreprocessing) {
    std::lock_guard lock(lock_);
    if (withSampleRate) {
        const auto resampled = converter_.resample(samples, *withSampleRate);
        audioQueue_.append(resampled);
    } else {
        audioQueue_.append(samples);
    }
    if (eagerPreprocessing) processAudioQueueLocked();
}

std::int64_t LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path& url) {
    const auto samples = converter_.resampleAudioFile(url);
    enqueueConvertedAudio(samples);
    return static_cast<std::int64_t>(samples.size());
}

void LSEENDFeatureProvider::enqueueConvertedAudio(std::span<const float> samples) {
    std::lock_guard lock(lock_);
    audioQueue_.append(samples);
    processAudioQueueLocked();
}

void LSEENDFeatureProvider::processAudioQueueLocked() {
    const auto audio = audioQueue_.popAllChunks();
    if (!audio) return;
    auto r = melSpectrogram_->computeFlatTransposed(*audio, 0, AudioMelSpectrogram::PaddingMode::prePadded, std::nullopt);
    const std::int64_t frames = r.melLength;
    const float scale = log10Scale();
    std::vector<float>& mel = r.mel;
    for (std::int64_t f = 0; f < frames; ++f) {
        float* frame = mel.data() + f * nMels_;
        cmnCount_ += 1;
        const auto count = static_cast<float>(cmnCount_);
        for (std::int64_t b = 0; b < nMels_; ++b) {
            const float v = frame[b] * scale;
            float& mean = cmnMean_[sz(b)];
            mean += (v - mean) / count;
            frame[b] = v - mean;
        }
    }
    melQueue_.append(std::span<const float>(mel.data(), sz(frames * nMels_)));
}

LSEENDInput* LSEENDFeatureProvider::emitNextChunk() {
    std::lock_guard lock(lock_);
    processAudioQueueLocked();
    const auto chunk = melQueue_.popNextChunk();
    if (!chunk) return nullptr;
    const auto maskCount = static_cast<std::int64_t>(decoderMask_.size());
    const std::int64_t end = std::min(maskCount, decoderMaskEnd_ + chunkFrames_);
    decoderMaskEnd_ = end;
    const std::int64_t warmup = std::min(chunkFrames_, maskCount - end);
    input_->loadInputs(*chunk, std::span<const float>(decoderMask_).subspan(sz(end - chunkFrames_), sz(chunkFrames_)),
                       warmup);
    return input_.get();
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
    std::lock_guard lock(lock_);
    audioQueue_.append(std::vector<float>(sz(flushSampleCount_), 0.0f));
    const std::int64_t c = audioQueue_.chunkFloats;
    const std::int64_t r = std::max<std::int64_t>(0, audioQueue_.unreadFloats() - audioQueue_.contextFloats) % c;
    audioQueue_.append(std::vector<float>(sz((c - r) % c), 0.0f));
    if (flush) processAudioQueueLocked();
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::takeSnapshot() const {
    std::lock_guard lock(lock_);
    return Snapshot(input_->state().copy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_);
}

void LSEENDFeatureProvider::rollback(Snapshot snapshot, bool keepingState) {
    std::lock_guard lock(lock_);
    if (!keepingState) input_->setState(std::move(snapshot.state));
    melQueue_ = std::move(snapshot.melQueue);
    audioQueue_ = std::move(snapshot.audioQueue);
    cmnMean_ = std::move(snapshot.cmnMean);
    cmnCount_ = snapshot.cmnCount;
    decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset() {
    std::lock_guard lock(lock_);
    std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
    cmnCount_ = 0;
    decoderMaskEnd_ = 0;
    melQueue_.reset();
    audioQueue_.reset();
    input_->resetState();
}

}  // namespace zov::speech
