#include "speech/diarization/sortformer/stitcher.hpp"

#include <functional>
#include <numeric>

namespace zov::speech::SortformerSpeakerStitcher {

namespace {

std::size_t sz(std::int64_t v) { return static_cast<std::size_t>(v); }

// Every permutation of `a`, in the order of swaps from the front.
void permute(std::vector<std::int64_t>& a, std::size_t k, const std::function<void(const std::vector<std::int64_t>&)>& visit) {
    if (k == a.size()) {
        visit(a);
        return;
    }
    for (std::size_t i = 0; i < a.size() - k; ++i) {
        if (i == 0) {
            permute(a, k + 1, visit);
        } else {
            std::swap(a[k], a[k + i]);
            permute(a, k + 1, visit);
            std::swap(a[k], a[k + i]);
        }
    }
}

}  // namespace

std::vector<std::int64_t> alignment(std::span<const float> global, std::span<const float> window,
                                    std::int64_t frames, std::int64_t numSpeakers) {
    std::vector<std::int64_t> identity(sz(std::max<std::int64_t>(numSpeakers, 0)));
    std::iota(identity.begin(), identity.end(), 0);
    if (frames <= 0 || numSpeakers <= 0) return identity;
    const auto need = frames * numSpeakers;
    if (static_cast<std::int64_t>(global.size()) < need || static_cast<std::int64_t>(window.size()) < need)
        return identity;

    std::vector<float> A(sz(numSpeakers * numSpeakers), 0.0f);
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t g = 0; g < numSpeakers; ++g) {
            const float gv = global[sz(f * numSpeakers + g)];
            if (gv == 0) continue;
            for (std::int64_t w = 0; w < numSpeakers; ++w)
                A[sz(g * numSpeakers + w)] += gv * window[sz(f * numSpeakers + w)];
        }

    float bestScore = -3.4028235e38f;
    std::vector<std::int64_t> best = identity, p = identity;
    permute(p, 0, [&](const std::vector<std::int64_t>& q) {
        float score = 0;
        for (std::int64_t g = 0; g < numSpeakers; ++g) score += A[sz(g * numSpeakers + q[sz(g)])];
        if (score > bestScore) {
            bestScore = score;
            best = q;
        }
    });
    std::vector<std::int64_t> mapping(identity.size());
    for (std::int64_t g = 0; g < numSpeakers; ++g) mapping[sz(best[sz(g)])] = g;
    return mapping;
}

}  // namespace zov::speech::SortformerSpeakerStitcher
