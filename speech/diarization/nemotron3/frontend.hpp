#pragma once
// Log-mel features for the Nemotron 3 diarizer and their cutting into chunks
// (core plus left and right context), for a whole recording and for audio
// that arrives piece by piece. Both forms give the same frames and chunks.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "speech/audio/mel_spectrogram.hpp"
#include "speech/diarization/nemotron3/config.hpp"

namespace zov::speech {

struct Nemotron3Chunk {
    std::vector<float> features;  // capacity x melFeatures values, zero-padded
    std::int64_t length = 0;      // frames of real features
    std::int64_t leftOffset = 0;
    std::int64_t rightOffset = 0;
};

// The extractor settings of the diarizer (pre-emphasis as given).
AudioMelSpectrogram::Params nemotron3MelParams(float preemph);

struct Nemotron3FeatureLoader {
    Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq, std::int64_t featLength,
                           std::int64_t featSeqLength);

    std::optional<Nemotron3Chunk> next();

    std::int64_t lcMel;
    std::int64_t rcMel;
    std::int64_t coreMel;
    std::int64_t melFeatures;
    std::int64_t capacityMel;
    std::vector<float> featSeq;
    std::int64_t featLength;
    std::int64_t featSeqLength;
    std::int64_t startFeat = 0;
};

class Nemotron3StreamingFrontend {
public:
    explicit Nemotron3StreamingFrontend(const Nemotron3Config& config);

    void reset();
    void append(std::span<const float> samples);
    // Computes every frame the samples allow, then cuts the next chunk if it
    // is complete (or, when final, whatever remains).
    std::optional<Nemotron3Chunk> nextChunk(bool final);

    const Nemotron3Config& config() const { return config_; }
    float preemph() const { return preemph_; }
    std::int64_t samplesReceived() const { return samplesReceived_; }
    std::int64_t melFramesComputed() const { return melFramesComputed_; }
    std::int64_t nextCoreMel() const { return nextCoreMel_; }
    std::int64_t audioStart() const { return audioStart_; }
    std::int64_t melCacheStart() const { return melCacheStart_; }
    std::size_t retainedSamples() const { return audio_.size(); }
    std::size_t retainedFrames() const;

private:
    void computeMel(bool final);

    Nemotron3Config config_;
    std::unique_ptr<AudioMelSpectrogram> mel_;
    float preemph_ = 0.97f;
    std::vector<float> audio_;
    std::int64_t audioStart_ = 0;
    std::int64_t samplesReceived_ = 0;
    std::vector<float> melCache_;
    std::int64_t melCacheStart_ = 0;
    std::int64_t melFramesComputed_ = 0;
    std::int64_t nextCoreMel_ = 0;
};

}  // namespace zov::speech
