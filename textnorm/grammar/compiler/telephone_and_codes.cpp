// Telephone numbers and codes read digit by digit: telephone numbers by
// their shape or after a word naming one, PINs and codes after a word
// naming them, hyphen-joined codes ("978-3-16-148410-0"), train and
// flight numbers after their word, and English codes after a word naming
// a form or a row ("Form R12").
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

namespace {

// A hyphen between groups of digits, also the non-breaking one a word
// processor puts there ("555‑123‑4567").
F hyphen() { return del("-"); }

}  // namespace

void Builder::telephone() {
    const F d = digitF();
    const F sep = C({U({hyphen(), del("."), del(" ")}), ins(" ")});
    F nanp = C({U({C({del("("), repeat(d, 3, 3), del(")"), opt(del(" ")), ins(" ")}), C({repeat(d, 3, 3), sep})}),
                repeat(d, 3, 3), sep, repeat(d, 4, 4)});
    // The country's trunk digit before it: "1-800-555-0199".
    if (code == "en") nanp = U({nanp, C({acc("1"), sep, nanp})});
    const F group = repeat(d, 1, 4);
    const F intl = C({del("+"), field("country_code", repeat(d, 1, 3)),
                      field("number_part", C({U({del(" "), hyphen()}), opt(C({del("("), group, del(")"), ins(" "), opt(del(" "))})), U({group, repeat(d, 5, 5)}),
                                              plus(C({sep, repeat(d, 1, 8)}))})),
                      preserveOrder()});
    const F dashed = cost(C({repeat(d, 2, 5), plus(C({C({hyphen(), ins(" ")}), repeat(d, 2, 5)})), C({hyphen(), ins(" ")}), repeat(d, 2, 5)}), 0.5f);
    // A local number of three and four digits ("555-1234") is a telephone
    // number rather than a range.
    const F local = cost(C({repeat(d, 3, 3), C({hyphen(), ins(" ")}), repeat(d, 4, 4)}), -0.3f);
    // A trunk prefix ("030 1234567", "0171-1234567", "03-1234-5678"), groups
    // of two or three digits ("01 23 45 67 89", "91 123 45 67") and two
    // groups of five ("98765 43210").
    const F anySep = C({U({hyphen(), del(" "), del("/"), del(".")}), ins(" ")});
    // A run led by the trunk digit is the surest telephone number: where
    // groups of other forms would cost the same, it starts the number
    // ("5 599 099 912 293 920": "5 599", then "099 912 293 920").
    const F trunk = cost(C({acc("0"), repeat(d, 1, 4), anySep, repeat(d, 3, 8), star(C({anySep, repeat(d, 2, 8)}))}), -0.35f);
    const F spaced = cost(C({repeat(d, 2, 3), repeat(C({del(" "), ins(" "), repeat(d, 2, 3)}), 3, 5)}), -0.3f);
    const F fives = cost(C({repeat(d, 5, 5), U({del(" "), hyphen()}), ins(" "), repeat(d, 5, 5)}), -0.3f);
    std::vector<F> national{nanp, dashed, local, trunk, spaced, fives};
    // Mobile numbers written without spaces: Indian (ten digits from 6)
    // and Chinese (eleven from 13).
    if (code == "hi") national.push_back(cost(C({byteIf([](int b) { return b >= '6' && b <= '9'; }), repeat(d, 9, 9)}), -0.3f));
    // Spanish mobile numbers in three groups of three: "600 123 456".
    if (code == "es")
        national.push_back(cost(C({byteIf([](int b) { return b >= '6' && b <= '9'; }), repeat(d, 2, 2),
                                   repeat(C({del(" "), ins(" "), repeat(d, 3, 3)}), 2, 2)}), -0.3f));
    if (code == "zh") national.push_back(cost(C({acc("1"), byteIf([](int b) { return b >= '3' && b <= '9'; }), repeat(d, 9, 9)}), -0.3f));
    // Indian toll-free numbers: 1800 or 1860, then two groups of six or
    // seven digits in all ("1800 11 4000", "1800-180-1551").
    if (code == "hi") {
        const F joint = C({U({del(" "), hyphen()}), ins(" ")});
        std::vector<F> rests;
        for (int a = 2; a <= 4; ++a)
            for (int b = 2; b <= 4; ++b)
                if (a + b == 6 || a + b == 7) rests.push_back(C({joint, repeat(d, a, a), joint, repeat(d, b, b)}));
        national.push_back(cost(C({acc("18"), U({acc("00"), acc("60")}), U(rests)}), -0.3f));
    }
    // French numbers of the 08 series, the lone trunk digit first: "0 800 123 456".
    if (code == "fr") {
        const F joint = C({U({del(" "), del(".")}), ins(" ")});
        national.push_back(cost(C({acc("0"), joint, acc("8"), repeat(d, 2, 2), joint, repeat(d, 3, 3), joint, repeat(d, 3, 3)}), -0.3f));
    }
    // Without white space between words a hyphen between numbers could
    // be a minus or a range: groups of ten digits or more in all, the
    // first from 0 or 1 and the later ones of three or four digits, are
    // a telephone number ("138-1234-5678", "1-800-555-0199").
    if (L.cjk) {
        const F first = byteIf([](int b) { return b == '0' || b == '1'; });
        const F joint = C({hyphen(), ins(" ")});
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
    const F joint = C({hyphen(), ins(" ")});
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
    const F sep = C({U({del(" "), hyphen(), del(".")}), ins(" ")});
    // Six digits or more in all: "call 5-10 friends" is a range.
    const F sixDigits = C({repeat(C({star(byteIf([](int b) { return !isAsciiDigit(b); })), d}), 6, 6), star(anyByte())});
    // A later group of up to eight digits: "915-123456". Without white
    // space between words the telephone reader already takes those.
    const F groups = compose(sixDigits, C({repeat(d, 1, 5), plus(C({sep, repeat(d, 1, L.cjk ? 5 : 8)}))}));
    const F phone = token(block("telephone", field("number_part", groups)));
    if (L.cjk) {
        if (cueWords(code, "phone_before").empty()) return;
        // A country code after its plus: the plus is said ("+81 90-1234-5678"),
        // the rest read as after the word ("+86 13812345678").
        const F intl = token(block("telephone", C({del("+"), field("country_code", repeat(d, 1, 3)),
                                                   field("number_part", C({U({del(" "), hyphen()}), repeat(d, 1, 11), star(C({sep, repeat(d, 1, 8)}))})),
                                                   preserveOrder()})));
        // The plus is never the text before the number.
        const F before = without(cjkText(true), C({star(anyByte()), acc("+")}));
        cuesBefore.push_back({C({anyOf(cueWords(code, "phone_before")), before}), U({C({opt(del(" ")), phone}), intl}), kPathCost - 0.6f});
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
// "密码是4821", "Rechnungsnummer 2024-0815") is read digit by digit,
// group by group, as a telephone number's digits are, leading zeros
// kept: a hyphen between its groups is no range and no minus. The word
// names the code right after it, or one small word away ("lautet",
// "est", "は", "："); a number with a counted noun or a unit after it
// is a count all the same ("Die PIN ist 365 Tage gültig", "验证码300秒内有效").
void Builder::codesByCues() {
    const std::vector<std::string> words = cuesOf({"pin_before", "code_before"});
    if (words.empty()) return;
    constexpr float kWord = 10;
    const F d = digitF();
    const F notDigit = byteIf([](int b) { return !isAsciiDigit(b); });
    // Groups joined by hyphens: five digits or more in all ("reference
    // 3-5" stays a range).
    const F fiveDigits = C({repeat(C({star(notDigit), d}), 5, 5), star(anyByte())});
    const F grouped = compose(fiveDigits, C({plus(d), plus(C({C({hyphen(), ins(" ")}), plus(d)}))}));
    std::vector<F> shapes{repeat(d, 3, 20), grouped};
    // A telephone number after its word, its trunk zero first and its
    // groups spaced, is read group by group ("helpline number is 0800 123
    // 4567"), not its first group alone.
    if (code == "en" || code == "es" || code == "hi")
        shapes.push_back(C({acc("0"), repeat(d, 2, 4), plus(C({del(" "), ins(" "), repeat(d, 3, 4)}))}));
    // No point or comma and more digits after it: "コードは491,699,766" is
    // one grouped amount, not a code and the rest.
    const F codeRead = C({token(block("telephone", field("number_part", U(shapes)))), wholeEnd()});
    // Words that name other things too name a code only in its shape of
    // groups ("reference 12-3456", but "the reference 2019 guidelines").
    const std::vector<std::string> hyphenOnly = cueWords(code, "code_groups_before");
    const F counted = countAfterCode();
    const F ws = wsDel();
    if (L.cjk) {
        std::vector<std::string> cues;
        for (const auto& w : words) {
            cues.push_back(w);
            for (const auto& link : cueWords(code, "code_links")) cues.push_back(w + link);
        }
        cuesBefore.push_back({anyOf(cues), C({opt(del(" ")), codeRead}), kPathCost - 0.6f});
        // The count as a path of its own from the word: in the scan, a path
        // that may end in text would cost every text more. It costs what
        // the scan's code and the text before the word cost.
        out.paths.push_back(cost(compact(C({nameToken(anyOf(cues)), opt(del(" ")), counted})), kPathCost - 0.6f - 10.1f));
        return;
    }
    const F colon = C({star(delByteIf(isAsciiSpace)), nameToken(acc(":"))});
    const F linkRead = cueWordsRead("code_links");
    F gap = ws;
    // The small word costs what it costs read apart.
    if (linkRead.NumStates() > 0) gap = U({ws, cost(C({ws, nameToken(linkRead), opt(colon), ws}), kWord)});
    // A check letter may close the digits ("DNI: 12345678Z").
    const F lettered = C({codeRead, nameToken(byteIf(isUpper)), wordEnd()});
    cuesBefore.push_back({anyOf(words), C({opt(colon), gap, U({codeRead, lettered, counted})}), kPathCost - 0.6f + kWord});
    if (!hyphenOnly.empty())
        cuesBefore.push_back({anyOf(hyphenOnly), C({opt(colon), gap, token(block("telephone", field("number_part", grouped)))}),
                              kPathCost - 0.6f + kWord});
}

// A number between a verb of calling and its split particle is dialled
// ("Rufen Sie 110 an", "Ruf doch 116117 an"): digit by digit, as after a
// telephone's word. A noun between them makes a count ("Rufen Sie 3
// Freunde an").
void Builder::callingVerbNumbers() {
    const std::vector<std::string> verbs = cueWords(code, "calling_verbs"), particles = cueWords(code, "calling_particles");
    if (verbs.empty() || particles.empty()) return;
    constexpr float kWord = 10;
    const F ws = wsDel();
    const F dialled = token(block("telephone", field("number_part", repeat(digitF(), 3, 12))));
    const F adverb = cueWordsRead("calling_adverbs");
    const F between = adverb.NumStates() > 0 ? opt(C({nameToken(adverb), ws})) : eps();
    cuesBefore.push_back({anyOf(verbs), C({ws, between, dialled, ws, nameToken(anyOf(particles)), wordEnd()}), kPathCost - 0.6f + kWord});
}

// After a code's word, a number with a counted noun or a unit right
// after it, read as a count is ("PIN ist 365 Tage", "验证码300秒"): a
// little cheaper than the code and the noun read apart.
F Builder::countAfterCode() {
    constexpr float kWord = 10;
    const F one = cardinalToken(readOnce(native(C({nonzeroF(), repeat(digitF(), 0, 7)}))));
    // Or a range of them ("100-200 Tage").
    const F number = U({one, C({one, U({hyphen(), del("–")}), nameToken(ins(L.to)), one})});
    const std::vector<std::string> nouns = cuesOf({"code_count_after", "range_after", "range_spaced_after", "range_counted"});
    if (L.cjk) {
        const F count = C({number, nameToken(C({anyOf(nouns), cjkText(false)}))});
        if (cueWords(code, "liang_counters").empty()) return cost(count, kWord - 0.1f);
        // Mandarin says two of a thing 两 ("编号2个").
        const F two = C({nameToken(C({del("2"), ins("两")})), nameToken(C({anyOf(cueWords(code, "liang_counters")), cjkText(false)}))});
        return cost(U({count, cost(two, -0.05f)}), kWord - 0.1f);
    }
    std::vector<F> counts{C({number, wsDel(), nameToken(anyOf(nouns))})};
    // Spanish: the count agrees with a feminine noun ("doscientas horas").
    if (code == "es" && !cueWords(code, "code_count_after_feminine").empty()) {
        const F feminine = token(block("cardinal", C({field("gender", ins("f")), field("integer", cardNumerals), preserveOrder()})));
        counts.push_back(C({feminine, wsDel(), nameToken(anyOf(cueWords(code, "code_count_after_feminine")))}));
    }
    return cost(U(counts), kWord - 0.1f);
}

// Train and flight numbers by their word are read digit by digit, as
// people say them ("ट्रेन संख्या 12301", "फ्लाइट AI 302", "航班CA1234",
// "G1234次列车"); an airline's or a line's letters stay as written.
void Builder::vehicleNumbers() {
    const std::vector<std::string> trains = cueWords(code, "train_before"), before = cueWords(code, "flight_before"),
                                   after = cueWords(code, "flight_after");
    if (trains.empty() && before.empty() && after.empty()) return;
    constexpr float kWord = 10;
    const F d = digitF();
    auto digitsOf = [&](int lo, int hi) { return token(block("telephone", field("number_part", repeat(d, lo, hi)))); };
    const F upper = byteIf(isUpper);
    // An airline's two characters, a letter among them ("AI", "6E", "G8").
    const F airline = nameToken(U({C({upper, U({upper, d})}), C({d, upper})}));
    const F flight = C({airline, L.cjk ? opt(del(" ")) : opt(U({wsDel(), hyphen()})), digitsOf(3, 4)});
    // Outside these paths the letters joined to digits are one token
    // (2), spaced letters a word (10) or with a digit a token (2), and
    // the number one (1): each shape costs a little less than that.
    const F letters = C({upper, upper});
    const F spaced = U({C({nameToken(letters), U({wsDel(), hyphen()}), cost(digitsOf(3, 4), 11)}),
                        C({nameToken(without(U({C({upper, U({upper, d})}), C({d, upper})}), letters)), U({wsDel(), hyphen()}), cost(digitsOf(3, 4), 3)})});
    const F priced = U({C({airline, cost(digitsOf(3, 4), 2)}), spaced});
    if (L.cjk) {
        if (!before.empty())
            cuesBefore.push_back({C({anyOf(before), opt(anyOf({"：", ":"}))}), C({opt(del(" ")), flight}), kPathCost - 0.6f});
        // A railway line's one letter too before 次 ("G1234次").
        const F railway = byteIf([](int b) { return std::string("GDCKTZYLS").find(char(b)) != std::string::npos; });
        // Letters only: a path from every digit would cost every text more,
        // and "3U8633" is no "U8" and "633".
        const F line = C({nameToken(U({railway, C({upper, upper})})), digitsOf(3, 4)});
        if (!after.empty()) out.paths.push_back(cost(C({line, nameToken(C({anyOf(after), cjkText(false)}))}), kPathCost - 0.6f));
        return;
    }
    const F ws = wsDel();
    // A count of the train's people or hours stays a count ("ट्रेन 12000 यात्री").
    if (!trains.empty()) cuesBefore.push_back({anyOf(trains), C({ws, U({digitsOf(5, 5), countAfterCode()})}), kPathCost - 0.6f + kWord});
    if (!before.empty()) cuesBefore.push_back({anyOf(before), C({ws, priced}), kWord - 0.6f});
    if (!after.empty()) out.paths.push_back(cost(C({priced, ws, nameToken(anyOf(after))}), kWord - 0.6f));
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
