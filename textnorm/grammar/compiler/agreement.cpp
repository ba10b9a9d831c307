// Numbers that agree with the noun after them: number words made to agree
// (agreeing()), Spanish cardinals before a feminine or a masculine noun,
// Hindi ordinals with an English ending before a feminine noun, and
// Mandarin two before a measure word.
#include "class_pieces.hpp"
#include "nouns.hpp"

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
// quinientas personas"). A count agrees only with a noun, whose gender
// comes from the dictionary (nouns.cpp) and the lists that mend it: never
// with a verb or another word of a feminine ending ("En 1998 comienza",
// "300 gorilas").
std::set<std::string> Builder::spanishFeminineNouns() {
    std::set<std::string> words(spanishWords().feminine.begin(), spanishWords().feminine.end());
    for (const auto& key : {"feminine_nouns", "feminine_unlisted"})
        for (const auto& w : cueWords(code, key)) {
            words.insert(w);
            if (w.back() != 's')
                for (auto& p : spanishPlurals(w)) words.insert(p);
        }
    for (const auto& key : {"not_feminine", "not_feminine_one"})
        for (const auto& w : cueWords(code, key)) words.erase(w);
    return words;
}

std::vector<F> Builder::spanishFeminineNounGraphs() {
    const F letter = U({letterF(), byteIf([](int b) { return b >= 0x80; })});
    const F suffixed = without(C({plus(letter), anyOf(cueWords(code, "feminine_suffixes"))}), anyOf(cuesOf({"not_feminine", "not_feminine_one"})));
    Rows listed;
    for (const auto& w : spanishFeminineNouns()) listed.emplace_back(w, w);
    // A word in small letters of the feminine plural ending the dictionary does not
    // hold ("urgencias", "criptomonedas"; the dictionary is far from
    // every noun): feminine by its ending, but nouns of another gender
    // ("problemas", "artistas", "gorilas"), the words that are no noun,
    // and the verbs' endings ("tenías", "llegabas"). The graphs stand side
    // by side: one graph for all would give every prefix of the thousands
    // of listed nouns an arc for each letter.
    std::vector<F> graphs{compact(table(listed)), compact(suffixed)};
    for (auto& g : feminineByEnding()) graphs.push_back(std::move(g));
    return graphs;
}

// Words in small letters of the feminine plural ending, but the nouns of
// another gender, the words that are no noun and the endings of verbs and
// of masculine nouns. (By list and ending, not by the dictionary's
// masculine nouns: each word of a list excluded from any word of an ending
// costs a state for every letter, in every path that reads a noun.) Two
// graphs side by side (withoutSideBySide()).
std::vector<F> Builder::feminineByEnding() {
    const F letter = U({letterF(), byteIf([](int b) { return b >= 0x80; })});
    const std::vector<std::string> otherGender(cuesOf({"not_feminine"}));
    const F lower = U({byteIf([](int b) { return b >= 'a' && b <= 'z'; }), C({acc("\xC3"), byteIf([](int b) { return b >= 0xA0 && b <= 0xBF; })})});
    const F ofEnding = without(C({lower, plus(letter), acc("as")}), C({star(anyByte()), anyOf(cueWords(code, "not_feminine_endings"))}));
    return withoutSideBySide(ofEnding, anyOf(otherGender));
}

// A count other than one agrees only with a plural ("veintiuna
// personas"): after it a singular is no noun it counts ("Su récord de
// 1991 era imbatible", "En 2001 firma"). The noun pays for a singular's
// ending and the number one gets it back, so the noun list is held once.
constexpr float kSingular = 1;

// Each graph on its own, so they stay side by side.
static F singularPays(const std::vector<F>& nouns) {
    const F paid = C({star(anyByte()), U({acc("s"), cost(byteIf([](int b) { return b != 's'; }), kSingular)})});
    std::vector<F> each;
    for (const auto& noun : nouns) each.push_back(compact(compose(noun, paid)));
    return U(each);
}

static F onePaidBack(const F& numerals) {
    F one = compose(numerals, acc("1"));
    if (one.NumStates() == 0 || one.Start() == fst::kNoStateId) return numerals;
    return U({cost(one, -kSingular), without(numerals, acc("1"))});
}

