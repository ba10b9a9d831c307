// The Sortformer state updater: FIFO and cache bookkeeping, the shortage
// errors, the silence profile, and the cache compression against a numpy
// transcription of its scores and top-k selection.
#include <gtest/gtest.h>

#include <random>

#include "speech/diarization/sortformer/state_updater.hpp"
#include "tests/speech/diarization/offline/reference.hpp"

namespace zov::speech {
namespace {

constexpr std::int64_t n = 4, d = 512;

// `frames` rows of predictions: frame i has slot i % 4 at 0.9, others 0.05.
std::vector<float> rotatingPreds(std::int64_t frames, std::int64_t first = 0) {
    std::vector<float> p(static_cast<std::size_t>(frames * n), 0.05f);
    for (std::int64_t i = 0; i < frames; ++i) p[static_cast<std::size_t>(i * n + (first + i) % n)] = 0.9f;
    return p;
}

// `frames` embedding rows, row i filled with `first + i`.
std::vector<float> rows(std::int64_t frames, float first = 0) {
    std::vector<float> e(static_cast<std::size_t>(frames * d));
    for (std::int64_t i = 0; i < frames; ++i) std::fill_n(e.begin() + i * d, d, first + static_cast<float>(i));
    return e;
}

SortformerConfig config(int chunkLen, int fifoLen, int spkcacheLen, int period, int silenceSlots = 3) {
    return SortformerConfig(std::nullopt, ModelNames::Sortformer::ModelPrecision::fp16, chunkLen, 1, 7, fifoLen,
                            spkcacheLen, period, 0.2f, silenceSlots, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, false);
}

template <class F>
std::string messageOf(F&& f, SortformerError::Kind kind) {
    try {
        f();
    } catch (const SortformerError& e) {
        EXPECT_EQ(e.kind(), kind);
        return e.what();
    }
    return "no error";
}

TEST(SortformerStateUpdater, ChunksFillTheFifoThenSpillAndCompress) {
    const SortformerConfig c = SortformerConfig::defaultPreset();
    const SortformerStateUpdater updater(c);
    SortformerStreamingState state(c);

    // First chunk: no left context, the FIFO predictions are not read.
    const auto preds = rotatingPreds(13);
    auto first = updater.streamingUpdate(state, rows(13), preds, 0, 7);
    EXPECT_EQ(first.confirmed, std::vector<float>(preds.begin(), preds.begin() + 24));
    EXPECT_EQ(first.tentativeFrameCount(), 7);
    EXPECT_EQ(state.fifoLength, 6);
    EXPECT_EQ(*state.fifoPreds, first.confirmed);

    // Later chunks: 1 + 6 + 7 frames. The 7th spills 31 frames leaving 11; six
    // spills fill the cache to 186, the seventh compresses back to 188.
    std::vector<std::pair<std::int64_t, std::int64_t>> lengths;
    for (int chunk = 2; chunk <= 40; ++chunk) {
        const std::int64_t before = state.spkcacheLength + state.fifoLength;
        updater.streamingUpdate(state, rows(14, static_cast<float>(chunk)), rotatingPreds(before + 14), 1, 7);
        lengths.emplace_back(state.spkcacheLength, state.fifoLength);
        EXPECT_EQ(static_cast<std::int64_t>(state.fifo.size()), state.fifoLength * d);
        EXPECT_EQ(static_cast<std::int64_t>(state.fifoPreds->size()), state.fifoLength * n);
        EXPECT_EQ(static_cast<std::int64_t>(state.spkcache.size()), state.spkcacheLength * d);
        EXPECT_EQ(state.spkcachePreds.has_value(), state.spkcacheLength == 188) << chunk;
    }
    EXPECT_EQ(lengths[4], (std::pair<std::int64_t, std::int64_t>{0, 36}));   // after chunk 6
    EXPECT_EQ(lengths[5], (std::pair<std::int64_t, std::int64_t>{31, 11}));  // chunk 7 spills
    std::int64_t firstCompression = 0;
    for (std::size_t i = 0; i < lengths.size() && !firstCompression; ++i)
        if (lengths[i].first == 188) firstCompression = static_cast<std::int64_t>(i) + 2;
    EXPECT_EQ(lengths[static_cast<std::size_t>(firstCompression - 3)].first, 186);
    EXPECT_EQ(state.spkcacheLength, 188);
}

TEST(SortformerStateUpdater, ShortagesAreRefusedWithTheirCounts) {
    const SortformerConfig c = SortformerConfig::defaultPreset();
    const SortformerStateUpdater updater(c);
    SortformerStreamingState state(c);
    updater.streamingUpdate(state, rows(13), rotatingPreds(13), 0, 7);  // FIFO 6
    const auto saved = state.fifo;

    using K = SortformerError::Kind;
    struct Case {
        std::int64_t chunkFrames, predFrames, predValuesShort;
        K kind;
        std::string message;
    };
    // P = 6 + 1 = 7 frames before the core, Q = 13, Q + R = 20.
    for (const auto& t : std::vector<Case>{
             {14, 5, 0, K::insufficientPredsLength, "Insufficient preds length: Not enough predictions for FIFO in streaming update: 24 > 20"},
             {14, 13, 1, K::insufficientPredsLength, "Insufficient preds length: Not enough predictions for chunk in streaming update: 52 > 51"},
             {14, 20, 1, K::insufficientPredsLength, "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: 80 > 79"},
             {7, 20, 0, K::insufficientChunkLength, "Insufficient chunk length: Chunk of 7 frames cannot hold left context 1 and right context 7"},
         }) {
        auto preds = rotatingPreds(t.predFrames);
        preds.resize(preds.size() - static_cast<std::size_t>(t.predValuesShort));
        EXPECT_EQ(messageOf([&] { updater.streamingUpdate(state, rows(t.chunkFrames), preds, 1, 7); }, t.kind),
                  t.message);
        EXPECT_EQ(state.fifoLength, 6);
        EXPECT_EQ(state.fifo, saved);
    }
}

TEST(SortformerStateUpdater, SpillsLearnTheSilenceProfile) {
    // No FIFO room and a period beyond the FIFO: every chunk moves the whole FIFO.
    const SortformerConfig c = config(2, 0, 188, 500);
    EXPECT_EQ(c.spkcacheUpdatePeriod, 2);
    const SortformerStateUpdater updater(c);
    SortformerStreamingState state(c);
    // Frame 0 sums exactly to the threshold (not silent), frame 1 below it.
    const std::vector<float> preds{0.2f, 0, 0, 0, 0.1f, 0, 0, 0};
    updater.streamingUpdate(state, rows(2, 5), preds, 0, 0);
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_EQ(state.spkcacheLength, 2);
    EXPECT_FALSE(state.spkcachePreds);
    EXPECT_EQ(state.silenceFrameCount, 1);
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(d, 6.0f));
    updater.streamingUpdate(state, rows(2, 9), std::vector<float>{1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1}, 0, 0);
    EXPECT_EQ(state.silenceFrameCount, 2);
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(d, 7.5f));
}

