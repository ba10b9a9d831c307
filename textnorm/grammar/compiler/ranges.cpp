// Ranges and sums: two numbers with the range word between them, ranges
// told by the words around them, ranges of percents, what a pair of
// numbers counts, and arithmetic ("2 + 2 = 4").
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

// A range of two numbers: the cardinals with the range word between.
F Builder::numberRange() {
    return C({cardinalToken(cardNumerals), rangeDash(L.cjk), nameToken(ins(L.to)), cardinalToken(cardNumerals)});
}

// What a minus between two numbers costs above the other signs of a sum:
// more than a range of the same numbers, less than what the rest of a
// formula read apart would cost.
constexpr float kMinusCost = 1;

void Builder::rangeAndMath() {
    const F number = cardinalToken(cardNumerals);
    // An operand after a sign may be a decimal ("4 x 1.5").
    const F operand = U({number, token(block("decimal", C({field("integer_part", cardNumerals), del(L.decimalSep),
                                                            field("fractional_part", fracNumerals)})))});
    const F numberOrNeg = U({number, token(block("cardinal", C({negativeField(), field("integer", cardNumerals)})))});
    const F small = cardinalToken(readOnce(compose(repeat(digitF(), 1, 4), cardNumerals)));
    if (code != "en") out.paths.push_back(cost(numberRange(), kPathCost));
    // Where words run on, a scale may end the first end as it ends the
    // second ("15万-25万", "1.5万～2.5万", "15K-25K"): a range, no minus.
    if (L.cjk) {
        const F end = U({number, token(block("decimal", C({field("integer_part", cardNumerals), del(L.decimalSep),
                                                           field("fractional_part", fracNumerals)})))});
        const F dash = U({del("-"), del("–"), del("〜"), del("~"), del("～")});
        const F scale = nameToken(anyOf({"万", "億", "亿", "千", "K", "k"}));
        out.paths.push_back(cost(C({end, scale, dash, nameToken(ins(L.to)), end}), kPathCost));
    }
    decimalRanges();
    auto sign = [&](const std::vector<std::string>& written, const std::string& said) {
        std::vector<F> w;
        for (const auto& s : written) w.push_back(del(s));
        return C({L.cjk ? gap() : wsDel(), U(w), nameToken(ins(said)), L.cjk ? gap() : wsDel()});
    };
    // A dash between two numbers is a minus only in a formula, where an
    // equals sign or another sign of a sum makes the path the cheaper
    // ("5 - 3 = 2"); elsewhere it joins a range ("4 - 6 weeks", "2 - 1").
    // Where words run on, the ranges have paths of their own that win.
    const F op = U({sign({"+"}, L.mPlus), cost(sign({"-"}, L.mMinus), L.cjk ? 0 : kMinusCost), sign({"×", "*", "x"}, L.mTimes), sign({"÷", "/"}, L.mDiv)});
    const F eq = sign({"="}, L.mEq);
    // Before an equals sign a dash is a minus at no extra cost: the sum is
    // one path, dearer than nothing the equals sign can be read as alone.
    const F opInSum = U({sign({"+"}, L.mPlus), sign({"-"}, L.mMinus), sign({"×", "*", "x"}, L.mTimes), sign({"÷", "/"}, L.mDiv)});
    // After the word of a thing numbered in a series, a spaced dash after
    // the number sets off what follows: no range, no minus ("Episode 5 –
    // 48 min").
    if (!L.cjk && cueWordsRead("numbered_label_before").NumStates() > 0)
        cuesBefore.push_back({cueWordsRead("numbered_label_before"),
                              C({wsDel(), small, wsDel(), nameToken(acc("-"))}), kPathCost - 2 + 10});
    // Words of a sum around the pair make the dash a minus ("Calculate 10 - 100").
    for (auto& p : aroundCues({"arithmetic_before"}, {"arithmetic_after"}, C({small, sign({"-"}, L.mMinus), small}), 0.9f))
        out.paths.push_back(p);
    const F tight = U({C({del("+"), nameToken(ins(L.mPlus))}), C({del("×"), nameToken(ins(L.mTimes))}), C({del("÷"), nameToken(ins(L.mDiv))})});
    const F tightEq = C({del("="), nameToken(ins(L.mEq))});
    // "2 + 2 = 4", "3 × 4", "2+2=4".
    // An equation with letters for unknowns: "y = 2x + 1".
    if (!L.cjk) {
        const F letter = nameToken(byteIf(isLetter));
        const F term = U({numberOrNeg, letter, C({number, letter})});
        const F side = C({term, star(C({opInSum, term}))});
        out.paths.push_back(cost(C({side, eq, side}), kPathCost + 0.5f));
    }
    // The first operand too ("30.4 x 21.5").
    out.paths.push_back(cost(U({C({compact(U({numberOrNeg, operand})), plus(C({op, operand}))}),
                                C({compact(U({numberOrNeg, operand})), plus(C({opInSum, operand})), eq, numberOrNeg}),
                                C({numberOrNeg, eq, numberOrNeg}),
                                C({numberOrNeg, plus(C({tight, number}))}),
                                // A hyphen is a minus only where an equals sign shows a sum
                                // of small numbers ("5-3=2").
                                C({small, plus(C({U({tight, C({del("-"), nameToken(ins(L.mMinus))})}), small})), tightEq, small}),
                                C({numberOrNeg, tightEq, numberOrNeg})}),
                             kPathCost + 0.5f));
}