void Builder::spanishFeminine() {
    if (code != "es") return;
    // The gender goes first: the verbalizer tells the two cardinals apart
    // before it reads the number.
    auto feminineOf = [&](const F& numerals) {
        return token(block("cardinal", C({field("gender", ins("f")), field("integer", numerals), preserveOrder()})));
    };
    const F feminine = feminineOf(cardNumerals);
    // Adjectives may stand before the noun, joined by "y" ("quinientas
    // nuevas viviendas", "500 pequeñas y medianas empresas", "21 hermosas
    // playas"): the listed ones and words of the feminine plural ending
    // that are no noun of another gender ("200 dilemas morales"); the
    // noun tells the gender.
    // A word of the feminine plural ending is read once for both: after
    // it comes another adjective or the end. Its words are all plural, so
    // as the noun it pays nothing either.
    std::vector<F> nouns = spanishFeminineNounGraphs();
    const std::size_t listedAndSuffixed = 2;
    const F byEnding = U(std::vector<F>(nouns.begin() + listedAndSuffixed, nouns.end()));
    nouns.resize(listedAndSuffixed);
    const F joined = opt(C({nameToken(anyOf({"y", "e"})), wsDel()}));
    const F next = C({wsDel(), joined});
    F words;
    const StateId open = words.AddState(), plural = words.AddState(), end = words.AddState();
    words.SetStart(open);
    words.SetFinal(end, W::One());
    embed(words, C({nameToken(anyOf(cueWords(code, "adjectives_before_noun"))), next}), open, open);
    embed(words, nameToken(byEnding), open, plural);
    embed(words, next, plural, open);
    words.AddArc(plural, Arc(0, 0, W::One(), end));
    embed(words, nameToken(singularPays(nouns)), open, end);
    const F after = C({wsDel(), words});
    constexpr float kWord = 10;
    // A little ahead of a telephone shape's range by its counted noun.
    // A number alone before the noun takes this path only where its
    // feminine differs, so the noun is looked for after few numbers;
    // both ends of a range always take it. One deterministic graph: a
    // number's digits are read once for both.
    // A count before a plural is a little ahead of a year or a label
    // before it ("en 1500 ciudades", "ha puesto 21 sanciones"). The noun
    // follows the graph, which it would multiply.
    const F alone = feminineOf(onePaidBack(feminineDiffers()));
    // The three ways to the noun share one noun graph after them.
    std::vector<F> before;
    before.push_back(compact(cost(U({alone, C({feminine, U({del("-"), del("–")}), nameToken(ins(L.to)), feminine})}),
                                  kPathCost + kWord - 0.8f)));
    // Half of a thing before its noun: "1/2 taza" is "media taza". A little
    // ahead of "medio" before the same noun (spanishMasculine()).
    before.push_back(compact(cost(nameToken(C({del("1/2"), ins("media")})), kPathCost + kWord - 0.65f - kSingular)));
    // After "entre" the two ends are joined by "y" ("entre ochocientas y
    // mil personas").
    before.push_back(compact(cost(C({nameToken(cueWordsRead("range_between")), wsDel(), feminine, U({del("-"), del("–")}),
                                     nameToken(ins("y")), feminine}),
                                  kPathCost + 2 * kWord - 0.9f)));
    // A count in "uno" after a feminine article, before its singular
    // noun ("La 21 edición": la veintiuna): the noun's singular paid back.
    const F inUno = without(numeralsOf(compose(n.cardinal, C({opt(C({star(anyByte()), acc(" ")})), anyOf({"uno", "veintiuno"})}))), acc("1"));
    before.push_back(compact(cost(C({nameToken(cueWordsRead("feminine_article")), wsDel(), feminineOf(inUno)}),
                                  kPathCost + 2 * kWord - 0.8f - kSingular)));
    out.paths.push_back(C({U(before), after}));
    // The second person of a verb in "-ar" ends as a feminine plural does:
    // a count before it stays as it is, a little ahead of the feminine
    // by the ending ("Si a los 21 dejas de fumar", "Con 300 entras
    // gratis"). Where a feminine noun is written the same ("compras",
    // "pruebas"), the noun's reading stands.
    {
        const std::set<std::string> feminineNouns = spanishFeminineNouns();
        const std::set<std::string> masculineNouns(spanishWords().masculine.begin(), spanishWords().masculine.end());
        std::set<std::string> forms(cueWords(code, "verbs_as").begin(), cueWords(code, "verbs_as").end());
        for (const auto& v : spanishWords().verbs)
            if (v.size() > 4 && v.compare(v.size() - 2, 2, "ar") == 0) forms.insert(v.substr(0, v.size() - 2) + "as");
        std::vector<std::string> verbs;
        for (const auto& f : forms)
            if (!feminineNouns.count(f) && !masculineNouns.count(f)) verbs.push_back(f);
        out.paths.push_back(compact(cost(C({cardinalToken(feminineDiffers()), wsDel(), nameToken(anyOf(verbs)), wordEnd()}),
                                         kPathCost + kWord - 0.85f)));
    }
    // A year never agrees, nor does a number that names a thing after its
    // label ("En 2001 firma", "El capítulo 21 cuenta"): a little ahead of
    // the masculine below, behind a feminine count before its plural
    // ("está en 1500 ciudades"); but a year of the hundred's odd years is
    // rarely such a count ("En 1995 mujeres de todo el mundo ...").
    const F d = digitF();
    const F yearShape = U({C({acc("1"), d, d, d}), C({acc("20"), d, d})});
    const F round = C({star(d), acc("00")});
    const F year = compose(U({cost(without(yearShape, round), -0.2f), compose(yearShape, round)}), cardNumerals);
    out.paths.push_back(compact(cost(U({C({nameToken(cueWordsRead("year_before")), wsDel(), cardinalToken(year)}),
                                        C({nameToken(cueWordsRead("name_labels")), wsDel(),
                                           cardinalToken(readOnce(compose(repeat(d, 1, 4), cardNumerals)))})}),
                                     kPathCost + kWord - 0.7f)));
    out.verbalizers.push_back(vblock("cardinal", C({vfield("gender", del("f")), vfield("integer", agreeing(code, n.cardinal, 'f')), vflag()})));
}

