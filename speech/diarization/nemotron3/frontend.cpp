#include "speech/diarization/nemotron3/frontend.hpp"

#include <algorithm>

namespace zov::speech {

namespace {

constexpr std::int64_t kHop = 160;
constexpr std::int64_t kHalfFFT = 256;
std::size_t sz(std::int64_t v) { return static_cast<std::size_t>(v); }

}  // namespace

AudioMelSpectrogram::Params nemotron3MelParams(float preemph) {
    AudioMelSpectrogram::Params p;
    p.sampleRate = 16000;
    p.nMels = 128;
    p.nFFT = 512;
    p.hopLength = 160;
    p.winLength = 400;
    p.preemph = preemph;
    p.padTo = 1;
    p.logFloor = 5.9604645e-8f;
    p.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
    p.windowPeriodic = false;
    return p;
}

Nemotron3FeatureLoader::Nemotron3FeatureLoader(const Nemotron3Config& c, std::vector<float> seq, std::int64_t length,
                                               std::int64_t seqLength)
    : lcMel(c.subsamplingFactor * c.chunkLeftContext),
      rcMel(c.subsamplingFactor * c.chunkRightContext),
      coreMel(c.subsamplingFactor * c.chunkLen),
      melFeatures(c.melFeatures),
      capacityMel(c.chunkMelFrames()),
      featSeq(std::move(seq)),
      featLength(length),
      featSeqLength(seqLength) {}

std::optional<Nemotron3Chunk> Nemotron3FeatureLoader::next() {
    const std::int64_t start = startFeat;
    if (start >= featLength) return std::nullopt;
    const std::int64_t end = std::min(featLength, start + coreMel);
    Nemotron3Chunk chunk;
    chunk.leftOffset = std::min(start, lcMel);
    chunk.rightOffset = std::min(featLength - end, rcMel);
    chunk.features.assign(sz(capacityMel * melFeatures), 0.0f);
    const std::int64_t from = start - chunk.leftOffset;
    const std::int64_t to = std::min(end + chunk.rightOffset, static_cast<std::int64_t>(featSeq.size()) / melFeatures);
    const std::int64_t frames = std::clamp<std::int64_t>(to - from, 0, capacityMel);
    std::copy_n(featSeq.begin() + from * melFeatures, frames * melFeatures, chunk.features.begin());
    chunk.length = std::max<std::int64_t>(
        0, std::min(end + chunk.rightOffset - (start - chunk.leftOffset), featSeqLength - start + chunk.leftOffset));
    startFeat = end;
    return chunk;
}

Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(const Nemotron3Config& config)
    : config_(config), mel_(std::make_unique<AudioMelSpectrogram>(nemotron3MelParams(0.0f))) {}

void Nemotron3StreamingFrontend::reset() {
    audio_.clear();
    melCache_.clear();
    audioStart_ = samplesReceived_ = melCacheStart_ = melFramesComputed_ = nextCoreMel_ = 0;
}

void Nemotron3StreamingFrontend::append(std::span<const float> samples) {
    audio_.insert(audio_.end(), samples.begin(), samples.end());
    samplesReceived_ += static_cast<std::int64_t>(samples.size());
}

std::size_t Nemotron3StreamingFrontend::retainedFrames() const {
    return melCache_.size() / sz(config_.melFeatures);
}

void Nemotron3StreamingFrontend::computeMel(bool final) {
    const std::int64_t n = samplesReceived_;
    std::int64_t e = 0;
    if (final)
        e = n >= 1 ? (n + 112) / kHop + 1 : 0;
    else
        e = n >= kHalfFFT ? (n - kHalfFFT) / kHop + 1 : 0;
    const std::int64_t f = melFramesComputed_;
    if (f >= e) return;

    const std::int64_t segStart = kHop * f - kHalfFFT;
    const std::int64_t segEnd = kHop * (e - 1) + kHalfFFT;
    std::vector<float> segment(sz(segEnd - segStart), 0.0f);
    const std::int64_t lo = std::max<std::int64_t>(segStart, 0);
    const std::int64_t hi = std::min(segEnd, n);
    for (std::int64_t k = lo; k < hi; ++k) {
        const float x = audio_[sz(k - audioStart_)];
        const float prev = k > 0 ? audio_[sz(k - 1 - audioStart_)] : 0.0f;
        segment[sz(k - segStart)] = k == 0 ? x : x - preemph_ * prev;
    }
    auto result = mel_->computeFlatTransposed(segment, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded,
                                              static_cast<int>(e - f));
    const std::int64_t m = config_.melFeatures;
    melCache_.insert(melCache_.end(), result.mel.begin(), result.mel.begin() + (e - f) * m);
    melFramesComputed_ = e;

    const std::int64_t k0 = std::min(n, std::max<std::int64_t>(kHop * e - kHalfFFT - 1, 0));
    if (audioStart_ < k0) {
        audio_.erase(audio_.begin(), audio_.begin() + (k0 - audioStart_));
        audioStart_ = k0;
    }
}

std::optional<Nemotron3Chunk> Nemotron3StreamingFrontend::nextChunk(bool final) {
    computeMel(final);
    const std::int64_t L = config_.subsamplingFactor * config_.chunkLeftContext;
    const std::int64_t R = config_.subsamplingFactor * config_.chunkRightContext;
    const std::int64_t K = config_.subsamplingFactor * config_.chunkLen;
    const std::int64_t m = config_.melFeatures;
    const std::int64_t next = nextCoreMel_, done = melFramesComputed_;
    std::int64_t end = next + K;
    if (final) {
        if (next >= done) return std::nullopt;
    } else if (done < end + R) {
        return std::nullopt;
    }
    end = std::min(end, done);
    Nemotron3Chunk chunk;
    chunk.rightOffset = std::min(done - end, R);
    chunk.leftOffset = std::min(next, L);
    const std::int64_t start = next - chunk.leftOffset;
    chunk.features.assign(sz(config_.chunkMelFrames() * m), 0.0f);
    const std::int64_t frames = end + chunk.rightOffset - start;
    std::copy_n(melCache_.begin() + (start - melCacheStart_) * m, frames * m, chunk.features.begin());
    chunk.length = frames;
    nextCoreMel_ = end;
    if (end - L > melCacheStart_) {
        melCache_.erase(melCache_.begin(), melCache_.begin() + (end - L - melCacheStart_) * m);
        melCacheStart_ = end - L;
    }
    return chunk;
}

}  // namespace zov::speech
