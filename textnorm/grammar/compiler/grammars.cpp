// Sentence structure shared by every language, and the English classes.
//
// Classify reads a sentence as chunks separated by white space; a chunk is
// semiotic tokens (numbers, money, dates, ...) or plain words, with
// punctuation marks as tokens of their own between them. Costs choose among
// analyses: a plain word costs 10, a mark 1, any semiotic token 1, so a
// reading as one semiotic token wins over a split into words and marks.
#include "grammars.hpp"

#include <optional>
#include <set>

#include "numbers.hpp"
#include "tags.hpp"

namespace zov::textnorm::grammars {

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

constexpr float kWordCost = 10;
constexpr float kTokenCost = 1;

// One UTF-8 character (loosely: a lead byte and its continuation bytes) whose
// ASCII form satisfies `ascii` and that is none of `excluded`.
F character(const std::function<bool(int)>& ascii, const std::vector<std::string>& excluded) {
    const F cont = byteIf([](int b) { return b >= 0x80 && b <= 0xBF; });
    F any = U({byteIf([&](int b) { return b < 0x80 && ascii(b); }),
               C({byteIf([](int b) { return b >= 0xC2 && b <= 0xDF; }), cont}),
               C({byteIf([](int b) { return b >= 0xE0 && b <= 0xEF; }), cont, cont}),
               C({byteIf([](int b) { return b >= 0xF0 && b <= 0xF4; }), cont, cont, cont})});
    if (excluded.empty()) return optimizeEps(any);
    F a = optimizeEps(any);
    F bad = optimizeEps(anyOf(excluded));
    F badDet;
    fst::Determinize(bad, &badDet);
    fst::ArcSort(&a, fst::OLabelCompare<Arc>());
    fst::ArcSort(&badDet, fst::ILabelCompare<Arc>());
    F out;
    fst::Difference(a, badDet, &out);
    return optimizeEps(out);
}

F whiteByte() { return delByteIf(isAsciiSpace); }

struct Language {
    std::string code;
    NumberReader numbers;
    bool cjk = false;
    std::string minus, point;
    F decimalSeparator;                      // the usual one
    std::optional<F> otherDecimalSeparator;  // accepted at a small extra cost
    std::vector<std::string> extraMarks;  // non-ASCII marks read as punctuation
    std::vector<F> classes;   // extra classify token bodies
    std::vector<F> verbalizers;  // their verbalize bodies
};

F negative() { return C({U({del("-"), del("\u2212")}), ins("negative: \"true\" ")}); }

F cardinalTag(const NumberReader& n) { return block("cardinal", C({opt(negative()), field("integer", n.cardinal)})); }

F decimalTag(const NumberReader& n, const F& sep) {
    return block("decimal", C({opt(negative()), U({C({field("integer_part", n.cardinal), sep, field("fractional_part", n.fraction)}),
                                                  C({sep, field("fractional_part", n.fraction)})})}));
}

// Chunks between white space: tokens T with marks P among them, never two
// T side by side. Each of T and P is held once, behind a hub state.
F sentence(const F& T, const F& P) {
    F f;
    const StateId first = f.AddState(), between = f.AddState(), afterT = f.AddState(), afterP = f.AddState(),
                  hubT = f.AddState(), hubP = f.AddState();
    f.SetStart(first);
    for (StateId s : {between, afterT, afterP}) f.SetFinal(s, W::One());
    const F white = whiteByte();
    embed(f, white, first, first);
    for (StateId s : {between, afterT, afterP}) embed(f, white, s, between);
    for (StateId s : {first, between, afterP}) f.AddArc(s, Arc(0, 0, W::One(), hubT));
    for (StateId s : {first, between, afterT, afterP}) f.AddArc(s, Arc(0, 0, W::One(), hubP));
    embed(f, T, hubT, afterT);
    embed(f, P, hubP, afterP);
    return f;
}

F classify(const Language& L) {
    const auto& n = L.numbers;
    std::vector<F> semiotic{cardinalTag(n), decimalTag(n, L.decimalSeparator)};
    if (L.otherDecimalSeparator) semiotic.push_back(cost(decimalTag(n, *L.otherDecimalSeparator), 0.5f));
    for (const auto& c : L.classes) semiotic.push_back(c);
    F sem = cost(token(U(semiotic)), kTokenCost);

    if (L.cjk) {
        // No white space between words: a text is a run of tokens, plain
        // text running up to the next number or double quote.
        F ch = character([](int b) { return !isAsciiDigit(b) && b != '"'; },
                         {"０", "１", "２", "３", "４", "５", "６", "７", "８", "９"});
        F word = cost(token(field("name", plus(ch))), kWordCost);
        F quote = cost(token(field("name", acc("\""))), kTokenCost);
        return optimizeEps(plus(U({word, quote, sem})));
    }

    std::vector<std::string> marks = L.extraMarks;
    F mark = U({byteIf(isAsciiPunct), anyOf(marks)});
    std::vector<std::string> notInWords = marks;
    F ch = character([](int b) { return !isAsciiSpace(b) && !isAsciiPunct(b); }, notInWords);
    F word = cost(token(field("name", plus(ch))), kWordCost);
    F T = U({word, sem});
    F P = cost(token(field("name", mark)), kTokenCost);
    return sentence(T, P);
}

F verbalize(const Language& L) {
    const std::string sp = L.cjk ? "" : " ";
    F neg = C({vfield("negative", del("true")), ins(L.minus + sp)});
    F cardinal = vblock("cardinal", C({opt(neg), vfield("integer", copyText())}));
    F decimal = vblock("decimal", C({opt(neg), opt(C({vfield("integer_part", copyText()), ins(sp)})), ins(L.point + sp),
                                     vfield("fractional_part", copyText())}));
    std::vector<F> bodies{vfield("name", copyAny()), cardinal, decimal};
    for (const auto& v : L.verbalizers) bodies.push_back(v);
    return optimizeEps(C({spaces(), vblock("tokens", U(bodies))}));
}

// Text to text: every byte is kept, a kept space costs 1, and each rule
// that drops a space costs nothing, so the rules apply wherever they can.
F spacingRules(const Rows& rules) {
    std::vector<F> parts{byteIf([](int b) { return b != ' '; }), cross(" ", " ", 1)};
    for (const auto& [from, to] : rules) parts.push_back(cross(from, to));
    return optimizeEps(star(U(parts)));
}

// ---------------------------------------------------------------- English classes

std::string capitalised(std::string s) {
    s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

// Case variants a writer uses for an English word: lower, Capitalised, UPPER.
std::vector<std::string> caseForms(const std::string& lower) {
    std::string upper = lower;
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return {lower, capitalised(lower), upper};
}

F englishOrdinalClass(const NumberReader& n) {
    // The cardinal is read with a marker for the written suffix, and the
    // last word becomes ordinal; the suffix must agree with that word.
    F suffix = U({cross("st", "#st"), cross("nd", "#nd"), cross("rd", "#rd"), cross("th", "#th")});
    Rows last{{"one#st", "first"}, {"two#nd", "second"}, {"three#rd", "third"}};
    for (const char* w : {"zero", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve",
                          "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty",
                          "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety", "hundred", "thousand",
                          "million", "billion", "trillion", "quadrillion", "quintillion"}) {
        std::string word = w;
        std::string ord;
        if (word == "five") ord = "fifth";
        else if (word == "eight") ord = "eighth";
        else if (word == "nine") ord = "ninth";
        else if (word == "twelve") ord = "twelfth";
        else if (word.back() == 'y') ord = word.substr(0, word.size() - 1) + "ieth";
        else ord = word + "th";
        last.emplace_back(word + "#th", ord);
    }
    F head = opt(C({star(byteIf([](int b) { return (b >= 'a' && b <= 'z') || b == ' '; })), acc(" ")}));
    F ordinalize = C({head, table(last)});
    return block("ordinal", field("integer", compose(C({n.cardinal, suffix}), ordinalize)));
}

// Money names its currency in the singular (currency_maj, and currency_min
// for the minor unit) wherever the text writes it, before or after the
// amount; the verbalizer puts the amount first and makes the plural. So the
// amount reader is shared by all currencies.
F englishMoney(const NumberReader& n) {
    struct Currency {
        std::vector<std::string> prefixes, suffixes;
        std::string major, minor;
    };
    const std::vector<Currency> currencies{
        {{"$", "US$", "USD "}, {" USD", " dollars", " dollar"}, "dollar", "cent"},
        {{"€", "EUR "}, {"€", " €", " EUR", " euros", " euro"}, "euro", "cent"},
        {{"£", "GBP "}, {"£", " GBP", " pounds", " pound"}, "pound", "penny"},
        {{"¥", "JPY "}, {"¥", " JPY", " yen"}, "yen", ""},
        {{"₹", "Rs.", "Rs ", "INR "}, {" INR", " rupees"}, "rupee", "paisa"},
    };
    const F digit = byteIf(isAsciiDigit);
    const F two = twoDigitTable(englishWords);
    const F oddFraction = compose(U({digit, C({digit, digit, plus(digit)})}), n.fraction);
    const F quantity = C({del(" "), ins(" "), anyOf({"million", "billion", "trillion"})});
    // With a minor part, or without one.
    const F minor = C({del("."), field("fractional_part", two)});
    const F amountWithMinor = U({C({field("integer_part", n.cardinal), minor}), cost(C({del("0"), minor}), -0.1f)});
    const F amount = C({ins("integer_part: \""), n.cardinal,
                        U({eps(), del(".00"), C({del("."), ins(" point "), oddFraction}),
                           C({opt(C({del("."), ins(" point "), n.fraction})), quantity})}),
                        ins("\" ")});
    std::vector<F> prefixMinor, prefixPlain, suffixMinor, suffixPlain;
    for (const auto& c : currencies) {
        F maj = field("currency_maj", ins(c.major));
        F both = c.minor.empty() ? maj : C({maj, field("currency_min", ins(c.minor))});
        std::vector<F> pre, post;
        for (const auto& p : c.prefixes) pre.push_back(del(p));
        for (const auto& x : c.suffixes) post.push_back(del(x));
        prefixPlain.push_back(C({U(pre), maj}));
        suffixPlain.push_back(C({U(post), maj}));
        if (!c.minor.empty()) {
            prefixMinor.push_back(C({U(pre), both}));
            suffixMinor.push_back(C({U(post), both}));
        }
    }
    const F gap = opt(del(" "));
    return block("money", U({C({U(prefixPlain), gap, amount}), C({U(prefixMinor), gap, amountWithMinor}),
                             C({amount, U(suffixPlain)}), C({amountWithMinor, U(suffixMinor)})}));
}

F englishMeasure(const NumberReader& n) {
    struct Unit {
        std::vector<std::string> written;
        std::string one, many;
    };
    const std::vector<Unit> units{
        {{"kg"}, "kilogram", "kilograms"}, {{"g"}, "gram", "grams"}, {{"mg"}, "milligram", "milligrams"},
        {{"lb", "lbs"}, "pound", "pounds"}, {{"oz"}, "ounce", "ounces"}, {{"t"}, "ton", "tons"},
        {{"km"}, "kilometer", "kilometers"}, {{"m"}, "meter", "meters"}, {{"cm"}, "centimeter", "centimeters"},
        {{"mm"}, "millimeter", "millimeters"}, {{"mi"}, "mile", "miles"}, {{"ft"}, "foot", "feet"},
        {{"yd"}, "yard", "yards"}, {{"mph"}, "mile per hour", "miles per hour"},
        {{"km/h", "kph", "kmh"}, "kilometer per hour", "kilometers per hour"},
        {{"l", "L"}, "liter", "liters"}, {{"ml", "mL"}, "milliliter", "milliliters"}, {{"gal"}, "gallon", "gallons"},
        {{"h", "hr", "hrs"}, "hour", "hours"}, {{"min"}, "minute", "minutes"}, {{"s", "sec"}, "second", "seconds"},
        {{"ms"}, "millisecond", "milliseconds"}, {{"KB", "kB"}, "kilobyte", "kilobytes"},
        {{"MB"}, "megabyte", "megabytes"}, {{"GB"}, "gigabyte", "gigabytes"}, {{"TB"}, "terabyte", "terabytes"},
        {{"Hz"}, "hertz", "hertz"}, {{"kHz"}, "kilohertz", "kilohertz"}, {{"MHz"}, "megahertz", "megahertz"},
        {{"GHz"}, "gigahertz", "gigahertz"}, {{"W"}, "watt", "watts"}, {{"kW"}, "kilowatt", "kilowatts"},
        {{"V"}, "volt", "volts"}, {{"°C"}, "degree celsius", "degrees celsius"},
        {{"°F"}, "degree fahrenheit", "degrees fahrenheit"}, {{"%"}, "percent", "percent"},
    };
    std::vector<F> one, many;
    for (const auto& u : units) {
        std::vector<F> w;
        for (const auto& s : u.written) w.push_back(del(s));
        one.push_back(C({U(w), field("units", ins(u.one))}));
        many.push_back(C({U(w), field("units", ins(u.many))}));
    }
    const F gap = opt(del(" "));
    F single = C({block("cardinal", field("integer", cross("1", "one"))), gap, U(one)});
    F plural = C({U({cardinalTag(n), decimalTag(n, del("."))}), gap, U(many)});
    return block("measure", U({cost(single, -0.5f), plural}));
}

F englishTime() {
    Rows hours, minutes;
    for (int h = 0; h <= 24; ++h) {
        hours.emplace_back(std::to_string(h), englishWords(h));
        if (h < 10) hours.emplace_back("0" + std::to_string(h), englishWords(h));
    }
    for (int m = 1; m < 60; ++m)
        minutes.emplace_back((m < 10 ? "0" : "") + std::to_string(m), (m < 10 ? "oh " : "") + englishWords(m));
    std::vector<F> am, pm;
    for (const char* s : {"am", "AM", "a.m.", "A.M.", "a.m", "A.M"}) am.push_back(del(s));
    for (const char* s : {"pm", "PM", "p.m.", "P.M.", "p.m", "P.M"}) pm.push_back(del(s));
    F suffix = C({opt(del(" ")), field("suffix", U({C({U(am), ins("a m")}), C({U(pm), ins("p m")})}))});
    F h = field("hours", table(hours));
    F m = field("minutes", table(minutes));
    return block("time", C({U({C({h, del(":00"), field("minutes", ins("o'clock"))}),
                                 C({h, del(":"), m, opt(suffix)}),
                                 C({h, del(":00"), suffix}),
                                 C({h, suffix})}),
                             preserveOrder()}));
}

F englishYear() {
    Rows ones, teens, tens2;  // "1".."9"; "10".."29"; "10".."99"
    for (int d = 1; d < 10; ++d) ones.emplace_back(std::to_string(d), englishWords(d));
    for (int v = 10; v < 30; ++v) teens.emplace_back(std::to_string(v), englishWords(v));
    for (int v = 10; v < 100; ++v) tens2.emplace_back(std::to_string(v), englishWords(v));
    Rows centuries;  // 11..19, 21..29
    for (int v = 11; v < 30; ++v)
        if (v != 20) centuries.emplace_back(std::to_string(v), englishWords(v));
    F thousands = table({{"1", "one"}, {"2", "two"}});
    return U({C({thousands, del("000"), ins(" thousand")}),
              C({table(centuries), del("00"), ins(" hundred")}),
              C({thousands, del("00"), ins(" thousand "), table(ones)}),
              C({table(centuries), del("0"), ins(" oh "), table(ones)}),
              C({table(teens), ins(" "), table(tens2)})});
}

F englishDate() {
    static const char* months[] = {"january", "february", "march", "april", "may", "june", "july",
                                   "august", "september", "october", "november", "december"};
    std::vector<F> monthNames, monthNumbers;
    for (int i = 0; i < 12; ++i) {
        std::string full = months[i];
        std::vector<F> forms;
        for (const auto& f : caseForms(full)) forms.push_back(del(f));
        if (full != "may") {
            std::vector<std::string> shorts{full.substr(0, 3)};
            if (full == "september") shorts.push_back("sept");
            for (const auto& s : shorts)
                for (const auto& f : caseForms(s)) forms.push_back(C({del(f), opt(del("."))}));
        }
        monthNames.push_back(C({U(forms), field("month", ins(full))}));
        const std::string num = std::to_string(i + 1);
        std::vector<F> numeric{del(num)};
        if (i < 9) numeric.push_back(del("0" + num));
        monthNumbers.push_back(C({U(numeric), field("month", ins(full))}));
    }
    Rows days, daysPlain;
    for (int d = 1; d <= 31; ++d) {
        const std::string ord = englishOrdinal(d);
        const int t = d % 100;
        const char* sfx = (t / 10 == 1) ? "th" : (d % 10 == 1) ? "st" : (d % 10 == 2) ? "nd" : (d % 10 == 3) ? "rd" : "th";
        for (const std::string& key : {std::to_string(d), d < 10 ? "0" + std::to_string(d) : std::string()}) {
            if (key.empty()) continue;
            days.emplace_back(key, ord);
            days.emplace_back(key + sfx, ord);
            daysPlain.emplace_back(key, ord);
        }
    }
    F month = U(monthNames), monthNum = U(monthNumbers);
    F day = field("day", table(days)), dayNum = field("day", table(daysPlain));
    F year = field("year", englishYear());
    F sp = del(" ");
    F comma = C({opt(del(",")), sp});
    // The ISO form writes the year first; without preserve_order the
    // verbalizer finds the field order it says.
    return block("date", U({C({U({C({month, sp, day, opt(C({comma, year}))}),
                                   C({day, sp, month, opt(C({opt(del(",")), sp, year}))}),
                                   C({month, opt(del(",")), sp, year}),
                                   C({monthNum, del("/"), dayNum, del("/"), year})}),
                                preserveOrder()}),
                            C({year, del("-"), monthNum, del("-"), dayNum})}));
}

std::vector<F> englishVerbalizers() {
    F cardinal = vblock("cardinal", C({opt(C({vfield("negative", del("true")), ins("minus ")})), vfield("integer", copyText())}));
    F decimal = vblock("decimal", C({opt(C({vfield("negative", del("true")), ins("minus ")})),
                                      opt(C({vfield("integer_part", copyText()), ins(" ")})), ins("point "),
                                      vfield("fractional_part", copyText())}));
    F ordinal = vblock("ordinal", vfield("integer", copyText()));
    // Singular after "one", else the plural of the named unit.
    const F plurals = table({{"dollar", "dollars"}, {"euro", "euros"}, {"pound", "pounds"}, {"yen", "yen"},
                             {"rupee", "rupees"}, {"cent", "cents"}, {"penny", "pence"}, {"paisa", "paise"}});
    auto amountOf = [&](const std::string& value, const std::string& unit) {
        return U({cost(C({vfield(value, acc("one")), ins(" "), vfield(unit, copyText())}), -0.5f),
                  C({vfield(value, copyText()), ins(" "), vfield(unit, plurals)})});
    };
    const F dropped = plus(delByteIf([](int b) { return b != '"'; }));
    F money = vblock("money", C({U({C({amountOf("integer_part", "currency_maj"), opt(vfield("currency_min", dropped))}),
                                     C({amountOf("fractional_part", "currency_min"), vfield("currency_maj", dropped)}),
                                     C({amountOf("integer_part", "currency_maj"), ins(" "),
                                        amountOf("fractional_part", "currency_min")})})}));
    F measure = vblock("measure", C({U({cardinal, decimal}), ins(" "), vfield("units", copyText())}));
    F time = vblock("time", C({vfield("hours", copyText()), opt(C({ins(" "), vfield("minutes", copyText())})),
                                opt(C({ins(" "), vfield("suffix", copyText())})), vflag()}));
    F month = vfield("month", copyText()), day = vfield("day", copyText()), year = vfield("year", copyText());
    F date = vblock("date", C({U({C({month, opt(C({ins(" "), day}))}), C({ins("the "), day, ins(" of "), month})}),
                                opt(C({ins(" "), year})), opt(vflag())}));
    return {ordinal, money, measure, time, date};
}

Language english() {
    Language L;
    L.code = "en";
    L.numbers = englishNumbers();
    L.minus = "minus";
    L.point = "point";
    L.decimalSeparator = del(".");
    L.extraMarks = {"…", "“", "”", "‘", "’", "—", "–"};
    L.classes = {englishOrdinalClass(L.numbers), englishMoney(L.numbers), englishMeasure(L.numbers), englishTime(),
                 englishDate()};
    L.verbalizers = englishVerbalizers();
    return L;
}

Language other(const std::string& code) {
    Language L;
    L.code = code;
    if (code == "de") {
        L.numbers = germanNumbers();
        L.minus = "minus";
        L.point = "Komma";
        L.extraMarks = {"…", "„", "“", "”", "‚", "‘", "’", "«", "»", "—", "–"};
    } else if (code == "es") {
        L.numbers = spanishNumbers();
        L.minus = "menos";
        L.point = "coma";
        L.extraMarks = {"…", "¿", "¡", "«", "»", "“", "”", "—", "–"};
    } else if (code == "fr") {
        L.numbers = frenchNumbers();
        L.minus = "moins";
        L.point = "virgule";
        L.extraMarks = {"…", "«", "»", "“", "”", "’", "—", "–"};
    } else if (code == "hi") {
        L.numbers = hindiNumbers();
        L.minus = "ऋण";
        L.point = "दशमलव";
        L.extraMarks = {"।", "॥", "…", "“", "”"};
    } else if (code == "ja") {
        L.numbers = japaneseNumbers();
        L.cjk = true;
        L.minus = "マイナス";
        L.point = "点";
    } else {
        L.numbers = mandarinNumbers();
        L.cjk = true;
        L.minus = "负";
        L.point = "点";
    }
    // Languages writing a decimal comma also meet the point in numbers
    // copied from elsewhere; Hindi and the CJK languages write the point.
    if (code == "de" || code == "es" || code == "fr") {
        L.decimalSeparator = del(",");
        L.otherDecimalSeparator = del(".");
    } else {
        L.decimalSeparator = del(".");
    }
    return L;
}

}  // namespace

std::map<std::string, F> buildLanguage(const std::string& code) {
    const Language L = code == "en" ? english() : other(code);
    std::map<std::string, F> out;
    out[code + "_classify.fst"] = classify(L);
    out[code + "_verbalize.fst"] = verbalize(L);
    if (code == "en")
        out["en_postprocess.fst"] = spacingRules({{"( ", "("}, {" )", ")"}, {"[ ", "["}, {" ]", "]"}, {"{ ", "{"}, {" }", "}"}});
    if (code == "hi") out["hi_postprocess.fst"] = spacingRules({{" ।", "।"}, {" ॥", "॥"}});
    return out;
}

}  // namespace zov::textnorm::grammars
