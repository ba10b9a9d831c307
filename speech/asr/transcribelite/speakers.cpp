#include "speech/asr/transcribelite/speakers.hpp"

#include <algorithm>

#include "speech/asr/transcribelite/models.hpp"

namespace zov::speech::NemotronTranscribeLiteSpeakers {

namespace Config = NemotronTranscribeLiteConfig;

std::vector<float> downsample(const std::vector<float>& probabilities, std::int64_t frames, int speakers, int factor) {
    const auto S = static_cast<std::int64_t>(std::max(speakers, 0));
    // Never past what the diarizer delivered.
    frames = std::clamp<std::int64_t>(frames, 0, S > 0 ? static_cast<std::int64_t>(probabilities.size()) / S : 0);
    if (factor < 1) factor = 1;
    const std::int64_t rows = (frames + factor - 1) / factor;
    std::vector<float> out(static_cast<std::size_t>(rows * S), 0.0f);
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::int64_t from = r * factor, to = std::min(from + factor, frames);
        for (std::int64_t s = 0; s < S; ++s) {
            float sum = 0;
            for (std::int64_t f = from; f < to; ++f) sum += probabilities[static_cast<std::size_t>(f * S + s)];
            out[static_cast<std::size_t>(r * S + s)] = sum / static_cast<float>(to - from);
        }
    }
    return out;
}

std::vector<float> align(const std::vector<float>& grid, int speakers, std::int64_t rows) {
    const auto S = static_cast<std::size_t>(std::max(speakers, 0));
    rows = std::max<std::int64_t>(rows, 0);
    std::vector<float> out(static_cast<std::size_t>(rows) * S, 0.0f);
    const std::size_t available = S ? grid.size() / S : 0;
    if (available == 0) return out;
    for (std::size_t r = 0; r < static_cast<std::size_t>(rows); ++r) {
        const std::size_t from = std::min(r, available - 1);
        std::copy_n(grid.begin() + static_cast<std::ptrdiff_t>(from * S), S, out.begin() + static_cast<std::ptrdiff_t>(r * S));
    }
    return out;
}

std::vector<float> dropShortSpeakers(const std::vector<float>& grid, int speakers, float threshold, int minFrames) {
    const auto S = static_cast<std::size_t>(std::max(speakers, 0));
    std::vector<float> out = grid;
    if (S == 0 || grid.size() < S) return out;
    const std::size_t rows = grid.size() / S;
    for (std::size_t s = 0; s < S; ++s) {
        int active = 0;
        for (std::size_t r = 0; r < rows; ++r) active += grid[r * S + s] > threshold ? 1 : 0;
        if (active < minFrames)
            for (std::size_t r = 0; r < rows; ++r) out[r * S + s] = 0;
    }
    return out;
}

std::vector<int> speakers(const std::vector<NemotronTranscribeLiteWord>& words, const std::vector<float>& probabilities,
                          std::int64_t diarizerFrames, std::int64_t encoderFrames, int speakerCount) {
    const auto grid = dropShortSpeakers(
        align(downsample(probabilities, diarizerFrames, speakerCount, 8), speakerCount, encoderFrames), speakerCount,
        Config::speakerActivityThreshold, Config::minSpeakerFrames);
    const auto S = static_cast<std::int64_t>(std::max(speakerCount, 0));
    const std::int64_t T = S ? static_cast<std::int64_t>(grid.size()) / S : 0;
    std::vector<int> labels;
    labels.reserve(words.size());
    if (T < 1) {
        labels.assign(words.size(), 0);
        return labels;
    }
    // The most active speaker of a row above the threshold, the lowest on ties.
    auto candidate = [&](std::int64_t row) -> int {
        int best = -1;
        float bestValue = 0;
        for (std::int64_t s = 0; s < S; ++s) {
            const float v = grid[static_cast<std::size_t>(row * S + s)];
            if (v > Config::speakerActivityThreshold && (best < 0 || v > bestValue)) {
                best = static_cast<int>(s);
                bestValue = v;
            }
        }
        return best;
    };
    int previous = 0;
    for (const auto& w : words) {
        const double position = w.start / Config::encoderFrameSeconds;
        const std::int64_t f = std::min<std::int64_t>(T - 1, position > 0 ? static_cast<std::int64_t>(position) : 0);
        int label = -1;
        for (std::int64_t k = 0; k <= Config::speakerSearchFrames && label < 0; ++k) {
            for (std::int64_t row : {f - k, f + k}) {
                if (row < 0 || row >= T) continue;
                if (int c = candidate(row); c >= 0) {
                    label = c;
                    break;
                }
            }
        }
        if (label < 0) label = previous;
        labels.push_back(label);
        previous = label;
    }
    return labels;
}

}  // namespace zov::speech::NemotronTranscribeLiteSpeakers
