// What the built-in grammars say for the written forms beyond plain numbers,
// one table per language, rows grouped by class.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <map>
#include <set>
#include <sstream>

#include "fst_tools.hpp"
#include "textnorm/grammar/embedded_grammars.hpp"
#include "textnorm/grammar/grammar_engine.hpp"
#include "textnorm/grammar/grammar_normalizer.hpp"
#include "textnorm/grammar/tag_parser.hpp"

namespace zov::textnorm {
namespace {

struct Row {
    const char* cls;
    const char* written;
    const char* spoken;
};

void expectRows(const char* lang, const std::vector<Row>& rows) {
    for (const auto& r : rows)
        EXPECT_EQ(grammarNormalize(r.written, lang).value_or("<none>"), r.spoken) << lang << " " << r.cls << ": " << r.written;
}

TEST(GrammarClasses, English) {
    expectRows("en", {
        {"decade", "The 1990s were fun.", "The nineteen nineties were fun."},
        {"decade", "the '80s", "the eighties"},
        {"decade", "the 1900s", "the nineteen hundreds"},
        {"year", "in 1994 we met", "in nineteen ninety four we met"},
        {"year", "since 2005", "since two thousand five"},
        {"time", "At 6:03:12 it started.", "At six oh three and twelve seconds it started."},
        {"time", "12:30:45 pm", "twelve thirty and forty five seconds p m"},
        {"time", "6:00:01", "six o'clock and one second"},
        {"date", "Born 14/5/1956 here.", "Born the fourteenth of may nineteen fifty six here."},
        {"date", "5/6/1956", "may sixth nineteen fifty six"},
        {"date", "14.5.1956", "the fourteenth of may nineteen fifty six"},
        {"telephone", "Call 555-123-4567 now.", "Call five five five, one two three, four five six seven now."},
        {"telephone", "(555) 123-4567", "five five five, one two three, four five six seven"},
        {"telephone", "+1 555 123 4567", "plus one, five five five, one two three, four five six seven"},
        {"telephone", "+44 20 79460958", "plus four four, two zero, seven nine four six zero nine five eight"},
        {"electronic", "Write to john.doe@example.com please.", "Write to john dot doe at example dot com please."},
        {"electronic", "https://www.example.com/a", "h t t p s colon slash slash w w w dot example dot com slash a"},
        {"electronic", "See example.org.", "See example dot org."},
        {"abbreviation", "Dr. Smith is here, e.g. today.", "Doctor Smith is here, for example today."},
        {"abbreviation", "No. 5", "number five"},
        {"roman", "Henry VIII married.", "Henry the eighth married."},
        {"roman", "Chapter IV", "Chapter four"},
        {"roman", "Then I went.", "Then I went."},
        {"fraction", "1/2 and 3/4", "one half and three quarters"},
        {"fraction", "1 1/2 cups", "one and a half cups"},
        {"fraction", "2/3", "two thirds"},
        {"math", "2 + 2 = 4", "two plus two equals four"},
        {"math", "3×4=12", "three times four equals twelve"},
        {"serial", "COVID-19 and A4", "COVID nineteen and A four"},
        {"version", "v2.0.1", "version two point zero point one"},
        {"time", "At 7:30 a.m. and 9:45 PM", "At seven thirty a m and nine forty five p m"},
        {"time", "at 7.30pm", "at seven thirty p m"},
        {"time", "00:15", "twelve fifteen a m"},
        {"title", "Mrs. Smith on Main Ave.", "Missus Smith on Main Avenue"},
        {"title", "Capt. Hook", "Captain Hook"},
        {"measure", "4 m/s", "four meters per second"},
        {"measure", "12 MB/s", "twelve megabytes per second"},
        {"measure", "5 km²", "five square kilometers"},
        {"measure", "3 KG", "three kilograms"},
        {"range", "2-3 kg", "two to three kilograms"},
        {"range", "1995-1999", "nineteen ninety five to nineteen ninety nine"},
        {"range", "pages 5-10", "pages five to ten"},
        {"math", "y = 2x + 1", "y equals two x plus one"},
        {"money", "$2 million", "two million dollars"},
        {"money", "¥30b", "thirty billion yen"},
        {"money", "$20.50", "twenty dollars fifty cents"},
        {"money", "₩5000 and CHF 20", "five thousand won and twenty francs"},
        {"address", "45 Elm St., Springfield, IL 62704", "forty five Elm Street, Springfield, Illinois six two seven zero four"},
        {"address", "1600 Pennsylvania Ave. NW", "sixteen hundred Pennsylvania Avenue Northwest"},
        {"telephone", "call 555-1234", "call five five five, one two three four"},
        {"fraction", "3 1/2 cups", "three and a half cups"},
        {"roman", "Louis-XIV", "Louis the fourteenth"},
        {"electronic", "news@bbc.co.uk", "news at b b c dot co dot uk"},
        {"year range", "in 1990-1995", "in nineteen ninety to nineteen ninety five"},
        {"year range", "In 1990-95 we met", "In nineteen ninety to ninety five we met"},
        {"year range", "between 1990 and 1995", "between nineteen ninety and nineteen ninety five"},
        {"year range", "from 1990 to 1995, since 2001", "from nineteen ninety to nineteen ninety five, since two thousand one"},
        {"year range", "In 1990 – 1995, 2000 - 1990 = 10", "In nineteen ninety to nineteen ninety five, two thousand minus one thousand nine hundred ninety equals ten"},
        {"telephone", "call 1-800-555-0199 now", "call one, eight hundred, five five five, zero one nine nine now"},
        {"money", "₹5 crore", "five crore rupees"},
        {"money", "R150, not R2-D2", "one hundred fifty rand, not R two-D two"},
        {"measure", "9.8 m/s²", "nine point eight meters per second squared"},
        {"address", "3 W 4th St", "three West fourth Street"},
        {"range", "$20-30 or 20-30 USD", "twenty to thirty dollars or twenty to thirty dollars"},
    });
}

TEST(GrammarClasses, German) {
    expectRows("de", {
        {"time", "14:30 Uhr", "vierzehn Uhr dreißig"},
        {"time", "1:05", "ein Uhr fünf"},
        {"time", "14 Uhr", "vierzehn Uhr"},
        {"time", "14:30:15", "vierzehn Uhr dreißig und fünfzehn Sekunden"},
        {"money", "5,50 €", "fünf Euro fünfzig"},
        {"money", "1 €", "ein Euro"},
        {"money", "0,50 €", "fünfzig Cent"},
        {"money", "$21", "einundzwanzig Dollar"},
        {"money", "1.000 €", "eintausend Euro"},
        {"measure", "5 kg", "fünf Kilogramm"},
        {"measure", "100 km/h", "einhundert Kilometer pro Stunde"},
        {"measure", "37 °C", "siebenunddreißig Grad Celsius"},
        {"measure", "50 %", "fünfzig Prozent"},
        {"measure", "1 h", "eine Stunde"},
        {"measure", "2,5 kg", "zwei Komma fünf Kilogramm"},
        {"measure", "-5 °C", "minus fünf Grad Celsius"},
        {"date", "Am 3. Mai", "Am dritten Mai"},
        {"date", "Am 14.5.1956 geboren.", "Am vierzehnten Mai neunzehnhundertsechsundfünfzig geboren."},
        {"date", "der 1. Januar 2020", "der erste Januar zweitausendzwanzig"},
        {"date", "03.05.2020", "dritter Mai zweitausendzwanzig"},
        {"date", "2020-05-03", "dritter Mai zweitausendzwanzig"},
        {"year", "im Jahr 1994", "im Jahr neunzehnhundertvierundneunzig"},
        {"decade", "die 1990er und 80er", "die neunzehnhundertneunziger und achtziger"},
        {"ordinal", "Der 3. Platz", "Der dritte Platz"},
        {"ordinal", "zum 2. Mal", "zum zweiten Mal"},
        {"ordinal", "das XXI. Jahrhundert", "das einundzwanzigste Jahrhundert"},
        {"ordinal", "im XIX. Jahrhundert", "im neunzehnten Jahrhundert"},
        {"fraction", "1/2 und 3/4", "ein halb und drei Viertel"},
        {"range", "10-20 Personen", "zehn bis zwanzig Personen"},
        {"math", "2 + 3 = 5", "zwei plus drei gleich fünf"},
        {"telephone", "555-123-4567", "fünf fünf fünf, eins zwei drei, vier fünf sechs sieben"},
        {"telephone", "+49 30 1234567", "plus vier neun, drei null, eins zwei drei vier fünf sechs sieben"},
        {"electronic", "max@beispiel.de", "max at beispiel Punkt de"},
        {"abbreviation", "z.B. Dr. Müller", "zum Beispiel Doktor Müller"},
        {"abbreviation", "Nr. 5", "Nummer fünf"},
        {"roman", "Heinrich VIII.", "Heinrich der achte"},
        {"roman", "Kapitel IV", "Kapitel vier"},
        {"version", "v2.0.1", "Version zwei Punkt null Punkt eins"},
        {"cardinal", "1.234,5", "eintausendzweihundertvierunddreißig Komma fünf"},
        {"time", "00:30 Uhr", "null Uhr dreißig"},
        {"money", "€3 Millionen", "drei Millionen Euro"},
        {"money", "2,5 Mrd. €", "zwei Komma fünf Milliarden Euro"},
        {"money", "Das kostet 2 Mio. Euro", "Das kostet zwei Millionen Euro"},
        {"money", "CHF 20", "zwanzig Franken"},
        {"measure", "5 km²", "fünf Quadratkilometer"},
        {"measure", "12 MB/s", "zwölf Megabyte pro Sekunde"},
        {"range", "2-3 kg", "zwei bis drei Kilogramm"},
        {"range", "1990-1995", "neunzehnhundertneunzig bis neunzehnhundertfünfundneunzig"},
        {"address", "Hauptstraße 5, 10115 Berlin", "Hauptstraße fünf, eins null eins eins fünf Berlin"},
        {"telephone", "Tel. 030 12345678", "Telefon null drei null, eins zwei drei vier fünf sechs sieben acht"},
        {"telephone", "0171-1234567", "null eins sieben eins, eins zwei drei vier fünf sechs sieben"},
        {"fraction", "1 1/2 Stunden", "eineinhalb Stunden"},
        {"roman", "Ludwig-XIV", "Ludwig der vierzehnte"},
        {"year range", "im Jahr 1990-1995", "im Jahr neunzehnhundertneunzig bis neunzehnhundertfünfundneunzig"},
        {"year range", "zwischen 1990 und 1995", "zwischen neunzehnhundertneunzig und neunzehnhundertfünfundneunzig"},
        {"money", "2,5 Mrd. Euro", "zwei Komma fünf Milliarden Euro"},
        {"money", "1,5 Mio. Einwohner", "eins Komma fünf Millionen Einwohner"},
        {"range", "Das kostet 20-30 €.", "Das kostet zwanzig bis dreißig Euro."},
        {"range", "€20-30", "zwanzig bis dreißig Euro"},
        // Opening hours a line each: a day's times end at the line's end.
        {"opening hours", "Mo-Fr 8.30-18.00\nSa 9.00-13.00\nSo geschlossen",
         "Montag bis Freitag acht Uhr dreißig bis achtzehn Uhr Sa neun Uhr bis dreizehn Uhr So geschlossen"},
        {"opening hours", "Sa 9.00-13.00 \t\nSo 10.00-12.00", "Sa neun Uhr bis dreizehn Uhr So zehn Uhr bis zwölf Uhr"},
        {"opening hours", "So 5.50-7.00 Euro\nSa 9.00-13.00", "So fünf Komma fünf null - sieben Euro Sa neun Uhr bis dreizehn Uhr"},
        // A sentence's start reaches no further back than its line: after a
        // line break a number before a name may be an address's postcode.
        {"amount", "Es war voll. 15000 Fans jubelten.", "Es war voll. fünfzehntausend Fans jubelten."},
        {"postcode", "Es war voll.\n15000 Fans jubelten.", "Es war voll. eins fünf null null null Fans jubelten."},
    });
}

TEST(GrammarClasses, Spanish) {
    expectRows("es", {
        {"ordinal", "el 1.º y la 2.ª", "el primero y la segunda"},
        {"ordinal", "el 1.er piso y el 3.er día", "el primer piso y el tercer día"},
        {"ordinal", "21.º", "vigésimo primero"},
        {"money", "1 $", "un dólar"},
        {"money", "5,50 €", "cinco euros cincuenta"},
        {"money", "21 €", "veintiún euros"},
        {"money", "1 £", "una libra"},
        {"money", "0,01 €", "un céntimo"},
        {"money", "£200", "doscientas libras"},
        {"money", "2.200.000 £", "dos millones doscientas mil libras"},
        {"money", "521 £", "quinientas veintiuna libras"},
        {"money", "300 €", "trescientos euros"},
        {"money", "1.000.000 €", "un millón de euros"},
        {"money", "2.000.000 £", "dos millones de libras"},
        {"measure", "1 kg", "un kilogramo"},
        {"measure", "21 kg", "veintiún kilogramos"},
        {"measure", "1 h", "una hora"},
        {"measure", "201 h", "doscientas una horas"},
        {"measure", "2,5 km", "dos coma cinco kilómetros"},
        {"measure", "100 km/h", "cien kilómetros por hora"},
        {"measure", "50 %", "cincuenta por ciento"},
        {"time", "14:30", "catorce y media"},
        {"time", "9:15", "nueve y cuarto"},
        {"time", "10:00", "diez en punto"},
        {"time", "10:20", "diez y veinte"},
        {"time", "a las 3 p. m.", "a las tres de la tarde."},
        {"time", "10:30 a.m.", "diez y media de la mañana"},
        {"time", "9 pm", "nueve de la noche"},
        {"time", "12:05 p.m.", "doce y cinco del mediodía"},
        {"date", "03/05/2020", "tres de mayo de dos mil veinte"},
        {"date", "2020-05-01", "primero de mayo de dos mil veinte"},
        {"roman", "Felipe II y Alfonso XIII", "Felipe segundo y Alfonso trece"},
        {"roman", "siglo XXI", "siglo veintiuno"},
        {"abbreviation", "Sr. García y la Dra. López", "señor García y la doctora López"},
        {"telephone", "555-123-4567", "cinco cinco cinco, uno dos tres, cuatro cinco seis siete"},
        {"electronic", "ana@correo.es", "ana arroba correo punto es"},
        {"fraction", "1/2, 3/4, 1/3, 2/5", "un medio, tres cuartos, un tercio, dos quintos"},
        {"range", "10-20 personas", "diez a veinte personas"},
        {"math", "2 + 3 = 5", "dos más tres igual a cinco"},
        {"date", "2 marzo", "dos de marzo"},
        {"date", "1 de marzo de 2020", "primero de marzo de dos mil veinte"},
        {"date", "el 05-03", "el cinco de marzo"},
        {"fraction", "1/21 y 1/31", "un veintiunavo y un treinta y unavo"},
        {"fraction", "1/16 y 3/30", "un dieciseisavo y tres treintavos"},
        {"ordinal", "1.ᵉʳ y 2.ᵒ", "primer y segundo"},
        {"telephone", "555-1234", "cinco cinco cinco, uno dos tres cuatro"},
        {"telephone", "91 123 45 67", "nueve uno, uno dos tres, cuatro cinco, seis siete"},
        {"money", "€3 millones", "tres millones de euros"},
        {"money", "1 millón $", "un millón de dólares"},
        {"measure", "5 km²", "cinco kilómetros cuadrados"},
        {"range", "2-3 kg", "dos a tres kilogramos"},
        {"time", "00:30", "cero y media"},
        {"address", "Calle Mayor 5, 28013 Madrid", "Calle Mayor cinco, dos ocho cero uno tres Madrid"},
        {"roman", "Carlos-V", "Carlos quinto"},
        {"telephone", "600 123 456", "seis cero cero, uno dos tres, cuatro cinco seis"},
        {"date", "31-12 y 25/12", "treinta y uno de diciembre y veinticinco de diciembre"},
        {"range", "20-30 €", "veinte a treinta euros"},
        {"money", "2,5 mill. de euros", "dos coma cinco millones de euros"},
    });
}

TEST(GrammarClasses, French) {
    expectRows("fr", {
        {"ordinal", "le 1er mai, la 1re fois", "le premier mai, la première fois"},
        {"ordinal", "le 2e jour, le 21e siècle", "le deuxième jour, le vingt et unième siècle"},
        {"ordinal", "le XXIe siècle", "le vingt et unième siècle"},
        {"money", "1 €", "un euro"},
        {"money", "5,50 €", "cinq euros cinquante"},
        {"money", "1 £", "une livre"},
        {"money", "1 000 000 €", "un million d'euros"},
        {"money", "2 000 000 $", "deux millions de dollars"},
        {"measure", "21 t", "vingt et une tonnes"},
        {"measure", "1 h", "une heure"},
        {"measure", "37 °C", "trente-sept degrés Celsius"},
        {"measure", "50 %", "cinquante pour cent"},
        {"time", "14h30", "quatorze heures trente"},
        {"time", "14:30", "quatorze heures trente"},
        {"time", "21 h", "vingt et une heures"},
        {"time", "1h", "une heure"},
        {"date", "Le 03/05/2020.", "Le trois mai deux mille vingt."},
        {"roman", "Louis XIV et François Ier", "Louis quatorze et François premier"},
        {"roman", "chapitre IV", "chapitre quatre"},
        {"abbreviation", "M. Dupont et Mme Martin", "monsieur Dupont et madame Martin"},
        {"telephone", "555-123-4567", "cinq cinq cinq, un deux trois, quatre cinq six sept"},
        {"electronic", "marie@exemple.fr", "marie arobase exemple point f r"},
        {"fraction", "1/2, 3/4, 1/3, 2/5", "un demi, trois quarts, un tiers, deux cinquièmes"},
        {"range", "10-20", "dix à vingt"},
        {"math", "2 + 3 = 5", "deux plus trois égale cinq"},
        {"ordinal", "le 1ᵉʳ et le 2ᵉ", "le premier et le deuxième"},
        {"telephone", "01 23 45 67 89", "zéro un, vingt-trois, quarante-cinq, soixante-sept, quatre-vingt-neuf"},
        {"money", "3 millions €", "trois millions d'euros"},
        {"money", "5 Mds €", "cinq milliards d'euros"},
        {"measure", "5 km²", "cinq kilomètres carrés"},
        {"address", "12 rue de la Paix, 75002 Paris", "douze rue de la Paix, sept cinq zéro zéro deux Paris"},
        {"fraction", "1 1/2", "un et demi"},
        {"roman", "Louis-XIV", "Louis quatorze"},
        {"measure", "5 Mo/s", "cinq mégaoctets par seconde"},
        {"title", "Me Martin à St-Denis", "maître Martin à Saint-Denis"},
        {"date", "31-12", "trente et un décembre"},
    });
}

TEST(GrammarClasses, Hindi) {
    expectRows("hi", {
        {"money", "₹250", "दो सौ पचास रुपये"},
        {"money", "₹1", "एक रुपया"},
        {"money", "₹111", "एक सौ ग्यारह रुपये"},
        {"money", "₹5.50", "पाँच रुपये पचास पैसे"},
        {"money", "Rs. 500", "पाँच सौ रुपये"},
        {"measure", "5kg", "पाँच किलोग्राम"},
        {"measure", "100 km/h", "एक सौ किलोमीटर प्रति घंटा"},
        {"measure", "50%", "पचास प्रतिशत"},
        {"time", "3:30", "तीन बजकर तीस मिनट"},
        {"time", "4:00", "चार बजे"},
        {"date", "03/05/2020", "तीन मई दो हज़ार बीस"},
        {"year", "सन् 1994 में", "सन् उन्नीस सौ चौरानबे में"},
        {"ordinal", "1ला, 2री, 5वाँ, 6ठी", "पहला, दूसरी, पाँचवाँ, छठी"},
        {"abbreviation", "डॉ. शर्मा", "डॉक्टर शर्मा"},
        {"telephone", "555-123-4567", "पाँच पाँच पाँच, एक दो तीन, चार पाँच छह सात"},
        {"electronic", "ram@example.in", "ram एट example डॉट in"},
        {"fraction", "1/2 और 3/4", "आधा और तीन चौथाई"},
        {"fraction", "३/५ और 72860/70", "तीन बटा पाँच और बहत्तर हज़ार आठ सौ साठ बटा सत्तर"},
        {"fraction", "1 1/2, 2 1/2, 3 1/2", "डेढ़, ढाई, साढ़े तीन"},
        {"fraction", "2 3/5", "दो सही तीन बटा पाँच"},
        {"ordinal", "१ला, २री, ३रा", "पहला, दूसरी, तीसरा"},
        {"measure", "५ km²", "पाँच वर्ग किलोमीटर"},
        {"measure", "२५ किमी", "पच्चीस किलोमीटर"},
        {"roman", "राजा-II", "राजा द्वितीय"},
        {"date", "०५-०३", "पाँच मार्च"},
        {"time", "सुबह 8:15 बजे", "सुबह सवा आठ बजे"},
        {"time", "00:30", "बारह बजकर तीस मिनट"},
        {"money", "₹2 लाख", "दो लाख रुपये"},
        {"range", "1990-1995", "उन्नीस सौ नब्बे से उन्नीस सौ पचानबे"},
        {"telephone", "+91 98765 43210", "प्लस नौ एक, नौ आठ सात छह पाँच, चार तीन दो एक शून्य"},
        {"telephone", "9876543210", "नौ आठ सात छह पाँच चार तीन दो एक शून्य"},
        {"address", "पिन 110001", "पिन एक एक शून्य शून्य शून्य एक"},
        {"range", "10-20 लोग", "दस से बीस लोग"},
        {"math", "2 + 3 = 5", "दो जमा तीन बराबर पाँच"},
        {"roman", "अध्याय IV", "अध्याय चार"},
        {"cardinal", "१,००,०००", "एक लाख"},
        {"year range", "1947-1950 तक", "उन्नीस सौ सैंतालीस से उन्नीस सौ पचास तक"},
        {"year range", "1990 और 1995 के बीच", "उन्नीस सौ नब्बे और उन्नीस सौ पचानबे के बीच"},
    });
}

TEST(GrammarClasses, Japanese) {
    expectRows("ja", {
        {"money", "¥500", "五百円"},
        {"money", "$5", "五ドル"},
        {"money", "€5.50", "五ユーロ五十セント"},
        {"money", "₹250", "二百五十ルピー"},
        {"measure", "5kgです", "五キログラムです"},
        {"measure", "50%です", "五十パーセントです"},
        {"time", "3:04", "三時四分"},
        {"time", "14:00", "十四時"},
        {"date", "2020/05/03", "二千二十年五月三日"},
        {"date", "2020-05-03", "二千二十年五月三日"},
        {"telephone", "555-123-4567に", "五五五、一二三、四五六七に"},
        {"electronic", "taro@example.jpに", "taroアットexampleドットjpに"},
        {"fraction", "1/2と3/4", "二分の一と四分の三"},
        {"range", "10〜20人", "十から二十人"},
        {"math", "2+3=5", "二たす三イコール五"},
        {"abbreviation", "No.1", "ナンバー一"},
        {"version", "v2.0", "バージョン二点零"},
        {"telephone", "03-1234-5678に", "〇三、一二三四、五六七八に"},
        {"measure", "5km²", "五平方キロメートル"},
        {"money", "¥30万", "三十万円"},
        {"word", "Top 10 songs", "Top 十 songs"},
        {"word", "5 minutes", "五 minutes"},
        {"roman", "ルイ-XIVとエリザベス-II", "ルイ十四世とエリザベス二世"},
        {"range", "$20-30", "二十から三十ドル"},
    });
}

TEST(GrammarClasses, Mandarin) {
    expectRows("zh", {
        {"money", "¥500", "五百元"},
        {"money", "¥5.55", "五元五角五分"},
        {"money", "$5", "五美元"},
        {"money", "€5.50", "五欧元五十欧分"},
        {"measure", "5kg和", "五公斤和"},
        {"measure", "50%和", "百分之五十和"},
        {"measure", "37°C", "三十七摄氏度"},
        {"time", "3:04", "三点零四分"},
        {"time", "2:00", "两点"},
        {"year", "2015年", "二零一五年"},
        {"date", "2020-05-03", "二零二零年五月三日"},
        {"date", "2015年5月3日", "二零一五年五月三日"},
        {"telephone", "555-123-4567", "五五五，一二三，四五六七"},
        {"electronic", "li@example.cn", "li艾特example点cn"},
        {"fraction", "1/2和3/4", "二分之一和四分之三"},
        {"range", "10-20人", "十到二十人"},
        {"math", "2+3=5", "二加三等于五"},
        {"abbreviation", "No.1", "第一"},
        {"telephone", "13812345678", "一三八一二三四五六七八"},
        {"telephone", "010-12345678", "零一零，一二三四五六七八"},
        {"measure", "12MB/s", "十二兆字节每秒"},
        {"year range", "1990-1995年", "一九九零到一九九五年"},
        {"year range", "他在1990-1995年工作。", "他在一九九零到一九九五年工作。"},
        {"year range", "从1990到1995年", "从一九九零到一九九五年"},
        {"word", "Top 10 songs", "Top 十 songs"},
        {"word", "5 minutes和3 hours", "五 minutes和三 hours"},
        {"word", "Python 3 tutorial, 4 lions, 2 kmart", "Python 三 tutorial, 四 lions, 二 kmart"},
        {"roman", "路易-XIV", "路易十四世"},
    });
}

// Sentences mixing classes read in full: no digit and no currency or unit
// sign is left for the synthesiser.
TEST(GrammarClasses, MixedSentencesLeaveNoDigitsOrSigns) {
    const std::vector<std::pair<const char*, const char*>> sentences{
        {"en", "On May 5, 2020 at 3:30 pm I paid $5.50 for 2 kg, call 555-123-4567."},
        {"de", "Am 3. Mai um 14:30 Uhr kostete es 5,50 €."},
        {"es", "El 03/05/2020 a las 14:30 pagué 5,50 € por 2 kg."},
        {"fr", "Le 1er mai à 14h30, j'ai payé 5,50 € pour 2 kg."},
        {"hi", "3:30 बजे ₹250 में 5kg चावल मिला।"},
        {"ja", "2020年5月3日の14:30に¥500で5kgを買った。"},
        {"zh", "2015年5月3日14:30用¥500买了5kg。"},
    };
    for (const auto& [lang, written] : sentences) {
        const std::string spoken = grammarNormalize(written, lang).value_or("");
        for (const char* sign : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "$", "€", "¥", "₹", "%", ":", "/"})
            EXPECT_EQ(spoken.find(sign), std::string::npos) << lang << ": " << spoken;
        EXPECT_NE(spoken, written) << lang;
    }
    EXPECT_EQ(grammarNormalize("Am 3. Mai um 14:30 Uhr kostete es 5,50 €.", "de"),
              "Am dritten Mai um vierzehn Uhr dreißig kostete es fünf Euro fünfzig.");
}

// Text that is not what it seems gives a clear result, never a crash or a
// hang: lone signs stay, bad bytes come back, very long numbers are kept.
TEST(GrammarClasses, OddInputGivesAClearResult) {
    for (const char* lang : {"en", "de", "es", "fr", "hi", "ja", "zh"}) {
        for (const char* sign : {"€", "$", "%", "@", "/", "+", "=", "-", "¥", "₹"})
            EXPECT_EQ(grammarNormalize(sign, lang), sign) << lang << " " << sign;
        EXPECT_EQ(grammarNormalize("   ", lang), "   ") << lang;
        EXPECT_EQ(grammarNormalize("a\xC3(b 5", lang), "a\xC3(b 5") << lang;
        // Valid text always gets an answer, read or as written.
        for (const char* odd : {"72860/70", "1/0 0/0 9999/99999", "--5--", "5 km/h/s", "00:61", "$ €", "31/31/31"}) {
            const auto said = grammarNormalize(odd, lang);
            ASSERT_TRUE(said) << lang << " " << odd;
            EXPECT_FALSE(said->empty()) << lang << " " << odd;
        }
        const std::string digits(120, '7');  // far longer than any number a reader says
        const auto longNumber = grammarNormalize(digits, lang);
        ASSERT_TRUE(longNumber) << lang;
        EXPECT_FALSE(longNumber->empty()) << lang;
    }
}

// Ordinary words (no unit, abbreviation, title or name of a class, though
// many begin with a unit's letters) keep every letter after a number, in
// every script and every language, with or without a space between; set
// apart by spaces, the numbers are read.
TEST(GrammarClasses, OrdinaryWordsAfterNumbersStayWhole) {
    const std::vector<std::string> words{
        "songs", "minutes", "hours", "tutorial", "lions", "kmart", "grapes", "mother", "sweet", "window",
        "harbor", "letters", "magic", "pasta", "cobalt", "wombat", "Top", "Python", "Kettle", "Glasgow", "mémoire", "hélices",
        "किताब", "पानी", "सड़क", "बाज़ार", "मौसम", "さくら", "ありがとう", "カメラ", "テレビ", "学校", "东京",
        "音楽", "电脑", "朋友"};
    for (const char* lang : {"en", "de", "es", "fr", "hi", "ja", "zh"}) {
        for (const auto& w : words) ASSERT_EQ(grammarNormalize(w, lang), w) << lang << ": not an ordinary word";
        std::mt19937 random(75);
        for (int round = 0; round < 150; ++round) {
            std::string text;
            std::vector<std::string> used;
            const int items = 2 + static_cast<int>(random() % 6);
            const bool spaced = round % 2 == 0;
            for (int i = 0; i < items; ++i) {
                std::string number = std::to_string(random() % 100000);
                if (random() % 4 == 0) number += "." + std::to_string(random() % 100);
                const std::string& w = words[random() % words.size()];
                text += number + (spaced || random() % 2 ? " " : "") + w + " ";
                used.push_back(w);
            }
            const std::string spoken = grammarNormalize(text, lang).value_or("");
            if (spaced) {
                EXPECT_EQ(spoken.find_first_of("0123456789"), std::string::npos)
                    << lang << ": \"" << text << "\" -> \"" << spoken << "\"";
            }
            for (const auto& w : used) {
                std::size_t inText = 0, inSpoken = 0;
                for (auto at = text.find(w); at != std::string::npos; at = text.find(w, at + 1)) ++inText;
                for (auto at = spoken.find(w); at != std::string::npos; at = spoken.find(w, at + 1)) ++inSpoken;
                EXPECT_GE(inSpoken, inText) << lang << ": \"" << w << "\" in \"" << text << "\" -> \"" << spoken << "\"";
            }
        }
    }
}

const embedded::Member& member(const std::string& name) {
    for (std::size_t i = 0; i < embedded::kMemberCount; ++i)
        if (embedded::kMembers[i].name == name) return embedded::kMembers[i];
    throw std::runtime_error("no member " + name);
}

// The outputs of `count` random paths through a compressed grammar (a fixed
// seed), each path no longer than `length` arcs.
std::vector<std::string> randomOutputs(const embedded::Member& m, int count, int length) {
    const auto gz = test::scratch() / (std::string(m.name) + ".gz");
    test::writeBytes(gz, std::string(reinterpret_cast<const char*>(m.data), m.size));
    const std::string text = test::run("gzip -dc " + test::q(gz) + " | fstrandgen --seed=81 --npath=" + std::to_string(count) +
                                       " --max_length=" + std::to_string(length) +
                                       " | fstproject --project_type=output | fstprint");
    // The paths form a tree from state 0: walk it.
    std::map<int, std::vector<std::pair<int, int>>> arcs;  // state -> (next, byte)
    std::set<int> finals;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::vector<std::string> cols;
        for (std::string c; f >> c;) cols.push_back(c);
        if (cols.size() >= 4) arcs[std::stoi(cols[0])].emplace_back(std::stoi(cols[1]), std::stoi(cols[3]));
        else if (!cols.empty()) finals.insert(std::stoi(cols[0]));
    }
    std::vector<std::string> out;
    std::vector<std::pair<int, std::string>> work{{0, ""}};
    while (!work.empty()) {
        auto [state, said] = work.back();
        work.pop_back();
        if (finals.count(state)) out.push_back(said);
        for (const auto& [next, byte] : arcs[state]) work.emplace_back(next, byte ? said + static_cast<char>(byte) : said);
    }
    return out;
}

