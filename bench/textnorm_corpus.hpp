// A mixed corpus for the grammar-path benchmarks: per language, sentences
// made from templates of everyday written forms (money, dates, times,
// measures, ordinals, telephone numbers, addresses, plain words) with
// numbers drawn from a fixed seed, so every run reads the same text.
#pragma once

#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zov::bench {

inline const std::vector<std::string>& corpusTemplates(std::string_view lang) {
    static const std::vector<std::string> en{
        "On {mon} {d}, {y} at {h}:{mi} pm I paid ${n}.{c} for {n} kg of apples.",
        "Call {n3}-{n3}-{n4} before {h}:{mi} am, or write to ann.lee@example.com.",
        "The {ord} runner finished {n} km in {h}:{mi}:{s}, {n}% faster than in {y}.",
        "Dr. Smith sold {N} copies in the {dec}s and gave 1/2 of it away.",
        "Chapter IV says {n} + {n} = {n}, see v{n}.{n}.{n} for details.",
        "It was a quiet evening and nobody said a word about the weather.",
        "Temperatures of {n} °C and winds of {n} km/h are expected on {d}/{m}/{y}.",
        "Henry VIII had {n} wives, and {N} people read about it on example.org.",
    };
    static const std::vector<std::string> de{
        "Am {d}. {monde} um {h}:{mi} Uhr kostete es {n},{c} €.",
        "Der {d}. Platz ging an Dr. Müller mit {n},{c} km in {h}:{mi} Stunden.",
        "Ruf {n3}-{n3}-{n4} an oder schreib an max@beispiel.de, z.B. heute.",
        "Es waren {N} Besucher, {n} % mehr als im Jahr {y}, bei {n} °C.",
        "Wir sind heute ganz ruhig durch den Wald gegangen und haben nichts gesagt.",
        "Die {dec}er waren laut, Kapitel IV erklärt 1/2 davon am {d}.{m}.{y}.",
    };
    static const std::vector<std::string> es{
        "El {d}/{m}/{y} a las {h}:{mi} pagué {n},{c} € por {n} kg.",
        "El 1.º de la lista y la 2.ª del grupo vieron a {N} personas.",
        "Llama al {n3}-{n3}-{n4} o escribe a ana@correo.es antes de las {h}:{mi}.",
        "El Sr. García corrió {n} km a {n} km/h, un {n} % más que en {y}.",
        "Caminamos por la playa sin decir nada mientras caía la tarde.",
        "Felipe II y Alfonso XIII vivieron en el siglo XXI, {n} + {n} = {n}.",
    };
    static const std::vector<std::string> fr{
        "Le {d}/{m}/{y} à {h}h{mi}, j'ai payé {n},{c} € pour {n} kg.",
        "Le 1er mai et le {n}e jour, {N} personnes sont venues.",
        "Appelez le {n3}-{n3}-{n4} ou écrivez à marie@exemple.fr avant {h}:{mi}.",
        "M. Dupont a couru {n} km à {n} km/h, soit {n} % de plus qu'en {y}.",
        "Nous avons marché longtemps dans la forêt sans rien dire du tout.",
        "Louis XIV et François Ier, chapitre IV : 1/2 et 3/4 de {n} °C.",
    };
    static const std::vector<std::string> hi{
        "{h}:{mi} बजे ₹{n} में {n}kg चावल मिला।",
        "{d}/{m}/{y} को {N} लोग आए और {n}% ने ₹{n}.{c} दिए।",
        "मैं आज बाज़ार गया और कुछ सब्ज़ियाँ खरीदीं।",
        "{n} km/h की गति से {n} किलोमीटर चले, {h}:{mi} बजे पहुँचे।",
    };
    static const std::vector<std::string> ja{
        "{y}年{m}月{d}日の{h}:{mi}に¥{n}で{n}kgを買った。",
        "{N}人が来て、{n}%が{n}〜{n}個を選んだ。",
        "今日は静かな一日でした。",
        "時速{n}km/hで{n}km走り、{h}時{mi}分に着いた。",
    };
    static const std::vector<std::string> zh{
        "{y}年{m}月{d}日{h}:{mi}用¥{n}买了{n}kg。",
        "有{N}人来了，其中{n}%买了{n}〜{n}个。",
        "今天天气很好，我们去公园散步。",
        "以{n}km/h的速度走了{n}km，{h}点{mi}分到达。",
    };
    if (lang == "de") return de;
    if (lang == "es") return es;
    if (lang == "fr") return fr;
    if (lang == "hi") return hi;
    if (lang == "ja") return ja;
    if (lang == "zh") return zh;
    return en;
}

// `count` sentences of `lang`, the templates in turn with fresh numbers.
inline std::vector<std::string> mixedCorpus(std::string_view lang, std::size_t count) {
    static const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
    static const char* monate[] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                   "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
    static const char* ordinals[] = {"1st", "2nd", "3rd", "4th", "11th", "21st", "22nd", "33rd"};
    std::mt19937 rng(20261214);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto two = [](int v) {
        char b[8];
        std::snprintf(b, sizeof b, "%02d", v);
        return std::string(b);
    };
    const auto& templates = corpusTemplates(lang);
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& t = templates[i % templates.size()];
        std::string s;
        for (std::size_t p = 0; p < t.size();) {
            if (t[p] != '{') {
                s += t[p++];
                continue;
            }
            const auto close = t.find('}', p);
            const std::string key = t.substr(p + 1, close - p - 1);
            p = close + 1;
            if (key == "n") s += std::to_string(pick(1, 99));
            else if (key == "N") s += std::to_string(pick(100, 999999));
            else if (key == "n3") s += std::to_string(pick(200, 999));
            else if (key == "n4") s += std::to_string(pick(1000, 9999));
            else if (key == "c") s += two(pick(10, 99));
            else if (key == "d") s += std::to_string(pick(1, 28));
            else if (key == "m") s += std::to_string(pick(1, 12));
            else if (key == "y") s += std::to_string(pick(1950, 2030));
            else if (key == "dec") s += std::to_string(pick(195, 202) * 10);
            else if (key == "h") s += std::to_string(pick(1, 12));
            else if (key == "mi" || key == "s") s += two(pick(0, 59));
            else if (key == "mon") s += months[pick(0, 11)];
            else if (key == "monde") s += monate[pick(0, 11)];
            else if (key == "ord") s += ordinals[pick(0, 7)];
        }
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace zov::bench
