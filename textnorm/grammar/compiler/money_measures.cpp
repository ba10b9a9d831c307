// Money and measures: amounts with a currency's sign or name before or
// after them, scale words and letters ("€3 millones", "$1.5M"), measures
// with a unit, glued seconds ("5s"), ranges whose second end has the
// currency or unit ("20-30 €", "2-3 kg"), and dimensions ("3×4 m"); each
// language's verbalizer of them, and the English money and measures.
#include "class_pieces.hpp"

#include <algorithm>
#include <cctype>

namespace zov::textnorm::grammars {

F Builder::currencyWritten(const std::string& id, bool prefix) {
    std::map<std::string, std::vector<std::string>> signs{
        {"usd", {"$", "US$", "USD"}}, {"eur", {"€", "EUR"}}, {"gbp", {"£", "GBP"}}, {"jpy", {"JPY"}},
        {"inr", {"₹", "INR", "Rs.", "Rs", "रु."}}, {"cny", {"CNY", "RMB"}}, {"krw", {"₩", "KRW"}}, {"try", {"₺", "TRY", "TL"}},
        {"chf", {"CHF", "Fr."}}, {"zar", {"ZAR"}}, {"rub", {"₽", "RUB"}}, {"brl", {"R$", "BRL"}}, {"mxn", {"MX$", "MXN"}}};
    (code == "zh" ? signs["cny"] : signs["jpy"]).insert(signs[code == "zh" ? "cny" : "jpy"].end(), {"¥", "￥"});
    std::vector<F> forms;
    for (const auto& s : signs[id]) {
        const bool letters = isLetter(static_cast<unsigned char>(s[0]));
        // Where words run on, a sign after a space starts the next price
        // ("コーヒー×3 ¥1,200"): after its amount it is glued.
        if (prefix) forms.push_back(C({del(s), letters ? del(" ") : gap()}));
        else forms.push_back(C({L.cjk && !letters ? eps() : gap(), del(s), wordEnd()}));
    }
    return U(forms);
}

// A price copied with a point before exactly two cents and a currency
// after it ("2.50 Euro"): three digits after a point are thousands
// ("2.500 Euro"), two are cents.
F Builder::dottedPrice(const F& integer, const F& currencyAfter) {
    const F d = digitF();
    const F cents = C({del("."), field("fractional_part", U({C({nonzeroF(), d}), C({acc("0"), nonzeroF()})}))});
    // "0.45 Euro" says the cents alone, as "0,45 Euro" does.
    const F amount = U({C({integer, U({cents, del(".00")})}), cost(C({del("0"), cents}), -0.1f)});
    return C({amount, currencyAfter});
}

void Builder::moneyAndMeasure() {
    const F d = digitF();
    const F sep = del(L.decimalSep);
    const F integer = field("integer_part", cardNumerals);
    // "00" cents are no minor amount ("5,00 €" is five euros).
    const F cents = C({sep, field("fractional_part", U({C({nonzeroF(), d}), C({acc("0"), nonzeroF()})}))});
    const F noCents = opt(C({sep, del("00")}));
    // The currency is a field of its own: the driver tries the field
    // orders, so one amount reader serves every currency, before or
    // after it.
    std::vector<F> preMinor, postMinor, prePlain, postPlain, preAll, postAll;
    for (const auto& [id, names] : L.currencies) {
        const F cur = field("currency_maj", ins(id));
        const F pre = C({currencyWritten(id, true), cur}), post = C({currencyWritten(id, false), cur});
        (names.minor.one.empty() ? prePlain : preMinor).push_back(pre);
        (names.minor.one.empty() ? postPlain : postMinor).push_back(post);
        preAll.push_back(pre);
        postAll.push_back(post);
    }
    const F plainAmount = C({integer, noCents});
    const F minorAmount = U({plainAmount, C({integer, cents}), cost(C({del("0"), cents}), -0.1f)});
    std::vector<F> money{C({U(preMinor), minorAmount}), C({minorAmount, U(postMinor)})};
    if (!prePlain.empty()) {
        money.push_back(C({U(prePlain), plainAmount}));
        money.push_back(C({plainAmount, U(postPlain)}));
    }
    // Scale words after the amount: "€3 millones", "2,5 Mrd. €", "₹5 करोड़".
    const std::vector<Scale> scaleList = scales();
    std::vector<F> scaleNames;
    for (const auto& sc : scaleList) {
        std::vector<F> w;
        for (const auto& f : sc.written) w.push_back(del(f));
        scaleNames.push_back(C({U(w), wordEnd(), ins(sc.id)}));
    }
    if (!scaleNames.empty()) {
        // A price copied from elsewhere may write the point ("$1.5M").
        const F scaled = C({integer, opt(C({measureSep(), field("fractional", fracNumerals)})), L.cjk ? eps() : gap(), field("quantity", U(scaleNames))});
        money.push_back(C({U(preAll), scaled}));
        money.push_back(C({scaled, U(postAll)}));
    }
    // The forms below are read as money alone, not as a range's end:
    // copied into every range they would make each number dearer to read.
    std::vector<F> alone = money;
    // Names after the amount share its reading with the signs
    // ("19,99 Euro", "19,99 euros" as "19,99 €").
    if (code == "de" || code == "es" || code == "fr") alone[1] = C({minorAmount, U({U(postMinor), namesAfterAmount()})});
    if (code == "de") alone.push_back(dottedPrice(integer, U({U(postMinor), namesAfterAmount()})));
    if (L.cjk) alone.push_back(C({U(preAll), shiftedByScaleLetter()}));
    if (code == "es") {
        for (auto& f : moneyByNames(minorAmount, plainAmount)) alone.push_back(std::move(f));
        // After a dollar sign, the thousands grouped by commas and the cents
        // after a point, as Latin America writes them ("$2,850,000",
        // "$12,000", "$1,250.50"); a comma before other than three digits
        // stays the decimal comma ("$12,50").
        const F grouped = field("integer_part", C({nonzeroF(), repeat(d, 0, 2), repeat(C({cross(",", "."), repeat(d, 3, 3)}), 1, 6)}));
        const F pointCents = C({del("."), field("fractional_part", U({C({nonzeroF(), d}), C({acc("0"), nonzeroF()})}))});
        std::vector<F> dollarSigns;
        for (const auto& [id, names] : L.currencies)
            if (id == "usd" || id == "mxn") dollarSigns.push_back(C({currencyWritten(id, true), field("currency_maj", ins(id))}));
        if (!dollarSigns.empty()) {
            alone.push_back(C({U(dollarSigns), grouped, U({eps(), del(".00"), pointCents})}));
            // A currency's code after the amount names it, whatever the
            // code, and the sign before says nothing more ("$2,850,000 MXN",
            // "$1,299 MXN", "$1,250 USD").
            // A currency without minor units takes whole amounts only.
            std::vector<F> signsOnly, codesAfter, wholeCodesAfter;
            for (const auto& [id, names] : L.currencies) {
                if (id == "usd" || id == "mxn") signsOnly.push_back(currencyWritten(id, true));
                (names.minor.one.empty() ? wholeCodesAfter : codesAfter).push_back(C({currencyWritten(id, false), field("currency_maj", ins(id))}));
            }
            // A path of its own: in the money graph every amount would pay for it.
            std::vector<F> amounts{C({U(signsOnly), U({C({grouped, U({eps(), del(".00"), pointCents})}), minorAmount}), U(codesAfter)})};
            if (!wholeCodesAfter.empty())
                amounts.push_back(C({U(signsOnly), U({C({grouped, opt(del(".00"))}), plainAmount}), U(wholeCodesAfter)}));
            out.paths.push_back(cost(token(block("money", U(amounts))), kTokenCost));
            // And before a scale word: "$1,500 millones", not the decimal
            // "1,500" that would tie with it.
            alone.push_back(cost(C({U(dollarSigns), grouped, gap(), field("quantity", U(scaleNames))}), -0.1f));
        }
    }
    out.tokens.push_back(block("money", oneGraph(U(alone))));

    // A glued "s" after a decade ("1990s", "80s") is its plural, not
    // seconds (see gluedSeconds); codes ("MP3s") are read by serials().
    const F spaced = del(" ");
    std::vector<F> unitNames, unitsWritten, lengthNames, lengthsWritten;
    for (const auto& [id, forms] : unitForms(code)) {
        if (std::find(L.prefixUnits.begin(), L.prefixUnits.end(), id) != L.prefixUnits.end()) continue;
        std::vector<F> w;
        // Without white space after it, a longer unit would tie with a
        // shorter one and the rest left as text ("m²です"): the longer wins.
        for (const auto& f : forms) {
            const bool sign = static_cast<unsigned char>(f.back()) >= 0x80;
            w.push_back(cost(C({f == "s" ? spaced : gap(), del(f)}), L.cjk && sign ? -0.01f : 0.0f));
        }
        unitNames.push_back(C({U(w), wordEnd(), ins(id)}));
        unitsWritten.push_back(C({U(w), wordEnd()}));
        if (id == "m" || id == "cm" || id == "mm" || id == "km" || id == "ft") {
            lengthNames.push_back(C({U(w), wordEnd(), ins(id)}));
            lengthsWritten.push_back(C({U(w), wordEnd()}));
        }
    }
    const F number = C({opt(negativeField()), field("integer", cardNumerals),
                        opt(C({measureSep(), field("fractional", fracNumerals)}))});
    std::vector<F> measures{C({number, field("units", U(unitNames)), preserveOrder()}), gluedSeconds()};
    for (const auto& id : L.prefixUnits) {
        std::vector<F> w;
        for (const auto& [uid, forms] : unitForms(code))
            if (uid == id)
                for (const auto& f : forms) w.push_back(del(f));
        measures.push_back(C({field("units", ins(id)), number, gap(), U(w), preserveOrder()}));
    }
    out.tokens.push_back(block("measure", oneGraph(U(measures))));
    // After the article "un", a percent whose whole part is one says that
    // one in full ("subió un 1,8 %": "un uno coma ocho por ciento").
    if (code == "es") {
        const F one = U({cardinalToken(acc("1")), token(block("decimal", C({field("integer_part", acc("1")), measureSep(),
                                                                              field("fractional_part", fracNumerals)})))});
        out.paths.push_back(cost(C({nameToken(anyOf({"un", "Un"})), wsDel(), one, gap(), nameToken(cross("%", "por ciento"))}), kPathCost - 0.5f + 10));
    }
    // A run time in hours and minutes written with letters ("1h 52m"):
    // the "m" after the hours is minutes, not meters.
    if (code == "es") {
        const F d = digitF();
        auto part = [&](const F& digits, const std::string& letter, const std::string& id) {
            return token(block("measure", C({field("integer", compose(digits, cardNumerals)), del(letter), wordEnd(), field("units", ins(id)),
                                             preserveOrder()})));
        };
        const F hours = part(C({nonzeroF(), opt(d)}), "h", "h");
        const F minutes = part(U({d, C({byteIf([](int b) { return b >= '1' && b <= '5'; }), d}), C({del("0"), d})}), "m", "min");
        out.paths.push_back(cost(C({hours, opt(del(" ")), minutes}), kPathCost - 0.2f));
    }
    // A decimal with a glued "s" is seconds wherever it stands, also
    // before a hyphen and a small letter or an apostrophe, where no unit
    // ends elsewhere ("2,5s-lang"). Of a few digits: the path may start at
    // every number of a text, and so gives up on long ones soon.
    if (!L.cjk) {
        const F decimal = C({opt(negativeField()), field("integer", compose(repeat(digitF(), 1, 6), cardNumerals)), measureSep(),
                             field("fractional", compose(repeat(digitF(), 1, 6), fracNumerals)), field("units", C({del("s"), ins("s")})),
                             preserveOrder()});
        out.paths.push_back(cost(C({token(block("measure", decimal)), nameToken(afterGluedSeconds())}), kPathCost));
    }
    // "2-3 kg": the range's first end as a number, the second as the measure.
    const F dash = rangeDash(L.cjk);
    // "20-30 €" alike, and "€20-30": the currency goes with the second end.
    const F rangeStart = C({cardinalToken(cardNumerals), dash, nameToken(ins(L.to))});
    // The sign may be written at both ends: "€5-€10", "5€-10€"; after the
    // first end it says nothing, the second end's says the currency.
    std::vector<F> suffixSigns;
    for (const auto& [id, names] : L.currencies) suffixSigns.push_back(currencyWritten(id, false));
    const F signedStart = C({cardinalToken(cardNumerals), U(suffixSigns), dash, nameToken(ins(L.to))});
    // So may a unit: "5 kg-10 kg", "5kg-10kg".
    const F unitStart = C({cardinalToken(cardNumerals), U(unitsWritten), dash, nameToken(ins(L.to))});
    // A decimal first end keeps its mark ("1,5-2 Liter", "1.5-2升"): the
    // language's own mark only, as "9.00-18.00 Uhr" is a span of times.
    const F decimalStart = C({token(block("decimal", C({field("integer_part", readOnce(compose(repeat(digitF(), 1, 4), cardNumerals))), del(L.decimalSep),
                                                        field("fractional_part", compose(repeat(digitF(), 1, 3), fracNumerals))}))),
                              dash, nameToken(ins(L.to))});
    std::vector<F> ranges{C({U({rangeStart, signedStart, decimalStart}), U({token(block("measure", U(measures))), token(block("money", U(money)))})}),
                          C({unitStart, token(block("measure", U(measures)))})};
    for (const auto& [id, names] : L.currencies) {
        const F cur = field("currency_maj", ins(id));
        ranges.push_back(C({currencyWritten(id, true), rangeStart, opt(currencyWritten(id, true)), token(block("money", C({plainAmount, cur})))}));
    }
    // Below zero at the first end ("气温-5~3℃", "-5℃～3℃"), where no white
    // space tells a minus from a joining hyphen; only before a unit.
    if (L.cjk) {
        const F below = token(block("cardinal", C({negativeField(), field("integer", readOnce(compose(repeat(digitF(), 1, 3), cardNumerals)))})));
        ranges.push_back(C({below, opt(U(unitsWritten)), dash, nameToken(ins(L.to)), token(block("measure", U(measures)))}));
    }
    out.paths.push_back(cost(U(ranges), kPathCost - 0.5f));
    // Dimensions: "3×4 m", "20 x 30 x 40 cm"; the unit after the last
    // length applies to all, as with a range. Not other units: "2 x 4
    // min" is twice four minutes.
    {
        const std::string said = code == "fr" ? "sur" : code == "zh" ? "乘" : L.mTimes;
        const F sp = L.cjk ? gap() : opt(wsDel());
        const F by = C({sp, U({del("×"), del("x")}), nameToken(ins(said)), sp});
        // Of a few digits: the path may start at every digit of a long run.
        const F few = readOnce(compose(repeat(digitF(), 1, 4), cardNumerals));
        // A side may be a decimal, wherever it stands ("30,4 x 21,5 x 1,6 cm").
        const F decimalSide = token(block("decimal", C({field("integer_part", few), measureSep(),
                                                        field("fractional_part", compose(repeat(digitF(), 1, 3), fracNumerals))})));
        const F side = C({U({cardinalToken(few), decimalSide}), opt(U(lengthsWritten))});
        const F length = token(block("measure", C({field("integer", few), opt(C({measureSep(), field("fractional", fracNumerals)})),
                                                   field("units", U(lengthNames)), preserveOrder()})));
        // Multipacks: "6 x 1,5 l", "4 x 0.33 l": a count, "times", and the
        // measure read as it is alone, its decimal with it; a length after
        // the count makes dimensions. One path: the count is read once.
        const F times = C({sp, U({del("×"), del("x")}), nameToken(ins(L.mTimes)), sp});
        out.paths.push_back(cost(C({side, U({C({by, opt(C({side, by})), length}), cost(C({times, token(block("measure", U(measures)))}), 0.1f)})}),
                                 kPathCost - 0.5f));
    }

    // Verbalizer: one number reader per form of "one" the nouns ask for
    // (German "ein" and "eine"), shared by money and measures.
    std::set<char> genders;
    std::map<std::string, char> byOne;  // the form of 1 -> a gender saying it
    auto gclass = [&](char gen) { return byOne.emplace(smallWords(code, 1, gen), gen).first->second; };
    for (const auto& [id, c] : L.currencies) genders.insert(gclass(c.major.g));
    for (const auto& [id, u] : L.units) genders.insert(gclass(u.g));
    Graph g;
    g.edge("start", vopen("money"), "number");
    g.edge("start", vopen("measure"), "signed");
    g.edge("signed", eps(), "number");
    g.edge("signed", C({vfield("negative", del("true")), ins(L.minus + sp)}), "number");
    const F intKey = U({del("integer_part"), del("integer")});
    auto numField = [&](const F& reading) { return C({intKey, spaces(), del(":"), spaces(), del("\""), reading, del("\""), spaces()}); };
    for (char gen : genders) {
        const std::string G(1, gen);
        g.edge("number", numField(agreeing(code, n.cardinal, gen)), "plural" + G);
        g.edge("number", cost(numField(cross("1", smallWords(code, 1, gen))), -2), "singular" + G);
    }
    // Round millions take "de" before the noun: "un millón de euros",
    // "deux millions d'euros".
    const bool millionsTakeDe = code == "es" || code == "fr";
    auto ofMany = [&](const std::string& many) {
        const bool elide = code == "fr" && (std::string("aeiouy").find(many[0]) != std::string::npos ||
                                            many.rfind("é", 0) == 0 || many.rfind("heure", 0) == 0);
        return elide ? " d'" + many : sp + "de" + sp + many;
    };
    if (millionsTakeDe) {
        const F groupSep = U({acc("."), acc(" ")});
        const F roundMillions = C({plus(anyByte()), U({acc("000000"), C({groupSep, acc("000"), groupSep, acc("000")})})});
        for (char gen : genders)
            g.edge("number", cost(numField(compact(compose(roundMillions, agreeing(code, n.cardinal, gen)))), -0.5f),
                   "millions" + std::string(1, gen));
    }
    // A decimal reads its whole part as the number alone does, or as
    // before a masculine noun where that is the same reading.
    const F decimals = vfield("fractional", C({ins(sp + L.point + sp), n.fraction}));
    if (code == "de") g.edge("number", C({numField(n.cardinal), decimals}), "decimal");
    else g.edge("plural" + std::string(1, gclass('m')), decimals, "decimal");
    for (const auto& [id, c] : L.currencies) {
        const std::string G(1, gclass(c.major.g));
        g.edge("plural" + G, vfield("currency_maj", cross(id, sp + c.major.many)), "cur" + id);
        g.edge("singular" + G, vfield("currency_maj", cross(id, sp + c.major.one)), "cur" + id);
        if (millionsTakeDe) g.edge("millions" + G, vfield("currency_maj", cross(id, ofMany(c.major.many))), "cur" + id);
        g.edge("cur" + id, vclose(), "end");
        if (c.minor.one.empty()) continue;
        // Minor units: said after the major ones, or alone.
        const char mg = c.minor.g;
        F minorWords;
        if (code == "zh" && id == "cny") {
            Rows rows;
            for (int k = 1; k < 100; ++k)
                rows.emplace_back(num(k, true), (k / 10 ? cjkWords(k / 10, true) + "角" : "") + (k % 10 ? cjkWords(k % 10, true) + "分" : ""));
            minorWords = table(rows);
            g.edge("cur" + id, vfield("fractional_part", minorWords), "close");
            g.edge("number", C({vfield("fractional_part", minorWords), vfield("currency_maj", del(id))}), "close");
            continue;
        }
        const F saidMinor = U({cost(C({cross("01", smallWords(code, 1, mg)), ins(sp + c.minor.one)}), -2),
                               C({words(2, 99, true, mg), ins(sp + c.minor.many)})});
        const F afterMajor = L.sayMinorName ? saidMinor : U({cost(cross("01", smallWords(code, 1, mg)), -0.5f), words(2, 99, true, mg)});
        g.edge("cur" + id, C({ins(sp), vfield("fractional_part", afterMajor)}), "close");
        g.edge("number", C({vfield("fractional_part", saidMinor), vfield("currency_maj", del(id))}), "close");
    }
    g.edge("close", vclose(), "end");
    // The units key is read once after each reading of the number, then
    // the unit: read once per unit, it would keep every unit's reading
    // open while the key is read, for every measure of a text.
    auto unitField = [&](const std::string& from, const F& value) {
        const std::string key = from + " units";
        if (!g.ids.count(key)) g.edge(from, C({del("units"), spaces(), del(":"), spaces(), del("\"")}), key);
        g.edge(key, C({value, del("\""), spaces()}), "close");
    };
    for (const auto& [id, u] : L.units) {
        const std::string G(1, gclass(u.g));
        const bool prefix = std::find(L.prefixUnits.begin(), L.prefixUnits.end(), id) != L.prefixUnits.end();
        if (prefix) {
            g.edge("start", C({vopen("measure"), vfield("units", cross(id, u.one))}), "signed");
            continue;
        }
        unitField("plural" + G, cross(id, sp + u.many));
        unitField("singular" + G, cross(id, sp + u.one));
        if (millionsTakeDe && id != "%") unitField("millions" + G, cross(id, ofMany(u.many)));
        unitField("decimal", cross(id, sp + u.many));
    }
    if (!L.prefixUnits.empty()) {
        for (char gen : genders) g.edge("plural" + std::string(1, gen), eps(), "close");
        g.edge("decimal", eps(), "close");
    }
    out.verbalizers.push_back(g.done());

    if (scaleList.empty()) return;
    Graph sg;
    sg.edge("start", vopen("money"), "number");
    // One number reader per gender of the scale words, shared by them.
    std::set<char> scaleGenders;
    for (const auto& sc : scaleList) scaleGenders.insert(sc.g);
    for (char gen : scaleGenders) {
        const std::string G(1, gen);
        sg.edge("number", cost(numField(cross("1", smallWords(code, 1, gen))), -1), "one" + G);
        sg.edge("number", numField(agreeing(code, n.cardinal, gen)), "many" + G);
        // A decimal reads its whole part as the number alone does:
        // "eins Komma fünf Millionen", "uno coma cinco millones".
        if (code != "de" && code != "es") sg.edge("many" + G, decimals, "many" + G);
    }
    if (code == "de" || code == "es") sg.edge("number", C({numField(n.cardinal), decimals}), "decimal");
    // Hindi says a half before लाख and करोड़ as one word: "डेढ़ लाख", "ढाई
    // करोड़", "साढ़े तीन लाख".
    if (code == "hi") sg.edge("number", cost(C({numField(hindiHalves()), vfield("fractional", del("5"))}), -1), "half");
    for (const auto& sc : scaleList) {
        if (code == "hi") sg.edge("half", vfield("quantity", cross(sc.id, sp + sc.many)), sc.id == "K3" ? "scaledPlain" : "scaled");
        const std::string G(1, sc.g);
        // Thousands name the noun right after them: "ochenta mil dólares".
        const std::string to = sc.id == "K3" ? "scaledPlain" : "scaled";
        if (!sc.alone.empty())
            sg.edge("number", cost(C({numField(del("1")), vfield("quantity", cross(sc.id, sc.alone))}), -1.5f), to);
        sg.edge("one" + G, vfield("quantity", cross(sc.id, sp + sc.one)), to);
        sg.edge("many" + G, vfield("quantity", cross(sc.id, sp + sc.many)), to);
        if (code == "de" || code == "es") sg.edge("decimal", vfield("quantity", cross(sc.id, sp + sc.many)), to);
    }
    // Spanish and French join the noun with "de"; the others name it after the scale word.
    for (const auto& [id, c] : L.currencies) {
        sg.edge("scaled", vfield("currency_maj", cross(id, millionsTakeDe ? ofMany(c.major.many) : sp + c.major.many)), "close");
        sg.edge("scaledPlain", vfield("currency_maj", cross(id, sp + c.major.many)), "close");
    }
    sg.edge("close", vclose(), "end");
    out.verbalizers.push_back(sg.done());
}

// The decimal mark of a measure: where the language writes a comma, a
// point copied from elsewhere too ("3.9 s"), as plain decimals take it.
// N and a half as Hindi says it before a scale word: 1 is डेढ़, 2 ढाई, 3
// साढ़े तीन (the whole part's digits in, the words out).
F Builder::hindiHalves() { return U({cross("1", "डेढ़"), cross("2", "ढाई"), C({ins("साढ़े "), words(3, 99, false, 'x')})}); }

// "1.5 लाख लोग" is "डेढ़ लाख लोग" (an amount of money: the money reader).
void Builder::hindiHalvesBeforeScales() {
    const F half = nameToken(C({hindiHalves(), del(".5")}));
    out.paths.push_back(cost(C({half, wsDel(), nameToken(anyOf(cueWords(code, "half_scales")))}), kPathCost - 0.1f));
    // A range of rupees in a scale, the sign before the first end
    // ("₹4.5–6 लाख"): both ends before the scale, the currency after it.
    const F end = U({half, cardinalToken(readOnce(compose(repeat(digitF(), 1, 3), cardNumerals)))});
    out.paths.push_back(cost(C({del("₹"), end, rangeDash(false), nameToken(ins(L.to)), end, wsDel(),
                                nameToken(anyOf(cueWords(code, "half_scales"))), nameToken(ins("रुपये"))}),
                             kPathCost - 0.2f));
}

F Builder::measureSep() { return L.decimalSep == "," ? U({del(","), cost(del("."), 0.5f)}) : del(L.decimalSep); }

// A decimal, or a number with its thousands grouped, before a hyphen and a
// word: the word it makes a compound with ("ein 6,7-Zoll-Display", "a
// 6.1-inch display", "800.000-mal"). The hyphen says nothing, as after a
// whole number ("ein 6-Zoll-Display"). A word of two letters or more: a
// single letter after a hyphen is a label ("3.2-a"). German small words
// but "-mal", "-fach" and "-prozentig" keep the hyphen they were read with
// ("3,5-jährig").
void Builder::decimalsBeforeHyphens() {
    if (L.cjk) return;
    const F letter = U({letterF(), byteIf([](int b) { return b >= 0x80; })});
    const F word = nameToken(code == "de" ? U({C({germanUpper(), plus(letter)}), anyOf({"mal", "fach", "fache", "fachen", "facher", "faches", "prozentig", "prozentige",
                                                                                                   "prozentigen", "prozentiger", "prozentiges", "prozentigem"})})
                                          : C({letter, plus(letter)}));
    const F few = repeat(digitF(), 1, 4);
    std::vector<F> numbers;
    numbers.push_back(compose(C({few, acc(L.decimalSep), repeat(digitF(), 1, 3)}),
                              token(decimalTag({cardNumerals, fracNumerals}, del(L.decimalSep)))));
    if (code == "de" || code == "es" || code == "en") {
        const std::string group = code == "en" ? "," : ".";
        numbers.push_back(compose(C({repeat(digitF(), 1, 3), plus(C({acc(group), repeat(digitF(), 3, 3)}))}), cardinalToken(cardNumerals)));
    }
    out.paths.push_back(cost(C({compact(U(numbers)), del("-"), word}), kPathCost - 0.5f));
}

// "5s", "3,5s": seconds, but not after a decade ("1990s", "80s"; German
// two-digit ones by the words around them, see germanSecondsOrDecades()).
F Builder::gluedSeconds() {
    const F nonzero = byteIf([](int b) { return b >= '2' && b <= '9'; });
    const F decades = native(U({C({nonzero, acc("0")}), C({U({acc("1"), acc("2")}), digitF(), digitF(), acc("0")})}));
    return gluedSecondsOf(C({opt(negativeField()), U({field("integer", without(cardNumerals, decades)),
                                                       C({field("integer", cardNumerals), measureSep(), field("fractional", fracNumerals)})})}));
}

F Builder::gluedSecondsOf(const F& number) {
    return C({numberStart(), number, field("units", C({del("s"), wordEnd(), ins("s")})), preserveOrder()});
}

// Letters written for the scales in prices and figures ("$1.5M", "€80K",
// "$2B") are here with the words.
std::vector<Builder::Scale> Builder::scales() const {
    if (code == "es")
        return {{"K3", {"K", "k"}, "mil", "mil", 'm', "mil"},
                {"M6", {"millón", "millones", "mill.", "M", "MM", "Mio."}, "millón", "millones"},
                {"M9", {"mil millones", "millardo", "millardos", "B", "bn"}, "mil millones", "mil millones"},
                {"M12", {"billón", "billones"}, "billón", "billones"}};
    if (code == "fr")
        return {{"K3", {"K", "k"}, "mille", "mille", 'm', "mille"},
                {"M6", {"million", "millions", "M", "Mio", "Mio."}, "million", "millions"},
                {"M9", {"milliard", "milliards", "Md", "Mds", "Mrd", "Mrd.", "B", "bn"}, "milliard", "milliards"},
                {"M12", {"billion", "billions"}, "billion", "billions"}};
    if (code == "de")
        return {{"K3", {"Tsd.", "K", "k"}, "tausend", "tausend", 'n', "tausend"},
                {"M6", {"Million", "Millionen", "Mio.", "Mio", "M"}, "Million", "Millionen", 'f'},
                {"M9", {"Milliarde", "Milliarden", "Mrd.", "Mrd", "B", "bn"}, "Milliarde", "Milliarden", 'f'},
                {"M12", {"Billion", "Billionen", "Bio."}, "Billion", "Billionen", 'f'}};
    if (code == "hi")
        return {{"K3", {"हज़ार", "हजार", "K", "k"}, "हज़ार", "हज़ार"}, {"L5", {"लाख"}, "लाख", "लाख"},
                {"C7", {"करोड़", "करोड़"}, "करोड़", "करोड़"}, {"A9", {"अरब"}, "अरब", "अरब"},
                // A hundred thousand crore, a thousand crore: "₹1.5 लाख करोड़".
                {"LC12", {"लाख करोड़", "लाख करोड़"}, "लाख करोड़", "लाख करोड़"},
                {"KC10", {"हज़ार करोड़", "हज़ार करोड़", "हजार करोड़", "हजार करोड़"}, "हज़ार करोड़", "हज़ार करोड़"},
                {"M6", {"मिलियन", "million", "M", "Mio."}, "मिलियन", "मिलियन"},
                {"B9", {"बिलियन", "billion", "B", "bn"}, "बिलियन", "बिलियन"}};
    if (code == "ja") return {{"W4", {"万"}, "万", "万"}, {"O8", {"億"}, "億", "億"}, {"T12", {"兆"}, "兆", "兆"}};
    if (code == "zh") return {{"W4", {"万"}, "万", "万"}, {"Y8", {"亿"}, "亿", "亿"}};
    return {};
}

// Japanese and Mandarin count in 万 and 億: an amount with a scale
// letter ("$1.5M", "$80K", "$2B") is the whole number, its digits
// shifted, read as any amount ("百五十万ドル").
F Builder::shiftedByScaleLetter() { return field("integer_part", shiftedDigits({{{"K", "k"}, 3}, {{"M", "Mio.", "mn"}, 6}, {{"B", "bn"}, 9}}, 0)); }

// A count with a decimal and a scale letter, shifted alike: not "K",
// which is a resolution as much ("2.5K屏").
F Builder::shiftedDecimals() { return shiftedDigits({{{"k"}, 3}, {{"M"}, 6}, {{"B", "bn"}, 9}}, 1); }

// The digits before scale letters (each with its zeros), shifted, with at
// least `minFraction` digits after the separator.
F Builder::shiftedDigits(const std::vector<std::pair<std::vector<std::string>, int>>& scaleLetters, int minFraction) {
    const F d = digitF();
    std::vector<F> forms;
    for (const auto& [letters, zeros] : scaleLetters) {
        std::vector<F> w;
        for (const auto& l : letters) w.push_back(del(l));
        for (int f = minFraction; f <= zeros; ++f) {
            const F part = f ? C({U({del("."), del(",")}), repeat(d, f, f)}) : eps();
            forms.push_back(C({nonzeroF(), repeat(d, 0, 2), part, ins(std::string(static_cast<std::size_t>(zeros - f), '0')), U(w), wordEnd()}));
        }
    }
    return compact(U(forms));
}

// Where "$" is the peso's sign too ("$35 pesos"), the currency's name
// after the amount names the currency and is said once; and cents
// are written with their sign ("99¢").
std::vector<F> Builder::moneyByNames(const F& minorAmount, const F& plainAmount) {
    std::vector<F> forms, signs, minorNames, plainNames;
    const F space = L.cjk ? opt(del(" ")) : wsDel();
    for (const auto& [id, c] : L.currencies) {
        if (id == "usd") signs.push_back(currencyWritten(id, true));
        std::vector<std::string> w{c.major.one};
        if (c.major.many != c.major.one) w.push_back(c.major.many);
        std::vector<F> said;
        for (const auto& x : w) said.push_back(del(x));
        const F name = C({U(said), wordEnd(), field("currency_maj", ins(id))});
        (c.minor.one.empty() ? plainNames : minorNames).push_back(name);
    }
    // The name costs what it costs as a word: "2,5 pesos" stays a
    // decimal before it, not "2," and an amount.
    constexpr float kWord = 10;
    forms.push_back(cost(C({U(signs), minorAmount, space, U(minorNames)}), kWord - 0.5f));
    if (!plainNames.empty()) forms.push_back(cost(C({U(signs), plainAmount, space, U(plainNames)}), kWord - 0.5f));
    // "99¢", "5 ¢": cents of a dollar.
    if (L.currencies.count("usd")) {
        // One digit or two, the first not a zero; one digit is written
        // with a zero before it. A table: the digits are read once.
        Rows cents;
        for (int c = 1; c < 100; ++c) cents.emplace_back(std::to_string(c), (c < 10 ? "0" : "") + std::to_string(c));
        forms.push_back(C({field("fractional_part", table(cents)), gap(), del("¢"), field("currency_maj", ins("usd"))}));
    }
    return forms;
}

// Names after an amount ("19,99 Euro"), read after the amount as the
// signs are.
F Builder::namesAfterAmount() {
    constexpr float kWord = 10;
    std::vector<F> named;
    for (const char* id : {"eur", "usd", "chf"}) {
        const auto& c = L.currencies.at(id);
        std::vector<F> said{del(c.major.one)};
        if (c.major.many != c.major.one) said.push_back(del(c.major.many));
        named.push_back(C({U(said), wordEnd(), field("currency_maj", ins(id))}));
    }
    return cost(C({gap(), U(named)}), kWord - 0.5f);
}

// ------------------------------------------------------------ English
namespace {

struct Currency {
    std::vector<std::string> prefixes, suffixes;
    std::string major, minor;
};

const std::vector<Currency>& currencies() {
    static const std::vector<Currency> list{
        {{"$", "US$", "USD "}, {" USD", " dollars", " dollar", "$", " $"}, "dollar", "cent"},
        {{"€", "EUR "}, {"€", " €", " EUR", " euros", " euro"}, "euro", "cent"},
        {{"£", "GBP "}, {"£", " £", " GBP", " pounds", " pound"}, "pound", "penny"},
        {{"¥", "JPY "}, {"¥", " JPY", " yen"}, "yen", ""},
        {{"₹", "Rs.", "Rs ", "INR "}, {" INR", " rupees"}, "rupee", "paisa"},
        {{"₩", "KRW "}, {" KRW", " won"}, "won", ""},
        {{"₺", "TRY "}, {" TRY", " lira"}, "lira", "kurus"},
        {{"CHF ", "Fr. "}, {" CHF", " francs", " franc"}, "franc", "centime"},
        {{"ZAR ", "R ", "R"}, {" ZAR", " rand"}, "rand", "cent"},
        {{"₽", "RUB "}, {" RUB", " rubles"}, "ruble", "kopek"},
        {{"R$", "BRL "}, {" BRL", " reais"}, "real", "centavo"},
        {{"CN¥", "RMB ", "CNY "}, {" CNY", " RMB", " yuan"}, "yuan", "fen"},
        {{"C$", "CA$", "CAD "}, {" CAD"}, "canadian dollar", "cent"},
        {{"A$", "AU$", "AUD "}, {" AUD"}, "australian dollar", "cent"},
        {{"₱", "PHP "}, {" PHP", " pesos"}, "peso", "centavo"},
    };
    return list;
}

// An amount of money, in words: whole units, a decimal amount, or an
// amount with a scale word ("2.5 million").
F englishAmount(const NumberReader& n) {
    const F digit = byteIf(isAsciiDigit);
    const F oddFraction = compose(U({digit, C({digit, digit, plus(digit)})}), n.fraction);
    const F quantity = C({acc(" "), anyOf({"thousand", "million", "billion", "trillion", "lakh", "crore", "lakh crore"})});
    return U({n.cardinal, C({n.cardinal, del("."), ins(" point "), oddFraction}),
              C({n.cardinal, opt(C({del("."), ins(" point "), n.fraction})), quantity})});
}

struct Unit {
    std::vector<std::string> written;
    std::string one, many;
};

const std::vector<Unit>& units() {
    static const std::vector<Unit> list = [] {
    std::vector<Unit> list{
        {{"kg", "Kg", "KG", "kgs"}, "kilogram", "kilograms"}, {{"g"}, "gram", "grams"}, {{"mg"}, "milligram", "milligrams"},
        {{"lb", "lbs"}, "pound", "pounds"}, {{"oz"}, "ounce", "ounces"}, {{"t"}, "ton", "tons"},
        {{"km", "Km", "KM"}, "kilometer", "kilometers"}, {{"m"}, "meter", "meters"}, {{"cm", "CM"}, "centimeter", "centimeters"},
        {{"mm", "MM"}, "millimeter", "millimeters"}, {{"mi"}, "mile", "miles"}, {{"ft"}, "foot", "feet"},
        {{"yd"}, "yard", "yards"}, {{"mph", "MPH", "mi/h"}, "mile per hour", "miles per hour"},
        {{"km/h", "kph", "kmh", "KPH", "Km/h", "km/hr"}, "kilometer per hour", "kilometers per hour"},
        {{"l", "L"}, "liter", "liters"}, {{"ml", "mL"}, "milliliter", "milliliters"}, {{"gal"}, "gallon", "gallons"},
        {{"h", "hr", "hrs"}, "hour", "hours"}, {{"min", "mins"}, "minute", "minutes"}, {{"s", "sec", "secs"}, "second", "seconds"},
        {{"ms"}, "millisecond", "milliseconds"}, {{"KB", "kB", "kb", "Kb"}, "kilobyte", "kilobytes"},
        {{"MB", "mb", "Mb"}, "megabyte", "megabytes"}, {{"GB", "gb", "Gb"}, "gigabyte", "gigabytes"}, {{"TB", "tb", "Tb"}, "terabyte", "terabytes"},
        {{"Hz", "hz", "HZ"}, "hertz", "hertz"}, {{"kHz"}, "kilohertz", "kilohertz"}, {{"MHz"}, "megahertz", "megahertz"},
        {{"GHz"}, "gigahertz", "gigahertz"}, {{"W"}, "watt", "watts"}, {{"kW"}, "kilowatt", "kilowatts"},
        {{"V"}, "volt", "volts"}, {{"°"}, "degree", "degrees"}, {{"°C"}, "degree celsius", "degrees celsius"},
        {{"°F"}, "degree fahrenheit", "degrees fahrenheit"}, {{"%"}, "percent", "percent"}, {{"‰"}, "per mille", "per mille"},
        {{"m/s"}, "meter per second", "meters per second"},
        {{"m/s²", "m/s2"}, "meter per second squared", "meters per second squared"}, {{"km/s"}, "kilometer per second", "kilometers per second"},
        {{"ft/s"}, "foot per second", "feet per second"}, {{"KB/s", "kB/s"}, "kilobyte per second", "kilobytes per second"},
        {{"MB/s", "MBps"}, "megabyte per second", "megabytes per second"},
        {{"GB/s", "GBps"}, "gigabyte per second", "gigabytes per second"},
        {{"Mbps", "Mbit/s", "Mb/s"}, "megabit per second", "megabits per second"},
        {{"Gbps", "Gbit/s", "Gb/s"}, "gigabit per second", "gigabits per second"},
        {{"kbps", "kbit/s"}, "kilobit per second", "kilobits per second"},
        {{"m²", "m2", "sq m"}, "square meter", "square meters"}, {{"km²", "km2", "sq km"}, "square kilometer", "square kilometers"},
        {{"cm²", "cm2"}, "square centimeter", "square centimeters"}, {{"ft²", "sq ft"}, "square foot", "square feet"},
        {{"mi²", "sq mi"}, "square mile", "square miles"}, {{"m³", "m3"}, "cubic meter", "cubic meters"},
        {{"cm³", "cm3", "cc"}, "cubic centimeter", "cubic centimeters"}, {{"ha"}, "hectare", "hectares"},
        {{"kWh"}, "kilowatt hour", "kilowatt hours"}, {{"mAh"}, "milliamp hour", "milliamp hours"},
        {{"mA"}, "milliamp", "milliamps"}, {{"MW"}, "megawatt", "megawatts"},
        {{"nm"}, "nanometer", "nanometers"}, {{"µm", "μm"}, "micrometer", "micrometers"},
        {{"µs", "μs"}, "microsecond", "microseconds"}, {{"ns"}, "nanosecond", "nanoseconds"},
        {{"dB"}, "decibel", "decibels"}, {{"cal"}, "calorie", "calories"}, {{"kcal"}, "kilocalorie", "kilocalories"},
        {{"px"}, "pixel", "pixels"}, {{"fps"}, "frame per second", "frames per second"}, {{"rpm", "RPM"}, "revolution per minute", "revolutions per minute"},
    };
    // Every quantity can be written per second: "1 TB/s", "5 l/s".
    std::set<std::string> written;
    for (const auto& u : list) written.insert(u.written.begin(), u.written.end());
    const std::set<std::string> timeOrRate{"hour", "minute", "second", "millisecond", "microsecond", "nanosecond", "percent", "degree",
                                           "degree celsius", "degree fahrenheit", "hertz", "kilohertz", "megahertz", "gigahertz"};
    const std::size_t base = list.size();
    for (std::size_t i = 0; i < base; ++i) {
        const Unit u = list[i];
        if (timeOrRate.count(u.one) || u.one.find(" per ") != std::string::npos) continue;
        Unit rate{{}, u.one + " per second", u.many + " per second"};
        for (const auto& w : u.written)
            if (w.find('/') == std::string::npos && w.find(' ') == std::string::npos && !written.count(w + "/s")) rate.written.push_back(w + "/s");
        if (!rate.written.empty()) list.push_back(rate);
    }
    return list;
    }();
    return list;
}

}  // namespace

// Money names its currency in the singular (currency_maj, and currency_min
// for the minor unit) wherever the text writes it, before or after the
// amount; the verbalizer says the amount first and makes the plural. So one
// amount reader serves every currency. `ranges` receives the paths of ranges
// of amounts ("$20-30", "20-30 USD"): the first end a number, the second the
// amount with the currency.
F englishMoney(const NumberReader& n, F& ranges) {
    // "$2m", "¥30b", "$5bn", "$10k": the scale letter is written as its word.
    const F digit = byteIf(isAsciiDigit);
    const F shortScale = U({cross("k", " thousand"), cross("K", " thousand"), cross("m", " million"), cross("M", " million"),
                            cross("mn", " million"), cross("b", " billion"), cross("B", " billion"), cross("bn", " billion"),
                            cross("tn", " trillion"), cross("T", " trillion"), cross(" thousand", " thousand")});
    const F amount = U({numeralsOf(englishAmount(n)),
                        C({numeralsOf(n.cardinal), opt(C({acc("."), plus(digit)})), shortScale, wordEnd()})});
    // "00" cents are no minor amount ("$5.00" is five dollars).
    const F minor = C({del("."), field("fractional_part", U({C({byteIf([](int b) { return b >= '1' && b <= '9'; }), digit}), C({acc("0"), byteIf([](int b) { return b >= '1' && b <= '9'; })})}))});
    const F withMinor = U({C({field("integer_part", numeralsOf(n.cardinal)), minor}), cost(C({del("0"), minor}), -0.1f)});
    const F plain = C({field("integer_part", amount), opt(del(".00"))});
    std::vector<F> prefixMinor, prefixPlain, prefixSigns, tightPlain, tightMinor, suffixMinor, suffixPlain, prefixRanges, suffixSigns;
    const F gap = opt(englishSpace());
    const F cardinal = token(block("cardinal", field("integer", numeralsOf(n.cardinal))));
    const F to = C({rangeDash(false), token(field("name", ins("to")))});
    const F range = C({cardinal, to});
    // A first end with a scale, a decimal or cents says its number alone,
    // as a price is said ("two point five", "one fifty"); the second end
    // names the currency ("$2m-3m", "$2.5-3 million", "£1.50-2").
    const F scale = token(field("name", U({cross("k", "thousand"), cross("K", "thousand"), cross("m", "million"), cross("M", "million"),
                                          cross("b", "billion"), cross("bn", "billion")})));
    const F cents = token(block("cardinal", field("integer", C({byteIf([](int b) { return b >= '1' && b <= '9'; }), digit}))));
    const F point = C({token(field("name", ins("point"))), token(block("cardinal", field("integer", digit)))});
    const F firstEnd = C({cardinal, opt(U({C({del("."), U({point, cents})}), scale, C({del("."), point, scale})})), to});
    for (const auto& c : currencies()) {
        F maj = field("currency_maj", ins(c.major));
        F both = c.minor.empty() ? maj : C({maj, field("currency_min", ins(c.minor))});
        std::vector<F> pre, post;
        for (const auto& p : c.prefixes) {
            // A bare letter is a sign only before an amount that reads as
            // money: "R150", "R1,500", "R2.50", but "R2-D2".
            if (p.size() == 1 && std::isalpha(static_cast<unsigned char>(p[0]))) {
                tightPlain.push_back(C({del(p), maj}));
                tightMinor.push_back(C({del(p), both}));
            } else {
                pre.push_back(del(p));
            }
        }
        for (const auto& x : c.suffixes)
            post.push_back(C({x[0] == ' ' ? C({englishSpace(), del(x.substr(1))}) : del(x), wordEnd()}));
        // The sign may be written again at the second end: "$5-$10", "5€-10€".
        // The first ends above only with the currencies most written so:
        // each has a copy of the range of its own.
        // The second end may have cents ("$2-3.50").
        const bool common = c.major == "dollar" || c.major == "pound" || c.major == "euro";
        const F secondEnd = common && !c.minor.empty() ? U({C({maj, plain}), C({both, withMinor})}) : C({maj, plain});
        prefixRanges.push_back(C({U(pre), gap, common ? firstEnd : range, opt(C({U(pre), gap})), token(block("money", secondEnd))}));
        suffixSigns.push_back(U(post));
        prefixPlain.push_back(C({U(pre), maj}));
        prefixSigns.push_back(U(pre));
        suffixPlain.push_back(C({U(post), maj}));
        if (!c.minor.empty()) {
            prefixMinor.push_back(C({U(pre), both}));
            suffixMinor.push_back(C({U(post), both}));
        }
    }
    const F twoDigitsOrMore = C({digit, U({digit, acc(",")}), star(byteIf([](int) { return true; }))});
    // "99¢": cents alone.
    const F nonzero = byteIf([](int b) { return b >= '1' && b <= '9'; });
    const F centsSign = C({field("fractional_part", U({C({nonzero, digit}), C({ins("0"), nonzero})})), gap, del("¢"),
                           field("currency_maj", ins("dollar")), field("currency_min", ins("cent"))});
    F money = block("money", U({centsSign, C({U(prefixPlain), gap, plain}), C({U(prefixMinor), gap, withMinor}),
                                C({U(tightPlain), compose(twoDigitsOrMore, plain)}), C({U(tightMinor), withMinor}),
                                C({plain, U(suffixPlain)}), C({withMinor, U(suffixMinor)})}));
    // After the first end, a sign written again says nothing: the second
    // end's says the currency ("5€-10€").
    // A sum with money in it is arithmetic, not a range ("$5 - 3 = 2",
    // "€5 - 3 = 2 euros").
    const F sum = C({token(block("money", C({U(prefixPlain), gap, field("integer_part", numeralsOf(n.cardinal))}))), del(" "), del("-"),
                     token(field("name", ins("minus"))), del(" "), cardinal, del(" "), del("="), token(field("name", ins("equals"))), del(" "),
                     U({cardinal, token(money)})});
    ranges = U({U(prefixRanges), C({range, token(money)}), sum,
                C({token(block("cardinal", field("integer", numeralsOf(n.cardinal)))), U(suffixSigns), rangeDash(false),
                   token(field("name", ins("to"))), token(money)}),
                // The sign before and a code or name after, said once ("$1,250 USD"):
                // a path of its own, not in every copy of the money class.
                token(block("money", C({U(prefixPlain), gap, plain, U(suffixSigns)}))),
                // So a range's ("$20-30 USD"): the code after says the currency.
                // Its ends may be grouped in thousands ("$1,000-2,000 USD").
                C({U(prefixSigns), gap, range,
                   token(block("money", C({field("integer_part", compose(U({C({nonzero, repeat(digit, 0, 5)}),
                                                                               C({nonzero, repeat(digit, 0, 2), plus(C({acc(","), digit, digit, digit}))})}),
                                                                            numeralsOf(n.cardinal))),
                                           U(suffixPlain)})))})});
    return money;
}

// The room before a unit or a currency's code.
F englishSpace() { return del(" "); }

// A measure names its unit in the singular; the verbalizer makes the plural.
F englishMeasure(const NumberReader& n) {
    const Numerals num{numeralsOf(n.cardinal), numeralsOf(n.fraction)};
    std::vector<F> names;
    for (const auto& u : units()) {
        std::vector<F> w;
        // A glued "s" is seconds ("5s", "3.9s"); the decades ("1990s",
        // "80s") read cheaper as decades, codes ("MP3s") as codes.
        for (const auto& s : u.written) w.push_back(del(s));
        names.push_back(C({U(w), wordEnd(), ins(u.one)}));
    }
    return block("measure", C({U({cardinalTag(num), decimalTag(num, del("."))}), field("units", C({opt(englishSpace()), U(names)}))}));
}

// A unit or sign, a hyphen and a lower-case word make a compound ("a 40
// km-long tunnel", "a 20 %-off coupon"): the unit is read, though no word
// ends there. Only a unit of two or more letters, "m" or one of the signs
// % € $ £: a single letter before a hyphen starts a word of its own ("2
// h-bombs", "a 2 s-bend", "the 1990s-style house"). Not a currency spelled
// as a word ("a 20 pound-note"), nor before the few words that take a
// letter ("t-shirts", "V-neck").
F englishCompounds(const F& money, const F& measure) {
    const F anyByte = byteIf([](int) { return true; });
    F givenEnd = wordEnd();  // writes the mark the unit reads, where the filter would refuse it
    fst::Invert(&givenEnd);
    const F marksGiven = star(U({anyByte, givenEnd}));
    std::vector<std::string> spelled;
    for (const auto& c : currencies())
        for (const auto& x : c.suffixes)
            if (x.size() > 1 && x[0] == ' ' && x[1] >= 'a' && x[1] <= 'z') spelled.push_back(x);
    const F letter = byteIf([](int b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); });
    const F compoundUnit = C({star(anyByte), U({C({letter, letter}), C({without(anyByte, letter), acc("m")}), anyOf({"%", "€", "$", "£"})})});
    const F endsInUnit = compose(compoundUnit, without(without(plus(anyByte), C({star(anyByte), byteIf(isAsciiDigit)})),
                                                       C({star(anyByte), anyOf(spelled)})));
    const F head = compose(endsInUnit, compose(marksGiven, U({token(money), token(measure)})));
    const F word = without(plus(byteIf([](int b) { return b >= 'a' && b <= 'z'; })),
                           anyOf({"shirt", "shirts", "neck", "max", "zone", "bone", "cell", "cells", "force", "string", "bomb", "shaped"}));
    return cost(C({head, token(field("name", C({acc("-"), word})))}), kTokenCost);
}

