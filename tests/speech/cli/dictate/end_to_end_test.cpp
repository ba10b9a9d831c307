// zov-speech dictate end to end: the real binary over pipes, stand-in models
// (tone recogniser, energy voice activity and tone CTC models as plugins)
// served by a loopback hub, HOME in a temporary folder.
#include <cstdio>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "dictation_fixture.hpp"
#include "speech_process.hpp"
#include "speech/audio/audio_converter.hpp"

namespace zov::test {
namespace {

namespace fs = std::filesystem;
namespace d = dictation;
using json = nlohmann::json;

struct Outcome {
    int status = -1;
    std::vector<json> lines;
    std::string rawOut, err;

    std::vector<std::string> texts(const std::string& type) const {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l["type"] == type) out.push_back(l.contains("text") ? l["text"] : l["message"]);
        return out;
    }
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (const auto& l : lines) out.push_back(l["type"]);
        return out;
    }
};

class DictateEndToEnd : public ::testing::Test {
protected:
    static inline TestHub* hub = nullptr;
    static inline fs::path root;

    static void SetUpTestSuite() {
        hub = new TestHub();
        root = fs::temp_directory_path() / ("zov-dictate-e2e-" + uuidString());
        fs::create_directories(root / "home");
        d::publishRecogniser(*hub);
        d::publishVoiceActivity(*hub);
        d::publishCtc(*hub);
    }
    static void TearDownTestSuite() {
        delete hub;
        hub = nullptr;
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Runs `zov-speech <args>` with `input` written to its standard input
    // through a pipe (closed at the end), collecting standard output.
    static Outcome run(const std::string& input, std::vector<std::string> args = {"dictate"}) {
        const std::string bin = std::string(ZOV_BINARY_DIR) + "/speech/cli/zov-speech";
        const std::vector<std::string> env = {
            "REGISTRY_URL=" + hub->baseURL(), "HOME=" + (root / "home").string(), "PATH=/usr/bin:/bin",
            "ZOV_COREML_PLUGINS=" + d::pluginPath("tdt_tone_executors") + ":" + d::pluginPath("energy_vad") + ":" +
                d::pluginPath("ctc_tone_executors")};
        const ProcessOutcome p = runProcess(bin, args, env, input);
        EXPECT_TRUE(p.started);
        Outcome r;
        r.status = p.status;
        r.rawOut = p.out;
        r.err = p.err;
        std::size_t start = 0;
        while (start < r.rawOut.size()) {
            const std::size_t end = r.rawOut.find('\n', start);
            const std::string line = r.rawOut.substr(start, end - start);
            r.lines.push_back(json::parse(line));
            if (end == std::string::npos) {
                ADD_FAILURE() << "output ends without a line feed";
                break;
            }
            start = end + 1;
        }
        return r;
    }

    static std::string audioLines(const std::vector<float>& audio, std::size_t from = 0,
                                  std::size_t to = std::string::npos) {
        std::string lines;
        to = std::min(to, audio.size());
        for (std::size_t i = from; i < to; i += 4096)
            lines += R"({"op":"audio","pcm":")" + d::base64Of(audio, i, std::min(to, i + 4096)) + "\"}\n";
        return lines;
    }

    static fs::path writeWav(const std::vector<float>& audio, const std::string& name) {
        const fs::path p = root / name;
        const auto bytes = speech::AudioWAV::data(audio, 16000, false);
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

    static std::string shell(const std::string& command) {
        std::string out;
        FILE* p = ::popen(command.c_str(), "r");
        if (!p) return out;
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
        return out;
    }
};

TEST_F(DictateEndToEnd, PrepareStartAudioFinish) {
    const auto audio = d::twoPhrases();
    const Outcome r = run("{\"op\":\"prepare\"}\n{\"op\":\"start\",\"vocabulary\":[]}\n" + audioLines(audio) +
                      "{\"op\":\"finish\"}\n");
    EXPECT_EQ(r.status, 0) << r.err;
    const auto types = r.types();
    ASSERT_GE(types.size(), 4u) << r.rawOut;
    // Progress while the models come, then ready; no second progress for start.
    EXPECT_EQ(types.front(), "progress");
    const auto firstReady = std::find(types.begin(), types.end(), "ready");
    ASSERT_NE(firstReady, types.end());
    EXPECT_TRUE(std::all_of(types.begin(), firstReady, [](const std::string& t) { return t == "progress"; }));
    EXPECT_EQ(*(firstReady + 1), "ready");
    EXPECT_EQ(std::count(types.begin(), types.end(), "progress"), firstReady - types.begin());
    EXPECT_EQ(r.texts("final"), (std::vector<std::string>{d::kFirstPhrase, d::kSecondPhrase}));
    EXPECT_FALSE(r.texts("partial").empty());
    EXPECT_EQ(types.back(), "done");
}

TEST_F(DictateEndToEnd, CancelDropsTheUtteranceAndEndOfInputEndsTheServer) {
    const auto audio = d::twoPhrases();
    const Outcome r = run("{\"op\":\"start\"}\n" + audioLines(audio, 0, 5 * 4096) + "{\"op\":\"cancel\"}\n" +
                      audioLines(audio, 5 * 4096) + "{\"op\":\"finish\"}\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.texts("final"), std::vector<std::string>{d::kSecondPhrase});

    // Input ends after audio in mid speech: no final, no done, status 0.
    const Outcome cut = run("{\"op\":\"start\"}\n" + audioLines(audio, 0, 6 * 4096));
    EXPECT_EQ(cut.status, 0);
    EXPECT_TRUE(cut.texts("final").empty());
    EXPECT_EQ(cut.types().back(), "partial");
}

TEST_F(DictateEndToEnd, SimulateAndParagraphsOnFiles) {
    const auto audio = d::twoPhrases();
    const fs::path wav = writeWav(audio, "two phrases.wav");
    const fs::path m4a = root / "two phrases.m4a";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i '" + wav.string() + "' -c:a aac '" +
                           m4a.string() + "'")
                              .c_str()),
              0);
    const double probed = std::stod(shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                          m4a.string() + "'"));
    const Outcome r = run(json{{"op", "simulate"}, {"path", wav.string()}}.dump() + "\n" +
                      json{{"op", "paragraphs"}, {"path", m4a.string()}, {"id", 42}}.dump() + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_GE(r.lines.size(), 2u);
    const json& result = r.lines[r.lines.size() - 2];
    EXPECT_EQ(result["type"], "result");
    EXPECT_EQ(result["finals"], (std::vector<std::string>{d::kFirstPhrase, d::kSecondPhrase}));
    EXPECT_EQ(r.texts("final"), (std::vector<std::string>{d::kFirstPhrase, d::kSecondPhrase}));
    const json& paragraphs = r.lines.back();
    EXPECT_EQ(paragraphs["type"], "paragraphs");
    EXPECT_EQ(paragraphs["id"], 42);
    EXPECT_NEAR(paragraphs["durationSec"].get<double>(), probed, 0.05);
    ASSERT_EQ(paragraphs["paragraphs"].size(), 2u);
    EXPECT_EQ(paragraphs["paragraphs"][1]["text"], d::kSecondPhrase);
}

