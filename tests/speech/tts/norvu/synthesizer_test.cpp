// The Norvu model store and synthesizer over stand-in bundles in a local
// models root: buckets, channel counts, the latent's seed, outputs of other
// element types and layouts, and the failures of each step.
#include "speech/tts/norvu/synthesizer.hpp"

#include <gtest/gtest.h>

#include "tests/speech/audio/fixtures.hpp"
#include "tests/speech/tts/norvu/fixtures.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace nv = zov::testing::norvu;
using test::norvu::errorOf;
using Kind = NorvuError::Kind;
using Ids = std::vector<std::int32_t>;

class NorvuSynthesizerModelsTest : public ::testing::Test {
protected:
    void SetUp() override { test::norvu::registerStandIns(); }

    std::shared_ptr<NorvuModelStore> store(NorvuVariant v, const std::string& encoderVariant = "") {
        test::norvu::writeRepo(root_.path(), v, encoderVariant);
        auto s = std::make_shared<NorvuModelStore>(v, root_.path(), platform::coreml::MLComputeUnits::cpuOnly);
        s->loadIfNeeded();
        return s;
    }

    test::TempDir root_;
};

TEST_F(NorvuSynthesizerModelsTest, IdsSoundThreeFramesEachInBothSizes) {
    for (auto v : allNorvuVariants()) {
        const NorvuSynthesizer synth(store(v), v);
        const Ids ids = NorvuSymbols::intersperse(NorvuSymbols::sequence("həˈloʊ"));
        const auto audio = synth.synthesize(ids, 0.667f, 1.0f, 7);
        ASSERT_EQ(audio.size(), ids.size() * 3 * 256);
        std::vector<std::int64_t> expected;
        for (auto id : ids) expected.insert(expected.end(), 3, id);
        EXPECT_EQ(nv::decode(audio), expected) << rawValue(v);
        for (float s : audio) ASSERT_LE(std::abs(s), 1.0f);
        EXPECT_EQ(synth.synthesize(ids, 0.667f, 1.0f, 7), audio);
    }
}

TEST_F(NorvuSynthesizerModelsTest, BucketsAndTheirLimits) {
    auto s = store(NorvuVariant::nano);
    struct Case {
        std::int64_t frames;
        int bucket;
    } cases[] = {{0, 256}, {256, 256}, {257, 384}, {1025, 2048}, {2048, 2048}};
    for (const auto& c : cases) EXPECT_EQ(s->synthesizer(c.frames).second, c.bucket) << c.frames;
    EXPECT_EQ(errorOf([&] { s->synthesizer(2049); }), Kind::durationOverflow);

    // 86 ids at three frames is 258 frames: the 384 bucket, cut to 258 x 256.
    const NorvuSynthesizer synth(s, NorvuVariant::nano);
    const auto audio = synth.synthesize(Ids(86, 43), 0.667f, 1.0f, 1);
    EXPECT_EQ(audio.size(), 258u * 256);
    // Speed 2 halves 2.5 frames to 2.
    EXPECT_EQ(synth.synthesize(Ids(10, 43), 0.667f, 2.0f, 1).size(), 20u * 256);
    std::string text;
    // 683 ids x 3 = 2049 frames would pass 512 ids first; 512 ids are accepted.
    EXPECT_EQ(errorOf([&] { synth.synthesize(Ids(513, 43), 0.667f, 1.0f, 1); }, &text), Kind::inputProcessingFailed);
    EXPECT_EQ(text, "Norvu input processing failed: token count 513 out of range (1...512)");
    EXPECT_EQ(errorOf([&] { synth.synthesize({}, 0.667f, 1.0f, 1); }, &text), Kind::inputProcessingFailed);
    EXPECT_EQ(text, "Norvu input processing failed: token count 0 out of range (1...512)");
    EXPECT_EQ(errorOf([&] { synth.synthesize(Ids(10, 43), 0.667f, -1.0f, 1); }, &text), Kind::inputProcessingFailed);
    EXPECT_EQ(text, "Norvu input processing failed: predicted zero total duration");
    for (float speed : {0.0f, NAN})
        EXPECT_EQ(errorOf([&] { synth.synthesize(Ids(10, 43), 0.667f, speed, 1); }), Kind::inputProcessingFailed);
}

TEST_F(NorvuSynthesizerModelsTest, EncoderOutputsOfOtherShapesAndTypes) {
    // Padded half-float outputs read through their strides.
    {
        const NorvuSynthesizer synth(store(NorvuVariant::micro, "strided"), NorvuVariant::micro);
        EXPECT_EQ(nv::decode(synth.synthesize({0, 83, 0}, 0.667f, 1.0f, 3)),
                  (std::vector<std::int64_t>{0, 0, 0, 83, 83, 83, 0, 0, 0}));
    }
    struct Case {
        const char* variant;
        Kind kind;
    } cases[] = {{"short", Kind::predictionFailed}, {"nan", Kind::inputProcessingFailed},
                 {"wide", Kind::durationOverflow}};
    for (const auto& c : cases) {
        test::TempDir root;
        test::norvu::writeRepo(root.path(), NorvuVariant::nano, c.variant);
        auto s = std::make_shared<NorvuModelStore>(NorvuVariant::nano, root.path(),
                                                   platform::coreml::MLComputeUnits::cpuOnly);
        s->loadIfNeeded();
        const NorvuSynthesizer synth(s, NorvuVariant::nano);
        EXPECT_EQ(errorOf([&] { synth.synthesize(Ids(41, 43), 0.667f, 1.0f, 1); }), c.kind) << c.variant;
    }
}

TEST_F(NorvuSynthesizerModelsTest, StoreStatesAndMissingFiles) {
    NorvuModelStore empty(NorvuVariant::nano, root_.path() / "absent", platform::coreml::MLComputeUnits::cpuOnly);
    std::string text;
    EXPECT_EQ(errorOf([&] { empty.encoder(); }, &text), Kind::notInitialized);
    EXPECT_EQ(errorOf([&] { empty.synthesizer(10); }), Kind::notInitialized);

    auto s = store(NorvuVariant::nano);
    const fs::path repo = root_.path() / "norvu-v2-coreml/nano";
    fs::rename(repo / "synthesizer_f384.mlmodelc", root_.path() / "f384");
    EXPECT_EQ(errorOf([&] { s->synthesizer(300); }, &text), Kind::modelFileNotFound);
    EXPECT_EQ(text, "Norvu model file not found: synthesizer_f384.mlmodelc");
    fs::rename(root_.path() / "f384", repo / "synthesizer_f384.mlmodelc");
    EXPECT_EQ(s->synthesizer(300).second, 384);

    // A bundle whose metadata cannot be read is reported, not removed.
    std::ofstream(repo / "synthesizer_f512.mlmodelc/metadata.json") << "{";
    EXPECT_EQ(errorOf([&] { s->synthesizer(500); }), Kind::corruptedModel);
    EXPECT_TRUE(fs::exists(repo / "synthesizer_f512.mlmodelc"));

    s->unload();
    EXPECT_EQ(errorOf([&] { s->encoder(); }), Kind::notInitialized);
    s->loadIfNeeded();
    EXPECT_TRUE(bool(s->encoder()));
}

}  // namespace
}  // namespace zov::speech
