// Paraformer: integrate-and-fire, token times, and the recogniser end to end
// on tone-coded stand-ins fetched from the loopback hub.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/log/log.hpp"
#include "speech/asr/paraformer/cif.hpp"
#include "speech/asr/paraformer/manager.hpp"
#include "speech/runtime/asr_error.hpp"
#include "tests/plugins/paraformer_standin.hpp"
#include "tests/speech/asr/hub_home.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace pf = zov::testing::paraformer;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
const std::string W = "\xE2\x96\x81";
const std::string kRepo = "PexlaInference/paraformer-large-zh-coreml";

TEST(ParaformerCif, FiresAndTail) {
    const std::vector<std::vector<float>> h = {{1, 0}, {0, 1}, {1, 1}};
    auto r = ParaformerCif::integrateAndFireWithFireFrames(h, {0.6f, 0.6f, 0.6f});
    ASSERT_EQ(r.embeds.size(), 2u);
    EXPECT_EQ(r.fireFrames, (std::vector<int>{1, 3}));
    EXPECT_NEAR(r.embeds[0][0], 0.6f, 1e-6);  // 0.6 h0 + 0.4 h1
    EXPECT_NEAR(r.embeds[0][1], 0.4f, 1e-6);
    EXPECT_NEAR(r.embeds[1][0], 0.6f, 1e-6);  // 0.2 h1 + 0.6 h2
    EXPECT_NEAR(r.embeds[1][1], 0.8f, 1e-6);
    // What is left after the last frame fires once more only from 0.55 on.
    EXPECT_EQ(ParaformerCif::integrateAndFireWithFireFrames({{1}, {1}}, {0.5f, 0.0f}).embeds.size(), 0u);
    EXPECT_EQ(ParaformerCif::integrateAndFireWithFireFrames({{1}, {1}}, {0.6f, 0.0f}).fireFrames, std::vector<int>{2});
    EXPECT_EQ(ParaformerCif::integrateAndFireWithFireFrames({}, {}).embeds.size(), 0u);
    EXPECT_EQ(ParaformerConfig::pickEncoderBucket(300), 512);
    EXPECT_EQ(ParaformerConfig::pickEncoderBucket(129), 256);
    EXPECT_EQ(ParaformerConfig::pickEncoderBucket(128), 128);
    EXPECT_EQ(ParaformerConfig::pickEncoderBucket(5000), 1800);
}

// Decoder scores whose arg-max rows are the given ids.
MLMultiArray logitsFor(const std::vector<int>& ids, int V = 16) {
    MLMultiArray a({1, static_cast<std::int64_t>(ids.size()), V}, MLMultiArrayDataType::float16);
    for (std::size_t k = 0; k < ids.size(); ++k) a[static_cast<std::int64_t>(k) * V + ids[k]] = 5.0;
    return a;
}

TEST(ParaformerTimestamps, RescaledFiresAndFallbackBoundaries) {
    using namespace ParaformerTimestamps;
    // 0.5 for 4 frames: 6.45 repeated fires 6 times; rescaled to 3 fires for 2 tokens.
    EXPECT_EQ(cifWoHiddenFireIndices({0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.45f},
                                     0.9999f)
                  .size(),
              6u);
    const Vocabulary v = {{3, "a"}, {4, "b"}, {5, W}};
    const std::vector<float> silence(16000, 0.0f);  // 1 s
    auto segments = decodeWithTimestamps(logitsFor({3, 4}), 2, {0.5f, 0.5f, 0.5f, 0.5f}, silence, v);
    ASSERT_EQ(segments.size(), 2u);
    // Silence: each segment starts where the previous ended and lasts max(gap, 0.1) s.
    EXPECT_EQ(segments[0].text, "a");
    EXPECT_DOUBLE_EQ(segments[0].startTime, 0);
    EXPECT_EQ(segments[1].startTime, segments[0].endTime);
    EXPECT_LE(segments[1].endTime, 1.0);
    // Ids 0 to 2 and "▁" alone give no segment; no tokens give none at all.
    EXPECT_TRUE(decodeWithTimestamps(logitsFor({0, 1, 2}), 3, {1, 1, 1}, silence, v).empty());
    EXPECT_EQ(decodeWithTimestamps(logitsFor({5, 3}), 2, {0.5f, 0.5f, 0.5f, 0.5f}, silence, v).size(), 1u);

    EXPECT_EQ(smooth({1, 2, 3}, 3), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(smooth({0, 3, 0, 3}, 3), (std::vector<float>{1.5f, 1, 2, 1.5f}));
    EXPECT_EQ(percentile({5, 1, 3, 2}, 0.5), 2);
    EXPECT_EQ(percentile({}, 0.5), 0);
    EXPECT_TRUE(energyEnvelope(std::vector<float>(160, 1), 16000, 0.01).empty());
    EXPECT_EQ(energyEnvelope(std::vector<float>(480, 0.5f), 16000, 0.01), (std::vector<float>{0.5f, 0.5f, 0.5f}));
}

TEST(ParaformerTimestamps, EnergyRunsAndMerging) {
    using namespace ParaformerTimestamps;
    // Loud blocks 10-11, 30-34 and 60-64.
    std::vector<float> audio(16000, 0.0f);
    auto loud = [&](int from, int to) {
        for (int b = from; b <= to; ++b)
            for (int s = 0; s < 160; ++s) audio[static_cast<std::size_t>(b * 160 + s)] = (s % 2 ? 0.5f : -0.5f);
    };
    loud(10, 11);
    loud(30, 34);
    loud(60, 64);
    const Vocabulary v = {{3, "ab@@"}, {4, W + "cd"}, {5, "ef"}, {6, "x@@"}};
    // Weights putting the two fires near blocks 32 and 62.
    std::vector<float> alphas(17, 0.0f);
    alphas[5] = 1.0f;
    alphas[10] = 1.0f;
    alphas[16] = 0.85f;
    auto segments = decodeWithTimestamps(logitsFor({3, 4}), 2, alphas, audio, v);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, "abcd");  // "ab@@" takes in "▁cd"
    EXPECT_NEAR(segments[0].startTime, 0.29, 1e-9);  // smoothing widens a run by one block each side
    EXPECT_NEAR(segments[0].endTime, 0.65, 1e-9);
    segments = decodeWithTimestamps(logitsFor({5, 6}), 2, alphas, audio, v);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].text, "ef");
    EXPECT_EQ(segments[1].text, "x");  // a last "x@@" keeps its text
}

