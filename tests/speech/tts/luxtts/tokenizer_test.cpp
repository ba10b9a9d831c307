#include <gtest/gtest.h>

#include "platform/log/log.hpp"
#include "speech/tts/luxtts/errors.hpp"
#include "speech/tts/luxtts/tokenizer.hpp"
#include "tests/speech/tts/frontend/test_files.hpp"

namespace zov::speech {
namespace {

using Ids = std::vector<std::int64_t>;

TEST(LuxTtsErrorTest, EveryCaseDescribesItself) {
    const std::pair<LuxTtsError, std::string> cases[] = {
        {LuxTtsError::downloadFailed(""), "LuxTTS model download failed: "},
        {LuxTtsError::modelFileNotFound("tokens.txt"), "LuxTTS model file not found: tokens.txt"},
        {LuxTtsError::corruptedModel("vocoder/Vocoder282.mlmodelc", "bad"),
         "LuxTTS model vocoder/Vocoder282.mlmodelc failed to load: bad"},
        {LuxTtsError::tokenizerFailed("x"), "LuxTTS tokenizer failure: x"},
        {LuxTtsError::invalidPromptAudio("x"), "LuxTTS prompt audio invalid: x"},
        {LuxTtsError::inputTooLong("x"), "LuxTTS input exceeds the fixed CoreML shape bucket: x"},
        {LuxTtsError::degenerateDuration(40, 60),
         "LuxTTS duration estimate is degenerate: features length 40 < token count 60 yields < 1 frame per token, "
         "which would collapse every frame onto the pad slot (prompt too short or too many tokens)"},
        {LuxTtsError::inferenceFailed("TextEncoder", "boom"), "LuxTTS inference failed at TextEncoder: boom"},
        {LuxTtsError::notInitialized(), "LuxTTS is not initialized. Call initialize() first."},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.errorDescription(), text);
        EXPECT_EQ(std::string(error.what()), text);
    }
}

class LuxTtsTokenizerTest : public ::testing::Test {
protected:
    LuxTtsTokenizer load(const std::string& content) { return LuxTtsTokenizer(folder_.write("tokens.txt", content)); }
    std::string failure(const std::string& content) {
        try {
            load(content);
        } catch (const LuxTtsError& e) {
            EXPECT_EQ(e.kind(), LuxTtsError::Kind::tokenizerFailed);
            return e.what();
        }
        return "no error";
    }
    test::ScratchFolder folder_{"luxtts-tokens"};
};

TEST_F(LuxTtsTokenizerTest, ReadsTokenTabIdLines) {
    const auto tok = load("_\t0\n\na b\t7\n\t-3\nh\t+12\n\u0259\t5\ne\t6\n\u0301\t9\n");
    EXPECT_EQ(tok.padId(), 0);
    EXPECT_EQ(tok.vocabSize(), 7u);
    EXPECT_EQ(tok.tokenToId().at("a b"), 7);
    EXPECT_EQ(tok.tokenToId().at(""), -3);
    EXPECT_EQ(tok.tokenToId().at("h"), 12);
    EXPECT_EQ(tok.tokenIds(std::vector<std::string>{"a b", "zz", "_"}), (Ids{7, 0}));
}

TEST_F(LuxTtsTokenizerTest, PhonemesAreLookedUpOneScalarAtATime) {
    const auto tok = load("_\t0\nh\t1\n\u0259\t2\ne\t3\n\u0301\t4\nab\t5\n");
    platform::log::RecordingSink* sink = nullptr;
    auto shared = std::make_shared<platform::log::RecordingSink>();
    sink = shared.get();
    platform::log::ScopedSink scoped(shared);
    EXPECT_EQ(tok.tokenIds("h\u0259"), (Ids{1, 2}));
    EXPECT_TRUE(sink->matching("Skipped OOV").empty());
    // A letter and its combining mark are two lookups; multi-scalar entries never match.
    EXPECT_EQ(tok.tokenIds("e\u0301ab h z"), (Ids{3, 4, 1}));
    const auto warnings = sink->matching("Skipped OOV phoneme tokens: ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].message.find("Skipped OOV phoneme tokens:   a b z"), std::string::npos) << warnings[0].message;
}

TEST_F(LuxTtsTokenizerTest, RefusesMalformedFiles) {
    const std::pair<std::string, std::string> cases[] = {
        {"_\t0\r\nh\t1\r\n", "malformed tokens.txt line: _\t0\r"},
        {"_\t0\nh 1\n", "malformed tokens.txt line: h 1"},
        {"_\t0\nh\t\n", "malformed tokens.txt line: h\t"},
        {"_\t0\nh\t1\t2\n", "malformed tokens.txt line: h\t1\t2"},
        {"_\t0\nh\t 1\n", "malformed tokens.txt line: h\t 1"},
        {"_\t0\nh\t99999999999999999999\n", "malformed tokens.txt line: h\t99999999999999999999"},
        {"_\t0\nh\t1\nh\t2\n", "duplicate token: h"},
        {"h\t1\ne\t2\n", "tokens.txt has no pad token '_'"},
    };
    for (const auto& [content, message] : cases) EXPECT_EQ(failure(content), "LuxTTS tokenizer failure: " + message);
    EXPECT_NE(failure("").find("no pad token"), std::string::npos);
    try {
        LuxTtsTokenizer(folder_.path() / "absent.txt");
        ADD_FAILURE();
    } catch (const LuxTtsError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("LuxTTS tokenizer failure: cannot read " + (folder_.path() / "absent.txt").string() + ": ", 0), 0u);
    }
}

}  // namespace
}  // namespace zov::speech
