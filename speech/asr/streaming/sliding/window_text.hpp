#pragma once
// Pure text and frame helpers of the sliding-window transcriber.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "speech/asr/result.hpp"

namespace zov::speech::sliding {

// Frame indices moved by the window's start (whole 80 ms frames).
std::vector<int> applyGlobalFrameOffset(std::vector<int> frames, std::int64_t windowStartSample);
// Both texts joined by one space, leaving out an empty one.
std::string appendingVolatile(const std::string& a, const std::string& b);
// Glues the first fragment of a window that began inside a word onto the
// previous text; returns (new previous text, the rest of the window text).
std::pair<std::string, std::string> joiningMidWordStart(const std::string& previous, const std::string& windowText,
                                                        const std::string& rawWindowText,
                                                        const std::string& previousRawWord);
// The last word of a window as it was shown (after rescoring).
std::optional<std::string> renderedLastWord(const std::string& rawText, const std::string& renderedText,
                                            const std::vector<RescoringResult>& replacements);

}  // namespace zov::speech::sliding
