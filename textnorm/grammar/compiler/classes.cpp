// Classify and verbalize rules of the classes beyond plain numbers.
//
// Classify copies numerals into fields and names units and currencies by
// an id; the verbalizer reads them. Where a class is several tokens (a
// range, a sum, a title before a name), classify writes those tokens
// itself, so the plain cardinal and name readers say them. Classes that put
// a big number before a noun (money, measures) share one number reader per
// gender through hub states, so the verbalizers hold few copies of it.
#include "classes.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "cues.hpp"
#include "lexicon.hpp"
#include "tags.hpp"

namespace zov::textnorm::grammars {

F numeralsOf(const F& reader) {
    F a = reader;
    fst::Project(&a, fst::ProjectType::INPUT);
    fst::RmEpsilon(&a);
    F d;
    fst::Determinize(a, &d);
    fst::Minimize(&d);
    return d;
}

F ascendingYears(const F& joint) {
    F f;
    const StateId start = f.AddState(), fin = f.AddState();
    f.SetStart(start);
    auto add = [&](StateId from, int d, StateId to) { f.AddArc(from, Arc('0' + d, '0' + d, W::One(), to)); };
    // After the end year's first differing digit: any digits; then the rest of the text.
    const StateId any1 = f.AddState(), any2 = f.AddState();
    for (int d = 0; d < 10; ++d) {
        add(any2, d, any1);
        add(any1, d, fin);
    }
    // The year ends there: what follows is no digit.
    const StateId rest = f.AddState();
    for (int b = 1; b < 256; ++b) {
        if (!isAsciiDigit(b)) f.AddArc(fin, Arc(b, b, W::One(), rest));
        f.AddArc(rest, Arc(b, b, W::One(), rest));
    }
    f.SetFinal(fin, W::One());
    f.SetFinal(rest, W::One());
    // later[x]: two digits of the decade x or a later one.
    std::vector<StateId> later(10);
    for (int x = 0; x < 10; ++x) {
        const StateId s = later[static_cast<std::size_t>(x)] = f.AddState();
        for (int d = x; d < 10; ++d) add(s, d, any1);
    }
    const StateId one = f.AddState(), two = f.AddState();
    add(start, 1, one);
    add(start, 2, two);
    for (int c = 10; c <= 20; ++c) {  // the century digits
        const StateId century = f.AddState();
        add(c < 20 ? one : two, c % 10, century);
        for (int x1 = 0; x1 < 10; ++x1) {
            const StateId year = f.AddState(), after = f.AddState(), sameFirst = f.AddState();
            const StateId tens = f.AddState();
            add(century, x1, tens);
            for (int x2 = 0; x2 < 10; ++x2) add(tens, x2, year);
            embed(f, joint, year, after);
            f.AddArc(after, Arc(0, 0, W::One(), later[static_cast<std::size_t>(x1)]));  // "1990-95"
            add(after, c / 10, sameFirst);
            add(sameFirst, c % 10, later[static_cast<std::size_t>(x1)]);                // the same century
            if ((c + 1) / 10 == c / 10) add(sameFirst, (c + 1) % 10, any2);              // the next one
            else {
                const StateId next = f.AddState();
                add(after, (c + 1) / 10, next);
                add(next, (c + 1) % 10, any2);
            }
        }
    }
    return optimizeEps(f);
}

namespace {

constexpr float kPathCost = 1;

bool isLetter(int b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
bool isUpper(int b) { return b >= 'A' && b <= 'Z'; }
bool isAlnum(int b) { return isLetter(b) || isAsciiDigit(b); }

F anyByte() { return byteIf([](int) { return true; }); }
F digitF() { return byteIf(isAsciiDigit); }
F nonzeroF() { return byteIf([](int b) { return b >= '1' && b <= '9'; }); }
F letterF() { return byteIf(isLetter); }

F repeat(const F& x, int lo, int hi) {
    std::vector<F> forms;
    for (int k = lo; k <= hi; ++k) forms.push_back(C(std::vector<F>(static_cast<std::size_t>(k), x)));
    return optimizeEps(U(std::move(forms)));
}

std::string num(int n, bool pad = false) { return (pad && n < 10 ? "0" : "") + std::to_string(n); }

// The numbers lo..hi as written, with a leading zero allowed below 10
// when `pad`, rewritten to `out(n)`.
F numberTable(int lo, int hi, bool pad, const std::function<std::string(int)>& out) {
    Rows rows;
    for (int n = lo; n <= hi; ++n) {
        rows.emplace_back(num(n), out(n));
        if (pad && n < 10) rows.emplace_back(num(n, true), out(n));
    }
    return table(rows);
}
F numbersIn(int lo, int hi, bool pad) {
    return numeralsOf(numberTable(lo, hi, pad, [](int) { return std::string(); }));
}

// White space between the chunks of one class, kept as one space or dropped.
F wsDel() { return plus(delByteIf(isAsciiSpace)); }
F wsOne() { return C({del(" "), star(delByteIf(isAsciiSpace)), ins(" ")}); }
// The room a writer leaves between a number and its unit or sign.
F gap() { return opt(U({del(" "), del("\u00A0"), del("\u202F")})); }

// A word a name can be: a capital letter then letters (any script).
F capitalisedWord() {
    F initial = U({byteIf(isUpper), anyOf({"É", "À", "Á", "Ó", "Ú", "Í", "Ñ", "Ä", "Ö", "Ü", "Ç"})});
    F rest = star(U({letterF(), byteIf([](int b) { return b >= 0x80; })}));
    return C({initial, rest});
}
F anyWord() {
    return plus(byteIf([](int b) { return !isAsciiSpace(b) && !isAsciiPunct(b); }));
}

F nameToken(F value) { return token(field("name", std::move(value))); }

// German letters of one case, for words built from cue lists.
F germanLower() { return U({byteIf([](int b) { return b >= 'a' && b <= 'z'; }), anyOf({"ä", "ö", "ü", "ß"})}); }
F germanUpper() { return U({byteIf(isUpper), anyOf({"Ä", "Ö", "Ü"})}); }

// A German word with its first letter, or all letters, in the other case.
std::string germanCase(const std::string& w, bool upper, bool all) {
    static const std::vector<std::pair<std::string, std::string>> umlauts{{"ä", "Ä"}, {"ö", "Ö"}, {"ü", "Ü"}};
    std::string out;
    for (std::size_t i = 0; i < w.size();) {
        const bool first = i == 0;
        bool done = false;
        for (const auto& [lo, up] : umlauts) {
            const std::string& from = upper ? lo : up;
            if (w.compare(i, from.size(), from) == 0) {
                out += (first || all) ? (upper ? up : lo) : from;
                i += from.size();
                done = true;
                break;
            }
        }
        if (done) continue;
        const char c = w[i++];
        const bool change = first || all;
        out += change && upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A')
               : change && !upper && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a')
                                                          : c;
    }
    return out;
}

// The ways a writer spells a cue word: as listed, starting a sentence or
// not, and in capitals ("nach", "Nach", "NACH"; "Pause", "pause").
std::vector<std::string> germanSpellings(const std::vector<std::string>& words, const std::vector<std::string>& endings = {""}) {
    std::set<std::string> out;
    for (const auto& w : words)
        for (const auto& e : endings)
            for (const auto& f : {w + e, germanCase(w + e, true, false), germanCase(w + e, false, false), germanCase(w + e, true, true)})
                out.insert(f);
    return {out.begin(), out.end()};
}
F cardinalToken(const F& numerals) { return token(block("cardinal", field("integer", numerals))); }

// Number words before a noun of gender g: the reader's output with its last
// word made to agree.
F agreeing(const std::string& code, const F& cardinal, char g) {
    const F prefix = opt(C({star(anyByte()), acc(" ")}));
    F rewrite;
    if (code == "de") rewrite = C({star(anyByte()), cross("eins", g == 'f' ? "eine" : "ein")});
    else if (code == "es")
        rewrite = C({prefix, g == 'f' ? table({{"uno", "una"}, {"veintiuno", "veintiuna"}}) : table({{"uno", "un"}, {"veintiuno", "veintiún"}})});
    else if (code == "fr" && g == 'f')
        rewrite = C({opt(C({star(anyByte()), U({acc(" "), acc("-")})})), cross("un", "une")});
    else
        return cardinal;
    F agreed = compose(cardinal, U({star(anyByte()), cost(rewrite, -1)}));
    if (code == "es" && g == 'f') {
        // The hundreds agree too ("doscientas libras"), except before
        // "millones", a noun of its own: only after the last "ll" word.
        Rows hundreds;
        for (const std::string w : {"doscientos", "trescientos", "cuatrocientos", "quinientos", "seiscientos", "setecientos",
                                    "ochocientos", "novecientos"})
            hundreds.emplace_back(w, w.substr(0, w.size() - 2) + "as");
        const F notL = byteIf([](int b) { return b != 'l'; });
        const F noDoubleL = C({star(U({cost(table(hundreds), -1), C({opt(acc("l")), notL})})), opt(acc("l"))});
        agreed = compose(agreed, C({opt(C({star(anyByte()), acc("ll"), star(byteIf([](int b) { return b != ' '; })), opt(acc(" "))})), noDoubleL}));
    }
    return compact(agreed);
}

// A small graph of named states joined by sub-transducers.
// A reader of a few digits as one deterministic graph: its words are
// written once the digits are read, so a path that starts at every number
// holds one reading of it, not one per length it may still have.
F readOnce(const F& reader) {
    F d;
    fst::Determinize(optimizeEps(reader), &d);
    return d.Properties(fst::kError, false) ? reader : d;
}

struct Graph {
    F f;
    std::map<std::string, StateId> ids;
    Graph() {
        f.SetStart(node("start"));
        f.SetFinal(node("end"), W::One());
    }
    StateId node(const std::string& name) {
        auto it = ids.find(name);
        if (it != ids.end()) return it->second;
        const StateId s = f.AddState();
        ids[name] = s;
        return s;
    }
    void edge(const std::string& from, const F& x, const std::string& to) { embed(f, x, node(from), node(to)); }
    F done() {
        fst::Connect(&f);
        return f;
    }
};

// A union of scans, each ending in a mark of its own (`firstExit` plus
// its index), as one deterministic, minimised graph added to `g`: a mark
// becomes a step that reads nothing towards `g`'s node `exitNode(k)`, so a
// character that may start several scans is read once. Returns the scan's
// start in `g`.
StateId scanWithExits(Graph& g, const F& scans, int firstExit, std::size_t exits,
                      const std::function<std::string(std::size_t)>& exitNode) {
    F dfa;
    fst::Determinize(scans, &dfa);
    fst::Minimize(&dfa);
    std::vector<StateId> at(static_cast<std::size_t>(dfa.NumStates()));
    for (auto& s : at) s = g.f.AddState();
    for (StateId q = 0; q < dfa.NumStates(); ++q)
        for (fst::ArcIterator<F> it(dfa, q); !it.Done(); it.Next()) {
            const Arc& a = it.Value();
            const int k = a.ilabel - firstExit;
            if (k >= 0 && k < static_cast<int>(exits))
                g.f.AddArc(at[static_cast<std::size_t>(q)], Arc(0, 0, W::One(), g.node(exitNode(static_cast<std::size_t>(k)))));
            else
                g.f.AddArc(at[static_cast<std::size_t>(q)], Arc(a.ilabel, a.olabel, a.weight, at[static_cast<std::size_t>(a.nextstate)]));
        }
    return at[static_cast<std::size_t>(dfa.Start())];
}

F vopen(const std::string& key) { return C({del(key), spaces(), del("{"), spaces()}); }
F vclose() { return C({opt(vflag()), spaces(), del("}"), spaces()}); }

struct Builder {
    const Lexicon L;
    const NumberReader& n;
    const std::string code;
    const std::string sp;
    F cardNumerals, fracNumerals;
    // The written forms of the time class, and what follows a day and white
    // space in a written date (a month's name, maybe a year), kept for the
    // spans and short dates read beside them.
    F timeForms, monthByName;
    ClassGrammars out;
    // The cue words before numbers (a cue and, without white space between
    // words, what may follow it), what each cue's path reads after it, and
    // at what cost. Read by one scan (cuesBeforeNumbers).
    struct CueBefore {
        F text, then;
        float weight;
    };
    std::vector<CueBefore> cuesBefore;

    Builder(const std::string& c, const NumberReader& reader)
        : L(lexicon(c)), n(reader), code(c), sp(L.sp) {
        cardNumerals = numeralsOf(n.cardinal);
        fracNumerals = numeralsOf(n.fraction);
    }

    // The numbers lo..hi written in any digits the language reads, copied
    // as ASCII digits.
    F nums(int lo, int hi, bool pad) { return readOnce(compose(plus(n.digit), numbersIn(lo, hi, pad))); }
    F native(const F& asciiDigits) { return readOnce(compose(plus(n.digit), asciiDigits)); }

    F words(int lo, int hi, bool pad, char g) {
        return numberTable(lo, hi, pad, [&](int k) { return smallWords(code, k, g); });
    }
    F negativeField() { return C({U({del("-"), del("\u2212")}), field("negative", ins("true"))}); }

    // ------------------------------------------------------------ addresses
    void electronic() {
        const F alnum = byteIf(isAlnum);
        const F label = C({plus(alnum), star(C({acc("-"), plus(alnum)}))});
        const F domain = C({label, plus(C({acc("."), label}))});
        const F local = C({alnum, star(byteIf([](int b) { return isAlnum(b) || b == '.' || b == '_' || b == '%' || b == '+' || b == '-'; }))});
        const F email = C({local, acc("@"), domain});
        const F pathChar = byteIf([](int b) { return isAlnum(b) || std::string("-_.~?=&%#+:;,!*'()").find(char(b)) != std::string::npos; });
        // A slash with nothing after it is the path's too ("…/2019/01/"): a
        // little cheaper than leaving it to the text that follows.
        const F path = plus(C({acc("/"), U({C({star(pathChar), alnum}), eps(-0.01f)})}));
        const F tld = anyOf({"com", "org", "net", "edu", "gov", "io", "ai", "app", "dev", "info", "de", "fr", "es", "in",
                             "jp", "cn", "uk", "ch", "at", "it", "eu", "us", "mx", "ar"});
        const F bare = C({label, star(C({acc("."), label})), acc("."), tld, opt(path)});
        const F url = U({C({U({acc("http://"), acc("https://"), acc("ftp://")}), domain, opt(path), opt(acc("/"))}),
                         C({acc("www."), domain, opt(path)})});
        out.tokens.push_back(block("electronic", field("address", optimizeEps(U({email, url, bare})))));

        const F digits = compose(plus(digitF()), n.fraction);
        std::vector<F> items{cost(plus(letterF()), 1), cost(digits, 1)};
        // A run a speaker cannot say as a word (no vowel: "bbc", "jd"), or
        // one in capitals ("IBM"), is spelled.
        auto spell = [&](const std::function<bool(int)>& isIt) {
            const F one = byteIf(isIt);
            return cost(C({one, star(C({ins(" "), one}))}), 0.6f);
        };
        if (!L.cjk) {
            items.push_back(spell([](int b) { return isLetter(b) && std::string("aeiouyAEIOUY").find(char(b)) == std::string::npos; }));
            items.push_back(spell(isUpper));
        }
        if (!L.cjk)
            for (const char* s : {"www", "http", "https"}) {
                std::string spelled;
                for (const char* p = s; *p; ++p) spelled += std::string(p == s ? "" : " ") + *p;
                items.push_back(cost(cross(s, spelled), 0.5f));
            }
        Rows symbols{{".", L.dot}, {"@", L.at}, {"/", L.slash}, {":", L.colon}, {"-", L.dash}, {"_", L.underscore}, {"+", L.plus}};
        items.push_back(cost(table(symbols), 1));
        items.push_back(cost(byteIf([](int b) { return std::string("?=&%#~;,!*'()").find(char(b)) != std::string::npos; }), 1));
        const F item = U(items);
        out.verbalizers.push_back(vblock("electronic", vfield("address", C({item, star(C({ins(sp), item}))}))));
    }

    // ------------------------------------------------------------ telephone numbers
    void telephone() {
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

    // A class's forms as one deterministic graph (in Spanish): a number's
    // digits are read once for all the forms that start with them, not
    // once per form.
    F oneGraph(F forms) { return code == "es" ? compact(std::move(forms)) : forms; }

    // ------------------------------------------------------------ money and measures
    F currencyWritten(const std::string& id, bool prefix) {
        std::map<std::string, std::vector<std::string>> signs{
            {"usd", {"$", "US$", "USD"}}, {"eur", {"€", "EUR"}}, {"gbp", {"£", "GBP"}}, {"jpy", {"JPY"}},
            {"inr", {"₹", "INR", "Rs.", "Rs", "रु."}}, {"cny", {"CNY", "RMB"}}, {"krw", {"₩", "KRW"}}, {"try", {"₺", "TRY", "TL"}},
            {"chf", {"CHF", "Fr."}}, {"zar", {"ZAR"}}, {"rub", {"₽", "RUB"}}, {"brl", {"R$", "BRL"}}, {"mxn", {"MX$", "MXN"}}};
        (code == "zh" ? signs["cny"] : signs["jpy"]).insert(signs[code == "zh" ? "cny" : "jpy"].end(), {"¥", "￥"});
        std::vector<F> forms;
        for (const auto& s : signs[id]) {
            const bool letters = isLetter(static_cast<unsigned char>(s[0]));
            if (prefix) forms.push_back(C({del(s), letters ? U({del(" "), del("\u00A0")}) : gap()}));
            else forms.push_back(C({gap(), del(s), wordEnd()}));
        }
        return U(forms);
    }

    // A price copied with a point before exactly two cents and a currency
    // after it ("2.50 Euro"): three digits after a point are thousands
    // ("2.500 Euro"), two are cents.
    F dottedPrice(const F& integer, const F& currencyAfter) {
        const F d = digitF();
        const F cents = C({del("."), field("fractional_part", U({C({nonzeroF(), d}), C({acc("0"), nonzeroF()})}))});
        // "0.45 Euro" says the cents alone, as "0,45 Euro" does.
        const F amount = U({C({integer, U({cents, del(".00")})}), cost(C({del("0"), cents}), -0.1f)});
        return C({amount, currencyAfter});
    }

    void moneyAndMeasure() {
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
        if (code == "es")
            for (auto& f : moneyByNames(minorAmount, plainAmount)) alone.push_back(std::move(f));
        out.tokens.push_back(block("money", oneGraph(U(alone))));

        // A glued "s" after a decade ("1990s", "80s") is its plural, not
        // seconds (see gluedSeconds); codes ("MP3s") are read by serials().
        const F spaced = U({del(" "), del("\u00A0"), del("\u202F")});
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
        std::vector<F> dash{del("-"), del("–")};
        if (L.cjk) for (const char* x : {"〜", "~", "～"}) dash.push_back(del(x));
        // "20-30 €" alike, and "€20-30": the currency goes with the second end.
        const F rangeStart = C({cardinalToken(cardNumerals), U(dash), nameToken(ins(L.to))});
        // The sign may be written at both ends: "€5-€10", "5€-10€"; after the
        // first end it says nothing, the second end's says the currency.
        std::vector<F> suffixSigns;
        for (const auto& [id, names] : L.currencies) suffixSigns.push_back(currencyWritten(id, false));
        const F signedStart = C({cardinalToken(cardNumerals), U(suffixSigns), U(dash), nameToken(ins(L.to))});
        // So may a unit: "5 kg-10 kg", "5kg-10kg".
        const F unitStart = C({cardinalToken(cardNumerals), U(unitsWritten), U(dash), nameToken(ins(L.to))});
        std::vector<F> ranges{C({U({rangeStart, signedStart}), U({token(block("measure", U(measures))), token(block("money", U(money)))})}),
                              C({unitStart, token(block("measure", U(measures)))})};
        for (const auto& [id, names] : L.currencies) {
            const F cur = field("currency_maj", ins(id));
            ranges.push_back(C({currencyWritten(id, true), rangeStart, opt(currencyWritten(id, true)), token(block("money", C({plainAmount, cur})))}));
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
            const F side = C({cardinalToken(few), opt(U(lengthsWritten))});
            const F length = token(block("measure", C({field("integer", few), opt(C({measureSep(), field("fractional", fracNumerals)})),
                                                       field("units", U(lengthNames)), preserveOrder()})));
            out.paths.push_back(cost(C({side, by, opt(C({side, by})), length}), kPathCost - 0.5f));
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
            const F groupSep = U({acc("."), acc(" "), acc("\u00A0"), acc("\u202F")});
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
        for (const auto& sc : scaleList) {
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
    F measureSep() { return L.decimalSep == "," ? U({del(","), cost(del("."), 0.5f)}) : del(L.decimalSep); }

    // "5s", "3,5s": seconds, but not after a decade ("1990s", "80s"; German
    // two-digit ones by the words around them, see germanSecondsOrDecades()).
    F gluedSeconds() {
        const F nonzero = byteIf([](int b) { return b >= '2' && b <= '9'; });
        const F decades = native(U({C({nonzero, acc("0")}), C({U({acc("1"), acc("2")}), digitF(), digitF(), acc("0")})}));
        return gluedSecondsOf(C({opt(negativeField()), U({field("integer", without(cardNumerals, decades)),
                                                           C({field("integer", cardNumerals), measureSep(), field("fractional", fracNumerals)})})}));
    }
    F gluedSecondsOf(const F& number) {
        return C({numberStart(), number, field("units", C({del("s"), wordEnd(), ins("s")})), preserveOrder()});
    }

    // German round two-digit numbers with a glued "s" ("30s", "80s") are
    // decades unless the words around them say seconds. Each of these paths
    // reads such numbers with the words that tell; where cues of both kinds
    // stand around a number, the nearer one wins. A cue inside a path costs
    // what the same word costs outside one, so paths differ only by how near
    // their cue stands (the extra costs below): an apostrophe, then a hyphen
    // compound, a noun right after, a word right before (an article before a
    // preposition), and a word one further away. Numbers joined by "und",
    // "oder", a comma, ... read alike. A word that goes before both readings
    // ("auf", "nur", "seit") is no cue by itself: a verb reaches over it, and
    // a noun of time right before it counts ("stell den Timer auf 30s").
    std::vector<F> germanSecondsOrDecades() {
        auto cues = [](const char* kind) { return cueWords("de", kind); };
        constexpr float kWord = 10, kMark = 1;  // a word and a mark outside paths
        auto word = [&](const F& forms) { return cost(nameToken(forms), kWord); };
        // Listed words as they read outside a path: an abbreviation spoken in
        // full ("ca." is "circa"), a word with its full stop as a word and a
        // mark, a phrase as its words ("steht auf").
        auto listed = [&](const std::vector<std::string>& spellings) {
            std::vector<std::string> dotted;
            std::map<int, std::vector<std::string>> plain;  // by the number of spaces
            Rows abbreviated;
            for (const auto& w : spellings) {
                auto a = std::find_if(L.abbreviations.begin(), L.abbreviations.end(), [&](const auto& r) { return r.first == w; });
                if (a != L.abbreviations.end()) abbreviated.push_back(*a);
                else if (w.back() == '.') dotted.push_back(w);
                else plain[static_cast<int>(std::count(w.begin(), w.end(), ' '))].push_back(w);
            }
            std::vector<F> forms;
            for (const auto& [spaces, words] : plain) forms.push_back(cost(word(anyOf(words)), spaces * kWord));
            if (!dotted.empty()) forms.push_back(cost(word(anyOf(dotted)), kMark));
            if (!abbreviated.empty()) forms.push_back(cost(nameToken(table(abbreviated)), kPathCost));
            return U(forms);
        };
        auto mark = [&](std::vector<std::string> marks) { return cost(nameToken(anyOf(marks)), kMark); };
        const F lower = germanLower(), upper = germanUpper();
        const F nounEnding = opt(anyOf({"s", "e", "n", "en", "er", "es"}));
        // A noun as listed or inflected, or a compound that ends in it ("Ladezeit").
        auto nouns = [&](const std::vector<std::string>& heads, bool compounds) {
            std::vector<F> forms{C({anyOf(germanSpellings(heads)), nounEnding})};
            if (compounds) {
                std::vector<std::string> tails;
                for (const auto& h : heads) tails.push_back(germanCase(h, false, false));
                forms.push_back(C({upper, star(lower), anyOf(tails), nounEnding}));
            }
            return optimizeEps(U(forms));
        };
        const std::vector<std::string> adjEndings{"e", "en", "er", "es", "em"};

        const F twoDigitDecade = C({byteIf([](int b) { return b >= '2' && b <= '9'; }), acc("0")});
        const F round = token(block("measure", gluedSecondsOf(field("integer", native(twoDigitDecade)))));
        // "45s", "2,5s": never a decade. Up to three digits on each side of
        // the mark: a run may start at every number of a text, and a shorter
        // reading gives up on long ones soon.
        const F few = repeat(digitF(), 1, 3);
        const F seconds = token(block("measure", gluedSecondsOf(C({field("integer", compose(without(few, twoDigitDecade), cardNumerals)),
                                                                    opt(C({measureSep(), field("fractional", compose(few, fracNumerals))}))}))));
        const F decade = token(block("date", C({field("decade", twoDigitDecade), del("s"), preserveOrder()})));
        const F sureDecade = token(block(
            "date", C({U({C({field("year", native(yearDigits())), field("suffix", cross("er", "er"))}),
                          C({field("year", native(C({nonzeroF(), digitF(), digitF(), acc("0")}))), field("suffix", cross("s", "er"))}),
                          C({field("decade", C({nonzeroF(), acc("0")})), del("er")})}),
                       preserveOrder()})));

        // Numbers joined by a word or a mark. Each path costs as much as the
        // plain number it reads, so one path over them all beats a split
        // into two, whatever their cues.
        const F joint = U({C({wsDel(), listed(germanSpellings(cues("joints"))), wsDel()}),
                           C({star(delByteIf(isAsciiSpace)), mark({",", "-", "–", "/"}), star(delByteIf(isAsciiSpace))}),
                           C({star(delByteIf(isAsciiSpace)), mark({","}), wsDel(), listed(germanSpellings(cues("order_joints"))), wsDel()})});
        auto run = [&](const F& member) { return C({member, star(C({joint, member}))}); };
        // A run with at least one member of the kind `sure`.
        auto joinedTo = [&](const F& member, const F& sure) {
            const F any = U({member, sure});
            return U({C({sure, plus(C({joint, any}))}), C({plus(C({member, joint})), sure, star(C({joint, any}))})});
        };
        const F secRun = run(U({round, seconds}));
        const F decRun = run(U({decade, sureDecade}));

        // Seconds.
        auto spelled = [&](const char* kind) { return germanSpellings(cues(kind)); };
        std::vector<std::string> timeHeads = cues("seconds_nouns");
        for (const auto& w : cues("time_words")) timeHeads.push_back(w);
        const F timeNouns = nouns(timeHeads, true);
        const F strictTimeNouns = nouns(cues("seconds_nouns"), true);  // not "Zeit für 80s"
        const F labels = nouns(cues("seconds_labels"), false);
        // After the number: the nouns of time and their compounds, the listed
        // labels, and weaker than an article the bare time words.
        const F afterNouns = U({strictTimeNouns, labels});
        // Nouns of time whose clause a word of both readings may end: the
        // nouns of time and clocks with their compounds (a clock only as the
        // subject or object: "rund um die Uhr nur 80s"), and the labels; "Zeit" itself
        // only as the object of a verb of setting ("stell die Zeit auf 60s",
        // but "Zeit für 80s", "die Zeit ist reif für 80s", "Jugendzeit").
        std::vector<std::string> clockHeads = cues("seconds_nouns");
        for (const auto& w : cues("clock_nouns")) clockHeads.push_back(w);
        const F clockNouns = nouns(clockHeads, true);
        const F heldTime = U({clockNouns, labels});
        const F settingVerbs = anyOf(germanSpellings(cues("setting_verb_stems"), {"", "e", "st", "t", "en", "te", "test", "ten", "tet"}));
        std::vector<std::string> before = spelled("seconds_before");
        for (const auto& w : germanSpellings(cues("seconds_adjectives"), adjEndings)) before.push_back(w);
        const F verbs = anyOf(spelled("seconds_verbs"));
        for (const auto& w : spelled("seconds_verbs")) before.push_back(w);
        std::vector<std::string> both = spelled("both_before");
        for (const auto& w : germanSpellings(cues("both_adjectives"), adjEndings)) both.push_back(w);
        const F secCompound = U({afterNouns, nouns(cues("seconds_compound"), false)});
        // Decades.
        const F articles = anyOf(spelled("decade_before"));
        const F eraAdjectives = anyOf(germanSpellings(cues("decade_adjectives"), adjEndings));
        const F anyAdjective = without(C({lower, lower, plus(lower), acc("en")}), anyOf(before));
        const F letterWord = C({U({lower, upper}), star(byteIf([](int b) { return !isAsciiSpace(b) && !isAsciiPunct(b); }))});
        const F decadeNouns = nouns(cues("decade_after"), true);
        std::vector<std::string> decadeVerbs = germanSpellings(cues("decade_verb_stems"), {"", "e", "st", "t", "en", "n", "te", "ten", "et"});
        for (const auto& w : spelled("decade_verbs")) decadeVerbs.push_back(w);

        // Words by kind. German writes nouns with a capital: any capitalised
        // word before a colon or the number, but a decade's nouns and the
        // listed words that start a sentence, labels a measure. A
        // lowercase word that is none of the listed words is a verb where a
        // subject stands before it, or where it ends as a verb does (-t, -te,
        // -ten).
        std::vector<std::string> listedWords = spelled("plain_words");
        for (const char* kind : {"verb_barriers", "both_before", "both_verbs", "joints", "order_joints", "subject_articles", "noun_articles"})
            for (const auto& w : spelled(kind)) listedWords.push_back(w);
        for (const char* kind : {"decade_before", "decade_adjectives"})
            for (const auto& w : germanSpellings(cues(kind), {"", "e", "en", "er", "es", "em"})) listedWords.push_back(w);
        for (const auto& w : before) listedWords.push_back(w);
        for (const auto& w : both) listedWords.push_back(w);
        for (const auto& w : spelled("both_adjectives")) listedWords.push_back(w);
        for (const auto& w : decadeVerbs) listedWords.push_back(w);
        const F notListed = anyOf(listedWords);
        const F measureLabel = without(C({upper, star(U({lower, upper}))}), U({decadeNouns, notListed}));
        const F lowerWord = without(C({lower, plus(lower)}), notListed);
        // (Not "-ste", "-sten": a superlative, "am liebsten".)
        const F verbShaped = compose(lowerWord, without(C({lower, lower, star(lower), U({acc("t"), acc("te"), acc("ten")})}),
                                                        C({star(lower), U({acc("ste"), acc("sten")})})));
        // A subject that starts its sentence: a pronoun, or an article and a noun.
        auto starting = [](const std::vector<std::string>& words) {
            std::vector<std::string> out;
            for (const auto& w : words) {
                out.push_back(germanCase(w, true, false));
                out.push_back(germanCase(w, true, true));
            }
            return out;
        };
        const F subject = U({word(anyOf(starting(cues("subjects")))),
                             C({word(anyOf(starting(cues("subject_articles")))), wsDel(), word(C({upper, plus(lower)}))})});
        // Over one word a verb reaches, or over two that go with both
        // readings ("nur noch"), but not over a preposition that links it to
        // something else ("erinnert an 80s").
        const F between = U({word(without(letterWord, anyOf(spelled("verb_barriers")))), C({listed(both), wsDel(), listed(both)})});
        // A noun of time as the subject or object of a clause, a verb, maybe
        // one word more, then words of both readings: nearer than a phrase of
        // liking ("der Timer steht auf 30s", but "ich stehe auf 80s").
        const F bothWords = C({listed(both), wsDel(), opt(C({listed(both), wsDel()}))});
        const F maybeWord = opt(C({word(without(C({lower, plus(lower)}), anyOf(spelled("verb_barriers")))), wsDel()}));
        const F timeSubject = C({word(anyOf(starting(cues("subject_articles")))), wsDel(), word(heldTime), wsDel()});
        const F timeObject = C({word(settingVerbs), wsDel(), word(anyOf(spelled("noun_articles"))), wsDel(),
                                word(U({heldTime, nouns(cues("time_words"), false)})), wsDel()});
        // Its verb is none of taste ("der Wecker spielt nur 80s").
        const F timeVerb = word(without(C({lower, plus(lower)}), anyOf(decadeVerbs)));

        // The cues before and after a run share one copy of it. The cues
        // of a side are one deterministic graph, so that a word that may
        // start several of them is read once.
        const F secondsBefore = compact(U({cost(C({listed(before), wsDel()}), -0.2f),
                                   cost(C({word(U({measureLabel, labels})), mark({":"}), star(delByteIf(isAsciiSpace))}), -0.2f),  // "Latenz: 30s"
                                   cost(C({word(U({timeNouns, labels})), wsDel()}), -0.2f),                           // "Belichtungszeit 30s"
                                   cost(C({word(measureLabel), wsDel()}), -0.15f),                                    // "Latenz 30s"
                                   cost(C({word(strictTimeNouns), wsDel(), listed(both), wsDel()}), -0.2f),                 // "den Timer auf 30s"
                                   cost(C({timeSubject, timeVerb, wsDel(), maybeWord, bothWords}), -0.25f),  // "Die Uhr steht auf 20s"
                                   cost(C({timeObject, maybeWord, bothWords}), -0.25f),                                      // "stell die Zeit auf 60s"
                                   cost(C({word(anyOf(spelled("noun_articles"))), wsDel(), word(without(C({upper, plus(lower)}), decadeNouns)),
                                           wsDel()}),
                                        -0.2f),                                                                       // "gib dem Server 20s"
                                   cost(C({subject, wsDel(), word(U({lowerWord, anyOf(spelled("both_verbs"))})), wsDel()}), -0.2f),  // "er stand 30s"
                                   cost(C({word(verbShaped), wsDel()}), -0.15f),                                      // "vibriert 30s"
                                   cost(C({word(verbs), wsDel(), word(anyWord()), wsDel()}), -0.1f),                 // "dauert jetzt 30s"
                                   cost(C({subject, wsDel(), word(U({lowerWord, anyOf(spelled("both_verbs"))})), wsDel(), between,
                                           wsDel()}),
                                        -0.1f),                                                                       // "das Handy vibriert nur 30s"
                                   cost(C({word(verbShaped), wsDel(), word(anyOf(spelled("subjects"))), wsDel()}), -0.1f),  // "dann piepte es 20s"
                                   cost(C({word(verbs), wsDel(), word(anyOf(germanSpellings(cues("seconds_verb_approximations")))),
                                           wsDel()}),
                                        -0.35f)}));  // "dauert so 30s": nearer than "so" alone
        const F secondsAfter = U({cost(C({wsDel(), listed(germanSpellings(cues("seconds_after")))}), -0.25f),
                                  cost(C({wsDel(), word(afterNouns)}), -0.4f),
                                  cost(C({wsDel(), word(anyOf(spelled("time_words")))}), -0.25f),  // "30s Zeit", not "die 80s Zeit"
                                  cost(C({mark({"-"}), word(secCompound)}), -0.5f)});               // "30s-Timeout"
        const F decadeBefore = compact(U({cost(C({word(U({articles, eraAdjectives})), wsDel()}), -0.3f),
                                  cost(C({word(articles), wsDel(), word(anyAdjective), wsDel()}), -0.3f),  // "die wilden 80s"
                                  cost(C({listed(decadeVerbs), wsDel()}), -0.2f),                          // "steht auf 80s"
                                  cost(C({word(anyOf(decadeVerbs)), wsDel(), word(anyWord()), wsDel()}), -0.1f),  // "hört noch 80s"
                                  cost(mark({"'", "’", "‘"}), -0.6f)}));                                   // "'80s"
        const F decadeAfter = U({cost(C({wsDel(), word(decadeNouns)}), -0.4f),
                                 cost(C({mark({"-"}), word(without(letterWord, secCompound))}), -0.5f)});  // "80s-Hits"
        // The paths that start at the words before the number are one
        // deterministic graph, and so are those that start at the number:
        // each may start at every word or number of a text, and what they
        // share (a word, a number's digits) is read once for all of them.
        return {
            compact(U({C({secondsBefore, secRun}), C({decadeBefore, decRun})})),
            compact(U({C({secRun, secondsAfter}),
                       cost(joinedTo(round, seconds), -0.25f),  // "22s und 60s"
                       C({decRun, decadeAfter}),
                       cost(joinedTo(decade, sureDecade), -0.25f)})),  // "1970s und 80s"
        };
    }

    struct Scale {
        std::string id;
        std::vector<std::string> written;
        std::string one, many;
        char g = 'm';
        std::string alone;  // said for a bare 1 where the language drops it ("mil", not "un mil")
    };
    // Letters written for the scales in prices and figures ("$1.5M", "€80K",
    // "$2B") are here with the words.
    std::vector<Scale> scales() const {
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
                    {"M6", {"मिलियन", "million", "M", "Mio."}, "मिलियन", "मिलियन"},
                    {"B9", {"बिलियन", "billion", "B", "bn"}, "बिलियन", "बिलियन"}};
        if (code == "ja") return {{"W4", {"万"}, "万", "万"}, {"O8", {"億"}, "億", "億"}, {"T12", {"兆"}, "兆", "兆"}};
        if (code == "zh") return {{"W4", {"万"}, "万", "万"}, {"Y8", {"亿"}, "亿", "亿"}};
        return {};
    }

    // Japanese and Mandarin count in 万 and 億: an amount with a scale
    // letter ("$1.5M", "$80K", "$2B") is the whole number, its digits
    // shifted, read as any amount ("百五十万ドル").
    F shiftedByScaleLetter() {
        const F d = digitF();
        std::vector<F> forms;
        for (const auto& [letters, zeros] : std::vector<std::pair<std::vector<std::string>, int>>{
                 {{"K", "k"}, 3}, {{"M", "Mio.", "mn"}, 6}, {{"B", "bn"}, 9}}) {
            std::vector<F> w;
            for (const auto& l : letters) w.push_back(del(l));
            for (int f = 0; f <= zeros; ++f) {
                const F part = f ? C({U({del("."), del(",")}), repeat(d, f, f)}) : eps();
                forms.push_back(C({nonzeroF(), repeat(d, 0, 2), part, ins(std::string(static_cast<std::size_t>(zeros - f), '0')), U(w), wordEnd()}));
            }
        }
        return field("integer_part", compact(U(forms)));
    }

    // Where "$" is the peso's sign too ("$35 pesos"), the currency's name
    // after the amount names the currency and is said once; and cents
    // are written with their sign ("99¢").
    std::vector<F> moneyByNames(const F& minorAmount, const F& plainAmount) {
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
    F namesAfterAmount() {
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

    // ------------------------------------------------------------ times
    // The hours' sign after a clock time or a span of hours ("14:30 h").
    F hourMark() {
        std::vector<F> w{del("h")};
        if (code == "es")
            for (const char* x : {"horas", "hs", "hrs"}) w.push_back(del(x));
        return C({gap(), U(w), wordEnd()});
    }

    // Where the part of the day is written before a marked time ("सुबह
    // 6:45 AM"), it is said once: the word as written, the time without it.
    void hindiDayPartWritten(const F& minutes) {
        constexpr float kWord = 10;
        const F am = U({del("AM"), del("am"), del("A.M."), del("a.m.")}), pm = U({del("PM"), del("pm"), del("P.M."), del("p.m.")});
        auto marked = [&](const F& written) {
            return token(block("time", C({field("hours", nums(1, 12, true)), opt(C({del(":"), minutes})), gap(), written, wordEnd(), preserveOrder()})));
        };
        auto part = [&](const std::vector<std::string>& words) { return C({cost(nameToken(anyOf(words)), kWord), wsDel()}); };
        out.paths.push_back(cost(U({C({part({"सुबह", "प्रातः", "रात", "तड़के"}), marked(am)}), C({part({"दोपहर", "शाम", "रात", "सायं"}), marked(pm)})}),
                                 kPathCost - 0.2f));
    }

    void time() {
        const F hours = field("hours", nums(0, 24, true));
        const F sixty = C({byteIf([](int b) { return b >= '0' && b <= '5'; }), digitF()});
        const F mm = field("minutes", native(sixty));
        const F ss = C({del(":"), field("seconds", native(sixty))});
        std::vector<F> forms{C({hours, del(":"), mm, opt(ss)})};
        if (code == "de") {
            const F uhr = C({gap(), del("Uhr"), wordEnd()});
            forms = {C({hours, del(":"), mm, opt(ss), opt(uhr)}), C({hours, del("."), mm, uhr}), C({hours, uhr}),
                     C({hours, del(":"), mm, hourMark()})};
            // One deterministic graph: the forms start alike at every
            // number of a text, and their hours are read once.
            forms = {compact(U(forms))};
        } else if (code == "fr") {
            const F h = C({gap(), del("h"), wordEnd(), gap()});
            forms.push_back(C({hours, h, opt(mm)}));
        } else if (code == "es") {
            // The twelve-hour clock: "3 p. m.", "10:30 a.m.".
            auto marks = [](const char* x) {
                std::vector<F> w;
                for (const std::string& s : {std::string(x) + ". m.", std::string(x) + ".m.", std::string(x) + ". m", std::string(x) + ".m", std::string(x) + "m"})
                    w.push_back(del(s));
                return U(w);
            };
            const F suffix = C({field("suffix", U({C({marks("a"), ins("am")}), C({marks("p"), ins("pm")})})), wordEnd()});
            forms.push_back(C({field("hours", nums(1, 12, true)), opt(C({del(":"), mm})), gap(), suffix}));
            // The 24-hour clock with its hours said ("21:45 h", "20.00 horas").
            const F horas = C({field("suffix", ins("h"))});
            forms.push_back(C({hours, U({del(":"), del(".")}), mm, hourMark(), horas}));
            // "a las 5 a. m. Luego": the last full stop is the sentence's. Only
            // where the marks are spaced: after "a.m." the stop would be
            // respaced as the first one, whose neighbours "mañana" repeats.
            const F stopped = C({field("suffix", U({C({del("a. m"), ins("am")}), C({del("p. m"), ins("pm")})})), wordEnd()});
            out.paths.push_back(cost(C({token(block("time", C({field("hours", nums(1, 12, true)), opt(C({del(":"), mm})), gap(), stopped, preserveOrder()}))),
                                        nameToken(acc(".")), sentenceEnd()}),
                                     kPathCost - 0.1f));
        } else if (code == "hi") {
            // "8:15 बजे": the clock word the reading says already.
            forms.push_back(C({hours, del(":"), mm, opt(ss), wsDel(), del("बजे")}));
            // A quarter past, half past or a quarter to before बजे keeps it
            // ("7:30 बजे" is साढ़े सात बजे).
            forms.push_back(cost(C({field("hours", nums(1, 12, true)), del(":"), field("minutes", U({acc("15"), acc("30"), acc("45")})), wsDel(),
                                    del("बजे"), field("suffix", ins("baje"))}),
                                 -0.05f));
            // The twelve-hour clock: the part of the day goes first ("शाम छह बजकर…").
            std::vector<F> marked;
            for (const auto& [lo, hi, pm, said] : std::vector<std::tuple<int, int, bool, const char*>>{
                     {4, 11, false, "सुबह"}, {12, 12, false, "रात"}, {1, 3, false, "रात"},
                     {12, 12, true, "दोपहर"}, {1, 3, true, "दोपहर"}, {4, 7, true, "शाम"}, {8, 11, true, "रात"}}) {
                const F written = pm ? U({del("PM"), del("pm"), del("P.M."), del("p.m.")}) : U({del("AM"), del("am"), del("A.M."), del("a.m.")});
                marked.push_back(C({field("daypart", ins(said)), field("hours", nums(lo, hi, true)), opt(C({del(":"), mm})), gap(), written, wordEnd()}));
            }
            forms.push_back(compact(U(marked)));
            hindiDayPartWritten(mm);
        }
        timeForms = C({U(forms), preserveOrder()});
        out.tokens.push_back(block("time", oneGraph(timeForms)));

        // Hours and minutes as each language says them.
        auto hourWords = [&](char g) { return words(0, 24, true, g); };
        const F minuteWords = words(1, 59, true, 'x');
        F body;
        const F zeroMinutes = vfield("minutes", del("00"));
        if (code == "de") {
            const F secs = vfield("seconds", U({del("00"), C({ins(" und "), words(1, 59, true, 'f'), ins(" Sekunden")})}));
            body = C({vfield("hours", U({cross("1", "ein"), cross("01", "ein"), cost(hourWords('x'), 0.1f)})), ins(" Uhr"),
                      opt(U({zeroMinutes, C({ins(" "), vfield("minutes", minuteWords)})})), opt(secs)});
            // A time read as a span of hours and minutes ("1:45 h" after "Laufzeit").
            const F hoursSaid = U({cross("1", "eine Stunde"), cross("01", "eine Stunde"), cost(C({words(0, 24, true, 'f'), ins(" Stunden")}), 0.1f)});
            const F minutesSaid = U({cross("01", "eine Minute"), cost(C({words(1, 59, true, 'f'), ins(" Minuten")}), 0.1f)});
            body = U({body, C({vfield("hours", hoursSaid), U({zeroMinutes, C({ins(" und "), vfield("minutes", minutesSaid)})}),
                               vfield("suffix", del("span"))})});
        } else if (code == "es") {
            const F hour = words(0, 24, true, 'f');
            const F mins = U({C({zeroMinutes, ins(" en punto")}), C({vfield("minutes", cross("15", "")), ins(" y cuarto")}),
                              C({vfield("minutes", cross("30", "")), ins(" y media")}),
                              cost(C({ins(" y "), vfield("minutes", minuteWords)}), 0.1f)});
            const F secs = vfield("seconds", U({del("00"), C({ins(" y "), words(1, 59, true, 'm'), ins(" segundos")})}));
            // With a.m. or p.m., the part of the day instead of "en punto".
            const F plainMins = U({zeroMinutes, C({vfield("minutes", cross("15", "")), ins(" y cuarto")}),
                                   C({vfield("minutes", cross("30", "")), ins(" y media")}),
                                   cost(C({ins(" y "), vfield("minutes", minuteWords)}), 0.1f)});
            std::vector<F> parts;
            for (const auto& [lo, hi, mark, said] : std::vector<std::tuple<int, int, const char*, const char*>>{
                     {1, 11, "am", " de la mañana"}, {12, 12, "am", " de la noche"}, {12, 12, "pm", " del mediodía"},
                     {1, 7, "pm", " de la tarde"}, {8, 11, "pm", " de la noche"}})
                parts.push_back(C({vfield("hours", words(lo, hi, true, 'f')), opt(plainMins), vfield("suffix", cross(mark, said))}));
            // With "h" or "horas" the hours are said as such ("veintiuna horas y cuarenta y cinco minutos").
            const F hoursSaid = U({cross("1", "una hora"), cross("01", "una hora"), cost(C({hour, ins(" horas")}), 0.1f)});
            const F minutesSaid = U({cross("01", "un minuto"), cost(C({words(1, 59, true, 'm'), ins(" minutos")}), 0.1f)});
            const F inHours = C({vfield("hours", hoursSaid), opt(U({zeroMinutes, C({ins(" y "), vfield("minutes", minutesSaid)})})),
                                 vfield("suffix", del("h"))});
            body = U({C({vfield("hours", hour), opt(mins), opt(secs)}), U(parts), inHours});
        } else if (code == "fr") {
            const F hour = U({C({U({del("1"), del("01")}), ins("une heure")}), C({U({del("0"), del("00")}), ins("zéro heure")}),
                              cost(C({words(2, 24, true, 'f'), ins(" heures")}), 0.1f)});
            const F secs = vfield("seconds", U({del("00"), C({ins(" et "), words(1, 59, true, 'f'), ins(" secondes")})}));
            body = C({vfield("hours", hour), opt(U({zeroMinutes, C({ins(" "), vfield("minutes", minuteWords)})})), opt(secs)});
        } else if (code == "hi") {
            const F secs = vfield("seconds", U({del("00"), C({ins(" "), words(1, 59, true, 'x'), ins(" सेकंड")})}));
            // The zero hour is twelve at night.
            auto hourWords = [&](char) -> F { return U({cross("0", "बारह"), cross("00", "बारह"), words(1, 24, true, 'x')}); };
            body = U({C({vfield("hours", hourWords('x')), U({C({zeroMinutes, ins(" बजे")}), C({ins(" बजकर "), vfield("minutes", minuteWords), ins(" मिनट")})}), opt(secs)}),
                      C({vfield("hours", hourWords('x')), ins(" बजे")})});
            body = U({body, hindiQuarters()});
            body = C({opt(C({vfield("daypart", copyText()), ins(" ")})), body});
        } else if (code == "ja") {
            const F secs = vfield("seconds", U({del("00"), C({words(1, 59, true, 'x'), ins("秒")})}));
            body = C({vfield("hours", hourWords('x')), ins("時"), opt(U({zeroMinutes, C({vfield("minutes", minuteWords), ins("分")})})), opt(secs)});
            // A span: "一時間四十五分".
            body = U({body, C({U({C({vfield("hours", words(1, 24, true, 'x')), ins("時間"), U({zeroMinutes, C({vfield("minutes", minuteWords), ins("分")})})}),
                                  C({vfield("hours", U({del("0"), del("00")})), vfield("minutes", minuteWords), ins("分")})}),
                               vfield("suffix", del("span"))})});
        } else {
            Rows zhMinutes;
            for (int m = 1; m < 60; ++m) zhMinutes.emplace_back(num(m, true), (m < 10 ? "零" : "") + cjkWords(m, true) + "分");
            const F hour = U({C({U({del("2"), del("02")}), ins("两")}), cost(hourWords('x'), 0.1f)});
            const F secs = vfield("seconds", U({del("00"), C({words(1, 59, true, 'x'), ins("秒")})}));
            body = C({vfield("hours", hour), ins("点"), opt(U({zeroMinutes, vfield("minutes", table(zhMinutes))})), opt(secs)});
            // A span: "一小时四十五分钟", "两小时".
            body = U({body, C({U({C({vfield("hours", U({C({U({del("2"), del("02")}), ins("两")}), cost(words(1, 24, true, 'x'), 0.1f)})), ins("小时"), U({zeroMinutes, C({vfield("minutes", minuteWords), ins("分钟")})})}),
                                  C({vfield("hours", U({del("0"), del("00")})), vfield("minutes", minuteWords), ins("分钟")})}),
                               vfield("suffix", del("span"))})});
        }
        out.verbalizers.push_back(vblock("time", C({body, vflag()})));
    }

    // Hours with a quarter past, half past or a quarter to, and बजे:
    // "सवा सात", "साढ़े सात" (one and two: "डेढ़", "ढाई"), "पौने आठ".
    F hindiQuarters() {
        std::vector<F> said;
        for (int h = 1; h <= 12; ++h) {
            const std::string hour = smallWords(code, h, 'x'), next = smallWords(code, h % 12 + 1, 'x');
            const std::string half = h == 1 ? "डेढ़" : h == 2 ? "ढाई" : "साढ़े " + hour;
            for (const auto& [minutes, words] : std::vector<std::pair<std::string, std::string>>{
                     {"15", "सवा " + hour}, {"30", half}, {"45", "पौने " + next}})
                said.push_back(C({vfield("hours", h < 10 ? U({del(num(h)), del(num(h, true))}) : del(num(h))), vfield("minutes", C({del(minutes), ins(words)})),
                                  ins(" बजे"), vfield("suffix", del("baje"))}));
        }
        return U(said);
    }

    // ------------------------------------------------------------ dates
    // A year as a date of its own, read as the language reads years.
    F yearDigits() { return C({nonzeroF(), digitF(), digitF(), digitF()}); }
    F yearToken() {
        return token(block("date", C({field("year", native(yearDigits())), preserveOrder()})));
    }
    // A range of years running upwards; the second may be written with its
    // last two digits only ("1990-95").
    // Both ends go in one field, so that little output lies between the
    // ends while the check holds the first one's digits.
    F yearRange() {
        const F four = native(yearDigits());
        const F dash = U({cross("-", "-"), cross("–", "-"), cross(" - ", "-"), cross(" – ", "-")});
        const F range = token(block("date", C({field("years", C({four, dash, U({four, native(C({digitF(), digitF()}))})})), preserveOrder()})));
        return compose(nativeYears(U({acc("-"), acc("–"), acc(" - "), acc(" – ")})), range);
    }
    F yearOrRange() { return U({yearToken(), yearRange()}); }
    // Two years in either order and however far apart, read as years: after
    // the words that bring in years ("सन् 1526-1857").
    F yearPair() {
        const F four = native(yearDigits());
        const F dash = U({cross("-", "-"), cross("–", "-")});
        return token(block("date", C({field("years", C({four, dash, four})), preserveOrder()})));
    }
    // ascendingYears over the digits the language reads ("१९९०-१९९५").
    F nativeYears(const F& joint) {
        // Every character but a digit is kept; a digit of any script becomes
        // ASCII, so a year is never followed by a digit of another script.
        const F cont = byteIf([](int b) { return b >= 0x80 && b <= 0xBF; });
        const F any = optimizeEps(U({byteIf([](int b) { return b < 0x80; }), C({byteIf([](int b) { return b >= 0xC2 && b <= 0xDF; }), cont}),
                                     C({byteIf([](int b) { return b >= 0xE0 && b <= 0xEF; }), cont, cont}),
                                     C({byteIf([](int b) { return b >= 0xF0 && b <= 0xF4; }), cont, cont, cont})}));
        const F toAscii = star(U({n.digit, without(any, n.digit)}));
        F a = compose(toAscii, ascendingYears(joint));
        fst::Project(&a, fst::ProjectType::INPUT);
        return optimizeEps(a);
    }
    // A range of two numbers: the cardinals with the range word between.
    F numberRange() {
        std::vector<F> dash{del("-"), del("–")};
        if (L.cjk) for (const char* s : {"〜", "~", "～", "－"}) dash.push_back(del(s));
        return C({cardinalToken(cardNumerals), U(dash), nameToken(ins(L.to)), cardinalToken(cardNumerals)});
    }

    F yearWords() {
        const F four = yearDigits();
        const F plainYear = compose(four, n.cardinal);
        if (code == "de" || code == "hi") {
            // 1100..1999 as hundreds: "neunzehnhundertvierundneunzig", "उन्नीस सौ चौरानबे".
            Rows rows;
            for (int c = 11; c <= 19; ++c)
                for (int y = 0; y < 100; ++y) {
                    std::string w = code == "de" ? germanWords(c, false) + "hundert" + (y ? germanWords(y, true) : "")
                                                 : hindiWords(c) + " सौ" + (y ? " " + hindiWords(y) : "");
                    rows.emplace_back(std::to_string(c * 100 + y), w);
                }
            return U({table(rows), cost(plainYear, 0.1f)});
        }
        if (code == "zh") return compose(four, n.fraction);
        return plainYear;
    }

    // ------------------------------------------------------------ counts of years
    // Whether a range of four-digit numbers before 年 counts years
    // ("有1200-1500年的历史") or names them ("明朝（1368-1644年）") is told
    // by the words around it and by the numbers themselves. A word of one
    // reading decides: after 年 (it reads the 年 itself) over one before the
    // numbers; on each side a longer word wins over a shorter one inside it
    // ("不少于" over "于"). A word that goes with both readings ("有",
    // "超过", "的历史") takes the numbers' shape: far apart, descending or
    // past any calendar, a count; close rising years, years.
    // Where nothing tells, the rules without them read the range.
    F yearsByCues(const F& calendar) {
        const F cont = byteIf([](int b) { return b >= 0x80 && b <= 0xBF; });
        const F cjkChar = without(C({byteIf([](int b) { return b >= 0xE0 && b <= 0xEF; }), cont, cont}),
                                  C({acc("\xEF\xBC"), byteIf([](int b) { return b >= 0x90 && b <= 0x99; })}));
        // What a run of text between numbers holds: no digit, Latin letter or double quote.
        const F textChar = U({cjkChar, byteIf([](int b) { return b < 0x80 && !isAsciiDigit(b) && !isLetter(b) && b != '"'; })});
        const F text = star(textChar);
        // The words of a kind. A verb of lasting or living counts years with
        // an aspect after it ("持续了", "生活过") or a modal before it ("可以活").
        auto words = [&](const std::string& kind) {
            std::vector<std::string> w = cueWords(code, kind);
            if (kind == "count_before")
                for (const auto& v : cueWords(code, "lasting_verbs")) {
                    for (const auto& a : cueWords(code, "aspects")) w.push_back(v + a);
                    for (const auto& m : cueWords(code, "modals")) w.push_back(m + v);
                }
            return w;
        };
        // Texts ending (before) or beginning (after) with a word of `kind`
        // but not with a longer word of another of `kinds` that holds it:
        // a word, and a text next to it that does not make the longer one.
        auto cue = [&](const std::vector<std::string>& kinds, const std::string& kind, bool before) {
            std::vector<F> forms;
            std::vector<std::string> alone;  // words no longer one holds
            const std::vector<std::string> own = words(kind);
            for (const auto& m : std::set<std::string>(own.begin(), own.end())) {
                std::vector<std::string> rest;  // what the longer words hold beside m
                for (const auto& k : kinds)
                    if (k != kind)
                        for (const auto& w : words(k))
                            if (w.size() > m.size() && before && w.compare(w.size() - m.size(), m.size(), m) == 0)
                                rest.push_back(w.substr(0, w.size() - m.size()));
                            else if (w.size() > m.size() && !before && w.rfind(m, 0) == 0)
                                rest.push_back(w.substr(m.size()));
                if (rest.empty()) {
                    alone.push_back(m);
                    continue;
                }
                const F next = without(text, before ? C({text, anyOf(rest)}) : C({anyOf(rest), text}));
                forms.push_back(before ? C({next, acc(m)}) : C({acc(m), next}));
            }
            if (!alone.empty()) forms.push_back(before ? C({text, anyOf(alone)}) : C({anyOf(alone), text}));
            return optimizeEps(U(forms));
        };
        const std::vector<std::string> beforeKinds{"count_before", "both_before", "aspect_before", "calendar_before", "plain_before"};
        const std::vector<std::string> afterKinds{"count_after", "ago_after", "both_after", "clause_after", "calendar_after", "plain_after"};
        auto after = [&](const std::string& kind) { return cue(afterKinds, kind, false); };

        // The range as two amounts: "一千二百到一千五百", "三千四百年到三千九百".
        std::vector<std::string> dashes{"-", "–", "〜", "~", "～", "－"};
        std::vector<F> dashIn, dashOut;
        for (const auto& x : dashes) {
            dashIn.push_back(acc(x));
            dashOut.push_back(del(x));
        }
        const F joints = U({U(dashIn), acc("到"), acc("至")});
        const F pairText = C({yearDigits(), opt(acc("年")), joints, yearDigits()});
        const F close = numeralsOf(compose(pairText, ascendingYears(C({opt(acc("年")), joints}))));
        const F amounts = C({cardinalToken(yearDigits()), opt(nameToken(acc("年"))),
                             U({C({U(dashOut), nameToken(ins(L.to))}), nameToken(acc("到")), nameToken(acc("至"))}), cardinalToken(yearDigits())});
        // Amounts unless the two are close years ("1990-1995").
        const F farAmounts = compact(compose(numeralsOf(without(pairText, close)), amounts));
        auto nian = [&](const F& rest) { return nameToken(C({acc("年"), rest})); };
        // A month by its number: "2019-2020年3月".
        const F month = C({cardinalToken(nums(1, 12, false)), nameToken(C({anyOf(cueWords(code, "month_counter")), text}))});
        const F anyAfter = opt(nameToken(plus(textChar)));

        // The text before the numbers is read once for every kind: one
        // deterministic loop, left where its end makes a kind (or any text)
        // towards that kind's node. Each exit reads a mark of its own,
        // outside the byte labels, which becomes the way to the node.
        std::vector<std::string> exits{"any"};
        exits.insert(exits.end(), beforeKinds.begin(), beforeKinds.end());
        constexpr int kFirstExit = 300;
        std::vector<F> marked{C({plus(textChar), markKept(kFirstExit)})};
        for (std::size_t k = 1; k < exits.size(); ++k)
            marked.push_back(C({cue(beforeKinds, exits[k], true), markKept(kFirstExit + static_cast<int>(k))}));
        Graph g;
        const StateId scan = scanWithExits(g, optimizeEps(U(marked)), kFirstExit, exits.size(),
                                           [&](std::size_t k) { return exits[k] + "/"; });
        embed(g.f, ins("tokens { name: \""), g.node("start"), scan);
        // The readings after the text, from each kind's node on.
        Graph r;
        // A calendar word after 年, then a count word after it (前 and the
        // like only for far amounts), then a calendar word before the
        // numbers, then a count word before them; then a word of both
        // readings by the numbers' shape; a word that holds a cue but tells
        // nothing reads as if none were there.
        r.edge("any", calendar, "any years");
        r.edge("any years", cost(U({nameToken(after("calendar_after")), month}), -0.9f), "end");
        r.edge("any years", cost(nameToken(after("plain_after")), -0.55f), "end");
        r.edge("any", cost(U({C({amounts, nian(after("count_after"))}), C({farAmounts, nian(after("ago_after"))})}), -0.8f), "end");
        r.edge("calendar_before", eps(-0.7f), "years");
        r.edge("plain_before", eps(-0.55f), "years");
        r.edge("years", C({calendar, anyAfter}), "end");
        r.edge("count_before", cost(C({amounts, nian(text)}), -0.6f), "end");
        // An aspect after any verb counts where the clause ends after 年
        // ("他工作了1990-2000年。"), else it is a word of both readings.
        r.edge("aspect_before", cost(C({amounts, U({nian(after("clause_after")), C({nian(eps()), sentenceEnd()})})}), -0.6f), "end");
        for (const char* both : {"both_before", "aspect_before"}) r.edge(both, cost(C({farAmounts, nian(text)}), -0.6f), "end");
        r.edge("any", cost(C({farAmounts, nian(after("both_after"))}), -0.6f), "end");
        // From each exit on, the path reads its first byte (a digit) before
        // it writes: the scan may leave at every character, and an exit no
        // digit follows then costs the search nothing.
        auto from = [&](const std::string& e) {
            const StateId at = r.node(e);
            F f = r.f;
            f.SetStart(at);
            fst::Connect(&f);
            return f;
        };
        for (const auto& e : exits) g.edge(e + "/", delayOutputs(C({ins("\" } "), from(e)})), "end");
        g.edge("start", from("any"), "end");  // no text before the numbers
        return optimizeEps(g.done());
    }

    void date() {
        const F year = field("year", native(yearDigits()));
        const F month = field("month", nums(1, 12, true));
        const F day = field("day", nums(1, 31, true));
        std::vector<F> forms;
        // The ISO order is the writer's, not the speaker's: without
        // preserve_order the verbalizer finds the order it says.
        const F iso = C({year, del("-"), month, del("-"), day, code == "de" ? field("ending", ins("r")) : eps()});
        if (L.cjk) forms.push_back(iso);
        if (code == "de") {
            forms.push_back(C({day, field("ending", ins("r")), del("."), month, del("."), year}));
        } else if (code == "es" || code == "fr" || code == "hi") {
            for (const char* sep : {"/", "-", "."}) forms.push_back(C({day, del(sep), month, del(sep), year}));
            // Day and month alone, when a leading zero shows it is a date ("05-03").
            const F zeroLed = native(C({acc("0"), nonzeroF()}));
            const F day2 = field("day", native(numbersIn(10, 31, false))), month2 = field("month", native(numbersIn(10, 12, false)));
            // Or when the day is above 12 and so falls before the month ("31-12"):
            // a range never runs downwards.
            const F day13 = field("day", native(numbersIn(13, 31, false)));
            for (const char* sep : {"/", "-"})
                forms.push_back(cost(U({C({field("day", zeroLed), del(sep), U({field("month", zeroLed), month2})}),
                                        C({day2, del(sep), field("month", zeroLed)}), C({day13, del(sep), month})}),
                                     -0.2f));
            if (code == "es") {
                // "2 de marzo de 2020", "2 marzo 2020".
                std::vector<F> names;
                for (int m = 0; m < 12; ++m) {
                    std::string name = L.months[static_cast<std::size_t>(m)];
                    std::string capital = name;
                    capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
                    names.push_back(C({U({del(name), del(capital)}), ins(std::to_string(m + 1))}));
                }
                const F de = opt(C({del("de"), wsDel()}));
                monthByName = C({de, field("month", U(names)), opt(C({wsDel(), de, year}))});
                forms.push_back(C({day, wsDel(), monthByName}));
            }
        } else {
            forms.push_back(C({year, del("/"), month, del("/"), day}));
            // Dotted, as forms and notices write them ("2025.12.31"): two dots make no decimal.
            forms.push_back(C({year, del("."), month, del("."), day}));
            const F nen = C({year, del("年")});
            forms.push_back(C({nen, opt(C({month, del("月"), opt(C({day, del("日")}))}))}));
        }
        std::vector<F> paths;
        if (code == "zh") {
            // "1990-1995年", "1990到1995年": both ends read as years, the first
            // without its 年.
            std::vector<F> dash{del("-"), del("–")};
            for (const char* x : {"〜", "~", "～", "－"}) dash.push_back(del(x));
            // Cheaper than a range of numbers followed by a word that begins
            // with 年. The first may have its 年 ("1990年-1995年"), the second
            // only its last two digits ("1990-95年").
            const F said = native(compose(plus(digitF()), n.fraction));
            const F range = nameToken(C({compose(yearDigits(), said), opt(acc("年")), U({C({U(dash), ins(L.to)}), acc("到"), acc("至")}),
                                         compose(U({yearDigits(), C({digitF(), digitF()})}), said), acc("年")}));
            std::vector<F> joints{acc("到"), acc("至")};
            for (const char* x : {"-", "–", "〜", "~", "～", "－"}) joints.push_back(acc(x));
            paths.push_back(cost(compose(ascendingYears(C({opt(acc("年")), U(joints)})), range), -0.5f));
            // Two four-digit numbers with a dash and 年 are years however far
            // apart ("明朝（1368-1644年）").
            const F four = compose(yearDigits(), said);
            paths.push_back(cost(nameToken(C({four, opt(acc("年")), U(dash), ins(L.to), four, acc("年")})), -0.5f));
            // Where the words around them tell, they count years or name them.
            paths.push_back(yearsByCues(range));
        }
        if (code == "de") {
            // Written dates: "3. Mai 2020", with the case the article before it asks for.
            std::vector<F> names;
            static const char* shortNames[] = {"Jan.", "Feb.", "", "Apr.", "", "", "", "Aug.", "Sept.", "Okt.", "Nov.", "Dez."};
            for (int m = 0; m < 12; ++m) {
                std::vector<F> w{del(L.months[static_cast<std::size_t>(m)])};
                if (*shortNames[m]) w.push_back(del(shortNames[m]));
                if (m == 8) w.push_back(del("Sep."));
                names.push_back(C({U(w), ins(std::to_string(m + 1))}));
            }
            const F monthName = field("month", U(names));
            monthByName = C({monthName, opt(C({wsDel(), year}))});
            auto writtenWith = [&](const std::string& ending) {
                return C({day, del("."), field("ending", ins(ending)), wsDel(), monthName, opt(C({wsDel(), year}))});
            };
            forms.push_back(writtenWith("r"));
            forms.push_back(C({monthName, wsDel(), year}));
            for (const auto& [articles, ending] : std::vector<std::pair<std::vector<std::string>, std::string>>{
                     {{"der", "Der", "die", "Die", "das", "Das"}, ""},
                     {{"am", "Am", "vom", "Vom", "zum", "Zum", "bis zum", "Bis zum", "dem", "den", "im", "Im", "seit dem"}, "n"}}) {
                paths.push_back(C({nameToken(anyOf(articles)), wsDel(), token(block("date", C({writtenWith(ending), preserveOrder()})))}));
                paths.push_back(C({nameToken(anyOf(articles)), wsDel(),
                                   token(block("date", C({day, field("ending", ins(ending)), del("."), month, del("."), year, preserveOrder()})))}));
            }
            // Years after "im Jahr", and decades: "1990er", "80er".
            paths.push_back(C({nameToken(anyOf({"im Jahr", "im Jahre", "Im Jahr", "Im Jahre", "Jahr", "Jahre", "Anno", "anno"})), wsDel(),
                               yearOrRange()}));
            // "zwischen 1990 und 1995", "von 1990 bis 1995".
            paths.push_back(U({C({nameToken(anyOf({"zwischen", "Zwischen"})), wsOne(), yearToken(), wsOne(), nameToken(acc("und")), wsOne(), yearToken()}),
                               C({nameToken(anyOf({"von", "Von"})), wsOne(), yearToken(), wsOne(), nameToken(acc("bis")), wsOne(), yearToken()})}));
            // A decade written with the plural "s" is said as one too: "1990s",
            // "80s". A decade may start a compound ("1990er-Jahre").
            forms.push_back(C({year, field("suffix", cross("er", "er"))}));
            forms.push_back(C({field("year", native(C({nonzeroF(), digitF(), digitF(), acc("0")}))), field("suffix", cross("s", "er"))}));
            forms.push_back(C({field("decade", C({byteIf([](int b) { return b >= '1' && b <= '9'; }), acc("0")})), del("er")}));
            const F twoDigitDecade = C({byteIf([](int b) { return b >= '2' && b <= '9'; }), acc("0")});
            forms.push_back(C({field("decade", twoDigitDecade), del("s")}));
            // Where the words around say so, they are seconds.
            // The paths above are one deterministic graph: each may start at
            // every word, and the articles they share are read once.
            paths = {compact(U(paths))};
            for (auto& p : germanSecondsOrDecades()) paths.push_back(std::move(p));
        }
        if (code == "hi") {
            const F postposition = nameToken(anyOf({"में", "का", "के", "की", "से", "तक"}));
            // After them a range keeps its range word: two years read as years,
            // other numbers as a range of numbers ("सन् 1000-20000"), before a
            // postposition too.
            paths.push_back(C({nameToken(anyOf({"सन्", "सन", "वर्ष"})), wsDel(),
                               U({yearOrRange(), cost(yearPair(), 0.2f), cost(numberRange(), 0.3f)}), opt(C({wsOne(), postposition}))}));
            // A range of numbers before them keeps its range word ("1000-2000 तक").
            paths.push_back(C({U({yearOrRange(), cost(numberRange(), 0.3f)}), wsOne(), postposition}));
            // "1990 और 1995 के बीच": between two years.
            paths.push_back(C({yearToken(), wsOne(), nameToken(acc("और")), wsOne(), yearToken(), wsOne(), postposition}));
            // A day and a month, each with its dot, before a postposition of
            // time: "31.12. तक" is इकतीस दिसंबर तक, not a decimal.
            paths.push_back(C({token(block("date", C({field("day", nums(1, 31, true)), del("."), field("month", nums(1, 12, true)), del("."),
                                                     preserveOrder()}))),
                               wsOne(), nameToken(anyOf(cueWords(code, "day_month_after")))}));
        }
        std::vector<F> dates{C({U(forms), preserveOrder()})};
        if (!L.cjk) dates.push_back(iso);
        out.tokens.push_back(block("date", oneGraph(U(dates))));
        for (auto& p : paths) out.paths.push_back(cost(p, kPathCost));

        // Verbalizer: the language's order of day, month and year.
        Rows monthRows;
        for (int m = 1; m <= 12; ++m) {
            const std::string said = code == "ja" || code == "zh" ? cjkWords(m, code == "zh") + "月" : L.months[static_cast<std::size_t>(m - 1)];
            monthRows.emplace_back(num(m), said);
            if (m < 10) monthRows.emplace_back(num(m, true), said);
        }
        const F vyear = vfield("year", yearWords());
        const F vmonth = vfield("month", table(monthRows));
        F body;
        if (code == "de") {
            std::vector<F> days;
            for (const std::string ending : {"", "n", "r"}) {
                Rows r;
                for (int k = 1; k <= 31; ++k) {
                    r.emplace_back(num(k), ordinalWords("de", k, ending));
                    if (k < 10) r.emplace_back(num(k, true), ordinalWords("de", k, ending));
                }
                days.push_back(C({vfield("day", table(r)), vfield("ending", del(ending))}));
            }
            const F decade = C({vfield("decade", numberTable(10, 90, false, [](int k) { return germanWords(k, true); })), ins("er")});
            // A day alone is the first of a span ("vom dritten bis fünften Juni").
            body = U({C({U(days), opt(C({ins(" "), vmonth, opt(C({ins(" "), vyear}))}))}), C({vmonth, ins(" "), vyear}),
                      C({vyear, opt(vfield("suffix", copyText()))}), decade});
        } else if (code == "es") {
            const F vday = vfield("day", U({cross("1", "primero"), cross("01", "primero"), cost(words(1, 31, true, 'x'), 0.1f)}));
            // A day alone is the first of two ("los 1/2 de junio").
            body = U({C({vday, ins(" de "), vmonth, opt(C({ins(" de "), vyear}))}), vyear, vday, C({vmonth, ins(" de "), vyear})});
        } else if (code == "fr") {
            const F vday = vfield("day", U({cross("1", "premier"), cross("01", "premier"), cost(words(1, 31, true, 'x'), 0.1f)}));
            body = U({C({vday, ins(" "), vmonth, opt(C({ins(" "), vyear}))}), vyear, vday, C({vmonth, ins(" "), vyear})});
        } else if (code == "hi") {
            body = U({C({vfield("day", words(1, 31, true, 'x')), ins(" "), vmonth, opt(C({ins(" "), vyear}))}), vyear, C({vmonth, ins(" "), vyear})});
        } else {
            const F vday = vfield("day", C({words(1, 31, true, 'x'), ins("日")}));
            // A month and day without the year ("3/15までに").
            body = U({C({vyear, ins("年"), opt(C({vmonth, opt(vday)}))}), C({vmonth, vday})});
        }
        // A range of years: "1990-1995", "1990-95".
        const F lastTwo = code == "zh" ? compose(C({digitF(), digitF()}), n.fraction) : words(0, 99, true, 'x');
        body = U({body, vfield("years", C({yearWords(), cross("-", sp + L.to + sp), U({yearWords(), lastTwo})}))});
        out.verbalizers.push_back(vblock("date", C({body, opt(vflag())})));
    }

    // ------------------------------------------------------------ spans of days and times, short dates
    // Two clock times, or two days beside a month, joined by a hyphen, an en
    // dash or the language's range sign are a span, said with the range word;
    // a mark after the second time ("Uhr", "h", "pm") counts for both. Short
    // numeric dates read as dates where their shape or a cue word says so.
    F spanJoint(const std::string& word) {
        std::vector<F> dash{del("-"), del("–"), del(" - "), del(" – ")};
        if (L.cjk)
            for (const char* x : {"〜", "~", "～", "－"}) dash.push_back(del(x));
        return C({U(dash), nameToken(ins(word))});
    }
    // The spellings of a list of cue words, as written and capitalised.
    std::vector<std::string> capitalisedToo(const std::vector<std::string>& words) {
        std::vector<std::string> all;
        for (const auto& w : words) {
            all.push_back(w);
            if (w[0] >= 'a' && w[0] <= 'z') all.push_back(static_cast<char>(w[0] - 'a' + 'A') + w.substr(1));
        }
        return all;
    }

    // A month and day with a slash ("12/26", "3/15"), but for the pairs
    // that name events or shops ("9/11", "7/11"), read by the names.
    F monthDay(bool withYear = false) {
        const F written = C({nums(1, 12, false), acc("/"), nums(1, 31, false)});
        F text = written;
        fst::Project(&text, fst::ProjectType::INPUT);
        const F namedText = anyOf({"9/11", "7/11", "９/１１", "７/１１"});
        std::vector<F> months;
        for (int m = 1; m <= 12; ++m) months.push_back(cross(num(m), code == "en" ? L.months[static_cast<std::size_t>(m - 1)] : num(m)));
        const F body = C({field("month", compose(nums(1, 12, false), U(months))), del("/"), field("day", nums(1, 31, false))});
        // A year after it is the date's too ("on 5/28/1988"), 1000..2999.
        const F year = withYear ? opt(C({del("/"), field("year", native(C({U({acc("1"), acc("2")}), digitF(), digitF(), digitF()})))})) : eps();
        return token(block("date", C({compose(optimizeEps(without(optimizeEps(text), optimizeEps(namedText))), body), year, preserveOrder()})));
    }

    // A month and a year with a slash, the month with two digits: "01/2025".
    F monthYear() {
        return token(block("date", C({field("month", native(U({C({acc("0"), nonzeroF()}), acc("10"), acc("11"), acc("12")}))), del("/"),
                                      field("year", native(C({U({acc("19"), acc("20")}), digitF(), digitF()}))), preserveOrder()})));
    }

    void spansAndShortDates() {
        // Held as one deterministic path: the search meets the words and
        // numbers its alternatives begin with once, not once for each.
        std::vector<F> spans;
        spansAndShortDates(spans);
        if (!spans.empty()) out.paths.push_back(compact(U(spans)));
    }

    // Between two times a whole hour is said alone, without "en punto":
    // "de 9:00 a 14:00", "10:00-14:00" are "de nueve a catorce", "diez a
    // catorce".
    void spanishTimeSpans(std::vector<F>& spans, const F& time, const F& to) {
        const F whole = token(block("time", C({field("hours", nums(0, 24, true)), del(":00"), preserveOrder()})));
        const F a = C({wsDel(), nameToken(acc("a")), wsDel()});
        for (const F& joint : {to, a})
            spans.push_back(cost(U({C({whole, joint, U({whole, time})}), cost(C({time, joint, whole}), 0.1f)}), kPathCost - 0.3f));
    }

    void spansAndShortDates(std::vector<F>& spans) {
        if (code == "en") {
            // After a word of dates ("due 12/26", "Sat 3/15"); before a month's
            // name the pair is two days ("on 1/2 June").
            std::vector<std::string> cues;
            for (const auto& w : cueWords(code, "date_before"))
                for (const auto& f : capitalisedToo({w})) cues.push_back(f);
            const F cue = C({nameToken(anyOf(cues)), wsDel()});
            spans.push_back(cost(C({cue, monthDay(true)}), kPathCost - 0.2f));
            spans.push_back(cost(C({cue, twoDays()}), kPathCost - 0.2f));
            return;
        }
        const F time = token(block("time", timeForms));
        const F to = spanJoint(L.to);
        // "9:00-17:00", "9 Uhr - 17 Uhr", "9h-17h", "9:00〜17:00".
        spans.push_back(cost(C({time, to, time}), kPathCost - 0.2f));
        if (code == "es") spanishTimeSpans(spans, time, to);
        // A bare hour before a time with its mark: "9-17 Uhr", "9-17 h", "14-17h".
        if (code == "de" || code == "es" || code == "fr") spans.push_back(cost(C({cardinalToken(nums(0, 24, false)), to, time}), kPathCost - 0.2f));
        // A time with a dot before a time with its mark: "18.30-19 Uhr",
        // "8.00-13.00 Uhr".
        if (code == "de") {
            const F dotted = C({field("hours", nums(0, 24, true)), del("."),
                                field("minutes", native(C({byteIf([](int b) { return b >= '0' && b <= '5'; }), digitF()}))), preserveOrder()});
            spans.push_back(cost(C({token(block("time", dotted)), to, time}), kPathCost - 0.2f));
        }
        if (code == "de") germanDays(spans);
        if (code == "es" || code == "fr" || code == "hi") {
            // "3-5 de junio", "1er-3 mai", "3-5 जून": the first day alone,
            // the second with its month.
            const F firstDay = U({nums(1, 31, true), code == "fr" ? C({acc("1"), U({del("er"), del("ᵉʳ")})}) : U({})});
            auto dayAlone = [&](const F& written) {
                return code == "hi" ? cardinalToken(written) : token(block("date", C({field("day", written), preserveOrder()})));
            };
            std::vector<F> months;
            for (const auto& m : capitalisedToo(cueWords(code, "month"))) months.push_back(acc(m));
            const F second = code == "es" ? token(block("date", C({field("day", nums(1, 31, true)), wsDel(), monthByName, preserveOrder()})))
                                          : C({dayAlone(nums(1, 31, true)), wsDel(), nameToken(U(months))});
            spans.push_back(cost(C({dayAlone(firstDay), spanJoint(code == "fr" ? "au" : L.to), second}), kPathCost - 0.2f));
            // "del 8-12 de julio": del … al.
            if (!cueWords(code, "span_from_to").empty())
                spans.push_back(cost(C({nameToken(anyOf(cueWords(code, "span_from_to"))), wsDel(), dayAlone(firstDay), spanJoint("al"), second}),
                                     kPathCost - 0.3f));
            // "les 3-4 juin": after a plural article two days in a row are
            // both days, "les trois et quatre juin".
            if (!cueWords(code, "span_both").empty()) {
                std::vector<F> pairs;
                for (int d = 1; d < 31; ++d)
                    pairs.push_back(C({dayAlone(d == 1 ? U({acc("1"), C({acc("1"), U({del("er"), del("ᵉʳ")})})}) : acc(std::to_string(d))),
                                       spanJoint("et"), dayAlone(acc(std::to_string(d + 1)))}));
                spans.push_back(cost(C({nameToken(anyOf(cueWords(code, "span_both"))), wsDel(), U(pairs), wsDel(), nameToken(U(months))}),
                                     kPathCost - 0.3f));
            }
            spans.push_back(cost(monthYear(), kPathCost - 0.5f));
            shortDatesAfterWords(spans);
        }
        if (code == "hi") {
            // A date before a postposition ("01.04.2024 से"), as a year is.
            const F day = field("day", nums(1, 31, true)), month = field("month", nums(1, 12, true));
            std::vector<F> dates;
            for (const char* sep : {"/", "-", "."})
                dates.push_back(C({day, del(sep), month, del(sep), field("year", native(yearDigits()))}));
            spans.push_back(cost(C({U({token(block("date", C({U(dates), preserveOrder()}))), monthYear()}), wsOne(),
                                        nameToken(anyOf({"में", "का", "के", "की", "से", "तक", "को"}))}),
                                     kPathCost - 0.2f));
        }
        if (L.cjk) {
            // A hyphen or wave after a day, hour or month and before a number
            // joins a span, never a minus: "5月1日-3日", "9時〜17時".
            std::vector<std::string> counters{"日", "月", "時", "分"};
            counters.push_back(code == "zh" ? "号" : "年");
            if (code == "zh") counters.push_back("点");
            std::vector<F> dash;
            for (const char* x : {"-", "–", "〜", "~", "～", "－"}) dash.push_back(del(x));
            spans.push_back(cost(C({nameToken(C({anyOf(counters), U(dash), ins(L.to)})), cardinalToken(cardNumerals)}), kPathCost - 0.2f));
            // A part of the day after the joint: "上午9点-下午5点".
            if (!cueWords(code, "day_parts").empty())
                spans.push_back(cost(C({nameToken(C({anyOf(counters), U(dash), ins(L.to)})), nameToken(anyOf(cueWords(code, "day_parts")))}),
                                     kPathCost - 0.2f));
            // Two months and days with a slash: "6/3〜6/5"; two days before 日
            // after a month: "6月3-5日" is the third to the fifth.
            if (code == "ja") {
                spans.push_back(cost(C({monthDay(), spanJoint(L.to), monthDay()}), kPathCost - 0.5f));
                spans.push_back(cost(C({nameToken(acc("月")), cardinalToken(nums(1, 31, false)), nameToken(C({U(dash), ins("日" + L.to)})),
                                        cardinalToken(nums(1, 31, false)), nameToken(acc("日"))}),
                                     kPathCost - 0.3f));
            }
            // A month and day with a slash before a word of dates: "3/15までに".
            std::vector<std::string> after = cueWords(code, "date_after");
            if (!after.empty()) {
                    spans.push_back(cost(C({monthDay(), nameToken(anyOf(after))}), kPathCost - 0.5f));
            }
            // After a weekday: "周六12/20".
            if (!cueWords(code, "date_before").empty())
                spans.push_back(cost(C({nameToken(anyOf(cueWords(code, "date_before"))), opt(del(" ")), monthDay()}), kPathCost - 0.5f));
        }
    }

    // A day and month with a slash after an article or a weekday ("el 5/5",
    // "le 12/10", "samedi 5/5") are a date, unless a part of a whole
    // follows ("el 3/4 de los votos"): then the fraction it reads elsewhere.
    // One over a small number stays the fraction it mostly is ("el 1/2
    // kilo", "le 1/4 de finale").
    void shortDatesAfterWords(std::vector<F>& spans) {
        if (cueWords(code, "short_date_before").empty()) return;
        constexpr float kWord = 10;
        const F cue = C({nameToken(anyOf(cueWords(code, "short_date_before"))), wsDel()});
        F written = C({nums(1, 31, true), acc("/"), nums(1, 12, true)});
        fst::Project(&written, fst::ProjectType::INPUT);
        const F unitFractions = C({acc("1/"), byteIf([](int b) { return b >= '2' && b <= '8'; })});
        const F date = token(block("date", compose(optimizeEps(without(optimizeEps(written), unitFractions)),
                                                   C({field("day", nums(1, 31, true)), del("/"), field("month", nums(1, 12, true)), preserveOrder()}))));
        spans.push_back(cost(C({cue, date}), kPathCost - 0.5f + kWord));
        const F fraction = token(block("fraction", C({field("numerator", nums(1, 31, false)), del("/"), field("denominator", nums(2, 12, false)),
                                                      preserveOrder()})));
        std::vector<std::string> parts = cueWords(code, "fraction_after");
        for (const auto& w : cueWords(code, "part_after")) parts.push_back(w);
        for (const auto& w : parts) {
            std::vector<F> words;
            for (std::size_t at = 0; at <= w.size();) {
                const std::size_t end = std::min(w.find(' ', at), w.size());
                const std::string one = w.substr(at, end - at);
                // An elided word is the start of the next one ("d'entre").
                words.push_back(C({wsDel(), nameToken(one.back() == '\'' ? C({acc(one), plus(U({letterF(), byteIf([](int b) { return b >= 0x80; })}))}) : acc(one))}));
                at = end + 1;
            }
            spans.push_back(cost(C({cue, fraction, C(words)}), kPathCost - 0.6f + kWord * static_cast<float>(1 + words.size())));
        }
    }

    // German days: "24.12.", "vom 3.-5. Juni", "am 3./4. Juni", "vom 3. bis
    // 5. Juni", "01.08.-15.08.2025", "01/2025", the days in the case the word
    // before asks; a span of weekdays "Mo-Fr"; a span of hours after
    // "Laufzeit" or "dauert" ("1:45 h").
    void germanDays(std::vector<F>& spans) {
        const F day = field("day", nums(1, 31, true));
        const F month = field("month", nums(1, 12, true));
        const F year = field("year", native(yearDigits()));
        auto dayWith = [&](const std::string& ending, const F& rest) {
            return token(block("date", C({day, del("."), field("ending", ins(ending)), rest, preserveOrder()})));
        };
        const F bis = U({spanJoint("bis"), C({wsDel(), nameToken(acc("bis")), wsDel()})});
        const F joint = U({bis, C({del("/"), nameToken(ins("und"))})});
        // Each kind of word before the days, with the ending it asks.
        std::vector<std::pair<F, std::string>> before{{eps(), "r"}};
        for (const auto& [kind, ending] : std::vector<std::pair<std::string, std::string>>{
                 {"day_articles_dative", "n"}, {"day_articles_nominative", ""}, {"short_date_labels", "r"}})
            before.push_back({C({nameToken(anyOf(capitalisedToo(cueWords(code, kind)))), opt(nameToken(acc(":"))), wsDel()}), ending});
        for (std::size_t i = 0; i < before.size(); ++i) {
            const auto& [words, e] = before[i];
            const F numeric = C({month, del(".")});
            const F shapes = U({
                C({dayWith(e, eps()), joint, dayWith(e, C({wsDel(), monthByName}))}),         // "3.-5. Juni"
                C({dayWith(e, numeric), joint, dayWith(e, C({month, del("."), opt(year)}))}),  // "01.08.-15.08.2025"
            });
            spans.push_back(cost(C({words, shapes}), kPathCost - 0.2f));
            // A day and month alone only after a cue word: "1.1." is also a
            // section's number.
            if (i == 0) continue;
            spans.push_back(cost(C({words, dayWith(e, numeric)}), kPathCost - 0.2f));
            // Its full stop may end the sentence too ("Wir öffnen am 2.1.").
            spans.push_back(cost(C({words, dayWith(e, month), nameToken(acc(".")), sentenceEnd()}), kPathCost - 0.3f));
        }
        spans.push_back(cost(monthYear(), kPathCost - 0.5f));
        // Weekdays: "Mo-Fr", "Mo.–Sa.".
        static const char* shortDays[] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
        static const char* days[] = {"Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"};
        Rows weekdays;
        for (int a = 0; a < 7; ++a)
            for (int b = a + 1; b < 7; ++b)
                for (const char* dot : {"", "."})
                    for (const char* dash : {"-", "–"})
                        weekdays.emplace_back(std::string(shortDays[a]) + dot + dash + shortDays[b], std::string(days[a]) + " bis " + days[b]);
        spans.push_back(cost(C({nameToken(table(weekdays)), opt(del("."))}), kPathCost - 0.2f));
        // A span of hours and minutes after a word of lasting.
        const F span = token(block("time", C({field("hours", nums(0, 24, true)), del(":"),
                                              field("minutes", native(C({byteIf([](int b) { return b >= '0' && b <= '5'; }), digitF()}))),
                                              hourMark(), field("suffix", ins("span")), preserveOrder()})));
        spans.push_back(cost(C({nameToken(anyOf(capitalisedToo(cueWords(code, "span_before")))), opt(nameToken(acc(":"))), wsDel(),
                                    opt(C({nameToken(anyOf(cueWords(code, "approximations"))), wsDel()})), span}),
                                 kPathCost - 0.3f));
    }

    // ------------------------------------------------------------ ordinals
    // An English ending on a number ("1stステージ", "获得了1st"): Japanese
    // says the English ordinal (ファースト), Mandarin 第 and the number.
    void englishOrdinalEndings() {
        const F ending = U({del("st"), del("nd"), del("rd"), del("th")});
        if (code == "ja") {
            static const char* said[] = {"ファースト", "セカンド", "サード", "フォース", "フィフス", "シックス", "セブンス", "エイス", "ナインス", "テンス"};
            Rows rows;
            for (int k = 1; k <= 10; ++k) rows.emplace_back(num(k), said[k - 1]);
            out.paths.push_back(cost(nameToken(C({table(rows), ending, wordEnd()})), kPathCost - 0.5f));
        } else {
            out.paths.push_back(cost(C({nameToken(ins("第")), cardinalToken(native(C({nonzeroF(), opt(digitF())}))), ending, wordEnd()}), kPathCost - 0.5f));
        }
    }
    void ordinal() {
        if (L.cjk) englishOrdinalEndings();
        if (code == "ja" || code == "zh") return;  // counters (第, 番目) read with the cardinal
        const F n100 = nums(1, 100, false);
        std::vector<std::pair<std::string, std::vector<std::string>>> suffixes;  // form -> written suffixes
        if (code == "es")
            suffixes = {{"o", {".º", "º", ".o", ".ᵒ", "ᵒ", ".°", "°"}}, {"a", {".ª", "ª", ".a", ".ᵃ", "ᵃ"}},
                        {"er", {".er", "er", ".ᵉʳ", "ᵉʳ", ".ᵉᵣ"}}};
        else if (code == "fr")
            suffixes = {{"m", {"e", "ème", "è", "eme", "er", "ᵉ", "ᵉʳ", "ième"}}, {"f", {"re", "ère", "ʳᵉ"}}};
        else if (code == "hi") suffixes = {{"a", {"ला", "रा", "था", "ठा", "वाँ", "वां", "वा", "st", "nd", "rd", "th"}}, {"i", {"ली", "री", "थी", "ठी", "वीं", "वी"}},
                                           {"e", {"ले", "रे", "थे", "ठे", "वें", "वे"}}};
        std::vector<F> forms;
        for (const auto& [form, written] : suffixes)
            forms.push_back(C({field("integer", n100), U([&, &written = written] {
                                   std::vector<F> w;
                                   for (const auto& s : written) w.push_back(del(s));
                                   return w;
                               }()),
                               wordEnd(), field("ending", ins(form))}));
        std::vector<std::string> endings;
        if (code == "de") endings = {"", "n", "r", "s"};
        for (const auto& [form, w] : suffixes) endings.push_back(form);
        std::vector<F> said;
        for (const auto& e : endings) {
            Rows r;
            for (int k = 1; k <= 100; ++k) r.emplace_back(num(k), ordinalWords(code, k, e));
            said.push_back(C({vfield("integer", table(r)), vfield("ending", del(e))}));
        }
        out.verbalizers.push_back(vblock("ordinal", C({U(said), opt(vflag())})));
        if (code == "de") {
            // "3." is an ordinal before a word ("3. Platz"), in the case of the
            // article before it.
            auto ordWith = [&](const std::string& e) {
                return token(block("ordinal", C({field("integer", n100), del("."), field("ending", ins(e)), preserveOrder()})));
            };
            // Not before the words that start a sentence rather than follow an
            // ordinal: "Er ist 30. Seine Frau" is thirty and a full stop.
            const F word = C({U({byteIf(isLetter), anyOf({"Ä", "Ö", "Ü", "ä", "ö", "ü"})}), star(byteIf([](int b) { return isLetter(b) || b >= 0x80; }))});
            const F starter = anyOf({"Er", "Sie", "Es", "Ich", "Du", "Wir", "Ihr", "Man", "Der", "Die", "Das", "Dem", "Den", "Des", "Ein",
                                     "Eine", "Einen", "Einem", "Einer", "Mein", "Meine", "Dein", "Deine", "Sein", "Seine", "Seinen",
                                     "Seinem", "Seiner", "Ihre", "Ihren", "Ihrem", "Ihrer", "Unser", "Unsere", "Euer", "Eure", "Dann",
                                     "Aber", "Und", "Oder", "Doch", "Denn", "Da", "Dort", "Hier", "Heute", "Gestern", "Morgen", "Jetzt",
                                     "Nun", "So", "Auch", "Noch", "Schon", "Wenn", "Als", "Weil", "Dass", "Ob", "Wie", "Was", "Wer",
                                     "Wo", "Warum", "Dieser", "Diese", "Dieses", "Alle", "Kein", "Keine", "Nicht", "Ja", "Nein",
                                     "Bitte", "Danke", "Danach", "Deshalb", "Trotzdem", "Später", "Zuerst", "Endlich", "Im", "Am",
                                     "Um", "In", "Auf", "Mit", "Nach", "Vor", "Bei", "Zum", "Zur", "Vom"});
            const F next = C({wsDel(), nameToken(without(word, starter))});
            // After "#" the number is no ordinal: its full stop is the sentence's
            // ("Er ist #1. Nimm das.").
            out.paths.push_back(cost(C({del("#"), nameToken(ins(numberWord())), cardinalToken(n100), nameToken(acc(".")), next}), kPathCost));
            // After an article the number is an ordinal all the same, and
            // its full stop may end the sentence ("Er kam am 3. Er ging").
            auto ordEnding = [&](const std::string& e) {
                return C({token(block("ordinal", C({field("integer", n100), field("ending", ins(e)), preserveOrder()}))),
                          nameToken(acc(".")), sentenceEnd()});
            };
            // Centuries are also written in roman numerals: "das XXI. Jahrhundert".
            Rows romans;
            for (int v = 1; v < 100; ++v)
                if (v != 50) romans.emplace_back(roman(v), num(v));
            auto romanWith = [&](const std::string& e) {
                return token(block("ordinal", C({field("integer", table(romans)), del("."), field("ending", ins(e)), preserveOrder()})));
            };
            const F century = C({wsDel(), nameToken(anyOf({"Jahrhundert", "Jahrhunderts", "Jahrtausend", "Jahrtausends"}))});
            out.paths.push_back(cost(C({ordWith(""), next}), kPathCost + 0.2f));
            out.paths.push_back(cost(C({romanWith(""), century}), kPathCost + 0.2f));
            for (const auto& [articles, ending] : std::vector<std::pair<std::vector<std::string>, std::string>>{
                     {{"der", "Der", "die", "Die", "das", "Das"}, ""},
                     {{"den", "dem", "am", "Am", "im", "Im", "zum", "Zum", "zur", "Zur", "vom", "Vom", "beim", "Beim"}, "n"},
                     {{"des", "Des"}, "n"}}) {
                out.paths.push_back(cost(C({nameToken(anyOf(articles)), wsDel(), ordWith(ending), next}), kPathCost + 0.2f));
                out.paths.push_back(cost(C({nameToken(anyOf(articles)), wsDel(), ordEnding(ending)}), kPathCost + 0.3f));
                out.paths.push_back(cost(C({nameToken(anyOf(articles)), wsDel(), romanWith(ending), century}), kPathCost + 0.2f));
            }
            // Roman numerals of rulers take the ordinal: "Heinrich VIII." reads "Heinrich der Achte".
        } else {
            out.tokens.push_back(block("ordinal", oneGraph(C({U(forms), preserveOrder()}))));
        }
        if (code == "hi") hindiFeminineOrdinals();
    }

    // An ordinal written with an English ending agrees with a feminine
    // noun after it, or with the possessive before it that agrees with
    // that noun: "21st सदी" is इक्कीसवीं सदी, "हमारी 4th वर्षगांठ" चौथी.
    void hindiFeminineOrdinals() {
        constexpr float kWord = 10;
        const F ordinal = token(block("ordinal", C({field("integer", nums(1, 100, false)), U({del("st"), del("nd"), del("rd"), del("th")}),
                                                    wordEnd(), field("ending", ins("i")), preserveOrder()})));
        const F noun = C({wsDel(), cost(nameToken(anyOf(cueWords(code, "feminine_nouns"))), kWord)});
        const F possessive = C({cost(nameToken(anyOf(cueWords(code, "feminine_possessives"))), kWord), wsDel()});
        out.paths.push_back(cost(U({C({ordinal, noun}), C({possessive, ordinal})}), kPathCost - 0.2f));
    }

    // ------------------------------------------------------------ two days
    // N/(N+1), both days of a month, right before a month name (a year may
    // follow) or right after one: two days side by side, as the language
    // says days, whatever fraction the two could make ("quatre cinq juin",
    // "sixteen seventeen november", "दस ग्यारह").
    F twoDays() {
        // Each written form says the lexicon's month it begins (dots and case
        // aside: "Dez." is "Dezember"), or itself where it begins none.
        // Latin letters in one case, accented ones too (U+00C0..U+00DE and
        // U+00E0..U+00FE, but for × and ÷): "MÄRZ", "DÉC.".
        auto cased = [](std::string s, bool upper) {
            for (std::size_t i = 0; i < s.size(); ++i) {
                auto& c = reinterpret_cast<unsigned char&>(s[i]);
                if (upper && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
                else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
                else if (c == 0xC3 && i + 1 < s.size()) {
                    auto& d = reinterpret_cast<unsigned char&>(s[++i]);
                    if (upper && d >= 0xA0 && d <= 0xBE && d != 0xB7) d = static_cast<unsigned char>(d - 0x20);
                    else if (!upper && d >= 0x80 && d <= 0x9E && d != 0x97) d = static_cast<unsigned char>(d + 0x20);
                }
            }
            return s;
        };
        auto folded = [&](std::string s) {
            if (!s.empty() && s.back() == '.') s.pop_back();
            return cased(s, false);
        };
        std::vector<F> said, numbered, saidCut, numberedCut;  // the last two: short forms without their full stop
        std::set<std::string> seen;  // a spelling two forms make is read once
        for (const auto& form : cueWords(code, "month")) {
            int month = -1;
            for (int m = 0; m < static_cast<int>(L.months.size()); ++m)
                if (folded(L.months[static_cast<std::size_t>(m)]).rfind(folded(form), 0) == 0) month = m;
            // As written, capitalised (a sentence's first word) and in
            // capitals; a list holds the small forms its language writes.
            std::set<std::string> variants{form};
            std::string capital = form;
            if (capital[0] >= 'a' && capital[0] <= 'z') capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
            variants.insert(capital);
            if (static_cast<unsigned char>(form[0]) < 0xE0) variants.insert(cased(form, true));
            for (const auto& v : variants) {
                if (!seen.insert(v).second) continue;
                const std::string word = month < 0 ? form : L.months[static_cast<std::size_t>(month)];
                said.push_back(cross(v, word));
                if (month >= 0) numbered.push_back(cross(v, num(month + 1)));
                if (v.back() != '.') continue;
                saidCut.push_back(cross(v.substr(0, v.size() - 1), word));
                if (month >= 0) numberedCut.push_back(cross(v.substr(0, v.size() - 1), num(month + 1)));
            }
        }
        // The full stop of a short form may end the sentence too ("Due 3/4
        // Sept."): then it stays the sentence's.
        const F stop = C({nameToken(acc(".")), sentenceEnd()});
        auto cut = [&](const std::vector<F>& forms, const std::function<F(const F&)>& reading) {
            return forms.empty() ? U({}) : C({reading(U(forms)), stop});  // none: no path
        };
        std::vector<F> links;
        for (const auto& w : cueWords(code, "month_link")) links.push_back(C({del(w), wsDel()}));
        const F link = links.empty() ? eps() : opt(U(links));
        const F monthName = nameToken(U(said));
        const bool dated = code == "es" || code == "fr";  // days said as in a date ("premier", "primero")
        auto day = [&](int d) {
            const F digits = native(acc(num(d)));
            return dated ? token(block("date", C({field("day", digits), preserveOrder()}))) : cardinalToken(digits);
        };
        std::vector<F> pairs, heads;
        for (int d = 1; d < 31; ++d) {
            pairs.push_back(C({day(d), del("/"), day(d + 1)}));
            // Where the second day's token holds the month too, only its opening.
            heads.push_back(C({day(d), del("/"), ins("tokens { date { day: \""), native(acc(num(d + 1))), ins("\" ")}));
        }
        // A month and maybe a year after the two days, held once for all of them.
        F withMonth;
        if (dated) {
            const F year = opt(C({wsDel(), link, field("year", native(yearDigits()))}));
            withMonth = C({U(heads), wsDel(), link, U({C({field("month", U(numbered)), year, preserveOrder(), ins("} } ")}),
                                                       cut(numberedCut, [&](const F& m) { return C({field("month", m), preserveOrder(), ins("} } ")}); })})});
        } else if (code == "en") {
            auto date = [&](const F& month, const F& year) { return token(block("date", C({field("month", month), year, preserveOrder()}))); };
            const F year = field("year", C({U({acc("1"), acc("2")}), digitF(), digitF(), digitF()}));
            withMonth = C({U(pairs), wsDel(), U({date(U(said), opt(C({wsDel(), year}))), cut(saidCut, [&](const F& m) { return date(m, eps()); })})});
        } else {
            withMonth = C({U(pairs), wsDel(), U({C({monthName, opt(C({wsDel(), yearToken()}))}), cut(saidCut, nameToken)})});
        }
        // A part of a whole after the pair makes it the fraction it reads
        // as elsewhere ("Juni 3/4 der Strecke", "junio 2/3 de los votos"),
        // where it is one people use: "June 16/17 of 2020" stays two days.
        std::vector<F> partWords;
        for (const auto& w : cueWords(code, "fraction_after")) {
            std::vector<F> words;
            for (std::size_t at = 0; at <= w.size();) {
                const std::size_t end = std::min(w.find(' ', at), w.size());
                if (!words.empty()) words.push_back(wsDel());
                words.push_back(nameToken(acc(w.substr(at, end - at))));
                at = end + 1;
            }
            partWords.push_back(C(words));
        }
        std::vector<F> fractions;
        for (int d : {1, 2, 3, 4, 5, 7, 9})
            fractions.push_back(token(block("fraction", C({field("numerator", native(acc(num(d)))), del("/"),
                                                          field("denominator", native(acc(num(d + 1)))), preserveOrder()}))));
        const F after = partWords.empty() ? U(pairs) : U({U(pairs), C({U(fractions), wsDel(), U(partWords)})});
        return U({withMonth, C({monthName, wsDel(), after})});
    }

    // ------------------------------------------------------------ fractions
    void fraction() {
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
            // The denominator is said first: the transducer reads the numerator into
            // a table of (numerator, denominator) pairs small enough to hold.
            Rows rows;
            for (int a = 1; a <= 20; ++a)
                for (int b = 2; b <= 20; ++b)
                    rows.emplace_back(num(a) + "/" + num(b), "denominator: \"" + num(b) + "\" numerator: \"" + num(a) + "\" ");
            for (const auto& [g, s] : glyphs) {
                const auto cut = s.find('/');
                rows.emplace_back(g, "denominator: \"" + s.substr(cut + 1) + "\" numerator: \"" + s.substr(0, cut) + "\" ");
            }
            slash = table(rows);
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
        // Two days side by side beside a month name: "les 4/5 juin", "April 10/11".
        if (!cueWords(code, "month").empty()) out.paths.push_back(cost(twoDays(), kPathCost + 0.2f));
        // Other numbers with a slash right before a month name are two days
        // where the second makes no everyday denominator ("les 17/19 juin"):
        // said side by side.
        if (!L.cjk && !L.months.empty() && code != "es" && code != "en") {
            const std::set<int> everyday{2, 3, 4, 5, 6, 8, 9, 10, 12, 16, 20, 25, 30, 32, 40, 50, 60, 64, 70, 75, 80, 90, 100};
            Rows odd;
            for (int b = 7; b < 100; ++b)
                if (!everyday.count(b)) odd.emplace_back(num(b), "");
            std::vector<std::string> months;
            for (std::string m : L.months) {
                months.push_back(m);
                if (m[0] >= 'a' && m[0] <= 'z') months.push_back(static_cast<char>(m[0] - 'a' + 'A') + m.substr(1));
            }
            out.paths.push_back(cost(C({cardinalToken(native(numbersIn(2, 999, false))), del("/"), cardinalToken(native(numeralsOf(table(odd)))),
                                        wsDel(), nameToken(anyOf(months))}),
                                     kPathCost + 0.3f));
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
    }

    // ------------------------------------------------------------ ranges and math
    void rangeAndMath() {
        const F number = cardinalToken(cardNumerals);
        const F numberOrNeg = U({number, token(block("cardinal", C({negativeField(), field("integer", cardNumerals)})))});
        if (code != "en") out.paths.push_back(cost(numberRange(), kPathCost));
        auto sign = [&](const std::vector<std::string>& written, const std::string& said) {
            std::vector<F> w;
            for (const auto& s : written) w.push_back(del(s));
            return C({L.cjk ? gap() : wsDel(), U(w), nameToken(ins(said)), L.cjk ? gap() : wsDel()});
        };
        const F op = U({sign({"+"}, L.mPlus), sign({"-", "−"}, L.mMinus), sign({"×", "*", "x"}, L.mTimes), sign({"÷", "/"}, L.mDiv)});
        const F eq = sign({"="}, L.mEq);
        const F tight = U({C({del("+"), nameToken(ins(L.mPlus))}), C({del("×"), nameToken(ins(L.mTimes))}), C({del("÷"), nameToken(ins(L.mDiv))}),
                           C({del("−"), nameToken(ins(L.mMinus))})});
        const F tightEq = C({del("="), nameToken(ins(L.mEq))});
        // "2 + 2 = 4", "3 × 4", "2+2=4".
        // An equation with letters for unknowns: "y = 2x + 1".
        if (!L.cjk) {
            const F letter = nameToken(byteIf(isLetter));
            const F term = U({numberOrNeg, letter, C({number, letter})});
            const F side = C({term, star(C({op, term}))});
            out.paths.push_back(cost(C({side, eq, side}), kPathCost + 0.5f));
        }
        out.paths.push_back(cost(U({C({numberOrNeg, plus(C({op, number})), opt(C({eq, numberOrNeg}))}),
                                    C({numberOrNeg, eq, numberOrNeg}),
                                    C({numberOrNeg, plus(C({tight, number})), opt(C({tightEq, numberOrNeg}))}),
                                    C({numberOrNeg, tightEq, numberOrNeg})}),
                                 kPathCost + 0.5f));
        rangesByCues();
        if (code == "en") englishWeekdaySpans();
        scores();
        hyphenCodes();
        spanishFeminine();
        spanishMasculine();
        percentRanges();
        telephoneByCues();
        postcodesByCues();
        codesByCues();
        blockAddresses();
        pageNumbers();
        cjkSpans();
        cuesBeforeNumbers();
    }

    // Japanese and Mandarin: hours and minutes after a word of lasting are a
    // span ("所要時間は1:45", "耗时1:45"), not a time of day.
    void cjkSpans() {
        if (!L.cjk || cueWords(code, "span_before").empty()) return;
        const F span = token(block("time", C({field("hours", nums(0, 24, true)), del(":"),
                                              field("minutes", native(C({byteIf([](int b) { return b >= '0' && b <= '5'; }), digitF()}))),
                                              wordEnd(), field("suffix", ins("span")), preserveOrder()})));
        for (auto& p : aroundCues({"span_before"}, {}, span, 0.6f)) out.paths.push_back(p);
    }

    // Cue words of a kind as written, each read as the language reads it
    // alone (an abbreviation said in full: "ca." is "circa").
    // `abbreviated`: only those read as abbreviations (which cost what a
    // token costs, not what a word costs), else only the others.
    F cueWordsRead(const std::string& kind, bool abbreviated = false) { return cueWordsRead(std::vector<std::string>{kind}, abbreviated); }
    // The words of several kinds as one list.
    std::vector<std::string> cuesOf(const std::vector<std::string>& kinds) {
        std::vector<std::string> all;
        for (const auto& k : kinds)
            for (const auto& w : cueWords(code, k)) all.push_back(w);
        return all;
    }
    F cueWordsRead(const std::vector<std::string>& kinds, bool abbreviated) {
        Rows rows;
        std::set<std::string> seen;
        for (const auto& w : cuesOf(kinds)) {
            std::string said = w;
            for (const auto& [written, full] : L.abbreviations)
                if (written == w) said = full;
            if ((said != w) != abbreviated) continue;
            // A word starting a sentence is the same cue ("Rund 900-1100").
            for (const auto& f : abbreviated ? std::vector<std::string>{w} : capitalisedToo({w}))
                if (seen.insert(f).second) rows.emplace_back(f, f == w ? said : f);
        }
        return rows.empty() ? F() : table(rows);
    }

    // A run of text between numbers without white space between words: no
    // digit, Latin letter or double quote; with `clause`, no mark that ends
    // a clause either.
    F cjkText(bool clause) {
        const F cont = byteIf([](int b) { return b >= 0x80 && b <= 0xBF; });
        const F cjkChar = without(C({byteIf([](int b) { return b >= 0xE0 && b <= 0xEF; }), cont, cont}),
                                  C({acc("\xEF\xBC"), byteIf([](int b) { return b >= 0x90 && b <= 0x99; })}));
        F ch = U({cjkChar, byteIf([](int b) { return b < 0x80 && !isAsciiDigit(b) && !isLetter(b) && b != '"'; })});
        if (clause) ch = without(optimizeEps(ch), anyOf({"。", "，", "、", "！", "？", "；", ".", ",", "!", "?", ";"}));
        return star(ch);
    }

    // A pair of numbers with a cue of `beforeKind` before it or one of
    // `afterKind` after it. Without white space between words the cue
    // before may stand anywhere in the clause before the numbers
    // ("比赛最终以3-1结束"), the one after right after them (or anywhere in
    // the clause after them, `afterInClause`); with it, the
    // cue before may have a word between ("beat Spain 3-1").
    // Several kinds of cue on a side share one path. `beforePair`, where
    // given, is what a cue before reaches (only there is it read).
    std::vector<F> aroundCues(const std::vector<std::string>& beforeKind, const std::vector<std::string>& afterKind, const F& pair, float cheaper,
                              bool afterInClause = false, const F& beforePair = F()) {
        std::vector<F> paths;
        const F& reached = beforePair.NumStates() > 0 ? beforePair : pair;
        const bool hasBefore = !cuesOf(beforeKind).empty(), hasAfter = !cuesOf(afterKind).empty();
        if (L.cjk) {
            if (hasBefore) cuesBefore.push_back({C({anyOf(cuesOf(beforeKind)), cjkText(true)}), reached, kPathCost - cheaper});
            if (hasAfter)
                paths.push_back(cost(C({pair, nameToken(compact(C({afterInClause ? cjkText(true) : eps(), anyOf(cuesOf(afterKind)), cjkText(false)})))}),
                                     kPathCost - cheaper));
            return paths;
        }
        // A plain word costs kWord: a path holding words costs as much more,
        // so it wins only over the same words read apart.
        constexpr float kWord = 10;
        const F ws = wsDel();
        const F gapWord = C({nameToken(without(anyWord(), C({star(anyByte()), digitF(), star(anyByte())}))), ws});
        // An abbreviation read in full costs a token's cost, 1.
        for (const bool abbreviated : {false, true}) {
            const float cue = abbreviated ? 1 : kWord;
            const F beforeWords = cueWordsRead(beforeKind, abbreviated), afterWords = cueWordsRead(afterKind, abbreviated);
            if (hasBefore && beforeWords.NumStates() > 0) {
                const F then = U({C({ws, reached}), cost(C({ws, gapWord, reached}), kWord)});
                // Plain words go to the one scan of cue words; abbreviations
                // are rewritten, so they keep a path of their own.
                if (abbreviated) paths.push_back(cost(C({nameToken(beforeWords), then}), kPathCost - cheaper + cue));
                else cuesBefore.push_back({beforeWords, then, kPathCost - cheaper + cue});
            }
            if (hasAfter && afterWords.NumStates() > 0) paths.push_back(cost(C({pair, ws, nameToken(afterWords)}), kPathCost - cheaper + cue));
        }
        return paths;
    }

    // Two numbers joined by a hyphen in the shape of a local telephone
    // number ("800-1000") are a range where an "about" word stands before
    // them or a counted noun after them ("ca. 800-1000", "800-1000 Gäste").
    void rangesByCues() {
        const F d = digitF();
        const F pair = C({cardinalToken(readOnce(native(C({nonzeroF(), d, d})))), del("-"), nameToken(ins(L.to)),
                          cardinalToken(readOnce(native(C({nonzeroF(), d, d, d}))))});
        // Numbered things before it ("Pages 100-1000"), money or pages right
        // after it ("900-1500円") alike.
        for (auto& p : aroundCues({"range_before", "range_labels"}, {"range_after", "range_counted"}, pair, 0.5f)) out.paths.push_back(p);
        // After "between" the two ends are joined by "and" ("between 800 and
        // 1000"), whatever their digits.
        if (cueWordsRead("range_between").NumStates() > 0) {
            static const std::map<std::string, std::string> andWord{{"en", "and"}, {"de", "und"}, {"fr", "et"}, {"es", "y"}};
            const F any = native(C({nonzeroF(), repeat(d, 0, 5)}));
            const F ends = C({wsDel(), cardinalToken(any), U({del("-"), del("–")}), nameToken(ins(andWord.at(code))), cardinalToken(any)});
            cuesBefore.push_back({cueWordsRead("range_between"), ends, kPathCost - 0.6f + 10});
        }
        // A hyphen with spaces around it before a counted noun: a range, not
        // a minus ("लगभग 14 - 21 लोग", "12 - 20 guests").
        if (!L.cjk && cueWordsRead("range_after").NumStates() > 0) {
            // Numbers of a few digits: the path may start at every number.
            const F few = native(C({nonzeroF(), repeat(digitF(), 0, 3)}));
            const F spaced = C({cardinalToken(few), U({del(" - "), del(" – ")}), nameToken(ins(L.to)), cardinalToken(few)});
            out.paths.push_back(cost(C({spaced, wsDel(), nameToken(cueWordsRead(std::vector<std::string>{"range_after", "range_spaced_after"}, false))}),
                                     kPathCost - 0.5f + 10));
        }
        // Without white space between words, a hyphen with spaces around it
        // between two numbers is a range too ("约11 - 19人"); a formula
        // ("5 - 3 = 2") reads further and stays one.
        if (L.cjk) {
            const F few = readOnce(native(C({nonzeroF(), repeat(d, 0, 4)})));
            out.paths.push_back(cost(C({cardinalToken(few), U({del(" - "), del(" – ")}), nameToken(ins(L.to)), cardinalToken(few)}), kPathCost));
        }
    }

    // A span of weekdays, short or full, joined by a hyphen or an en dash
    // ("Mon-Sat", "Mon.–Fri.", "Monday-Friday"): both ends are days, so it
    // says "Monday to Saturday".
    void englishWeekdaySpans() {
        static const char* days[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
        static const std::vector<std::vector<std::string>> shortForms{
            {"Mon"}, {"Tue", "Tues"}, {"Wed"}, {"Thu", "Thur", "Thurs"}, {"Fri"}, {"Sat"}, {"Sun"}};
        Rows ends;
        for (int k = 0; k < 7; ++k) {
            ends.emplace_back(days[k], days[k]);
            for (const auto& s : shortForms[k]) {
                ends.emplace_back(s, days[k]);
                ends.emplace_back(s + ".", days[k]);
            }
        }
        const F end = nameToken(C({table(ends), wordEnd()}));
        const F dash = U({del("-"), del("–"), del(" - "), del(" – ")});
        out.paths.push_back(cost(C({end, dash, nameToken(ins(L.to)), end}), kPathCost - 0.2f));
    }

    // Scores and votes: a pair after a word of a game or a vote, or before
    // one, said as the language says a score ("zwei zu null", "三比一").
    void scores() {
        const F d = digitF();
        const F small = readOnce(native(U({d, C({nonzeroF(), d}), C({nonzeroF(), d, d})})));
        // A score written with a colon ("2:1", "28:25"), where no clock time
        // could be: a second side of one digit or past 59, or a first past 23.
        const F upToTwo = native(U({d, C({nonzeroF(), d})}));
        const F pastHours = native(U({C({acc("2"), byteIf([](int b) { return b >= '4' && b <= '9'; })}),
                                      C({byteIf([](int b) { return b >= '3' && b <= '9'; }), d})}));
        const F pastMinutes = native(C({byteIf([](int b) { return b >= '6' && b <= '9'; }), d}));
        const std::vector<std::pair<F, F>> colonSides{{upToTwo, native(d)}, {upToTwo, pastMinutes}, {pastHours, upToTwo}};
        F pair, colonPair;
        if (code == "hi") {
            // One word: "तीन-एक".
            // The postposition after it stays its own ("3-1 से"). The first
            // number goes in a field of its own, so the verbalizer joins them.
            auto scoreToken = [&](const F& first, const F& joint, const F& second) {
                return token(block("cardinal", C({field("score", compose(first, cardNumerals)), joint, field("integer", compose(second, cardNumerals)),
                                                  preserveOrder()})));
            };
            std::vector<F> colons;
            for (const auto& [first, second] : colonSides) colons.push_back(scoreToken(first, del(":"), second));
            pair = C({scoreToken(small, del("-"), small), opt(C({wsDel(), nameToken(acc("से"))}))});
            colonPair = C({U(colons), opt(C({wsDel(), nameToken(acc("से"))}))});
            out.verbalizers.push_back(vblock("cardinal", C({vfield("score", n.cardinal), ins("-"), vfield("integer", n.cardinal), vflag()})));
        } else if (code == "en") {
            // A zero in a score is "nothing".
            const F zero = cost(nameToken(cross("0", "nothing")), -0.1f);
            const F side = U({cardinalToken(small), zero});
            pair = C({side, U({del("-"), del("–")}), nameToken(ins("to")), side});
            std::vector<F> colons;
            for (const auto& [first, second] : colonSides)
                colons.push_back(C({U({cardinalToken(first), zero}), del(":"), nameToken(ins("to")), U({cardinalToken(second), zero})}));
            colonPair = U(colons);
        } else {
            static const std::map<std::string, std::string> joint{{"de", "zu"}, {"es", "a"}, {"fr", "à"}, {"ja", "対"}, {"zh", "比"}};
            pair = C({cardinalToken(small), U({del("-"), del("–")}), nameToken(ins(joint.at(code))), cardinalToken(small)});
            std::vector<F> colons;
            for (const auto& [first, second] : colonSides)
                colons.push_back(C({cardinalToken(first), del(":"), nameToken(ins(joint.at(code))), cardinalToken(second)}));
            colonPair = U(colons);
        }
        // A vote's outcome or a game's words after the pair too ("52-48で可決",
        // "以52-48票通过", "3-1 से मैच जीता").
        // A colon pair only after a cue before it: a path from every number
        // would cost every text with numbers.
        for (auto& p : aroundCues({"score_before", "vote_before"}, {"score_after", "result_after"}, pair, 0.9f, true, compact(U({pair, colonPair})))) out.paths.push_back(p);
        // A lead right after the pair only ("1-0领先"): further on, a lead
        // follows ranges too ("3-5年内领先").
        for (auto& p : aroundCues({}, {"score_lead_after"}, pair, 0.9f)) out.paths.push_back(p);
        // A mixing ratio with a colon, said as a score is ("3:1 mischen",
        // "im Verhältnis 1:4").
        if (!cuesOf({"ratio_before", "ratio_after"}).empty())
            for (auto& p : aroundCues({"ratio_before"}, {"ratio_after"}, colonPair, 0.9f)) out.paths.push_back(p);
    }

    // A code of hyphen-joined groups of digits ("978-3-16-148410-0") is read
    // group by group, digit by digit, as a telephone number is: after a word
    // naming such a code, or as four groups or more, which no range or date
    // makes.
    void hyphenCodes() {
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

    // Spanish cardinals before a feminine noun take the feminine form
    // ("cuatrocientas personas", "veintiuna mujeres", "trescientas a
    // quinientas personas"); the noun by its ending or as listed.
    void spanishFeminine() {
        if (code != "es") return;
        const F letter = U({letterF(), byteIf([](int b) { return b >= 0x80; })});
        std::vector<F> endings;
        for (const auto& e : cueWords(code, "feminine_endings")) endings.push_back(acc(e));
        // One of a feminine noun in the singular ("una persona", "una
        // docena") by its ending, but the masculine ones and words that are
        // no noun ("cada", "para").
        std::vector<F> one;
        for (const auto& e : cueWords(code, "feminine_endings_one")) one.push_back(acc(e));
        const F noun = compact(U({without(C({plus(letter), U(endings)}), anyOf(cueWords(code, "not_feminine"))),
                                  anyOf(cueWords(code, "feminine_nouns")),
                                  without(C({plus(letter), U(one)}), anyOf(cueWords(code, "not_feminine_one")))}));
        // The gender goes first: the verbalizer tells the two cardinals apart
        // before it reads the number.
        auto feminineOf = [&](const F& numerals) {
            return token(block("cardinal", C({field("gender", ins("f")), field("integer", numerals), preserveOrder()})));
        };
        const F feminine = feminineOf(cardNumerals);
        const F after = C({wsDel(), nameToken(noun)});
        constexpr float kWord = 10;
        // A little ahead of a telephone shape's range by its counted noun.
        // A number alone before the noun takes this path only where its
        // feminine differs, so the noun is looked for after few numbers;
        // both ends of a range always take it. One deterministic graph: a
        // number's digits are read once for both.
        const F alone = feminineOf(feminineDiffers());
        out.paths.push_back(compact(cost(U({C({alone, after}), C({feminine, U({del("-"), del("–")}), nameToken(ins(L.to)), feminine, after})}),
                                         kPathCost + kWord - 0.6f)));
        // Half of a thing before its noun: "1/2 taza" is "media taza".
        out.paths.push_back(compact(cost(C({nameToken(C({del("1/2"), ins("media")})), after}), kPathCost + kWord - 0.6f)));
        // After "entre" the two ends are joined by "y" ("entre ochocientas y
        // mil personas").
        out.paths.push_back(compact(cost(C({nameToken(cueWordsRead("range_between")), wsDel(), feminine, U({del("-"), del("–")}),
                                            nameToken(ins("y")), feminine, after}),
                                         kPathCost + 2 * kWord - 0.7f)));
        out.verbalizers.push_back(vblock("cardinal", C({vfield("gender", del("f")), vfield("integer", agreeing(code, n.cardinal, 'f')), vflag()})));
    }

    // Spanish cardinals ending in "uno" lose their last vowel before a
    // masculine noun ("un comprimido", "veintiún países", "treinta y un
    // hombres"); the noun by its ending, but the feminine ones and words
    // that are no noun ("es", "como", "los").
    void spanishMasculine() {
        if (code != "es") return;
        const F letter = U({letterF(), byteIf([](int b) { return b >= 0x80; })});
        std::vector<F> endings;
        for (const auto& e : cueWords(code, "masculine_endings")) endings.push_back(acc(e));
        std::vector<F> feminine;
        for (const auto& key : {"feminine_endings", "feminine_endings_one", "not_masculine_endings"})
            for (const auto& e : cueWords(code, key)) feminine.push_back(acc(e));
        const F noun = compact(U({without(C({plus(letter), U(endings)}),
                                          U({anyOf(cueWords(code, "not_masculine")), anyOf(cueWords(code, "feminine_nouns")),
                                             C({star(anyByte()), U(feminine)})})),
                                  anyOf(cueWords(code, "masculine_nouns"))}));
        const F ones = numeralsOf(compose(n.cardinal, C({opt(C({star(anyByte()), acc(" ")})), anyOf({"uno", "veintiuno"})})));
        const F number = token(block("cardinal", C({field("gender", ins("m")), field("integer", ones), preserveOrder()})));
        constexpr float kWord = 10;
        out.paths.push_back(compact(cost(C({number, wsDel(), nameToken(noun)}), kPathCost + kWord - 0.6f)));
        // "1/2 kilo" is "medio kilo".
        out.paths.push_back(compact(cost(C({nameToken(C({del("1/2"), ins("medio")})), wsDel(), nameToken(noun)}), kPathCost + kWord - 0.6f)));
        out.verbalizers.push_back(vblock("cardinal", C({vfield("gender", del("m")), vfield("integer", agreeing(code, n.cardinal, 'm')), vflag()})));
    }

    // The Spanish cardinals whose reading before a feminine noun is not
    // the one they have alone: those ending in "uno" and those with a
    // hundred after their last "millón" or "millones" (as agreeing() reads them).
    F feminineDiffers() {
        const F notL = byteIf([](int b) { return b != 'l'; });
        const F noDoubleL = C({star(U({notL, C({acc("l"), notL})})), opt(acc("l"))});
        const F hundreds = anyOf({"doscientos", "trescientos", "cuatrocientos", "quinientos", "seiscientos", "setecientos", "ochocientos",
                                  "novecientos"});
        const F words = U({C({opt(C({star(anyByte()), acc(" ")})), anyOf({"uno", "veintiuno"})}), C({star(anyByte()), hundreds, noDoubleL})});
        return numeralsOf(compose(n.cardinal, words));
    }

    // Without white space between words, a hyphen between two percents is
    // a range ("10%-15%"), not a minus before the second.
    void percentRanges() {
        if (!L.cjk) return;
        std::vector<F> ranges;
        for (const auto& id : L.prefixUnits)
            for (const auto& [uid, forms] : unitForms(code)) {
                if (uid != id) continue;
                std::vector<F> written;
                for (const auto& f : forms) written.push_back(del(f));
                // Of a few digits: the path may start at every number.
                auto measureWith = [&](const F& sign) {
                    return token(block("measure", C({field("units", ins(id)), field("integer", readOnce(native(C({digitF(), repeat(digitF(), 0, 2)})))),
                                                     opt(C({del("."), field("fractional", fracNumerals)})), sign, preserveOrder()})));
                };
                // The sign after the second number only is said before both
                // where the language says it first ("8-12%": 百分之八到百分之十二).
                ranges.push_back(C({measureWith(id == "%" ? opt(U(written)) : U(written)), U({del("-"), del("–"), del("〜"), del("~"), del("～")}),
                                    nameToken(ins(L.to)), measureWith(U(written))}));
            }
        if (!ranges.empty()) out.paths.push_back(cost(U(ranges), kPathCost - 0.5f));
    }

    // After a word naming a telephone number, groups of digits joined by
    // spaces, hyphens or dots are one ("WhatsApp 55 1234 5678",
    // "手机：138 1234 5678"), read group by group as telephone numbers are.
    void telephoneByCues() {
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

    // Postcodes and PIN codes digit by digit after a word naming them
    // ("邮编100020") or, in Hindi, after a place ("नोएडा 201301").
    void postcodesByCues() {
        const F d = digitF();
        const F six = nameToken(native(compose(C({nonzeroF(), d, d, d, d, d}), n.fraction)));
        if (code == "zh")
            cuesBefore.push_back({C({anyOf(cueWords(code, "postcode_before")), opt(anyOf({"：", ":"}))}), C({opt(del(" ")), six}), kPathCost - 0.6f});
        if (code == "hi")
            cuesBefore.push_back({anyOf(cueWords(code, "pin_places")), C({opt(nameToken(acc(","))), wsDel(), six}),
                                  kPathCost - 0.6f + 10});
    }

    // A code after a word naming it ("PIN 4821", "Your PIN is 4821",
    // "密码是4821", "ZIP code 90210") is read digit by digit, as a
    // telephone number's digits are; up to two small words may stand
    // between (without white space between words, the rest of the clause).
    void codesByCues() {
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

    // Japanese block addresses: numbers joined by hyphens after a place
    // ("千代田1-1", "神南1-2-3") are said with の; three such numbers of
    // three digits or fewer are one wherever they stand.
    void blockAddresses() {
        if (code != "ja") return;
        const F d = digitF();
        const F num = cardinalToken(native(C({nonzeroF(), repeat(d, 0, 3)})));
        const F no = C({del("-"), nameToken(ins("の"))});
        cuesBefore.push_back({anyOf(cueWords(code, "place_endings")), C({num, no, num, opt(C({no, num}))}), kPathCost - 0.6f});
        const F small = cardinalToken(native(C({nonzeroF(), repeat(d, 0, 2)})));
        out.paths.push_back(cost(C({small, no, small, no, small}), kPathCost - 0.6f));
    }

    // A page number after "p." ("p.45"): 四十五ページ, 第四十五页.
    void pageNumbers() {
        if (!L.cjk) return;
        const F p = U({del("p."), del("P."), del("p. "), del("P. ")});
        const F number = cardinalToken(native(C({nonzeroF(), repeat(digitF(), 0, 4)})));
        if (code == "ja") out.paths.push_back(cost(C({p, number, nameToken(ins("ページ"))}), kPathCost - 0.5f));
        else out.paths.push_back(cost(C({p, nameToken(ins("第")), number, nameToken(ins("页"))}), kPathCost - 0.5f));
    }

    // The cue words before numbers are read once for every kind of
    // cuesBefore: one deterministic loop over the cue words (without white
    // space between words, over the text of a clause ending in one), left where a
    // kind's cue ends towards that kind's path. Each exit reads a mark of
    // its own, outside the byte labels.
    void cuesBeforeNumbers() {
        if (cuesBefore.empty()) return;
        constexpr int kFirstExit = 320;
        std::vector<F> marked;
        for (std::size_t k = 0; k < cuesBefore.size(); ++k)
            marked.push_back(C({L.cjk ? cjkText(true) : eps(), cuesBefore[k].text, markKept(kFirstExit + static_cast<int>(k))}));
        Graph g;
        const StateId scan = scanWithExits(g, optimizeEps(U(marked)), kFirstExit, cuesBefore.size(),
                                           [](std::size_t k) { return "exit" + std::to_string(k); });
        embed(g.f, ins("tokens { name: \""), g.node("start"), scan);
        // What follows an exit reads its first byte before it writes: the
        // scan may leave at every character, and an exit no byte follows
        // then costs the search nothing.
        for (std::size_t k = 0; k < cuesBefore.size(); ++k)
            g.edge("exit" + std::to_string(k), delayOutputs(C({ins("\" } "), cost(cuesBefore[k].then, cuesBefore[k].weight)})), "end");
        out.paths.push_back(optimizeEps(g.done()));
    }

    // ------------------------------------------------------------ abbreviations, titles, roman numerals
    std::string numberWord() {
        static const std::map<std::string, std::string> w{{"en", "number"}, {"de", "Nummer"}, {"es", "número"}, {"fr", "numéro"},
                                                          {"hi", "नंबर"}, {"ja", "ナンバー"}, {"zh", "第"}};
        return w.at(code);
    }

    void abbreviations() {
        if (!L.abbreviations.empty()) out.paths.push_back(cost(nameToken(table(L.abbreviations)), kPathCost));
        // Those that may end a sentence keep its full stop there ("…, etc. Then").
        Rows enders;
        for (const auto& [written, said] : L.abbreviations)
            if (written == "etc." || written == "usw.") enders.emplace_back(written.substr(0, written.size() - 1), said);
        if (!enders.empty() && !L.cjk)
            out.paths.push_back(cost(C({nameToken(table(enders)), nameToken(acc(".")), sentenceEnd()}), kPathCost - 0.1f));
        const F next = L.cjk ? eps() : C({wsOne(), nameToken(code == "hi" ? anyWord() : capitalisedWord())});
        if (!L.titles.empty()) out.paths.push_back(cost(C({nameToken(table(L.titles)), next}), kPathCost));
        // Saints in place names: "St-Denis", "Ste-Foy".
        if (code == "fr")
            out.paths.push_back(cost(nameToken(C({table({{"St", "Saint"}, {"Ste", "Sainte"}}), acc("-"), capitalisedWord()})), kPathCost));
        // "#1" is said as "number one" too.
        std::vector<F> nw{del("#")};
        for (const auto& w : L.numberWords) nw.push_back(del(w));
        out.paths.push_back(cost(C({U(nw), nameToken(ins(numberWord())), L.cjk ? opt(del(" ")) : opt(wsDel()), cardinalToken(cardNumerals)}), kPathCost));
    }

    // Postcodes before a place name ("10115 Berlin", "75002 Paris") and
    // after a PIN label are read digit by digit; a range of years reads both
    // ends as years; a scale abbreviation after a number is said in full.
    void addresses() {
        const F d = digitF();
        const F spelled = [&] {
            return nameToken(native(compose(C({d, d, d, d, d, opt(d)}), n.fraction)));
        }();
        if (code == "de" || code == "es" || code == "fr")
            out.paths.push_back(cost(C({nameToken(native(compose(C({d, d, d, d, d}), n.fraction))), wsOne(), nameToken(capitalisedWord())}),
                                     kPathCost - 0.5f));
        if (code == "hi")
            out.paths.push_back(cost(C({nameToken(anyOf({"पिन", "पिनकोड", "पिन कोड", "PIN", "Pin"})), opt(del(":")), wsOne(), spelled}),
                                     kPathCost - 0.5f));
        // Mandarin says a year digit by digit, so a range reads as years
        // only with its 年 ("1990-1995年"): "1200-1300人" is people.
        if (code != "en" && code != "zh") out.paths.push_back(cost(yearRange(), kPathCost - 0.5f));
        Rows scaleWords;
        if (code == "de") scaleWords = {{"Mio.", "Millionen"}, {"Mrd.", "Milliarden"}, {"Tsd.", "Tausend"}, {"Bio.", "Billionen"}};
        if (code == "es") scaleWords = {{"mill.", "millones"}, {"M", "millones"}};
        if (code == "fr") scaleWords = {{"Md", "milliards"}, {"Mds", "milliards"}, {"M", "millions"}};
        if (!scaleWords.empty()) {
            // The amount may have a decimal comma: "2,5 Mrd.", "1,5 Mio.".
            const F decimal = token(block("decimal", C({field("integer_part", cardNumerals), del(L.decimalSep),
                                                        field("fractional_part", fracNumerals)})));
            out.paths.push_back(cost(C({U({cardinalToken(cardNumerals), decimal}), wsOne(), nameToken(table(scaleWords)), wordEnd()}), kPathCost));
        }
    }

    static std::string roman(int v) {
        static const std::pair<int, const char*> parts[] = {{100, "C"}, {90, "XC"}, {50, "L"}, {40, "XL"}, {10, "X"},
                                                            {9, "IX"}, {5, "V"}, {4, "IV"}, {1, "I"}};
        std::string s;
        for (const auto& [k, r] : parts)
            while (v >= k) {
                s += r;
                v -= k;
            }
        return s;
    }

    // The names as one deterministic graph: a path may start at every
    // character, and names sharing their first characters are read once.
    F rulerNamesRead() const { return compact(anyOf(rulerNames())); }

    // Names that take a regnal number, as each script writes them.
    std::vector<std::string> rulerNames() const {
        if (code == "ja")
            return {"ルイ", "エリザベス", "ヘンリー", "アンリ", "チャールズ", "シャルル", "ジョージ", "エドワード", "ウィリアム", "ナポレオン",
                    "フェリペ", "カルロス", "フリードリヒ", "ルートヴィヒ", "ピウス", "ベネディクト", "ラムセス", "ピョートル", "ニコライ",
                    "アレクサンドル", "カール", "フィリップ", "リチャード", "ジェームズ", "ヴィクトリア", "メアリー", "レオ", "グレゴリウス",
                    "ヨハネ", "パウロ", "グスタフ", "クリスチャン", "アルフォンソ", "フェルナンド", "イサベル", "エカチェリーナ", "ヴィルヘルム"};
        if (code == "zh")
            return {"路易", "伊丽莎白", "亨利", "查理", "查尔斯", "乔治", "爱德华", "威廉", "拿破仑", "腓力", "费利佩", "卡洛斯", "腓特烈",
                    "路德维希", "庇护", "本笃", "拉美西斯", "彼得", "尼古拉", "亚历山大", "卡尔", "理查", "理查德", "詹姆斯", "维多利亚",
                    "玛丽", "良", "额我略", "若望", "保禄", "古斯塔夫", "阿方索", "费尔南多", "伊莎贝拉", "叶卡捷琳娜"};
        if (code == "hi")
            return {"राजा", "रानी", "सम्राट", "लुई", "हेनरी", "जॉर्ज", "एलिज़ाबेथ", "एलिजाबेथ", "चार्ल्स", "एडवर्ड", "विलियम", "नेपोलियन",
                    "जेम्स", "रिचर्ड", "पोप", "पायस", "बेनेडिक्ट", "निकोलस", "पीटर", "अलेक्जेंडर", "विक्टोरिया", "मैरी", "लियो"};
        return {"Louis", "Ludwig", "Luis", "Luigi", "Henry", "Henri", "Heinrich", "Enrique", "Charles", "Karl", "Carlos", "Carlo",
                "Philip", "Philippe", "Philipp", "Felipe", "Edward", "Eduard", "Eduardo", "Édouard", "George", "Georg", "Georges", "Jorge",
                "William", "Wilhelm", "Guillermo", "Guillaume", "Elizabeth", "Elisabeth", "Élisabeth", "Isabel", "Isabella", "Richard",
                "Ricardo", "James", "Jacques", "Jakob", "Jaime", "John", "Johann", "Johannes", "Juan", "Jean", "Frederick", "Friedrich",
                "Federico", "Frédéric", "Alfonso", "Alphonse", "Fernando", "Ferdinand", "Pedro", "Peter", "Pierre", "Pius", "Pie", "Pío",
                "Benedict", "Benedikt", "Benedicto", "Benoît", "Gregory", "Gregor", "Gregorio", "Grégoire", "Leo", "Léon", "León", "Innocent",
                "Clement", "Clemens", "Clemente", "Clément", "Paul", "Pablo", "Napoleon", "Napoléon", "Napoleón", "Otto", "Rudolf",
                "Maximilian", "Franz", "Francis", "François", "Francisco", "Victor", "Victoria", "Mary", "Maria", "María", "Marie", "Anne",
                "Anna", "Catherine", "Katharina", "Catalina", "Alexander", "Alexandre", "Alejandro", "Nicholas", "Nikolaus", "Nicolás",
                "Nicolas", "Ivan", "Iván", "Constantine", "Konstantin", "Ramses", "Ramsès", "Ramsés", "Ptolemy", "Cleopatra", "Gustav",
                "Gustavus", "Christian", "Frederik", "Haakon", "Olav", "Harald", "Carl", "Sancho", "Juana", "Manuel", "Sebastian", "Boris",
                "Rama", "Otón", "Ludovic", "Alfred", "Edmund", "Stephen", "Stefan", "Esteban", "Étienne", "Sixtus", "Urban", "Urbain",
                "Urbano", "Martin", "Martín", "Adrian", "Adrien", "Adriano", "Sergius", "Celestine", "Boniface", "Bonifacio", "Eugene",
                "Eugen", "Eugenio", "Eugène", "Julius", "Jules", "Julio", "Lothar", "Conrad", "Konrad", "Sigismund", "Wenzel", "Leopold",
                "Léopold", "Leopoldo", "Albert", "Alberto", "Umberto", "Vittorio", "Amadeus", "Amadeo", "Ludovico", "Hugh", "Hugues"};
    }

    // Any word but one that starts with a digit ("230 V" is volts).
    F wordNoNumber() { return without(anyWord(), C({n.digit, star(anyByte())})); }

    void romanNumerals() {
        // Roman numerals to their value: 1..100.
        auto romanTable = [](int lo, const std::function<std::string(int)>& said) {
            Rows rows;
            for (int v = lo; v <= 100; ++v)
                if (v != 50 && v != 100) rows.emplace_back(roman(v), said(v));  // "L", "C" are letters
            return table(rows);
        };
        const auto value = [](int v) { return std::to_string(v); };
        if (!L.chapterWords.empty()) {
            const F keyword = nameToken(anyOf(L.chapterWords));
            out.paths.push_back(cost(C({keyword, wsOne(), cardinalToken(romanTable(1, value))}), kPathCost - 0.5f));
        }
        if (L.cjk) {
            // After a name and a hyphen, with the counter of rulers: "ルイ-XIV" reads "ルイ十四世".
            // A counter the text writes already is said once ("ルイ-XIV世").
            out.paths.push_back(cost(C({nameToken(rulerNamesRead()), del("-"), cardinalToken(romanTable(1, value)), wordEnd(), regnalCounter()}),
                                     kPathCost));
            romanAfterTitles();
            return;
        }
        // After a name: one letter only where it cannot be a word of the
        // language. The numeral follows the name after a space, or after a
        // hyphen where the name is a ruler's ("राजा-II", "Louis-XIV"): not a
        // size or a model ("Größe-XL", "Model-X").
        const F name = nameToken(code == "hi" ? wordNoNumber() : capitalisedWord());
        const F ruler = nameToken(rulerNamesRead());
        const F before = U({C({name, wsOne()}), C({ruler, del("-"), ins(" ")})});
        // In Hindi after any name in Devanagari, too ("चंद्रयान-III"), but
        // only a numeral of two or more letters that is no size: one letter
        // or a size names a model or a size ("मॉडल-X", "साइज़-XL").
        const F cont = byteIf([](int b) { return b >= 0x80 && b <= 0xBF; });
        const F devanagari = nameToken(plus(C({acc("\xE0"), byteIf([](int b) { return b == 0xA4 || b == 0xA5; }), cont})));
        const F afterDevanagari = C({devanagari, del("-"), ins(" ")});
        const F notSize = without(C({letterF(), plus(letterF())}), anyOf({"XL", "XS", "XXL"}));
        auto multi = [&](const std::function<std::string(int)>& said) {
            Rows rows;
            for (int v = 1; v <= 100; ++v) {
                const std::string r = roman(v);
                if (r.size() > 1 || r == "V" || r == "X" || (code != "en" && r == "I")) rows.emplace_back(r, said(v));
            }
            return table(rows);
        };
        if (code == "en") {
            auto suffix = [](int v) {
                const int t = v % 100;
                return std::to_string(v) + ((t / 10 == 1) ? "th" : (v % 10 == 1) ? "st" : (v % 10 == 2) ? "nd" : (v % 10 == 3) ? "rd" : "th");
            };
            out.paths.push_back(cost(C({before, nameToken(ins("the")), token(block("ordinal", field("integer", multi(suffix)))), possessiveEnd()}), kPathCost));
        } else if (code == "de") {
            out.paths.push_back(cost(C({before, nameToken(ins("der")),
                                        token(block("ordinal", C({field("integer", multi(value)), wordEnd(), opt(del(".")), field("ending", ins("")), preserveOrder()})))}),
                                     kPathCost));
        } else if (code == "es") {
            // Ordinals up to ten, cardinals above.
            Rows low, high;
            for (int v = 1; v <= 99; ++v)
                if (v != 50) (v <= 10 ? low : high).emplace_back(roman(v), std::to_string(v));
            out.paths.push_back(cost(C({before, U({token(block("ordinal", C({field("integer", table(low)), field("ending", ins("o")), preserveOrder()}))),
                                                   cardinalToken(table(high))}), wordEnd()}),
                                     kPathCost));
        } else if (code == "fr") {
            out.paths.push_back(cost(C({before, U({C({U({del("Ier"), del("Ire")}), nameToken(ins("premier"))}), cardinalToken(multi(value))}), wordEnd()}), kPathCost));
            // "XXIe siècle": a roman ordinal.
            out.tokens.push_back(block("ordinal", C({field("integer", romanTable(2, value)), U({del("e"), del("ème")}), wordEnd(), field("ending", ins("m")), preserveOrder()})));
        } else if (code == "hi") {
            // Rulers take the Sanskrit ordinals up to ten ("एलिज़ाबेथ द्वितीय"), cardinals above.
            static const char* sanskrit[] = {"", "प्रथम", "द्वितीय", "तृतीय", "चतुर्थ", "पंचम", "षष्ठ", "सप्तम", "अष्टम", "नवम", "दशम"};
            Rows low, high;
            for (int v = 1; v <= 99; ++v)
                if (v != 50) (v <= 10 ? low : high).emplace_back(roman(v), v <= 10 ? sanskrit[v] : std::to_string(v));
            const F numeral = U({nameToken(table(low)), cardinalToken(table(high))});
            out.paths.push_back(cost(C({U({C({before, numeral}), C({afterDevanagari, compose(notSize, numeral)})}), wordEnd()}), kPathCost));
        }
    }

    // ------------------------------------------------------------ years by the words around them
    // A number of 1100..2099 reads as a year where a word of time stands
    // before it ("seit 1998", "bis 2005") or a verb of a dated event beside
    // it ("wurde 1987 geboren", "eröffnete 1998"). What follows the number
    // tells too, so the path reads it: a noun makes a count ("seit 1500
    // Jahren", "bis 2000 Euro"), and so does an adjective before one ("vor
    // 2000 begeisterten Fans"); a small word, a verb or a mark leaves the
    // year. Words inside the path cost what they cost outside it.
    void yearCues() {
        constexpr float kWord = 10, kMark = 1;
        auto word = [&](const F& forms) { return cost(nameToken(forms), kWord); };
        const F calendarYear = native(C({U({C({acc("1"), byteIf([](int b) { return b >= '1' && b <= '9'; })}), acc("20")}), digitF(), digitF()}));
        const F year = token(block("date", C({field("year", calendarYear), preserveOrder()})));
        if (code == "de") {
            auto spelled = [](const char* kind) { return germanSpellings(cueWords("de", kind)); };
            const F lower = germanLower();
            const F letters = star(byteIf([](int b) { return !isAsciiSpace(b) && !isAsciiPunct(b); }));
            std::vector<std::string> notWords{"mal", "x"};
            for (const auto& [id, forms] : unitForms(code))
                for (const auto& f : forms) notWords.push_back(f);
            const F small = without(C({lower, letters}), anyOf(notWords));
            const F adjectiveLike = C({star(anyByte()), U({acc("e"), acc("en"), acc("er"), acc("es"), acc("em")})});
            const F plain = anyOf(cueWords("de", "year_plain_after"));
            const F settled = U({without(small, adjectiveLike), plain});
            const F mark = cost(nameToken(anyOf({".", ",", ";", ":", "!", "?", ")"})), kMark);
            const F space = wsDel();
            // After the year: a word that is no adjective, or any small word
            // and then another small word or a mark.
            const F after = U({C({space, word(settled)}), C({space, word(small), U({C({space, word(small)}), C({star(delByteIf(isAsciiSpace)), mark})})}),
                               C({star(delByteIf(isAsciiSpace)), mark})});
            // Each list is one deterministic graph: these paths may start at
            // every word, and words sharing their first letters are read once.
            auto listed = [](const std::vector<std::string>& w) { return compact(anyOf(w)); };
            const F before = word(listed(spelled("year_before")));
            const F events = word(listed(spelled("year_events")));
            std::vector<F> paths;
            paths.push_back(C({U({before, events}), space, year, after}));
            // Words that go before counts as well ("bis 1500 gestiegen", "ab
            // 1500 Euro"): a year where they start the sentence and the verb
            // follows the number ("Bis 1990 waren es"), or where a word of
            // place or state follows it ("lebte bis 1995 in Köln").
            const std::vector<std::string> both = cueWords("de", "year_before_both");
            std::vector<std::string> capitals;
            for (const auto& w : both) capitals.push_back(germanCase(w, true, false));
            const F notVerbs = anyOf(cueWords("de", "year_not_verbs"));
            const F verb = without(small, notVerbs);
            const F verbAfter = U({C({space, word(without(settled, notVerbs))}),
                                   C({space, word(verb), U({C({space, word(small)}), C({star(delByteIf(isAsciiSpace)), mark})})})});
            paths.push_back(C({word(listed(capitals)), space, year, verbAfter}));
            paths.push_back(C({word(listed(both)), space, year, space, word(listed(cueWords("de", "year_after_both")))}));
            // The event after the year, up to two words away, the first a small one.
            paths.push_back(C({year, opt(C({space, word(small), opt(C({space, word(anyWord())}))})), space, events}));
            // All of them one deterministic graph too: a word that may start
            // several lists is read once, and so is a year's number.
            out.paths.push_back(cost(compact(U(paths)), kPathCost - 0.2f));
        }
        if (code == "hi") {
            // A day written with an English ending before a month is said as
            // a day: "3rd मई" is तीन मई.
            const F ending = U({del("st"), del("nd"), del("rd"), del("th")});
            out.paths.push_back(cost(C({cardinalToken(nums(1, 31, false)), ending, wordEnd(), wsDel(), word(anyOf(cueWords("hi", "month")))}),
                                     kPathCost - 0.2f));
            // A day and a month before it: "7 मार्च 1985".
            const F month = word(anyOf(cueWords("hi", "month")));
            out.paths.push_back(cost(C({cardinalToken(nums(1, 31, false)), wsDel(), month, wsDel(), year}), kPathCost - 0.2f));
        }
    }

    // Roman numerals in Japanese and Mandarin text: after 第 a number
    // ("第IV章" is 第四章); after a title, in Japanese the number said in
    // English as the title is ("ファイナルファンタジーVII" is セブン), in
    // Mandarin the number ("最终幻想七"). Up to 39: "XL" is a size.
    void romanAfterTitles() {
        const F cont = byteIf([](int b) { return b >= 0x80 && b <= 0xBF; });
        Rows numerals;
        for (int v = 1; v <= 39; ++v)
            if (roman(v).size() > 1 || v == 5 || v == 10) numerals.emplace_back(roman(v), std::to_string(v));
        const F numeral = table(numerals);
        Rows all;
        for (int v = 1; v <= 39; ++v) all.emplace_back(roman(v), std::to_string(v));
        out.paths.push_back(cost(C({nameToken(acc("第")), cardinalToken(table(all)), wordEnd()}), kPathCost - 0.5f));
        if (code == "ja") {
            // Katakana and the long vowel mark: U+30A1..U+30FA, U+30FC.
            const F kana = U({C({acc("\xE3\x82"), byteIf([](int b) { return b >= 0xA1 && b <= 0xBF; })}),
                              C({acc("\xE3\x83"), byteIf([](int b) { return (b >= 0x80 && b <= 0xBA) || b == 0xBC; })})});
            static const char* english[] = {"", "ワン", "ツー", "スリー", "フォー", "ファイブ", "シックス", "セブン", "エイト", "ナイン", "テン",
                                            "イレブン", "トゥエルブ", "サーティーン", "フォーティーン", "フィフティーン", "シックスティーン",
                                            "セブンティーン", "エイティーン", "ナインティーン", "トゥエンティ"};
            Rows said;
            for (int v = 2; v <= 20; ++v) said.emplace_back(roman(v), english[v]);
            // The title's last character only: the path may start at every
            // character of a text, and a run would be read again from each.
            out.paths.push_back(cost(C({nameToken(kana), nameToken(table(said)), wordEnd()}), kPathCost - 0.5f));
        } else {
            // Han characters: U+4E00..U+9FFF.
            const F han = C({byteIf([](int b) { return b >= 0xE4 && b <= 0xE9; }), cont, cont});
            // The name's end and the number's start are written after the
            // numeral's first letter: the path may start at every character,
            // and one no numeral follows then ends with the character.
            const F numeralAfter = delayOutputs(C({ins("\" } "), cardinalToken(numeral), wordEnd()}));
            out.paths.push_back(cost(C({ins("tokens { name: \""), han, numeralAfter}), kPathCost - 0.5f));
        }
        // A ruler's name is no title: "エリザベスII" is エリザベス二世, "亨利VIII" 亨利八世.
        out.paths.push_back(cost(C({nameToken(rulerNamesRead()), cardinalToken(table(all)), wordEnd(), regnalCounter()}), kPathCost - 0.6f));
    }

    // The counter of rulers after a regnal number, said once: where the text
    // writes it, it is read, not added again ("II世が").
    F regnalCounter() { return nameToken(U({acc("世"), cost(ins("世"), 0.05f)})); }

    // French words joined by an elision or a hyphen ("L’entreprise",
    // "Rendez-vous", "Jean-Jaurès") are one word, kept as written: read in
    // pieces, the apostrophe or hyphen came out spaced. Letters only, so
    // "top-10" still reads its number. Priced as one plain word.
    void frenchWords() {
        const F cont = byteIf([](int b) { return b >= 0x80 && b <= 0xBF; });
        // Latin letters with accents, U+00C0..U+017F, but × and ÷.
        const F accented = U({C({acc("\xC3"), byteIf([](int b) { return b >= 0x80 && b <= 0xBF && b != 0x97 && b != 0xB7; })}),
                              C({byteIf([](int b) { return b == 0xC4 || b == 0xC5; }), cont})});
        const F part = plus(U({letterF(), accented}));
        const F joint = U({acc("'"), acc("’"), acc("-")});
        // A unit or a currency's letters start a compound after a number
        // ("100 Rs-Kurs"): those stay for the amount to read.
        std::vector<std::string> signs{"Rs", "TL", "CHF", "USD", "EUR", "GBP", "JPY", "INR", "CNY", "RMB", "KRW", "TRY", "ZAR", "RUB", "BRL", "MXN"};
        for (const auto& [id, forms] : unitForms(code))
            for (const auto& f : forms) signs.push_back(f);
        const F word = without(C({part, plus(C({joint, part}))}), C({anyOf(signs), acc("-"), star(anyByte())}));
        constexpr float kWord = 10;
        out.paths.push_back(cost(nameToken(word), kWord - 0.1f));
    }

    // ------------------------------------------------------------ serials and versions
    void serials() {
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
        // ("iPhone 4s"): no seconds.
        const F lower = byteIf([](int b) { return b >= 'a' && b <= 'z'; });
        const F mixedCase = C({star(letterF()), lower, byteIf(isUpper), star(letterF())});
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
};

}  // namespace

ClassGrammars languageClasses(const std::string& code, const NumberReader& n) {
    Builder b(code, n);
    b.electronic();
    b.telephone();
    b.fraction();
    b.rangeAndMath();
    b.abbreviations();
    b.addresses();
    b.romanNumerals();
    b.serials();
    b.yearCues();
    if (code == "fr") b.frenchWords();
    if (code != "en") {
        b.moneyAndMeasure();
        b.time();
        b.date();
        b.ordinal();
    }
    b.spansAndShortDates();
    return b.out;
}

}  // namespace zov::textnorm::grammars
