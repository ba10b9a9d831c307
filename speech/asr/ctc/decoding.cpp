// Greedy and prefix beam CTC decoding, ids to text, and logits rows.
#include "speech/asr/ctc/decoding.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace zov::speech {

namespace coreml = platform::coreml;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();
const std::string kWordStart = "\xE2\x96\x81";

// NaN orders below everything, so comparisons stay a strict weak order.
inline float orderKey(float v) { return std::isnan(v) ? kNegInf : v; }

// Lowest index of the largest value; NaN is never chosen (0 when all are).
std::size_t argMax(const float* v, std::size_t n) {
    std::size_t best = 0;
    float bestValue = kNegInf;
    bool found = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(v[i])) continue;
        if (!found || v[i] > bestValue) {
            best = i;
            bestValue = v[i];
            found = true;
        }
    }
    return best;
}

std::string collapsedText(const std::vector<int>& frameIds, const Vocabulary& vocabulary, int blankId) {
    std::vector<int> emitted;
    int previous = -1;
    for (int id : frameIds) {
        if (id != blankId && id != previous) emitted.push_back(id);
        previous = id;
    }
    return decodeCtcTokenIds(emitted, vocabulary);
}

// The array's rows: the last two dimensions, the others at index 0.
struct RowView {
    const MLMultiArray& array;
    std::int64_t frames = 0;
    std::int64_t width = 0;
    std::int64_t rowStride = 0;
    std::int64_t columnStride = 0;

    explicit RowView(const MLMultiArray& a) : array(a) {
        if (!a) return;
        const auto& shape = a.shape();
        const auto& strides = a.strides();
        const std::size_t rank = shape.size();
        if (rank < 2) return;
        frames = shape[rank - 2];
        width = shape[rank - 1];
        rowStride = strides[rank - 2];
        columnStride = strides[rank - 1];
        if (frames <= 0 || width <= 0) frames = width = 0;
    }

    void read(std::int64_t t, float* out) const {
        const std::int64_t base = t * rowStride;
        switch (array.dataType()) {
        case MLMultiArrayDataType::float32: {
            const float* p = array.data<float>() + base;
            if (columnStride == 1) {
                std::copy(p, p + width, out);
            } else {
                for (std::int64_t v = 0; v < width; ++v) out[v] = p[v * columnStride];
            }
            break;
        }
        case MLMultiArrayDataType::float16: {
            const coreml::Float16* p = array.data<coreml::Float16>() + base;
            for (std::int64_t v = 0; v < width; ++v) out[v] = coreml::fromHalf(p[v * columnStride]);
            break;
        }
        case MLMultiArrayDataType::float64: {
            const double* p = array.data<double>() + base;
            for (std::int64_t v = 0; v < width; ++v) out[v] = static_cast<float>(p[v * columnStride]);
            break;
        }
        case MLMultiArrayDataType::int32: {
            const std::int32_t* p = array.data<std::int32_t>() + base;
            for (std::int64_t v = 0; v < width; ++v) out[v] = static_cast<float>(p[v * columnStride]);
            break;
        }
        }
    }
};

std::vector<std::vector<float>> allRows(const MLMultiArray& a) { return LogitsArgmax::leadingRows(a, LogitsArgmax::frameCount(a)); }

}  // namespace

float logAddExp(float a, float b) {
    if (a == kNegInf) return b;
    if (b == kNegInf) return a;
    const float m = std::max(a, b);
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

std::string decodeCtcTokenIds(const std::vector<int>& ids, const Vocabulary& vocabulary) {
    std::string joined;
    for (int id : ids) {
        auto it = vocabulary.find(id);
        if (it != vocabulary.end()) joined += it->second;
    }
    std::string text;
    text.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size();) {
        if (joined.compare(i, kWordStart.size(), kWordStart) == 0) {
            text += ' ';
            i += kWordStart.size();
        } else {
            text += joined[i++];
        }
    }
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const Vocabulary& vocabulary, int blankId) {
    std::vector<int> ids;
    ids.reserve(logProbs.size());
    for (const auto& row : logProbs) {
        if (row.empty()) continue;
        ids.push_back(static_cast<int>(argMax(row.data(), row.size())));
    }
    return collapsedText(ids, vocabulary, blankId);
}

std::string ctcGreedyDecode(const MLMultiArray& logProbs, const Vocabulary& vocabulary, int blankId) {
    const RowView view(logProbs);
    const auto ids = LogitsArgmax::argmaxPerFrame(logProbs, view.frames);
    return collapsedText(ids, vocabulary, blankId);
}

namespace {

// Prefixes live in a trie whose nodes are interned by (parent, token), so a
// prefix has one node for the whole search and extending is O(1).
class PrefixTrie {
public:
    PrefixTrie() { nodes_.push_back({-1, -1}); }
    static constexpr int root = 0;

