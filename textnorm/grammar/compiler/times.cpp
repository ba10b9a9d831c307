// Times and durations: the clock times of each language ("14:30", "3 p.
// m.", "8:15 बजे"), Hindi quarter hours, spans of hours after words of
// lasting in Japanese and Mandarin ("所要時間は1:45"), and English times.
#include "class_pieces.hpp"

#include <set>
#include <tuple>

namespace zov::textnorm::grammars {

// The hours' sign after a clock time or a span of hours ("14:30 h").
F Builder::hourMark() {
    std::vector<F> w{del("h")};
    if (code == "es")
        for (const char* x : {"horas", "hs", "hrs"}) w.push_back(del(x));
    return C({gap(), U(w), wordEnd()});
}

// Where the part of the day is written before a marked time ("सुबह
// 6:45 AM"), it is said once: the word as written, the time without it.
void Builder::hindiDayPartWritten(const F& minutes) {
    constexpr float kWord = 10;
    const F am = U({del("AM"), del("am"), del("A.M."), del("a.m.")}), pm = U({del("PM"), del("pm"), del("P.M."), del("p.m.")});
    auto marked = [&](const F& written) {
        return token(block("time", C({field("hours", nums(1, 12, true)), opt(C({del(":"), minutes})), gap(), written, wordEnd(), preserveOrder()})));
    };
    auto part = [&](const std::vector<std::string>& words) { return C({cost(nameToken(anyOf(words)), kWord), wsDel()}); };
    out.paths.push_back(cost(U({C({part({"सुबह", "प्रातः", "रात", "तड़के"}), marked(am)}), C({part({"दोपहर", "शाम", "रात", "सायं"}), marked(pm)})}),
                             kPathCost - 0.2f));
}

void Builder::time() {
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
F Builder::hindiQuarters() {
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

// Japanese and Mandarin: hours and minutes after a word of lasting are a
// span ("所要時間は1:45", "耗时1:45"), not a time of day.
void Builder::cjkSpans() {
    if (!L.cjk || cueWords(code, "span_before").empty()) return;
    const F span = token(block("time", C({field("hours", nums(0, 24, true)), del(":"),
                                          field("minutes", native(C({byteIf([](int b) { return b >= '0' && b <= '5'; }), digitF()}))),
                                          wordEnd(), field("suffix", ins("span")), preserveOrder()})));
    for (auto& p : aroundCues({"span_before"}, {}, span, 0.6f)) out.paths.push_back(p);
    // A film's running time is at most a few hours: "上映時間 2:15" is
    // one, "上映時間 10:30" the time a showing starts.
    if (cueWords(code, "film_span_before").empty()) return;
    const F filmSpan = token(block("time", C({field("hours", nums(0, 3, true)), del(":"),
                                              field("minutes", native(C({byteIf([](int b) { return b >= '0' && b <= '5'; }), digitF()}))),
                                              wordEnd(), field("suffix", ins("span")), preserveOrder()})));
    for (auto& p : aroundCues({"film_span_before"}, {}, filmSpan, 0.6f)) out.paths.push_back(p);
}

// ------------------------------------------------------------ English
namespace {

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

}  // namespace

// `stopKept`: only the times whose "a.m." or "p.m." ends a sentence, read
// without their last full stop, which stays the sentence's.
F englishTime(bool stopKept) {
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

// A duration of hours and minutes, or minutes and seconds, written with
// letters ("1h 52m", "12m 30s", "2h5m"): the "m" after hours or before
// seconds is minutes, not meters, and the "s" after minutes is seconds,
// not a plural.
F englishDurations(const NumberReader& n) {
    const F digit = byteIf(isAsciiDigit);
    const F sixty = U({C({byteIf([](int b) { return b >= '1' && b <= '5'; }), digit}), digit, C({del("0"), digit})});
    auto part = [&](const F& number, const std::string& letter, const std::string& unit) {
        return token(block("measure", C({block("cardinal", field("integer", number)), del(letter), wordEnd(), field("units", ins(unit))})));
    };
    const F hours = part(compose(C({byteIf([](int b) { return b >= '1' && b <= '9'; }), opt(digit)}), numeralsOf(n.cardinal)), "h", "hour");
    const F minutes = part(sixty, "m", "minute"), seconds = part(sixty, "s", "second");
    const F sp = opt(del(" "));
    // Minutes alone in brackets or after a colon, after a work or a session
    // ("Episode 3 (52m)", "Runtime: 52m"), where the letter alone would be
    // meters ("the tower (52m)").
    // A song, a track or a clip lasts less than an hour: "(400m)" after
    // one is a distance ("Lap the track (400m)").
    const std::set<std::string> shortWorks{"song", "track", "clip", "trailer"};
    std::vector<std::string> works, shorter;
    for (const auto& w : cueWords("en", "duration_before"))
        for (const auto& f : {w, std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])))) + w.substr(1)})
            (shortWorks.count(w) ? shorter : works).push_back(f);
    const F ws = plus(delByteIf(isAsciiSpace));
    const F number = token(block("cardinal", field("integer", numeralsOf(n.cardinal))));
    // A film or a lecture runs past the hour in minutes alone ("(90m)", "(120m)").
    const F longer = part(U({sixty, C({byteIf([](int b) { return b >= '6' && b <= '9'; }), digit}),
                             C({byteIf([](int b) { return b >= '1' && b <= '9'; }), digit, digit})}),
                          "m", "minute");
    auto inBrackets = [&](const std::vector<std::string>& words, const F& length) {
        return C({token(field("name", anyOf(words))), opt(C({ws, number})),
                  U({C({ws, token(field("name", acc("("))), length, token(field("name", acc(")")))}),
                     C({token(field("name", acc(":"))), ws, minutes})})});
    };
    const F bracketed = U({inBrackets(works, longer), inBrackets(shorter, minutes)});
    return cost(U({C({hours, sp, minutes, opt(C({sp, seconds}))}), C({minutes, sp, seconds}), bracketed}), kTokenCost / 2);
}

