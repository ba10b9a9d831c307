#include <gtest/gtest.h>

#include "speech/tts/neutts/constants.hpp"
#include "speech/tts/neutts/prompt.hpp"
#include "tests/speech/tts/frontend/test_files.hpp"
#include "tests/speech/tts/neutts/fixtures.hpp"

namespace zov::speech {
namespace {

namespace fx = zov::test::neutts;
using Ids = std::vector<std::int64_t>;

class NeuTtsPromptTest : public ::testing::Test {
protected:
    NeuTtsBpeTokenizer tokenizer(const fx::TokenizerOptions& o = {}) {
        return NeuTtsBpeTokenizer(folder_.write("tokenizer.json", fx::tokenizerDoc(o).dump()));
    }
    static PromptError promptError(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const PromptError& e) {
            return e;
        }
        ADD_FAILURE() << "no PromptError";
        return PromptError::unknownSpeaker("");
    }
    test::ScratchFolder folder_{"neutts-prompt"};
};

TEST_F(NeuTtsPromptTest, LaysOutMarkersTextAndReferenceCodes) {
    const auto tok = tokenizer();
    const SpeakerReference emily{{11, 22, 33}, "Hi."};
    const Ids reference{1011, 1022, 1033};
    const auto prompt = [](Ids text, const Ids& codes) {
        Ids ids{300};
        ids.insert(ids.end(), text.begin(), text.end());
        ids.insert(ids.end(), {301, 302});
        ids.insert(ids.end(), codes.begin(), codes.end());
        return ids;
    };
    struct Case {
        std::string text, emotion;
        Ids expected;
    } cases[] = {
        // Neutral: transcript, space and text as one string.
        {"Hello there", "neutral", prompt({72, 105, 46, 32, 259, 264}, reference)},
        // Other emotions: two encodings around the marker, no space inserted.
        {"Hello there", "happy", prompt({72, 105, 46, fx::kHappy, 259, 264}, reference)},
        {"Hello there", "surprised", prompt({72, 105, 46, 315, 259, 264}, reference)},
        // Curly quotes become plain; compatibility forms fold (full-width H, the "ﬁ" ligature).
        {"\u2018\u201Cq\u201D\u2019 \uFF28\uFB01", "neutral", prompt({72, 105, 46, 32, 39, 34, 113, 34, 39, 32, 72, 102, 105}, reference)},
        // The empty text still carries the transcript and the voice.
        {"", "neutral", prompt({72, 105, 46, 32}, reference)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NeuTtsPrompt::buildIds(tok, c.text, emily, c.emotion), c.expected) << c.text << " " << c.emotion;

    const Ids generated{1005, 72, 66535, 1000, 1000 + 65536, 999, fx::kIds.end};
    EXPECT_EQ(NeuTtsPrompt::extractCodes(tok, generated), (Ids{5, 65535, 0}));
    EXPECT_TRUE(NeuTtsPrompt::extractCodes(tok, {72, fx::kIds.end}).empty());
}

TEST_F(NeuTtsPromptTest, ReportsTheFirstFailureInStepOrder) {
    const auto tok = tokenizer();
    const auto noHappy = tokenizer({.happy = false});
    const SpeakerReference emily{{11, 22, 33}, "Hi."};
    // Three markers, the four ids of "Hi. " and 761 codes fill the window exactly.
    const SpeakerReference full{std::vector<std::int64_t>(761, 5), "Hi."};
    const SpeakerReference over{std::vector<std::int64_t>(762, 5), "Hi."};
    EXPECT_EQ(NeuTtsPrompt::buildIds(tok, "", full, "neutral").size(), 768u);
    EXPECT_EQ(NeuTtsPrompt::buildIds(noHappy, "Hello there", emily, "neutral").size(), 12u);

    struct Case {
        const NeuTtsBpeTokenizer* tok;
        SpeakerReference ref;
        std::string emotion;
        PromptError::Kind kind;
        std::string message;
    } cases[] = {
        {&tok, emily, "Happy", PromptError::Kind::unknownEmotion,
         "Unknown emotion 'Happy'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised"},
        {&noHappy, over, "happy", PromptError::Kind::missingSpecialToken,
         "Special token <|HAPPY|> missing from tokenizer vocabulary"},
        {&tok, over, "neutral", PromptError::Kind::promptTooLong,
         "Prompt is 769 tokens; prefill window is 768. Use shorter text."},
    };
    for (const auto& c : cases) {
        const auto e = promptError([&] { NeuTtsPrompt::buildIds(*c.tok, "", c.ref, c.emotion); });
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_EQ(e.what(), c.message);
    }
    const auto tooLong = promptError([&] { NeuTtsPrompt::buildIds(tok, "", over, "neutral"); });
    EXPECT_EQ(tooLong.length(), 769);
    EXPECT_EQ(tooLong.limit(), 768);
    EXPECT_EQ(PromptError::unknownSpeaker("Emily").what(),
              std::string("Unknown speaker 'Emily'. Available: emily, paul, sophie, steven"));
}

TEST_F(NeuTtsPromptTest, SpeakerSamplesAreCheckedWhenRead) {
    const SpeakerReference ref{{0, 65535, 7}, "Caf\u00E9."};
    EXPECT_EQ(SpeakerReference::read(folder_.write("ok.json", ref.json())).codes, ref.codes);
    EXPECT_EQ(SpeakerReference::read(folder_.write("extra.json", R"({"text":"a","codes":[1],"lang":"en"})")).text, "a");
    const std::pair<std::string, std::string> bad[] = {
        {R"({"codes":[1,70000],"text":"a"})", "code 70000 outside 0 to 65535"},
        {R"({"codes":[-1],"text":"a"})", "code -1 outside 0 to 65535"},
        {R"({"codes":[1.5],"text":"a"})", "a code is not an integer"},
        {R"({"text":"a"})", "\"codes\" is not an array"},
        {R"({"codes":[]})", "\"text\" is not a string"},
    };
    for (const auto& [content, message] : bad) {
        try {
            SpeakerReference::read(folder_.write("bad.json", content));
            ADD_FAILURE() << content;
        } catch (const SpeakerSampleError& e) {
            EXPECT_EQ(e.what(), "Speaker sample bad.json: " + message);
        }
    }
}

}  // namespace
}  // namespace zov::speech