TEST(SortformerStateUpdater, CompressionMatchesANumpyTranscription) {
    if (!zov::test::havePythonModule("numpy")) GTEST_SKIP() << "numpy not available";
    const std::string script = R"(
import sys, numpy as np
d = np.fromfile(sys.argv[1])
N, K, G, n = int(d[0]), int(d[1]), int(d[2]), 4
P = d[3:3 + N * n].astype(np.float32).reshape(N, n)
t = np.float32(0.25)
a = np.log(np.clip(P, t, np.finfo(np.float32).max))
b = np.log1p(-np.clip(P, np.float32(0), np.float32(1) - t))
S = (a - b + np.float32(0.6931472)) + b.sum(axis=1, keepdims=True)
per = K // n - G
strong, weak, minpos = [int(np.float32(r) * np.float32(per)) for r in (0.75, 1.5, 0.5)]
pos = ((P > 0.5) & (S > 0)).sum(axis=0)
S = np.where(P <= 0.5, -np.inf, S).astype(np.float32)
S = np.where((S <= 0) & (pos >= minpos)[None, :], -np.inf, S).astype(np.float32)
S[K:N, :] += np.float32(0.05)
def boost(k, v):
    for s in range(n):
        idx = sorted([i for i in range(N) if S[i, s] != -np.inf], key=lambda i: (-S[i, s], i))[:k]
        for i in idx: S[i, s] += np.float32(v)
if strong >= 1: boost(min(strong, N), 1.3862944)
if weak >= 1: boost(min(weak, N), 0.6931472)
S = np.vstack([S, np.full((G, n), np.inf, dtype=np.float32)])
T = N + G
flat = S.T.reshape(-1)
order = sorted(range(T * n), key=lambda f: (-flat[f], f))[:K]
vals = sorted([f if flat[f] != -np.inf else 10**9 for f in order] + [10**9] * (K - len(order)))
out = []
for v in vals:
    out += [0, 1] if v == 10**9 or v % T >= T - G else [v % T, 0]
np.array(out, dtype=np.float64).tofile(sys.argv[2])
)";
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> hundredths(0, 100);
    struct Case {
        int spkcacheLen, silenceSlots, frames;
        bool quiet;  // every prediction at or below 0.5
    };
    for (const auto& t : std::vector<Case>{{188, 3, 217, false}, {24, 1, 40, false}, {16, 3, 30, false}, {24, 2, 30, true}}) {
        const SortformerConfig c = config(6, 40, t.spkcacheLen, 31, t.silenceSlots);
        SortformerStreamingState state(c);
        state.spkcache = rows(t.frames);
        state.spkcacheLength = t.frames;
        std::vector<float> preds(static_cast<std::size_t>(t.frames * n));
        for (auto& p : preds) p = static_cast<float>(hundredths(rng)) / (t.quiet ? 200.0f : 100.0f);
        state.spkcachePreds = preds;
        state.meanSilenceEmbedding.assign(d, -1.0f);
        SortformerStateUpdater(c).compressSpkcache(state);

        std::vector<double> input{double(t.frames), double(t.spkcacheLen), double(t.silenceSlots)};
        input.insert(input.end(), preds.begin(), preds.end());
        const auto expected = zov::test::runReference(script, input);
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(2 * t.spkcacheLen));
        ASSERT_EQ(state.spkcacheLength, t.spkcacheLen);
        int silenceRows = 0;
        for (std::int64_t j = 0; j < t.spkcacheLen; ++j) {
            const bool disabled = expected[static_cast<std::size_t>(2 * j + 1)] != 0;
            const float row = state.spkcache[static_cast<std::size_t>(j * d)];
            const auto frame = static_cast<std::int64_t>(expected[static_cast<std::size_t>(2 * j)]);
            if (disabled) {
                ++silenceRows;
                EXPECT_EQ(row, -1.0f) << t.frames << " slot " << j;
                for (std::int64_t s = 0; s < n; ++s) EXPECT_EQ((*state.spkcachePreds)[static_cast<std::size_t>(j * n + s)], 0.0f);
            } else {
                EXPECT_EQ(row, static_cast<float>(frame)) << t.frames << " slot " << j;
                EXPECT_EQ((*state.spkcachePreds)[static_cast<std::size_t>(j * n)], preds[static_cast<std::size_t>(frame * n)]);
            }
        }
        EXPECT_GE(silenceRows, 4 * t.silenceSlots);
        if (t.quiet) {
            EXPECT_EQ(silenceRows, t.spkcacheLen);
        }
    }
}

