// Spans: two times, two days or two weekdays joined by a hyphen, a dash
// or a range word ("9:00-17:00", "3-5 June", "Mo-Fr"), said with the range
// word; the German days after the words that ask their case, read with
// their spans; the short dates read after a cue word.
#include <algorithm>

#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

// Two clock times, or two days beside a month, joined by a hyphen, an en
// dash or the language's range sign are a span, said with the range word;
// a mark after the second time ("Uhr", "h", "pm") counts for both. Short
// numeric dates read as dates where their shape or a cue word says so.
F Builder::spanJoint(const std::string& word) {
    std::vector<F> dash{del("-"), del("–"), del(" - "), del(" – ")};
    if (L.cjk)
        for (const char* x : {"〜", "~", "～"}) dash.push_back(del(x));
    return C({U(dash), nameToken(ins(word))});
}

void Builder::spansAndShortDates() {
    // Held as one deterministic path: the search meets the words and
    // numbers its alternatives begin with once, not once for each.
    std::vector<F> spans;
    spansAndShortDates(spans);
    if (!spans.empty()) out.paths.push_back(compact(U(spans)));
}

// Between two times a whole hour is said alone, without "en punto":
// "de 9:00 a 14:00", "10:00-14:00" are "de nueve a catorce", "diez a
// catorce".
void Builder::spanishTimeSpans(std::vector<F>& spans, const F& time, const F& to) {
    const F whole = token(block("time", C({field("hours", nums(0, 24, true)), del(":00"), preserveOrder()})));
    const F a = C({wsDel(), nameToken(acc("a")), wsDel()});
    for (const F& joint : {to, a})
        spans.push_back(cost(U({C({whole, joint, U({whole, time})}), cost(C({time, joint, whole}), 0.1f)}), kPathCost - 0.3f));
}

// A clock time with a point and no mark: German minutes of any kind
// ("8.30"), Spanish minutes in fives ("9.30", "14.00", said "catorce").
F Builder::dottedHours() {
    if (code == "es") {
        const F fives = native(U({acc("05"), C({byteIf([](int b) { return b >= '1' && b <= '5'; }), U({acc("0"), acc("5")})})}));
        return token(block("time", C({field("hours", nums(0, 24, true)), U({del(".00"), C({del("."), field("minutes", fives)})}), preserveOrder()})));
    }
    return token(block("time", C({field("hours", nums(0, 24, true)), del("."),
                                  field("minutes", native(C({byteIf([](int b) { return b >= '0' && b <= '5'; }), digitF()}))), preserveOrder()})));
}

// After a day or a word of opening hours, spans of such times are hours
// wherever the text ends ("Mo-Fr 8.30-12.00 und 14.00-18.00", "de lunes a
// viernes 9.30-14.00"). `days`: a span of days read before them, if any.
void Builder::openingHours(std::vector<F>& spans, const F& days, const F& oneDay) {
    if (cueWords(code, "opening_before").empty()) return;
    constexpr float kWord = 10;
    const F dotted = dottedHours();
    F span = C({dotted, spanJoint(L.to), dotted});
    const F joint = U({C({nameToken(acc(",")), wsDel()}), C({wsDel(), nameToken(anyOf({"und", "y"})), wsDel()})});
    F before = cost(nameToken(anyOf(capitalisedToo(cueWords(code, "opening_before")))), kWord);
    F item = span;
    if (days.NumStates() > 0) {
        before = U({before, days});
        // After days the range word may be written out ("Sa 9.00 bis 13.00"),
        // and each item of the list may name days of its own ("Mo-Fr
        // 8.30-12.00, Sa 9.00-13.00").
        span = U({span, C({dotted, wsDel(), nameToken(acc(L.to)), wsDel(), dotted})});
        item = C({opt(C({U({days, oneDay}), wsDel()})), span});
    }
    spans.push_back(cost(C({before, wsDel(), span, star(C({joint, item})), wordEnd()}), kPathCost - 0.2f));
    // One day alone is a weaker cue: its times end the line or go on as
    // two times with a point do alone ("Sa 9.00-13.00"; "So 5.50-7.00 Euro"
    // is an amount).
    if (oneDay.NumStates() > 0)
        spans.push_back(cost(C({oneDay, wsDel(), span, star(C({joint, item})), U({notCounted(), lineEnd()})}), kPathCost - 0.2f + kWord));
}

