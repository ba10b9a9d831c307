#include "speech/asr/paraformer/timestamps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "speech/asr/ctc/decoding.hpp"

namespace zov::speech::ParaformerTimestamps {

namespace {

const std::string kWordStart = "\xE2\x96\x81";
constexpr double kStep = 0.02;      // one repeated weight
constexpr double kBlock = 0.01;     // one energy block
constexpr int kMinRunBlocks = 3;

std::string withoutLeadingWordStart(std::string s) {
    if (s.starts_with(kWordStart)) s.erase(0, kWordStart.size());
    return s;
}

}  // namespace

std::vector<int> cifWoHiddenFireIndices(const std::vector<float>& alphas, float threshold) {
    std::vector<int> fires;
    float sum = 0;
    for (std::size_t i = 0; i < alphas.size(); ++i) {
        sum += alphas[i];
        if (sum >= threshold) {
            fires.push_back(static_cast<int>(i));
            sum -= 1.0f;
        }
    }
    return fires;
}

std::vector<float> energyEnvelope(std::span<const float> audio, int sampleRate, double hopSec) {
    const auto hop = static_cast<std::size_t>(static_cast<double>(sampleRate) * hopSec);
    std::vector<float> out;
    if (hop == 0 || audio.size() <= hop) return out;
    for (std::size_t start = 0; start + hop <= audio.size(); start += hop) {
        double sum = 0;
        for (std::size_t i = start; i < start + hop; ++i) sum += static_cast<double>(audio[i]) * audio[i];
        out.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(hop))));
    }
    return out;
}

std::vector<float> smooth(const std::vector<float>& values, int window) {
    if (values.size() <= static_cast<std::size_t>(std::max(window, 0))) return values;
    const std::ptrdiff_t half = window / 2;
    const auto n = static_cast<std::ptrdiff_t>(values.size());
    std::vector<float> out(values.size());
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, i - half), hi = std::min(n - 1, i + half);
        float sum = 0;
        for (std::ptrdiff_t j = lo; j <= hi; ++j) sum += values[static_cast<std::size_t>(j)];
        out[static_cast<std::size_t>(i)] = sum / static_cast<float>(hi - lo + 1);
    }
    return out;
}

float percentile(const std::vector<float>& values, double q) {
    if (values.empty()) return 0;
    std::vector<float> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const auto n = sorted.size();
    const auto index = static_cast<std::size_t>(q * static_cast<double>(n - 1));
    return sorted[std::min(n - 1, index)];
}

std::vector<TimestampedSegment> decodeWithTimestamps(const platform::coreml::MLMultiArray& logits, int tokenCount,
                                                     const std::vector<float>& alphas, std::span<const float> audio,
                                                     const Vocabulary& vocabulary) {
    // 1. Tokens.
    std::vector<std::string> tokens;
    for (int id : LogitsArgmax::argmaxPerFrame(logits, tokenCount)) {
        if (id <= 2) continue;
        auto it = vocabulary.find(id);
        if (it != vocabulary.end() && !it->second.empty()) tokens.push_back(it->second);
    }
    if (tokens.empty()) return {};

    // 2-4. Fire positions of the repeated weights, rescaled when their count is off.
    std::vector<float> repeated;
    repeated.reserve(alphas.size() * 3 + 1);
    for (float a : alphas) repeated.insert(repeated.end(), 3, a);
    repeated.push_back(0.45f);
    std::vector<int> fires = cifWoHiddenFireIndices(repeated, 0.9999f);
    if (fires.size() != tokens.size() + 1) {
        float sum = 0;
        for (float v : repeated) sum += v;
        const float scale = static_cast<float>(tokens.size() + 1) / std::max(sum, 1e-6f);
        for (auto& v : repeated) v *= scale;
        fires = cifWoHiddenFireIndices(repeated, 0.9999f);
    }
    // 5.
    if (fires.size() < 2) return {};
    std::vector<double> time;
    for (int f : fires) time.push_back(f * kStep);

    // 6-7. Energy and the speech threshold.
    const auto envelope = smooth(energyEnvelope(audio, 16000, kBlock), 3);
    const float threshold = envelope.empty() ? 1e-4f : std::max(2.5f * percentile(envelope, 0.1), 1e-4f);

    // 8. Segments to time and the gap scale.
    const std::size_t n = std::min(fires.size() - 1, tokens.size());
    double h = 0.6;
    if (n >= 2) {
        std::vector<float> gaps;
        for (std::size_t i = 0; i + 1 < n; ++i) gaps.push_back(static_cast<float>(time[i + 1] - time[i]));
        h = 2.0 * percentile(gaps, 0.5);
    }

    // 9. Boundaries.
    const double duration = static_cast<double>(audio.size()) / 16000.0;
    struct Raw {
        std::string text;
        double start, end;
    };
    std::vector<Raw> raw;
    double previousEnd = 0;
    const auto blocks = static_cast<std::int64_t>(envelope.size());
    for (std::size_t i = 0; i < n; ++i) {
        const double d = time[i];
        const double g = i + 1 == n ? std::min(duration - d, std::max(h, 0.4)) : time[i + 1] - d;
        const double w = std::min(d + 1.5 * g + 0.15, duration);
        bool found = false;
        double start = 0, end = 0;
        if (!envelope.empty() && previousEnd < w) {
            const std::int64_t a = std::max<std::int64_t>(0, static_cast<std::int64_t>(previousEnd / kBlock));
            if (a < blocks) {
                const std::int64_t b = std::min(std::max(static_cast<std::int64_t>(w / kBlock), a), blocks - 1);
                const std::int64_t target = 2 * static_cast<std::int64_t>(d / kBlock);
                std::int64_t bestDistance = -1;
                for (std::int64_t k = a; k <= b;) {
                    if (!(envelope[static_cast<std::size_t>(k)] > threshold)) {
                        ++k;
                        continue;
                    }
                    std::int64_t last = k;
                    while (last + 1 <= b && envelope[static_cast<std::size_t>(last + 1)] > threshold) ++last;
                    if (last - k + 1 >= kMinRunBlocks) {
                        const std::int64_t distance = std::llabs(k + last - target);
                        if (bestDistance < 0 || distance < bestDistance) {
                            bestDistance = distance;
                            start = static_cast<double>(k) * kBlock;
                            end = static_cast<double>(last) * kBlock;
                            found = true;
                        }
                    }
                    k = last + 1;
                }
            }
        }
        if (!found) {
            start = previousEnd;
            end = std::min(previousEnd + std::max(g, 0.1), duration);
        }
        raw.push_back({tokens[i], start, end});
        previousEnd = end;
    }

    // 10. "@@" pieces join what follows them.
    std::vector<TimestampedSegment> segments;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        std::string text = raw[i].text;
        const double start = raw[i].start;
        double end = raw[i].end;
        while (text.ends_with("@@")) {
            text.resize(text.size() - 2);
            if (i + 1 < raw.size()) {
                ++i;
                text += withoutLeadingWordStart(raw[i].text);
                end = raw[i].end;
            }
        }
        text = withoutLeadingWordStart(std::move(text));
        if (!text.empty()) segments.push_back({std::max(start, 0.0), end, text});
    }
    return segments;
}

}  // namespace zov::speech::ParaformerTimestamps
