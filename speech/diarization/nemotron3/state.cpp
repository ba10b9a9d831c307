#include "speech/diarization/nemotron3/state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

namespace zov::speech {

namespace {

constexpr float kLn2 = 0.6931472f;
constexpr float kMinusInf = -std::numeric_limits<float>::infinity();

std::size_t nemotron3StateSz(std::int64_t v) { return static_cast<std::size_t>(v); }

void requireValues(const char* what, std::size_t have, std::int64_t need) {
    if (need < 0 || have < nemotron3StateSz(need))
        throw Nemotron3Error::inferenceFailed(std::string(what) + " has " + std::to_string(have) + " values, expected " +
                                              std::to_string(need));
}

}  // namespace

Nemotron3StreamingState::Nemotron3StreamingState(const Nemotron3Config& c)
    : spkcache(nemotron3StateSz(c.spkcacheLen * c.preEncoderDims), 0.0f),
      spkcachePreds(nemotron3StateSz(c.spkcacheLen * c.numSpeakers), 0.0f),
      fifo(nemotron3StateSz(c.fifoLen * c.preEncoderDims), 0.0f),
      fifoPreds(nemotron3StateSz(c.fifoLen * c.numSpeakers), 0.0f) {}

Nemotron3StateUpdater::Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding)
    : config_(std::move(config)), silenceEmbedding_(std::move(silenceEmbedding)) {
    // Short embeddings are padded so a disabled cache row is always whole.
    if (silenceEmbedding_.size() < nemotron3StateSz(config_.preEncoderDims)) silenceEmbedding_.resize(nemotron3StateSz(config_.preEncoderDims), 0.0f);
}

Nemotron3ChunkResult Nemotron3StateUpdater::update(Nemotron3StreamingState& state,
                                                   const std::vector<float>& chunkEmbeddings,
                                                   std::int64_t chunkEncLength, const std::vector<float>& predictions,
                                                   const std::vector<float>& highResPredictions, std::int64_t lc,
                                                   std::int64_t rc) const {
    const std::int64_t N = config_.numSpeakers, D = config_.preEncoderDims, U = config_.upsampleFactor;
    const std::int64_t F = config_.fifoLen, S = config_.spkcacheLen, P = config_.spkcacheUpdatePeriod;
    const std::int64_t C = config_.chunkEncFrames();
    const std::int64_t c = state.spkcacheLength, f = state.fifoLength;

    const std::int64_t core = std::max<std::int64_t>(0, std::min(std::max<std::int64_t>(chunkEncLength - lc, 0), C - lc - rc));
    const std::int64_t chunkStart = c + f + lc;

    // Everything read below must exist; a short model output is an error, not a stray read.
    requireValues("speaker_preds", predictions.size(), (chunkStart + core) * N);
    requireValues("speaker_preds_10ms", highResPredictions.size(), (chunkStart + core) * U * N);
    requireValues("chunk_pre_encode_embs", chunkEmbeddings.size(), (lc + core) * D);

    Nemotron3ChunkResult result;
    result.numSpeakers = N;
    result.frameCount = core * U;
    result.probabilities.assign(highResPredictions.begin() + chunkStart * U * N,
                                highResPredictions.begin() + (chunkStart + core) * U * N);

    const std::int64_t M = f + core;
    std::int64_t pop = 0;
    if (M > F) pop = std::min(std::max(P, M - F), M);
    if (core == 0) pop = f;

    // The joined FIFO: stored rows, then the chunk's core.
    std::vector<float> joinedEmbs(nemotron3StateSz(M * D));
    std::copy_n(state.fifo.begin(), f * D, joinedEmbs.begin());
    std::copy_n(chunkEmbeddings.begin() + lc * D, core * D, joinedEmbs.begin() + f * D);
    std::vector<float> joinedPreds(nemotron3StateSz(M * N));
    std::copy_n(predictions.begin() + c * N, f * N, joinedPreds.begin());
    std::copy_n(predictions.begin() + chunkStart * N, core * N, joinedPreds.begin() + f * N);

    const std::int64_t keep = M - pop;
    std::fill(state.fifo.begin(), state.fifo.end(), 0.0f);
    std::fill(state.fifoPreds.begin(), state.fifoPreds.end(), 0.0f);
    std::copy_n(joinedEmbs.begin() + pop * D, keep * D, state.fifo.begin());
    std::copy_n(joinedPreds.begin() + pop * N, keep * N, state.fifoPreds.begin());
    state.fifoLength = keep;

    const std::int64_t X = c + pop;
    if (X > S) {
        std::vector<float> embs(nemotron3StateSz(X * D));
        std::copy_n(state.spkcache.begin(), c * D, embs.begin());
        std::copy_n(joinedEmbs.begin(), pop * D, embs.begin() + c * D);
        std::vector<float> preds(nemotron3StateSz(X * N));
        if (state.spkcacheCompressed)
            std::copy_n(state.spkcachePreds.begin(), c * N, preds.begin());
        else
            std::copy_n(predictions.begin(), c * N, preds.begin());
        std::copy_n(joinedPreds.begin(), pop * N, preds.begin() + c * N);
        auto [cache, cachePreds] = compressSpkcache(embs, preds, X);
        state.spkcache = std::move(cache);
        state.spkcachePreds = std::move(cachePreds);
        state.spkcacheLength = S;
        state.spkcacheCompressed = true;
    } else if (pop >= 1) {
        std::copy_n(joinedEmbs.begin(), pop * D, state.spkcache.begin() + c * D);
        std::copy_n(joinedPreds.begin(), pop * N, state.spkcachePreds.begin() + c * N);
        state.spkcacheLength = X;
    }
    return result;
}

