#include "speech/tts/frontend/phoneme_chunker.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "platform/text/text.hpp"
#include "tests/speech/audio/fixtures.hpp"
#include "tests/temp_folder.hpp"

namespace zov::speech {
namespace {

using Pieces = std::vector<std::string>;

Pieces chunk(const std::string& s, std::ptrdiff_t max, bool scalars = true) {
    return PhonemeChunker::chunk(s, max, PhonemeChunker::defaultBoundaryPunctuation(), scalars);
}

TEST(PhonemeChunker, CutsAfterWhitespaceOrPunctuationElseHard) {
    struct Case { std::string text; std::ptrdiff_t max; Pieces pieces; };
    const Case cases[] = {
        {"", 4, {}},
        {"   \n ", 4, {}},
        {"  ab ", 10, {"ab"}},
        {"abc def", 4, {"abc", "def"}},
        {"abcdefgh", 3, {"abc", "def", "gh"}},
        {"ab,cd", 4, {"ab,", "cd"}},
        {",abcd", 4, {",abc", "d"}},
        {"  abcde fg", 4, {"abcd", "e fg"}},
        {"a\u2026bcdef", 4, {"a\u2026", "bcde", "f"}},
        {"abcdef", 0, {"abcdef"}},
    };
    for (const Case& c : cases) EXPECT_EQ(chunk(c.text, c.max), c.pieces) << c.text;
    // Without boundary characters only whitespace cuts.
    EXPECT_EQ(PhonemeChunker::chunk("ab,cd", 4, {}, true), (Pieces{"ab,c", "d"}));
}

TEST(PhonemeChunker, CountsScalarsOrUserPerceivedCharacters) {
    const std::string accented = "e\u0301";  // two scalars, one character
    EXPECT_EQ(chunk(accented + accented + accented, 3, false), Pieces{accented + accented + accented});
    EXPECT_EQ(chunk(accented + accented + accented, 3, true), (Pieces{accented + "e", "\u0301" + accented}));
    // Bad bytes are read as U+FFFD, never dropped.
    EXPECT_EQ(chunk("a\xff" "b", 10), Pieces{"a\uFFFD" "b"});
}

// Long IPA from espeak-ng, cut at the synthesis limit of 510 scalars.
TEST(PhonemeChunker, LongEspeakIpaLosesOnlyWhitespace) {
    std::string sentence = "The quick brown fox jumps over the lazy dog, while seven wizards quietly judge the boxing match. ";
    std::string input;
    for (int i = 0; i < 30; ++i) input += sentence;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((test_support::espeakNg() + " -q --ipa -v en-us \"" + input + "\" 2>/dev/null").c_str(), "r"), pclose);
    std::string ipa;
    std::array<char, 4096> buf{};
    while (pipe && fgets(buf.data(), buf.size(), pipe.get())) ipa += buf.data();
    if (!zov::test::commandExists("espeak-ng")) GTEST_SKIP() << "espeak-ng is not installed";
    ASSERT_GE(text::codePointCount(ipa), 1100u) << "espeak-ng gave no IPA";
    const Pieces pieces = chunk(ipa, 510);
    ASSERT_GT(pieces.size(), 1u);
    std::u32string joined, original;
    for (const auto& p : pieces) {
        EXPECT_LE(text::codePointCount(p), 510u);
        EXPECT_EQ(text::trim(p), p);
        for (char32_t c : text::toUtf32(p)) if (!text::isWhitespace(c)) joined += c;
    }
    for (char32_t c : text::toUtf32(ipa)) if (!text::isWhitespace(c)) original += c;
    EXPECT_EQ(joined, original);
}

}  // namespace
}  // namespace zov::speech
