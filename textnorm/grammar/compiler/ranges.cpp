// Ranges, scores and sums: two numbers with the range word between them,
// ranges told by the words around them, ranges of percents, scores, votes
// and mixing ratios ("3-1", "2:1"), and arithmetic ("2 + 2 = 4").
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

// A range of two numbers: the cardinals with the range word between.
F Builder::numberRange() {
    std::vector<F> dash{del("-"), del("–")};
    if (L.cjk) for (const char* s : {"〜", "~", "～", "－"}) dash.push_back(del(s));
    return C({cardinalToken(cardNumerals), U(dash), nameToken(ins(L.to)), cardinalToken(cardNumerals)});
}

void Builder::rangeAndMath() {
    const F number = cardinalToken(cardNumerals);
    const F numberOrNeg = U({number, token(block("cardinal", C({negativeField(), field("integer", cardNumerals)})))});
    if (code != "en") out.paths.push_back(cost(numberRange(), kPathCost));
    auto sign = [&](const std::vector<std::string>& written, const std::string& said) {
        std::vector<F> w;
        for (const auto& s : written) w.push_back(del(s));
        return C({L.cjk ? gap() : wsDel(), U(w), nameToken(ins(said)), L.cjk ? gap() : wsDel()});
    };
    const F op = U({sign({"+"}, L.mPlus), sign({"-", "−"}, L.mMinus), sign({"×", "*", "x"}, L.mTimes), sign({"÷", "/"}, L.mDiv)});
    const F eq = sign({"="}, L.mEq);
    const F tight = U({C({del("+"), nameToken(ins(L.mPlus))}), C({del("×"), nameToken(ins(L.mTimes))}), C({del("÷"), nameToken(ins(L.mDiv))}),
                       C({del("−"), nameToken(ins(L.mMinus))})});
    const F tightEq = C({del("="), nameToken(ins(L.mEq))});
    // "2 + 2 = 4", "3 × 4", "2+2=4".
    // An equation with letters for unknowns: "y = 2x + 1".
    if (!L.cjk) {
        const F letter = nameToken(byteIf(isLetter));
        const F term = U({numberOrNeg, letter, C({number, letter})});
        const F side = C({term, star(C({op, term}))});
        out.paths.push_back(cost(C({side, eq, side}), kPathCost + 0.5f));
    }
    out.paths.push_back(cost(U({C({numberOrNeg, plus(C({op, number})), opt(C({eq, numberOrNeg}))}),
                                C({numberOrNeg, eq, numberOrNeg}),
                                C({numberOrNeg, plus(C({tight, number})), opt(C({tightEq, numberOrNeg}))}),
                                C({numberOrNeg, tightEq, numberOrNeg})}),
                             kPathCost + 0.5f));
}

