// Sentence structure shared by every language, and the English classes.
//
// Classify reads a sentence as chunks separated by white space; a chunk is
// semiotic tokens (numbers, money, dates, ...) or plain words, with
// punctuation marks as tokens of their own between them. Costs choose among
// analyses: a plain word costs 10, a mark 1, any semiotic token 1, so a
// reading as one semiotic token wins over a split into words and marks.
#include "grammars.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>

#include "classes.hpp"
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
    std::vector<F> paths;     // classify paths writing whole tokens blocks
    std::vector<F> verbalizers;  // their verbalize bodies
    // Numerals longer than the cardinal reader names, as a plain number
    // only: other classes leave them, so that few readings of a long run
    // stay open to its end. Empty when the language has none.
    F longRuns;

    void add(ClassGrammars g) {
        for (auto& c : g.tokens) classes.push_back(std::move(c));
        for (auto& p : g.paths) paths.push_back(std::move(p));
        for (auto& v : g.verbalizers) verbalizers.push_back(std::move(v));
    }
};

// A numeral with leading zeros ("007") is read digit by digit.
void readLeadingZeros(NumberReader& n) {
    F digits = n.digit;
    fst::Project(&digits, fst::ProjectType::INPUT);
    F zero = compose(n.digit, acc("0"));
    fst::Project(&zero, fst::ProjectType::INPUT);
    n.cardinal = compact(U({n.cardinal, compose(C({zero, plus(digits)}), n.fraction)}));
}

// A numeral longer than the reader names (`named` digits), read digit by
// digit. Without white space between words such a run would else be split
// into numbers side by side, every split as good as the next.
F longRunsByDigit(const NumberReader& n, int named) {
    F digit = n.digit;
    fst::Project(&digit, fst::ProjectType::INPUT);
    std::vector<F> parts(static_cast<std::size_t>(named + 1), digit);
    parts.push_back(star(digit));
    return optimizeEps(compose(C(parts), n.fraction));
}

F negative() { return C({U({del("-"), del("\u2212")}), ins("negative: \"true\" ")}); }

// Classify only finds and copies numerals (numeralsOf); their reading is
// the verbalizer's, once per token, rather than for every analysis classify
// keeps open while it reads the sentence.

struct Numerals {
    F cardinal, fraction;
};

F cardinalTag(const Numerals& n) { return block("cardinal", C({opt(negative()), field("integer", n.cardinal)})); }

F decimalTag(const Numerals& n, const F& sep) {
    return block("decimal", C({opt(negative()), U({C({field("integer_part", n.cardinal), sep, field("fractional_part", n.fraction)}),
                                                  C({sep, field("fractional_part", n.fraction)})})}));
}

// Verbalize side of the number tags.
struct NumberVerbalizers {
    F cardinal, decimal;
};

