// Scores and votes: a pair of numbers after or before a word of a game
// or a vote, between two names, or as sets of tennis, said as the
// language says a score ("zwei zu null", "三比一", "दो-एक").
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

// The sets of tennis as written with a dash, either side first ("6-3", "5-7").
static std::vector<std::string> tennisSets() {
    std::vector<std::string> sets;
    for (const auto& [won, lost] : std::vector<std::pair<int, int>>{{6, 0}, {6, 1}, {6, 2}, {6, 3}, {6, 4}, {7, 5}, {7, 6}})
        for (const char* dash : {"-", "–"}) {
            sets.push_back(num(won) + dash + num(lost));
            sets.push_back(num(lost) + dash + num(won));
        }
    return sets;
}

// Two numbers of one or two digits between `dashes`, the second no
// greater than the first, as an acceptor. Which of two numbers of the
// same tens is greater is known only from both units, so the graph keeps
// a copy of everything between them per first number: of those, only
// the twenties and thirties, where most close games of goals end.
static F fallingPair(const F& dashes) {
    const F d = digitF();
    std::vector<F> forms;
    for (int a = 0; a <= 9; ++a)
        forms.push_back(C({acc(std::string(1, static_cast<char>('0' + a))), dashes, byteIf([=](int b) { return b >= '0' && b <= '0' + a; })}));
    for (int t = 1; t <= 9; ++t) {
        const std::string tens(1, static_cast<char>('0' + t));
        // Fewer tens, or a single digit.
        forms.push_back(C({acc(tens), d, dashes, U({d, C({byteIf([=](int b) { return b >= '1' && b < '0' + t; }), d})})}));
        if (t < 2 || t > 3) continue;
        for (int u = 0; u <= 9; ++u)
            forms.push_back(C({acc(tens + std::string(1, static_cast<char>('0' + u))), dashes, acc(tens),
                               byteIf([=](int b) { return b >= '0' && b <= '0' + u; })}));
    }
    return compact(U(forms));
}

