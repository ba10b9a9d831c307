// The diarize command's pure steps: speaker order, self-speaker test, output.
#include <gtest/gtest.h>

#include "speech/cli/diarize_command.hpp"

namespace zov::speech::cli {
namespace {

std::vector<float> micWith(std::size_t windows, const std::vector<std::pair<int, int>>& loud) {
    std::vector<float> mic(windows * 1600, 0.0f);
    for (auto [from, to] : loud)
        for (std::size_t i = static_cast<std::size_t>(from) * 1600; i < static_cast<std::size_t>(to) * 1600; ++i)
            mic[i] = (i % 2) ? 0.3f : -0.3f;
    return mic;
}

TEST(DiarizeCommand, SpeakerOrderAndOutput) {
    const std::vector<Nemotron3Segment> segs = {{3, 0.1f, 0.5f}, {1, 0.6f, 0.9f}, {3, 1.0f, 1.2f}, {0, 1.3f, 1.7f}};
    const auto order = speakerOrder(segs);
    EXPECT_EQ(order, (std::map<std::int64_t, std::int64_t>{{3, 0}, {1, 1}, {0, 2}}));
    const auto out = diarizeOutput(segs, order, 1);
    std::vector<int> speakers;
    for (const auto& s : out["segments"]) speakers.push_back(s["speaker"].get<int>());
    EXPECT_EQ(speakers, (std::vector<int>{0, 1, 0, 2}));
    EXPECT_EQ(out["self"], 1);
    // The 32-bit time keeps all its digits.
    EXPECT_EQ(out["segments"][0]["start"].dump(), "0.10000000149011612");
    EXPECT_FALSE(diarizeOutput({}, {}, std::nullopt).contains("self"));
    EXPECT_EQ(diarizeOutput({}, {}, std::nullopt).dump(), "{\"segments\":[]}");
}

TEST(DiarizeCommand, SelfSpeakerCases) {
    struct Case {
        const char* name;
        std::vector<float> mic;
        std::vector<Nemotron3Segment> segs;
        std::optional<std::int64_t> want;
    };
    const std::vector<Case> cases = {
        {"loud during speaker 1", micWith(40, {{10, 20}}), {{0, 0.0f, 1.0f}, {1, 1.0f, 2.0f}}, 1},
        {"digital silence", micWith(40, {}), {{0, 0.0f, 1.0f}, {1, 1.0f, 2.0f}}, std::nullopt},
        {"exactly half is not enough", micWith(40, {{10, 15}}), {{1, 1.0f, 2.0f}}, std::nullopt},
        {"just over half", micWith(200, {{0, 51}}), {{1, 0.0f, 10.0f}}, 0},
        {"segment inside one window", micWith(40, {{12, 13}}), {{0, 1.23f, 1.29f}}, std::nullopt},
        {"segments after the recording take no part", micWith(20, {{5, 10}}), {{0, 0.5f, 1.0f}, {1, 3.0f, 4.0f}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(selfSpeakerFromSamples(c.mic, c.segs, speakerOrder(c.segs)), c.want);
    }
}

TEST(DiarizeCommand, TemporaryExportNames) {
    const auto path = temporaryAudioURL();
    const std::string name = path.filename().string();
    EXPECT_EQ(name.rfind("zov-speech-", 0), 0u);
    EXPECT_EQ(path.extension(), ".m4a");
    EXPECT_EQ(name.size(), std::string("zov-speech-").size() + 36 + 4);
    EXPECT_EQ(name.substr(11, 36).find_first_of("abcdef"), std::string::npos);
}

}  // namespace
}  // namespace zov::speech::cli