F englishTimeVerbalizer() {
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
    return time;
}

// "24h/24" and "7j/7": every hour of the day, every day of the week,
// said "vingt-quatre heures sur vingt-quatre", "sept jours sur sept"; so is
// a part of the whole with no letter after it ("6j/7", "20h/24"), and of
// any stretch of days: the days of a working week ("2j/5", "4j/5"), one
// day in two ("1j/2"). A letter after both numbers makes two hours:
// "24h/48h", "9h/18h", "12h/24h".
void Builder::roundTheClock() {
    // A window of hours before their word, "envío en 24/48 horas",
    // "livraison en 24/48 heures": two counts said apart, as with "h"
    // ("24/48 h"); below twelve a part of an hour ("3/4 heure") stays one.
    if (!cueWords(code, "window_hours").empty()) {
        auto written = [&](int lo, int hi) {
            F f = numbersIn(lo, hi, false);
            fst::Project(&f, fst::ProjectType::INPUT);
            return cardinalToken(compose(f, cardNumerals));
        };
        // The window is said as "24-48 horas" is, with the range word; hours
        // are also written short, glued or apart ("24/48hs", "24/48 Std").
        const F joint = nameToken(C({del("/"), ins(L.to)}));
        F hours = C({wsDel(), cost(nameToken(anyOf(cueWords(code, "window_hours"))), 10)});
        if (!cueWords(code, "window_hours_short").empty()) {
            // No word of its own to cost a word's weight.
            Rows shortRows;
            for (const auto& w : cueWords(code, "window_hours_short")) shortRows.emplace_back(w, cueWords(code, "window_hours").front());
            hours = U({hours, C({opt(wsDel()), nameToken(table(shortRows))})});
            // A short form's stop ("24/48 Std.") is the sentence's where the
            // text ends or a word that begins sentences follows, as after an
            // amount of its unit.
            Rows stopped;
            for (const auto& [w, said] : shortRows)
                if (w.size() > 1 && w.back() == '.') stopped.emplace_back(w.substr(0, w.size() - 1), said);
            const std::vector<std::string>& openers = cueWords(code, "sentence_openers");
            if (!stopped.empty() && !openers.empty()) {
                const F stop = C({nameToken(acc(".")), U({sentenceEnd(), cost(C({wsOne(), nameToken(anyOf(openers))}), 10 - 0.1f)})});
                out.paths.push_back(cost(C({written(2, 99), joint, written(12, 199), opt(wsDel()), nameToken(table(stopped)), stop}), kPathCost - 0.6f));
            }
        }
        out.paths.push_back(cost(C({written(2, 99), joint, written(12, 199), hours, wordEnd()}), kPathCost - 0.5f));
        // So are days, weeks and months before their plural ("en 2/3 días",
        // "sous 3/5 jours", "en 2/3 semanas"): a part of a day is said in the
        // singular ("1/2 journée"); Hindi names both alike, so there a half, a
        // third or a quarter stays one ("1/2 दिन", "3/4 दिन"); German says a
        // half day "1/2 Tag" and its plural alike.
        const F days = nameToken(anyOf(cueWords(code, "window_days")));
        out.paths.push_back(cost(C({written(code == "hi" || code == "de" ? 2 : 1, 30), joint, written(code == "hi" ? 5 : 2, 60), wsDel(), days, wordEnd()}), kPathCost - 0.5f + 10));
    }
    if (code != "fr") return;
    const F over = nameToken(C({del("/"), ins("sur")}));
    auto said = [&](int n) { return cardinalToken(compose(acc(std::to_string(n)), cardNumerals)); };
    for (const auto& [letter, word, whole] :
         std::vector<std::tuple<std::string, std::string, int>>{{"h", "heures", 24}, {"j", "jours", 7}, {"j", "jours", 365}}) {
        // The unit short and glued, or apart, short or in full ("7 jours/7", "24 h/24").
        const F unit = U({nameToken(C({del(letter), ins(word)})), C({wsDel(), nameToken(U({C({del(letter), ins(word)}), acc(word)}))})});
        out.paths.push_back(cost(C({said(whole), unit, over, said(whole), opt(del(letter)), wordEnd()}), kPathCost));
    }
    for (const auto& [letter, word, wholes] :
         std::vector<std::tuple<std::string, std::string, std::vector<int>>>{{"h", "heures", {24}}, {"j", "jours", {2, 3, 4, 5, 6, 7}}}) {
        const F unit = nameToken(C({del(letter), ins(word)}));
        // One of them is said in the singular, "une heure", "un jour".
        const std::string one = letter == "h" ? "une" : "un", single = word.substr(0, word.size() - 1);
        const F first = nameToken(C({del("1"), del(letter), ins(one + " " + single)}));
        std::vector<F> fractions;
        for (const int whole : wholes)
            // Every day of a shorter stretch too ("5j/5"); the week's and the
            // day's whole are read above.
            for (int n = 1; n < whole || (n == whole && whole != 7 && whole != 24); ++n)
                fractions.push_back(C({n == 1 ? first : C({said(n), unit}), over, said(whole)}));
        out.paths.push_back(cost(C({U(fractions), wordEnd()}), kPathCost));
    }
}

}  // namespace zov::textnorm::grammars