// Scores and votes: a pair after a word of a game or a vote, or before
// one, said as the language says a score ("zwei zu null", "三比一").
void Builder::scores() {
    const F d = digitF();
    const F small = readOnce(native(U({d, C({nonzeroF(), d}), C({nonzeroF(), d, d})})));
    // A score written with a colon ("2:1", "28:25", "112:105"), where no
    // clock time could be: a second side of one digit or past 59, a first
    // past 23, or a side of three digits.
    const F upToTwo = native(U({d, C({nonzeroF(), d})}));
    const F pastHours = native(U({C({acc("2"), byteIf([](int b) { return b >= '4' && b <= '9'; })}),
                                  C({byteIf([](int b) { return b >= '3' && b <= '9'; }), d})}));
    const F pastMinutes = native(C({byteIf([](int b) { return b >= '6' && b <= '9'; }), d}));
    const F hundreds = native(C({nonzeroF(), d, d}));
    const std::vector<std::pair<F, F>> colonSides{{upToTwo, native(d)}, {upToTwo, pastMinutes}, {pastHours, upToTwo},
                                                  {hundreds, U({upToTwo, hundreds})}, {upToTwo, hundreds}};
    // A pair shaped like a clock time ("21:19") is a score only right by
    // a word of a result that no time goes with ("gewannen 21:19",
    // "以21:19获胜"); "Stand 14:30", "um 3:15" stay times.
    const F clockMinutes = native(C({byteIf([](int b) { return b >= '1' && b <= '5'; }), d}));
    F pair, colonPair, clockPair;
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
        // Its dash may be spaced ("3 - 1 से मैच जीता"); the character pass
        // has made every dash between numbers the hyphen.
        pair = C({scoreToken(small, U({del("-"), del(" - ")}), small), opt(C({wsDel(), nameToken(acc("से"))}))});
        colonPair = C({U(colons), opt(C({wsDel(), nameToken(acc("से"))}))});
        clockPair = C({scoreToken(upToTwo, del(":"), clockMinutes), opt(C({wsDel(), nameToken(acc("से"))}))});
        // The second number joins the hyphen: no space of its own before it.
        const F joined = compose(n.cardinal, C({star(del(" ")), opt(C({byteIf([](int b) { return b != ' '; }), star(anyByte())}))}));
        out.verbalizers.push_back(vblock("cardinal", C({vfield("score", n.cardinal), ins("-"), vfield("integer", joined), vflag()})));
    } else if (code == "en") {
        // A zero in a score is "nothing".
        const F zero = cost(nameToken(cross("0", "nothing")), -0.1f);
        const F side = U({cardinalToken(small), zero});
        pair = C({side, rangeDash(false), nameToken(ins("to")), side});
        std::vector<F> colons;
        for (const auto& [first, second] : colonSides)
            colons.push_back(C({U({cardinalToken(first), zero}), del(":"), nameToken(ins("to")), U({cardinalToken(second), zero})}));
        colonPair = U(colons);
        clockPair = C({U({cardinalToken(upToTwo), zero}), del(":"), nameToken(ins("to")), cardinalToken(clockMinutes)});
    } else {
        static const std::map<std::string, std::string> joint{{"de", "zu"}, {"es", "a"}, {"fr", "à"}, {"ja", "対"}, {"zh", "比"}};
        // Where words run on, a score's dash has no spaces around it.
        pair = C({cardinalToken(small), L.cjk ? U({del("-"), del("–")}) : rangeDash(false), nameToken(ins(joint.at(code))), cardinalToken(small)});
        std::vector<F> colons;
        for (const auto& [first, second] : colonSides)
            colons.push_back(C({cardinalToken(first), del(":"), nameToken(ins(joint.at(code))), cardinalToken(second)}));
        colonPair = U(colons);
        clockPair = C({cardinalToken(upToTwo), del(":"), nameToken(ins(joint.at(code))), cardinalToken(clockMinutes)});
    }
    const F either = compact(U({pair, colonPair}));
    // A game's word decides only the pair it governs: the pair right
    // after it or one small word away, and not where a unit or a counted
    // noun follows the pair ("Das Spiel dauert 2-3 Stunden", "比赛持续2-3小时"):
    // there the same words read as a range, a little cheaper (the score
    // dearer, where no word costs: no step lowers a cost).
    // English, Spanish and French say a score with their range word
    // ("two to one", "dos a uno"): Spanish and French leave a pair that
    // rises to the range, whose numbers agree with the noun after it.
    const bool sameWords = code == "en" || code == "es" || code == "fr";
    const F counted = sameWords ? F() : countedAfter();
    F reached = either;
    if (code == "es" || code == "fr") reached = compact(U({compose(notRising(), pair), colonPair}));
    if (counted.NumStates() > 0) {
        // A range rises: "4-0 Spiele" stays a score.
        const F rising = without(C({U({d, C({nonzeroF(), d}), C({nonzeroF(), d, d})}), U({acc("-"), acc("–"), acc(" - "), acc(" – ")}), U({d, C({nonzeroF(), d}), C({nonzeroF(), d, d})})}),
                                 notRising());
        const F range = C({compose(rising, C({cardinalToken(small), rangeDash(false), nameToken(ins(L.to)), cardinalToken(small)})), counted});
        // One graph: the digits are read once for both.
        reached = compact(L.cjk ? U({cost(either, 0.1f), range}) : U({either, cost(range, 9.9f)}));
    }
    // A colon pair that no clock could be is a score one word further
    // away too ("verlor am Sonntag 0:3"), and after a colon that ends its
    // cue ("Halbzeitstand: 1:0").
    // The sets of a match listed after its word are scores each, those
    // shaped like a clock time too, where each could end a set to 11, 15,
    // 21 or 25 ("ganó 21:19, 19:21, 15:13"; "terminó a las 21:15, 22:30"
    // stays times). English says them without a word between, as a time.
    F listed;
    if (code == "es" || code == "hi") {
        std::vector<std::string> sets;
        for (int a = 0; a <= 40; ++a)
            for (int b = 0; b <= 40; ++b) {
                const int hi = std::max(a, b), lo = std::min(a, b);
                for (const int target : {11, 15, 21, 25})
                    if ((hi == target && lo <= target - 2) || (hi > target && hi - lo == 2) || (target == 21 && hi == 30 && lo == 29)) {
                        sets.push_back(num(a) + ":" + num(b));
                        break;
                    }
            }
        const F set = compact(U({colonPair, compose(anyOf(sets), clockPair)}));
        const F joint = U({C({nameToken(acc(",")), wsDel()}), C({wsDel(), nameToken(acc(code == "es" ? "y" : "और")), wsDel()})});
        listed = C({set, plus(C({joint, set}))});
    }
    scoreCues({"score_before", "vote_before"}, reached, colonPair, listed);
    // Where words run on, a writer's spaces around the colon of a pair right
    // after a game's word, and one after the word, say nothing ("全场比分 2 : 1");
    // a spaced dash there may be a range ("比赛 2 - 3 小时"). Only where no
    // clock time could be ("比赛 10 : 30 开始").
    if (L.cjk && !cuesOf({"score_before"}).empty()) {
        std::vector<F> spaced;
        for (const auto& [first, second] : colonSides)
            spaced.push_back(C({cardinalToken(first), del(" : "), nameToken(ins(code == "ja" ? "対" : "比")), cardinalToken(second)}));
        cuesBefore.push_back({anyOf(cuesOf({"score_before"})), C({opt(del(" ")), compact(U(spaced))}), kPathCost - 0.9f});
    }
    // The sets of a match listed after its word are scores each ("スコアは6-4、6-3").
    if (L.cjk && !cuesOf({"score_before"}).empty())
        cuesBefore.push_back({C({anyOf(cuesOf({"score_before"})), repeat(cjkChar(true), 0, 3)}),
                              C({either, plus(C({nameToken(anyOf({"、", "，", ","})), either}))}), kPathCost - 0.9f});
    // Sets of tennis listed with dashes, two at least, are scores each
    // where words run on ("6－3、3－6、7－5", "6-3、6-2で快勝"); other pairs
    // so listed are ranges ("3-5、7-9人").
    if (L.cjk) {
        const F set = compose(anyOf(tennisSets()), pair);
        const F joint = nameToken(anyOf({"、", "，", ","}));
        out.paths.push_back(cost(C({set, plus(C({joint, set}))}), kPathCost - 0.9f));
    }
    // Sets listed with colons, a digit a side, are scores each, the first
    // too, whatever word comes before ("6:4, 3:6, 4:6"): no clock time is
    // written so.
    if (!L.cjk) {
        static const std::map<std::string, std::string> andWord{{"en", "and"}, {"de", "und"}, {"es", "y"}, {"fr", "et"}, {"hi", "और"}};
        const F set = compose(C({d, acc(":"), d}), colonPair);
        const F joint = U({C({nameToken(acc(",")), wsDel()}), C({wsDel(), nameToken(acc(andWord.at(code))), wsDel()})});
        out.paths.push_back(cost(C({set, plus(C({joint, set})), wordEnd()}), kPathCost - 0.9f));
    }
    // A vote's outcome or a game's words after the pair too ("52-48で可決",
    // "以52-48票通过", "3-1 से मैच जीता", "3:1战胜", "ein 3:2-Sieg"); a
    // count of votes only after a pair that does not rise, which no range
    // does ("mit 52-48 Stimmen angenommen", but "hat 2-3 Stimmen"). These
    // start at every number: one graph, so that its digits are read once.
    // Where words run on, the sets listed before it are scores each
    // ("2-1、3-0で連勝").
    const F listedSets = L.cjk ? C({either, star(C({nameToken(anyOf({"、", "，", ","})), either}))}) : either;
    std::vector<F> after = scoreAfter({"score_after", "result_after"}, listedSets, counted);
    if (!cuesOf({"vote_count_after"}).empty())
        for (auto& p : scoreAfter({"vote_count_after"}, compose(notRising(), pair), F())) after.push_back(p);
    // A small word right before a colon pair that no clock could be:
    // a score named as a thing ("Nach dem 0:1", "mit 3:1 gegen Dortmund").
    if (!cuesOf({"score_colon_before"}).empty()) {
        if (L.cjk) cuesBefore.push_back({anyOf(cuesOf({"score_colon_before"})), colonPair, kPathCost - 0.9f});
        else {
            const F words = cueWordsRead("score_colon_before");
            cuesBefore.push_back({words, C({wsDel(), colonPair}), kPathCost - 0.9f + 10});
        }
    }
    if (!cuesOf({"score_clock_before"}).empty()) {
        if (L.cjk) cuesBefore.push_back({anyOf(cuesOf({"score_clock_before"})), clockPair, kPathCost - 0.9f});
        else cuesBefore.push_back({cueWordsRead("score_clock_before"), C({wsDel(), clockPair}), kPathCost - 0.9f + 10});
    }
    if (L.cjk) {
        // Of the result words, those a clock time does not go with either
        // ("21:19で勝った", but "午後7:30に勝負が決まった").
        const std::vector<std::string> results = cuesOf({cuesOf({"score_clock_after"}).empty() ? "score_after" : "score_clock_after"});
        const F result = nameToken(compact(C({anyOf(results), cjkText(false)})));
        after.push_back(cost(C({clockPair, result}), kPathCost - 0.9f));
        // A word of the time of day right before it keeps it the clock
        // time it is ("他们在10:30击败了对手", "今晚19:35负于韩国队").
        if (!cuesOf({"clock_before"}).empty()) {
            const F clock = token(block("time", C({field("hours", nums(0, 24, true)), del(":"), field("minutes", clockMinutes), preserveOrder()})));
            after.push_back(cost(C({nameToken(anyOf(cuesOf({"clock_before"}))), clock, result}), kPathCost - 0.95f));
        }
    } else if (code == "de") {
        after.push_back(cost(C({clockPair, del("-"), nameToken(scoreNouns())}), kPathCost - 0.9f + 1));
    }
    out.paths.push_back(compact(U(after)));
    // Between two names, a pair that does not rise is a score: no range
    // falls ("Bayern 2 – 1 Dortmund", "Kiel 28 – 25 Flensburg", but
    // "Seiten 2 – 5 fehlen"). Names show by their capital, as nouns do.
    if (code == "de") {
        const F digits = C({d, U({acc("-"), acc("–"), acc(" - "), acc(" – ")}), d});
        const F falling = fallingPair(U({acc("-"), acc("–"), acc(" - "), acc(" – ")}));
        const F name = C({germanUpper(), star(U({germanLower(), germanUpper()}))});
        // A pair that rises is a score only where the word after it is
        // nothing a number counts: no plural ("Personen", "Jahre",
        // "Tische"), no unit, no counted noun or word of time; and the
        // word before it no numbered thing ("Seite 2 – 4", "Klasse 1 – 4").
        const std::vector<std::string> pluralEnds{"e", "en", "eln", "ern", "er", "el", "s"};
        const F notPlural = without(name, C({star(anyByte()), anyOf(pluralEnds)}));
        // Of the words a number counts, only those not shaped as a plural
        // ("Stück", "Grad", "Uhr") need listing.
        std::vector<std::string> singular;
        std::vector<std::string> countedNouns = countedNames();
        // Days before a month's name are dates ("Termine 1 – 3 März").
        for (const auto& w : cuesOf({"clock_nouns", "month"})) countedNouns.push_back(w);
        for (const auto& w : capitalisedToo(countedNouns)) {
            bool plural = false;
            for (const auto& e : pluralEnds) plural = plural || (w.size() > e.size() && w.compare(w.size() - e.size(), e.size(), e) == 0);
            if (!plural) singular.push_back(w);
        }
        const F notCounted = without(notPlural, anyOf(singular));
        const F rising = without(digits, falling);
        // A little cheaper than a game's word one word away, which would
        // read the name before the pair as its gap and the name after as
        // what a rising pair counts ("Das Spiel endete Bayern 1 – 2
        // Dortmund").
        constexpr float kBetweenNames = kPathCost - 0.9f + 20 - 0.5f;
        out.paths.push_back(cost(C({nameToken(name), wsDel(),
                                    U({C({compact(compose(falling, pair)), wsDel(), nameToken(name)}), C({compose(rising, pair), wsDel(), nameToken(notCounted)})}),
                                    wordEnd()}),
                                 kBetweenNames));
        // After a numbered thing's word a rising pair stays a range, a
        // little cheaper; its word is read by the scan of cue words.
        const F range = C({cardinalToken(small), rangeDash(false), nameToken(ins(L.to)), cardinalToken(small)});
        cuesBefore.push_back({cueWordsRead(std::vector<std::string>{"range_labels", "numbered_label_before"}, false),
                              C({wsDel(), compose(rising, range), wsDel(), nameToken(name), wordEnd()}), kBetweenNames - 0.05f});
    }
    if (L.cjk) scoresBetweenNames(small);
    // A pair that falls, spaced, before a word is a score: no range falls
    // ("बायर्न 2 – 1 डॉर्टमुंड", "भारत 28 – 25 पाकिस्तान"), said as one
    // word, "दो-एक".
    if (code == "hi") {
        const F falling = fallingPair(U({acc(" - "), acc(" – ")}));
        const F spaced = token(block("cardinal", C({field("score", compose(upToTwo, cardNumerals)), U({del(" - "), del(" – ")}),
                                                    field("integer", compose(upToTwo, cardNumerals)), preserveOrder()})));
        const F word = C({acc("\xE0"), U({acc("\xA4"), acc("\xA5")}), anyByte(), star(byteIf([](int b) { return !isAsciiSpace(b) && !isAsciiPunct(b); }))});
        out.paths.push_back(cost(C({compact(compose(falling, spaced)), wsDel(), nameToken(word), wordEnd()}), kPathCost - 0.9f + 10));
    }
    // A lead right after the pair only ("1-0领先"): further on, a lead
    // follows ranges too ("3-5年内领先").
    // With a colon too ("半场1∶0领先").
    for (auto& p : aroundCues({}, {"score_lead_after"}, either, 0.9f)) out.paths.push_back(p);
    // A mixing ratio with a colon, said as a score is ("3:1 mischen",
    // "im Verhältnis 1:4").
    if (!cuesOf({"ratio_before", "ratio_after"}).empty())
        for (auto& p : aroundCues({"ratio_before"}, {"ratio_after"}, colonPair, 0.9f)) out.paths.push_back(p);
}

