// Abbreviations and titles said in full ("Dr." before a name, "etc."),
// "#1" and the words for "number" before a numeral, and scale
// abbreviations after a number ("2,5 Mrd.").
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

std::string Builder::numberWord() {
    static const std::map<std::string, std::string> w{{"en", "number"}, {"de", "Nummer"}, {"es", "número"}, {"fr", "numéro"},
                                                      {"hi", "नंबर"}, {"ja", "ナンバー"}, {"zh", "第"}};
    return w.at(code);
}

void Builder::abbreviations() {
    if (!L.abbreviations.empty()) out.paths.push_back(cost(nameToken(table(L.abbreviations)), kPathCost));
    // Those that may end a sentence keep its full stop there ("…, etc. Then").
    Rows enders;
    for (const auto& [written, said] : L.abbreviations)
        if (written == "etc." || written == "usw.") enders.emplace_back(written.substr(0, written.size() - 1), said);
    if (!enders.empty() && !L.cjk)
        out.paths.push_back(cost(C({nameToken(table(enders)), nameToken(acc(".")), sentenceEnd()}), kPathCost - 0.1f));
    const F next = L.cjk ? eps() : C({wsOne(), nameToken(code == "hi" ? anyWord() : capitalisedWord())});
    if (!L.titles.empty()) out.paths.push_back(cost(C({nameToken(table(L.titles)), next}), kPathCost));
    // Saints in place names: "St-Denis", "Ste-Foy".
    if (code == "fr")
        out.paths.push_back(cost(nameToken(C({table({{"St", "Saint"}, {"Ste", "Sainte"}}), acc("-"), capitalisedWord()})), kPathCost));
    // "#1" is said as "number one" too.
    std::vector<F> nw{del("#")};
    for (const auto& w : L.numberWords) nw.push_back(del(w));
    out.paths.push_back(cost(C({U(nw), nameToken(ins(numberWord())), L.cjk ? opt(del(" ")) : opt(wsDel()), cardinalToken(cardNumerals)}), kPathCost));
    // Numbers from one to another: "Nr. 3–5" is numbers three to five.
    // Longer groups are an order's or a file's code ("n.º 302-4417").
    if (!L.cjk) {
        const F few = cardinalToken(readOnce(compose(repeat(digitF(), 1, 3), cardNumerals)));
        out.paths.push_back(cost(C({U(nw), nameToken(ins(numberWord())), opt(wsDel()), few, rangeDash(false), nameToken(ins(L.to)), few}),
                                 kPathCost - 0.1f));
    }
}

Rows Builder::scaleAbbreviationWords() {
    if (code == "de") return {{"Mio.", "Millionen"}, {"Mrd.", "Milliarden"}, {"Tsd.", "Tausend"}, {"Bio.", "Billionen"}};
    if (code == "es") return {{"mill.", "millones"}, {"M", "millones"}};
    if (code == "fr") return {{"Md", "milliards"}, {"Mds", "milliards"}, {"M", "millions"}};
    return {};
}

// A "1" alone before a scale abbreviation is the article of the scale's
// noun, which is then one: "1 Mio." is "eine Million", "1 Tsd." "eintausend".
Rows Builder::scaleAbbreviationsOfOne() {
    if (code == "de") return {{"Mio.", "eine Million"}, {"Mrd.", "eine Milliarde"}, {"Tsd.", "eintausend"}, {"Bio.", "eine Billion"}};
    return {};
}

// "1" and a scale abbreviation (`ofOne`, each written with its full stop,
// which `dot` reads): one token, a little ahead of the number and the
// plural.
F Builder::oneAndScale(const Rows& ofOne, const F& dot) {
    Rows bare;
    for (const auto& [written, said] : ofOne) bare.emplace_back(written.substr(0, written.size() - 1), said);
    const F spaces = plus(delByteIf([](int b) { return b == ' ' || b == '\t'; }));
    return cost(nameToken(C({del("1"), spaces, table(bare), dot})), -0.05f);
}

