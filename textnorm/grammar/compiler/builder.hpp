// A small vocabulary for writing grammars over OpenFst: byte-level
// acceptors and rewrites, union, concatenation, closure, weights and
// composition. Every label is one byte of UTF-8 text; 0 is epsilon.
#pragma once

#include <fst/arcsort.h>
#include <fst/closure.h>
#include <fst/compose.h>
#include <fst/concat.h>
#include <fst/connect.h>
#include <fst/determinize.h>
#include <fst/difference.h>
#include <fst/encode.h>
#include <fst/minimize.h>
#include <fst/project.h>
#include <fst/rmepsilon.h>
#include <fst/union.h>
#include <fst/vector-fst.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zov::textnorm::grammars {

using F = fst::StdVectorFst;
using Arc = fst::StdArc;
using W = fst::TropicalWeight;
using StateId = Arc::StateId;

// Accepts the empty string only (with cost `w`).
F eps(float w = 0);
// Rewrites `in` to `out`, byte by byte, with cost `w`.
F cross(std::string_view in, std::string_view out, float w = 0);
inline F acc(std::string_view s) { return cross(s, s); }
inline F ins(std::string_view s) { return cross("", s); }
inline F del(std::string_view s) { return cross(s, ""); }

// One byte for which `pred` holds, kept (or deleted).
F byteIf(const std::function<bool(int)>& pred);
F delByteIf(const std::function<bool(int)>& pred);

F U(std::vector<F> parts);  // union
F C(std::vector<F> parts);  // concatenation
F star(F f);
F plus(F f);
F opt(F f);
F cost(F f, float w);  // adds `w` to every path

// A finite rewrite table, built as a trie over the inputs.
F table(const std::vector<std::pair<std::string, std::string>>& rows);
// Alternatives that each accept one of `strings` unchanged.
F anyOf(const std::vector<std::string>& strings);

F compose(F a, F b);
// The strings `all` (an acceptor) accepts that are no input of `some`.
F without(F all, F some);
// The same strings, as graphs to stand side by side: those of `all`
// written only in bytes that `some` uses, but those of `some`, and those
// with any other byte. Where `some` is a list of words over few letters and
// `all` any word over many, one graph would give each prefix of the list
// an arc for every letter; the first of these gives it one for each of the
// list's letters, the second holds a few states.
std::vector<F> withoutSideBySide(const F& all, const F& some);
F optimizeEps(F f);  // epsilon removal, then trimming
// The same transduction with fewer states: each (input, output) label pair
// taken as one symbol, determinised and minimised. For finite transducers.
F compact(F f);
// The same transduction, but from the start each path reads its first byte
// before it writes anything: applied to a text, only the paths that match
// its first byte spell out their output.
F delayOutputs(F f);

// Where a unit, currency, suffix or roman numeral ends, a piece of grammar
// reads this mark (a label outside the byte range), and classify is then
// composed with wordEndFilter(), which puts the mark only where the text's
// letters end a word: not before a Latin letter, an apostrophe, or a hyphen
// and a letter of any script. "3 l'an" is no litre, "5 t-shirts" no tonne.
// After a sign that is no letter ("€", "Mio.") only the hyphen and letter
// count: "€-Zone" is a word.
constexpr int kWordEnd = 256;
F wordEnd();     // reads the mark, writes nothing
// The same, but a possessive "'s" may follow ("Henry VIII's").
constexpr int kWordEndPossessive = 257;
F possessiveEnd();
// Where a reading keeps a full stop that ends a sentence ("5 a.m. Wake
// up!"), it reads this mark after the stop: the filter puts it only where
// the text ends there or goes on, after white space, with a capital letter.
constexpr int kSentenceEnd = 258;
F sentenceEnd();
// Read before a number that must not continue another ("990s" in "1990s"
// where words are not spaced): the filter puts it only after a non-digit.
constexpr int kNumberStart = 259;
F numberStart();
// Read after a number that no decimal part may continue ("4,5/5" but not
// "4,5/5,5"): the filter puts it only after a digit, where no full stop
// or comma and a digit follow.
constexpr int kWholeEnd = 260;
F wholeEnd();
// Read where a line ends: the filter puts it only where white space up to a
// line break or the text's end follows ("Sa 9.00-13.00" closing a list).
constexpr int kLineEnd = 261;
F lineEnd();
// Read after a sign that stands before an amount ("= £5.25", "@ 2,50 €"):
// the filter puts it only where white space and then a digit or a
// currency sign follow.
constexpr int kAmountAhead = 262;
F amountAhead();
// What may follow the glued "s" of a decimal's seconds where the filter
// puts no word end: a hyphen and a word that starts with a small letter
// ("2.5s-delay", "2,5s-lang") or a closing apostrophe ("took 2.5s'").
// Kept as written, as the text of a name.
F afterGluedSeconds();
F markKept(int mark = kWordEnd);  // reads and writes a mark (for acceptors composed with classify pieces)
F wordEndFilter();

// Copies `src` into `dst`, entered from `from` by an epsilon arc and left
// from each of its final states to `to` (carrying the final weight).
void embed(F& dst, const F& src, StateId from, StateId to);

// Predicates over bytes.
bool isAsciiDigit(int b);
bool isAsciiSpace(int b);   // space, tab, newline, CR, FF, VT
bool isAsciiPunct(int b);   // the 32 ASCII punctuation marks

// States and arcs of a transducer, for the size report.
struct Size {
    long long states = 0, arcs = 0;
};
Size sizeOf(const F& f);

// Grammar parts that remember which rule made them (the function that
// added each), so that the compiler can say what each rule costs.
class Parts {
public:
    Parts() = default;
    Parts(std::vector<F> fs, const char* rule = __builtin_FUNCTION()) {
        for (auto& f : fs) push_back(std::move(f), rule);
    }
    Parts(std::initializer_list<F> fs, const char* rule = __builtin_FUNCTION()) {
        for (const auto& f : fs) push_back(f, rule);
    }
    void push_back(F f, const char* rule = __builtin_FUNCTION()) {
        items_.push_back(std::move(f));
        rules_.emplace_back(rule);
    }
    void append(const Parts& other) {
        items_.insert(items_.end(), other.items_.begin(), other.items_.end());
        rules_.insert(rules_.end(), other.rules_.begin(), other.rules_.end());
    }
    operator const std::vector<F>&() const { return items_; }
    std::vector<F>::const_iterator begin() const { return items_.begin(); }
    std::vector<F>::const_iterator end() const { return items_.end(); }
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    const F& operator[](std::size_t i) const { return items_[i]; }
    const std::string& rule(std::size_t i) const { return rules_[i]; }

private:
    std::vector<F> items_;
    std::vector<std::string> rules_;
};

// The binary vector form with byte labels, arcs sorted by input label, and
// the arc count field written as 0.
std::string serialise(const F& f);

}  // namespace zov::textnorm::grammars