std::vector<float> Nemotron3StateUpdater::logPredScores(const std::vector<float>& preds, std::int64_t frameCount) const {
    const std::int64_t N = config_.numSpeakers;
    const float t = config_.predScoreThreshold;
    const float hi = std::numeric_limits<float>::max();
    auto clampLog = [&](float v) { return std::log(std::clamp(v, t, hi)); };
    std::vector<float> scores(nemotron3StateSz(frameCount * N));
    std::vector<float> logP(nemotron3StateSz(N)), log1mP(nemotron3StateSz(N));
    for (std::int64_t fr = 0; fr < frameCount; ++fr) {
        float sum = 0.0f;
        for (std::int64_t s = 0; s < N; ++s) {
            const float p = preds[nemotron3StateSz(fr * N + s)];
            logP[nemotron3StateSz(s)] = clampLog(p);
            log1mP[nemotron3StateSz(s)] = clampLog(1.0f - p);
            sum += log1mP[nemotron3StateSz(s)];
        }
        for (std::int64_t s = 0; s < N; ++s) {
            float v = logP[nemotron3StateSz(s)] - log1mP[nemotron3StateSz(s)] + sum + kLn2;
            // A NaN probability must never reach the ranking as a NaN score.
            scores[nemotron3StateSz(fr * N + s)] = std::isnan(v) ? kMinusInf : v;
        }
    }
    return scores;
}

void Nemotron3StateUpdater::disableLowScores(const std::vector<float>& preds, std::vector<float>& scores,
                                             std::int64_t frameCount, std::int64_t minPosScores) const {
    const std::int64_t N = config_.numSpeakers;
    std::vector<std::int64_t> posCount(nemotron3StateSz(N), 0);
    for (std::int64_t fr = 0; fr < frameCount; ++fr)
        for (std::int64_t s = 0; s < N; ++s)
            if (preds[nemotron3StateSz(fr * N + s)] > 0.5f && scores[nemotron3StateSz(fr * N + s)] > 0.0f) ++posCount[nemotron3StateSz(s)];
    for (std::int64_t fr = 0; fr < frameCount; ++fr)
        for (std::int64_t s = 0; s < N; ++s) {
            const std::size_t i = nemotron3StateSz(fr * N + s);
            const float p = preds[i];
            if (!(p > 0.5f))
                scores[i] = kMinusInf;
            else if (!(scores[i] > 0.0f) && posCount[nemotron3StateSz(s)] >= minPosScores)
                scores[i] = kMinusInf;
        }
}

void Nemotron3StateUpdater::boostTopKScores(std::vector<float>& scores, std::int64_t frameCount, std::int64_t k,
                                            float scaleFactor) const {
    if (k <= 0) return;
    const std::int64_t N = config_.numSpeakers;
    std::vector<std::int64_t> frames;
    frames.reserve(nemotron3StateSz(frameCount));
    for (std::int64_t s = 0; s < N; ++s) {
        frames.clear();
        for (std::int64_t fr = 0; fr < frameCount; ++fr)
            if (scores[nemotron3StateSz(fr * N + s)] != kMinusInf) frames.push_back(fr);
        const std::int64_t take = std::min<std::int64_t>({k, frameCount, static_cast<std::int64_t>(frames.size())});
        auto better = [&](std::int64_t a, std::int64_t b) {
            const float sa = scores[nemotron3StateSz(a * N + s)], sb = scores[nemotron3StateSz(b * N + s)];
            return sa != sb ? sa > sb : a < b;
        };
        std::partial_sort(frames.begin(), frames.begin() + take, frames.end(), better);
        for (std::int64_t i = 0; i < take; ++i) scores[nemotron3StateSz(frames[nemotron3StateSz(i)] * N + s)] += scaleFactor * kLn2;
    }
}

