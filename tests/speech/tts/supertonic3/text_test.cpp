// The Supertonic-3 text stages: chunking by paragraph, sentence, comma and
// word; normalisation and tagging; ids and masks.
#include "speech/tts/supertonic3/text.hpp"

#include <gtest/gtest.h>

#include "platform/text/text.hpp"
#include "speech/tts/supertonic3/constants.hpp"
#include "tests/speech/tts/supertonic3/fixtures.hpp"
#include "tests/temp_folder.hpp"

namespace zov::speech {
namespace {

using Chunks = std::vector<std::string>;
using Kind = Supertonic3Error::Kind;

TEST(Supertonic3TextChunker, CutsAtTheStrongestBoundaryThatFits) {
    const std::string seventyThree = "One two three four five six seven. Eight nine ten eleven twelve thirteen.";
    ASSERT_EQ(text::graphemeCount(seventyThree), 73u);
    struct Case {
        std::string text;
        int maxLen;
        Chunks expected;
    };
    const std::vector<Case> cases = {
        {"", 70, {}},
        {" \n\t ", 70, {}},
        {"  Short. Two sentences!  ", 70, {"Short. Two sentences!"}},
        {"A\n\nB", 70, {"A", "B"}},
        {"A\n  \nB", 70, {"A", "B"}},
        {"A\nB", 70, {"A\nB"}},
        {seventyThree, 70, {"One two three four five six seven.", "Eight nine ten eleven twelve thirteen."}},
        {"Dr. Smith arrived. He sat down.", 20, {"Dr. Smith arrived.", "He sat down."}},
        {"It costs 5 vs. 6 today. Fine.", 25, {"It costs 5 vs. 6 today.", "Fine."}},
        // Comma pieces, then words; the comma at a seam is lost.
        {"alpha beta gamma, delta epsilon zeta, eta theta", 30, {"alpha beta gamma", "delta epsilon zeta, eta theta"}},
        {"one two three four five six seven eight", 15, {"one two three", "four five six", "seven eight"}},
        {"tiny supercalifragilistic end", 10, {"tiny", "supercalifragilistic", "end"}},
        // Korean syllables count as one character each.
        {"\uD55C\uAD6D\uC5B4 \uD14D\uC2A4\uD2B8", 4, {"\uD55C\uAD6D\uC5B4", "\uD14D\uC2A4\uD2B8"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Supertonic3TextChunker::chunk(c.text, c.maxLen), c.expected) << c.text;
}

TEST(Supertonic3TextChunker, SplitsAChunkWhoseProcessedFormPassesTheTokenLimit) {
    // 50 Hangul syllables decompose to 100+ scalars; with tags past 128.
    std::string korean;
    for (int w = 0; w < 10; ++w) korean += std::string(w ? " " : "") + "\uD55C\uAD6D\uC5B4\uC785\uB2C8";
    ASSERT_GT(text::codePointCount(Supertonic3UnicodeProcessor::preprocess(korean, "ko")), 128u);
    const auto pieces = Supertonic3TextChunker::fitProcessedLength(korean, "ko", 128);
    ASSERT_GT(pieces.size(), 1u);
    std::string joined;
    for (const auto& p : pieces) {
        EXPECT_LE(text::codePointCount(Supertonic3UnicodeProcessor::preprocess(p, "ko")), 128u) << p;
        joined += (joined.empty() ? "" : " ") + p;
    }
    EXPECT_EQ(joined, korean);
    // A word too long on its own is cut between characters; a chunk that fits is unchanged.
    const std::string word(200, 'a');
    const auto cut = Supertonic3TextChunker::fitProcessedLength(word, "en", 128);
    std::string rejoined;
    for (const auto& p : cut) rejoined += p;
    EXPECT_EQ(rejoined, word);
    EXPECT_EQ(Supertonic3TextChunker::fitProcessedLength("Hello world", "en", 128), Chunks{"Hello world"});
}

TEST(Supertonic3UnicodeProcessor, NormalisesAndTags) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Hello world", "<en>Hello world.</en>"},
        {"Wait!", "<en>Wait!</en>"},
        {"a \u2014 b", "<en>a - b.</en>"},
        {"I love it \U0001F600!", "<en>I love it!</en>"},
        {"I love it \U0001F600 !", "<en>I love it !</en>"},
        {"", "<en></en>"},
        {"Mail me@home, e.g., now", "<en>Mail me at home, for example, now.</en>"},
        {"\u201CQuoted\u201D [x] a/b #1 \u00A9 \u2665", "<en>\"Quoted\" x a b 1.</en>"},
        {"It''s ``fine``", "<en>It's'fine'</en>"},  // the repair before an apostrophe takes the space
        {"spaced , out ?", "<en>spaced, out?</en>"},
        {"\uFB01ne", "<en>fine.</en>"},  // compatibility decomposition
        {"Done\u3002", "<en>Done\u3002</en>"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess(in, "en"), out) << in;
}

TEST(Supertonic3UnicodeProcessor, EncodesIdsAndMaskOrRefusesTheLanguage) {
    const Supertonic3UnicodeProcessor processor({0, 1, 2});  // a table that ends early
    const auto e = processor.encode({"ab"}, {"en"});
    ASSERT_EQ(e.ids.size(), 1u);
    ASSERT_EQ(e.ids[0].size(), 128u);
    const std::size_t n = text::codePointCount("<en>ab.</en>");
    for (std::size_t i = 0; i < 128; ++i) {
        EXPECT_EQ(e.ids[0][i], i < n ? -1 : 0) << i;
        EXPECT_EQ(e.mask[0][0][i], i < n ? 1.0f : 0.0f) << i;
    }
    const auto& table = test::supertonic3::indexer();
    const Supertonic3UnicodeProcessor full(table);
    const auto ids = full.encode({"Hi"}, {"ko"}).ids[0];
    const std::u32string scalars = text::toUtf32("<ko>Hi.</ko>");
    for (std::size_t i = 0; i < scalars.size(); ++i) EXPECT_EQ(ids[i], table[scalars[i]]);
    // Scalars past 128 are dropped.
    const auto longMask = full.encode({std::string(300, 'x')}, {"en"}).mask[0][0];
    EXPECT_EQ(std::count(longMask.begin(), longMask.end(), 1.0f), 128);

    for (const std::string code : {"zh", "EN", ""}) {
        std::string message;
        EXPECT_EQ(test::supertonic3::errorOf([&] { full.encode({"Hi"}, {code}); }, &message), Kind::unsupportedLanguage);
        EXPECT_EQ(message, "Supertonic3 unsupported language '" + code +
                               "'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, hr, hu, id, it, "
                               "lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na");
    }
    EXPECT_EQ(Supertonic3UnicodeProcessor::mask({0, 2, 9}, 3),
              (std::vector<std::vector<std::vector<float>>>{{{0, 0, 0}}, {{1, 1, 0}}, {{1, 1, 1}}}));
}

TEST(Supertonic3UnicodeProcessor, ReadsTheIndexerOrNamesWhatIsWrong) {
    const test_support::TempFolder folder;
    const auto read = [&](const std::string& content) {
        return Supertonic3UnicodeProcessor::readIndexer(folder.write("unicode_indexer.json", content));
    };
    EXPECT_EQ(read("[3, -1, 9223372036854775807]"), (std::vector<std::int64_t>{3, -1, 9223372036854775807}));
    const std::pair<std::string, std::string> bad[] = {
        {"", "cannot be read: "},
        {"[1, 2", "cannot be read: "},
        {R"({"a": 1})", "expected an array of integers, found object"},
        {"[]", "holds no ids"},
        {"[1, 2.5]", "expected an array of 64-bit integers, found number"},
        {"[1, \"2\"]", "expected an array of 64-bit integers, found string"},
        {"[9223372036854775808]", "expected an array of 64-bit integers, found a larger integer"},
    };
    for (const auto& [content, what] : bad) {
        std::string message;
        EXPECT_EQ(test::supertonic3::errorOf([&] { read(content); }, &message), Kind::unicodeIndexerLoadFailed)
            << content;
        EXPECT_EQ(message.rfind("Supertonic3 unicode_indexer.json load failed: unicode_indexer.json " + what, 0), 0u)
            << message;
    }
}

}  // namespace
}  // namespace zov::speech
