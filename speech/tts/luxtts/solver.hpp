#pragma once
// The arithmetic of one LuxTTS pass: frame estimates, the solver's time grid,
// token-to-frame blocks, the anchored Euler update and the seeded noise.
#include <cstdint>
#include <span>
#include <vector>

namespace zov::speech::LuxTtsSolver {

// ceil(promptFrames / promptTokenCount * textTokenCount / speed), in that
// order in doubles. Kept in double so callers compare against the limits
// before any integer conversion (a tiny speed or a zero count gives inf/NaN).
double generatedFrames(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                       double speed);
// promptFrames + generatedFrames(...), in double for the same reason.
double featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                      double speed);

// numSteps + 1 times from 0 to 1 on the shifted grid.
std::vector<double> timeSteps(int numSteps, double tShift);

// For every frame the token row that conditions it: blocks of
// featuresLength / tokensCount frames, the remainder on the pad slot
// (row tokensCount). Throws LuxTtsError::degenerateDuration when a block is empty.
std::vector<std::int64_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength);

// Next state from x and the velocity v at tCur; the data estimate itself on the last step.
std::vector<double> anchorEulerUpdate(std::span<const double> x, std::span<const double> v, double tCur, double tNext,
                                      bool isLast);
// The same update in place on 32-bit floats, as a pass runs it.
void anchorEulerUpdateInPlace(float* x, const float* v, std::size_t count, float tCur, float tNext, bool isLast);

// `count` Gaussian values from a SplitMix64 stream seeded with `seed` (0
// replaced by 0xDEADBEEFCAFEBABE), two draws each, cosine branch.
std::vector<float> noise(std::uint64_t seed, std::size_t count);

}  // namespace zov::speech::LuxTtsSolver
