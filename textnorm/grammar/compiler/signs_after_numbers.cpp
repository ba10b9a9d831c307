// Signs right after a number that people say: a plus after a count ("3+
// years", "13+") and the inch mark after a size ("26\" wheels").
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

void Builder::signsAfterNumbers() {
    const std::vector<std::string> said = cueWords(code, "count_plus");
    if (!said.empty()) {
        const F count = cardinalToken(readOnce(compose(C({nonzeroF(), repeat(digitF(), 0, 5)}), cardNumerals)));
        // A token ends at white space or a mark, so a sum goes on elsewhere ("2+2").
        out.paths.push_back(cost(C({count, del("+"), nameToken(ins(said.front()))}), kPathCost - 0.6f));
    }
    const Numerals num{numeralsOf(n.cardinal), numeralsOf(n.fraction)};
    // Where the thing is named before its size ("TV de 55\"", "monitor
    // 27\"", "pantalla de 6,5\""), the mark after the size says the unit.
    const std::vector<std::string> named = cueWords(code, "inch_before");
    if (!named.empty()) {
        const F size = token(U({cardinalTag(num), decimalTag(num, U({del(","), del(".")}))}));
        const F of = opt(C({nameToken(acc("de")), wsDel()}));
        const F unit = C({del("\""), nameToken(ins(cueWords(code, "inch_word").front())), wordEnd()});
        cuesBefore.push_back({anyOf(capitalisedToo(named)), C({wsDel(), of, size, unit}), kPathCost - 0.6f + 10});
    }
    // A size's inch mark before a thing sized in inches ("a 26\" wheel", "55\"
    // TV") says "inch", as the size before a noun does; a closing quote
    // stays one ("the \"top 10\" list").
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
    const std::vector<std::string> things = cueWords(code, "inch_after");
    if (things.empty()) return;
    const std::vector<std::string> inchWord = cueWords(code, "inch_word");
    // A fraction's size whole ("a 3/4\" pipe"): its number is no size alone.
    const F size = U({token(U({cardinalTag(num), decimalTag(num, del("."))})), cost(commonFraction(), -0.1f)});
    out.paths.push_back(cost(C({size, del("\""), nameToken(ins(inchWord.empty() ? "inch" : inchWord.front())), wsDel(),
                                nameToken(anyOf(capitalisedToo(things)))}),
                             kPathCost - 0.6f));
}

}  // namespace zov::textnorm::grammars
