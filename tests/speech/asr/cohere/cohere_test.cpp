// Cohere: the front end against a plain DFT, decoding rules, the model-set
// loader, and transcription end to end on tone-coded stand-ins.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>

#include "platform/base/outside_input.hpp"
#include "platform/base/util.hpp"
#include "speech/asr/cohere/pipeline.hpp"
#include "speech/runtime/model_configuration.hpp"
#include "speech/runtime/model_hub.hpp"
#include "tests/peak_memory.hpp"
#include "tests/plugins/cohere_standin.hpp"
#include "tests/speech/audio/fixtures.hpp"
#include "tests/speech/asr/hub_home.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace ch = zov::testing::cohere;
namespace tone = zov::testing::tone;
using coreml_units = platform::coreml::MLComputeUnits;
using Pipeline = CoherePipeline;
using Language = CohereAsrConfig::Language;

using test::messageOf;

TEST(CohereConfig, PromptLanguagesAndErrors) {
    EXPECT_EQ(Language(Language::english).promptSequence(),
              (std::vector<std::int64_t>{13764, 7, 4, 16, 62, 62, 5, 9, 11, 13}));
    EXPECT_EQ(Language::fromRawValue("en"), Language::english);
    EXPECT_FALSE(Language::fromRawValue("EN"));
    EXPECT_EQ(Language::allCases().size(), 14u);
    EXPECT_EQ(Language(Language::korean).englishName(), "Korean");
    EXPECT_EQ(std::string(CohereAsrError::invalidInput("x").what()), "Invalid input: x");
    EXPECT_EQ(CohereAsrError::generationFailed("y").detail(), "y");
    EXPECT_EQ(Pipeline::describe(coreml_units::cpuAndNeuralEngine), "cpu-ane");
    EXPECT_EQ(Pipeline::describe(static_cast<coreml_units>(9)), "unknown");
}

// Speech from espeak-ng at 16 kHz.
std::vector<float> speech(const test::TempDir& dir) {
    test::speak("the quick brown fox", dir / "speech.wav");
    test::run("sox " + test::q(dir / "speech.wav") + " -r 16000 -c 1 -e floating-point -b 32 -t raw " +
              test::q(dir / "speech.f32"));
    return test::readRawFloats(dir / "speech.f32");
}

TEST(CohereMel, MatchesAPlainDftOnSpeech) {
    test::TempDir dir;
    const auto audio = speech(dir);
    ASSERT_GT(audio.size(), 8000u);
    const auto config = ch::melConfig();
    CohereMelSpectrogram mel(config);
    ASSERT_EQ(mel.nFFT(), 512);
    const auto out = mel.compute(audio);
    const auto n = static_cast<std::int64_t>(audio.size());
    const std::int64_t V = n / 160, T = n / 160 + 1;
    ASSERT_EQ(out.validFrames, V);
    ASSERT_EQ(static_cast<std::int64_t>(out.mel[0].size()), T);

    // The same features with a direct DFT in double precision.
    std::vector<double> y(static_cast<std::size_t>(n + 512), 0.0);
    for (std::int64_t i = 0; i < n; ++i)
        y[static_cast<std::size_t>(i + 256)] = audio[static_cast<std::size_t>(i)] - (i ? 0.97 * audio[static_cast<std::size_t>(i - 1)] : 0.0);
    std::vector<std::vector<double>> expected(128, std::vector<double>(static_cast<std::size_t>(T)));
    for (std::int64_t t = 0; t < T; ++t) {
        std::vector<double> power(257);
        for (int k = 0; k <= 256; ++k) {
            std::complex<double> sum = 0;
            for (int i = 0; i < 512; ++i)
                sum += y[static_cast<std::size_t>(t * 160 + i)] * mel.paddedWindow()[static_cast<std::size_t>(i)] *
                       std::polar(1.0, -2 * M_PI * k * i / 512);
            power[static_cast<std::size_t>(k)] = std::norm(sum);
        }
        for (int j = 0; j < 128; ++j) {
            double m = 0;
            for (int k = 0; k <= 256; ++k) m += mel.melFilter()[static_cast<std::size_t>(j)][static_cast<std::size_t>(k)] * power[static_cast<std::size_t>(k)];
            expected[static_cast<std::size_t>(j)][static_cast<std::size_t>(t)] = std::log(std::ldexp(1.0, -24) + m);
        }
    }
    double worst = 0;
    for (int j = 0; j < 128; ++j) {
        auto& row = expected[static_cast<std::size_t>(j)];
        double mean = 0, sq = 0;
        for (std::int64_t t = 0; t < V; ++t) mean += row[static_cast<std::size_t>(t)];
        mean /= static_cast<double>(V);
        for (std::int64_t t = 0; t < V; ++t) sq += std::pow(row[static_cast<std::size_t>(t)] - mean, 2);
        const double sd = std::sqrt(sq / static_cast<double>(V - 1));
        for (std::int64_t t = 0; t < V; ++t)
            worst = std::max(worst, std::abs((row[static_cast<std::size_t>(t)] - mean) / (1e-5 + sd) -
                                             out.mel[static_cast<std::size_t>(j)][static_cast<std::size_t>(t)]));
        EXPECT_EQ(out.mel[static_cast<std::size_t>(j)][static_cast<std::size_t>(V)], 0.0f);
    }
    EXPECT_LT(worst, 2e-3);
}