// A decimal with a glued "s" is seconds wherever it stands, also before
// a hyphen and a small letter ("a 2.5s-delay", "8.3s-ish") or an
// apostrophe, where a single letter ends no unit elsewhere ("a 2 s-bend").
F englishGluedSeconds(const NumberReader& n) {
    const Numerals num{numeralsOf(n.cardinal), numeralsOf(n.fraction)};
    const F seconds = block("measure", C({decimalTag(num, del(".")), field("units", C({del("s"), ins("second")}))}));
    return cost(C({token(seconds), token(field("name", afterGluedSeconds()))}), kTokenCost);
}

F englishFewDecimal(const NumberReader& n);

// Pence with a decimal and a glued "p" ("18.5p", "52.95p"), as share
// prices and tariffs are written: the decimal, then "pence". Whole pence
// ("42p") are said as written, "forty two p".
F englishDecimalPence(const NumberReader& n) {
    return cost(C({englishFewDecimal(n), del("p"), token(field("name", ins("pence"))), wordEnd()}), kTokenCost);
}

F englishMoneyVerbalizer(const NumberReader& n) {
    // Singular after "1", else the plural of the named unit.
    Rows currencyPlurals{{"dollar", "dollars"}, {"euro", "euros"}, {"pound", "pounds"}, {"yen", "yen"},
                         {"rupee", "rupees"}, {"cent", "cents"}, {"penny", "pence"}, {"paisa", "paise"},
                         {"won", "won"}, {"lira", "lira"}, {"kurus", "kurus"}, {"franc", "francs"}, {"centime", "centimes"},
                         {"rand", "rand"}, {"ruble", "rubles"}, {"kopek", "kopeks"}, {"real", "reais"},
                         {"centavo", "centavos"}, {"yuan", "yuan"}, {"fen", "fen"}, {"canadian dollar", "canadian dollars"},
                         {"australian dollar", "australian dollars"}, {"peso", "pesos"}};
    const F plurals = table(currencyPlurals);
    auto amountOf = [&](const std::string& value, const F& reader, const std::string& one, const std::string& unit) {
        return U({cost(C({vfield(value, cross(one, "one")), ins(" "), vfield(unit, copyText())}), -0.5f),
                  C({vfield(value, reader), ins(" "), vfield(unit, plurals)})});
    };
    const F cents = twoDigitTable(englishWords);
    const F dropped = plus(delByteIf([](int b) { return b != '"'; }));
    const F major = amountOf("integer_part", englishAmount(n), "1", "currency_maj");
    const F minor = amountOf("fractional_part", cents, "01", "currency_min");
    F money = vblock("money", U({C({major, opt(vfield("currency_min", dropped))}),
                                 C({minor, vfield("currency_maj", dropped)}),
                                 C({major, ins(" "), minor})}));
    return money;
}

