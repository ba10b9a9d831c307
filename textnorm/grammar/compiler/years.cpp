// Years: a year alone, ranges of years, how each language says a year,
// years after the words that bring them in, Mandarin ranges that count
// years or name them by the words around them, and the English years.
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

F ascendingYears(const F& joint) {
    F f;
    const StateId start = f.AddState(), fin = f.AddState();
    f.SetStart(start);
    auto add = [&](StateId from, int d, StateId to) { f.AddArc(from, Arc('0' + d, '0' + d, W::One(), to)); };
    // After the end year's first differing digit: any digits; then the rest of the text.
    const StateId any1 = f.AddState(), any2 = f.AddState();
    for (int d = 0; d < 10; ++d) {
        add(any2, d, any1);
        add(any1, d, fin);
    }
    // The year ends there: what follows is no digit.
    const StateId rest = f.AddState();
    for (int b = 1; b < 256; ++b) {
        if (!isAsciiDigit(b)) f.AddArc(fin, Arc(b, b, W::One(), rest));
        f.AddArc(rest, Arc(b, b, W::One(), rest));
    }
    f.SetFinal(fin, W::One());
    f.SetFinal(rest, W::One());
    // later[x]: two digits of the decade x or a later one.
    std::vector<StateId> later(10);
    for (int x = 0; x < 10; ++x) {
        const StateId s = later[static_cast<std::size_t>(x)] = f.AddState();
        for (int d = x; d < 10; ++d) add(s, d, any1);
    }
    const StateId one = f.AddState(), two = f.AddState();
    add(start, 1, one);
    add(start, 2, two);
    for (int c = 10; c <= 20; ++c) {  // the century digits
        const StateId century = f.AddState();
        add(c < 20 ? one : two, c % 10, century);
        for (int x1 = 0; x1 < 10; ++x1) {
            const StateId year = f.AddState(), after = f.AddState(), sameFirst = f.AddState();
            const StateId tens = f.AddState();
            add(century, x1, tens);
            for (int x2 = 0; x2 < 10; ++x2) add(tens, x2, year);
            embed(f, joint, year, after);
            f.AddArc(after, Arc(0, 0, W::One(), later[static_cast<std::size_t>(x1)]));  // "1990-95"
            add(after, c / 10, sameFirst);
            add(sameFirst, c % 10, later[static_cast<std::size_t>(x1)]);                // the same century
            if ((c + 1) / 10 == c / 10) add(sameFirst, (c + 1) % 10, any2);              // the next one
            else {
                const StateId next = f.AddState();
                add(after, (c + 1) / 10, next);
                add(next, (c + 1) % 10, any2);
            }
        }
    }
    return optimizeEps(f);
}

// A year as a date of its own, read as the language reads years.
F Builder::yearDigits() { return C({nonzeroF(), digitF(), digitF(), digitF()}); }

F Builder::yearToken() {
    return token(block("date", C({field("year", native(yearDigits())), preserveOrder()})));
}

// A range of years running upwards; the second may be written with its
// last two digits only ("1990-95").
// Both ends go in one field, so that little output lies between the
// ends while the check holds the first one's digits.
F Builder::yearRange() {
    const F four = native(yearDigits());
    const F dash = U({cross("-", "-"), cross("–", "-"), cross(" - ", "-"), cross(" – ", "-")});
    const F range = token(block("date", C({field("years", C({four, dash, U({four, native(C({digitF(), digitF()}))})})), preserveOrder()})));
    return compose(nativeYears(U({acc("-"), acc("–"), acc(" - "), acc(" – ")})), range);
}

F Builder::yearOrRange() { return U({yearToken(), yearRange()}); }

// Two years in either order and however far apart, read as years: after
// the words that bring in years ("सन् 1526-1857").
F Builder::yearPair() {
    const F four = native(yearDigits());
    const F dash = U({cross("-", "-"), cross("–", "-")});
    return token(block("date", C({field("years", C({four, dash, four})), preserveOrder()})));
}

