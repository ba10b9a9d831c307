#include "speech/asr/streaming/sliding/token_stream.hpp"

#include <cmath>
#include <limits>

#include "platform/base/util.hpp"
#include "speech/asr/streaming/sliding/errors.hpp"

namespace zov::speech {

namespace {

constexpr std::int64_t kMaxOrdinal = std::numeric_limits<std::int64_t>::max();

[[noreturn]] void lineageBroken() { throw SlidingWindowTokenStreamError(SlidingWindowTokenStreamError::invalidLineage); }

bool tokenIsSound(const TokenTiming& t) {
    return std::isfinite(t.startTime) && std::isfinite(t.endTime) && t.startTime >= 0 && t.startTime <= t.endTime &&
           t.confidence >= 0 && t.confidence <= 1;  // a NaN confidence fails both
}

}  // namespace

SlidingWindowTokenCursor SlidingWindowTokenCursor::fresh() {
    SlidingWindowTokenCursor c;
    c.jobID = uuidString();
    return c;
}

SlidingWindowTokenUpdate SlidingWindowTokenCursor::advance(std::vector<TokenTiming> tokens, std::int64_t previous,
                                                           std::int64_t retained, std::int64_t stableCount,
                                                           SampleRange windowRange, SampleRange centerRange,
                                                           bool isConfirmed) {
    std::int64_t newCount = 0;
    if (isTerminal || ordinal >= kMaxOrdinal ||
        __builtin_add_overflow(retained, static_cast<std::int64_t>(tokens.size()), &newCount))
        lineageBroken();
    if (previous != count || retained < stable || previous < retained || stableCount < stable ||
        newCount < stableCount)
        lineageBroken();
    if (windowRange.lowerBound < 0 || centerRange.lowerBound < windowRange.lowerBound) lineageBroken();
    if (centerRange.lowerBound < center.lowerBound || centerRange.upperBound < center.upperBound) lineageBroken();
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (!tokenIsSound(tokens[i])) lineageBroken();
        if (i > 0 && tokens[i].startTime < tokens[i - 1].startTime) lineageBroken();
    }
    SlidingWindowTokenRevision revision{jobID, ordinal + 1, previous, retained, stableCount,
                                        windowRange, centerRange, false};
    ordinal += 1;
    count = newCount;
    stable = stableCount;
    window = windowRange;
    center = centerRange;
    return {std::move(tokens), std::move(revision), isConfirmed};
}

SlidingWindowTokenUpdate SlidingWindowTokenCursor::finish() {
    if (isTerminal || ordinal >= kMaxOrdinal || count < stable || window.lowerBound < 0 ||
        center.lowerBound < window.lowerBound || window.upperBound < center.upperBound)
        lineageBroken();
    SlidingWindowTokenRevision revision{jobID, ordinal + 1, count, count, count, window, center, true};
    ordinal += 1;
    stable = count;
    isTerminal = true;
    return {{}, std::move(revision), false};
}

void applyTokenUpdate(std::vector<TokenTiming>& tokens, const SlidingWindowTokenUpdate& update) {
    const auto keep = static_cast<size_t>(std::max<std::int64_t>(0, update.revision.retainedTokenCount));
    if (tokens.size() > keep) tokens.resize(keep);
    tokens.insert(tokens.end(), update.tokens.begin(), update.tokens.end());
}

}  // namespace zov::speech
