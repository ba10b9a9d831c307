// Whole utterances through the stand-in models: the frame stream, the batch
// result and a session agree frame for frame; de-essing, cancellation, the
// opening checks and the cache budget.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "speech/tts/pockettts/model_store.hpp"
#include "speech/tts/pockettts/streaming_synthesis.hpp"
#include "speech/tts/pockettts/synthesizer.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"
#include "tests/speech/tts/pockettts/pocket_fixtures.hpp"

namespace zov::speech {
namespace {

using namespace pocket_test;
namespace S = PocketTtsSynthesizer;
using Placement = PocketTtsModelPlacement;
constexpr auto kStreamingSynthesisLanguage = PocketTtsLanguage::german;

std::vector<S::AudioFrame> drain(FrameStream stream) {
    std::vector<S::AudioFrame> out;
    while (auto f = stream.next()) out.push_back(std::move(*f));
    return out;
}

std::vector<float> joined(const std::vector<S::AudioFrame>& frames) {
    std::vector<float> all;
    for (const auto& f : frames) all.insert(all.end(), f.samples.begin(), f.samples.end());
    return all;
}

// The two post-processing passes at 24 kHz and -3 dB, from their coefficients' bit patterns.
std::vector<float> referenceDeEss(std::vector<float> x) {
    const float alpha = std::bit_cast<float>(0x3F7ABF93u);
    if (x.size() >= 2) {
        float yPrev = 0, xPrev = x[0];
        for (std::size_t i = 1; i < x.size(); ++i) {
            const float y = alpha * (yPrev + x[i] - xPrev);
            xPrev = x[i];
            x[i] = y;
            yPrev = y;
        }
    }
    if (x.size() >= 3) {
        const float b0 = std::bit_cast<float>(0x3F5765ACu), b1 = std::bit_cast<float>(0x3DAE250Du),
                    b2 = std::bit_cast<float>(0x3E155183u), a1 = -std::bit_cast<float>(0x3DCEF8C5u),
                    a2 = -std::bit_cast<float>(0xBE31771Cu);
        float z1 = 0, z2 = 0;
        for (float& v : x) {
            const float in = v;
            const float y = b0 * in + z1;
            z1 = b1 * in - a1 * y + z2;
            z2 = b2 * in - a2 * y;
            v = y;
        }
    }
    return x;
}

class PocketStreamingTest : public ::testing::Test {
protected:
    PocketTtsModelStore& loadStore(Placement placement, const PackSpec& spec = {}) {
        const fs::path root = env_.root() / ("pack" + std::to_string(stores_.size()));
        writePack(root / "Models/pocket-tts/v2.1/german", spec);
        stores_.push_back(std::make_unique<PocketTtsModelStore>(kStreamingSynthesisLanguage, root, PocketTtsPrecision::fp16, placement));
        stores_.back()->loadIfNeeded();
        return *stores_.back();
    }
    static S::Context bound(PocketTtsModelStore& store) { return S::Context{&store, {}}; }

