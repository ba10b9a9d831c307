// French words joined by an elision or a hyphen, kept as one word.
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

// French words joined by an elision or a hyphen ("L'entreprise",
// "Rendez-vous", "Jean-Jaurès") are one word, kept as written: read in
// pieces, the apostrophe or hyphen came out spaced. Letters only, so
// "top-10" still reads its number. Priced as one plain word.
void Builder::frenchWords() {
    const F cont = byteIf([](int b) { return b >= 0x80 && b <= 0xBF; });
    // Latin letters with accents, U+00C0..U+017F, but × and ÷.
    const F accented = U({C({acc("\xC3"), byteIf([](int b) { return b >= 0x80 && b <= 0xBF && b != 0x97 && b != 0xB7; })}),
                          C({byteIf([](int b) { return b == 0xC4 || b == 0xC5; }), cont})});
    const F part = plus(U({letterF(), accented}));
    const F joint = U({acc("'"), acc("-")});
    // A unit or a currency's letters start a compound after a number
    // ("100 Rs-Kurs"): those stay for the amount to read.
    std::vector<std::string> signs{"Rs", "TL", "CHF", "USD", "EUR", "GBP", "JPY", "INR", "CNY", "RMB", "KRW", "TRY", "ZAR", "RUB", "BRL", "MXN"};
    for (const auto& [id, forms] : unitForms(code))
        for (const auto& f : forms) signs.push_back(f);
    const F word = without(C({part, plus(C({joint, part}))}), C({anyOf(signs), acc("-"), star(anyByte())}));
    constexpr float kWord = 10;
    out.paths.push_back(cost(nameToken(word), kWord - 0.1f));
}

}  // namespace zov::textnorm::grammars
