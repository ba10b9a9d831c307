#include "builder.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

namespace zov::textnorm::grammars {

F eps(float w) {
    F f;
    auto s = f.AddState();
    f.SetStart(s);
    f.SetFinal(s, W(w));
    return f;
}

F cross(std::string_view in, std::string_view out, float w) {
    F f;
    auto s = f.AddState();
    f.SetStart(s);
    const std::size_t n = std::max(in.size(), out.size());
    if (n == 0) {
        f.SetFinal(s, W(w));
        return f;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const int il = i < in.size() ? static_cast<unsigned char>(in[i]) : 0;
        const int ol = i < out.size() ? static_cast<unsigned char>(out[i]) : 0;
        auto t = f.AddState();
        f.AddArc(s, Arc(il, ol, i == 0 ? W(w) : W::One(), t));
        s = t;
    }
    f.SetFinal(s, W::One());
    return f;
}

F byteIf(const std::function<bool(int)>& pred) {
    F f;
    auto s = f.AddState(), t = f.AddState();
    f.SetStart(s);
    f.SetFinal(t, W::One());
    for (int b = 1; b < 256; ++b)
        if (pred(b)) f.AddArc(s, Arc(b, b, W::One(), t));
    return f;
}

F delByteIf(const std::function<bool(int)>& pred) {
    F f;
    auto s = f.AddState(), t = f.AddState();
    f.SetStart(s);
    f.SetFinal(t, W::One());
    for (int b = 1; b < 256; ++b)
        if (pred(b)) f.AddArc(s, Arc(b, 0, W::One(), t));
    return f;
}

F U(std::vector<F> parts) {
    if (parts.empty()) {
        F f;
        f.SetStart(f.AddState());
        return f;
    }
    F r = std::move(parts[0]);
    for (std::size_t i = 1; i < parts.size(); ++i) fst::Union(&r, parts[i]);
    return r;
}

F C(std::vector<F> parts) {
    if (parts.empty()) return eps();
    F r = std::move(parts[0]);
    for (std::size_t i = 1; i < parts.size(); ++i) fst::Concat(&r, parts[i]);
    return r;
}

F star(F f) {
    fst::Closure(&f, fst::CLOSURE_STAR);
    return f;
}

F plus(F f) {
    fst::Closure(&f, fst::CLOSURE_PLUS);
    return f;
}

F opt(F f) { return U({std::move(f), eps()}); }

F cost(F f, float w) { return C({std::move(f), eps(w)}); }

F table(const std::vector<std::pair<std::string, std::string>>& rows) {
    F f;
    auto root = f.AddState();
    f.SetStart(root);
    std::vector<std::map<int, StateId>> children(1);
    for (const auto& [in, out] : rows) {
        StateId s = root;
        for (unsigned char b : in) {
            auto& kids = children[static_cast<std::size_t>(s)];
            auto it = kids.find(b);
            if (it == kids.end()) {
                auto t = f.AddState();
                children.emplace_back();
                f.AddArc(s, Arc(b, 0, W::One(), t));
                children[static_cast<std::size_t>(s)][b] = t;
                s = t;
            } else {
                s = it->second;
            }
        }
        if (out.empty()) {
            f.SetFinal(s, W::One());
            continue;
        }
        for (unsigned char b : out) {
            auto t = f.AddState();
            children.emplace_back();
            f.AddArc(s, Arc(0, b, W::One(), t));
            s = t;
        }
        f.SetFinal(s, W::One());
    }
    // Tables are functions, so they determinise; minimising then shares the
    // common endings of the outputs.
    F det;
    fst::Determinize(f, &det);
    if (det.Properties(fst::kError, false)) return f;
    fst::Minimize(&det);
    return det;
}

F anyOf(const std::vector<std::string>& strings) {
    std::vector<F> parts;
    for (const auto& s : strings) parts.push_back(acc(s));
    return U(std::move(parts));
}

F compose(F a, F b) {
    fst::ArcSort(&a, fst::OLabelCompare<Arc>());
    fst::ArcSort(&b, fst::ILabelCompare<Arc>());
    F c;
    fst::Compose(a, b, &c);
    fst::Connect(&c);
    return c;
}

F without(F all, F some) {
    fst::Project(&some, fst::ProjectType::INPUT);
    F d;
    fst::Determinize(optimizeEps(std::move(some)), &d);
    fst::ArcSort(&all, fst::OLabelCompare<Arc>());
    fst::ArcSort(&d, fst::ILabelCompare<Arc>());
    F out;
    fst::Difference(all, d, &out);
    return optimizeEps(out);
}

std::vector<F> withoutSideBySide(const F& all, const F& some) {
    std::set<int> used;
    for (StateId s = 0; s < some.NumStates(); ++s)
        for (fst::ArcIterator<F> it(some, s); !it.Done(); it.Next())
            if (it.Value().ilabel != 0) used.insert(it.Value().ilabel);
    const F ofThose = star(byteIf([&](int b) { return used.count(b) > 0; }));
    return {compact(without(compose(all, ofThose), some)), compact(without(all, ofThose))};
}

F optimizeEps(F f) {
    fst::RmEpsilon(&f);
    fst::Connect(&f);
    return f;
}

F compact(F f) {
    fst::RmEpsilon(&f);
    fst::EncodeMapper<Arc> mapper(fst::kEncodeLabels, fst::ENCODE);
    fst::Encode(&f, &mapper);
    F d;
    fst::Determinize(f, &d);
    if (d.Properties(fst::kError, false)) throw std::runtime_error("grammar does not determinise");
    fst::Minimize(&d);
    fst::Decode(&d, mapper);
    return d;
}

F delayOutputs(F a) {
    a = optimizeEps(std::move(a));
    const StateId start = a.Start();
    if (start == fst::kNoStateId) return a;
    struct Item {
        StateId s;
        std::string out;
        float w;
    };
    // Paths from the start over arcs that read nothing: their outputs and costs.
    std::vector<Item> closure, work{{start, "", 0}};
    while (!work.empty()) {
        Item it = work.back();
        work.pop_back();
        if (it.out.size() > 256 || closure.size() > 20000) return a;  // an output loop: leave as it is
        closure.push_back(it);
        for (fst::ArcIterator<F> ai(a, it.s); !ai.Done(); ai.Next()) {
            const Arc& arc = ai.Value();
            if (arc.ilabel != 0) continue;
            std::string out = it.out;
            if (arc.olabel != 0) out.push_back(static_cast<char>(arc.olabel));
            work.push_back({arc.nextstate, std::move(out), it.w + arc.weight.Value()});
        }
    }
    const StateId s0 = a.AddState();
    auto chain = [&](StateId from, const std::string& out, StateId to, float w) {
        StateId s = from;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const StateId t = (i + 1 == out.size()) ? to : a.AddState();
            a.AddArc(s, Arc(0, static_cast<unsigned char>(out[i]), i == 0 ? W(w) : W::One(), t));
            s = t;
        }
        if (out.empty()) a.AddArc(from, Arc(0, 0, W(w), to));
    };
    for (const auto& it : closure) {
        const W fw = a.Final(it.s);
        if (fw != W::Zero()) {
            const StateId f = a.AddState();
            a.SetFinal(f, W::One());
            chain(s0, it.out, f, it.w + fw.Value());
        }
        std::vector<Arc> arcs;
        for (fst::ArcIterator<F> ai(a, it.s); !ai.Done(); ai.Next())
            if (ai.Value().ilabel != 0) arcs.push_back(ai.Value());
        for (const Arc& arc : arcs) {
            // Read the byte first, then say what the path had said before it.
            std::string out = it.out;
            if (arc.olabel != 0) out.push_back(static_cast<char>(arc.olabel));
            const StateId mid = a.AddState();
            a.AddArc(s0, Arc(arc.ilabel, 0, W(it.w + arc.weight.Value()), mid));
            chain(mid, out, arc.nextstate, 0);
        }
    }
    a.SetStart(s0);
    fst::Connect(&a);
    return a;
}