// The verbalize grammar of each language reads some serialisation of every
// token its classify grammar can write: random paths through classify, each
// of their tokens tried as the driver tries it.
TEST(GrammarClasses, VerbalizeReadsEveryTokenClassifyWrites) {
    for (const std::string lang : {"en", "de", "es", "fr", "hi", "ja", "zh"}) {
        // Paths run long without white space, and the clause-wide cue scans
        // make few of them end: draw more.
        const bool cjk = lang == "ja" || lang == "zh";
        const auto outputs = randomOutputs(member(lang + "_classify.fst"), cjk ? 2000 : 300, cjk ? 5000 : 1500);
        ASSERT_GT(outputs.size(), 5u) << lang;
        const embedded::Member& v = member(lang + "_verbalize.fst");
        const Grammar verbalize = load_gz(std::string_view(reinterpret_cast<const char*>(v.data), v.size));
        std::set<std::string> tried;
        for (const auto& output : outputs)
            for (const auto& field : TagParser(output).fields()) {
                const auto serialised = permute({field});
                if (serialised.empty() || !tried.insert(serialised.front()).second) continue;
                bool read = false;
                for (const auto& s : serialised)
                    if ((read = textnorm::apply(verbalize, s).has_value())) break;
                EXPECT_TRUE(read) << lang << ": " << serialised.front();
            }
    }
    // Tokens of shapes the random paths meet seldom: zero cents, digit runs
    // longer than any number a reader says, years ending in "01".
    for (const auto& [lang, text] : std::vector<std::pair<const char*, const char*>>{
             {"en", "$0.00 and $5.00"}, {"de", "5,00 € und 0,00 €"}, {"fr", "5,00 $"}, {"zh", "¥5.00"}, {"ja", "€5.00"},
             {"en", "A123456789012345678901234567890"}, {"de", "v1.123456789012345678901234567890"},
             {"zh", "COVID-123456789012345678901234567890"}, {"de", "1108-01"}, {"es", "1990-05"}}) {
        const std::string spoken = grammarNormalize(text, lang).value_or("");
        EXPECT_EQ(spoken.find_first_of("0123456789"), std::string::npos) << lang << ": \"" << text << "\" -> \"" << spoken << "\"";
    }
}

