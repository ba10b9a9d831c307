// Typographic characters read once as the plain ones, before the grammars:
// which characters, where, and the way back to the writer's characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "textnorm/grammar/grammar_normalizer.hpp"
#include "textnorm/grammar/plain_characters.hpp"

namespace zov::textnorm {
namespace {

struct PlainCase {
    const char* written;
    const char* plain;
};

TEST(PlainCharacters, ReadsEachTypographicCharacterAsItsPlainOneWhereItStandsForIt) {
    const std::vector<PlainCase> cases{
        // Spaces between words, and a no-break space before a unit.
        {"20\u00A0minutes", "20 minutes"},
        {"Tension\u202F: 12/8", "Tension : 12/8"},
        {"a\u2009b\u2007c\u2000d\u200Ae\u2002f\u205Fg", "a b c d e f g"},
        // The ideographic space is a character of its own.
        {"東京\u3000大阪", "東京\u3000大阪"},
        // Between groups of a number's digits: the group mark.
        {"35\u202F000 €", "35,000 €"},
        {"1\u00A0234\u00A0567", "1,234,567"},
        {"1\u00A0299,00 \u20AC; 0,123\u00A0456; $1\u00A0299.", "1,299,00 \u20AC; 0,123 456; $1,299."},
        // Not groups: a telephone number, a code, groups of other sizes.
        {"01\u00A023\u00A045\u00A067\u00A089", "01 23 45 67 89"},
        {"030\u00A0123\u00A0456", "030 123 456"},
        {"12\u00A01234", "12 1234"},
        {"1\u00A000\u00A0000", "1 00 000"},
        // Hyphens, minus signs, apostrophes.
        {"555\u2011123\u20114567", "555-123-4567"},
        {"e\u2010mail", "e-mail"},
        {"\u221210 \u00B0C", "-10 \u00B0C"},
        {"\uFF0D10度", "-10度"},
        {"5\uFF0D6で", "5-6で"},
        {"Don\u2019t, sur l\u2019A6, \u201980s", "Don't, sur l'A6, '80s"},
        {"3 years\u2019 experience", "3 years' experience"},
        {"Fo\u02BCou", "Fo'ou"},
        // Quotation marks of every kind, and a size's marks right after its
        // digits (a prime elsewhere is no mark of a size).
        {"\u2018Quoted\u2019 text", "'Quoted' text"},
        {"\u201CTop 10\u201D, \u201EHallo\u201C, \u00ABtop 10\u00BB, the 10 \u201D mark", "\"Top 10\", \"Hallo\", \"top 10\", the 10 \" mark"},
        {"55\u201D TV, 5\u20326\u2033, 27\u2033 Monitor, A\u2032", "55\" TV, 5'6\", 27\" Monitor, A\u2032"},
        // Dashes between numbers; elsewhere a dash sets off a clause.
        {"10:00\u201414:00", "10:00-14:00"},
        {"1990 \u2013 2000", "1990 - 2000"},
        {"1,100円\uFF5E1,300円", "1,100円~1,300円"},
        {"10ページ\u301C20ページ", "10ページ~20ページ"},
        {"Paris \u2013 Lyon", "Paris \u2013 Lyon"},
        {"Mo.\u2013Fr. \u2014 2 Tage", "Mo.\u2013Fr. \u2014 2 Tage"},
        {"時給1,200円\u301C", "時給1,200円\u301C"},
        {"12月28日（星期四）\u20131月4日 5/3(周六)\u2014 5/6", "12月28日（星期四）-1月4日 5/3(周六)- 5/6"},
        {"（注意）\u20135 Kapitel (Anhang) \u2013 5", "（注意）\u20135 Kapitel (Anhang) \u2013 5"},
        // Full-width digits and signs.
        {"\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16\uFF17\uFF18\uFF19\uFF10", "1234567890"},
        {"\uFF15\uFF05 \uFF0B\uFF18\uFF16", "5% +86"},
        {"12\uFF1A30 3\uFF0E14 1\uFF0F2", "12:30 3.14 1/2"},
        {"2\u22360, \u6BD4\u2236", "2:0, \u6BD4\u2236"},
        {"注意\uFF1A明天\uFF0C下雨\uFF0E", "注意\uFF1A明天\uFF0C下雨\uFF0E"},
        // Full-width letters; a solidus after a number and its unit; a unit
        // set in one square after its number only.
        {"\uFF12\uFF10\uFF10\uFF47 \uFF33\uFF2E\uFF33", "200g SNS"},
        {"3500元\uFF0F月 15m\uFF0Fs", "3500元/月 15m/s"},
        {"\u662F\uFF0F\u5426", "\u662F\uFF0F\u5426"},
        // Signs of money, of a number and of equality by their digits only.
        {"\uFF04100 \uFF0310 1+1\uFF1D2", "$100 #10 1+1=2"},
        {"\uFF03\u8A71\u984C \uFF04 \uFF1D\u7B49", "\uFF03\u8A71\u984C \uFF04 \uFF1D\u7B49"},
        // The signs of a receipt's line beside a number or before an amount;
        // elsewhere marks of their own.
        {"3 \u2715 Latte \uFF20 \u00A32.80 \uFF1D \u00A38.40", "3 \u00D7 Latte @ \u00A32.80 = \u00A38.40"},
        {"\u30D3\u30FC\u30EB\u27164\uFF1D2,000\u5186 \u6708\uFF1D\uFFE5300", "\u30D3\u30FC\u30EB\u00D74=2,000\u5186 \u6708=\uFFE5300"},
        {"\u2715 Close \uFF20user \u6771\u4EAC\uFF1D\u5171\u540C", "\u2715 Close \uFF20user \u6771\u4EAC\uFF1D\u5171\u540C"},
        {"160\u339D 52 \u338F 65.4\u33A1 \u33A1\u5355\u4EF7", "160cm 52 kg 65.4m2 \u33A1\u5355\u4EF7"},
        // A full-width comma groups thousands; a list stays a list.
        {"月薪12\uFF0C000元", "月薪12,000元"},
        {"1\uFF0C234\uFF0C567人", "1,234,567人"},
        {"\uFF12\uFF15\uFF10\uFF0C\uFF10\uFF10\uFF10円", "250,000円"},
        {"价格分别是99\uFF0C199\uFF0C299元", "价格分别是99\uFF0C199\uFF0C299元"},
        {"iPhone 14\uFF0C256G", "iPhone 14\uFF0C256G"},
        {"3\uFF0C5\uFF0C7", "3\uFF0C5\uFF0C7"},
        {"1\uFF0C2345", "1\uFF0C2345"},
        {"8\uFF0C848\uFF0E86米 1\uFF0C234.5", "8,848.86米 1,234.5"},
        {"3\uFF0C500.2.1", "3\uFF0C500.2.1"},
        // Items climbing by whole hundreds, or counted after the run, are a
        // list; an amount's groups, a leading zero or two items are not.
        {"価格は99\uFF0C199\uFF0C299円", "価格は99\uFF0C199\uFF0C299円"},
        {"满100\uFF0C200和300元", "满100\uFF0C200和300元"},
        {"129\uFF0C199\uFF0C259円の3種類", "129\uFF0C199\uFF0C259円の3種類"},
        {"套餐129\uFF0C199\uFF0C259元三档", "套餐129\uFF0C199\uFF0C259元三档"},
        {"12\uFF0C345\uFF0C678元", "12,345,678元"},
        {"900\uFF0C800\uFF0C000元", "900,800,000元"},
        {"99\uFF0C199円", "99,199円"},
        {"1\uFF0C299和1\uFF0C599元", "1,299和1,599元"},
        {"128\uFF0C000円の2種類", "128,000円の2種類"},
        {"1\uFF0C980\uFF0C000円の3種類", "1,980,000円の3種類"},
        {"129\uFF0C199\uFF0C259円の2種類", "129,199,259円の2種類"},
        // Rooms' numbers right after their word are a list.
        {"会议室201\uFF0C202已预订", "会议室201\uFF0C202已预订"},
        {"部屋番号301\uFF0C302", "部屋番号301\uFF0C302"},
        {"会议室租金12\uFF0C000元", "会议室租金12,000元"},
        // Nothing to read.
        {"plain ASCII - 'text' 5", "plain ASCII - 'text' 5"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PlainText(c.written).text(), c.plain) << c.written;
}

TEST(PlainCharacters, TheGroupMarkIsTheLanguages) {
    EXPECT_EQ(PlainText("58\u00A0000 Euro", {'.', false}).text(), "58.000 Euro");
    EXPECT_EQ(PlainText("1\u00A0299,00\u00A0\u20AC", {'.', false}).text(), "1.299,00 \u20AC");
    EXPECT_EQ(PlainText("35\u202F000 \u20AC", {' ', false}).text(), "35 000 \u20AC");
    EXPECT_EQ(PlainText("1\u00A000\u00A0000 रुपये", {',', true}).text(), "1,00,000 रुपये");
    EXPECT_EQ(PlainText("1\u00A000\u00A0000", {',', false}).text(), "1 00 000");
    // Three full groups are an amount only before a word an amount goes
    // before; elsewhere they are set as a telephone number is.
    const DigitGrouping amounts{',', false, [](std::string_view w) { return w == "dollars" || w == "\u20AC"; }};
    EXPECT_EQ(PlainText("125\u00A0000\u00A0000 dollars.", amounts).text(), "125,000,000 dollars.");
    EXPECT_EQ(PlainText("125\u00A0000\u00A0000\u00A0\u20AC", amounts).text(), "125,000,000 \u20AC");
    EXPECT_EQ(PlainText("Call 654\u00A0321\u00A0987 today", amounts).text(), "Call 654 321 987 today");
    // Where the grammars read lakhs and crores, the groups of a number set
    // in thousands join.
    const DigitGrouping joined{.mark = '\0', .twos = true};
    EXPECT_EQ(PlainText("2\u00A0500\u00A0000 रुपये, 1\u202F00\u202F000", joined).text(), "2500000 रुपये, 100000");
}

// Where the grammars read a plain space between digit groups as a telephone
// number's, three groups and more before an amount's word group as typeset
// spaces do; codes, decimals, lists and telephone numbers keep their spaces.
TEST(PlainCharacters, PlainSpacesGroupAnAmountBeforeItsWord) {
    const DigitGrouping plain{.mark = ',',
                              .amountBefore = [](std::string_view w) { return w == "dollars" || w == "km" || w == "$"; },
                              .plainSpaces = true};
    const std::vector<std::pair<const char*, const char*>> cases{
        {"Worth 125 000 000 dollars.", "Worth 125,000,000 dollars."},
        {"It raised 2 500 000 dollars", "It raised 2,500,000 dollars"},
        {"It is 12 345 678 km away", "It is 12,345,678 km away"},
        {"Pay 1 250 000.50 dollars", "Pay 1,250,000.50 dollars"},
        {"It cost 125 000 000 $ in all", "It cost 125,000,000 $ in all"},
        {"Call 654 321 987 today", "Call 654 321 987 today"},
        {"Call 06 12 34 56 78 for 5 dollars", "Call 06 12 34 56 78 for 5 dollars"},
        {"Dial 020 794 600 dollars", "Dial 020 794 600 dollars"},
        {"Sizes 100 200 300 km", "Sizes 100 200 300 km"},
        {"About 2 500 dollars", "About 2 500 dollars"},
        {"In 1990 125 000 dollars", "In 1990 125 000 dollars"},
        {"Order A1 250 000 dollars", "Order A1 250 000 dollars"},
        {"Call +44 207 946 001 dollars", "Call +44 207 946 001 dollars"},
        {"Ref 1 2500 000 dollars", "Ref 1 2500 000 dollars"},
    };
    for (const auto& [written, read] : cases) EXPECT_EQ(PlainText(written, plain).text(), read) << written;
    // A language whose grammars read the plain space keeps it.
    EXPECT_EQ(PlainText("Worth 125 000 000 dollars.", {.mark = '.', .amountBefore = plain.amountBefore}).text(),
              "Worth 125 000 000 dollars.");
}

// Two groups set with plain spaces are an amount only as an end of a range
// of amounts, whatever its dash; a list, a telephone number and a range of
// other things keep their spaces.
TEST(PlainCharacters, PlainSpacesGroupBothEndsOfARangeOfAmounts) {
    const DigitGrouping plain{.mark = ',',
                              .amountBefore = [](std::string_view w) { return w == "dollars" || w == "€"; },
                              .plainSpaces = true};
    const std::vector<std::pair<const char*, const char*>> cases{
        {"Salary 35 000 - 40 000 dollars", "Salary 35,000 - 40,000 dollars"},
        {"Salary 35 000 – 40 000 € gross", "Salary 35,000 - 40,000 € gross"},
        {"Rent 1 100–1 300 €", "Rent 1,100-1,300 €"},
        {"Rent 900 - 1 300 dollars", "Rent 900 - 1,300 dollars"},
        {"Rent 1 100-1 300 dollars", "Rent 1,100-1,300 dollars"},
        {"Codes 1 100-1 300 of it", "Codes 1 100-1 300 of it"},
        {"Call 555-123 4567 dollars", "Call 555-123 4567 dollars"},
        {"Pay 9-1 250 000 dollars", "Pay 9-1 250 000 dollars"},
        {"About 2 500 dollars", "About 2 500 dollars"},
        {"Pages 100 - 1 200 of it", "Pages 100 - 1 200 of it"},
        {"Rooms 101 - 102 300 dollars", "Rooms 101 - 102 300 dollars"},
        {"Call 06 12 34 - 56 78 dollars", "Call 06 12 34 - 56 78 dollars"},
        {"Tel 555 123 - 4567 dollars", "Tel 555 123 - 4567 dollars"},
    };
    for (const auto& [written, read] : cases) EXPECT_EQ(PlainText(written, plain).text(), read) << written;
}

TEST(PlainCharacters, LeadsEveryPlainByteBackToTheWritersCharacter) {
    const std::string writer = "l\u2019A6 \uFF11\uFF12\u00A0%";
    const PlainText p(writer);
    ASSERT_EQ(p.text(), "l'A6 12 %");
    ASSERT_TRUE(p.changed());
    EXPECT_EQ(p.writer(0, p.text().size()), writer);
    EXPECT_EQ(p.writer(0, 4), "l\u2019A6");
    EXPECT_EQ(p.writer(1, 2), "\u2019");
    EXPECT_EQ(p.writer(5, 7), "\uFF11\uFF12");
    EXPECT_EQ(p.writer(7, 9), "\u00A0%");
    EXPECT_TRUE(p.kept(0));
    EXPECT_FALSE(p.kept(1));
    EXPECT_TRUE(p.kept(4));
    EXPECT_FALSE(p.kept(7));
    // Bytes that are no UTF-8 pass as they are.
    const std::string broken = "\xFF 5\u00A0kg";
    EXPECT_EQ(PlainText(broken).text(), "\xFF 5 kg");
    EXPECT_EQ(PlainText(broken).writer(0, 6), broken);
}

// The writer's characters turned into the plain ones, as a reader hears
// them alike.
std::string plainFolded(std::string s) {
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"\u00A0", " "}, {"\u202F", " "}, {"\u2009", " "}, {"\u2019", "'"}, {"\u2018", "'"}, {"\u2011", "-"},
             {"\u201C", "\""}, {"\u201D", "\""}, {"\u201E", "\""}, {"\u00AB", "\""}, {"\u00BB", "\""}, {"\u2715", "\u00D7"}, {"\uFF20", "@"}, {"\uFF1D", "="}}) {
        for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    }
    for (auto at = s.find("  "); at != std::string::npos; at = s.find("  ")) s.erase(at, 1);
    return s;
}

