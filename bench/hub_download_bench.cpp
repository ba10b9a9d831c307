// Loopback download throughput and CPU per MB through the streamed transfer,
// one file and four files at once.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "platform/base/util.hpp"
#include "speech/runtime/download_file.hpp"
#include "speech/runtime/hub_client.hpp"
#include "tests/platform/http/loopback_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zov;

double processCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_StreamedTransfer(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const size_t bytes = 32u << 20;
    const std::string body(bytes, 'w');
    test::LoopbackServer server([&](const test::HttpRequest&) { return test::HttpReply(200, {{"ETag", "\"e\""}}, body); });
    const fs::path dir = fs::temp_directory_path() / ("zov-bench-" + uuidString());
    fs::create_directories(dir);
    double cpu = 0;
    for (auto _ : state) {
        const double before = processCpuSeconds();
        std::vector<std::thread> workers;
        for (int i = 0; i < files; ++i) {
            workers.emplace_back([&, i] {
                const fs::path partial = dir / ("f" + std::to_string(i) + ".partial");
                fs::remove(partial);
                auto request = speech::HFClient::authorizedRequest(server.baseURL() + "/f" + std::to_string(i), 60);
                speech::FileDownloader::streamDownload(request, partial, 0, "f", 1 << 20, 120, std::nullopt, {}, {});
            });
        }
        for (auto& w : workers) w.join();
        cpu += processCpuSeconds() - before;
    }
    const double megabytes = static_cast<double>(bytes) * files * static_cast<double>(state.iterations()) / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * files * state.iterations());
    state.counters["cpu_ms_per_MB"] = 1000.0 * cpu / megabytes;
    fs::remove_all(dir);
}
BENCHMARK(BM_StreamedTransfer)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
