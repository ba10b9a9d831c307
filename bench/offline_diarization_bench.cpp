// Offline diarization: centroid linkage over unit-length embeddings (time
// should grow quadratically with n, memory linearly), VBx at the size of an
// hour of windows, and whole recordings (10 minutes, one hour) through the
// manager from a WAV file on trivial executors: seconds per hour of audio and
// the peak memory each run adds (flat, as the audio stays on disk).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/util.hpp"
#include "platform/coreml/executor.hpp"
#include "platform/coreml/model.hpp"
#include "speech/diarization/der.hpp"
#include "speech/diarization/offline/centroid_linkage.h"
#include "speech/diarization/offline/offline_diarizer_manager.hpp"
#include "speech/diarization/offline/vbx_clustering.hpp"

namespace {

std::vector<double> unitRows(std::size_t n, std::size_t dim, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal;
    std::vector<double> rows(n * dim);
    for (std::size_t i = 0; i < n; ++i) {
        double s = 0;
        for (std::size_t k = 0; k < dim; ++k) s += std::pow(rows[i * dim + k] = normal(rng) + (k % 10 == i % 10 ? 3 : 0), 2);
        for (std::size_t k = 0; k < dim; ++k) rows[i * dim + k] /= std::sqrt(s);
    }
    return rows;
}

void BM_CentroidLinkage(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto rows = unitRows(n, 256, 1);
    std::vector<double> out(4 * (n - 1));
    for (auto _ : state) benchmark::DoNotOptimize(fastcluster_compute_centroid_linkage(rows.data(), n, 256, out.data(), out.size()));
    state.SetComplexityN(static_cast<std::int64_t>(n));
}
BENCHMARK(BM_CentroidLinkage)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNSquared);

void BM_VBx(benchmark::State& state) {
    const std::int64_t T = 5400, D = 128, S = 10;
    const auto X = unitRows(T, D, 2);
    std::vector<double> gamma(T * S, 0.0), phi(D, 1.0);
    for (std::int64_t t = 0; t < T; ++t) gamma[t * S + t % S] = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(zov::speech::VBxClustering::runVBx(X, T, D, phi, gamma, S, 20, 0.0, 0.07, 0.8, 7));
}
BENCHMARK(BM_VBx)->Unit(benchmark::kMillisecond);

// ---- Whole recordings on trivial executors ----

using namespace zov::platform::coreml;
namespace fs = std::filesystem;

constexpr std::int64_t kWindow = 160000;
constexpr int kSegFrames = 500, kFbankFrames = 1000, kBins = 8;
constexpr double kVoices[] = {225, 525, 825, 1125};  // zero-crossing bins 1, 3, 5, 7 at their centres

// Per-frame energy and zero-crossing class. Segmentation numbers the voices
// of a window by first appearance; the filter bank puts a frame's energy in
// the bin of its zero-crossing rate, so each voice fills its own bin.
void frameFeatures(const float* x, int n, double& energy, int& bin) {
    double e = 0;
    int crossings = 0;
    for (int i = 0; i < n; ++i) {
        e += std::fabs(x[i]);
        if (i > 0 && (x[i - 1] < 0) != (x[i] < 0)) ++crossings;
    }
    energy = e / n;
    bin = std::min(kBins - 1, static_cast<int>(crossings * 16000.0 / (2.0 * n) / 150.0));
}

std::map<std::string, MLFeatureValue> segmentation(const std::map<std::string, MLFeatureValue>& in) {
    const MLMultiArray audio = *in.at("audio").multiArrayValue();
    const std::int64_t n = audio.shape()[0];
    const auto* x = static_cast<const float*>(audio.dataPointer());
    MLMultiArray out({n, kSegFrames, 8}, MLMultiArrayDataType::float32);
    auto* y = static_cast<float*>(out.dataPointer());
    std::vector<int> binOfFrame(kSegFrames);
    for (std::int64_t w = 0; w < n; ++w) {
        // Frames cut by a turn's edge read as stray bins: a bin needs five frames to count.
        int frames[kBins] = {}, slotOfBin[kBins], slots = 0;
        std::fill(slotOfBin, slotOfBin + kBins, -1);
        for (int f = 0; f < kSegFrames; ++f) {
            double energy;
            frameFeatures(x + w * kWindow + f * 320, 320, energy, binOfFrame[f]);
            if (energy > 0.05) ++frames[binOfFrame[f]];
            else binOfFrame[f] = -1;
        }
        for (int f = 0; f < kSegFrames; ++f) {
            const int bin = binOfFrame[f];
            int cls = 0;  // silence; else the single-speaker class of the voice's local slot
            if (bin >= 0 && frames[bin] >= 5) {
                if (slotOfBin[bin] < 0 && slots < 3) slotOfBin[bin] = slots++;
                if (slotOfBin[bin] >= 0) cls = 1 + slotOfBin[bin];
            }
            for (int k = 0; k < 8; ++k) y[(w * kSegFrames + f) * 8 + k] = k == cls ? 6.0f : 0.0f;
        }
    }
    return {{"segments", MLFeatureValue(out)}};
}

