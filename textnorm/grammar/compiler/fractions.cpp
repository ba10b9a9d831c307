// Fractions: "3/4", glyphs ("½"), a whole number and a fraction, and the
// few names written with a slash that are no fractions ("24/7"), and blood
// pressure ("140/90" after its word).
#include <set>

#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

void Builder::fraction() {
    // Hindi reads any two numbers with "बटा"; the others say the
    // denominator as an ordinal noun, so it stays small.
    const bool anySize = code == "hi";
    const F num3 = anySize ? cardNumerals : native(numbersIn(1, 999, false));
    const F den = anySize ? cardNumerals : native(numbersIn(2, 100, false));
    Rows glyphs{{"½", "1/2"}, {"¼", "1/4"}, {"¾", "3/4"}, {"⅓", "1/3"}, {"⅔", "2/3"}, {"⅛", "1/8"}};
    const bool denFirst = code == "ja" || code == "zh";
    auto parts = [&](const F& nu, const F& de) {
        return denFirst ? C({field("denominator", de), field("numerator", nu)}) : C({field("numerator", nu), field("denominator", de)});
    };
    // "3/4" written with a slash, or one glyph.
    F slash;
    if (denFirst) {
        // The denominator is said first: the transducer holds the numerator
        // read (one branch for each of the few it takes) and writes it after
        // the denominator.
        std::vector<F> dens, byNumerator;
        for (int b = 2; b <= 20; ++b) dens.push_back(acc(num(b)));
        const F den20 = field("denominator", U(dens));
        for (int a = 1; a <= 20; ++a) byNumerator.push_back(C({del(num(a) + "/"), den20, field("numerator", ins(num(a)))}));
        Rows rows;
        for (const auto& [g, s] : glyphs) {
            const auto cut = s.find('/');
            rows.emplace_back(g, fieldText("denominator", s.substr(cut + 1)) + fieldText("numerator", s.substr(0, cut)));
        }
        slash = compact(U({U(byNumerator), table(rows)}));
        // One part of many: shutter speeds and scales ("1/250秒", "1/50の模型");
        // from 32 on, as no day of a month is.
        const F many = without(C({nonzeroF(), digitF(), repeat(digitF(), 0, 3)}), numbersIn(10, 31, false));
        slash = U({slash, C({del("1/"), field("denominator", native(many)), field("numerator", ins("1"))})});
    } else {
        std::vector<F> g;
        for (const auto& [glyph, s] : glyphs) {
            const auto cut = s.find('/');
            g.push_back(C({del(glyph), field("numerator", ins(s.substr(0, cut))), field("denominator", ins(s.substr(cut + 1)))}));
        }
        slash = U({parts(num3, C({del("/"), den})), U(g)});
    }
    const F whole = field("integer_part", native(repeat(digitF(), 1, 3)));
    // A whole part stands apart from a written fraction ("1 1/2"); a glyph
    // may follow it directly ("1½").
    std::vector<F> glyphForms;
    for (const auto& [glyph, s] : glyphs) glyphForms.push_back(acc(glyph));
    const F glyphOnly = compose(U(glyphForms), slash);
    out.tokens.push_back(block("fraction", oneGraph(C({U({slash, C({whole, del(" "), slash}), C({whole, glyphOnly})}), preserveOrder()}))));
    // A few names written as two numbers with a slash are no fractions:
    // said as the numbers side by side, also where a date could be
    // meant ("24/7"), in any digits the language reads. In Japanese and
    // Mandarin digit by digit ("九一一"), but for the round ones.
    {
        auto said = [&](const std::string& x, bool byDigit) {
            return byDigit ? nameToken(native(compose(acc(x), n.fraction))) : cardinalToken(native(acc(x)));
        };
        std::vector<F> names;
        for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{{"24", "7"}, {"9", "11"}, {"7", "11"}, {"50", "50"}, {"20", "20"}}) {
            const bool byDigit = L.cjk && a != b;
            names.push_back(C({said(a, byDigit), del("/"), said(b, byDigit)}));
        }
        out.paths.push_back(cost(U(names), kPathCost - 0.5f));
    }

    // Verbalizer. Numerators from 100 up ("120/80") are said as the
    // number before a noun of the denominator's gender.
    auto bigNumerator = [&](char g) {
        return compose(C({nonzeroF(), digitF(), plus(digitF())}), agreeing(code, n.cardinal, g));
    };
    auto plural = [&](const std::function<std::string(int, bool)>& denWord, char g) {
        // numerator (agreeing) and denominator (singular after one)
        Rows one, many;
        for (int b = 2; b <= 100; ++b) {
            one.emplace_back(num(b), denWord(b, false));
            many.emplace_back(num(b), denWord(b, true));
        }
        return U({cost(C({vfield("numerator", cross("1", smallWords(code, 1, g))), ins(sp), vfield("denominator", table(one))}), -0.5f),
                  C({vfield("numerator", U({words(1, 99, false, g), bigNumerator(g)})), ins(sp), vfield("denominator", table(many))})});
    };
    F frac;
    std::string andWord = " and ";
    if (code == "en") {
        frac = plural([](int b, bool many) {
            std::string w = b == 2 ? "half" : b == 4 ? "quarter" : englishOrdinal(b == 100 ? 1 : b);
            if (b == 100) w = "hundredth";
            if (many) w = b == 2 ? "halves" : w + "s";
            return w;
        }, 'x');
    } else if (code == "de") {
        andWord = " und ";
        frac = plural([](int b, bool many) {
            if (b == 2) return std::string(many ? "Halbe" : "halb");
            std::string o = ordinalWords("de", b, "");  // "dritte" -> "Drittel"
            std::string w = o + "l";
            if (w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
            else if (w.rfind("ü", 0) == 0) w = "Ü" + w.substr(2);
            return w;
        }, 'n');
    } else if (code == "es") {
        andWord = " y ";
        frac = plural([](int b, bool many) {
            static const char* w[] = {"", "", "medio", "tercio", "cuarto", "quinto", "sexto", "séptimo", "octavo", "noveno", "décimo"};
            std::string s;
            if (b <= 10) s = w[b];
            else if (b == 100) s = "centésimo";
            else {
                // The number with "-avo" ("dieciseisavo", "veintiunavo",
                // "treintavo"): the accent goes, a final "a" merges.
                s = spanishWords(b, true);
                for (const auto& [from, to] : Rows{{"á", "a"}, {"é", "e"}, {"í", "i"}, {"ó", "o"}, {"ú", "u"}})
                    for (auto at = s.find(from); at != std::string::npos; at = s.find(from)) s.replace(at, from.size(), to);
                s += s.back() == 'a' ? "vo" : "avo";
            }
            return many ? s + "s" : s;
        }, 'm');
    } else if (code == "fr") {
        andWord = " et ";
        frac = plural([](int b, bool many) {
            std::string s = b == 2 ? "demi" : b == 3 ? "tiers" : b == 4 ? "quart" : ordinalWords("fr", b, "m");
            return many && b != 3 ? s + "s" : s;
        }, 'm');
    } else if (code == "hi") {
        // "तीन बटा चार", a mixed number with "सही"; halves and quarters
        // have words of their own.
        andWord = " सही ";
        frac = C({vfield("numerator", n.cardinal), ins(" बटा "), vfield("denominator", n.cardinal)});
        frac = U({frac, cost(C({vfield("numerator", cross("1", "")), vfield("denominator", cross("2", "आधा"))}), -0.5f),
                  cost(C({vfield("numerator", words(1, 3, false, 'x')), vfield("denominator", cross("4", " चौथाई"))}), -0.5f)});
        const F half = C({vfield("numerator", del("1")), vfield("denominator", del("2"))});
        frac = U({frac, cost(C({vfield("integer_part", cross("1", "डेढ़")), half}), -1),
                  cost(C({vfield("integer_part", cross("2", "ढाई")), half}), -1)});
    } else {
        andWord = code == "zh" ? "又" : "と";
        const std::string part = code == "zh" ? "分之" : "分の";
        frac = C({vfield("denominator", words(2, 20, false, 'x')), ins(part), vfield("numerator", words(1, 20, false, 'x'))});
        const F many = U({numbersIn(21, 99, false), C({nonzeroF(), digitF(), repeat(digitF(), 1, 3)})});
        frac = U({frac, C({vfield("denominator", compose(many, n.cardinal)), ins(part), vfield("numerator", words(1, 1, false, 'x'))})});
    }
    out.verbalizers.push_back(vblock("fraction", C({opt(C({vfield("integer_part", compose(repeat(digitF(), 1, 3), n.cardinal)), ins(andWord)})),
                                                   frac, vflag()})));
    // A whole number and a half, as each language says it.
    const F half = C({vfield("numerator", del("1")), vfield("denominator", del("2"))});
    F andHalf;
    if (code == "en") andHalf = C({vfield("integer_part", words(1, 99, false, 'x')), ins(" and a half")});
    else if (code == "de")
        andHalf = C({vfield("integer_part", numberTable(1, 99, false, [](int k) { return k == 1 ? std::string("ein") : germanWords(k, true); })),
                     ins("einhalb")});
    else if (code == "es") andHalf = C({vfield("integer_part", words(1, 99, false, 'x')), ins(" y medio")});
    else if (code == "fr") andHalf = C({vfield("integer_part", words(1, 99, false, 'x')), ins(" et demi")});
    else if (code == "hi") andHalf = C({vfield("integer_part", C({ins("साढ़े "), words(3, 99, false, 'x')})), ins("")});
    if (andHalf.NumStates() > 0) out.verbalizers.push_back(vblock("fraction", cost(C({andHalf, half, vflag()}), -0.5f)));
    frenchPartsBeforeNouns();
}

