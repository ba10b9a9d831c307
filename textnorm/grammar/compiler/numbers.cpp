// Cardinal numbers are read in two steps: a pad step turns a numeral (1 to
// `width` digits, first digit not zero, optionally with group separators)
// into exactly `width` ASCII digits with leading zeros, and a reader turns
// those digits into words group by group, saying nothing for zero groups.
// The reader's states are shared between group positions, so each language's
// cardinal stays a few thousand states.
#include "numbers.hpp"

#include <map>
#include <set>
#include <tuple>

namespace zov::textnorm::grammars {

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

constexpr int kWidth = 21;  // seven groups of three: the whole 64-bit range and more

// One digit in any of `scripts` (each a list of the ten digit spellings) to ASCII.
F digitMap(const std::vector<std::vector<std::string>>& scripts, bool nonzero) {
    Rows rows;
    for (const auto& script : scripts)
        for (int d = nonzero ? 1 : 0; d < 10; ++d) rows.emplace_back(script[static_cast<std::size_t>(d)], std::string(1, char('0' + d)));
    return table(rows);
}

const std::vector<std::string> kAscii{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
const std::vector<std::string> kDevanagari{"०", "१", "२", "३", "४", "५", "६", "७", "८", "९"};

// A numeral read group by group, highest group first. Each group position
// j has entry states per flag (a language's memory of what was said above)
// and per variant (0: digits only; 1 and up: a separator before each group
// after the first). A number starts at any group with a lead of 1 to `width`
// digits whose first is not zero; every later group has exactly `width`
// digits. A lead is the group's own rule composed with a padding step, so
// the rules are written once, for full groups.
struct Chain {
    F f;
    StateId start;
    std::vector<F> separators;  // one per grouped variant
    std::vector<int> widths;    // digits of group j
    std::map<std::tuple<int, int, int>, StateId> ids;
    std::vector<std::vector<std::string>> scripts;

    Chain(std::vector<int> groupWidths, std::vector<F> seps, std::vector<std::vector<std::string>> digitScripts)
        : separators(std::move(seps)), widths(std::move(groupWidths)), scripts(std::move(digitScripts)) {
        start = f.AddState();
        f.SetStart(start);
    }
    StateId node(int variant, int j, int flag) {
        auto key = std::make_tuple(variant, j, flag);
        auto it = ids.find(key);
        if (it != ids.end()) return it->second;
        auto s = f.AddState();
        ids[key] = s;
        return s;
    }
    int variants() const { return 1 + static_cast<int>(separators.size()); }
    // Digits of any script to ASCII, at most `width`, first not zero, padded
    // with leading zeros to `width`.
    F leadPad(int width) const {
        const F any = digitMap(scripts, false), nonzero = digitMap(scripts, true);
        std::vector<F> forms;
        for (int n = 1; n <= width; ++n) {
            std::vector<F> parts{ins(std::string(static_cast<std::size_t>(width - n), '0')), nonzero};
            for (int k = 1; k < n; ++k) parts.push_back(any);
            forms.push_back(C(parts));
        }
        return U(forms);
    }
    F fullDigits(int width) const {
        const F any = digitMap(scripts, false);
        std::vector<F> parts(static_cast<std::size_t>(width), any);
        return C(parts);
    }
    // Group j read by `rule` (exactly widths[j] ASCII digits) from flag
    // `from` to flag `to`. `leadRule`, when given, replaces `rule` for a
    // number that starts at this group; a rule reading only zeros never
    // starts a number.
    void step(int j, int from, const F& rule, int to, const F* leadRule = nullptr) {
        const int w = widths[static_cast<std::size_t>(j)];
        const F full = compose(fullDigits(w), rule);
        for (int v = 0; v < variants(); ++v) {
            const F r = v == 0 ? full : C({separators[static_cast<std::size_t>(v - 1)], full});
            embed(f, r, node(v, j + 1, from), node(v, j, to));
        }
        if (from != 0) return;
        F lead = compose(leadPad(w), leadRule ? *leadRule : rule);
        if (lead.NumStates() == 0) return;
        for (int v = 0; v < variants(); ++v) embed(f, lead, start, node(v, j, to));
    }
    void final(int flag) {
        for (int v = 0; v < variants(); ++v) f.SetFinal(node(v, 0, flag), W::One());
    }
};

F cardinalFrom(Chain& chain, const std::string& zeroWord) {
    fst::Connect(&chain.f);
    F zero = compose(digitMap(chain.scripts, false), cross("0", zeroWord));
    return optimizeEps(U({chain.f, zero}));
}

F fractionFrom(const std::vector<std::vector<std::string>>& scripts, const std::vector<std::string>& words,
               const std::string& joiner) {
    Rows rows;
    for (int d = 0; d < 10; ++d) rows.emplace_back(std::string(1, char('0' + d)), words[static_cast<std::size_t>(d)]);
    F one = compose(digitMap(scripts, false), table(rows));
    return optimizeEps(C({one, star(C({ins(joiner), one}))}));
}

std::vector<int> threes() { return std::vector<int>(7, 3); }


// The group reader restricted to values other than 1 ("001"), which the
// languages with a singular scale word read by a rule of their own.
F notOne(const F& group) {
    const F digit = byteIf(isAsciiDigit);
    const F nonzero = byteIf([](int b) { return b >= '1' && b <= '9'; });
    const F notOneDigit = byteIf([](int b) { return isAsciiDigit(b) && b != '1'; });
    return compose(U({C({nonzero, digit, digit}), C({acc("0"), nonzero, digit}), C({acc("00"), notOneDigit})}), group);
}

}  // namespace

F twoDigitTable(const std::function<std::string(int)>& words, bool withLeadingZero) {
    Rows rows;
    for (int n = 1; n < 100; ++n) {
        std::string key = n < 10 ? (withLeadingZero ? "0" : "") + std::to_string(n) : std::to_string(n);
        rows.emplace_back(key, words(n));
    }
    return table(rows);
}

// ---------------------------------------------------------------- English

std::string englishWords(int n) {
    static const char* ones[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
                                 "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen",
                                 "seventeen", "eighteen", "nineteen"};
    static const char* tens[] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
    if (n < 20) return ones[n];
    std::string s = tens[n / 10];
    if (n % 10) s += std::string(" ") + ones[n % 10];
    return s;
}

std::string englishOrdinal(int n) {
    static const std::map<std::string, std::string> irregular{
        {"one", "first"}, {"two", "second"}, {"three", "third"}, {"five", "fifth"},
        {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"}};
    std::string w = englishWords(n);
    auto cut = w.rfind(' ');
    std::string head = cut == std::string::npos ? "" : w.substr(0, cut + 1);
    std::string last = cut == std::string::npos ? w : w.substr(cut + 1);
    if (auto it = irregular.find(last); it != irregular.end()) return head + it->second;
    if (last.back() == 'y') return head + last.substr(0, last.size() - 1) + "ieth";
    return head + last + "th";
}

NumberReader englishNumbers() {
    static const char* scales[] = {"", " thousand", " million", " billion", " trillion", " quadrillion", " quintillion"};
    Rows ones, teens, tens;
    for (int d = 1; d < 10; ++d) {
        ones.emplace_back(std::to_string(d), englishWords(d));
        teens.emplace_back(std::to_string(d), englishWords(10 + d));
        if (d >= 2) tens.emplace_back(std::to_string(d), englishWords(10 * d));
    }
    // Two digits, not both zero: 05, 10..19, 20, 21..99.
    const F two = U({C({del("0"), table(ones)}), cross("10", "ten"), C({del("1"), table(teens)}),
                     C({table(tens), U({del("0"), C({ins(" "), table(ones)})})})});
    Rows hundreds;
    for (int d = 1; d < 10; ++d) hundreds.emplace_back(std::to_string(d), englishWords(d) + " hundred");
    // Three digits, not all zero.
    const F group = U({C({del("0"), two}), C({table(hundreds), U({del("00"), C({ins(" "), two})})})});

    Chain ch(threes(), {del(",")}, {kAscii});
    for (int j = 6; j >= 0; --j) {
        const F said = C({group, ins(scales[j])});
        ch.step(j, 0, del("000"), 0);
        ch.step(j, 0, C({ins(" "), said}), 0, &said);
    }
    ch.final(0);
    NumberReader r;
    r.cardinal = cardinalFrom(ch, "zero");
    r.fraction = fractionFrom({kAscii}, {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"}, " ");
    r.digit = digitMap({kAscii}, false);
    return r;
}

// ---------------------------------------------------------------- German
// Below a million a number is one word (zweihundertdreiundvierzig); the
// large scales are separate nouns (zwei Millionen).

std::string germanWords(int n, bool final) {
    static const char* ones[] = {"", "ein", "zwei", "drei", "vier", "fünf", "sechs", "sieben", "acht", "neun",
                                 "zehn", "elf", "zwölf", "dreizehn", "vierzehn", "fünfzehn", "sechzehn",
                                 "siebzehn", "achtzehn", "neunzehn"};
    static const char* tens[] = {"", "", "zwanzig", "dreißig", "vierzig", "fünfzig", "sechzig", "siebzig", "achtzig", "neunzig"};
    if (n == 1) return final ? "eins" : "ein";
    if (n < 20) return ones[n];
    if (n % 10 == 0) return tens[n / 10];
    return std::string(ones[n % 10]) + "und" + tens[n / 10];
}

NumberReader germanNumbers() {
    static const char* singular[] = {"", "", "Million", "Milliarde", "Billion", "Billiarde", "Trillion"};
    static const char* plural[] = {"", "", "Millionen", "Milliarden", "Billionen", "Billiarden", "Trillionen"};
    auto group = [](bool final) {
        const F two = twoDigitTable([final](int n) { return germanWords(n, final); });
        Rows hundreds;
        for (int d = 1; d < 10; ++d) hundreds.emplace_back(std::to_string(d), germanWords(d, false) + "hundert");
        return U({C({del("0"), two}), C({table(hundreds), U({del("00"), two})})});
    };
    const F inner = notOne(group(false)), last = group(true);
    // Flag 1 after the thousands were said: the units join them in one word.
    // Thousands are grouped with a full stop or, as typesetting does, with
    // a space ("45 000 Euro").
    Chain ch(threes(), {U({del("."), del(" ")})}, {kAscii});
    for (int j = 6; j >= 2; --j) {
        ch.step(j, 0, del("000"), 0);
        ch.step(j, 0, cross("001", std::string(" eine ") + singular[j]), 0);
        ch.step(j, 0, C({ins(" "), inner, ins(std::string(" ") + plural[j])}), 0);
    }
    ch.step(1, 0, del("000"), 0);
    ch.step(1, 0, cross("001", " eintausend"), 1);
    ch.step(1, 0, C({ins(" "), inner, ins("tausend")}), 1);
    ch.step(0, 0, del("000"), 0);
    ch.step(0, 1, del("000"), 0);
    ch.step(0, 0, C({ins(" "), last}), 0);
    ch.step(0, 1, last, 0);
    ch.final(0);
    NumberReader r;
    r.cardinal = cardinalFrom(ch, "null");
    r.fraction = fractionFrom({kAscii}, {"null", "eins", "zwei", "drei", "vier", "fünf", "sechs", "sieben", "acht", "neun"}, " ");
    r.digit = digitMap({kAscii}, false);
    return r;
}

// ---------------------------------------------------------------- Spanish
// Long scale: mil, millón, mil millones, billón, mil billones, trillón.
// "uno" shortens to "un" before a scale word.

std::string spanishWords(int n, bool shortOne) {
    static const char* small[] = {"", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve",
                                  "diez", "once", "doce", "trece", "catorce", "quince", "dieciséis", "diecisiete",
                                  "dieciocho", "diecinueve", "veinte", "veintiuno", "veintidós", "veintitrés",
                                  "veinticuatro", "veinticinco", "veintiséis", "veintisiete", "veintiocho", "veintinueve"};
    static const char* tens[] = {"", "", "", "treinta", "cuarenta", "cincuenta", "sesenta", "setenta", "ochenta", "noventa"};
    std::string s;
    if (n < 30) {
        s = small[n];
    } else {
        s = tens[n / 10];
        if (n % 10) s += std::string(" y ") + small[n % 10];
    }
    if (shortOne && n % 10 == 1 && n != 11) {
        if (n == 21) return "veintiún";
        s = s.substr(0, s.size() - 1);  // uno -> un
    }
    return s;
}

namespace {

F spanishGroup(bool shortOne) {
    static const char* hundreds[] = {"", "ciento", "doscientos", "trescientos", "cuatrocientos", "quinientos",
                                     "seiscientos", "setecientos", "ochocientos", "novecientos"};
    const F two = twoDigitTable([shortOne](int n) { return spanishWords(n, shortOne); });
    Rows h;
    for (int d = 2; d < 10; ++d) h.emplace_back(std::to_string(d), hundreds[d]);
    return U({C({del("0"), two}), cross("100", "cien"), C({cross("1", "ciento "), two}),
              C({table(h), U({del("00"), C({ins(" "), two})})})});
}

}  // namespace

NumberReader spanishNumbers() {
    static const char* singular[] = {"", "", "millón", "", "billón", "", "trillón"};
    static const char* plural[] = {"", "", "millones", "", "billones", "", "trillones"};
    const F full = spanishGroup(false), shortened = notOne(spanishGroup(true));
    // Flag 1 after a "mil" group above a scale noun: the noun is said even
    // when the group below it is zero (mil millones).
    Chain ch(threes(), {del(".")}, {kAscii});
    for (int j = 6; j >= 0; --j) {
        if (j == 0) {
            for (int above = 0; above < 2; ++above) {
                ch.step(0, above, del("000"), 0);
                ch.step(0, above, C({ins(" "), full}), 0);
            }
        } else if (j % 2 == 1) {
            ch.step(j, 0, del("000"), 0);
            ch.step(j, 0, cross("001", " mil"), 1);
            ch.step(j, 0, C({ins(" "), shortened, ins(" mil")}), 1);
        } else {
            for (int above = 0; above < 2; ++above) {
                const std::string noun = std::string(" ") + plural[j];
                ch.step(j, above, above ? cross("000", noun) : del("000"), 0);
                ch.step(j, above, cross("001", std::string(" un ") + (above ? plural[j] : singular[j])), 0);
                ch.step(j, above, C({ins(" "), shortened, ins(noun)}), 0);
            }
        }
    }
    ch.final(0);
    NumberReader r;
    r.cardinal = cardinalFrom(ch, "cero");
    r.fraction = fractionFrom({kAscii}, {"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"}, " ");
    r.digit = digitMap({kAscii}, false);
    return r;
}

// ---------------------------------------------------------------- French

// `plural`: whether "quatre-vingts" and "deux cents" keep their s (at the
// end of the number, or before a noun such as millions; not before mille).
std::string frenchWords(int n, bool plural) {
    static const char* small[] = {"", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf",
                                  "dix", "onze", "douze", "treize", "quatorze", "quinze", "seize", "dix-sept",
                                  "dix-huit", "dix-neuf"};
    static const char* tens[] = {"", "", "vingt", "trente", "quarante", "cinquante", "soixante"};
    if (n < 20) return small[n];
    int t = n / 10, u = n % 10;
    if (t < 7) {
        if (u == 0) return tens[t];
        if (u == 1) return std::string(tens[t]) + " et un";
        return std::string(tens[t]) + "-" + small[u];
    }
    if (t == 7) {
        if (u == 1) return "soixante et onze";
        return std::string("soixante-") + small[10 + u];
    }
    if (t == 8) {
        if (u == 0) return plural ? "quatre-vingts" : "quatre-vingt";
        return std::string("quatre-vingt-") + small[u];
    }
    return std::string("quatre-vingt-") + small[10 + u];
}

namespace {

F frenchGroup(bool plural) {
    const F two = twoDigitTable([plural](int n) { return frenchWords(n, plural); });
    Rows h;
    for (int d = 2; d < 10; ++d) h.emplace_back(std::to_string(d), frenchWords(d, false) + " cent");
    return U({C({del("0"), two}), C({cross("1", "cent"), U({del("00"), C({ins(" "), two})})}),
              C({table(h), U({plural ? cross("00", "s") : del("00"), C({ins(" "), two})})})});
}

}  // namespace

NumberReader frenchNumbers() {
    static const char* singular[] = {"", "", "million", "milliard", "billion", "billiard", "trillion"};
    static const char* plural[] = {"", "", "millions", "milliards", "billions", "billiards", "trillions"};
    const F withS = frenchGroup(true), withoutS = notOne(frenchGroup(false)), withSNotOne = notOne(withS);
    const F separator = U({del(" "), del(".")});
    Chain ch(threes(), {separator}, {kAscii});
    for (int j = 6; j >= 0; --j) {
        ch.step(j, 0, del("000"), 0);
        if (j == 0) {
            ch.step(j, 0, C({ins(" "), withS}), 0);
        } else if (j == 1) {
            ch.step(j, 0, cross("001", " mille"), 0);
            ch.step(j, 0, C({ins(" "), withoutS, ins(" mille")}), 0);
        } else {
            ch.step(j, 0, cross("001", std::string(" un ") + singular[j]), 0);
            ch.step(j, 0, C({ins(" "), withSNotOne, ins(std::string(" ") + plural[j])}), 0);
        }
    }
    ch.final(0);
    NumberReader r;
    r.cardinal = cardinalFrom(ch, "zéro");
    r.fraction = fractionFrom({kAscii}, {"zéro", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf"}, " ");
    r.digit = digitMap({kAscii}, false);
    return r;
}

// ---------------------------------------------------------------- Hindi
// Indian scale: hundreds, then groups of two digits (hazaar, lakh, crore,
// arab, kharab, neel, padma) and shankh for the rest.

const char* const kHindi[100] = {
    "शून्य", "एक", "दो", "तीन", "चार", "पाँच", "छह", "सात", "आठ", "नौ",
    "दस", "ग्यारह", "बारह", "तेरह", "चौदह", "पंद्रह", "सोलह", "सत्रह", "अठारह", "उन्नीस",
    "बीस", "इक्कीस", "बाईस", "तेईस", "चौबीस", "पच्चीस", "छब्बीस", "सत्ताईस", "अट्ठाईस", "उनतीस",
    "तीस", "इकतीस", "बत्तीस", "तैंतीस", "चौंतीस", "पैंतीस", "छत्तीस", "सैंतीस", "अड़तीस", "उनतालीस",
    "चालीस", "इकतालीस", "बयालीस", "तैंतालीस", "चवालीस", "पैंतालीस", "छियालीस", "सैंतालीस", "अड़तालीस", "उनचास",
    "पचास", "इक्यावन", "बावन", "तिरेपन", "चौवन", "पचपन", "छप्पन", "सत्तावन", "अट्ठावन", "उनसठ",
    "साठ", "इकसठ", "बासठ", "तिरेसठ", "चौंसठ", "पैंसठ", "छियासठ", "सड़सठ", "अड़सठ", "उनहत्तर",
    "सत्तर", "इकहत्तर", "बहत्तर", "तिहत्तर", "चौहत्तर", "पचहत्तर", "छिहत्तर", "सतहत्तर", "अठहत्तर", "उन्यासी",
    "अस्सी", "इक्यासी", "बयासी", "तिरासी", "चौरासी", "पचासी", "छियासी", "सत्तासी", "अट्ठासी", "नवासी",
    "नब्बे", "इक्यानबे", "बानबे", "तिरानबे", "चौरानबे", "पचानबे", "छियानबे", "सत्तानबे", "अट्ठानबे", "निन्यानबे"};

std::string hindiWords(int n) { return kHindi[n]; }

NumberReader hindiNumbers() {
    // Group j from the units up: units (3 digits), hazaar .. padma (2 each), shankh (3).
    static const char* scales[] = {"", "हज़ार", "लाख", "करोड़", "अरब", "खरब", "नील", "पद्म", "शंख"};
    const std::vector<int> widths{3, 2, 2, 2, 2, 2, 2, 2, 3};
    const F two = twoDigitTable([](int n) { return std::string(kHindi[n]); });
    Rows h;
    for (int d = 1; d < 10; ++d) h.emplace_back(std::to_string(d), std::string(kHindi[d]) + " सौ");
    const F three = U({C({del("0"), two}), C({table(h), U({del("00"), C({ins(" "), two})})})});
    const std::vector<std::vector<std::string>> scripts{kAscii, kDevanagari};
    Chain ch(widths, {del(",")}, scripts);
    for (int j = 8; j >= 0; --j) {
        const int w = widths[static_cast<std::size_t>(j)];
        const std::string scale = scales[j][0] ? std::string(" ") + scales[j] : "";
        ch.step(j, 0, del(std::string(static_cast<std::size_t>(w), '0')), 0);
        ch.step(j, 0, C({ins(" "), w == 3 ? three : two, ins(scale)}), 0);
    }
    ch.final(0);
    NumberReader r;
    r.cardinal = cardinalFrom(ch, kHindi[0]);
    std::vector<std::string> digits;
    for (int d = 0; d < 10; ++d) digits.emplace_back(kHindi[d]);
    r.fraction = fractionFrom(scripts, digits, " ");
    r.digit = digitMap(scripts, false);
    return r;
}

// ---------------------------------------------------------------- Japanese, Mandarin
// Read digit by digit in groups of four (万 groups). A state records whether
// anything was said, whether a zero is waiting to be said (Mandarin says one
// 零 for a run of zeros inside a number) and whether the current group holds
// a non-zero digit (so its scale word is said).

namespace {

F cjkReader(bool mandarin) {
    constexpr int width = 20;
    static const char* digitsZh[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    static const char* units[] = {"", "十", "百", "千"};
    static const char* scalesZh[] = {"", "万", "亿", "万亿", "亿亿"};
    static const char* scalesJa[] = {"", "万", "億", "兆", "京"};
    // (digits read, said, zero waiting, group said, just read a separator)
    using Key = std::tuple<int, bool, bool, bool, bool>;
    F f;
    std::map<Key, StateId> ids;
    std::vector<Key> work;
    auto id = [&](Key key) {
        auto it = ids.find(key);
        if (it != ids.end()) return it->second;
        auto s = f.AddState();
        ids[key] = s;
        work.push_back(key);
        return s;
    };
    // A number of n digits starts at position width - n.
    const StateId start = f.AddState();
    f.SetStart(start);
    for (int m = 0; m < width; ++m) f.AddArc(start, Arc(0, 0, W::One(), id({m, false, false, false, false})));
    while (!work.empty()) {
        const Key key = work.back();
        work.pop_back();
        const auto [m, said, zeroWaiting, groupSaid, afterSeparator] = key;
        const StateId from = ids[key];
        if (m == width) {
            if (said) f.SetFinal(from, W::One());
            continue;
        }
        const int p = width - 1 - m, q = p % 4, g = p / 4;
        if (said && !afterSeparator && (p + 1) % 3 == 0) {
            const StateId sep = id({m, said, zeroWaiting, groupSaid, true});
            embed(f, del(","), from, sep);
        }
        for (int d = 0; d < 10; ++d) {
            // The first digit of a number is not zero.
            if (d == 0 && !said) continue;
            std::string out;
            bool s2 = said, z2 = zeroWaiting, gs2 = groupSaid;
            if (d == 0) {
                z2 = mandarin;
            } else {
                if (z2) out += digitsZh[0];
                const bool dropOne = d == 1 && (mandarin ? (q == 1 && !said) : q > 0);
                if (!dropOne) out += digitsZh[d];
                out += units[q];
                s2 = true;
                z2 = false;
                gs2 = true;
            }
            if (q == 0) {
                if (gs2 && g > 0) out += mandarin ? scalesZh[g] : scalesJa[g];
                gs2 = false;
            }
            const StateId to = id({m + 1, s2, z2, gs2, false});
            embed(f, cross(kAscii[static_cast<std::size_t>(d)], out),
                  from, to);
        }
    }
    fst::Connect(&f);
    return f;
}

NumberReader cjkNumbers(bool mandarin) {
    const std::vector<std::vector<std::string>> scripts{kAscii};
    NumberReader r;
    r.cardinal = optimizeEps(U({cjkReader(mandarin), compose(digitMap(scripts, false), cross("0", "零"))}));
    std::vector<std::string> digits{mandarin ? "零" : "〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    r.fraction = fractionFrom(scripts, digits, "");
    r.digit = digitMap(scripts, false);
    return r;
}

}  // namespace

NumberReader japaneseNumbers() { return cjkNumbers(false); }
NumberReader mandarinNumbers() { return cjkNumbers(true); }

}  // namespace zov::textnorm::grammars

namespace zov::textnorm::grammars {

std::string cjkWords(int n, bool mandarin) {
    static const char* d[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    if (n == 0) return mandarin ? "零" : "零";
    std::string s;
    if (n >= 100) {
        s += (n / 100 == 1 && !mandarin) ? "" : d[n / 100];
        s += "百";
        n %= 100;
        if (n == 0) return s;
        if (n < 10 && mandarin) s += "零";
        if (n >= 10 && n < 20 && mandarin) s += "一";
    }
    if (n >= 10) {
        if (n / 10 > 1) s += d[n / 10];
        s += "十";
        n %= 10;
        if (n == 0) return s;
    }
    return s + d[n];
}

}  // namespace zov::textnorm::grammars
