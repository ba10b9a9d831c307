#include <gtest/gtest.h>

#include <future>

#include "platform/base/outside_input.hpp"
#include "platform/coreai/availability.hpp"
#include "speech/asr/lfm3/coreai.hpp"
#include "speech/asr/lfm3/manager.hpp"
#include "tests/peak_memory.hpp"
#include "tests/plugins/lfm3_standins.hpp"
#include "tests/speech/audio/fixtures.hpp"

namespace zov::speech {
namespace {

namespace standin = testing::lfm3;
namespace tone = testing::tone;
namespace ai = platform::coreai;
using E = LFM3AudioError;
using AIRun = standin::CoreAIRun;

template <typename F>
void expectCoreAIError(F&& fn, const std::string& text) {
    try {
        fn();
        ADD_FAILURE() << "no error, expected " << text;
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

struct CoreAIFixture : ::testing::Test {
    void SetUp() override {
        standin::registerExecutors();
        standin::coreAIRuns().clear();
        standin::writeModelFolder(main());
        standin::writeCoreAIFolder(coreAI());
        embedding = LFM3AudioEmbeddingTable::load(main() / "assets" / "embed_tokens.f16.bin", standin::kVocab, 2048);
    }
    void TearDown() override {
        ai::setAvailabilityOverride(std::nullopt);
        standin::flatLogits() = false;
    }
    std::filesystem::path main() const { return dir.path() / "lfm3-audio-2b"; }
    std::filesystem::path coreAI() const { return dir.path() / "lfm3-audio-2b-coreai"; }
    std::filesystem::path lmBundle() const { return coreAI() / "coreai" / "LFM3-Audio-u8b32-f16L20-23.aimodel"; }
    test::TempDir dir;
    LFM3AudioEmbeddingTable embedding;
    platform::coreml::DescribedMemory memory{""};
};

TEST_F(CoreAIFixture, BackboneRunsAndPositions) {
    LFM3AudioCoreAIBackbone backbone(lmBundle(), embedding, 4096, 512, memory);
    EXPECT_EQ(backbone.hiddenSize(), 2048);
    EXPECT_EQ(backbone.vocab(), standin::kVocab);
    auto& runs = standin::coreAIRuns();
    backbone.feed(LFM3AudioRows::tokens({'a'}), LFM3AudioWant::token());
    EXPECT_EQ(runs, (std::vector<AIRun>{{"main", 1, 1}}));
    runs.clear();
    backbone.feed(LFM3AudioRows::tokens({'a', 'b'}), LFM3AudioWant::hidden());
    EXPECT_EQ(runs, (std::vector<AIRun>{{"prefill", 1, 2}, {"hidden", 1, 3}}));
    backbone.prepare(13);
    EXPECT_EQ(backbone.offset(), 3);
    backbone.reset();
    runs.clear();
    backbone.feed(LFM3AudioRows::tokens(std::vector<std::int32_t>(1200, 'a')), LFM3AudioWant::token());
    EXPECT_EQ(runs, (std::vector<AIRun>{{"prefill", 512, 512}, {"prefill", 512, 1024}, {"prefill", 175, 1199}, {"main", 1, 1200}}));

    // The cache is refused whole past its length.
    backbone.feed(LFM3AudioRows::tokens(std::vector<std::int32_t>(2800, 'a')), LFM3AudioWant::token());
    EXPECT_EQ(backbone.offset(), 4000);
    try {
        backbone.feed(LFM3AudioRows::tokens(std::vector<std::int32_t>(97, 'a')), LFM3AudioWant::token());
        ADD_FAILURE();
    } catch (const E& e) {
        EXPECT_EQ(e.kind(), E::Case::contextFull);
        EXPECT_EQ(e.needed(), 4097);
        EXPECT_EQ(e.available(), 4096);
    }
    EXPECT_EQ(backbone.offset(), 4000);
    backbone.feed(LFM3AudioRows::tokens(std::vector<std::int32_t>(96, 'a')), LFM3AudioWant::token());
    EXPECT_EQ(backbone.offset(), 4096);
    expectCoreAIError([&] { backbone.feed(LFM3AudioRows::tokens({}), LFM3AudioWant::token()); },
                "LFM3-Audio processing failed: empty feed");
}

TEST_F(CoreAIFixture, TokenChoiceAndWords) {
    LFM3AudioCoreAIBackbone backbone(lmBundle(), embedding, 4096, 512, memory);
    // Audio rows of two words: the answer is the first word; the decoy wins
    // unless suppressed; ids past the vocabulary change nothing.
    auto audio = [](int tone) {
        std::vector<LFM3Half> row(2048, LFM3Half(0.0f));
        row[0] = LFM3Half(1.0f);
        row[1] = LFM3Half(float(tone + 1));
        return row;
    };
    std::vector<LFM3Half> rows;
    for (int t : {4, 4, 9}) {
        auto r = audio(t);
        rows.insert(rows.end(), r.begin(), r.end());
    }
    const std::vector<std::int32_t> ids{6, standin::kPlaceholder, standin::kPlaceholder, standin::kPlaceholder, 7};
    EXPECT_EQ(backbone.feed(LFM3AudioRows::tokensWithAudio(ids, rows, standin::kPlaceholder), LFM3AudioWant::token()).token,
              standin::kDecoyId);
    backbone.reset();
    const auto want = LFM3AudioWant::token({standin::kDecoyId, 500000});
    EXPECT_EQ(backbone.feed(LFM3AudioRows::tokensWithAudio(ids, rows, standin::kPlaceholder), want).token,
              standin::wordId(4));
    EXPECT_EQ(backbone.feed(LFM3AudioRows::tokens({standin::wordId(4)}), want).token, standin::wordId(9));
    expectCoreAIError([&] { backbone.feed(LFM3AudioRows::tokensWithAudio(ids, audio(1), standin::kPlaceholder), want); },
                "LFM3-Audio processing failed: more placeholders than audio rows");
}

TEST_F(CoreAIFixture, ResetWhileARunIsInFlight) {
    LFM3AudioCoreAIBackbone backbone(lmBundle(), embedding, 4096, 512, memory);
    auto& gate = standin::coreAIGate();
    {
        std::lock_guard lock(gate.mutex);
        gate.hold = true;
    }
    auto feed = std::async(std::launch::async, [&] {
        return backbone.feed(LFM3AudioRows::tokens({'a'}), LFM3AudioWant::token()).token;
    });
    {
        std::unique_lock lock(gate.mutex);
        gate.changed.wait(lock, [&] { return gate.waiting; });
    }
    expectCoreAIError([&] { backbone.reset(); }, "LFM3-Audio processing failed: Core AI states in use");
    expectCoreAIError([&] { backbone.feed(LFM3AudioRows::tokens({'b'}), LFM3AudioWant::token()); },
                "LFM3-Audio processing failed: Core AI states in use");
    {
        std::lock_guard lock(gate.mutex);
        gate.hold = false;
    }
    gate.changed.notify_all();
    EXPECT_EQ(feed.get(), standin::kDecoyId);
    EXPECT_EQ(backbone.offset(), 1);
    backbone.reset();
    EXPECT_EQ(backbone.offset(), 0);
}

TEST_F(CoreAIFixture, BundleContracts) {
    struct Case {
        std::string name;
        nlohmann::json bundle;
        std::string error;
    };
    auto noTag = standin::coreAILanguageBundle();
    noTag["functions"][0]["inputs"][0]["name"] = "x";
    const std::vector<Case> cases{
        {"two states", standin::coreAILanguageBundle({"prefill", "main", "hidden"}, {"keyCache", "valueCache"}),
         "Invalid LFM3-Audio model: unexpected Core AI LM bundle contract"},
        {"extra state",
         standin::coreAILanguageBundle({"prefill", "main", "hidden"}, {"keyCache", "valueCache", "convStates", "more"}),
         "Invalid LFM3-Audio model: unexpected Core AI LM bundle contract"},
        {"no prefill", standin::coreAILanguageBundle({"main", "hidden"}),
         "Invalid LFM3-Audio model: Core AI bundle has no `prefill` function ([\"main\", \"hidden\"])"},
        {"no hidden", standin::coreAILanguageBundle({"prefill", "main"}),
         "Invalid LFM3-Audio model: unexpected Core AI LM bundle contract"},
    };
    for (const auto& c : cases) {
        const auto bundle = dir.path() / (c.name + ".aimodel");
        standin::writeAIBundle(bundle, c.bundle);
        expectCoreAIError([&] { LFM3AudioCoreAIBackbone(bundle, embedding, 4096, 512, memory); }, c.error);
    }
    // States of the bundle's own shapes, open dimensions as long as the cache.
    const auto withStates = [](std::vector<std::int64_t> cache, std::vector<std::int64_t> conv) {
        auto b = standin::coreAILanguageBundle();
        for (auto& f : b["functions"])
            for (auto& st : f["states"]) st["shape"] = st["name"] == "convStates" ? conv : cache;
        return b;
    };
    const auto gigabyte = dir.path() / "gigabyte.aimodel";
    const std::vector<Case> sized{
        // [48, 16, 4096, 64] halves twice: 805 MB.
        {"cache of 800 MB", withStates({48, 16, -1, 64}, {48, 2048, 3}),
         "Invalid LFM3-Audio model: model description " + (gigabyte / "metadata.json").string() +
             " asks for 402653184 bytes for state \"valueCache\", beyond the 512 MiB one model may hold"},
        {"conv state past 64 bits", withStates({1, -1, 4}, {1LL << 40, 1LL << 40}),
         "Invalid LFM3-Audio model: model description " + (gigabyte / "metadata.json").string() +
             " asks for more than 2^63 bytes for state \"convStates\", beyond the 512 MiB one model may hold"},
        // Real: 6 attention layers of 8 heads, 10 convolution layers.
        {"real-sized", withStates({6, 8, -1, 64}, {10, 2048, 3}), ""},
    };
    for (const auto& c : sized) {
        standin::writeAIBundle(gigabyte, c.bundle);
        const auto refusal = test_support::refusalOf([&] {
            platform::coreml::DescribedMemory fresh("");
            LFM3AudioCoreAIBackbone(gigabyte, embedding, 4096, 512, fresh);
        });
        EXPECT_EQ(refusal.message, c.error.empty() ? "no error" : c.error) << c.name;
        EXPECT_LT(refusal.peakGrowth, kMaxDescribedBytes) << c.name;
    }

    auto narrow = embedding;
    narrow.hidden = 1024;
    expectCoreAIError([&] { LFM3AudioCoreAIBackbone(lmBundle(), narrow, 4096, 512, memory); },
                "Invalid LFM3-Audio model: Core AI hidden size 2048 != embedding 1024");
    expectCoreAIError([&] { LFM3AudioCoreAIBackbone(dir.path() / "none.aimodel", embedding, 4096, 512, memory); },
                "cannot load Core AI bundle none.aimodel");
}

TEST_F(CoreAIFixture, DepthDecoder) {
    const auto bundle = coreAI() / "coreai" / "DepthDecoder-fp16-gpu.aimodel";
    LFM3AudioCoreAIDepthDecoder decoder(bundle, {}, memory);
    LFM3AudioRandom random{3};
    std::vector<float> scratch;
    const auto frame = LFM3AudioDepthFrame::draw(random, scratch);
    std::vector<LFM3Half> hidden(2048, LFM3Half(0.0f));
    hidden[3] = LFM3Half(72.0f);
    hidden[4] = LFM3Half(1.0f);
    const auto present = LFM3AudioPresenceHistory::empty(4096).mask();
    std::vector<std::int32_t> expected(12);
    for (int i = 0; i < 12; ++i) expected[frame.order[i]] = 40 * (i / 4) + frame.order[i];
    expected[0] = 72;
    expected[1] = 1;
    EXPECT_EQ(decoder.frame(hidden, frame, present), expected);
    hidden.pop_back();
    expectCoreAIError([&] { decoder.frame(hidden, frame, present); },
                "LFM3-Audio processing failed: depth_frame h: 2047 values for shape [1, 2048]");

    auto other = standin::coreAIDepthBundle();
    other["functions"][0]["name"] = "other";
    standin::writeAIBundle(dir.path() / "a.aimodel", other);
    expectCoreAIError([&] { LFM3AudioCoreAIDepthDecoder(dir.path() / "a.aimodel", {}, memory); },
                "Invalid LFM3-Audio model: Core AI depth bundle has no `depth_frame` ([\"other\"])");
    auto notArray = standin::coreAIDepthBundle();
    notArray["functions"][0]["inputs"][1]["type"] = "string";
    standin::writeAIBundle(dir.path() / "b.aimodel", notArray);
    expectCoreAIError([&] { LFM3AudioCoreAIDepthDecoder(dir.path() / "b.aimodel", {}, memory); },
                "Invalid LFM3-Audio model: Core AI depth_frame input sched");
    auto noCodes = standin::coreAIDepthBundle();
    noCodes["functions"][0]["outputs"] = nlohmann::json::array();
    standin::writeAIBundle(dir.path() / "c.aimodel", noCodes);
    expectCoreAIError([&] { LFM3AudioCoreAIDepthDecoder(dir.path() / "c.aimodel", {}, memory); },
                "Invalid LFM3-Audio model: Core AI depth_frame output codes");
}

TEST_F(CoreAIFixture, TheBackboneAndTheDepthDecoderShareOneBound) {
    ai::setAvailabilityOverride(true);
    standin::writeSpeechFiles(main());
    // 64 MiB of cache states and a 480 MiB depth input: each bundle fits, the
    // model does not, and the depth bundle crossed the bound.
    auto lm = standin::coreAILanguageBundle();
    for (auto& f : lm["functions"])
        for (auto& st : f["states"])
            if (st["name"] != "convStates") st["shape"] = {8, 8, -1, 64};
    standin::writeAIBundle(lmBundle(), lm);
    const auto depth = coreAI() / "coreai" / "DepthDecoder-fp16-gpu.aimodel";
    auto d = standin::coreAIDepthBundle();
    d["functions"][0]["inputs"][3]["shape"] = {1, 240LL << 20};  // "present"
    standin::writeAIBundle(depth, d);
    const auto models = LFM3AudioModels::load(main(), LFM3AudioBackend::coreAI, coreAI(), true);
    const auto refusal = test_support::refusalOf([&] { LFM3AudioManager manager(models); });
    EXPECT_EQ(refusal.message, "Invalid LFM3-Audio model: model description " + (depth / "metadata.json").string() +
                                   " asks for 503316480 bytes for \"present\", beyond the 512 MiB one model may hold");
    EXPECT_LT(refusal.peakGrowth, kMaxDescribedBytes);
}

// Both backends, same audio and same seed: the same words and the same bytes.
TEST_F(CoreAIFixture, BothBackendsAgree) {
    standin::writeSpeechFiles(main());
    std::filesystem::remove_all(main() / "coreml" / "DepthDecoder-fp16.mlmodelc");  // Core AI needs none
    ai::setAvailabilityOverride(false);
    expectCoreAIError([&] { LFM3AudioModels::load(main(), LFM3AudioBackend::coreAI, coreAI(), true); },
                "The LFM3-Audio Core AI backend needs macOS 27 / iOS 27 (Core AI); use .coreML");
    ai::setAvailabilityOverride(true);
    auto coreAIModels = LFM3AudioModels::load(main(), LFM3AudioBackend::coreAI, coreAI(), true);
    ASSERT_TRUE(coreAIModels.speech);
    EXPECT_TRUE(std::holds_alternative<LFM3AudioSpeechModels::CoreAIDepth>(coreAIModels.speech->depth));
    LFM3AudioManager viaCoreAI(coreAIModels);
    standin::writeSpeechFiles(main());
    LFM3AudioManager viaCoreML(LFM3AudioModels::load(main(), LFM3AudioBackend::coreML, std::nullopt, true));
    EXPECT_EQ(viaCoreAI.backend(), LFM3AudioBackend::coreAI);

    const auto audio = tone::synthesize({std::nullopt, 3, 3, 3, std::nullopt, std::nullopt, 7, 7, 7, std::nullopt});
    const auto expected = standin::wordText(2) + " " + standin::wordText(6);
    EXPECT_EQ(viaCoreAI.transcribe(audio).text, expected);
    EXPECT_EQ(viaCoreML.transcribe(audio).text, expected);
    viaCoreAI.startLiveTranscription();
    viaCoreAI.appendLiveAudio(audio);
    EXPECT_EQ(viaCoreAI.finishLiveTranscription(), expected);

    for (bool flat : {false, true}) {
        standin::flatLogits() = flat;
        const auto a = viaCoreAI.synthesize("Say it", LFM3AudioVoice::male, "English", 21, 30);
        const auto b = viaCoreML.synthesize("Say it", LFM3AudioVoice::male, "English", 21, 30);
        EXPECT_EQ(a.frames, b.frames) << flat;
        ASSERT_EQ(a.samples.size(), b.samples.size()) << flat;
        EXPECT_EQ(std::memcmp(a.samples.data(), b.samples.data(), a.samples.size() * 4), 0) << flat;
        if (!flat) {
            EXPECT_EQ(a.frames, 6);
        }
    }

    // The depth bundle is required for speech on Core AI; the cache entries go.
    EXPECT_TRUE(ai::AIModelCache::defaultCache().hasEntries(lmBundle()));
    LFM3AudioModels::clearCoreAICache(coreAI());
    EXPECT_FALSE(ai::AIModelCache::defaultCache().hasEntries(lmBundle()));
    std::filesystem::remove_all(coreAI() / "coreai" / "DepthDecoder-fp16-gpu.aimodel");
    expectCoreAIError([&] { LFM3AudioModels::load(main(), LFM3AudioBackend::coreAI, coreAI(), true); },
                "LFM3-Audio model not found: coreai/DepthDecoder-fp16-gpu.aimodel");
}

}  // namespace
}  // namespace zov::speech