TEST(CohereMel, SizesEdgesAndFixing) {
    auto config = ch::melConfig();
    CohereMelSpectrogram mel(config);
    EXPECT_EQ(mel.paddedWindow()[55], 0.0f);
    EXPECT_EQ(mel.paddedWindow()[56], 0.0f);  // both ends of the symmetric window are 0
    EXPECT_GT(mel.paddedWindow()[57], 0.0f);
    EXPECT_EQ(mel.paddedWindow()[456], 0.0f);
    EXPECT_EQ(mel.melFilter()[0][0], 0.0f);
    for (auto [win, fft] : std::vector<std::pair<int, int>>{{400, 512}, {512, 512}, {513, 1024}, {1, 1}}) {
        config.winLength = win;
        EXPECT_EQ(CohereMelSpectrogram(config).nFFT(), fft) << win;
    }
    config.hopLength = 0;
    EXPECT_THROW(CohereMelSpectrogram{config}, std::invalid_argument);

    // Empty and sub-hop audio: one zero frame, none valid. One hop: a plain log-mel frame, then zero.
    for (std::size_t n : {0, 100}) {
        const auto out = mel.compute(std::vector<float>(n, 0.1f));
        EXPECT_EQ(out.validFrames, 0);
        ASSERT_EQ(out.mel[5].size(), 1u);
        EXPECT_EQ(out.mel[5][0], 0.0f);
        EXPECT_EQ(CohereMelSpectrogram::padOrTruncate(out.mel, out.validFrames, 3500).featureLength, 0);
    }
    auto shortTone = tone::synthesize({5});
    shortTone.resize(200);
    const auto one = mel.compute(shortTone);
    EXPECT_EQ(one.validFrames, 1);
    EXPECT_NE(one.mel[20][0], 0.0f);
    EXPECT_EQ(one.mel[20][1], 0.0f);
    // A constant bin normalises to zeros (silence), and with no epsilon to NaN.
    const auto flat = mel.compute(std::vector<float>(1600, 0.0f));
    EXPECT_EQ(flat.mel[3][4], 0.0f);
    auto noEpsilon = ch::melConfig();
    noEpsilon.cmvnEpsilon = 0;
    EXPECT_TRUE(std::isnan(CohereMelSpectrogram(noEpsilon).compute(std::vector<float>(1600, 0.0f)).mel[3][4]));

    const auto cut = CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>>(2, std::vector<float>(4000, 1)), 3990, 3500);
    EXPECT_EQ(cut.mel[1].size(), 3500u);
    EXPECT_EQ(cut.featureLength, 3500);
    const auto grown = CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>>(2, std::vector<float>(1001, 1)), 1000, 3500);
    EXPECT_EQ(grown.mel[0].size(), 3500u);
    EXPECT_EQ(grown.mel[0][1000], 1.0f);
    EXPECT_EQ(grown.mel[0][1001], 0.0f);
    EXPECT_EQ(grown.featureLength, 1000);
    EXPECT_EQ(CohereMelSpectrogram::padOrTruncate({}, 5, 3500).featureLength, 0);
}