    static std::uint64_t childKey(int parent, int token) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(parent + 1)) << 32) |
               static_cast<std::uint32_t>(token);
    }
    std::uint64_t keyOf(int node) const { return childKey(nodes_[node].parent, nodes_[node].token); }
    int token(int node) const { return nodes_[node].token; }

    int intern(int parent, int token) {
        auto [it, inserted] = index_.try_emplace(childKey(parent, token), static_cast<int>(nodes_.size()));
        if (inserted) nodes_.push_back({parent, token});
        return it->second;
    }

    std::vector<int> prefix(int node) const {
        std::vector<int> out;
        for (int n = node; n != root; n = nodes_[n].parent) out.push_back(nodes_[n].token);
        std::reverse(out.begin(), out.end());
        return out;
    }

private:
    struct Node {
        int parent;
        int token;
    };
    std::vector<Node> nodes_;
    std::unordered_map<std::uint64_t, int> index_;
};

struct Hypothesis {
    int node = PrefixTrie::root;  // valid for beams of the current set
    int parent = -1;              // for new extensions: where the node will hang
    int token = -1;
    float pBlank = kNegInf;
    float pNonBlank = kNegInf;
    float lmScore = 0;
    std::string word;  // the word under construction, pieces joined
    std::optional<std::string> prevWord;

    float total() const { return logAddExp(pBlank, pNonBlank) + lmScore; }
};

// The next frame's beams in insertion order, found by prefix key.
class NextBeams {
public:
    explicit NextBeams(std::size_t expected) {
        beams.reserve(expected);
        index_.reserve(expected * 2);
    }
    // The beam for `key`, and whether it was just made.
    std::pair<Hypothesis*, bool> find(std::uint64_t key) {
        auto [it, inserted] = index_.try_emplace(key, beams.size());
        if (inserted) beams.emplace_back();
        return {&beams[it->second], inserted};
    }
    std::vector<Hypothesis> beams;

private:
    std::unordered_map<std::uint64_t, std::size_t> index_;
};

}  // namespace

