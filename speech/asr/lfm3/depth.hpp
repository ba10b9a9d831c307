#pragma once
// The depth decoder: one backbone hidden state becomes the 12 codes of one
// audio frame, decided in three passes of four codebooks in a random order per
// frame, by Gumbel-max sampling over temperature-scaled, top-k-limited logits
// with a repetition penalty on recent codes. Also the per-frame random draw,
// the recent-code history and the codebook embedding that turns a frame back
// into a backbone row.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/coreml/model.hpp"
#include "speech/asr/lfm3/encoder.hpp"
#include "speech/asr/lfm3/speech_models.hpp"
#include "speech/asr/lfm3/tensors.hpp"

namespace zov::speech {

namespace LFM3AudioDepth {
inline constexpr std::int64_t codebooks = 12;
inline constexpr std::int64_t vocabulary = 2017;
inline constexpr std::int32_t endOfAudio = 2016;
inline constexpr std::int64_t logits = codebooks * vocabulary;  // 24 204
inline constexpr std::int64_t hiddenSize = 2048;
inline constexpr std::int64_t slotWidth = 1024;
inline constexpr std::int64_t passes = 3;
inline constexpr std::int64_t perPass = 4;
}  // namespace LFM3AudioDepth

// SplitMix64.
struct LFM3AudioRandom {
    std::uint64_t state = 0;
    std::uint64_t next();
};

struct LFM3AudioDepthFrame {
    std::vector<std::int32_t> order;  // permutation of 0..11
    std::vector<LFM3Half> noise;      // 24 204 Gumbel values
    std::vector<LFM3Half> schedule() const;  // 3 x 12 one-hot rows

    // `scratch` keeps the 32-bit noise and is reused by the next draw.
    static LFM3AudioDepthFrame draw(LFM3AudioRandom& random, std::vector<float>& scratch);
};

struct LFM3AudioPresenceHistory {
    std::int64_t window = 4096;
    std::vector<std::vector<std::int32_t>> ring;
    std::int64_t head = 0;
    std::vector<std::int32_t> counts = std::vector<std::int32_t>(LFM3AudioDepth::logits, 0);

    static LFM3AudioPresenceHistory empty(std::int64_t window);
    // `codes` holds at least 12 codes, each 0..2016 (others are not counted).
    void push(std::span<const std::int32_t> codes);
    std::vector<LFM3Half> mask() const;
};

struct LFM3AudioCodebookEmbedding {
    LFM3AudioMappedBytes table;  // 24 204 rows of 2048 halves
    // Sum of the 12 codes' rows; a code outside 0..2016 is `processingFailed`.
    std::vector<LFM3Half> embed(std::span<const std::int32_t> codes) const;
};

// The depth decoder that runs a whole frame inside one model call.
class LFM3AudioDepthModel {
public:
    virtual ~LFM3AudioDepthModel() = default;
    virtual std::vector<std::int32_t> frame(const std::vector<LFM3Half>& hidden, const LFM3AudioDepthFrame& frame,
                                            const std::vector<LFM3Half>& present) = 0;
};

// The depth decoder over two compiled models; used by one thread at a time.
class LFM3AudioDepthDecoder {
public:
    LFM3AudioDepthDecoder(platform::coreml::MLModel depthIn, platform::coreml::MLModel depthPass,
                          LFM3AudioMappedBytes tables, LFM3AudioSpeechSampling sampling,
                          platform::coreml::DescribedMemory& memory);

    std::vector<std::int32_t> frame(const std::vector<LFM3Half>& hidden, const LFM3AudioDepthFrame& frame,
                                    const LFM3AudioPresenceHistory& history);
    static float kthLargest(float* values, std::int64_t count, std::int64_t k);

private:
    LFM3AudioBoundModel depthIn_, depthPass_;
    platform::coreml::MLMultiArray hidden_, slots_, depthInput_, logits_;
    LFM3AudioMappedBytes tables_;
    LFM3AudioSpeechSampling sampling_;
    std::vector<float> row_, selection_;
};

}  // namespace zov::speech
