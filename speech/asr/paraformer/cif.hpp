#pragma once
// Continuous integrate-and-fire: frame weights summed until they reach 1.0,
// each firing emits the weighted sum of the frames as one token embedding.
#include <vector>

namespace zov::speech::ParaformerCif {

struct Result {
    std::vector<std::vector<float>> embeds;  // one per token
    std::vector<int> fireFrames;             // the frame at which each token fired (T for the tail)
};

// Rows must all have the first row's width; alphas has one weight per row.
Result integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows, const std::vector<float>& alphas);

}  // namespace zov::speech::ParaformerCif
