// Telephone numbers and codes read digit by digit: telephone numbers by
// their shape or after a word naming one, PINs and codes after a word
// naming them, hyphen-joined codes ("978-3-16-148410-0"), and English
// codes after a word naming a form or a row ("Form R12").
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

void Builder::telephone() {
    const F d = digitF();
    const F sep = C({U({del("-"), del("."), del(" ")}), ins(" ")});
    F nanp = C({U({C({del("("), repeat(d, 3, 3), del(")"), opt(del(" ")), ins(" ")}), C({repeat(d, 3, 3), sep})}),
                repeat(d, 3, 3), sep, repeat(d, 4, 4)});
    // The country's trunk digit before it: "1-800-555-0199".
    if (code == "en") nanp = U({nanp, C({acc("1"), sep, nanp})});
    const F group = repeat(d, 1, 4);
    const F intl = C({del("+"), field("country_code", repeat(d, 1, 3)),
                      field("number_part", C({U({del(" "), del("-")}), opt(C({del("("), group, del(")"), ins(" "), opt(del(" "))})), U({group, repeat(d, 5, 5)}),
                                              plus(C({sep, repeat(d, 1, 8)}))})),
                      preserveOrder()});
    const F dashed = cost(C({repeat(d, 2, 5), plus(C({C({del("-"), ins(" ")}), repeat(d, 2, 5)})), C({del("-"), ins(" ")}), repeat(d, 2, 5)}), 0.5f);
    // A local number of three and four digits ("555-1234") is a telephone
    // number rather than a range.
    const F local = cost(C({repeat(d, 3, 3), C({del("-"), ins(" ")}), repeat(d, 4, 4)}), -0.3f);
    // A trunk prefix ("030 1234567", "0171-1234567", "03-1234-5678"), groups
    // of two or three digits ("01 23 45 67 89", "91 123 45 67") and two
    // groups of five ("98765 43210").
    const F anySep = C({U({del("-"), del(" "), del("/"), del(".")}), ins(" ")});
    const F trunk = cost(C({acc("0"), repeat(d, 1, 4), anySep, repeat(d, 3, 8), star(C({anySep, repeat(d, 2, 8)}))}), -0.3f);
    const F spaced = cost(C({repeat(d, 2, 3), repeat(C({del(" "), ins(" "), repeat(d, 2, 3)}), 3, 5)}), -0.3f);
    const F fives = cost(C({repeat(d, 5, 5), U({del(" "), del("-")}), ins(" "), repeat(d, 5, 5)}), -0.3f);
    std::vector<F> national{nanp, dashed, local, trunk, spaced, fives};
    // Mobile numbers written without spaces: Indian (ten digits from 6)
    // and Chinese (eleven from 13).
    if (code == "hi") national.push_back(cost(C({byteIf([](int b) { return b >= '6' && b <= '9'; }), repeat(d, 9, 9)}), -0.3f));
    // Spanish mobile numbers in three groups of three: "600 123 456".
    if (code == "es")
        national.push_back(cost(C({byteIf([](int b) { return b >= '6' && b <= '9'; }), repeat(d, 2, 2),
                                   repeat(C({del(" "), ins(" "), repeat(d, 3, 3)}), 2, 2)}), -0.3f));
    if (code == "zh") national.push_back(cost(C({acc("1"), byteIf([](int b) { return b >= '3' && b <= '9'; }), repeat(d, 9, 9)}), -0.3f));
    // Without white space between words a hyphen between numbers could
    // be a minus or a range: groups of ten digits or more in all, the
    // first from 0 or 1 and the later ones of three or four digits, are
    // a telephone number ("138-1234-5678", "1-800-555-0199").
    if (L.cjk) {
        const F first = byteIf([](int b) { return b == '0' || b == '1'; });
        const F joint = C({del("-"), ins(" ")});
        std::vector<F> forms;
        for (int lead = 1; lead <= 4; ++lead)
            for (int groups = 2; groups <= 4; ++groups)
                for (int sizes = 0; sizes < (1 << groups); ++sizes) {  // bit g set: group g has four digits
                    std::vector<F> parts{first, repeat(d, lead - 1, lead - 1)};
                    int digits = lead;
                    for (int g = 0; g < groups; ++g) {
                        const int size = (sizes >> g) & 1 ? 4 : 3;
                        parts.push_back(joint);
                        parts.push_back(repeat(d, size, size));
                        digits += size;
                    }
                    if (digits >= 10) forms.push_back(C(parts));
                }
        national.push_back(cost(compact(U(forms)), -0.3f));
    }
    F phone = U({field("number_part", U(national)), intl});
    // Numbers in the language's own digits read alike.
    phone = optimizeEps(compose(star(U({n.digit, byteIf([](int b) { return !isAsciiDigit(b); })})), phone));
    out.tokens.push_back(block("telephone", oneGraph(phone)));

    const F digits = compose(plus(digitF()), n.fraction);
    // French reads a number written in pairs pair by pair; English says
    // the toll-free "800" as a number.
    const F said = code == "fr" ? U({cost(digits, 0.5f), C({cross("0", "zéro "), words(0, 9, false, 'x')}), words(10, 99, false, 'x')})
                 : code == "en" ? U({digits, cost(cross("800", "eight hundred"), -0.1f)})
                                : digits;
    const F groups = C({said, star(C({del(" "), ins(L.pause), said}))});
    out.verbalizers.push_back(vblock("telephone", C({opt(C({vfield("country_code", C({ins(L.plus + sp), digits})), ins(L.pause)})),
                                                    vfield("number_part", groups), opt(vflag())})));
}

