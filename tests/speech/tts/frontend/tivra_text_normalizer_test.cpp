#include "speech/tts/frontend/tivra_text_normalizer.hpp"

#include "platform/text/text.hpp"
#include "speech/tts/frontend/tivra_char_tables.hpp"
#include "speech/tts/frontend/tivra_scalar.hpp"
#include "speech/tts/frontend/tivra_text_rewriter.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zov::speech {
namespace {

struct TivraTextNormalizerCase {
    std::string input;
    std::string expected;
};

void expectNormalized(const std::vector<TivraTextNormalizerCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(TivraTextNormalizer::normalize(c.input), c.expected) << "input: " << c.input;
}

std::string characterPass(std::string_view s) {
    return TivraScalar::utf8(TivraTextNormalizer::characterPass(TivraScalar::scalars(s)));
}

TEST(TivraCharacterPass, SymbolsSignsAndPunctuation) {
    expectNormalized({
        {"", ""},
        {" \t\r\n  ", ""},
        {"\u2605\u2605\u2605\u2606\u2606", "3 out of 5 stars"},
        {"\u2605", "1 stars"},
        {"\u2606", "0 out of 1 stars"},
        {"\u2605\u2605\u2605\u00BD", "3 point 5 stars"},
        {"\u2605\u2605\u2606\u00BD", "2 point 5 out of 4 stars"},
        {"rated \u2605\u2605 today", "rated 2 stars today"},
        {"20\u00B0C", "20 degrees Celsius"},
        {"-5\u00B0F.", "minus 5 degrees Fahrenheit."},
        {"1\u00B0 off", "1 degree off"},
        {"\u00B0Cx", "degrees Cx"},
        {"No\u00B05", "No degrees 5"},
        {"N\u00B0 5", "Number 5"},
        {"n\u00B05", "number 5"},
        {"N.\u00BA 7", "Number 7"},
        {"a\u00BAb", "a\u00BAb"},
        {"x\u00B2", "x squared"},
        {"\u00B2", "2"},
        {"2\u00B9\u2070", "2 to the power of 10"},
        {"10\u207B\u00B3", "10 to the power of minus 3"},
        {"(a+b)\u00B3", ", a plus b, cubed"},
        {"a \u00B2", "a 2"},
        {"H\u2082O", "H2O"},
        {"x\u2099 y\u1D62", "xn yi"},
        {"na\u00EFve", "na\u00EFve"},
        {"\u0110ak", "\u0110ak"},
        {"M\u0101ori \u0150z \u015Eu \u1E69 \u1EF9", "Maori Oz Su s y"},
        {"\u00CCl \u00D2 \u00DD\u00FF", "Il O Yy"},
        {"\u201CHi\u201D \u2018there\u2019 now", "\"Hi\" 'there' now"},
        {"a\u2013b c\u2014d", "a b c d"},
        {"a\u2012b", "a-b"},
        {"\u03B1 \u03A9 \u03C2 \u03A3", "alpha omega sigma sigma"},
        {"\u03AC", "\u03AC"},
        {"a \u00D7 b \u00F7 c", "a times b divided by c"},
        {"x\u2264y", "x less than or equal to y"},
        {"\u221E\u2260\u221A", "infinity is not equal to square root of"},
        {"I \u2665\uFE0F you \u2764", "I love you love"},
        {"*5 a*b", "star 5 a b"},
        {"~5 a~", "about 5 a~"},
        {"\u00B1 2", "plus or minus 2"},
        {"a [b] {c} \u2022 \u2192 d", "a b c d"},
        {"x=y", "x equals y"},
        {"so\u2026", "so."},
        {"wait ...", "wait."},
        {"A++.", "A plus plus."},
        {"5$.", "5 dollars."},
        {"10:30", "10:30"},
        {"Note: this", "Note, this"},
        {"Hello:", "Hello,"},
        {":a", ", a"},
        {"a (b) c; d", "a, b, c, d"},
        {"5 \u20AC", "5 euros"},
        {"5 \u20AC5", "5 5 euros"},
        {"a \U0001F600 b", "a b"},
        {"a\U0001F600\U0001F600\u200D\U0001F600b", "a b"},
        {"He said \"stop\"", "He said \"stop"},
        {"He said 'stop.'", "He said 'stop."},
        {"it's", "it's"},
    });
}

TEST(TivraCharacterPass, AloneKeepsWhatTheWordPassReads) {
    struct {
        std::string input, expected;
    } cases[] = {
        {"\u2605\u2605\u2605\u00BD", "3.5 stars"},
        {"21.1\u00B0", "21.1 degrees"},
        {"A++.", "A++."},
        {"5$.", "5$."},
        {"5 \u20AC", "5\u20AC"},
        {"5 \u20AC5", "5 \u20AC5"},
        {"12,, Vol.,", "12, Vol,"},
        {"a\t\t b\n", "a b"},
        {"\x01\x02 x \x7f", "x"},
        {"10\u207B\u00B3", "10 to the power of -3"},
    };
    for (const auto& c : cases) EXPECT_EQ(characterPass(c.input), c.expected) << c.input;
}

TEST(TivraWordPass, NumbersRangesAndMoney) {
    expectNormalized({
        {"0", "0"},
        {"007", "zero zero seven"},
        {"0.5", "0 point 5"},
        {"05.5", "05.5"},
        {"999", "999"},
        {"1000", "1 thousand"},
        {"1999 and 2050", "1999 and 2050"},
        {"2100", "2 thousand 100"},
        {"2,024", "2024"},
        {"5,000", "5 thousand"},
        {"1,000,000", "1 million"},
        {"1,234,567", "1 million 234 thousand 567"},
        {"999,999,999,999", "999 billion 999 million 999 thousand 999"},
        {"1,000,000,000,000", "1,000,000,000,000"},
        {"1,234.5,", "1 thousand 234 point 5,"},
        {"3.14", "3 point 14"},
        {"-7", "minus 7"},
        {"-", "-"},
        {"1,2,3", "123"},
        {"5-year", "5-year"},
        {"1500-page", "1 thousand 500-page"},
        {"10-20", "10 to 20"},
        {"20-10", "20-10"},
        {"5-10", "5-10"},
        {"1995-90", "1995-90"},
        {"2019-2019", "2019-2019"},
        {"1990-95", "1990 to 95"},
        {"2019-2021.", "2019 to 2021."},
        {"$5", "5 dollars"},
        {"$1", "1 dollar"},
        {"5\u20AC", "5 euros"},
        {"\u00A51", "1 yen"},
        {"\u00A32", "2 pounds"},
        {"1\u00A2", "1 cent"},
        {"50\u00A2", "50 cents"},
        {"$1.50", "1 dollar and 50 cents"},
        {"$0.99", "99 cents"},
        {"$0.01", "1 cent"},
        {"$10.00", "10 dollars"},
        {"$5.05", "5 dollars and 5 cents"},
        {"$1.01", "1 dollar and 1 cent"},
        {"$1,234.56", "1 thousand 234 dollars and 56 cents"},
        {"$12,34.56", "1 thousand 234 point 56 dollars"},
        {"$5.5", "5 point 5 dollars"},
        {"$5M", "5 million dollars"},
        {"$1k!", "1 thousand dollars!"},
        {"\u20AC2.5bn", "2 point 5 billion euros"},
        {"$5 million", "5 million dollars"},
        {"$5 million.", "5 million dollars."},
        {"$5 Million", "5 dollars Million"},
        {"-$5", "minus 5 dollars"},
        {"$-5", "minus 5 dollars"},
    });
}

TEST(TivraWordPass, DigitRunsAndEndings) {
    expectNormalized({
        {"+1 415 555 0123", "plus one, four one five, five five five, zero one two three"},
        {"0800 123", "zero eight zero zero, one two three"},
        {"4 8 15", "four, eight, one five"},
        {"12 34", "12 34"},
        {"12 34 56", "one two, three four, five six"},
        {"call 12 34 56. Then", "call one two, three four, five six. Then"},
        {"1999 2000 2001", "1999 2000 2001"},
        {"1999 0200", "one nine nine nine, zero two zero zero"},
        {"12 34 56 AB", "one two, three four, five six AB"},
        {"0800 123456789", "zero eight zero zero 123 million 456 thousand 789"},
        {"room 4B 12", "room 4B 12"},
        {"card ending in -4242.", "card ending in four two four two."},
        {"Ends in -12AB", "Ends in one two A B"},
        {"ending in -abc", "ending in -abc"},
        {"in -4242", "in minus 4 thousand 242"},
    });
}

TEST(TivraWordPass, CodesAddressesAbbreviationsAndSymbols) {
    expectNormalized({
        {"Lt Col Smith", "Lieutenant Colonel Smith"},
        {"Lt Col.", "Lieutenant Colonel."},
        {"Lt. Col.", "Lieutenant Colonel"},
        {"Dept.", "Department"},
        {"vs.", "versus"},
        {"w/ w/o", "with without"},
        {"May.", "May."},
        {"Dr.", "Dr."},
        {"555-123-4567", "555 123 4 5 6 7"},
        {"2024-05-17", "2024-05-17"},
        {"17-05-2024", "17-05-2024"},
        {"05-17-24", "05-17-24"},
        {"12-34-56", "12 34 56"},
        {"1-2", "1-2"},
        {"12_34_56", "12 underscore 34 underscore 56"},
        {"2024_05_17", "2 0 2 4 underscore 05 underscore 17"},
        {"1--2", "1--2"},
        {"john.doe+news@mail.example.co.uk.", "john dot doe plus news at mail dot example dot co dot U-K."},
        {"a_b-c@my-host.com", "a underscore b dash c at my dash host dot com"},
        {"user@localhost", "user at localhost"},
        {"@name", "at name"},
        {"https://www.example.com/about-us", "H-T-T-P-S colon slash slash W-W-W dot example dot com slash about dash U-S"},
        {"http://web2.io", "H-T-T-P colon slash slash web 2 dot I-O"},
        {"index.html", "index.html"},
        {"e.g.", "e.g."},
        {"co.uk", "C-O dot U-K"},
        {"co.Uk", "co.Uk"},
        {"www.Example.Com", "W-W-W dot Example dot Com"},
        {"example.com/page?x", "example.com/page?x"},
        {"example.com/a.html", "example.com/a.html"},
        {"sooo.", "so."},
        {"Soooo", "So"},
        {"SOOO", "SOOO"},
        {"Heyyyy!", "Hey!"},
        {"ahhhh", "ah"},
        {"boooook", "bok"},
        {"hmmmm yesss", "hmmmm yesss"},
        {"and/or", "and or"},
        {"km/h kg/day", "km/h kg/day"},
        {"he/she,", "he she,"},
        {"A+B", "A plus B"},
        {"A++", "A plus plus"},
        {"x+$5", "x plus 5 dollars"},
    });
}

// Words the character pass never hands over as they are (it tidies a comma
// after a comma or full stop), read by the word pass directly.
TEST(TivraWordPass, WordsAsGiven) {
    struct {
        std::u32string buffer;
        std::string expected;
    } cases[] = {
        {U"12,,", "12,,"},
        {U"Vol.,", "Volume,"},
        {U"", ""},
        {U"a  b", "a  b"},
        {U"$5 million,,", "5 million dollars,,"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TivraTextRewriter::rewriteText(c.buffer), c.expected) << TivraScalar::utf8(c.buffer);
}

TEST(TivraTextNormalizer, BadInputNeverFails) {
    EXPECT_EQ(TivraTextNormalizer::normalize("\x01\x02\x1b\x7f"), "");
    std::string bad = TivraTextNormalizer::normalize("ab\xff\xfe cd \xc3");
    EXPECT_TRUE(zov::text::isValidUtf8(bad));
    EXPECT_EQ(bad, "ab\uFFFD\uFFFD cd \uFFFD");

    std::string stars;
    for (int i = 0; i < 5000; ++i) stars += "\u2605";
    for (int i = 0; i < 5000; ++i) stars += "\u2606";
    EXPECT_EQ(TivraTextNormalizer::normalize(stars), "5 thousand out of 10 thousand stars");

    std::string powers = "x";
    for (int i = 0; i < 5000; ++i) powers += "\u00B2";
    EXPECT_EQ(TivraTextNormalizer::normalize(powers), "x to the power of " + std::string(5000, '2'));

    for (std::string big : {"123456789012345678901234567890", "-99999999999999999999", "9223372036854775808"})
        EXPECT_EQ(TivraTextNormalizer::normalize(big), big);
    EXPECT_EQ(TivraTextNormalizer::normalize("$99999999999999999999"), "$99999999999999999999");
}

TEST(TivraTextNormalizer, PromptShaping) {
    struct {
        std::string input;
        TivraTextPrompt expected;
    } cases[] = {
        {"  hello world ", {"Hello world.", 3}},
        {"one two three four five", {"One two three four five.", 1}},
        {"what?", {"What?", 3}},
        {"", {"", 3}},
        {" \n\t", {"", 3}},
        {"a\r\nb\n\nc", {"A b c.", 3}},
        {"\u00DFig", {"SSig.", 3}},
        {"\u00E9t\u00E9", {"\u00C9t\u00E9.", 3}},
        {"ok \"", {"Ok \"", 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(TivraTextNormalizer::prepareTextPrompt(c.input), c.expected) << c.input;
}

TEST(TivraCharTables, FoldsComeFromCanonicalDecomposition) {
    const auto& folds = TivraCharTables::folds();
    EXPECT_EQ(folds.size(), 442u);
    char32_t lo = 0x10FFFF, hi = 0;
    for (const auto& [from, to] : folds) {
        lo = std::min(lo, from);
        hi = std::max(hi, from);
        auto decomposed = zov::text::toUtf32(zov::text::nfd(zov::text::fromCodePoint(from)));
        ASSERT_GT(decomposed.size(), 1u) << std::hex << static_cast<unsigned>(from);
        EXPECT_EQ(decomposed[0], to) << std::hex << static_cast<unsigned>(from);
    }
    EXPECT_EQ(lo, 0xCCu);
    EXPECT_EQ(hi, 0x1EF9u);
    const std::u32string kept =
        U"\u00C0\u00C1\u00C2\u00C3\u00C4\u00C5\u00C7\u00C8\u00C9\u00CA\u00CB\u00CD\u00CE\u00CF\u00D1\u00D3\u00D4"
        U"\u00D5\u00D6\u00D9\u00DA\u00DB\u00DC";
    ASSERT_EQ(kept.size(), 23u);
    for (char32_t c : kept) {
        EXPECT_EQ(folds.count(c), 0u) << std::hex << static_cast<unsigned>(c);
        EXPECT_EQ(folds.count(c + 0x20), 0u) << std::hex << static_cast<unsigned>(c + 0x20);
    }
    for (char32_t c : {0xC6, 0xD8, 0x110, 0x141, 0x152, 0xDF}) EXPECT_EQ(folds.count(c), 0u) << std::hex << static_cast<unsigned>(c);
    for (auto [from, to] : {std::pair<char32_t, char32_t>{0x101, U'a'}, {0x151, U'o'}, {0x15F, U's'}, {0x1CE, U'a'},
                            {0x1E69, U's'}, {0x1EF9, U'y'}, {0xCC, U'I'}, {0xFF, U'y'}})
        EXPECT_EQ(folds.at(from), to) << std::hex << static_cast<unsigned>(from);
}

TEST(TivraCharTables, FirstUseFromManyThreadsAgrees) {
    const std::string text = "Caf\u0113 \u03B1\u00B2 $5M, call +1 415 555 0123 or mail a.b@example.co.uk \u2605\u2605\u2606";
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] { results[t] = TivraTextNormalizer::normalize(text); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, results[0]);
    EXPECT_EQ(results[0],
              "Cafe alpha squared 5 million dollars, call plus one, four one five, five five five, zero one two "
              "three or mail a dot b at example dot co dot U-K 2 out of 3 stars");
}

}  // namespace
}  // namespace zov::speech
