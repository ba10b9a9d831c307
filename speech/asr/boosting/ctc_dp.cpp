#include "speech/asr/boosting/ctc_dp.hpp"

#include <algorithm>

namespace zov::speech::CtcDPAlgorithm {

namespace {

enum class SymbolKind { token, blank, wildcard };

struct ExpandedSymbol {
    SymbolKind kind;
    int id;
};

std::vector<ExpandedSymbol> buildExpandedSequence(const std::vector<int>& tokens) {
    std::vector<ExpandedSymbol> seq;
    seq.reserve(tokens.size() * 2 + 1);
    for (int id : tokens) {
        seq.push_back({SymbolKind::blank, 0});
        if (id == -1) seq.push_back({SymbolKind::wildcard, -1});
        else seq.push_back({SymbolKind::token, id});
    }
    seq.push_back({SymbolKind::blank, 0});
    return seq;
}

constexpr float unreachable = -1.7014117e38f;

}  // namespace

TerminalStates terminalStates(const LogProbMatrix& logProbs, const std::vector<int>& keywordTokens, int blankId) {
    return terminalStates(logProbs, 0, logProbs.size(), keywordTokens, blankId);
}

TerminalStates terminalStates(const LogProbMatrix& logProbs, std::size_t firstRow, std::size_t rowCount,
                              const std::vector<int>& keywordTokens, int blankId) {
    const std::size_t T = rowCount;
    TerminalStates out;
    if (keywordTokens.empty()) {
        out.scores.assign(T + 1, 0.0f);
        out.starts.assign(T + 1, 0);
        out.ends.assign(T + 1, 0);
        return out;
    }
    out.scores.assign(T + 1, floorScore);
    out.starts.assign(T + 1, 0);
    out.ends.assign(T + 1, 0);

    const auto seq = buildExpandedSequence(keywordTokens);
    const std::size_t S = seq.size();
    // Whether state s (odd) may be entered from s-2.
    std::vector<char> skipAllowed(S, 0);
    for (std::size_t s = 3; s < S; s += 2) {
        const auto& cur = seq[s];
        const auto& prev = seq[s - 2];
        if (cur.kind == SymbolKind::token)
            skipAllowed[s] = prev.kind == SymbolKind::wildcard || (prev.kind == SymbolKind::token && prev.id != cur.id);
        else if (cur.kind == SymbolKind::wildcard)
            skipAllowed[s] = prev.kind == SymbolKind::token;
    }

    std::vector<float> P(S, floorScore), Q(S, floorScore);
    std::vector<int> Ps(S, 0), Pe(S, 0), Qs(S, 0), Qe(S, 0);
    P[0] = 0;

    for (std::size_t t = 1; t <= T; ++t) {
        const auto& row = logProbs[firstRow + t - 1];
        const std::size_t rowLen = row.size();
        const float blankEmission =
            (blankId >= 0 && static_cast<std::size_t>(blankId) < rowLen) ? row[static_cast<std::size_t>(blankId)] : 0.0f;
        Q[0] = 0;
        Qs[0] = 0;
        Qe[0] = 0;
        for (std::size_t s = 1; s < S; ++s) {
            const auto& sym = seq[s];
            float e;
            switch (sym.kind) {
                case SymbolKind::token:
                    e = (sym.id >= 0 && static_cast<std::size_t>(sym.id) < rowLen) ? row[static_cast<std::size_t>(sym.id)]
                                                                                     : floorScore;
                    break;
                case SymbolKind::blank: e = blankEmission; break;
                default: e = 0.0f; break;
            }
            const float stay = P[s];
            const float advance = P[s - 1];
            const float skip = (s >= 2 && skipAllowed[s]) ? P[s - 2] : floorScore;
            float chosen;
            std::size_t source;
            if (stay >= advance) {
                if (skip > stay) { chosen = skip; source = s - 2; }
                else { chosen = stay; source = s; }
            } else {
                if (skip > advance) { chosen = skip; source = s - 2; }
                else { chosen = advance; source = s - 1; }
            }
            if (chosen <= unreachable) {
                Q[s] = floorScore;
                Qs[s] = 0;
                Qe[s] = 0;
                continue;
            }
            Q[s] = e + chosen;
            Qs[s] = (source == 0) ? static_cast<int>(t - 1) : Ps[source];
            Qe[s] = (sym.kind != SymbolKind::blank) ? static_cast<int>(t) : Pe[source];
        }
        const std::size_t last = S - 2, fin = S - 1;
        if (Q[fin] > Q[last]) {
            out.scores[t] = Q[fin];
            out.starts[t] = Qs[fin];
            out.ends[t] = Qe[fin];
        } else {
            out.scores[t] = Q[last];
            out.starts[t] = Qs[last];
            out.ends[t] = Qe[last];
        }
        std::swap(P, Q);
        std::swap(Ps, Qs);
        std::swap(Pe, Qe);
    }
    return out;
}

int nonWildcardCount(const std::vector<int>& tokens) {
    return static_cast<int>(std::count_if(tokens.begin(), tokens.end(), [](int id) { return id != -1; }));
}

std::vector<Detection> ctcWordSpotMultiple(const LogProbMatrix& logProbs, const std::vector<int>& keywordTokens,
                                           float minScore, bool mergeOverlap, int blankId) {
    const std::size_t N = keywordTokens.size();
    const std::size_t T = logProbs.size();
    if (N == 0 || T == 0) return {};
    const auto states = terminalStates(logProbs, keywordTokens, blankId);
    const int count = nonWildcardCount(keywordTokens);
    const float k = count > 0 ? static_cast<float>(count) : 1.0f;
    if (T < N) return {};

    std::vector<Detection> found;
    for (std::size_t t = N; t <= T; ++t) {
        const float cur = states.scores[t] / k;
        const float prev = t > N ? states.scores[t - 1] / k : floorScore;
        const float next = t < T ? states.scores[t + 1] / k : floorScore;
        if (prev <= cur && next < cur && cur >= minScore) found.push_back({cur, states.starts[t], states.ends[t]});
    }
    if (found.empty()) {
        std::size_t bestT = N;
        float best = states.scores[N] / k;
        for (std::size_t t = N + 1; t <= T; ++t) {
            float v = states.scores[t] / k;
            if (v > best) {
                best = v;
                bestT = t;
            }
        }
        if (best >= minScore) return {{best, states.starts[bestT], states.ends[bestT]}};
        return {};
    }
    if (!mergeOverlap) return found;

    return mergeOverlappingDetections(std::move(found));
}

std::vector<Detection> mergeOverlappingDetections(std::vector<Detection> found) {
    std::stable_sort(found.begin(), found.end(),
                     [](const Detection& a, const Detection& b) { return a.startFrame < b.startFrame; });
    std::vector<Detection> merged;
    for (const auto& d : found) {
        if (!merged.empty() && merged.back().endFrame >= d.startFrame) {
            Detection& last = merged.back();
            Detection m;
            m.score = d.score > last.score ? d.score : last.score;
            m.startFrame = d.score > last.score ? d.startFrame : last.startFrame;
            m.endFrame = std::max(last.endFrame, d.endFrame);
            last = m;
        } else {
            merged.push_back(d);
        }
    }
    return merged;
}

}  // namespace zov::speech::CtcDPAlgorithm