// French says a half before the noun it halves as one word with it, the
// article of the noun's gender first ("1/2 tasse" is "une demi-tasse",
// "1/2 litre" "un demi-litre"), and another part with "de" where a recipe
// leaves it out ("3/4 tasse": "trois quarts de tasse").
void Builder::frenchPartsBeforeNouns() {
    const auto& feminine = cueWords(code, "part_nouns_feminine");
    const auto& masculine = cueWords(code, "part_nouns_masculine");
    if (feminine.empty() || masculine.empty()) return;
    const F fem = anyOf(feminine), masc = anyOf(masculine);
    const F half = C({del("1/2"), wsDel(), U({C({ins("une demi-"), fem}), C({ins("un demi-"), masc})})});
    // A whole number and a half: "1 1/2 tasse" is "une tasse et demie",
    // "2 1/2 tasses" "deux tasses et demie".
    Rows many;
    for (int k = 2; k <= 9; ++k) many.emplace_back(num(k), smallWords(code, k, 'f') + " ");
    const F plural = U({acc("s"), ins("s")});
    const F andHalf = C({wsDel(), del("1/2"), wsDel()});
    const F whole = U({C({del("1"), ins("une "), andHalf, fem, ins(" et demie")}), C({del("1"), ins("un "), andHalf, masc, ins(" et demi")}),
                       C({table(many), andHalf, U({C({fem, plural, ins(" et demie")}), C({masc, plural, ins(" et demi")})})})});
    // The parts a recipe measures: thirds, quarters and eighths.
    // "de" elides before a vowel or a mute h ("trois quarts d'heure").
    std::vector<std::string> open, closed;
    for (const auto* nouns : {&feminine, &masculine})
        for (const auto& w : *nouns) (std::string("aeiouh").find(w[0]) != std::string::npos ? open : closed).push_back(w);
    const F de = U({C({ins("de "), anyOf(closed)}), C({ins("d'"), anyOf(open)})});
    const F part = C({commonFraction({3, 4, 8}), wsDel(), nameToken(de)});
    out.paths.push_back(cost(C({U({nameToken(U({half, whole})), part}), wordEnd()}), kPathCost - 0.5f));
}

