// The multilingual recogniser around trivial models: decoding cost per
// encoder frame on each decode path (as a share of the 80 ms the frame
// covers), with the token buffers reused and fresh, the cost of a whole
// chunk, and resident memory after long streams (it should stay flat).
#include <benchmark/benchmark.h>

#include <fstream>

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

// Trivial models: a token on every 7th frame, blank elsewhere.
void registerTrivialExecutors() {
    auto reg = [](const std::string& key, cm::MLPredictFunction fn) {
        cm::registerExecutor(key, "*", cm::makeFunctionExecutor(std::move(fn)));
    };
    reg("multilingual-tone-encoder", [](const Outputs& in, const cm::MLState*) {
        const std::int64_t T = ((*in.at("mel").multiArrayValue()).shape()[2] - 9) / 8;
        cm::MLMultiArray encoded({1, 128, T}, cm::MLMultiArrayDataType::float32), proj({1, T, 640}, cm::MLMultiArrayDataType::float32);
        for (std::int64_t t = 0; t < T; t += 7) {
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
        cm::MLMultiArray out({1, 640, 1}, cm::MLMultiArrayDataType::float32);
        out.data<float>()[0] = static_cast<float>((*in.at("token").multiArrayValue()).data<std::int32_t>()[0]);
        return Outputs{{"decoder_out", out}, {"h_out", like(in.at("h_in"))}, {"c_out", like(in.at("c_in"))}};
    });
    reg("multilingual-tone-joint", [](const Outputs& in, const cm::MLState*) {
        const bool emit = (*in.at("encoder").multiArrayValue()).data<float>()[4] > 0.5f &&
                          (*in.at("decoder").multiArrayValue()).data<float>()[0] != 5.0f;
        cm::MLMultiArray logits({1, 1, 1, 257}, cm::MLMultiArrayDataType::float32);
        logits.data<float>()[emit ? 5 : 256] = 1.0f;
        return Outputs{{"logits", logits}};
    });
}

struct Variant {
    fs::path folder;
    explicit Variant(std::set<std::string> models) {
        static const bool registered = (registerTrivialExecutors(), true);
        (void)registered;
        folder = fs::temp_directory_path() / ("zov-multilingual-bench-" + zov::uuidString());
        tone::MultilingualBundleSet set;
        set.models = std::move(models);
        set.cacheChannelShape = {1, 24, 56, 1024};  // the real cache shapes
        set.cacheTimeShape = {1, 24, 1024, 8};
        set.decoderHidden = 640;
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

}  // namespace
