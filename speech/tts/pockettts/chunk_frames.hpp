#pragma once
// The frame loop every PocketTTS generation road shares: after a chunk is
// conditioned, step until the end of speech has been followed by its tail,
// the budget is spent or generation is cancelled; then tell a chunk the cache
// cut short from one that finished.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/dispatch/cancellation.hpp"
#include "speech/tts/pockettts/types.hpp"

namespace zov::speech::PocketTtsSynthesizer {

struct ChunkBudget {
    std::int64_t position = 0;  // cache position after conditioning
    std::int64_t capacity = PocketTtsConstants::kvCacheMaxLen;
    std::int64_t room = 0;      // capacity minus position, may be negative
    std::int64_t budget = 0;    // frames the chunk may take
    std::int64_t tail = 0;      // frames kept after the end of speech is seen
    float eosThreshold = PocketTtsConstants::eosThreshold;
    std::int64_t minFramesBeforeEos = 0;

    // The main packs: a 512-slot cache and their fixed end-of-speech rule.
    ChunkBudget(std::int64_t conditioned, std::int64_t estimatedFrames, int framesAfterEos)
        : ChunkBudget(conditioned, PocketTtsConstants::kvCacheMaxLen, estimatedFrames,
                      framesAfterEos + PocketTtsConstants::extraFramesAfterDetection, PocketTtsConstants::eosThreshold,
                      0) {}
    ChunkBudget(std::int64_t conditioned, std::int64_t cacheCapacity, std::int64_t estimatedFrames, std::int64_t tailFrames,
                float threshold, std::int64_t minFrames)
        : position(conditioned),
          capacity(cacheCapacity),
          room(cacheCapacity - conditioned),
          budget(std::min(std::max<std::int64_t>(room, 0), estimatedFrames)),
          tail(tailFrames),
          eosThreshold(threshold),
          minFramesBeforeEos(minFrames) {}
};

// `step(k)` runs the language model for step k and returns something with an
// `eosLogit`; `deliver(result, k)` decodes and hands the frame on. Returns
// the step at which the end of speech was seen.
template <class Step, class Deliver>
std::optional<std::int64_t> runChunkFrames(const ChunkBudget& b, const CancellationToken& cancelled, Step&& step,
                                           Deliver&& deliver,
                                           const std::function<void(std::int64_t)>& onEndOfSpeech) {
    std::optional<std::int64_t> eosStep;
    for (std::int64_t k = 0; k < b.budget; ++k) {
        if (cancelled.isCancelled()) break;
        auto result = step(k);
        // Strictly greater: a NaN never ends speech.
        if (!eosStep && k >= b.minFramesBeforeEos && result.eosLogit > b.eosThreshold) {
            eosStep = k;
            onEndOfSpeech(k);
        }
        if (eosStep && k >= *eosStep + b.tail) break;
        deliver(std::move(result), k);
    }
    return eosStep;
}

// Throws when the cache room, not the text estimate, ended the chunk before
// its speech and tail were done.
inline void checkChunkFinished(const ChunkBudget& b, std::optional<std::int64_t> eosStep) {
    const std::int64_t room = std::max<std::int64_t>(b.room, 0);
    if (room != b.budget) return;
    if (eosStep && room >= *eosStep + b.tail) return;
    throw PocketTTSError::processingFailed(
        "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
        std::to_string(b.position) + ", capacity " + std::to_string(b.capacity));
}

}  // namespace zov::speech::PocketTtsSynthesizer
