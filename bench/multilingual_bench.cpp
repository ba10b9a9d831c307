// The multilingual recogniser around trivial models: decoding cost per
// encoder frame on each decode path (as a share of the 80 ms the frame
// covers), with the token buffers reused and fresh, the cost of a whole
// chunk, resident memory after long streams (it should stay flat), the
// speculative blank windows against the greedy loop, the next-chunk prefetch
// with slow models, the vocabulary bias per step, and the blank-span rescue.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

#include "platform/base/util.hpp"
#include "platform/coreml/coreml.hpp"
#include "speech/runtime/environment.hpp"
#include "speech/asr/multilingual/streaming_manager.hpp"
#include "tests/plugins/multilingual_tone_bundles.hpp"

namespace {

namespace cm = zov::platform::coreml;
namespace fs = std::filesystem;
namespace tone = zov::testing::tone;
using namespace zov::speech;
using Outputs = std::map<std::string, cm::MLFeatureValue>;

cm::MLMultiArray like(const cm::MLFeatureValue& v) {
    const auto a = *v.multiArrayValue();
    return cm::MLMultiArray(a.shape(), a.dataType());
}

// Knobs of the trivial models, set by the benchmarks that need them.
std::atomic<bool> silentEncoder{false};               // the encoder hears nothing
std::atomic<int> encoderMicros{0}, stepMicros{0};     // time each prediction takes
std::atomic<long long> decoderCalls{0}, jointCalls{0};  // bare decoder, bare and batched joints

void busy(const std::atomic<int>& micros) {
    if (const int us = micros.load()) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// Trivial models: a token on every 7th frame, blank elsewhere.
void registerTrivialExecutors() {
    auto reg = [](const std::string& key, cm::MLPredictFunction fn) {
        cm::registerExecutor(key, "*", cm::makeFunctionExecutor(std::move(fn)));
    };
    reg("multilingual-tone-encoder", [](const Outputs& in, const cm::MLState*) {
        const std::int64_t T = ((*in.at("mel").multiArrayValue()).shape()[2] - 9) / 8;
        busy(encoderMicros);
        cm::MLMultiArray encoded({1, 128, T}, cm::MLMultiArrayDataType::float32), proj({1, T, 640}, cm::MLMultiArrayDataType::float32);
        for (std::int64_t t = 0; t < T && !silentEncoder; t += 7) {
            encoded[{0, 4, t}] = 1.0;
            proj[{0, t, 4}] = 1.0;
        }
        cm::MLMultiArray len({1}, cm::MLMultiArrayDataType::int32);
        return Outputs{{"encoded", encoded}, {"encoder_proj", proj}, {"cache_channel_out", like(in.at("cache_channel"))},
                       {"cache_time_out", like(in.at("cache_time"))}, {"cache_len_out", len}};
    });
    // Emits token 5 on a marked frame unless it was the token fed.
    auto step = [](bool argmax, const char* frame) {
        return [argmax, frame](const Outputs& in, const cm::MLState*) {
            busy(stepMicros);
            const auto e = *in.at(frame).multiArrayValue();
            const bool marked = e.data<float>()[4] > 0.5f;
            const bool emit = marked && (*in.at("token").multiArrayValue()).data<std::int32_t>()[0] != 5;
            Outputs out{{"h_out", like(in.at("h_in"))}, {"c_out", like(in.at("c_in"))}};
            if (argmax) {
                cm::MLMultiArray id({1, 1, 1}, cm::MLMultiArrayDataType::int32);
                id.data<std::int32_t>()[0] = emit ? 5 : 256;
                out["token_id"] = id;
            } else {
                cm::MLMultiArray logits({1, 1, 1, 257}, cm::MLMultiArrayDataType::float32);
                logits.data<float>()[emit ? 5 : 256] = 1.0f;
                out["logits"] = logits;
            }
            return out;
        };
    };
    reg("multilingual-tone-decoder-joint", step(false, "encoder"));
    reg("multilingual-tone-decoder-joint-argmax", step(true, "encoder"));
    reg("multilingual-tone-decoder-joint-noencproj", step(false, "encoder_proj"));
    reg("multilingual-tone-decoder", [](const Outputs& in, const cm::MLState*) {
        ++decoderCalls;
        busy(stepMicros);
        cm::MLMultiArray out({1, 640, 1}, cm::MLMultiArrayDataType::float32);
        out.data<float>()[0] = static_cast<float>((*in.at("token").multiArrayValue()).data<std::int32_t>()[0]);
        return Outputs{{"decoder_out", out}, {"h_out", like(in.at("h_in"))}, {"c_out", like(in.at("c_in"))}};
    });
    reg("multilingual-tone-joint", [](const Outputs& in, const cm::MLState*) {
        ++jointCalls;
        const bool emit = (*in.at("encoder").multiArrayValue()).data<float>()[4] > 0.5f &&
                          (*in.at("decoder").multiArrayValue()).data<float>()[0] != 5.0f;
        cm::MLMultiArray logits({1, 1, 1, 257}, cm::MLMultiArrayDataType::float32);
        logits.data<float>()[emit ? 5 : 256] = 1.0f;
        return Outputs{{"logits", logits}};
    });
    // Every row blank: what a silent stretch costs.
    reg("multilingual-tone-joint-batched", [](const Outputs& in, const cm::MLState*) {
        ++jointCalls;
        const std::int64_t K = (*in.at("encoder_proj").multiArrayValue()).shape()[1];
        cm::MLMultiArray logits({1, K, 1, 257}, cm::MLMultiArrayDataType::float32);
        for (std::int64_t i = 0; i < K; ++i) logits.data<float>()[i * 257 + 256] = 1.0f;
        return Outputs{{"logits", logits}};
    });
}

struct Variant {
    fs::path folder;
    explicit Variant(std::set<std::string> models, bool realCaches = true, long long K = 8,
                     std::map<long long, std::string> vocabulary = tone::multilingualVocabulary()) {
        static const bool registered = (registerTrivialExecutors(), true);
        (void)registered;
        folder = fs::temp_directory_path() / ("zov-multilingual-bench-" + zov::uuidString());
        tone::MultilingualBundleSet set;
        set.models = std::move(models);
        set.batchedK = K;
        if (realCaches) {
            set.cacheChannelShape = {1, 24, 56, 1024};  // the real cache shapes
            set.cacheTimeShape = {1, 24, 1024, 8};
        }
        set.decoderHidden = 640;
        if (vocabulary.size() > 300) set.metadata = {{"vocab_size", 13087}, {"blank_idx", 256}};
        set.vocabulary = std::move(vocabulary);
        tone::writeMultilingualVariant(folder, set);
    }
    ~Variant() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

const std::vector<std::set<std::string>>& paths() {
    static const std::vector<std::set<std::string>> p{
        {"decoder_joint_noencproj"}, {"decoder_joint_argmax"}, {"decoder_joint"}, {"decoder", "joint"}};
    return p;
}
const char* pathName(int i) { return std::array{"B3+B1", "B2", "B1", "bare"}[static_cast<size_t>(i)]; }

// Decoding time per encoder frame (decNanos), as a share of the 80 ms a frame covers.
void BM_DecodePerFrame(benchmark::State& state) {
    const int path = static_cast<int>(state.range(0));
    const bool reuse = state.range(1) == 1;
    Variant v(paths()[static_cast<size_t>(path)]);
    std::optional<AsrEnvironment::ScopedOverride> fresh;
    if (!reuse) fresh.emplace("PEXLAAUDIO_DISABLE_TOKEN_PREALLOC", "1");
    StreamingNemotronMultilingualAsrManager m;
    m.loadModels(v.folder);
    const std::vector<float> chunk(17920, 0.0f);
    const auto before = m.decNanos();
    std::int64_t frames = 0;
    for (auto _ : state) {
        m.process(chunk);
        frames += 14;
        if (m.processedChunks() % 50 == 0) m.finish();
    }
    const double perFrame = static_cast<double>(m.decNanos() - before) / static_cast<double>(frames);
    state.counters["frame_us"] = perFrame / 1e3;
    state.counters["share_of_80ms"] = perFrame / 80e6;
    state.SetLabel(std::string(pathName(path)) + (reuse ? " reused buffers" : " fresh buffers"));
}
BENCHMARK(BM_DecodePerFrame)->ArgsProduct({{0, 1, 2, 3}, {1, 0}})->Unit(benchmark::kMillisecond);

// One whole 1120 ms chunk: mel, encoder with the real cache shapes, decoding.
void BM_Chunk(benchmark::State& state) {
    Variant v(paths()[2]);
    StreamingNemotronMultilingualAsrManager m;
    m.loadModels(v.folder);
    const std::vector<float> chunk(17920, 0.01f);
    for (auto _ : state) {
        m.process(chunk);
        if (m.processedChunks() % 50 == 0) m.finish();
    }
}
BENCHMARK(BM_Chunk)->Unit(benchmark::kMillisecond);

std::int64_t residentKiB() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * 4;
}

// Resident memory after streaming N minutes, an utterance finished every 10 s.
void BM_StreamMinutes(benchmark::State& state) {
    Variant v(paths()[2]);
    for (auto _ : state) {
        StreamingNemotronMultilingualAsrManager m;
        m.loadModels(v.folder);
        const std::vector<float> tenSeconds(160000, 0.01f);
        for (int i = 0; i < state.range(0) * 6; ++i) {
            m.process(tenSeconds);
            m.finish();
        }
        state.counters["resident_MiB"] = static_cast<double>(residentKiB()) / 1024.0;
    }
}
BENCHMARK(BM_StreamMinutes)->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(1);

// A blank minute: speculative windows of K frames (0: the greedy loop) in
// model calls and decoding time per chunk.
void BM_SpeculativeBlankMinute(benchmark::State& state) {
    const long long K = state.range(0);
    Variant v(K ? std::set<std::string>{"decoder", "joint", "joint_noencproj_batched"}
                : std::set<std::string>{"decoder", "joint"},
              false, K ? K : 8);
    StreamingNemotronMultilingualAsrManager m;
    m.loadModels(v.folder);
    silentEncoder = true;
    const std::vector<float> minute(16000 * 60, 0.0f);
    long long calls = 0, chunks = 0;
    std::uint64_t nanos = 0;
    for (auto _ : state) {
        const long long before = decoderCalls + jointCalls;
        const auto dec = m.decNanos();
        const auto processed = m.processedChunks();
        m.process(minute);
        calls += decoderCalls + jointCalls - before;
        nanos += m.decNanos() - dec;
        chunks += m.processedChunks() - processed;
        m.finish();
    }
    silentEncoder = false;
    state.counters["calls_per_chunk"] = static_cast<double>(calls) / static_cast<double>(chunks);
    state.counters["decode_us_per_chunk"] = static_cast<double>(nanos) / static_cast<double>(chunks) / 1e3;
    state.SetLabel(K ? "speculative K=" + std::to_string(K) : std::string("greedy"));
}
BENCHMARK(BM_SpeculativeBlankMinute)->Arg(0)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// Wall time per chunk when the encoder takes 8 ms and each step 0.4 ms:
// the prefetch overlaps the next chunk's encoder with this chunk's decoding.
void BM_TripleStage(benchmark::State& state) {
    const bool on = state.range(0) == 1;
    std::optional<AsrEnvironment::ScopedOverride> off;
    if (!on) off.emplace("PEXLAAUDIO_DISABLE_TRIPLE_STAGE", "1");
    Variant v({"decoder_joint"}, false);
    StreamingNemotronMultilingualAsrManager m;
    m.loadModels(v.folder);
    encoderMicros = 8000;
    stepMicros = 400;
    const std::vector<float> tenChunks(17920 * 10, 0.0f);
    double ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        m.process(tenChunks);
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    encoderMicros = stepMicros = 0;
    state.counters["ms_per_chunk"] = ms / static_cast<double>(state.iterations() * 10);
    state.SetLabel(on ? "triple stage" : "triple stage off");
}
BENCHMARK(BM_TripleStage)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Word pieces for the bias: 13,087 of them, as large as the real vocabulary.
std::map<long long, std::string> largeVocabulary() {
    auto v = tone::multilingualVocabulary();
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    for (long long id = 300; id < 13087; ++id) {
        std::string piece = (id % 3 ? "" : "\xE2\x96\x81");
        for (long long k = id; k > 0 && piece.size() < 6; k /= 26) piece += letters[static_cast<size_t>(k % 26)];
        v[id] = piece;
    }
    return v;
}

// One decoder step with the vocabulary set: the candidates after a new token
// (the cache cleared, the worst case) and the biased choice over 13,088 logits.
void BM_BiasStep(benchmark::State& state) {
    const auto terms = state.range(0);
    const auto vocabulary = largeVocabulary();
    Variant v({"decoder_joint"}, false, 8, vocabulary);
    StreamingNemotronMultilingualAsrManager m;
    m.loadModels(v.folder);
    std::vector<CustomVocabularyTerm> list;
    for (long long i = 0; i < terms; ++i) {
        const auto& a = vocabulary.at(300 + (i * 7) % 12000);
        const auto& b = vocabulary.at(300 + (i * 13 + 5) % 12000);
        list.emplace_back(a + b + "x");
    }
    m.setCustomVocabulary(list);
    std::map<std::int64_t, std::string> pieces(vocabulary.begin(), vocabulary.end());
    auto bias = NemotronVocabularyBias::make(list, pieces);
    cm::MLMultiArray logits({1, 1, 1, 13088}, cm::MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < 13088; ++i) logits.data<float>()[i] = static_cast<float>((i * 37) % 101) / 10.0f;
    std::int64_t id = 300;
    for (auto _ : state) {
        bias->observe(id);
        benchmark::DoNotOptimize(bias->candidates().size());
        benchmark::DoNotOptimize(m.selectToken(logits));
        id = 300 + (id * 31) % 12000;
    }
    state.SetLabel(std::to_string(terms) + " terms");
}
BENCHMARK(BM_BiasStep)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

double threadMillis() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A loud span of N seconds that the live decoding heard nothing in, then a
// pause: the stream's processor time with the rescue on and off, and the difference.
void BM_RescueSpan(benchmark::State& state) {
    const auto seconds = state.range(0);
    Variant v({"decoder_joint"}, false);
    std::vector<float> audio(static_cast<size_t>(16000 * seconds), 0.05f);
    audio.resize(audio.size() + 17920, 0.0f);
    silentEncoder = true;
    double on = 0, off = 0;
    for (auto _ : state) {
        for (const bool rescue : {true, false}) {
            AsrEnvironment::ScopedOverride env("PEXLAAUDIO_DISABLE_BLANK_RESCUE",
                                               rescue ? std::nullopt : std::optional<std::string>("1"));
            StreamingNemotronMultilingualAsrManager::resetEnvironmentCache();
            StreamingNemotronMultilingualAsrManager m;
            m.loadModels(v.folder);
            // Processor time of this thread: the rescue runs on it, and a loaded machine does not count.
            const double start = threadMillis();
            m.process(audio);
            m.finish();
            (rescue ? on : off) += threadMillis() - start;
        }
    }
    silentEncoder = false;
    StreamingNemotronMultilingualAsrManager::resetEnvironmentCache();
    const auto n = static_cast<double>(state.iterations());
    state.counters["on_ms"] = on / n;
    state.counters["off_ms"] = off / n;
    state.counters["rescue_ms"] = (on - off) / n;
}
BENCHMARK(BM_RescueSpan)->Arg(1)->Arg(5)->Arg(10)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(5);

// Resident memory after an hour of 2 s spans and 1 s pauses, each span rescued.
void BM_RescueHour(benchmark::State& state) {
    Variant v({"decoder_joint"}, false);
    silentEncoder = true;
    std::vector<float> period(16000 * 3, 0.0f);
    std::fill(period.begin(), period.begin() + 32000, 0.05f);
    for (auto _ : state) {
        StreamingNemotronMultilingualAsrManager m;
        m.loadModels(v.folder);
        const auto start = residentKiB();
        for (int minute = 0; minute < 60; ++minute) {
            for (int i = 0; i < 20; ++i) m.process(period);
            if (minute == 0) state.counters["after_1_min_MiB"] = static_cast<double>(residentKiB()) / 1024.0;
        }
        m.finish();
        state.counters["spans"] = static_cast<double>(m.detectedBlankSpanCount());
        state.counters["start_MiB"] = static_cast<double>(start) / 1024.0;
        state.counters["after_60_min_MiB"] = static_cast<double>(residentKiB()) / 1024.0;
    }
    silentEncoder = false;
}
BENCHMARK(BM_RescueHour)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
