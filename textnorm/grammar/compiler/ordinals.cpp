// Ordinals: numbers with an ordinal ending ("21st", "3.", "1er", "5º",
// "4th" in Hindi, Japanese and Mandarin text) and their words.
#include "class_pieces.hpp"

namespace zov::textnorm::grammars {

// An English ending on a number ("1stステージ", "获得了1st"): Japanese
// says the English ordinal (ファースト), Mandarin 第 and the number.
void Builder::englishOrdinalEndings() {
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

void Builder::ordinal() {
    if (L.cjk) englishOrdinalEndings();
    if (code == "ja" || code == "zh") return;  // counters (第, 番目) read with the cardinal
    const F n100 = nums(1, 100, false);
    std::vector<std::pair<std::string, std::vector<std::string>>> suffixes;  // form -> written suffixes
    if (code == "es")
        // A degree sign alone after a number is degrees ("22°"); the
        // masculine ordinal indicator is the ordinal ("22º").
        suffixes = {{"o", {".º", "º", ".o", ".ᵒ", "ᵒ", ".°"}}, {"a", {".ª", "ª", ".a", ".ᵃ", "ᵃ"}},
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
        // The ways to a number before such a word share one copy of the
        // word after them: the guard holds a state with an arc for every
        // letter for each prefix of the words it leaves out.
        const F next = C({wsDel(), nameToken(compact(without(word, starter)))});
        std::vector<F> beforeNext;
        // After "#" the number is no ordinal: its full stop is the sentence's
        // ("Er ist #1. Nimm das.").
        beforeNext.push_back(cost(C({del("#"), nameToken(ins(numberWord())), cardinalToken(n100), nameToken(acc("."))}), kPathCost));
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
        beforeNext.push_back(cost(ordWith(""), kPathCost + 0.2f));
        out.paths.push_back(cost(C({romanWith(""), century}), kPathCost + 0.2f));
        for (const auto& [articles, ending] : std::vector<std::pair<std::vector<std::string>, std::string>>{
                 {{"der", "Der", "die", "Die", "das", "Das"}, ""},
                 {{"den", "dem", "am", "Am", "im", "Im", "zum", "Zum", "zur", "Zur", "vom", "Vom", "beim", "Beim"}, "n"},
                 {{"des", "Des"}, "n"}}) {
            beforeNext.push_back(cost(C({nameToken(anyOf(articles)), wsDel(), ordWith(ending)}), kPathCost + 0.2f));
            out.paths.push_back(cost(C({nameToken(anyOf(articles)), wsDel(), ordEnding(ending)}), kPathCost + 0.3f));
            out.paths.push_back(cost(C({nameToken(anyOf(articles)), wsDel(), romanWith(ending), century}), kPathCost + 0.2f));
        }
        out.paths.push_back(C({U(beforeNext), next}));
        // Roman numerals of rulers take the ordinal: "Heinrich VIII." reads "Heinrich der Achte".
    } else {
        out.tokens.push_back(block("ordinal", oneGraph(C({U(forms), preserveOrder()}))));
    }
    if (code == "hi") hindiFeminineOrdinals();
}

// ------------------------------------------------------------ English
// The ordinal of a numeral with its written suffix ("21st"): the cardinal
// is read with a marker for the suffix and its last word made ordinal; the
// suffix must agree with that word.
F englishOrdinals(const NumberReader& n) {
    F suffix = U({cross("st", "#st"), cross("nd", "#nd"), cross("rd", "#rd"), cross("th", "#th")});
    Rows last{{"one#st", "first"}, {"two#nd", "second"}, {"three#rd", "third"}};
    for (const char* w : {"zero", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve",
                          "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty",
                          "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety", "hundred", "thousand",
                          "million", "billion", "trillion", "quadrillion", "quintillion"}) {
        std::string word = w;
        std::string ord;
        if (word == "five") ord = "fifth";
        else if (word == "eight") ord = "eighth";
        else if (word == "nine") ord = "ninth";
        else if (word == "twelve") ord = "twelfth";
        else if (word.back() == 'y') ord = word.substr(0, word.size() - 1) + "ieth";
        else ord = word + "th";
        last.emplace_back(word + "#th", ord);
    }
    F head = opt(C({star(byteIf([](int b) { return (b >= 'a' && b <= 'z') || b == ' '; })), acc(" ")}));
    return compose(C({n.cardinal, suffix}), C({head, table(last)}));
}

// An ordinal's suffix may start a compound ("21st-century", "3rd-party"):
// no word end.
F englishOrdinal(const NumberReader& n) { return block("ordinal", field("integer", numeralsOf(englishOrdinals(n)))); }

F englishOrdinalVerbalizer(const NumberReader& n) { return vblock("ordinal", vfield("integer", englishOrdinals(n))); }

}  // namespace zov::textnorm::grammars
