// Recognition results and their JSON form, word timings, settings, errors,
// constants and the language hint.
#include <gtest/gtest.h>

#include <cmath>

#include "speech/asr/config.hpp"
#include "speech/asr/result.hpp"
#include "speech/asr/language.hpp"

namespace zov::speech {
namespace {

const std::string M = "\xE2\x96\x81";  // ▁

TokenTiming tok(const std::string& text, double start, double end) { return {text, 0, start, end, 0.9f}; }

TEST(WordTimingsTest, TokensMergeIntoWords) {
    struct Case {
        const char* name;
        std::vector<TokenTiming> tokens;
        std::vector<WordTiming> words;
    } cases[] = {
        {"empty", {}, {}},
        {"pieces and punctuation",
         {tok(M + "the", 0, 1), tok(M + "cat", 1, 2), tok("s", 2, 3), tok(".", 3, 4)},
         {{"the", 0, 1}, {"cats.", 1, 4}}},
        {"first token without marker", {tok("hello", 0, 1), tok(" world", 1, 2)}, {{"hello", 0, 1}, {"world", 1, 2}}},
        {"lone marker closes the word", {tok(M + "a", 0, 1), tok(M, 1, 2), tok("b", 2, 3)}, {{"a", 0, 1}, {"b", 2, 3}}},
        {"fillers neither split nor extend",
         {tok(M + "hel", 0, 1), tok("<blank>", 1, 5), tok("", 5, 6), tok("<pad>", 6, 7), tok("lo", 7, 8)},
         {{"hello", 0, 8}}},
        {"spaces only are never a word", {tok("  ", 0, 1), tok(M + " ", 1, 2)}, {}},
        {"unknown is a piece", {tok(M + "<unk>", 0, 1)}, {{"<unk>", 0, 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(buildWordTimings(c.tokens), c.words) << c.name;
}

TEST(ResultTest, JSONFormAndComputedValues) {
    ASRResult minimal{"hi", 0.95f, 10, 0.5, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    const auto json = toJSON(minimal);
    EXPECT_EQ(json.dump(), R"({"text":"hi","confidence":0.95,"duration":10.0,"processingTime":0.5})");
    EXPECT_EQ(asrResultFromJSON(json), minimal);
    EXPECT_FLOAT_EQ(minimal.rtfx(), 20.0f);

    ASRResult full = minimal.withRescoring("Hi", std::vector<std::string>{"Hi"}, std::nullopt,
                                           std::vector<RescoringResult>{{"hi", 0.5f, "Hi", 0.75f, true, "match"},
                                                                        {"x", 0.25f, std::nullopt, std::nullopt, false, "none"}});
    full.tokenTimings = std::vector<TokenTiming>{{" hi", 7, 0.08, 0.16, 0.5f}};
    full.performanceMetrics = ASRPerformanceMetrics{0.1, 0.2, 0.3, 0.6, 16.5f, 12.25f, std::nullopt};
    const auto j = toJSON(full);
    EXPECT_FALSE(j.contains("ctcAppliedTerms"));
    EXPECT_FALSE(j["ctcReplacements"][1].contains("replacementWord"));
    EXPECT_EQ(j["tokenTimings"][0].dump(),
              R"({"token":" hi","tokenId":7,"startTime":0.08,"endTime":0.16,"confidence":0.5})");
    EXPECT_EQ(asrResultFromJSON(j), full);
    EXPECT_EQ(full.tokenTimings->size(), 1u);
    EXPECT_EQ(full.text, "Hi");

    // Null optionals read as absent; unknown keys are ignored; required keys must be there.
    auto withNull = OrderedJSON::parse(R"({"text":"a","confidence":1,"duration":1,"processingTime":1,
                                           "tokenTimings":null,"extra":true})");
    EXPECT_FALSE(asrResultFromJSON(withNull).tokenTimings);
    EXPECT_THROW(asrResultFromJSON(OrderedJSON::parse(R"({"text":"a","confidence":1,"duration":1})")), zov::Error);
    EXPECT_THROW(asrResultFromJSON(OrderedJSON::parse(R"({"text":1,"confidence":1,"duration":1,"processingTime":1})")),
                 zov::Error);
}

TEST(ResultTest, MetricsSummary) {
    ASRPerformanceMetrics m{0.1234, 1, 2, 3.5, 42.25f, 100.04f, std::nullopt};
    EXPECT_EQ(m.summary(),
              "Performance Metrics:\n- Preprocessor: 0.123s\n- Encoder: 1.000s\n- Decoder: 2.000s\n- Total: 3.500s\n"
              "- RTFx: 42.2x real-time\n- Peak Memory: 100.0 MB\n- GPU Utilization: N/A");
    m.gpuUtilization = 37.5f;
    EXPECT_TRUE(m.summary().ends_with(" MB\n- GPU Utilization: 37.5%"));
}

TEST(SettingsTest, ClampsDefaultsAndConstants) {
    struct Case {
        int workers;
        double gap;
        int expectedWorkers;
        double expectedGap;
    } cases[] = {{0, 0.2, 1, 0.5}, {-3, NAN, 1, 0.5}, {8, 1.5, 8, 1.5}};
    for (const auto& c : cases) {
        ASRConfig config(16000, TdtConfig::defaultConfig(), 1024, c.workers, true, 480000, std::nullopt, false, true,
                         c.gap);
        EXPECT_EQ(config.parallelChunkConcurrency, c.expectedWorkers);
        EXPECT_EQ(config.seamGapRepairMinGapSeconds, c.expectedGap);
    }
    const ASRConfig& d = ASRConfig::defaultConfig();
    EXPECT_TRUE(d.melChunkContext());
    EXPECT_EQ(d.tdtConfig.blankId, 8192);
    EXPECT_EQ(d.tdtConfig.durationBins, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(ASRConfig(16000, TdtConfig(), 1024, 4, true, 480000, false).melChunkContext());

    EXPECT_EQ(ASRConstants::calculateEncoderFrames(0), 0);
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(1), 1);
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(1280), 1);
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(1281), 2);
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
    Vocabulary v{{1, M + "."}, {2, "?"}, {3, " !"}, {4, M + M + "."}, {5, "\xE3\x80\x82"}, {6, ","}};
    EXPECT_EQ(ASRConstants::punctuationTokenIds(v), (std::set<int>{1, 2, 3, 5}));
}

TEST(SettingsTest, ErrorMessages) {
    struct Case {
        ASRError error;
        const char* message;
    } cases[] = {
        {ASRError::processingFailed("x"), "ASR processing failed: x"},
        {ASRError::unsupportedPlatform("T"), "T"},
        {ASRError::fileAccessFailed("/tmp/a.wav", std::make_exception_ptr(zov::Error("X"))),
         "Failed to access audio file at /tmp/a.wav: X"},
        {ASRError::streamingConversionFailed(std::make_exception_ptr(zov::Error("Y"))),
         "Streaming audio conversion failed: Y"},
        {ASRError::encoderInstantiationFailed("E"), "Encoder ANE program failed to instantiate: E"},
        {ASRError::invalidAudioData(), "Invalid audio data provided. Must be at least 300ms of 16kHz audio."},
        {ASRError::modelLoadFailed(), "Failed to load Parakeet CoreML models."},
        {ASRError::modelCompilationFailed(), "CoreML model compilation failed after recovery attempts."},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.error.what(), c.message);
}

TEST(LanguageTest, CodesAndScripts) {
    EXPECT_EQ(Language::fromRawValue("fr"), Language(Language::french));
    for (auto bad : {"FR", "fra", ""}) EXPECT_FALSE(Language::fromRawValue(bad)) << bad;
    for (Language l : Language::allCases()) EXPECT_EQ(Language::fromRawValue(l.rawValue()), l);
    EXPECT_EQ(Language::allCases().size(), 28u);
    EXPECT_EQ(Language(Language::french).script(), Script::latin);
    EXPECT_EQ(Language(Language::serbian).script(), Script::cyrillic);
    EXPECT_EQ(Language(Language::greek).script(), Script::greek);

    struct Case {
        const char* text;
        bool latin, cyrillic, greek;
    } cases[] = {
        {"", true, true, true},
        {"abc", true, false, false},
        {"12.,!", true, true, true},
        {"\xC3\x9F", true, false, false},          // ß
        {"\xC5\x82", true, false, false},          // ł
        {"\xD1\x91", false, true, false},          // ё
        {"\xCE\xAC", false, false, true},          // ά
        {"\xE1\xBC\x80", false, false, true},      // U+1F00
        {"e\xCC\x81", true, false, false},         // e + combining acute (the e is Latin)
        {"\xCC\x81", true, false, true},           // combining acute alone
        {"\x01", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::latin), c.latin) << c.text;
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::cyrillic), c.cyrillic) << c.text;
        EXPECT_EQ(TokenLanguageFilter::matches(c.text, Script::greek), c.greek) << c.text;
    }
}

TEST(LanguageTest, TopKReranking) {
    Vocabulary v{{10, "\xD0\xB4"}, {20, M + "b"}, {30, "c"}, {40, M}};
    auto best = TokenLanguageFilter::filterTopK({10, 20, 30}, {2, 5, 5}, v, Script::latin);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->tokenId, 20);
    EXPECT_NEAR(best->probability, 1.0 / (std::exp(-3.0) + 2.0), 1e-6);
    // Compared over the shorter list only; a bare marker qualifies everywhere.
    auto shorter = TokenLanguageFilter::filterTopK({10, 40, 30}, {9, 1}, v, Script::greek);
    ASSERT_TRUE(shorter);
    EXPECT_EQ(shorter->tokenId, 40);
    EXPECT_FALSE(TokenLanguageFilter::filterTopK({1, 2}, {1, 2}, v, Script::latin));
    EXPECT_FALSE(TokenLanguageFilter::filterTopK({}, {}, v, Script::latin));
}

}  // namespace
}  // namespace zov::speech