std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const Vocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus, int blankId,
                          int tokenCandidates) {
    if (logProbs.empty() || logProbs.front().empty()) return "";
    const std::size_t width = static_cast<std::size_t>(std::max(beamWidth, 0));
    const std::size_t V = logProbs.front().size();

    // Pieces by id, once.
    std::vector<const std::string*> pieces(V, nullptr);
    for (const auto& [id, piece] : vocabulary)
        if (id >= 0 && static_cast<std::uint64_t>(id) < V) pieces[static_cast<std::size_t>(id)] = &piece;
    static const std::string empty;

    std::vector<int> candidateIds;
    candidateIds.reserve(V);
    for (std::size_t c = 0; c < V; ++c)
        if (static_cast<std::int64_t>(c) != blankId) candidateIds.push_back(static_cast<int>(c));
    const std::size_t K = std::min(static_cast<std::size_t>(std::max(tokenCandidates, 0)), candidateIds.size());

    PrefixTrie trie;
    std::vector<Hypothesis> beams(1);
    beams[0].pBlank = 0;

    auto scoreWord = [&](const std::string& word, const std::optional<std::string>& prev) {
        return wordBonus + lmWeight * lm->score(word, prev);
    };

    std::vector<float> row(V);
    std::vector<int> order(candidateIds.size());
    for (const auto& frame : logProbs) {
        const std::size_t n = std::min(frame.size(), V);
        std::copy(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n), row.begin());
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(n), row.end(), kNegInf);
        const float blankScore =
            blankId >= 0 && static_cast<std::size_t>(blankId) < frame.size() ? frame[static_cast<std::size_t>(blankId)]
                                                                            : kNegInf;

        std::copy(candidateIds.begin(), candidateIds.end(), order.begin());
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(K), order.end(), [&](int a, int b) {
            const float x = orderKey(row[static_cast<std::size_t>(a)]), y = orderKey(row[static_cast<std::size_t>(b)]);
            return x > y || (x == y && a < b);
        });

        NextBeams next(beams.size() * (K + 2));
        for (const Hypothesis& beam : beams) {
            const float A = logAddExp(beam.pBlank, beam.pNonBlank);
            const std::uint64_t ownKey = trie.keyOf(beam.node);
            const int last = beam.node == PrefixTrie::root ? -1 : trie.token(beam.node);

            auto addToOwnPrefix = [&](bool blank, float contribution) {
                auto [h, made] = next.find(ownKey);
                if (made) {
                    h->node = beam.node;
                    h->lmScore = beam.lmScore;
                    h->word = beam.word;
                    h->prevWord = beam.prevWord;
                    (blank ? h->pBlank : h->pNonBlank) = contribution;
                } else {
                    float& p = blank ? h->pBlank : h->pNonBlank;
                    p = logAddExp(p, contribution);
                }
                h->node = beam.node;
            };

            addToOwnPrefix(true, blankScore + A);

            for (std::size_t k = 0; k < K; ++k) {
                const int c = order[k];
                const float s = row[static_cast<std::size_t>(c)];
                float contribution;
                if (c == last) {
                    addToOwnPrefix(false, beam.pNonBlank + s);
                    contribution = beam.pBlank + s;
                } else {
                    contribution = A + s;
                }
                auto [h, made] = next.find(PrefixTrie::childKey(beam.node, c));
                if (!made) {
                    h->pNonBlank = logAddExp(h->pNonBlank, contribution);
                    continue;
                }
                h->node = -1;
                h->parent = beam.node;
                h->token = c;
                h->pBlank = kNegInf;
                h->pNonBlank = contribution;
                h->lmScore = beam.lmScore;
                if (!lm) {
                    h->word = beam.word;
                    h->prevWord = beam.prevWord;
                    continue;
                }
                const std::string& piece = pieces[static_cast<std::size_t>(c)] ? *pieces[static_cast<std::size_t>(c)] : empty;
                if (piece.starts_with(kWordStart)) {
                    if (!beam.word.empty()) {
                        h->lmScore += scoreWord(beam.word, beam.prevWord);
                        h->prevWord = beam.word;
                    } else {
                        h->prevWord = beam.prevWord;
                    }
                    h->word = piece.substr(kWordStart.size());
                } else {
                    h->word = beam.word + piece;
                    h->prevWord = beam.prevWord;
                }
            }
        }

        // Stable: equal totals keep their insertion order.
        auto& all = next.beams;
        std::vector<std::size_t> ranked(all.size());
        std::iota(ranked.begin(), ranked.end(), std::size_t{0});
        const std::size_t keep = std::min(width, ranked.size());
        std::vector<float> totals(all.size());
        for (std::size_t i = 0; i < all.size(); ++i) totals[i] = orderKey(all[i].total());
        std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end(),
                          [&](std::size_t a, std::size_t b) {
                              return totals[a] > totals[b] || (totals[a] == totals[b] && a < b);
                          });
        std::vector<Hypothesis> kept;
        kept.reserve(keep);
        for (std::size_t i = 0; i < keep; ++i) {
            Hypothesis h = std::move(all[ranked[i]]);
            if (h.node < 0) h.node = trie.intern(h.parent, h.token);
            kept.push_back(std::move(h));
        }
        beams = std::move(kept);
    }

    if (lm) {
        for (auto& beam : beams)
            if (!beam.word.empty()) beam.lmScore += scoreWord(beam.word, beam.prevWord);
    }
    const Hypothesis* best = nullptr;
    for (const auto& beam : beams)
        if (!best || orderKey(beam.total()) > orderKey(best->total())) best = &beam;
    if (!best) return "";
    return decodeCtcTokenIds(trie.prefix(best->node), vocabulary);
}

std::string ctcBeamSearch(const MLMultiArray& logProbs, const Vocabulary& vocabulary, const ARPALanguageModel* lm,
                          int beamWidth, float lmWeight, float wordBonus, int blankId, int tokenCandidates) {
    return ctcBeamSearch(allRows(logProbs), vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates);
}

namespace LogitsArgmax {

std::int64_t frameCount(const MLMultiArray& logits) { return RowView(logits).frames; }

std::vector<int> argmaxPerFrame(const MLMultiArray& logits, std::int64_t frames) {
    const RowView view(logits);
    const std::int64_t n = std::clamp<std::int64_t>(frames, 0, view.frames);
    std::vector<int> ids;
    ids.reserve(static_cast<std::size_t>(n));
    std::vector<float> row(static_cast<std::size_t>(view.width));
    for (std::int64_t t = 0; t < n; ++t) {
        view.read(t, row.data());
        ids.push_back(static_cast<int>(argMax(row.data(), row.size())));
    }
    return ids;
}

std::vector<std::vector<float>> leadingRows(const MLMultiArray& logits, std::int64_t count) {
    const RowView view(logits);
    const std::int64_t n = std::min(view.frames, count);
    std::vector<std::vector<float>> rows;
    if (n < 1) return rows;
    rows.reserve(static_cast<std::size_t>(n));
    for (std::int64_t t = 0; t < n; ++t) {
        rows.emplace_back(static_cast<std::size_t>(view.width));
        view.read(t, rows.back().data());
    }
    return rows;
}

}  // namespace LogitsArgmax

}  // namespace zov::speech
