// Tokenizer, shared streaming steps, encoder caches and the arg-max.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "speech/asr/streaming/arg_max.hpp"
#include "speech/asr/streaming/encoder_cache_manager.hpp"
#include "speech/asr/streaming/streaming_asr_utils.hpp"
#include "speech/asr/streaming/tokenizer.hpp"
#include "tests/speech/asr/streaming/fixtures.hpp"

namespace zov::speech {
namespace {

using testing::TempDir;
namespace cm = platform::coreml;

const std::string W = "\xE2\x96\x81";

TEST(Tokenizer, DecodesByTheFileRules) {
    const auto t = Tokenizer::fromJSON(R"({"0":"<unk>","5":")" + W + R"(hello","6":")" + W + R"(world","7":"!",)"
                                       R"("8":")" + W + R"(","abc":"x","":"y","+9":"a","9":"b","-2":"neg",)"
                                       R"("99999999999999999999":"big"})");
    struct Case {
        std::vector<std::int64_t> ids;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{{{5, 6, 7}, "hello world!"},
                                           {{0, 5}, "<unk> hello"},
                                           {{5, 999, 6}, "hello world"},
                                           {{5, 8, 6}, "hello  world"},
                                           {{}, ""},
                                           {{9}, "b"},
                                           {{-2}, "neg"}})
        EXPECT_EQ(t.decode(c.ids), c.text);
    EXPECT_EQ(t.vocab().size(), 11u);
    EXPECT_EQ(t.vocabulary().size(), 7u);  // letters, empty and out-of-range keys are skipped
    EXPECT_EQ(t.piece(7), "!");
    EXPECT_FALSE(t.rawToken(1000));
    EXPECT_EQ(Tokenizer::trimmingSpacesAndTabs(" \tab\n "), "ab\n");
}

TEST(Tokenizer, LaterKeyForTheSameIdWinsInFileOrder) {
    EXPECT_EQ(Tokenizer::fromJSON(R"({"7":"first","+7":"second"})").piece(7), "second");
    EXPECT_EQ(Tokenizer::fromJSON(R"({"+7":"first","7":"second"})").piece(7), "second");
}

TEST(Tokenizer, RejectsFilesThatAreNotAnObjectOfTexts) {
    EXPECT_THROW(Tokenizer::fromJSON(R"({"1":"a","2":5})"), VocabularyError);
    EXPECT_THROW(Tokenizer::fromJSON("[]"), VocabularyError);
    EXPECT_THROW(Tokenizer::fromJSON("not json"), VocabularyError);
    try {
        (void)Tokenizer::fromJSON("{\"1\": " + std::string(100000, '[') + std::string(100000, ']') + "}", "vocab.json");
        ADD_FAILURE() << "deep vocabulary read";
    } catch (const VocabularyError& e) {
        EXPECT_STREQ(e.what(), "Vocabulary vocab.json nests deeper than 64 levels");
    }
    TempDir dir;
    EXPECT_THROW(Tokenizer(dir.path() / "missing.json"), zov::Error);
    std::ofstream(dir.path() / "v.json") << R"({"1":"a","2":3})";
    try {
        Tokenizer t(dir.path() / "v.json");
        FAIL();
    } catch (const VocabularyError& e) {
        EXPECT_NE(std::string(e.what()).find("not text"), std::string::npos);
    }
}

TEST(StreamingAsrUtils, RemainingAudioIsPaddedToOneChunk) {
    std::vector<float> pending(100, 0.5f);
    std::vector<float> handed;
    EXPECT_TRUE(StreamingAsrUtils::processRemainingAudio(pending, 2560, [&](std::span<const float> s) {
        handed.assign(s.begin(), s.end());
    }));
    ASSERT_EQ(handed.size(), 2560u);
    EXPECT_EQ(handed[99], 0.5f);
    EXPECT_EQ(handed[100], 0.0f);
    EXPECT_TRUE(pending.empty());
    bool called = false;
    EXPECT_FALSE(StreamingAsrUtils::processRemainingAudio(pending, 2560, [&](auto) { called = true; }));
    EXPECT_FALSE(called);

    // A failing handler leaves the padded list.
    pending.assign(10, 1.0f);
    EXPECT_THROW(StreamingAsrUtils::processRemainingAudio(pending, 64, [](auto) { throw zov::Error("x"); }),
                 zov::Error);
    EXPECT_EQ(pending.size(), 64u);
}

TEST(EncoderCacheManager, InitialCachesAreZeroOfTheirTypes) {
    auto c = EncoderCacheManager::createInitialCaches({{2, 1, 3, 4}, {2, 1, 4, 2}, {1}});
    EXPECT_EQ(c.channel.shape(), (cm::Shape{2, 1, 3, 4}));
    EXPECT_EQ(c.channel.dataType(), cm::MLMultiArrayDataType::float32);
    EXPECT_EQ(c.len.dataType(), cm::MLMultiArrayDataType::int32);
    EXPECT_EQ(c.len.count(), 1);
    EXPECT_EQ(c.len[0].int32Value(), 0);
    for (std::int64_t i = 0; i < c.time.count(); ++i) EXPECT_EQ(c.time[i].doubleValue(), 0.0);

    cm::MLDictionaryFeatureProvider out(std::map<std::string, cm::MLFeatureValue>{
        {"a", cm::MLFeatureValue(c.channel)}, {"b", cm::MLFeatureValue::withInt64(3)}});
    auto e = EncoderCacheManager::extractCachesFromOutput(out, "a", "b", "c");
    EXPECT_TRUE(e.channel && e.channel->isIdenticalTo(c.channel));
    EXPECT_FALSE(e.time);
    EXPECT_FALSE(e.len);
}

TEST(ArgMax, LowestIndexAndNeverNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> values;
        std::optional<std::size_t> index;
    };
    for (const auto& c : std::vector<Case>{{{1, 3, 3, 2}, 1},
                                           {{nan, 1, nan}, 1},
                                           {{nan, -5, -7}, 1},
                                           {{-INFINITY, -INFINITY}, 0},
                                           {{nan, nan}, std::nullopt},
                                           {{}, std::nullopt}})
        EXPECT_EQ(argMax(c.values), c.index);
}

}  // namespace
}  // namespace zov::speech
