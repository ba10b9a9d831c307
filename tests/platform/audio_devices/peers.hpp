#pragma once
// Private peers for tests: a PulseAudio server on a socket in a short
// private folder directly under /tmp (a socket address holds 107 bytes, and
// the temporary folder may be deep) and a private D-Bus, on an abstract
// socket, with a mock BlueZ. Each start() answers nullptr
// only when the programs are not installed, so tests can skip; a peer that is
// installed but does not come up throws, with its own log, and fails the test.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/temp_folder.hpp"

extern char** environ;

namespace zov::testpeers {

inline std::filesystem::path makeTempFolder(const char* stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + ".XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

// Environment of this process with some variables replaced.
inline std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const auto& [k, v] : changes) replaced = replaced || entry.rfind(k + "=", 0) == 0;
        if (!replaced) out.push_back(entry);
    }
    for (const auto& [k, v] : changes) out.push_back(k + "=" + v);
    return out;
}

// Starts a program; stdout/stderr to `logFile` (or inherited when empty).
inline pid_t spawnProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const std::string& logFile = {}) {
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!logFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs a program to completion; its exit status, or -1.
inline int runProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string& logFile = {}) {
    const pid_t pid = spawnProgram(args, env, logFile);
    if (pid < 0) return -1;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool programExists(const char* path) { return ::access(path, X_OK) == 0; }

// True once the child has ended; false while it runs. Once reaped, its
// process id may name another process, so `pid` becomes -1.
inline bool hasEnded(pid_t& pid) {
    if (pid <= 0) return true;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0) return false;
    pid = -1;
    return true;
}

// Asks the child to end and waits until it has. One that ignores the request
// for a minute is killed: a test never ends with its child still running.
inline void stopProgram(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!hasEnded(pid)) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A socket's path in `folder`; one too long for a socket address is an error
// that names it (a server would refuse it, or cut it short and listen on
// another path).
inline std::string socketPath(const std::filesystem::path& folder, const char* name) {
    const std::string path = (folder / name).string();
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        throw std::runtime_error("socket path longer than " + std::to_string(sizeof(sockaddr_un::sun_path) - 1) +
                                 " bytes: " + path);
    return path;
}

