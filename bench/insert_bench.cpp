// Diff hunks and the typing runner: the letter diff against the word diff on
// the same texts, its quadratic growth, and the runner's cost per keystroke
// against one bare key post (scenario desktop, virtual time).
#include "computer/insert/dictation_insert.hpp"
#include "computer/overlay/main_clock.hpp"
#include "bench/scenario_editor.hpp"
#include "platform/desktop/scenario.hpp"
#include "platform/dispatch/queues.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace zov::computer;
namespace desk = zov::platform::desktop;

namespace {

// About `tokens` tokens: words and single spaces, every fifth word changed.
std::pair<std::string, std::string> texts(int tokens) {
    std::string from, to;
    for (int i = 0; i < tokens / 2; ++i) {
        const std::string w = "word" + std::to_string(i % 37);
        from += w + " ";
        to += (i % 5 == 0 ? "wrd" + std::to_string(i % 37) : w) + " ";
    }
    return {from, to};
}

void BM_LetterHunks(benchmark::State& state) {
    auto [from, to] = texts(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(DictationInsert::letterHunks(from, to));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LetterHunks)->Arg(100)->Arg(200)->Arg(400)->Complexity(benchmark::oNSquared);

void BM_WordHunks(benchmark::State& state) {
    auto [from, to] = texts(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(DictationInsert::wordHunks(from, to));
}
BENCHMARK(BM_WordHunks)->Arg(400);

void BM_BareKeyPost(benchmark::State& state) {
    auto d = zov::bench::scenarioEditor();
    for (auto _ : state) DictationInsert::type("x");
    desk::setShared(nullptr);
}
BENCHMARK(BM_BareKeyPost);

void BM_RunnerPerKeystroke(benchmark::State& state) {
    auto d = zov::bench::scenarioEditor();
    auto clock = std::make_shared<ManualClock>();
    MainClock::setShared(clock);
    auto& queue = zov::platform::dispatch::MainQueue::shared();
    const std::string batch(100, 'x');
    for (auto _ : state) {
        DictationInsert::typeOut(batch);
        while (DictationInsert::typing || !DictationInsert::queueEmpty()) {
            while (queue.poll() > 0) {
            }
            clock->advance(0.03);
        }
    }
    state.SetItemsProcessed(state.iterations() * 100);
    MainClock::setShared(nullptr);
    desk::setShared(nullptr);
}
BENCHMARK(BM_RunnerPerKeystroke);

}  // namespace