// A code of hyphen-joined groups of digits ("978-3-16-148410-0") is read
// group by group, digit by digit, as a telephone number is: after a word
// naming such a code, or as four groups or more, which no range or date
// makes.
void Builder::hyphenCodes() {
    const F d = digitF();
    const F joint = C({del("-"), ins(" ")});
    const F group = plus(d);
    auto codeToken = [&](const F& groups) { return token(block("telephone", field("number_part", groups))); };
    const F named = L.cjk ? nameToken(C({anyOf(cueWords(code, "code_words")), opt(acc(" "))}))
                          : C({nameToken(anyOf(cueWords(code, "code_words"))), wsOne()});
    // The last group may be the check character "X" ("0-306-40615-X").
    const F check = opt(C({joint, acc("X")}));
    out.paths.push_back(cost(C({named,
                                codeToken(C({group, plus(C({joint, group})), check}))}),
                             kPathCost - 0.5f));
    out.paths.push_back(cost(codeToken(C({group, joint, group, joint, group, U({plus(C({joint, group})), C({joint, acc("X")})})})), kPathCost));
    // Said digit by digit, the "X" as written after a pause.
    const F digits = compose(plus(d), n.fraction);
    out.verbalizers.push_back(vblock("telephone", C({vfield("number_part", C({digits, star(C({del(" "), ins(L.pause), digits})),
                                                                              del(" "), ins(L.pause), acc("X")})),
                                                     opt(vflag())})));
}

// After a word naming a telephone number, groups of digits joined by
// spaces, hyphens or dots are one ("WhatsApp 55 1234 5678",
// "手机：138 1234 5678"), read group by group as telephone numbers are.
void Builder::telephoneByCues() {
    const F d = digitF();
    const F sep = C({U({del(" "), del("-"), del(".")}), ins(" ")});
    // Six digits or more in all: "call 5-10 friends" is a range.
    const F sixDigits = C({repeat(C({star(byteIf([](int b) { return !isAsciiDigit(b); })), d}), 6, 6), star(anyByte())});
    // A later group of up to eight digits: "915-123456". Without white
    // space between words the telephone reader already takes those.
    const F groups = compose(sixDigits, C({repeat(d, 1, 5), plus(C({sep, repeat(d, 1, L.cjk ? 5 : 8)}))}));
    const F phone = token(block("telephone", field("number_part", groups)));
    if (L.cjk) {
        if (!cueWords(code, "phone_before").empty())
            cuesBefore.push_back({C({anyOf(cueWords(code, "phone_before")), cjkText(true)}), C({opt(del(" ")), phone}), kPathCost - 0.6f});
        return;
    }
    // A word costs 10, an abbreviation read in full ("Tel.") 1.
    for (const bool abbreviated : {false, true}) {
        const F words = cueWordsRead("phone_before", abbreviated);
        if (words.NumStates() == 0) continue;
        if (abbreviated) out.paths.push_back(cost(C({nameToken(words), opt(nameToken(acc(":"))), wsDel(), phone}), kPathCost - 0.6f + 1));
        else cuesBefore.push_back({words, C({opt(nameToken(acc(":"))), wsDel(), phone}), kPathCost - 0.6f + 10});
    }
}

// A code after a word naming it ("PIN 4821", "Your PIN is 4821",
// "密码是4821", "ZIP code 90210") is read digit by digit, as a
// telephone number's digits are; up to two small words may stand
// between (without white space between words, the rest of the clause).
void Builder::codesByCues() {
    if (cueWords(code, "pin_before").empty()) return;
    const F digits = token(block("telephone", field("number_part", repeat(digitF(), 3, 20))));
    if (L.cjk) {
        cuesBefore.push_back({C({anyOf(cueWords(code, "pin_before")), cjkText(true)}), C({opt(del(" ")), digits}), kPathCost - 0.6f});
        return;
    }
    // Each word between costs what it costs read apart.
    constexpr float kWord = 10;
    const F ws = wsDel();
    const F gapWord = C({nameToken(without(anyWord(), C({star(anyByte()), digitF(), star(anyByte())}))), ws});
    const F then = C({opt(nameToken(acc(":"))), ws, U({eps(), cost(gapWord, kWord), cost(C({gapWord, gapWord}), 2 * kWord)}), digits});
    cuesBefore.push_back({anyOf(cueWords(code, "pin_before")), then, kPathCost - 0.6f + kWord});
}

// ------------------------------------------------------------ English
// A code after a word naming a form or a row ("Form R12" is no rand).
F englishCodesAfterWords(const NumberReader& n) {
    const F numeral = numeralsOf(n.cardinal);
    const F number = token(block("cardinal", field("integer", numeral)));
    const F ws = plus(delByteIf(isAsciiSpace));
    auto word = [](const std::vector<std::string>& forms) { return token(field("name", anyOf(forms))); };
    std::vector<std::string> codeWords;
    for (const char* w : {"form", "row", "line", "room", "rule", "section", "figure", "table", "grade", "gate", "seat", "level", "box",
                          "item", "model", "type", "size", "part", "platform", "code", "track", "bus", "flight", "unit", "suite", "lot",
                          "block", "zone", "ward", "sector", "channel", "lane", "bay", "page", "step", "phase", "plan", "class", "tier"})
        for (const auto& f : caseForms(w)) codeWords.push_back(f);
    return cost(C({word(codeWords), ws, token(field("name", plus(byteIf([](int b) { return b >= 'A' && b <= 'Z'; })))), number}),
                kTokenCost);
}

}  // namespace zov::textnorm::grammars
