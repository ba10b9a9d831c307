// The signs of receipts, invoices and doses between counts, items and
// amounts: the times sign after a count ("3 × Oat Milk", "12 × 9,99 €",
// "2x täglich", "3x/jour") or before one ("Latte ×2", "25元×12个月"), a
// spaced "@" before a price and a spaced "=" before a sum.
#include <algorithm>

#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

namespace {

bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
bool endsWith(const std::string& s, const std::string& e) {
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

}  // namespace

void Builder::receiptSigns() {
    // What the sign says between a count and what it multiplies: the
    // language's times word; Chinese and Japanese say a quantity's "×2"
    // as a product's.
    const std::string times = code == "zh" ? "乘" : L.mTimes;
    // The sign as typed: the times sign, or a letter x standing for it.
    const F sign = U({del("×"), del("x"), del("X")});
    const F count = readOnce(native(C({nonzeroF(), repeat(digitF(), 0, 2)})));
    // German counts one item with "ein" ("ein mal Versandkosten"), as "einmal".
    const F twoOn = readOnce(native(U({byteIf([](int b) { return b >= '2' && b <= '9'; }), C({nonzeroF(), digitF(), opt(digitF())})})));
    // French counts with the feminine "fois" ("une fois Frais de port").
    const F counted = code == "de"   ? U({nameToken(cross("1", smallWords(code, 1, 'n'))), cardinalToken(compose(twoOn, cardNumerals))})
                      : code == "fr" ? U({nameToken(cross("1", smallWords(code, 1, 'f'))), cardinalToken(compose(twoOn, cardNumerals))})
                                     : cardinalToken(compose(count, cardNumerals));
    const F sp = L.cjk ? gap() : opt(wsDel());
    // A count and its sign before an amount or an item ("12 × 9,99 €",
    // "2 x Brezel", "10x faster"), never glued to a word after it ("40
    // X-Men"). Before an amount, a token of its own: dearer than the
    // arithmetic, dimensions and multipacks read with the number after it
    // ("3 × 4", "4 × 5 m", "6 x 1,5 l"), cheaper than a number and a mark.
    if (!L.cjk) {
        const F times1 = nameToken(ins(times));
        out.paths.push_back(cost(C({counted, sp, sign, times1, amountAhead()}), kPathCost));
        // Glued, it may end a line too ("Zoom: 3x").
        out.paths.push_back(cost(C({counted, sign, times1, lineEnd()}), kPathCost));
        // The item's first word as written: it starts with a letter of a
        // script ("Brezel", "café", "चाय").
        const F lead = U({letterF(), C({byteIf([](int b) { return b >= 0xC3 && b <= 0xC9; }), byteIf([](int b) { return b >= 0x80 && b <= 0xBF; })}),
                          C({acc("\xE0"), byteIf([](int b) { return b >= 0xA4 && b <= 0xA5; }), byteIf([](int b) { return b >= 0x80 && b <= 0xBF; })})});
        const F item = nameToken(C({lead, star(byteIf([](int b) { return !isAsciiSpace(b) && !isAsciiPunct(b); }))}));
        // A receipt's item is named with a capital; English says the count
        // alone before it ("3 × Oat Milk"). Dearer than a word of how often.
        // Hindi says the count alone before any item ("2 x चाय").
        if (code == "en")
            out.paths.push_back(cost(U({C({counted, sp, sign, wsDel(), nameToken(capitalisedWord())}),
                                        C({counted, sp, sign, times1, wsDel(), item})}),
                                     kPathCost - 0.5f + 10));
        else if (code == "hi")
            out.paths.push_back(cost(C({counted, sp, sign, wsDel(), item}), kPathCost - 0.5f + 10));
        else
            out.paths.push_back(cost(C({counted, sp, sign, times1, wsDel(), item}), kPathCost - 0.5f + 10));
    }
    // A sign glued before a count, after an item or an amount ("Latte ×2",
    // "25元×12个月"); not a capital X, which starts names ("X2").
    // "x" before a number names processors ("x64", "x86"): one digit only.
    const F digit = readOnce(native(nonzeroF()));
    out.paths.push_back(cost(U({C({del("×"), nameToken(ins(times)), counted}), C({del("x"), nameToken(ins(times)), cardinalToken(compose(digit, cardNumerals))})}),
                             kPathCost));
    // The sign standing alone before an amount ("3,5 h × 40,00 €", "2.5 h x
    // £40.00"); where words run on, a sign between labelled lengths stays one.
    if (!L.cjk) out.paths.push_back(cost(C({U({del("×"), del("x")}), nameToken(ins(times)), amountAhead()}), kPathCost - 0.6f));
    // "=" standing alone before a sum, as arithmetic says it; before words
    // it is an arrow ("2 achetés = le 3e offert"). In Mandarin, glued to a
    // sum of money after a word ("12个月=300元"), not to a number in a link
    // ("?id=5").
    out.paths.push_back(cost(C({del("="), nameToken(ins(L.mEq)), amountAhead()}), kPathCost - 0.6f));
    // "@" glued to a price there is the price of one ("＠150円").
    const std::vector<std::string>& at = cueWords(code, "price_at");
    if (L.cjk) {
        // A sum as receipts print it, its thousands grouped or not ("9元",
        // "2,000円", "12000円").
        const F grouped = C({native(C({nonzeroF(), repeat(digitF(), 0, 2)})), repeat(C({del(","), native(repeat(digitF(), 3, 3))}), 1, 2)});
        const F written = U({native(C({nonzeroF(), repeat(digitF(), 0, 5)})), grouped});
        const F sum = C({cardinalToken(compose(readOnce(written), cardNumerals)),
                         nameToken(code == "zh" ? anyOf({"元", "块", "美元", "欧元"}) : anyOf({"円", "ドル", "ユーロ"}))});
        // Each sign before a sum, so the grammar holds the sum once: "@"
        // glued to a price; after an item, its count and its sum ("可乐×3=9元",
        // "ビール×4=2,000円", "生ビール×3 = 1,650円"), no formula; in Mandarin "=" glued to a sum
        // after a word (Japanese news writes a rate so, "1ドル=150円", said
        // without the sign).
        std::vector<F> heads{C({numberStart(), del("×"), nameToken(ins(times)), counted, gap(), del("="), gap(), nameToken(ins(L.mEq))})};
        if (code == "zh") heads.push_back(C({numberStart(), del("="), nameToken(ins(L.mEq))}));
        // After the word itself the sign says nothing more ("单价@15元").
        if (!at.empty()) heads.push_back(U({C({del("@"), nameToken(ins(at.front()))}), C({nameToken(anyOf(at)), del("@")})}));
        out.paths.push_back(cost(C({U(heads), sum}), kPathCost - 0.6f));
    }
    // A run of comparison signs stays as written ("x == 5", "a <= 3").
    const F compare = U({acc("="), acc("<"), acc(">"), acc("!")});
    out.paths.push_back(cost(nameToken(U({C({plus(compare), acc("="), star(compare)}), C({acc("="), plus(compare)})})), kPathCost - 0.5f));
    // "@" standing alone before a price says the price word ("@ £1.75",
    // "@ 2,50 €").
    if (!at.empty()) out.paths.push_back(cost(C({del("@"), nameToken(ins(at.front())), amountAhead()}), kPathCost - 0.6f));
    // Spanish says "por" between two glued counts too ("2x1", "3x2").
    if (code == "es") {
        const F one = cardinalToken(compose(digit, cardNumerals));
        out.paths.push_back(cost(C({one, del("x"), nameToken(ins(times)), one, wordEnd()}), kPathCost - 0.5f));
    }

    // English says two glued small numbers before a noun as a size with
    // "by" ("a 2x4 plank", "a 4x8 sheet", "a 3x3 grid"); a sum ("3x4=12",
    // "3x4 is 12") has a sign or a verb after it, a screen's larger numbers
    // stay as they are.
    if (code == "en") {
        const F side = cardinalToken(compose(readOnce(native(C({nonzeroF(), opt(digitF())}))), cardNumerals));
        const F word = plus(byteIf([](int b) { return b >= 'a' && b <= 'z'; }));
        const F noun = nameToken(C({without(word, anyOf(cueWords(code, "product_after"))), wordEnd()}));
        out.paths.push_back(
            cost(C({numberStart(), side, U({del("x"), del("×")}), nameToken(ins("by")), side, wsDel(), noun}), kPathCost - 0.5f + 10));
    }

    // How often: a count, its sign and a word of frequency ("3x a day",
    // "2x täglich", "3 x al día", "3x/jour"): the language's "once",
    // "twice", "three times".
    const std::vector<std::string>& often = cueWords(code, "times_often");
    if (often.empty()) return;
    // English and Hindi say a count as it is and their word for times
    // after it ("three times", "तीन बार"), but English once and twice; the
    // others join or bend the count.
    Rows said;
    const bool countAsIs = code == "en" || code == "hi";
    for (int k = 1; k <= 99; ++k) {
        const std::string num = std::to_string(k);
        if (code == "en" && k <= 2) said.emplace_back(num, k == 1 ? "once" : "twice");
        else if (code == "de") said.emplace_back(num, smallWords(code, k, 'n') + "mal");
        else if (code == "es") said.emplace_back(num, k == 1 ? "una vez" : smallWords(code, k, 'f') + " veces");
        else if (code == "fr") said.emplace_back(num, smallWords(code, k, 'f') + " fois");
    }
    if (said.empty() && !countAsIs) return;
    // A slashed word says its spelled twin of the list ("/jour": "par jour").
    // A short form is said in full ("tgl.": "täglich"); read alone it is
    // no plain word, so its path is cheaper by a word.
    std::vector<F> spaced, shortForms, slashed;
    for (const auto& w : often) {
        if (!startsWith(w, "/")) {
            auto full = std::find_if(L.abbreviations.begin(), L.abbreviations.end(), [&](const auto& a) { return a.first == w; });
            if (full == L.abbreviations.end()) spaced.push_back(acc(w));
            else shortForms.push_back(cross(w, full->second));
            continue;
        }
        for (const auto& twin : often)
            if (!startsWith(twin, "/") && endsWith(twin, " " + w.substr(1))) {
                slashed.push_back(cross(w, twin));
                break;
            }
    }
    F countSaid = said.empty() ? F() : nameToken(native(table(said)));
    if (countAsIs) {
        const int from = code == "en" ? 3 : 1;
        const F asIs = readOnce(native(U({byteIf([from](int b) { return b >= '0' + from && b <= '9'; }), C({nonzeroF(), digitF()})})));
        const F counts = C({cardinalToken(compose(asIs, cardNumerals)), nameToken(ins(code == "en" ? "times" : "बार"))});
        countSaid = said.empty() ? counts : U({countSaid, counts});
    }
    const F often1 = C({countSaid, sp, sign});
    out.paths.push_back(cost(C({often1, U({C({wsDel(), nameToken(U(spaced))}), nameToken(U(slashed))}), wordEnd()}), kPathCost - 0.6f + 10));
    howOften = C({often1, wsDel(), nameToken(U(spaced))});
    if (!shortForms.empty()) out.paths.push_back(cost(C({often1, wsDel(), nameToken(U(shortForms))}), kPathCost - 0.6f));
    // A word of how often before the count ("दिन में 2x एक गोली").
    const std::vector<std::string>& before = cueWords(code, "times_often_before");
    if (!before.empty()) out.paths.push_back(cost(C({nameToken(anyOf(before)), wsDel(), often1, wordEnd()}), kPathCost - 0.6f + 10));
}

}  // namespace zov::textnorm::grammars