namespace {

F markArc(int ilabel, int olabel) {
    F f;
    auto s = f.AddState(), t = f.AddState();
    f.SetStart(s);
    f.SetFinal(t, W::One());
    f.AddArc(s, Arc(ilabel, olabel, W::One(), t));
    return f;
}

}  // namespace

F wordEnd() { return markArc(kWordEnd, 0); }
F possessiveEnd() { return markArc(kWordEndPossessive, 0); }
F sentenceEnd() { return markArc(kSentenceEnd, 0); }
F numberStart() { return markArc(kNumberStart, 0); }
F wholeEnd() { return markArc(kWholeEnd, 0); }
F lineEnd() { return markArc(kLineEnd, 0); }
F amountAhead() { return markArc(kAmountAhead, 0); }
F markKept(int mark) { return markArc(mark, mark); }

F afterGluedSeconds() {
    const F cont = byteIf([](int b) { return b >= 0x80 && b <= 0xBF; });
    // A small Latin letter, an accented one, or a letter of a script without
    // capitals (Devanagari: "3.75s-देरी").
    const F small = U({byteIf([](int b) { return b >= 'a' && b <= 'z'; }), C({byteIf([](int b) { return b >= 0xC3 && b <= 0xC9; }), cont}),
                       C({acc("\xE0"), byteIf([](int b) { return b == 0xA4 || b == 0xA5; }), cont})});
    const F rest = star(byteIf([](int b) { return !isAsciiSpace(b) && !isAsciiPunct(b); }));
    return optimizeEps(U({C({acc("-"), small, rest}), acc("'"), acc("\u2019")}));
}

