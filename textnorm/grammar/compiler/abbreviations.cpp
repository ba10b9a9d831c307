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
}

// A scale abbreviation after a number is said in full.
void Builder::scaleAbbreviations() {
    Rows scaleWords;
    if (code == "de") scaleWords = {{"Mio.", "Millionen"}, {"Mrd.", "Milliarden"}, {"Tsd.", "Tausend"}, {"Bio.", "Billionen"}};
    if (code == "es") scaleWords = {{"mill.", "millones"}, {"M", "millones"}};
    if (code == "fr") scaleWords = {{"Md", "milliards"}, {"Mds", "milliards"}, {"M", "millions"}};
    if (!scaleWords.empty()) {
        // The amount may have a decimal comma: "2,5 Mrd.", "1,5 Mio.".
        const F decimal = token(block("decimal", C({field("integer_part", cardNumerals), del(L.decimalSep),
                                                    field("fractional_part", fracNumerals)})));
        out.paths.push_back(cost(C({U({cardinalToken(cardNumerals), decimal}), wsOne(), nameToken(table(scaleWords)), wordEnd()}), kPathCost));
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
        const F d = digitF();
        const F separator = L.decimalSep == "." ? del(".") : U({del(L.decimalSep), del(".")});
        const F decimal = token(block("decimal", C({field("integer_part", cardNumerals), separator,
                                                    field("fractional_part", compose(repeat(d, 1, 2), fracNumerals))})));
        out.paths.push_back(cost(C({decimal, nameToken(table(letters)), wordEnd()}), kPathCost));
    }
}

}  // namespace zov::textnorm::grammars
