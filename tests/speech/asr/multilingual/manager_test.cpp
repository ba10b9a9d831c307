// The multilingual recogniser on the stand-in executors: decoding on every
// folder layout, languages and the forced prefix, the lifecycle, failures.
#include <gtest/gtest.h>

#include <thread>

#include "platform/coreml/capabilities.hpp"
#include "platform/log/log.hpp"
#include "speech/asr/config.hpp"
#include "speech/asr/environment.hpp"
#include "tests/speech/asr/multilingual/fixtures.hpp"

namespace zov::speech {
namespace {

using namespace testing;
namespace cm = platform::coreml;
using std::nullopt;

struct Layout {
    std::string name;
    std::function<void(tone::MultilingualSpec&)> adjust;
    std::optional<cm::OperatingSystemVersion> os;
};

std::vector<Layout> layouts() {
    auto models = [](std::set<std::string> m) { return [m](tone::MultilingualSpec& s) { s.models = m; }; };
    return {
        {"bare decoder and joint", models({"decoder", "joint"}), nullopt},
        {"fused decoder_joint", models({"decoder_joint"}), nullopt},
        {"arg-max fused", models({"decoder_joint_argmax"}), nullopt},
        {"pre-projected fused", models({"decoder_joint_noencproj"}), nullopt},
        {"stateful encoder", [](tone::MultilingualSpec& s) { s.statefulEncoder = true; }, nullopt},
        {"stateful encoder on 14", [](tone::MultilingualSpec& s) { s.statefulEncoder = true; },
         cm::OperatingSystemVersion{14, 0, 0}},
        {"packages", [](tone::MultilingualSpec& s) {
             s.packages = true;
             s.models = {"decoder", "joint", "decoder_joint"};
         }, nullopt},
        {"float16 outputs", [](tone::MultilingualSpec& s) {
             s.float16 = true;
             s.models = {"decoder", "joint", "decoder_joint_noencproj"};
         }, nullopt},
        {"strided outputs", [](tone::MultilingualSpec& s) {
             for (auto stem : {"encoder", "decoder", "joint"}) s.knobs[stem]["strided"] = "1";
         }, nullopt},
    };
}

TEST(MultilingualRecogniser, EveryFolderLayoutDecodesTheSameScript) {
    const Script script = defaultScript();
    const auto samples = tone::synthesize(script.frames);
    const std::string expected = wordsIn('w', script.tones);
    for (const auto& layout : layouts()) {
        SCOPED_TRACE(layout.name);
        std::optional<cm::ScopedCapabilities> capabilities;
        if (layout.os) capabilities.emplace(layout.os, nullopt);
        MultilingualFixture f(layout.adjust);
        f.load();
        EXPECT_EQ(f.manager.hasEncoderState(), layout.name == "stateful encoder");
        std::vector<std::string> partials;
        f.manager.setPartialCallback([&](const std::string& t) { partials.push_back(t); });
        // Uneven pieces: chunks form across calls.
        for (size_t at = 0; at < samples.size(); at += 5000)
            EXPECT_EQ(f.manager.process(std::span<const float>(samples).subspan(at, std::min<size_t>(5000, samples.size() - at))), "");
        EXPECT_EQ(f.manager.processedChunks(), 3);
        EXPECT_EQ(partials, (std::vector<std::string>{"w5 w6 w7", "w5 w6 w7 w8 w9 w10", "w5 w6 w7 w8 w9 w10 w11"}));
        auto [text, timings] = f.manager.finishWithTokenTimings();
        EXPECT_EQ(text, expected);
        EXPECT_EQ(f.manager.detectedLanguage(), "en");
        ASSERT_EQ(timings.size(), script.wordFrames.size());
        for (size_t i = 0; i < timings.size(); ++i) {
            EXPECT_DOUBLE_EQ(timings[i].startTime, script.wordFrames[i] * 0.08);
            EXPECT_DOUBLE_EQ(timings[i].endTime, timings[i].startTime + 0.08);
            EXPECT_EQ(timings[i].token, "\xE2\x96\x81w" + std::to_string(script.tones[i]));
            EXPECT_EQ(timings[i].confidence, 1.0f);
        }
        if (layout.name == "packages") {
            EXPECT_TRUE(fs::exists(f.dir.path() / "encoder.mlmodelc" / "coremldata.bin"));
        }
    }
}

}  // namespace
}  // namespace zov::speech