TEST(CohereDecoding, PenaltiesMasksAndFrames) {
    struct Penalty {
        std::vector<float> logits;
        std::vector<std::int64_t> history;
        float penalty;
        std::vector<float> expected;
    };
    const std::vector<Penalty> penalties = {
        {{2.4f, -1.2f, 5}, {0, 1, 0, 0, 9}, 1.2f, {2.0f, -1.44f, 5}},  // once per id; ids outside ignored
        {{2.4f, -1.2f}, {0, 1}, 1.0f, {2.4f, -1.2f}},
        {{2.4f, -1.2f}, {}, 1.2f, {2.4f, -1.2f}},
    };
    for (auto p : penalties) {
        Pipeline::applyRepetitionPenalty(p.logits, p.history, p.penalty);
        for (std::size_t i = 0; i < p.expected.size(); ++i) EXPECT_FLOAT_EQ(p.logits[i], p.expected[i]);
    }
    struct Ngram {
        std::vector<std::int64_t> history;
        std::int64_t n;
        std::vector<std::size_t> banned;
    };
    const std::vector<Ngram> ngrams = {
        {{5, 6, 7, 5, 6}, 3, {7}},
        {{5, 6, 7}, 1, {5, 6, 7}},
        {{5, 6, 7}, 0, {}},
        {{5, 6}, 3, {}},  // m = n - 1: nothing to match
        {{1, 2, 1, 2, 1}, 2, {2}},
    };
    for (const auto& g : ngrams) {
        std::vector<float> logits(10, 1.0f);
        Pipeline::applyNoRepeatNgram(logits, g.history, g.n);
        for (std::size_t i = 0; i < logits.size(); ++i)
            EXPECT_EQ(logits[i] == -1e9f, std::count(g.banned.begin(), g.banned.end(), i) > 0) << g.n << " " << i;
    }
    EXPECT_EQ(Pipeline::encoderValidFrames(1000, 438, 3500, 438), 126);
    EXPECT_EQ(Pipeline::encoderValidFrames(3500, 400, 3500, 438), 400);
    EXPECT_EQ(Pipeline::encoderValidFrames(0, 438, 3500, 438), 1);

    using platform::coreml::MLMultiArrayDataType;
    const auto cross = Pipeline::buildCrossAttentionMask(6, 4, MLMultiArrayDataType::float16);
    EXPECT_EQ(cross[3].doubleValue(), 0.0);
    EXPECT_EQ(cross[4].doubleValue(), -10000.0);
    EXPECT_EQ(Pipeline::buildCrossAttentionMask(6, 9, MLMultiArrayDataType::float32)[5].doubleValue(), 0.0);
    const auto self = Pipeline::buildSelfAttentionMask(2, 5, true, MLMultiArrayDataType::float32);
    EXPECT_EQ(self[2].doubleValue(), 0.0);
    EXPECT_EQ(self[3].doubleValue(), -10000.0);
    EXPECT_EQ(Pipeline::buildSelfAttentionMask(2, 5, false, MLMultiArrayDataType::float16).shape().back(), 3);
    platform::coreml::MLMultiArray halves({3}, MLMultiArrayDataType::float16);
    halves[1] = 2.5;
    EXPECT_EQ(Pipeline::copyLogitsFloat32(halves), (std::vector<float>{0, 2.5f, 0}));

    EXPECT_EQ(Pipeline::windowBudget(std::nullopt, 108), 99);
    EXPECT_EQ(Pipeline::windowBudget(-3, 108), 0);
    EXPECT_EQ(Pipeline::windowBudget(500, 108), 99);
    EXPECT_EQ(Pipeline::windowBudget(std::nullopt, 5), 0);
}

