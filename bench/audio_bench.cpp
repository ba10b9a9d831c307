// Audio front end: mel features for one 15 s window, and conversion of a
// one-hour file through the disk-backed source (throughput, peak memory).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "platform/base/util.hpp"
#include "speech/audio/mel_spectrogram.hpp"
#include "speech/audio/sample_source.hpp"

namespace {

namespace fs = std::filesystem;
using zov::speech::AudioMelSpectrogram;

void BM_MelFeatures15s(benchmark::State& state) {
    std::vector<float> audio(240'000);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.3f * std::sin(0.07f * float(i)) + 0.05f * std::sin(1.3f * float(i));
    AudioMelSpectrogram mel;
    for (auto _ : state) {
        auto r = mel.computeFlatTransposed(audio);
        benchmark::DoNotOptimize(r.mel.data());
    }
    state.SetItemsProcessed(state.iterations() * 1501);  // frames
}
BENCHMARK(BM_MelFeatures15s)->Unit(benchmark::kMillisecond);

long maxResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One hour of 44.1 kHz stereo WAV (resampled and down-mixed on the way), made
// with sox for the run.
void BM_DiskBackedOneHour(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("zov-audio-bench-" + zov::uuidString());
    fs::create_directories(dir);
    const fs::path file = dir / "hour.wav";
    const std::string make = "sox -n -r 44100 -c 2 -b 16 '" + file.string() + "' synth 3600 sine 300 sine 500 >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        state.SkipWithError("sox could not make the input");
        fs::remove_all(dir);
        return;
    }
    const long before = maxResidentKiB();
    zov::speech::AudioSourceFactory factory;
    for (auto _ : state) {
        auto made = factory.makeDiskBackedSource(file, 16000);
        benchmark::DoNotOptimize(made.source.sampleCount());
        made.source.cleanup();
    }
    state.counters["audio_s_per_s"] =
        benchmark::Counter(3600.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_rss_growth_MiB"] = double(maxResidentKiB() - before) / 1024.0;
    state.counters["input_MiB"] = double(fs::file_size(file)) / (1024.0 * 1024.0);
    fs::remove_all(dir);
}
BENCHMARK(BM_DiskBackedOneHour)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