// A scale abbreviation after a number is said in full.
void Builder::scaleAbbreviations() {
    const Rows scaleWords = scaleAbbreviationWords();
    if (!scaleWords.empty()) {
        // The amount may have a decimal comma: "2,5 Mrd.", "1,5 Mio.".
        const F decimal = token(block("decimal", C({field("integer_part", cardNumerals), del(L.decimalSep),
                                                    field("fractional_part", fracNumerals)})));
        const F many = C({U({cardinalToken(cardNumerals), decimal}), wsOne(), nameToken(table(scaleWords))});
        const Rows ofOne = scaleAbbreviationsOfOne();
        out.paths.push_back(cost(C({ofOne.empty() ? many : U({many, oneAndScale(ofOne, del("."))}), wordEnd()}), kPathCost));
    }
    // A scale letter glued to a decimal, as counts are written ("1.2M
    // views", "3,4k abonnés"): the scale's word. A decimal separator is
    // the language's or a point, before one or two digits. A whole number
    // keeps its letter ("4K", "a 5k race", "3M"). Without white space
    // between words the digits are shifted ("1.2M" is 百二十万), and "K"
    // stays a resolution ("2.5K屏").
    Rows letters;
    if (code == "en") letters = {{"k", "thousand"}, {"K", "thousand"}, {"M", "million"}, {"B", "billion"}, {"bn", "billion"}};
    for (const auto& s : scales())
        for (const auto& w : s.written)
            if (w == "k" || w == "K" || w == "M" || w == "B" || w == "bn") letters.emplace_back(w, s.many);
    if (L.cjk) {
        // Behind money with its sign ("$1.5M").
        out.paths.push_back(cost(token(block("cardinal", field("integer", shiftedDecimals()))), kPathCost + 0.1f));
    } else if (!letters.empty()) {
        out.paths.push_back(cost(C({scaledDecimal(), nameToken(table(letters)), wordEnd()}), kPathCost));
    }
}

// A unit or scale word after a number written short with a full stop ("2
// Std.", "3 Mio."): where a sentence ends after it, the stop ends the
// sentence too ("Das dauert 2 Std. Danach …", "… 2 Std." at the end); where
// a noun follows, the stop is the abbreviation's ("2 Std. Fahrt"). A
// capitalised word after the stop is taken for a noun unless it is one of
// the words that begin sentences and are no nouns (articles, pronouns,
// adverbs).
void Builder::shortFormsBeforeSentenceEnds() {
    const std::vector<std::string>& openers = cueWords(code, "sentence_openers");
    if (openers.empty()) return;
    Rows units, scaleWords;
    for (const auto& [id, forms] : unitForms(code))
        for (const auto& f : forms)
            if (f.size() > 1 && f.back() == '.' && L.units.count(id)) units.emplace_back(f.substr(0, f.size() - 1), id);
    for (const auto& [written, said] : scaleAbbreviationWords())
        if (written.back() == '.') scaleWords.emplace_back(written.substr(0, written.size() - 1), said);
    constexpr float kWord = 10;  // a plain word's cost
    const F ws = wsOne();
    // The stop, then the text's end, or a capital that begins a sentence
    // (not the following word's token: a noun's path is dearer).
    const F stop = C({nameToken(acc(".")), U({sentenceEnd(), cost(C({ws, nameToken(anyOf(openers))}), kWord - 0.1f)})});
    // After a unit the stop ends the sentence before a number too ("41 Sek.
    // 2003 schloss ..."), and goes on only before a noun that the measure
    // counts ("41 Sek. Vorsprung"); after a scale word before any noun ("3
    // Mio. Einwohner").
    const F year = cardinalToken(native(C({nonzeroF(), repeat(digitF(), 0, 3)})));
    const F unitStop = U({stop, C({nameToken(acc(".")), ws, year})});
    const F noun = C({ws, nameToken(capitalisedWord())});
    std::vector<std::string> counted = cueWords(code, "seconds_nouns");
    for (const auto& w : cueWords(code, "duration_nouns")) counted.push_back(w);
    F countedWords = anyOf(counted);
    // German compounds of a time spent so ("Fahrzeit", "Zugfahrt").
    if (code == "de")
        countedWords = U({countedWords, C({germanUpper(), star(germanLower()), anyOf({"zeit", "fahrt", "dauer", "pause", "weg", "flug"})})});
    const F countedNoun = counted.empty() ? noun : C({ws, nameToken(countedWords)});
    const F number = C({field("integer", cardNumerals), opt(C({measureSep(), field("fractional", fracNumerals)}))});
    const F rangeStart = C({cardinalToken(cardNumerals), del("-"), nameToken(ins(L.to))});
    auto measure = [&](const F& dot) {
        return token(block("measure", C({number, field("units", C({gap(), table(units), dot, wordEnd()})), preserveOrder()})));
    };
    const F decimal = token(block("decimal", C({field("integer_part", cardNumerals), del(L.decimalSep),
                                                field("fractional_part", fracNumerals)})));
    const Rows ofOne = scaleAbbreviationsOfOne();
    auto scaled = [&](const F& dot) {
        const F many = C({U({cardinalToken(cardNumerals), decimal}), ws, nameToken(C({table(scaleWords), dot}))});
        return C({ofOne.empty() ? many : U({many, oneAndScale(ofOne, dot)}), wordEnd()});
    };
    // Each below the abbreviation read alone (alone or as a range's end,
    // whose path costs less) before the same words; the noun's path below
    // the stop's before a noun.
    std::vector<F> paths;
    auto both = [&](const F& ended, const F& goOn, float alone, const F& end, const F& then) {
        paths.push_back(cost(C({ended, end}), alone - 0.1f));
        paths.push_back(cost(C({goOn, then}), alone - 0.15f + kWord));
    };
    if (!units.empty()) {
        both(measure(eps()), measure(del(".")), kPathCost, unitStop, countedNoun);
        both(C({rangeStart, measure(eps())}), C({rangeStart, measure(del("."))}), kPathCost - 0.5f, unitStop, countedNoun);
    }
    if (!scaleWords.empty()) both(scaled(eps()), scaled(del(".")), kPathCost, stop, noun);
    for (auto& p : paths) out.paths.push_back(std::move(p));
}

