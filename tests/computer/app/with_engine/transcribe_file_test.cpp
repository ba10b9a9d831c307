// "transcribe_file" through zov-computer with the real zov-speech beside it:
// both programs linked into one folder, tone-coded speech recognised by the
// stand-in recogniser served from a loopback hub.
#include "tests/computer/computer_process.hpp"
#include "tests/media_probe.hpp"
#include "tests/speech/cli/dictate/dictation_fixture.hpp"
#include "speech/audio/audio_converter.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zov::computer {
namespace {

namespace fs = std::filesystem;
namespace d = zov::test::dictation;
using nlohmann::json;
using zov::test_support::q;
using zov::test_support::run;

class TranscribeWithEngine : public ::testing::Test {
protected:
    static inline zov::test::TestHub* hub = nullptr;
    static inline fs::path root;

    static void SetUpTestSuite() {
        hub = new zov::test::TestHub();
        d::publishRecogniser(*hub);
        d::publishVoiceActivity(*hub);
        root = fs::temp_directory_path() / ("zov-transcribe-engine-" + uuidString());
        fs::create_directories(root / "bin");
        // zov-computer finds zov-speech in its own folder.
        for (const auto& [from, name] : {std::pair{"computer/app/zov-computer", "zov-computer"},
                                         std::pair{"speech/cli/zov-speech", "zov-speech"}}) {
            const fs::path source = fs::path(ZOV_BINARY_DIR) / from;
            std::error_code ec;
            fs::create_hard_link(source, root / "bin" / name, ec);
            if (ec) fs::copy_file(source, root / "bin" / name);
        }
    }
    static void TearDownTestSuite() {
        delete hub;
        hub = nullptr;
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path dir;
    void SetUp() override {
        dir = root / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "tmp");
        std::ofstream(dir / "scenario.json") << "{}";
    }

    test_support::Computer computer() {
        return test_support::Computer(
            {{"ZOV_DESKTOP_SCENARIO", (dir / "scenario.json").string()},
             {"HOME", (dir / "home").string()},
             {"TMPDIR", (dir / "tmp").string()},
             {"REGISTRY_URL", hub->baseURL()},
             {"ZOV_COREML_PLUGINS", d::pluginPath("tdt_tone_executors") + ":" + d::pluginPath("energy_vad")}},
            (dir / "stderr.txt").string(), (root / "bin" / "zov-computer").string());
    }

    fs::path writeWav(const std::vector<float>& audio, const std::string& name) {
        const fs::path p = dir / name;
        const auto bytes = speech::AudioWAV::data(audio, 16000, false);
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
};

TEST_F(TranscribeWithEngine, SegmentsOfSpeechInAMovieAndNoneInSilence) {
    // A movie whose stereo sound carries two phrases with a long pause between.
    const auto speech = d::twoPhrases();
    const fs::path wav = writeWav(speech, "speech.wav");
    const fs::path movie = dir / "recording.mp4";
    run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=10 -i " + q(wav) +
        " -ac 2 -shortest -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 128k " + q(movie));
    const fs::path silent = writeWav(d::silence(3 * 16000), "silence.wav");

    auto c = computer();
    auto r = c.call("transcribe_file", {{"path", movie.string()}}, 120);
    ASSERT_EQ(r["ok"], true) << r;
    const json& segments = r["result"]["segments"];
    ASSERT_EQ(r["result"].size(), 1u) << r;
    ASSERT_EQ(segments.size(), 2u) << r;
    EXPECT_EQ(segments[0]["text"], d::kFirstPhrase);
    EXPECT_EQ(segments[1]["text"], d::kSecondPhrase);
    // The first phrase starts after two silent 80 ms frames and lasts one frame a token.
    const double firstStart = 2 * 0.08, firstLength = d::spell(d::kFirstPhrase).size() * 0.08;
    EXPECT_NEAR(segments[0]["start"].get<double>(), firstStart, 0.25);
    EXPECT_NEAR(segments[0]["end"].get<double>(), firstStart + firstLength, 0.25);
    EXPECT_GT(segments[1]["start"].get<double>(), segments[0]["end"].get<double>() + 1.0);
    for (const auto& s : segments) EXPECT_EQ(s.size(), 3u) << s;
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));  // both temporary files removed

    auto none = c.call("transcribe_file", {{"path", silent.string()}}, 120);
    EXPECT_EQ(none, (json{{"id", none["id"]}, {"ok", true}, {"result", {{"segments", json::array()}}}, {"error", nullptr}}))
        << none;
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

}  // namespace
}  // namespace zov::computer