F wordEndFilter() {
    F f;
    enum : StateId { kFree, kLetter, kLatinLead, kMarked, kMarkedE2, kMarkedE280, kTail1, kMarkedC3, kHyphen, kHyphenE3, kMarkedSign,
                     kPossessive, kPossessiveE2, kPossessiveE280, kApostrophe, kApostropheS, kDigit, kEF, kEFBC };
    for (int i = 0; i <= kEFBC; ++i) f.AddState();
    f.SetStart(kFree);
    for (StateId s : {kFree, kLetter, kMarked, kHyphen, kMarkedSign, kPossessive, kApostropheS, kDigit, kEF, kEFBC}) f.SetFinal(s, W::One());
    auto isLetter = [](int b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); };
    auto cont = [](int b) { return b >= 0x80 && b <= 0xBF; };
    // Any byte read in the open: a Latin letter (ASCII, or two bytes from
    // U+00C0 to U+024F) ends in kLetter.
    auto open = [&](StateId from, int b) {
        const StateId to = isLetter(b) ? kLetter : (b >= 0xC3 && b <= 0xC9) ? kLatinLead : isAsciiDigit(b) ? kDigit : b == 0xEF ? kEF : kFree;
        f.AddArc(from, Arc(b, b, W::One(), to));
    };
    // After a digit (ASCII or full-width: EF BC 90..99) no number starts.
    for (int b = 1; b < 256; ++b) {
        open(kDigit, b);
        if (b == 0xBC) f.AddArc(kEF, Arc(b, b, W::One(), kEFBC));
        else if (cont(b)) f.AddArc(kEF, Arc(b, b, W::One(), kFree));
        else open(kEF, b);
        if (b >= 0x90 && b <= 0x99) f.AddArc(kEFBC, Arc(b, b, W::One(), kDigit));
        else if (cont(b)) f.AddArc(kEFBC, Arc(b, b, W::One(), kFree));
        else open(kEFBC, b);
    }
    f.AddArc(kDigit, Arc(0, kWordEnd, W::One(), kMarkedSign));
    for (StateId s : {kFree, kLetter, kMarked, kMarkedSign, kHyphen, kPossessive, kApostropheS}) f.AddArc(s, Arc(0, kNumberStart, W::One(), s));
    for (int b = 1; b < 256; ++b) {
        open(kFree, b);
        open(kLetter, b);
        if (cont(b)) f.AddArc(kLatinLead, Arc(b, b, W::One(), kLetter));
        else open(kLatinLead, b);
        if (cont(b)) f.AddArc(kTail1, Arc(b, b, W::One(), kFree));
        // Just after a marked word end that follows a letter.
        if (!(isLetter(b) || b == '\'' || (b >= 0xC4 && b <= 0xC9) || b == 0xC3 || b == 0xE2 || b == '-')) open(kMarked, b);
        if (b == 0xC3) f.AddArc(kMarked, Arc(b, b, W::One(), kMarkedC3));
        if (b == 0xE2) f.AddArc(kMarked, Arc(b, b, W::One(), kMarkedE2));
        if (b == '-') f.AddArc(kMarked, Arc(b, b, W::One(), kHyphen));
        // After a marked sign ("€", "Mio."): no hyphen and a letter either ("€-Zone").
        if (b == '-') f.AddArc(kMarkedSign, Arc(b, b, W::One(), kHyphen));
        else open(kMarkedSign, b);
        if (b == 0x97 || b == 0xB7) f.AddArc(kMarkedC3, Arc(b, b, W::One(), kFree));  // × ÷
        if (b == 0x80) f.AddArc(kMarkedE2, Arc(b, b, W::One(), kMarkedE280));
        else if (cont(b)) f.AddArc(kMarkedE2, Arc(b, b, W::One(), kTail1));
        if (cont(b) && b != 0x98 && b != 0x99) f.AddArc(kMarkedE280, Arc(b, b, W::One(), kFree));  // not ‘ ’
        // After the mark and a hyphen: no letter of any script (Latin,
        // Indic, kana, CJK, Hangul).
        const bool letterLead = isLetter(b) || (b >= 0xC3 && b <= 0xC9) || b == 0xE0 || (b >= 0xE4 && b <= 0xED);
        if (!letterLead && b != 0xE3) open(kHyphen, b);
        if (b == 0xE3) f.AddArc(kHyphen, Arc(b, b, W::One(), kHyphenE3));
        if (cont(b) && (b < 0x81 || b > 0x83)) f.AddArc(kHyphenE3, Arc(b, b, W::One(), kTail1));
        // After a possessive mark: as after a word end, but "'s" and "’s"
        // may follow, then no letter.
        if (!(isLetter(b) || b == '\'' || (b >= 0xC4 && b <= 0xC9) || b == 0xC3 || b == 0xE2 || b == '-')) open(kPossessive, b);
        if (b == 0xC3) f.AddArc(kPossessive, Arc(b, b, W::One(), kMarkedC3));
        if (b == '-') f.AddArc(kPossessive, Arc(b, b, W::One(), kHyphen));
        if (b == '\'') f.AddArc(kPossessive, Arc(b, b, W::One(), kApostrophe));
        if (b == 0xE2) f.AddArc(kPossessive, Arc(b, b, W::One(), kPossessiveE2));
        if (b == 0x80) f.AddArc(kPossessiveE2, Arc(b, b, W::One(), kPossessiveE280));
        else if (cont(b)) f.AddArc(kPossessiveE2, Arc(b, b, W::One(), kTail1));
        if (b == 0x99) f.AddArc(kPossessiveE280, Arc(b, b, W::One(), kApostrophe));
        else if (cont(b) && b != 0x98) f.AddArc(kPossessiveE280, Arc(b, b, W::One(), kFree));
        if (b == 's') f.AddArc(kApostrophe, Arc(b, b, W::One(), kApostropheS));
        if (!(isLetter(b) || (b >= 0xC3 && b <= 0xC9))) open(kApostropheS, b);
    }
    // A hyphen and a capitalised word after a unit or sign make a compound
    // ("50 €-Schein", "2 km-Lauf"): the unit is read. Not the few words
    // that take a letter before their hyphen ("h-Moll", "W-Lan").
    const StateId hyphenC3 = f.AddState();
    for (int b : {0x84, 0x96, 0x9C}) f.AddArc(hyphenC3, Arc(b, b, W::One(), kLetter));  // Ä Ö Ü
    f.AddArc(kHyphen, Arc(0xC3, 0xC3, W::One(), hyphenC3));
    const std::vector<std::string> notCompounds{"Moll", "Dur", "Lan", "Neck"};
    std::map<std::string, StateId> prefixes;  // a prefix of one of them -> its state
    for (const auto& w : notCompounds)
        for (std::size_t k = 1; k <= w.size(); ++k)
            if (!prefixes.count(w.substr(0, k))) prefixes[w.substr(0, k)] = f.AddState();
    for (int b = 'A'; b <= 'Z'; ++b) {
        const std::string one(1, static_cast<char>(b));
        f.AddArc(kHyphen, Arc(b, b, W::One(), prefixes.count(one) ? prefixes[one] : kLetter));
    }
    for (const auto& [prefix, s] : prefixes) {
        const bool whole = std::find(notCompounds.begin(), notCompounds.end(), prefix) != notCompounds.end();
        if (!whole) f.SetFinal(s, W::One());
        for (int b = 1; b < 256; ++b) {
            auto next = prefixes.find(prefix + static_cast<char>(b));
            if (next != prefixes.end()) f.AddArc(s, Arc(b, b, W::One(), next->second));
            else if (isLetter(b)) f.AddArc(s, Arc(b, b, W::One(), kLetter));
            else if (b >= 0xC3 && b <= 0xC9) f.AddArc(s, Arc(b, b, W::One(), kLatinLead));
            else if (!whole && !cont(b)) open(s, b);  // the word ended: no compound needed
        }
    }
    // A sentence's end: the text ends, or white space and a capital follow
    // (an opening quote or bracket may come before the capital).
    const StateId ended = f.AddState(), space = f.AddState(), spaceC3 = f.AddState();
    f.SetFinal(ended, W::One());
    f.SetFinal(space, W::One());
    f.AddArc(kFree, Arc(0, kSentenceEnd, W::One(), ended));
    for (int b = 1; b < 256; ++b) {
        if (isAsciiSpace(b)) {
            f.AddArc(ended, Arc(b, b, W::One(), space));
            f.AddArc(space, Arc(b, b, W::One(), space));
        }
        if (b >= 'A' && b <= 'Z') f.AddArc(space, Arc(b, b, W::One(), kLetter));
        if (b == '"' || b == '(' || b == '\'' || b == 0xC2 /* ¡ ¿ « */ || b == 0xE2 /* “ „ ‘ */) open(space, b);
        if (b >= 0x80 && b <= 0x9E && b != 0x97) f.AddArc(spaceC3, Arc(b, b, W::One(), kLetter));  // À..Þ
    }
    f.AddArc(space, Arc(0xC3, 0xC3, W::One(), spaceC3));
    // A line's end: spaces or tabs, then a line break or the text's end.
    const StateId lineEnded = f.AddState();
    f.SetFinal(lineEnded, W::One());
    for (StateId s : {kFree, kLetter, kDigit, kMarked, kMarkedSign, kHyphen, kPossessive, kApostropheS})
        f.AddArc(s, Arc(0, kLineEnd, W::One(), lineEnded));
    for (int b : {' ', '\t', '\r'}) f.AddArc(lineEnded, Arc(b, b, W::One(), lineEnded));
    f.AddArc(lineEnded, Arc('\n', '\n', W::One(), kFree));
    // An amount ahead: white space, then a digit or a currency sign ("$",
    // "£", "¥", "€", "₹", full-width forms).
    const StateId amount = f.AddState(), amountSpace = f.AddState(), amountLead2 = f.AddState(), amountLead3 = f.AddState();
    for (StateId s : {kFree, kLetter, kMarkedSign}) f.AddArc(s, Arc(0, kAmountAhead, W::One(), amount));  // "×" reads as a letter
    for (int b : {' ', '\t'}) {
        f.AddArc(amount, Arc(b, b, W::One(), amountSpace));
        f.AddArc(amountSpace, Arc(b, b, W::One(), amountSpace));
    }
    for (int b = '0'; b <= '9'; ++b) f.AddArc(amountSpace, Arc(b, b, W::One(), kDigit));
    f.AddArc(amountSpace, Arc('$', '$', W::One(), kFree));
    f.AddArc(amountSpace, Arc(0xC2, 0xC2, W::One(), amountLead2));
    f.AddArc(amountSpace, Arc(0xE2, 0xE2, W::One(), amountLead3));
    f.AddArc(amountSpace, Arc(0xEF, 0xEF, W::One(), kEF));
    for (int b : {0xA2, 0xA3, 0xA5}) f.AddArc(amountLead2, Arc(b, b, W::One(), kFree));  // ¢ £ ¥
    f.AddArc(amountLead3, Arc(0x82, 0x82, W::One(), kTail1));                            // € ₹ ₩ ₺ ₽ ...
    f.AddArc(kLetter, Arc(0, kWordEndPossessive, W::One(), kPossessive));
    f.AddArc(kFree, Arc(0, kWordEnd, W::One(), kMarkedSign));
    f.AddArc(kMarkedSign, Arc(0, kWordEnd, W::One(), kMarkedSign));
    f.AddArc(kLetter, Arc(0, kWordEnd, W::One(), kMarked));
    f.AddArc(kMarked, Arc(0, kWordEnd, W::One(), kMarked));
    f.AddArc(kHyphen, Arc(0, kWordEnd, W::One(), kHyphen));
    // After a digit, where the number goes on with no decimal part: no
    // digit (ASCII or full-width), nor a full stop or comma and a digit.
    const StateId whole = f.AddState(), wholeSep = f.AddState(), wholeEF = f.AddState(), wholeEFBC = f.AddState();
    f.SetFinal(whole, W::One());
    f.SetFinal(wholeSep, W::One());
    f.AddArc(kDigit, Arc(0, kWholeEnd, W::One(), whole));
    for (int b = 1; b < 256; ++b) {
        if (b == 0xEF) {
            f.AddArc(whole, Arc(b, b, W::One(), wholeEF));
            f.AddArc(wholeSep, Arc(b, b, W::One(), wholeEF));
            continue;
        }
        if (cont(b)) {
            f.AddArc(wholeEF, Arc(b, b, W::One(), b == 0xBC ? wholeEFBC : kFree));
            if (b < 0x90 || b > 0x99) f.AddArc(wholeEFBC, Arc(b, b, W::One(), kFree));
        }
        if (isAsciiDigit(b)) continue;
        if (b == '.' || b == ',') f.AddArc(whole, Arc(b, b, W::One(), wholeSep));
        else open(whole, b);
        open(wholeSep, b);
    }
    return f;
}