TEST(SortformerStateUpdater, TopKTiesGoToTheSmallerSpeakerMajorIndex) {
    const SortformerConfig c = config(6, 40, 16, 31, 0);
    const SortformerStateUpdater updater(c);
    // Two frames, speakers 1 and 2 tie on frame 0; k = 1 takes speaker 1.
    const std::vector<float> scores{0, 5, 5, 0, 1, 1, 1, 1};
    const auto [indices, disabled] = updater.getTopKIndices(scores, 2, 1);
    EXPECT_EQ(indices, std::vector<std::int64_t>{0});
    EXPECT_EQ(disabled, std::vector<bool>{false});
    const auto none = updater.getTopKIndices(scores, 2, 0);
    EXPECT_TRUE(none.first.empty());
    // Boosting: on equal scores the earlier frame is picked.
    std::vector<float> boosted{1, 0, 0, 0, 1, 0, 0, 0};
    updater.boostTopKScores(boosted, 2, 1, 0.5f);
    EXPECT_EQ(boosted[0], 1.5f);
    EXPECT_EQ(boosted[4], 1.0f);
    EXPECT_FLOAT_EQ(SortformerStateUpdater::applySigmoid(std::vector<float>{0})[0], 0.5f);
}

}  // namespace
}  // namespace zov::speech
