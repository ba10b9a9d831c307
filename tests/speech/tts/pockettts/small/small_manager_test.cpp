// Small packs end to end on the stand-ins: fetched from the loopback hub
// (decoys left behind), found in cache, voices prepared once and cached within
// the model's account, spoken by both per-frame paths, the Tivra pack with its
// normaliser, and the failures.
#include <gtest/gtest.h>

#include "platform/base/outside_input.hpp"
#include "platform/text/text.hpp"
#include "speech/tts/frontend/tivra_text_normalizer.hpp"
#include "speech/tts/pockettts/small/small_manager.hpp"
#include "speech/tts/pockettts/synthesizer.hpp"
#include "tests/peak_memory.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"
#include "tests/speech/tts/pockettts/small/small_fixtures.hpp"

namespace zov::speech {
namespace {

using namespace small_test;
using Frame = PocketTtsSynthesizer::AudioFrame;
using Precision = PocketTtsSmallMimiPrecision;
const std::string kRepo = "PexlaInference/pocket-tts-coreml";

std::vector<Frame> drain(FrameStream stream) {
    std::vector<Frame> out;
    while (auto f = stream.next()) out.push_back(std::move(*f));
    return out;
}

// The token ids the stand-ins voice for one short text.
std::vector<std::int64_t> tokensOf(const std::string& text) {
    const auto c = constants();
    const auto prepared = PocketTtsSynthesizer::normalizeText(text, false, PocketTtsLanguage::english);
    return c.tokenizer.encode(prepared.text);
}

class PocketSmallManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        publish("v4/english_2m_2026-10", "alba");
        publish("tivra/tivra-31m-en", "default");
    }
    void publish(const std::string& folder, const std::string& voice) {
        test::TempDir local;
        writeSmallPack(local.path(), {}, voice);
        bundles::writeFile(local.path() / "manifest.json", "{}");
        bundles::writeFile(local.path() / "x.wav", "RIFF");
        bundles::writeFile(local.path() / "other.mlmodelc/coremldata.bin", "x");
        for (const auto& file : test::treeOf(local.path()))
            hub_->addFile(kRepo, folder + "/" + file, readFile(local.path() / file));
    }
    fs::path root() const { return env_.root() / "cache"; }

    std::optional<test::TestHub> hub_{std::in_place};
    test::HubEnvironment env_{*hub_};
};

TEST_F(PocketSmallManagerTest, FetchesOnceAndSpeaksInTheVoice) {
    PocketTtsSmallManager manager(PocketTtsSmallModel::english2m);
    int progress = 0;
    manager.initialize(root(), [&](const DownloadProgress&) { ++progress; });
    EXPECT_GT(progress, 0);
    for (const auto& r : hub_->resolveRequests())
        for (const char* decoy : {"manifest.json", "x.wav", "other.mlmodelc"})
            EXPECT_EQ(r.path.find(decoy), std::string::npos) << r.path;
    EXPECT_EQ(manager.availableVoices(), (std::vector<std::string>{"alba", "jean"}));
    ASSERT_TRUE(manager.arch().has_value());

    const std::string text = "Hi there.";
    const auto tokens = tokensOf(text);
    const auto frames = drain(manager.synthesizeStreaming(text, std::nullopt, std::nullopt, 5));
    const auto tail = PocketTtsSynthesizer::normalizeText(text, false, PocketTtsLanguage::english).framesAfterEos + 2;
    ASSERT_EQ(frames.size(), 2 * tokens.size() + std::size_t(tail));  // two frames a token, then the tail
    for (std::size_t f = 0; f < frames.size(); ++f) {
        EXPECT_EQ(frames[f].frameIndex, std::int64_t(f));
        EXPECT_EQ(frames[f].utteranceIndex, 0);
        if (f >= 2 * tokens.size()) continue;
        // The tone of each token runs on from frame to frame: the decoder's state was carried.
        const int symbol = int(tokens[f / 2] % tones::kSymbols);
        for (int n : {0, 911, 1919})
            EXPECT_NEAR(frames[f].samples[std::size_t(n)],
                        tones::sample(symbol, tones::amplitudeForVoice(0.5f), std::int64_t(f), n), 0.01f)
                << f;
    }

    // Voices are prepared once per load: the second session needs no file.
    const fs::path alba = root() / "Models/pocket-tts/v4/english_2m_2026-10/constants_bin/alba.safetensors";
    const std::string albaBytes = readFile(alba);
    fs::remove(alba);
    const auto again = manager.synthesizeSamples(text, std::nullopt, std::nullopt, 5);
    std::vector<float> joined;
    for (const auto& f : frames) joined.insert(joined.end(), f.samples.begin(), f.samples.end());
    EXPECT_EQ(again, joined);
    const auto jean = manager.synthesizeSamples("Go.", std::string("jean"), std::nullopt, 1);
    EXPECT_NEAR(tones::decode(jean.data()).amplitude, tones::amplitudeForVoice(2.5f), 0.01f);
    bundles::writeFile(alba, albaBytes);

    // With the hub gone, the cached pack is found and loaded again.
    hub_.reset();
    PocketTtsSmallManager cached(PocketTtsSmallModel::english2m, std::nullopt, platform::coreml::MLComputeUnits::all,
                                 Precision::fp16Fused);
    cached.initialize(root());
    EXPECT_TRUE(env_.logged("PocketTTS english_2m_2026-10 pack found in cache"));
    // The fused path speaks the same samples as the separate decoder.
    EXPECT_EQ(cached.synthesizeSamples(text, std::nullopt, std::nullopt, 5), joined);
    EXPECT_NE(cached.synthesizeSamples(text, std::nullopt, std::nullopt, 6), joined);
    // Texts of one session follow each other; the phases restart with each.
    auto session = cached.makeSession(std::nullopt, std::nullopt, 5);
    auto stream = session->frames();
    for (const char* t : {"Hi there.", "  ", "Go on, now."}) session->enqueue(t);
    session->finish();
    const auto both = drain(std::move(stream));
    ASSERT_FALSE(both.empty());
    EXPECT_EQ(both.back().utteranceIndex, 1);
}

