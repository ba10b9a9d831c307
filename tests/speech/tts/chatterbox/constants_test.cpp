#include <algorithm>
#include <gtest/gtest.h>

#include "speech/tts/chatterbox/constants.hpp"

namespace zov::speech {
namespace {

namespace C = ChatterboxConstants;

TEST(ChatterboxErrorTest, DescriptionsCarryTheirPayloads) {
    const std::string zh = ChatterboxError::unsupportedLanguage("zh").what();
    EXPECT_EQ(zh.rfind("Chatterbox language 'zh' is not supported by the ", 0), 0u);
    EXPECT_NE(zh.find(" frontend yet (needs language-specific text preprocessing). Supported: "), std::string::npos);
    EXPECT_TRUE(zh.ends_with("Supported: ar, da, de, el, en, es, fi, fr, hi, it, ms, nl, no, pl, pt, sv, sw, tr"));

    EXPECT_STREQ(ChatterboxError::generationTooLong(520, 466).what(),
                 "Generated 520 speech tokens but the usable budget is 466 \u2248 18.6 s of audio (the flow bucket "
                 "minus the voice's prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended "
                 "(Nano only)");
    EXPECT_STREQ(ChatterboxError::textTooLong(221, 220).what(),
                 "Text tokenizes to 221 BPE tokens but the usable budget is 220 (the prefill window minus the "
                 "voice's conditioning); split the text");
    EXPECT_STREQ(ChatterboxError::malformedAsset("x").what(), "Chatterbox asset is malformed: x");
    EXPECT_STREQ(ChatterboxError::processingFailed("models unavailable").what(),
                 "Chatterbox synthesis failed: models unavailable");
    EXPECT_STREQ(ChatterboxError::downloadFailed("y").what(), "Chatterbox download failed: y");
    EXPECT_STREQ(ChatterboxError::modelNotFound("z").what(), "Chatterbox model not found: z");
}

TEST(ChatterboxErrorTest, LanguageSetsAreDisjoint) {
    EXPECT_EQ(C::supportedLanguages.size(), 18u);
    EXPECT_EQ(C::unsupportedLanguages.size(), 5u);
    for (auto code : C::unsupportedLanguages) EXPECT_FALSE(C::isSupportedLanguage(code)) << code;
    EXPECT_TRUE(C::isSupportedLanguage("en"));
    EXPECT_FALSE(C::isSupportedLanguage("EN"));  // callers lower-case first
}

}  // namespace
}  // namespace zov::speech
