// Tivra normaliser per KB of mixed text (against the character pass alone),
// the sentence packer against the tokenizer's own encoding of the same text,
// and the post-processor over 60 s of 24 kHz audio against a plain copy.
#include "speech/tts/frontend/audio_post_processor.hpp"
#include "speech/tts/frontend/tivra_scalar.hpp"
#include "speech/tts/frontend/tivra_text_normalizer.hpp"

#include <benchmark/benchmark.h>
#include <sentencepiece_processor.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

using namespace zov::speech;

const std::string kSample =
    "Dr. Smith paid $1,234.56 for 3 \u2605\u2605\u2605\u2606 tickets on 2024-05-17; call +1 415 555 0123 or "
    "mail j.doe+news@example.co.uk. It was sooo good \u2014 20\u00B0C, x\u00B2 \u2248 4\u2026 "
    "See https://www.example.com/about-us (Dept. of Na\u0113ve Caf\u00E9s) vs. the \u201Cold\u201D one! "
    "The 1990-95 range and/or $5M, \u20AC2.5bn, card ending in -4242. ";

std::string mixedText(std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += kSample;
    return text;
}

void Normalize(benchmark::State& state) {
    const std::string text = mixedText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(TivraTextNormalizer::normalize(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Normalize)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void CharacterPassOnly(benchmark::State& state) {
    const std::u32string text = TivraScalar::scalars(mixedText(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(TivraTextNormalizer::characterPass(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(CharacterPassOnly)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

class SubwordTokenizer : public TivraChunkTokenizer {
public:
    sentencepiece::SentencePieceProcessor processor;
    std::vector<int> encode(const std::string& text) override {
        std::vector<int> ids;
        processor.Encode(text, &ids);
        return ids;
    }
    std::string decode(const std::vector<int>& ids) override {
        std::string text;
        processor.Decode(ids, &text);
        return text;
    }
};

// A tiny model trained once on the sample text; null when spm_train is missing.
SubwordTokenizer* tokenizer() {
    static std::unique_ptr<SubwordTokenizer> shared = [] {
        std::unique_ptr<SubwordTokenizer> t;
        auto dir = std::filesystem::temp_directory_path() / "zov-tivra-bench";
        std::filesystem::create_directories(dir);
        {
            std::ofstream corpus(dir / "corpus.txt");
            for (int i = 0; i < 50; ++i) corpus << TivraTextNormalizer::normalize(kSample) << "\n";
        }
        std::string cmd = "spm_train --input='" + (dir / "corpus.txt").string() + "' --model_prefix='" +
                          (dir / "m").string() +
                          "' --vocab_size=200 --character_coverage=1.0 --hard_vocab_limit=false >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) {
            t = std::make_unique<SubwordTokenizer>();
            if (!t->processor.Load((dir / "m.model").string()).ok()) t.reset();
        }
        std::filesystem::remove_all(dir);
        return t;
    }();
    return shared.get();
}

const std::string& normalizedText() {
    static const std::string text = TivraTextNormalizer::normalize(mixedText(64 << 10));
    return text;
}

void PackSentences(benchmark::State& state) {
    auto* t = tokenizer();
    if (!t) return state.SkipWithError("spm_train is missing");
    for (auto _ : state)
        benchmark::DoNotOptimize(TivraTextChunker::splitIntoBestSentences(normalizedText(), *t, 50));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * normalizedText().size()));
}
BENCHMARK(PackSentences)->Unit(benchmark::kMillisecond);

void TokenizerEncodeOnly(benchmark::State& state) {
    auto* t = tokenizer();
    if (!t) return state.SkipWithError("spm_train is missing");
    for (auto _ : state) benchmark::DoNotOptimize(t->encode(normalizedText()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * normalizedText().size()));
}
BENCHMARK(TokenizerEncodeOnly)->Unit(benchmark::kMillisecond);

std::vector<float> minuteOfAudio() {
    std::vector<float> x(60 * 24000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 0.3f * std::sin(0.05f * float(i)) + 0.1f * std::sin(2.3f * float(i));
    return x;
}

void PostProcessMinute(benchmark::State& state) {
    const std::vector<float> source = minuteOfAudio();
    std::vector<float> work(source.size());
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), work.begin());
        AudioPostProcessor::applyTtsPostProcessing(work, 24000, -6, true);
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(PostProcessMinute)->Unit(benchmark::kMillisecond);

void CopyMinute(benchmark::State& state) {
    const std::vector<float> source = minuteOfAudio();
    std::vector<float> work(source.size());
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), work.begin());
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(CopyMinute)->Unit(benchmark::kMillisecond);

}  // namespace