// ascendingYears over the digits the language reads ("१९९०-१९९५").
F Builder::nativeYears(const F& joint) {
    // Every character but a digit is kept; a digit of any script becomes
    // ASCII, so a year is never followed by a digit of another script.
    const F cont = byteIf([](int b) { return b >= 0x80 && b <= 0xBF; });
    const F any = optimizeEps(U({byteIf([](int b) { return b < 0x80; }), C({byteIf([](int b) { return b >= 0xC2 && b <= 0xDF; }), cont}),
                                 C({byteIf([](int b) { return b >= 0xE0 && b <= 0xEF; }), cont, cont}),
                                 C({byteIf([](int b) { return b >= 0xF0 && b <= 0xF4; }), cont, cont, cont})}));
    const F toAscii = star(U({n.digit, without(any, n.digit)}));
    F a = compose(toAscii, ascendingYears(joint));
    fst::Project(&a, fst::ProjectType::INPUT);
    return optimizeEps(a);
}

F Builder::yearWords() {
    const F four = yearDigits();
    const F plainYear = compose(four, n.cardinal);
    if (code == "de" || code == "hi") {
        // 1100..1999 as hundreds: "neunzehnhundertvierundneunzig", "उन्नीस सौ चौरानबे".
        Rows rows;
        for (int c = 11; c <= 19; ++c)
            for (int y = 0; y < 100; ++y) {
                std::string w = code == "de" ? germanWords(c, false) + "hundert" + (y ? germanWords(y, true) : "")
                                             : hindiWords(c) + " सौ" + (y ? " " + hindiWords(y) : "");
                rows.emplace_back(std::to_string(c * 100 + y), w);
            }
        return U({table(rows), cost(plainYear, 0.1f)});
    }
    if (code == "zh") return compose(four, n.fraction);
    return plainYear;
}