// What may follow two times with a point that no mark names: a mark or
// a word that joins more hours ("8.30-12.00 und 14.00-18.00"); before a
// word of money or a unit they stay amounts ("8.30-12.00 Euro"). A short
// list of the words that may follow, not every word but those of money
// and units: that complement would cost the grammar a tenth of its arcs.
F Builder::notCounted() {
    constexpr float kWord = 10;
    const F mark = cost(nameToken(anyOf({".", ",", ";", ":", ")", "!", "?"})), kTokenCost);
    if (cueWords(code, "dotted_span_then").empty()) return mark;
    return U({C({wsDel(), cost(nameToken(anyOf(cueWords(code, "dotted_span_then"))), kWord), wordEnd()}), mark});
}

void Builder::spansAndShortDates(std::vector<F>& spans) {
    if (code == "en") {
        // After a word of dates ("due 12/26", "Sat 3/15"); before a month's
        // name the pair is two days ("on 1/2 June").
        std::vector<std::string> cues;
        for (const auto& w : cueWords(code, "date_before"))
            for (const auto& f : capitalisedToo({w})) cues.push_back(f);
        const F cue = C({nameToken(anyOf(cues)), opt(nameToken(acc(":"))), wsDel()});
        // Or a month and a year of four digits ("best before 12/2025",
        // "valid until 09/2026"), which no day can be.
        std::vector<F> months;
        for (int m = 1; m <= 12; ++m) {
            const F said = ins(L.months[static_cast<std::size_t>(m - 1)]);
            months.push_back(C({m < 10 ? U({del(num(m)), del(num(m, true))}) : del(num(m)), said}));
        }
        const F monthYear = token(block("date", C({field("month", U(months)), del("/"),
                                                   field("year", native(C({U({acc("19"), acc("20")}), digitF(), digitF()}))), preserveOrder()})));
        spans.push_back(cost(C({cue, U({monthDay(true), monthYear})}), kPathCost - 0.2f));
        spans.push_back(cost(C({cue, twoDays()}), kPathCost - 0.2f));
        // Any two days before a month's name ("on 11/15 July"), not a
        // month and a day with a month after them.
        spans.push_back(cost(C({cue, twoDays(true)}), kPathCost - 0.3f));
        fractionsAfterDateWords(spans, cue);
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
        const F dottedTime = dottedHours();
        spans.push_back(cost(C({dottedTime, to, time}), kPathCost - 0.2f));
        // Two of them are times without the mark too ("Mo-Fr 8.30-12.00"),
        // and so after "von" and "bis" ("von 6.30 bis 21.00 Uhr").
        spans.push_back(cost(C({dottedTime, to, dottedTime, notCounted()}), kPathCost - 0.2f));
        constexpr float kWord = 10;
        spans.push_back(cost(C({nameToken(anyOf({"von", "Von"})), wsDel(), dottedTime, wsDel(), nameToken(acc("bis")), wsDel(),
                                U({time, C({dottedTime, notCounted()})})}),
                             kPathCost - 0.2f + 2 * kWord));
    }
    // So in Spanish, where minutes of five are an hour's ("9.30-14.00"),
    // a price's cents are not.
    if (code == "es") {
        const F dotted = dottedHours();
        spans.push_back(cost(U({C({dotted, to, dotted, notCounted()}), C({dotted, to, time})}), kPathCost - 0.2f));
        openingHours(spans, F());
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
        // A hyphen or wave after a day, hour, month or age and before a
        // number joins a span, never a minus: "5月1日-3日", "9時〜17時".
        std::vector<std::string> counters{"日", "月", "時", "分"};
        counters.push_back(code == "zh" ? "号" : "年");
        counters.push_back(code == "zh" ? "岁" : "歳");
        if (code == "zh") counters.push_back("点");
        std::vector<F> dash;
        for (const char* x : {"-", "–", "〜", "~", "～"}) dash.push_back(del(x));
        spans.push_back(cost(C({nameToken(C({anyOf(counters), U(dash), ins(L.to)})), cardinalToken(cardNumerals)}), kPathCost - 0.2f));
        spans.push_back(bracketSpans());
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
        if (!after.empty()) spans.push_back(cost(C({monthDay(), nameToken(anyOf(after))}), kPathCost - 0.5f));
        cjkFractionsOfChange(spans);
        // After a weekday: "周六12/20".
        if (!cueWords(code, "date_before").empty())
            spans.push_back(cost(C({nameToken(anyOf(cueWords(code, "date_before"))), opt(del(" ")), monthDay()}), kPathCost - 0.5f));
    }
}

