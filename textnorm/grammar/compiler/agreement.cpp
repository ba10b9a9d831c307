// Numbers that agree with the noun after them: number words made to agree
// (agreeing()), Spanish cardinals before a feminine or a masculine noun,
// and Hindi ordinals with an English ending before a feminine noun.
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

// Number words before a noun of gender g: the reader's output with its last
// word made to agree.
F agreeing(const std::string& code, const F& cardinal, char g) {
    const F prefix = opt(C({star(anyByte()), acc(" ")}));
    F rewrite;
    if (code == "de") rewrite = C({star(anyByte()), cross("eins", g == 'f' ? "eine" : "ein")});
    else if (code == "es")
        rewrite = C({prefix, g == 'f' ? table({{"uno", "una"}, {"veintiuno", "veintiuna"}}) : table({{"uno", "un"}, {"veintiuno", "veintiún"}})});
    else if (code == "fr" && g == 'f')
        rewrite = C({opt(C({star(anyByte()), U({acc(" "), acc("-")})})), cross("un", "une")});
    else
        return cardinal;
    F agreed = compose(cardinal, U({star(anyByte()), cost(rewrite, -1)}));
    if (code == "es" && g == 'f') {
        // The hundreds agree too ("doscientas libras"), except before
        // "millones", a noun of its own: only after the last "ll" word.
        Rows hundreds;
        for (const std::string w : {"doscientos", "trescientos", "cuatrocientos", "quinientos", "seiscientos", "setecientos",
                                    "ochocientos", "novecientos"})
            hundreds.emplace_back(w, w.substr(0, w.size() - 2) + "as");
        const F notL = byteIf([](int b) { return b != 'l'; });
        const F noDoubleL = C({star(U({cost(table(hundreds), -1), C({opt(acc("l")), notL})})), opt(acc("l"))});
        agreed = compose(agreed, C({opt(C({star(anyByte()), acc("ll"), star(byteIf([](int b) { return b != ' '; })), opt(acc(" "))})), noDoubleL}));
    }
    return compact(agreed);
}

// An ordinal written with an English ending agrees with a feminine
// noun after it, or with the possessive before it that agrees with
// that noun: "21st सदी" is इक्कीसवीं सदी, "हमारी 4th वर्षगांठ" चौथी.
void Builder::hindiFeminineOrdinals() {
    constexpr float kWord = 10;
    const F ordinal = token(block("ordinal", C({field("integer", nums(1, 100, false)), U({del("st"), del("nd"), del("rd"), del("th")}),
                                                wordEnd(), field("ending", ins("i")), preserveOrder()})));
    const F noun = C({wsDel(), cost(nameToken(anyOf(cueWords(code, "feminine_nouns"))), kWord)});
    const F possessive = C({cost(nameToken(anyOf(cueWords(code, "feminine_possessives"))), kWord), wsDel()});
    out.paths.push_back(cost(U({C({ordinal, noun}), C({possessive, ordinal})}), kPathCost - 0.2f));
}

