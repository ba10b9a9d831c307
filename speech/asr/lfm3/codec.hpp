#pragma once
// The streaming codec: frames of 12 codes become 24 kHz samples through a
// quantiser lookup, the compiled codec decoder (with its streaming state), the
// codec head (projection, magnitude and phase, windowed inverse DFT) and
// overlap-add; and the queue that carries frames from generation to decoding.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/coreml/model.hpp"
#include "speech/asr/lfm3/encoder.hpp"
#include "speech/asr/lfm3/speech_models.hpp"
#include "speech/asr/lfm3/tensors.hpp"

namespace zov::speech {

using LFM3AudioFrameCodes = std::vector<std::int32_t>;

class LFM3AudioOverlapAdd {
public:
    static constexpr std::int64_t hop = 320;
    static constexpr std::int64_t tail = 960;
    static constexpr std::int64_t lead = 480;

    LFM3AudioOverlapAdd(const std::vector<float>& window, std::int64_t maxRows);
    // `frames`: rows x n values.
    std::vector<float> add(const float* frames, std::int64_t rows, bool finalize);
    void restart() { started_ = hasTail_ = false; }

private:
    std::int64_t maxRows_, n_;
    std::vector<float> windowSquared_, audio_, envelope_, audioTail_, envelopeTail_;
    bool started_ = false;
    bool hasTail_ = false;
};

// Runs one operation at a time.
class LFM3AudioCodecWorker {
public:
    static constexpr std::int64_t rowsPerFrame = 6;
    static constexpr std::int64_t cachedRows = 29;

    LFM3AudioCodecWorker(const std::map<std::int64_t, platform::coreml::MLModel>& models, const LFM3AudioCodecHead& head,
                         platform::coreml::DescribedMemory& memory);
    ~LFM3AudioCodecWorker();

    void reset();
    std::vector<float> push(const std::vector<LFM3AudioFrameCodes>& frames, bool finalize);

    // The quantiser value table: 2016 codes x 4.
    const std::vector<float>& fsq() const { return fsq_; }
    std::int64_t decodedRows() const;

private:
    struct Function;
    struct Scratch {
        std::vector<float> latents, projected, spectrum, magnitude, sine, cosine, frames;
    };
    std::vector<float> decode(const std::vector<LFM3AudioFrameCodes>& frames, std::size_t from, std::int64_t count,
                              bool finalize);
    void synthesisFrames(const LFM3Half* hidden, std::int64_t rows);

    mutable std::mutex mutex_;
    std::map<std::int64_t, std::unique_ptr<Function>> functions_;
    LFM3AudioCodecHead head_;
    std::vector<float> fsq_;
    Scratch scratch_;
    std::unique_ptr<LFM3AudioOverlapAdd> overlapAdd_;
    LFM3AudioCarriedState state_;
    std::int64_t decodedRows_ = 0;
};

// One synthesis's frames, from the generating loop to one reader.
class LFM3AudioFrameQueue {
public:
    void push(LFM3AudioFrameCodes frame);
    void finish();
    // Every pending frame, waiting for one when there is none; nothing once
    // finished and drained.
    std::optional<std::vector<LFM3AudioFrameCodes>> next();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<LFM3AudioFrameCodes> pending_;
    bool finished_ = false;
};

}  // namespace zov::speech