// Where words run on, a wave after a bracket joins a span, never a
// minus ("4月5日（土）〜4月13日", "5/3（土）〜5/6（火）"); so does a hyphen
// after a weekday in brackets and after a whole date,
// before a day or a month and day ("12月28日（周四）－1月4日",
// "2024年5月3日-5日"). A hyphen before another number may be a minus
// ("（注1）-5度", "12日（周日）-3℃"). One graph: the second ends are held once.
F Builder::bracketSpans() {
    std::vector<std::string> weekdays;
    for (const auto& w : cueWords(code, "date_after"))
        if (!w.empty() && (w.back() == ')' || (w.size() >= 3 && w.compare(w.size() - 3, 3, "）") == 0))) weekdays.push_back(w);
    const F waves = U({del("~"), del("〜"), del("～")});
    Graph g;
    g.edge("start", cost(nameToken(C({anyOf({"）", ")"}), waves, ins(L.to)})), kPathCost - 0.2f), "second");
    g.edge("second", cardinalToken(cardNumerals), "end");
    g.edge("second", eps(), "monthDay");
    g.edge("monthDay", monthDay(), "end");
    if (!weekdays.empty()) {
        // The character pass has made every dash and wave between numbers
        // the plain one; a writer may set it off with spaces
        // ("4月5日（土） 〜 4月13日（日）").
        const F joint = U({del("-"), del("~"), del(" - "), del(" ~ "), del(" 〜 ")});
        const F to = C({joint, ins(L.to)});
        g.edge("start", cost(eps(), kPathCost - 0.5f), "first");
        g.edge("first", opt(monthDay()), "weekday");
        const F ymd = token(block("date", C({field("year", native(yearDigits())), del("年"), field("month", nums(1, 12, true)), del("月"),
                                             field("day", nums(1, 31, true)), del("日"), preserveOrder()})));
        g.edge("first", ymd, "date");
        g.edge("date", eps(), "weekday");
        g.edge("date", nameToken(to), "dated");
        g.edge("weekday", nameToken(C({anyOf(weekdays), to})), "dated");
        g.edge("dated", eps(), "monthDay");
        g.edge("dated", cardinalToken(cardNumerals), "day");
        g.edge("day", nameToken(anyOf({"月", "日", "号"})), "end");
    }
    return optimizeEps(g.done());
}