// A number, a space and a word of any shape: every letter of the word comes
// back as written, in every language, and the number is read. Units,
// currencies, suffixes and roman numerals are read only as whole words: not
// before an apostrophe, a hyphen and a letter, or another letter.
TEST(GrammarClasses, WordsOfEveryShapeAfterNumbersStayWhole) {
    const std::vector<std::string> words{
        "l'an", "s'il", "m'en", "l'hôtel", "t-shirts", "h-Moll", "km-long", "min-max", "g-Moll", "x-ray", "V-neck",
        "X-Men", "XL-Größe", "kg's", "MB's", "L'Oréal", "it's", "d'accord", "mph's", "W-Lan", "V-Neck", "ss", "sa",
        "SONGS", "KGB", "Élan", "ménage", "Ärger", "über", "ñandú", "t-シャツ", "m-किताब", "€-zone", "Rs-kurs", "e-mail", "kmart", "hs"};
    // Numbers said without hyphens in every language, so that the marks
    // matched against the text are the word's own.
    const std::vector<std::string> numbers{"3", "21", "12,5", "100000", "2000", "40"};
    for (const char* lang : {"en", "de", "es", "fr", "hi", "ja", "zh"}) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string& word = words[i];
            // English reads a unit before a lower-case compound (UnitsStartCompounds).
            if (lang == std::string("en") && word == "km-long") continue;
            const std::string text = numbers[i % numbers.size()] + " " + word;
            const std::string spoken = grammarNormalize(text, lang).value_or("");
            EXPECT_NE(spoken.find(word), std::string::npos) << lang << ": \"" << text << "\" -> \"" << spoken << "\"";
            EXPECT_EQ(spoken.find_first_of("0123456789"), std::string::npos) << lang << ": \"" << text << "\" -> \"" << spoken << "\"";
        }
    }
}

