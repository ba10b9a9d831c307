// German "1" before the noun it counts is the article's number and takes
// the noun's gender: "1 Kapsel" is "eine Kapsel", "1 Tag" "ein Tag".
#include "class_pieces.hpp"
#include "nouns.hpp"

namespace zov::textnorm::grammars {

namespace {

bool endsIn(const std::string& w, const std::vector<std::string>& endings) {
    for (const auto& e : endings)
        if (w.size() > e.size() && w.compare(w.size() - e.size(), e.size(), e) == 0) return true;
    return false;
}

}  // namespace

void Builder::germanOneBeforeNouns() {
    if (code != "de") return;
    // The endings of feminine nouns; the dictionary names the simple nouns
    // of either kind that their ending misleads about ("Kapsel", "Name").
    const std::vector<std::string> endings{"e", "ung", "heit", "keit", "schaft", "ion", "tät", "ei", "ie", "ik", "enz", "anz", "in"};
    constexpr std::size_t kSimple = 6;  // bytes: a noun of one part
    constexpr std::size_t kMasculine = 6, kFeminine = 7;  // bytes: the nouns named after a preposition, as many as the grammar's size allows
    std::vector<std::string> feminine, other;
    for (const auto& w : germanNouns().feminine)
        if (w.size() <= kSimple && !endsIn(w, endings)) feminine.push_back(w);
    for (const auto& w : germanNouns().other)
        if (w.size() <= kSimple && endsIn(w, endings)) other.push_back(w);
    const F lower = germanLower();
    const F femNoun = nameToken(U({C({germanUpper(), star(lower), anyOf(endings)}), compact(anyOf(feminine))}));
    const F otherNoun = nameToken(U({cost(compact(anyOf(other)), -0.2f), C({germanUpper(), plus(lower)})}));
    auto one = [&](const char* said) { return nameToken(cross("1", said)); };
    const F spaces = plus(delByteIf([](int b) { return b == ' ' || b == '\t'; }));
    // After a word in small letters or one that opens a sentence: after a
    // noun the number is a label's ("Gleis 1 Richtung Hamburg"). After a
    // preposition of the dative the article says so ("in einer Woche",
    // "nach einem Tag").
    std::vector<F> before{nameToken(U({plus(lower), anyOf(cueWords(code, "sentence_openers"))}))};
    // So after how often a dose is taken ("3x täglich 1 Kapsel").
    if (howOften.NumStates() > 0) before.push_back(howOften);
    const F word = C({U(before), spaces});
    const F dative = C({cost(nameToken(anyOf(germanSpellings({"mit", "nach", "bei", "seit", "von", "zu", "aus", "in", "an", "vor", "unter",
                                                                "hinter", "neben", "zwischen", "ab", "außer", "binnen"}))),
                             -0.05f),
                        spaces});
    auto counted = [&](const F& feminine, const F& others) {
        return U({cost(C({feminine, spaces, femNoun}), -0.1f), C({others, spaces, otherNoun})});
    };
    // Dearer than that word and a unit with its full stop ("nach 1 Std.").
    out.paths.push_back(cost(counted(U({C({word, one("eine")}), C({dative, one("einer")})}),
                                     U({C({word, one("ein")}), C({dative, one("einem")})})),
                             kPathCost - 0.6f + 11.1f));
    // After a preposition of the accusative a masculine noun takes "einen"
    // ("für einen Tag", "um einen Euro"): the short nouns the dictionary
    // names only masculine, and the masculine names of currencies and units.
    std::vector<std::string> masculine;
    for (const auto& w : germanNouns().masculine)
        if (w.size() <= kMasculine) masculine.push_back(w);
    for (const auto& [id, c] : L.currencies)
        for (const Noun* x : {&c.major, &c.minor})
            if (x->g == 'm' && !x->one.empty()) masculine.push_back(x->one);
    for (const auto& [id, u] : L.units)
        if (u.g == 'm' && u.one.find(' ') == std::string::npos) masculine.push_back(u.one);
    const F accusative = C({nameToken(anyOf(germanSpellings({"für", "ohne", "gegen", "durch", "um", "wider"}))), spaces});
    out.paths.push_back(cost(C({accusative, one("einen"), spaces, nameToken(compact(anyOf(masculine)))}), kPathCost - 0.6f + 10.8f));
    // "auf" takes the accusative here: a feminine noun the dictionary
    // names, or one of a feminine ending, takes "eine" ("auf eine Antwort").
    const F auf = C({nameToken(anyOf(germanSpellings({"auf"}))), spaces});
    std::vector<std::string> longerFeminine;
    for (const auto& w : germanNouns().feminine)
        if (w.size() <= kFeminine && !endsIn(w, endings)) longerFeminine.push_back(w);
    const F anyFeminine = nameToken(U({C({germanUpper(), star(lower), anyOf(endings)}), compact(anyOf(longerFeminine))}));
    // A noun the dictionary names of another gender keeps "ein" ("auf ein Bein").
    out.paths.push_back(cost(U({cost(C({auf, one("eine"), spaces, anyFeminine}), -0.1f), C({auf, one("ein"), spaces, otherNoun})}),
                             kPathCost - 0.6f + 10.8f));
    // A unit or a currency's sign after a preposition of the dative: the
    // case shows in the article and the unit is said in full ("nach einer
    // Stunde Fahrt", "mit einem Kilogramm"). Only before a word, a mark or
    // the end: before a slash the unit is a rate's ("mit 1 kg/Tag"). A
    // unit's full stop goes with it only before a word that opens no
    // sentence ("nach 1 Std. Danach").
    std::vector<F> femPlain, otherPlain, femStop, otherStop;
    for (const auto& [id, forms] : unitForms(code)) {
        const auto u = L.units.find(id);
        if (u == L.units.end() || u->second.one.empty()) continue;
        for (const auto& f : forms) {
            const bool stop = f.back() == '.';
            (u->second.g == 'f' ? (stop ? femStop : femPlain) : (stop ? otherStop : otherPlain)).push_back(nameToken(cross(f, u->second.one)));
        }
    }
    // So a scale's abbreviation whose noun is feminine ("mit 1 Mio. Euro"
    // is "mit einer Million Euro"); before a full stop that ends the
    // sentence, the stop is the sentence's ("bei einer Million.").
    std::vector<F> scaleEnded;
    for (const auto& s : scales())
        for (const auto& w : s.written)
            if (s.g == 'f' && w.back() == '.') {
                femStop.push_back(nameToken(cross(w, s.one)));
                scaleEnded.push_back(nameToken(cross(w.substr(0, w.size() - 1), s.one)));
            }
    for (const auto& [id, c] : L.currencies)
        if (!c.major.one.empty())
            (c.major.g == 'f' ? femPlain : otherPlain).push_back(nameToken(C({currencyWritten(id, false), ins(c.major.one)})));
    const F glued = opt(spaces);
    auto after = [&](const std::vector<F>& fem, const std::vector<F>& others) {
        return U({C({dative, one("einer"), glued, U(fem)}), C({dative, one("einem"), glued, U(others)})});
    };
    const F wordAfter = nameToken(without(U({C({germanUpper(), star(lower)}), plus(lower)}), anyOf(cueWords(code, "sentence_openers"))));
    const F markAfter = U({nameToken(anyOf({",", ".", ";", ":", "!", "?", ")"})), sentenceEnd()});
    out.paths.push_back(cost(U({C({after(femPlain, otherPlain), markAfter}),
                                C({U({after(femPlain, otherPlain), after(femStop, otherStop)}), wsOne(), wordAfter})}),
                             kPathCost - 0.6f + 10.8f));
    if (!scaleEnded.empty()) {
        constexpr float kWord = 10;  // a plain word's cost
        const F opener = cost(C({wsOne(), nameToken(anyOf(cueWords(code, "sentence_openers")))}), kWord - 0.1f);
        // Ahead of the preposition as a word and the scale's path that ends
        // the sentence.
        out.paths.push_back(cost(C({dative, one("einer"), glued, U(scaleEnded), nameToken(acc(".")), U({sentenceEnd(), opener})}),
                                 kPathCost - 0.6f + 10.3f));
    }
    out.openings.push_back(cost(counted(one("eine"), one("ein")), kPathCost - 0.6f + 1.0f));
}

}  // namespace zov::textnorm::grammars