// Where words run on, a spaced pair between two names is a score
// ("拜仁 2 – 1 多特蒙德", "バイエルン 1 – 2 ドルトムント"): a name in the
// script of names (katakana; Han in Chinese) before the pair, and one
// after it. A range rises and counts what follows it: a pair that rises
// before a word a number counts stays a range, a little cheaper.
void Builder::scoresBetweenNames(const F& small) {
    const F cont = byteIf([](int b) { return b >= 0x80 && b <= 0xBF; });
    const F nameChar = code == "ja" ? C({acc("\xE3"), U({C({acc("\x82"), byteIf([](int b) { return b >= 0xA1; })}),
                                                         C({acc("\x83"), byteIf([](int b) { return b <= 0xBA; })})})})
                                    : C({byteIf([](int b) { return b >= 0xE4 && b <= 0xE9; }), cont, cont});
    const F d = digitF();
    const F dashes = U({acc(" - "), acc(" – ")});
    F falling = compose(C({d, U({cross(" - ", "-"), cross(" – ", "-")}), d}), notRising());
    fst::Project(&falling, fst::ProjectType::INPUT);
    const F pairs = C({d, dashes, d});
    const F rising = without(pairs, falling);
    const F score = C({cardinalToken(small), U({del(" - "), del(" – ")}), nameToken(ins(code == "ja" ? "対" : "比")), cardinalToken(small)});
    const F range = C({cardinalToken(small), U({del(" - "), del(" – ")}), nameToken(ins(L.to)), cardinalToken(small)});
    // Only the counted words that start in the script of names meet one.
    std::vector<std::string> counted;
    for (const auto& w : countedNames()) {
        const auto b = [&](std::size_t i) { return i < w.size() ? static_cast<unsigned char>(w[i]) : 0; };
        const bool katakana = b(0) == 0xE3 && ((b(1) == 0x82 && b(2) >= 0xA1) || (b(1) == 0x83 && b(2) <= 0xBA));
        if (code == "ja" ? katakana : b(0) >= 0xE4 && b(0) <= 0xE9) counted.push_back(w);
    }
    // Katakana words run on: a counted word ends where katakana ends
    // ("ドル", but "ドルトムント").
    F countedWord = anyOf(counted);
    if (code == "ja") {
        // What ends one: kana of grammar, a mark, kanji, a space.
        const F after = U({C({acc("\xE3"), U({C({byteIf([](int b) { return b == 0x80 || b == 0x81; }), cont}),
                                                C({acc("\x82"), byteIf([](int b) { return b >= 0x80 && b <= 0xA0; })})})}),
                           C({byteIf([](int b) { return b >= 0xE4 && b <= 0xE9; }), cont, cont}), anyOf({" ", ".", ",", "!", "?", ")"})});
        // At the end of the text none follows: there the counted word
        // is dearer than the score, which then reads one more run of text
        // whenever the word goes on ("ドル" in "ドルトムント").
        countedWord = U({C({countedWord, after}), cost(countedWord, 0.1f)});
    }
    const F then = U({cost(C({compose(pairs, score), nameToken(C({acc(" "), nameChar}))}), 0.05f),
                      C({compose(rising, range), nameToken(C({acc(" "), countedWord}))})});
    // The ordinal's mark is no name ("第 1 – 3 章").
    const F before = code == "zh" ? without(nameChar, acc("第")) : nameChar;
    out.paths.push_back(cost(C({nameToken(C({before, acc(" ")})), then}), kPathCost - 0.9f));
}

