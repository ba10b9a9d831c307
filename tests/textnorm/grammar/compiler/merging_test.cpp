// Merging states keeps every path of a transducer, arc by arc, and merges
// only states that cannot be told apart.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "textnorm/grammar/compiler/merging.hpp"

namespace zov::textnorm::grammars {
namespace {

struct Edge {
    int from, ilabel, olabel;
    float weight;
    int to;
};

// A transducer of `states` states, 0 the start, with the final weights given
// (state, weight) and the arcs in the order given.
F make(int states, const std::vector<std::pair<int, float>>& finals, const std::vector<Edge>& edges) {
    F f;
    for (int s = 0; s < states; ++s) f.AddState();
    f.SetStart(0);
    for (const auto& [s, w] : finals) f.SetFinal(s, W(w));
    for (const Edge& e : edges) f.AddArc(e.from, Arc(e.ilabel, e.olabel, W(e.weight), e.to));
    return f;
}

// Every path from the start to a final state of at most `steps` arcs: its
// arcs' labels and weights, then its final weight.
std::set<std::vector<float>> paths(const F& f, int steps) {
    std::set<std::vector<float>> out;
    std::vector<float> path;
    auto walk = [&](auto&& self, StateId s, int left) -> void {
        const float final = f.Final(s).Value();
        if (final != W::Zero().Value()) {
            path.push_back(final);
            out.insert(path);
            path.pop_back();
        }
        if (left == 0) return;
        for (fst::ArcIterator<F> it(f, s); !it.Done(); it.Next()) {
            const Arc& a = it.Value();
            path.insert(path.end(), {static_cast<float>(a.ilabel), static_cast<float>(a.olabel), a.weight.Value()});
            self(self, a.nextstate, left - 1);
            path.resize(path.size() - 3);
        }
    };
    walk(walk, f.Start(), steps);
    return out;
}

struct Case {
    const char* name;
    F fst;
    int pastStates, futureStates;  // states after each merge
};

TEST(GrammarStateMerging, KeepsEveryPathAndMergesOnlyLikeStates) {
    const int a = 'a', b = 'b', c = 'c', x = 'x', y = 'y';
    const std::vector<Case> cases = {
        // Two arcs alike from the start: their targets differ only after them.
        {"same past", make(5, {{3, 0}, {4, 0}}, {{0, a, x, 1, 1}, {0, a, x, 1, 2}, {1, b, 0, 0, 3}, {2, c, 0, 0, 4}}), 4, 3},
        // Alike but for the final weight of their targets.
        {"final weights", make(3, {{1, 0}, {2, 1.5f}}, {{0, a, x, 0, 1}, {0, a, x, 0, 2}}), 3, 3},
        // Alike but for the weight, or the output, of the arc into them.
        {"weights", make(4, {{3, 0}}, {{0, a, x, 1, 1}, {0, a, x, 2, 2}, {1, b, 0, 0, 3}, {2, c, 0, 0, 3}}), 4, 4},
        {"outputs", make(4, {{3, 0}}, {{0, a, x, 0, 1}, {0, a, y, 0, 2}, {1, b, 0, 0, 3}, {2, c, 0, 0, 3}}), 4, 4},
        // The start entered as another state is, but also reached by no arc.
        {"start", make(3, {{2, 0}}, {{0, a, 0, 0, 0}, {0, a, 0, 0, 1}, {1, b, 0, 0, 2}}), 3, 3},
        // Arcs that read or write nothing, a cycle, and tails alike.
        {"cycle and tails", make(6, {{5, 0}}, {{0, 0, x, 0, 1}, {0, 0, x, 0, 2}, {1, a, 0, -1, 1}, {2, a, 0, -1, 2},
                                               {1, b, y, 0, 3}, {2, c, y, 0, 4}, {3, 0, 0, 0.5f, 5}, {4, 0, 0, 0.5f, 5}}),
         5, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto before = paths(k.fst, 6);
        ASSERT_FALSE(before.empty());
        const F pasts = mergeSamePasts(k.fst);
        EXPECT_EQ(paths(pasts, 6), before);
        EXPECT_EQ(pasts.NumStates(), k.pastStates);
        const F futures = mergeSameFutures(pasts);
        EXPECT_EQ(paths(futures, 6), before);
        EXPECT_EQ(futures.NumStates(), k.futureStates);
    }
}

}  // namespace
}  // namespace zov::textnorm::grammars
