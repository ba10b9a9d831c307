// A word after a number that is a verb, not the unit it is spelled like:
// Spanish "ha" before a past participle ("Desde 2020 ha crecido", "La
// línea 5 ha dejado de funcionar") is "has", not hectares ("25 ha de
// viñedo").
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

void Builder::verbsAfterNumbers() {
    const std::vector<std::string>& endings = cueWords(code, "participle_endings");
    if (endings.empty()) return;
    // A participle never agrees after "ha", so its ending is the masculine
    // singular one; a noun after a measure comes with "de".
    const F lower = U({byteIf([](int b) { return b >= 'a' && b <= 'z'; }), anyOf({"á", "é", "í", "ó", "ú", "ñ", "ü"})});
    const F participle = C({plus(lower), anyOf(endings)});
    // Both words are copied as they are; the path only keeps "ha" from
    // the number before it, so it is cheaper than a measure and a word.
    out.paths.push_back(cost(C({nameToken(acc("ha")), wsDel(), nameToken(participle)}), kPathCost - 0.6f));
}

}  // namespace zov::textnorm::grammars
