// Numbers with a glued plural "s": English decades ("1990s", "the '80s")
// and round counts ("100s of fans"); German round numbers ("30s", "80s"),
// seconds or decades by the words around them.
#include "class_pieces.hpp"

#include <algorithm>

namespace zov::textnorm::grammars {

// German round two-digit numbers with a glued "s" ("30s", "80s") are
// decades unless the words around them say seconds. Each of these paths
// reads such numbers with the words that tell; where cues of both kinds
// stand around a number, the nearer one wins. A cue inside a path costs
// what the same word costs outside one, so paths differ only by how near
// their cue stands (the extra costs below): an apostrophe, then a hyphen
// compound, a noun right after, a word right before (an article before a
// preposition), and a word one further away. Numbers joined by "und",
// "oder", a comma, ... read alike. A word that goes before both readings
// ("auf", "nur", "seit") is no cue by itself: a verb reaches over it, and
// a noun of time right before it counts ("stell den Timer auf 30s").
std::vector<F> Builder::germanSecondsOrDecades() {
    auto cues = [](const char* kind) { return cueWords("de", kind); };
    constexpr float kWord = 10, kMark = 1;  // a word and a mark outside paths
    auto word = [&](const F& forms) { return cost(nameToken(forms), kWord); };
    // Listed words as they read outside a path: an abbreviation spoken in
    // full ("ca." is "circa"), a word with its full stop as a word and a
    // mark, a phrase as its words ("steht auf").
    auto listed = [&](const std::vector<std::string>& spellings) {
        std::vector<std::string> dotted;
        std::map<int, std::vector<std::string>> plain;  // by the number of spaces
        Rows abbreviated;
        for (const auto& w : spellings) {
            auto a = std::find_if(L.abbreviations.begin(), L.abbreviations.end(), [&](const auto& r) { return r.first == w; });
            if (a != L.abbreviations.end()) abbreviated.push_back(*a);
            else if (w.back() == '.') dotted.push_back(w);
            else plain[static_cast<int>(std::count(w.begin(), w.end(), ' '))].push_back(w);
        }
        std::vector<F> forms;
        for (const auto& [spaces, words] : plain) forms.push_back(cost(word(anyOf(words)), spaces * kWord));
        if (!dotted.empty()) forms.push_back(cost(word(anyOf(dotted)), kMark));
        if (!abbreviated.empty()) forms.push_back(cost(nameToken(table(abbreviated)), kPathCost));
        return U(forms);
    };
    auto mark = [&](std::vector<std::string> marks) { return cost(nameToken(anyOf(marks)), kMark); };
    const F lower = germanLower(), upper = germanUpper();
    const F nounEnding = opt(anyOf({"s", "e", "n", "en", "er", "es"}));
    // A noun as listed or inflected, or a compound that ends in it ("Ladezeit").
    auto nouns = [&](const std::vector<std::string>& heads, bool compounds) {
        std::vector<F> forms{C({anyOf(germanSpellings(heads)), nounEnding})};
        if (compounds) {
            std::vector<std::string> tails;
            for (const auto& h : heads) tails.push_back(germanCase(h, false, false));
            forms.push_back(C({upper, star(lower), anyOf(tails), nounEnding}));
        }
        return optimizeEps(U(forms));
    };
    const std::vector<std::string> adjEndings{"e", "en", "er", "es", "em"};

    const F twoDigitDecade = C({byteIf([](int b) { return b >= '2' && b <= '9'; }), acc("0")});
    const F round = token(block("measure", gluedSecondsOf(field("integer", native(twoDigitDecade)))));
    // "45s", "2,5s": never a decade. Up to three digits on each side of
    // the mark: a run may start at every number of a text, and a shorter
    // reading gives up on long ones soon.
    const F few = repeat(digitF(), 1, 3);
    const F seconds = token(block("measure", gluedSecondsOf(C({field("integer", compose(without(few, twoDigitDecade), cardNumerals)),
                                                                opt(C({measureSep(), field("fractional", compose(few, fracNumerals))}))}))));
    const F decade = token(block("date", C({field("decade", twoDigitDecade), del("s"), preserveOrder()})));
    const F sureDecade = token(block(
        "date", C({U({C({field("year", native(yearDigits())), field("suffix", cross("er", "er"))}),
                      C({field("year", native(C({nonzeroF(), digitF(), digitF(), acc("0")}))), field("suffix", cross("s", "er"))}),
                      C({field("decade", C({nonzeroF(), acc("0")})), del("er")})}),
                   preserveOrder()})));

    // Numbers joined by a word or a mark. Each path costs as much as the
    // plain number it reads, so one path over them all beats a split
    // into two, whatever their cues.
    const F joint = U({C({wsDel(), listed(germanSpellings(cues("joints"))), wsDel()}),
                       C({star(delByteIf(isAsciiSpace)), mark({",", "-", "–", "/"}), star(delByteIf(isAsciiSpace))}),
                       C({star(delByteIf(isAsciiSpace)), mark({","}), wsDel(), listed(germanSpellings(cues("order_joints"))), wsDel()})});
    auto run = [&](const F& member) { return C({member, star(C({joint, member}))}); };
    // A run with at least one member of the kind `sure`.
    auto joinedTo = [&](const F& member, const F& sure) {
        const F any = U({member, sure});
        return U({C({sure, plus(C({joint, any}))}), C({plus(C({member, joint})), sure, star(C({joint, any}))})});
    };
    const F secRun = run(U({round, seconds}));
    const F decRun = run(U({decade, sureDecade}));

    // Seconds.
    auto spelled = [&](const char* kind) { return germanSpellings(cues(kind)); };
    std::vector<std::string> timeHeads = cues("seconds_nouns");
    for (const auto& w : cues("time_words")) timeHeads.push_back(w);
    const F timeNouns = nouns(timeHeads, true);
    const F strictTimeNouns = nouns(cues("seconds_nouns"), true);  // not "Zeit für 80s"
    const F labels = nouns(cues("seconds_labels"), false);
    // After the number: the nouns of time and their compounds, the listed
    // labels, and weaker than an article the bare time words.
    const F afterNouns = U({strictTimeNouns, labels});
    // Nouns of time whose clause a word of both readings may end: the
    // nouns of time and clocks with their compounds (a clock only as the
    // subject or object: "rund um die Uhr nur 80s"), and the labels; "Zeit" itself
    // only as the object of a verb of setting ("stell die Zeit auf 60s",
    // but "Zeit für 80s", "die Zeit ist reif für 80s", "Jugendzeit").
    std::vector<std::string> clockHeads = cues("seconds_nouns");
    for (const auto& w : cues("clock_nouns")) clockHeads.push_back(w);
    const F clockNouns = nouns(clockHeads, true);
    const F heldTime = U({clockNouns, labels});
    const F settingVerbs = anyOf(germanSpellings(cues("setting_verb_stems"), {"", "e", "st", "t", "en", "te", "test", "ten", "tet"}));
    std::vector<std::string> before = spelled("seconds_before");
    for (const auto& w : germanSpellings(cues("seconds_adjectives"), adjEndings)) before.push_back(w);
    const F verbs = anyOf(spelled("seconds_verbs"));
    for (const auto& w : spelled("seconds_verbs")) before.push_back(w);
    std::vector<std::string> both = spelled("both_before");
    for (const auto& w : germanSpellings(cues("both_adjectives"), adjEndings)) both.push_back(w);
    const F secCompound = U({afterNouns, nouns(cues("seconds_compound"), false)});
    // Decades.
    const F articles = anyOf(spelled("decade_before"));
    const F eraAdjectives = anyOf(germanSpellings(cues("decade_adjectives"), adjEndings));
    const F anyAdjective = without(C({lower, lower, plus(lower), acc("en")}), anyOf(before));
    const F letterWord = C({U({lower, upper}), star(byteIf([](int b) { return !isAsciiSpace(b) && !isAsciiPunct(b); }))});
    const F decadeNouns = nouns(cues("decade_after"), true);
    std::vector<std::string> decadeVerbs = germanSpellings(cues("decade_verb_stems"), {"", "e", "st", "t", "en", "n", "te", "ten", "et"});
    for (const auto& w : spelled("decade_verbs")) decadeVerbs.push_back(w);

    // Words by kind. German writes nouns with a capital: any capitalised
    // word before a colon or the number, but a decade's nouns and the
    // listed words that start a sentence, labels a measure. A
    // lowercase word that is none of the listed words is a verb where a
    // subject stands before it, or where it ends as a verb does (-t, -te,
    // -ten).
    std::vector<std::string> listedWords = spelled("plain_words");
    for (const char* kind : {"verb_barriers", "both_before", "both_verbs", "joints", "order_joints", "subject_articles", "noun_articles"})
        for (const auto& w : spelled(kind)) listedWords.push_back(w);
    for (const char* kind : {"decade_before", "decade_adjectives"})
        for (const auto& w : germanSpellings(cues(kind), {"", "e", "en", "er", "es", "em"})) listedWords.push_back(w);
    for (const auto& w : before) listedWords.push_back(w);
    for (const auto& w : both) listedWords.push_back(w);
    for (const auto& w : spelled("both_adjectives")) listedWords.push_back(w);
    for (const auto& w : decadeVerbs) listedWords.push_back(w);
    const F notListed = anyOf(listedWords);
    const F measureLabel = without(C({upper, star(U({lower, upper}))}), U({decadeNouns, notListed}));
    const F lowerWord = without(C({lower, plus(lower)}), notListed);
    // (Not "-ste", "-sten": a superlative, "am liebsten".)
    const F verbShaped = compose(lowerWord, without(C({lower, lower, star(lower), U({acc("t"), acc("te"), acc("ten")})}),
                                                    C({star(lower), U({acc("ste"), acc("sten")})})));
    // A subject that starts its sentence: a pronoun, or an article and a noun.
    auto starting = [](const std::vector<std::string>& words) {
        std::vector<std::string> out;
        for (const auto& w : words) {
            out.push_back(germanCase(w, true, false));
            out.push_back(germanCase(w, true, true));
        }
        return out;
    };
    const F pronounSubject = word(anyOf(starting(cues("subjects"))));
    const F nounSubject = C({word(anyOf(starting(cues("subject_articles")))), wsDel(), word(C({upper, plus(lower)}))});
    const F subject = U({pronounSubject, nounSubject});
    // Over one word a verb reaches, or over two that go with both
    // readings ("nur noch"), but not over a preposition that links it to
    // something else ("erinnert an 80s").
    std::vector<F> between;
    for (const auto& g : withoutSideBySide(letterWord, anyOf(spelled("verb_barriers")))) between.push_back(word(g));
    between.push_back(C({listed(both), wsDel(), listed(both)}));
    // A noun of time as the subject or object of a clause, a verb, maybe
    // one word more, then words of both readings: nearer than a phrase of
    // liking ("der Timer steht auf 30s", but "ich stehe auf 80s").
    const F bothWords = C({listed(both), wsDel(), opt(C({listed(both), wsDel()}))});
    const F maybeWord = opt(C({word(without(C({lower, plus(lower)}), anyOf(spelled("verb_barriers")))), wsDel()}));
    const F timeSubject = C({word(anyOf(starting(cues("subject_articles")))), wsDel(), word(heldTime), wsDel()});
    const F timeObject = C({word(settingVerbs), wsDel(), word(anyOf(spelled("noun_articles"))), wsDel(),
                            word(U({heldTime, nouns(cues("time_words"), false)})), wsDel()});
    // Its verb is none of taste ("der Wecker spielt nur 80s").
    const F timeVerb = word(without(C({lower, plus(lower)}), anyOf(decadeVerbs)));

    // The cues before and after a run share one copy of it. The cues
    // of a side are one deterministic graph, so that a word that may
    // start several of them is read once.
    const F secondsBefore = compact(U({cost(C({listed(before), wsDel()}), -0.2f),
                               cost(C({word(U({measureLabel, labels})), mark({":"}), star(delByteIf(isAsciiSpace))}), -0.2f),  // "Latenz: 30s"
                               cost(C({word(U({timeNouns, labels})), wsDel()}), -0.2f),                           // "Belichtungszeit 30s"
                               cost(C({word(measureLabel), wsDel()}), -0.15f),                                    // "Latenz 30s"
                               cost(C({word(strictTimeNouns), wsDel(), listed(both), wsDel()}), -0.2f),                 // "den Timer auf 30s"
                               cost(C({timeSubject, timeVerb, wsDel(), maybeWord, bothWords}), -0.25f),  // "Die Uhr steht auf 20s"
                               cost(C({timeObject, maybeWord, bothWords}), -0.25f),                                      // "stell die Zeit auf 60s"
                               cost(C({word(anyOf(spelled("noun_articles"))), wsDel(), word(without(C({upper, plus(lower)}), decadeNouns)),
                                       wsDel()}),
                                    -0.2f),                                                                       // "gib dem Server 20s"
                               cost(C({subject, wsDel(), word(U({lowerWord, anyOf(spelled("both_verbs"))})), wsDel()}), -0.2f),  // "er stand 30s"
                               cost(C({word(verbShaped), wsDel()}), -0.15f),                                      // "vibriert 30s"
                               cost(C({word(verbs), wsDel(), word(anyWord()), wsDel()}), -0.1f),                 // "dauert jetzt 30s"
                               cost(C({word(verbShaped), wsDel(), word(anyOf(spelled("subjects"))), wsDel()}), -0.1f),  // "dann piepte es 20s"
                               cost(C({word(verbs), wsDel(), word(anyOf(germanSpellings(cues("seconds_verb_approximations")))),
                                       wsDel()}),
                                    -0.35f)}));  // "dauert so 30s": nearer than "so" alone
    const F secondsAfter = U({cost(C({wsDel(), listed(germanSpellings(cues("seconds_after")))}), -0.25f),
                              cost(C({wsDel(), word(afterNouns)}), -0.4f),
                              cost(C({wsDel(), word(anyOf(spelled("time_words")))}), -0.25f),  // "30s Zeit", not "die 80s Zeit"
                              cost(C({mark({"-"}), word(secCompound)}), -0.5f)});               // "30s-Timeout"
    const F decadeBefore = compact(U({cost(C({word(U({articles, eraAdjectives})), wsDel()}), -0.3f),
                              cost(C({word(articles), wsDel(), word(anyAdjective), wsDel()}), -0.3f),  // "die wilden 80s"
                              cost(C({listed(decadeVerbs), wsDel()}), -0.2f),                          // "steht auf 80s"
                              cost(C({word(anyOf(decadeVerbs)), wsDel(), word(anyWord()), wsDel()}), -0.1f),  // "hört noch 80s"
                              cost(mark({"'", "‘"}), -0.6f)}));                                   // "'80s"
    const F decadeNounAfter = cost(C({wsDel(), word(decadeNouns)}), -0.4f);
    // "80s-Hits": a compound of any word but those of seconds, a guard of
    // two graphs (withoutSideBySide()).
    std::vector<F> compoundWords;
    for (const auto& g : withoutSideBySide(letterWord, secCompound)) compoundWords.push_back(word(g));
    const F decadeCompound = C({compact(decRun), cost(mark({"-"}), -0.5f), U(compoundWords)});
    // The paths that start at the words before the number are one
    // deterministic graph, and so are those that start at the number:
    // each may start at every word or number of a text, and what they
    // share (a word, a number's digits) is read once for all of them.
    // Apart from them, a verb after its subject and one word more ("das
    // Handy vibriert nur 30s"), one graph for each kind of subject: made
    // deterministic together, the words a subject's verb may be and the
    // words that may follow it would be read side by side, each prefix of
    // one list with a state for each prefix of the other. And a decade's
    // compound, whose two graphs a deterministic one would join again.
    // The word between the verb and the number is read by graphs side by
    // side, which one deterministic graph would join again.
    auto verbAndOneMore = [&](const F& who) {
        return optimizeEps(C({compact(C({who, wsDel(), word(U({lowerWord, anyOf(spelled("both_verbs"))})), wsDel()})), U(between),
                              compact(C({cost(wsDel(), -0.1f), secRun}))}));
    };
    return {
        compact(U({C({secondsBefore, secRun}), C({decadeBefore, decRun})})),
        verbAndOneMore(pronounSubject),
        verbAndOneMore(nounSubject),
        compact(U({C({secRun, secondsAfter}),
                   cost(joinedTo(round, seconds), -0.25f),  // "22s und 60s"
                   C({decRun, decadeNounAfter}),
                   cost(joinedTo(decade, sureDecade), -0.25f)})),  // "1970s und 80s"
        optimizeEps(decadeCompound),
    };
}

// ------------------------------------------------------------ English
// Decades: "1990s", "the '80s". A decade may take the possessive ("the
// 1990s' music"): no word end.
F englishDecades() {
    Rows decades;
    auto pluralWord = [](std::string w) {
        if (w.back() == 'y') return w.substr(0, w.size() - 1) + "ies";
        return w + "s";
    };
    for (int d = 1000; d < 2100; d += 10) {
        std::string w;
        if (d % 1000 == 0) w = englishWords(d / 1000) + " thousand";
        else if (d % 100 == 0) w = englishWords(d / 100) + " hundred";
        else if (d >= 2000 && d < 2010) w = "two thousand";
        else w = englishWords(d / 100) + " " + englishWords(d % 100);
        decades.emplace_back(std::to_string(d) + "s", pluralWord(w));
        decades.emplace_back(std::to_string(d) + "'s", pluralWord(w));
    }
    for (int t = 2; t < 10; ++t)
        for (const char* q : {"", "'"}) {
            decades.emplace_back(std::string(q) + std::to_string(t * 10) + "s", pluralWord(englishWords(t * 10)));
        }
    return cost(field("name", table(decades)), -0.5f);  // not "1990 s(econds)"
}

// An age group after "over" or "under" and a hyphen ("over-18s", "the
// under-25s"): the people of that age, a plural of the number.
F englishAgeGroups() {
    auto plural = [](const std::string& w) {
        return w.back() == 'y' ? w.substr(0, w.size() - 1) + "ies" : w.back() == 'x' ? w + "es" : w + "s";
    };
    // The tens said before the units' plural ("twenty fives"): the words
    // of the tens once, not once for every age.
    Rows units, whole, tens;
    for (int u = 1; u <= 9; ++u) units.emplace_back(std::to_string(u) + "s", plural(englishWords(u)));
    for (int age = 10; age <= 99; ++age)
        if (age < 20 || age % 10 == 0) whole.emplace_back(std::to_string(age) + "s", plural(englishWords(age)));
    for (int t = 2; t <= 9; ++t) tens.emplace_back(std::to_string(t), englishWords(t * 10) + " ");
    const F age = U({table(Rows(units.begin() + 1, units.end())), table(whole), C({table(tens), table(units)})});
    const F side = anyOf({"over", "Over", "under", "Under"});
    return cost(C({token(field("name", C({side, cross("-", " "), age}))), wordEnd()}), kTokenCost);
}

// A round count with a glued "s" before "of" is a plural: "100s of fans"
// are hundreds of them, not seconds.
F englishRoundCounts() {
    const F ws = plus(delByteIf(isAsciiSpace));
    auto word = [](const std::vector<std::string>& forms) { return token(field("name", anyOf(forms))); };
    Rows counts;
    for (const auto& [written, said] : Rows{{"100", "hundreds"}, {"1000", "thousands"}, {"1,000", "thousands"},
                                            {"10000", "tens of thousands"}, {"10,000", "tens of thousands"},
                                            {"100000", "hundreds of thousands"}, {"100,000", "hundreds of thousands"},
                                            {"1000000", "millions"}, {"1,000,000", "millions"}})
        counts.emplace_back(written + "s", said);
    return cost(C({token(field("name", table(counts))), ws, word({"of"})}), kTokenCost);
}

}  // namespace zov::textnorm::grammars
