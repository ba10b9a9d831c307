#include "merging.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace zov::textnorm::grammars {

namespace {

std::int64_t weightBits(const W& w) {
    std::int32_t b;
    const float v = w.Value();
    std::memcpy(&b, &v, sizeof b);
    return static_cast<std::int64_t>(b);
}

// One step between states, for telling classes of states apart: its labels
// and weight, and the state at its other end.
struct Step {
    std::int64_t ilabel, olabel, weight;
    StateId other;
};

// Refines the classes `cls` of the states (numbered from 0) until no class
// splits: two states stay in one class when they were in one class and
// their steps (`steps[at[s]]` to `steps[at[s + 1]]` for state s), taken as a
// set of labels, weight and the class at the other end, are the same.
// Returns how many classes there are, numbered in the order of their first
// state. Each round's signatures lie in one buffer, found again through an
// open table of states: a map keyed by a vector per state would allocate
// for every state in every round.
std::size_t refineClasses(const std::vector<std::size_t>& at, const std::vector<Step>& steps, std::vector<std::int64_t>& cls) {
    const std::size_t n = cls.size();
    std::vector<std::int64_t> sig;
    std::vector<std::size_t> from(n + 1);
    std::vector<std::uint64_t> hash(n);
    std::vector<std::int64_t> next(n);
    std::vector<std::array<std::int64_t, 4>> here;
    std::size_t size = 1;
    while (size < 2 * n) size *= 2;
    std::vector<std::int64_t> table(size);
    auto same = [&](std::size_t x, std::size_t y) {
        return hash[x] == hash[y] && from[x + 1] - from[x] == from[y + 1] - from[y] &&
               std::equal(sig.begin() + static_cast<std::ptrdiff_t>(from[x]), sig.begin() + static_cast<std::ptrdiff_t>(from[x + 1]),
                          sig.begin() + static_cast<std::ptrdiff_t>(from[y]));
    };
    std::size_t classes = 0;
    for (;;) {
        sig.clear();
        for (std::size_t s = 0; s < n; ++s) {
            here.clear();
            for (std::size_t k = at[s]; k < at[s + 1]; ++k) {
                const Step& e = steps[k];
                here.push_back({e.ilabel, e.olabel, e.weight, cls[static_cast<std::size_t>(e.other)]});
            }
            std::sort(here.begin(), here.end());
            here.erase(std::unique(here.begin(), here.end()), here.end());
            from[s] = sig.size();
            sig.push_back(cls[s]);
            for (const auto& e : here) sig.insert(sig.end(), e.begin(), e.end());
            std::uint64_t h = 1469598103934665603ull;
            for (std::size_t k = from[s]; k < sig.size(); ++k) h = (h ^ static_cast<std::uint64_t>(sig[k])) * 1099511628211ull;
            hash[s] = h ^ (h >> 29);
        }
        from[n] = sig.size();
        std::fill(table.begin(), table.end(), -1);
        std::size_t count = 0;
        for (std::size_t s = 0; s < n; ++s) {
            for (std::size_t i = hash[s] & (size - 1);; i = (i + 1) & (size - 1)) {
                if (table[i] < 0) {
                    table[i] = static_cast<std::int64_t>(s);
                    next[s] = static_cast<std::int64_t>(count++);
                    break;
                }
                const auto t = static_cast<std::size_t>(table[i]);
                if (same(s, t)) {
                    next[s] = next[t];
                    break;
                }
            }
        }
        cls.swap(next);
        if (count == classes) return count;
        classes = count;
    }
}

}  // namespace