struct Reading {
    const char* lang;
    const char* written;
    const char* absent;   // a wrong reading that must not come
    const char* present;  // the right one, where there is one ("" if none)
};

void expectReadings(const std::vector<Reading>& rows) {
    for (const auto& r : rows) {
        const std::string spoken = grammarNormalize(r.written, r.lang).value_or("<none>");
        EXPECT_EQ(spoken.find(r.absent), std::string::npos) << r.lang << ": \"" << r.written << "\" -> \"" << spoken << "\"";
        EXPECT_NE(spoken.find(r.present), std::string::npos) << r.lang << ": \"" << r.written << "\" -> \"" << spoken << "\"";
    }
}

// A unit or sign, a hyphen and a capitalised word make a compound: the
// unit is read. In English before a lower-case word only a unit of two or
// more letters, "m" or a sign: one letter starts a word ("h-bombs").
TEST(GrammarClasses, UnitsStartCompounds) {
    expectReadings({
        {"de", "50 €-Schein", "€", "fünfzig Euro-Schein"},
        {"de", "die 5 %-Hürde", "%", "fünf Prozent-Hürde"},
        {"de", "ein 2 km-Lauf", "km", "zwei Kilometer-Lauf"},
        {"de", "eine 2 kg-Packung", "kg", "zwei Kilogramm-Packung"},
        {"de", "eine 10 GB-Datei", "GB", "zehn Gigabyte-Datei"},
        {"de", "die 12,5 Mio.-Grenze", "Mio", "Millionen-Grenze"},
        {"de", "der 100 m-Lauf", "m-", "einhundert Meter-Lauf"},
        {"de", "3 l-Äpfel", "l-", "drei Liter-Äpfel"},
        {"de", "5 m-Durchmesser", "m-", "fünf Meter-Durchmesser"},
        {"fr", "100000 Rs-Kurs", "Rs", "cent mille roupies-Kurs"},
        {"en", "a 40 km-long tunnel", "km", "a forty kilometers-long tunnel"},
        {"en", "a 3 m-high wall", "m-high", "a three meters-high wall"},
        {"en", "a 20 %-off coupon", "%", "a twenty percent-off coupon"},
        {"en", "a 50 €-note", "€", "a fifty euros-note"},
        {"en", "3 t-shirts and a 2000 V-neck", "tons", "three t-shirts and a two thousand V-neck"},
        {"en", "a 20 pound-note", "pounds", "a twenty pound-note"},
        {"en", "a 2 m-long snake", "m-long", "a two meters-long snake"},
        {"en", "2 h-bombs were tested", "hours", "two h-bombs were tested"},
        {"en", "Buy 3 t-bills", "tons", "Buy three t-bills"},
        {"en", "a 5 g-forces turn", "grams", "a five g-forces turn"},
        {"en", "a 2 s-bend ahead", "seconds", "a two s-bend ahead"},
        {"en", "The 1990s-style house", "seconds", "The nineteen nineties-style house"},
        {"en", "A 20s-something crowd", "seconds", "A twenties-something crowd"},
        {"de", "ein 40 km-langer Tunnel", "Kilometer", "ein vierzig km-langer Tunnel"},
    });
}

