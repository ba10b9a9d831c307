#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "speech/asr/lfm3/pack_config.hpp"
#include "speech/asr/lfm3/prefill.hpp"
#include "speech/asr/lfm3/tensors.hpp"
#include "tests/speech/audio/fixtures.hpp"

namespace zov::speech {
namespace {

using json = nlohmann::json;

json packJson() {
    return json::parse(R"({
      "hidden_size": 2048, "vocab_size": 65536, "head_dim": 64, "cache_len": 4160, "fifo_len": 64,
      "sliding_window": 512, "unknown": [1, 2],
      "rope": {"full": {"theta": 1000000.0, "pairs": 32}, "sliding": {"theta": 10000, "pairs": 16}},
      "embedding": {"file": "embed_tokens.f16.bin", "shape": [65536, 2048]},
      "stages": [
        {"package": "A.mlpackage", "functions": [{"name": "a_decode", "q": 1, "role": "decode"}]},
        {"package": "B.mlpackage", "functions": [
          {"name": "decode", "q": 1, "role": "decode"},
          {"name": "p512", "q": 512, "span": 1024, "role": "prefill", "calls": ["pa", "pb"]},
          {"name": "p512b", "q": 512, "role": "prefill", "calls": ["pa", "pb"]},
          {"name": "other", "q": 4, "role": "verify"},
          {"name": "decode2", "q": 1, "role": "decode", "calls": ["decode", "decode"]}
        ]}],
      "prefill": {"buckets": [512, 128], "pad_first": true},
      "head": {"package": "H.mlpackage"}
    })");
}

TEST(LFM3AudioPackConfigTest, ReadsAndDerivesCallPlans) {
    auto c = LFM3AudioPackConfig::parse(packJson().dump());
    EXPECT_EQ(c.vocabSize, 65536);
    EXPECT_EQ(c.rope.at("sliding").pairs, 16);
    EXPECT_EQ(c.embedding.shape, (std::vector<std::int64_t>{65536, 2048}));
    EXPECT_FALSE(c.topk);
    EXPECT_TRUE(c.prefill.padFirst);
    EXPECT_EQ(c.head.package, "H.mlpackage");
    using P = LFM3AudioPackConfig::CallPlan;
    // Last stage only; first of a repeated call list wins; other roles give none.
    EXPECT_EQ(c.callPlans(), (std::vector<P>{{1, 4160, {"decode", "decode"}}, {512, 1024, {"pa", "pb"}}}));

    auto j = packJson();
    j["topk"] = {{"k", 8}, {"chunks", 4}, {"chunk_size", 16384}};
    auto t = LFM3AudioPackConfig::parse(j.dump());
    ASSERT_TRUE(t.topk);
    EXPECT_EQ(t.topk->chunkSize, 16384);
}

TEST(LFM3AudioPackConfigTest, RejectsBadFiles) {
    struct Case {
        const char* what;
        std::function<void(json&)> edit;
        bool contractError;  // invalidModel rather than a reader error
    };
    const std::vector<Case> cases{
        {"camel case key", [](json& j) { j["hiddenSize"] = j["hidden_size"]; j.erase("hidden_size"); }, false},
        {"topk without chunk_size", [](json& j) { j["topk"] = {{"k", 8}, {"chunks", 4}}; }, false},
        {"integer as text", [](json& j) { j["cache_len"] = "4160"; }, false},
        {"integer as real", [](json& j) { j["head_dim"] = 64.5; }, false},
        {"hidden size 1024", [](json& j) { j["hidden_size"] = 1024; }, true},
        {"no sliding rope", [](json& j) { j["rope"].erase("sliding"); }, true},
        {"no stages", [](json& j) { j["stages"] = json::array(); }, true},
    };
    for (const auto& c : cases) {
        auto j = packJson();
        c.edit(j);
        try {
            LFM3AudioPackConfig::parse(j.dump());
            ADD_FAILURE() << c.what;
        } catch (const LFM3AudioError& e) {
            EXPECT_TRUE(c.contractError) << c.what << ": " << e.what();
            EXPECT_STREQ(e.what(), "Invalid LFM3-Audio model: unexpected backbone pack config");
        } catch (const std::exception& e) {
            EXPECT_FALSE(c.contractError) << c.what << ": " << e.what();
        }
    }
    EXPECT_ANY_THROW(LFM3AudioPackConfig::parse("{"));
}

TEST(LFM3AudioPackConfigTest, LoadsFromFile) {
    test::TempDir dir;
    try {
        LFM3AudioPackConfig::load(dir / "config.json");
        FAIL();
    } catch (const LFM3AudioError& e) {
        EXPECT_STREQ(e.what(), "LFM3-Audio model not found: config.json");
    }
    std::ofstream(dir / "config.json") << packJson().dump();
    EXPECT_EQ(LFM3AudioPackConfig::load(dir / "config.json").cacheLen, 4160);
}

TEST(LFM3AudioPrefillTest, Plans) {
    using C = LFM3AudioChunk;
    const std::vector<std::int64_t> b{512, 128, 64};
    auto greedy = LFM3AudioPrefill::plan(700, b, false, 0);
    ASSERT_EQ(greedy.size(), 62u);
    EXPECT_EQ(greedy[0], (C{0, 512, 0}));
    EXPECT_EQ(greedy[1], (C{512, 128, 0}));
    for (std::size_t i = 2; i < greedy.size(); ++i) EXPECT_EQ(greedy[i], (C{640 + std::int64_t(i) - 2, 1, 0}));

    struct Case {
        std::int64_t n;
        std::vector<std::int64_t> buckets;
        bool pad;
        std::int64_t start;
        std::vector<C> want;
    };
    const std::vector<Case> cases{
        {700, b, true, 0, {{0, 512, 324}, {512, 512, 0}}},
        {1024, b, true, 0, {{0, 512, 0}, {512, 512, 0}}},
        {5, b, true, 0, {{0, 64, 59}}},
        {100, b, true, 0, {{0, 128, 28}}},
        {5, b, true, 10, {{10, 1, 0}, {11, 1, 0}, {12, 1, 0}, {13, 1, 0}, {14, 1, 0}}},
        {130, {64, 512, 64}, false, 3, {{3, 64, 0}, {67, 64, 0}, {131, 1, 0}, {132, 1, 0}}},
        {5, {}, true, 0, {}},
        {0, b, true, 0, {}},
        {3, {0, -4, 2}, false, 0, {{0, 2, 0}, {2, 1, 0}}},  // non-positive buckets skipped
    };
    for (const auto& c : cases) EXPECT_EQ(LFM3AudioPrefill::plan(c.n, c.buckets, c.pad, c.start), c.want) << c.n;
}

TEST(LFM3AudioRopeTest, InverseFrequenciesInSinglePrecision) {
    LFM3AudioRope full(1e6, 32, 64);
    ASSERT_EQ(full.invFreq.size(), 32u);
    EXPECT_EQ(full.invFreq[0], 1.0f);
    EXPECT_EQ(full.invFreq[1], 1.0f / powf(1e6f, 2.0f / 64.0f));
    LFM3AudioRope half(1e4, 16, 64);
    for (std::size_t i = 16; i < 32; ++i) EXPECT_EQ(half.invFreq[i], 0.0f);
    EXPECT_GT(half.invFreq[15], 0.0f);
    EXPECT_TRUE(LFM3AudioRope(1e4, 4, 1).invFreq.empty());
    EXPECT_EQ(LFM3AudioRope(1e4, 4, 7).invFreq.size(), 3u);

    // Non-rotating pairs read cosine 1 and sine 0 at any position, padding rows included.
    std::vector<float> cos(64), sin(64);
    half.fillRow(-3, cos.data(), sin.data());
    EXPECT_EQ(cos[20], 1.0f);
    EXPECT_EQ(cos[52], 1.0f);
    EXPECT_EQ(sin[52], 0.0f);
    EXPECT_FLOAT_EQ(sin[1], std::sin(half.invFreq[1] * -3.0f));
    EXPECT_EQ(sin[1], sin[33]);
}

}  // namespace
}  // namespace zov::speech
