#pragma once
// System-wide dictation through the real zov-computer, the test as host: a
// scenario desktop with a focused field whose user taps keys (the scripted
// input, each gesture let go by a file the test makes), a microphone playing a
// 48 kHz stereo WAV of two tone-coded phrases, and the real zov-speech beside
// zov-computer recognising them with stand-in models from a loopback hub.
#include "tests/computer/computer_process.hpp"
#include "tests/media_probe.hpp"
#include "tests/speech/cli/dictate/dictation_fixture.hpp"
#include "speech/audio/audio_converter.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zov::computer::test_support {

namespace dictation_flags {
constexpr std::uint64_t kCapsLock = 0x10000, kShift = 0x20000, kControl = 0x40000, kOption = 0x80000,
                        kCommand = 0x100000, kFn = 0x800000;
constexpr int kEscape = 53;
}  // namespace dictation_flags

class DictationScene : public ::testing::Test {
protected:
    using json = nlohmann::json;
    using path = std::filesystem::path;

    static inline zov::test::TestHub* hub = nullptr;
    static inline path root;

    static void SetUpTestSuite() {
        namespace d = zov::test::dictation;
        hub = new zov::test::TestHub();
        d::publishRecogniser(*hub);
        d::publishVoiceActivity(*hub);
        root = std::filesystem::temp_directory_path() / ("zov-sysdictation-" + uuidString());
        std::filesystem::create_directories(root / "bin");
        // zov-computer runs the zov-speech in its own folder.
        for (const auto& [from, name] : {std::pair{"computer/app/zov-computer", "zov-computer"},
                                         std::pair{"speech/cli/zov-speech", "zov-speech"}})
            linkOrCopy(path(ZOV_BINARY_DIR) / from, root / "bin" / name);
        // The microphone: the two phrases at 48 kHz in stereo.
        const path mono = root / "phrases-16k.wav";
        const auto bytes = speech::AudioWAV::data(d::twoPhrases(), 16000, false);
        std::ofstream(mono, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        zov::test_support::run("sox " + zov::test_support::q(mono) + " -r 48000 -c 2 " +
                               zov::test_support::q(root / "microphone.wav"));
    }
    static void TearDownTestSuite() {
        delete hub;
        hub = nullptr;
        // A speech engine left by a killed zov-computer may still be writing
        // into its HOME for a moment after its parent went.
        for (int i = 0; i < 100; ++i) {
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
            if (!std::filesystem::exists(root, ec)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    static void linkOrCopy(const path& from, const path& to) {
        std::error_code ec;
        std::filesystem::create_hard_link(from, to, ec);
        if (ec) std::filesystem::copy_file(from, to);
    }

    path dir;
    int gates = 0;
    std::vector<json> notices;  // the notices seen so far
    std::vector<json> asked;    // the host's questions seen so far

    void SetUp() override {
        dir = root / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(dir / "home");
        std::filesystem::create_directories(dir / "tmp");
    }

    // ---- The user's input: each gesture waits for its own file, and the
    // test lets them go one by one with release(). ----
    json gated(json steps) {
        const auto gate = (dir / ("gate-" + std::to_string(++gates))).string();
        steps[0]["when_file"] = gate;
        return steps;
    }
    json tapFn() { return gated(json::array({{{"flags", dictation_flags::kFn}}, {{"flags", 0}}})); }
    json pressKey(int code, std::uint64_t flags = 0) { return gated(json::array({{{"key", code}, {"flags", flags}}})); }
    void release(int gate) { std::ofstream(dir / ("gate-" + std::to_string(gate))) << ""; }
    static void append(json& input, const json& steps) {
        for (const auto& step : steps) input.push_back(step);
    }

    // A folder with zov-computer and, beside it, `engine` as its zov-speech
    // (a shell script).
    path binWith(const std::string& engine) {
        const path bin = dir / "bin";
        std::filesystem::create_directories(bin);
        linkOrCopy(root / "bin" / "zov-computer", bin / "zov-computer");
        std::ofstream(bin / "zov-speech") << engine;
        ::chmod((bin / "zov-speech").c_str(), 0755);
        return bin;
    }
    // The real engine, started only once the file `engineGate()` exists.
    path heldEngine() {
        return binWith("#!/bin/sh\nwhile [ ! -e " + zov::test_support::q(engineGate()) +
                       " ]; do sleep 0.02; done\nexec " + zov::test_support::q(root / "bin" / "zov-speech") +
                       " \"$@\"\n");
    }
    path engineGate() const { return dir / "engine-gate"; }
    // A stand-in engine script: ready at once; `onStart` is what it writes
    // when a dictation starts, and a finish ends the stream.
    static std::string scriptedEngine(const std::string& onStart) {
        return "#!/bin/sh\n"
               "while IFS= read -r line; do\n"
               "  case \"$line\" in\n"
               "    *'\"op\":\"prepare\"'*) echo '{\"type\":\"ready\"}' ;;\n"
               "    *'\"op\":\"start\"'*) cat <<'EOF'\n" +
               onStart +
               "EOF\n"
               "    ;;\n"
               "    *'\"op\":\"finish\"'*) echo '{\"type\":\"done\"}' ;;\n"
               "  esac\n"
               "done\n";
    }

    struct Scene {
        json input = json::array();
        std::string microphone;  // empty: the two phrases
        std::string fieldValue;
        json fieldSelection;  // [location, length], else none
        json desktop = json::object();  // more scenario keys
        std::vector<std::pair<std::string, std::string>> env;
        path bin;  // empty: the shared folder with the real engine
    };

    test_support::Computer computer(const Scene& s) {
        json scenario = {
            {"frontmost", 7},
            {"event_log", (dir / "events.jsonl").string()},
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
                     {"value", s.fieldValue},
                     {"frame", {100, 50, 600, 100}},
                     {"settable", {"AXSelectedTextRange", "AXValue", "AXFocused"}}}}}}}}}}},
            {"input", s.input}};
        if (!s.fieldSelection.is_null())
            scenario["apps"][0]["windows"][0]["children"][0]["selection"] = s.fieldSelection;
        for (const auto& [k, v] : s.desktop.items()) scenario[k] = v;
        std::ofstream(dir / "scenario.json") << scenario.dump();
        std::vector<std::pair<std::string, std::string>> env = {
            {"ZOV_DESKTOP_SCENARIO", (dir / "scenario.json").string()},
            {"ZOV_AUDIO_SCENARIO", s.microphone.empty() ? (root / "microphone.wav").string() : s.microphone},
            {"ZOV_SOUND_OUTPUT", "none"},
            {"ZOV_SPEECH_OUTPUT", "hold"},
            // Never a real speech service, whatever the host answers.
            {"ZOV_SPEECH_SOCKET_URL", "ws://127.0.0.1:9"},
            {"HOME", (dir / "home").string()},
            {"TMPDIR", (dir / "tmp").string()},
            {"REGISTRY_URL", hub->baseURL()},
            {"ZOV_COREML_PLUGINS", zov::test::dictation::pluginPath("tdt_tone_executors") + ":" +
                                       zov::test::dictation::pluginPath("energy_vad")}};
        env.insert(env.end(), s.env.begin(), s.env.end());
        const path bin = s.bin.empty() ? root / "bin" : s.bin;
        return test_support::Computer(env, (dir / "stderr.txt").string(), (bin / "zov-computer").string());
    }
    // The old call form: input, microphone, more environment, folder, more scenario keys.
    test_support::Computer computer(const json& input, const std::string& microphone,
                                    std::vector<std::pair<std::string, std::string>> more = {}, const path& bin = {},
                                    const json& extra = json::object()) {
        Scene s;
        s.input = input;
        s.microphone = microphone;
        s.env = std::move(more);
        s.bin = bin;
        s.desktop = extra;
        return computer(s);
    }

    // "system_dictation_start" with these parameters; returns once the session is armed.
    void start(test_support::Computer& c, const json& params = {{"mode", "fn"}}) {
        ASSERT_EQ(c.call("system_dictation_start", params)["ok"], true);
        barrier(c);  // the start is answered at once, and armed on the main thread
    }
    // Returns once zov-computer's main thread has run everything queued
    // before it: "speak_stop" is answered there after its call, which has
    // nothing to stop (the scene's speech output only holds).
    void barrier(test_support::Computer& c) { ASSERT_EQ(c.call("speak_stop")["ok"], true); }
    // Barriers enough for work that hops over the main queue a few times
    // (a key's action, then the task it starts) to have begun.
    void settle(test_support::Computer& c) {
        for (int i = 0; i < 4; ++i) barrier(c);
    }
    // Waits until the desktop has played `n` of the user's keys and modifier changes.
    bool played(std::size_t n) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (events("user_flags").size() + events("user_key").size() < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // How the host answers a question: the answer text, or nothing to stay silent.
    using Answers = std::function<std::optional<std::string>(const json& question)>;
    // "tidy" with `tidied` (when given), every other question without text.
    static Answers answering(const std::string& tidied = "") {
        return [tidied](const json& q) -> std::optional<std::string> {
            return q.value("op", "") == "tidy" ? tidied : std::string();
        };
    }

    // What a "tidy" question asks to tidy.
    static std::string heardIn(const json& question) {
        const std::string text = question.value("text", "");
        const std::string open = "<dictation>\n", close = "\n</dictation>";
        const auto from = text.find(open), to = text.rfind(close);
        if (from == std::string::npos || to == std::string::npos || to < from + open.size()) return text;
        return text.substr(from + open.size(), to - from - open.size());
    }
    // Tidies by adding "!" to what was heard, so the field shows what was delivered.
    static Answers exclaiming() {
        return [](const json& q) -> std::optional<std::string> {
            return q.value("op", "") == "tidy" ? heardIn(q) + "!" : std::string();
        };
    }

    // Reads zov-computer's lines until `done`, answering the host's
    // questions. Notices and questions are kept.
    bool host(test_support::Computer& c, const std::function<bool()>& done, const Answers& answers,
              int seconds = 120) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            json line;
            if (!c.pending().empty()) {  // lines that came while waiting for a reply
                line = c.pending().front();
                c.pending().erase(c.pending().begin());
            } else {
                line = c.next(1);
            }
            if (line.is_null() || line.value("event", "") != "sysdictation") continue;
            const std::string op = line.value("op", "");
            if (op == "notice") {
                notices.push_back(line);
                continue;
            }
            if (!line.contains("request")) continue;
            asked.push_back(line);
            auto text = answers(line);
            if (!text) continue;
            json params = {{"request", line["request"]}};
            if (!text->empty()) params["text"] = *text;
            c.send(json{{"id", "host"}, {"action", "system_dictation_tidied"}, {"params", params}});
        }
        return true;
    }
    bool host(test_support::Computer& c, const std::function<bool()>& done, const std::string& tidied = "",
              int seconds = 120) {
        return host(c, done, answering(tidied), seconds);
    }

    std::vector<std::string> log() {
        std::vector<std::string> out;
        std::ifstream in(dir / "home/Library/Logs/Zov/dictation.log");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    int logCount(const std::string& text) {
        int n = 0;
        for (const auto& l : log()) n += l.find(text) != std::string::npos;
        return n;
    }
    bool logHas(const std::string& text) { return logCount(text) > 0; }
    // For failure messages: the log and the questions asked.
    std::string story() {
        std::string out = "log:\n";
        for (const auto& l : log()) out += "  " + l + "\n";
        out += "asked:\n";
        for (const auto& q : asked) out += "  " + q.dump().substr(0, 300) + "\n";
        return out;
    }

    // The scenario desktop's event log.
    std::vector<json> events(const std::string& type = "") {
        std::vector<json> out;
        std::ifstream in(dir / "events.jsonl");
        for (std::string line; std::getline(in, line);) {
            auto e = json::parse(line, nullptr, false);
            if (e.is_object() && (type.empty() || e.value("type", "") == type)) out.push_back(e);
        }
        return out;
    }

    // The field's text, read through zov-computer's own inspection.
    std::string field(test_support::Computer& c) {
        json r = c.call("control_inspect", {{"app", "Notes"}, {"screenshot", false}});
        // An empty field is listed without a value.
        for (const auto& e : r["result"]["elements"])
            if (e.value("role", "") == "TextArea" || e.contains("value")) return e.value("value", "");
        return "<no field: " + r.dump() + ">";
    }
    bool fieldHas(test_support::Computer& c, const std::string& text) {
        return field(c).find(text) != std::string::npos;
    }
};

}  // namespace zov::computer::test_support