// A reading that ends in an abbreviation's or an ordinal's full stop keeps
// it where the sentence ends there; "#1" is number one, its full stop no
// ordinal's; the few names written with a slash ("24/7", "9/11") are no
// fractions; an aircraft's model and series are no range.
TEST(GrammarClasses, SentenceEndsSlashesAndModels) {
    expectReadings({
        {"en", "It's 5 a.m. Wake up!", "a m Wake", "It's five a m. Wake up!"},
        {"en", "Meet at 5 p.m. Then go.", "p m Then", "five p m. Then go."},
        {"en", "at 5 a.m. tomorrow", "a m.", "at five a m tomorrow"},
        {"en", "Bring pens, paper, etc. Then go.", "cetera Then", "et cetera. Then go."},
        {"en", "Bring pens, etc. and paper.", "cetera.", "et cetera and paper."},
        {"es", "Son las 5 a. m. Despierta.", "mañana Despierta", "cinco de la mañana. Despierta."},
        {"de", "Er ist 30. Seine Frau ist 28.", "dreißigste", "Er ist dreißig. Seine Frau ist achtundzwanzig."},
        {"de", "Er kam am 3. Er ging am 5.", "dritten Er", "Er kam am dritten. Er ging am fünften."},
        {"de", "Er kam am 3. Mai.", "dritten.", "Er kam am dritten Mai."},
        {"en", "We're #1!", "#", "We're number one!"},
        {"de", "Wir sind #1!", "#", "Wir sind Nummer eins!"},
        {"fr", "le #42", "#", "le numéro quarante-deux"},
        {"de", "Er ist #1. Nimm das.", "#", "Er ist Nummer eins. Nimm das."},
        {"de", "Der 1. Platz", "eins", "Der erste Platz"},
        {"zh", "我们是#1！", "#", "我们是第一！"},
        {"en", "open 24/7", "sevenths", "open twenty four seven"},
        {"en", "after 9/11", "elevenths", "after nine eleven"},
        {"en", "1/7 of them", "1/7", "one seventh of them"},
        {"en", "3/16 inch", "3/16", "three sixteenths inch"},
        {"es", "abierto 24/7", "julio", "abierto veinticuatro siete"},
        {"es", "el 13/11", "onceavos", "trece de noviembre"},
        {"hi", "9/11 के बाद", "बटा", "नौ ग्यारह के बाद"},
        {"zh", "9/11之后", "分之", "九一一之后"},
        {"ja", "24/7営業", "わる", "二四七営業"},
        {"en", "Boeing 737-800", " to ", "Boeing seven hundred thirty seven eight hundred"},
        {"de", "eine Boeing 737-800", " bis ", "Boeing siebenhundertsiebenunddreißig achthundert"},
        {"ja", "ボーイング737-800", "から", "ボーイング七三七八百"},
        {"en", "pages 737-800", "seven hundred thirty seven eight", "seven hundred thirty seven to eight hundred"},
    });
}

