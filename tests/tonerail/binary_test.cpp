// The real tonerail binary over pipes: in-memory devices from a scenario file,
// and a private PulseAudio server with a mock BlueZ.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include "platform/base/util.hpp"
#include "tests/tonerail/support.hpp"

using namespace zov::tonerail::testing;
using zov::testpeers::waitFor;
using Lines = std::vector<std::string>;

namespace {

// A running tonerail with its standard input and output on pipes.
class Tonerail {
public:
    Tonerail(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv{TONERAIL_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto envs = zov::testpeers::environmentWith(env);
        std::vector<char*> a, e;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (const auto& s : envs) e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (::posix_spawn(&pid_, a[0], &actions, nullptr, a.data(), e.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Tonerail() {
        closeInput();
        if (stdout_ >= 0) ::close(stdout_);
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void write(const std::string& text) { ASSERT_EQ(::write(stdin_, text.data(), text.size()), ssize_t(text.size())); }
    void closeInput() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }

    // The next output line, or nullopt at end of output or after `limit`.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto lf = buffer_.find('\n'); lf != std::string::npos) {
                auto line = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Exit status once the process ends (within `limit`), else -1.
    int wait(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
        int status = 0;
        const bool done = waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!done) return -1;
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    std::string buffer_;
    bool exited_ = false;
};

// Child processes of `parent`, running or ended but never waited for.
int childProcesses(pid_t parent) {
    int children = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto stat = readText(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) ++children;
    }
    return children;
}

class BinaryTest : public ::testing::Test {
protected:
    std::filesystem::path logFile() const { return home.path() / "Library" / "Logs" / "Zov" / "tonerail.log"; }
    bool logHas(const std::string& message) const {
        for (const auto& m : logMessages(logFile())) {
            if (m == message) return true;
        }
        return false;
    }
    bool waitForLog(const std::string& message) {
        return waitFor([&] { return logHas(message); });
    }
    std::string writeScenario(const std::string& json) {
        const auto path = home.path() / "scenario.json";
        zov::atomicWriteFile(path, json);
        return path.string();
    }
    TempFolder home;
};

const char* kScenario = R"({
  "default": 5,
  "devices": [
    {"id": 91, "name": "Speakers", "transport": "bltn", "source": "ispk", "streams": 1},
    {"id": 5, "name": "Car Kit", "uid": "AA-BB-CC-DD-EE-FF:output", "transport": "blue", "streams": 1},
    {"id": 6, "name": "Headset", "uid": "11-22-33-44-55-66:output", "transport": "blue", "streams": 1,
     "present": false}],
  "bluetooth": [{"address": "11-22-33-44-55-66", "paired": true, "connects": 6}]})";

TEST_F(BinaryTest, WatchModeEndsWithItsInput) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"claim"}, {"status", "x"}}) {
        Tonerail tool(args, {{"HOME", home.path().string()}, {"ZOV_AUDIO_SCENARIO", writeScenario(kScenario)}});
        ASSERT_TRUE(tool.started());
        tool.write("hello\r\nclaim\n");
        EXPECT_TRUE(waitForLog("tab audible: nothing to claim (lost=none, output \"Car Kit\" id=5 private)"));
        tool.closeInput();
        EXPECT_EQ(tool.readLine(), std::nullopt) << "nothing printed";
        EXPECT_EQ(tool.wait(), 0);
        std::filesystem::remove(logFile());
    }
}

TEST_F(BinaryTest, ClaimModeOverInMemoryDevices) {
    const auto scenario = writeScenario(kScenario);
    struct Case {
        std::string address;
        int status;
        Lines log;
    } cases[] = {
        {"11-22-33-44-55-66", 0,
         {"claim 11-22-33-44-55-66: not linked, openConnection=0",
          "claim 11-22-33-44-55-66: output is now \"Headset\" id=6 private"}},
        {"99-22-33-44-55-66", 1, {"claim 99-22-33-44-55-66: not paired with this Mac"}},
    };
    for (const auto& c : cases) {
        Tonerail tool({"claim", c.address, "ignored"}, {{"HOME", home.path().string()}, {"ZOV_AUDIO_SCENARIO", scenario}});
        tool.closeInput();
        EXPECT_EQ(tool.readLine(), std::nullopt);
        EXPECT_EQ(tool.wait(), c.status);
        EXPECT_EQ(logMessages(logFile()), c.log);
        std::filesystem::remove(logFile());
    }
}

