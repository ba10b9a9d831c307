#include "platform/text/last_graphemes.hpp"
#include "platform/text/text.hpp"

#include <gtest/gtest.h>

namespace t = zov::text;

namespace {

TEST(Utf, ConvertsAndValidates) {
    const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
    EXPECT_TRUE(t::isValidUtf8(s));
    EXPECT_EQ(t::toUtf32(s), (std::u32string{U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}));
    EXPECT_EQ(t::fromUtf32(t::toUtf32(s)), s);
    EXPECT_EQ(t::toUtf16(s).size(), 5u);
    EXPECT_EQ(t::fromUtf16(t::toUtf16(s)), s);
    EXPECT_EQ(t::codePointCount(s), 4u);
    EXPECT_EQ(t::fromCodePoint(U'\u20AC'), "\xE2\x82\xAC");

    for (std::string bad : {std::string("\xFF"), std::string("a\xC3"), std::string("\xED\xA0\x80"),
                            std::string("\xC0\xAF"), std::string("\xF4\x90\x80\x80")}) {
        EXPECT_FALSE(t::isValidUtf8(bad)) << bad;
        EXPECT_TRUE(t::isValidUtf8(t::sanitizeUtf8(bad)));
    }
    EXPECT_EQ(t::sanitizeUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(t::fromUtf16(std::u16string{u'x', char16_t(0xD800)}), "x\xEF\xBF\xBD");
    EXPECT_EQ(t::fromUtf32(std::u32string{char32_t(0x110000)}), "\xEF\xBF\xBD");
}

TEST(Graphemes, KeepClustersTogether) {
    // e + combining acute, flag (two regional indicators), family ZWJ sequence, CRLF.
    const std::string e = "e\xCC\x81";
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    const std::string s = e + flag + family + "\r\n" + "x";
    auto g = t::graphemes(s);
    ASSERT_EQ(g.size(), 5u);
    EXPECT_EQ(g[0], e);
    EXPECT_EQ(g[1], flag);
    EXPECT_EQ(g[2], family);
    EXPECT_EQ(g[3], "\r\n");
    EXPECT_EQ(t::graphemeCount(s), 5u);
    EXPECT_EQ(t::graphemeCount(""), 0u);
    auto r = t::graphemeRanges(s);
    EXPECT_EQ(r[1], (std::pair<std::size_t, std::size_t>{3, 11}));
    EXPECT_EQ(t::words("Hello, wide world! It's 42."),
              (std::vector<std::string>{"Hello", "wide", "world", "It's", "42"}));
}

// Walked back from the end, the last clusters are those a walk from the
// start finds: runs of flags (paired from the run's start), emoji sequences,
// combining marks, Hangul jamo, CRLF, in a long text.
TEST(Graphemes, TheLastOnesFromTheEndAsFromTheStart) {
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", ri = "\xF0\x9F\x87\xA9";
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    std::string longText;
    while (longText.size() < 12000) longText += "word caf\xC3\xA9 ";
    for (const std::string& s :
         {std::string(), std::string("x"), "ab" + ri + flag + flag, ri + flag + flag + "e\xCC\x81\xCC\xA7",
          family + "\r\n" + "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", longText + family + flag + "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"}) {
        const auto all = t::graphemeRanges(s);
        for (std::size_t n : {0, 1, 2, 3, 7}) {
            const auto want = std::vector<std::pair<std::size_t, std::size_t>>(
                all.end() - static_cast<std::ptrdiff_t>(std::min(n, all.size())), all.end());
            EXPECT_EQ(t::lastGraphemeRanges(s, n), want) << s.substr(s.size() > 40 ? s.size() - 40 : 0) << " " << n;
        }
    }
}

TEST(Case, UsesFullMappings) {
    EXPECT_EQ(t::toUpper("stra\xC3\x9F" "e"), "STRASSE");
    EXPECT_EQ(t::toLower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(t::toLower("\xC4\xB0"), "i\xCC\x87");  // İ -> i + combining dot in the root locale
    EXPECT_EQ(t::foldCase("Stra\xC3\x9F" "e"), "strasse");
    EXPECT_TRUE(t::equalsIgnoringCase("STRASSE", "stra\xC3\x9F" "e"));
    EXPECT_TRUE(t::equalsIgnoringCase("Caf\xC3\xA9", "CAFE\xCC\x81"));
    EXPECT_FALSE(t::equalsIgnoringCase("cafe", "caf\xC3\xA9"));
    EXPECT_EQ(t::capitalized("hello wORLD"), "Hello World");
}

TEST(Normalization, FormsAndEquivalence) {
    const std::string pre = "\xC3\xA9", dec = "e\xCC\x81";
    EXPECT_EQ(t::nfc(dec), pre);
    EXPECT_EQ(t::nfd(pre), dec);
    EXPECT_EQ(t::nfkc("\xEF\xAC\x81"), "fi");        // ﬁ ligature
    EXPECT_EQ(t::nfkd("\xC2\xBD"), "1\xE2\x81\x84" "2");  // ½
    EXPECT_EQ(t::nfc("\xEF\xAC\x81"), "\xEF\xAC\x81");
    EXPECT_TRUE(t::canonicallyEquivalent(pre, dec));
    EXPECT_FALSE(t::canonicallyEquivalent("\xEF\xAC\x81", "fi"));  // only compatibility-equivalent
    EXPECT_TRUE(t::isNormalized(pre, t::NormalizationForm::NFC));
    EXPECT_FALSE(t::isNormalized(dec, t::NormalizationForm::NFC));
}

TEST(Properties, ClassifyCodePoints) {
    struct Case { char32_t c; bool letter, digit, punct, space, symbol, alnum; };
    const Case cases[] = {
        {U'a', true, false, false, false, false, true},
        {U'\u0416', true, false, false, false, false, true},   // Ж
        {U'7', false, true, false, false, false, true},
        {U'\u0663', false, true, false, false, false, true},   // Arabic-Indic 3
        {U'\u00BD', false, false, false, false, false, true},  // ½ is a number, not a digit
        {U',', false, false, true, false, false, false},
        {U'\u201C', false, false, true, false, false, false},  // “
        {U' ', false, false, false, true, false, false},
        {U'\u00A0', false, false, false, true, false, false},
        {U'\n', false, false, false, true, false, false},
        {U'$', false, false, false, false, true, false},
        {U'+', false, false, false, false, true, false},
        {U'\U0001F600', false, false, false, false, true, false},
        {U'\u0301', false, false, false, false, false, true},  // combining mark
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.c));
        EXPECT_EQ(t::isLetter(c.c), c.letter);
        EXPECT_EQ(t::isDigit(c.c), c.digit);
        EXPECT_EQ(t::isPunctuation(c.c), c.punct);
        EXPECT_EQ(t::isWhitespace(c.c), c.space);
        EXPECT_EQ(t::isSymbol(c.c), c.symbol);
        EXPECT_EQ(t::isAlphanumeric(c.c), c.alnum);
    }
    EXPECT_EQ(t::category(U'A'), t::Category::UppercaseLetter);
    EXPECT_EQ(t::category(U'-'), t::Category::DashPunctuation);
    EXPECT_EQ(t::category(U'\u20AC'), t::Category::CurrencySymbol);
    EXPECT_EQ(t::digitValue(U'\u0663'), 3);
    EXPECT_EQ(t::digitValue(U'x'), std::nullopt);
    EXPECT_TRUE(t::isNewline(U'\u2028'));
    EXPECT_FALSE(t::isNewline(U' '));
    EXPECT_TRUE(t::isUppercase(U'\u00C9'));
    EXPECT_TRUE(t::isEmoji(U'\U0001F600'));
    EXPECT_FALSE(t::isEmoji(U'a'));
    EXPECT_TRUE(t::allOf("123", t::isDigit));
    EXPECT_FALSE(t::allOf("", t::isDigit));
    EXPECT_TRUE(t::anyOf("ab1", t::isDigit));
    EXPECT_EQ(t::trim("\xC2\xA0 \n hi there \t\xE2\x80\xA8"), "hi there");
    EXPECT_EQ(t::trim(" \n "), "");
}

TEST(Regex, FindsMatchesWithByteRanges) {
    t::Regex re("(\\p{L}+)-(\\d+)?");
    const std::string s = "\xC3\xA9t\xC3\xA9-12 and caf\xC3\xA9-";  // été-12 and café-
    auto all = re.findAll(s);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].range(), (t::TextRange{0, 8}));
    EXPECT_EQ(all[0].group(1), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(all[0].groups[2], (t::TextRange{6, 8}));
    EXPECT_EQ(all[1].text(), "caf\xC3\xA9-");
    EXPECT_EQ(all[1].range().begin, 13u);
    EXPECT_FALSE(all[1].matched(2));
    EXPECT_EQ(all[1].groupCount(), 2u);
    EXPECT_EQ(re.captureGroupCount(), 2u);
    EXPECT_EQ(re.count(s), 2u);

    auto next = re.firstMatch(s, 1);  // inside "é": the search starts at the next character
    ASSERT_TRUE(next);
    EXPECT_EQ(next->range().begin, 2u);
    EXPECT_EQ(re.firstMatch(s, 9)->range().begin, 13u);
    EXPECT_FALSE(re.firstMatch(s, s.size() + 1));

    // Offsets stay those of the caller's bytes around invalid UTF-8 and astral characters.
    t::Regex word("\\w+");
    auto w = word.findAll("\xFF\xF0\x9F\x98\x80 ab");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].range(), (t::TextRange{6, 8}));
}

