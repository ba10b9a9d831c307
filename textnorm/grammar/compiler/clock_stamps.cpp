// Time stamps of logs and clocks with a fraction of a second
// ("14:32:05.5", "09:30:15.123"): the time of day, then its seconds with
// their decimals.
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

// A stamp pads its hour to two digits; one digit of hours before a
// fraction of a second is a race's time, read with the laps.
void Builder::clockStamps() {
    const auto& u = durationUnits(code);
    const F d = digitF();
    const F hour = U({C({byteIf([](int b) { return b == '0' || b == '1'; }), d}), C({acc("2"), byteIf([](int b) { return b >= '0' && b <= '3'; })})});
    const F sixty = C({byteIf([](int b) { return b >= '0' && b <= '5'; }), d});
    if (L.cjk) {
        // Where words run on, one name of small tables, as the laps are
        // ("十四時三十二分五点五秒").
        const std::string zero = code == "ja" ? "〇" : "零";
        Rows hourRows, minuteRows, secondRows, digitRows;
        for (int k = 0; k <= 23; ++k)
            hourRows.emplace_back(num(k, true), (k == 0 ? "零" : code == "zh" && k == 2 ? "两" : smallWords(code, k, 'x')) + (code == "ja" ? "時" : "点"));
        minuteRows.emplace_back("00", "");
        for (int k = 1; k <= 59; ++k) minuteRows.emplace_back(num(k, true), (code == "zh" && k < 10 ? "零" : "") + smallWords(code, k, 'x') + "分");
        for (int k = 0; k <= 59; ++k) secondRows.emplace_back(num(k, true), k == 0 ? zero : smallWords(code, k, 'x'));
        for (int k = 0; k <= 9; ++k) digitRows.emplace_back(num(k), k == 0 ? zero : smallWords(code, k, 'x'));
        const F digit = table(digitRows);
        const F said = C({table(hourRows), del(":"), table(minuteRows), del(":"), table(secondRows), del("."), ins("点"), digit, opt(digit), opt(digit),
                          ins(u[4])});
        out.paths.push_back(cost(C({nameToken(said), wholeEnd()}), kPathCost - 0.5f));
        return;
    }
    const F minutes = field("minutes", native(sixty));
    F clock = C({field("hours", native(hour)), del(":"), minutes});
    // The zero hour is twelve in the morning where the clock says so.
    if (code == "en")
        clock = U({C({field("hours", native(without(hour, acc("00")))), del(":"), minutes}),
                   C({del("00"), field("hours", ins("12")), del(":"), minutes, field("suffix", ins("a m"))})});
    clock = token(block("time", C({clock, preserveOrder()})));
    // The joint before seconds as a time with whole seconds says it
    // ("fourteen thirty two and five point five seconds").
    std::string joint = u[7];
    while (!joint.empty() && joint.front() == ' ') joint.erase(0, 1);
    while (!joint.empty() && joint.back() == ' ') joint.pop_back();
    const F joined = joint.empty() ? eps() : nameToken(ins(joint));
    // The hour's word or sign after it is said in the reading already ("14:32:05,5 Uhr").
    const F hourWord = code == "de" ? opt(C({gap(), del("Uhr"), wordEnd()})) : code == "es" || code == "fr" ? opt(hourMark()) : eps();
    out.paths.push_back(cost(C({clock, del(":"), joined, secondsWithDecimals(), wholeEnd(), hourWord}), kPathCost - 0.5f));
}

}  // namespace zov::textnorm::grammars