NumberVerbalizers numberVerbalizers(const NumberReader& n, const std::string& minus, const std::string& point,
                                    const std::string& sp) {
    F neg = C({vfield("negative", del("true")), ins(minus + sp)});
    return {vblock("cardinal", C({opt(neg), vfield("integer", n.cardinal)})),
            vblock("decimal", C({opt(neg), opt(C({vfield("integer_part", n.cardinal), ins(sp)})), ins(point + sp),
                                 vfield("fractional_part", n.fraction)}))};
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

bool isAsciiLetter(int b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

// One Latin letter, accented or not (to the end of Latin Extended-B).
F latinLetter() {
    const F cont = byteIf([](int b) { return b >= 0x80 && b <= 0xBF; });
    return optimizeEps(U({byteIf(isAsciiLetter),
                          C({acc("\xC3"), byteIf([](int b) { return b >= 0x80 && b <= 0xBF && b != 0x97 && b != 0xB7; })}),  // not × ÷
                          C({byteIf([](int b) { return b >= 0xC4 && b <= 0xC9; }), cont})}));
}

// A run of tokens side by side (text without white space between words). A
// token that ends in a Latin letter (a unit, a currency code, a word) is
// never followed by one that begins with a Latin letter, accented or not:
// "10 songs" is a number and a word, not ten seconds and "ongs". Nor is
// one that begins with a minus and a digit: a hyphen after letters joins
// them to a number ("COVID-19", "F-16"), it is no minus sign. Nor does a
// token that ends in a digit meet one that begins with a digit: a run of
// digits is one number, never numbers side by side.
F joinAtWordBoundaries(const F& tokens) {
    const F letter = latinLetter();
    const F digit = U({byteIf(isAsciiDigit), C({acc("\xEF\xBC"), byteIf([](int b) { return b >= 0x90 && b <= 0x99; })})});
    // The marks are no characters: a token ends in a letter with or without
    // the word-end mark.
    const F anyOne = U({byteIf([](int) { return true; }), markKept(), markKept(kNumberStart), markKept(kSentenceEnd)});
    const F any = star(anyOne);
    const F nonEmpty = plus(anyOne);
    const F startsLetter = optimizeEps(C({letter, any})), endsLetter = optimizeEps(C({any, letter, opt(markKept())}));
    const F startsDigit = optimizeEps(C({opt(markKept(kNumberStart)), digit, any})), endsDigit = optimizeEps(C({any, digit, opt(markKept())}));
    const F startsMinus = optimizeEps(C({U({acc("-"), acc("\u2212")}), byteIf(isAsciiDigit), any}));
    const F startsOther = without(without(without(nonEmpty, startsLetter), startsMinus), startsDigit);
    const F endsOther = without(without(nonEmpty, endsLetter), endsDigit);
    auto only = [&](const F& starts, const F& ends) {
        return delayOutputs(compose(optimizeEps(compose(starts, ends)), tokens));
    };
    F f;
    const StateId begin = f.AddState(), free = f.AddState(), afterLetter = f.AddState(), afterDigit = f.AddState(),
                  fromLetter = f.AddState(), fromMinus = f.AddState(), fromDigit = f.AddState(), fromOther = f.AddState();
    f.SetStart(begin);  // at least one token
    for (StateId s : {free, afterLetter, afterDigit}) f.SetFinal(s, W::One());
    for (StateId s : {begin, free, afterDigit}) {
        f.AddArc(s, Arc(0, 0, W::One(), fromLetter));
        f.AddArc(s, Arc(0, 0, W::One(), fromMinus));
    }
    for (StateId s : {begin, free, afterLetter}) f.AddArc(s, Arc(0, 0, W::One(), fromDigit));
    for (StateId s : {begin, free, afterLetter, afterDigit}) f.AddArc(s, Arc(0, 0, W::One(), fromOther));
    for (const auto& [hub, starts] : {std::pair{fromLetter, startsLetter}, std::pair{fromMinus, startsMinus},
                                      std::pair{fromDigit, startsDigit}, std::pair{fromOther, startsOther}}) {
        embed(f, only(starts, endsLetter), hub, afterLetter);
        embed(f, only(starts, endsDigit), hub, afterDigit);
        embed(f, only(starts, endsOther), hub, free);
    }
    return f;
}

F classify(const Language& L) {
    const Numerals n{numeralsOf(L.numbers.cardinal), numeralsOf(L.numbers.fraction)};
    std::vector<F> semiotic{cardinalTag(n), decimalTag(n, L.decimalSeparator)};
    if (L.otherDecimalSeparator) semiotic.push_back(cost(decimalTag(n, *L.otherDecimalSeparator), 0.5f));
    if (L.longRuns.NumStates() > 0) semiotic.push_back(cardinalTag({numeralsOf(L.longRuns), n.fraction}));
    F sem = cost(token(U(semiotic)), kTokenCost);
    // Without white space between words, a plain run costs the same however
    // long it is: the classes win over a bare number by a lower cost.
    const float classCost = L.cjk ? kTokenCost / 2 : kTokenCost;
    if (!L.classes.empty()) sem = U({sem, cost(token(U(L.classes)), classCost)});

    if (L.cjk) {
        // No white space between words: a text is a run of tokens, plain
        // text running up to the next number, Latin letter or double quote.
        F ch = character([](int b) { return !isAsciiDigit(b) && b != '"' && !std::isalpha(b); },
                         {"０", "１", "２", "３", "４", "５", "６", "７", "８", "９"});
        F latin = plus(latinLetter());
        F word = cost(token(field("name", U({plus(ch), latin}))), kWordCost);
        F quote = cost(token(field("name", acc("\""))), kTokenCost);
        std::vector<F> all{word, quote, sem};
        for (const auto& p : L.paths) all.push_back(cost(p, -classCost));
        return optimizeEps(compose(wordEndFilter(), joinAtWordBoundaries(U(all))));
    }

    std::vector<std::string> marks = L.extraMarks;
    F mark = U({byteIf(isAsciiPunct), anyOf(marks)});
    F ch = character([](int b) { return !isAsciiSpace(b) && !isAsciiPunct(b); }, marks);
    F word = cost(token(field("name", plus(ch))), kWordCost);
    std::vector<F> t{word, sem};
    for (const auto& p : L.paths) t.push_back(p);
    F T = U(t);
    F P = cost(token(field("name", mark)), kTokenCost);
    return optimizeEps(compose(wordEndFilter(), sentence(delayOutputs(T), delayOutputs(P))));
}

F verbalize(const Language& L) {
    NumberReader numbers = L.numbers;
    if (L.longRuns.NumStates() > 0) numbers.cardinal = optimizeEps(U({numbers.cardinal, L.longRuns}));
    const auto v = numberVerbalizers(numbers, L.minus, L.point, L.cjk ? "" : " ");
    std::vector<F> bodies{vfield("name", copyAny()), v.cardinal, v.decimal};
    for (const auto& v : L.verbalizers) bodies.push_back(v);
    if (std::getenv("ZOV_GRAMMAR_SIZES"))
        for (const auto& v : bodies) std::fprintf(stderr, "%s verbalizer body: %d states\n", L.code.c_str(), static_cast<int>(v.NumStates()));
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

// The ordinal of a numeral with its written suffix ("21st"): the cardinal
// is read with a marker for the suffix and its last word made ordinal; the
// suffix must agree with that word.
F englishOrdinals(const NumberReader& n) {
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
    return compose(C({n.cardinal, suffix}), C({head, table(last)}));
}

struct Currency {
    std::vector<std::string> prefixes, suffixes;
    std::string major, minor;
};

const std::vector<Currency>& currencies() {
    static const std::vector<Currency> list{
        {{"$", "US$", "USD "}, {" USD", " dollars", " dollar"}, "dollar", "cent"},
        {{"€", "EUR "}, {"€", " €", " EUR", " euros", " euro"}, "euro", "cent"},
        {{"£", "GBP "}, {"£", " GBP", " pounds", " pound"}, "pound", "penny"},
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
    std::vector<F> prefixMinor, prefixPlain, tightPlain, tightMinor, suffixMinor, suffixPlain, prefixRanges, suffixSigns;
    const F gap = opt(del(" "));
    const F range = C({token(block("cardinal", field("integer", numeralsOf(n.cardinal)))), U({del("-"), del("–")}),
                       token(field("name", ins("to")))});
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
        for (const auto& x : c.suffixes) post.push_back(C({del(x), wordEnd()}));
        // The sign may be written again at the second end: "$5-$10", "5€-10€".
        prefixRanges.push_back(C({U(pre), gap, range, opt(C({U(pre), gap})), token(block("money", C({plain, maj})))}));
        suffixSigns.push_back(U(post));
        prefixPlain.push_back(C({U(pre), maj}));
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
    ranges = U({U(prefixRanges), C({range, token(money)}),
                C({token(block("cardinal", field("integer", numeralsOf(n.cardinal)))), U(suffixSigns), U({del("-"), del("–")}),
                   token(field("name", ins("to"))), token(money)})});
    return money;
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
        {{"V"}, "volt", "volts"}, {{"°C"}, "degree celsius", "degrees celsius"},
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
    const std::set<std::string> timeOrRate{"hour", "minute", "second", "millisecond", "microsecond", "nanosecond", "percent",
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

// A measure names its unit in the singular; the verbalizer makes the plural.
F englishMeasure(const NumberReader& n) {
    const Numerals num{numeralsOf(n.cardinal), numeralsOf(n.fraction)};
    std::vector<F> names;
    for (const auto& u : units()) {
        std::vector<F> w;
        // A glued "s" is seconds ("5s", "3.9s"); the decades ("1990s",
        // "80s") read cheaper as decades, codes ("MP3s") as codes.
        for (const auto& s : u.written) w.push_back(C({opt(del(" ")), del(s)}));
        names.push_back(C({U(w), wordEnd(), ins(u.one)}));
    }
    return block("measure", C({U({cardinalTag(num), decimalTag(num, del("."))}), field("units", U(names))}));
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

Rows hourRows() {
    Rows hours;
    for (int h = 0; h <= 24; ++h) {
        hours.emplace_back(std::to_string(h), englishWords(h));
        if (h < 10) hours.emplace_back("0" + std::to_string(h), englishWords(h));
    }
    return hours;
}

Rows minuteRows() {
    Rows minutes;
    for (int m = 1; m < 60; ++m)
        minutes.emplace_back((m < 10 ? "0" : "") + std::to_string(m), (m < 10 ? "oh " : "") + englishWords(m));
    return minutes;
}

// `stopKept`: only the times whose "a.m." or "p.m." ends a sentence, read
// without their last full stop, which stays the sentence's.
F englishTime(bool stopKept = false) {
    std::vector<F> am, pm;
    const std::vector<std::string> amForms = stopKept ? std::vector<std::string>{"a.m", "A.M", "a. m", "A. M"}
                                                      : std::vector<std::string>{"am", "AM", "a.m.", "A.M.", "a.m", "A.M", "a. m.", "A. M.", "Am"};
    for (const auto& s : amForms) {
        am.push_back(del(s));
        pm.push_back(del("p" + s.substr(1)));
        if (s[0] == 'A') pm.back() = del("P" + s.substr(1));
    }
    F suffix = C({opt(del(" ")), field("suffix", U({C({U(am), ins("a m")}), C({U(pm), ins("p m")})})), wordEnd()});
    F h = field("hours", numeralsOf(table(hourRows())));
    F m = field("minutes", U({acc("00"), numeralsOf(table(minuteRows()))}));
    F s = C({del(":"), field("seconds", U({acc("00"), numeralsOf(table(minuteRows()))}))});
    // The zero hour of the 24-hour clock is twelve in the morning.
    F midnight = cost(C({U({del("00"), del("0")}), field("hours", ins("12")), del(":"), m, opt(s), field("suffix", ins("a m"))}), -0.1f);
    if (stopKept)
        return C({token(block("time", C({U({C({h, del(":"), m, opt(s), suffix}), C({h, suffix}), C({h, del("."), m, suffix})}), preserveOrder()}))),
                  token(field("name", acc("."))), sentenceEnd()});
    return block("time", C({U({C({h, del(":"), m, opt(s), opt(suffix)}), C({h, suffix}), C({h, del("."), m, suffix}), midnight}),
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

// Days of the month, with or without an ordinal suffix, to ordinal words.
Rows dayRows(bool withSuffix) {
    Rows days;
    for (int d = 1; d <= 31; ++d) {
        const std::string ord = englishOrdinal(d);
        const char* sfx = (d / 10 == 1) ? "th" : (d % 10 == 1) ? "st" : (d % 10 == 2) ? "nd" : (d % 10 == 3) ? "rd" : "th";
        for (const std::string& key : {std::to_string(d), d < 10 ? "0" + std::to_string(d) : std::string()}) {
            if (key.empty()) continue;
            days.emplace_back(key, ord);
            if (withSuffix) days.emplace_back(key + sfx, ord);
        }
    }
    return days;
}

// Month names as written (full, short, with or without the full stop) and
// month numbers, each writing the month's name.
struct EnglishMonths {
    F name, number, beforeNumber;
};
EnglishMonths englishMonths() {
    static const char* months[] = {"january", "february", "march", "april", "may", "june", "july",
                                   "august", "september", "october", "november", "december"};
    std::vector<F> monthNames, monthNumbers;
    F lowerMay;
    for (int i = 0; i < 12; ++i) {
        std::string full = months[i];
        std::vector<F> forms;
        // "may" in lower case is the verb ("under 12 may enter"), the month
        // only where a number follows it (see below).
        for (const auto& f : caseForms(full))
            if (f != "may") forms.push_back(del(f));
            else lowerMay = C({del(f), field("month", ins(full))});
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
    // Before a number, "may" is the month too ("17 may 2010", "by may 31").
    return {U(monthNames), U(monthNumbers), U({U(monthNames), lowerMay})};
}

F englishDate() {
    const EnglishMonths months = englishMonths();
    F month = months.name, monthNum = months.number, monthBeforeNumber = months.beforeNumber;
    F day = field("day", numeralsOf(table(dayRows(true)))), dayNum = field("day", numeralsOf(table(dayRows(false))));
    // The month comes first in "5/6/2020"; a day above 12 can only come
    // first ("14/5/1956"), and dots ("14.5.1956") always put it first.
    Rows after12;
    for (int d = 13; d <= 31; ++d) after12.emplace_back(std::to_string(d), "");
    F dayAfter12 = field("day", numeralsOf(table(after12)));
    F year = field("year", numeralsOf(englishYear()));
    F sp = del(" ");
    F comma = C({opt(del(",")), sp});
    // The ISO form writes the year first; without preserve_order the
    // verbalizer finds the field order it says.
    return block("date", U({C({U({C({monthBeforeNumber, sp, day, opt(C({comma, year}))}),
                                   C({day, sp, month}),
                                   C({day, sp, monthBeforeNumber, opt(del(",")), sp, year}),
                                   C({monthBeforeNumber, opt(del(",")), sp, year}),
                                   C({monthNum, del("/"), dayNum, del("/"), year}),
                                   C({dayAfter12, del("/"), monthNum, del("/"), year}),
                                   C({dayNum, del("."), monthNum, del("."), year})}),
                                preserveOrder()}),
                            C({year, del("-"), monthNum, del("-"), dayNum})}));
}

// Two days beside a month ("June 3-5", "Dec 24–26, 2025", "3-5 June") and
// two times ("12-2pm", "8–10 pm", "9:00-17:00") joined by a hyphen or an en
// dash are a span: "june third to fifth", "the third to the fifth of june",
// "twelve to two p m".
std::vector<F> englishSpansAndShortDates() {
    const EnglishMonths months = englishMonths();
    const F day = field("day", numeralsOf(table(dayRows(true))));
    const F year = field("year", numeralsOf(englishYear()));
    const F sp = del(" ");
    const F comma = C({opt(del(",")), sp});
    const F to = C({U({del("-"), del("–"), del(" - "), del(" – ")}), token(field("name", ins("to")))});
    auto date = [](const F& body) { return token(block("date", C({body, preserveOrder()}))); };
    std::vector<F> paths;
    // The second day may have a month of its own ("Dec. 24-Jan. 2").
    paths.push_back(C({date(C({months.beforeNumber, sp, day})), to,
                       U({date(C({day, opt(C({comma, year}))})), date(C({months.beforeNumber, sp, day, opt(C({comma, year}))}))})}));
    paths.push_back(C({token(field("name", ins("the"))), date(day), to, date(C({day, sp, months.name, opt(C({comma, year}))}))}));
    // The first time may go without its mark, or be a bare hour.
    Rows hours;
    for (int h = 1; h <= 12; ++h) hours.emplace_back(std::to_string(h), std::to_string(h));
    const F bareHour = token(block("cardinal", field("integer", table(hours))));
    const F time = token(englishTime());
    // Where "a.m." or "p.m." ends the sentence, its last full stop stays the sentence's.
    paths.push_back(C({U({bareHour, time}), to, U({time, englishTime(true)})}));
    for (auto& p : paths) p = cost(p, kTokenCost - 0.2f);
    return paths;
}

F upTo(const F& x, int k) {
    std::vector<F> forms{eps()};
    for (int i = 1; i <= k; ++i) forms.push_back(C(std::vector<F>(static_cast<std::size_t>(i), x)));
    return U(std::move(forms));
}

// Street addresses: a house number as a speaker reads it ("1600" as
// "sixteen hundred"), the street's name and its type written out; a state
// code before a ZIP code is named, and the ZIP code read digit by digit.
F englishAddress(const NumberReader& n) {
    const F ws = C({del(" "), ins(" ")});
    auto nameOf = [](F value) { return token(field("name", std::move(value))); };
    const F upper = byteIf([](int b) { return b >= 'A' && b <= 'Z'; });
    const F lower = byteIf([](int b) { return (b >= 'a' && b <= 'z') || b == '\''; });
    // Numbered streets say their ordinal: "4th" is "fourth".
    const F numbered = compose(C({byteIf(isAsciiDigit), opt(byteIf(isAsciiDigit)), U({acc("st"), acc("nd"), acc("rd"), acc("th")})}),
                               englishOrdinals(n));
    const F capitalised = U({C({upper, plus(lower)}), numbered});
    Rows types{{"St", "Street"}, {"Ave", "Avenue"}, {"Av", "Avenue"}, {"Blvd", "Boulevard"}, {"Rd", "Road"}, {"Ln", "Lane"},
               {"Ct", "Court"}, {"Pl", "Place"}, {"Pkwy", "Parkway"}, {"Hwy", "Highway"}, {"Sq", "Square"}, {"Ter", "Terrace"},
               {"Cir", "Circle"}, {"Mt", "Mount"}, {"Dr", "Drive"}};
    Rows withDot;
    for (const auto& [k, v] : types) {
        withDot.emplace_back(k + ".", v);
        withDot.emplace_back(k, v);
    }
    Rows directions{{"N.", "North"}, {"S.", "South"}, {"E.", "East"}, {"W.", "West"}, {"N", "North"}, {"S", "South"},
                    {"E", "East"}, {"W", "West"}, {"NE", "Northeast"}, {"NW", "Northwest"}, {"SE", "Southeast"}, {"SW", "Southwest"}};
    const F digit = byteIf(isAsciiDigit);
    const F nonzero = byteIf([](int b) { return b >= '1' && b <= '9'; });
    const F house = U({token(block("cardinal", field("integer", C({nonzero, upTo(digit, 2)})))),
                       token(field("name", compose(C({nonzero, digit, digit, digit}), englishYear()))),
                       token(field("name", compose(C({nonzero, upTo(digit, 5)}), n.fraction)))});
    const F street = C({opt(C({nameOf(table(directions)), ws})), nameOf(capitalised), star(C({ws, nameOf(capitalised)})), ws,
                        nameOf(table(withDot)), opt(C({ws, nameOf(table(directions))}))});
    Rows states{{"AL", "Alabama"}, {"AK", "Alaska"}, {"AZ", "Arizona"}, {"AR", "Arkansas"}, {"CA", "California"},
                {"CO", "Colorado"}, {"CT", "Connecticut"}, {"DE", "Delaware"}, {"DC", "D C"}, {"FL", "Florida"},
                {"GA", "Georgia"}, {"HI", "Hawaii"}, {"ID", "Idaho"}, {"IL", "Illinois"}, {"IN", "Indiana"}, {"IA", "Iowa"},
                {"KS", "Kansas"}, {"KY", "Kentucky"}, {"LA", "Louisiana"}, {"ME", "Maine"}, {"MD", "Maryland"},
                {"MA", "Massachusetts"}, {"MI", "Michigan"}, {"MN", "Minnesota"}, {"MS", "Mississippi"}, {"MO", "Missouri"},
                {"MT", "Montana"}, {"NE", "Nebraska"}, {"NV", "Nevada"}, {"NH", "New Hampshire"}, {"NJ", "New Jersey"},
                {"NM", "New Mexico"}, {"NY", "New York"}, {"NC", "North Carolina"}, {"ND", "North Dakota"}, {"OH", "Ohio"},
                {"OK", "Oklahoma"}, {"OR", "Oregon"}, {"PA", "Pennsylvania"}, {"RI", "Rhode Island"}, {"SC", "South Carolina"},
                {"SD", "South Dakota"}, {"TN", "Tennessee"}, {"TX", "Texas"}, {"UT", "Utah"}, {"VT", "Vermont"},
                {"VA", "Virginia"}, {"WA", "Washington"}, {"WV", "West Virginia"}, {"WI", "Wisconsin"}, {"WY", "Wyoming"}};
    const F four = C({digit, digit, digit, digit});
    const F zip = nameOf(compose(C({digit, four, opt(C({acc("-"), four}))}), C({n.fraction, opt(C({cross("-", " "), n.fraction}))})));
    return U({cost(C({house, ws, street}), kTokenCost / 2), cost(street, kTokenCost + 0.5f),
              cost(C({nameOf(table(states)), ws, zip}), kTokenCost / 2)});
}

std::vector<F> englishVerbalizers(const NumberReader& n) {
    const auto numbers = numberVerbalizers(n, "minus", "point", " ");
    F ordinal = vblock("ordinal", vfield("integer", englishOrdinals(n)));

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

    Rows unitPlurals;
    for (const auto& u : units()) unitPlurals.emplace_back(u.one, u.many);
    F one = vblock("cardinal", vfield("integer", cross("1", "one")));
    F measure = vblock("measure", U({cost(C({one, ins(" "), vfield("units", copyText())}), -0.5f),
                                     C({U({numbers.cardinal, numbers.decimal}), ins(" "), vfield("units", table(unitPlurals))})}));

    // ":00" says "o'clock" unless a suffix follows.
    F hours = vfield("hours", table(hourRows()));
    F suffix = C({ins(" "), vfield("suffix", copyText())});
    Rows secondRows{{"00", ""}, {"01", " and one second"}};
    for (int k = 2; k < 60; ++k) secondRows.emplace_back((k < 10 ? "0" : "") + std::to_string(k), " and " + englishWords(k) + " seconds");
    F seconds = opt(vfield("seconds", table(secondRows)));
    F zero = vfield("minutes", del("00"));
    // The 24-hour clock's afternoon hours on the hour are "hundred" ("15:00").
    Rows morning, afternoon;
    for (const auto& [digits, said] : hourRows()) (std::stoi(digits) > 12 ? afternoon : morning).emplace_back(digits, said);
    F time = vblock("time", C({U({C({vfield("hours", table(morning)), zero, ins(" o'clock"), seconds}),
                                  C({vfield("hours", table(afternoon)), zero, ins(" hundred"), seconds}),
                                  C({hours, U({C({zero, seconds, suffix}),
                                  C({ins(" "), vfield("minutes", table(minuteRows())), seconds, opt(suffix)}), suffix})})}),
                               vflag()}));

    F month = vfield("month", copyText()), day = vfield("day", table(dayRows(true))),
      year = vfield("year", englishYear());
    Rows twoDigits;
    for (int v = 10; v < 100; ++v) twoDigits.emplace_back(std::to_string(v), englishWords(v));
    // A range of years: "1990-1995", "1990-95".
    const F years = vfield("years", C({englishYear(), cross("-", " to "), U({englishYear(), table(twoDigits)})}));
    F date = vblock("date", C({U({C({U({C({month, opt(C({ins(" "), day}))}), C({ins("the "), day, ins(" of "), month})}), opt(C({ins(" "), year}))}),
                                  years, C({day, opt(C({ins(" "), year}))})}),
                               opt(vflag())}));
    F range = vblock("range", C({vfield("start", n.cardinal), ins(" to "), vfield("end", n.cardinal), vflag()}));
    return {ordinal, money, measure, time, date, range};
}

Language english() {
    Language L;
    L.code = "en";
    L.numbers = englishNumbers();
    readLeadingZeros(L.numbers);
    L.minus = "minus";
    L.point = "point";
    L.decimalSeparator = del(".");
    L.extraMarks = {"…", "“", "”", "‘", "’", "—", "–"};
    // A range of numbers ("5-10") reads "five to ten".
    const F numeral = numeralsOf(L.numbers.cardinal);
    F range = block("range", C({field("start", numeral), U({del("-"), del("–")}), field("end", numeral), preserveOrder()}));
    F moneyRanges;
    // An ordinal's suffix may start a compound ("21st-century", "3rd-party"),
    // and a decade take the possessive ("the 1990s' music"): no word end.
    const F money = englishMoney(L.numbers, moneyRanges), measure = englishMeasure(L.numbers);
    L.classes = {block("ordinal", field("integer", numeralsOf(englishOrdinals(L.numbers)))), money, measure, englishTime(), englishDate(), range};
    L.paths.push_back(englishCompounds(money, measure));
    // A decimal with a glued "s" is seconds wherever it stands, also before
    // a hyphen and a small letter ("a 2.5s-delay", "8.3s-ish") or an
    // apostrophe, where a single letter ends no unit elsewhere ("a 2 s-bend").
    {
        const Numerals num{numeral, numeralsOf(L.numbers.fraction)};
        const F seconds = block("measure", C({decimalTag(num, del(".")), field("units", C({del("s"), ins("second")}))}));
        L.paths.push_back(cost(C({token(seconds), token(field("name", afterGluedSeconds()))}), kTokenCost));
    }
    L.verbalizers = englishVerbalizers(L.numbers);
    L.add(languageClasses("en", L.numbers));
    // Years after the words that introduce them ("in 1994"), ranges of years
    // ("1990-1995", "1990-95") alone or after those words, and "between 1990
    // and 1995", "from 1990 to 1995".
    const F year = numeralsOf(englishYear());
    F yearWords = englishYear();
    const F yearToken = token(field("name", compose(year, yearWords)));
    const F dash = U({del("-"), del("–")});
    const F to = token(field("name", ins("to")));
    const F spacedDash = U({dash, del(" - "), del(" – ")});
    Rows twoDigits;
    for (int v = 10; v < 100; ++v) twoDigits.emplace_back(std::to_string(v), englishWords(v));
    // Both ends in one field, so that little output lies between them while
    // the check holds the first one's digits; the verbalizer says them.
    const F toDash = U({cross("-", "-"), cross("–", "-"), cross(" - ", "-"), cross(" – ", "-")});
    const F yearRange = compose(ascendingYears(U({acc("-"), acc("–"), acc(" - "), acc(" – ")})),
                                token(block("date", C({field("years", C({year, toDash, U({year, numeralsOf(table(twoDigits))})})), preserveOrder()}))));
    const F ws = plus(delByteIf(isAsciiSpace));
    auto word = [](const std::vector<std::string>& forms) { return token(field("name", anyOf(forms))); };
    // After those words two years read as years in either order ("since
    // 1500-2000", "from 2020-2019"), and a range of numbers that are no
    // years still reads as a range ("from 2000-3000 people"), not as a year
    // and a hyphen.
    const F yearPair = token(block("date", C({field("years", C({year, toDash, year})), preserveOrder()})));
    const F numberRange = token(block("range", C({field("start", year), dash, field("end", numeral), preserveOrder()})));
    L.paths.push_back(cost(C({word({"in", "In", "since", "Since", "until", "Until", "by", "of", "from", "From", "year", "Year",
                                    "early", "late", "mid", "circa", "before", "after", "Before", "After"}),
                              ws, U({yearToken, yearRange, cost(yearPair, 0.2f), cost(numberRange, 0.3f)})}),
                           kTokenCost));
    L.paths.push_back(cost(U({C({word({"between", "Between"}), ws, yearToken, ws, word({"and"}), ws, yearToken}),
                              C({word({"from", "From"}), ws, yearToken, ws, word({"to", "until", "till"}), ws, yearToken})}),
                           kTokenCost));
    // Decades: "1990s", "the '80s".
    Rows decades;
    auto pluralWord = [](std::string w) {
        if (w.back() == 'y') return w.substr(0, w.size() - 1) + "ies";
        return w + "s";
    };
    for (int d = 1000; d < 2100; d += 10) {
        std::string w;
        if (d % 1000 == 0) w = englishWords(d / 1000) + " thousand";
        else if (d % 100 == 0) w = englishWords(d / 100) + " hundred";
        else if (d >= 2000 && d < 2010) w = "two thousand";
        else w = englishWords(d / 100) + " " + englishWords(d % 100);
        decades.emplace_back(std::to_string(d) + "s", pluralWord(w));
        decades.emplace_back(std::to_string(d) + "'s", pluralWord(w));
    }
    for (int t = 2; t < 10; ++t)
        for (const char* q : {"", "'", "\u2019"}) {
            decades.emplace_back(std::string(q) + std::to_string(t * 10) + "s", pluralWord(englishWords(t * 10)));
        }
    L.classes.push_back(cost(field("name", table(decades)), -0.5f));  // not "1990 s(econds)"
    // A round count with a glued "s" before "of" is a plural: "100s of fans"
    // are hundreds of them, not seconds.
    Rows counts;
    for (const auto& [written, said] : Rows{{"100", "hundreds"}, {"1000", "thousands"}, {"1,000", "thousands"},
                                            {"10000", "tens of thousands"}, {"10,000", "tens of thousands"},
                                            {"100000", "hundreds of thousands"}, {"100,000", "hundreds of thousands"},
                                            {"1000000", "millions"}, {"1,000,000", "millions"}})
        counts.emplace_back(written + "s", said);
    L.paths.push_back(cost(C({token(field("name", table(counts))), ws, word({"of"})}), kTokenCost));

    // Ranges read their ends as what they are: years ("1990-1995") and
    // measures ("2-3 kg").
    L.paths.push_back(cost(yearRange, kTokenCost / 2));
    L.paths.push_back(cost(moneyRanges, kTokenCost / 2));
    // The unit may be written at both ends: "5 kg-10 kg".
    std::vector<F> unitsWritten;
    for (const auto& u : units())
        for (const auto& s : u.written) unitsWritten.push_back(C({s == "s" ? del(" ") : opt(del(" ")), del(s), wordEnd()}));
    L.paths.push_back(cost(C({token(block("cardinal", field("integer", numeral))), opt(U(unitsWritten)), dash, to, token(englishMeasure(L.numbers))}),
                           kTokenCost / 2));
    // Dimensions: "3×4 m", "20 x 30 cm" are "three by four meters"; lengths
    // only ("2 x 4 min" is twice four minutes).
    {
        const Numerals num{numeralsOf(L.numbers.cardinal), numeralsOf(L.numbers.fraction)};
        std::vector<F> names, written;
        for (const auto& u : units())
            if (u.one == "meter" || u.one == "centimeter" || u.one == "millimeter" || u.one == "kilometer" || u.one == "foot" ||
                u.one == "inch" || u.one == "yard")
                for (const auto& w : u.written) {
                    names.push_back(C({opt(del(" ")), del(w), wordEnd(), ins(u.one)}));
                    written.push_back(C({opt(del(" ")), del(w), wordEnd()}));
                }
        const F length = token(block("measure", C({cardinalTag(num), field("units", U(names))})));
        const F sp = opt(del(" "));
        const F side = C({token(block("cardinal", field("integer", numeral))), opt(U(written))});
        const F by = C({sp, U({del("×"), del("x")}), token(field("name", ins("by"))), sp});
        L.paths.push_back(cost(C({side, by, opt(C({side, by})), length}), kTokenCost / 2));
    }
    L.paths.push_back(englishAddress(L.numbers));
    L.paths.push_back(cost(englishTime(true), kTokenCost - 0.1f));
    L.paths.push_back(compact(U(englishSpansAndShortDates())));
    // A road's number with its direction ("Route 66 W" is west, not watts),
    // and a code after a word naming a form or a row ("Form R12" is no rand).
    const F number = token(block("cardinal", field("integer", numeral)));
    L.paths.push_back(cost(C({word({"Route", "route", "Highway", "highway", "Interstate", "Hwy", "Rte", "US", "Road", "Exit"}), ws, number,
                              opt(C({ws, token(field("name", table({{"N", "North"}, {"S", "South"}, {"E", "East"}, {"W", "West"},
                                                                   {"NB", "Northbound"}, {"SB", "Southbound"}, {"EB", "Eastbound"}, {"WB", "Westbound"}}))),
                                     wordEnd()}))}),
                           kTokenCost));
    std::vector<std::string> codeWords;
    for (const char* w : {"form", "row", "line", "room", "rule", "section", "figure", "table", "grade", "gate", "seat", "level", "box",
                          "item", "model", "type", "size", "part", "platform", "code", "track", "bus", "flight", "unit", "suite", "lot",
                          "block", "zone", "ward", "sector", "channel", "lane", "bay", "page", "step", "phase", "plan", "class", "tier"})
        for (const auto& f : caseForms(w)) codeWords.push_back(f);
    L.paths.push_back(cost(C({word(codeWords), ws, token(field("name", plus(byteIf([](int b) { return b >= 'A' && b <= 'Z'; })))), number}),
                           kTokenCost));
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
    readLeadingZeros(L.numbers);
    if (L.cjk) L.longRuns = longRunsByDigit(L.numbers, 20);
    L.add(languageClasses(code, L.numbers));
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
    Language L = code == "en" ? english() : other(code);
    std::map<std::string, F> out;
    out[code + "_classify.fst"] = classify(L);
    out[code + "_verbalize.fst"] = verbalize(L);
    if (code == "en")
        out["en_postprocess.fst"] = spacingRules({{"( ", "("}, {" )", ")"}, {"[ ", "["}, {" ]", "]"}, {"{ ", "{"}, {" }", "}"}});
    if (code == "hi") out["hi_postprocess.fst"] = spacingRules({{" ।", "।"}, {" ॥", "॥"}});
    return out;
}

}  // namespace zov::textnorm::grammars
