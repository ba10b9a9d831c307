#pragma once
// The encoder's 128-bin log-mel front end over 16 kHz audio (400-sample
// frames every 160 samples), whole or streamed, and the frame block both give.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zov::speech {

// Frames laid out bin-major: bin b of frame t at b * frames + t.
struct LFM3AudioMelBuffer {
    static constexpr std::int64_t bins = 128;
    std::vector<float> data;
    std::int64_t frames = 0;

    bool empty() const { return frames == 0; }
    float at(std::int64_t bin, std::int64_t frame) const { return data[static_cast<std::size_t>(bin * frames + frame)]; }
    void append(const LFM3AudioMelBuffer& other);
    // Frames [from, to).
    LFM3AudioMelBuffer columns(std::int64_t from, std::int64_t to) const;
};

class LFM3AudioLogMel {
public:
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t window = 400;
    static constexpr std::int64_t hop = 160;
    static constexpr std::int64_t freqBins = 201;
    static constexpr std::int64_t mels = 128;

    // Builds the tables; copies share them.
    LFM3AudioLogMel();

    // Whole input: zero-padded at the end to 400 + 160k samples (one frame of silence for none).
    LFM3AudioMelBuffer operator()(std::span<const float> samples) const;
    // The frames that fit in `count` samples, without padding.
    LFM3AudioMelBuffer frames(const float* samples, std::int64_t count) const;

    const std::vector<float>& basis() const { return tables_->basis; }      // 402 x 400
    const std::vector<float>& filters() const { return tables_->filters; }  // 128 x 201

    // Slaney-scale, area-normalised filterbank: `mels` rows of 201 bins.
    static std::vector<float> melFilters(std::int64_t mels, double sampleRate);
    // Samples the whole-input form pads `count` to.
    static std::int64_t paddedLength(std::int64_t count);

private:
    struct Tables {
        std::vector<float> basis;
        std::vector<float> filters;
    };
    std::shared_ptr<const Tables> tables_;
};

// One live session's incremental front end: any split of a recording, closed
// by a final push, gives the frames of the whole-input form.
class LFM3AudioMelStream {
public:
    explicit LFM3AudioMelStream(LFM3AudioLogMel mel) : mel_(std::move(mel)) {}
    LFM3AudioMelBuffer push(std::span<const float> samples, bool isFinal);

    std::int64_t totalSamples() const { return totalSamples_; }
    std::int64_t emittedFrames() const { return emittedFrames_; }
    std::size_t pendingSamples() const { return pending_.size(); }
    bool finished() const { return finished_; }

private:
    LFM3AudioLogMel mel_;
    std::vector<float> pending_;
    std::int64_t totalSamples_ = 0;
    std::int64_t emittedFrames_ = 0;
    bool finished_ = false;
};

}  // namespace zov::speech