TEST_F(PocketSmallManagerTest, TivraSpeaksItsDefaultVoiceOnNormalisedText) {
    PocketTtsSmallManager manager(PocketTtsSmallModel::tivra31m);
    EXPECT_EQ(manager.defaultVoice(), "default");
    manager.initialize(root());
    const std::string text = "It is 20\u00B0C today.";
    const auto samples = manager.synthesizeSamples(text, std::nullopt, std::nullopt, 2, true);
    const std::string normalised = zov::text::trim(TivraTextNormalizer::normalize(text));
    EXPECT_NE(normalised, text);
    EXPECT_TRUE(env_.logged("Small session enqueued '" + normalised + "'"));
    EXPECT_TRUE(env_.logged("tivra-31m-en: "));
    ASSERT_FALSE(samples.empty());
}

TEST_F(PocketSmallManagerTest, ArchSettingsShapeEachChunk) {
    // A pack whose model offers end of speech from its step 2 on, with the
    // architecture's end-of-speech settings and fade-in changed.
    auto frames = [&](const bundles::Json& changes, const std::string& text) {
        test::TempDir dir;
        writeSmallPack(dir.path(), {}, "alba", {{"eos", "step:2"}});
        auto arch = archJson({});
        arch.update(changes);
        bundles::writeFile(dir.path() / "arch.json", arch.dump());
        PocketTtsSmallManager manager(PocketTtsSmallModel::english2m);
        manager.load(dir.path());
        return drain(manager.synthesizeStreaming(text, std::nullopt, std::nullopt, 7));
    };
    const std::string text = "Hi.";
    const auto after = PocketTtsSynthesizer::normalizeText(text, false, PocketTtsLanguage::english).framesAfterEos;
    struct Case {
        bundles::Json changes;
        std::int64_t count;  // end of speech + its tail
    };
    for (const auto& c : std::vector<Case>{{{{"eos_tail_extra", 0}}, 2 + after},
                                           {{{"min_frames_before_eos", 5}, {"eos_tail_extra", 0}}, 5 + after},
                                           {{{"min_frames_before_eos", 5}}, 5 + after + 2},
                                           {{{"min_frames_before_eos", 1}, {"eos_tail_extra", 3}}, 2 + after + 3}}) {
        const auto got = frames(c.changes, text);
        EXPECT_EQ(std::int64_t(got.size()), c.count) << c.changes.dump();
    }

    // The fade-in: the first frame of every chunk, and only those, rises over 240 samples.
    const std::string longer = std::string(40, 'a') + ". " + std::string(40, 'b') + ".";
    const auto plain = frames({{"eos_tail_extra", 0}}, longer);
    const auto faded = frames({{"eos_tail_extra", 0}, {"fade_in", true}, {"fade_in_ms", 10}}, longer);
    ASSERT_EQ(faded.size(), plain.size());
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain.back().chunkCount, 2);
    int firsts = 0;
    for (std::size_t f = 0; f < plain.size(); ++f) {
        ASSERT_EQ(faded[f].frameIndex, plain[f].frameIndex);
        firsts += plain[f].frameIndex == 0;
        for (std::size_t j : {std::size_t(0), std::size_t(120), std::size_t(239), std::size_t(240), std::size_t(1919)}) {
            const float ramp = plain[f].frameIndex == 0 && j < 240 ? float(j) / 240.0f : 1.0f;
            EXPECT_FLOAT_EQ(faded[f].samples[j], plain[f].samples[j] * ramp) << f << " " << j;
        }
    }
    EXPECT_EQ(firsts, 2);
}

