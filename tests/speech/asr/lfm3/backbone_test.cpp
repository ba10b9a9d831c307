#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "platform/base/outside_input.hpp"
#include "speech/asr/lfm3/backbone.hpp"
#include "tests/peak_memory.hpp"
#include "tests/plugins/lfm3_standins.hpp"
#include "tests/speech/audio/fixtures.hpp"

namespace zov::speech {
namespace {

namespace cm = platform::coreml;
namespace standin = testing::lfm3;
using E = LFM3AudioError;

std::vector<LFM3Half> audioRows(const std::vector<int>& tonesPlusOne) {
    std::vector<LFM3Half> rows(tonesPlusOne.size() * 2048, LFM3Half(0.0f));
    for (std::size_t i = 0; i < tonesPlusOne.size(); ++i) {
        rows[i * 2048] = LFM3Half(1.0f);
        rows[i * 2048 + 1] = LFM3Half(float(tonesPlusOne[i]));
        rows[i * 2048 + 2] = LFM3Half(float(i));
    }
    return rows;
}

struct BackboneFixture : ::testing::Test {
    void SetUp() override {
        standin::registerExecutors();
        std::vector<std::int32_t> ids{1, 2, 3, 7, standin::kEndId};
        for (int t = 0; t < 40; ++t) ids.push_back(standin::wordId(t));
        standin::writeEmbedding(dir / "embed.bin", ids);
    }

    std::unique_ptr<LFM3AudioCoreMLBackbone> make(bool padFirst,
                                                  std::vector<standin::PackFunction> functions = standin::defaultFunctions(),
                                                  std::function<void(std::map<std::string, LFM3AudioStageModel>&)> edit = {},
                                                  std::function<void(nlohmann::json&)> editConfig = {}) {
        standin::writeBackbone(dir.path(), functions);
        auto configJson = standin::packConfig(functions, padFirst);
        if (editConfig) editConfig(configJson);
        auto config = LFM3AudioPackConfig::parse(configJson.dump());
        std::map<std::string, LFM3AudioStageModel> stages;
        const std::vector<std::string> names{"LFM3-A-C4160-int8b32", "LFM3-B-C4160-int8b32"};
        for (std::size_t i = 0; i < names.size(); ++i)
            for (const auto& f : functions) {
                cm::MLModelConfiguration c;
                c.functionName = f.name;
                const auto path = dir / (names[i] + ".mlmodelc");
                if (f.q > 1) {
                    stages[std::to_string(i) + ":" + f.name] = std::function<cm::MLModel()>([this, path, c] {
                        ++deferredLoads;
                        return cm::MLModel::load(path, c);
                    });
                } else {
                    stages[std::to_string(i) + ":" + f.name] = cm::MLModel::load(path, c);
                }
            }
        if (edit) edit(stages);
        auto table = LFM3AudioEmbeddingTable::load(dir / "embed.bin", standin::kVocab, 2048);
        return std::make_unique<LFM3AudioCoreMLBackbone>(config, table, stages,
                                                         cm::MLModel::load(dir / "LFM3-Head-int8b32.mlmodelc"),
                                                         accounts.emplace_back(""));
    }

    // The prompt: text ids, `audio` placeholders, more text ids; then greedy decoding.
    std::vector<std::int32_t> transcribe(LFM3AudioCoreMLBackbone& b, const std::vector<int>& audio, int textBefore) {
        std::vector<std::int32_t> ids(static_cast<std::size_t>(textBefore), 7);
        ids.insert(ids.end(), audio.size(), standin::kPlaceholder);
        ids.insert(ids.end(), {1, 2, 3});
        const std::set<std::int32_t> suppress{standin::kDecoyId, standin::kPlaceholder};
        auto next = b.feed(LFM3AudioRows::tokensWithAudio(ids, audioRows(audio), standin::kPlaceholder),
                           LFM3AudioWant::token(suppress)).token;
        std::vector<std::int32_t> out;
        while (next != standin::kEndId && out.size() < 50) {
            out.push_back(next);
            next = b.feed(LFM3AudioRows::tokens({next}), LFM3AudioWant::token(suppress)).token;
        }
        return out;
    }