// Whether a range of four-digit numbers before 年 counts years
// ("有1200-1500年的历史") or names them ("明朝（1368-1644年）") is told
// by the words around it and by the numbers themselves. A word of one
// reading decides: after 年 (it reads the 年 itself) over one before the
// numbers; on each side a longer word wins over a shorter one inside it
// ("不少于" over "于"). A word that goes with both readings ("有",
// "超过", "的历史") takes the numbers' shape: far apart, descending or
// past any calendar, a count; close rising years, years.
// Where nothing tells, the rules without them read the range.
F Builder::yearsByCues(const F& calendar) {
    const F cont = byteIf([](int b) { return b >= 0x80 && b <= 0xBF; });
    const F cjkChar = without(C({byteIf([](int b) { return b >= 0xE0 && b <= 0xEF; }), cont, cont}),
                              C({acc("\xEF\xBC"), byteIf([](int b) { return b >= 0x90 && b <= 0x99; })}));
    // What a run of text between numbers holds: no digit, Latin letter or double quote.
    const F textChar = U({cjkChar, byteIf([](int b) { return b < 0x80 && !isAsciiDigit(b) && !isLetter(b) && b != '"'; })});
    const F text = star(textChar);
    // The words of a kind. A verb of lasting or living counts years with
    // an aspect after it ("持续了", "生活过") or a modal before it ("可以活").
    auto words = [&](const std::string& kind) {
        std::vector<std::string> w = cueWords(code, kind);
        if (kind == "count_before")
            for (const auto& v : cueWords(code, "lasting_verbs")) {
                for (const auto& a : cueWords(code, "aspects")) w.push_back(v + a);
                for (const auto& m : cueWords(code, "modals")) w.push_back(m + v);
            }
        return w;
    };
    // Texts ending (before) or beginning (after) with a word of `kind`
    // but not with a longer word of another of `kinds` that holds it:
    // a word, and a text next to it that does not make the longer one.
    auto cue = [&](const std::vector<std::string>& kinds, const std::string& kind, bool before) {
        std::vector<F> forms;
        std::vector<std::string> alone;  // words no longer one holds
        const std::vector<std::string> own = words(kind);
        for (const auto& m : std::set<std::string>(own.begin(), own.end())) {
            std::vector<std::string> rest;  // what the longer words hold beside m
            for (const auto& k : kinds)
                if (k != kind)
                    for (const auto& w : words(k))
                        if (w.size() > m.size() && before && w.compare(w.size() - m.size(), m.size(), m) == 0)
                            rest.push_back(w.substr(0, w.size() - m.size()));
                        else if (w.size() > m.size() && !before && w.rfind(m, 0) == 0)
                            rest.push_back(w.substr(m.size()));
            if (rest.empty()) {
                alone.push_back(m);
                continue;
            }
            const F next = without(text, before ? C({text, anyOf(rest)}) : C({anyOf(rest), text}));
            forms.push_back(before ? C({next, acc(m)}) : C({acc(m), next}));
        }
        if (!alone.empty()) forms.push_back(before ? C({text, anyOf(alone)}) : C({anyOf(alone), text}));
        return optimizeEps(U(forms));
    };
    const std::vector<std::string> beforeKinds{"count_before", "both_before", "aspect_before", "calendar_before", "plain_before"};
    const std::vector<std::string> afterKinds{"count_after", "ago_after", "both_after", "clause_after", "calendar_after", "plain_after"};
    auto after = [&](const std::string& kind) { return cue(afterKinds, kind, false); };

    // The range as two amounts: "一千二百到一千五百", "三千四百年到三千九百".
    std::vector<std::string> dashes{"-", "–", "〜", "~", "～"};
    std::vector<F> dashIn, dashOut;
    for (const auto& x : dashes) {
        dashIn.push_back(acc(x));
        dashOut.push_back(del(x));
    }
    const F joints = U({U(dashIn), acc("到"), acc("至")});
    const F pairText = C({yearDigits(), opt(acc("年")), joints, yearDigits()});
    const F close = numeralsOf(compose(pairText, ascendingYears(C({opt(acc("年")), joints}))));
    const F amounts = C({cardinalToken(yearDigits()), opt(nameToken(acc("年"))),
                         U({C({U(dashOut), nameToken(ins(L.to))}), nameToken(acc("到")), nameToken(acc("至"))}), cardinalToken(yearDigits())});
    // Amounts unless the two are close years ("1990-1995").
    const F farAmounts = compact(compose(numeralsOf(without(pairText, close)), amounts));
    auto nian = [&](const F& rest) { return nameToken(C({acc("年"), rest})); };
    // A month by its number: "2019-2020年3月".
    const F month = C({cardinalToken(nums(1, 12, false)), nameToken(C({anyOf(cueWords(code, "month_counter")), text}))});
    const F anyAfter = opt(nameToken(plus(textChar)));

    // The text before the numbers is read once for every kind: one
    // deterministic loop, left where its end makes a kind (or any text)
    // towards that kind's node. Each exit reads a mark of its own,
    // outside the byte labels, which becomes the way to the node.
    std::vector<std::string> exits{"any"};
    exits.insert(exits.end(), beforeKinds.begin(), beforeKinds.end());
    constexpr int kFirstExit = 300;
    std::vector<F> marked{C({plus(textChar), markKept(kFirstExit)})};
    for (std::size_t k = 1; k < exits.size(); ++k)
        marked.push_back(C({cue(beforeKinds, exits[k], true), markKept(kFirstExit + static_cast<int>(k))}));
    Graph g;
    const StateId scan = scanWithExits(g, optimizeEps(U(marked)), kFirstExit, exits.size(),
                                       [&](std::size_t k) { return exits[k] + "/"; });
    embed(g.f, ins(blockOpen("tokens") + fieldOpen("name")), g.node("start"), scan);
    // The readings after the text, from each kind's node on.
    Graph r;
    // A calendar word after 年, then a count word after it (前 and the
    // like only for far amounts), then a calendar word before the
    // numbers, then a count word before them; then a word of both
    // readings by the numbers' shape; a word that holds a cue but tells
    // nothing reads as if none were there.
    r.edge("any", calendar, "any years");
    r.edge("any years", cost(U({nameToken(after("calendar_after")), month}), -0.9f), "end");
    r.edge("any years", cost(nameToken(after("plain_after")), -0.55f), "end");
    r.edge("any", cost(U({C({amounts, nian(after("count_after"))}), C({farAmounts, nian(after("ago_after"))})}), -0.8f), "end");
    r.edge("calendar_before", eps(-0.7f), "years");
    r.edge("plain_before", eps(-0.55f), "years");
    r.edge("years", C({calendar, anyAfter}), "end");
    r.edge("count_before", cost(C({amounts, nian(text)}), -0.6f), "end");
    // An aspect after any verb counts where the clause ends after 年
    // ("他工作了1990-2000年。"), else it is a word of both readings.
    r.edge("aspect_before", cost(C({amounts, U({nian(after("clause_after")), C({nian(eps()), sentenceEnd()})})}), -0.6f), "end");
    for (const char* both : {"both_before", "aspect_before"}) r.edge(both, cost(C({farAmounts, nian(text)}), -0.6f), "end");
    r.edge("any", cost(C({farAmounts, nian(after("both_after"))}), -0.6f), "end");
    // From each exit on, the path reads its first byte (a digit) before
    // it writes: the scan may leave at every character, and an exit no
    // digit follows then costs the search nothing.
    auto from = [&](const std::string& e) {
        const StateId at = r.node(e);
        F f = r.f;
        f.SetStart(at);
        fst::Connect(&f);
        return f;
    };
    for (const auto& e : exits) g.edge(e + "/", delayOutputs(C({ins(std::string(kFieldClose) + kBlockClose), from(e)})), "end");
    g.edge("start", from("any"), "end");  // no text before the numbers
    return optimizeEps(g.done());
}