TEST(Regex, OptionsAndNamedGroups) {
    EXPECT_TRUE(t::Regex("HELLO", {.caseInsensitive = true}).contains("say hello"));
    EXPECT_FALSE(t::Regex("HELLO").contains("say hello"));
    EXPECT_EQ(t::Regex("^x", {.multiline = true}).count("x\nx"), 2u);
    EXPECT_EQ(t::Regex("^x").count("x\nx"), 1u);
    EXPECT_TRUE(t::Regex("a.b", {.dotMatchesNewlines = true}).contains("a\nb"));
    EXPECT_TRUE(t::Regex("a.b", {.literal = true}).contains("xa.b"));
    EXPECT_FALSE(t::Regex("a.b", {.literal = true}).contains("axb"));
    EXPECT_TRUE(t::Regex("a b # comment", {.allowComments = true}).fullMatch("ab"));
    EXPECT_TRUE(t::Regex("\\d+").fullMatch("123"));
    EXPECT_FALSE(t::Regex("\\d+").fullMatch("123a"));

    t::Regex re("(?<h>\\d\\d):(?<m>\\d\\d)(?:[(?<x>])?");
    auto m = re.firstMatch("at 10:45");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->named("h"), "10");
    EXPECT_EQ(m->named("m"), "45");
    EXPECT_EQ(m->namedRange("m"), (t::TextRange{6, 8}));
    EXPECT_EQ(m->named("x"), std::nullopt);
    EXPECT_EQ(re.replaceAll("10:45 and 09:30", "${m}m past ${h}"), "45m past 10 and 30m past 09");
}

