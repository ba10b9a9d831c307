// Addresses: e-mail and web addresses, postcodes and PIN codes read digit
// by digit (after a place or a word naming them), Japanese block
// addresses, and English street addresses and road numbers.
#include "class_pieces.hpp"
#include <algorithm>

namespace zov::textnorm::grammars {

void Builder::electronic() {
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

// Postcodes and PIN codes digit by digit after a word naming them
// ("邮编100020", "邮政编码为200031") or, in Hindi, after a place, a comma or a
// dash ("नोएडा 201301", "लखनऊ – 226010"). So the short numbers of public
// services after a word of calling ("拨打110", "客服热线10086"): three digits
// of the 11x and 12x ranges, or five.
void Builder::postcodesByCues() {
    const F d = digitF();
    const F six = nameToken(native(compose(C({nonzeroF(), d, d, d, d, d}), n.fraction)));
    if (code == "zh") {
        const F link = opt(anyOf({"：", ":", "为", "是", "为：", "是："}));
        cuesBefore.push_back({C({anyOf(cueWords(code, "postcode_before")), link}), C({opt(del(" ")), six}), kPathCost - 0.6f});
        const F service = nameToken(native(compose(U({C({acc("1"), U({acc("1"), acc("2")}), d}), C({U({acc("1"), acc("9")}), d, d, d, d})}), n.fraction)));
        if (!cueWords(code, "service_number_before").empty()) {
            cuesBefore.push_back({C({anyOf(cueWords(code, "service_number_before")), link}), service, kPathCost - 0.6f});
            // Before a count word the number counts calls ("接到求助电话120次").
            const F counts = nameToken(anyOf({"次", "回", "个", "通", "遍", "起", "余次", "多次", "多个"}));
            cuesBefore.push_back({C({anyOf(cueWords(code, "service_number_before")), link}), C({cardinalToken(cardNumerals), counts}),
                                  kPathCost - 0.7f});
        }
    }
    if (code == "hi")
        cuesBefore.push_back({anyOf(cueWords(code, "pin_places")), C({opt(U({nameToken(acc(",")), C({wsDel(), nameToken(U({acc("-"), acc("–")}))})})), wsDel(), six}),
                              kPathCost - 0.6f + 10});
}

// Japanese block addresses: numbers joined by hyphens after a place
// ("千代田1-1", "神南1-2-3") are said with の; three such numbers of
// three digits or fewer are one wherever they stand.
void Builder::blockAddresses() {
    if (code != "ja") return;
    const F d = digitF();
    const F num = cardinalToken(native(C({nonzeroF(), repeat(d, 0, 3)})));
    const F no = C({del("-"), nameToken(ins("の"))});
    cuesBefore.push_back({anyOf(cueWords(code, "place_endings")), C({num, no, num, opt(C({no, num}))}), kPathCost - 0.6f});
    const F small = cardinalToken(native(C({nonzeroF(), repeat(d, 0, 2)})));
    out.paths.push_back(cost(C({small, no, small, no, small}), kPathCost - 0.6f));
}

// The names of the currencies and units a number counts.
F Builder::currencyAndUnitNames() {
    std::vector<std::string> counted;
    for (const auto& [id, c] : L.currencies)
        for (const Noun* x : {&c.major, &c.minor})
            for (const auto& w : {x->one, x->many})
                if (!w.empty()) counted.push_back(w);
    for (const auto& [id, u] : L.units)
        for (const auto& w : {u.one, u.many})
            if (!w.empty()) counted.push_back(w);
    return compact(anyOf(counted));
}

// Postcodes before a place name ("10115 Berlin", "75002 Paris") and
// after a PIN label are read digit by digit.
void Builder::addresses() {
    const F d = digitF();
    const F spelled = [&] {
        return nameToken(native(compose(C({d, d, d, d, d, opt(d)}), n.fraction)));
    }();
    if (code == "de" || code == "es" || code == "fr") {
        // Dearer than a currency or a unit read with the number ("12000
        // Euro", "45000 EUR", "12000 Meter"): a place is none of those.
        const F postcode = C({nameToken(native(compose(C({d, d, d, d, d}), n.fraction))), wsOne(), nameToken(capitalisedWord())});
        out.paths.push_back(cost(postcode, kPathCost + 0.5f));
        // In German every noun is capitalised: after a word in small letters
        // on the same line (a verb, a preposition: "hat 12000 Einwohner",
        // "für 45000 Besucher") the number is an amount and the noun what it
        // counts; a postcode follows a comma, a colon, a line's start, a
        // word of place ("in 80331 München") or a label ("PLZ"), and after a
        // noun a number is a code's ("Postfach 12345", "Bestellnummer").
        if (code == "de") {
            // No place is a currency's or a unit's name ("12000 Euro", "12000
            // Kilometer"), which German capitalises: the number counts it.
            out.paths.push_back(cost(C({cardinalToken(native(C({nonzeroF(), d, d, d, d}))), wsOne(), nameToken(currencyAndUnitNames())}),
                                     kPathCost + 0.4f));
            // So after a word that opens a sentence and is no noun ("Rund",
            // "Über", "Etwa"): the capitalised forms of the words before a
            // number and the sentence's openers but those of place and way,
            // which a postcode and its place may follow ("Von 80331 München").
            const std::set<std::string> ofPlace{"Am", "Im", "In", "An", "Auf", "Aus", "Bei", "Beim", "Nach", "Vor", "Von", "Vom",
                                                "Zu", "Zum", "Zur", "Ab", "Bis", "Durch", "Über", "Unter"};
            std::vector<std::string> openers;
            for (const auto& w : cueWords(code, "sentence_openers"))
                if (!ofPlace.count(w)) openers.push_back(w);
            // The short forms said in full ("ca." is "circa").
            std::vector<F> shortened;
            for (const char* list : {"approximations", "range_before"})
                for (const auto& w : cueWords(code, list)) {
                    const std::string capital = germanCase(w, true, false);
                    if (ofPlace.count(capital)) continue;
                    auto full = std::find_if(L.abbreviations.begin(), L.abbreviations.end(), [&](const auto& r) { return r.first == w; });
                    if (full == L.abbreviations.end()) {
                        openers.push_back(capital);
                        continue;
                    }
                    shortened.push_back(cross(w, full->second));
                    shortened.push_back(cross(capital, germanCase(full->second, true, false)));
                }
            const F word = nameToken(U({plus(germanLower()), anyOf(openers)}));
            const F spaces = plus(delByteIf([](int b) { return b == ' ' || b == '\t'; }));
            const F amount = cardinalToken(native(C({nonzeroF(), d, d, d, d})));
            // A noun in small letters after its capital: a currency's code
            // keeps its own reading ("EUR").
            const F noun = nameToken(C({germanUpper(), plus(germanLower())}));
            // Cheaper than the word and the postcode, dearer than the word
            // and a measure with its full stop ("hat 12000 Std.").
            out.paths.push_back(cost(C({word, spaces, amount, spaces, noun}), kPathCost - 0.6f + 9.8f));
            // A short form costs what its reading does, not a word's.
            out.paths.push_back(cost(C({nameToken(U(shortened)), spaces, amount, spaces, noun}), kPathCost - 0.6f + 1.8f));
            // A word of place or way may also be one of amounts ("Über",
            // "ab", "bis"). A count after it is a round one, as an estimate
            // or a limit gives ("Über 10000 Teilnehmer", "Ab 12000 Besucher");
            // any other five digits before a name are its postcode ("über
            // 80331 München nach Salzburg").
            std::vector<std::string> placeOrAmount;
            for (const auto& w : ofPlace)
                if (w != "In" && w != "Nach" && w != "Aus") {
                    placeOrAmount.push_back(w);
                    placeOrAmount.push_back(germanCase(w, false, false));
                }
            const F nonzero = nonzeroF();
            const F round = cardinalToken(native(C({nonzero, d, d, acc("00")})));
            out.paths.push_back(cost(C({nameToken(anyOf(placeOrAmount)), spaces, round, spaces, noun}), kPathCost - 0.6f + 9.8f));
            // Not after a word that also stands before amounts ("über 12345
            // Menschen", "bis 23456 Gramm"): a name after it may be what the
            // number counts.
            std::vector<std::string> placeOnly;
            for (const auto& w : placeOrAmount) {
                const std::string lower = germanCase(w, false, false);
                bool amountWord = false;
                for (const char* list : {"approximations", "range_before"})
                    for (const auto& a : cueWords(code, list)) amountWord = amountWord || a == lower;
                if (!amountWord) placeOnly.push_back(w);
            }
            const F notRound = nameToken(native(compose(C({d, d, d, U({C({nonzero, d}), C({acc("0"), nonzero})})}), n.fraction)));
            if (!placeOnly.empty())
                out.paths.push_back(cost(C({nameToken(anyOf(placeOnly)), spaces, notRound, wsOne(), nameToken(capitalisedWord())}),
                                         kPathCost - 0.6f + 9));
            // A text that opens with the number: the noun it counts is a
            // sentence's subject and its verb is plural ("12000 Menschen
            // kamen", "sind"); a place is one ("80331 München ist …") and a
            // postcode's place mostly ends its line.
            const F plural = U({C({star(germanLower()), U({acc("en"), acc("rn"), acc("ln")})}), acc("sind")});
            out.openings.push_back(cost(C({amount, spaces, noun, spaces, nameToken(plural)}), kPathCost - 0.6f + 9.8f));
            std::vector<std::string> place = germanSpellings({"in", "nach", "aus"});
            for (const auto& w : cueWords(code, "code_before")) place.push_back(w);
            // The words that give a code its value ("lautet"), not the copula.
            for (const auto& w : cueWords(code, "code_links"))
                if (w.rfind("laut", 0) == 0) place.push_back(w);
            out.paths.push_back(cost(C({nameToken(anyOf(place)), spaces, postcode}), kPathCost - 0.6f + 9));
        }
    }
    if (code == "hi")
        out.paths.push_back(cost(C({nameToken(anyOf({"पिन", "पिनकोड", "पिन कोड", "PIN", "Pin"})), opt(del(":")), wsOne(), spelled}),
                                 kPathCost - 0.5f));
}

// ------------------------------------------------------------ English
namespace {

F upTo(const F& x, int k) {
    std::vector<F> forms{eps()};
    for (int i = 1; i <= k; ++i) forms.push_back(C(std::vector<F>(static_cast<std::size_t>(i), x)));
    return U(std::move(forms));
}

}  // namespace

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

// A road's number with its direction ("Route 66 W" is west, not watts).
F englishRoadNumbers(const NumberReader& n) {
    const F numeral = numeralsOf(n.cardinal);
    const F number = token(block("cardinal", field("integer", numeral)));
    const F ws = plus(delByteIf(isAsciiSpace));
    auto word = [](const std::vector<std::string>& forms) { return token(field("name", anyOf(forms))); };
    return cost(C({word({"Route", "route", "Highway", "highway", "Interstate", "Hwy", "Rte", "US", "Road", "Exit"}), ws, number,
                   opt(C({ws, token(field("name", table({{"N", "North"}, {"S", "South"}, {"E", "East"}, {"W", "West"},
                                                        {"NB", "Northbound"}, {"SB", "Southbound"}, {"EB", "Eastbound"}, {"WB", "Westbound"}}))),
                          wordEnd()}))}),
                kTokenCost);
}

}  // namespace zov::textnorm::grammars
