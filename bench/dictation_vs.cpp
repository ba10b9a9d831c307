// "audio" lines through `zov-speech dictate` against a short Python loop.
// Reference (same input file on standard input):
//   python3 -c "import sys, json, base64; from array import array
//   for l in sys.stdin: array('f').frombytes(base64.b64decode(json.loads(l)['pcm']))"
// Input: 2,344 lines of 4,096 samples (10 minutes at 16 kHz), no "start", so
// no models are fetched. Both timings include process start-up. Prints min
// and median per line of several runs, their ratio, and each peak memory.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/util.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
    double millis = 0;
    long peakKiB = 0;
};

// Runs argv with `input` as standard input and standard output discarded.
Run timed(const std::vector<std::string>& args, const fs::path& input, const std::vector<std::string>& env) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    Run run;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        run.peakKiB = usage.ru_maxrss;
    }
    run.millis = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int lines = 2344, perLine = 4096;
    const fs::path dir = fs::temp_directory_path() / ("zov-dictation-vs-" + zov::uuidString());
    fs::create_directories(dir / "home");
    const fs::path input = dir / "audio.jsonl";
    {
        std::ofstream out(input, std::ios::binary);
        std::vector<float> block(perLine);
        for (int l = 0; l < lines; ++l) {
            for (int i = 0; i < perLine; ++i) block[i] = 0.3f * std::sin(0.05f * float(l * perLine + i));
            out << R"({"op":"audio","pcm":")"
                << zov::base64Encode(std::string_view(reinterpret_cast<const char*>(block.data()), block.size() * 4))
                << "\"}\n";
        }
    }
    const std::vector<std::string> ours = {ZOV_BINARY_DIR "/speech/cli/zov-speech", "dictate"};
    const std::vector<std::string> reference = {
        "python3", "-c",
        "import sys, json, base64\nfrom array import array\n"
        "for l in sys.stdin: array('f').frombytes(base64.b64decode(json.loads(l)['pcm']))\n"};
    const std::vector<std::string> env = {"HOME=" + (dir / "home").string(), "REGISTRY_URL=http://127.0.0.1:9"};
    std::vector<double> a, b;
    long peakOurs = 0, peakRef = 0;
    for (int r = 0; r < runs; ++r) {
        const Run x = timed(ours, input, env), y = timed(reference, input, env);
        a.push_back(x.millis / lines);
        b.push_back(y.millis / lines);
        peakOurs = std::max(peakOurs, x.peakKiB);
        peakRef = std::max(peakRef, y.peakKiB);
    }
    fs::remove_all(dir);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::printf("per \"audio\" line: zov-speech min %.1f us median %.1f us; python3 min %.1f us median %.1f us\n",
                a[0] * 1000, a[runs / 2] * 1000, b[0] * 1000, b[runs / 2] * 1000);
    std::printf("ratio (min) %.2f, ratio (median) %.2f; peak memory: zov-speech %ld KiB, python3 %ld KiB\n", a[0] / b[0],
                a[runs / 2] / b[runs / 2], peakOurs, peakRef);
    return 0;
}