// German nouns of a game's result, as listed or as the end of a
// compound ("Heimsieg", "Kantersieg").
F Builder::scoreNouns() {
    std::vector<std::string> nouns, ends;
    for (const auto& w : cuesOf({"score_after"}))
        if (!w.empty() && w[0] >= 'A' && w[0] <= 'Z') {
            nouns.push_back(w);
            ends.push_back(germanCase(w, false, false));
        }
    return U({anyOf(nouns), C({germanUpper(), star(germanLower()), anyOf(ends)})});
}

// Two numbers of up to three digits joined by a hyphen, the first no
// smaller than the second ("52-48", "3-3").
F Builder::notRising() {
    const F d = digitF();
    const F joint = U({acc("-"), acc("–")});
    auto any = [&](int len) { return len == 1 ? d : C({nonzeroF(), repeat(d, len - 1, len - 1)}); };
    std::vector<F> forms;
    for (int la = 2; la <= 3; ++la)
        for (int lb = 1; lb < la; ++lb) forms.push_back(C({any(la), joint, any(lb)}));
    // Of one length: the second, digit by digit, no greater.
    for (int len = 1; len <= 3; ++len) {
        const int lo = len == 1 ? 0 : (len == 2 ? 10 : 100), hi = len == 1 ? 9 : (len == 2 ? 99 : 999);
        for (int a = lo; a <= hi; ++a) {
            const std::string s = std::to_string(a);
            std::vector<F> second;
            for (int k = 0; k < len; ++k) {
                const int top = s[static_cast<std::size_t>(k)];
                const int bottom = k == 0 && len > 1 ? '1' : '0';
                const bool last = k == len - 1;
                F digitHere = byteIf([=](int b) { return b >= bottom && (last ? b <= top : b < top); });
                std::vector<F> parts{acc(s.substr(0, static_cast<std::size_t>(k))), digitHere};
                for (int r = k + 1; r < len; ++r) parts.push_back(d);
                second.push_back(C(parts));
            }
            forms.push_back(C({acc(s), joint, U(second)}));
        }
    }
    return compact(U(forms));
}