// Fractions of any size are read, and read with the rest of the text; right
// before a month name two numbers that make no everyday fraction are two
// days.
TEST(GrammarClasses, FractionsOfAnySizeAreRead) {
    for (const char* lang : {"en", "de", "es", "fr", "hi", "ja", "zh"})
        for (const char* text : {"I paid $5 on May 3. Blood pressure 120/80.", "125/3", "100/100 and 256/9", "999/100"}) {
            const std::string spoken = grammarNormalize(text, lang).value_or("");
            EXPECT_EQ(spoken.find_first_of("0123456789"), std::string::npos) << lang << ": \"" << text << "\" -> \"" << spoken << "\"";
        }
    expectReadings({
        {"en", "About 2/7 of voters agreed", "two seven ", "About two sevenths of voters agreed"},
        {"en", "It is 11/13 of the way", "eleven thirteen ", "eleven thirteenths"},
        {"de", "Etwa 2/7 der Wähler", "zwei sieben", "Etwa zwei Siebtel der Wähler"},
        {"fr", "11/13", "onze treize", "onze treizièmes"},
        {"es", "2/7 de los votantes", "dos siete", "dos séptimos de los votantes"},
        {"zh", "约2/7的人", "二七", "约七分之二的人"},
        {"ja", "11/13", "一一一三", "十三分の十一"},
        {"hi", "1500/22", "/", "एक हज़ार पाँच सौ बटा बाईस"},
        {"hi", "3/0", "/", "तीन बटा शून्य"},
        {"hi", "2/7 मतदाता", "दो सात", "दो बटा सात मतदाता"},
        {"fr", "les 17/18 juin", "huitièmes", "les dix-sept dix-huit juin"},
        {"fr", "Environ 11/13 du trajet", "onze treize ", "onze treizièmes du trajet"},
        {"hi", "17/18 जून को", "बटा", "सत्रह अठारह जून को"},
        {"de", "am 3/4 Juni", "Viertel", "am drei vier Juni"},
        {"en", "3/4 and 1/7", "three four", "three quarters and one seventh"},
        {"en", "a 50/50 chance", "fiftieths", "a fifty fifty chance"},
        {"en", "20/20 vision and the 7/11 store", "twentieths", "twenty twenty vision and the seven eleven store"},
        {"de", "50/50", "Fünfzigstel", "fünfzig fünfzig"},
        {"zh", "50/50", "除以", "五十五十"},
        {"ja", "20/20", "分の", "二十二十"},
        {"hi", "२४/७ खुला", "जुलाई", "चौबीस सात खुला"},
        {"hi", "124/7", "चौबीस सात", "एक सौ चौबीस बटा सात"},
        {"en", "120/80", "120", "one hundred twenty eightieths"},
        {"de", "125/3", "125", "einhundertfünfundzwanzig Drittel"},
        {"es", "256/9", "256", "doscientos cincuenta y seis novenos"},
        {"fr", "100/100", "100", "cent centièmes"},
    });
}

