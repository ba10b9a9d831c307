// System-wide dictation through the real zov-computer, the test as host: a
// scenario desktop with a focused field whose user taps Fn (the scripted
// input, each tap let go by a file the test makes), a microphone playing a
// 48 kHz stereo WAV of two tone-coded phrases, and the real zov-speech beside
// zov-computer recognising them with stand-in models from a loopback hub.
#include "tests/computer/computer_process.hpp"
#include "tests/media_probe.hpp"
#include "tests/platform/audio_devices/peers.hpp"
#include "tests/speech/cli/dictate/dictation_fixture.hpp"
#include "speech/audio/audio_converter.hpp"
#include "tests/temp_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace zov::computer {
namespace {

namespace fs = std::filesystem;
namespace d = zov::test::dictation;
using nlohmann::json;
using zov::test_support::q;
using zov::test_support::run;

constexpr std::uint64_t kFn = 0x800000;
constexpr int kEscape = 53;

class SystemDictationEndToEnd : public ::testing::Test {
protected:
    static inline zov::test::TestHub* hub = nullptr;
    static inline fs::path root;

    static void SetUpTestSuite() {
        hub = new zov::test::TestHub();
        d::publishRecogniser(*hub);
        d::publishVoiceActivity(*hub);
        root = fs::temp_directory_path() / ("zov-sysdictation-" + uuidString());
        fs::create_directories(root / "bin");
        // zov-computer runs the zov-speech in its own folder.
        for (const auto& [from, name] : {std::pair{"computer/app/zov-computer", "zov-computer"},
                                         std::pair{"speech/cli/zov-speech", "zov-speech"}}) {
            const fs::path source = fs::path(ZOV_BINARY_DIR) / from;
            std::error_code ec;
            fs::create_hard_link(source, root / "bin" / name, ec);
            if (ec) fs::copy_file(source, root / "bin" / name);
        }
        // The microphone: the two phrases at 48 kHz in stereo.
        const fs::path mono = root / "phrases-16k.wav";
        const auto bytes = speech::AudioWAV::data(d::twoPhrases(), 16000, false);
        std::ofstream(mono, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        run("sox " + q(mono) + " -r 48000 -c 2 " + q(root / "microphone.wav"));
    }
    static void TearDownTestSuite() {
        delete hub;
        hub = nullptr;
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path dir;
    int gates = 0;
    std::vector<json> notices;
    void SetUp() override {
        dir = root / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "tmp");
    }

    // The user's input, each step waiting for its own file: the test lets
    // the steps go one by one with release().
    json tapFn() {
        const auto gate = (dir / ("gate-" + std::to_string(++gates))).string();
        return json::array({{{"when_file", gate}, {"flags", kFn}}, {{"flags", 0}}});
    }
    json pressKey(int code) {
        const auto gate = (dir / ("gate-" + std::to_string(++gates))).string();
        return json::array({{{"when_file", gate}, {"key", code}}});
    }
    void release(int gate) { std::ofstream(dir / ("gate-" + std::to_string(gate))) << ""; }

    test_support::Computer computer(const json& input, const std::string& microphone,
                                    std::vector<std::pair<std::string, std::string>> more = {},
                                    const fs::path& bin = root / "bin", const json& extra = json::object()) {
        json scenario = {
            {"frontmost", 7},
            {"screens", {{{"frame", {0, 0, 1000, 800}}, {"visible", {0, 0, 1000, 775}}, {"scale", 2}}}},
            {"apps",
             {{{"pid", 7},
               {"name", "Notes"},
               {"bundle_id", "com.example.notes"},
               {"focused", "field"},
               {"windows",
                {{{"id", "w"},
                  {"title", "Note"},
                  {"frame", {0, 25, 800, 600}},
                  {"window_number", 5},
                  {"children",
                   {{{"id", "field"},
                     {"role", "AXTextArea"},
                     {"value", ""},
                     {"frame", {100, 50, 600, 100}},
                     {"settable", {"AXSelectedTextRange", "AXValue", "AXFocused"}}}}}}}}}}},
            {"input", input}};
        for (const auto& [k, v] : extra.items()) scenario[k] = v;
        std::ofstream(dir / "scenario.json") << scenario.dump();
        std::vector<std::pair<std::string, std::string>> env = {
            {"ZOV_DESKTOP_SCENARIO", (dir / "scenario.json").string()},
            {"ZOV_AUDIO_SCENARIO", microphone},
            {"ZOV_SOUND_OUTPUT", "none"},
            {"HOME", (dir / "home").string()},
            {"TMPDIR", (dir / "tmp").string()},
            {"REGISTRY_URL", hub->baseURL()},
            {"ZOV_COREML_PLUGINS", d::pluginPath("tdt_tone_executors") + ":" + d::pluginPath("energy_vad")}};
        env.insert(env.end(), more.begin(), more.end());
        return test_support::Computer(env, (dir / "stderr.txt").string(), (bin / "zov-computer").string());
    }

    // Reads zov-computer's lines until `done`, answering the host's questions:
    // "tidy" with `tidied`, every other one without text. Notices are kept.
    bool host(test_support::Computer& c, const std::function<bool()>& done, const std::string& tidied = "",
              int seconds = 120) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            json line = c.next(1);
            if (line.is_null() || line.value("event", "") != "sysdictation") continue;
            const std::string op = line.value("op", "");
            if (op == "notice") {
                notices.push_back(line);
                continue;
            }
            if (!line.contains("request")) continue;
            json params = {{"request", line["request"]}};
            if (op == "tidy" && !tidied.empty()) params["text"] = tidied;
            c.send(json{{"id", "host"}, {"action", "system_dictation_tidied"}, {"params", params}});
        }
        return true;
    }

