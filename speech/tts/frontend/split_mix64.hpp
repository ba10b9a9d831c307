#pragma once
// The seeded generator every synthesis family draws its randomness from, so a
// request is reproducible from its seed. Draw order is the caller's contract.
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace zov::speech {

class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        state_ += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // In [0, 1), 53 bits.
    double uniform() { return double(next() >> 11) * 0x1.0p-53; }
    float uniformFloat() { return static_cast<float>(uniform()); }
    // Box-Muller cosine branch: u1 first, then u2.
    float gaussian() {
        const double u1 = uniform();
        const double u2 = uniform();
        return static_cast<float>(std::cos(6.283185307179586 * u2) * std::sqrt(-2.0 * std::log(u1 > 1e-12 ? u1 : 1e-12)));
    }
    void fillGaussian(float* out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out[i] = gaussian();
    }
    std::uint64_t state() const { return state_; }

private:
    std::uint64_t state_;
};

}  // namespace zov::speech