// A rating: a decimal over the top of its scale ("4,5/5", "8.7/10") is
// no fraction, date or division. Said "four point five out of five";
// Hindi, Japanese and Mandarin say the scale first ("五分の四点五").
// A whole number over it ("4/5 Sternen") stays the fraction it was.
// The tops of the scales people rate on; French marks are out of 20 too.
std::vector<int> Builder::ratingTops() const { return code == "fr" ? std::vector<int>{5, 10, 20, 100} : std::vector<int>{5, 10, 100}; }

namespace {
const std::map<std::string, std::string> kOutOf{{"en", "out of"}, {"de", "von"}, {"es", "de"}, {"fr", "sur"},
                                                {"hi", "में से"}, {"ja", "分の"}, {"zh", "分之"}};
}  // namespace

void Builder::ratings() {
    const std::vector<std::string> seps = code == "de" || code == "es" || code == "fr" ? std::vector<std::string>{",", "."}
                                                                                       : std::vector<std::string>{"."};
    const bool scaleFirst = code == "hi" || L.cjk;
    std::vector<F> said;
    for (const int topNumber : ratingTops()) {
        const std::string top = std::to_string(topNumber);
        std::vector<F> decimals;
        for (const auto& sep : seps) {
            F written = C({repeat(digitF(), 1, top.size()), acc(sep), repeat(digitF(), 1, 2)});
            decimals.push_back(compose(written, token(decimalTag({cardNumerals, fracNumerals}, del(sep)))));
        }
        const F decimal = U(decimals);
        if (scaleFirst)
            said.push_back(C({cardinalToken(ins(top)), nameToken(ins(kOutOf.at(code))), decimal, del("/"), native(del(top))}));
        else
            said.push_back(C({decimal, del("/"), nameToken(ins(kOutOf.at(code))), cardinalToken(native(acc(top)))}));
    }
    // No decimal after the top: two decimals ("4,5/5,5", "4.5/5.5 mm") are
    // no rating.
    out.paths.push_back(cost(C({compact(U(said)), wholeEnd()}), kPathCost - 0.5f));
    // A recipe's teaspoon after a fraction ("1/2 TL Salz"): no Turkish lira
    // is counted in parts; a whole number before "TL" stays money.
    if (code == "de") {
        const F glyphs = token(block("fraction", C({U({C({del("½"), field("numerator", ins("1")), field("denominator", ins("2"))}),
                                                      C({del("¼"), field("numerator", ins("1")), field("denominator", ins("4"))}),
                                                      C({del("¾"), field("numerator", ins("3")), field("denominator", ins("4"))})}),
                                                   preserveOrder()})));
        out.paths.push_back(cost(C({U({commonFraction(), glyphs}), gap(), nameToken(cross("TL", "Teelöffel")), wordEnd()}), kPathCost - 0.5f));
    }
}

