// The cue scans: the cue words of a kind read as the language reads them
// alone, pairs of numbers with a cue before or after them, and the one scan
// that reads every cue word before numbers (cuesBeforeNumbers). The words
// themselves are data, in cues.cpp.
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

// Cue words of a kind as written, each read as the language reads it
// alone (an abbreviation said in full: "ca." is "circa").
// `abbreviated`: only those read as abbreviations (which cost what a
// token costs, not what a word costs), else only the others.
F Builder::cueWordsRead(const std::string& kind, bool abbreviated) { return cueWordsRead(std::vector<std::string>{kind}, abbreviated); }

// The words of several kinds as one list.
std::vector<std::string> Builder::cuesOf(const std::vector<std::string>& kinds) {
    std::vector<std::string> all;
    for (const auto& k : kinds)
        for (const auto& w : cueWords(code, k)) all.push_back(w);
    return all;
}

F Builder::cueWordsRead(const std::vector<std::string>& kinds, bool abbreviated) {
    Rows rows;
    std::set<std::string> seen;
    for (const auto& w : cuesOf(kinds)) {
        std::string said = w;
        for (const auto& [written, full] : L.abbreviations)
            if (written == w) said = full;
        if ((said != w) != abbreviated) continue;
        // A word starting a sentence is the same cue ("Rund 900-1100").
        for (const auto& f : abbreviated ? std::vector<std::string>{w} : capitalisedToo({w}))
            if (seen.insert(f).second) rows.emplace_back(f, f == w ? said : f);
    }
    return rows.empty() ? F() : table(rows);
}

// A run of text between numbers without white space between words: no
// digit, Latin letter or double quote; with `clause`, no mark that ends
// a clause either.
F Builder::cjkText(bool clause) { return star(cjkChar(clause)); }

// One character of such a run.
F Builder::cjkChar(bool clause) {
    const F cont = byteIf([](int b) { return b >= 0x80 && b <= 0xBF; });
    const F cjk = without(C({byteIf([](int b) { return b >= 0xE0 && b <= 0xEF; }), cont, cont}),
                          C({acc("\xEF\xBC"), byteIf([](int b) { return b >= 0x90 && b <= 0x99; })}));
    F ch = U({cjk, byteIf([](int b) { return b < 0x80 && !isAsciiDigit(b) && !isLetter(b) && b != '"'; })});
    if (clause) ch = without(optimizeEps(ch), anyOf({"。", "，", "、", "！", "？", "；", ".", ",", "!", "?", ";"}));
    return ch;
}

// A pair of numbers with a cue of `beforeKind` before it or one of
// `afterKind` after it. Without white space between words the cue
// before may stand anywhere in the clause before the numbers
// ("比赛最终以3-1结束"), the one after right after them (or anywhere in
// the clause after them, `afterInClause`); with it, the
// cue before may have a word between ("beat Spain 3-1").
// Several kinds of cue on a side share one path. `beforePair`, where
// given, is what a cue before reaches (only there is it read).
std::vector<F> Builder::aroundCues(const std::vector<std::string>& beforeKind, const std::vector<std::string>& afterKind, const F& pair, float cheaper,
                                   bool afterInClause, const F& beforePair) {
    std::vector<F> paths;
    const F& reached = beforePair.NumStates() > 0 ? beforePair : pair;
    const bool hasBefore = !cuesOf(beforeKind).empty(), hasAfter = !cuesOf(afterKind).empty();
    if (L.cjk) {
        if (hasBefore) cuesBefore.push_back({C({anyOf(cuesOf(beforeKind)), cjkText(true)}), reached, kPathCost - cheaper});
        if (hasAfter)
            paths.push_back(cost(C({pair, nameToken(compact(C({afterInClause ? cjkText(true) : eps(), anyOf(cuesOf(afterKind)), cjkText(false)})))}),
                                 kPathCost - cheaper));
        return paths;
    }
    // A plain word costs kWord: a path holding words costs as much more,
    // so it wins only over the same words read apart.
    constexpr float kWord = 10;
    const F ws = wsDel();
    const F gapWord = C({nameToken(without(anyWord(), C({star(anyByte()), digitF(), star(anyByte())}))), ws});
    // An abbreviation read in full costs a token's cost, 1.
    for (const bool abbreviated : {false, true}) {
        const float cue = abbreviated ? 1 : kWord;
        const F beforeWords = cueWordsRead(beforeKind, abbreviated), afterWords = cueWordsRead(afterKind, abbreviated);
        if (hasBefore && beforeWords.NumStates() > 0) {
            const F then = C({ws, U({eps(), cost(gapWord, kWord)}), reached});
            // Plain words go to the one scan of cue words; abbreviations
            // are rewritten, so they keep a path of their own.
            if (abbreviated) paths.push_back(cost(C({nameToken(beforeWords), then}), kPathCost - cheaper + cue));
            else cuesBefore.push_back({beforeWords, then, kPathCost - cheaper + cue});
        }
        if (hasAfter && afterWords.NumStates() > 0) paths.push_back(cost(C({pair, ws, nameToken(afterWords)}), kPathCost - cheaper + cue));
    }
    return paths;
}

