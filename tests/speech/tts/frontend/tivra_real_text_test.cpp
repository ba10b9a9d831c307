// The normaliser against real text: a system word list and real addresses.
#include "speech/tts/frontend/tivra_char_tables.hpp"
#include "speech/tts/frontend/tivra_scalar.hpp"
#include "speech/tts/frontend/tivra_text_normalizer.hpp"
#include "speech/tts/frontend/tivra_text_rewriter.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace zov::speech {
namespace {

constexpr const char* kTivraRealTextWords = "/usr/share/dict/words";

TEST(TivraRealText, DictionaryWordsComeBackUnchanged) {
    std::ifstream in(kTivraRealTextWords);
    if (!in) GTEST_SKIP() << kTivraRealTextWords << " is missing (package wamerican)";
    // Entries that are table abbreviations, or roman numerals read as stretched words.
    const std::map<std::string, std::string> changed = {
        {"Lt", "Lieutenant"}, {"Sgt", "Sergeant"}, {"iii", "i"},     {"viii", "vi"},     {"xiii", "xi"},
        {"xviii", "xvi"},     {"xxiii", "xxi"},    {"xxviii", "xxvi"}, {"xxxiii", "xxxi"}, {"xxxviii", "xxxvi"},
    };
    std::size_t plain = 0, accented = 0;
    std::string word;
    while (std::getline(in, word)) {
        const std::u32string scalars = TivraScalar::scalars(word);
        bool ascii = true;
        for (char32_t c : scalars) ascii = ascii && (TivraScalar::isAsciiLetter(c) || c == U'\'');
        std::string expected = word;
        if (auto hit = changed.find(word); hit != changed.end()) {
            expected = hit->second;
        } else if (!ascii) {
            // Accented entries change only where a letter folds.
            std::u32string folded = scalars;
            for (char32_t& c : folded)
                if (auto f = TivraCharTables::folds().find(c); f != TivraCharTables::folds().end()) c = f->second;
            expected = TivraScalar::utf8(folded);
            ++accented;
        } else {
            ++plain;
        }
        EXPECT_EQ(TivraTextNormalizer::normalize(word), expected) << word;
    }
    EXPECT_GT(plain, 50000u);
    EXPECT_GT(accented, 0u);
}

TEST(TivraRealText, AddressesAgainstTheDomainSnapshot) {
    struct {
        std::string input, expected;
    } cases[] = {
        {"www.debian.org", "W-W-W dot debian dot org"},
        {"bbc.co.uk", "bbc dot C-O dot U-K"},
        {"https://www.example.de/impressum", "H-T-T-P-S colon slash slash W-W-W dot example dot D-E slash impressum"},
        {"shop.london", "shop dot london"},
        {"nic.xn--p1ai", "nic dot X-N dash dash p 1 A-I"},
        {"mail.google.com.", "mail dot google dot com."},
        {"someone@example.travel", "someone at example dot travel"},
        {"info@b\u00FCcher.de", "info at b\u00FCcher dot D-E"},
        {"index.html", "index.html"},
        {"photo.jpeg", "photo.jpeg"},
        {"setup.exe", "setup.exe"},
        {"example.invalidtld", "example.invalidtld"},
    };
    for (const auto& c : cases) EXPECT_EQ(TivraTextNormalizer::normalize(c.input), c.expected) << c.input;

    for (auto label : {U"com", U"UK", U"xn--p1ai", U"XN--P1AI", U"Io", U"\u0131o"})
        EXPECT_TRUE(TivraTopLevelDomains::contains(label)) << TivraScalar::utf8(label);
    for (auto label : {U"html", U"", U"\u0440\u0444", U"x", U"c\u00F6m"})
        EXPECT_FALSE(TivraTopLevelDomains::contains(label)) << TivraScalar::utf8(label);
    for (auto domain : TivraTopLevelDomains::all()) {
        ASSERT_FALSE(domain.empty());
        for (char c : domain) ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') << domain;
    }
}

}  // namespace
}  // namespace zov::speech
