#include "speech/diarization/sortformer/state_updater.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

namespace zov::speech {

namespace {

constexpr float kLn2 = 0.6931472f;
constexpr float kTwoLn2 = 1.3862944f;
constexpr float kMinusInf = -std::numeric_limits<float>::infinity();
constexpr float kPlusInf = std::numeric_limits<float>::infinity();

std::size_t stateUpdaterSz(std::int64_t v) { return static_cast<std::size_t>(v); }
std::int64_t count(std::span<const float> s) { return static_cast<std::int64_t>(s.size()); }

// A NaN score ranks below everything, so orderings stay strict.
float rankable(float v) { return std::isnan(v) ? kMinusInf : v; }

// A rate times a slot count, truncated toward zero; kept in range before the cast.
std::int64_t truncatedProduct(float rate, std::int64_t per) {
    const float v = rate * static_cast<float>(per);
    return static_cast<std::int64_t>(std::clamp(v, -1e9f, 1e9f));
}

}  // namespace

SortformerStateUpdater::SortformerStateUpdater(SortformerConfig config)
    : logger_("SortformerStateUpdater"), config_(std::move(config)) {}

std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> values) {
    std::vector<float> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = 1.0f / (1.0f + std::exp(-values[i]));
    return out;
}

StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                              std::span<const float> chunk,
                                                              std::span<const float> preds, std::int64_t L,
                                                              std::int64_t R) const {
    const std::int64_t n = config_.numSpeakers, d = config_.preEncoderDims;
    const std::int64_t S = state.spkcacheLength, F = state.fifoLength;

    if (F > 0) {
        if (count(preds) < (S + F) * n)
            throw SortformerError::insufficientPredsLength("Not enough predictions for FIFO in streaming update: " +
                                                           std::to_string((S + F) * n) + " > " +
                                                           std::to_string(preds.size()));
        state.fifoPreds = std::vector<float>(preds.begin() + S * n, preds.begin() + (S + F) * n);
    }

    const std::int64_t C = count(chunk) / d - L - R;
    if (L < 0 || R < 0 || C < 0)
        throw SortformerError::insufficientChunkLength(
            "Chunk of " + std::to_string(count(chunk) / d) + " frames cannot hold left context " + std::to_string(L) +
            " and right context " + std::to_string(R));
    if (count(chunk) < (L + C) * d)
        throw SortformerError::insufficientChunkLength("Not enough chunk embeddings for streaming update: " +
                                                       std::to_string((L + C) * d) + " > " +
                                                       std::to_string(chunk.size()));

    const std::int64_t P = S + F + L, Q = P + C;
    if (count(preds) < (Q + R) * n) {
        if (count(preds) < Q * n)
            throw SortformerError::insufficientPredsLength("Not enough predictions for chunk in streaming update: " +
                                                           std::to_string(Q * n) + " > " +
                                                           std::to_string(preds.size()));
        throw SortformerError::insufficientPredsLength(
            "Not enough predictions for tentative predictions in streaming update: " + std::to_string((Q + R) * n) +
            " > " + std::to_string(preds.size()));
    }

    StreamingUpdateResult result;
    result.numSpeakers = n;
    result.confirmed.assign(preds.begin() + P * n, preds.begin() + Q * n);
    result.tentative.assign(preds.begin() + Q * n, preds.begin() + (Q + R) * n);

    state.fifo.insert(state.fifo.end(), chunk.begin() + L * d, chunk.begin() + (L + C) * d);
    state.fifoLength += C;
    if (state.fifoPreds)
        state.fifoPreds->insert(state.fifoPreds->end(), result.confirmed.begin(), result.confirmed.end());
    else
        state.fifoPreds = result.confirmed;

    if (state.fifoLength > config_.fifoLen) {
        const std::int64_t pop = std::min<std::int64_t>(
            state.fifoLength, std::max<std::int64_t>(config_.spkcacheUpdatePeriod, state.fifoLength - config_.fifoLen));
        std::vector<float> poppedEmbs(state.fifo.begin(), state.fifo.begin() + pop * d);
        std::vector<float> poppedPreds(state.fifoPreds->begin(), state.fifoPreds->begin() + pop * n);
        updateSilenceProfile(state, poppedEmbs, poppedPreds, pop);
        state.fifo.erase(state.fifo.begin(), state.fifo.begin() + pop * d);
        state.fifoPreds->erase(state.fifoPreds->begin(), state.fifoPreds->begin() + pop * n);
        state.fifoLength -= pop;

        state.spkcache.insert(state.spkcache.end(), poppedEmbs.begin(), poppedEmbs.end());
        state.spkcacheLength += pop;
        if (state.spkcachePreds)
            state.spkcachePreds->insert(state.spkcachePreds->end(), poppedPreds.begin(), poppedPreds.end());
        if (state.spkcacheLength > config_.spkcacheLen) {
            if (!state.spkcachePreds) {
                std::vector<float> cachePreds(preds.begin(), preds.begin() + S * n);
                cachePreds.insert(cachePreds.end(), poppedPreds.begin(), poppedPreds.end());
                state.spkcachePreds = std::move(cachePreds);
            }
            compressSpkcache(state);
        }
    }
    return result;
}

