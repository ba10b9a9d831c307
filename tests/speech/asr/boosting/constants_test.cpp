#include <gtest/gtest.h>

#include <map>

#include "speech/asr/boosting/session.hpp"
#include "speech/asr/boosting/constants.hpp"
#include "speech/asr/boosting/rescorer.hpp"

namespace zov::speech {
namespace {

namespace CBC = ContextBiasingConstants;

class FakeEnvironment : public ::testing::Test {
protected:
    std::map<std::string, std::string> vars;
    void SetUp() override {
        CBC::setEnvironmentLookupForTesting([this](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        });
        VocabularyRescorer::Config::resetCachedDefaultsForTesting();
    }
    void TearDown() override {
        CBC::setEnvironmentLookupForTesting({});
        VocabularyRescorer::Config::resetCachedDefaultsForTesting();
    }
};

TEST(ContextBiasingConstants, StrictParsers) {
    struct IntCase { const char* text; std::optional<std::int64_t> value; };
    for (const auto& c : std::vector<IntCase>{{"+4", 4}, {"-12", -12}, {"4.0", std::nullopt}, {"4 ", std::nullopt},
                                              {"", std::nullopt}, {" 4", std::nullopt}, {"+", std::nullopt},
                                              {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
                                              {"9223372036854775808", std::nullopt}, {"abc", std::nullopt}})
        EXPECT_EQ(CBC::parseEnvInt(c.text), c.value) << c.text;

    struct FloatCase { const char* text; std::optional<float> value; };
    for (const auto& c : std::vector<FloatCase>{{"1.5", 1.5f}, {"-2", -2.0f}, {"1e2", 100.0f}, {"0x1p-1", 0.5f},
                                                {" 1.5", std::nullopt}, {"\t1", std::nullopt}, {"1.5 ", std::nullopt},
                                                {"", std::nullopt}, {"abc", std::nullopt}})
        EXPECT_EQ(CBC::parseEnvFloat(c.text), c.value) << c.text;
    EXPECT_TRUE(std::isinf(*CBC::parseEnvFloat("inf")));
    EXPECT_TRUE(std::isnan(*CBC::parseEnvFloat("nan")));

    struct BoolCase { const char* text; std::optional<bool> value; };
    for (const auto& c : std::vector<BoolCase>{{"OFF", false}, {"Yes", true}, {"1", true}, {"0", false},
                                               {" off", std::nullopt}, {"enabled", std::nullopt}, {"", std::nullopt}})
        EXPECT_EQ(CBC::parseEnvBool(c.text), c.value) << c.text;
}

TEST(ContextBiasingConstants, VocabularySizeTiers) {
    EXPECT_EQ(CBC::rescorerConfig(-1).minSimilarity, 0.5f);
    EXPECT_EQ(CBC::rescorerConfig(10).minSimilarity, 0.5f);
    EXPECT_EQ(CBC::rescorerConfig(11).minSimilarity, 0.55f);
    EXPECT_EQ(CBC::rescorerConfig(100).minSimilarity, 0.55f);
    EXPECT_EQ(CBC::rescorerConfig(101).minSimilarity, 0.6f);
    EXPECT_EQ(CBC::rescorerConfig(1000).cbw, 4.5f);
}

TEST_F(FakeEnvironment, DefaultsWithoutVariables) {
    auto c = VocabularyRescorer::Config::defaultConfig();
    EXPECT_EQ(c.shortTermCbwTaperPivot, 1);
    EXPECT_EQ(c.shortTermCbwTaperExponent, 2.0f);
    EXPECT_EQ(c.spotterRescueMinSimilarity, 0.0f);
    EXPECT_EQ(c.spotterRescueMultiWordMinSimilarity, 0.0f);
    EXPECT_TRUE(c.spotterRescueEnabled);
    EXPECT_TRUE(c.confidentWordBiasGate);
    auto itn = VocabularyBoostingSession::itnDefaultConfig();
    EXPECT_EQ(itn.spotterRescueMinSimilarity, 0.3f);
    EXPECT_EQ(itn.spotterRescueMultiWordMinSimilarity, 0.5f);
    EXPECT_FALSE(itn.confidentWordBiasGate);
}

TEST_F(FakeEnvironment, OverridesAreReadOnceUntilReset) {
    vars = {{"PEXLA_CBW_TAPER_PIVOT", "+4"}, {"PEXLA_CBW_TAPER_EXP", "1.5"}, {"PEXLA_SPOTTER_RESCUE", "OFF"},
            {"PEXLA_SPOTTER_MIN_SIM", "0.4"}, {"PEXLA_SPOTTER_MIN_SIM_MULTI", "0.6"}};
    auto c = VocabularyRescorer::Config::defaultConfig();
    EXPECT_EQ(c.shortTermCbwTaperPivot, 4);
    EXPECT_EQ(c.shortTermCbwTaperExponent, 1.5f);
    EXPECT_FALSE(c.spotterRescueEnabled);
    EXPECT_EQ(c.spotterRescueMinSimilarity, 0.4f);
    EXPECT_EQ(c.spotterRescueMultiWordMinSimilarity, 0.6f);
    auto itn = VocabularyBoostingSession::itnDefaultConfig();
    EXPECT_EQ(itn.shortTermCbwTaperPivot, 4);
    EXPECT_EQ(itn.spotterRescueMinSimilarity, 0.3f);  // never from the environment

    vars = {{"PEXLA_CBW_TAPER_PIVOT", "letters"}, {"PEXLA_SPOTTER_RESCUE", "maybe"}};
    EXPECT_EQ(VocabularyRescorer::Config::defaultConfig().shortTermCbwTaperPivot, 4);  // cached
    VocabularyRescorer::Config::resetCachedDefaultsForTesting();
    c = VocabularyRescorer::Config::defaultConfig();
    EXPECT_EQ(c.shortTermCbwTaperPivot, 1);
    EXPECT_TRUE(c.spotterRescueEnabled);
    EXPECT_EQ(CBC::defaultShortTermCbwTaperPivot(), 1);  // the constants read afresh
}

TEST(RescorerConfig, AdaptiveWeight) {
    VocabularyRescorer::Config c;
    for (int n = 0; n <= 3; ++n) EXPECT_FLOAT_EQ(c.adaptiveCbw(4.5f, n), 4.5f);
    EXPECT_NEAR(c.adaptiveCbw(4.5f, 6), 5.85f, 1e-4);
    EXPECT_NEAR(c.adaptiveCbw(4.5f, 12), 7.2f, 1e-4);
    c.shortTermCbwTaperPivot = 4;
    c.shortTermCbwTaperExponent = 2;
    EXPECT_FLOAT_EQ(c.adaptiveCbw(16, 0), 1);
    EXPECT_FLOAT_EQ(c.adaptiveCbw(16, 1), 1);
    EXPECT_FLOAT_EQ(c.adaptiveCbw(16, 2), 4);
    EXPECT_FLOAT_EQ(c.adaptiveCbw(16, 3), 9);
    EXPECT_NEAR(c.adaptiveCbw(1, 4), 1.1245f, 1e-3);
    c.useAdaptiveThresholds = false;
    EXPECT_EQ(c.adaptiveCbw(4.5f, 12), 4.5f);
}

}  // namespace
}  // namespace zov::speech
