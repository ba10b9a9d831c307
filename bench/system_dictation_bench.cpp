// The system-wide dictation's per-buffer and per-line work, each beside a
// reference in the same run: the microphone's two measurements and its
// conversion of a 2,048-frame 48 kHz stereo buffer against copying that
// buffer; one "audio" request line against copying its bytes; reply-line
// splitting against a bare memchr scan; and live diff typing as an utterance
// grows word by word (scenario desktop, virtual time); and a 10 KB final
// typed into a field that applies its keys 60 ms late, against one that
// applies them at once.
#include "computer/core/main_clock.hpp"
#include "computer/core/speech_engine.hpp"
#include "computer/dictation/system_dictation.hpp"
#include "computer/insert/dictation_insert.hpp"
#include "platform/audio_capture/audio_capture.hpp"
#include "bench/scenario_editor.hpp"
#include "platform/desktop/scenario.hpp"
#include "platform/dispatch/queues.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

using namespace zov::computer;
namespace cap = zov::platform::audio_capture;
namespace desk = zov::platform::desktop;

namespace {

cap::Buffer stereoBuffer() {
    cap::Buffer b;
    b.sampleRate = 48000;
    b.channels.assign(2, std::vector<float>(2048));
    for (std::size_t i = 0; i < 2048; ++i) {
        b.channels[0][i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(i) / 48000));
        b.channels[1][i] = 0.2f * static_cast<float>(std::sin(2 * M_PI * 1200 * static_cast<double>(i) / 48000));
    }
    return b;
}

void BM_CopyBuffer(benchmark::State& state) {
    const auto b = stereoBuffer();
    for (auto _ : state) {
        cap::Buffer copy = b;
        benchmark::DoNotOptimize(copy.channels.data());
    }
}
BENCHMARK(BM_CopyBuffer);

void BM_Loudness(benchmark::State& state) {
    const auto b = stereoBuffer();
    for (auto _ : state) benchmark::DoNotOptimize(SystemDictation::loudness(b));
}
BENCHMARK(BM_Loudness);

void BM_Bands(benchmark::State& state) {
    const auto b = stereoBuffer();
    for (auto _ : state) benchmark::DoNotOptimize(SystemDictation::bands(b));
}
BENCHMARK(BM_Bands);

void BM_Convert(benchmark::State& state) {
    const auto b = stereoBuffer();
    MicrophoneConverter converter(48000, 16000);
    for (auto _ : state) benchmark::DoNotOptimize(converter.convert(b));
}
BENCHMARK(BM_Convert);

// What one buffer becomes: 683 16 kHz mono float samples.
std::string convertedBytes() {
    MicrophoneConverter converter(48000, 16000);
    const auto samples = converter.convert(stereoBuffer());
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
}

void BM_CopyAudioBytes(benchmark::State& state) {
    const std::string bytes = convertedBytes();
    for (auto _ : state) {
        std::string copy = bytes;
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_CopyAudioBytes);

void BM_AudioLine(benchmark::State& state) {
    const std::string bytes = convertedBytes();
    for (auto _ : state) benchmark::DoNotOptimize(SpeechEngine::audioLine(bytes));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_AudioLine);

// 64 KiB of reply lines as the engine writes them.
std::string replies() {
    std::string out;
    for (int i = 0; out.size() < 65536; ++i)
        out += R"({"type":"partial","text":"hello there good people number )" + std::to_string(i) + "\"}\n";
    return out;
}

void BM_MemchrLines(benchmark::State& state) {
    const std::string text = replies();
    for (auto _ : state) {
        std::size_t lines = 0;
        const char* at = text.data();
        const char* end = text.data() + text.size();
        while (const void* nl = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
            ++lines;
            at = static_cast<const char*>(nl) + 1;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_MemchrLines);

void BM_TakeLines(benchmark::State& state) {
    const std::string text = replies();
    for (auto _ : state) {
        std::string buffer = text;
        benchmark::DoNotOptimize(SpeechEngine::takeLines(buffer));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_TakeLines);

// An utterance of range(0) words heard as it grows: each report adds a word,
// and every third one first misspells it and then mends it.
void BM_LiveDiffTyping(benchmark::State& state) {
    zov::bench::scenarioEditor();
    auto clock = std::make_shared<ManualClock>();
    MainClock::setShared(clock);
    auto& queue = zov::platform::dispatch::MainQueue::shared();
    const int words = static_cast<int>(state.range(0));
    std::vector<std::string> reports;
    std::string said;
    for (int i = 0; i < words; ++i) {
        const std::string word = "word" + std::to_string(i % 23);
        if (i % 3 == 2) reports.push_back(said + (said.empty() ? "" : " ") + "wrd");
        said += (said.empty() ? "" : " ") + word;
        reports.push_back(said);
    }
    for (auto _ : state) {
        auto session = SystemDictation::make();
        for (const auto& r : reports) session->stream(r);
        while (DictationInsert::typing || !DictationInsert::queueEmpty()) {
            while (queue.poll() > 0) {
            }
            clock->advance(0.03);
        }
    }
    state.SetComplexityN(state.range(0));
    MainClock::setShared(nullptr);
    desk::setShared(nullptr);
}
BENCHMARK(BM_LiveDiffTyping)->Arg(10)->Arg(40)->Arg(160)->Complexity();

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// 10 KB heard in one final, typed to the end and the field showing every key;
// the field applies each key `lag` seconds after it was posted. Seconds of
// this thread's processor time, which other work on the machine leaves alone.
double typeTenKilobytes(const std::string& said, double lag) {
    auto d = zov::bench::scenarioEditor();
    auto clock = std::make_shared<ManualClock>();
    MainClock::setShared(clock);
    if (lag > 0)
        d->setKeyLag({[lag] { return lag; },
                      [clock](double seconds, std::function<void()> work) { clock->after(seconds, std::move(work)); }});
    auto& queue = zov::platform::dispatch::MainQueue::shared();
    const double began = threadSeconds();
    DictationInsert::markStretch();  // the stretch its keys are followed for
    auto session = SystemDictation::make();
    session->stream(said);
    session->commitCurrent();
    while (DictationInsert::typing || !DictationInsert::queueEmpty() || d->keysInFlight() > 0) {
        while (queue.poll() > 0) {
        }
        clock->advance(0.001);
    }
    const double seconds = threadSeconds() - began;
    session.reset();
    DictationInsert::reset();
    MainClock::setShared(nullptr);
    desk::setShared(nullptr);
    return seconds;
}

// Whether the keys in flight have shown is decided at every key and every
// wait: the counter "late_over_at_once" is the time with keys 60 ms late over
// the time with keys at once, each typing the same 10 KB final.
void BM_TenKilobyteFinalLateKeys(benchmark::State& state) {
    std::string said;
    for (int i = 0; said.size() < 10240; ++i) said += (said.empty() ? "" : " ") + std::string("word") + std::to_string(i % 97);
    double late = 0, atOnce = 0;
    for (auto _ : state) {
        // Each twice, in both orders, so that neither gains by going first.
        atOnce += typeTenKilobytes(said, 0);
        late += typeTenKilobytes(said, 0.06);
        late += typeTenKilobytes(said, 0.06);
        atOnce += typeTenKilobytes(said, 0);
    }
    state.counters["at_once_s"] = atOnce / 2 / static_cast<double>(state.iterations());
    state.counters["late_s"] = late / 2 / static_cast<double>(state.iterations());
    state.counters["late_over_at_once"] = late / atOnce;
}
BENCHMARK(BM_TenKilobyteFinalLateKeys)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
