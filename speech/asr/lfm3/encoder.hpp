#pragma once
// The audio encoder: mel frames become one 2048-wide row per 80 ms, through a
// compiled multi-size model run in fixed-size calls that carry a streaming
// state; and the token embedding table.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/coreml/model.hpp"
#include "speech/asr/lfm3/mel.hpp"
#include "speech/asr/lfm3/tensors.hpp"

namespace zov::speech {

using LFM3Half = platform::coreml::Float16;

struct LFM3AudioEncoderCall {
    std::vector<float> mel;   // 128 x (8n + 8), bin-major; columns 0-7 are left context
    std::vector<float> m1;    // 4n + 4: half-rate positions holding audio
    std::vector<float> m2;    // 2n + 2: quarter-rate positions holding audio
    std::vector<float> mask;  // n x (n + fifo): 0 visible, -30000 hidden
    std::int64_t outputRows = 0;
    bool isFinal = false;
};

class LFM3AudioEncoderPlanner {
public:
    static constexpr std::int64_t contextFrames = 8;
    LFM3AudioEncoderPlanner(std::int64_t tokensPerCall, std::int64_t fifo = 31, std::int64_t window = 32);

    std::vector<LFM3AudioEncoderCall> push(const LFM3AudioMelBuffer& frames, bool isFinal);

    std::int64_t tokensPerCall() const { return n_; }
    std::int64_t tokens() const { return tokens_; }
    bool finished() const { return finished_; }
    std::int64_t pendingFrames() const { return pending_.frames; }

    // The stage mask of one shift (1: m1, 2: m2).
    static std::vector<float> stageMask(std::int64_t n, int shift, bool first, std::int64_t length);

private:
    LFM3AudioEncoderCall makeCall(const LFM3AudioMelBuffer& frames, bool isFinal);

    std::int64_t n_, fifo_, window_;
    LFM3AudioMelBuffer pending_;
    std::optional<std::vector<float>> context_;  // 128 x 8, bin-major
    std::int64_t tokens_ = 0;
    bool finished_ = false;
};

// One per manager; runs one operation at a time.
class LFM3AudioCoreMLEncoder {
public:
    static constexpr std::int64_t rowWidth = 2048;
    // Throws `modelNotFound` for no models, `invalidModel` for a missing tensor.
    // Every function's arrays are added to `memory`, the model's account.
    LFM3AudioCoreMLEncoder(const std::map<std::int64_t, platform::coreml::MLModel>& models,
                           platform::coreml::DescribedMemory& memory);

    void resetState();
    // Appends each call's rows; the rows of calls before a failing one stay.
    void run(const std::vector<LFM3AudioEncoderCall>& calls, std::int64_t tokensPerCall, std::vector<LFM3Half>& rows);
    // A whole recording: exactly ceil(frames / 8) rows.
    std::vector<LFM3Half> encode(const LFM3AudioMelBuffer& frames);

    std::vector<std::int64_t> sizes() const;
    int flip() const { return state_.flip(); }

private:
    std::map<std::int64_t, LFM3AudioBoundModel> functions_;
    LFM3AudioCarriedState state_;
};

// The token embedding matrix, mapped from its file: `vocab` rows of `hidden` halves.
struct LFM3AudioEmbeddingTable {
    std::int64_t vocab = 0;
    std::int64_t hidden = 0;
    LFM3AudioMappedBytes data;

    // Reads `vocab` x `hidden` halves (size-checked).
    static LFM3AudioEmbeddingTable load(const std::filesystem::path& url, std::int64_t vocab, std::int64_t hidden);
    // Copies token `id`'s row; `processingFailed` when out of range.
    void gather(std::int32_t id, LFM3Half* destination) const;
};

}  // namespace zov::speech