std::pair<std::vector<std::int64_t>, std::vector<bool>> Nemotron3StateUpdater::topKIndices(
    const std::vector<float>& scores, std::int64_t frameCount, std::int64_t k) const {
    const std::int64_t N = config_.numSpeakers;
    const std::int64_t T = frameCount;  // frames including the appended silence frames
    const std::int64_t X = T - std::max<std::int64_t>(config_.spkcacheSilFramesPerSpk, 0);
    const std::int64_t total = N * T;
    std::vector<std::int64_t> flat(nemotron3StateSz(total));
    std::iota(flat.begin(), flat.end(), 0);
    auto scoreOf = [&](std::int64_t idx) { return scores[nemotron3StateSz((idx % T) * N + idx / T)]; };
    const std::int64_t keep = std::min(total, k);
    std::partial_sort(flat.begin(), flat.begin() + keep, flat.end(), [&](std::int64_t a, std::int64_t b) {
        const float sa = scoreOf(a), sb = scoreOf(b);
        return sa != sb ? sa > sb : a < b;
    });
    // Kept entries with a usable score, in flat order; the rest are disabled
    // slots at the end (the maxIndex entries of the layout).
    std::vector<std::int64_t> chosen;
    chosen.reserve(nemotron3StateSz(keep));
    for (std::int64_t i = 0; i < keep; ++i)
        if (scoreOf(flat[nemotron3StateSz(i)]) != kMinusInf) chosen.push_back(flat[nemotron3StateSz(i)]);
    std::sort(chosen.begin(), chosen.end());
    std::vector<std::int64_t> indices(nemotron3StateSz(std::max<std::int64_t>(k, 0)), 0);
    std::vector<bool> disabled(indices.size(), true);
    for (std::size_t j = 0; j < chosen.size() && j < indices.size(); ++j) {
        const std::int64_t frame = chosen[j] % T;
        if (frame < X) {
            indices[j] = frame;
            disabled[j] = false;
        }
    }
    return {std::move(indices), std::move(disabled)};
}

std::pair<std::vector<float>, std::vector<float>> Nemotron3StateUpdater::compressSpkcache(
    const std::vector<float>& embs, const std::vector<float>& preds, std::int64_t X) const {
    const std::int64_t N = config_.numSpeakers, D = config_.preEncoderDims, S = config_.spkcacheLen;
    const std::int64_t sil = std::max<std::int64_t>(config_.spkcacheSilFramesPerSpk, 0);

    const float perSpk = static_cast<float>(S / N - config_.spkcacheSilFramesPerSpk);
    const auto strongK = static_cast<std::int64_t>(config_.strongBoostRate * perSpk);
    const auto weakK = static_cast<std::int64_t>(config_.weakBoostRate * perSpk);
    const auto minPos = static_cast<std::int64_t>(config_.minPosScoresRate * perSpk);

    std::vector<float> scores = logPredScores(preds, X);
    disableLowScores(preds, scores, X, minPos);
    if (config_.scoresBoostLatest > 0.0f)
        for (std::int64_t fr = S; fr < X; ++fr)
            for (std::int64_t s = 0; s < N; ++s) {
                float& v = scores[nemotron3StateSz(fr * N + s)];
                if (v != kMinusInf) v += config_.scoresBoostLatest;
            }
    boostTopKScores(scores, X, strongK, 2.0f);
    boostTopKScores(scores, X, weakK, 1.0f);
    scores.resize(nemotron3StateSz((X + sil) * N), std::numeric_limits<float>::infinity());

    auto [indices, disabled] = topKIndices(scores, X + sil, S);

    std::vector<float> cache(nemotron3StateSz(S * D)), cachePreds(nemotron3StateSz(S * N), 0.0f);
    for (std::int64_t j = 0; j < S; ++j) {
        if (disabled[nemotron3StateSz(j)]) {
            std::copy_n(silenceEmbedding_.begin(), D, cache.begin() + j * D);
        } else {
            const std::int64_t fr = indices[nemotron3StateSz(j)];
            std::copy_n(embs.begin() + fr * D, D, cache.begin() + j * D);
            std::copy_n(preds.begin() + fr * N, N, cachePreds.begin() + j * N);
        }
    }
    return {std::move(cache), std::move(cachePreds)};
}

}  // namespace zov::speech