void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                                                  std::span<const float> preds, std::int64_t frameCount) const {
    const std::int64_t n = config_.numSpeakers, d = config_.preEncoderDims;
    for (std::int64_t i = 0; i < frameCount; ++i) {
        float sum = 0;
        for (std::int64_t s = 0; s < n; ++s)
            if (i * n + s < count(preds)) sum += preds[stateUpdaterSz(i * n + s)];
        if (!(sum < config_.silenceThreshold)) continue;
        const auto k = static_cast<float>(state.silenceFrameCount);
        const std::int64_t dims = std::min<std::int64_t>(d, static_cast<std::int64_t>(state.meanSilenceEmbedding.size()));
        for (std::int64_t j = 0; j < dims && (i + 1) * d <= count(embs); ++j) {
            float& m = state.meanSilenceEmbedding[stateUpdaterSz(j)];
            m = (m * k + embs[stateUpdaterSz(i * d + j)]) / (k + 1.0f);
        }
        state.silenceFrameCount += 1;
    }
}

std::vector<float> SortformerStateUpdater::getLogPredScores(std::span<const float> preds,
                                                            std::int64_t frameCount) const {
    const std::int64_t n = config_.numSpeakers;
    const float t = config_.predScoreThreshold;
    std::vector<float> scores(stateUpdaterSz(frameCount * n));
    std::vector<float> b(stateUpdaterSz(n));
    for (std::int64_t i = 0; i < frameCount; ++i) {
        float sumB = 0;
        for (std::int64_t s = 0; s < n; ++s) {
            const float p = preds[stateUpdaterSz(i * n + s)];
            const float a = std::log(std::min(std::max(p, t), std::numeric_limits<float>::max()));
            b[stateUpdaterSz(s)] = std::log1p(-std::min(std::max(p, 0.0f), 1.0f - t));
            scores[stateUpdaterSz(i * n + s)] = a - b[stateUpdaterSz(s)] + kLn2;
            sumB += b[stateUpdaterSz(s)];
        }
        for (std::int64_t s = 0; s < n; ++s) scores[stateUpdaterSz(i * n + s)] += sumB;
    }
    return scores;
}

std::vector<float> SortformerStateUpdater::disableLowScores(std::span<const float> preds, std::vector<float> scores,
                                                            std::int64_t frameCount,
                                                            std::int64_t minPosScores) const {
    const std::int64_t n = config_.numSpeakers;
    std::vector<std::int64_t> positives(stateUpdaterSz(n), 0);
    for (std::int64_t i = 0; i < frameCount; ++i)
        for (std::int64_t s = 0; s < n; ++s)
            if (preds[stateUpdaterSz(i * n + s)] > 0.5f && scores[stateUpdaterSz(i * n + s)] > 0) ++positives[stateUpdaterSz(s)];
    for (std::int64_t i = 0; i < frameCount; ++i)
        for (std::int64_t s = 0; s < n; ++s) {
            float& score = scores[stateUpdaterSz(i * n + s)];
            if (!(preds[stateUpdaterSz(i * n + s)] > 0.5f))
                score = kMinusInf;
            else if (!(score > 0) && positives[stateUpdaterSz(s)] >= minPosScores)
                score = kMinusInf;
        }
    return scores;
}

void SortformerStateUpdater::boostTopKScores(std::vector<float>& scores, std::int64_t frameCount, std::int64_t k,
                                             float scaleFactor) const {
    if (k <= 0) return;
    const std::int64_t n = config_.numSpeakers;
    std::vector<std::int64_t> frames;
    frames.reserve(stateUpdaterSz(frameCount));
    for (std::int64_t s = 0; s < n; ++s) {
        frames.clear();
        for (std::int64_t i = 0; i < frameCount; ++i)
            if (rankable(scores[stateUpdaterSz(i * n + s)]) != kMinusInf) frames.push_back(i);
        const auto take = std::min<std::int64_t>(k, static_cast<std::int64_t>(frames.size()));
        std::partial_sort(frames.begin(), frames.begin() + take, frames.end(), [&](std::int64_t a, std::int64_t b) {
            const float sa = scores[stateUpdaterSz(a * n + s)], sb = scores[stateUpdaterSz(b * n + s)];
            return sa != sb ? sa > sb : a < b;
        });
        for (std::int64_t j = 0; j < take; ++j) scores[stateUpdaterSz(frames[stateUpdaterSz(j)] * n + s)] += scaleFactor;
    }
}

