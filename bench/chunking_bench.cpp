// Long-audio chunked transcription: planning the windows of a one-hour
// disk-backed recording, and how window decoding scales with the worker
// count when every model call keeps a core busy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/base/util.hpp"
#include "platform/coreml/coreml.hpp"
#include "speech/asr/tdt/manager.hpp"
#include "speech/asr/chunked/processor.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/audio/sample_source.hpp"
#include "tests/plugins/tdt_tone_bundles.hpp"

namespace {

namespace cm = zov::platform::coreml;
namespace fs = std::filesystem;
using namespace zov::speech;

// Speech-like bursts with pauses: 3 s of a tone, 0.8 s of quiet.
std::vector<float> speechLike(std::int64_t samples) {
    std::vector<float> v(static_cast<size_t>(samples), 0.0f);
    for (std::int64_t i = 0; i < samples; ++i)
        if (i % 60800 < 48000) v[static_cast<size_t>(i)] = 0.2f * std::sin(0.3f * static_cast<float>(i % 1000));
    return v;
}

struct HourFile {
    fs::path dir = fs::temp_directory_path() / ("zov-chunk-bench-" + zov::uuidString());
    std::shared_ptr<DiskBackedAudioSampleSource> source;
    HourFile() {
        fs::create_directories(dir);
        const auto wav = dir / "hour.wav";
        auto bytes = AudioWAV::data(speechLike(3600LL * 16000), 16000, false);
        std::ofstream(wav, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        source = std::make_shared<DiskBackedAudioSampleSource>(
            AudioSourceFactory().makeDiskBackedSource(wav, 16000).source);
    }
    ~HourFile() {
        source->cleanup();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

HourFile& hourFile() {
    static HourFile file;
    return file;
}

// The stand-in models' folder, removed when the program ends.
struct ModelsFolder {
    fs::path path = fs::temp_directory_path() / ("zov-chunk-bench-models-" + zov::uuidString());
    explicit ModelsFolder(const zov::testing::tone::RepositorySpec& spec) {
        zov::testing::tone::writeRepository(path, spec);
    }
    ModelsFolder(ModelsFolder&& other) noexcept : path(std::move(other.path)) { other.path.clear(); }
    ~ModelsFolder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

ChunkProcessor processorOver(std::shared_ptr<const AudioSampleSource> source) {
    const std::int64_t n = source->sampleCount();
    return ChunkProcessor{std::move(source), n, AppLogger("ChunkProcessor"), 2.0, 1280, 0};
}

// Window planning of one hour: quiet-point starts, without and with the pause
// cuts of a ladder model (which read the whole file's frame energies).
void BM_PlanOneHourDiskBacked(benchmark::State& state) {
    const bool pauses = state.range(0) == 1;
    auto p = processorOver(hourFile().source);
    for (auto _ : state) {
        auto plan = p.planWindows(false, AsrModelVersion::v3, pauses);
        benchmark::DoNotOptimize(plan.windows.data());
        state.counters["windows"] = static_cast<double>(plan.windows.size());
    }
}
BENCHMARK(BM_PlanOneHourDiskBacked)->Arg(0)->Arg(1)->ArgNames({"pauses"})->Unit(benchmark::kMillisecond);

void spin(std::chrono::microseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    volatile double x = 1;
    while (std::chrono::steady_clock::now() < until) x = x * 1.0000001;
}

cm::MLMultiArray scalar(cm::MLMultiArrayDataType type, double v) {
    cm::MLMultiArray a({1, 1, 1}, type);
    a[0] = v;
    return a;
}

// Models whose preprocessor and encoder each keep a core busy for 10 ms and
// whose joint network hears only blanks.
AsrModels busyModels() {
    static const ModelsFolder folder = [] {
        cm::registerExecutor("bench-busy-preprocessor", "*", cm::makeFunctionExecutor([](const auto& in, const auto*) {
            spin(std::chrono::milliseconds(10));
            const auto length = static_cast<std::int64_t>((*in.at("audio_length").multiArrayValue())[0].doubleValue());
            cm::MLMultiArray mel({1, 128, 1501}, cm::MLMultiArrayDataType::float32);
            cm::MLMultiArray melLength({1}, cm::MLMultiArrayDataType::int32);
            melLength[0] = static_cast<double>(length / 160 + 1);
            return std::map<std::string, cm::MLFeatureValue>{{"mel", cm::MLFeatureValue(mel)},
                                                             {"mel_length", cm::MLFeatureValue(melLength)}};
        }));
        cm::registerExecutor("bench-busy-encoder", "*", cm::makeFunctionExecutor([](const auto& in, const auto*) {
            spin(std::chrono::milliseconds(10));
            const auto melLength = static_cast<std::int64_t>((*in.at("mel_length").multiArrayValue())[0].doubleValue());
            cm::MLMultiArray encoder({1, 1024, 188}, cm::MLMultiArrayDataType::float32);
            cm::MLMultiArray length({1}, cm::MLMultiArrayDataType::int32);
            length[0] = static_cast<double>((melLength + 7) / 8);
            return std::map<std::string, cm::MLFeatureValue>{{"encoder", cm::MLFeatureValue(encoder)},
                                                             {"encoder_length", cm::MLFeatureValue(length)}};
        }));
        cm::registerExecutor("bench-decoder", "*", cm::makeFunctionExecutor([](const auto& in, const auto*) {
            cm::MLMultiArray h(in.at("h_in").multiArrayValue()->shape(), cm::MLMultiArrayDataType::float32);
            cm::MLMultiArray c(in.at("c_in").multiArrayValue()->shape(), cm::MLMultiArrayDataType::float32);
            cm::MLMultiArray projection({1, 640, 1}, cm::MLMultiArrayDataType::float32);
            return std::map<std::string, cm::MLFeatureValue>{{"decoder", cm::MLFeatureValue(projection)},
                                                             {"h_out", cm::MLFeatureValue(h)},
                                                             {"c_out", cm::MLFeatureValue(c)}};
        }));
        cm::registerExecutor("bench-blank-joint", "*", cm::makeFunctionExecutor([](const auto&, const auto*) {
            return std::map<std::string, cm::MLFeatureValue>{
                {"token_id", cm::MLFeatureValue(scalar(cm::MLMultiArrayDataType::int32, 8192))},
                {"token_prob", cm::MLFeatureValue(scalar(cm::MLMultiArrayDataType::float32, 0.99))},
                {"duration", cm::MLFeatureValue(scalar(cm::MLMultiArrayDataType::int32, 4))}};
        }));
        zov::testing::tone::RepositorySpec spec;
        spec.encoderFile = "Encoder.mlmodelc";
        spec.topK = false;
        spec.preprocessorExecutor = "bench-busy-preprocessor";
        spec.encoderExecutor = "bench-busy-encoder";
        spec.decoderExecutor = "bench-decoder";
        spec.jointExecutor = "bench-blank-joint";
        return ModelsFolder(spec);
    }();
    return AsrModels::loadLocal(folder.path, AsrModelVersion::v3);
}

// Two minutes of audio (10 windows) decoded by 1 to 8 workers.
void BM_DecodeDispatchScaling(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    const AsrModels models = busyModels();
    AsrManager manager(ASRConfig(16000, TdtConfig::defaultConfig(), 1024, workers, true, 480000, std::nullopt, false,
                                 false),
                       models);
    auto source = std::make_shared<ArrayAudioSampleSource>(speechLike(120 * 16000));
    for (auto _ : state) {
        auto p = processorOver(source);
        ASRResult r = p.process(manager, ChunkProcessor::Clock::now(), {}, std::nullopt);
        benchmark::DoNotOptimize(r.text.data());
    }
}
BENCHMARK(BM_DecodeDispatchScaling)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgNames({"workers"})->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace
