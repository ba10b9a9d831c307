// Dictation clean-up: the rule polish of a 200-word utterance against one ICU
// white-space replacement over the same text, and the tidy's acceptance check
// and the command's changed stretch as the text grows, each against a plain
// byte comparison of the same texts.
#include "computer/dictation/command.hpp"
#include "computer/dictation/polish.hpp"
#include "computer/dictation/tidy.hpp"
#include "platform/text/text.hpp"

#include <benchmark/benchmark.h>

#include <cstring>

using namespace zov::computer;

namespace {

// About `chars` characters of dictation-like words, fillers and repeats.
std::string speech(std::size_t chars) {
    static const char* words[] = {"um", "so", "we", "should", "ship", "the", "the", "new", "build", "on", "friday",
                                  "uh,", "and", "i", "think", "it", "is", "ready", ".", "then"};
    std::string s;
    for (std::size_t i = 0; s.size() < chars; ++i) s += std::string(words[i % 20]) + " ";
    s.resize(chars);
    return s;
}

std::string utterance(int words) {
    std::string s;
    for (int i = 0; i < words; ++i) s += std::string(i % 9 == 0 ? "um, " : "") + "word" + std::to_string(i % 41) + " ";
    return s;
}

void BM_Polish200Words(benchmark::State& state) {
    const std::string text = utterance(200);
    for (auto _ : state) benchmark::DoNotOptimize(DictationPolish::polish(text, true));
}
BENCHMARK(BM_Polish200Words);

void BM_WhitespaceReplace200Words(benchmark::State& state) {
    const std::string text = utterance(200);
    const zov::text::Regex space("\\s+");
    for (auto _ : state) benchmark::DoNotOptimize(space.replaceAll(text, " "));
}
BENCHMARK(BM_WhitespaceReplace200Words);

void BM_Rejection(benchmark::State& state) {
    const std::string heard = speech(static_cast<std::size_t>(state.range(0)));
    const std::string answer = DictationPolish::polish(heard, true);
    for (auto _ : state) benchmark::DoNotOptimize(DictationTidy::rejection(answer, heard));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Rejection)->Arg(100)->Arg(1000)->Arg(10000)->Complexity();

void BM_ChangedStretch(benchmark::State& state) {
    const std::string from = speech(static_cast<std::size_t>(state.range(0)));
    std::string to = from;
    to[to.size() / 2] = '#';
    for (auto _ : state) benchmark::DoNotOptimize(VoiceCommand::changedStretch(from, to));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ChangedStretch)->Arg(100)->Arg(1000)->Arg(10000)->Complexity();

void BM_ByteCompare(benchmark::State& state) {
    const std::string from = speech(static_cast<std::size_t>(state.range(0)));
    std::string to = from;
    to[to.size() / 2] = '#';
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memcmp(from.data(), to.data(), from.size()));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ByteCompare)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace
