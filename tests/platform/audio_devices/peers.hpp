#pragma once
// Private peers for tests: a PulseAudio server on a socket in a temporary
// folder and a private D-Bus with a mock BlueZ. Each start() answers nullptr
// when the programs are not installed, so tests can skip.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
    if (::waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool programExists(const char* path) { return ::access(path, X_OK) == 0; }

inline void stopProgram(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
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

class PulseServer {
public:
    static std::unique_ptr<PulseServer> start() {
        if (!programExists("/usr/bin/pulseaudio") || !programExists("/usr/bin/pactl")) return nullptr;
        auto s = std::unique_ptr<PulseServer>(new PulseServer);
        s->dir_ = makeTempFolder("tonerail-pulse");
        if (s->dir_.empty()) return nullptr;
        const auto socket = (s->dir_ / "native").string();
        s->address_ = "unix:" + socket;
        s->env_ = environmentWith({{"HOME", s->dir_.string()},
                                   {"XDG_RUNTIME_DIR", s->dir_.string()},
                                   {"PULSE_SERVER", s->address_}});
        s->pid_ = spawnProgram({"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                "--use-pid-file=no", "--disable-shm=yes",
                                "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1"},
                               s->env_, (s->dir_ / "server.log").string());
        if (s->pid_ < 0) return nullptr;
        if (!waitFor([&] { return s->pactl({"info"}) == 0; })) return nullptr;
        return s;
    }
    ~PulseServer() {
        stopProgram(pid_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    const std::string& address() const { return address_; }
    int pactl(std::vector<std::string> args) const {
        args.insert(args.begin(), "/usr/bin/pactl");
        return runProgram(args, env_, (dir_ / "pactl.log").string());
    }
    // Loads and answers the module index (or -1).
    int loadSinkModule(const std::string& name, const std::string& description,
                       const std::string& bluetoothAddress = {}) {
        const auto out = dir_ / "module.txt";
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
    PulseServer() = default;
    std::filesystem::path dir_;
    std::string address_;
    std::vector<std::string> env_;
    pid_t pid_ = -1;
};

// A private bus with python3-dbusmock's BlueZ template: one adapter "hci0".
class MockBlueZ {
public:
    static std::unique_ptr<MockBlueZ> start() {
        if (!programExists("/usr/bin/dbus-daemon") || !programExists("/usr/bin/dbus-send") ||
            !programExists("/usr/bin/python3")) {
            return nullptr;
        }
        if (runProgram({"/usr/bin/python3", "-c", "import dbusmock"}, environmentWith({}), "/dev/null") != 0) {
            return nullptr;
        }
        auto m = std::unique_ptr<MockBlueZ>(new MockBlueZ);
        m->dir_ = makeTempFolder("tonerail-bus");
        if (m->dir_.empty()) return nullptr;
        const auto socket = m->dir_ / "bus";
        m->address_ = "unix:path=" + socket.string();
        m->env_ = environmentWith({{"DBUS_SYSTEM_BUS_ADDRESS", m->address_}});
        m->busPid_ = spawnProgram({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + m->address_},
                                  m->env_, (m->dir_ / "bus.log").string());
        if (m->busPid_ < 0 || !waitFor([&] { return std::filesystem::exists(socket); })) return nullptr;
        m->mockPid_ = spawnProgram({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "bluez5"},
                                   m->env_, (m->dir_ / "mock.log").string());
        if (m->mockPid_ < 0) return nullptr;
        if (!waitFor([&] { return m->mock("AddAdapter", {"string:hci0", "string:tonerail-test"}) == 0; })) {
            return nullptr;
        }
        return m;
    }
    ~MockBlueZ() {
        stopProgram(mockPid_);
        stopProgram(busPid_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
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
        return runProgram(cmd, env_, (dir_ / "dbus-send.log").string());
    }

    std::filesystem::path dir_;
    std::string address_;
    std::vector<std::string> env_;
    pid_t busPid_ = -1, mockPid_ = -1;
};

}  // namespace zov::testpeers
