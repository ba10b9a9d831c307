// Sentence structure shared by every language, the plain number tags, and
// the assembly of each language's grammars.
//
// Classify reads a sentence as chunks separated by white space; a chunk is
// semiotic tokens (numbers, money, dates, ...) or plain words, with
// punctuation marks as tokens of their own between them. Costs choose among
// analyses: a plain word costs 10, a mark 1, any semiotic token 1, so a
// reading as one semiotic token wins over a split into words and marks.
#include "grammars.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_map>

#include "class_pieces.hpp"
#include "merging.hpp"
#include "nouns.hpp"

namespace zov::textnorm::grammars {

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

constexpr float kWordCost = 10;

// One UTF-8 character (loosely: a lead byte and its continuation bytes) whose
// ASCII form satisfies `ascii` and that is none of `excluded`.
F character(const std::function<bool(int)>& ascii, const std::vector<std::string>& excluded) {
    const F cont = byteIf([](int b) { return b >= 0x80 && b <= 0xBF; });
    F any = U({byteIf([&](int b) { return b < 0x80 && ascii(b); }),
               C({byteIf([](int b) { return b >= 0xC2 && b <= 0xDF; }), cont}),
               C({byteIf([](int b) { return b >= 0xE0 && b <= 0xEF; }), cont, cont}),
               C({byteIf([](int b) { return b >= 0xF0 && b <= 0xF4; }), cont, cont, cont})});
    if (excluded.empty()) return optimizeEps(any);
    F a = optimizeEps(any);
    F bad = optimizeEps(anyOf(excluded));
    F badDet;
    fst::Determinize(bad, &badDet);
    fst::ArcSort(&a, fst::OLabelCompare<Arc>());
    fst::ArcSort(&badDet, fst::ILabelCompare<Arc>());
    F out;
    fst::Difference(a, badDet, &out);
    return optimizeEps(out);
}

F whiteByte() { return delByteIf(isAsciiSpace); }

struct Language {
    std::string code;
    NumberReader numbers;
    bool cjk = false;
    std::string minus, point;
    F decimalSeparator;                      // the usual one
    std::optional<F> otherDecimalSeparator;  // accepted at a small extra cost
    std::vector<std::string> extraMarks;  // non-ASCII marks read as punctuation
    Parts classes;   // extra classify token bodies
    Parts paths;     // classify paths writing whole tokens blocks
    Parts openings;  // such paths that only open the text
    Parts verbalizers;  // their verbalize bodies
    // Numerals longer than the cardinal reader names, as a plain number
    // only: other classes leave them, so that few readings of a long run
    // stay open to its end. Empty when the language has none.
    F longRuns;

    void add(const ClassGrammars& g) {
        classes.append(g.tokens);
        paths.append(g.paths);
        openings.append(g.openings);
        verbalizers.append(g.verbalizers);
    }
};

// A numeral with leading zeros ("007") is read digit by digit.
void readLeadingZeros(NumberReader& n) {
    F digits = n.digit;
    fst::Project(&digits, fst::ProjectType::INPUT);
    F zero = compose(n.digit, acc("0"));
    fst::Project(&zero, fst::ProjectType::INPUT);
    n.cardinal = compact(U({n.cardinal, compose(C({zero, plus(digits)}), n.fraction)}));
}

// A numeral longer than the reader names (`named` digits), read digit by
// digit. Without white space between words such a run would else be split
// into numbers side by side, every split as good as the next.
F longRunsByDigit(const NumberReader& n, int named) {
    F digit = n.digit;
    fst::Project(&digit, fst::ProjectType::INPUT);
    std::vector<F> parts(static_cast<std::size_t>(named + 1), digit);
    parts.push_back(star(digit));
    return optimizeEps(compose(C(parts), n.fraction));
}

F negative() { return C({del("-"), ins(fieldText("negative", "true"))}); }

}  // namespace

// Classify only finds and copies numerals (numeralsOf); their reading is
// the verbalizer's, once per token, rather than for every analysis classify
// keeps open while it reads the sentence.

F cardinalTag(const Numerals& n) { return block("cardinal", C({opt(negative()), field("integer", n.cardinal)})); }

F decimalTag(const Numerals& n, const F& sep) {
    return block("decimal", C({opt(negative()), U({C({field("integer_part", n.cardinal), sep, field("fractional_part", n.fraction)}),
                                                  C({sep, field("fractional_part", n.fraction)})})}));
}

