// File transcription with a stand-in engine: which segments are kept.
#include "computer/media/media.hpp"
#include "tests/media_probe.hpp"
#include "tests/temp_folder.hpp"

#include <gtest/gtest.h>

namespace zov::computer {
namespace {

using nlohmann::json;

TEST(TranscribeFile, SegmentsOfOnlyWhiteSpaceOfAnyKindAreDropped) {
    zov::test_support::TempFolder dir;
    const auto wav = dir.path() / "talk.wav";
    zov::test_support::run("sox -n -r 16000 -c 2 " + zov::test_support::q(wav) + " synth 0.5 sine 440");
    const std::vector<json> given = {
        {{"start", 0}, {"end", 1}, {"text", " kept as it is\u3000"}},
        {{"start", 1}, {"end", 2}, {"text", "\u3000\u00a0\u2003\n"}},  // ideographic, no-break, em space
        {{"start", 2}, {"end", 3}, {"text", " \t"}},
        {{"start", 3}, {"end", 4}, {"text", 5}},
        {{"start", 4}, {"end", 5}, {"text", "\u00a0x"}},
    };
    Transcriber::setEngines([&](const std::filesystem::path&) { return given; }, {});
    auto outcome = Transcriber::transcribe(wav.string());
    Transcriber::setEngines({}, {});
    ASSERT_TRUE(outcome.ok) << outcome.error.value_or("");
    EXPECT_EQ(outcome.result, (json{{"segments", {given[0], given[4]}}}));
}

}  // namespace
}  // namespace zov::computer