void embed(F& dst, const F& src, StateId from, StateId to) {
    if (src.Start() == fst::kNoStateId) return;
    const StateId offset = dst.NumStates();
    for (StateId s = 0; s < src.NumStates(); ++s) dst.AddState();
    for (StateId s = 0; s < src.NumStates(); ++s) {
        for (fst::ArcIterator<F> it(src, s); !it.Done(); it.Next()) {
            Arc a = it.Value();
            a.nextstate += offset;
            dst.AddArc(s + offset, a);
        }
        const W fw = src.Final(s);
        if (fw != W::Zero()) dst.AddArc(s + offset, Arc(0, 0, fw, to));
    }
    dst.AddArc(from, Arc(0, 0, W::One(), src.Start() + offset));
}

Size sizeOf(const F& f) {
    Size z;
    z.states = f.NumStates();
    for (StateId s = 0; s < f.NumStates(); ++s) z.arcs += static_cast<long long>(f.NumArcs(s));
    return z;
}

bool isAsciiDigit(int b) { return b >= '0' && b <= '9'; }
bool isAsciiSpace(int b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }
bool isAsciiPunct(int b) {
    return (b >= 0x21 && b <= 0x2F) || (b >= 0x3A && b <= 0x40) || (b >= 0x5B && b <= 0x60) ||
           (b >= 0x7B && b <= 0x7E);
}