// A range whose first end is a decimal keeps its mark: "1,5-2", "1.5-2升".
// A decimal comma is no time of day; a decimal point may be one ("9.30-5.30"),
// so in English and Hindi only before a unit's or a counted noun's name
// ("Cook for 1.5-2 hours").
void Builder::decimalRanges() {
    const F d = digitF();
    const F decimal = token(block("decimal", C({field("integer_part", readOnce(compose(repeat(d, 1, 4), cardNumerals))), del(L.decimalSep),
                                                field("fractional_part", compose(repeat(d, 1, 3), fracNumerals))})));
    const F range = C({decimal, rangeDash(L.cjk), nameToken(ins(L.to)), U({cardinalToken(cardNumerals), decimal})});
    if (L.decimalSep == "," || L.cjk) {
        out.paths.push_back(cost(range, kPathCost));
        return;
    }
    const std::vector<std::string> nouns = countedNames();
    out.paths.push_back(cost(C({range, wsDel(), nameToken(anyOf(nouns)), wordEnd()}), kPathCost + 10));
}

// Two numbers joined by a hyphen in the shape of a local telephone
// number ("800-1000") are a range where an "about" word stands before
// them or a counted noun after them ("ca. 800-1000", "800-1000 Gäste").
void Builder::rangesByCues() {
    const F d = digitF();
    const F pair = C({cardinalToken(readOnce(native(C({nonzeroF(), d, d})))), L.cjk ? U({del("-"), del("–")}) : rangeDash(false), nameToken(ins(L.to)),
                      cardinalToken(readOnce(native(C({nonzeroF(), d, d, d}))))});
    // Numbered things before it ("Pages 100-1000"), money or pages right
    // after it ("900-1500円") alike.
    for (auto& p : aroundCues({"range_before", "range_labels"}, {"range_after", "range_counted"}, pair, 0.5f)) out.paths.push_back(p);
    // Both ends counted by the same kind of word ("1,100円-1,300円",
    // "10ページ-20ページ"): the first keeps its word, no minus follows it.
    if (L.cjk && !cuesOf({"range_counted"}).empty()) {
        const F counted = nameToken(anyOf(cuesOf({"range_counted"})));
        out.paths.push_back(cost(C({cardinalToken(cardNumerals), counted, rangeDash(true), nameToken(ins(L.to)), cardinalToken(cardNumerals), counted}),
                                 kPathCost - 0.5f));
    }
    // After "between" the two ends are joined by "and" ("between 800 and
    // 1000"), whatever their digits.
    if (cueWordsRead("range_between").NumStates() > 0) {
        static const std::map<std::string, std::string> andWord{{"en", "and"}, {"de", "und"}, {"fr", "et"}, {"es", "y"}};
        const F any = native(C({nonzeroF(), repeat(d, 0, 5)}));
        const F dash = rangeDash(false);
        const F counts = C({cardinalToken(any), dash, nameToken(ins(andWord.at(code))), cardinalToken(any)});
        // Close years running upwards are years ("between 1950-1960",
        // "zwischen 1990-95"), but not before a counted noun or a unit
        // ("between 1500-1600 people").
        const F year = token(block("date", C({field("year", native(yearDigits())), preserveOrder()})));
        const F years = compose(nativeYears(U({acc("-"), acc("–"), acc(" - "), acc(" – ")})),
                                C({year, dash, nameToken(ins(andWord.at(code))), U({year, cardinalToken(native(C({d, d})))})}));
        // German says years by hundreds, English by a reader of its own
        // (Spanish and French say years as they count).
        // The counts are read once, with or without the noun after them.
        const float bare = code == "de" ? 0.1f : 0;
        std::vector<F> ends{code == "de" || code == "en" ? C({counts, U({eps(bare), cost(countedAfter(), 10 - 0.2f + bare)})}) : cost(counts, bare)};
        if (code == "de") ends.push_back(years);
        cuesBefore.push_back({cueWordsRead("range_between"), C({wsDel(), U(ends)}), kPathCost - 0.6f + 10});
    }
    // A hyphen with spaces around it before a counted noun: a range, not
    // a minus ("लगभग 14 - 21 लोग", "12 - 20 guests").
    if (!L.cjk && cueWordsRead("range_after").NumStates() > 0) {
        // Numbers of a few digits: the path may start at every number.
        const F few = native(C({nonzeroF(), repeat(digitF(), 0, 3)}));
        const F spaced = C({cardinalToken(few), U({del(" - "), del(" – ")}), nameToken(ins(L.to)), cardinalToken(few)});
        out.paths.push_back(cost(C({spaced, wsDel(), nameToken(cueWordsRead(std::vector<std::string>{"range_after", "range_spaced_after"}, false))}),
                                 kPathCost - 0.5f + 10));
    }
    // Without white space between words, a hyphen with spaces around it
    // between two numbers is a range too ("约11 - 19人"); a formula
    // ("5 - 3 = 2") reads further and stays one.
    if (L.cjk) {
        const F few = readOnce(native(C({nonzeroF(), repeat(d, 0, 4)})));
        out.paths.push_back(cost(C({cardinalToken(few), U({del(" - "), del(" – ")}), nameToken(ins(L.to)), cardinalToken(few)}), kPathCost));
    }
}

