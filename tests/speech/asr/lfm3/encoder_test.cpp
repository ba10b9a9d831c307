#include <gtest/gtest.h>

#include <fstream>

#include "speech/asr/lfm3/encoder.hpp"
#include "tests/plugins/lfm3_standins.hpp"
#include "tests/speech/audio/fixtures.hpp"

namespace zov::speech {
namespace {

namespace cm = platform::coreml;
namespace standin = testing::lfm3;
namespace tone = testing::tone;

LFM3AudioMelBuffer framesOf(std::int64_t n, float value = 0.5f) {
    LFM3AudioMelBuffer b;
    b.frames = n;
    b.data.resize(static_cast<std::size_t>(128 * n));
    for (std::int64_t bin = 0; bin < 128; ++bin)
        for (std::int64_t t = 0; t < n; ++t) b.data[bin * n + t] = value + float(t) / 1000.0f;
    return b;
}

TEST(LFM3AudioEncoderPlannerTest, CallsContextAndMasks) {
    LFM3AudioEncoderPlanner p(12);
    EXPECT_TRUE(p.push(framesOf(95), false).empty());
    auto first = p.push(framesOf(1), false);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].outputRows, 12);
    EXPECT_EQ(first[0].mel[0], 0.0f);  // no context yet
    // The first call blocks every FIFO column and masks the empty context.
    const auto& m = first[0];
    for (int j = 0; j < 12; ++j)
        for (int k = 0; k < 31; ++k) EXPECT_EQ(m.mask[j * 43 + k], -30000.0f);
    EXPECT_EQ(m.m1[3], 0.0f);
    EXPECT_EQ(m.m1[4], 1.0f);
    EXPECT_EQ(m.m2[1], 0.0f);
    EXPECT_EQ(m.m2[2], 1.0f);

    auto moreFrames = framesOf(96, 2.0f);
    auto second = p.push(moreFrames, false);
    ASSERT_EQ(second.size(), 1u);
    // Context: the previous call's last 8 frames.
    EXPECT_EQ(second[0].mel[0], 0.5f + 88.0f / 1000.0f);
    EXPECT_EQ(second[0].mel[8], 2.0f);
    EXPECT_EQ(second[0].m1[0], 1.0f);
    EXPECT_EQ(second[0].m2[0], 1.0f);
    EXPECT_EQ(p.tokens(), 24);

    // Nothing pending: a final push still makes one empty final call.
    auto last = p.push({}, true);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].outputRows, 0);
    EXPECT_TRUE(p.push(framesOf(96), true).empty());

    // Exactly one call's frames at the end make one final call.
    LFM3AudioEncoderPlanner q(12);
    auto exact = q.push(framesOf(96), true);
    ASSERT_EQ(exact.size(), 1u);
    EXPECT_TRUE(exact[0].isFinal);
    EXPECT_EQ(exact[0].outputRows, 12);
}

TEST(LFM3AudioEncoderPlannerTest, AttentionWindow) {
    LFM3AudioEncoderPlanner p(96);
    auto calls = p.push(framesOf(96 * 8 * 2), false);
    ASSERT_EQ(calls.size(), 2u);
    const std::int64_t width = 96 + 31;
    auto visible = [&](const LFM3AudioEncoderCall& c, std::int64_t row) {
        std::vector<std::int64_t> cols;
        for (std::int64_t k = 0; k < width; ++k)
            if (c.mask[row * width + k] == 0.0f) cols.push_back(k);
        return cols;
    };
    // First call, token 40 sees new tokens 9 ... 40.
    auto v = visible(calls[0], 40);
    ASSERT_EQ(v.size(), 32u);
    EXPECT_EQ(v.front(), 31 + 9);
    EXPECT_EQ(v.back(), 31 + 40);
    // After 96 tokens, token 0 sees all 31 FIFO slots and itself.
    v = visible(calls[1], 0);
    ASSERT_EQ(v.size(), 32u);
    EXPECT_EQ(v.front(), 0);
    EXPECT_EQ(v.back(), 31);
}

struct EncoderFixture : ::testing::Test {
    void SetUp() override { standin::registerExecutors(); }
    std::map<std::int64_t, cm::MLModel> load(const std::vector<std::int64_t>& sizes) {
        auto bundle = standin::writeEncoder(dir.path(), sizes);
        std::map<std::int64_t, cm::MLModel> models;
        for (auto n : sizes) {
            cm::MLModelConfiguration c;
            c.functionName = "n" + std::to_string(n);
            models[n] = cm::MLModel::load(bundle, c);
        }
        return models;
    }
    test::TempDir dir;
    cm::DescribedMemory memory{""};
};

