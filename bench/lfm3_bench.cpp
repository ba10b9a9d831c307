// LFM3 audio runtime costs of our own code (stand-in models do trivial work):
// the log-mel front end whole and streamed, the tokenizer cold and warm,
// offline and live transcription per second of audio, and speech output per
// 80 ms frame (whole synthesis, codec head with overlap-add, depth sampling),
// a 512-row backbone call and the memory of the mapped codebook.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "speech/asr/lfm3/manager.hpp"
#include "tests/plugins/lfm3_standins.hpp"

namespace {

using namespace zov::speech;
namespace standin = zov::testing::lfm3;
namespace tone = zov::testing::tone;

std::vector<float> noise(std::size_t n) {
    std::mt19937 rng(1);
    std::normal_distribution<float> d(0.0f, 0.1f);
    std::vector<float> out(n);
    for (auto& v : out) v = d(rng);
    return out;
}

void BM_MelWhole(benchmark::State& state) {
    const LFM3AudioLogMel mel;
    const auto audio = noise(static_cast<std::size_t>(state.range(0)) * 16000);
    for (auto _ : state) benchmark::DoNotOptimize(mel(audio).frames);
    state.SetItemsProcessed(state.iterations() * state.range(0));  // seconds of audio
}
BENCHMARK(BM_MelWhole)->Arg(10)->Arg(60);

void BM_MelStreamed100ms(benchmark::State& state) {
    const LFM3AudioLogMel mel;
    const auto audio = noise(10 * 16000);
    for (auto _ : state) {
        LFM3AudioMelStream stream(mel);
        std::int64_t frames = 0;
        for (std::size_t at = 0; at < audio.size(); at += 1600)
            frames += stream.push(std::span(audio).subspan(at, 1600), false).frames;
        benchmark::DoNotOptimize(frames + stream.push({}, true).frames);
    }
    state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_MelStreamed100ms);

struct Folder {
    explicit Folder(bool speech = false) {
        standin::registerExecutors();
        path = std::filesystem::temp_directory_path() /
               ("zov-lfm3-bench-" + std::to_string(::getpid()) + (speech ? "-speech" : ""));
        standin::writeModelFolder(path / "lfm3-audio-2b");
        if (speech) standin::writeSpeechFiles(path / "lfm3-audio-2b");
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

Folder& folder() {
    static Folder f;
    return f;
}

void BM_TokenizerEncode(benchmark::State& state) {
    const bool warm = state.range(0) != 0;
    LFM3AudioTokenizer tok(folder().path / "lfm3-audio-2b" / "assets" / "tokenizer.json");
    const std::string text = LFM3AudioConfig::ttsPrompt("The quick brown fox jumps over the lazy dog, twice.", "English", "UK male");
    if (warm) tok.encode(text);
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            tok = LFM3AudioTokenizer(folder().path / "lfm3-audio-2b" / "assets" / "tokenizer.json");
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(tok.encode(text).size());
    }
}
BENCHMARK(BM_TokenizerEncode)->Arg(0)->Arg(1);

std::vector<float> script(double seconds) {
    std::vector<std::optional<int>> frames;
    std::mt19937 rng(3);
    while (frames.size() * 0.08 < seconds) {
        const int t = static_cast<int>(rng() % static_cast<unsigned>(tone::toneCount()));
        for (int i = 0; i < 3; ++i) frames.push_back(tone::tokenIdForTone(t));
        frames.resize(frames.size() + 3);
    }
    return tone::synthesize(frames);
}

// Cost per second of audio: flat across lengths means linear offline work.
void BM_OfflinePerSecond(benchmark::State& state) {
    LFM3AudioManager manager(LFM3AudioModels::load(folder().path / "lfm3-audio-2b", LFM3AudioBackend::coreML,
                                                   std::nullopt, false));
    const auto audio = script(double(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(manager.transcribe(audio).tokenCount);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OfflinePerSecond)->Arg(60)->Arg(600)->Iterations(1)->Unit(benchmark::kMillisecond);

// One live append of 0.96 s after `range` seconds of session: flat means no growth with session length.
void BM_LiveChunkAfter(benchmark::State& state) {
    LFM3AudioManager manager(LFM3AudioModels::load(folder().path / "lfm3-audio-2b", LFM3AudioBackend::coreML,
                                                   std::nullopt, false));
    const auto before = script(double(state.range(0)));
    const auto chunk = script(0.96);
    manager.startLiveTranscription();
    for (std::size_t at = 0; at < before.size(); at += 15360)
        manager.appendLiveAudio(std::span(before).subspan(at, std::min<std::size_t>(15360, before.size() - at)));
    for (auto _ : state) benchmark::DoNotOptimize(manager.appendLiveAudio(chunk).size());
    manager.cancelLiveTranscription();
}
BENCHMARK(BM_LiveChunkAfter)->Arg(60)->Arg(1800)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

// ---- Speech output ----

namespace {

Folder& speechFolder() {
    static Folder f(true);
    return f;
}

LFM3AudioManager& speechManager() {
    static LFM3AudioManager m(
        LFM3AudioModels::load(speechFolder().path / "lfm3-audio-2b", LFM3AudioBackend::coreML, std::nullopt, true));
    return m;
}

// Whole synthesis per 80 ms frame: backbone feed, depth sampling, codec thread.
void BM_SynthesisPerFrame(benchmark::State& state) {
    auto& m = speechManager();
    const std::string text(40, 'a');
    std::int64_t frames = 0;
    for (auto _ : state) frames += m.synthesize(text, LFM3AudioVoice::female, "English", 1, 1000).frames;
    state.SetItemsProcessed(frames);
}
BENCHMARK(BM_SynthesisPerFrame)->Unit(benchmark::kMillisecond);

// Codec head (projection, exponentials, inverse-DFT product) and overlap-add, per frame, in calls of 1 and 25 frames.
void BM_CodecHeadAndOverlapAdd(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::map<std::int64_t, zov::platform::coreml::MLModel> codec;
    for (std::int64_t f : {1, 4, 25}) {
        zov::platform::coreml::MLModelConfiguration c;
        c.functionName = "f" + std::to_string(f);
        codec[f] = zov::platform::coreml::MLModel::load(
            speechFolder().path / "lfm3-audio-2b" / "coreml" / "CodecDecoder-fp16.mlmodelc", c);
    }
    zov::platform::coreml::DescribedMemory memory("");
    LFM3AudioCodecWorker worker(codec, LFM3AudioCodecHead(speechFolder().path / "lfm3-audio-2b" / "assets" /
                                                          "codec_head.f32.bin"), memory);
    const std::vector<LFM3AudioFrameCodes> frames(n, LFM3AudioFrameCodes(12, 5));
    for (auto _ : state) benchmark::DoNotOptimize(worker.push(frames, false).size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CodecHeadAndOverlapAdd)->Arg(1)->Arg(25);

// Depth sampling per frame: the draw and three passes of top-k Gumbel choice over 12 x 2017 logits.
void BM_DepthFrame(benchmark::State& state) {
    auto& rt = *speechManager().speechRuntime();
    LFM3AudioRandom random{1};
    std::vector<LFM3Half> hidden(2048, LFM3Half(0.0f));
    hidden[3] = LFM3Half(100.0f);
    for (auto _ : state) {
        const auto frame = LFM3AudioDepthFrame::draw(random, rt.uniforms);
        benchmark::DoNotOptimize(rt.coreMLDepth->frame(hidden, frame, rt.history));
    }
}
BENCHMARK(BM_DepthFrame);

// One 512-row backbone call: rows, rotary tables and the 4,096-slot masks of both stages.
void BM_Backbone512Rows(benchmark::State& state) {
    auto& lm = speechManager().languageModel();
    const std::vector<std::int32_t> ids(512, 'a');
    for (auto _ : state) {
        lm.reset();
        benchmark::DoNotOptimize(lm.feed(LFM3AudioRows::tokens(ids), LFM3AudioWant::hidden()).hidden.size());
    }
}
BENCHMARK(BM_Backbone512Rows)->Unit(benchmark::kMillisecond);

long residentKB() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Memory of the mapped codebook: resident growth after mapping it and embedding frames.
void BM_CodebookMapped(benchmark::State& state) {
    for (auto _ : state) {
        const long before = residentKB();
        LFM3AudioCodebookEmbedding cb{LFM3AudioTables::mapped(
            speechFolder().path / "lfm3-audio-2b" / "assets" / "codebook_embedding.f16.bin", 99139584)};
        LFM3AudioFrameCodes codes(12, 0);
        for (int i = 0; i < 200; ++i) {
            codes[0] = i;
            benchmark::DoNotOptimize(cb.embed(codes).size());
        }
        state.counters["resident_kB"] = double(residentKB() - before);
    }
}
BENCHMARK(BM_CodebookMapped)->Iterations(1);

}  // namespace