F englishMeasureVerbalizer(const NumberReader& n) {
    const auto numbers = numberVerbalizers(n, "minus", "point", " ");
    Rows unitPlurals;
    for (const auto& u : units()) unitPlurals.emplace_back(u.one, u.many);
    F one = vblock("cardinal", vfield("integer", cross("1", "one")));
    F measure = vblock("measure", U({cost(C({one, ins(" "), vfield("units", copyText())}), -0.5f),
                                     C({U({numbers.cardinal, numbers.decimal}), ins(" "), vfield("units", table(unitPlurals))})}));
    return measure;
}

// A decimal of a few digits, as a side of dimensions or a range's first
// end: the path may start at every number.
F englishFewDecimal(const NumberReader& n) {
    const F d = byteIf(isAsciiDigit);
    return token(block("decimal", C({field("integer_part", readOnce(compose(repeat(d, 1, 4), numeralsOf(n.cardinal)))), del("."),
                                     field("fractional_part", compose(repeat(d, 1, 3), numeralsOf(n.fraction)))})));
}

// The unit may be written at both ends: "5 kg-10 kg".
F englishUnitRanges(const NumberReader& n) {
    const F numeral = numeralsOf(n.cardinal);
    const F dash = rangeDash(false);
    const F to = token(field("name", ins("to")));
    std::vector<F> unitsWritten;
    for (const auto& u : units())
        for (const auto& s : u.written) unitsWritten.push_back(C({s == "s" ? del(" ") : opt(del(" ")), del(s), wordEnd()}));
    // A decimal first end keeps its point ("1.5-2 hours").
    return cost(C({U({token(block("cardinal", field("integer", numeral))), englishFewDecimal(n)}), opt(U(unitsWritten)), dash, to,
                   token(englishMeasure(n))}),
                kTokenCost / 2);
}