// A cue's path that reads a sentence as the plain path does costs a little
// more, so that the plain path wins such a tie wherever the order of the
// graph's arcs puts the two: the plain path writes a token's tag after its
// first byte, and the writer's spaces between tokens stay with the token
// before.
constexpr float kExitTie = 0.001f;

// The cue words before numbers are read once for every kind of
// cuesBefore: one deterministic loop over the cue words (without white
// space between words, over the text of a clause ending in one), left where a
// kind's cue ends towards that kind's path. Each exit reads a mark of
// its own, outside the byte labels.
void Builder::cuesBeforeNumbers() {
    if (cuesBefore.empty()) return;
    constexpr int kFirstExit = 320;
    if (L.cjk) {
        out.paths.push_back(cjkCueScan(kFirstExit));
        return;
    }
    std::vector<F> marked;
    for (std::size_t k = 0; k < cuesBefore.size(); ++k)
        marked.push_back(C({L.cjk ? cjkText(true) : eps(), cuesBefore[k].text, markKept(kFirstExit + static_cast<int>(k))}));
    Graph g;
    const StateId scan = scanWithExits(g, optimizeEps(U(marked)), kFirstExit, cuesBefore.size(),
                                       [](std::size_t k) { return "exit" + std::to_string(k); });
    embed(g.f, ins(blockOpen("tokens") + fieldOpen("name")), g.node("start"), scan);
    // What follows an exit reads its first byte before it writes: the
    // scan may leave at every character, and an exit no byte follows
    // then costs the search nothing.
    for (std::size_t k = 0; k < cuesBefore.size(); ++k)
        g.edge("exit" + std::to_string(k), delayOutputs(C({ins(std::string(kFieldClose) + kBlockClose), cost(cuesBefore[k].then, cuesBefore[k].weight + kExitTie)})), "end");
    out.paths.push_back(optimizeEps(g.done()));
}

// Without white space between words a cue may stand anywhere in the
// clause. Made deterministic, a scan for cue words anywhere holds, at
// every place inside every cue word, a step for every other character
// that may start another one; here the clause's text is read by one loop
// instead, which at each character may enter the cue words (one
// deterministic tree of them), and a cue word, read, enters a loop of
// its kind over the rest of the clause towards that kind's path. Each
// list of cue words is held once, and the loops are a few states each.
F Builder::cjkCueScan(int firstExit) {
    std::vector<F> marked;
    for (std::size_t k = 0; k < cuesBefore.size(); ++k)
        marked.push_back(C({cuesBefore[k].text, markKept(firstExit + static_cast<int>(k))}));
    Graph g;
    const F text = compact(cjkText(true));
    embed(g.f, ins(blockOpen("tokens") + fieldOpen("name")), g.node("start"), g.node("scan"));
    g.edge("scan", text, "cues");
    const StateId cues = scanWithExits(g, optimizeEps(U(marked)), firstExit, cuesBefore.size(),
                                       [](std::size_t k) { return "exit" + std::to_string(k); });
    g.f.AddArc(g.node("cues"), Arc(0, 0, W::One(), cues));
    for (std::size_t k = 0; k < cuesBefore.size(); ++k)
        g.edge("exit" + std::to_string(k), delayOutputs(C({ins(std::string(kFieldClose) + kBlockClose), cost(cuesBefore[k].then, cuesBefore[k].weight)})), "end");
    return optimizeEps(g.done());
}

}  // namespace zov::textnorm::grammars
