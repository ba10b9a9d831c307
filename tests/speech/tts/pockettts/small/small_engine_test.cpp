// A small pack's engine on the stand-ins: what the cache cannot hold is
// refused before any prediction and leaves the engine as it was, and a Mimi
// decoder that does not fit the pack makes no engine.
#include <gtest/gtest.h>

#include "speech/tts/pockettts/small/small_engine.hpp"
#include "tests/speech/tts/pockettts/small/small_fixtures.hpp"

namespace zov::speech {
namespace {

using namespace small_test;
using Precision = PocketTtsSmallMimiPrecision;
using EngineError = PocketTtsSmallEngine::EngineError;

PocketTtsSmallEngine engineOf(const fs::path& pack, Precision precision) {
    return PocketTtsSmallEngine(PocketTtsSmallModels::load(pack, platform::coreml::MLComputeUnits::cpuOnly, precision),
                                PocketTtsSmallConstants::load(pack));
}

TEST(PocketSmallEngineTest, TheCacheRefusesWhatItCannotHoldAndKeepsItsState) {
    test::TempDir dir;
    SmallGeometry g;
    g.slots = 8;
    writeSmallPack(dir.path(), g);
    for (const auto precision : {Precision::fp16Fused, Precision::fp32}) {
        auto engine = engineOf(dir.path(), precision);
        engine.resetToZero();
        std::vector<float> rows(std::size_t(9 * g.dModel), 0.0f);
        for (long long r = 0; r < 9; ++r) rows[std::size_t(r * g.dModel)] = 1000.0f + float(r + 33);
        EXPECT_EQ(errorOf([&] { engine.prefill(rows, 9); }),
                  "Processing failed: PocketTTS small: conditioning (0 + 9) exceeds the 8-slot KV cache");
        EXPECT_EQ(engine.position(), 0.0f);
        engine.prefill(rows, 6);
        EXPECT_EQ(engine.position(), 6.0f);
        EXPECT_EQ(errorOf([&] { engine.prefill(rows, 3); }),
                  "Processing failed: PocketTTS small: conditioning (6 + 3) exceeds the 8-slot KV cache");
        EXPECT_EQ(engine.position(), 6.0f);

        // Two free slots: two frames, then the cache is exhausted and nothing moves.
        const std::vector<float> sequence(std::size_t(g.ldim), 0.25f), noise(std::size_t(g.ldim), 0.0f);
        for (int f = 0; f < 2; ++f) EXPECT_EQ(engine.generateDecodeFrame(sequence, noise).audio.size(), 1920u);
        EXPECT_EQ(engine.position(), 8.0f);
        EXPECT_EQ(engine.mimiFrame(), 2);
        EXPECT_EQ(errorOf([&] { engine.generateDecodeFrame(sequence, noise); }),
                  "Processing failed: PocketTTS small: KV cache exhausted at position 8");
        EXPECT_EQ(engine.position(), 8.0f);
        EXPECT_EQ(engine.mimiFrame(), 2);
    }
}

TEST(PocketSmallEngineTest, AMimiDecoderThatDoesNotFitThePackMakesNoEngine) {
    test::TempDir dir;
    const SmallGeometry g;
    writeSmallPack(dir.path(), g);
    auto rewrite = [&](const bundles::Json& mimi) { writeModelBundle(dir.path() / "mimi_decoder.mlmodelc", mimi); };
    auto kindOf = [&](Precision precision) -> std::pair<EngineError::Case, std::string> {
        try {
            engineOf(dir.path(), precision);
        } catch (const EngineError& e) {
            return {e.kind(), e.what()};
        }
        return {EngineError::Case::missingOutput, "(no error)"};
    };
    rewrite(bundles::smallMimiDecoder(g, 1000));
    EXPECT_EQ(kindOf(Precision::fp32),
              std::make_pair(EngineError::Case::outputShapeMismatch,
                             std::string("PocketTTS small: output 'audio' has 1000 elements, expected 1920")));
    // The fused path does not read the separate decoder.
    EXPECT_EQ(kindOf(Precision::fp16Fused).second, "(no error)");

    SmallGeometry wide = g;
    wide.phases = 7;
    rewrite(bundles::smallMimiDecoder(wide));
    EXPECT_EQ(kindOf(Precision::fp32),
              std::make_pair(EngineError::Case::outputShapeMismatch,
                             std::string("PocketTTS small: output 'phase' has 7 elements, expected 6")));

    // Carried buffers are zeroed as the description shapes them: sizes that
    // wrap, or a gigabyte, are refused naming the description.
    auto counted = [&](const std::vector<long long>& shape) {
        auto mimi = bundles::smallMimiDecoder(g);
        mimi["inputs"].push_back(bundles::feature("huge", shape));
        mimi["outputs"].push_back(bundles::feature("huge_out", shape));
        rewrite(mimi);
        try {
            engineOf(dir.path(), Precision::fp32);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("(no error)");
    };
    const std::string described = (dir.path() / "mimi_decoder.mlmodelc" / "metadata.json").string();
    EXPECT_EQ(counted({1LL << 40, 1LL << 40}),
              "Processing failed: PocketTTS small: the shape of 'huge_out' in " + described + " holds no countable size");
    // Kept and returned anew each step: 2 x 1 GiB.
    EXPECT_EQ(counted({1 << 14, 1 << 14}), "model description " + described +
                                               " asks for 2147483648 bytes for input \"huge\", beyond the 512 MiB one "
                                               "model may hold");
    EXPECT_EQ(counted({1 << 13, 1 << 13}), "model description " + described +
                                               " asks for 536870912 bytes for input \"huge\", beyond the 512 MiB one "
                                               "model may hold");
    // One account for the whole model: pocket_state.json's 384 MiB of Mimi
    // state and the decoder's 256 MiB of carried buffers each fit, together
    // they do not; the decoder's file, which crossed the bound, is named.
    auto state = stateJson(g);
    state["mimi_state"]["mimi_buf0"] = {3, 1LL << 26};
    bundles::writeFile(dir.path() / "pocket_state.json", state.dump());
    EXPECT_EQ(counted({1 << 13, 1 << 12}), "model description " + described +
                                               " asks for 268435456 bytes for input \"huge\", beyond the 512 MiB one "
                                               "model may hold");
    bundles::writeFile(dir.path() / "pocket_state.json", stateJson(g).dump());

    auto shortState = bundles::smallMimiDecoder(g);
    shortState["outputs"][1] = bundles::feature("conv0_out", {1, 1});
    rewrite(shortState);
    EXPECT_EQ(kindOf(Precision::fp32),
              std::make_pair(EngineError::Case::outputShapeMismatch,
                             std::string("PocketTTS small: output 'conv0_out' has 1 elements, expected 2")));
}

}  // namespace
}  // namespace zov::speech
