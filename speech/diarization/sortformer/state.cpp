#include "speech/diarization/sortformer/state.hpp"

#include <algorithm>
#include <cstddef>

namespace zov::speech {

namespace {
std::string describe(SortformerError::Kind kind, const std::string& payload) {
    using K = SortformerError::Kind;
    switch (kind) {
    case K::modelLoadFailed: return "Failed to load Sortformer model: " + payload;
    case K::preprocessorFailed: return "Preprocessor failed: " + payload;
    case K::inferenceFailed: return "Inference failed: " + payload;
    case K::invalidState: return "Invalid state: " + payload;
    case K::configurationError: return "Configuration error: " + payload;
    case K::insufficientChunkLength: return "Insufficient chunk length: " + payload;
    case K::insufficientPredsLength: return "Insufficient preds length: " + payload;
    case K::notInitialized: return "Sortformer diarizer not initialized. Call initialize() first.";
    case K::invalidAudioData: return "Invalid audio data provided.";
    }
    return payload;
}
std::size_t sortformerStateSz(std::int64_t v) { return static_cast<std::size_t>(v); }
}  // namespace

SortformerError::SortformerError(Kind kind, std::string payload)
    : zov::Error(describe(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

SortformerStreamingState::SortformerStreamingState(const SortformerConfig& c)
    : meanSilenceEmbedding(sortformerStateSz(c.preEncoderDims), 0.0f) {
    spkcache.reserve(sortformerStateSz(static_cast<std::int64_t>(c.spkcacheLen + c.spkcacheUpdatePeriod) * c.preEncoderDims));
    fifo.reserve(sortformerStateSz(static_cast<std::int64_t>(c.fifoLen + c.chunkLen) * c.preEncoderDims));
}

void SortformerStreamingState::cleanup() {
    spkcache.clear();
    fifo.clear();
    meanSilenceEmbedding.clear();
    spkcacheLength = 0;
    fifoLength = 0;
    silenceFrameCount = 0;
    spkcachePreds.reset();
    fifoPreds.reset();
}

std::unique_ptr<AudioMelSpectrogram> makeSortformerMelFrontEnd() {
    AudioMelSpectrogram::Params p;
    p.sampleRate = 16000;
    p.nMels = 128;
    p.nFFT = 512;
    p.hopLength = 160;
    p.winLength = 400;
    p.preemph = 0.97f;
    p.padTo = 1;
    p.logFloor = 5.9604645e-8f;
    p.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
    p.windowPeriodic = false;
    return std::make_unique<AudioMelSpectrogram>(p);
}

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio) {
    auto mel = makeSortformerMelFrontEnd();
    auto r = mel->computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
    lc = static_cast<std::int64_t>(config.chunkLeftContext) * config.subsamplingFactor;
    rc = static_cast<std::int64_t>(config.chunkRightContext) * config.subsamplingFactor;
    chunkLen = static_cast<std::int64_t>(config.chunkLen) * config.subsamplingFactor;
    melFeatures = config.melFeatures;
    featSeq = std::move(r.mel);
    featLength = r.melLength;
    featSeqLength = r.numFrames;
    numChunks = (featLength + chunkLen - 1) / chunkLen;
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
    endFeat = std::min(featLength, startFeat + chunkLen);
    if (startFeat >= endFeat) return std::nullopt;
    Chunk c;
    c.leftOffset = std::min(lc, startFeat);
    const std::int64_t from = startFeat - c.leftOffset;
    c.rightOffset = std::min(featLength - endFeat, rc);
    const std::int64_t to = endFeat + c.rightOffset;
    c.chunkFeatures.assign(featSeq.begin() + from * melFeatures, featSeq.begin() + to * melFeatures);
    c.chunkLength = std::max<std::int64_t>(0, std::min(to - from, featSeqLength - startFeat + c.leftOffset));
    startFeat = endFeat;
    return c;
}

}  // namespace zov::speech
