// Streaming sessions end to end on the stand-in models: texts become frames
// whose tones name the tokens and whose amplitude names the voice, on the
// cache and the state paths.
#include <gtest/gtest.h>

#include "platform/coreml/capabilities.hpp"
#include "speech/tts/pockettts/model_store.hpp"
#include "speech/tts/pockettts/session.hpp"
#include "speech/tts/pockettts/synthesizer.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"
#include "tests/speech/tts/pockettts/pocket_fixtures.hpp"

namespace zov::speech {
namespace {

using namespace pocket_test;
using Placement = PocketTtsModelPlacement;
using Frame = PocketTtsSynthesizer::AudioFrame;
constexpr auto kLanguage = PocketTtsLanguage::german;

struct Collected {
    std::vector<Frame> frames;
    std::string error;
};
Collected drain(FrameStream& stream) {
    Collected c;
    try {
        while (auto f = stream.next()) c.frames.push_back(std::move(*f));
    } catch (const std::exception& e) {
        c.error = e.what();
    }
    return c;
}

class PocketSessionTest : public ::testing::Test {
protected:
    // A cached pack (nothing to fetch) under its own root.
    PocketTtsModelStore& loadStore(Placement placement, const PackSpec& spec = {}) {
        const fs::path root = env_.root() / ("pack" + std::to_string(stores_.size()));
        writePack(root / "Models/pocket-tts/v2.1/german", spec);
        stores_.push_back(
            std::make_unique<PocketTtsModelStore>(kLanguage, root, PocketTtsPrecision::fp16, placement));
        stores_.back()->loadIfNeeded();
        return *stores_.back();
    }
    std::unique_ptr<PocketTtsSession> session(PocketTtsModelStore& store, std::uint64_t seed = 11,
                                              const std::string& voice = "alba") {
        const auto data = store.voiceData(voice);
        if (store.placement() == Placement::aneState)
            return PocketTtsSynthesizer::makeStateSession(store, data, 0.7f, seed, kLanguage);
        return PocketTtsSynthesizer::makeSession(store, data, 0.7f, seed, kLanguage);
    }
    Collected speak(PocketTtsSession& s, const std::vector<std::string>& texts) {
        auto stream = s.frames();
        for (const auto& t : texts) s.enqueue(t);
        s.finish();
        return drain(stream);
    }
    // The tokens and frames-after-EOS count one single-chunk text gives.
    static std::pair<std::vector<std::int64_t>, int> expected(const std::string& text) {
        const auto c = constants();
        const auto chunks = PocketTtsSynthesizer::chunkTextWithMetadata(text, c.tokenizer, 509, 50, 2, kLanguage, 512);
        EXPECT_EQ(chunks.size(), 1u);
        const auto prepared = PocketTtsSynthesizer::normalizeText(chunks[0].text, chunks[0].isMidSentence, kLanguage);
        return {c.tokenizer.encode(prepared.text), prepared.framesAfterEos};
    }

