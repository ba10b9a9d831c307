// The end-of-utterance recogniser's RNN-T decoder on its own, over encoder
// outputs written by hand, with the stand-in prediction and joint networks
// (split and fused), whose state is a fingerprint of the tokens fed.
#include <gtest/gtest.h>

#include "speech/asr/streaming/rnnt_decoder.hpp"
#include "tests/plugins/tone_executor_support.hpp"
#include "tests/speech/asr/streaming/fixtures.hpp"

namespace zov::speech {
namespace {

using namespace testing;
namespace cm = platform::coreml;
using State = zov::testing::tone::support::RecurrentState;
using Tokens = std::vector<std::int64_t>;

constexpr std::int64_t kBlank = RnntDecoder::blankId;
constexpr int kEouTone = 30;  // the stand-in joint answers the end of utterance for it

// An encoder output [1, 64, T]: per frame the token ids whose tones are lit.
cm::MLMultiArray encoderOutput(const std::vector<std::vector<int>>& frames) {
    cm::MLMultiArray a({1, 64, static_cast<std::int64_t>(frames.size())}, cm::MLMultiArrayDataType::float32);
    for (size_t t = 0; t < frames.size(); ++t)
        for (int id : frames[t]) a[{0, *tone::toneForTokenId(id), static_cast<std::int64_t>(t)}] = 1.0;
    return a;
}

struct Decoders {
    TempDir dir;
    RnntDecoder decoder;

