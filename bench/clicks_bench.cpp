// Typing clicks on a PulseAudio null sink of a private server: the delay from
// DictationFeedback::key() to the moment the server plays the click's first
// frame, for a lone key and for keys typed faster than a click lasts (the
// typing runner's quickest pace is 5 ms). A click is 309 frames at 44.1 kHz,
// 7.0 ms: the goal is a delay shorter than that.
#include "computer/overlay/feedback.hpp"
#include "platform/audio_output/audio_output.hpp"
#include "tests/platform/audio_devices/peers.hpp"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace zov::computer;
namespace out = zov::platform::audio_output;
namespace peers = zov::testpeers;

namespace {

struct Sink {
    std::unique_ptr<peers::PulseServer> server = peers::PulseServer::start();
    std::shared_ptr<out::PulseSoundOutput> output;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<double> delays;

    Sink() {
        if (!server || server->loadSinkModule("clicks", "Clicks") < 0) return;
        output = std::make_shared<out::PulseSoundOutput>(server->address(), "clicks");
        output->onStart([this](double seconds) {
            std::lock_guard lock(mutex);
            delays.push_back(seconds);
            cv.notify_all();
        });
        out::setShared(output);
        DictationFeedback::key();  // the voices are made at the first click
        output->drain();
    }
    ~Sink() { out::setShared(nullptr); }
    std::size_t started() {
        std::lock_guard lock(mutex);
        return delays.size();
    }
    // Waits for `n` starts in all; the newest delay.
    double waitFor(std::size_t n) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return delays.size() >= n; });
        return delays.size() >= n ? delays[n - 1] : 5.0;
    }
};

Sink& sink() {
    static Sink s;
    return s;
}

void BM_LoneClickDelay(benchmark::State& state) {
    auto& s = sink();
    if (!s.output) return state.SkipWithError("pulseaudio is not available");
    for (auto _ : state) {
        const std::size_t n = s.started() + 1;
        DictationFeedback::key();
        state.SetIterationTime(s.waitFor(n));
        s.output->drain();
    }
}
BENCHMARK(BM_LoneClickDelay)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// Twenty keys 5 ms apart; the time is the slowest key's delay. A click whose
// voice came round again before it began (a stalled machine) never starts:
// counted as "replaced".
void BM_BurstClickDelay(benchmark::State& state) {
    auto& s = sink();
    if (!s.output) return state.SkipWithError("pulseaudio is not available");
    double replaced = 0;
    for (auto _ : state) {
        const std::size_t first = s.started();
        for (int k = 0; k < 20; ++k) {
            DictationFeedback::key();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        s.output->drain();
        std::lock_guard lock(s.mutex);
        double worst = 0;
        for (std::size_t n = first; n < s.delays.size(); ++n) worst = std::max(worst, s.delays[n]);
        replaced += 20.0 - static_cast<double>(s.delays.size() - first);
        state.SetIterationTime(worst);
    }
    state.counters["replaced"] = benchmark::Counter(replaced, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BurstClickDelay)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