// A number of 1100..2099 reads as a year where a word of time stands
// before it ("seit 1998", "bis 2005") or a verb of a dated event beside
// it ("wurde 1987 geboren", "eröffnete 1998"). What follows the number
// tells too, so the path reads it: a noun makes a count ("seit 1500
// Jahren", "bis 2000 Euro"), and so does an adjective before one ("vor
// 2000 begeisterten Fans"); a small word, a verb or a mark leaves the
// year. Words inside the path cost what they cost outside it.
void Builder::yearCues() {
    constexpr float kWord = 10, kMark = 1;
    auto word = [&](const F& forms) { return cost(nameToken(forms), kWord); };
    const F calendarYear = native(C({U({C({acc("1"), byteIf([](int b) { return b >= '1' && b <= '9'; })}), acc("20")}), digitF(), digitF()}));
    const F year = token(block("date", C({field("year", calendarYear), preserveOrder()})));
    if (code == "de") {
        auto spelled = [](const char* kind) { return germanSpellings(cueWords("de", kind)); };
        const F lower = germanLower();
        const F letters = star(byteIf([](int b) { return !isAsciiSpace(b) && !isAsciiPunct(b); }));
        std::vector<std::string> notWords{"mal", "x"};
        for (const auto& [id, forms] : unitForms(code))
            for (const auto& f : forms) notWords.push_back(f);
        const F small = compact(without(C({lower, letters}), anyOf(notWords)));
        const F adjectiveLike = C({star(anyByte()), U({acc("e"), acc("en"), acc("er"), acc("es"), acc("em")})});
        const F plain = anyOf(cueWords("de", "year_plain_after"));
        const F settled = U({without(small, adjectiveLike), plain});
        const F mark = cost(nameToken(anyOf({".", ",", ";", ":", "!", "?", ")"})), kMark);
        const F space = wsDel();
        // After the year: a word that is no adjective, or any small word
        // and then another small word or a mark.
        const F after = U({C({space, word(settled)}), C({space, word(small), U({C({space, word(small)}), C({star(delByteIf(isAsciiSpace)), mark})})}),
                           C({star(delByteIf(isAsciiSpace)), mark})});
        // Each list is one deterministic graph: these paths may start at
        // every word, and words sharing their first letters are read once.
        auto listed = [](const std::vector<std::string>& w) { return compact(anyOf(w)); };
        const F before = word(listed(spelled("year_before")));
        const F events = word(listed(spelled("year_events")));
        std::vector<F> paths;
        paths.push_back(C({U({before, events}), space, year, after}));
        // A label's number is a year wherever it ends.
        paths.push_back(C({word(listed(spelled("year_labels"))), space, year, wordEnd()}));
        // Words that go before counts as well ("bis 1500 gestiegen", "ab
        // 1500 Euro"): a year where they start the sentence and the verb
        // follows the number ("Bis 1990 waren es"), or where a word of
        // place or state follows it ("lebte bis 1995 in Köln").
        const std::vector<std::string> both = cueWords("de", "year_before_both");
        std::vector<std::string> capitals;
        for (const auto& w : both) capitals.push_back(germanCase(w, true, false));
        const F notVerbs = anyOf(cueWords("de", "year_not_verbs"));
        const F verb = without(small, notVerbs);
        const F verbAfter = U({C({space, word(without(settled, notVerbs))}),
                               C({space, word(verb), U({C({space, word(small)}), C({star(delByteIf(isAsciiSpace)), mark})})})});
        paths.push_back(C({word(listed(capitals)), space, year, verbAfter}));
        paths.push_back(C({word(listed(both)), space, year, space, word(listed(cueWords("de", "year_after_both")))}));
        // All of them one deterministic graph too: a word that may start
        // several lists is read once, and so is a year's number.
        // The event after the year, up to two words away, the first a small
        // one, stands apart: in one deterministic graph with any word, each
        // prefix of the events would hold a state with an arc for every letter.
        const F eventAfter = C({year, opt(C({space, word(small), opt(C({space, word(anyWord())}))})), space, events});
        out.paths.push_back(cost(U({compact(U(paths)), optimizeEps(eventAfter)}), kPathCost - 0.2f));
    }
    if (code == "hi") {
        // A day written with an English ending before a month is said as
        // a day: "3rd मई" is तीन मई.
        const F ending = U({del("st"), del("nd"), del("rd"), del("th")});
        out.paths.push_back(cost(C({cardinalToken(nums(1, 31, false)), ending, wordEnd(), wsDel(), word(anyOf(cueWords("hi", "month")))}),
                                 kPathCost - 0.2f));
        // A day and a month before it: "7 मार्च 1985".
        const F month = word(anyOf(cueWords("hi", "month")));
        out.paths.push_back(cost(C({cardinalToken(nums(1, 31, false)), wsDel(), month, wsDel(), year}), kPathCost - 0.2f));
    }
}