TEST_F(PocketSmallManagerTest, CachedVoicesStayWithinTheAccount) {
    // 128 MiB snapshots: the account has room for one cached beside the
    // session's and the state, not for a second.
    test::TempDir dir;
    SmallGeometry g;
    g.slots = 1 << 21;
    writeSmallPack(dir.path(), g);
    const std::vector<std::string> voices = {"alba", "v1", "v2", "v3"};
    for (std::size_t i = 1; i < voices.size(); ++i)
        bundles::writeFile(dir.path() / "constants_bin" / (voices[i] + ".safetensors"), kvVoice(g, {3, 3}, float(i)));
    PocketTtsSmallManager manager(PocketTtsSmallModel::english2m);
    manager.load(dir.path());
    const auto run = test_support::refusalOf([&] {
        for (const auto& voice : voices) manager.makeSession(voice);
    });
    EXPECT_EQ(run.message, "no error");
    EXPECT_LT(run.peakGrowth, kMaxDescribedBytes);
    // The newest voice stays cached: its next session needs no file.
    fs::remove(dir.path() / "constants_bin/v3.safetensors");
    EXPECT_NO_THROW(manager.makeSession(std::string("v3")));
    // A voice refused for its file (a layer missing) drops no cached one.
    bundles::writeFile(dir.path() / "constants_bin/bad.safetensors", kvVoice(g, {3}, 1.0f));
    EXPECT_EQ(test_support::refusalOf([&] { manager.makeSession(std::string("bad")); }).message,
              "bad.safetensors: missing layer 1");
    EXPECT_NO_THROW(manager.makeSession(std::string("v3")));
}

TEST_F(PocketSmallManagerTest, FailuresKeepWhatWasThere) {
    PocketTtsSmallManager manager(PocketTtsSmallModel::english2m);
    const fs::path out = env_.root() / "out.wav";
    bundles::writeFile(out, "old");
    EXPECT_EQ(errorOf([&] { manager.synthesizeToFile("Hi.", out); }),
              "Model PocketTTS small model not initialized not found");
    EXPECT_EQ(errorOf([&] { manager.availableVoices(); }), "Model PocketTTS small model not initialized not found");
    EXPECT_EQ(readFile(out), "old");
    EXPECT_TRUE(hub_->resolveRequests().empty());

    // A 16-slot cache and a model that never ends speech: the cache runs out.
    test::TempDir dir;
    SmallGeometry g;
    g.slots = 16;
    writeSmallPack(dir.path(), g, "alba", {{"eos", "never"}});
    fs::remove_all(dir.path() / "mimi_decoder.mlmodelc");
    EXPECT_EQ(errorOf([&] { manager.load(dir.path()); }),
              "Model mimi_decoder.mlmodelc missing in " + dir.path().string() +
                  " (needed for mimiPrecision .fp32; re-download the pack or use .fp16Fused) not found");
    PocketTtsSmallManager fused(PocketTtsSmallModel::english2m, std::nullopt, platform::coreml::MLComputeUnits::all,
                                Precision::fp16Fused);
    fused.load(dir.path());
    const auto position = 3 + std::int64_t(tokensOf("Hi.").size());
    std::vector<Frame> frames;
    const std::string error = errorOf([&] {
        auto stream = fused.synthesizeStreaming("Hi.");
        while (auto f = stream.next()) frames.push_back(*f);
    });
    EXPECT_EQ(error, "Processing failed: PocketTTS generation exhausted the KV cache before completing the text: "
                     "conditioning ended at position " + std::to_string(position) + ", capacity 16");
    EXPECT_EQ(frames.size(), std::size_t(16 - position));
    EXPECT_EQ(errorOf([&] { fused.synthesizeToFile("Hi.", out); }), error);
    EXPECT_EQ(readFile(out), "old");

    // A cancelled call is no result.
    CancellationToken cancel;
    cancel.cancel();
    EXPECT_THROW(fused.synthesizeSamples("Hi.", std::nullopt, std::nullopt, 1, false, cancel), Cancelled);
    // A voice longer than the cache is refused and not cached.
    bundles::writeFile(dir.path() / "constants_bin/long.safetensors", kvVoice(g, {17, 17}, 1.0f));
    EXPECT_EQ(errorOf([&] { fused.makeSession(std::string("long")); }),
              "Processing failed: voice long prompt length 17 exceeds the KV cache");

    // pocket_state.json asks for a longer cache than the bundle's state holds:
    // a voice snapshot is refused when the session is made, every time (never cached).
    auto state = bundles::Json::parse(readFile(dir.path() / "pocket_state.json"));
    state["kv_cache_len"] = 32;
    bundles::writeFile(dir.path() / "pocket_state.json", state.dump());
    bundles::writeFile(dir.path() / "constants_bin/short.safetensors", kvVoice(g, {2, 2}, 1.0f));
    fused.load(dir.path());
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(test_support::refusalOf([&] { fused.makeSession(std::string("short")); }).message,
                  "PocketTTS small: state buffer 'k_cache0' has 128 elements, expected 256")
            << attempt;
}

}  // namespace
}  // namespace zov::speech
