// One hub file through the streamed transfer against the curl command line.
// Reference: `curl -s -o <file> <url>` from the same loopback server
// (`python3 -m http.server`, serving a 200 MB file). Also four files at once
// against four curls at once. Prints min and median wall time of several runs
// and their ratios.
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/util.hpp"
#include "speech/runtime/download_file.hpp"
#include "speech/runtime/hub_client.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double millisSince(Clock::time_point a) { return std::chrono::duration<double, std::milli>(Clock::now() - a).count(); }

void ours(const std::string& url, const fs::path& to) {
    auto request = zov::speech::HFClient::authorizedRequest(url, 60);
    zov::speech::FileDownloader::streamDownload(request, to, 0, "f", 1 << 20, 120, std::nullopt, {}, {});
}

void curls(const std::vector<std::string>& urls, const std::vector<fs::path>& to) {
    std::vector<pid_t> pids;
    for (std::size_t i = 0; i < urls.size(); ++i) pids.push_back(spawn({"curl", "-s", "-o", to[i].string(), urls[i]}));
    for (pid_t p : pids) waitFor(p);
}

struct Figures {
    std::vector<double> ours, ref;
    void print(const char* what) {
        std::sort(ours.begin(), ours.end());
        std::sort(ref.begin(), ref.end());
        const std::size_t m = ours.size() / 2;
        std::printf("%s: ours min %.0f ms median %.0f ms; curl min %.0f ms median %.0f ms; ratio (min) %.2f, "
                    "ratio (median) %.2f\n",
                    what, ours[0], ours[m], ref[0], ref[m], ours[0] / ref[0], ours[m] / ref[m]);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path dir = fs::temp_directory_path() / ("zov-download-vs-" + zov::uuidString());
    fs::create_directories(dir / "served");
    {
        std::ofstream out(dir / "served" / "f", std::ios::binary);
        std::string block(1 << 20, 'w');
        for (int i = 0; i < 200; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    for (int i = 1; i < 4; ++i) fs::create_symlink(dir / "served" / "f", dir / "served" / ("f" + std::to_string(i)));
    const int port = 20000 + static_cast<int>(std::random_device()() % 30000);
    const pid_t server = spawn({"python3", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(port),
                                "--directory", (dir / "served").string()});
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    for (int i = 0; i < 100; ++i) {  // until it answers
        if (waitFor(spawn({"curl", "-s", "-o", "/dev/null", "-r", "0-0", base + "f"})) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Each side's earlier output is removed before its clock starts: dropping
    // 200 MB of cached (perhaps still written back) pages is not the transfer.
    const auto removed = [&](std::initializer_list<const char*> names) {
        for (const char* n : names) fs::remove(dir / n);
        return Clock::now();
    };
    Figures one, four;
    for (int r = 0; r < runs; ++r) {
        auto a = removed({"ours.partial"});
        ours(base + "f", dir / "ours.partial");
        one.ours.push_back(millisSince(a));
        a = removed({"curl"});
        curls({base + "f"}, {dir / "curl"});
        one.ref.push_back(millisSince(a));

        a = removed({"ours0.partial", "ours1.partial", "ours2.partial", "ours3.partial"});
        std::vector<std::thread> workers;
        for (int i = 0; i < 4; ++i)
            workers.emplace_back([&, i] {
                ours(base + (i ? "f" + std::to_string(i) : "f"), dir / ("ours" + std::to_string(i) + ".partial"));
            });
        for (auto& w : workers) w.join();
        four.ours.push_back(millisSince(a));
        a = removed({"c0", "c1", "c2", "c3"});
        curls({base + "f", base + "f1", base + "f2", base + "f3"},
              {dir / "c0", dir / "c1", dir / "c2", dir / "c3"});
        four.ref.push_back(millisSince(a));
    }
    kill(server, SIGTERM);
    waitFor(server);
    const bool same = fs::file_size(dir / "ours.partial") == fs::file_size(dir / "curl");
    fs::remove_all(dir);
    one.print("one 200 MB file");
    four.print("four files at once");
    std::printf("sizes equal: %s\n", same ? "yes" : "no");
    return 0;
}