// A range of years reads both ends as years.
void Builder::yearRanges() {
    // Mandarin says a year digit by digit, so a range reads as years
    // only with its 年 ("1990-1995年"): "1200-1300人" is people.
    if (code != "en" && code != "zh") out.paths.push_back(cost(yearRange(), kPathCost - 0.5f));
}

// ------------------------------------------------------------ English
F englishYear() {
    Rows ones, teens, tens2;  // "1".."9"; "10".."29"; "10".."99"
    for (int d = 1; d < 10; ++d) ones.emplace_back(std::to_string(d), englishWords(d));
    for (int v = 10; v < 30; ++v) teens.emplace_back(std::to_string(v), englishWords(v));
    for (int v = 10; v < 100; ++v) tens2.emplace_back(std::to_string(v), englishWords(v));
    Rows centuries;  // 11..19, 21..29
    for (int v = 11; v < 30; ++v)
        if (v != 20) centuries.emplace_back(std::to_string(v), englishWords(v));
    F thousands = table({{"1", "one"}, {"2", "two"}});
    return U({C({thousands, del("000"), ins(" thousand")}),
              C({table(centuries), del("00"), ins(" hundred")}),
              C({thousands, del("00"), ins(" thousand "), table(ones)}),
              C({table(centuries), del("0"), ins(" oh "), table(ones)}),
              C({table(teens), ins(" "), table(tens2)})});
}