TEST(CohereText, JoinsAndPieces) {
    using V = std::vector<std::int64_t>;
    struct Merge {
        V prefix, suffix, expected;
    };
    const std::vector<Merge> merges = {
        {{1, 2, 3, 4, 5, 6, 7, 8}, {5, 6, 7, 8, 9, 10}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {{1, 2, 3, 4, 5, 6, 7, 8}, {4, 5, 6, 7, 11, 12}, {1, 2, 3, 4, 5, 6, 7, 11, 12}},
        {{1, 2, 3}, {2, 3, 9}, {1, 2, 3, 2, 3, 9}},
        {{}, {1}, {1}},
    };
    for (const auto& m : merges) EXPECT_EQ(Pipeline::mergeTokenStreams(m.prefix, m.suffix, 48, 4), m.expected);

    EXPECT_EQ(Pipeline::parseByteFallback("<0xC3>"), 0xC3);
    EXPECT_EQ(Pipeline::parseByteFallback("<0xc3>"), 0xC3);
    EXPECT_FALSE(Pipeline::parseByteFallback("<0xG3>"));
    EXPECT_FALSE(Pipeline::parseByteFallback("<0xC3"));
    const std::map<std::int64_t, std::string> vocabulary = {
        {10, "\xE2\x96\x81" "AB"}, {11, "C"}, {12, "<|pnc|>"}, {13, "\xE2\x96\x81" "D"}, {20, "<0xC3>"}, {21, "<0xA9>"},
        {22, "\t"}, {4, "never"}, {30, ""}};
    struct Text {
        V tokens;
        std::string expected;
    };
    const std::vector<Text> texts = {
        {{10, 11, 12, 13}, "ABC D"},
        {{20, 12, 21}, "\u00E9"},           // bytes of one character around a special token
        {{10, 20}, "AB\uFFFD"},             // an incomplete sequence
        {{4, 30, 99, 22, 10, 22}, "AB"},    // ids up to 4, empty and unknown pieces skipped; tabs trimmed
        {{}, ""},
    };
    for (const auto& t : texts) EXPECT_EQ(Pipeline::convertTokensToText(t.tokens, vocabulary), t.expected);
}

TEST(CohereModels, LoaderChecksAndExtents) {
    using platform::coreml::MLMultiArrayShapeConstraint;
    using platform::coreml::MLMultiArrayShapeConstraintType;
    const platform::coreml::Shape shape{1, 8, 108, 128};
    MLMultiArrayShapeConstraint range{MLMultiArrayShapeConstraintType::range, {}, {{1, 1}, {8, 8}, {1, 256}, {128, 128}}};
    MLMultiArrayShapeConstraint open{MLMultiArrayShapeConstraintType::range, {}, {{1, 1}, {8, 8}, {1, -1}, {128, 128}}};
    MLMultiArrayShapeConstraint listed{MLMultiArrayShapeConstraintType::enumerated, {{1, 8, 64, 128}, {1, 8, 108, 128}}, {}};
    EXPECT_EQ(Pipeline::maxExtent(shape, std::nullopt, 2), 108);
    EXPECT_EQ(Pipeline::maxExtent(shape, range, 2), 256);
    EXPECT_EQ(Pipeline::maxExtent(shape, open, 2), 108);
    EXPECT_EQ(Pipeline::maxExtent(shape, listed, 2), 108);
    EXPECT_EQ(Pipeline::maxExtent(shape, listed, 4), 0);
    EXPECT_EQ(Pipeline::maxExtent(shape, listed, -1), 0);

    ch::registerExecutors();
    test::TempDir dir;
    const fs::path f = dir.path();
    ch::writeRepository(f);
    auto m = Pipeline::loadModels(f, f, f);
    EXPECT_EQ(m.cacheLength, 108);
    EXPECT_EQ(m.cacheDataType, platform::coreml::MLMultiArrayDataType::float16);
    EXPECT_EQ(m.encoder.configuration().computeUnits, coreml_units::cpuAndNeuralEngine);
    EXPECT_EQ(m.vocabulary.at(501), "\xE2\x96\x81w1");
    m = Pipeline::loadModels(f, f, f, Pipeline::DecoderVariant::v2, coreml_units::cpuOnly);
    EXPECT_EQ(m.decoder.configuration().computeUnits, coreml_units::cpuOnly);
    EXPECT_EQ(m.encoder.configuration().computeUnits, coreml_units::cpuOnly);
    m = Pipeline::loadModels(f, f, f, Pipeline::DecoderVariant::v1, std::nullopt, coreml_units::all);
    EXPECT_EQ(m.encoderComputeUnits, coreml_units::all);
    EXPECT_EQ(m.decoderComputeUnits, coreml_units::cpuAndNeuralEngine);

    // Errors, each from a fresh folder.
    auto failure = [&](const ch::RepositoryOptions& o, Pipeline::DecoderVariant v, const std::function<void()>& spoil = {}) {
        fs::remove_all(f);
        ch::writeRepository(f, o);
        if (spoil) spoil();
        return messageOf([&] { Pipeline::loadModels(f, f, f, v); });
    };
    const std::string v3 = (f / "cohere_decoder_cache_external_v3.mlmodelc").string();
    EXPECT_EQ(failure({}, Pipeline::DecoderVariant::v2, [&] { fs::remove_all(f / "cohere_decoder_cache_external_v2.mlmodelc"); }),
              "Model not found: Decoder not found at " + (f / "cohere_decoder_cache_external_v2.mlmodelc").string() +
                  " (variant: v2).");
    EXPECT_EQ(failure({.noMask = true}, Pipeline::DecoderVariant::v1), "");
    EXPECT_EQ(failure({.noMask = true}, Pipeline::DecoderVariant::v3),
              "Decoding failed: Decoder at " + v3 + ": static attention_mask length does not match the 108-slot KV cache (variant v3).");
    EXPECT_EQ(failure({.maskLength = 64}, Pipeline::DecoderVariant::v3),
              "Decoding failed: Decoder at " + v3 + ": static attention_mask length does not match the 108-slot KV cache (variant v3).");
    EXPECT_EQ(failure({.rank3Cache = true}, Pipeline::DecoderVariant::v3),
              "Decoding failed: Decoder at " + v3 + " is not cache-external (missing rank-4 k_cache_0).");
    EXPECT_EQ(failure({.cacheLength = 0, .maskLength = 1}, Pipeline::DecoderVariant::v3),
              "Decoding failed: Decoder at " + v3 + " declares an empty KV cache (k_cache_0 shape [1, 8, 0, 128]).");
    // Caches of a gigabyte (16 fp16 [1, 8, 32768, 128] arrays, twice) are refused before the first step.
    for (const Pipeline::DecoderVariant v : {Pipeline::DecoderVariant::v3, Pipeline::DecoderVariant::v1}) {
        fs::remove_all(f);
        ch::writeRepository(f, {.cacheLength = 32768});
        const std::string decoder = (f / v.compiledFileName()).string();
        const auto refusal = test_support::refusalOf([&] {
            const auto m = Pipeline::loadModels(f, f, f, v);
            Pipeline::decodeCacheExternal(platform::coreml::MLMultiArray({1, 4, 1024}, m.cacheDataType), 4,
                                          Language::english, 4, 1, 0, m.decoder, m.cacheLength, m.cacheDataType,
                                          v.usesStaticSelfMask());
        });
        EXPECT_EQ(refusal.message, "Decoding failed: model description " + decoder +
                                       "/metadata.json asks for 2147483648 bytes for the key/value caches, beyond the "
                                       "512 MiB one model may hold");
        EXPECT_LT(refusal.peakGrowth, kMaxDescribedBytes);
    }
    // A real cache of 448 slots loads.
    EXPECT_EQ(failure({.cacheLength = 448}, Pipeline::DecoderVariant::v3), "");
    EXPECT_EQ(failure({}, Pipeline::DecoderVariant::v3, [&] { std::ofstream(f / "vocab.json") << R"(["a"])"; }),
              "Model not found: Invalid vocab.json format");
    const std::string vocab = (f / "vocab.json").string();
    EXPECT_EQ(failure({}, Pipeline::DecoderVariant::v3, [&] { std::ofstream(f / "vocab.json") << "{nope"; }),
              "Model not found: Invalid vocab.json format: not JSON (" + vocab + ")");
    // No entry with an id: nothing could ever be transcribed.
    for (const char* empty : {"{}", R"({"xy": "b", "": "c"})"})
        EXPECT_EQ(failure({}, Pipeline::DecoderVariant::v3, [&] { std::ofstream(f / "vocab.json") << empty; }),
                  "Model not found: Invalid vocab.json format: holds no token ids (" + vocab + ")")
            << empty;
    fs::remove_all(f);
    ch::writeRepository(f);
    std::ofstream(f / "vocab.json") << R"({"62": "a", "xy": "b", "+5": "c"})";
    EXPECT_EQ(Pipeline::loadModels(f, f, f).vocabulary, (std::map<std::int64_t, std::string>{{5, "c"}, {62, "a"}}));
}

// A tone token every four 80 ms frames, from a fixed pseudo-random order.
std::vector<int> scriptTokens(int count, unsigned seed = 7) {
    std::vector<int> tokens;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        tokens.push_back(1 + static_cast<int>((seed >> 16) % 30));
    }
    return tokens;
}
// A tone every `spacing` frames (at least 3).
std::vector<float> sparseAudio(const std::vector<int>& tokens, std::size_t totalSamples, int spacing = 4) {
    std::vector<std::optional<int>> frames;
    for (int t : tokens) {
        frames.insert(frames.end(), {std::nullopt, std::nullopt, t});
        frames.resize(frames.size() + static_cast<std::size_t>(spacing - 3));
    }
    auto audio = tone::synthesize(frames);
    audio.resize(totalSamples, 0.0f);
    return audio;
}
std::vector<std::int64_t> pieceIds(const std::vector<int>& tokens) {
    std::vector<std::int64_t> out;
    for (int t : tokens) out.push_back(ch::pieceId(t));
    return out;
}
std::string words(const std::vector<int>& tokens) {
    std::string out;
    for (int t : tokens) out += (out.empty() ? "w" : " w") + std::to_string(t);
    return out;
}

