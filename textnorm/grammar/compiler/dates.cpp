// Dates: the written dates of each language (numeric, ISO, with a month's
// name, with the case an article asks), months and days with a slash,
// months and years, days and months after a cue word, two days beside a
// month's name ("les 4/5 juin"), and the English dates.
#include <numeric>

#include "class_pieces.hpp"

#include <algorithm>

namespace zov::textnorm::grammars {

void Builder::date() {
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
        for (const char* x : {"〜", "~", "～"}) dash.push_back(del(x));
        // Cheaper than a range of numbers followed by a word that begins
        // with 年. The first may have its 年 ("1990年-1995年"), the second
        // only its last two digits ("1990-95年").
        const F said = native(compose(plus(digitF()), n.fraction));
        const F range = nameToken(C({compose(yearDigits(), said), opt(acc("年")), U({C({U(dash), ins(L.to)}), acc("到"), acc("至")}),
                                     compose(U({yearDigits(), C({digitF(), digitF()})}), said), acc("年")}));
        std::vector<F> joints{acc("到"), acc("至")};
        for (const char* x : {"-", "–", "〜", "~", "～"}) joints.push_back(acc(x));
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

// A month and day with a slash ("12/26", "3/15"), but for the pairs
// that name events or shops ("9/11", "7/11"), read by the names.
F Builder::monthDay(bool withYear) {
    const F written = C({nums(1, 12, false), acc("/"), nums(1, 31, false)});
    F text = written;
    fst::Project(&text, fst::ProjectType::INPUT);
    const F namedText = anyOf({"9/11", "7/11"});
    std::vector<F> months;
    for (int m = 1; m <= 12; ++m) months.push_back(cross(num(m), code == "en" ? L.months[static_cast<std::size_t>(m - 1)] : num(m)));
    const F body = C({field("month", compose(nums(1, 12, false), U(months))), del("/"), field("day", nums(1, 31, false))});
    // A year after it is the date's too ("on 5/28/1988"), 1000..2999.
    const F year = withYear ? opt(C({del("/"), field("year", native(C({U({acc("1"), acc("2")}), digitF(), digitF(), digitF()})))})) : eps();
    return token(block("date", C({compose(optimizeEps(without(optimizeEps(text), optimizeEps(namedText))), body), year, preserveOrder()})));
}

// A month and a year with a slash, the month with two digits: "01/2025".
F Builder::monthYear() {
    return token(block("date", C({field("month", native(U({C({acc("0"), nonzeroF()}), acc("10"), acc("11"), acc("12")}))), del("/"),
                                  field("year", native(C({U({acc("19"), acc("20")}), digitF(), digitF()}))), preserveOrder()})));
}

// Lists of days and months with a slash. English: after a word of dates,
// a first day above 12 shows the day comes first ("closed on 24/12 and
// 31/12"), and the days of its list are dates the same way. Japanese and
// Mandarin: two months and days joined by "and" or "to", the first day
// above 12 ("12/24と12/31", "12/24至12/31"); a pair of common fractions stays fractions ("1/2と1/3").
// The joint of a Japanese or Mandarin list of days ("と", "和").
F Builder::cjkDateJoint() {
    return nameToken(code == "ja" ? anyOf({"と", "、", "や", "か"})
                                  : U({anyOf({"和", "、", "与", "及", "或", "至", "到"}), cross("~", "至"), cross("～", "至")}));
}

// A January list right after a word of a schedule is dates too
// ("考试安排在1/15和1/20", "開催日は1/15と1/20"). Built before the scan of
// cues before numbers, which reads the words.
void Builder::januaryListsAfterWords() {
    if (!L.cjk || cueWords(code, "january_list_before").empty()) return;
    // After a word of dates any month's days are dates ("会议定在1/12和1/13").
    F days = numbersIn(1, 31, false), months = numbersIn(1, 12, false);
    fst::Project(&days, fst::ProjectType::INPUT);
    fst::Project(&months, fst::ProjectType::INPUT);
    const F first = compose(C({months, acc("/"), days}), monthDay());
    cuesBefore.push_back({anyOf(cueWords(code, "january_list_before")), C({first, plus(C({cjkDateJoint(), monthDay()}))}), kPathCost - 0.5f});
}

void Builder::shortDateLists() {
    auto written = [&](int lo, int hi) {
        F f = numbersIn(lo, hi, false);
        fst::Project(&f, fst::ProjectType::INPUT);
        return f;
    };
    if (L.cjk) {
        // Pairs over 1 are as often shutter speeds or scales ("1/15と1/30",
        // "1/18和1/24"): in January only before a word of dates ("1/15と1/30まで").
        const F first = compose(C({written(2, 12), acc("/"), written(13, 31)}), monthDay());
        const F january = compose(C({acc("1/"), written(13, 31)}), monthDay());
        const F joint = cjkDateJoint();
        const F list = plus(C({joint, monthDay()}));
        out.paths.push_back(cost(C({first, list}), kPathCost - 0.5f));
        // Before a word of dates, a list of any month's days ("2/11と2/23は休館です").
        const F anyDay = compose(C({written(1, 12), acc("/"), written(1, 31)}), monthDay());
        const std::vector<std::string> after = cuesOf({"date_after", "january_list_after"});
        if (!after.empty()) out.paths.push_back(cost(C({anyDay, list, nameToken(anyOf(after))}), kPathCost - 0.5f));
        // So before a count of the days they are ("1/20と1/27の2日間"), and
        // a day and the next one, which no series of parts steps by
        // ("1/15和1/16").
        const F dayCount = C({opt(nameToken(acc("の"))), cardinalToken(native(numbersIn(2, 9, false))), nameToken(anyOf({"日間", "日", "天"}))});
        out.paths.push_back(cost(C({january, list, dayCount}), kPathCost - 0.5f));
        std::vector<F> nextDays;
        for (int d = 11; d < 31; ++d)
            nextDays.push_back(C({compose(acc("1/" + num(d)), monthDay()), joint, compose(acc("1/" + num(d + 1)), monthDay())}));
        out.paths.push_back(cost(compact(U(nextDays)), kPathCost - 0.5f));
        // Otherwise a list of parts of one is read as such, all alike
        // ("1/15と1/30" 十五分の一と三十分の一, "1/18和1/24").
        const F unit = C({del("1/"), cardinalToken(native(numbersIn(2, 8000, false))), nameToken(ins(code == "ja" ? "分の" : "分之")),
                          cardinalToken(ins("1"))});
        out.paths.push_back(cost(C({unit, plus(C({joint, unit}))}), kPathCost - 0.4f));
        return;
    }
    if (code != "en") return;
    constexpr float kWord = 10;
    std::vector<F> months;
    for (int m = 1; m <= 12; ++m) months.push_back(cross(num(m), L.months[static_cast<std::size_t>(m - 1)]));
    const F month = field("month", compose(nums(1, 12, false), U(months)));
    auto date = [&](int lo) { return token(block("date", C({field("day", nums(lo, 31, false)), del("/"), month, preserveOrder()}))); };
    // "24/7" is the round-the-clock name, not a day.
    const F named = anyOf({"24/7"});
    const F first = compose(optimizeEps(without(C({written(13, 31), acc("/"), written(1, 12)}), named)), date(13));
    const F joint = U({C({nameToken(acc(",")), wsDel()}), C({wsDel(), nameToken(anyOf({"and", "or", "to"})), wsDel()}),
                       C({U({del("-"), del("–"), del(" - "), del(" – ")}), nameToken(ins("to"))})});
    // So after every word of dates ("The offer ends 31/12", "Closing date: 15/7").
    std::vector<std::string> cues{"on", "On", "from", "From", "until", "Until", "till", "by", "By", "since", "Since", "before", "Before",
                                  "after", "After", "between", "Between", "closed", "Closed"};
    for (const auto& w : capitalisedToo(cueWords(code, "date_before"))) cues.push_back(w);
    const F words = C({nameToken(anyOf(cues)), opt(nameToken(acc(":")))});
    out.paths.push_back(cost(C({words, wsDel(), first, star(C({joint, date(1)}))}), kPathCost - 0.5f + kWord));
    // No span of days runs back within its month: "from 14/1 to 8/1" are
    // odds that shorten, each said "fourteen to one" (odds over one, two,
    // four or eight, as they are written: in lowest terms, so "from 18/4
    // to 11/4" stay days).
    auto said = [&](const F& written) { return cardinalToken(compose(written, cardNumerals)); };
    auto lowest = [&](int lo, int hi, int over) {
        std::vector<F> tops;
        for (int k = lo; k <= hi; ++k)
            if (std::gcd(k, over) == 1) tops.push_back(acc(num(k)));
        return said(U(tops));
    };
    const F to = U({C({wsDel(), nameToken(acc("to")), wsDel()}), spanJoint("to")});
    const F slash = C({del("/"), nameToken(ins("to"))});
    std::vector<F> backwards;
    for (const int m : {1, 2, 4, 8}) {
        const F over = said(acc(num(m)));
        backwards.push_back(C({lowest(13, 31, m), slash, over, to, lowest(1, 12, m), slash, over}));
    }
    out.paths.push_back(cost(C({words, wsDel(), compact(U(backwards)), wordEnd()}), kPathCost - 0.6f + kWord));
    // After the word itself any such pair is odds ("The odds were 5/1 against").
    if (!cueWords(code, "odds_before").empty())
        out.paths.push_back(cost(C({nameToken(anyOf(capitalisedToo(cueWords(code, "odds_before")))), wsDel(), said(written(1, 999)), slash,
                                    said(written(1, 20)), wordEnd()}),
                                 kPathCost - 0.6f + kWord));
    // The shape of a screen before its word is a ratio, no day: "16/9
    // screens", "a 21:9 monitor" are "sixteen by nine", "twenty one by nine".
    // A video's or a television's shape is one of the few that films and
    // broadcasts have: "the 16:10 video" is no ratio.
    auto ratiosOf = [&](const std::vector<std::pair<int, int>>& shapes) {
        std::vector<F> ratios;
        for (const auto& [a, b] : shapes)
            for (const char* sep : {"/", ":"})
                ratios.push_back(C({said(acc(num(a))), del(sep), nameToken(ins("by")), said(acc(num(b)))}));
        return compact(U(ratios));
    };
    const std::vector<std::string> videos = cueWords(code, "screen_video_after");
    std::vector<std::string> screens;
    for (const auto& w : cueWords(code, "resolution_after"))
        if (std::find(videos.begin(), videos.end(), w) == videos.end()) screens.push_back(w);
    for (const char* w : {"format", "aspect ratio", "widescreen", "ratio"}) screens.push_back(w);
    const F displayShapes = ratiosOf({{16, 9}, {16, 10}, {21, 9}, {32, 9}, {18, 9}, {4, 3}, {3, 2}, {5, 4}});
    const F videoShapes = ratiosOf({{16, 9}, {21, 9}, {18, 9}, {4, 3}, {3, 2}, {9, 16}});
    out.paths.push_back(cost(U({C({displayShapes, wsDel(), nameToken(anyOf(screens)), wordEnd()}),
                                C({videoShapes, wsDel(), nameToken(anyOf(videos)), wordEnd()})}),
                             kPathCost - 0.6f + kWord));
}

// After the word of odds or of a picture, a change "from" one pair "to"
// another is of odds or of shapes, a word away at most ("Odds were cut
// from 10/1 to 6/1", "Convert the video from 16/9 to 4/3"), not a span of
// days. Read by the scan of cues before numbers.
void Builder::pairChanges() {
    if (code != "en") return;
    constexpr float kWord = 10;
    auto said = [&](const F& written) { return cardinalToken(compose(written, cardNumerals)); };
    const F to = C({wsDel(), nameToken(acc("to")), wsDel()});
    const F slash = C({del("/"), nameToken(ins("to"))});
    const F plainWord = C({cost(nameToken(without(anyWord(), C({star(anyByte()), digitF(), star(anyByte())}))), kWord), wsDel()});
    // The shapes as one word each ("sixteen by nine").
    Rows shapes;
    for (const auto& [a, b] : std::vector<std::pair<int, int>>{{16, 9}, {21, 9}, {18, 9}, {4, 3}, {3, 2}, {9, 16}})
        for (const char* sep : {"/", ":"}) shapes.emplace_back(num(a) + sep + num(b), smallWords(code, a, 'x') + " by " + smallWords(code, b, 'x'));
    const F odds = C({cardinalToken(C({nonzeroF(), repeat(digitF(), 0, 2)})), slash, cardinalToken(C({nonzeroF(), opt(digitF())}))});
    // One path for both, the pairs as a loop: the grammar holds each once.
    // A shape wins over the odds it may also be ("4/3").
    const F pair = U({odds, cost(nameToken(table(shapes)), -0.05f)});
    const F change = C({nameToken(acc("from")), wsDel(), pair, plus(C({to, pair})), wordEnd()});
    std::vector<std::string> cues = capitalisedToo(cueWords(code, "odds_before"));
    for (const auto& w : capitalisedToo({"video", "videos", "image", "picture", "photo", "footage", "aspect ratio", "screens", "displays", "monitors"}))
        cues.push_back(w);
    // A little below the word "from" and a span of dates after it.
    cuesBefore.push_back({anyOf(cues), C({wsDel(), opt(plainWord), change}), kPathCost - 0.6f + 2 * kWord});
    // So right after a word of a shape ("Change the ratio from 4/3 to 16/9");
    // a word between leaves the fractions ("The ratio went from 3/4 to 7/8").
    cuesBefore.push_back({anyOf(capitalisedToo({"ratio", "format", "screen", "display", "monitor"})), C({wsDel(), change}), kPathCost - 0.6f + 2 * kWord});
}

// A day and month with a slash after an article or a weekday ("el 5/5",
// "le 12/10", "samedi 5/5") are a date, unless a part of a whole
// follows ("el 3/4 de los votos"): then the fraction it reads elsewhere.
// One over a small number stays the fraction it mostly is ("el 1/2
// kilo", "le 1/4 de finale").
void Builder::shortDatesAfterWords(std::vector<F>& spans) {
    if (cueWords(code, "short_date_before").empty()) return;
    constexpr float kWord = 10;
    const F cue = C({nameToken(anyOf(cueWords(code, "short_date_before"))), wsDel()});
    F written = C({nums(1, 31, true), acc("/"), nums(1, 12, true)});
    fst::Project(&written, fst::ProjectType::INPUT);
    const F unitFractions = C({acc("1/"), byteIf([](int b) { return b >= '2' && b <= '8'; })});
    const F date = token(block("date", compose(optimizeEps(without(optimizeEps(written), unitFractions)),
                                               C({field("day", nums(1, 31, true)), del("/"), field("month", nums(1, 12, true)), preserveOrder()}))));
    spans.push_back(cost(C({cue, date}), kPathCost - 0.5f + kWord));
    // A word of a deadline before the article, or the day's noun after it,
    // makes any pair a date, a unit fraction too ("hasta el 1/8", "el día
    // 1/2"); a part of a whole after it still keeps it a fraction (the
    // paths below cost a little less: "hasta el 1/4 de su capacidad").
    if (!cuesOf({"short_date_deadline", "short_date_day"}).empty()) {
        const F anyDate = token(block("date", C({field("day", nums(1, 31, true)), del("/"), field("month", nums(1, 12, true)), preserveOrder()})));
        const F ws = wsDel();
        const F before = U({C({nameToken(anyOf(capitalisedToo(cueWords(code, "short_date_deadline")))), ws, cue}),
                            C({cue, nameToken(anyOf(cueWords(code, "short_date_day"))), ws})});
        spans.push_back(cost(C({before, anyDate}), kPathCost - 0.5f + 2 * kWord));
    }
    // "al" and "au" also say how full a thing is: right after a word of
    // filling, or its object between ("Llenar el depósito al 3/4", "rempli
    // au 3/4"), or a vessel's name, alone or through a verb of being ("Le
    // réservoir est au 3/4"), a common fraction is that part. Elsewhere the
    // pair stays the date the word makes it ("se aplaza al 2/3", "El vaso
    // se entrega al 2/3").
    if (!cueWords(code, "fill_before").empty()) {
        const F ws = wsDel();
        auto said = [&](const std::string& kind) { return C({cost(nameToken(cueWordsRead(kind)), kWord), ws}); };
        const F noun = C({cost(nameToken(without(anyWord(), C({star(anyByte()), digitF(), star(anyByte())}))), kWord), ws});
        // An elided article joins its noun, which reads as one word ("l'aquarium").
        const F elided = C({cost(nameToken(C({anyOf({"l'"}), without(anyWord(), C({star(anyByte()), digitF(), star(anyByte())}))})), kWord - 0.1f), ws});
        const F filled = C({said("fill_before"), opt(U({C({said("fill_determiners"), noun}), elided}))});
        const F vessel = C({said("fill_vessels"), opt(said("fill_being"))});
        spans.push_back(cost(C({U({filled, vessel}), nameToken(anyOf(cueWords(code, "short_date_weak"))), ws, commonFraction()}),
                             kPathCost - 0.6f + kWord));
    }
    // In a span after a first date, any pair is a date ("del 1/4 al 3/4").
    if (!cueWords(code, "short_date_span").empty()) {
        const F anyDate = token(block("date", C({field("day", nums(1, 31, true)), del("/"), field("month", nums(1, 12, true)), preserveOrder()})));
        spans.push_back(cost(C({nameToken(anyOf(cueWords(code, "short_date_span"))), wsDel(), anyDate, wsDel(),
                                nameToken(anyOf(cueWords(code, "short_date_weak"))), wsDel(), anyDate}),
                             kPathCost - 0.6f + 2 * kWord));
    }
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
        // A step below the date with the words read apart, which costs the same.
        spans.push_back(cost(C({cue, fraction, C(words)}), kPathCost - 0.65f + kWord * static_cast<float>(1 + words.size())));
    }
}

// N/(N+1), both days of a month, right before a month name (a year may
// follow) or right after one: two days side by side, as the language
// says days, whatever fraction the two could make ("quatre cinq juin",
// "sixteen seventeen november", "दस ग्यारह").
F Builder::twoDays(bool anyPair) {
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
    if (anyPair) {
        // Any first day before a later one, the month after them.
        for (int d = 1; d < 31; ++d) pairs.push_back(C({day(d), del("/"), cardinalToken(native(numbersIn(d + 1, 31, false)))}));
        pairs = {compact(U(pairs))};
    }
    for (int d = 1; d < 31 && !anyPair; ++d) {
        pairs.push_back(C({day(d), del("/"), day(d + 1)}));
        // Where the second day's token holds the month too, only its opening.
        heads.push_back(C({day(d), del("/"), ins(blockOpen("tokens") + blockOpen("date") + fieldOpen("day")), native(acc(num(d + 1))), ins(kFieldClose)}));
    }
    // A month and maybe a year after the two days, held once for all of them.
    F withMonth;
    if (dated) {
        const F year = opt(C({wsDel(), link, field("year", native(yearDigits()))}));
        withMonth = C({U(heads), wsDel(), link, U({C({field("month", U(numbered)), year, preserveOrder(), ins(std::string(kBlockClose) + kBlockClose)}),
                                                   cut(numberedCut, [&](const F& m) { return C({field("month", m), preserveOrder(), ins(std::string(kBlockClose) + kBlockClose)}); })})});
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
    if (anyPair) return withMonth;
    return U({withMonth, C({monthName, wsDel(), after})});
}

// A fraction of the kinds a part of a whole is said in: a smaller number
// over one up to ten ("3/4", "2/3"), not "12/15"; only over one of
// `below` where it is given.
F Builder::commonFraction(const std::vector<int>& below) {
    Rows rows;
    for (int b = 2; b <= 10; ++b)
        for (int a = 1; a < b && (below.empty() || std::find(below.begin(), below.end(), b) != below.end()); ++a) {
            const std::string nu = fieldText("numerator", num(a)), de = fieldText("denominator", num(b));
            // Japanese and Mandarin say the denominator first.
            rows.emplace_back(num(a) + "/" + num(b), L.cjk ? de + nu : nu + de);
        }
    return token(block("fraction", C({table(rows), preserveOrder()})));
}

// A word of dates before a slash pair makes no date of it where a part of
// a whole follows the pair ("until 3/4 full", "On Saturday 3/4 of the
// members"): the pair's own right-hand context decides.
void Builder::fractionsAfterDateWords(std::vector<F>& spans, const F& cue) {
    constexpr float kWord = 10;
    for (const auto& w : cuesOf({"fraction_after", "whole_after"})) {
        std::vector<F> words;
        for (std::size_t at = 0; at <= w.size();) {
            const std::size_t end = std::min(w.find(' ', at), w.size());
            words.push_back(C({wsDel(), nameToken(acc(w.substr(at, end - at)))}));
            at = end + 1;
        }
        spans.push_back(cost(C({cue, commonFraction(), C(words), wordEnd()}), kPathCost - 0.3f + kWord * static_cast<float>(words.size())));
    }
}

// Without white space between words: a verb of a change of amount before
// the pair ("价格降到1/3之后") or after its まで ("1/4まで削減") keeps it a
// fraction, where a word of dates after it would make a date. After まで
// the verb must be one, not the start of a noun ("3/5まで値下げセール" is a
// sale until a date): a kana ending, a mark or the text's end follows it.
// A verb that as often says until when ("戻りません", "値下げします")
// takes the pair as an amount only where a particle marks the thing that
// changes right before it ("料金を1/2まで値下げ"); one of coming back also
// where it ends as a change done ("2/3まで回復した").
void Builder::cjkFractionsOfChange(std::vector<F>& spans) {
    if (!cueWords(code, "fraction_change_before").empty())
        spans.push_back(cost(C({nameToken(anyOf(cueWords(code, "fraction_change_before"))), commonFraction(),
                                nameToken(anyOf(cueWords(code, "date_after")))}),
                             kPathCost - 0.6f));
    if (cueWords(code, "fraction_change_after").empty()) return;
    const F cont = byteIf([](int b) { return b >= 0x80 && b <= 0xBF; });
    const F kana = U({C({acc("\xE3\x81"), cont}), C({acc("\xE3\x82"), byteIf([](int b) { return b >= 0x80 && b <= 0x9F; })})});
    const F mark = anyOf({"。", "、", "！", "？", "」", "）", "!", "?", ",", ".", ")"});
    auto verb = [&](const std::string& kind, const F& ending) {
        const F made = C({acc("まで"), anyOf(cueWords(code, kind))});
        return U({nameToken(C({made, ending})), C({nameToken(made), sentenceEnd()})});
    };
    std::vector<F> paths{C({commonFraction(), verb("fraction_change_after", U({kana, mark}))})};
    if (!cueWords(code, "fraction_change_marked").empty()) {
        paths.push_back(C({nameToken(anyOf({"を", "が"})), commonFraction(), verb("fraction_change_marked", U({kana, mark}))}));
        paths.push_back(C({commonFraction(), nameToken(C({acc("まで"), anyOf(cueWords(code, "fraction_change_back")),
                                                          anyOf(cueWords(code, "fraction_change_done"))}))}));
    }
    // A vessel before the pair and a verb of filling after まで: how full it
    // is ("タンクは3/4まで入っている"); the same verb without the vessel
    // says until when ("予定は3/4まで入っている").
    if (!cueWords(code, "fill_vessels").empty())
        paths.push_back(C({nameToken(C({anyOf(cueWords(code, "fill_vessels")), opt(anyOf({"は", "が", "に", "を", "には", "の中は"}))})),
                           commonFraction(), verb("fill_verbs", U({kana, mark}))}));
    spans.push_back(cost(compact(U(paths)), kPathCost - 0.6f));
}

// Numbers with a slash beside a month name read as two days.
void Builder::twoDaysBesideMonths() {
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
}

// ------------------------------------------------------------ English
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

F englishDateVerbalizer() {
    F month = vfield("month", copyText()), day = vfield("day", table(dayRows(true))),
      year = vfield("year", englishYear());
    Rows twoDigits;
    for (int v = 10; v < 100; ++v) twoDigits.emplace_back(std::to_string(v), englishWords(v));
    // A range of years: "1990-1995", "1990-95"; after "between" the ends
    // are joined by "and".
    const F years = vfield("years", C({englishYear(), U({cross("-", " to "), acc(" and ")}), U({englishYear(), table(twoDigits)})}));
    F date = vblock("date", C({U({C({U({C({month, opt(C({ins(" "), day}))}), C({ins("the "), day, ins(" of "), month})}), opt(C({ins(" "), year}))}),
                                  years, C({day, opt(C({ins(" "), year}))})}),
                               opt(vflag())}));
    return date;
}

}  // namespace zov::textnorm::grammars
