#include "tonerail/app.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/audio_devices/bluez.hpp"
#include "platform/audio_devices/memory.hpp"
#include "platform/audio_devices/pulse.hpp"
#include "platform/base/util.hpp"
#include "platform/dispatch/queues.hpp"
#include "tonerail/claim.hpp"
#include "tonerail/log.hpp"
#include "tonerail/scheduler.hpp"
#include "tonerail/watch.hpp"

extern char** environ;

namespace zov::tonerail {

namespace ad = platform::audio_devices;

Backends openBackends(ad::Deliver deliver, bool withBluetooth) {
    Backends out;
    if (auto scenarioPath = envString("ZOV_AUDIO_SCENARIO"); scenarioPath && !scenarioPath->empty()) {
        try {
            auto scenario = ad::loadMemoryScenario(readFile(*scenarioPath), std::move(deliver));
            out.hardware = scenario.hardware;
            out.bluetooth = scenario.bluetooth;
            return out;
        } catch (const std::exception& e) {
            std::cerr << "tonerail: " << e.what() << '\n';
            out.hardware = std::make_shared<ad::MemoryAudioHardware>();
            out.bluetooth = std::make_shared<ad::MemoryBluetooth>();
            return out;
        }
    }
    if (auto pulse = ad::PulseAudioHardware::connect(deliver)) {
        out.hardware = std::move(pulse);
    } else {
        out.hardware = std::make_shared<ad::MemoryAudioHardware>(std::move(deliver));
    }
    if (withBluetooth) {
        if (auto bluez = ad::BlueZBluetooth::open()) {
            out.bluetooth = std::move(bluez);
        } else {
            out.bluetooth = std::make_shared<ad::MemoryBluetooth>();
        }
    }
    return out;
}

std::string claimExecutable(const char* argv0) {
    if (argv0 && std::strchr(argv0, '/') && ::access(argv0, X_OK) == 0) return argv0;
    return "/proc/self/exe";
}

namespace {

double timeScale() {
    auto scale = envDouble("ZOV_TONERAIL_TIME_SCALE");
    if (!scale || !std::isfinite(*scale) || *scale <= 0 || *scale > 1000) return 1.0;
    return *scale;
}

template <class D>
D scaled(D d, double scale) {
    return std::chrono::duration_cast<D>(std::chrono::duration<double, typename D::period>(d.count() * scale));
}

std::mutex outputMutex;

void printLine(std::string_view line) {
    std::lock_guard lock(outputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// End of input ends the process at once, whatever the main queue is doing;
// what was printed is flushed first.
[[noreturn]] void endOfInput() {
    std::lock_guard lock(outputMutex);
    std::fflush(stdout);
    std::_Exit(0);
}

void startClaimProcess(const std::string& executable, const std::string& address) {
    std::string arg0 = executable, arg1 = "claim", arg2 = address;
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv, environ) != 0) return;
    // Reaped as soon as it ends, so no zombie stays behind.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

void readInput(Scheduler& queue, Watcher& watcher) {
    InputLines lines;
    std::string buffer(64 * 1024, '\0');
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) endOfInput();
        if (lines.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            queue.post([&watcher] { watcher.claim(); });
        }
    }
}

int watchMode(const ToneLog& log, const std::string& executable, double scale) {
    auto& queue = platform::dispatch::MainQueue::shared();
    auto backends = openBackends([&queue](std::function<void()> fn) { queue.post(std::move(fn)); }, false);
    MainQueueScheduler scheduler(queue);
    WatchTimings timings;
    timings.debounce = scaled(timings.debounce, scale);
    timings.lossCheck = scaled(timings.lossCheck, scale);
    timings.claimSpacing = scaled(timings.claimSpacing, scale);
    Watcher::Hooks hooks{printLine, [executable](const std::string& address) { startClaimProcess(executable, address); }};
    static Watcher* watcher = nullptr;  // lives until the process ends
    watcher = new Watcher(*backends.hardware, log, scheduler, hooks, timings);
    watcher->start();
    std::thread(readInput, std::ref(scheduler), std::ref(*watcher)).detach();
    queue.run();
    endOfInput();
}

}  // namespace

int runTonerail(int argc, char** argv) {
    ignoreSigpipe();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const double scale = timeScale();
    static const ToneLog log(ToneLog::defaultFolder());
    log.setUp();

    if (argc >= 3 && std::strcmp(argv[1], "claim") == 0) {
        auto backends = openBackends({}, true);
        ClaimTimings timings;
        timings.pause = scaled(timings.pause, scale);
        const int status = runClaim(*backends.hardware, *backends.bluetooth, log, argv[2],
                                    [](std::chrono::microseconds d) { std::this_thread::sleep_for(d); }, timings);
        std::fflush(stdout);
        return status;
    }
    return watchMode(log, claimExecutable(argc > 0 ? argv[0] : nullptr), scale);
}

}  // namespace zov::tonerail
