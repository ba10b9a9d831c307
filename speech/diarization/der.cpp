#include "speech/diarization/der.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "platform/base/error.hpp"
#include "speech/diarization/hungarian.hpp"

namespace zov::speech::DiarizationDER {

namespace {

// Labels numbered by first appearance.
std::vector<std::size_t> number(const std::vector<DERSpeakerSegment>& segs, std::vector<std::string>& labels) {
    std::unordered_map<std::string, std::size_t> ids;
    std::vector<std::size_t> out;
    out.reserve(segs.size());
    for (const auto& s : segs) {
        auto [it, inserted] = ids.emplace(s.speaker, labels.size());
        if (inserted) labels.push_back(s.speaker);
        out.push_back(it->second);
    }
    return out;
}

// Frame index from a time; huge values are clamped so the conversion is defined.
std::int64_t frameOf(double x) {
    if (std::isnan(x)) return 0;
    constexpr double lim = 9.0e18;
    return static_cast<std::int64_t>(std::clamp(x, -lim, lim));
}

// Activity matrix, frame-major: numFrames x speakers.
std::vector<std::uint8_t> activity(const std::vector<DERSpeakerSegment>& segs, const std::vector<std::size_t>& ids,
                                   std::size_t speakers, std::int64_t numFrames, double step) {
    std::vector<std::uint8_t> a(static_cast<std::size_t>(numFrames) * speakers, 0);
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const auto& s = segs[i];
        if (!(s.start < s.end)) continue;
        const std::int64_t first = std::max<std::int64_t>(frameOf(std::ceil(s.start / step - 0.5)), 0);
        const std::int64_t last = std::min(frameOf(std::ceil(s.end / step - 0.5)), numFrames);
        for (std::int64_t f = first; f < last; ++f) a[static_cast<std::size_t>(f) * speakers + ids[i]] = 1;
    }
    return a;
}

}  // namespace

std::vector<bool> collarMask(const std::vector<DERSpeakerSegment>& ref, std::int64_t numFrames, double frameStep,
                             double collar) {
    std::vector<bool> scored(static_cast<std::size_t>(std::max<std::int64_t>(numFrames, 0)), true);
    if (collar == 0) return scored;
    for (const auto& s : ref) {
        if (!(s.start < s.end)) continue;
        for (double t : {s.start, s.end}) {
            const std::int64_t from = std::max<std::int64_t>(frameOf(std::floor((t - collar / 2) / frameStep)), 0);
            const std::int64_t to = std::min(frameOf(std::ceil((t + collar / 2) / frameStep)), numFrames);
            for (std::int64_t f = from; f < to; ++f) scored[static_cast<std::size_t>(f)] = false;
        }
    }
    return scored;
}

DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                  double frameStep, double collar) {
    if (!(frameStep > 0) || !std::isfinite(frameStep))
        throw zov::Error("diarization error rate needs a positive frame step");
    if (!(collar >= 0) || !std::isfinite(collar)) throw zov::Error("diarization error rate needs a collar of 0 or more");

    std::vector<std::string> refLabels, hypLabels;
    const auto refIds = number(ref, refLabels);
    const auto hypIds = number(hyp, hypLabels);
    double maxEnd = 0;
    bool any = false;
    for (const auto* list : {&ref, &hyp})
        for (const auto& s : *list) {
            maxEnd = any ? std::max(maxEnd, s.end) : s.end;
            any = true;
        }
    if (refLabels.empty() && hypLabels.empty()) return {};
    maxEnd = std::max(maxEnd, 0.0);
    const double frames = std::ceil(maxEnd / frameStep) + 1;
    if (!(frames < 1.0e10)) throw zov::Error("diarization error rate: too many frames for the frame step");
    const auto numFrames = static_cast<std::int64_t>(frames);

    const std::size_t R = refLabels.size(), H = hypLabels.size();
    const auto refAct = activity(ref, refIds, R, numFrames, frameStep);
    const auto hypAct = activity(hyp, hypIds, H, numFrames, frameStep);

    std::vector<std::int64_t> overlap(H * R, 0);
    for (std::int64_t f = 0; f < numFrames; ++f) {
        const std::uint8_t* r = refAct.data() + static_cast<std::size_t>(f) * R;
        const std::uint8_t* h = hypAct.data() + static_cast<std::size_t>(f) * H;
        for (std::size_t hi = 0; hi < H; ++hi)
            if (h[hi])
                for (std::size_t ri = 0; ri < R; ++ri) overlap[hi * R + ri] += r[ri];
    }

    const std::size_t n = std::max(R, H);
    std::int64_t M = 0;
    for (auto v : overlap) M = std::max(M, v);
    std::vector<std::int64_t> cost(n * n, M);
    for (std::size_t hi = 0; hi < H; ++hi)
        for (std::size_t ri = 0; ri < R; ++ri) cost[hi * n + ri] = M - overlap[hi * R + ri];
    const auto assignment = HungarianAssignment::solve(cost, static_cast<std::int64_t>(n));
    std::vector<std::int64_t> mapped(H, -1);
    DERResult result;
    for (std::size_t hi = 0; hi < H; ++hi) {
        const std::int64_t ri = assignment[hi];
        if (ri >= 0 && static_cast<std::size_t>(ri) < R && overlap[hi * R + static_cast<std::size_t>(ri)] > 0) {
            mapped[hi] = ri;
            result.mapping[hypLabels[hi]] = refLabels[static_cast<std::size_t>(ri)];
        }
    }

    const auto scored = collarMask(ref, numFrames, frameStep, collar);
    std::int64_t missF = 0, faF = 0, confF = 0, refF = 0;
    for (std::int64_t f = 0; f < numFrames; ++f) {
        if (!scored[static_cast<std::size_t>(f)]) continue;
        const std::uint8_t* r = refAct.data() + static_cast<std::size_t>(f) * R;
        const std::uint8_t* h = hypAct.data() + static_cast<std::size_t>(f) * H;
        std::int64_t rc = 0, hc = 0, cc = 0;
        for (std::size_t ri = 0; ri < R; ++ri) rc += r[ri];
        for (std::size_t hi = 0; hi < H; ++hi)
            if (h[hi]) {
                ++hc;
                if (mapped[hi] >= 0 && r[static_cast<std::size_t>(mapped[hi])]) ++cc;
            }
        missF += std::max<std::int64_t>(rc - hc, 0);
        faF += std::max<std::int64_t>(hc - rc, 0);
        confF += std::min(rc, hc) - cc;
        refF += rc;
    }
    result.miss = static_cast<double>(missF) * frameStep;
    result.falseAlarm = static_cast<double>(faF) * frameStep;
    result.confusion = static_cast<double>(confF) * frameStep;
    result.totalRefSpeech = static_cast<double>(refF) * frameStep;
    result.der = result.totalRefSpeech > 0
                     ? (result.confusion + result.falseAlarm + result.miss) / result.totalRefSpeech
                     : 0;
    return result;
}

}  // namespace zov::speech::DiarizationDER
