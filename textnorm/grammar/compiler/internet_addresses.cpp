// Internet addresses of four numbers joined by dots ("192.168.1.1"),
// wherever they stand: no decimal and no grouped amount has that shape.
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

// Read as the other addresses are, digit by digit with the word for the
// dot ("one nine two dot one six eight dot one dot one").
void Builder::internetAddresses() {
    const F d = digitF();
    const F upTo255 = U({d, C({nonzeroF(), d}), C({acc("1"), d, d}), C({acc("2"), byteIf([](int b) { return b >= '0' && b <= '4'; }), d}),
                         C({acc("25"), byteIf([](int b) { return b >= '0' && b <= '5'; })})});
    const F address = C({upTo255, repeat(C({acc("."), upTo255}), 3, 3)});
    out.paths.push_back(cost(C({token(block("electronic", field("address", address))), wholeEnd()}), kPathCost - 0.6f));
}

}  // namespace zov::textnorm::grammars