TEST_F(BinaryTest, WithoutASoundServerTheDeviceListIsEmpty) {
    Tonerail tool({}, {{"HOME", home.path().string()},
                       {"PULSE_SERVER", "unix:" + (home.path() / "none").string()},
                       {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home.path() / "nobus").string()}});
    EXPECT_TRUE(waitForLog("watching, output \"\" id=0"));
    tool.closeInput();
    EXPECT_EQ(tool.wait(), 0);
}

TEST_F(BinaryTest, FollowsAndReclaimsAPulseAudioBluetoothSink) {
    auto pulse = zov::testpeers::PulseServer::start();
    if (!pulse) GTEST_SKIP() << "pulseaudio is not installed";
    auto bluez = zov::testpeers::MockBlueZ::start();
    if (!bluez) GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed";
    ASSERT_TRUE(bluez->addDevice("AA:BB:CC:DD:EE:0F", "CarKit", true));
    ASSERT_GE(pulse->loadSinkModule("speaker", "Speakers"), 0);
    const int headsetModule = pulse->loadSinkModule("headset", "CarKit", "AA:BB:CC:DD:EE:0F");
    ASSERT_GE(headsetModule, 0);
    ASSERT_EQ(pulse->pactl({"set-default-sink", "speaker"}), 0);

    // The real delays: the test's steps between the switch away and the loss
    // check 4 s later, and between the claim run's start and the end of its
    // checks 10 s later, take a fraction of that even on a busy machine.
    Tonerail tool({}, {{"HOME", home.path().string()},
                       {"PULSE_SERVER", pulse->address()},
                       {"DBUS_SYSTEM_BUS_ADDRESS", bluez->address()}});
    ASSERT_TRUE(waitForLog("watching, output \"Speakers\" id=2"));

    ASSERT_EQ(pulse->pactl({"set-default-sink", "headset"}), 0);
    EXPECT_EQ(tool.readLine(), "headphones");
    ASSERT_EQ(pulse->pactl({"set-default-sink", "speaker"}), 0);
    EXPECT_EQ(tool.readLine(), "pause");
    EXPECT_TRUE(logHas("lost AA-BB-CC-DD-EE-0F? checking in 4s"));

    ASSERT_EQ(pulse->pactl({"unload-module", std::to_string(headsetModule)}), 0);
    EXPECT_TRUE(waitForLog("AA-BB-CC-DD-EE-0F gone: will take it back when a tab plays"));

    tool.write("claim\n");
    EXPECT_TRUE(waitForLog("tab audible: claiming AA-BB-CC-DD-EE-0F"));
    // The claim run connects through BlueZ; the sink comes back as a real headset's would.
    ASSERT_TRUE(waitForLog("claim AA-BB-CC-DD-EE-0F: not linked, openConnection=0"));
    ASSERT_GE(pulse->loadSinkModule("headset", "CarKit", "AA:BB:CC:DD:EE:0F"), 0);
    EXPECT_TRUE(waitForLog("claim AA-BB-CC-DD-EE-0F: output is now \"CarKit\" id=3 private"));
    EXPECT_EQ(tool.readLine(), "headphones");
    EXPECT_TRUE(waitFor([&] { return childProcesses(tool.pid()) == 0; })) << "the claim run is reaped";

    tool.closeInput();
    EXPECT_EQ(tool.readLine(), std::nullopt);
    EXPECT_EQ(tool.wait(), 0);
}

}  // namespace