// A value for a PulseAudio module argument ("key=<value>"), quoted, so that
// spaces, quotes and backslashes in it stay its own.
inline std::string moduleArgument(const std::string& value) {
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// Polls `ready` every 20 ms for up to `limit`.
template <class F>
bool waitFor(F ready, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
}

// A peer's start-up: long enough for a machine with every core busy; a peer
// that exits before it is ready ends the wait at once.
inline constexpr std::chrono::seconds kPeerStartLimit{120};

inline std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits until `ready`, or throws naming the peer, with its log, when the
// program has exited or does not get ready in time.
template <class F>
void awaitPeer(const char* what, pid_t& pid, const std::filesystem::path& log, F ready) {
    if (pid < 0) throw std::runtime_error(std::string(what) + " could not be started");
    const auto end = std::chrono::steady_clock::now() + kPeerStartLimit;
    while (!ready()) {
        const bool ended = hasEnded(pid);
        if (ended || std::chrono::steady_clock::now() > end)
            throw std::runtime_error(std::string(what) + (ended ? " exited" : " did not get ready") +
                                     " while starting; its log:\n" + fileText(log));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class PulseServer {
public:
    static bool installed() { return programExists("/usr/bin/pulseaudio") && programExists("/usr/bin/pactl"); }

    // `stem` names its folder under /tmp.
    static std::unique_ptr<PulseServer> start(std::string_view stem = "zov-pulse") {
        if (!installed()) return nullptr;
        auto s = std::unique_ptr<PulseServer>(new PulseServer(stem));
        const auto socket = socketPath(s->dir_.path(), "native");
        s->address_ = "unix:" + socket;
        // No session bus: the server would otherwise look for one, and could
        // start one that outlives it.
        s->env_ = environmentWith({{"HOME", s->dir_.path().string()},
                                   {"XDG_RUNTIME_DIR", s->dir_.path().string()},
                                   {"PULSE_SERVER", s->address_},
                                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zov-tests/bus"}});
        const auto log = s->dir_.path() / "server.log";
        s->pid_ = spawnProgram({"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                "--use-pid-file=no", "--disable-shm=yes",
                                "--load=module-native-protocol-unix socket=" + moduleArgument(socket) + " auth-anonymous=1"},
                               s->env_, log.string());
        awaitPeer("pulseaudio", s->pid_, log, [&] { return s->pactl({"info"}) == 0; });
        return s;
    }
    ~PulseServer() { stopProgram(pid_); }

    const std::string& address() const { return address_; }
    int pactl(std::vector<std::string> args) const {
        args.insert(args.begin(), "/usr/bin/pactl");
        return runProgram(args, env_, (dir_.path() / "pactl.log").string());
    }
    // Loads and answers the module index (or -1).
    int loadSinkModule(const std::string& name, const std::string& description,
                       const std::string& bluetoothAddress = {}) {
        const auto out = dir_.path() / "module.txt";
        std::string props = "device.description=" + description;
        if (!bluetoothAddress.empty()) props += " device.bus=bluetooth device.string=" + bluetoothAddress;
        std::error_code ec;
        std::filesystem::remove(out, ec);
        if (runProgram({"/usr/bin/pactl", "load-module", "module-null-sink",
                        "sink_name=" + name + " sink_properties='" + props + "'"},
                       env_, out.string()) != 0) {
            return -1;
        }
        std::ifstream in(out);
        int index = -1;
        in >> index;
        return index;
    }

private:
    explicit PulseServer(std::string_view stem) : dir_(stem, "/tmp") {}
    test_support::TempFolder dir_;  // removed after the server has ended
    std::string address_;
    std::vector<std::string> env_;
    pid_t pid_ = -1;
};

// A private bus with python3-dbusmock's BlueZ template: one adapter "hci0".
class MockBlueZ {
public:
    static bool installed() {
        return programExists("/usr/bin/dbus-daemon") && programExists("/usr/bin/dbus-send") &&
               programExists("/usr/bin/python3") &&
               runProgram({"/usr/bin/python3", "-c", "import dbusmock"}, environmentWith({}), "/dev/null") == 0;
    }

    static std::unique_ptr<MockBlueZ> start() {
        if (!installed()) return nullptr;
        auto m = std::unique_ptr<MockBlueZ>(new MockBlueZ);
        const auto& dir = m->dir_.path();
        // An abstract socket: no file, and no path that grows with the
        // temporary folder's. The folder's unique name keeps it this bus's own.
        m->address_ = "unix:abstract=zov-tests-" + std::to_string(::getpid()) + "-" + dir.filename().string();
        m->env_ = environmentWith({{"DBUS_SYSTEM_BUS_ADDRESS", m->address_}});
        const auto log = dir / "bus.log";
        m->busPid_ = spawnProgram(
            {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1", "--address=" + m->address_},
            m->env_, log.string());
        // The daemon prints its address once it listens.
        awaitPeer("dbus-daemon", m->busPid_, log,
                  [&] { return fileText(log).find(m->address_) != std::string::npos; });
        m->mockPid_ = spawnProgram({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "bluez5"},
                                   m->env_, (dir / "mock.log").string());
        awaitPeer("python3 -m dbusmock", m->mockPid_, dir / "mock.log",
                  [&] { return m->mock("AddAdapter", {"string:hci0", "string:tonerail-test"}) == 0; });
        return m;
    }
    ~MockBlueZ() {
        stopProgram(mockPid_);
        stopProgram(busPid_);
    }

    const std::string& address() const { return address_; }
    // Adds a device (colon address); paired when asked.
    bool addDevice(const std::string& address, const std::string& alias, bool paired) {
        if (mock("AddDevice", {"string:hci0", "string:" + address, "string:" + alias}) != 0) return false;
        return !paired || mock("PairDevice", {"string:hci0", "string:" + address, "uint32:2360324"}) == 0;
    }

private:
    MockBlueZ() = default;
    int mock(const std::string& method, std::vector<std::string> args) const {
        std::vector<std::string> cmd = {"/usr/bin/dbus-send", "--system", "--print-reply", "--dest=org.bluez", "/",
                                        "org.bluez.Mock." + method};
        cmd.insert(cmd.end(), args.begin(), args.end());
        return runProgram(cmd, env_, (dir_.path() / "dbus-send.log").string());
    }

    test_support::TempFolder dir_{"tonerail-bus"};  // removed after the programs have ended
    std::string address_;
    std::vector<std::string> env_;
    pid_t busPid_ = -1, mockPid_ = -1;
};

}  // namespace zov::testpeers
