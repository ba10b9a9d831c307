#include "speech/tts/kokoro/shared/kokoro_types.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace zov::speech {
namespace {

TEST(KokoroAneVariant, CasesRawValuesAndTheirProperties) {
    struct Row {
        KokoroAneVariant variant;
        const char* raw;
        const char* voice;
        Repo::Case repo;
        bool voicesSubdir;
        std::size_t voices;
    };
    const Row rows[] = {
        {KokoroAneVariant::english, "english", "af_heart", Repo::kokoroAne, false, 54},
        {KokoroAneVariant::mandarin, "mandarin", "zf_001", Repo::kokoroAneZh, true, 103},
        {KokoroAneVariant::japanese, "japanese", "jf_alpha", Repo::kokoroAneJa, true, 5},
        {KokoroAneVariant::spanish, "spanish", "ef_dora", Repo::kokoroAne, false, 3},
        {KokoroAneVariant::french, "french", "ff_siwis", Repo::kokoroAne, false, 1},
    };
    ASSERT_EQ(KokoroAneVariant::allCases().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(r.raw);
        EXPECT_EQ(KokoroAneVariant::allCases()[i], r.variant);
        EXPECT_EQ(r.variant.rawValue(), r.raw);
        EXPECT_EQ(KokoroAneVariant::fromRawValue(r.raw), r.variant);
        EXPECT_EQ(r.variant.defaultVoice(), r.voice);
        EXPECT_EQ(r.variant.repo(), r.repo);
        EXPECT_EQ(r.variant.useVoicesSubdir(), r.voicesSubdir);
        const auto& known = r.variant.knownVoices();
        EXPECT_EQ(known.size(), r.voices);
        EXPECT_EQ(std::set<std::string>(known.begin(), known.end()).size(), known.size()) << "duplicate voice";
        EXPECT_NE(std::find(known.begin(), known.end(), r.voice), known.end());
    }
    EXPECT_FALSE(KokoroAneVariant::fromRawValue("English"));
    EXPECT_EQ(KokoroAneConstants::mandarinVoices().front(), "af_maple");
    EXPECT_EQ(KokoroAneConstants::mandarinVoices()[3], "zf_001");
    EXPECT_EQ(KokoroAneConstants::mandarinVoices()[57], "zf_099");
    EXPECT_EQ(KokoroAneConstants::mandarinVoices()[58], "zm_009");
    EXPECT_EQ(KokoroAneConstants::mandarinVoices().back(), "zm_100");
    EXPECT_EQ(KokoroAneConstants::englishVoices().back(), "zm_yunyang");
}

TEST(KokoroAneVersionAndStage, RawValuesAndBundles) {
    ASSERT_EQ(KokoroAneVersion::allCases().size(), 2u);
    EXPECT_EQ(KokoroAneVersion::allCases()[0].rawValue(), "legacy");
    EXPECT_EQ(KokoroAneVersion::allCases()[1].rawValue(), "v3");
    EXPECT_EQ(KokoroAneVersion::fromRawValue("v3"), KokoroAneVersion::v3);
    EXPECT_FALSE(KokoroAneVersion::fromRawValue("V3"));

    const std::pair<const char*, const char*> stages[] = {
        {"albert", "KokoroAlbert.mlmodelc"},       {"postAlbert", "KokoroPostAlbert.mlmodelc"},
        {"alignment", "KokoroAlignment.mlmodelc"}, {"prosody", "KokoroProsody_v2.mlmodelc"},
        {"noise", "KokoroNoise_v2.mlmodelc"},      {"vocoder", "KokoroVocoder.mlmodelc"},
        {"tail", "KokoroTail_v2.mlmodelc"}};
    ASSERT_EQ(KokoroAneStage::allCases().size(), std::size(stages));
    for (std::size_t i = 0; i < std::size(stages); ++i) {
        const auto stage = KokoroAneStage::allCases()[i];
        EXPECT_EQ(stage.rawValue(), stages[i].first);
        EXPECT_EQ(stage.bundleName(), stages[i].second);
        EXPECT_EQ(KokoroAneStage::fromRawValue(stages[i].first), stage);
    }
}

KokoroAneStageTimings timingsFrom(double base) {
    KokoroAneStageTimings t;
    double* fields[] = {&t.albert, &t.postAlbert, &t.alignment, &t.prosody, &t.noise,
                        &t.vocoder, &t.tail, &t.nativeSource, &t.decoder, &t.generator};
    for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = base + static_cast<double>(i);
    return t;
}

TEST(KokoroAneSynthesisResult, JoiningRules) {
    const auto empty = KokoroAneSynthesisResult::concatenating({});
    EXPECT_TRUE(empty.samples().empty());
    EXPECT_EQ(empty.sampleRate(), 24000);
    EXPECT_EQ(empty.encoderTokens(), 0);
    EXPECT_EQ(empty.acousticFrames(), 0);
    EXPECT_EQ(empty.timings(), KokoroAneStageTimings{});
    EXPECT_EQ(empty.timings().totalMs(), 0.0);
    EXPECT_FALSE(empty.usedFastVocoder());

    const KokoroAneSynthesisResult a({1, 2}, 22050, 5, 7, timingsFrom(1), {3, 4}, {1, 1}, "hello", "həlO", true);
    const KokoroAneSynthesisResult b({3}, 24000, 2, 1, timingsFrom(10), {5}, {2}, std::nullopt, "x", false);

    const auto one = KokoroAneSynthesisResult::concatenating({a});
    EXPECT_EQ(one.samples(), a.samples());
    EXPECT_EQ(one.sampleRate(), 22050);
    EXPECT_EQ(one.inputIds(), a.inputIds());
    EXPECT_EQ(one.timings(), a.timings());
    EXPECT_TRUE(one.usedFastVocoder());
    EXPECT_FALSE(one.normalizedText());
    EXPECT_EQ(one.phonemes(), "");

    const auto two = KokoroAneSynthesisResult::concatenating({a, b});
    EXPECT_EQ(two.samples(), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(two.sampleRate(), 22050);
    EXPECT_EQ(two.encoderTokens(), 7);
    EXPECT_EQ(two.acousticFrames(), 8);
    EXPECT_EQ(two.inputIds(), (std::vector<std::int32_t>{3, 4, 5}));
    EXPECT_EQ(two.predictedDurations(), (std::vector<std::int32_t>{1, 1, 2}));
    EXPECT_EQ(two.timings().generator, 10.0 + 19.0);
    EXPECT_EQ(two.timings().totalMs(), timingsFrom(1).totalMs() + timingsFrom(10).totalMs());
    EXPECT_FALSE(two.usedFastVocoder());

    EXPECT_EQ(KokoroAneSynthesisResult(std::vector<float>(48000), 24000, 0, 0).durationSeconds(), 2.0);
}

TEST(KokoroAneError, DescriptionsOfEveryCase) {
    const std::pair<KokoroAneError, std::string> rows[] = {
        {KokoroAneError::modelNotLoaded("vocab.json"), "KokoroAne model 'vocab.json' not loaded. Call initialize() first."},
        {KokoroAneError::downloadFailed("timeout"), "KokoroAne download failed: timeout"},
        {KokoroAneError::vocabMissing("/m/vocab.json"), "KokoroAne vocab.json not found at /m/vocab.json."},
        {KokoroAneError::vocabParseFailed("/m/vocab.json", "bad"), "KokoroAne vocab.json at /m/vocab.json is malformed: bad"},
        {KokoroAneError::voicePackMissing("/v/af.bin"), "KokoroAne voice pack not found at /v/af.bin."},
        {KokoroAneError::voiceNotFound("xx_none", KokoroAneVariant::spanish, KokoroAneConstants::spanishVoices()),
         "KokoroAne voice 'xx_none' is not available for the spanish variant. Available: ef_dora, em_alex, em_santa"},
        {KokoroAneError::invalidVoicePack("short"), "KokoroAne voice pack is invalid: short"},
        {KokoroAneError::phonemeSequenceTooLong(600), "KokoroAne phoneme sequence has 600 characters (max 510)."},
        {KokoroAneError::inputProcessingFailed("(empty input)"), "KokoroAne input processing failed: (empty input)"},
        {KokoroAneError::acousticFramesExceedCap(2100, 2000),
         "KokoroAne PostAlbert produced T_a=2100 frames > MAX_FRAMES=2000. Chunk the input."},
        {KokoroAneError::predictionFailed("noise", std::make_exception_ptr(std::runtime_error("boom"))),
         "KokoroAne stage 'noise' failed: boom"},
        {KokoroAneError::unexpectedOutputShape("tail", "[1, 2]", "[3]"),
         "KokoroAne stage 'tail' returned unexpected shape (expected [1, 2], got [3])."},
        {KokoroAneError::audioConversionFailed("rate"), "KokoroAne audio conversion failed: rate"},
    };
    for (const auto& [error, text] : rows) EXPECT_EQ(std::string(error.what()), text);
    const auto nonFinite = KokoroAneError::nonFiniteModelOutput("vocoder", "audio");
    EXPECT_EQ(std::string(nonFinite.what()).rfind("KokoroAne stage 'vocoder' returned non-finite values in 'audio'. "
                                                  "The CoreML runtime mis-executed the model on this OS (seen on iOS 27 betas, ",
                                                  0),
              0u);
    EXPECT_TRUE(std::string(nonFinite.what()).ends_with(")."));
    const auto voice = KokoroAneError::voiceNotFound("x", KokoroAneVariant::french, {"ff_siwis"});
    EXPECT_EQ(voice.kind(), KokoroAneError::Kind::voiceNotFound);
    EXPECT_EQ(voice.variant(), KokoroAneVariant::french);
    EXPECT_EQ(voice.text(), "x");
}

}  // namespace
}  // namespace zov::speech
