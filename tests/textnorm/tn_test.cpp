// Written form to spoken form, one table per tagger. nullptr marks no match.
#include "textnorm/tn/en/tn.hpp"
#include "tests/textnorm/support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tn_en = zov::textnorm::tn::en;

namespace {

using zov::textnorm::test_support::check;

TEST(TnNumberWords, Builders) {
    EXPECT_EQ(tn_en::chunk_to_words(0), "");
    EXPECT_EQ(tn_en::chunk_to_words(342), "three hundred forty two");
    EXPECT_EQ(tn_en::chunk_to_words(1500), "fifteen hundred");
    EXPECT_EQ(tn_en::chunk_to_words(1999), "nineteen hundred ninety nine");
    EXPECT_EQ(tn_en::number_to_words(0), "zero");
    EXPECT_EQ(tn_en::number_to_words(118), "one hundred eighteen");
    EXPECT_EQ(tn_en::number_to_words(1005), "one thousand five");
    EXPECT_EQ(tn_en::number_to_words(2024), "two thousand twenty four");
    EXPECT_EQ(tn_en::number_to_words(1000001), "one million one");
    EXPECT_EQ(tn_en::number_to_words(-7), "minus seven");
    EXPECT_EQ(tn_en::number_to_words(INT64_MIN),
              "minus nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion thirty "
              "six billion eight hundred fifty four million seven hundred seventy five thousand eight hundred eight");
    using zov::textnorm::u128;
    EXPECT_EQ(*tn_en::number_to_words_and(100), "one hundred");
    EXPECT_EQ(*tn_en::number_to_words_and(250), "two hundred and fifty");
    EXPECT_EQ(*tn_en::number_to_words_and(1005), "one thousand five");
    EXPECT_EQ(*tn_en::number_to_words_and(123456), "one hundred twenty three thousand four hundred and fifty six");
    u128 e21 = static_cast<u128>(1000) * 1000000000000000000ULL;
    EXPECT_EQ(*tn_en::number_to_words_and(e21), "ten hundred quintillion");
    EXPECT_TRUE(tn_en::number_to_words_and(2 * e21 - 1).has_value());
    EXPECT_FALSE(tn_en::number_to_words_and(2 * e21));  // beyond the word tables: no words, no bad read
    EXPECT_FALSE(tn_en::number_to_words_and(~static_cast<u128>(0)));
    EXPECT_EQ(tn_en::spell_digits("4-5a6"), "four five six");
    EXPECT_EQ(tn_en::spell_digits("abc"), "");
}

TEST(TnCardinal, Table) {
    std::string forty(40, '7');
    std::string fortyWords;
    for (int i = 0; i < 40; ++i) fortyWords += i ? " seven" : "seven";
    std::string fortyComma = "7," + std::string(39, '7');
    check(tn_en::cardinal::parse, {
        {"0", "zero"},
        {"00", "zero zero"},
        {"007", "zero zero seven"},
        {"1234", "one thousand two hundred and thirty four"},
        {"12345", "one two three four five"},
        {"12,345", "twelve thousand three hundred and forty five"},
        {"-12345", "minus twelve thousand three hundred and forty five"},
        {"-0", "minus zero"},
        {"-05", "minus five"},
        {"  42  ", "forty two"},
        {"1,000,000", "one million"},
        {"1,2,3", "one hundred and twenty three"},
        {",", nullptr},
        {"-", nullptr},
        {"+5", nullptr},
        {"1.5", nullptr},
        {"1 000", nullptr},
        {"", nullptr},
        {forty.c_str(), fortyWords.c_str()},
        {fortyComma.c_str(), nullptr},
        {"-3,000,000,000,000,000,000,000", nullptr},
    });
}

TEST(TnOrdinal, Table) {
    check(tn_en::ordinal::parse, {
        {"1st", "first"},
        {"2nd", "second"},
        {"3rd", "third"},
        {"11th", "eleventh"},
        {"12th", "twelfth"},
        {"21st", "twenty first"},
        {"101st", "one hundred first"},
        {"111th", "one hundred eleventh"},
        {"1,000th", "one thousandth"},
        {"0th", "zeroth"},
        {"1nd", "one nd"},
        {"21th", "twenty one th"},
        {"1,002th", "one zero zero two th"},
        {"1ST", nullptr},
        {"st", nullptr},
        {"-1st", nullptr},
        {"1 st", nullptr},
        {"99999999999999999999th", nullptr},
    });
    EXPECT_EQ(tn_en::ordinal::cardinal_to_ordinal("one quadrillion"), "one quadrillionth");
}

TEST(TnDecimal, Table) {
    check(tn_en::decimal::parse, {
        {"3.14", "three point one four"},
        {".5", "point five"},
        {"-.5", "minus point five"},
        {"0.5", "zero point five"},
        {"1.50", "one point five zero"},
        {"1.5 million", "one point five million"},
        {"2billion", "two billion"},
        {"2 thousand", "two thousand"},
        {"-5 billion", "minus five billion"},
        {"1.5 K", "one point five K"},
        {"3 M", "three M"},
        {"1.5K", nullptr},
        {"5", nullptr},
        {"5.", nullptr},
        {"1.2.3", nullptr},
        {"1,234.5", nullptr},
        {"+1.5", nullptr},
    });
}

TEST(TnFraction, Table) {
    check(tn_en::fraction::parse, {
        {"1/2", "one half"},
        {"1 / 2", "one half"},
        {"3/4", "three quarters"},
        {"1/4", "one quarter"},
        {"2/3", "two thirds"},
        {"2 1/2", "two and a half"},
        {"1 1/3", "one and one third"},
        {"5/8", "five eighths"},
        {"1/10", "one tenth"},
        {"3/100", "three one hundredths"},
        {"7/1", "seven over one"},
        {"1/3rd", "one third"},
        {"a/b", nullptr},
        {"1/", nullptr},
        {"/2", nullptr},
        {"x 1/2", nullptr},
    });
}

TEST(TnMoney, Table) {
    check(tn_en::money::parse, {
        {"$5", "five dollars"},
        {"$1", "one dollar"},
        {"$0", "zero dollars"},
        {"$ 5", "five dollars"},
        {"$1,234", "one thousand two hundred and thirty four dollars"},
        {"$1,000,005", "one million and five dollars"},
        {"$12.34", "twelve dollars thirty four cents"},
        {"$1.01", "one dollar one cent"},
        {"$1.5", "one dollar fifty cents"},
        {"$.50", "fifty cents"},
        {"$5.", "five dollars"},
        {"$0.00", "zero dollars"},
        {"$1.005", "one point zero zero five dollars"},
        {"\xC2\xA3" "1.50", "one pound fifty pence"},
        {"\xC2\xA3" "0.01", "one penny"},
        {"\xE2\x82\xAC" "2.5", "two euros fifty cents"},
        {"\xC2\xA5" "100", "one hundred yen"},
        {"US$5", "five us dollars"},
        {"$1.5M", "one point five million dollars"},
        {"US$2.5M", "two point five million us dollars"},
        {"$5k", "five thousand dollars"},
        {"$5thousand", "five thousand dollars"},
        {"$2 billion", "two billion dollars"},
        {"$20/hr", "twenty dollars per hour"},
        {"$5/hour", nullptr},
        {"$", nullptr},
        {"$-5", nullptr},
        {"5$", nullptr},
        {"$5x", nullptr},
        {"$99999999999999999999", nullptr},
    });
}

TEST(TnMeasureMathRange, Tables) {
    check(tn_en::measure::parse, {
        {"5 kg", "five kilograms"},
        {".5 kg", "zero point five kilograms"},
        {",5 kg", "five kilograms"},
        {"about 5 kg", nullptr},
        {"1 km", "one kilometer"},
        {"-1 km", "minus one kilometer"},
        {"150 km", "one hundred and fifty kilometers"},
        {"1.5 kg", "one point five kilograms"},
        {".5 km", "zero point five kilometers"},
        {"2 million km", "two million kilometers"},
        {"60 km/h", "sixty kilometers per hour"},
        {"50%", "fifty percent"},
        {"98.6\xC2\xB0" "F", "ninety eight point six degrees Fahrenheit"},
        {"30 psi", "thirty p s i"},
        {"2.5x", "two point five x"},
        {"3.5-inch", "three point five inch"},
        {"10x20 m2", "ten by twenty square meters"},
        {"1990s", nullptr},
        {"1995s", "one thousand nine hundred and ninety five seconds"},
        {"5 kg/m", "five kilograms per meter"},
        {"100/s", "one hundred per second"},
        {"5 m2", nullptr},
        {"5-inch", nullptr},
        {"5 kg/day", nullptr},
        {"3000000000000000000000 km", nullptr},
    });
    check(tn_en::math::parse, {
        {"2+2=4", "two plus two equals four"},
        {"3*4=12", "three times four equals twelve"},
        {"10/2=5", "ten divided by two equals five"},
        {"x = 5", "x equals five"},
        {"-5+3=-2", "minus five plus three equals minus two"},
        {"1.5+1=2.5", nullptr},
        {"2+2", nullptr},
    });
    check(tn_en::range::parse, {
        {"5+3", "five plus three"},
        {"1920x1080", "one thousand nine hundred and twenty x one thousand eighty"},
        {"$5-$10", "five dollars to ten dollars"},
        {"9:00-17:00", "nine o'clock to seventeen o'clock"},
        {"10-20", "ten - twenty"},
        {"5-10 kg", "five to ten kilograms"},
        {"1990s-2000s", "nineteen nineties to two thousands"},
        {"1990-95", "nineteen ninety to ninety five"},
        {"1990-2000", "nineteen ninety to two thousand"},
        {"mid-2020", "mid twenty twenty"},
        {"$5-10", nullptr},
        {"-5-10", nullptr},
    });
}

TEST(TnDate, Table) {
    check(tn_en::date::parse, {
        {"January 5, 2020", "january fifth, twenty twenty"},
        {"5 January 2020", "the fifth of january twenty twenty"},
        {"the 5th January", "the fifth of january"},
        {"Jan. 5th", "january fifth"},
        {"Sept 30", "september thirtieth"},
        {"January 32, 2000", nullptr},
        {"the 5 May 2020", "the fifth of may twenty twenty"},
        {"5 / 6 / 2020", "may sixth twenty twenty"},
        {"5 / 6 / 2020 /", nullptr},
        {"Jan 5, 20", nullptr},
        {"2020-01-05", "january fifth twenty twenty"},
        {"01/05/2020", "january fifth twenty twenty"},
        {"Jan/5/2020", "january fifth twenty twenty"},
        {"25/12/2020", "the twenty fifth of december twenty twenty"},
        {"12/25/20", "december twenty fifth twenty"},
        {"1/5/05", "january fifth zero five"},
        {"13/13/2020", nullptr},
        {"1/2/3/4", nullptr},
        {"1990s", "nineteen nineties"},
        {"1990 s", "nineteen nineties"},
        {"1900s", "nineteen hundreds"},
        {"2000s", "two thousands"},
        {"2010s", "twenty tens"},
        {"'80s", "eighties"},
        {"10s", "tens"},
        {"2001", "two thousand one"},
        {"1905", "nineteen oh five"},
        {"1995", "nineteen ninety five"},
        {"2000", nullptr},
        {"1900", nullptr},
        {"0999", nullptr},
        {"2100", nullptr},
        {"3Q21", "the third quarter of twenty one"},
        {"1Q2020", "the first quarter of twenty twenty"},
        {"500 BC", "five hundred BC"},
        {"44 B.C.", "forty four BC"},
        {"1066 AD", "ten sixty six AD"},
    });
    EXPECT_EQ(tn_en::date::verbalize_year(905), "nine oh five");
    EXPECT_EQ(tn_en::date::verbalize_year(950), "nine fifty");
    EXPECT_EQ(tn_en::date::verbalize_year(2015), "twenty fifteen");
    EXPECT_EQ(tn_en::date::verbalize_year(2110), "twenty one ten");
    EXPECT_EQ(tn_en::date::verbalize_year(0), "zero");
}

TEST(TnTime, Table) {
    check(tn_en::time::parse, {
        {"10:30", "ten thirty"},
        {"10:00", "ten o'clock"},
        {"14:05", "fourteen oh five"},
        {"0:00", "zero o'clock"},
        {"10:00 pm", "ten PM"},
        {"10:30 a.m.", "ten thirty AM"},
        {"10.30pm", "ten thirty PM"},
        {"7am", "seven AM"},
        {"12:00am", "twelve AM"},
        {"10:30 a.m. EST", "ten thirty AM EST"},
        {"23:59 UTC", "twenty three fifty nine UTC"},
        {"1:30:45", "one hour thirty minutes and forty five seconds"},
        {"0:01:00", "zero hours one minute and zero seconds"},
        {"13:00 pm", "thirteen PM"},
        {"10", nullptr},
        {"24:00", nullptr},
        {"10:60", nullptr},
        {"1:2:3:4", nullptr},
        {"10:3x", nullptr},
        {"25pm", nullptr},
    });
}

TEST(TnElectronic, Table) {
    check(tn_en::electronic::parse, {
        {"TCP/IP", "tcp slash ip"},
        {"and/or", nullptr},
        {"24/7", nullptr},
        {"192.168.0.1", "one nine two dot one six eight dot zero dot one"},
        {"1.2.3", nullptr},
        {"1.2.3.4444", nullptr},
        {"example.com", "example dot com"},
        {"bbc.co.uk", "bbc dot co dot UK"},
        {"site.xyz", "site dot xyz"},
        {"nvidia.com", "nvidia dot com"},
        {"john@nvidia.com", "john at NVIDIA dot com"},
        {"john@site.xyz", "john at site dot XYZ"},
        {"earlyaccess@nvidia.com", "early access at NVIDIA dot com"},
        {"nvidiaxyz@a.com", "nvidiaxyz at a dot com"},
        {"cudadeveloper@x.com", "CUDA developer at x dot com"},
        {"j.doe2@mail.de", "j dot doe two at mail dot DE"},
        {"https://developer.nvidia.com/index.html",
         "HTTPS colon slash slash developer dot NVIDIA dot com slash index dot HTML"},
        {"www.example.com", "WWW dot example dot com"},
        {"ftp://files.org", "FTP colon slash slash files dot org"},
        {"example.com/", "example dot com slash "},
        {"report.pdf", "report dot pdf"},
        {"index.html", "index dot html"},
        {"user@@host.com", nullptr},
        {"@host.com", nullptr},
        {"hello world.com", nullptr},
        {"(example.com", nullptr},
        {"example.com.", nullptr},
    });
}

TEST(TnTelephoneSerialAddress, Tables) {
    check(tn_en::telephone::parse, {
        {"(555) 123-4567", "five five five, one two three, four five six seven"},
        {"+1 555 123 4567", "plus one, five five five, one two three, four five six seven"},
        {"555.123.4567", "five five five, one two three, four five six seven"},
        {"555-1234", "five five five, one two three four"},
        {"(555)  123--4567", "five five five, one two three, four five six seven"},
        {"1-800-EXAMPLE", "one, eight hundred, EXAMPLE"},
        {"5551234567", nullptr},
        {"123-456", nullptr},
        {"ABC-1234567", nullptr},
        {"1-800-Example", nullptr},
    });
    check(tn_en::serial::parse, {
        {"SN-12345", "SN-one two three four five"},
        {"ABC-123", "ABC-one hundred twenty three"},
        {"A1B2", "A one B two"},
        {"X100", "X one hundred"},
        {"X123", "X one two three"},
        {"0042", "zero zero four two"},
        {"2024", "two thousand twenty four"},
        {"12345", "one two three four five"},
        {"#5", "hash five"},
        {"$20", "dollar twenty"},
        {"\xE2\x82\xAC" "5", "euro five"},
        {"A--1", "A--one"},
        {"abc1", "abc one"},
        {"MP3", "MP three"},
        {"4/s", "four per S"},
        {"A1", nullptr},
        {"CO2", nullptr},
        {"A.1", nullptr},
        {"A_1", nullptr},
        {"ABC", nullptr},
    });
    check(tn_en::address::parse, {
        {"1905 Elm St", "nineteen zero five Elm Street"},
        {"42 5th Ave", "forty two fifth Avenue"},
        {"12 Main ST", "twelve Main Street"},
        {"1234 N Main St, Springfield, IL 62704",
         "twelve thirty four North Main Street, Springfield, Illinois six two seven zero four"},
        {"12 n Main st", "twelve n Main Street"},
        {"12 Main St, Town, ca 12345-6789", "twelve Main Street, Town, ca 12345-6789"},
        {"12 Main Street", nullptr},
        {"123 Main St Springfield", nullptr},
        {"123 Main St", "one twenty three Main Street"},
        {"123 Main St.", nullptr},
        {"12B Main St", nullptr},
        {"4294967296 Main St", nullptr},
        {"0 Main St", "zero Main Street"},
        {"12\tMain St", "twelve Main Street"},
        {"12\xC2\xA0Main St", "twelve Main Street"},
        {"12, Main St", nullptr},
        {"1,2,3 Main St", nullptr},
        {"Main St", nullptr},
    });
}

TEST(TnRomanWhitelistWord, Tables) {
    check(tn_en::roman::parse, {
        {"Chapter IV", "Chapter four"},
        {"section xii", "section twelve"},
        {"Part I", "Part one"},
        {"Henry VIII", "Henry eighth"},
        {"Louis XIV", "Louis fourteenth"},
        {"Year MCMXC", "Year one thousand nine hundred ninetieth"},
        {"Henry V", nullptr},
        {"HENRY VIII", nullptr},
        {"World War II", nullptr},
        {"Chapter IVa", nullptr},
    });
    check(tn_en::whitelist::parse, {
        {"Dr.", "doctor"},
        {"e.g.", "for example"},
        {"401(k)", "four oh one k"},
        {"U.S.A.", "USA"},
        {"J. R. R.", "JRR"},
        {"dr.", nullptr},
        {"U.s.a.", nullptr},
        {"A.", nullptr},
        {"A.BC.", nullptr},
        {"U. S.A", "USA"},
        {"A..B", "AB"},
    });
    check(tn_en::word::parse, {
        {"abc123", "abc one two three"},
        {"iPhone15", "iPhone one five"},
        {"a&b", "a and b"},
        {"x+y", "x plus y"},
        {"user_name", "user underscore name"},
        {"#1", "hash one"},
        {"ABC123", nullptr},
        {"hello", nullptr},
        {"123", nullptr},
        {"e-mail", nullptr},
        {"and/or", nullptr},
        {"AND/OR", nullptr},
    });
}

}  // namespace
