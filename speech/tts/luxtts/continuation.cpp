#include "speech/tts/luxtts/continuation.hpp"

#include <algorithm>
#include <cmath>

#include "platform/text/text.hpp"
#include "speech/tts/luxtts/constants.hpp"

namespace zov::speech::LuxTtsContinuation {

namespace C = LuxTtsConstants;

int maxSpanTokens(std::int64_t promptFrames, std::int64_t promptTokenCount, double speed) {
    double c = double(std::min<std::int64_t>(C::maxTokens - 1 - promptTokenCount, C::continuationSpanTokens));
    if (promptFrames > 0 && promptTokenCount > 0 && speed > 0) {
        // Compared in double: a huge speed gives inf, which min() ignores.
        const double byFrames =
            std::floor(speed * C::continuationSpanFrameBudget / (double(promptFrames) / double(promptTokenCount)));
        if (byFrames < c) c = byFrames;
    }
    return c < 1 ? 1 : int(c);
}

std::vector<std::vector<std::int64_t>> chunks(std::span<const std::int64_t> ids, int maxTokens,
                                              const TokenSet& boundary) {
    const std::int64_t n = std::int64_t(ids.size());
    const std::int64_t m = std::max(maxTokens, 1);
    if (n == 0) return {};
    if (n <= m) return {std::vector<std::int64_t>(ids.begin(), ids.end())};
    const std::int64_t k = (n + m - 1) / m;
    std::vector<std::vector<std::int64_t>> out;
    std::int64_t e = 0;
    for (std::int64_t i = 0; i < k - 1; ++i) {
        const std::int64_t r = k - i - 1;
        const std::int64_t g = e + std::int64_t(std::round(double(n - e) / double(k - i)));
        const std::int64_t lo = std::max(n - r * m, e + 1);
        const std::int64_t hi = std::min(n - r, e + m);
        const std::int64_t w = std::max<std::int64_t>(m, 4) / 4;
        std::int64_t cut = -1;
        for (std::int64_t c = std::max(lo, g - w); c <= std::min(g + w, hi); ++c)
            if (c >= 1 && boundary.count(ids[std::size_t(c - 1)]) &&
                (cut < 0 || std::llabs(c - g) < std::llabs(cut - g)))
                cut = c;
        if (cut < 0) cut = std::min(hi, std::max(lo, g));
        out.emplace_back(ids.begin() + e, ids.begin() + cut);
        e = cut;
    }
    out.emplace_back(ids.begin() + e, ids.end());
    return out;
}

int expectedPauseCount(std::span<const std::int64_t> span, const TokenSet& pause, const TokenSet& boundary) {
    std::size_t end = span.size();
    while (end > 0 && boundary.count(span[end - 1])) --end;
    int count = 0;
    for (std::size_t i = 0; i < end; ++i) count += int(pause.count(span[i]));
    return count;
}

std::vector<double> textPausePositions(std::string_view text) {
    const auto characters = text::graphemes(text);
    const std::size_t n = characters.size();
    std::vector<double> positions;
    for (std::size_t i = 0; i < n;) {
        const auto& c = characters[i];
        if (c == "." && i + 2 < n && characters[i + 1] == "." && characters[i + 2] == ".") {
            positions.push_back(double(i) / double(n));
            i += 3;
            continue;
        }
        static const char* const marks[] = {"\u2026", "\"", "(", ")", "[", "]", "\u00AB", "\u00BB"};
        for (const char* mark : marks)
            if (c == mark) positions.push_back(double(i) / double(n));
        ++i;
    }
    return positions;
}

std::vector<int> spanPauseAllowances(std::span<const std::int64_t> lengths, std::span<const double> positions) {
    std::vector<int> out(lengths.size(), 0);
    std::int64_t total = 0;
    for (auto l : lengths) total += l;
    if (total <= 0 || lengths.empty()) return out;
    for (double p : positions) {
        const double at = p * double(total);
        // Truncated; anything past the end (or not a number) goes to the last span.
        std::size_t span = lengths.size() - 1;
        if (at >= 0 && at < double(total)) {
            const std::int64_t token = std::int64_t(at);
            std::int64_t end = 0;
            for (std::size_t s = 0; s < lengths.size(); ++s) {
                end += lengths[s];
                if (token < end) {
                    span = s;
                    break;
                }
            }
        } else if (at < 0) {
            span = 0;
        }
        ++out[span];
    }
    return out;
}

std::vector<float> fitPromptLength(std::vector<float> samples, std::int64_t frames) {
    samples.resize(std::size_t(std::max<std::int64_t>(frames, 0) * C::hopLength), 0.0f);
    return samples;
}

bool endsWithPausePunctuation(std::span<const std::int64_t> span, const TokenSet& pause, const TokenSet& boundary) {
    for (std::size_t i = span.size(); i-- > 0;) {
        if (boundary.count(span[i]) && !pause.count(span[i])) continue;
        return pause.count(span[i]) > 0;
    }
    return false;
}

SpeechRuns speechRuns(std::span<const float> samples, int sampleRate) {
    SpeechRuns out;
    if (sampleRate <= 0 || samples.empty()) return out;
    const std::int64_t window = std::max(1, sampleRate / 100);
    out.windowSize = window;
    const std::int64_t windows = std::int64_t(samples.size()) / window;
    if (windows == 0) return out;
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    if (!(peak > 0)) return out;
    const double threshold = double(peak) * double(peak) * 3.1622778e-5;
    const std::int64_t minRun =
        std::max<std::int64_t>(1, std::int64_t(std::ceil(double(sampleRate) * 0.05 / double(window))));
    std::int64_t open = -1;
    auto close = [&](std::int64_t end) {
        if (open >= 0 && end - open >= minRun) out.runs.emplace_back(open, end);
        open = -1;
    };
    for (std::int64_t w = 0; w < windows; ++w) {
        double sum = 0;
        const float* p = samples.data() + w * window;
        for (std::int64_t i = 0; i < window; ++i) sum += double(p[i]) * p[i];
        const bool speech = sum / double(window) > threshold;
        if (speech && open < 0) open = w;
        if (!speech) close(w);
    }
    close(windows);
    return out;
}

int innerPauseCount(const SpeechRuns& speech, int sampleRate) {
    if (speech.runs.size() < 2) return 0;
    const std::int64_t minGap = std::max<std::int64_t>(
        1, std::int64_t(std::ceil(double(sampleRate) * C::pauseMinimumSeconds / double(speech.windowSize))));
    int count = 0;
    for (std::size_t i = 1; i < speech.runs.size(); ++i)
        if (speech.runs[i].first - speech.runs[i - 1].second >= minGap) ++count;
    return count;
}

void appendWithCrossfade(std::span<const float> slice, std::vector<float>& destination, std::int64_t crossfadeSamples) {
    if (destination.empty()) {
        destination.assign(slice.begin(), slice.end());
        return;
    }
    if (slice.empty()) return;
    const std::int64_t c =
        std::min({std::int64_t(slice.size()), std::int64_t(destination.size()), crossfadeSamples});
    if (c <= 0) {
        destination.insert(destination.end(), slice.begin(), slice.end());
        return;
    }
    const std::size_t base = destination.size() - std::size_t(c);
    if (c == 1) {
        destination.back() = (destination.back() + slice[0]) * 0.5f;
    } else {
        for (std::int64_t j = 0; j < c; ++j) {
            const float w = float(double(j) / double(c - 1));
            float& old = destination[base + std::size_t(j)];
            old = (1 - w) * old + w * slice[std::size_t(j)];
        }
    }
    destination.insert(destination.end(), slice.begin() + c, slice.end());
}

}  // namespace zov::speech::LuxTtsContinuation
