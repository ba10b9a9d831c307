// Mel front end against plain FFTW. Reference: FFTW's batched real transform
// (fftwf_plan_many_dft_r2c, FFTW_ESTIMATE) over the same 512-sample frames of
// 60 s at 16 kHz, windowed beforehand. Also one hour through the frame-major
// form in a child process, whose peak memory is compared with the input plus
// the result. Prints min and median of several runs and the ratios.
#include <fftw3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "speech/audio/mel_spectrogram.hpp"

namespace {

using zov::speech::AudioMelSpectrogram;
using Clock = std::chrono::steady_clock;

std::vector<float> tones(std::size_t n) {
    std::vector<float> audio(n);
    for (std::size_t i = 0; i < n; ++i)
        audio[i] = 0.3f * std::sin(0.07f * float(i % 90000)) + 0.05f * std::sin(1.3f * float(i % 77777));
    return audio;
}

template <class F>
std::vector<double> times(int runs, F&& f) {
    std::vector<double> t;
    for (int r = 0; r < runs; ++r) {
        const auto a = Clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t;
}

}  // namespace

int main() {
    const int runs = 15;
    const std::vector<float> audio = tones(60 * 16000);
    AudioMelSpectrogram mel;
    const int frames = static_cast<int>((audio.size() + 512 - 400) / 160 + 1);

    // The frames the reference transforms: centred, windowed, laid end to end.
    float* in = fftwf_alloc_real(static_cast<std::size_t>(frames) * 512);
    fftwf_complex* out = fftwf_alloc_complex(static_cast<std::size_t>(frames) * 257);
    const int n = 512;
    fftwf_plan plan = fftwf_plan_many_dft_r2c(1, &n, frames, in, nullptr, 1, 512, out, nullptr, 1, 257, FFTW_ESTIMATE);
    const auto& window = mel.getHannWindow();
    for (int i = 0; i < frames; ++i) {
        float* f = in + static_cast<std::size_t>(i) * 512;
        std::fill(f, f + 512, 0.0f);
        for (int j = 0; j < 400; ++j) {
            const long t = long(i) * 160 + 56 + j - 256;
            f[56 + j] = t >= 0 && t < long(audio.size()) ? audio[t] * window[j] : 0.0f;
        }
    }
    float sink = 0;
    const auto ours = times(runs, [&] { sink += mel.computeFlatTransposed(audio).mel[1000]; });
    const auto ref = times(runs, [&] {
        fftwf_execute(plan);
        sink += out[1000][0];
    });
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    std::printf("mel 60 s: ours min %.2f ms median %.2f ms; FFTW batched min %.2f ms median %.2f ms\n", ours[0],
                ours[runs / 2], ref[0], ref[runs / 2]);
    std::printf("ratio (min) %.2f, ratio (median) %.2f  [%g]\n", ours[0] / ref[0], ours[runs / 2] / ref[runs / 2],
                double(sink != 0));

    // One hour in a child of its own, so its peak is not the parent's. The
    // lines above are flushed first, or the child would print them again.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        const std::vector<float> hour = tones(3600 * 16000);
        AudioMelSpectrogram m;
        const auto r = m.computeFlatTransposed(hour);
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        const double inputMiB = double(hour.size()) * 4 / (1 << 20);
        const double resultMiB = double(r.mel.size()) * 4 / (1 << 20);
        const double peakMiB = double(u.ru_maxrss) / 1024;
        std::printf("mel 1 h: peak %.0f MiB; input %.0f MiB, result %.0f MiB; peak / (1.3 x result + input) %.2f\n",
                    peakMiB, inputMiB, resultMiB, peakMiB / (1.3 * resultMiB + inputMiB));
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return 0;
}