// Verbalize side of the number tags.
NumberVerbalizers numberVerbalizers(const NumberReader& n, const std::string& minus, const std::string& point,
                                    const std::string& sp) {
    F neg = C({vfield("negative", del("true")), ins(minus + sp)});
    return {vblock("cardinal", C({opt(neg), vfield("integer", n.cardinal)})),
            vblock("decimal", C({opt(neg), opt(C({vfield("integer_part", n.cardinal), ins(sp)})), ins(point + sp),
                                 vfield("fractional_part", n.fraction)}))};
}

namespace {

// Chunks between white space: tokens T with marks P among them, never two
// T side by side. Each of T and P is held once, behind a hub state.
F sentence(const F& T, const F& P, const std::optional<F>& O, const std::optional<F>& afterStop) {
    F f;
    const StateId first = f.AddState(), between = f.AddState(), afterT = f.AddState(), afterP = f.AddState(),
                  hubT = f.AddState(), hubP = f.AddState();
    f.SetStart(first);
    for (StateId s : {between, afterT, afterP}) f.SetFinal(s, W::One());
    const F white = whiteByte();
    embed(f, white, first, first);
    for (StateId s : {between, afterT, afterP}) embed(f, white, s, between);
    for (StateId s : {first, between, afterP}) f.AddArc(s, Arc(0, 0, W::One(), hubT));
    for (StateId s : {first, between, afterT, afterP}) f.AddArc(s, Arc(0, 0, W::One(), hubP));
    embed(f, T, hubT, afterT);
    embed(f, P, hubP, afterP);
    if (O) {
        const StateId hubO = f.AddState();
        f.AddArc(first, Arc(0, 0, W::One(), hubO));
        embed(f, *O, hubO, afterT);
        // After a word or a mark, the stop that ends its sentence, then the
        // next sentence's opening.
        if (afterStop) {
            const StateId hubStop = f.AddState();
            for (StateId s : {afterT, afterP}) f.AddArc(s, Arc(0, 0, W::One(), hubStop));
            embed(f, *afterStop, hubStop, hubO);
        }
    }
    return f;
}

bool isAsciiLetter(int b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

// One Latin letter, accented or not (to the end of Latin Extended-B).
F latinLetter() {
    const F cont = byteIf([](int b) { return b >= 0x80 && b <= 0xBF; });
    return optimizeEps(U({byteIf(isAsciiLetter),
                          C({acc("\xC3"), byteIf([](int b) { return b >= 0x80 && b <= 0xBF && b != 0x97 && b != 0xB7; })}),  // not × ÷
                          C({byteIf([](int b) { return b >= 0xC4 && b <= 0xC9; }), cont})}));
}

// A run of tokens side by side (text without white space between words). A
// token that ends in a Latin letter (a unit, a currency code, a word) is
// never followed by one that begins with a Latin letter, accented or not:
// "10 songs" is a number and a word, not ten seconds and "ongs". Nor is
// one that begins with a minus and a digit: a hyphen after letters joins
// them to a number ("COVID-19", "F-16"), it is no minus sign. Nor does a
// token that ends in a digit meet one that begins with a digit: a run of
// digits is one number, never numbers side by side.
F joinAtWordBoundaries(const F& tokens) {
    const F letter = latinLetter();
    const F digit = U({byteIf(isAsciiDigit), C({acc("\xEF\xBC"), byteIf([](int b) { return b >= 0x90 && b <= 0x99; })})});
    // The marks are no characters: a token ends in a letter with or without
    // the word-end mark.
    const F anyOne = U({byteIf([](int) { return true; }), markKept(), markKept(kNumberStart), markKept(kSentenceEnd), markKept(kWholeEnd), markKept(kLineEnd), markKept(kAmountAhead)});
    const F any = star(anyOne);
    const F nonEmpty = plus(anyOne);
    const F startsLetter = optimizeEps(C({letter, any})), endsLetter = optimizeEps(C({any, letter, opt(markKept())}));
    const F startsDigit = optimizeEps(C({opt(markKept(kNumberStart)), digit, any})), endsDigit = optimizeEps(C({any, digit, opt(markKept())}));
    const F startsMinus = optimizeEps(C({acc("-"), byteIf(isAsciiDigit), any}));
    const F startsOther = without(without(without(nonEmpty, startsLetter), startsMinus), startsDigit);
    const F endsOther = without(without(nonEmpty, endsLetter), endsDigit);
    auto only = [&](const F& starts, const F& ends) {
        return delayOutputs(compose(optimizeEps(compose(starts, ends)), tokens));
    };
    F f;
    const StateId begin = f.AddState(), free = f.AddState(), afterLetter = f.AddState(), afterDigit = f.AddState(),
                  fromLetter = f.AddState(), fromMinus = f.AddState(), fromDigit = f.AddState(), fromOther = f.AddState();
    f.SetStart(begin);  // at least one token
    for (StateId s : {free, afterLetter, afterDigit}) f.SetFinal(s, W::One());
    for (StateId s : {begin, free, afterDigit}) {
        f.AddArc(s, Arc(0, 0, W::One(), fromLetter));
        f.AddArc(s, Arc(0, 0, W::One(), fromMinus));
    }
    for (StateId s : {begin, free, afterLetter}) f.AddArc(s, Arc(0, 0, W::One(), fromDigit));
    for (StateId s : {begin, free, afterLetter, afterDigit}) f.AddArc(s, Arc(0, 0, W::One(), fromOther));
    for (const auto& [hub, starts] : {std::pair{fromLetter, startsLetter}, std::pair{fromMinus, startsMinus},
                                      std::pair{fromDigit, startsDigit}, std::pair{fromOther, startsOther}}) {
        embed(f, only(starts, endsLetter), hub, afterLetter);
        embed(f, only(starts, endsDigit), hub, afterDigit);
        embed(f, only(starts, endsOther), hub, free);
    }
    return f;
}

F classify(const Language& L) {
    const Numerals n{numeralsOf(L.numbers.cardinal), numeralsOf(L.numbers.fraction)};
    std::vector<F> semiotic{cardinalTag(n), decimalTag(n, L.decimalSeparator)};
    if (L.otherDecimalSeparator) semiotic.push_back(cost(decimalTag(n, *L.otherDecimalSeparator), 0.5f));
    if (L.longRuns.NumStates() > 0) semiotic.push_back(cardinalTag({numeralsOf(L.longRuns), n.fraction}));
    F sem = cost(token(U(semiotic)), kTokenCost);
    // Without white space between words, a plain run costs the same however
    // long it is: the classes win over a bare number by a lower cost.
    const float classCost = L.cjk ? kTokenCost / 2 : kTokenCost;
    if (!L.classes.empty()) sem = U({sem, cost(token(U(L.classes)), classCost)});

    if (L.cjk) {
        // No white space between words: a text is a run of tokens, plain
        // text running up to the next number, Latin letter or double quote.
        F ch = character([](int b) { return !isAsciiDigit(b) && b != '"' && !std::isalpha(b); }, {});
        F latin = plus(latinLetter());
        F word = cost(token(field("name", U({plus(ch), latin}))), kWordCost);
        F quote = cost(token(field("name", acc("\""))), kTokenCost);
        std::vector<F> all{word, quote, sem};
        for (const auto& p : L.paths) all.push_back(cost(p, -classCost));
        // Merged before the filter is composed in, as the spaced languages'
        // sentences are: the filter copies fewer states.
        return optimizeEps(compose(wordEndFilter(), mergeSamePasts(mergeSameFutures(optimizeEps(joinAtWordBoundaries(U(all)))))));
    }

    std::vector<std::string> marks = L.extraMarks;
    F mark = U({byteIf(isAsciiPunct), anyOf(marks)});
    F ch = character([](int b) { return !isAsciiSpace(b) && !isAsciiPunct(b); }, marks);
    F word = cost(token(field("name", plus(ch))), kWordCost);
    std::vector<F> t{word, sem};
    for (const auto& p : L.paths) t.push_back(p);
    F T = U(t);
    F P = cost(token(field("name", mark)), kTokenCost);
    std::optional<F> O;
    if (!L.openings.empty()) O = delayOutputs(U(L.openings));
    // A sentence's start after a full stop, "?", "!" or "…" (and the
    // quote or bracket it closes) and white space on the same line is a
    // start like the text's; so a clause's after a colon or a comma ("Zutaten:
    // 1 Zwiebel, 1 Karotte").
    std::optional<F> afterStop;
    if (O) {
        auto markToken = [](const std::vector<std::string>& m) { return cost(token(field("name", anyOf(m))), kTokenCost); };
        const F closing = markToken({"\"", "'", ")", "“", "”", "’", "»", "«"});
        afterStop = delayOutputs(C({markToken({".", "?", "!", "…", ":", ","}), opt(closing),
                                    plus(delByteIf([](int b) { return b == ' ' || b == '\t'; }))}));
    }
    // Sentences merged before the filter is composed in: the filter
    // splits a state by what was read before it, and shared tails keep
    // those copies few.
    return optimizeEps(compose(wordEndFilter(), mergeSamePasts(mergeSameFutures(optimizeEps(sentence(delayOutputs(T), delayOutputs(P), O, afterStop))))));
}

F verbalize(const Language& L) {
    NumberReader numbers = L.numbers;
    if (L.longRuns.NumStates() > 0) numbers.cardinal = optimizeEps(U({numbers.cardinal, L.longRuns}));
    const auto v = numberVerbalizers(numbers, L.minus, L.point, L.cjk ? "" : " ");
    std::vector<F> bodies{vfield("name", copyAny()), v.cardinal, v.decimal};
    for (const auto& v : L.verbalizers) bodies.push_back(v);
    if (std::getenv("ZOV_GRAMMAR_SIZES"))
        for (const auto& v : bodies) std::fprintf(stderr, "%s verbalizer body: %d states\n", L.code.c_str(), static_cast<int>(v.NumStates()));
    return optimizeEps(C({spaces(), vblock("tokens", U(bodies))}));
}

// Text to text: every byte is kept, a kept space costs 1, and each rule
// that drops a space costs nothing, so the rules apply wherever they can.
F spacingRules(const Rows& rules) {
    std::vector<F> parts{byteIf([](int b) { return b != ' '; }), cross(" ", " ", 1)};
    for (const auto& [from, to] : rules) parts.push_back(cross(from, to));
    return optimizeEps(star(U(parts)));
}

// ---------------------------------------------------------------- English

// The English verbalizers of the classes beyond plain numbers, each from its kind's file.
std::vector<F> englishVerbalizers(const NumberReader& n) {
    return {englishOrdinalVerbalizer(n), englishMoneyVerbalizer(n), englishMeasureVerbalizer(n), englishTimeVerbalizer(),
            englishDateVerbalizer(), englishRangeVerbalizer(n)};
}

Language english() {
    Language L;
    L.code = "en";
    L.numbers = englishNumbers();
    readLeadingZeros(L.numbers);
    L.minus = "minus";
    L.point = "point";
    L.decimalSeparator = del(".");
    L.extraMarks = {"…", "“", "”", "‘", "’", "—", "–"};
    F moneyRanges;
    const F money = englishMoney(L.numbers, moneyRanges), measure = englishMeasure(L.numbers);
    L.classes = {englishOrdinal(L.numbers), money, measure, englishTime(), englishDate(), englishRange(L.numbers)};
    L.paths.push_back(englishCompounds(money, measure));
    L.paths.push_back(englishGluedSeconds(L.numbers));
    L.paths.push_back(englishDurations(L.numbers));
    L.verbalizers = englishVerbalizers(L.numbers);
    L.add(languageClasses("en", L.numbers));
    const EnglishYears years = englishYears(L.numbers);
    for (const auto& p : years.afterWords) L.paths.push_back(p);
    L.classes.push_back(englishDecades());
    L.paths.push_back(englishRoundCounts());
    L.paths.push_back(englishAgeGroups());
    L.paths.push_back(englishDecimalPence(L.numbers));

    // Ranges read their ends as what they are: years ("1990-1995") and
    // measures ("2-3 kg").
    L.paths.push_back(cost(years.range, kTokenCost / 2));
    L.paths.push_back(cost(moneyRanges, kTokenCost / 2));
    L.paths.push_back(englishUnitRanges(L.numbers));
    L.paths.push_back(englishDimensions(L.numbers));
    L.paths.push_back(englishAddress(L.numbers));
    L.paths.push_back(cost(englishTime(true), kTokenCost - 0.1f));
    L.paths.push_back(compact(U(englishSpansAndShortDates())));
    L.paths.push_back(englishRoadNumbers(L.numbers));
    L.paths.push_back(englishCodesAfterWords(L.numbers));
    return L;
}

Language other(const std::string& code) {
    Language L;
    L.code = code;
    if (code == "de") {
        L.numbers = germanNumbers();
        L.minus = "minus";
        L.point = "Komma";
        L.extraMarks = {"…", "„", "“", "”", "‚", "‘", "’", "«", "»", "—", "–"};
    } else if (code == "es") {
        L.numbers = spanishNumbers();
        L.minus = "menos";
        L.point = "coma";
        L.extraMarks = {"…", "¿", "¡", "«", "»", "“", "”", "—", "–"};
    } else if (code == "fr") {
        L.numbers = frenchNumbers();
        L.minus = "moins";
        L.point = "virgule";
        L.extraMarks = {"…", "«", "»", "“", "”", "’", "—", "–"};
    } else if (code == "hi") {
        L.numbers = hindiNumbers();
        L.minus = "ऋण";
        L.point = "दशमलव";
        L.extraMarks = {"।", "॥", "…", "“", "”"};
    } else if (code == "ja") {
        L.numbers = japaneseNumbers();
        L.cjk = true;
        L.minus = "マイナス";
        L.point = "点";
    } else {
        L.numbers = mandarinNumbers();
        L.cjk = true;
        L.minus = "负";
        L.point = "点";
    }
    readLeadingZeros(L.numbers);
    if (L.cjk) L.longRuns = longRunsByDigit(L.numbers, 20);
    L.add(languageClasses(code, L.numbers));
    // Languages writing a decimal comma also meet the point in numbers
    // copied from elsewhere; Hindi and the CJK languages write the point.
    if (code == "de" || code == "es" || code == "fr") {
        L.decimalSeparator = del(",");
        L.otherDecimalSeparator = del(".");
    } else {
        L.decimalSeparator = del(".");
    }
    return L;
}

}  // namespace

// What each rule and each word list of a language holds: states and arcs
// of the parts each rule adds (classify tokens and paths, verbalize
// bodies) before they are joined, of each word list as one acceptor and how
// many times the rules read it, and of the finished grammars.
std::string sizeReport(const Language& L, const std::map<std::string, F>& grammars) {
    std::ostringstream r;
    for (const auto& [name, f] : grammars) {
        const Size z = sizeOf(f);
        r << L.code << " grammar " << name << ": " << z.states << " states, " << z.arcs << " arcs\n";
    }
    struct Cost {
        int parts = 0;
        Size classify, verbalize;
    };
    std::map<std::string, Cost> rules;
    for (const Parts* parts : {&L.classes, &L.paths}) {
        for (std::size_t i = 0; i < parts->size(); ++i) {
            Cost& c = rules[parts->rule(i)];
            const Size z = sizeOf((*parts)[i]);
            ++c.parts;
            c.classify.states += z.states;
            c.classify.arcs += z.arcs;
        }
    }
    for (std::size_t i = 0; i < L.verbalizers.size(); ++i) {
        Cost& c = rules[L.verbalizers.rule(i)];
        const Size z = sizeOf(L.verbalizers[i]);
        ++c.parts;
        c.verbalize.states += z.states;
        c.verbalize.arcs += z.arcs;
    }
    for (const auto& [rule, c] : rules)
        r << L.code << " class " << rule << ": " << c.parts << " parts, classify " << c.classify.states << " states " << c.classify.arcs
          << " arcs, verbalize " << c.verbalize.states << " states " << c.verbalize.arcs << " arcs\n";
    auto list = [&](const std::string& name, const std::vector<std::string>& words, int readTimes) {
        const Size z = words.empty() ? Size{} : sizeOf(compact(anyOf(words)));
        r << L.code << " word list " << name << ": " << words.size() << " words, read " << readTimes << " times, " << z.states
          << " states, " << z.arcs << " arcs\n";
    };
    for (const auto& [kind, times] : cueReads(L.code)) list(kind, cueWords(L.code, kind), times);
    if (L.code == "es") {
        list("dictionary feminine nouns", spanishWords().feminine, 0);
        list("dictionary masculine nouns", spanishWords().masculine, 0);
    }
    const Lexicon lex = lexicon(L.code);
    std::vector<std::string> units, currencies;
    for (const auto& [id, forms] : unitForms(L.code)) units.insert(units.end(), forms.begin(), forms.end());
    for (const auto& [id, names] : lex.currencies) currencies.push_back(names.major.one);
    list("unit forms", units, 0);
    list("currency names", currencies, 0);
    return r.str();
}

std::map<std::string, F> buildLanguage(const std::string& code, std::string* report) {
    Language L = code == "en" ? english() : other(code);
    std::map<std::string, F> out;
    out[code + "_classify.fst"] = classify(L);
    out[code + "_verbalize.fst"] = verbalize(L);
    if (code == "en")
        out["en_postprocess.fst"] = spacingRules({{"( ", "("}, {" )", ")"}, {"[ ", "["}, {" ]", "]"}, {"{ ", "{"}, {" }", "}"}});
    if (code == "hi") out["hi_postprocess.fst"] = spacingRules({{" ।", "।"}, {" ॥", "॥"}});
    // Sharing tails and heads changes the order in which the search meets
    // paths, so where two readings would cost the same, a rule's own cost
    // must say which one wins. Tails first: states made one then may share
    // a past. (Tails once more after the heads would merge a few dozen
    // states at the cost of the first round again.)
    for (auto& [name, f] : out) f = mergeSamePasts(mergeSameFutures(f));
    if (report) *report = sizeReport(L, out);
    return out;
}

}  // namespace zov::textnorm::grammars
