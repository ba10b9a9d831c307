#pragma once
// Matches the speaker slots of a new window to those of the result built so
// far, from the frames both share: the slot assignment with the largest
// agreement (sum of products of probabilities) wins, the identity on ties.
#include <cstdint>
#include <span>
#include <vector>

namespace zov::speech::SortformerSpeakerStitcher {

// mapping[w] is the global slot that window slot w goes to. Identity when
// nothing is shared or either array is short.
std::vector<std::int64_t> alignment(std::span<const float> global, std::span<const float> window,
                                    std::int64_t frames, std::int64_t numSpeakers);

}  // namespace zov::speech::SortformerSpeakerStitcher