// German days: "24.12.", "vom 3.-5. Juni", "am 3./4. Juni", "vom 3. bis
// 5. Juni", "01.08.-15.08.2025", "01/2025", the days in the case the word
// before asks; a span of weekdays "Mo-Fr"; a span of hours after
// "Laufzeit" or "dauert" ("1:45 h").
void Builder::germanDays(std::vector<F>& spans) {
    const F day = field("day", nums(1, 31, true));
    const F month = field("month", nums(1, 12, true));
    const F year = field("year", native(yearDigits()));
    auto dayWith = [&](const std::string& ending, const F& rest) {
        return token(block("date", C({day, del("."), field("ending", ins(ending)), rest, preserveOrder()})));
    };
    const F bis = U({spanJoint("bis"), C({wsDel(), nameToken(acc("bis")), wsDel()})});
    const F joint = U({bis, C({del("/"), nameToken(ins("und"))})});
    const F listJoint = U({C({nameToken(acc(",")), wsDel()}), C({wsDel(), nameToken(anyOf({"und", "oder", "sowie"})), wsDel()})});
    // Each kind of word before the days, with the ending it asks. An
    // abbreviation is said in full ("inkl." inklusive): read alone it is a
    // token, not a word, and its path is as much cheaper ("bis inkl. 3.5.").
    struct Before {
        F words;
        std::string ending;
        float saved = 0;
    };
    constexpr float kWord = 10;  // a plain word's cost
    std::vector<Before> before{{eps(), "r"}};
    for (const auto& [kind, ending] : std::vector<std::pair<std::string, std::string>>{
             {"day_articles_dative", "n"}, {"day_articles_nominative", ""}, {"short_date_labels", "r"}}) {
        std::vector<std::string> plain;
        Rows shortened;
        for (const auto& w : capitalisedToo(cueWords(code, kind))) {
            auto full = std::find_if(L.abbreviations.begin(), L.abbreviations.end(), [&](const auto& a) { return a.first == w; });
            if (full == L.abbreviations.end()) plain.push_back(w);
            else shortened.emplace_back(w, full->second);
        }
        before.push_back({C({nameToken(anyOf(plain)), opt(nameToken(acc(":"))), wsDel()}), ending});
        if (!shortened.empty()) before.push_back({C({nameToken(table(shortened)), wsDel()}), ending, kWord - kTokenCost});
    }
    // A day and month alone in brackets ("Silvester (31.12.)"): a section's
    // number there has no full stop after its last part.
    if (!cueWords(code, "short_date_labels").empty()) before.push_back({nameToken(acc("(")), "r"});
    for (std::size_t i = 0; i < before.size(); ++i) {
        const auto& [words, e, saved] = before[i];
        const F numeric = C({month, del(".")});
        const F shapes = U({
            C({dayWith(e, eps()), joint, dayWith(e, C({wsDel(), monthByName}))}),         // "3.-5. Juni"
            C({dayWith(e, numeric), joint, dayWith(e, C({month, del("."), opt(year)}))}),  // "01.08.-15.08.2025"
        });
        spans.push_back(cost(C({words, shapes}), kPathCost - 0.2f - saved));
        // A day and month alone only after a cue word: "1.1." is also a
        // section's number.
        if (i == 0) continue;
        // The days of a list after it are dates too, with the same ending
        // ("am 24.12., 26.12. und 31.12."). A list is a step cheaper than a
        // word: after a comma its last day and month read apart would cost
        // less than the list ("26.12. bleibt" as a number and an ordinal
        // before its noun). Once, not for each day: a cycle of a negative
        // cost would have no cheapest path.
        const F item = C({dayWith(e, numeric), listJoint});
        const F listed = opt(C({cost(item, -10), star(item)}));
        spans.push_back(cost(C({words, listed, dayWith(e, numeric)}), kPathCost - 0.2f - saved));
        // Its full stop may end the sentence too ("Wir öffnen am 2.1.").
        spans.push_back(cost(C({words, listed, dayWith(e, month), nameToken(acc(".")), sentenceEnd()}), kPathCost - 0.3f - saved));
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
    // Before times with a point, one day too ("Sa 9.00-13.00"), as written.
    const F oneDay = nameToken(C({anyOf(std::vector<std::string>(std::begin(shortDays), std::end(shortDays))), opt(acc(".")), opt(acc(":"))}));
    openingHours(spans, C({nameToken(table(weekdays)), opt(del("."))}), oneDay);
    // A span of hours and minutes after a word of lasting; after a run's
    // word, a few hours at most (a run starting "14:30 h" is the hour).
    for (const auto& [kind, most] : std::vector<std::pair<std::string, int>>{{"span_before", 24}, {"run_span_before", 5}}) {
        if (cueWords(code, kind).empty()) continue;
        const F span = token(block("time", C({field("hours", nums(0, most, true)), del(":"),
                                              field("minutes", native(C({byteIf([](int b) { return b >= '0' && b <= '5'; }), digitF()}))),
                                              hourMark(), field("suffix", ins("span")), preserveOrder()})));
        spans.push_back(cost(C({nameToken(anyOf(capitalisedToo(cueWords(code, kind)))), opt(nameToken(acc(":"))), wsDel(),
                                opt(C({nameToken(anyOf(cueWords(code, "approximations"))), wsDel()})), span}),
                             kPathCost - 0.3f));
    }
}

// A span of weekdays, short or full, joined by a hyphen or an en dash
// ("Mon-Sat", "Mon.–Fri.", "Monday-Friday"): both ends are days, so it
// says "Monday to Saturday".
void Builder::englishWeekdaySpans() {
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

// ------------------------------------------------------------ English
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

}  // namespace zov::textnorm::grammars
