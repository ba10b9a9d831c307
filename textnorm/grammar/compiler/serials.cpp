// Serials and versions: "v2.1.3", models with numbers ("iPhone 4s",
// "Boeing 737-800"), letters and digits in one word ("MP3", "COVID-19"),
// and page numbers ("p.45").
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

// A page number after "p." ("p.45"): 四十五ページ, 第四十五页.
void Builder::pageNumbers() {
    if (!L.cjk) return;
    const F p = U({del("p."), del("P."), del("p. "), del("P. ")});
    const F number = cardinalToken(native(C({nonzeroF(), repeat(digitF(), 0, 4)})));
    if (code == "ja") out.paths.push_back(cost(C({p, number, nameToken(ins("ページ"))}), kPathCost - 0.5f));
    else out.paths.push_back(cost(C({p, nameToken(ins("第")), number, nameToken(ins("页"))}), kPathCost - 0.5f));
}

void Builder::serials() {
    // A run of digits as a number where the reader says it, else digit
    // by digit: the verbalizer must read every token written here.
    const F number = U({cardinalToken(optimizeEps(compose(plus(digitF()), cardNumerals))),
                        cost(nameToken(compose(plus(digitF()), n.fraction)), 0.5f)});
    const F dotted = C({number, plus(C({del("."), nameToken(ins(code == "en" || L.cjk ? L.point : L.dot)), number}))});
    const F v = U({del("v"), del("V")});
    out.paths.push_back(cost(C({v, nameToken(ins(L.version)), U({dotted, number})}), kPathCost));
    std::vector<std::string> versionWords{"version", "Version", "versión", "Versión", "वर्ज़न", "वर्जन", "संस्करण", "バージョン", "版本"};
    // After the word the "v" says nothing more: "Version v2.1.3" names it once.
    out.paths.push_back(cost(C({nameToken(anyOf(versionWords)), L.cjk ? opt(del(" ")) : wsOne(), U({dotted, C({v, U({dotted, number})})})}),
                             kPathCost));
    // A model named in mixed case keeps the "s" after its number
    // ("iPhone 4s"), also after an elided article ("l'iPhone 4s"): no seconds.
    const F lower = byteIf([](int b) { return b >= 'a' && b <= 'z'; });
    const F elided = L.cjk ? eps() : opt(C({plus(letterF()), acc("'")}));
    const F mixedCase = C({elided, star(letterF()), lower, byteIf(isUpper), star(letterF())});
    const F pluralS = C({nameToken(acc("s")), wordEnd()});
    out.paths.push_back(cost(C({L.cjk ? nameToken(C({mixedCase, acc(" ")})) : C({nameToken(mixedCase), wsOne()}), number, pluralS}),
                             L.cjk ? kPathCost : kPathCost + 1));
    // An aircraft maker's model with its series ("Boeing 737-800") is no
    // range; in Japanese and Mandarin the model is said digit by digit.
    {
        const F makers = anyOf({"Boeing", "Airbus", "Embraer", "Bombardier", "Cessna", "Tupolev", "Antonov", "Ilyushin", "Sukhoi",
                                "Lockheed", "Douglas", "Fokker", "Learjet", "Gulfstream", "Comac", "Yakovlev", "ボーイング",
                                "エアバス", "波音", "空客"});
        const F three = native(C({nonzeroF(), digitF(), digitF()}));
        const F model = L.cjk ? C({nameToken(C({makers, opt(acc(" "))})), nameToken(compose(three, n.fraction))})
                              : C({nameToken(makers), wsOne(), cardinalToken(three)});
        out.paths.push_back(cost(C({model, del("-"), cardinalToken(three)}), kPathCost));
    }
    if (L.cjk) {
        // Latin letters joined to a number by a hyphen: "COVID-19", "F-16",
        // "I-5"; or with a plural "s" ("MP3s").
        out.paths.push_back(cost(C({nameToken(plus(letterF())), del("-"), number}), kPathCost));
        out.paths.push_back(cost(C({nameToken(plus(letterF())), number, pluralS}), kPathCost));
        return;
    }
    // Letters and digits in one word ("A4", "MP3", "COVID-19"): the letters
    // as written, each run of digits as a number.
    const F letters = nameToken(plus(letterF()));
    const F joint = opt(del("-"));
    out.paths.push_back(cost(C({opt(number), plus(C({letters, joint, number})), opt(C({joint, letters}))}), kPathCost + 1));
    out.paths.push_back(cost(C({number, joint, letters, star(C({joint, number, joint, letters}))}), kPathCost + 1));
}

// Without the word "version": three or four parts of a few digits with a
// dot between, one of them a lone zero ("iOS 17.0.1", "la actualización
// 5.0.2"), are a version; no date has a zero part, no decimal two dots.
// In English, which writes no date with dots but the year's four digits,
// any three or four small parts ("iOS 17.1.2"). And a room's number after
// its word ("Raum 2.07", "salle 2.07"): the floor's digit, a dot and two
// digits, read as written, not a decimal.
void Builder::versionsAndRooms() {
    if (L.cjk) return;
    // A part of one or two digits, as a number ("07": "zero seven").
    const F part = readOnce(compose(repeat(digitF(), 1, 2), cardNumerals));
    const F number = cardinalToken(part), zero = cardinalToken(acc("0"));
    const F dot = C({del("."), nameToken(ins(code == "en" ? L.point : L.dot))});
    std::vector<F> shapes;
    if (code == "en") {
        shapes.push_back(C({number, dot, number, dot, number, opt(C({dot, number}))}));
    } else {
        for (int at = 0; at < 3; ++at) {
            std::vector<F> all;
            for (int i = 0; i < 3; ++i) {
                if (i) all.push_back(dot);
                all.push_back(i == at ? zero : number);
            }
            shapes.push_back(C(all));
        }
    }
    out.paths.push_back(cost(C({compact(U(shapes)), wordEnd()}), kPathCost));
    // A section's or an article's number after its word, each part a
    // number ("Artikel 3.1", "apartado 2.3.1"): a law's or a text's parts.
    if (!cueWords(code, "section_before").empty()) {
        const F first = cardinalToken(readOnce(compose(C({nonzeroF(), repeat(digitF(), 0, 2)}), cardNumerals)));
        // After an elided article too ("l'article 3.1").
        const F word = C({opt(acc("l'")), anyOf(capitalisedToo(cueWords(code, "section_before")))});
        // A full stop after the last part may be the number's own ("Abschnitt
        // 3.1. regelt"); at the end of the sentence it is the sentence's.
        const F end = U({wordEnd(), cost(C({del("."), wordEnd()}), 0.1f), C({nameToken(acc(".")), sentenceEnd()})});
        out.paths.push_back(cost(C({nameToken(word), wsOne(), first, repeat(C({dot, number}), 1, 3), end}), kPathCost));
    }
    if (cueWords(code, "room_before").empty()) return;
    // The floor is one digit: "Zimmer 12.30 Uhr" is a time.
    const F room = C({nameToken(anyOf(cueWords(code, "room_before"))), wsOne(), cardinalToken(readOnce(compose(digitF(), cardNumerals))), dot,
                      cardinalToken(readOnce(compose(C({digitF(), digitF()}), cardNumerals))), wordEnd()});
    out.paths.push_back(cost(room, kPathCost));
}

}  // namespace zov::textnorm::grammars