    test::TestHub hub_;
    test::HubEnvironment env_{hub_};
    std::vector<std::unique_ptr<PocketTtsModelStore>> stores_;
};

class PocketSessionPathTest : public PocketSessionTest, public ::testing::WithParamInterface<Placement> {};

TEST_P(PocketSessionPathTest, TextsBecomeFramesOfTheirTokensInTheVoice) {
    auto& store = loadStore(GetParam());
    auto s = session(store);
    const std::vector<std::string> texts = {"Hi there.", " \n ", "Go on now, friend!"};
    const auto out = speak(*s, texts);
    ASSERT_EQ(out.error, "");

    std::size_t at = 0;
    long long counter = 0;
    std::int64_t utterance = 0;
    for (const std::string& text : {texts[0], texts[2]}) {
        const auto [tokens, afterEos] = expected(text);
        const std::size_t count = 2 * tokens.size() + std::size_t(afterEos) + 2;
        ASSERT_GE(out.frames.size(), at + count) << text;
        for (std::size_t i = 0; i < count; ++i, ++counter) {
            const Frame& f = out.frames[at + i];
            EXPECT_EQ(f.frameIndex, std::int64_t(i));
            EXPECT_EQ(f.chunkIndex, 0);
            EXPECT_EQ(f.chunkCount, 1);
            EXPECT_EQ(f.utteranceIndex, utterance);
            ASSERT_EQ(f.samples.size(), 1920u);
            const auto decoded = tones::decode(f.samples.data());
            if (i >= 2 * tokens.size()) {
                EXPECT_FALSE(decoded.symbol.has_value()) << text << " frame " << i;
                continue;
            }
            const int symbol = int(tokens[i / 2] % tones::kSymbols);
            ASSERT_EQ(decoded.symbol, symbol) << text << " frame " << i;
            // The tone runs on from the stream's first frame, across utterances.
            const float amplitude = tones::amplitudeForVoice(0.5f);
            for (int n : {0, 777, 1919})
                EXPECT_NEAR(f.samples[std::size_t(n)], tones::sample(symbol, amplitude, counter, n), 0.01f);
        }
        at += count;
        ++utterance;
    }
    EXPECT_EQ(out.frames.size(), at);
}

INSTANTIATE_TEST_SUITE_P(Placements, PocketSessionPathTest,
                         ::testing::Values(Placement::gpu, Placement::ane, Placement::aneState),
                         [](const auto& info) { return std::string(info.param == Placement::gpu   ? "gpu"
                                                                   : info.param == Placement::ane ? "ane"
                                                                                                  : "state"); });

TEST_F(PocketSessionTest, SeedsFixTheSamples) {
    auto& store = loadStore(Placement::gpu);
    auto samples = [&](std::uint64_t seed) {
        auto s = session(store, seed);
        std::vector<float> all;
        for (const auto& f : speak(*s, {"Yes."}).frames) all.insert(all.end(), f.samples.begin(), f.samples.end());
        return all;
    };
    const auto a = samples(5);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, samples(5));
    EXPECT_NE(a, samples(6));
}

TEST_F(PocketSessionTest, EndOfSpeechRulesAndTheCacheBudget) {
    const std::string text = "Hi there.";
    const auto [tokens, afterEos] = expected(text);
    const auto estimate = PocketTtsSynthesizer::estimateMaxFrames(text);
    {  // exactly -4.0 is no end of speech: the text estimate ends the chunk quietly
        auto s = session(loadStore(Placement::gpu, {6, {{"eos", "exact"}}}));
        const auto out = speak(*s, {text});
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(std::int64_t(out.frames.size()), estimate);
    }
    {  // the end of speech at step 3, then the extra frames
        auto s = session(loadStore(Placement::ane, {6, {{"eos", "step:3"}}}));
        EXPECT_EQ(speak(*s, {text}).frames.size(), std::size_t(3 + afterEos + 2));
    }
    // A voice offset whose one chunk of a one-word text ends conditioning at 505.
    const std::string word = "Hello.";
    std::int64_t offset = 0;
    const auto c = constants();
    for (std::int64_t o = 490; o < 505 && !offset; ++o) {
        const auto limit = PocketTtsSynthesizer::effectiveMaxTokensPerChunk(512, o, 512);
        const auto chunks =
            PocketTtsSynthesizer::chunkTextWithMetadata(word, c.tokenizer, limit, std::min<std::int64_t>(limit, 50), o,
                                                        kLanguage, 512);
        const auto prepared = PocketTtsSynthesizer::normalizeText(chunks[0].text, chunks[0].isMidSentence, kLanguage);
        if (chunks.size() == 1 && o + std::int64_t(c.tokenizer.encode(prepared.text).size()) == 505) offset = o;
    }
    ASSERT_NE(offset, 0);
    for (Placement placement : {Placement::gpu, Placement::aneState}) {
        // Conditioning ends at 505: 7 frames fit, then the cache is exhausted.
        auto& store = loadStore(placement, {6, {{"eos", "never"}}, offset});
        auto s = session(store);
        const auto out = speak(*s, {word, "Never spoken."});
        EXPECT_EQ(out.frames.size(), 7u);
        EXPECT_EQ(out.error,
                  "Processing failed: PocketTTS generation exhausted the KV cache before completing the text: "
                  "conditioning ended at position 505, capacity 512");
    }
}

TEST_F(PocketSessionTest, CancelAndAGoneReaderStopGeneration) {
    auto& store = loadStore(Placement::gpu, {6, {{"eos", "never"}}});
    const std::string twoChunks =
        "This first sentence is long enough to fill one chunk. And this second one fills another chunk.";
    {
        auto s = session(store);
        auto stream = s->frames();
        s->enqueue(twoChunks);
        ASSERT_TRUE(stream.next().has_value());
        s->cancel();
        const auto rest = drain(stream);
        EXPECT_EQ(rest.error, "");
        EXPECT_LT(rest.frames.size(), 200u);
        s->enqueue("dropped after cancel");
    }
    EXPECT_FALSE(env_.logged("Session chunk 1"));
    {
        auto s = session(store);
        {
            auto stream = s->frames();
            s->enqueue(twoChunks);
            ASSERT_TRUE(stream.next().has_value());
        }  // the reader goes away
    }  // joins the generation thread, which must stop without the second chunk
    EXPECT_FALSE(env_.logged("Session chunk 1"));
    EXPECT_TRUE(env_.logged("Session enqueued '" + twoChunks + "', 2 chunk(s)"));
}

TEST_F(PocketSessionTest, BlankTextsAndFinishWithoutText) {
    auto& store = loadStore(Placement::gpu);
    auto s = session(store);
    const auto out = speak(*s, {"", "   ", "\n\t"});
    EXPECT_EQ(out.error, "");
    EXPECT_TRUE(out.frames.empty());
    EXPECT_TRUE(drain(*std::make_unique<FrameStream>(s->frames())).frames.empty());  // handed out once

    platform::coreml::ScopedCapabilities os14(platform::coreml::OperatingSystemVersion{14, 0, 0}, false);
    auto& state = *stores_.back();
    EXPECT_EQ(errorOf([&] { PocketTtsSynthesizer::makeStateSession(state, state.voiceData("alba"), 0.7f, 1, kLanguage); }),
              "Processing failed: PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and "
              "multifunction CoreML models).");
}

}  // namespace
}  // namespace zov::speech
