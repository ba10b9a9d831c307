// Internet addresses of four numbers joined by dots ("192.168.1.1"),
// wherever they stand: no decimal and no grouped amount has that shape.
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

// Read as the other addresses are, digit by digit with the word for the
// dot ("one nine two dot one six eight dot one dot one"). Four numbers of
// one digit each are rather a section's ("1.2.3.4"): a group of two or
// more digits tells an address.
void Builder::internetAddresses() {
    const F d = digitF();
    const F wide = U({C({nonzeroF(), d}), C({acc("1"), d, d}), C({acc("2"), byteIf([](int b) { return b >= '0' && b <= '4'; }), d}),
                      C({acc("25"), byteIf([](int b) { return b >= '0' && b <= '5'; })})});
    const F upTo255 = U({d, wide});
    const F group = C({acc("."), upTo255});
    std::vector<F> shapes;
    for (int w = 0; w < 4; ++w) {  // w: the first group of two or more digits
        std::vector<F> parts;
        for (int k = 0; k < 4; ++k) parts.push_back(k == 0 ? (w == 0 ? wide : d) : k < w ? C({acc("."), d}) : k == w ? C({acc("."), wide}) : group);
        shapes.push_back(C(parts));
    }
    const F address = compact(U(shapes));
    out.paths.push_back(cost(C({token(block("electronic", field("address", address))), wholeEnd()}), kPathCost - 0.6f));
    // After a word of networks, one digit in each group is an address too
    // ("Ping 8.8.8.8", "set the DNS to 1.1.1.1"), a small word between or not.
    if (cueWords(code, "network_before").empty()) return;
    const F small = compact(C({d, C({acc("."), d}), C({acc("."), d}), C({acc("."), d})}));
    if (L.cjk) {
        // Where words run on, anywhere in the clause after the word ("DNSサーバーを8.8.8.8に").
        cuesBefore.push_back({C({anyOf(cueWords(code, "network_before")), cjkText(true)}),
                              C({token(block("electronic", field("address", small))), wholeEnd()}), kPathCost - 0.6f});
        return;
    }
    const F words = cueWordsRead("network_before");
    constexpr float kWord = 10;
    const F ws = wsDel();
    const F gapWord = C({nameToken(without(anyWord(), C({star(anyByte()), digitF(), star(anyByte())}))), ws});
    cuesBefore.push_back({words, C({ws, U({eps(), cost(gapWord, kWord)}), token(block("electronic", field("address", small))), wholeEnd()}),
                          kPathCost - 0.6f + kWord});
}

}  // namespace zov::textnorm::grammars