std::map<std::string, MLFeatureValue> fbank(const std::map<std::string, MLFeatureValue>& in) {
    const auto* x = static_cast<const float*>(in.at("audio").multiArrayValue()->dataPointer());
    MLMultiArray out({1, 1, kBins, kFbankFrames}, MLMultiArrayDataType::float32);
    auto* y = static_cast<float*>(out.dataPointer());
    std::fill(y, y + kBins * kFbankFrames, 0.0f);
    for (int t = 0; t < kFbankFrames; ++t) {
        double energy;
        int bin;
        frameFeatures(x + t * 160, 160, energy, bin);
        y[bin * kFbankFrames + t] = static_cast<float>(energy);
    }
    return {{"fbank_features", MLFeatureValue(out)}};
}

// Per bin, the weighted contrast above the bin's lowest value, spread over 256
// values by a fixed pattern.
std::map<std::string, MLFeatureValue> embedding(const std::map<std::string, MLFeatureValue>& in) {
    const MLMultiArray f = *in.at("fbank_features").multiArrayValue();
    const MLMultiArray w = *in.at("weights").multiArrayValue();
    std::vector<float> fx(kBins * kFbankFrames), wx(kFbankFrames);
    for (int i = 0; i < kBins * kFbankFrames; ++i) fx[i] = static_cast<float>(f[i]);
    for (int i = 0; i < kFbankFrames; ++i) wx[i] = static_cast<float>(w[i]);
    double contrast[kBins] = {}, total = 0;
    for (int t = 0; t < kFbankFrames; ++t) total += wx[t];
    for (int b = 0; b < kBins; ++b) {
        float lowest = fx[b * kFbankFrames];
        for (int t = 1; t < kFbankFrames; ++t) lowest = std::min(lowest, fx[b * kFbankFrames + t]);
        for (int t = 0; t < kFbankFrames; ++t) contrast[b] += wx[t] * (fx[b * kFbankFrames + t] - lowest);
        if (total > 0) contrast[b] /= total;
    }
    MLMultiArray out({1, 256}, MLMultiArrayDataType::float32);
    auto* y = static_cast<float*>(out.dataPointer());
    for (int k = 0; k < 256; ++k) y[k] = static_cast<float>(100 * contrast[k % kBins] * (1 + (k * 7919 % 13) / 13.0));
    return {{"embedding", MLFeatureValue(out)}};
}

std::map<std::string, MLFeatureValue> plda(const std::map<std::string, MLFeatureValue>& in) {
    const MLMultiArray e = *in.at("embeddings").multiArrayValue();
    const auto n = e.shape()[0];
    const auto* x = static_cast<const float*>(e.dataPointer());
    MLMultiArray out({n, 128}, MLMultiArrayDataType::float32);
    auto* y = static_cast<float*>(out.dataPointer());
    for (std::int64_t i = 0; i < n; ++i)
        for (int k = 0; k < 128; ++k) y[i * 128 + k] = x[i * 256 + 2 * k] + x[i * 256 + 2 * k + 1];
    return {{"rho", MLFeatureValue(out)}};
}

MLModel trivialModel(const fs::path& folder, const std::string& key, const std::string& metadata,
                     std::map<std::string, MLFeatureValue> (*fn)(const std::map<std::string, MLFeatureValue>&)) {
    fs::create_directories(folder);
    zov::atomicWriteFile(folder / "coremldata.bin", "x");
    zov::atomicWriteFile(folder / "metadata.json", "{\"executor\": \"" + key + "\", " + metadata);
    registerExecutor(key, "*", makeFunctionExecutor([fn](const auto& in, const MLState*) { return fn(in); }));
    return MLModel::load(folder);
}

