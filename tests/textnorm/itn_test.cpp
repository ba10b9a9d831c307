// Spoken form to written form, one table per tagger. "—" marks no match.
#include "textnorm/itn/en/itn.hpp"
#include "textnorm/tn/en/tn.hpp"
#include "tests/textnorm/support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace en = zov::textnorm::itn::en;

namespace {

using zov::textnorm::test_support::check;

std::string str(zov::textnorm::i128 v) { return zov::textnorm::toString(v); }

TEST(ItnCardinal, ReadsSpokenCardinals) {
    check(en::cardinal::parse, {
        {"twenty one", "21"},
        {"one hundred and twenty three", "123"},
        {"a hundred", "100"},
        {"two thousand and five", "2005"},
        {"one million two hundred thousand", "1200000"},
        {"three lakh", "300000"},
        {"one crore twenty lakh", "12000000"},
        {"one two three", "123"},
        {"oh seven", "7"},
        {"nineteen hundred eighty four", "1984"},
        {"  Twenty One  ", "21"},
        {"minus five", "-5"},
        {"negative twenty", "-20"},
        {"minus zero", "-0"},
        {"minus", nullptr},
        {"zero", "zero"},
        {"Zero", "Zero"},
        {"Twelve", "Twelve"},
        {"twelve", "12"},
        {"TWELVE", "TWELVE"},
        {"Twelve apples", nullptr},
        {"twenty oh five", nullptr},
        {"and", nullptr},
        {"a", nullptr},
        {"", nullptr},
    });
}

// Number words that cannot stand together in one number are not added up.
TEST(ItnCardinal, RejectsGroupsThatDoNotFormOneNumber) {
    check(en::cardinal::parse, {
        {"nineteen eighty four", nullptr},
        {"twenty twenty", nullptr},
        {"one twenty", nullptr},
        {"one thousand one thousand", nullptr},
        {"five five hundred", nullptr},
        {"one thousand two hundred thousand", nullptr},
        {"twenty one", "21"},
        {"nine hundred ninety nine thousand nine hundred ninety nine", "999999"},
    });
}

TEST(ItnCardinal, OverflowIsNoMatch) {
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "nine ";
    EXPECT_FALSE(en::cardinal::parse(forty));
    std::string hundreds = "one";
    for (int i = 0; i < 25; ++i) hundreds += " hundred";
    EXPECT_FALSE(en::cardinal::parse(hundreds));  // also fails the group check, never overflows
    EXPECT_FALSE(en::cardinal::words_to_number("nine hundred ninety nine sextillion sextillion"));
    // 39 digit words at the edge of the signed 128-bit range.
    std::string max = "one seven zero one four one one eight three four six zero four six nine two three one seven "
                      "three one six eight seven three zero three seven one five eight eight four one zero five seven "
                      "two seven";
    EXPECT_EQ(str(*en::cardinal::words_to_number(max)), "170141183460469231731687303715884105727");
    EXPECT_FALSE(en::cardinal::words_to_number(max.substr(0, max.size() - 5) + "eight"));
}

TEST(ItnCardinal, WordsToNumberEdges) {
    EXPECT_EQ(str(*en::cardinal::words_to_number("zero")), "0");
    EXPECT_EQ(str(*en::cardinal::words_to_number("twenty hundred oh five")), "2005");
    EXPECT_EQ(str(*en::cardinal::words_to_number("thousand")), "1000");
    EXPECT_EQ(str(*en::cardinal::words_to_number("hundred thousand")), "100000");
    EXPECT_EQ(str(*en::cardinal::words_to_number("fifteen hundred")), "1500");
    EXPECT_FALSE(en::cardinal::grammatical_words_to_number({}));
}

TEST(ItnCardinal, AviationReading) {
    check(en::cardinal::parse_aviation, {
        {"seven forty seven", "747"},
        {"two seven oh", "270"},
        {"twenty twenty", "2020"},
        {"twenty one", "21"},
        {"one hundred twenty", "120"},
        {"twenty zero", "200"},
        {"ten twenty", "1020"},
        {"twenty oh five", nullptr},
    });
}

TEST(ItnOrdinal, Table) {
    check(en::ordinal::parse, {
        {"first", "1st"},
        {"Second", "2nd"},
        {"third", "3rd"},
        {"zeroth", "0th"},
        {"eleventh", "11th"},
        {"twenty second", "22nd"},
        {"one hundred and first", "101st"},
        {"one hundred twelfth", "112th"},
        {"hundredth", "100th"},
        {"two thousandth", "2000th"},
        {"one hundred twentieth", "120th"},
        {"two thousand five hundredth", "2500th"},
        {"one million two hundred thousandth", "1200000th"},
        {"twenty one first", nullptr},
        {"twenty eleventh", nullptr},
        {"a hundredth", nullptr},
        {"twenty", nullptr},
    });
}

TEST(ItnDecimal, Table) {
    check(en::decimal::parse, {
        {"one point five", "1.5"},
        {"zero point five", "0.5"},
        {"point five", ".5"},
        {"minus two point five", "-2.5"},
        {"minus point five", "-.5"},
        {"three point one four", "3.14"},
        {"one point oh five", "1.05"},
        {"one point twenty five", "1.205"},
        {"five million", "5 million"},
        {"Five Million", "5 Million"},
        {"Two Trillion", "2 Trillion"},
        {"one hundred thousand", "100 thousand"},
        {"one point five billion", "1.5 billion"},
        {"thousand", nullptr},
        {"minus five million", nullptr},
        {"one point", nullptr},
        {"twenty five", nullptr},
    });
}

TEST(ItnFraction, Table) {
    check(en::fraction::parse, {
        {"one half", "1/2"},
        {"a half", nullptr},
        {"two half", nullptr},
        {"one halves", "1/2"},
        {"three halves", "3/2"},
        {"two thirds", "2/3"},
        {"three quarters", "3/4"},
        {"one hundredth", nullptr},
        {"seven hundredths", "7/100"},
        {"twenty one fortieths", "21/40"},
        {"zero thirds", nullptr},
        {"one second", nullptr},
    });
}

TEST(ItnMoney, Table) {
    check(en::money::parse, {
        {"five dollars", "$5"},
        {"one dollar", "$1"},
        {"one dollars", nullptr},
        {"two dollar", "$2"},
        {"a hundred dollars", "$100"},
        {"fifteen hundred dollars", "$1500"},
        {"five fifty dollars", "$550"},
        {"twenty five dollars", "$25"},
        {"one point five dollars", "$1.5"},
        {"two point oh five dollars", "$2.05"},
        {"point five dollars", "$.5"},
        {"one point twenty five dollars", nullptr},
        {"five dollars and fifty cents", "$5.50"},
        {"one dollar and five cents", "$1.05"},
        {"five united states dollars and twenty five cents", "$5.25"},
        {"five dollars twenty five", "$5.25"},
        {"five dollars and twenty", "$5.20"},
        {"five dollars one hundred", nullptr},
        {"one cent", "$0.01"},
        {"one cents", "$0.01"},
        {"five cent", nullptr},
        {"five cents", "$0.05"},
        {"twenty five cents", "$0.25"},
        {"five million dollars", "$5 million"},
        {"Five Million dollars", "$5 Million"},
        {"one point five billion dollars", "$1.5 billion"},
        {"two trillion yen", "\xC2\xA5" "2 trillion"},
        {"five million won", "\xE2\x82\xA9" "5 million"},
        {"one point five million yuan", "1.5 million yuan"},
        {"seven billion yuan", "7 billion yuan"},
        {"dollars", nullptr},
    });
    EXPECT_EQ(*en::money::parse_money_number("nine ninety nine"), 999);
    EXPECT_EQ(*en::money::parse_money_number("five five"), 55);
    EXPECT_EQ(*en::money::parse_money_number("one oh five"), 105);
}

TEST(ItnMeasure, Table) {
    check(en::measure::parse, {
        {"five kilograms", "5 kg"},
        {"one kilogram", "1 kg"},
        {"twenty percent", "20 %"},
        {"three point five kilometers", "3.5 km"},
        {"point five liters", ".5 l"},
        {"minus ten degrees celsius", "-10 \xC2\xB0" "C"},
        {"sixty miles per hour", "60 mph"},
        {"minus sixty miles per hour", "-60 mph"},
        {"five kilometers per hour", "5 km/h"},
        {"minus five meters per second", "-5 m/s"},
        {"nine point eight meters per second", "9.8 m/s"},
        {"five square meters", "5 m\xC2\xB2"},
        {"five square feet", "5 sq ft"},
        {"two square miles", "2 sq mi"},
        {"two cubic centimeters", "2 cm\xC2\xB3"},
        {"three cubic deci meters", "3 dm\xC2\xB3"},
        {"two kilograms force per square centimeter", "2 kgf/cm\xC2\xB2"},
        {"five per square meter", "5 /m\xC2\xB2"},
        {"five c c", "5 cc"},
        {"five square yards", nullptr},
        {"five kilowatt hours", nullptr},
        {"kilograms", nullptr},
    });
    EXPECT_EQ(en::measure::get_unit_mappings().size(), 90u);
}

TEST(ItnDate, Table) {
    check(en::date::parse, {
        {"first quarter of twenty twenty", "Q1 2020"},
        {"fourth quarter of two thousand and five", "Q4 2005"},
        {"five hundred b c", "500BC"},
        {"nineteen eighty four a d", "1984AD"},
        {"forty four b c", "4004BC"},
        {"eighties", "80s"},
        {"nineteen nineties", "1990s"},
        {"twenty one twenties", "2120s"},
        {"the eighties", nullptr},
        {"the twenty first of March", "21 March"},
        {"the first of may twenty twenty", "1 may 2020"},
        {"January twenty twenty", "January 2020"},
        {"January fifth", "January 5"},
        {"JANUARY fifth", "JANUARY 5"},
        {"january twenty first twenty twenty", "january 21 2020"},
        {"january twenty", "january 20"},
        {"january five twenty twenty", "january 5 2020"},
        {"january forty", nullptr},
        {"january twenty one", "january 2001"},
        {"may", nullptr},
        {"jan fifth", nullptr},
        {"nineteen eighty four", "1984"},
        {"nineteen eighty", "1980"},
        {"eighteen twelve", "1812"},
        {"twenty twenty one", "2021"},
        {"twenty twenty", nullptr},
        {"twenty ten", "2010"},
        {"two thousand", "2000"},
        {"two thousand five", "2005"},
        {"nineteen oh five", "1905"},
        {"nineteen", nullptr},
    });
}

TEST(ItnWhitelistPunctuationWord, Tables) {
    check(en::whitelist::parse, {
        {"r t x", "RTX"},
        {"the r t x card", nullptr},
        {"c u d n n", "cuDNN"},
        {"doctor smith", "dr. smith"},
        {"Doctor Smith and mister jones", "Dr. Smith and mr. jones"},
        {"DOCTOR", "Dr."},
        {"For example", "E.g."},
        {"saint louis", "st. louis"},
        {"seven eleven", "7-eleven"},
        {"buy s and p five hundred funds", "buy S&P 500 funds"},
        {"doctors", "dr.s"},
        {"hello", nullptr},
        // Lower-casing "İ" adds a byte; the stretch is still cut by characters.
        {"\xC4\xB0stanbul doctor", "\xC4\xB0stanbul dr."},
    });
    check(en::punctuation::parse, {
        {"question mark", "?"},
        {"Comma", ","},
        {"at sign", "@"},
        {"ellipsis", "..."},
        {"back slash", "\\"},
        {"a comma", nullptr},
    });
    check(en::word::parse, {
        {"b two", "b2"},
        {"X Y one", "XY1"},
        {"f sixteen", "f16"},
        {"b twenty one", nullptr},
        {"twenty one,", "21 ,"},
        {"five.", "5 ."},
        {"zero.", "zero ."},
        {"Twelve!", "Twelve !"},
        {",", nullptr},
        {"hello.", nullptr},
        {"b sextillion", nullptr},
    });
}

TEST(ItnTime, Table) {
    check(en::time::parse, {
        {"five thirty", "05:30"},
        {"five o'clock", "05:00"},
        {"five oclock pm", "05:00 p.m."},
        {"half past five", "05:30"},
        {"quarter past ten", "10:15"},
        {"quarter to one", "12:45"},
        {"quarter to five", "04:45"},
        {"twenty to five", "04:40"},
        {"ten minutes to five", "04:50"},
        {"five to one", "12:55"},
        {"five oh five", "05:05"},
        {"five twenty five", "05:25"},
        {"ten thirty", nullptr},
        {"ten oh five", "10:05"},
        {"ten thirty pm", "10:30 p.m."},
        {"twelve fifteen a m", "12:15 a.m."},
        {"five pm", "05:00 p.m."},
        {"five PM", "05:00 P.M."},
        {"five Pm", "05:00 p.m."},
        {"five", nullptr},
        {"seven in the morning", "07:00 a.m."},
        {"seven thirty in the evening", "07:30 p.m."},
        {"three in the afternoon", "03:00 p.m."},
        {"five p m e s t", "05:00 p.m. est"},
        {"five thirty GMT", "05:30 GMT"},
        {"nine gmt", "09:00 gmt"},
        {"meet at ten to five pm", "meet at 04:50 p.m."},
        {"zero pm", nullptr},
        {"5 pm", nullptr},
        {"seventy to five", nullptr},
    });
}

TEST(ItnTelephone, Table) {
    check(en::telephone::parse, {
        {"five five five one two three four", "555-1234"},
        {"one eight zero zero five five five one two one two", "1 800-555-1212"},
        {"two zero two five five five one two one two", "202-555-1212"},
        {"plus forty four two zero seven nine four six zero zero zero zero", "+44 207-946-0000"},
        {"plus one two three four five six seven", "+12 345-67"},
        {"plus hello five", "5"},
        {"five five double five", "555-5"},
        {"triple seven", "777"},
        {"double ten", "101-0"},
        {"one two", nullptr},
        {"one point five", nullptr},
        {"one, two three four", nullptr},
        {"one nine two dot one six eight dot zero dot one", "192.168.0.1"},
        {"one dot hello", nullptr},
        {"ssn one two three four five six seven eight nine", "ssn is 123-45-6789"},
        {"my SSN is one two three four five six seven eight nine", "my SSN is 123-45-6789"},
        {"ssn one two three four five six seven eight", nullptr},
        {"ssn one two three four five six seven eight nine zero", "ssn is 123-45-6789"},
        {"r t x three zero nine zero", "RTX 3090"},
        {"one nine two zero x one zero eight zero", "1920x1080"},
        {"g p u forty ninety", "GPU 4090"},
        {"a b c", nullptr},
        {"one two three four", "123-4"},
        {"two hundred", nullptr},
    });
}

TEST(ItnElectronic, Table) {
    check(en::electronic::parse, {
        {"john dot smith at gmail dot com", "john.smith@gmail.com"},
        {"j doe at example dot com", "jdoe@example.com"},
        {"john one two at example dot com", "john12@example.com"},
        {"john o at example dot com", "john0@example.com"},
        {"dot john at example dot com", "dot john@example.com"},
        {"h t t p s colon slash slash example dot com slash docs", "https://example.com/docs"},
        {"w w w dot example dot org", "www.example.org"},
        {"example dot com and more", "example.com and more"},
        {"EXAMPLE dot COM", "EXAMPLE.COM"},
        {"a b c dot com", "abc.com"},
        {"o dot com", "o.com"},
        {"one two three dot four five six dot seven eight dot nine", "123.456.78.9"},
        {"example dot abc123 page", "example. abc123 page"},
        {"user at host", nullptr},
        {"the dot product", nullptr},
        {"hello world", nullptr},
    });
}

// ITN of TN gives the number back over ranges of cardinals and ordinals.
TEST(ItnRoundTrip, CardinalsAndOrdinals) {
    auto tnNumberWords = [](std::int64_t v) { return zov::textnorm::tn::en::number_to_words(v); };
    auto tnOrdinalWords = [](std::int64_t v) { return zov::textnorm::tn::en::ordinal::number_to_ordinal_words(v); };
    std::vector<std::int64_t> values;
    for (std::int64_t v = 1; v <= 2100; ++v) values.push_back(v);
    for (std::int64_t v : {9999LL, 10001LL, 123456LL, 1000000LL, 1200000LL, 987654321LL, 1000000000000LL,
                           999999999999999LL})
        values.push_back(v);
    for (std::int64_t v : values) {
        auto c = en::cardinal::parse(tnNumberWords(v));
        ASSERT_TRUE(c) << v << " '" << tnNumberWords(v) << "'";
        EXPECT_EQ(*c, std::to_string(v)) << tnNumberWords(v);
        if (v >= 1000000000000LL) continue;  // "trillionth" is beyond the spoken ordinal words
        auto o = en::ordinal::parse(tnOrdinalWords(v));
        ASSERT_TRUE(o) << v << " '" << tnOrdinalWords(v) << "'";
        EXPECT_EQ(o->substr(0, o->size() - 2), std::to_string(v)) << tnOrdinalWords(v);
    }
}

}  // namespace
