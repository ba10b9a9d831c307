// System-wide dictation through the real zov-computer (see dictation_scene.hpp):
// taps dictate into the field, a dictation that cannot begin says why, and the
// microphone through PulseAudio.
#include "tests/computer/app/with_engine/dictation_scene.hpp"
#include "tests/platform/audio_devices/peers.hpp"
#include "tests/temp_folder.hpp"

#include <cmath>
#include <cstring>
#include <iterator>

namespace zov::computer {
namespace {

namespace fs = std::filesystem;
namespace d = zov::test::dictation;
using nlohmann::json;
using zov::test_support::q;
using zov::test_support::run;
using test_support::dictation_flags::kEscape;

class SystemDictationEndToEnd : public test_support::DictationScene {};

TEST_F(SystemDictationEndToEnd, TapsDictateIntoTheFieldAndEscapeTakesADictationBack) {
    json input = json::array();
    for (int i = 0; i < 4; ++i) append(input, tapFn());
    append(input, pressKey(kEscape));
    // The engine is held back until the first tap has been answered.
    Scene scene;
    scene.input = input;
    scene.bin = heldEngine();
    auto c = computer(scene);
    start(c);

    // Before the engine was ever seen to work, a tap only says it is getting ready.
    release(1);
    ASSERT_TRUE(host(c, [&] { return !notices.empty(); }));
    EXPECT_EQ(notices[0]["title"], "Dictation is getting ready");
    std::ofstream(engineGate()) << "";
    ASSERT_TRUE(host(c, [&] { return logHas("speech engine ready (Parakeet)"); }, "", 300)) << fs::path(dir / "stderr.txt");

    // Ready: a tap dictates what the microphone hears, the next one ends it
    // and the host's tidy lands in the field.
    release(2);
    ASSERT_TRUE(host(c, [&] { return logHas("started — Parakeet, style plain"); }));
    ASSERT_TRUE(host(c, [&] { return fieldHas(c, d::kSecondPhrase); })) << field(c);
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
    // Through standard output (grouped, as run() sends the command's own to
    // /dev/null): espeak-ng keeps only about 200 characters of a file name.
    run("{ " + zov::test_support::espeakNg() + " --stdout 'the quick brown fox jumps over the lazy dog' > " + q(speech) +
        "; }");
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
    const fs::path bin = binWith("#!/bin/sh\n"
                                 "while IFS= read -r line; do\n"
                                 "  printf '%s\\n' \"$line\" >> \"$ZOV_TEST_REQUESTS\"\n"
                                 "  case \"$line\" in\n"
                                 "    *'\"op\":\"prepare\"'*|*'\"op\":\"start\"'*) echo '{\"type\":\"ready\"}' ;;\n"
                                 "    *'\"op\":\"finish\"'*) echo '{\"type\":\"done\"}' ;;\n"
                                 "  esac\n"
                                 "done\n");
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
    for (int i = 0; i < 2; ++i) append(input, tapFn());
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