// Dimensions: "3×4 m", "20 x 30 cm" are "three by four meters"; lengths
// only ("2 x 4 min" is twice four minutes).
F englishDimensions(const NumberReader& n) {
    const F numeral = numeralsOf(n.cardinal);
    const Numerals num{numeralsOf(n.cardinal), numeralsOf(n.fraction)};
    std::vector<F> names, written;
    for (const auto& u : units())
        if (u.one == "meter" || u.one == "centimeter" || u.one == "millimeter" || u.one == "kilometer" || u.one == "foot" ||
            u.one == "inch" || u.one == "yard")
            for (const auto& w : u.written) {
                names.push_back(C({opt(del(" ")), del(w), wordEnd(), ins(u.one)}));
                written.push_back(C({opt(del(" ")), del(w), wordEnd()}));
            }
    // The last may have a decimal ("4 x 2.5 m").
    const F length = token(block("measure", C({U({cardinalTag(num), decimalTag(num, del("."))}), field("units", U(names))})));
    const F sp = opt(del(" "));
    // Any side may be a decimal ("30.4 x 21.5 x 1.6 cm").
    const F side = C({U({token(block("cardinal", field("integer", numeral))), englishFewDecimal(n)}), opt(U(written))});
    const F by = C({sp, U({del("×"), del("x")}), token(field("name", ins("by"))), sp});
    // Multipacks: "4 x 1.5 l", a count, "times" and the measure with its
    // decimal. One path: the count is read once.
    const F times = C({sp, U({del("×"), del("x")}), token(field("name", ins("times"))), sp});
    return cost(C({side, U({C({by, opt(C({side, by})), length}), cost(C({times, token(englishMeasure(n))}), 0.1f)})}), kTokenCost / 2);
}

}  // namespace zov::textnorm::grammars
