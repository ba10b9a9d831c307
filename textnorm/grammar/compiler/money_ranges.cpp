// Ranges of amounts whose first end has cents ("2,50-3 €", "Entre 2,50
// et 3 €"): the first end is said as the amount alone is, in the
// currency written after the second end.
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

void Builder::moneyRangesWithCents() {
    if (L.decimalSep != "," || L.cjk) return;
    // The range written as a word too ("5,50 bis 7 Euro", "entre 2,50 et
    // 3 €"); not the Spanish "y", as "cincuenta y tres" would be heard as
    // one number.
    static const std::map<std::string, std::vector<std::string>> joiners{
        {"de", {"bis", "und"}}, {"fr", {"à", "et"}}, {"es", {"a"}}};
    const auto words = joiners.find(code);
    if (words == joiners.end()) return;
    const F d = digitF();
    const F sep = del(L.decimalSep);
    // Of a few digits: the path may start at every number of a text.
    const F integer = field("integer_part", readOnce(compose(repeat(d, 1, 4), cardNumerals)));
    const F cents = C({sep, field("fractional_part", U({C({nonzeroF(), d}), C({acc("0"), nonzeroF()})}))});
    // Two digits after the comma are cents; one or three are a decimal
    // ("2,5-3 €", "1,799-1,899 €").
    const F firstAmount = U({C({integer, U({cents, C({sep, del("00")})})}), cost(C({del("0"), cents}), -0.1f)});
    const F secondAmount = U({C({integer, opt(C({sep, del("00")}))}), C({integer, cents}), cost(C({del("0"), cents}), -0.1f)});
    std::vector<F> joins{C({rangeDash(false), nameToken(ins(L.to))})};
    for (const auto& w : words->second) joins.push_back(C({wsDel(), nameToken(acc(w)), wsDel()}));
    std::vector<F> ranges;
    // The currencies priced so in these languages' shops, by sign, code or
    // name ("2,50-3 Euro"): each needs its own copy of the second end, as
    // the first end says the currency written after it.
    for (const char* id : {"eur", "usd", "chf"}) {
        const auto& names = L.currencies.at(id);
        const F cur = field("currency_maj", ins(id));
        std::vector<F> said{del(names.major.one)};
        if (names.major.many != names.major.one) said.push_back(del(names.major.many));
        const std::vector<F> after{currencyWritten(id, false), C({gap(), U(said), wordEnd()})};
        // The sign may be written at both ends ("2,50 € – 3 €").
        ranges.push_back(C({token(block("money", C({firstAmount, opt(currencyWritten(id, false)), cur}))), U(joins), token(block("money", C({secondAmount, U(after), cur})))}));
    }
    if (!ranges.empty()) out.paths.push_back(cost(U(ranges), kPathCost - 0.6f));
}

}  // namespace zov::textnorm::grammars