    std::vector<std::string> log() {
        std::vector<std::string> out;
        std::ifstream in(dir / "home/Library/Logs/Zov/dictation.log");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    bool logHas(const std::string& text) {
        for (const auto& l : log())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // The field's text, read through zov-computer's own inspection.
    std::string field(test_support::Computer& c) {
        json r = c.call("control_inspect", {{"app", "Notes"}, {"screenshot", false}});
        for (const auto& e : r["result"]["elements"])
            if (e.value("role", "") == "AXTextArea" || e.contains("value")) return e.value("value", "");
        return "<no field: " + r.dump() + ">";
    }
};

TEST_F(SystemDictationEndToEnd, TapsDictateIntoTheFieldAndEscapeTakesADictationBack) {
    json input = json::array();
    for (int i = 0; i < 3; ++i)
        for (auto& step : tapFn()) input.push_back(step);
    for (auto& step : tapFn()) input.push_back(step);
    for (auto& step : pressKey(kEscape)) input.push_back(step);
    auto c = computer(input, (root / "microphone.wav").string());
    ASSERT_EQ(c.call("system_dictation_start", {{"mode", "fn"}})["ok"], true);

    // Before the engine was ever seen to work, a tap only says it is getting ready.
    release(1);
    ASSERT_TRUE(host(c, [&] { return !notices.empty(); }));
    EXPECT_EQ(notices[0]["title"], "Dictation is getting ready");
    ASSERT_TRUE(host(c, [&] { return logHas("speech engine ready (Parakeet)"); }, "", 300)) << fs::path(dir / "stderr.txt");

    // Ready: a tap dictates what the microphone hears, the next one ends it
    // and the host's tidy lands in the field.
    const std::string heard = d::kFirstPhrase + " " + d::kSecondPhrase;
    release(2);
    ASSERT_TRUE(host(c, [&] { return logHas("started — Parakeet, style plain"); }));
    ASSERT_TRUE(host(c, [&] { return field(c).find("see you soon") != std::string::npos; })) << field(c);
    release(3);
    const std::string tidy = "Hello there, good people. See you soon.";
    ASSERT_TRUE(host(c, [&] { return field(c) == tidy; }, tidy)) << field(c);
    EXPECT_TRUE(logHas("stop pressed — heard"));
    EXPECT_EQ(notices.size(), 1u);

    // A second dictation, taken back with Escape: the field keeps the first one.
    release(4);
    ASSERT_TRUE(host(c, [&] { return field(c).size() > tidy.size() + 5; }));
    release(5);
    ASSERT_TRUE(host(c, [&] { return field(c) == tidy; })) << field(c);
    EXPECT_EQ(c.closeAndWait(), 0);
}

TEST_F(SystemDictationEndToEnd, ADictationThatCannotBeginSaysWhy) {
    const fs::path refused = root / "refused.json";
    std::ofstream(refused) << json{{"wav", (root / "microphone.wav").string()}, {"granted", false}}.dump();
    struct Case {
        const char* name;
        std::string microphone;
        json desktop;
        const char* notice;
    } cases[] = {
        {"microphone refused", refused.string(), json::object(), "Microphone access is off"},
        {"accessibility off", (root / "microphone.wav").string(), {{"trusted", false}}, "Accessibility access is off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        auto computer_ = computer(json::array(), c.microphone, {}, root / "bin", c.desktop);
        ASSERT_EQ(computer_.call("system_dictation_start", {{"mode", "fn"}})["ok"], true);
        ASSERT_EQ(computer_.call("system_dictation_toggle")["ok"], true);
        ASSERT_TRUE(host(computer_, [&] { return !notices.empty(); }));
        EXPECT_EQ(notices[0]["title"], c.notice);
        EXPECT_EQ(computer_.closeAndWait(), 0);
        EXPECT_FALSE(logHas("started — Parakeet"));
    }
}

// The microphone through a private PulseAudio server: the default source is
// the monitor of a null sink, and speech played into that sink reaches the
// recogniser (here a stand-in engine that keeps every request line).
TEST_F(SystemDictationEndToEnd, ThePulseAudioMicrophoneHearsWhatPlays) {
    auto server = zov::testpeers::PulseServer::start();
    if (!server) GTEST_SKIP() << "pulseaudio is not installed";
    ASSERT_GE(server->loadSinkModule("room", "Room"), 0);
    ASSERT_EQ(server->pactl({"set-default-source", "room.monitor"}), 0);
    const fs::path speech = dir / "speech.wav";
    run(zov::test_support::espeakNg() + " -w " + q(speech) + " 'the quick brown fox jumps over the lazy dog'");
    // From the first to the last sample above a whisper, in seconds.
    auto span = [](const std::vector<float>& samples, double rate) {
        std::optional<std::size_t> first, last;
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (std::abs(samples[i]) > 0.02f) {
                if (!first) first = i;
                last = i;
            }
        return first ? static_cast<double>(*last - *first + 1) / rate : 0.0;
    };
    double played = 0;
    {
        std::ifstream in(speech, std::ios::binary);
        std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(wav.size(), 44u);
        std::uint32_t rate = 0;
        std::uint16_t channels = 0, bits = 0;
        std::memcpy(&channels, wav.data() + 22, 2);
        std::memcpy(&rate, wav.data() + 24, 4);
        std::memcpy(&bits, wav.data() + 34, 2);
        ASSERT_EQ(channels, 1);
        ASSERT_EQ(bits, 16);
        std::vector<float> samples((wav.size() - 44) / 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            std::int16_t v;
            std::memcpy(&v, wav.data() + 44 + 2 * i, 2);
            samples[i] = v / 32768.0f;
        }
        played = span(samples, rate);
        ASSERT_GT(played, 1.0);
    }

    // zov-computer beside a stand-in engine that keeps its requests.
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    fs::create_hard_link(root / "bin" / "zov-computer", bin / "zov-computer");
    std::ofstream(bin / "zov-speech") << "#!/bin/sh\n"
                                         "while IFS= read -r line; do\n"
                                         "  printf '%s\\n' \"$line\" >> \"$ZOV_TEST_REQUESTS\"\n"
                                         "  case \"$line\" in\n"
                                         "    *'\"op\":\"prepare\"'*|*'\"op\":\"start\"'*) echo '{\"type\":\"ready\"}' ;;\n"
                                         "    *'\"op\":\"finish\"'*) echo '{\"type\":\"done\"}' ;;\n"
                                         "  esac\n"
                                         "done\n";
    ::chmod((bin / "zov-speech").c_str(), 0755);
    const fs::path requests = dir / "requests.jsonl";
    // The speech in the audio sent so far, in seconds.
    auto sent = [&] {
        std::vector<float> samples;
        std::ifstream in(requests);
        for (std::string line; std::getline(in, line);) {
            auto j = json::parse(line, nullptr, false);
            if (!j.is_object() || j.value("op", "") != "audio") continue;
            auto pcm = base64Decode(j.value("pcm", ""));
            if (!pcm) continue;
            const std::size_t at = samples.size();
            samples.resize(at + pcm->size() / sizeof(float));
            std::memcpy(samples.data() + at, pcm->data(), (samples.size() - at) * sizeof(float));
        }
        return span(samples, 16000);
    };

    json input = json::array();
    for (int i = 0; i < 2; ++i)
        for (auto& step : tapFn()) input.push_back(step);
    auto c = computer(input, "", {{"ZOV_AUDIO_SCENARIO", ""}, {"PULSE_SERVER", server->address()},
                                  {"ZOV_TEST_REQUESTS", requests.string()}}, bin);
    ASSERT_EQ(c.call("system_dictation_start", {{"mode", "fn"}})["ok"], true);
    // The stand-in is ready at once: the first tap comes after that.
    ASSERT_TRUE(host(c, [&] { return logHas("speech engine ready (Parakeet)"); }));
    release(1);
    ASSERT_TRUE(host(c, [&] { return logHas("started — Parakeet, style plain"); }));
    ASSERT_EQ(zov::testpeers::runProgram({"paplay", "--device=room", speech.string()},
                                         zov::testpeers::environmentWith({{"PULSE_SERVER", server->address()}})),
              0);
    // All the speech played has been sent, give or take one 2,048-frame buffer.
    const double buffer = 2048.0 / 44100;
    EXPECT_TRUE(host(c, [&] { return sent() >= played - buffer; }, "", 60)) << sent() << " s sent of " << played;
    EXPECT_LE(sent(), played + buffer);
    release(2);
    ASSERT_TRUE(host(c, [&] { return logHas("stop pressed — heard"); }));
    EXPECT_EQ(c.closeAndWait(), 0);
}

}  // namespace
}  // namespace zov::computer