TEST_F(DictateEndToEnd, VocabularyChangesAFinal) {
    auto audio = d::silence(2 * 1280);
    d::append(audio, d::speak("kubernetes", 1));
    d::append(audio, d::silence(32000));
    const fs::path wav = writeWav(audio, "kubernetes.wav");
    const Outcome r = run("{\"op\":\"start\"}\n" + audioLines(audio) + "{\"op\":\"finish\"}\n" +
                      "{\"op\":\"start\",\"vocabulary\":[\"Kubernetes\"]}\n" + audioLines(audio) +
                      "{\"op\":\"finish\"}\n" + json{{"op", "transcribe"}, {"path", wav.string()},
                                                    {"vocabulary", {"Kubernetes"}}, {"id", "t"}}.dump() + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.texts("final"), (std::vector<std::string>{"cubernetes", "Kubernetes"}));
    EXPECT_EQ(r.texts("log"), (std::vector<std::string>{"vocabulary: \"cubernetes\" \xE2\x86\x92 \"Kubernetes\"",
                                                        "vocabulary: \"cubernetes\" \xE2\x86\x92 \"Kubernetes\""}));
    EXPECT_EQ(r.lines.back()["type"], "result");
    EXPECT_EQ(r.lines.back()["text"], "Kubernetes");
    EXPECT_FALSE(r.lines.back().contains("id"));
}

TEST_F(DictateEndToEnd, BadRequestsGetTheirRepliesAndServingGoesOn) {
    const std::string missing = (root / "no/such.wav").string();
    const Outcome r = run(std::string("\nnot json\n[1]\n{\"op\":7}\n{\"op\":\"PREPARE\"}\n") +
                      "{\"op\":\"audio\",\"pcm\":\"!!not base64!!\"}\n" +
                      json{{"op", "paragraphs"}, {"path", missing}, {"id", "p/1"}}.dump() + "\n" +
                      json{{"op", "transcribe"}, {"path", missing}}.dump() + "\n{\"op\":\"prepare\"}");
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(r.lines.size(), 4u) << r.rawOut;
    EXPECT_EQ(r.rawOut.substr(0, r.rawOut.find('\n')), R"({"type":"error","message":"unknown op PREPARE"})");
    const auto errors = r.texts("error");
    ASSERT_EQ(errors.size(), 3u);
    // The paragraphs error carries its id (with the slash escaped on the wire); transcribe's is null.
    std::vector<json> errorLines;
    for (const auto& l : r.lines)
        if (l["type"] == "error") errorLines.push_back(l);
    EXPECT_EQ(errorLines[1]["id"], "p/1");
    EXPECT_NE(r.rawOut.find("\"id\":\"p\\/1\""), std::string::npos);
    EXPECT_TRUE(errorLines[2]["id"].is_null());
    EXPECT_FALSE(errorLines[1]["message"].get<std::string>().empty());
    EXPECT_EQ(r.lines.back()["type"], "ready");  // the last line had no line feed
}

TEST_F(DictateEndToEnd, CommandWords) {
    const Outcome extra = run("{\"op\":\"finish\"}\n", {"dictate", "more", "words"});
    EXPECT_EQ(extra.status, 0);
    EXPECT_EQ(extra.rawOut, "{\"type\":\"done\"}\n");
    const Outcome capital = run("", {"Dictate"});
    EXPECT_EQ(capital.status, 1);
    EXPECT_EQ(capital.err, "usage: zov-speech fetch <modelsDir> | diarize <modelsDir> <media>\n");
    EXPECT_TRUE(capital.rawOut.empty());
}

}  // namespace
}  // namespace zov::test
