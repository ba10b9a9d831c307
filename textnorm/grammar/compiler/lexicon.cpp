#include "lexicon.hpp"

#include <set>
#include <stdexcept>

#include "numbers.hpp"

namespace zov::textnorm::grammars {

namespace {

// Units that take a per-second form of their own making ("km/s", "GB/s").
bool hasRate(const std::string& id) {
    static const std::set<std::string> no{"h", "min", "s", "ms", "%", "‰", "°C", "°F", "Hz", "kHz", "MHz", "GHz", "kWh", "MB", "m"};
    return id.find('/') == std::string::npos && id != "mph" && id != "Mbps" && !no.count(id);
}

bool endsWith(const std::string& s, const std::string& e) {
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// One unit's names in the six languages that inflect or translate it.
struct UnitRow {
    std::string id;
    Noun de, es, fr;
    std::string hi, ja, zh;
};

const std::vector<UnitRow>& unitRows() {
    static const std::vector<UnitRow> rows{
        {"kg", {"Kilogramm", "Kilogramm", 'n'}, {"kilogramo", "kilogramos"}, {"kilogramme", "kilogrammes"}, "किलोग्राम", "キログラム", "公斤"},
        {"g", {"Gramm", "Gramm", 'n'}, {"gramo", "gramos"}, {"gramme", "grammes"}, "ग्राम", "グラム", "克"},
        {"mg", {"Milligramm", "Milligramm", 'n'}, {"miligramo", "miligramos"}, {"milligramme", "milligrammes"}, "मिलीग्राम", "ミリグラム", "毫克"},
        {"t", {"Tonne", "Tonnen", 'f'}, {"tonelada", "toneladas", 'f'}, {"tonne", "tonnes", 'f'}, "टन", "トン", "吨"},
        {"km", {"Kilometer", "Kilometer"}, {"kilómetro", "kilómetros"}, {"kilomètre", "kilomètres"}, "किलोमीटर", "キロメートル", "公里"},
        {"m", {"Meter", "Meter"}, {"metro", "metros"}, {"mètre", "mètres"}, "मीटर", "メートル", "米"},
        {"cm", {"Zentimeter", "Zentimeter"}, {"centímetro", "centímetros"}, {"centimètre", "centimètres"}, "सेंटीमीटर", "センチメートル", "厘米"},
        {"mm", {"Millimeter", "Millimeter"}, {"milímetro", "milímetros"}, {"millimètre", "millimètres"}, "मिलीमीटर", "ミリメートル", "毫米"},
        {"km/h", {"Kilometer pro Stunde", "Kilometer pro Stunde"}, {"kilómetro por hora", "kilómetros por hora"},
         {"kilomètre par heure", "kilomètres par heure"}, "किलोमीटर प्रति घंटा", "キロメートル毎時", "公里每小时"},
        {"m/s", {"Meter pro Sekunde", "Meter pro Sekunde"}, {"metro por segundo", "metros por segundo"},
         {"mètre par seconde", "mètres par seconde"}, "मीटर प्रति सेकंड", "メートル毎秒", "米每秒"},
        {"mph", {"Meile pro Stunde", "Meilen pro Stunde", 'f'}, {"milla por hora", "millas por hora", 'f'},
         {"mile par heure", "miles par heure", 'm'}, "मील प्रति घंटा", "マイル毎時", "英里每小时"},
        {"mi", {"Meile", "Meilen", 'f'}, {"milla", "millas", 'f'}, {"mile", "miles"}, "मील", "マイル", "英里"},
        {"ft", {"Fuß", "Fuß"}, {"pie", "pies"}, {"pied", "pieds"}, "फ़ुट", "フィート", "英尺"},
        {"lb", {"Pfund", "Pfund", 'n'}, {"libra", "libras", 'f'}, {"livre", "livres", 'f'}, "पाउंड", "ポンド", "磅"},
        {"l", {"Liter", "Liter"}, {"litro", "litros"}, {"litre", "litres"}, "लीटर", "リットル", "升"},
        {"ml", {"Milliliter", "Milliliter"}, {"mililitro", "mililitros"}, {"millilitre", "millilitres"}, "मिलीलीटर", "ミリリットル", "毫升"},
        {"h", {"Stunde", "Stunden", 'f'}, {"hora", "horas", 'f'}, {"heure", "heures", 'f'}, "घंटा", "時間", "小时"},
        {"min", {"Minute", "Minuten", 'f'}, {"minuto", "minutos"}, {"minute", "minutes", 'f'}, "मिनट", "分", "分钟"},
        {"s", {"Sekunde", "Sekunden", 'f'}, {"segundo", "segundos"}, {"seconde", "secondes", 'f'}, "सेकंड", "秒", "秒"},
        {"ms", {"Millisekunde", "Millisekunden", 'f'}, {"milisegundo", "milisegundos"}, {"milliseconde", "millisecondes", 'f'},
         "मिलीसेकंड", "ミリ秒", "毫秒"},
        {"KB", {"Kilobyte", "Kilobyte", 'n'}, {"kilobyte", "kilobytes"}, {"kilooctet", "kilooctets"}, "किलोबाइट", "キロバイト", "千字节"},
        {"MB", {"Megabyte", "Megabyte", 'n'}, {"megabyte", "megabytes"}, {"mégaoctet", "mégaoctets"}, "मेगाबाइट", "メガバイト", "兆字节"},
        {"GB", {"Gigabyte", "Gigabyte", 'n'}, {"gigabyte", "gigabytes"}, {"gigaoctet", "gigaoctets"}, "गीगाबाइट", "ギガバイト", "吉字节"},
        {"TB", {"Terabyte", "Terabyte", 'n'}, {"terabyte", "terabytes"}, {"téraoctet", "téraoctets"}, "टेराबाइट", "テラバイト", "太字节"},
        {"Hz", {"Hertz", "Hertz", 'n'}, {"hercio", "hercios"}, {"hertz", "hertz"}, "हर्ट्ज़", "ヘルツ", "赫兹"},
        {"kHz", {"Kilohertz", "Kilohertz", 'n'}, {"kilohercio", "kilohercios"}, {"kilohertz", "kilohertz"}, "किलोहर्ट्ज़", "キロヘルツ", "千赫"},
        {"MHz", {"Megahertz", "Megahertz", 'n'}, {"megahercio", "megahercios"}, {"mégahertz", "mégahertz"}, "मेगाहर्ट्ज़", "メガヘルツ", "兆赫"},
        {"GHz", {"Gigahertz", "Gigahertz", 'n'}, {"gigahercio", "gigahercios"}, {"gigahertz", "gigahertz"}, "गीगाहर्ट्ज़", "ギガヘルツ", "吉赫"},
        {"W", {"Watt", "Watt", 'n'}, {"vatio", "vatios"}, {"watt", "watts"}, "वाट", "ワット", "瓦"},
        {"kW", {"Kilowatt", "Kilowatt", 'n'}, {"kilovatio", "kilovatios"}, {"kilowatt", "kilowatts"}, "किलोवाट", "キロワット", "千瓦"},
        {"V", {"Volt", "Volt", 'n'}, {"voltio", "voltios"}, {"volt", "volts"}, "वोल्ट", "ボルト", "伏"},
        {"°", {"Grad", "Grad", 'n'}, {"grado", "grados"}, {"degré", "degrés"}, "डिग्री", "度", "度"},
        {"°C", {"Grad Celsius", "Grad Celsius", 'n'}, {"grado Celsius", "grados Celsius"}, {"degré Celsius", "degrés Celsius"},
         "डिग्री सेल्सियस", "度", "摄氏度"},
        {"°F", {"Grad Fahrenheit", "Grad Fahrenheit", 'n'}, {"grado Fahrenheit", "grados Fahrenheit"},
         {"degré Fahrenheit", "degrés Fahrenheit"}, "डिग्री फ़ारेनहाइट", "華氏度", "华氏度"},
        {"%", {"Prozent", "Prozent", 'n'}, {"por ciento", "por ciento"}, {"pour cent", "pour cent"}, "प्रतिशत", "パーセント", "百分之"},
        {"‰", {"Promille", "Promille", 'n'}, {"por mil", "por mil"}, {"pour mille", "pour mille"}, "प्रति हज़ार", "パーミル", "千分之"},
        {"m2", {"Quadratmeter", "Quadratmeter"}, {"metro cuadrado", "metros cuadrados"}, {"mètre carré", "mètres carrés"},
         "वर्ग मीटर", "平方メートル", "平方米"},
        {"km2", {"Quadratkilometer", "Quadratkilometer"}, {"kilómetro cuadrado", "kilómetros cuadrados"},
         {"kilomètre carré", "kilomètres carrés"}, "वर्ग किलोमीटर", "平方キロメートル", "平方公里"},
        {"cm2", {"Quadratzentimeter", "Quadratzentimeter"}, {"centímetro cuadrado", "centímetros cuadrados"},
         {"centimètre carré", "centimètres carrés"}, "वर्ग सेंटीमीटर", "平方センチメートル", "平方厘米"},
        {"m3", {"Kubikmeter", "Kubikmeter"}, {"metro cúbico", "metros cúbicos"}, {"mètre cube", "mètres cubes"},
         "घन मीटर", "立方メートル", "立方米"},
        {"cm3", {"Kubikzentimeter", "Kubikzentimeter"}, {"centímetro cúbico", "centímetros cúbicos"},
         {"centimètre cube", "centimètres cubes"}, "घन सेंटीमीटर", "立方センチメートル", "立方厘米"},
        {"ha", {"Hektar", "Hektar", 'n'}, {"hectárea", "hectáreas", 'f'}, {"hectare", "hectares"}, "हेक्टेयर", "ヘクタール", "公顷"},
        {"MB/s", {"Megabyte pro Sekunde", "Megabyte pro Sekunde", 'n'}, {"megabyte por segundo", "megabytes por segundo"},
         {"mégaoctet par seconde", "mégaoctets par seconde"}, "मेगाबाइट प्रति सेकंड", "メガバイト毎秒", "兆字节每秒"},
        {"Mbps", {"Megabit pro Sekunde", "Megabit pro Sekunde", 'n'}, {"megabit por segundo", "megabits por segundo"},
         {"mégabit par seconde", "mégabits par seconde"}, "मेगाबिट प्रति सेकंड", "メガビット毎秒", "兆比特每秒"},
        {"kWh", {"Kilowattstunde", "Kilowattstunden", 'f'}, {"kilovatio hora", "kilovatios hora"},
         {"kilowattheure", "kilowattheures", 'm'}, "किलोवाट घंटा", "キロワット時", "千瓦时"},
        {"m/s2", {"Meter pro Sekundenquadrat", "Meter pro Sekundenquadrat"}, {"metro por segundo al cuadrado", "metros por segundo al cuadrado"},
         {"mètre par seconde carrée", "mètres par seconde carrée"}, "मीटर प्रति वर्ग सेकंड", "メートル毎秒毎秒", "米每二次方秒"},
    };
    return rows;
}

struct CurrencyRow {
    std::string id;
    CurrencyNames de, es, fr, hi, ja, zh;
};

const std::vector<CurrencyRow>& currencyRows() {
    static const std::vector<CurrencyRow> rows{
        {"usd", {{"Dollar", "Dollar"}, {"Cent", "Cent"}}, {{"dólar", "dólares"}, {"centavo", "centavos"}},
         {{"dollar", "dollars"}, {"cent", "cents"}}, {{"डॉलर", "डॉलर"}, {"सेंट", "सेंट"}}, {{"ドル", "ドル"}, {"セント", "セント"}},
         {{"美元", "美元"}, {"美分", "美分"}}},
        {"eur", {{"Euro", "Euro"}, {"Cent", "Cent"}}, {{"euro", "euros"}, {"céntimo", "céntimos"}},
         {{"euro", "euros"}, {"centime", "centimes"}}, {{"यूरो", "यूरो"}, {"सेंट", "सेंट"}}, {{"ユーロ", "ユーロ"}, {"セント", "セント"}},
         {{"欧元", "欧元"}, {"欧分", "欧分"}}},
        {"gbp", {{"Pfund", "Pfund", 'n'}, {"Penny", "Pence"}}, {{"libra", "libras", 'f'}, {"penique", "peniques"}},
         {{"livre", "livres", 'f'}, {"penny", "pence"}}, {{"पाउंड", "पाउंड"}, {"पेंस", "पेंस"}}, {{"ポンド", "ポンド"}, {"ペンス", "ペンス"}},
         {{"英镑", "英镑"}, {"便士", "便士"}}},
        {"jpy", {{"Yen", "Yen"}, {}}, {{"yen", "yenes"}, {}}, {{"yen", "yens"}, {}}, {{"येन", "येन"}, {}}, {{"円", "円"}, {}},
         {{"日元", "日元"}, {}}},
        {"inr", {{"Rupie", "Rupien", 'f'}, {"Paisa", "Paise"}}, {{"rupia", "rupias", 'f'}, {"paisa", "paisas", 'f'}},
         {{"roupie", "roupies", 'f'}, {"paisa", "paisas"}}, {{"रुपया", "रुपये"}, {"पैसा", "पैसे"}}, {{"ルピー", "ルピー"}, {"パイサ", "パイサ"}},
         {{"卢比", "卢比"}, {"派萨", "派萨"}}},
        {"cny", {{"Yuan", "Yuan"}, {"Fen", "Fen"}}, {{"yuan", "yuanes"}, {"fen", "fen"}}, {{"yuan", "yuans"}, {"fen", "fens"}},
         {{"युआन", "युआन"}, {"फ़ेन", "फ़ेन"}}, {{"元", "元"}, {"分", "分"}}, {{"元", "元"}, {"分", "分"}}},
        {"krw", {{"Won", "Won"}, {}}, {{"won", "wones"}, {}}, {{"won", "wons"}, {}}, {{"वॉन", "वॉन"}, {}}, {{"ウォン", "ウォン"}, {}},
         {{"韩元", "韩元"}, {}}},
        {"try", {{"Lira", "Lira", 'f'}, {"Kuruş", "Kuruş"}}, {{"lira", "liras", 'f'}, {"kurus", "kurus"}},
         {{"livre turque", "livres turques", 'f'}, {"kurus", "kurus"}}, {{"लीरा", "लीरा"}, {"कुरुश", "कुरुश"}},
         {{"リラ", "リラ"}, {"クルシュ", "クルシュ"}}, {{"里拉", "里拉"}, {"库鲁什", "库鲁什"}}},
        {"chf", {{"Franken", "Franken"}, {"Rappen", "Rappen"}}, {{"franco", "francos"}, {"céntimo", "céntimos"}},
         {{"franc", "francs"}, {"centime", "centimes"}}, {{"फ़्रैंक", "फ़्रैंक"}, {"रैपेन", "रैपेन"}}, {{"フラン", "フラン"}, {"ラッペン", "ラッペン"}},
         {{"瑞士法郎", "瑞士法郎"}, {"生丁", "生丁"}}},
        {"zar", {{"Rand", "Rand"}, {"Cent", "Cent"}}, {{"rand", "rands"}, {"centavo", "centavos"}}, {{"rand", "rands"}, {"cent", "cents"}},
         {{"रैंड", "रैंड"}, {"सेंट", "सेंट"}}, {{"ランド", "ランド"}, {"セント", "セント"}}, {{"兰特", "兰特"}, {"分", "分"}}},
        {"rub", {{"Rubel", "Rubel"}, {"Kopeke", "Kopeken", 'f'}}, {{"rublo", "rublos"}, {"kopek", "kopeks"}},
         {{"rouble", "roubles"}, {"kopeck", "kopecks"}}, {{"रूबल", "रूबल"}, {"कोपेक", "कोपेक"}}, {{"ルーブル", "ルーブル"}, {"コペイカ", "コペイカ"}},
         {{"卢布", "卢布"}, {"戈比", "戈比"}}},
        {"brl", {{"Real", "Reais"}, {"Centavo", "Centavos"}}, {{"real", "reales"}, {"centavo", "centavos"}},
         {{"real", "reais"}, {"centavo", "centavos"}}, {{"रियाल", "रियाल"}, {"सेंटावो", "सेंटावो"}}, {{"レアル", "レアル"}, {"センタボ", "センタボ"}},
         {{"雷亚尔", "雷亚尔"}, {"分", "分"}}},
        {"mxn", {{"Peso", "Pesos"}, {"Centavo", "Centavos"}}, {{"peso", "pesos"}, {"centavo", "centavos"}},
         {{"peso", "pesos"}, {"centavo", "centavos"}}, {{"पेसो", "पेसो"}, {"सेंटावो", "सेंटावो"}}, {{"ペソ", "ペソ"}, {"センタボ", "センタボ"}},
         {{"比索", "比索"}, {"分", "分"}}},
    };
    return rows;
}

}  // namespace

std::vector<std::pair<std::string, std::vector<std::string>>> unitForms(const std::string& code) {
    std::vector<std::pair<std::string, std::vector<std::string>>> forms{
        {"kg", {"kg", "Kg", "KG", "kgs", "किग्रा", "कि.ग्रा."}}, {"g", {"g", "gr", "ग्रा."}}, {"mg", {"mg"}}, {"t", {"t"}}, {"km", {"km", "Km", "KM", "किमी", "कि.मी."}}, {"m", {"m", "मी."}},
        {"cm", {"cm", "CM", "सेमी", "से.मी."}}, {"mm", {"mm", "MM"}}, {"km/h", {"km/h", "kmh", "Km/h", "KM/H", "km/std"}}, {"m/s", {"m/s"}},
        {"mph", {"mph", "MPH"}}, {"mi", {"mi"}}, {"ft", {"ft"}},
        {"lb", {"lb", "lbs"}}, {"l", {"l", "L"}}, {"ml", {"ml", "mL"}}, {"h", {"h"}}, {"min", {"min"}}, {"s", {"s"}},
        {"ms", {"ms"}}, {"KB", {"KB", "kB", "kb"}}, {"MB", {"MB", "mb"}}, {"GB", {"GB", "gb"}}, {"TB", {"TB", "tb"}}, {"Hz", {"Hz", "hz"}},
        {"kHz", {"kHz"}}, {"MHz", {"MHz"}}, {"GHz", {"GHz"}}, {"W", {"W"}}, {"kW", {"kW"}}, {"V", {"V"}},
        {"°", {"°"}}, {"°C", {"°C", "° C", "ºC", "℃"}}, {"°F", {"°F", "° F", "ºF", "℉"}}, {"%", {"%"}}, {"‰", {"‰"}},
        {"m2", {"m²", "m2", "qm"}}, {"km2", {"km²", "km2", "Km²", "KM²"}}, {"cm2", {"cm²", "cm2"}}, {"m3", {"m³", "m3"}},
        {"cm3", {"cm³", "cm3", "ccm"}}, {"ha", {"ha"}}, {"MB/s", {"MB/s", "MBps"}}, {"Mbps", {"Mbps", "Mbit/s", "Mb/s"}},
        {"kWh", {"kWh"}}, {"m/s2", {"m/s²", "m/s2"}},
    };
    // French writes bytes as octets: "Mo", "Go", "Mo/s".
    if (code == "fr") {
        const std::pair<const char*, const char*> octets[] = {{"KB", "Ko"}, {"KB", "ko"}, {"MB", "Mo"}, {"GB", "Go"},
                                                              {"TB", "To"}, {"MB/s", "Mo/s"}};
        for (const auto& [id, written] : octets)
            for (auto& [uid, w] : forms)
                if (uid == id) w.push_back(written);
    }
    // German shortens the words of time: "2 Std.", "45 Min.", "30 Sek.".
    if (code == "de") {
        const std::pair<const char*, const char*> shortened[] = {{"h", "Std."}, {"h", "Std"}, {"min", "Min."}, {"min", "Min"},
                                                                 {"s", "Sek."}, {"s", "Sek"}};
        for (const auto& [id, written] : shortened)
            for (auto& [uid, w] : forms)
                if (uid == id) w.push_back(written);
    }
    // Every quantity can be written per second: "10 Go/s", "5 km/s".
    const std::size_t base = forms.size();
    for (std::size_t i = 0; i < base; ++i) {
        const auto [id, written] = forms[i];
        if (!hasRate(id)) continue;
        std::vector<std::string> rate;
        for (const auto& w : written)
            if (static_cast<unsigned char>(w[0]) < 0x80) rate.push_back(w + "/s");
        forms.emplace_back(id + "/s", rate);
    }
    if (code == "ja" || code == "zh")
        for (const char* id : {"hPa", "kcal", "mAh", "mmHg"}) forms.push_back({id, {id}});
    return forms;
}

std::string smallWords(const std::string& code, int n, char g) {
    if (code == "en") return englishWords(n);
    if (code == "de") {
        if (n == 0) return "null";
        if (n == 1 && g != 'x') return g == 'f' ? "eine" : "ein";
        return germanWords(n, true);
    }
    if (code == "es") {
        if (n == 0) return "cero";
        if (g == 'x' || n % 10 != 1 || n == 11) return spanishWords(n, false);
        if (g == 'f') return n == 21 ? "veintiuna" : spanishWords(n, false).substr(0, spanishWords(n, false).size() - 1) + "a";
        return spanishWords(n, true);
    }
    if (code == "fr") {
        std::string w = frenchWords(n, true);
        if (n == 0) return "zéro";
        if (g == 'f' && endsWith(w, "un")) w += "e";
        return w;
    }
    if (code == "hi") return hindiWords(n);
    return cjkWords(n, code == "zh");
}

std::string ordinalWords(const std::string& code, int n, const std::string& form) {
    if (code == "de") {
        std::string stem;
        if (n == 100) stem = "hundertste";
        else if (n == 1) stem = "erste";
        else if (n == 3) stem = "dritte";
        else if (n == 7) stem = "siebte";
        else if (n == 8) stem = "achte";
        else if (n < 20) stem = germanWords(n, true) + "te";
        else stem = germanWords(n, true) + "ste";
        return stem + form;
    }
    if (code == "es") {
        static const char* units[] = {"", "primero", "segundo", "tercero", "cuarto", "quinto", "sexto", "séptimo", "octavo", "noveno"};
        static const char* teens[] = {"décimo", "undécimo", "duodécimo", "decimotercero", "decimocuarto", "decimoquinto",
                                      "decimosexto", "decimoséptimo", "decimoctavo", "decimonoveno"};
        static const char* tens[] = {"", "", "vigésimo", "trigésimo", "cuadragésimo", "quincuagésimo", "sexagésimo",
                                     "septuagésimo", "octogésimo", "nonagésimo"};
        std::vector<std::string> words;
        if (n == 100) words = {"centésimo"};
        else if (n < 10) words = {units[n]};
        else if (n < 20) words = {teens[n - 10]};
        else {
            words = {tens[n / 10]};
            if (n % 10) words.emplace_back(units[n % 10]);
        }
        std::string out;
        for (std::size_t i = 0; i < words.size(); ++i) {
            std::string w = words[i];
            if (form == "a") w.back() = 'a';
            if (form == "er" && i + 1 == words.size() && (endsWith(w, "primero") || endsWith(w, "tercero"))) w.pop_back();
            out += (i ? " " : "") + w;
        }
        return out;
    }
    if (code == "fr") {
        if (n == 1) return form == "f" ? "première" : "premier";
        std::string w = n == 100 ? "cent" : frenchWords(n, false);
        if (endsWith(w, "cinq")) return w + "uième";
        if (endsWith(w, "neuf")) return w.substr(0, w.size() - 1) + "vième";
        if (endsWith(w, "e")) return w.substr(0, w.size() - 1) + "ième";
        return w + "ième";
    }
    if (code == "hi") {
        static const char* special[][3] = {{"पहला", "पहली", "पहले"}, {"दूसरा", "दूसरी", "दूसरे"}, {"तीसरा", "तीसरी", "तीसरे"},
                                           {"चौथा", "चौथी", "चौथे"}};
        const int k = form == "i" ? 1 : form == "e" ? 2 : 0;
        if (n >= 1 && n <= 4) return special[n - 1][k];
        if (n == 6) return k == 1 ? "छठी" : k == 2 ? "छठे" : "छठा";
        return hindiWords(n == 100 ? 1 : n) + (n == 100 ? " सौ" : "") + (k == 1 ? "वीं" : k == 2 ? "वें" : "वाँ");
    }
    throw std::runtime_error("no ordinal words for " + code);
}

Lexicon lexicon(const std::string& code) {
    Lexicon L;
    L.code = code;
    auto fill = [&](auto pick) {
        for (const auto& r : unitRows()) L.units[r.id] = pick(r);
    };
    auto fillMoney = [&](auto pick) {
        for (const auto& r : currencyRows()) L.currencies[r.id] = pick(r);
    };
    auto plain = [](const std::string& w) { return Noun{w, w, 'm'}; };
    if (code == "en") {
        L.minus = "minus";
        L.point = "point";
        L.at = "at"; L.dot = "dot"; L.slash = "slash"; L.colon = "colon"; L.dash = "dash"; L.underscore = "underscore";
        L.plus = "plus";
        L.pause = ", ";
        L.to = "to";
        L.mPlus = "plus"; L.mMinus = "minus"; L.mTimes = "times"; L.mDiv = "divided by"; L.mEq = "equals";
        L.version = "version";
        L.months = {"january", "february", "march", "april", "may", "june", "july", "august", "september", "october", "november", "december"};
        L.abbreviations = {{"e.g.", "for example"}, {"i.e.", "that is"}, {"etc.", "et cetera"}, {"vs.", "versus"},
                           {"approx.", "approximately"}, {"Jr.", "Junior"}, {"Sr.", "Senior"}, {"Inc.", "Incorporated"},
                           {"Ltd.", "Limited"}, {"Corp.", "Corporation"}, {"Dept.", "Department"}, {"a.k.a.", "also known as"},
                           {"Bros.", "Brothers"}, {"Assn.", "Association"}, {"Univ.", "University"}};
        L.titles = {{"Dr.", "Doctor"}, {"Mr.", "Mister"}, {"Mrs.", "Missus"}, {"Ms.", "Miz"}, {"Prof.", "Professor"},
                    {"St.", "Saint"}, {"Mt.", "Mount"}, {"Mr", "Mister"}, {"Mrs", "Missus"}, {"Dr", "Doctor"},
                    {"Capt.", "Captain"}, {"Gen.", "General"}, {"Lt.", "Lieutenant"}, {"Sgt.", "Sergeant"}, {"Col.", "Colonel"},
                    {"Rev.", "Reverend"}, {"Hon.", "Honorable"}, {"Gov.", "Governor"}, {"Sen.", "Senator"},
                    {"Rep.", "Representative"}, {"Pres.", "President"}, {"Fr.", "Father"}, {"Sr.", "Senior"}};
        L.numberWords = {"No.", "no.", "Nr."};
        L.chapterWords = {"Chapter", "chapter", "Part", "part", "Volume", "volume", "Book", "book", "Act", "act",
                          "Scene", "scene", "Section", "section", "Article", "article", "War", "Phase", "phase", "Title"};
    } else if (code == "de") {
        L.minus = "minus";
        L.point = "Komma";
        L.decimalSep = ",";
        L.at = "at"; L.dot = "Punkt"; L.slash = "Schrägstrich"; L.colon = "Doppelpunkt"; L.dash = "Bindestrich";
        L.underscore = "Unterstrich"; L.plus = "plus";
        L.pause = ", ";
        L.to = "bis";
        L.mPlus = "plus"; L.mMinus = "minus"; L.mTimes = "mal"; L.mDiv = "geteilt durch"; L.mEq = "gleich";
        L.version = "Version";
        L.months = {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober", "November", "Dezember"};
        fill([](const UnitRow& r) { return r.de; });
        fillMoney([](const CurrencyRow& r) { return r.de; });
        L.abbreviations = {{"z.B.", "zum Beispiel"}, {"z. B.", "zum Beispiel"}, {"d.h.", "das heißt"}, {"d. h.", "das heißt"},
                           {"usw.", "und so weiter"}, {"bzw.", "beziehungsweise"}, {"ca.", "circa"}, {"etc.", "et cetera"},
                           {"evtl.", "eventuell"}, {"ggf.", "gegebenenfalls"}, {"inkl.", "inklusive"}, {"einschl.", "einschließlich"}, {"§", "Paragraf"}, {"§§", "Paragrafen"}, {"vgl.", "vergleiche"},
                           {"tgl.", "täglich"}, {"wöchentl.", "wöchentlich"},
                           {"u.a.", "unter anderem"}, {"Str.", "Straße"}, {"str.", "straße"}, {"Tel.", "Telefon"},
                           {"Jh.", "Jahrhundert"}, {"Abb.", "Abbildung"}, {"z.T.", "zum Teil"}, {"u.U.", "unter Umständen"},
                           {"v.a.", "vor allem"}, {"o.ä.", "oder ähnlich"}, {"Hbf.", "Hauptbahnhof"}, {"Dipl.-Ing.", "Diplomingenieur"},
                           {"GmbH", "G m b H"}};
        L.titles = {{"Dr.", "Doktor"}, {"Prof.", "Professor"}, {"Hr.", "Herr"}, {"Fr.", "Frau"}, {"St.", "Sankt"},
                    {"Hrn.", "Herrn"}};
        L.numberWords = {"Nr.", "No."};
        L.chapterWords = {"Kapitel", "Teil", "Band", "Akt", "Artikel", "Abschnitt", "Buch"};
    } else if (code == "es") {
        L.minus = "menos";
        L.point = "coma";
        L.decimalSep = ",";
        L.at = "arroba"; L.dot = "punto"; L.slash = "barra"; L.colon = "dos puntos"; L.dash = "guion";
        L.underscore = "guion bajo"; L.plus = "más";
        L.pause = ", ";
        L.to = "a";
        L.mPlus = "más"; L.mMinus = "menos"; L.mTimes = "por"; L.mDiv = "entre"; L.mEq = "igual a";
        L.version = "versión";
        L.months = {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre", "noviembre", "diciembre"};
        fill([](const UnitRow& r) { return r.es; });
        fillMoney([](const CurrencyRow& r) { return r.es; });
        L.abbreviations = {{"etc.", "etcétera"}, {"Ud.", "usted"}, {"Uds.", "ustedes"}, {"Vd.", "usted"}, {"p. ej.", "por ejemplo"},
                           {"aprox.", "aproximadamente"}, {"pág.", "página"}, {"tel.", "teléfono"}, {"Avda.", "avenida"},
                           {"Av.", "avenida"}, {"C/", "calle"}, {"EE. UU.", "Estados Unidos"}, {"EE.UU.", "Estados Unidos"},
                           {"S.A.", "sociedad anónima"}, {"Tel.", "teléfono"}, {"dcha.", "derecha"}, {"izq.", "izquierda"},
                           {"Pza.", "plaza"}};
        L.titles = {{"Sr.", "señor"}, {"Sra.", "señora"}, {"Srta.", "señorita"}, {"Dr.", "doctor"}, {"Dra.", "doctora"},
                    {"Dña.", "doña"}, {"D.", "don"}, {"Prof.", "profesor"}, {"Sto.", "santo"}, {"Sta.", "santa"},
                    {"Lic.", "licenciado"}, {"Lcda.", "licenciada"}, {"Ing.", "ingeniero"}, {"Gral.", "general"}, {"Sres.", "señores"}};
        L.numberWords = {"núm.", "Núm.", "n.º", "N.º", "nº", "Nº"};
        L.chapterWords = {"capítulo", "Capítulo", "siglo", "Siglo", "tomo", "Tomo", "parte", "Parte", "acto", "Acto", "libro", "Libro"};
    } else if (code == "fr") {
        L.minus = "moins";
        L.point = "virgule";
        L.decimalSep = ",";
        L.at = "arobase"; L.dot = "point"; L.slash = "barre oblique"; L.colon = "deux-points"; L.dash = "tiret";
        L.underscore = "tiret bas"; L.plus = "plus";
        L.pause = ", ";
        L.to = "à";
        L.mPlus = "plus"; L.mMinus = "moins"; L.mTimes = "fois"; L.mDiv = "divisé par"; L.mEq = "égale";
        L.version = "version";
        L.months = {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre", "octobre", "novembre", "décembre"};
        fill([](const UnitRow& r) { return r.fr; });
        fillMoney([](const CurrencyRow& r) { return r.fr; });
        L.abbreviations = {{"etc.", "et cetera"}, {"p. ex.", "par exemple"}, {"c.-à-d.", "c'est-à-dire"}, {"env.", "environ"},
                           {"cf.", "confer"}, {"av. J.-C.", "avant Jésus-Christ"}, {"apr. J.-C.", "après Jésus-Christ"},
                           {"av.", "avenue"}, {"bd", "boulevard"}, {"bd.", "boulevard"}, {"tél.", "téléphone"}, {"Tél.", "téléphone"},
                           {"S.A.", "société anonyme"}};
        L.titles = {{"M.", "monsieur"}, {"MM.", "messieurs"}, {"Mme", "madame"}, {"Mmes", "mesdames"}, {"Mlle", "mademoiselle"},
                    {"Mlles", "mesdemoiselles"}, {"Dr", "docteur"}, {"Dr.", "docteur"}, {"Pr", "professeur"}, {"Me", "maître"}, {"St", "saint"},
                    {"Ste", "sainte"}};
        L.numberWords = {"n°", "N°", "no", "No"};
        L.chapterWords = {"chapitre", "Chapitre", "tome", "Tome", "acte", "Acte", "partie", "Partie", "livre", "Livre", "article", "Article"};
    } else if (code == "hi") {
        L.minus = "ऋण";
        L.point = "दशमलव";
        L.at = "एट"; L.dot = "डॉट"; L.slash = "स्लैश"; L.colon = "कोलन"; L.dash = "डैश"; L.underscore = "अंडरस्कोर";
        L.plus = "प्लस";
        L.pause = ", ";
        L.to = "से";
        L.mPlus = "जमा"; L.mMinus = "घटा"; L.mTimes = "गुणा"; L.mDiv = "भाग"; L.mEq = "बराबर";
        L.version = "वर्ज़न";
        L.months = {"जनवरी", "फ़रवरी", "मार्च", "अप्रैल", "मई", "जून", "जुलाई", "अगस्त", "सितंबर", "अक्टूबर", "नवंबर", "दिसंबर"};
        fill([&](const UnitRow& r) { return plain(r.hi); });
        L.units["h"] = {"घंटा", "घंटे", 'm'};
        fillMoney([](const CurrencyRow& r) { return r.hi; });
        L.sayMinorName = true;
        L.abbreviations = {{"ई.पू.", "ईसा पूर्व"}, {"e.g.", "उदाहरण के लिए"}, {"etc.", "इत्यादि"}, {"ई.", "ईसवी"}};
        L.titles = {{"डॉ.", "डॉक्टर"}, {"Dr.", "डॉक्टर"}, {"प्रो.", "प्रोफ़ेसर"}, {"Mr.", "मिस्टर"}, {"Mrs.", "मिसेज़"},
                    {"कु.", "कुमारी"}, {"श्रीमती", "श्रीमती"}};
        L.numberWords = {"नं.", "No."};
        L.chapterWords = {"अध्याय", "भाग", "खंड", "Chapter", "Part"};
    } else if (code == "ja") {
        L.cjk = true;
        L.sp = "";
        L.minus = "マイナス";
        L.point = "点";
        L.at = "アット"; L.dot = "ドット"; L.slash = "スラッシュ"; L.colon = "コロン"; L.dash = "ハイフン";
        L.underscore = "アンダースコア"; L.plus = "プラス";
        L.pause = "、";
        L.to = "から";
        L.mPlus = "たす"; L.mMinus = "ひく"; L.mTimes = "かける"; L.mDiv = "わる"; L.mEq = "イコール";
        L.version = "バージョン";
        fill([&](const UnitRow& r) { return plain(r.ja); });
        // Units of weather reports, labels, batteries and blood pressure.
        for (const auto& [id, word] : {std::pair{"hPa", "ヘクトパスカル"}, {"kcal", "キロカロリー"}, {"mAh", "ミリアンペア時"},
                                       {"mmHg", "水銀柱ミリメートル"}})
            L.units[id] = plain(word);
        fillMoney([](const CurrencyRow& r) { return r.ja; });
        L.sayMinorName = true;
        L.abbreviations = {{"e.g.", "例えば"}, {"etc.", "など"}, {"vs.", "対"}};
        L.titles = {{"Mr.", "ミスター"}, {"Mrs.", "ミセス"}, {"Ms.", "ミズ"}, {"Dr.", "ドクター"}};
        L.numberWords = {"No.", "No"};
    } else if (code == "zh") {
        L.cjk = true;
        L.sp = "";
        L.minus = "负";
        L.point = "点";
        L.at = "艾特"; L.dot = "点"; L.slash = "斜杠"; L.colon = "冒号"; L.dash = "横杠"; L.underscore = "下划线";
        L.plus = "加";
        L.pause = "，";
        L.to = "到";
        L.mPlus = "加"; L.mMinus = "减"; L.mTimes = "乘以"; L.mDiv = "除以"; L.mEq = "等于";
        L.version = "版本";
        fill([&](const UnitRow& r) { return plain(r.zh); });
        for (const auto& [id, word] : {std::pair{"hPa", "百帕"}, {"kcal", "千卡"}, {"mAh", "毫安时"}, {"mmHg", "毫米汞柱"}})
            L.units[id] = plain(word);
        L.prefixUnits = {"%", "‰"};
        fillMoney([](const CurrencyRow& r) { return r.zh; });
        L.sayMinorName = true;
        L.abbreviations = {{"e.g.", "例如"}, {"etc.", "等等"}, {"vs.", "对"}};
        L.numberWords = {"No.", "No"};
    } else {
        throw std::runtime_error("no lexicon for " + code);
    }
    const std::string perSecond = code == "de" ? " pro Sekunde" : code == "es" ? " por segundo" : code == "fr" ? " par seconde"
                                : code == "hi" ? " प्रति सेकंड" : code == "ja" ? "毎秒" : "每秒";
    for (const auto& r : unitRows())
        if (hasRate(r.id) && L.units.count(r.id)) {
            const Noun& u = L.units[r.id];
            L.units[r.id + "/s"] = {u.one + perSecond, u.many + perSecond, u.g};
        }
    return L;
}

}  // namespace zov::textnorm::grammars