std::pair<std::vector<std::int64_t>, std::vector<bool>> SortformerStateUpdater::getTopKIndices(
    std::span<const float> scores, std::int64_t frameCount, std::int64_t k) const {
    if (k <= 0) return {};
    const std::int64_t n = config_.numSpeakers;
    const std::int64_t G = config_.spkcacheSilFramesPerSpk;
    const std::int64_t total = frameCount * n;
    constexpr std::int64_t kUnfilled = std::numeric_limits<std::int64_t>::max();

    auto scoreOf = [&](std::int64_t f) { return rankable(scores[stateUpdaterSz((f % frameCount) * n + f / frameCount)]); };
    std::vector<std::int64_t> flat(stateUpdaterSz(total));
    std::iota(flat.begin(), flat.end(), 0);
    const std::int64_t keep = std::min(k, total);
    std::partial_sort(flat.begin(), flat.begin() + keep, flat.end(), [&](std::int64_t a, std::int64_t b) {
        const float sa = scoreOf(a), sb = scoreOf(b);
        return sa != sb ? sa > sb : a < b;
    });
    std::vector<std::int64_t> chosen(stateUpdaterSz(k), kUnfilled);
    for (std::int64_t j = 0; j < keep; ++j)
        if (scoreOf(flat[stateUpdaterSz(j)]) != kMinusInf) chosen[stateUpdaterSz(j)] = flat[stateUpdaterSz(j)];
    std::sort(chosen.begin(), chosen.end());

    std::vector<std::int64_t> indices(stateUpdaterSz(k), 0);
    std::vector<bool> disabled(stateUpdaterSz(k), true);
    for (std::int64_t j = 0; j < k; ++j) {
        if (chosen[stateUpdaterSz(j)] == kUnfilled) continue;
        const std::int64_t frame = chosen[stateUpdaterSz(j)] % frameCount;
        if (frame >= frameCount - G) continue;
        indices[stateUpdaterSz(j)] = frame;
        disabled[stateUpdaterSz(j)] = false;
    }
    return {std::move(indices), std::move(disabled)};
}

void SortformerStateUpdater::compressSpkcache(SortformerStreamingState& state) const {
    if (!state.spkcachePreds) return;
    const std::int64_t n = config_.numSpeakers, d = config_.preEncoderDims;
    const std::int64_t N = state.spkcacheLength, K = config_.spkcacheLen, G = config_.spkcacheSilFramesPerSpk;
    const std::int64_t per = K / n - G;
    const std::int64_t strong = truncatedProduct(config_.strongBoostRate, per);
    const std::int64_t weak = truncatedProduct(config_.weakBoostRate, per);
    const std::int64_t minPos = truncatedProduct(config_.minPosScoresRate, per);
    const std::vector<float>& preds = *state.spkcachePreds;

    std::vector<float> scores = getLogPredScores(preds, N);
    scores = disableLowScores(preds, std::move(scores), N, minPos);
    for (std::int64_t i = K; i < N; ++i)
        for (std::int64_t s = 0; s < n; ++s) scores[stateUpdaterSz(i * n + s)] += config_.scoresBoostLatest;
    if (N >= 1 && n >= 1) {
        if (strong >= 1) boostTopKScores(scores, N, std::min(strong, N), kTwoLn2);
        if (weak >= 1) boostTopKScores(scores, N, std::min(weak, N), kLn2);
    }
    scores.resize(stateUpdaterSz((N + G) * n), kPlusInf);
    const auto [indices, disabled] = getTopKIndices(scores, N + G, K);

    std::vector<float> cache(stateUpdaterSz(K * d), 0.0f), cachePreds(stateUpdaterSz(K * n), 0.0f);
    for (std::int64_t j = 0; j < K; ++j) {
        if (disabled[stateUpdaterSz(j)]) {
            std::copy_n(state.meanSilenceEmbedding.begin(),
                        std::min<std::int64_t>(d, static_cast<std::int64_t>(state.meanSilenceEmbedding.size())),
                        cache.begin() + j * d);
        } else {
            const std::int64_t f = indices[stateUpdaterSz(j)];
            std::copy_n(state.spkcache.begin() + f * d, d, cache.begin() + j * d);
            std::copy_n(preds.begin() + f * n, n, cachePreds.begin() + j * n);
        }
    }
    state.spkcache.assign(cache.begin(), cache.end());  // keeps the reserved room
    state.spkcachePreds = std::move(cachePreds);
    state.spkcacheLength = K;
}

}  // namespace zov::speech