namespace {

template <class T>
void put(std::string& out, T v) {
    char buf[sizeof(T)];
    std::memcpy(buf, &v, sizeof(T));
    out.append(buf, sizeof(T));
}

void putString(std::string& out, std::string_view s) {
    put<std::int32_t>(out, static_cast<std::int32_t>(s.size()));
    out.append(s);
}

}  // namespace

std::string serialise(const F& input) {
    F f(input);
    fst::ArcSort(&f, fst::ILabelCompare<Arc>());
    const std::uint64_t props = f.Properties(fst::kFstProperties, true) & ~fst::kError;
    std::string out;
    put<std::int32_t>(out, 2125659606);
    putString(out, "vector");
    putString(out, "standard");
    put<std::int32_t>(out, 2);
    put<std::int32_t>(out, 0);
    put<std::uint64_t>(out, props);
    put<std::int64_t>(out, f.Start());
    put<std::int64_t>(out, f.NumStates());
    put<std::int64_t>(out, 0);
    for (StateId s = 0; s < f.NumStates(); ++s) {
        put<float>(out, f.Final(s).Value());
        put<std::int64_t>(out, static_cast<std::int64_t>(f.NumArcs(s)));
        for (fst::ArcIterator<F> it(f, s); !it.Done(); it.Next()) {
            const Arc& a = it.Value();
            if (a.ilabel < 0 || a.ilabel > 255 || a.olabel < 0 || a.olabel > 255)
                throw std::runtime_error("grammar label outside the byte range");
            put<std::int32_t>(out, a.ilabel);
            put<std::int32_t>(out, a.olabel);
            put<float>(out, a.weight.Value());
            put<std::int32_t>(out, a.nextstate);
        }
    }
    return out;
}

}  // namespace zov::textnorm::grammars
