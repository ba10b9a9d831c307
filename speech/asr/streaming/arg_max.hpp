#pragma once
// The one arg-max of the streaming decoders: the index of the largest value,
// the lowest index among equal maxima; NaN is never chosen.
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>

namespace zov::speech {

// None when `values` is empty or holds only NaN.
inline std::optional<std::size_t> argMax(std::span<const float> values) {
    std::optional<std::size_t> best;
    float bestValue = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const float v = values[i];
        if (std::isnan(v)) continue;
        if (!best || v > bestValue) {
            best = i;
            bestValue = v;
        }
    }
    return best;
}

}  // namespace zov::speech