// A glued "s" after a decade or a code is a plural, not seconds; decades
// read as decades where the language has them.
TEST(GrammarClasses, GluedPluralIsNoSecond) {
    expectReadings({
        {"en", "the 1990s", "second", "nineteen nineties"},
        {"en", "iPhone 4s", "second", "four"},
        {"en", "the 1990s' music", "ninety s", "nineteen nineties' music"},
        {"de", "die 1990er-Jahre", "neunzig er", "neunzehnhundertneunziger-Jahre"},
        {"de", "die 1990s und 80s", "Sekunde", "neunzehnhundertneunziger und achtziger"},
        {"de", "die 1990er und 80er", "Sekunde", "neunzehnhundertneunziger und achtziger"},
        {"de", "die 1990s und die 80s", "Sekunde", "die neunzehnhundertneunziger und die achtziger"},
        {"de", "Verzögerung von 1910s", "Sekunde", "Verzögerung von neunzehnhundertzehner"},
        {"de", "Musik der 60s ist zurück", "Sekunde", "Musik der sechziger ist zurück"},
        {"de", "Die 80s waren laut, in den 90s nicht.", "Sekunde", "Die achtziger waren laut, in den neunziger nicht."},
        {"es", "los 1990s", "segundo", "mil novecientos noventa"},
        {"fr", "les 80s", "seconde", "quatre-vingts"},
        {"hi", "1990s", "सेकंड", "s"},
        {"ja", "1990sと80s", "秒", "千九百九十s"},
        {"zh", "1990s、MP3s和iPhone 4s", "秒", "一千九百九十s"},
        {"zh", "MP3s", "秒", "MP三s"},
        {"de", "10 s", "zehns", "zehn Sekunden"},
        {"fr", "J’en ai vu 3 l’an dernier.", "litre", "trois"},
        {"fr", "Donne-m'en 5 s'il te plaît.", "seconde", "cinq s'il"},
        {"en", "4 l'hôtel", "liter", "four l'hôtel"},
        {"en", "MP3s and iPhone 4s", "second", "MP three s and iPhone four s"},
        {"es", "los 80s", "segundo", "ochenta s"},
        {"ja", "MP3sとiPhone 4s", "秒", "MP三sとiPhone 四s"},
    });
}

// After a plain number or a decimal, a glued "s" is seconds. In German
// round two digits with a glued "s" are seconds or a decade by the words
// around them (the output table holds each kind of cue); a decade where
// nothing tells.
// In English a round count with a glued "s" before "of" is a plural.
TEST(GrammarClasses, GluedSecondsAfterNumbers) {
    expectReadings({
        {"de", "etwa 20s lang", "zwanziger", "etwa zwanzig Sekunden lang"},
        {"de", "Verzögerung von 30s", "dreißiger", "Verzögerung von dreißig Sekunden"},
        {"de", "Alle 30s ein Signal.", "dreißiger", "Alle dreißig Sekunden ein Signal."},
        {"de", "nach 40s", "vierziger", "nach vierzig Sekunden"},
        {"de", "80s", "Sekunde", "achtziger"},
        {"de", "Eine 80s-Party war das.", "Sekunde", "Eine achtziger-Party war das."},
        {"de", "Das war so 90s.", "Sekunde", "Das war so neunziger."},
        {"de", "Die Musik der späten 80s.", "Sekunde", "Die Musik der späten achtziger."},
        {"de", "die 1990s und 80s", "Sekunde", "die neunzehnhundertneunziger und achtziger"},
        {"de", "der 60s und 70s", "Sekunde", "der sechziger und siebziger"},
        {"de", "Die 60s, 70s oder 80s?", "Sekunde", "Die sechziger, siebziger oder achtziger?"},
        {"de", "die 1990er bis 80s", "Sekunde", "die neunzehnhundertneunziger bis achtziger"},
        {"de", "etwa 20s und 30s", "zwanziger", "etwa zwanzig Sekunden und dreißig Sekunden"},
        {"en", "100s of fans", "second", "hundreds of fans"},
        {"en", "1,000s of miles and 10000s of years", "second", "thousands of miles and tens of thousands of years"},
        {"en", "100s later", "hundreds", "one hundred seconds later"},
        {"en", "the 1990s and 3.9s", "ninety second", "the nineteen nineties and three point nine seconds"},
        {"en", "It took 3.9s.", "three.nine", "It took three point nine seconds."},
        {"en", "a 5s delay", "five s ", "a five seconds delay"},
        {"en", "10s later", "ten s later", "ten seconds later"},
        {"de", "3,5s", "drei,fünf", "drei Komma fünf Sekunden"},
        {"de", "10s", "zehner", "zehn Sekunden"},
        {"de", "3.9s und 2.5 kg", "drei.neun", "drei Komma neun Sekunden und zwei Komma fünf Kilogramm"},
        {"es", "un retraso de 5s.", "cinco s.", "cinco segundos."},
        {"fr", "un délai de 3,5s.", "cinq s.", "trois virgule cinq secondes."},
        {"hi", "5s की देरी", "पाँच s", "पाँच सेकंड की देरी"},
        {"ja", "5sの遅延", "五s", "五秒の遅延"},
        {"zh", "跑了3s", "三s", "跑了三秒"},
        {"zh", "0.5s", "s", "零点五秒"},
    });
}

// Letters after a hyphen are a roman numeral only after a ruler's name; a
// hyphen between letters and digits joins them, it is no minus.
TEST(GrammarClasses, HyphensJoinWords) {
    expectReadings({
        {"ja", "サイズ-XL", "四十", "サイズ-XL"},
        {"zh", "尺码-XL", "四十", "尺码-XL"},
        {"en", "Model-X", "tenth", "Model-X"},
        {"de", "Größe-XL", "vierzigste", "Größe-XL"},
        {"ja", "ルイ-XIV世", "世世", "ルイ十四世"},
        {"fr", "Louis-XIV", "Louis-XIV", "Louis quatorze"},
        {"en", "the 21st-century and 3rd-party apps", "one st", "twenty first-century and third-party apps"},
        {"en", "Henry VIII's wives", "VIII", "Henry the eighth's wives"},
        {"en", "Henry VIII'an", "eighth", "Henry VIII'an"},
        {"zh", "COVID-19", "负", "COVID十九"},
        {"ja", "COVID-19", "マイナス", "COVID十九"},
        {"zh", "F-16、B-52和G-20", "负", "F十六、B五十二和G二十"},
        {"zh", "I-5公路", "负", "I五公路"},
        {"ja", "F-16とB-52", "マイナス", "F十六とB五十二"},
        {"zh", "气温-5度", "气温五", "负五"},
    });
}