TEST(ParaformerTimestamps, OfTwoRunsEquallyNearTheTokenTheEarlierWins) {
    using namespace ParaformerTimestamps;
    // One token fired at 0.40 s (then the closing fire): the search aims at block 40.
    std::vector<float> alphas(17, 0.0f);
    alphas[6] = 0.34f;
    alphas[12] = 0.33f;
    std::vector<float> repeated;
    for (float a : alphas) repeated.insert(repeated.end(), {a, a, a});
    repeated.push_back(0.45f);
    ASSERT_EQ(cifWoHiddenFireIndices(repeated, 0.9999f), (std::vector<int>{20, 38}));
    const Vocabulary v = {{3, "a"}};
    struct Case {
        int laterFirst;  // the later run's first loud block
        double start, end;
    };
    // Loud blocks 28-32 (widened to 27-33 by the smoothing) against 48-52
    // (47-53): both 20 from twice the aim. One block earlier, the later run is nearer.
    for (const auto& c : std::vector<Case>{{48, 0.27, 0.33}, {47, 0.46, 0.52}}) {
        SCOPED_TRACE(c.laterFirst);
        std::vector<float> audio(16000, 0.0f);
        for (int first : {28, c.laterFirst})
            for (int b = first; b < first + 5; ++b)
                for (int s = 0; s < 160; ++s) audio[static_cast<std::size_t>(b * 160 + s)] = (s % 2 ? 0.5f : -0.5f);
        const auto segments = decodeWithTimestamps(logitsFor({3}), 1, alphas, audio, v);
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_NEAR(segments[0].startTime, c.start, 1e-9);
        EXPECT_NEAR(segments[0].endTime, c.end, 1e-9);
    }
}

class ParaformerHub : public ::testing::Test {
protected:
    void SetUp() override {
        pf::registerExecutors();
        publish({});
    }
    void publish(const pf::RepositoryOptions& options) {
        for (const auto& [name, metadata] : pf::bundles(options)) hub_.addBundle(kRepo, name, metadata, 64);
        hub_.addFile(kRepo, "vocab.json", vocabulary().dump(), false);
    }
    static nlohmann::json vocabulary() {
        nlohmann::json v = nlohmann::json::array();
        const std::vector<std::string> pieces = {"<blank>", "<s>", "</s>", "你", "好", "世", "界", "中@@", W + "文"};
        for (const auto& p : pieces) v.push_back(p);
        return v;
    }
    fs::path folder() const { return home_.modelsRoot() / "paraformer-large-zh"; }

    test::TestHub hub_;
    test::HubHome home_{hub_};
};

TEST_F(ParaformerHub, TranscribesToneCodedSpeechWithTimesNearTheTones) {
    auto manager = ParaformerManager::load(ParaformerPrecision::fp16);
    EXPECT_TRUE(home_.env().logged("Loaded Paraformer (encoder/decoder: fp16, vocab: 9)"));
    const std::vector<pf::Stretch> script = {{std::nullopt, 3}, {3, 4}, {std::nullopt, 3}, {4, 3}, {std::nullopt, 3},
                                             {5, 5},            {std::nullopt, 2}, {6, 4}, {std::nullopt, 4}};
    const auto samples = pf::render(script);
    const auto file = test::audioFile(home_.env().root(), "speech", samples, "flac", 44100);
    EXPECT_EQ(manager.transcribe(file), "你好世界");
    EXPECT_EQ(pf::counters().lastEncoderFrames.load(), 128);

    const auto segments = manager.transcribeWithTimestamps(std::span<const float>(samples));
    ASSERT_EQ(segments.size(), 4u);
    double at = 0;
    std::size_t s = 0;
    for (const auto& stretch : script) {
        const double end = at + stretch.frames * 0.06;
        if (stretch.token) {
            SCOPED_TRACE(segments[s].text);
            EXPECT_NEAR(segments[s].startTime, at, 0.02);
            EXPECT_NEAR(segments[s].endTime, end, 0.02);
            ++s;
        }
        at = end;
    }
    EXPECT_EQ(segments[0].text, "你");
    EXPECT_EQ(segments[3].text, "界");
}

