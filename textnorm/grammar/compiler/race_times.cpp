// Race and lap times: hours, minutes and seconds that a race or a task
// lasted ("in 2:09:12 Stunden", "1:58:42でゴール"), and laps timed to a
// fraction of a second ("1:29.708").
#include "class_pieces.hpp"

#include <map>

namespace zov::textnorm::grammars {

// A time in hours, minutes and seconds that a race or a task lasted,
// the unit said once ("in 2:09:12 Stunden"): as many hours, minutes and
// seconds.

// The units of a duration, one and many of each (hours, minutes,
// seconds), then the joint before minutes and the one before seconds.
const std::vector<std::string>& durationUnits(const std::string& code) {
    static const std::map<std::string, std::vector<std::string>> units{
        {"en", {"hour", "hours", "minute", "minutes", "second", "seconds", " ", " and "}},
        {"de", {"Stunde", "Stunden", "Minute", "Minuten", "Sekunde", "Sekunden", " ", " und "}},
        {"es", {"hora", "horas", "minuto", "minutos", "segundo", "segundos", " ", " y "}},
        {"fr", {"heure", "heures", "minute", "minutes", "seconde", "secondes", " ", " et "}},
        {"hi", {"घंटा", "घंटे", "मिनट", "मिनट", "सेकंड", "सेकंड", " ", " "}},
        {"ja", {"時間", "時間", "分", "分", "秒", "秒", "", ""}},
        {"zh", {"小时", "小时", "分", "分", "秒", "秒", "", ""}}};
    return units.at(code);
}

F Builder::lasting(bool withHours, int maxHours, int minLead, bool allForms, bool dative) {
    const auto& u = durationUnits(code);
    const std::string space = L.cjk ? "" : " ";
    auto said = [&](int lo, int hi, bool pad, const std::string& one, const std::string& many) {
        // Each unit's gender: Spanish "una hora", "un minuto".
        const char g = code == "de" || code == "fr" || (code == "es" && one == "hora") ? 'f' : code == "es" ? 'm' : 'x';
        Rows rows;
        for (int k = lo; k <= hi; ++k) {
            std::string w = smallWords(code, k, g);
            // After a preposition of the dative: "in einer Stunde".
            if (dative && k == 1 && w == "eine") w = "einer";
            if (code == "zh" && k == 2 && one == "小时") w = "两";
            // Mandarin says a zero before minutes and seconds under ten.
            if (code == "zh" && pad && k < 10 && one != "小时") w = "零" + w;
            rows.emplace_back(num(k, pad), w + space + (k == 1 ? one : many));
            if (!pad && k < 10 && withHours) rows.emplace_back(num(k, true), w + space + (k == 1 ? one : many));
        }
        return table(rows);
    };
    const F h = said(1, maxHours, false, u[0], u[1]), m = said(1, 59, true, u[2], u[3]), s = said(1, 59, true, u[4], u[5]);
    const F mLead = said(minLead, 59, false, u[2], u[3]);
    const F zero = del("00"), colon = del(":");
    std::vector<F> forms;
    if (withHours && !allForms) {
        // Hours, minutes and seconds none of them zero, or the seconds only.
        forms = {C({h, colon, ins(u[6]), m, colon, ins(u[7]), s}), C({h, colon, ins(u[7]), m, colon, zero})};
    } else if (withHours) {
        forms = {C({h, colon, ins(u[6]), m, colon, ins(u[7]), s}), C({h, colon, zero, colon, ins(u[7]), s}),
                 C({h, colon, ins(u[7]), m, colon, zero}), C({h, colon, zero, colon, zero}),
                 C({U({del("0"), del("00")}), colon, m, colon, ins(u[7]), s})};
    } else {
        forms = {C({mLead, colon, ins(u[7]), s}), C({mLead, colon, zero})};
        if (minLead <= 1) forms.push_back(C({U({del("0"), del("00")}), colon, s}));
    }
    // Not before a decimal part: seconds with tenths are read as a lap's
    // ("記録は2:08:30.12").
    return nameToken(C({U(forms), wholeEnd()}));
}

void Builder::raceTimes() {
    if (cueWords(code, L.cjk ? "span_before" : "race_before").empty()) return;
    if (L.cjk) {
        const F race = compact(lasting(true));
        // After a word of lasting, hours, minutes and seconds ("用时2:08:45").
        for (auto& p : aroundCues({"span_before"}, {}, race, 0.7f)) out.paths.push_back(p);
        // So after a word of a race's result, a few hours at most
        // ("記録は2:08:30", "马拉松成绩2:08:30", but "成绩将于10:30:00公布").
        if (!cueWords(code, "race_before").empty())
            for (auto& p : aroundCues({"race_before"}, {}, compact(lasting(true, 5)), 0.7f)) out.paths.push_back(p);
        // So before a word of finishing a race ("1:58:42でゴール", "以2:05:33完赛").
        if (!cueWords(code, "race_finish_after").empty())
            for (auto& p : aroundCues({}, {"race_finish_after"}, compact(lasting(true, 5, 1, false)), 0.7f)) out.paths.push_back(p);
        // So after a film's word, a few hours at most ("上映時間は2:05:00").
        if (!cueWords(code, "film_span_before").empty())
            for (auto& p : aroundCues({"film_span_before"}, {}, compact(lasting(true, 3)), 0.7f)) out.paths.push_back(p);
        // A playing time of ten or more before its colon is no film's
        // hours, but minutes and seconds ("再生時間は45:30", "播放时长10:00").
        if (!cueWords(code, "playing_alone").empty())
            cuesBefore.push_back({C({anyOf(cueWords(code, "playing_alone")), cjkText(true)}), compact(lasting(false, 29, 10)), kPathCost - 0.75f});
        // A song's or a video's length is minutes and seconds ("这首歌时长3:45",
        // "動画の再生時間は3:45"), not hours and minutes; or hours, minutes and
        // seconds ("1:02:30").
        if (cueWords(code, "media_before").empty()) return;
        const F small = opt(anyOf({"の", "的"}));
        const F link = opt(anyOf({"は", "が", "：", ":", "为", "是", "约", "約", "は約", "为约", "约为"}));
        const F length = compact(U({lasting(false), lasting(true)}));
        std::vector<F> heads{C({anyOf(cueWords(code, "media_before")), small, anyOf(cueWords(code, "media_length")), link})};
        if (!cueWords(code, "media_alone").empty()) heads.push_back(C({anyOf(cueWords(code, "media_alone")), link}));
        cuesBefore.push_back({U(heads), length, kPathCost - 0.7f});
        return;
    }
    constexpr float kWord = 10;
    Rows unitRows;
    for (const auto& w : cueWords(code, "race_after")) unitRows.emplace_back(w, "");
    const F unitWord = table(unitRows);
    const F unit = C({wsDel(), unitWord, wordEnd()});
    // Before its unit, with or without a word before it: "lief 2:05:30
    // Stunden", "in 2:09:12 Stunden".
    // Or before a word that stays, as "in" after it ("2:05:30 में").
    const F kept = cueWords(code, "race_after_kept").empty()
                       ? unit
                       : U({unit, C({wsDel(), nameToken(anyOf(cueWords(code, "race_after_kept"))), wordEnd()})});
    out.paths.push_back(cost(compact(C({lasting(true), kept})), kPathCost - 0.3f));
    // After its word without the unit: a time of ten hours or more after
    // "in" or "nach" is rather a time of day ("nach 14:30:00").
    // Minutes of 24 or more before the colon are no hour of the day ("en
    // 42:10").
    const F raceTime = compact(U({lasting(true, 9), lasting(false, 29, 24)}));
    // A verb of being may stand between them, said as written.
    const F link = cueWords(code, "race_links").empty() ? eps() : opt(C({wsDel(), cost(nameToken(anyOf(cueWords(code, "race_links"))), kWord)}));
    cuesBefore.push_back({anyOf(capitalisedToo(cueWords(code, "race_before"))), C({link, wsDel(), raceTime}), kPathCost - 0.3f + kWord});
    // A preposition of the dative before it declines its "one": "mit einer
    // Stunde achtundfünfzig Minuten", "nach zwei Stunden und einer Sekunde".
    if (!cueWords(code, "race_dative").empty())
        cuesBefore.push_back({anyOf(capitalisedToo(cueWords(code, "race_dative"))),
                              C({wsDel(), compact(U({lasting(true, 9, 1, true, true), lasting(false, 29, 24, true, true)}))}), kPathCost - 0.35f + kWord});
    // A part of the day after the time makes it the hour, whatever word
    // stands before it ("La marca de 3:30 de la tarde"); so does a word of
    // a timetable before it ("प्रस्थान समय 9:30:00"). Both win over a race's
    // word and the same words read apart.
    const F sixty = C({byteIf([](int b) { return b >= '0' && b <= '5'; }), digitF()});
    const F clock = token(block("time", C({field("hours", nums(0, 24, true)), del(":"), field("minutes", native(sixty)),
                                           opt(C({del(":"), field("seconds", native(sixty))})), preserveOrder()})));
    if (!cueWords(code, "clock_day_parts").empty()) {
        const F dayPart = C({wsDel(), cost(nameToken(anyOf(cueWords(code, "clock_day_parts"))), 2 * kWord)});
        for (const char* kind : {"race_before", "record_before"})
            if (!cueWords(code, kind).empty())
                cuesBefore.push_back({anyOf(capitalisedToo(cueWords(code, kind))), C({wsDel(), clock, dayPart}), kPathCost - 0.35f + kWord});
    }
    // The hour's word after it is said in the reading already ("9:30:00 बजे").
    const F hourWord = code == "hi" ? opt(C({wsDel(), del("बजे"), wordEnd()})) : eps();
    if (!cueWords(code, "clock_labels").empty())
        cuesBefore.push_back({anyOf(cueWords(code, "clock_labels")), C({opt(nameToken(acc(":"))), wsDel(), clock, hourWord}),
                              kPathCost - 0.35f + kWord});
    // Minutes and seconds: before a word of minutes, which they say
    // themselves ("in 31:45 Minuten", "14:52 Minuten"), or after a word of
    // a record ("una marca de 27:09"), as are hours, minutes and seconds
    // ("Weltrekord: 2:01:09"). A weaker word ("in", "nach") leaves a pair
    // of hours and minutes the time of day it mostly is.
    const F minutesAndSeconds = compact(lasting(false));
    if (!cueWords(code, "race_minutes").empty()) {
        Rows minuteRows;
        for (const auto& w : cueWords(code, "race_minutes")) minuteRows.emplace_back(w, "");
        out.paths.push_back(cost(C({minutesAndSeconds, wsDel(), table(minuteRows), wordEnd()}), kPathCost - 0.3f));
    }
    if (!cueWords(code, "record_before").empty())
        cuesBefore.push_back({anyOf(capitalisedToo(cueWords(code, "record_before"))),
                              C({wsDel(), U({minutesAndSeconds, compact(lasting(true, 9))})}), kPathCost - 0.3f + kWord});
    // "Zeit von" names a time run where no period or hour follows: to the
    // next time ("von 45:12 auf 44:30"), or before another word ("Die Zeit
    // von 12:45 reichte nicht").
    if (cueWords(code, "time_from_before").empty()) return;
    const F ws = wsDel();
    const F run = compact(U({minutesAndSeconds, lasting(true, 9)}));
    F then = C({ws, cost(nameToken(anyOf(cueWords(code, "time_from_to"))), kWord), ws, run});
    // Where the cue names a run by itself ("son temps est passé de"), only the
    // next time makes it one; where it may open a period ("Zeit von"), any
    // word but a period's or the hour's does too.
    if (!cueWords(code, "time_from_not").empty()) {
        const F plainWord = without(anyWord(), C({star(anyByte()), digitF(), star(anyByte())}));
        const F other = without(plainWord, anyOf(cueWords(code, "time_from_not")));
        then = U({then, C({ws, cost(nameToken(other), kWord), wordEnd()})});
    }
    cuesBefore.push_back({anyOf(capitalisedToo(cueWords(code, "time_from_before"))), C({ws, run, then}), kPathCost - 0.3f + kWord});
}

// Seconds with their tenths, hundredths or thousandths and the seconds'
// word ("05.5" five point five seconds); those under ten lose their zero.
F Builder::secondsWithDecimals() {
    const F d = digitF();
    const F seconds = U({C({del("0"), d}), C({byteIf([](int b) { return b >= '1' && b <= '5'; }), d})});
    const F decimals = repeat(d, 1, 3);
    // The decimal comma too where the language writes one ("1:29,708").
    const F point = code == "de" || code == "es" || code == "fr" ? U({del("."), del(",")}) : del(".");
    return C({token(block("decimal", C({field("integer_part", compose(seconds, cardNumerals)), point,
                                        field("fractional_part", compose(decimals, fracNumerals))}))),
              nameToken(ins(durationUnits(code)[5]))});
}

// A lap or a split timed to the tenth, hundredth or thousandth of a second
// ("1:29.708", "0:59.9"): minutes and seconds with the seconds' decimals,
// which no time of day has.
void Builder::lapTimes() {
    const auto& u = durationUnits(code);
    if (L.cjk) {
        // Where words run on, as they are written there ("1分29秒708"): one
        // name of small tables, so no number's reading starts a second copy.
        Rows minuteRows, secondRows, digitRows;
        for (int k = 1; k <= 59; ++k) minuteRows.emplace_back(num(k), smallWords(code, k, 'x') + u[2]);
        for (int k = 0; k <= 59; ++k) secondRows.emplace_back(num(k, true), smallWords(code, k, 'x') + u[4]);
        for (int k = 0; k <= 9; ++k) digitRows.emplace_back(num(k), k == 0 ? (code == "ja" ? "〇" : "零") : smallWords(code, k, 'x'));
        const F digit = table(digitRows);
        // A race's hours before them ("1:58:42.3でゴール"); see below.
        Rows hourRows;
        for (int k = 1; k <= 5; ++k) hourRows.emplace_back(num(k), code == "zh" && k == 2 ? "两" : smallWords(code, k, 'x'));
        // Mandarin says a zero before minutes under ten, as a race's time does ("两小时零八分").
        const F hours = opt(C({table(hourRows), ins(u[0]), del(":"), opt(C({del("0"), ins(code == "zh" ? "零" : "")}))}));
        // The seconds' sign written after it is said already ("12:34.56秒").
        const F said = C({hours, U({table(minuteRows), del("0")}), del(":"), table(secondRows), del("."), digit, opt(digit), opt(digit)});
        out.paths.push_back(cost(C({nameToken(said), wholeEnd(), U({cost(eps(), 0.01f), del(u[4])})}), kPathCost - 0.5f));
        return;
    }
    const F d = digitF();
    const char g = code == "de" || code == "fr" ? 'f' : code == "es" ? 'm' : 'x';
    Rows minuteRows;
    for (int k = 1; k <= 59; ++k) minuteRows.emplace_back(num(k), smallWords(code, k, g) + sp + (k == 1 ? u[2] : u[3]));
    // A race's hours before them ("finished in 1:58:42.3"): no clock shows
    // a fraction of a second, and a log's stamp pads its hour
    // ("09:30:15.123"), so one digit of hours makes a race's time.
    Rows hourRows;
    for (int k = 2; k <= 9; ++k) hourRows.emplace_back(num(k), smallWords(code, k, 'x'));
    const F one = C({del("1"), ins(smallWords(code, 1, code == "es" ? 'f' : g) + sp + u[0])});
    // Its minutes as a number's token and their unit, where the number's
    // word is the noun's: the words of every minute a second time would
    // double the lap's table.
    Rows agreeing;
    for (int k = 1; k <= 59; ++k)
        if (k == 1 || smallWords(code, k, g) != smallWords(code, k, 'x')) agreeing.emplace_back(num(k, true), smallWords(code, k, g) + sp + (k == 1 ? u[2] : u[3]));
    std::vector<std::string> agreeingDigits;
    for (const auto& row : agreeing) agreeingDigits.push_back(row.first);
    const F rest = without(C({byteIf([](int b) { return b >= '0' && b <= '5'; }), d}), anyOf(agreeingDigits));
    const F unpadded = U({C({del("0"), d}), C({byteIf([](int b) { return b >= '1' && b <= '5'; }), d})});
    const F raceMinutes = U({del("00"), nameToken(table(agreeing)),
                             C({cardinalToken(compose(compose(without(rest, acc("00")), unpadded), cardNumerals)), nameToken(ins(u[3]))})});
    const F hours = C({nameToken(U({one, C({table(hourRows), ins(sp + u[1])})})), del(":"), raceMinutes});
    const F minutes = U({nameToken(table(minuteRows)), del("0")});
    const F said = secondsWithDecimals();
    // The seconds' word or sign written after it is said already ("1:29.708 seconds", "1:29.708 s", "1:29.708 sec").
    const F secondsWord = U({del(" " + u[5]), del(" s"), del(" sec")});
    // So is the minutes' word, where a time of minutes and seconds is named by it ("1:31,245 Minuten").
    std::vector<F> lapWords{secondsWord};
    for (const auto& w : cueWords(code, "race_minutes"))
        if (w.back() != '.') lapWords.push_back(C({wsDel(), del(w)}));
    const F written = opt(C({U(lapWords), wordEnd()}));
    out.paths.push_back(cost(C({minutes, del(":"), said, wholeEnd(), written}), kPathCost - 0.5f));
    // Or the hours' word, which the reading has said already ("2:08:12,4
    // Stunden"); a short one's full stop stays the sentence's.
    std::vector<F> hourWords{secondsWord};
    for (const auto& w : cueWords(code, "race_after"))
        if (w.back() != '.') hourWords.push_back(C({wsDel(), del(w)}));
    out.paths.push_back(cost(C({hours, del(":"), said, wholeEnd(), opt(C({U(hourWords), wordEnd()}))}), kPathCost - 0.5f));
    // A preposition of the dative declines a lap's one minute or one hour
    // ("in einer Minute neunundzwanzig Komma sieben null acht Sekunden").
    if (cueWords(code, "race_dative").empty()) return;
    const F oneMinute = nameToken(C({del("1"), ins("einer " + u[2])}));
    const F oneHour = C({nameToken(C({del("1"), ins("einer " + u[0])})), del(":"), raceMinutes});
    const F declined = U({C({oneMinute, del(":"), said, wholeEnd(), written}), C({oneHour, del(":"), said, wholeEnd(), opt(C({U(hourWords), wordEnd()}))})});
    cuesBefore.push_back({anyOf(capitalisedToo(cueWords(code, "race_dative"))), C({wsDel(), declined}), kPathCost - 0.55f + 10});
}

}  // namespace zov::textnorm::grammars
