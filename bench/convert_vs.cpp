// Whole-file conversion against the ffmpeg command line. Reference:
//   ffmpeg -i x.mp3 -ar 16000 -ac 1 -af aresample=resampler=soxr:precision=28 -f f32le -
// (precision 28 is the soxr quality our converter uses), output to /dev/null.
// Input: a 10-minute 44.1 kHz stereo MP3 made with sox and ffmpeg for the run.
// Prints min and median of several runs of each, their ratio, and both
// output lengths.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/util.hpp"
#include "speech/audio/audio_converter.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double millisSince(Clock::time_point a) { return std::chrono::duration<double, std::milli>(Clock::now() - a).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path dir = fs::temp_directory_path() / ("zov-convert-vs-" + zov::uuidString());
    fs::create_directories(dir);
    const std::string wav = (dir / "x.wav").string(), mp3 = (dir / "x.mp3").string(), raw = (dir / "x.f32").string();
    if (run("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 600 sine 300 sine 500 >/dev/null 2>&1") != 0 ||
        run("ffmpeg -nostdin -loglevel error -y -i '" + wav + "' -b:a 192k '" + mp3 + "'") != 0) {
        std::fprintf(stderr, "sox or ffmpeg could not make the input\n");
        fs::remove_all(dir);
        return 1;
    }
    const std::string reference = "ffmpeg -nostdin -loglevel error -y -i '" + mp3 +
                                  "' -ar 16000 -ac 1 -af aresample=resampler=soxr:precision=28 -f f32le";
    run(reference + " '" + raw + "'");
    const auto referenceCount = fs::file_size(raw) / 4;

    std::vector<double> ours, ref;
    std::size_t ourCount = 0;
    for (int r = 0; r < runs; ++r) {
        auto a = Clock::now();
        ourCount = zov::speech::AudioConverter().resampleAudioFile(fs::path(mp3)).size();
        ours.push_back(millisSince(a));
        a = Clock::now();
        run(reference + " - >/dev/null");
        ref.push_back(millisSince(a));
    }
    fs::remove_all(dir);
    std::sort(ours.begin(), ours.end());
    std::sort(ref.begin(), ref.end());
    std::printf("10 min stereo MP3 to 16 kHz mono: resampleAudioFile min %.0f ms median %.0f ms; ffmpeg min %.0f ms "
                "median %.0f ms\n",
                ours[0], ours[runs / 2], ref[0], ref[runs / 2]);
    std::printf("ratio (min) %.2f, ratio (median) %.2f; samples: ours %zu, ffmpeg %zu\n", ours[0] / ref[0],
                ours[runs / 2] / ref[runs / 2], ourCount, static_cast<std::size_t>(referenceCount));
    return 0;
}