// "von" takes the dative: "2/5 Sterne" is "zwei von fünf Sternen".
F Builder::germanRatingNoun() {
    return nameToken(table(Rows{{"Sterne", "Sternen"}, {"Sternen", "Sternen"}, {"Stern", "Stern"}, {"Punkte", "Punkten"}, {"Punkten", "Punkten"}}));
}

// After a word of rating, a whole number over the top of its scale is a
// rating too ("Rated 9/10", "Une note de 16/20"), not the fraction it is alone
// ("3/10 of the class").
void Builder::ratingsAfterWords() {
    constexpr float kWord = 10;
    // Before a word of stars or points, a whole number over five or ten is
    // a rating too ("2/5 stars", "4/5 estrellas").
    if (!cueWords(code, "rating_after").empty()) {
        // Said as one word, so the path that starts at every number is small.
        Rows said;
        for (const int top : {5, 10})
            for (int k = 0; k <= top; ++k) {
                const std::string part = smallWords(code, k, 'x'), whole = smallWords(code, top, 'x');
                said.emplace_back(num(k) + "/" + num(top), code == "hi" ? whole + sp + kOutOf.at(code) + sp + part
                                                                        : part + sp + kOutOf.at(code) + sp + whole);
            }
        F noun = nameToken(anyOf(capitalisedToo(cueWords(code, "rating_after"))));
        if (code == "de") noun = germanRatingNoun();
        out.paths.push_back(cost(C({nameToken(table(said)), wsDel(), noun, wordEnd()}), kPathCost - 0.3f + kWord));
    }
    if (cueWords(code, "rating_before").empty()) return;
    std::vector<F> said;
    for (const int top : ratingTops()) {
        F written = numbersIn(0, top, false);
        fst::Project(&written, fst::ProjectType::INPUT);
        said.push_back(C({cardinalToken(compose(written, cardNumerals)), del("/"), nameToken(ins(kOutOf.at(code))),
                          cardinalToken(native(acc(std::to_string(top))))}));
    }
    // German says the noun after it in the dative too ("Bewertung: 4/5
    // Sterne": von fünf Sternen).
    F tail = wholeEnd();
    if (code == "de") tail = U({tail, cost(C({wholeEnd(), wsDel(), germanRatingNoun(), wordEnd()}), -0.1f)});
    cuesBefore.push_back({anyOf(capitalisedToo(cueWords(code, "rating_before"))), C({wsDel(), compact(U(said)), tail}),
                          kPathCost - 0.3f + kWord});
    // A part of something after it stays that part ("The party scored 1/5
    // of the vote"): the word of a part decides, a step below the rating
    // with the word read apart.
    std::set<std::string> partWords;
    for (const auto& w : cuesOf({"fraction_after", "part_after"})) {
        const std::string first = w.substr(0, w.find(' '));
        if (first.back() != '\'' && !std::set<std::string>{"less", "more", "fewer", "weniger", "mehr", "menos", "más", "moins", "plus"}.count(first))
            partWords.insert(first);
    }
    if (partWords.empty() || L.cjk) return;
    // Only over a rating's top: no rating reads the other pairs, which
    // read as fractions anyway.
    std::vector<int> tops;
    for (const int top : ratingTops())
        if (top <= 10) tops.push_back(top);
    cuesBefore.push_back({anyOf(capitalisedToo(cueWords(code, "rating_before"))),
                          C({wsDel(), commonFraction(tops), wsDel(), nameToken(anyOf({partWords.begin(), partWords.end()})), wordEnd()}),
                          kPathCost - 0.35f + 2 * kWord});
}

