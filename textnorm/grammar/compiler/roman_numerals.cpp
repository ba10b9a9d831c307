// Roman numerals: after chapter words, after the names of rulers ("Louis
// XIV", "ルイ十四世"), and after titles in Japanese and Mandarin text.
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

std::string Builder::roman(int v) {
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
F Builder::rulerNamesRead() const { return compact(anyOf(rulerNames())); }

// Names that take a regnal number, as each script writes them.
std::vector<std::string> Builder::rulerNames() const {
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
F Builder::wordNoNumber() { return without(anyWord(), C({n.digit, star(anyByte())})); }

void Builder::romanNumerals() {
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
    // After a name "XL" is a size ("Size XL", "साइज़ XL"), not forty.
    auto multi = [&](const std::function<std::string(int)>& said) {
        Rows rows;
        for (int v = 1; v <= 100; ++v) {
            const std::string r = roman(v);
            if (v == 40) continue;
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
            if (v != 50 && v != 40) (v <= 10 ? low : high).emplace_back(roman(v), std::to_string(v));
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
            if (v != 50 && v != 40) (v <= 10 ? low : high).emplace_back(roman(v), v <= 10 ? sanskrit[v] : std::to_string(v));
        const F numeral = U({nameToken(table(low)), cardinalToken(table(high))});
        out.paths.push_back(cost(C({U({C({before, numeral}), C({afterDevanagari, compose(notSize, numeral)})}), wordEnd()}), kPathCost));
    }
}

// Roman numerals in Japanese and Mandarin text: after 第 a number
// ("第IV章" is 第四章); after a title, in Japanese the number said in
// English as the title is ("ファイナルファンタジーVII" is セブン), in
// Mandarin the number ("最终幻想七"). Up to 39: "XL" is a size.
void Builder::romanAfterTitles() {
    const F cont = byteIf([](int b) { return b >= 0x80 && b <= 0xBF; });
    // A lone letter beside Han is a letter ("拍X光", "V领毛衣"), not a numeral.
    Rows numerals;
    for (int v = 1; v <= 39; ++v)
        if (roman(v).size() > 1) numerals.emplace_back(roman(v), std::to_string(v));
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
        const F numeralAfter = delayOutputs(C({ins(std::string(kFieldClose) + kBlockClose), cardinalToken(numeral), wordEnd()}));
        out.paths.push_back(cost(C({ins(blockOpen("tokens") + fieldOpen("name")), han, numeralAfter}), kPathCost - 0.5f));
    }
    // A ruler's name is no title: "エリザベスII" is エリザベス二世, "亨利VIII" 亨利八世.
    out.paths.push_back(cost(C({nameToken(rulerNamesRead()), cardinalToken(table(all)), wordEnd(), regnalCounter()}), kPathCost - 0.6f));
}

// The counter of rulers after a regnal number, said once: where the text
// writes it, it is read, not added again ("II世が").
F Builder::regnalCounter() { return nameToken(U({acc("世"), cost(ins("世"), 0.05f)})); }

}  // namespace zov::textnorm::grammars