// Every language reads a sentence typed with typographic characters as it
// reads its plain twin, and keeps the writer's characters it does not read.
TEST(PlainCharacters, EveryLanguageReadsTypographicTextAsItsPlainTwin) {
    struct Twin {
        const char* lang;
        const char* typographic;
        const char* plain;
    };
    const std::vector<Twin> twins{
        {"en", "The trip takes 20\u00A0minutes.", "The trip takes 20 minutes."},
        {"en", "3 years\u2019 experience, Don\u2019t wait.", "3 years' experience, Don't wait."},
        {"en", "It was \u22125 degrees at 9\u202Fam.", "It was -5 degrees at 9 am."},
        {"en", "Call 555\u2011123\u20114567 today.", "Call 555-123-4567 today."},
        {"en", "Open 9\u201317, pages 10\u201414.", "Open 9-17, pages 10-14."},
        {"en", "A 55\u201D TV for someone 5\u20326\u2033 tall.", "A 55\" TV for someone 5'6\" tall."},
        {"en", "It made the \u201Ctop 10\u201D list, \u20185 stars\u2019.", "It made the \"top 10\" list, '5 stars'."},
        {"en", "3 \u2715 Latte \uFF20 \u00A32.80 \uFF1D \u00A38.40", "3 \u00D7 Latte @ \u00A32.80 = \u00A38.40"},
        {"de", "Er kaufte \u201E5 Brezeln\u201C f\u00FCr \u00BB3 Euro\u00AB.", "Er kaufte \"5 Brezeln\" f\u00FCr \"3 Euro\"."},
        {"fr", "Il a dit \u00AB3 euros\u00BB et \u00AB\u202F4 euros\u202F\u00BB.", "Il a dit \"3 euros\" et \" 4 euros \"."},
        {"de", "Es kostet 58\u00A0Euro, 2,5\u00A0Millionen.", "Es kostet 58 Euro, 2,5 Millionen."},
        {"de", "Wie geht\u2019s? Um 8\u2009\u2013\u200910\u00A0Uhr.", "Wie geht's? Um 8 - 10 Uhr."},
        {"es", "La bater\u00EDa de 4.500\u00A0mAh dura 50\u00A0horas.", "La bater\u00EDa de 4.500 mAh dura 50 horas."},
        {"es", "Subi\u00F3 un 1,8\u00A0% en 2023\u20132024.", "Subi\u00F3 un 1,8 % en 2023-2024."},
        {"es", "Vendo TV de 55\u201D nueva.", "Vendo TV de 55\" nueva."},
        {"de", "Ein 27\u2033 Monitor.", "Ein 27\" Monitor."},
        {"fr", "Le trajet dure 20\u00A0minutes, 2,5\u00A0milliards.", "Le trajet dure 20 minutes, 2,5 milliards."},
        {"fr", "Tension\u202F: 12/8, sur l\u2019A6, 2\u00A0h\u00A021\u00A0min\u00A047\u00A0s.",
         "Tension : 12/8, sur l'A6, 2 h 21 min 47 s."},
        {"fr", "Salaire\u00A0: 35\u202F000\u00A0\u20AC.", "Salaire : 35 000 \u20AC."},
        {"hi", "कुल 76\u00A0000 रुपये और 12\u00A0%", "कुल 76,000 रुपये और 12 %"},
        {"ja", "最低気温は\uFF0D10度、\uFF11\uFF12\uFF1A\uFF13\uFF10に開始。", "最低気温は-10度、12:30に開始。"},
        {"ja", "250\uFF0C000円、1,100円\uFF5E1,300円、５\uFF05", "250,000円、1,100円-1,300円、5%"},
        {"zh", "月薪12\uFF0C000元，10:00\u201414:00营业。", "月薪12,000元，10:00-14:00营业。"},
        {"zh", "比例是\uFF17\uFF0F\uFF18，涨了\uFF13\uFF0E\uFF15\uFF05。", "比例是7/8，涨了3.5%。"},
    };
    for (const auto& t : twins) {
        const std::string typographic = grammarNormalize(t.typographic, t.lang).value_or("<none>");
        EXPECT_EQ(plainFolded(typographic), grammarNormalize(t.plain, t.lang).value_or("<none>")) << t.lang << ": " << t.typographic;
        // Every digit is read.
        EXPECT_EQ(typographic.find_first_of("0123456789"), std::string::npos) << t.lang << ": " << typographic;
    }
    // Where nothing is read, the writer's characters stay.
    EXPECT_EQ(grammarNormalize("Don\u2019t stop \u2014 now", "en"), "Don\u2019t stop \u2014 now");
    EXPECT_EQ(grammarNormalize("sur l\u2019A6", "fr"), "sur l\u2019A six");
    EXPECT_EQ(grammarNormalize("注意\uFF1A明天\uFF0C下雨", "zh"), "注意\uFF1A明天\uFF0C下雨");
    EXPECT_EQ(grammarNormalize("Salaire\u00A0: bon", "fr"), "Salaire\u00A0 : bon");
}

// A long run-on text, as pasted from a page: every character of the
// writer's comes back in its own place, and the text reads as its plain twin.
TEST(PlainCharacters, ALongRunOnTextKeepsEachWritersCharacterInItsPlace) {
    std::string typographic, plain;
    for (int i = 0; i < 300; ++i) {
        typographic += "we don\u2019t wait \u2014 it\u2019s 5\u00A0kg, 10\u201320 l\u2019A6 and ";
        plain += "we don't wait \u2014 it's 5 kg, 10-20 l'A6 and ";
    }
    const std::string read = grammarNormalize(typographic, "en").value_or("<none>");
    EXPECT_EQ(plainFolded(read), grammarNormalize(plain, "en").value_or("<none>"));
    std::string expected;
    for (int i = 0; i < 300; ++i) expected += "we don\u2019t wait \u2014 it\u2019s five kilograms, ten to twenty l\u2019A six and ";
    expected.pop_back();
    EXPECT_EQ(read, expected);
}

}  // namespace
}  // namespace zov::textnorm