// Blood pressure after its word or before its unit: two values as a
// reading is said ("one forty over ninety", "quatorze-neuf"), not a
// fraction, a date or a division. The word governs the pair through the
// words that join them in its clause ("Blood pressure reading: 118/76",
// "Mein Blutdruck war heute Morgen 120/80", "Ma tension est à 12/8"), but
// never through a word that makes the pair a date ("tension mesurée le
// 12/8"). In millimetres of mercury a reading's values (60..299 over
// 30..199) are no date's nor a common fraction's ("血圧計は12/12まで");
// the centimetres French and Spanish also say ("13/8") are a date's too,
// so there only the words between tell.
void Builder::bloodPressure() {
    if (cueWords(code, "pressure_before").empty()) return;
    static const std::map<std::string, std::string> over{{"en", "over"}, {"de", "zu"}, {"es", "sobre"}, {"fr", "sur"},
                                                         {"ja", "の"}, {"zh", "比"}};
    if (!over.count(code)) return;
    const F d = digitF();
    F value = cardinalToken(readOnce(native(C({nonzeroF(), d, opt(d)}))));
    if (code == "en") {
        // "140" is "one forty", "105" "one oh five", "100" "one hundred".
        const F tens = U({C({del("00"), nameToken(ins("hundred"))}), C({del("0"), nameToken(ins("oh")), cardinalToken(native(nonzeroF()))}),
                          cardinalToken(native(C({nonzeroF(), d})))});
        value = U({cardinalToken(native(C({nonzeroF(), d}))), C({cardinalToken(native(U({acc("1"), acc("2")}))), tens})});
    }
    auto written = [&](int lo, int hi) {
        F f = native(numbersIn(lo, hi, false));
        fst::Project(&f, fst::ProjectType::INPUT);
        return f;
    };
    // Where words run on, the pair's unit may follow it at once ("130/80mmHg").
    const bool glued = L.cjk && L.units.count("mmHg");
    const F unit = glued ? opt(nameToken(C({del("mmHg"), ins(L.units.at("mmHg").one)}))) : eps();
    const F unitWritten = glued ? opt(acc("mmHg")) : eps();
    const F said = C({value, del("/"), nameToken(ins(over.at(code))), value, unit});
    F pair = compose(C({written(60, 299), acc("/"), written(30, 199), unitWritten}), said);
    // A limit is a reading's usual one ("below 140/90", "above 90/60"), no
    // share of a vote ("above 60/40").
    F limit = compose(C({written(90, 299), acc("/"), written(50, 199), unitWritten}), said);
    // Right after its word, a low reading too ("Blood pressure: 50/30 in
    // shock"), where the pair can't be a day and month ("bis 31/12").
    const F low = compose(C({U({C({written(20, 59), acc("/"), written(13, 199)}), C({written(32, 59), acc("/"), written(10, 12)}),
                                C({written(60, 299), acc("/"), written(10, 29)})}),
                             unitWritten}),
                          said);
    if (code == "fr" || code == "es") {
        // In centimetres of mercury, the two said side by side: "quatorze-neuf",
        // "trece ocho".
        Rows cm;
        for (int a = 7; a <= 25; ++a)
            for (int b = 4; b <= 15 && b < a; ++b)
                cm.emplace_back(num(a) + "/" + num(b), smallWords(code, a, 'm') + (code == "fr" ? "-" : " ") + smallWords(code, b, 'm'));
        pair = U({pair, nameToken(table(cm))});
        limit = U({limit, nameToken(table(cm))});
    }
    pair = compact(pair);
    for (auto& p : aroundCues({}, {"pressure_after"}, pair, 0.6f)) out.paths.push_back(p);
    const F afterWord = compact(U({pair, low}));
    if (L.cjk) {
        // Anywhere in the clause after its word ("他的血压一直在150/95左右").
        cuesBefore.push_back({C({anyOf(cueWords(code, "pressure_before")), cjkText(true)}), afterWord, kPathCost - 0.6f});
        // A word that names other pressures too ("高压": a high voltage) only
        // right before the pair or through a verb ("高压超过140/90"), and not
        // before a unit of voltage ("高压110/35千伏").
        if (!cueWords(code, "pressure_linked").empty()) {
            const F notUnit = C({without(cjkChar(false), anyOf({"千", "伏"})), cjkText(false)});
            out.paths.push_back(cost(C({nameToken(C({anyOf(cueWords(code, "pressure_linked")), opt(anyOf(cueWords(code, "pressure_links")))})), pair,
                                        U({nameToken(notUnit), sentenceEnd()})}),
                                     kPathCost - 0.6f));
        }
        return;
    }
    // Between the word and the pair, words of its clause ("est à", "war
    // heute Morgen", "reading") and a colon, but not an article that makes
    // the pair a date right before it ("medida el 12/10", "mesurée le
    // 12/8"), nor, first, the word's "of", which names another pressure or
    // a voltage ("Tensión de entrada: 100/120 V"); after a word that ends
    // in it the value comes next. Each guard is two graphs side by side
    // (withoutSideBySide()), which cost little beside any word.
    constexpr float kWord = 10;
    const F ws = wsDel();
    // Right after a word of comparison, a pair of a reading's shape is its
    // limit, whatever word names the pressure, if any ("below 140/90").
    if (!cueWords(code, "pressure_compare").empty())
        cuesBefore.push_back({anyOf(capitalisedToo(cueWords(code, "pressure_compare"))), C({ws, compact(limit)}), kPathCost - 0.6f + kWord});
    const F plainWord = without(anyWord(), C({star(anyByte()), digitF(), star(anyByte())}));
    // A French word may come after an elided one ("est d'environ 12/8").
    const F elided = code == "fr" ? opt(C({anyOf({"d", "l", "qu", "D", "L", "Qu"}), acc("'")})) : eps();
    const F word = cost(nameToken(C({elided, plainWord})), kWord);
    auto wordBut = [&](const std::vector<std::string>& list) {
        return list.empty() ? word : cost(nameToken(C({elided, U(withoutSideBySide(plainWord, anyOf(list)))})), kWord);
    };
    std::vector<std::string> articles;
    for (const auto& w : capitalisedToo(cuesOf({"short_date_before", "short_date_weak"})))
        if (w.size() <= 3) articles.push_back(w);
    const std::vector<std::string> ofWords{"de", "du", "des", "of", "von"};
    const F lastWord = wordBut(articles), firstWord = wordBut(ofWords);
    const F colon = cost(nameToken(acc(":")), kTokenCost);
    const F direct = C({opt(C({opt(ws), colon})), ws, afterWord});
    const F gap = cost(U({C({ws, lastWord}), C({ws, firstWord, repeat(C({ws, word}), 0, 1), ws, lastWord})}), 0.15f);
    const F then = C({opt(gap), direct});
    std::vector<std::string> endInOf, others;
    for (const auto& w : capitalisedToo(cueWords(code, "pressure_before"))) {
        bool of = false;
        for (const auto& o : ofWords) of = of || (w.size() > o.size() && w.compare(w.size() - o.size() - 1, o.size() + 1, " " + o) == 0);
        (of ? endInOf : others).push_back(w);
    }
    for (const auto& [words, reach] : {std::pair{others, then}, std::pair{endInOf, direct}}) {
        std::vector<std::string> plain;
        for (const auto& w : words) {
            bool abbreviation = false;
            for (const auto& [written, full] : L.abbreviations) abbreviation = abbreviation || written == w;
            if (!abbreviation) plain.push_back(w);
        }
        if (!plain.empty()) cuesBefore.push_back({anyOf(plain), reach, kPathCost - 0.6f + kWord});
    }
    const F abbreviated = cueWordsRead("pressure_before", true);
    if (abbreviated.NumStates() > 0) out.paths.push_back(cost(C({nameToken(abbreviated), then}), kPathCost - 0.6f + 1));
}

}  // namespace zov::textnorm::grammars