// Ranges: years ending in two digits, running upwards only; the currency or
// the unit written at both ends; per-second units; the rand only as money;
// roads.
TEST(GrammarClasses, RangesRatesAndCodes) {
    expectReadings({
        {"de", "1990-95", "eintausend", "neunzehnhundertneunzig bis fünfundneunzig"},
        {"es", "1990-95", "-", "mil novecientos noventa a noventa y cinco"},
        {"fr", "1990-95", "1990", "mille neuf cent quatre-vingt-dix à quatre-vingt-quinze"},
        {"hi", "1990-95", "-", "उन्नीस सौ नब्बे से पचानबे"},
        {"ja", "1990-95年", "-", "千九百九十から九十五年"},
        {"zh", "1990-95年", "-", "一九九零到九五年"},
        {"zh", "1990年-1995年", "-", "一九九零年到一九九五年"},
        {"en", "score 2000-1999", "nineteen ninety nine", "two thousand"},
        {"de", "2000-1999", "neunzehnhundert", "zweitausend"},
        {"zh", "2000-1999", "二零零零", "二千"},
        {"en", "$5-$10", "$", "five to ten dollars"},
        {"en", "€5-€10", "euros ", "five to ten euros"},
        {"de", "5€-10€", "Euro-", "fünf bis zehn Euro"},
        {"fr", "€5-€10", "€", "cinq à dix euros"},
        {"zh", "5€-10€", "负", "五到十欧元"},
        {"en", "5 kg-10 kg", "kilograms-", "five to ten kilograms"},
        {"de", "5kg-10kg", "kg", "fünf bis zehn Kilogramm"},
        {"zh", "5kg-10kg", "kg", "五到十公斤"},
        {"fr", "10 Go/s", "/s", "dix gigaoctets par seconde"},
        {"de", "10 GB/s und 5 km/s", "/s", "zehn Gigabyte pro Sekunde und fünf Kilometer pro Sekunde"},
        {"en", "1 TB/s", "/s", "one terabyte per second"},
        {"es", "3 t/s", "/s", "tres toneladas por segundo"},
        {"zh", "10 GB/s", "/s", "十吉字节每秒"},
        {"en", "R1,500 and R2.50", "R ", "one thousand five hundred rand and two rand fifty cents"},
        {"en", "Form R12", "rand", "Form R twelve"},
        {"en", "₹5 lakh crore", "rupees crore", "five lakh crore rupees"},
        {"en", "Route 66 W", "watt", "Route sixty six West"},
        {"en", "a 5 W bulb", "West", "five watts"},
    });
}

// Without white space between words, hyphened groups of ten digits or more
// whose first starts with 0 or 1 are a telephone number, read group by
// group; dates and two numbers with one hyphen keep their readings.
TEST(GrammarClasses, HyphenedTelephoneNumbersWithoutSpaces) {
    expectReadings({
        {"zh", "手机138-1234-5678", "减", "手机一三八，一二三四，五六七八"},
        {"zh", "请打1-800-555-0199", "减", "请打一，八零零，五五五，零一九九"},
        {"zh", "010-1234-5678", "到", "零一零，一二三四，五六七八"},
        {"ja", "1-800-838-6785", "ひく", "一、八〇〇、八三八、六七八五"},
        {"ja", "0120-123-456に", "ひく", "〇一二〇、一二三、四五六に"},
        {"ja", "03-1234-5678", "ひく", "〇三、一二三四、五六七八"},
        {"zh", "2024-05-01", "，", "二零二四年五月一日"},
        {"ja", "2024-05-01", "、", "二千二十四年五月一日"},
        {"zh", "约1200-1300人", "，", "约一千二百到一千三百人"},
        {"zh", "12-345-6789", "，", ""},
    });
}

// After the words that bring in years, a rulers' name or a range marked by
// 年, numbers read as what those make of them, but a count of years stays
// a count; "may" in lower case is a month only before a number.
TEST(GrammarClasses, YearsNamesAndMonthsInContext) {
    expectReadings({
        {"hi", "सन् 1526-1857", "छब्बीस-", "सन् पंद्रह सौ छब्बीस से अठारह सौ सत्तावन"},
        {"hi", "सन् १५२६-१८५७ में", "छब्बीस-", "सन् पंद्रह सौ छब्बीस से अठारह सौ सत्तावन में"},
        {"hi", "सन् 1000-2000", "हज़ार-", "सन् एक हज़ार से दो हज़ार"},
        {"hi", "वर्ष 1990-1995", "-", "वर्ष उन्नीस सौ नब्बे से उन्नीस सौ पचानबे"},
        {"hi", "सन 1500-20000", "-", "सन एक हज़ार पाँच सौ से बीस हज़ार"},
        {"zh", "明朝（1368-1644年）", "一千三百", "明朝（一三六八到一六四四年）"},
        {"zh", "元朝（1271-1368年）", "一千二百", "元朝（一二七一到一三六八年）"},
        {"zh", "1644-1368年", "一千六百", "一六四四到一三六八年"},
        {"zh", "1368-1644人", "一三六八", "一千三百六十八到一千六百四十四人"},
        {"ja", "明朝（1368-1644年）", "ひく", "明朝（千三百六十八から千六百四十四年）"},
        {"en", "since 1998-2003", "-", "since nineteen ninety eight to two thousand three"},
        {"hi", "चंद्रयान-III", "III", "चंद्रयान तृतीय"},
        {"zh", "约2000-3000年前的事。", "二零零零", "约二千到三千年前的事。"},
        {"zh", "这棵树已有1000-2000年了。", "一零零零", "已有一千到二千年了。"},
        {"zh", "距今5000-6000年", "五零零零", "距今五千到六千年"},
        {"zh", "约1990-1995年前", "一千九百", "约一九九零到一九九五年前"},
        {"hi", "राजा-II और Model-X", "दशम", "राजा द्वितीय और Model"},
        {"hi", "साइज़-XL खत्म है।", "चालीस", "साइज़-XL"},
        {"hi", "मॉडल-X नया है।", "दशम", "मॉडल-X"},
        {"hi", "राजा-X", "-X", "राजा दशम"},
        {"en", "Children under 12 may enter.", "twelfth", "Children under twelve may enter."},
        {"en", "12 May 2020", "twelve", "the twelfth of may twenty twenty"},
        {"en", "Anyone over 18 may vote.", "eighteenth", "Anyone over eighteen may vote."},
        {"en", "It opened on 17 may 2010.", "seventeen may", "the seventeenth of may twenty ten"},
        {"en", "Pay by may 31.", "thirty one", "Pay by may thirty first."},
        {"en", "on may 5", "may five", "on may fifth"},
    });
}

// A range of two numbers keeps the range word after the words that bring
// in years (two years read as years there), before postpositions and
// counters, in every digit script; a range of years still reads as years.
TEST(GrammarClasses, RangesOfNumbersKeepTheirRangeWord) {
    expectReadings({
        {"en", "from 1000-2000 people", "thousand-two", "from one thousand to two thousand people"},
        {"en", "since 1500-2000", "hundred-two", "since fifteen hundred to two thousand"},
        {"en", "in 1174-2071", "four-two", "in eleven seventy four to twenty seventy one"},
        {"en", "from 2020-2019", "twenty-two", "from twenty twenty to twenty nineteen"},
        {"en", "from 2000-3000 people", "thousand-three", "from two thousand to three thousand people"},
        {"en", "of 1000-2000 people", "thousand-two", "one thousand to two thousand"},
        {"en", "in 1990-1995", "one thousand", "in nineteen ninety to nineteen ninety five"},
        {"de", "von 1000-2000 Leuten", "tausend-", "eintausend bis zweitausend Leuten"},
        {"hi", "२०००-३००० तक", "हज़ार-", "दो हज़ार से तीन हज़ार तक"},
        {"hi", "१९९०-१९९५ तक", "एक हज़ार नौ सौ", "उन्नीस सौ नब्बे से उन्नीस सौ पचानबे तक"},
        {"hi", "1000-2000 तक", "हज़ार-", "एक हज़ार से दो हज़ार तक"},
        {"hi", "1000-2000 में", "हज़ार-", "एक हज़ार से दो हज़ार में"},
        {"hi", "२०००-१९९९", "उन्नीस सौ", "दो हज़ार से एक हज़ार नौ सौ निन्यानबे"},
        {"zh", "约1200-1300人", "一二零零", "约一千二百到一千三百人"},
        {"zh", "1200-1300个", "一二零零", "一千二百到一千三百个"},
        {"zh", "1990-1995年", "一千九百", "一九九零到一九九五年"},
    });
}

}  // namespace
}  // namespace zov::textnorm