    test::TestHub hub_;
    test::HubEnvironment env_{hub_};
    std::vector<std::unique_ptr<PocketTtsModelStore>> stores_;
};

class PocketStreamingPathTest : public PocketStreamingTest, public ::testing::WithParamInterface<Placement> {};

TEST_P(PocketStreamingPathTest, StreamBatchAndSessionSpeakTheSameFrames) {
    auto& store = loadStore(GetParam());
    // Long enough for two chunks.
    const std::string text =
        "Hi there. Go on now, friend! The ferry to the island leaves at a quarter past nine from the "
        "northern pier, and the last one comes back just after six, so bring a warm coat and something to eat.";
    const auto ctx = bound(store);
    const auto streamed = drain(S::synthesizeStreaming(ctx, text, std::string("alba"), std::nullopt, 7, 512, kStreamingSynthesisLanguage));
    const auto batch = S::synthesize(ctx, text, std::string("alba"), std::nullopt, 7, false, 512, kStreamingSynthesisLanguage);
    auto session = S::makeSession(ctx, store.voiceData("alba"), std::nullopt, 7, kStreamingSynthesisLanguage);
    auto sessionStream = session->frames();
    session->enqueue(text);
    session->finish();
    const auto spoken = drain(std::move(sessionStream));

    ASSERT_FALSE(streamed.empty());
    EXPECT_EQ(batch.frameCount, std::int64_t(streamed.size()));
    EXPECT_EQ(batch.samples, joined(streamed));
    EXPECT_EQ(joined(spoken), joined(streamed));
    EXPECT_FALSE(batch.eosStep.has_value());

    // Frames name the text's tokens in order, chunk by chunk, in the voice's
    // level, and the tone runs on from the stream's first frame: the decoder's
    // state carries over from chunk to chunk.
    const auto c = constants();
    std::vector<int> heard, said;
    long long counter = 0;
    for (const auto& f : streamed) {
        EXPECT_EQ(f.utteranceIndex.has_value(), GetParam() == Placement::aneState);
        EXPECT_LT(f.chunkIndex, f.chunkCount);
        EXPECT_GE(f.chunkCount, 2);
        const auto d = tones::decode(f.samples.data());
        const long long at = counter++;
        if (!d.symbol) continue;
        EXPECT_NEAR(d.amplitude, tones::amplitudeForVoice(0.5f), 0.01f);
        if (f.frameIndex % 2 == 0) heard.push_back(*d.symbol);  // each token sounds for two frames
        for (int n : {0, 777, 1919})
            EXPECT_NEAR(f.samples[std::size_t(n)], tones::sample(*d.symbol, tones::amplitudeForVoice(0.5f), at, n), 0.01f)
                << "chunk " << f.chunkIndex << " frame " << f.frameIndex;
    }
    const auto limit = S::effectiveMaxTokensPerChunk(512, 2, 512);
    for (const auto& chunk : S::chunkTextWithMetadata(text, c.tokenizer, limit, 50, 2, kStreamingSynthesisLanguage, 512)) {
        const auto prepared = S::normalizeText(chunk.text, chunk.isMidSentence, kStreamingSynthesisLanguage);
        for (auto id : c.tokenizer.encode(prepared.text)) said.push_back(int(id % tones::kSymbols));
    }
    EXPECT_EQ(heard, said);

    // The WAV: 24 kHz, mono, 16-bit, every sample, peak-normalised.
    const auto& wav = batch.audio;
    ASSERT_EQ(wav.size(), 44 + 2 * batch.samples.size());
    auto u32 = [&](std::size_t at) { std::uint32_t v; std::memcpy(&v, &wav[at], 4); return v; };
    auto u16 = [&](std::size_t at) { std::uint16_t v; std::memcpy(&v, &wav[at], 2); return v; };
    EXPECT_EQ(u16(22), 1);
    EXPECT_EQ(u32(24), 24000u);
    EXPECT_EQ(u16(34), 16);
    std::int16_t peak = 0;
    for (std::size_t at = 44; at < wav.size(); at += 2) {
        std::int16_t v;
        std::memcpy(&v, &wav[at], 2);
        peak = std::max<std::int16_t>(peak, std::abs(v));
    }
    EXPECT_GE(peak, 32000);
}

INSTANTIATE_TEST_SUITE_P(Placements, PocketStreamingPathTest,
                         ::testing::Values(Placement::gpu, Placement::ane, Placement::aneState),
                         [](const auto& info) { return std::string(info.param == Placement::gpu   ? "gpu"
                                                                   : info.param == Placement::ane ? "ane"
                                                                                                  : "state"); });

TEST_F(PocketStreamingTest, SeedsTemperatureAndDeEssing) {
    auto& store = loadStore(Placement::gpu);
    const auto ctx = bound(store);
    auto run = [&](std::optional<float> t, std::optional<std::uint64_t> seed, bool deEss) {
        return S::synthesize(ctx, "Yes, go.", std::string("bria"), t, seed, deEss, 512, kStreamingSynthesisLanguage);
    };
    const auto plain = run(std::nullopt, 3, false);
    EXPECT_EQ(plain.samples, run(0.7f, 3, false).samples);  // german's default temperature
    EXPECT_NE(plain.samples, run(0.2f, 3, false).samples);
    EXPECT_NE(plain.samples, run(std::nullopt, 4, false).samples);
    EXPECT_NE(run(std::nullopt, std::nullopt, false).samples, run(std::nullopt, std::nullopt, false).samples);

    const auto deEssed = run(std::nullopt, 3, true);
    EXPECT_EQ(deEssed.frameCount, plain.frameCount);
    EXPECT_EQ(deEssed.samples, referenceDeEss(plain.samples));
    EXPECT_NE(deEssed.samples, plain.samples);
}

TEST_F(PocketStreamingTest, OpeningChecksAndTheCacheBudget) {
    PocketTtsModelStore unloaded(kStreamingSynthesisLanguage, env_.root() / "none", PocketTtsPrecision::fp16, Placement::gpu);
    const PocketTtsVoiceData silent{};
    const std::vector<std::pair<PocketTtsModelStore*, std::string>> cases = {
        {nullptr, "Processing failed: PocketTtsSynthesizer requires a model store context."},
        {&unloaded, "Model PocketTTS constants not loaded not found"},
    };
    for (const auto& [store, message] : cases) {
        const S::Context ctx{store, {}};
        EXPECT_EQ(errorOf([&] { S::synthesizeStreaming(ctx, "Hi.", silent, 0.5f, 1, 512, kStreamingSynthesisLanguage); }), message);
        EXPECT_EQ(errorOf([&] { S::synthesize(ctx, "Hi.", silent, 0.5f, 1, false, 512, kStreamingSynthesisLanguage); }), message);
        EXPECT_EQ(errorOf([&] { S::makeSession(ctx, silent, 0.5f, 1, kStreamingSynthesisLanguage); }), message);
    }
    EXPECT_EQ(errorOf([&] { S::synthesize(S::Context{}, "Hi.", std::string("alba"), 0.5f, 1, false, 512, kStreamingSynthesisLanguage); }),
              cases[0].second);

    // A voice at 500: conditioning plus the word leaves the cache the budget,
    // and a model that never ends speech exhausts it.
    auto& full = loadStore(Placement::gpu, {6, {{"eos", "never"}}, 500});
    const auto c = constants();
    const auto prepared = S::normalizeText("Hi.", false, kStreamingSynthesisLanguage);
    const auto position = 500 + std::int64_t(c.tokenizer.encode(prepared.text).size());
    std::vector<S::AudioFrame> frames;
    const std::string error = errorOf([&] {
        auto stream = S::synthesizeStreaming(bound(full), "Hi.", std::string("alba"), 0.5f, 1, 512, kStreamingSynthesisLanguage);
        while (auto f = stream.next()) frames.push_back(*f);
    });
    EXPECT_EQ(frames.size(), std::size_t(512 - position));
    EXPECT_EQ(error, "Processing failed: PocketTTS generation exhausted the KV cache before completing the text: "
                     "conditioning ended at position " + std::to_string(position) + ", capacity 512");
    EXPECT_EQ(errorOf([&] { S::synthesize(bound(full), "Hi.", std::string("alba"), 0.5f, 1, false, 512, kStreamingSynthesisLanguage); }),
              error);
}

TEST_F(PocketStreamingTest, CancellingStopsGenerationAndIsNoResult) {
    auto& store = loadStore(Placement::gpu, {6, {{"eos", "never"}}});
    const std::string twoChunks =
        "This first sentence is long enough to fill one chunk. And this second one fills another chunk.";
    {
        auto stream = S::synthesizeStreaming(bound(store), twoChunks, std::string("alba"), 0.5f, 1, 512, kStreamingSynthesisLanguage);
        ASSERT_TRUE(stream.next().has_value());
    }  // the reader goes away; its thread is joined before the second chunk
    EXPECT_TRUE(env_.logged("Stream chunk 1/2"));
    EXPECT_FALSE(env_.logged("Stream chunk 2/2"));

    S::Context ctx = bound(store);
    ctx.cancel.cancel();
    EXPECT_THROW(S::synthesize(ctx, twoChunks, std::string("alba"), 0.5f, 1, false, 512, kStreamingSynthesisLanguage), Cancelled);
}

TEST_F(PocketStreamingTest, EmptyTextIsOnePaddedChunk) {
    auto& store = loadStore(Placement::gpu);
    const auto frames = drain(S::synthesizeStreaming(bound(store), "", std::string("alba"), 0.5f, 1, 512, kStreamingSynthesisLanguage));
    const auto padded = S::normalizeText("", false, kStreamingSynthesisLanguage);
    EXPECT_TRUE(env_.logged("Stream chunk 1/1: '" + padded.text + "'"));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().chunkCount, 1);
}

}  // namespace
}  // namespace zov::speech
