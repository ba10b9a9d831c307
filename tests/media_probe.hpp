#pragma once
// Looking into media files written by tests: shell commands with quoted paths,
// their output, and the amplitude of one frequency in a file's sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace zov::test_support {

inline std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

inline void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// Standard output of a command (its errors dropped).
inline std::string output(const std::string& command) {
    std::string out;
    if (FILE* f = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
        pclose(f);
    }
    return out;
}

// Amplitude of one frequency in samples at `rate` (Goertzel).
inline double toneAmplitude(const std::vector<float>& x, double rate, double frequency) {
    if (x.empty()) return 0;
    const double c = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double s1 = 0, s2 = 0;
    for (float v : x) {
        const double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / static_cast<double>(x.size());
}

// The same in an audio track of a media file, mixed to mono at 48 kHz; `map`
// picks the track ("0:a:0").
inline double toneAmplitudeIn(const std::filesystem::path& media, double frequency, const std::string& map = "0:a:0") {
    std::vector<float> x;
    if (FILE* f = popen(("ffmpeg -v quiet -i " + q(media) + " -map " + map + " -ac 1 -ar 48000 -f f32le -").c_str(), "r")) {
        float v;
        while (fread(&v, sizeof v, 1, f) == 1) x.push_back(v);
        pclose(f);
    }
    return toneAmplitude(x, 48000, frequency);
}

}  // namespace zov::test_support