// Spanish cardinals before a feminine noun take the feminine form
// ("cuatrocientas personas", "veintiuna mujeres", "trescientas a
// quinientas personas"); the noun by its ending or as listed.
void Builder::spanishFeminine() {
    if (code != "es") return;
    const F letter = U({letterF(), byteIf([](int b) { return b >= 0x80; })});
    std::vector<F> endings;
    for (const auto& e : cueWords(code, "feminine_endings")) endings.push_back(acc(e));
    // One of a feminine noun in the singular ("una persona", "una
    // docena") by its ending, but the masculine ones and words that are
    // no noun ("cada", "para").
    std::vector<F> one;
    for (const auto& e : cueWords(code, "feminine_endings_one")) one.push_back(acc(e));
    const F noun = compact(U({without(C({plus(letter), U(endings)}), anyOf(cueWords(code, "not_feminine"))),
                              anyOf(cueWords(code, "feminine_nouns")),
                              without(C({plus(letter), U(one)}), anyOf(cueWords(code, "not_feminine_one")))}));
    // The gender goes first: the verbalizer tells the two cardinals apart
    // before it reads the number.
    auto feminineOf = [&](const F& numerals) {
        return token(block("cardinal", C({field("gender", ins("f")), field("integer", numerals), preserveOrder()})));
    };
    const F feminine = feminineOf(cardNumerals);
    const F after = C({wsDel(), nameToken(noun)});
    constexpr float kWord = 10;
    // A little ahead of a telephone shape's range by its counted noun.
    // A number alone before the noun takes this path only where its
    // feminine differs, so the noun is looked for after few numbers;
    // both ends of a range always take it. One deterministic graph: a
    // number's digits are read once for both.
    const F alone = feminineOf(feminineDiffers());
    out.paths.push_back(compact(cost(U({C({alone, after}), C({feminine, U({del("-"), del("–")}), nameToken(ins(L.to)), feminine, after})}),
                                     kPathCost + kWord - 0.6f)));
    // Half of a thing before its noun: "1/2 taza" is "media taza".
    out.paths.push_back(compact(cost(C({nameToken(C({del("1/2"), ins("media")})), after}), kPathCost + kWord - 0.6f)));
    // After "entre" the two ends are joined by "y" ("entre ochocientas y
    // mil personas").
    out.paths.push_back(compact(cost(C({nameToken(cueWordsRead("range_between")), wsDel(), feminine, U({del("-"), del("–")}),
                                        nameToken(ins("y")), feminine, after}),
                                     kPathCost + 2 * kWord - 0.7f)));
    out.verbalizers.push_back(vblock("cardinal", C({vfield("gender", del("f")), vfield("integer", agreeing(code, n.cardinal, 'f')), vflag()})));
}

// Spanish cardinals ending in "uno" lose their last vowel before a
// masculine noun ("un comprimido", "veintiún países", "treinta y un
// hombres"); the noun by its ending, but the feminine ones and words
// that are no noun ("es", "como", "los").
void Builder::spanishMasculine() {
    if (code != "es") return;
    const F letter = U({letterF(), byteIf([](int b) { return b >= 0x80; })});
    std::vector<F> endings;
    for (const auto& e : cueWords(code, "masculine_endings")) endings.push_back(acc(e));
    std::vector<F> feminine;
    for (const auto& key : {"feminine_endings", "feminine_endings_one", "not_masculine_endings"})
        for (const auto& e : cueWords(code, key)) feminine.push_back(acc(e));
    const F noun = compact(U({without(C({plus(letter), U(endings)}),
                                      U({anyOf(cueWords(code, "not_masculine")), anyOf(cueWords(code, "feminine_nouns")),
                                         C({star(anyByte()), U(feminine)})})),
                              anyOf(cueWords(code, "masculine_nouns"))}));
    const F ones = numeralsOf(compose(n.cardinal, C({opt(C({star(anyByte()), acc(" ")})), anyOf({"uno", "veintiuno"})})));
    const F number = token(block("cardinal", C({field("gender", ins("m")), field("integer", ones), preserveOrder()})));
    constexpr float kWord = 10;
    out.paths.push_back(compact(cost(C({number, wsDel(), nameToken(noun)}), kPathCost + kWord - 0.6f)));
    // "1/2 kilo" is "medio kilo".
    out.paths.push_back(compact(cost(C({nameToken(C({del("1/2"), ins("medio")})), wsDel(), nameToken(noun)}), kPathCost + kWord - 0.6f)));
    out.verbalizers.push_back(vblock("cardinal", C({vfield("gender", del("m")), vfield("integer", agreeing(code, n.cardinal, 'm')), vflag()})));
}

// The Spanish cardinals whose reading before a feminine noun is not
// the one they have alone: those ending in "uno" and those with a
// hundred after their last "millón" or "millones" (as agreeing() reads them).
F Builder::feminineDiffers() {
    const F notL = byteIf([](int b) { return b != 'l'; });
    const F noDoubleL = C({star(U({notL, C({acc("l"), notL})})), opt(acc("l"))});
    const F hundreds = anyOf({"doscientos", "trescientos", "cuatrocientos", "quinientos", "seiscientos", "setecientos", "ochocientos",
                              "novecientos"});
    const F words = U({C({opt(C({star(anyByte()), acc(" ")})), anyOf({"uno", "veintiuno"})}), C({star(anyByte()), hundreds, noDoubleL})});
    return numeralsOf(compose(n.cardinal, words));
}

}  // namespace zov::textnorm::grammars
