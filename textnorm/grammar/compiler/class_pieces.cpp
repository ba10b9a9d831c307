// The pieces every rule of the classes beyond plain numbers uses (see
// class_pieces.hpp).
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

F numeralsOf(const F& reader) {
    F a = reader;
    fst::Project(&a, fst::ProjectType::INPUT);
    fst::RmEpsilon(&a);
    F d;
    fst::Determinize(a, &d);
    fst::Minimize(&d);
    return d;
}

bool isLetter(int b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
bool isUpper(int b) { return b >= 'A' && b <= 'Z'; }
bool isAlnum(int b) { return isLetter(b) || isAsciiDigit(b); }

F anyByte() { return byteIf([](int) { return true; }); }
F digitF() { return byteIf(isAsciiDigit); }
F nonzeroF() { return byteIf([](int b) { return b >= '1' && b <= '9'; }); }
F letterF() { return byteIf(isLetter); }

F repeat(const F& x, int lo, int hi) {
    std::vector<F> forms;
    for (int k = lo; k <= hi; ++k) forms.push_back(C(std::vector<F>(static_cast<std::size_t>(k), x)));
    return optimizeEps(U(std::move(forms)));
}

std::string num(int n, bool pad) { return (pad && n < 10 ? "0" : "") + std::to_string(n); }

// The numbers lo..hi as written, with a leading zero allowed below 10
// when `pad`, rewritten to `out(n)`.
F numberTable(int lo, int hi, bool pad, const std::function<std::string(int)>& out) {
    Rows rows;
    for (int n = lo; n <= hi; ++n) {
        rows.emplace_back(num(n), out(n));
        if (pad && n < 10) rows.emplace_back(num(n, true), out(n));
    }
    return table(rows);
}
F numbersIn(int lo, int hi, bool pad) {
    return numeralsOf(numberTable(lo, hi, pad, [](int) { return std::string(); }));
}

// White space between the chunks of one class, kept as one space or dropped.
F wsDel() { return plus(delByteIf(isAsciiSpace)); }
F wsOne() { return C({del(" "), star(delByteIf(isAsciiSpace)), ins(" ")}); }
// The room a writer leaves between a number and its unit or sign.
F gap() { return opt(del(" ")); }
F rangeDash(bool cjk) {
    std::vector<F> dash{del("-"), del("–"), del(" - "), del(" – ")};
    if (cjk)
        for (const char* x : {"〜", "~", "～"}) dash.push_back(del(x));
    return U(dash);
}

// A word a name can be: a capital letter then letters (any script).
F capitalisedWord() {
    F initial = U({byteIf(isUpper), anyOf({"É", "À", "Á", "Ó", "Ú", "Í", "Ñ", "Ä", "Ö", "Ü", "Ç"})});
    F rest = star(U({letterF(), byteIf([](int b) { return b >= 0x80; })}));
    return C({initial, rest});
}
F anyWord() {
    return plus(byteIf([](int b) { return !isAsciiSpace(b) && !isAsciiPunct(b); }));
}

F nameToken(F value) { return token(field("name", std::move(value))); }

// German letters of one case, for words built from cue lists.
F germanLower() { return U({byteIf([](int b) { return b >= 'a' && b <= 'z'; }), anyOf({"ä", "ö", "ü", "ß"})}); }
F germanUpper() { return U({byteIf(isUpper), anyOf({"Ä", "Ö", "Ü"})}); }

// A German word with its first letter, or all letters, in the other case.
std::string germanCase(const std::string& w, bool upper, bool all) {
    static const std::vector<std::pair<std::string, std::string>> umlauts{{"ä", "Ä"}, {"ö", "Ö"}, {"ü", "Ü"}};
    std::string out;
    for (std::size_t i = 0; i < w.size();) {
        const bool first = i == 0;
        bool done = false;
        for (const auto& [lo, up] : umlauts) {
            const std::string& from = upper ? lo : up;
            if (w.compare(i, from.size(), from) == 0) {
                out += (first || all) ? (upper ? up : lo) : from;
                i += from.size();
                done = true;
                break;
            }
        }
        if (done) continue;
        const char c = w[i++];
        const bool change = first || all;
        out += change && upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A')
               : change && !upper && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a')
                                                          : c;
    }
    return out;
}

// The ways a writer spells a cue word: as listed, starting a sentence or
// not, and in capitals ("nach", "Nach", "NACH"; "Pause", "pause").
std::vector<std::string> germanSpellings(const std::vector<std::string>& words, const std::vector<std::string>& endings) {
    std::set<std::string> out;
    for (const auto& w : words)
        for (const auto& e : endings)
            for (const auto& f : {w + e, germanCase(w + e, true, false), germanCase(w + e, false, false), germanCase(w + e, true, true)})
                out.insert(f);
    return {out.begin(), out.end()};
}
F cardinalToken(const F& numerals) { return token(block("cardinal", field("integer", numerals))); }

// A reader of a few digits as one deterministic graph: its words are
// written once the digits are read, so a path that starts at every number
// holds one reading of it, not one per length it may still have.
F readOnce(const F& reader) {
    F d;
    fst::Determinize(optimizeEps(reader), &d);
    return d.Properties(fst::kError, false) ? reader : d;
}

// A union of scans, each ending in a mark of its own (`firstExit` plus
// its index), as one deterministic, minimised graph added to `g`: a mark
// becomes a step that reads nothing towards `g`'s node `exitNode(k)`, so a
// character that may start several scans is read once. Returns the scan's
// start in `g`.
StateId scanWithExits(Graph& g, const F& scans, int firstExit, std::size_t exits,
                      const std::function<std::string(std::size_t)>& exitNode) {
    F dfa;
    fst::Determinize(scans, &dfa);
    fst::Minimize(&dfa);
    std::vector<StateId> at(static_cast<std::size_t>(dfa.NumStates()));
    for (auto& s : at) s = g.f.AddState();
    for (StateId q = 0; q < dfa.NumStates(); ++q)
        for (fst::ArcIterator<F> it(dfa, q); !it.Done(); it.Next()) {
            const Arc& a = it.Value();
            const int k = a.ilabel - firstExit;
            if (k >= 0 && k < static_cast<int>(exits))
                g.f.AddArc(at[static_cast<std::size_t>(q)], Arc(0, 0, W::One(), g.node(exitNode(static_cast<std::size_t>(k)))));
            else
                g.f.AddArc(at[static_cast<std::size_t>(q)], Arc(a.ilabel, a.olabel, a.weight, at[static_cast<std::size_t>(a.nextstate)]));
        }
    return at[static_cast<std::size_t>(dfa.Start())];
}

F vopen(const std::string& key) { return C({del(key), spaces(), del("{"), spaces()}); }
F vclose() { return C({opt(vflag()), spaces(), del("}"), spaces()}); }

// The spellings of a list of cue words, as written and capitalised.
std::vector<std::string> Builder::capitalisedToo(const std::vector<std::string>& words) {
    std::vector<std::string> all;
    for (const auto& w : words) {
        all.push_back(w);
        if (w[0] >= 'a' && w[0] <= 'z') all.push_back(static_cast<char>(w[0] - 'a' + 'A') + w.substr(1));
    }
    return all;
}

std::string capitalised(std::string s) {
    s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

// Case variants a writer uses for an English word: lower, Capitalised, UPPER.
std::vector<std::string> caseForms(const std::string& lower) {
    std::string upper = lower;
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return {lower, capitalised(lower), upper};
}

}  // namespace zov::textnorm::grammars
