#pragma once
// Span planning, pause counting and joining for LuxTTS continuation: long
// token lists are cut into balanced spans at word and punctuation boundaries,
// each pass is checked for pauses the text does not explain, and the kept
// passes are trimmed and crossfaded together. Pure functions.
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zov::speech::LuxTtsContinuation {

using TokenSet = std::unordered_set<std::int64_t>;

struct SpeechRuns {
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;  // half-open window ranges, ascending
    std::int64_t windowSize = 1;
};

int maxSpanTokens(std::int64_t promptFrames, std::int64_t promptTokenCount, double speed);
std::vector<std::vector<std::int64_t>> chunks(std::span<const std::int64_t> tokenIds, int maxTokens,
                                              const TokenSet& boundaryTokenIds);
int expectedPauseCount(std::span<const std::int64_t> span, const TokenSet& pauseTokenIds,
                       const TokenSet& boundaryTokenIds);
std::vector<double> textPausePositions(std::string_view text);
std::vector<int> spanPauseAllowances(std::span<const std::int64_t> spanLengths, std::span<const double> positions);
std::vector<float> fitPromptLength(std::vector<float> samples, std::int64_t frames);
bool endsWithPausePunctuation(std::span<const std::int64_t> span, const TokenSet& pauseTokenIds,
                              const TokenSet& boundaryTokenIds);
SpeechRuns speechRuns(std::span<const float> samples, int sampleRate);
int innerPauseCount(const SpeechRuns& speech, int sampleRate);
void appendWithCrossfade(std::span<const float> slice, std::vector<float>& destination, std::int64_t crossfadeSamples);

}  // namespace zov::speech::LuxTtsContinuation
