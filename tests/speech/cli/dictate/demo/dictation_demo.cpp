// Shows zov-speech's dictation server on this platform: stand-in models (a
// tone-coded recogniser, an energy-based voice-activity model and tone CTC
// models for the vocabulary) served by a model hub on loopback, a generated
// recording of tone-coded speech sent as "audio" lines, and every protocol
// line printed. The models are stand-ins: they decode tones, not speech.
//
// Usage: dictation_demo [path to zov-speech]
#include <cstdio>
#include <iostream>

#include "platform/base/util.hpp"
#include "tests/speech/cli/dictate/dictation_fixture.hpp"
#include "tests/speech/cli/dictate/speech_process.hpp"

int main(int argc, char** argv) {
    namespace d = zov::test::dictation;
    namespace fs = std::filesystem;
    const std::string bin = argc > 1 ? argv[1] : std::string(ZOV_BINARY_DIR) + "/speech/cli/zov-speech";

    zov::test::TestHub hub;
    d::publishRecogniser(hub);
    d::publishVoiceActivity(hub);
    d::publishCtc(hub);
    const fs::path home = fs::temp_directory_path() / ("zov-dictation-demo-" + zov::uuidString());
    fs::create_directories(home);

    // "hello there good people" and "see you soon"; then, in a second stream
    // with a vocabulary, "kubernetes", which the stand-in recogniser hears as
    // "cubernetes" and the vocabulary mends.
    std::vector<float> recording = d::twoPhrases();
    std::vector<float> term = d::silence(2 * 1280);
    d::append(term, d::speak("kubernetes", 1));
    d::append(term, d::silence(32000));

    auto audioLines = [](const std::vector<float>& audio, std::vector<std::string>& into) {
        for (std::size_t i = 0; i < audio.size(); i += 4096)
            into.push_back(R"({"op":"audio","pcm":")" + d::base64Of(audio, i, std::min(audio.size(), i + 4096)) +
                           "\"}");
    };
    std::vector<std::string> requests = {R"({"op":"prepare"})", R"({"op":"start","vocabulary":[]})"};
    audioLines(recording, requests);
    requests.push_back(R"({"op":"finish"})");
    requests.push_back(R"({"op":"start","vocabulary":["Kubernetes"]})");
    audioLines(term, requests);
    requests.push_back(R"({"op":"finish"})");
    std::string input;
    for (const auto& r : requests) input += r + "\n";

    std::cout << "# model hub on loopback: " << hub.baseURL() << " (stand-in models)\n";
    std::cout << "# HOME=" << home.string() << "\n";
    std::cout << "# requests: " << requests.size() << " lines, audio of "
              << (recording.size() + term.size()) / 16000.0 << " s of tone-coded speech in lines of 4096 samples\n";
    for (const auto& r : requests) {
        if (r.find("\"audio\"") != std::string::npos) {
            if (&r == &requests[2]) std::cout << "> " << r.substr(0, 60) << "...\"}   (and more audio lines)\n";
            continue;
        }
        std::cout << "> " << r << "\n";
    }

    const std::vector<std::string> env = {
        "REGISTRY_URL=" + hub.baseURL(), "HOME=" + home.string(), "PATH=/usr/bin:/bin",
        "ZOV_COREML_PLUGINS=" + d::pluginPath("tdt_tone_executors") + ":" + d::pluginPath("energy_vad") + ":" +
            d::pluginPath("ctc_tone_executors")};
    const auto outcome = zov::test::runProcess(bin, {"dictate"}, env, input);
    std::error_code ec;
    fs::remove_all(home, ec);
    if (!outcome.started) {
        std::cerr << "could not start " << bin << "\n";
        return 1;
    }
    // Runs of progress lines are shortened to their first and last line.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < outcome.out.size()) {
        const std::size_t end = outcome.out.find('\n', start);
        lines.push_back(outcome.out.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    auto isProgress = [](const std::string& l) { return l.rfind("{\"type\":\"progress\"", 0) == 0; };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::size_t j = i;
        while (j + 1 < lines.size() && isProgress(lines[i]) && isProgress(lines[j + 1])) ++j;
        std::cout << "< " << lines[i] << "\n";
        if (j > i + 1) std::cout << "  ... " << j - i - 1 << " more progress lines\n";
        if (j > i) std::cout << "< " << lines[j] << "\n";
        i = j;
    }
    std::cout << "# zov-speech exited with status " << outcome.status << "\n";
    return outcome.status;
}
