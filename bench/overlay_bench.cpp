// The caret pill's per-frame costs: the sand picture of the open pill and the
// dot against filling the same buffer with one colour, its growth with pixel
// count, the per-frame step, and one caret lookup against one attribute read.
#include "computer/overlay/caret_locator.hpp"
#include "computer/overlay/caret_pill.hpp"
#include "computer/overlay/sand_field.hpp"
#include "platform/desktop/scenario.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace zov::computer;

static void BM_SandRender(benchmark::State& state) {
    const double w = state.range(0) / 2.0, h = state.range(1) / 2.0;
    const double spread = state.range(0) == state.range(1) ? 0 : 1;
    const std::array<double, 4> mounds = {0.6, 0.4, 0.3, 0.2};
    double t = 800000000;
    for (auto _ : state) {
        auto bitmap = SandField::render(w, h, spread, true, t, false, mounds, 0.3);
        benchmark::DoNotOptimize(bitmap);
        t += 1.0 / 60;
    }
    state.counters["pixels"] = static_cast<double>(state.range(0) * state.range(1));
}
BENCHMARK(BM_SandRender)->Args({86, 35})->Args({24, 24})->Args({172, 70})->Args({344, 140});

// The baseline: the same buffer filled with one colour.
static void BM_SolidFill(benchmark::State& state) {
    std::vector<std::uint8_t> bytes;
    for (auto _ : state) {
        bytes.assign(static_cast<std::size_t>(state.range(0) * state.range(1)) * 4, 255);
        for (std::size_t i = 0; i < bytes.size(); i += 4) bytes[i] = 17, bytes[i + 1] = 18, bytes[i + 2] = 20;
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_SolidFill)->Args({86, 35})->Args({24, 24});

static void BM_PerFrameStep(benchmark::State& state) {
    CaretPillModel m;
    m.openWide = m.openTall = true;
    m.bandDB = {-40, -50, -45, -60};
    m.levels = {0.1, 0.4, 0.3, 0.6};
    double t = 0;
    for (auto _ : state) {
        m.step(t);
        t += 1.0 / 60;
        benchmark::DoNotOptimize(m.mound);
    }
}
BENCHMARK(BM_PerFrameStep);

namespace {
std::shared_ptr<zov::platform::desktop::ScenarioDesktop> editor() {
    auto d = std::make_shared<zov::platform::desktop::ScenarioDesktop>(nlohmann::json::parse(R"({
        "frontmost": 7, "screens": [{"frame": [0, 0, 1000, 800]}],
        "apps": [{"pid": 7, "focused": "f", "windows": [{"id": "w", "children": [
          {"id": "f", "role": "AXTextArea", "value": "The quick brown fox\njumps over the lazy dog",
           "frame": [100, 50, 300, 100]}]}]}]})"));
    zov::platform::desktop::setShared(d);
    return d;
}
}  // namespace

static void BM_CaretLookup(benchmark::State& state) {
    auto d = editor();
    for (auto _ : state) benchmark::DoNotOptimize(CaretLocator::caretRect());
}
BENCHMARK(BM_CaretLookup);

static void BM_AttributeRead(benchmark::State& state) {
    auto d = editor();
    auto f = d->element("f");
    for (auto _ : state) benchmark::DoNotOptimize(d->copyAttribute(f, "AXSelectedTextRange"));
}
BENCHMARK(BM_AttributeRead);