// States with the same past (entered by arcs of the same labels and weights
// from states with the same past, both the start or neither) and the same
// final weight become one state with the arcs of all of them: every path
// from the start into one of them is a path into each, so no path is added
// or lost. Alternatives that begin alike (a tag's opening, a number's first
// digits) are then stored once, and the search, which reaches all such
// states together at the same cost, holds one node for them, not several.
// The first of them in order stands for them, with its own arcs first.
F mergeSamePasts(const F& f) {
    const StateId n = f.NumStates();
    if (n == 0) return f;
    const auto count = static_cast<std::size_t>(n);
    std::vector<std::size_t> at(count + 1, 0);
    for (StateId s = 0; s < n; ++s)
        for (fst::ArcIterator<F> it(f, s); !it.Done(); it.Next()) ++at[static_cast<std::size_t>(it.Value().nextstate) + 1];
    for (std::size_t s = 0; s < count; ++s) at[s + 1] += at[s];
    std::vector<Step> steps(at[count]);
    {
        std::vector<std::size_t> fill(at.begin(), at.end() - 1);
        for (StateId s = 0; s < n; ++s)
            for (fst::ArcIterator<F> it(f, s); !it.Done(); it.Next()) {
                const Arc& a = it.Value();
                steps[fill[static_cast<std::size_t>(a.nextstate)]++] = {a.ilabel, a.olabel, weightBits(a.weight), s};
            }
    }
    std::vector<std::int64_t> cls(count);
    {
        std::map<std::pair<bool, float>, std::int64_t> byFinal;
        for (StateId s = 0; s < n; ++s)
            cls[static_cast<std::size_t>(s)] =
                byFinal.emplace(std::pair{s == f.Start(), f.Final(s).Value()}, byFinal.size()).first->second;
    }
    const std::size_t classes = refineClasses(at, steps, cls);
    if (classes == count) return f;
    std::vector<StateId> newId(classes, fst::kNoStateId);
    F out;
    for (StateId s = 0; s < n; ++s) {
        const auto c = static_cast<std::size_t>(cls[static_cast<std::size_t>(s)]);
        if (newId[c] == fst::kNoStateId) {
            newId[c] = out.AddState();
            out.SetFinal(newId[c], f.Final(s));
        }
    }
    std::vector<std::set<std::array<std::int64_t, 4>>> seenAt(classes);
    for (StateId s = 0; s < n; ++s) {
        const StateId to = newId[static_cast<std::size_t>(cls[static_cast<std::size_t>(s)])];
        auto& seenHere = seenAt[static_cast<std::size_t>(to)];
        for (fst::ArcIterator<F> it(f, s); !it.Done(); it.Next()) {
            Arc a = it.Value();
            a.nextstate = newId[static_cast<std::size_t>(cls[static_cast<std::size_t>(a.nextstate)])];
            if (seenHere.insert({a.ilabel, a.olabel, weightBits(a.weight), a.nextstate}).second) out.AddArc(to, a);
        }
    }
    out.SetStart(newId[static_cast<std::size_t>(cls[static_cast<std::size_t>(f.Start())])]);
    return out;
}

// States with the same future (the same final weight, and arcs of the same
// labels and weights to states with the same future) become one state, so a
// tail that many paths share (a number's words, a tag's closing) is stored
// once. Every path keeps its labels and weights step by step. The classes
// of states are refined until none splits.
F mergeSameFutures(const F& f) {
    const StateId n = f.NumStates();
    if (n == 0) return f;
    const auto count = static_cast<std::size_t>(n);
    std::vector<std::size_t> at(count + 1, 0);
    std::vector<Step> steps;
    for (StateId s = 0; s < n; ++s) {
        at[static_cast<std::size_t>(s)] = steps.size();
        for (fst::ArcIterator<F> it(f, s); !it.Done(); it.Next()) {
            const Arc& a = it.Value();
            steps.push_back({a.ilabel, a.olabel, weightBits(a.weight), a.nextstate});
        }
    }
    at[count] = steps.size();
    std::vector<std::int64_t> cls(count);
    {
        std::map<float, std::int64_t> byFinal;
        for (StateId s = 0; s < n; ++s) cls[static_cast<std::size_t>(s)] = byFinal.emplace(f.Final(s).Value(), byFinal.size()).first->second;
    }
    const std::size_t classes = refineClasses(at, steps, cls);
    // One state per class, numbered in the order of its first state, with
    // the arcs of that state.
    std::vector<StateId> rep(classes, fst::kNoStateId), newId(classes, fst::kNoStateId);
    F out;
    for (StateId s = 0; s < n; ++s) {
        const auto c = static_cast<std::size_t>(cls[static_cast<std::size_t>(s)]);
        if (rep[c] == fst::kNoStateId) {
            rep[c] = s;
            newId[c] = out.AddState();
        }
    }
    for (std::size_t c = 0; c < classes; ++c) {
        const StateId s = rep[c];
        out.SetFinal(newId[c], f.Final(s));
        std::set<std::array<std::int64_t, 4>> seen;
        for (fst::ArcIterator<F> it(f, s); !it.Done(); it.Next()) {
            Arc a = it.Value();
            a.nextstate = newId[static_cast<std::size_t>(cls[static_cast<std::size_t>(a.nextstate)])];
            if (seen.insert({a.ilabel, a.olabel, weightBits(a.weight), a.nextstate}).second) out.AddArc(newId[c], a);
        }
    }
    out.SetStart(newId[static_cast<std::size_t>(cls[static_cast<std::size_t>(f.Start())])]);
    return out;
}

}  // namespace zov::textnorm::grammars
