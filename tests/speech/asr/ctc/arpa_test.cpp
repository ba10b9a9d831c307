// Reading ARPA files and scoring words with them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "platform/base/util.hpp"
#include "platform/log/log.hpp"
#include "speech/asr/ctc/arpa.hpp"
#include "tests/speech/asr/ctc/helpers.hpp"

namespace zov::speech {
namespace {

using testing_ctc::Scratch;
constexpr float k = ARPALanguageModel::log10ToNat;

TEST(ARPALanguageModel, EdgeLinesOfTheFile) {
    Scratch dir;
    // Bytes 0xC3 0x28 are not UTF-8: that line alone is skipped.
    const std::string text =
        "\\data\\\r\n"
        "ngram 1=5\n"
        "ngram 2=3\n"
        "\n"
        "\\1-grams:\n"
        "-1.0\thello\t-0.5\n"
        "-2.0\tworld\n"
        "  -0.25   spaced  \t  nonsense \r\n"
        "-3.0\tbad\xC3\x28word\t-0.1\n"
        "-1.5\tafter\n"
        "oops\tnot-a-number\n"
        "-9.0\n"
        "-1.25\thello\t-0.75\n"
        "\\2-grams:\n"
        "-0.5\thello world\t-0.2\n"
        "-0.7\thello\tafter\n"
        "-0.9\tworld\n"
        "\\3-grams:\n"
        "-0.1\thello world after\n"
        "\\end\\\n"
        "-0.1\tlate\n";
    const auto path = dir.write("lm.arpa", text);

    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    const auto lm = ARPALanguageModel::load(path);

    const std::map<std::string, ARPALanguageModel::Entry> unigrams = {
        {"hello", {-1.25f * k, -0.75f * k}},  // the later line replaces the earlier one
        {"world", {-2.0f * k, 0}},
        {"spaced", {-0.25f * k, 0}},          // a third field that is no number: no back-off
        {"after", {-1.5f * k, 0}},
    };
    using Ordered = std::map<std::string, ARPALanguageModel::Entry>;
    EXPECT_EQ(Ordered(lm.unigrams.begin(), lm.unigrams.end()), unigrams);
    ASSERT_EQ(lm.bigrams.size(), 1u);
    const auto& hello = lm.bigrams.at("hello");
    ASSERT_EQ(hello.size(), 2u);
    EXPECT_EQ(hello.at("world"), (ARPALanguageModel::Entry{-0.5f * k, -0.2f * k}));
    EXPECT_EQ(hello.at("after"), (ARPALanguageModel::Entry{-0.7f * k, 0}));

    EXPECT_EQ(sink->matching("Skipping malformed ARPA line: oops\tnot-a-number").size(), 1u);
    EXPECT_EQ(sink->matching("Skipping malformed ARPA line: -3.0\tbad").size(), 1u);
}

TEST(ARPALanguageModel, AFileOfSeveralReadsLosesNoLineAtTheSeams) {
    Scratch dir;
    // About 330 KiB: lines cross every 64 KiB seam; one word is longer than a
    // whole read, and the last line has no line feed.
    const std::string longWord(70000, 'x');
    std::string text = "\\data\\\nngram 1=6002\nngram 2=3000\n\n\\1-grams:\n";
    std::map<std::string, ARPALanguageModel::Entry> unigrams;
    auto unigram = [&](const std::string& word, int i) {
        const std::string p = "-" + std::to_string(i % 97) + ".25", b = "-0." + std::to_string(i % 9);
        text += p + "\t" + word + "\t" + b + (i % 5 == 0 ? "\r\n" : "\n");
        unigrams[word] = {std::stof(p) * k, std::stof(b) * k};
    };
    for (int i = 0; i < 3000; ++i) unigram("w\xC3\xA9rd" + std::to_string(i), i);
    unigram(longWord, 7);
    for (int i = 3000; i < 6001; ++i) unigram("w\xC3\xA9rd" + std::to_string(i), i);
    text += "\n\\2-grams:\n";
    for (int i = 0; i < 3000; ++i)
        text += "-0." + std::to_string(i % 10) + "\tw\xC3\xA9rd" + std::to_string(i) + " w\xC3\xA9rd" + std::to_string(i + 1) + "\n";
    text += "-0.5\tw\xC3\xA9rd1 " + longWord;  // no line feed
    ASSERT_GT(text.size(), 5u * 65536);
    const auto lm = ARPALanguageModel::load(dir.write("large.arpa", text));

    ASSERT_EQ(lm.unigrams.size(), unigrams.size());
    for (const auto& [word, entry] : unigrams) EXPECT_EQ(lm.unigrams.at(word), entry) << word.substr(0, 20);
    ASSERT_EQ(lm.bigrams.size(), 3000u);
    for (int i = 0; i < 3000; ++i) {
        const auto& next = lm.bigrams.at("w\xC3\xA9rd" + std::to_string(i));
        EXPECT_EQ(next.at("w\xC3\xA9rd" + std::to_string(i + 1)).logProb, std::stof("-0." + std::to_string(i % 10)) * k);
    }
    EXPECT_EQ(lm.bigrams.at("w\xC3\xA9rd1").at(longWord).logProb, -0.5f * k);
}

TEST(ARPALanguageModel, Scores) {
    ARPALanguageModel lm;
    lm.unigrams["known"] = {-0.5f, -0.5f};
    lm.unigrams["word"] = {-2.0f, 0};
    lm.bigrams["known"]["word"] = {-0.25f, -9};
    struct Case {
        const char* word;
        std::optional<std::string> prev;
        float expected;
    };
    const std::vector<Case> cases = {
        {"unknown", std::nullopt, -23.026f},
        {"unknown", "known", -23.526f},
        {"word", "known", -0.25f},      // the bigram alone, no back-off added
        {"word", std::nullopt, -2.0f},
        {"known", "stranger", -0.5f},   // an unknown history adds nothing
        {"known", "known", -1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_FLOAT_EQ(lm.score(c.word, c.prev), c.expected);
    }
}

TEST(ARPALanguageModel, MissingFileCannotBeOpened) {
    try {
        ARPALanguageModel::load("/nonexistent/zov/lm.arpa");
        FAIL() << "no error";
    } catch (const ARPAError& e) {
        EXPECT_EQ(e.kind(), ARPAError::Case::cannotOpen);
        EXPECT_STREQ(e.what(), "Cannot open ARPA file: /nonexistent/zov/lm.arpa");
    }
}

TEST(ARPALanguageModel, ReadsWhatABigramToolkitWritesAsAnIndependentReaderDoes) {
    Scratch dir;
    const auto arpa = testing_ctc::buildBigramModel(dir);
    const auto lm = ARPALanguageModel::load(arpa);
    const std::string listing = testing_ctc::capture(testing_ctc::referenceCommand("arpa", arpa));
    std::size_t checked = 0, bigramsChecked = 0;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const auto a = line.find('\t'), b = line.find('\t', a + 1);
        const std::string prev = line.substr(0, a), word = line.substr(a + 1, b - a - 1);
        const double expected = std::stod(line.substr(b + 1));
        const auto got = lm.score(word, prev.empty() ? std::nullopt : std::optional<std::string>(prev));
        EXPECT_NEAR(got, expected, 1e-5) << prev << " " << word;
        ++checked;
        if (!prev.empty() && lm.bigrams.contains(prev) && lm.bigrams.at(prev).contains(word)) ++bigramsChecked;
    }
    EXPECT_GT(checked, 100u);
    std::size_t stored = 0;
    for (const auto& [_, m] : lm.bigrams) stored += m.size();
    EXPECT_GE(bigramsChecked, stored);  // every stored bigram was compared
}

}  // namespace
}  // namespace zov::speech
