// Internet addresses of four numbers joined by dots ("192.168.1.1"),
// wherever they stand: no decimal and no grouped amount has that shape.
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

// Said group by group with the word for the dot: a group of one or two
// digits as the number it is ("ten"), one of three digit by digit ("one
// nine two"), as people read them out ("ten dot zero dot zero dot one").
void Builder::internetAddresses() {
    const F d = digitF();
    const F small = cardinalToken(native(compose(U({d, C({nonzeroF(), d})}), cardNumerals)));
    const F upTo255 = U({C({acc("1"), d, d}), C({acc("2"), byteIf([](int b) { return b >= '0' && b <= '4'; }), d}),
                         C({acc("25"), byteIf([](int b) { return b >= '0' && b <= '5'; })})});
    const F big = token(block("telephone", field("number_part", native(upTo255))));
    const F group = U({small, big});
    // Mandarin and Japanese say the dot of a number for it.
    const F dot = nameToken(C({del("."), ins(L.cjk ? "点" : L.dot)}));
    out.paths.push_back(cost(C({group, dot, group, dot, group, dot, group, wholeEnd()}), kPathCost - 0.6f));
}

}  // namespace zov::textnorm::grammars