class CohereHub : public ::testing::Test {
protected:
    void SetUp() override {
        ch::registerExecutors();
        const std::string repo = "PexlaInference/cohere-transcribe-03-2026-coreml";
        hub_.addBundle(repo, "q8/cohere_encoder.mlmodelc", ch::encoderMetadata(), 64);
        hub_.addBundle(repo, "q8/cohere_decoder_cache_external_v3.mlmodelc", ch::decoderMetadata(true), 64);
        hub_.addFile(repo, "q8/vocab.json", ch::vocabulary().dump(), false);
        ModelHub::download(Repo::cohereTranscribeCoreml, home_.modelsRoot());
        folder_ = home_.modelsRoot() / "cohere-transcribe" / "q8";
        models_ = Pipeline::loadModels(folder_, folder_, folder_);
    }
    Pipeline::TranscriptionResult run(const std::vector<float>& audio, std::optional<std::int64_t> budget = std::nullopt,
                                      bool longEntry = false) {
        return longEntry ? pipeline_.transcribeLong(audio, models_, Language::english, budget, 1.1f, 3)
                         : pipeline_.transcribe(audio, models_, Language::english, budget, 1.1f, 3);
    }
    Pipeline::LoadedModels local(const ch::RepositoryOptions& o, Pipeline::DecoderVariant v = Pipeline::DecoderVariant::v3) {
        const fs::path f = home_.env().root() / "local";
        fs::remove_all(f);
        ch::writeRepository(f, o);
        return Pipeline::loadModels(f, f, f, v);
    }