    explicit Decoders(bool fused) : decoder(make(dir.path(), fused)) {}
    static RnntDecoder make(const fs::path& folder, bool fused) {
        tone::EouSpec spec = tone::eouSpec(320);
        spec.fused = fused;
        tone::writeEouRepository(folder, spec);
        std::optional<cm::MLModel> fusedModel;
        if (fused) fusedModel = cm::MLModel::load(folder / "decoder_joint_decision_fused.mlmodelc");
        return RnntDecoder(cm::MLModel::load(folder / "decoder.mlmodelc"),
                           cm::MLModel::load(folder / "joint_decision.mlmodelc"), fusedModel);
    }
    // The state fingerprint held now, as h and c (c holds h negated).
    std::array<double, 3> h() const { return {decoder.hState()[0].doubleValue(), decoder.hState()[1].doubleValue(),
                                              decoder.hState()[2].doubleValue()}; }
    std::array<double, 3> c() const { return {-decoder.cState()[0].doubleValue(), -decoder.cState()[1].doubleValue(),
                                              -decoder.cState()[2].doubleValue()}; }
};

// The state that goes with the last of the emitted tokens: the prediction
// network fed the blank to start, then each token but the last; none before
// the first token.
std::array<double, 3> stateAfter(const Tokens& emitted) {
    if (emitted.empty()) return State::expected({});
    Tokens fed{kBlank};
    fed.insert(fed.end(), emitted.begin(), emitted.end() - 1);
    return State::expected(fed);
}

TEST(RnntDecoder, TwoSymbolsAFrameAtMostAndTheStateOfTheLastToken) {
    for (bool fused : {false, true}) {
        SCOPED_TRACE(fused ? "fused" : "split");
        Decoders d(fused);
        // Frame 0 holds two tones, frame 1 three, frame 3 one.
        const auto r = d.decoder.decodeWithEOU(encoderOutput({{5, 9}, {6, 7, 8}, {}, {11}}));
        EXPECT_EQ(r.tokenIds, (Tokens{5, 9, 6, 7, 11}));
        EXPECT_EQ(r.tokenFrames, (Tokens{0, 0, 1, 1, 3}));
        EXPECT_FALSE(r.eouDetected);
        EXPECT_EQ(d.decoder.lastToken(), 11);
        EXPECT_EQ(d.h(), stateAfter(r.tokenIds));
        EXPECT_EQ(d.c(), stateAfter(r.tokenIds));
    }
}

TEST(RnntDecoder, TheEndOfUtteranceStopsTheCallAndLeavesTheState) {
    for (bool fused : {false, true}) {
        SCOPED_TRACE(fused ? "fused" : "split");
        Decoders d(fused);
        const auto r = d.decoder.decodeWithEOU(encoderOutput({{5}, {6}, {kEouTone}, {7}}));
        EXPECT_EQ(r.tokenIds, (Tokens{5, 6}));
        EXPECT_EQ(r.tokenFrames, (Tokens{0, 1}));
        EXPECT_TRUE(r.eouDetected);
        EXPECT_EQ(d.decoder.lastToken(), 6);
        EXPECT_EQ(d.h(), stateAfter({5, 6}));
        // The next call goes on from the state of the last ordinary token.
        const auto next = d.decoder.decodeWithEOU(encoderOutput({{7}, {8}}));
        EXPECT_EQ(next.tokenIds, (Tokens{7, 8}));
        EXPECT_EQ(d.h(), stateAfter({5, 6, 7, 8}));
        EXPECT_EQ(d.c(), stateAfter({5, 6, 7, 8}));
        d.decoder.resetState();
        EXPECT_EQ(d.decoder.lastToken(), kBlank);
        EXPECT_EQ(d.h(), State::expected({}));
        EXPECT_EQ(d.decoder.decodeWithEOU(encoderOutput({{8}})).tokenIds, (Tokens{8}));
    }
}

TEST(RnntDecoder, ValidLengthAndSkippedFramesBoundTheFrames) {
    const std::vector<std::vector<int>> frames{{5}, {6}, {7}, {8}, {9}, {10}};
    struct Case {
        std::int64_t skip;
        std::optional<std::int64_t> valid;
        Tokens tokens, tokenFrames;
    };
    for (const auto& c : std::vector<Case>{{0, 4, {5, 6, 7, 8}, {0, 1, 2, 3}},
                                           {0, 8, {5, 6, 7, 8, 9, 10}, {0, 1, 2, 3, 4, 5}},
                                           {2, std::nullopt, {7, 8, 9, 10}, {2, 3, 4, 5}},
                                           {2, 3, {7}, {2}},
                                           {-3, 1, {5}, {0}},
                                           {4, 4, {}, {}},
                                           {7, std::nullopt, {}, {}},
                                           {0, 0, {}, {}}}) {
        SCOPED_TRACE(std::to_string(c.skip) + "/" + (c.valid ? std::to_string(*c.valid) : "none"));
        Decoders d(false);
        const auto r = d.decoder.decodeWithEOU(encoderOutput(frames), 0, c.skip, c.valid);
        EXPECT_EQ(r.tokenIds, c.tokens);
        EXPECT_EQ(r.tokenFrames, c.tokenFrames);
        EXPECT_FALSE(r.eouDetected);
        EXPECT_EQ(d.h(), stateAfter(c.tokens));
    }
}

TEST(RnntDecoder, SplitCallsDecodeAsOneCall) {
    // Tokens on both sides of every split, a frame of two tones, silence.
    const std::vector<std::vector<int>> frames{{5}, {}, {6, 12}, {7}, {}, {8}, {9, 13}, {10}, {}, {11}};
    for (bool fused : {false, true}) {
        SCOPED_TRACE(fused ? "fused" : "split");
        Decoders whole(fused);
        const auto all = whole.decoder.decodeWithEOU(encoderOutput(frames));
        ASSERT_EQ(all.tokenIds, (Tokens{5, 6, 12, 7, 8, 9, 13, 10, 11}));
        for (size_t cut = 1; cut < frames.size(); cut += 2) {
            SCOPED_TRACE(cut);
            Decoders split(fused);
            Tokens tokens;
            for (const auto& part : {std::vector<std::vector<int>>(frames.begin(), frames.begin() + static_cast<long>(cut)),
                                     std::vector<std::vector<int>>(frames.begin() + static_cast<long>(cut), frames.end())}) {
                const auto r = split.decoder.decodeWithEOU(encoderOutput(part));
                tokens.insert(tokens.end(), r.tokenIds.begin(), r.tokenIds.end());
            }
            EXPECT_EQ(tokens, all.tokenIds);
            EXPECT_EQ(split.decoder.lastToken(), whole.decoder.lastToken());
            EXPECT_EQ(split.h(), whole.h());
            EXPECT_EQ(split.c(), whole.c());
        }
    }
}

}  // namespace
}  // namespace zov::speech
