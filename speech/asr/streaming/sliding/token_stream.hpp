#pragma once
// The revisable token stream of the sliding-window transcriber: what one
// update does to the subscriber's token list, and the producer's cursor that
// checks every update's lineage before it is sent.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "speech/asr/result.hpp"

namespace zov::speech {

// Half-open range of global sample indices.
struct SampleRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;
    bool operator==(const SampleRange&) const = default;
};

struct SlidingWindowTokenRevision {
    std::string jobID;
    std::int64_t ordinal = 0;
    std::int64_t previousTokenCount = 0;
    std::int64_t retainedTokenCount = 0;
    std::int64_t stableTokenCount = 0;
    SampleRange window;
    SampleRange center;
    bool isTerminal = false;
    bool operator==(const SlidingWindowTokenRevision&) const = default;
};

struct SlidingWindowTokenUpdate {
    std::vector<TokenTiming> tokens;
    SlidingWindowTokenRevision revision;
    bool isConfirmed = false;
    bool operator==(const SlidingWindowTokenUpdate&) const = default;
};

struct SlidingWindowTokenCursor {
    std::string jobID;
    std::int64_t ordinal = 0;
    std::int64_t count = 0;
    std::int64_t stable = 0;
    bool isTerminal = false;
    SampleRange window;
    SampleRange center;
    bool operator==(const SlidingWindowTokenCursor&) const = default;

    // A new job: a random id, nothing sent.
    static SlidingWindowTokenCursor fresh();

    // Checks a non-terminal update against the cursor; on success advances the
    // cursor and returns the update. Throws SlidingWindowTokenStreamError
    // (invalidLineage) and leaves the cursor as it was.
    SlidingWindowTokenUpdate advance(std::vector<TokenTiming> tokens, std::int64_t previous, std::int64_t retained,
                                     std::int64_t stable, SampleRange window, SampleRange center, bool isConfirmed);
    // The terminal update; throws invalidLineage (cursor unchanged).
    SlidingWindowTokenUpdate finish();
};

// Applies an update to a subscriber's token list (retained prefix + new tokens).
void applyTokenUpdate(std::vector<TokenTiming>& tokens, const SlidingWindowTokenUpdate& update);

}  // namespace zov::speech
