// Laws and decrees numbered within their year after their word ("Ley
// 39/2015"): the number, the language's "of" and the year, no fraction.
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

void Builder::lawNumbers() {
    const std::vector<std::string> words = cueWords(code, "law_before");
    if (words.empty() || L.cjk) return;
    static const std::map<std::string, std::string> of{{"es", "de"}};
    if (!of.count(code)) return;
    constexpr float kWord = 10;
    const F number = cardinalToken(native(compose(C({nonzeroF(), repeat(digitF(), 0, 3)}), cardNumerals)));
    const F year = cardinalToken(native(compose(U({C({acc("19"), digitF(), digitF()}), C({acc("20"), digitF(), digitF()})}), cardNumerals)));
    out.paths.push_back(cost(C({nameToken(anyOf(words)), wsDel(), number, del("/"), nameToken(ins(of.at(code))), year, wholeEnd()}),
                             kPathCost - 0.5f + kWord));
}

}  // namespace zov::textnorm::grammars
