#include "speech/tts/frontend/ssml_processor.hpp"

#include <gtest/gtest.h>

namespace zov::speech {
namespace {

using Tokens = std::vector<std::string>;

TEST(SSMLProcessor, ElementsAreRenderedAndOtherMarkupStays) {
    const std::pair<const char*, const char*> cases[] = {
        {"Hello world", "Hello world"},
        {"a < b", "a < b"},
        {"<sub alias='World Wide Web'>WWW</sub> rocks", "World Wide Web rocks"},
        {"<sub alias=\"O'Brien\">OB</sub>", "O'Brien"},
        {"<SUB ALIAS='Doctor'>Dr</SUB>", "Doctor"},
        {"Call <say-as interpret-as='telephone'>555-0100</say-as>", "Call five five five zero one zero zero"},
        {"<say-as interpret-as='date' format='dmy'>25/12/2024</say-as>", "twenty-fifth December twenty twenty-four"},
        {"<speak>Hi <break time='1s'/> <prosody rate='slow'><sub alias='there'>th</sub></prosody></speak>",
         "<speak>Hi <break time='1s'/> <prosody rate='slow'>there</prosody></speak>"},
        {"<sub foo='x'>y</sub>", "<sub foo='x'>y</sub>"},
        {"<sub>y</sub>", "<sub>y</sub>"},
        {"<speak>Hello</speak>", "<speak>Hello</speak>"},
        {"<phoneme ph='x'/>", "<phoneme ph='x'/>"},
        {"<sub alias='a'>x</phoneme>", "<sub alias='a'>x</phoneme>"},
        {"<sub alias='a'>unclosed", "<sub alias='a'>unclosed"},
        {"<sub alias='a'><b>x</b></sub>", "<sub alias='a'><b>x</b></sub>"},
        {"<say-as>7</say-as>", "<say-as>7</say-as>"},
    };
    for (const auto& [in, out] : cases) {
        const auto r = SSMLProcessor::process(in);
        EXPECT_EQ(r.text, out) << in;
        EXPECT_TRUE(r.phoneticOverrides.empty()) << in;
    }
}

TEST(SSMLProcessor, PhonemeElementsGiveOverrides) {
    const auto r = SSMLProcessor::process("I say <phoneme alphabet='ipa' ph='t ə m eɪ t oʊ'>tomato</phoneme>.");
    EXPECT_EQ(r.text, "I say tomato.");
    ASSERT_EQ(r.phoneticOverrides.size(), 1u);
    const auto& o = r.phoneticOverrides[0];
    EXPECT_EQ(o.wordIndex, 2);
    EXPECT_EQ(o.tokens, (Tokens{"t", "ə", "m", "eɪ", "t", "oʊ"}));
    EXPECT_EQ(o.scalarTokens, (Tokens{"t", " ", "ə", " ", "m", " ", "e", "ɪ", " ", "t", " ", "o", "ʊ"}));
    EXPECT_EQ(o.raw, "t ə m eɪ t oʊ");
    EXPECT_EQ(o.word, "tomato");

    // Earlier elements' markup is counted as words (the text before is still the input).
    const auto two = SSMLProcessor::process("<phoneme ph='a'>x</phoneme> <PHONEME PH='b'>y</PHONEME>");
    EXPECT_EQ(two.text, "x y");
    ASSERT_EQ(two.phoneticOverrides.size(), 2u);
    EXPECT_EQ(two.phoneticOverrides[0].wordIndex, 0);
    EXPECT_EQ(two.phoneticOverrides[0].raw, "a");
    EXPECT_EQ(two.phoneticOverrides[1].wordIndex, 5);

    const auto glued = SSMLProcessor::process("re<phoneme ph='x'>do</phoneme>");
    EXPECT_EQ(glued.text, "redo");
    EXPECT_EQ(glued.phoneticOverrides.at(0).wordIndex, 0);

    const auto empty = SSMLProcessor::process("<phoneme ph=''> w </phoneme>");
    EXPECT_EQ(empty.phoneticOverrides.at(0).tokens, Tokens{""});
    EXPECT_TRUE(empty.phoneticOverrides.at(0).scalarTokens.empty());
    EXPECT_EQ(empty.phoneticOverrides.at(0).word, "w");
}

TEST(SSMLProcessor, WordCounting) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {"I say ", 2}, {"re", 0}, {"don't stop ", 2}, {"# 3 * ", 3}, {"😀 ok ", 2}, {"½ x ", 2}, {"... ", 0}};
    for (const auto& [text, words] : cases)
        EXPECT_EQ(SSMLProcessor::countWordsBeforeIndex(text, std::string(text).size()), words) << text;
    // Counting many indices in one pass agrees with counting each prefix on its own,
    // also for indices inside a character.
    const std::string mixed = "ab e\u0301t\r\nx 👩\u200d💻 don't 3\u0663 ";
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i <= mixed.size(); ++i)
        if (i == mixed.size() || (static_cast<unsigned char>(mixed[i]) & 0xC0) != 0x80) indices.push_back(i);
    const auto batched = SSMLProcessor::countWordsBeforeIndices(mixed, indices);
    for (std::size_t k = 0; k < indices.size(); ++k) {
        const std::string prefix = mixed.substr(0, indices[k]);
        EXPECT_EQ(batched[k], SSMLProcessor::countWordsBeforeIndex(prefix, prefix.size())) << indices[k];
    }
    EXPECT_EQ(SSMLProcessor::tokenizePhonemes("  ab  cd "), (Tokens{"ab", "cd"}));
    EXPECT_EQ(SSMLProcessor::tokenizePhonemes("\tabc"), Tokens{"abc"});
}

}  // namespace
}  // namespace zov::speech