    test::TestHub hub_;
    test::HubHome home_{hub_};
    fs::path folder_;
    Pipeline::LoadedModels models_;
    Pipeline pipeline_{ch::melConfig()};
};

TEST_F(CohereHub, TranscribesAWindowWithCachesHandedOn) {
    const auto tokens = scriptTokens(20);
    const auto audio = sparseAudio(tokens, 128000);
    const auto r = run(audio);
    EXPECT_EQ(r.text, words(tokens));
    EXPECT_EQ(r.tokenIds, pieceIds(tokens));
    EXPECT_EQ(r.cappedWindows, 0);
    // The growing-mask decoder and 32-bit caches read the same.
    const auto v1 = local({.cacheType = "float32", .logitsType = "float16"}, Pipeline::DecoderVariant::v1);
    EXPECT_EQ(pipeline_.transcribe(audio, v1, Language::english, std::nullopt, 1.0f, 0).text, words(tokens));
}

TEST_F(CohereHub, BudgetsAndCacheLimits) {
    const auto tokens = scriptTokens(110);  // more than the cache holds
    const auto audio = sparseAudio(tokens, 560000);
    struct Case {
        std::optional<std::int64_t> budget;
        long long cacheLength;
        std::size_t count;
        int decoderSteps;
    };
    const std::vector<Case> cases = {
        {0, 108, 0, 9},               // the prompt less its last token
        {-3, 108, 0, 9},
        {std::nullopt, 5, 0, 5},      // a cache shorter than the prompt
        {std::nullopt, 108, 99, 108}, // L - P + 1
        {3, 108, 3, 12},
    };
    for (const auto& c : cases) {
        const auto m = local({.cacheLength = c.cacheLength});
        const int before = ch::counters().decoder.load();
        const auto r = pipeline_.transcribe(audio, m, Language::english, c.budget, 1.1f, 3);
        EXPECT_EQ(r.tokenIds.size(), c.count) << c.cacheLength;
        EXPECT_EQ(r.cappedWindows, 1);
        EXPECT_EQ(ch::counters().decoder.load() - before, c.decoderSteps);
    }
    EXPECT_TRUE(home_.env().logged("Window hit the 0-token decode cap without EOS (108-slot cache)"));
}