    test::TempDir dir;
    std::atomic<int> deferredLoads{0};
    std::deque<cm::DescribedMemory> accounts;  // one per backbone made, outliving it
};

TEST_F(BackboneFixture, PaddedPrefillThenGreedyWords) {
    auto b = make(true);
    EXPECT_EQ(deferredLoads, 0);
    // 700 rows: one padded call of 512 (324 padding rows) and one full call.
    const std::vector<int> audio{3, 0, 5, 9, 0, 0, 2};
    auto words = transcribe(*b, audio, 700 - 7 - 3);
    EXPECT_EQ(words, (std::vector<std::int32_t>{standin::wordId(2), standin::wordId(4), standin::wordId(8),
                                                standin::wordId(1)}));
    EXPECT_EQ(b->nPad(), 324);
    EXPECT_EQ(b->slot(), 1024 + 4);  // four words fed back
    ASSERT_EQ(b->callLog().size(), 6u);
    EXPECT_EQ(b->callLog()[0], (std::pair<std::int64_t, std::int64_t>{512, standin::kCacheLen}));
    EXPECT_EQ(b->callLog()[1], (std::pair<std::int64_t, std::int64_t>{512, standin::kCacheLen}));
    // Slot 1024 is past the short decode span.
    EXPECT_EQ(b->callLog()[2], (std::pair<std::int64_t, std::int64_t>{1, standin::kCacheLen}));

    // The last decode row (slot 1027) sees every real slot and no padding slot.
    const auto& r = standin::lastStageCall();
    ASSERT_EQ(r.q, 1);
    EXPECT_EQ(r.writePos, 1027);
    for (std::int64_t k : {0L, 323L}) EXPECT_EQ(r.maskG[k], -30000.0f) << k;
    for (std::int64_t k : {324L, 1027L}) EXPECT_EQ(r.maskG[k], 0.0f) << k;
    EXPECT_EQ(r.maskG[1028], -30000.0f);
    // Its rotary position counts from the first real row: 1027 - 324.
    LFM3AudioRope full(1e6, 32, 64);
    EXPECT_NEAR(r.cosG[1], std::cos(full.invFreq[1] * 703.0f), 2e-3);
    // The sliding mask: the fifo columns before the row are real slots, visible.
    ASSERT_EQ(r.maskS.size(), std::size_t(standin::kFifo + 1));
    for (float v : r.maskS) EXPECT_EQ(v, 0.0f);

    // After a reset the context starts again at slot 0 (padded again), and the old words are gone.
    b->reset();
    EXPECT_EQ(b->slot(), 0);
    EXPECT_TRUE(b->callLog().empty());
    EXPECT_EQ(transcribe(*b, {6}, 10), (std::vector<std::int32_t>{standin::wordId(5)}));
    EXPECT_EQ(b->nPad(), 64 - 14);
}

TEST_F(BackboneFixture, UnpaddedPlanAndContextEnd) {
    auto b = make(false);
    auto ids = std::vector<std::int32_t>(700, 7);
    b->feed(LFM3AudioRows::tokens(ids), LFM3AudioWant::hidden());
    EXPECT_EQ(b->callLog().size(), 62u);
    EXPECT_EQ(b->slot(), 700);
    EXPECT_EQ(b->nPad(), 0);

    b->reset();
    b->feed(LFM3AudioRows::tokens(std::vector<std::int32_t>(1023, 7)), LFM3AudioWant::hidden());
    b->feed(LFM3AudioRows::tokens({7}), LFM3AudioWant::hidden());
    EXPECT_EQ(b->callLog().back().second, 1024);
    auto hidden = b->feed(LFM3AudioRows::tokens({7}), LFM3AudioWant::hidden());
    EXPECT_EQ(b->callLog().back().second, standin::kCacheLen);
    EXPECT_EQ(hidden.token, -1);
    ASSERT_EQ(hidden.hidden.size(), 2048u);
    EXPECT_EQ(float(hidden.hidden[0]), 3.0f);

    b->feed(LFM3AudioRows::tokens(std::vector<std::int32_t>(standin::kCacheLen - 1025, 7)), LFM3AudioWant::hidden());
    EXPECT_EQ(b->slot(), standin::kCacheLen);
    try {
        b->feed(LFM3AudioRows::tokens({7}), LFM3AudioWant::hidden());
        FAIL();
    } catch (const E& e) {
        EXPECT_EQ(e.kind(), E::Case::contextFull);
        EXPECT_EQ(e.needed(), standin::kCacheLen + 1);
        EXPECT_EQ(e.available(), standin::kCacheLen);
    }
    b->reset();
    EXPECT_EQ(b->feed(LFM3AudioRows::tokens({7}), LFM3AudioWant::token({standin::kDecoyId})).token, standin::kEndId);
}

TEST_F(BackboneFixture, DeferredFunctionsBuildOnce) {
    auto b = make(false);
    EXPECT_FALSE(b->isBuilt(512));
    b->prepare(512);
    EXPECT_TRUE(b->isBuilt(512));
    EXPECT_EQ(deferredLoads, 2);  // one per stage
    b->prepare(512);
    b->prepare(3);  // no function of that size
    EXPECT_EQ(deferredLoads, 2);
    b->feed(LFM3AudioRows::tokens(std::vector<std::int32_t>(64, 7)), LFM3AudioWant::hidden());
    EXPECT_EQ(deferredLoads, 4);
}

TEST_F(BackboneFixture, HeadChoiceAndSuppression) {
    auto b = make(false);
    // Unsuppressed, the decoy ranked first wins.
    EXPECT_EQ(b->feed(LFM3AudioRows::tokens({7}), LFM3AudioWant::token()).token, standin::kDecoyId);
    // Everything the head offers suppressed.
    std::set<std::int32_t> all{standin::kDecoyId, standin::kEndId};
    for (std::int64_t c = 0; c < standin::kChunks; ++c)
        for (std::int32_t j = 1; j <= 4; ++j) all.insert(static_cast<std::int32_t>(c * standin::kChunkSize + j));
    try {
        b->feed(LFM3AudioRows::tokens({7}), LFM3AudioWant::token(all));
        FAIL();
    } catch (const E& e) {
        EXPECT_STREQ(e.what(), "LFM3-Audio processing failed: head returned no candidate");
    }
    EXPECT_EQ(b->slot(), 2);  // the cache advanced anyway
}

TEST_F(BackboneFixture, FeedErrors) {
    auto b = make(false);
    auto expect = [&](const LFM3AudioRows& rows, const std::string& text) {
        try {
            b->feed(rows, LFM3AudioWant::hidden());
            ADD_FAILURE() << text;
        } catch (const E& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    };
    expect(LFM3AudioRows::tokens({}), "LFM3-Audio processing failed: empty feed");
    expect(LFM3AudioRows::embeddings(std::vector<LFM3Half>(2047)), "LFM3-Audio processing failed: empty feed");
    expect(LFM3AudioRows::tokensWithAudio({standin::kPlaceholder, 7, standin::kPlaceholder, standin::kPlaceholder},
                                          audioRows({1, 2}), standin::kPlaceholder),
           "LFM3-Audio processing failed: more placeholders than audio rows");
    expect(LFM3AudioRows::tokens({int(standin::kVocab)}),
           "LFM3-Audio processing failed: token id " + std::to_string(standin::kVocab) + " out of range");
    b->reset();
    // Two and a half rows of embeddings feed two rows; unused audio rows are ignored.
    b->feed(LFM3AudioRows::embeddings(std::vector<LFM3Half>(2048 * 5 / 2, LFM3Half(0.0f))), LFM3AudioWant::hidden());
    EXPECT_EQ(b->slot(), 2);
    b->feed(LFM3AudioRows::tokensWithAudio({standin::kPlaceholder}, audioRows({1, 2}), standin::kPlaceholder),
            LFM3AudioWant::hidden());
    EXPECT_EQ(b->slot(), 3);
}

TEST_F(BackboneFixture, ConstructionErrors) {
    auto expect = [&](auto&& fn, const std::string& text) {
        try {
            fn();
            ADD_FAILURE() << text;
        } catch (const E& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    };
    expect([&] { make(false, standin::defaultFunctions(), [](auto& s) { s.erase("1:prefill_128"); }); },
           "LFM3-Audio model not found: backbone stage 1 function prefill_128");
    expect([&] { make(false, {{"prefill_64", 64, standin::kCacheLen, "prefill"}}); },
           "Invalid LFM3-Audio model: pack has no decode function");
    // A model whose one-hot row is shorter than the slots it is asked to mark is
    // refused before anything is written.
    auto functions = standin::defaultFunctions();
    functions[0].onehot = 16;
    auto b = make(false, functions);
    b->feed(LFM3AudioRows::tokens(std::vector<std::int32_t>(16, 7)), LFM3AudioWant::hidden());
    expect([&] { b->feed(LFM3AudioRows::tokens({7}), LFM3AudioWant::hidden()); },
           "Invalid LFM3-Audio model: onehot holds 16 values, 17 needed");
    EXPECT_EQ(b->slot(), 16);

    // Sizes from config.json beyond the bound or past 64 bits, refused naming
    // the file and field before anything is allocated or written.
    struct Row {
        const char* field;
        std::int64_t value;
        std::string refusal;
    };
    const std::string beyond = ", beyond the 512 MiB one model may hold";
    for (const auto& row : std::vector<Row>{
             {"vocab_size", 1LL << 30, "asks for 2147483648 bytes for \"rp\" of \"vocab_size\" values" + beyond},
             // Two tables of 2^27 inverse frequencies.
             {"head_dim", 1LL << 28, "asks for 1073741824 bytes for the RoPE tables (\"head_dim\")" + beyond},
             // 64 x (fifo_len + 64) wraps to 64: a mask check would pass and the feed write past it.
             {"fifo_len", (1LL << 58) - 63,
              "gives \"q\" x (\"fifo_len\" + \"q\") a size beyond 64 bits (\"q\" 64)"},
             // Slots counted back from a row by these would leave 64 bits.
             {"fifo_len", INT64_MIN, "gives \"fifo_len\" -9223372036854775808, below 0"},
             {"sliding_window", -1, "gives \"sliding_window\" -1, below 0"},
         }) {
        SCOPED_TRACE(row.field);
        const auto refused = test_support::refusalOf([&] {
            make(false, standin::defaultFunctions(), {}, [&](auto& j) { j[row.field] = row.value; });
        });
        EXPECT_EQ(refused.message, "Invalid LFM3-Audio model: model description config.json " + row.refusal);
        EXPECT_LT(refused.peakGrowth, kMaxDescribedBytes);
    }
    auto wide = standin::defaultFunctions();
    wide[0].onehot = 1LL << 30;
    const auto stage = test_support::refusalOf([&] { make(false, wide); });
    EXPECT_EQ(stage.message, "Invalid LFM3-Audio model: model description " +
                                 (dir / "LFM3-A-C4160-int8b32.mlmodelc" / "metadata.json").string() +
                                 " asks for 2147483648 bytes for input \"onehot\", beyond the 512 MiB one model may hold");
    EXPECT_LT(stage.peakGrowth, kMaxDescribedBytes);
}

TEST_F(BackboneFixture, ARefusedBuildKeepsNoChargeAndARetryChargesOnce) {
    auto reference = make(false);
    reference->prepare(512);
    const std::int64_t built = accounts.back().bytes();

    // The second stage's function of 512 rows first comes from a bundle whose
    // "onehot" input asks for 2 GiB: the build is refused after the first
    // stage was counted. The retry loads the real one.
    test::TempDir wideDir;
    auto wide = standin::defaultFunctions();
    wide.back().onehot = 1LL << 30;
    standin::writeBackbone(wideDir.path(), wide);
    int attempts = 0;
    auto b = make(false, standin::defaultFunctions(), [&](auto& stages) {
        const auto real = std::get<std::function<cm::MLModel()>>(stages.at("1:prefill_512"));
        stages["1:prefill_512"] = std::function<cm::MLModel()>([&, real] {
            cm::MLModelConfiguration c;
            c.functionName = "prefill_512";
            return attempts++ == 0 ? cm::MLModel::load(wideDir / "LFM3-B-C4160-int8b32.mlmodelc", c) : real();
        });
    });
    const std::int64_t loaded = accounts.back().bytes();
    EXPECT_THROW(b->prepare(512), E);
    EXPECT_EQ(accounts.back().bytes(), loaded);
    EXPECT_FALSE(b->isBuilt(512));
    b->prepare(512);
    EXPECT_TRUE(b->isBuilt(512));
    EXPECT_EQ(accounts.back().bytes(), built);
}

}  // namespace
}  // namespace zov::speech