// Two numbers joined by a hyphen in the shape of a local telephone
// number ("800-1000") are a range where an "about" word stands before
// them or a counted noun after them ("ca. 800-1000", "800-1000 Gäste").
void Builder::rangesByCues() {
    const F d = digitF();
    const F pair = C({cardinalToken(readOnce(native(C({nonzeroF(), d, d})))), del("-"), nameToken(ins(L.to)),
                      cardinalToken(readOnce(native(C({nonzeroF(), d, d, d}))))});
    // Numbered things before it ("Pages 100-1000"), money or pages right
    // after it ("900-1500円") alike.
    for (auto& p : aroundCues({"range_before", "range_labels"}, {"range_after", "range_counted"}, pair, 0.5f)) out.paths.push_back(p);
    // After "between" the two ends are joined by "and" ("between 800 and
    // 1000"), whatever their digits.
    if (cueWordsRead("range_between").NumStates() > 0) {
        static const std::map<std::string, std::string> andWord{{"en", "and"}, {"de", "und"}, {"fr", "et"}, {"es", "y"}};
        const F any = native(C({nonzeroF(), repeat(d, 0, 5)}));
        const F ends = C({wsDel(), cardinalToken(any), U({del("-"), del("–")}), nameToken(ins(andWord.at(code))), cardinalToken(any)});
        cuesBefore.push_back({cueWordsRead("range_between"), ends, kPathCost - 0.6f + 10});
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

// Scores and votes: a pair after a word of a game or a vote, or before
// one, said as the language says a score ("zwei zu null", "三比一").
void Builder::scores() {
    const F d = digitF();
    const F small = readOnce(native(U({d, C({nonzeroF(), d}), C({nonzeroF(), d, d})})));
    // A score written with a colon ("2:1", "28:25"), where no clock time
    // could be: a second side of one digit or past 59, or a first past 23.
    const F upToTwo = native(U({d, C({nonzeroF(), d})}));
    const F pastHours = native(U({C({acc("2"), byteIf([](int b) { return b >= '4' && b <= '9'; })}),
                                  C({byteIf([](int b) { return b >= '3' && b <= '9'; }), d})}));
    const F pastMinutes = native(C({byteIf([](int b) { return b >= '6' && b <= '9'; }), d}));
    const std::vector<std::pair<F, F>> colonSides{{upToTwo, native(d)}, {upToTwo, pastMinutes}, {pastHours, upToTwo}};
    F pair, colonPair;
    if (code == "hi") {
        // One word: "तीन-एक".
        // The postposition after it stays its own ("3-1 से"). The first
        // number goes in a field of its own, so the verbalizer joins them.
        auto scoreToken = [&](const F& first, const F& joint, const F& second) {
            return token(block("cardinal", C({field("score", compose(first, cardNumerals)), joint, field("integer", compose(second, cardNumerals)),
                                              preserveOrder()})));
        };
        std::vector<F> colons;
        for (const auto& [first, second] : colonSides) colons.push_back(scoreToken(first, del(":"), second));
        pair = C({scoreToken(small, del("-"), small), opt(C({wsDel(), nameToken(acc("से"))}))});
        colonPair = C({U(colons), opt(C({wsDel(), nameToken(acc("से"))}))});
        out.verbalizers.push_back(vblock("cardinal", C({vfield("score", n.cardinal), ins("-"), vfield("integer", n.cardinal), vflag()})));
    } else if (code == "en") {
        // A zero in a score is "nothing".
        const F zero = cost(nameToken(cross("0", "nothing")), -0.1f);
        const F side = U({cardinalToken(small), zero});
        pair = C({side, U({del("-"), del("–")}), nameToken(ins("to")), side});
        std::vector<F> colons;
        for (const auto& [first, second] : colonSides)
            colons.push_back(C({U({cardinalToken(first), zero}), del(":"), nameToken(ins("to")), U({cardinalToken(second), zero})}));
        colonPair = U(colons);
    } else {
        static const std::map<std::string, std::string> joint{{"de", "zu"}, {"es", "a"}, {"fr", "à"}, {"ja", "対"}, {"zh", "比"}};
        pair = C({cardinalToken(small), U({del("-"), del("–")}), nameToken(ins(joint.at(code))), cardinalToken(small)});
        std::vector<F> colons;
        for (const auto& [first, second] : colonSides)
            colons.push_back(C({cardinalToken(first), del(":"), nameToken(ins(joint.at(code))), cardinalToken(second)}));
        colonPair = U(colons);
    }
    // A vote's outcome or a game's words after the pair too ("52-48で可決",
    // "以52-48票通过", "3-1 से मैच जीता").
    // A colon pair only after a cue before it: a path from every number
    // would cost every text with numbers.
    for (auto& p : aroundCues({"score_before", "vote_before"}, {"score_after", "result_after"}, pair, 0.9f, true, compact(U({pair, colonPair})))) out.paths.push_back(p);
    // A lead right after the pair only ("1-0领先"): further on, a lead
    // follows ranges too ("3-5年内领先").
    for (auto& p : aroundCues({}, {"score_lead_after"}, pair, 0.9f)) out.paths.push_back(p);
    // A mixing ratio with a colon, said as a score is ("3:1 mischen",
    // "im Verhältnis 1:4").
    if (!cuesOf({"ratio_before", "ratio_after"}).empty())
        for (auto& p : aroundCues({"ratio_before"}, {"ratio_after"}, colonPair, 0.9f)) out.paths.push_back(p);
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
            ranges.push_back(C({measureWith(id == "%" ? opt(U(written)) : U(written)), U({del("-"), del("–"), del("〜"), del("~"), del("～")}),
                                nameToken(ins(L.to)), measureWith(U(written))}));
        }
    if (!ranges.empty()) out.paths.push_back(cost(U(ranges), kPathCost - 0.5f));
}

// ------------------------------------------------------------ English
// A range of numbers ("5-10") reads "five to ten".
F englishRange(const NumberReader& n) {
    const F numeral = numeralsOf(n.cardinal);
    return block("range", C({field("start", numeral), U({del("-"), del("–")}), field("end", numeral), preserveOrder()}));
}

F englishRangeVerbalizer(const NumberReader& n) {
    return vblock("range", C({vfield("start", n.cardinal), ins(" to "), vfield("end", n.cardinal), vflag()}));
}

}  // namespace zov::textnorm::grammars