// A pair of numbers with a cue word of `kinds` before it: right before
// it or one small word away (without white space between words: up to
// three characters within the clause); `colonPair` also two words away,
// or after a colon that ends the cue.
void Builder::scoreCues(const std::vector<std::string>& kinds, const F& reached, const F& colonPair, const F& listed) {
    if (cuesOf(kinds).empty()) return;
    if (L.cjk) {
        cuesBefore.push_back({C({anyOf(cuesOf(kinds)), repeat(cjkChar(true), 0, 3)}), reached, kPathCost - 0.9f});
        return;
    }
    constexpr float kWord = 10;
    const F ws = wsDel();
    const F gapWord = C({nameToken(without(anyWord(), C({star(anyByte()), digitF(), star(anyByte())}))), ws});
    // Each pair's graph stands once: the ways to it join before it.
    Graph g;
    g.edge("start", ws, "word0");
    g.edge("word0", cost(gapWord, kWord), "word1");
    g.edge("word1", cost(gapWord, kWord), "colonPair");
    g.edge("start", C({nameToken(acc(":")), ws}), "colonPair");
    g.edge("word0", eps(), "reached");
    g.edge("word1", eps(), "reached");
    g.edge("reached", reached, "end");
    g.edge("colonPair", colonPair, "end");
    if (listed.NumStates() > 0) {
        g.edge("word0", eps(), "listed");
        g.edge("word1", eps(), "listed");
        g.edge("listed", listed, "end");
    }
    const F then = optimizeEps(g.done());
    for (const bool abbreviated : {false, true}) {
        const F words = cueWordsRead(kinds, abbreviated);
        if (words.NumStates() == 0) continue;
        if (abbreviated) out.paths.push_back(cost(C({nameToken(words), then}), kPathCost - 0.9f + 1));
        else cuesBefore.push_back({words, then, kPathCost - 0.9f + kWord});
    }
}