TEST(Regex, ReplaceAndSplit) {
    t::Regex re("(\\w+)@(\\w+)");
    EXPECT_EQ(re.replaceAll("a@b, c@d", "$2 at $1"), "b at a, d at c");
    EXPECT_EQ(re.replaceFirst("a@b, c@d", "X"), "X, c@d");
    EXPECT_EQ(re.replaceAll("nothing", "X"), "nothing");
    EXPECT_EQ(re.replaceAll("a@b", t::Regex::escapeTemplate("$1\\")), "$1\\");
    EXPECT_EQ(re.replaceAll("x a@b y", [](const t::RegexMatch& m) { return t::toUpper(m.text()); }), "x A@B y");
    EXPECT_EQ(t::Regex("\\d").replaceAll("\xC3\xA9" "1\xC3\xA9", "#"), "\xC3\xA9#\xC3\xA9");
    EXPECT_THROW(re.replaceAll("a@b", "$9"), t::RegexError);

    EXPECT_EQ(t::Regex(",\\s*").split("a, b,,c"), (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_EQ(t::Regex(",").split(",a,"), (std::vector<std::string>{"", "a", ""}));
    EXPECT_EQ(t::Regex(",").split(""), (std::vector<std::string>{""}));

    const std::string tricky = "a.b*c (d) [e] $f ^g {h} |i| \\j #k ~l";
    t::Regex lit(t::Regex::escapePattern(tricky), {.allowComments = true});
    EXPECT_TRUE(lit.fullMatch(tricky));
}

TEST(Regex, BadPatternThrowsZovError) {
    for (const char* bad : {"(", "[a-", "a{2,1}", "*", "(?<n>a)(?<n>b)"}) {
        try {
            t::Regex re(bad);
            ADD_FAILURE() << bad;
        } catch (const zov::Error& e) {
            EXPECT_NE(std::string(e.what()).find("invalid regular expression"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(t::Regex("\xFF"), t::RegexError);
}

TEST(Regex, CopiesShareTheCompiledPattern) {
    t::Regex a("\\d+");
    t::Regex b = a;
    EXPECT_EQ(b.pattern(), "\\d+");
    EXPECT_EQ(b.count("1 22 333"), 3u);
}

}  // namespace
