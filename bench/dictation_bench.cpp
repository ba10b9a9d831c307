// Dictation server costs: decoding one "audio" request line (JSON and Base64),
// the engine's own overhead per 4096-sample step with stand-in models, and a
// continuous utterance whose partials re-recognise everything said so far
// (the argument is the utterance length in seconds: watch the growth).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/coreml/executor.hpp"
#include "speech/cli/dictation_engine.hpp"
#include "speech/cli/dictation_server.hpp"
#include "tests/speech/cli/dictate/dictation_fixture.hpp"

namespace {

using namespace zov::speech::cli;
namespace d = zov::test::dictation;

struct NullEngine : DictationEngine {
    std::size_t samples = 0;
    void prepare() override {}
    void start(const std::vector<std::string>&) override {}
    void feed(const std::vector<float>& s) override { samples += s.size(); }
    void finish() override {}
    void cancel() noexcept override {}
    JSONObject paragraphs(const std::string&) override { return {}; }
    JSONObject transcribeFile(const std::string&, const std::vector<std::string>&) override { return {}; }
    JSONObject simulate(const std::string&, const std::vector<std::string>&) override { return {}; }
};

void BM_AudioLine(benchmark::State& state) {
    const auto audio = d::speak("hello there good people");
    const std::string line = R"({"op":"audio","pcm":")" + d::base64Of(audio, 0, 4096) + "\"}";
    NullEngine engine;
    RequestLoop loop(engine, [](const JSONObject&) {});
    for (auto _ : state) loop.handle(line);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
    benchmark::DoNotOptimize(engine.samples);
}
BENCHMARK(BM_AudioLine);

// A loopback hub with the stand-in models and a home folder of its own.
struct Models {
    zov::test::TestHub hub;
    std::unique_ptr<zov::test::HubEnvironment> env;
    Models() {
        const std::string list = d::pluginPath("tdt_tone_executors") + ":" + d::pluginPath("energy_vad");
        ::setenv("ZOV_COREML_PLUGINS", list.c_str(), 1);
        zov::platform::coreml::loadExecutorPlugins();
        env = std::make_unique<zov::test::HubEnvironment>(hub);
        ::setenv("HOME", (env->root() / "home").c_str(), 1);
        d::publishRecogniser(hub);
        d::publishVoiceActivity(hub);
    }
};

Models& models() {
    static Models m;
    return m;
}

void BM_EngineStepInSilence(benchmark::State& state) {
    models();
    Engine engine([](const JSONObject&) {});
    engine.start({});
    const std::vector<float> step(4096, 0.0f);
    for (auto _ : state) engine.feed(step);
}
BENCHMARK(BM_EngineStepInSilence);

void BM_ContinuousUtterance(benchmark::State& state) {
    models();
    const std::size_t seconds = static_cast<std::size_t>(state.range(0));
    // Speech without a pause long enough to end the utterance.
    std::vector<float> audio;
    while (audio.size() < seconds * 16000) d::append(audio, d::speak("hello there good people see you soon"));
    audio.resize(seconds * 16000);
    std::size_t partials = 0;
    for (auto _ : state) {
        Engine engine([&](const JSONObject& o) { partials += o["type"] == "partial"; });
        engine.start({});
        for (std::size_t i = 0; i + 4096 <= audio.size(); i += 4096)
            engine.feed(std::vector<float>(audio.begin() + static_cast<long>(i),
                                           audio.begin() + static_cast<long>(i + 4096)));
        engine.finish();
    }
    state.counters["partials"] = benchmark::Counter(static_cast<double>(partials), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ContinuousUtterance)->Arg(10)->Arg(20)->Arg(40)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