// A pair with a cue word of `kinds` after it: right after it (a German
// compound's hyphen between: "3:2-Sieg"); without white space between
// words, up to six characters away within the clause, not starting
// with a unit or a counted noun ("2-1でドイツに勝った", but "2-3天后战胜").
std::vector<F> Builder::scoreAfter(const std::vector<std::string>& kinds, const F& pair, const F& counted) {
    std::vector<F> paths;
    if (cuesOf(kinds).empty()) return paths;
    if (L.cjk) {
        F gap = repeat(cjkChar(true), 0, 6);
        if (counted.NumStates() > 0) gap = without(gap, C({anyOf(countedWords()), star(anyByte())}));
        paths.push_back(cost(C({pair, nameToken(compact(C({gap, anyOf(cuesOf(kinds)), cjkText(false)})))}), kPathCost - 0.9f));
        return paths;
    }
    constexpr float kWord = 10;
    const F glued = code == "de" ? C({del("-"), nameToken(scoreNouns())}) : F();
    for (const bool abbreviated : {false, true}) {
        const float cue = abbreviated ? 1 : kWord;
        const F words = cueWordsRead(kinds, abbreviated);
        if (words.NumStates() > 0) paths.push_back(cost(C({pair, wsDel(), nameToken(words)}), kPathCost - 0.9f + cue));
    }
    // One word with the pair, as other words of letters and digits are
    // read: the noun costs what a token does.
    if (glued.NumStates() > 0) paths.push_back(cost(C({pair, glued}), kPathCost - 0.9f + 1));
    return paths;
}

}  // namespace zov::textnorm::grammars