TEST_F(ParaformerHub, LongInputIsCutAndMarksStayInThePlainText) {
    auto manager = ParaformerManager::load(ParaformerPrecision::int8);
    // 700 frames: only the first 512 are decoded; "中@@" keeps its mark, "▁文" turns into a space.
    std::vector<pf::Stretch> script = {{7, 3}, {8, 3}, {std::nullopt, 510}, {3, 4}, {std::nullopt, 180}};
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    EXPECT_EQ(manager.transcribe(std::span<const float>(pf::render(script))), "中@@ 文");
    EXPECT_EQ(sink->matching("audio too long (700 frames); truncating to 512").size(), 1u);
    EXPECT_EQ(pf::counters().lastEncoderFrames.load(), 512);

    // More than 128 tokens: the first 128 are decoded, and the cut is logged.
    script.clear();
    for (int k = 0; k < 65; ++k) {
        script.push_back({3, 2});
        script.push_back({4, 2});
    }
    const auto text = manager.transcribe(std::span<const float>(pf::render(script)));
    EXPECT_EQ(text.size(), 128u * 3);
    EXPECT_EQ(sink->matching("too many tokens (130); decoding the first 128").size(), 1u);
}

TEST_F(ParaformerHub, NothingFiredSkipsTheDecoder) {
    fs::remove_all(folder());
    pf::writeRepository(folder(), vocabulary(), {.alphaScale = 0.3f});
    auto manager = ParaformerManager(ParaformerModels::load(folder(), ParaformerPrecision::fp16));
    const int before = pf::counters().decoder.load();
    const auto samples = pf::render({{std::nullopt, 2}, {3, 4}, {std::nullopt, 2}});
    EXPECT_EQ(manager.transcribe(std::span<const float>(samples)), "");
    EXPECT_TRUE(manager.transcribeWithTimestamps(std::span<const float>(samples)).empty());
    EXPECT_EQ(pf::counters().decoder.load(), before);
}

TEST_F(ParaformerHub, BadModelSets) {
    auto failure = [&](auto&& prepare) -> std::string {
        fs::remove_all(folder());
        pf::writeRepository(folder(), vocabulary());
        prepare();
        try {
            ParaformerManager(ParaformerModels::load(folder(), ParaformerPrecision::fp16))
                .transcribe(std::span<const float>(pf::render({{3, 4}})));
        } catch (const ASRError& e) {
            return e.what();
        }
        return "";
    };
    EXPECT_EQ(failure([&] { fs::remove_all(folder() / "ParaformerCifAlphas.mlmodelc"); }),
              "ASR processing failed: Paraformer model not found: ParaformerCifAlphas");
    EXPECT_EQ(failure([&] { std::ofstream(folder() / "vocab.json") << "\"neither\""; }),
              "ASR processing failed: Failed to parse vocab.json (expected array or dict)");
    EXPECT_EQ(failure([&] { std::ofstream(folder() / "vocab.json") << "{not json"; }),
              "ASR processing failed: Failed to parse vocab.json (expected array or dict)");
    EXPECT_EQ(failure([&] { pf::writeRepository(folder(), vocabulary(), {.logitsRows = 0}); }),
              "ASR processing failed: Paraformer decoder produced short `logits`");
    // A package beside a missing bundle is compiled on load.
    EXPECT_EQ(failure([&] {
                  fs::rename(folder() / "ParaformerEncoder.mlmodelc", folder() / "ParaformerEncoder.mlpackage");
                  fs::remove(folder() / "ParaformerEncoder.mlpackage" / "coremldata.bin");
              }),
              "");

    // An object vocabulary keeps its decimal keys only.
    fs::remove_all(folder());
    pf::writeRepository(folder(), nlohmann::json{{"0", "<blank>"}, {"3", "你"}, {"x", "?"}});
    EXPECT_EQ(ParaformerModels::load(folder(), ParaformerPrecision::fp16).vocabulary, (Vocabulary{{0, "<blank>"}, {3, "你"}}));
    EXPECT_TRUE(ParaformerModels::modelsExist(folder(), ParaformerPrecision::int8));
    fs::remove(folder() / "vocab.json");
    EXPECT_FALSE(ParaformerModels::modelsExist(folder(), ParaformerPrecision::int8));
}

}  // namespace
}  // namespace zov::speech