// Years after the words that introduce them ("in 1994"), ranges of years
// ("1990-1995", "1990-95") alone or after those words, and "between 1990
// and 1995", "from 1990 to 1995".
EnglishYears englishYears(const NumberReader& n) {
    const F numeral = numeralsOf(n.cardinal);
    const F year = numeralsOf(englishYear());
    F yearWords = englishYear();
    const F yearToken = token(field("name", compose(year, yearWords)));
    const F dash = U({del("-"), del("–")});
    const F spacedDash = U({dash, del(" - "), del(" – ")});
    Rows twoDigits;
    for (int v = 10; v < 100; ++v) twoDigits.emplace_back(std::to_string(v), englishWords(v));
    // Both ends in one field, so that little output lies between them while
    // the check holds the first one's digits; the verbalizer says them.
    const F toDash = U({cross("-", "-"), cross("–", "-"), cross(" - ", "-"), cross(" – ", "-")});
    const F yearRange = compose(ascendingYears(U({acc("-"), acc("–"), acc(" - "), acc(" – ")})),
                                token(block("date", C({field("years", C({year, toDash, U({year, numeralsOf(table(twoDigits))})})), preserveOrder()}))));
    const F ws = plus(delByteIf(isAsciiSpace));
    auto word = [](const std::vector<std::string>& forms) { return token(field("name", anyOf(forms))); };
    // After those words two years read as years in either order ("since
    // 1500-2000", "from 2020-2019"), and a range of numbers that are no
    // years still reads as a range ("from 2000-3000 people"), not as a year
    // and a hyphen.
    const F yearPair = token(block("date", C({field("years", C({year, toDash, year})), preserveOrder()})));
    const F numberRange = token(block("range", C({field("start", year), dash, field("end", numeral), preserveOrder()})));
    EnglishYears years;
    years.afterWords.push_back(cost(C({word({"in", "In", "since", "Since", "until", "Until", "by", "of", "from", "From", "year", "Year",
                                             "early", "late", "mid", "circa", "before", "after", "Before", "After"}),
                                       ws, U({yearToken, yearRange, cost(yearPair, 0.2f), cost(numberRange, 0.3f)})}),
                                    kTokenCost));
    // Close years running upwards after "between" ("between 1950-1960"),
    // joined as "between" joins them; as dear as the count it stands for
    // with a counted noun after it ("between 1500-1600 people"). Both ends
    // in one field, as in a range alone: written as words here, the first
    // year's words would be held once for every decade the check keeps.
    years.afterWords.push_back(cost(C({word({"between", "Between"}), ws,
                                       compose(ascendingYears(U({acc("-"), acc("–")})),
                                               token(block("date", C({field("years", C({year, U({cross("-", " and "), cross("–", " and ")}),
                                                                                         U({year, numeralsOf(table(twoDigits))})})),
                                                                      preserveOrder()}))))}),
                                    10.3f));
    years.afterWords.push_back(cost(U({C({word({"between", "Between"}), ws, yearToken, ws, word({"and"}), ws, yearToken}),
                                       C({word({"from", "From"}), ws, yearToken, ws, word({"to", "until", "till"}), ws, yearToken})}),
                                    kTokenCost));
    years.range = yearRange;
    return years;
}

}  // namespace zov::textnorm::grammars