zov::speech::OfflineDiarizerModels trivialModels(const fs::path& dir) {
    zov::speech::OfflineDiarizerModels m;
    m.segmentationModel = trivialModel(dir / "Segmentation.mlmodelc", "bench_segmentation",
        R"("inputs": [{"name": "audio", "dataType": "float32", "shape": [1, 1, 160000],
            "shapeConstraint": {"ranges": [[1, 32], [1, 1], [160000, 160000]]}}],
            "outputs": [{"name": "segments", "dataType": "float32", "shape": [1, 500, 8]}]})", segmentation);
    m.fbankModel = trivialModel(dir / "FBank.mlmodelc", "bench_fbank",
        R"("inputs": [{"name": "audio", "dataType": "float32", "shape": [1, 1, 160000]}],
            "outputs": [{"name": "fbank_features", "dataType": "float32", "shape": [1, 1, 8, 1000]}]})", fbank);
    m.embeddingModel = trivialModel(dir / "Embedding.mlmodelc", "bench_embedding",
        R"("inputs": [{"name": "fbank_features", "dataType": "float32", "shape": [1, 1, 8, 1000]},
                      {"name": "weights", "dataType": "float32", "shape": [1, 1000]}],
            "outputs": [{"name": "embedding", "dataType": "float32", "shape": [1, 256]}]})", embedding);
    m.pldaRhoModel = trivialModel(dir / "PldaRho.mlmodelc", "bench_plda",
        R"("inputs": [{"name": "embeddings", "dataType": "float32", "shape": [1, 256],
            "shapeConstraint": {"ranges": [[1, 32], [256, 256]]}}],
            "outputs": [{"name": "rho", "dataType": "float32", "shape": [1, 128]}]})", plda);
    m.pldaPsi.assign(128, 1.0);
    return m;
}

// A 16-bit WAV of four voices taking turns of 3 to 9 s with short pauses,
// written block by block; returns the turns.
std::vector<zov::speech::DERSpeakerSegment> writeConversation(const fs::path& file, double seconds) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> length(3, 9), pause(0.2, 1.0);
    std::uniform_int_distribution<int> voice(0, 3);
    std::vector<zov::speech::DERSpeakerSegment> turns;
    for (double t = 0.5; t < seconds - 1;) {
        const double end = std::min(seconds - 0.5, t + length(rng));
        turns.push_back({"V" + std::to_string(voice(rng)), t, end});
        t = end + pause(rng);
    }
    const auto total = static_cast<std::uint32_t>(seconds * 16000);
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + total * 2);
    out.write("WAVEfmt ", 8);
    u32(16), u16(1), u16(1), u32(16000), u32(32000), u16(2), u16(16);
    out.write("data", 4);
    u32(total * 2);
    std::vector<std::int16_t> block;
    std::size_t turn = 0;
    for (std::uint32_t i = 0; i < total; ++i) {
        const double t = i / 16000.0;
        while (turn < turns.size() && turns[turn].end <= t) ++turn;
        double v = 0;
        if (turn < turns.size() && turns[turn].start <= t)
            v = 0.3 * std::sin(2 * M_PI * kVoices[turns[turn].speaker[1] - '0'] * t);
        block.push_back(static_cast<std::int16_t>(v * 32767));
        if (block.size() == 65536 || i + 1 == total) {
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
            block.clear();
        }
    }
    return turns;
}

// Resident set in MB from /proc/self/status ("VmRSS" or "RssAnon").
double residentMB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
    return 0;
}

void BM_PipelineFromFile(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0));
    const fs::path dir = fs::temp_directory_path() / ("zov-offline-bench-" + zov::uuidString());
    fs::create_directories(dir);
    const auto turns = writeConversation(dir / "talk.wav", seconds);
    zov::speech::OfflineDiarizerManager manager;
    manager.initialize(trivialModels(dir));

    double peakAnon = 0, peakRss = 0, baseAnon = 0, baseRss = 0, der = 0, elapsed = 0;
    std::size_t speakers = 0;
    for (auto _ : state) {
        baseAnon = residentMB("RssAnon");
        baseRss = residentMB("VmRSS");
        std::atomic<bool> running{true};
        peakAnon = baseAnon, peakRss = baseRss;
        std::thread sampler([&] {
            while (running) {
                peakAnon = std::max(peakAnon, residentMB("RssAnon"));
                peakRss = std::max(peakRss, residentMB("VmRSS"));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const auto began = std::chrono::steady_clock::now();
        const auto result = manager.process(dir / "talk.wav");
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        running = false;
        sampler.join();
        std::set<std::string> ids;
        std::vector<zov::speech::DERSpeakerSegment> hypothesis;
        for (const auto& s : result.segments) {
            ids.insert(s.speakerId);
            hypothesis.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
        }
        speakers = ids.size();
        der = zov::speech::DiarizationDER::compute(turns, hypothesis, 0.01, 0.25).der;
    }
    state.counters["s_per_hour"] = elapsed * 3600.0 / seconds;
    state.counters["peak_added_MB"] = peakRss - baseRss;
    state.counters["peak_added_anon_MB"] = peakAnon - baseAnon;
    state.counters["speakers"] = static_cast<double>(speakers);
    state.counters["DER"] = der;
    for (const char* key : {"bench_segmentation", "bench_fbank", "bench_embedding", "bench_plda"})
        unregisterExecutor(key, "*");
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_PipelineFromFile)->Arg(600)->Arg(3600)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