// What right after a pair of numbers makes it a count: a unit or a
// counted noun, read as a name (with the white space before it where
// words are spaced). German: a noun, as its capital shows, that is no
// word of a game's result ("3-4 Spiele", "2-3 Stunden", but "2-1 Sieg",
// "3:2-Sieg"), also after an adjective of amount ("3-4 weitere Spiele").
F Builder::countedAfter() {
    const std::vector<std::string> words = countedWords();
    if (code == "de") {
        const F lower = germanLower();
        const F noun = without(C({germanUpper(), star(U({lower, germanUpper()}))}), scoreNouns());
        std::vector<std::string> adjEndings{"e", "en", "er", "es", "em"};
        const F adjective = anyOf(germanSpellings(cueWords(code, "seconds_adjectives"), adjEndings));
        return C({wsDel(), U({nameToken(U({noun, anyOf(words)})), C({nameToken(adjective), wsDel(), nameToken(noun)})}), wordEnd()});
    }
    if (words.empty()) return F();
    if (L.cjk) return nameToken(anyOf(words));
    return C({wsDel(), nameToken(anyOf(words)), wordEnd()});
}

std::vector<std::string> Builder::countedWords() { return cuesOf({"range_after", "range_counted", "range_spaced_after", "score_counted"}); }

// What a number counts, by name: the counted words and the units' names.
std::vector<std::string> Builder::countedNames() {
    std::vector<std::string> nouns = countedWords();
    // Where words run on, a number counts by its measure words.
    for (const auto& w : cuesOf({"liang_counters"})) nouns.push_back(w);
    for (const auto& [id, u] : L.units)
        for (const auto& w : {u.one, u.many})
            if (!w.empty() && !(w.size() == 1 && isLetter(static_cast<unsigned char>(w[0])))) nouns.push_back(w);
    return nouns;
}

// Without white space between words, a hyphen between two percents is
// a range ("10%-15%"), not a minus before the second.
void Builder::percentRanges() {
    if (!L.cjk) return;
    std::vector<F> ranges;
    for (const auto& id : L.prefixUnits)
        for (const auto& [uid, forms] : unitForms(code)) {
            if (uid != id) continue;
            std::vector<F> written;
            for (const auto& f : forms) written.push_back(del(f));
            // Of a few digits: the path may start at every number.
            auto measureWith = [&](const F& sign) {
                return token(block("measure", C({field("units", ins(id)), field("integer", readOnce(native(C({digitF(), repeat(digitF(), 0, 2)})))),
                                                 opt(C({del("."), field("fractional", fracNumerals)})), sign, preserveOrder()})));
            };
            // The sign after the second number only is said before both
            // where the language says it first ("8-12%": 百分之八到百分之十二).
            ranges.push_back(C({measureWith(id == "%" ? opt(U(written)) : U(written)), rangeDash(true),
                                nameToken(ins(L.to)), measureWith(U(written))}));
        }
    if (!ranges.empty()) out.paths.push_back(cost(U(ranges), kPathCost - 0.5f));
}

// ------------------------------------------------------------ English
// A range of numbers ("5-10") reads "five to ten".
F englishRange(const NumberReader& n) {
    const F numeral = numeralsOf(n.cardinal);
    return block("range", C({field("start", numeral), rangeDash(false), field("end", numeral), preserveOrder()}));
}

F englishRangeVerbalizer(const NumberReader& n) {
    return vblock("range", C({vfield("start", n.cardinal), ins(" to "), vfield("end", n.cardinal), vflag()}));
}

}  // namespace zov::textnorm::grammars