// A decimal as a scale letter may follow it: the language's separator or a
// point, before one or two digits.
F Builder::scaledDecimal() {
    const F d = digitF();
    const F separator = L.decimalSep == "." ? del(".") : U({del(L.decimalSep), del(".")});
    return token(block("decimal", C({field("integer_part", cardNumerals), separator,
                                     field("fractional_part", compose(repeat(d, 1, 2), fracNumerals))})));
}

// Where the words around make a scale letter after a decimal a label's, a
// screen's or a run's, or a strength in moles, it stays a letter, a little
// ahead of the scale (scaleAbbreviations()): "section 4.2B", "a 2.5K
// monitor", "a 3.5k run", "ran 3.5k", "0.5M HCl" (molar), "第4.2B条",
// "版本号1.2B". Built before the scan of cues before numbers.
void Builder::scaleLettersKept() {
    if (cueWords(code, "scale_label_before").empty()) return;
    auto kept = [&](const F& letter) { return C({scaledDecimal(), nameToken(letter), wordEnd()}); };
    // A strength in moles may be whole ("a 2M solution").
    auto keptMolar = [&](const F& letter) { return C({U({scaledDecimal(), cardinalToken(cardNumerals)}), nameToken(letter), wordEnd()}); };
    const F anyLetter = kept(anyOf({"k", "K", "M", "B", "bn"}));
    if (L.cjk) {
        cuesBefore.push_back({anyOf(cueWords(code, "scale_label_before")), C({opt(del(" ")), anyLetter}), kPathCost - 0.1f});
        return;
    }
    constexpr float kWord = 10;
    const F ws = wsDel();
    const float ahead = kPathCost - 0.1f + kWord;
    cuesBefore.push_back({cueWordsRead("scale_label_before"), C({ws, anyLetter}), ahead});
    if (!cueWords(code, "distance_before").empty()) cuesBefore.push_back({cueWordsRead("distance_before"), C({ws, kept(acc("k"))}), ahead});
    for (const auto& [kind, letter] : std::vector<std::pair<std::string, F>>{
             {"resolution_after", acc("K")}, {"distance_after", acc("k")}, {"molar_after", cross("M", code == "en" ? "molar" : "M")}})
        if (!cueWords(code, kind).empty())
            out.paths.push_back(cost(C({kind == "molar_after" ? keptMolar(letter) : kept(letter), ws, nameToken(cueWordsRead(kind))}), ahead));
    if (cueWords(code, "molar_after_named").empty()) return;
    const F mark = cost(nameToken(anyOf({".", ",", ";", ":", ")"})), kTokenCost);
    const F goesOn = U({C({ws, cost(nameToken(anyOf(cueWords(code, "molar_named_then"))), kWord)}), mark, sentenceEnd()});
    out.paths.push_back(cost(C({keptMolar(cross("M", "molar")), ws, nameToken(anyOf(cueWords(code, "molar_after_named"))), goesOn}), ahead));
    if (cueWords(code, "molar_of_named").empty()) return;
    out.paths.push_back(cost(C({keptMolar(cross("M", "molar")), ws, nameToken(anyOf(cueWords(code, "molar_of_named"))), ws,
                                cost(nameToken(acc("of")), kWord), wordEnd()}),
                             ahead));
}

}  // namespace zov::textnorm::grammars
