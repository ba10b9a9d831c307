#include "speech/tts/kokoro/frontends/english/british_fallback.hpp"

#include <gtest/gtest.h>

namespace zov::speech {
namespace {

TEST(MisakiBritishFallback, RewritesAmericanForms) {
    const std::pair<const char*, const char*> rows[] = {
        {"kˈɑɹ", "kˈɑː"},   {"bˈɛɹ", "bˈɛː"},   {"hˈɪɹ", "hˈɪə"},   {"fˈIɹ", "fˈIə"},     {"ˈWɹ", "ˈWə"},
        {"ɹˈɛd", "ɹˈɛd"},   {"vˈɛɹi", "vˈɛɹi"}, {"ˈɔɹθ", "ˈɔːθ"},   {"bˈʌtəɹ", "bˈʌtə"}, {"bˈʌɾəɹ", "bˈʌtə"},
        {"ɹ", "ɹ"},         {"ˈɹ", "ˈɹ"},       {"kˈæt", "kˈat"},   {"hˈɑt", "hˈɒt"},     {"ɡˈO", "ɡˈQ"},
        {"wˈɑɾəɹ", "wˈɒtə"}, {"kˈæʦᵻz", "kˈaʦɪz"}, {"bˈʌTəɹ", "bˈʌtə"}, {"ʔ", "t"},       {"", ""},
        {"ɹˌ", "ɹˌ"},       {"sˈɔɹɹi", "sˈɔːɹi"}, {"ɑ", "ɒ"}};
    for (const auto& [american, british] : rows) EXPECT_EQ(MisakiBritishFallback::fromAmerican(american), british) << american;
}

}  // namespace
}  // namespace zov::speech
