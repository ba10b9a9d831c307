// Signs right after a number that people say: a plus after a count ("3+
// years", "13+") and the inch mark after a size ("26\" wheels", "27\"
// Monitor", "écran 27\"").
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

void Builder::signsAfterNumbers() {
    const std::vector<std::string> said = cueWords(code, "count_plus");
    if (!said.empty()) {
        const F count = cardinalToken(readOnce(compose(C({nonzeroF(), repeat(digitF(), 0, 5)}), cardNumerals)));
        // A token ends at white space or a mark, so a sum goes on elsewhere ("2+2").
        out.paths.push_back(cost(C({count, del("+"), nameToken(ins(said.front()))}), kPathCost - 0.6f));
    }
    // A wave after an amount's unit with no number after it opens a span
    // that has no end ("時給1,200円〜", "18時〜"): "from". Said after a
    // unit only, never after a word drawn out ("ありがとう〜").
    if (code == "ja") {
        const F unit = nameToken(anyOf({"円", "時", "分", "歳", "名", "人", "ドル", "万円"}));
        out.paths.push_back(cost(C({unit, U({del("〜"), del("～"), del("~")}), nameToken(ins("から"))}), kPathCost - 0.6f));
    }
    // A height in feet and inches ("5'6\""): "five feet six inches".
    const std::vector<std::string> feet = cueWords(code, "feet_and_inches");
    if (!feet.empty()) {
        auto counted = [&](const F& digits, const std::string& mark, const std::string& one, const std::string& many) {
            return U({C({cardinalToken(compose(acc("1"), cardNumerals)), del(mark), nameToken(ins(one))}),
                      C({cardinalToken(readOnce(compose(digits, cardNumerals))), del(mark), nameToken(ins(many))})});
        };
        const F twoToNine = byteIf([](int b) { return b >= '2' && b <= '9'; });
        const F inches = U({twoToNine, acc("10"), acc("11")});
        out.paths.push_back(cost(C({counted(twoToNine, "'", feet[0], feet[1]), counted(inches, "\"", feet[2], feet[3]), wordEnd()}), kPathCost - 0.6f));
    }
    // A size's inch mark before a thing sized in inches ("a 26\" wheel", "55\"
    // TV") says "inch", as the size before a noun does; a closing quote
    // stays one ("the \"top 10\" list").
    const std::vector<std::string> things = cueWords(code, "inch_after"), before = cueWords(code, "inch_before");
    if (things.empty() && before.empty()) return;
    const Numerals num{numeralsOf(n.cardinal), numeralsOf(n.fraction)};
    // A fraction's size whole ("a 3/4\" pipe"): its number is no size alone.
    const F size = U({token(U({cardinalTag(num), decimalTag(num, del(L.decimalSep))})), cost(commonFraction(), -0.1f)});
    if (code == "en") {
        out.paths.push_back(cost(C({size, del("\""), nameToken(ins("inch")), wsDel(), nameToken(anyOf(capitalisedToo(things)))}), kPathCost - 0.6f));
        return;
    }
    // Elsewhere the mark may be two apostrophes ("27'' Monitor"), and a
    // German size may be joined to its thing by a hyphen ("55\"-Fernseher").
    const F mark = U({del("\""), del("''")});
    const F inch = nameToken(ins(cueWords(code, "inch_said").front()));
    if (!things.empty())
        out.paths.push_back(cost(C({size, mark, inch, U({wsDel(), del("-")}), nameToken(anyOf(capitalisedToo(things)))}), kPathCost - 0.6f));
    // A thing or a measure named before its size, maybe with a linking
    // word ("écran 27\"", "TV de 55\"", "Diagonale von 65\""); the mark
    // ends the word.
    constexpr float kWord = 10;  // the thing's word, as a plain word costs
    const std::vector<std::string>& link = cueWords(code, "inch_before_link");
    const F linked = link.empty() ? eps() : opt(C({nameToken(anyOf(link)), wsDel()}));
    // Shops write the size's decimal either way there ("pantalla de 6,5\"", "6.5\"").
    const F sized = U({token(U({cardinalTag(num), decimalTag(num, U({del(","), del(".")}))})), cost(commonFraction(), -0.1f)});
    if (!before.empty())
        out.paths.push_back(cost(C({nameToken(anyOf(capitalisedToo(before))), opt(nameToken(acc(":"))), wsDel(), linked, sized, mark, inch,
                                    wordEnd()}),
                                 kPathCost - 0.6f + kWord));
}

}  // namespace zov::textnorm::grammars