// Spanish cardinals ending in "uno" lose their last vowel before a
// masculine noun ("un comprimido", "veintiún países", "treinta y un
// hombres"): the dictionary's masculine nouns and words of masculine
// endings, but the feminine nouns and words that are no noun ("es",
// "como", "los").
void Builder::spanishMasculine() {
    if (code != "es") return;
    const F letter = U({letterF(), byteIf([](int b) { return b >= 0x80; })});
    std::vector<F> endings;
    for (const auto& e : cueWords(code, "masculine_endings")) endings.push_back(acc(e));
    std::set<std::string> listed(spanishWords().masculine.begin(), spanishWords().masculine.end());
    for (const auto& w : cueWords(code, "masculine_nouns")) listed.insert(w);
    Rows rows;
    for (const auto& w : listed) rows.emplace_back(w, w);
    // The feminine nouns need no guard here: every count this path reads
    // before one reads through spanishFeminine()'s path, which is ahead of
    // this one by its cost, and half a thing too ("1/2 taza"). Excluded from
    // any word of an ending, each listed noun would cost a state with an
    // arc for every letter.
    const F notListed = anyOf(cueWords(code, "not_masculine"));
    const F notMasculineEnding = C({star(anyByte()), anyOf(cueWords(code, "not_masculine_endings"))});
    // The listed nouns and those of a masculine ending side by side (see
    // spanishFeminineNounGraphs()), the second guard as two graphs.
    std::vector<F> nouns{without(table(rows), U({notListed, notMasculineEnding}))};
    for (auto& g : withoutSideBySide(without(C({plus(letter), U(endings)}), notMasculineEnding), notListed)) nouns.push_back(std::move(g));
    const F counted = singularPays(nouns);
    const F ones = onePaidBack(numeralsOf(compose(n.cardinal, C({opt(C({star(anyByte()), acc(" ")})), anyOf({"uno", "veintiuno"})}))));
    const F number = token(block("cardinal", C({field("gender", ins("m")), field("integer", ones), preserveOrder()})));
    constexpr float kWord = 10;
    // "1/2 kilo" is "medio kilo". Both share one noun graph after them.
    out.paths.push_back(C({U({compact(cost(number, kPathCost + kWord - 0.6f)),
                              compact(cost(nameToken(C({del("1/2"), ins("medio")})), kPathCost + kWord - 0.6f - kSingular))}),
                           wsDel(), nameToken(counted)}));
    out.verbalizers.push_back(vblock("cardinal", C({vfield("gender", del("m")), vfield("integer", agreeing(code, n.cardinal, 'm')), vflag()})));
}

// Mandarin counts two of a thing with 两 before a measure word ("两个人",
// "两本书", "两天"); 二 stays in ordinals ("第二个"), dates, decimals,
// numbers read digit by digit and larger numbers.
void Builder::mandarinTwoBeforeCounters() {
    const F counter = nameToken(anyOf(cueWords(code, "liang_counters")));
    const F two = nameToken(C({del("2"), ins("两")}));
    constexpr float kTwo = kPathCost + 0.2f;
    out.paths.push_back(cost(C({two, counter}), kTwo));
    // Cheaper: words that begin with a measure word but name a rank or a
    // power ("2年级" is a year of school, "2次方" a square).
    out.paths.push_back(cost(C({cardinalToken(acc("2")), nameToken(anyOf(cueWords(code, "liang_not")))}), kPathCost + 0.1f));
    // Where the words around name a thing by the number, the measure word
    // counts nothing and 2 stays 二: after 第 and in the list it heads
    // ("获得第2名", "第1、2名"), after a channel's network ("中央2台").
    // Each is a cue right before the number (the scan of cues before
    // numbers), a little cheaper than the plain text before it and 两.
    const F number = cardinalToken(cardNumerals);
    const F joint = nameToken(anyOf(cueWords(code, "liang_list_joints")));
    cuesBefore.push_back({anyOf(cueWords(code, "liang_ordinal_before")), C({star(C({number, joint})), cardinalToken(acc("2")), counter}),
                          kTwo - 0.1f});
    cuesBefore.push_back({anyOf(cueWords(code, "channel_before")), C({cardinalToken(acc("2")), nameToken(anyOf(cueWords(code, "channels")))}),
                          kTwo - 0.1f});
    // A row and a seat ("5排2座", "他坐在2排5座。"): both numbers name, a
    // little cheaper than either read as a count with 两. The seat's word
    // takes the text after it, as a count's word would ("2排5座和…").
    constexpr float kWord = 10;
    out.paths.push_back(cost(C({number, nameToken(anyOf(cueWords(code, "seat_rows"))), number,
                                nameToken(C({anyOf(cueWords(code, "seats")), cjkText(false)}))}),
                             kTwo + kTokenCost + kWord - 0.1f));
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