TEST_F(EncoderFixture, EncodesToneAudioThroughTheRealMel) {
    LFM3AudioCoreMLEncoder encoder(load({12, 96, 375}), memory);
    // 20 tokens: tones with silences, and a tail that is not a whole token.
    std::vector<std::optional<int>> script;
    for (int i = 0; i < 20; ++i) script.push_back(i % 4 == 3 ? std::nullopt : std::optional<int>(i + 1));
    auto audio = tone::synthesize(script);
    audio.resize(audio.size() + 300, 0.0f);
    const LFM3AudioLogMel mel;
    const auto frames = mel(audio);
    const auto rows = encoder.encode(frames);
    const std::int64_t need = (frames.frames + 7) / 8;
    ASSERT_EQ(static_cast<std::int64_t>(rows.size()), need * 2048);
    for (int i = 0; i < 20; ++i) {
        const int want = script[i] ? *tone::toneForTokenId(*script[i]) + 1 : 0;
        EXPECT_EQ(float(rows[i * 2048 + 1]), float(want)) << i;
        EXPECT_EQ(float(rows[i * 2048 + 2]), float(i)) << i;
    }

    // Live-sized calls: the state carries the token count from call to call.
    encoder.resetState();
    LFM3AudioEncoderPlanner planner(12);
    std::vector<LFM3Half> live;
    LFM3AudioMelStream stream(mel);
    for (std::size_t at = 0; at < audio.size(); at += 1600)
        encoder.run(planner.push(stream.push(std::span(audio).subspan(at, std::min<std::size_t>(1600, audio.size() - at)), false), false),
                    12, live);
    encoder.run(planner.push(stream.push({}, true), true), 12, live);
    ASSERT_EQ(live.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); i += 2048) {
        EXPECT_EQ(float(live[i + 1]), float(rows[i + 1])) << i / 2048;
        EXPECT_EQ(float(live[i + 2]), float(i / 2048)) << i / 2048;
    }
}

TEST_F(EncoderFixture, SizeChoice) {
    struct Case {
        std::vector<std::int64_t> sizes;
        std::int64_t frames;
        std::int64_t rows;
        std::int64_t calls;  // the stand-in counts calls in "conv"
    };
    const std::vector<Case> cases{
        {{12, 96, 375}, 0, 0, 1}, {{12, 96, 375}, 768, 96, 1}, {{12, 96, 375}, 769, 97, 1},
        {{12, 96, 375}, 3001, 376, 2}, {{12}, 200, 25, 3},
    };
    for (const auto& c : cases) {
        LFM3AudioCoreMLEncoder encoder(load(c.sizes), memory);
        auto rows = encoder.encode(framesOf(c.frames, -1.0f));
        EXPECT_EQ(static_cast<std::int64_t>(rows.size()), c.rows * 2048) << c.frames;
        // After an even number of calls the next call reads output set 0 again.
        EXPECT_EQ(encoder.flip(), c.calls % 2) << c.frames;
    }
}

TEST_F(EncoderFixture, Errors) {
    auto expect = [](auto&& fn, const std::string& text) {
        try {
            fn();
            ADD_FAILURE() << text;
        } catch (const LFM3AudioError& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    };
    expect([&] { LFM3AudioCoreMLEncoder({}, memory); }, "LFM3-Audio model not found: AudioEncoder functions");
    LFM3AudioCoreMLEncoder encoder(load({96}), memory);
    std::vector<LFM3Half> rows;
    expect([&] { encoder.run({}, 12, rows); }, "LFM3-Audio model not found: AudioEncoder function n12");
    LFM3AudioEncoderCall bad;
    bad.mel.resize(3);
    expect([&] { encoder.run({bad}, 96, rows); },
           "LFM3-Audio processing failed: encoder input size 3 vs " + std::to_string(128 * (8 * 96 + 8)));

    // A bundle without "emb" is refused when the encoder is made.
    auto f = standin::encoderFunction(12);
    f["outputs"].erase(3);
    auto broken = standin::writeBundle(dir.path(), "Broken", {{"executor", "lfm3-encoder"}, {"functions", {f}}});
    cm::MLModelConfiguration c;
    c.functionName = "n12";
    expect([&] { LFM3AudioCoreMLEncoder({{12, cm::MLModel::load(broken, c)}}, memory); },
           "Invalid LFM3-Audio model: missing tensor emb");
}

TEST(LFM3AudioEmbeddingTableTest, Gather) {
    test::TempDir dir;
    std::vector<LFM3Half> table(3 * 4);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = LFM3Half(float(i));
    std::ofstream(dir / "e.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(table.data()), std::streamsize(table.size() * 2));
    auto t = LFM3AudioEmbeddingTable::load(dir / "e.bin", 3, 4);
    LFM3Half row[4];
    t.gather(0, row);
    EXPECT_EQ(float(row[3]), 3.0f);
    t.gather(2, row);
    EXPECT_EQ(float(row[0]), 8.0f);
    for (std::int32_t bad : {3, -1}) {
        try {
            t.gather(bad, row);
            ADD_FAILURE() << bad;
        } catch (const LFM3AudioError& e) {
            EXPECT_EQ(std::string(e.what()), "LFM3-Audio processing failed: token id " + std::to_string(bad) + " out of range");
        }
    }
    EXPECT_THROW(LFM3AudioEmbeddingTable::load(dir / "e.bin", 4, 4), LFM3AudioError);
}

}  // namespace
}  // namespace zov::speech