TEST_F(CohereHub, LongAudioInOverlappingWindows) {
    const auto tokens = scriptTokens(175);  // 70 s, fewer than 99 tokens in any window
    const auto audio = sparseAudio(tokens, 1120000, 5);
    const int before = ch::counters().encoder.load();
    const auto r = run(audio, std::nullopt, true);
    EXPECT_EQ(ch::counters().encoder.load() - before, 3);
    EXPECT_EQ(r.text, words(tokens));
    EXPECT_EQ(r.cappedWindows, 0);
    // The one-window entry hands longer audio on instead of cutting it.
    const auto forty = sparseAudio(scriptTokens(100), 640000, 5);
    EXPECT_EQ(run(forty).text, words(scriptTokens(100)));
}

TEST_F(CohereHub, ShortAudioAndModelFaults) {
    EXPECT_EQ(messageOf([&] { run(std::vector<float>(100, 0.1f)); }), "Invalid input: Audio too short to extract mel features");
    EXPECT_EQ(run(std::vector<float>(160, 0.1f)).tokenIds.size(), 0u);
    const auto audio = sparseAudio(scriptTokens(5), 64000);
    EXPECT_EQ(messageOf([&] { pipeline_.transcribe(audio, local({.dropCache = "3"}), Language::english, std::nullopt, 1, 0); }),
              "Decoding failed: Missing updated cache for layer 3");
    EXPECT_EQ(messageOf([&] { pipeline_.transcribe(audio, local({.noLogits = true}), Language::english, std::nullopt, 1, 0); }),
              "Decoding failed: Decoder output missing 'logits'");
    // Hidden states of too low a rank are refused before any axis is read.
    const platform::coreml::MLMultiArray flat({438}, platform::coreml::MLMultiArrayDataType::float32);
    EXPECT_EQ(messageOf([&] {
                  Pipeline::decodeCacheExternal(flat, 1, Language::english, 5, 1, 0, models_.decoder, models_.cacheLength,
                                                models_.cacheDataType, true);
              }),
              "Decoding failed: Encoder hidden states have rank 1, not 3");
}

}  // namespace
}  // namespace zov::speech
