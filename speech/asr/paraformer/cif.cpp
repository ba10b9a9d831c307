#include "speech/asr/paraformer/cif.hpp"

#include <algorithm>

#include "speech/asr/paraformer/models.hpp"

namespace zov::speech::ParaformerCif {

Result integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows, const std::vector<float>& alphas) {
    const std::size_t D = encRows.empty() ? static_cast<std::size_t>(ParaformerConfig::encoderDim) : encRows[0].size();
    const std::size_t T = std::min(encRows.size(), alphas.size());
    Result out;
    float acc = 0;
    std::vector<float> s(D, 0.0f);
    for (std::size_t t = 0; t < T; ++t) {
        const float alpha = alphas[t];
        const auto& h = encRows[t];
        const std::size_t n = std::min(D, h.size());
        acc += alpha;
        if (acc < ParaformerConfig::cifThreshold) {
            for (std::size_t d = 0; d < n; ++d) s[d] += alpha * h[d];
            continue;
        }
        const float r = acc - ParaformerConfig::cifThreshold;
        for (std::size_t d = 0; d < n; ++d) s[d] += (alpha - r) * h[d];
        out.embeds.push_back(s);
        out.fireFrames.push_back(static_cast<int>(t));
        std::fill(s.begin(), s.end(), 0.0f);
        for (std::size_t d = 0; d < n; ++d) s[d] = r * h[d];
        acc = r;
    }
    acc += ParaformerConfig::cifTailThreshold;
    if (acc >= ParaformerConfig::cifThreshold) {
        out.embeds.push_back(s);
        out.fireFrames.push_back(static_cast<int>(T));
    }
    return out;
}

}  // namespace zov::speech::ParaformerCif
