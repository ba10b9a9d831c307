// The PulseAudio and BlueZ backends against a private server and a mock BlueZ.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "platform/audio_devices/bluez.hpp"
#include "platform/audio_devices/pulse.hpp"
#include "tests/platform/audio_devices/peers.hpp"

namespace ad = zov::platform::audio_devices;
using zov::testpeers::waitFor;

namespace {

constexpr ad::AudioObjectPropertyAddress kPulseBluezDefault{ad::kAudioHardwarePropertyDefaultOutputDevice,
                                                  ad::kAudioObjectPropertyScopeGlobal, 0};
constexpr ad::AudioObjectPropertyAddress kPulseBluezDevices{ad::kAudioHardwarePropertyDevices,
                                                  ad::kAudioObjectPropertyScopeGlobal, 0};
constexpr ad::AudioObjectPropertyAddress kName{ad::kAudioObjectPropertyName, ad::kAudioObjectPropertyScopeGlobal, 0};
constexpr ad::AudioObjectPropertyAddress kUid{ad::kAudioDevicePropertyDeviceUID, ad::kAudioObjectPropertyScopeGlobal, 0};
constexpr ad::AudioObjectPropertyAddress kTransport{ad::kAudioDevicePropertyTransportType,
                                                    ad::kAudioObjectPropertyScopeGlobal, 0};
constexpr ad::AudioObjectPropertyAddress kPulseBluezSource{ad::kAudioDevicePropertyDataSource,
                                                 ad::kAudioObjectPropertyScopeOutput, 0};
constexpr ad::AudioObjectPropertyAddress kPulseBluezStreams{ad::kAudioDevicePropertyStreams,
                                                  ad::kAudioObjectPropertyScopeOutput, 0};

// Listener calls land here, as on a main queue.
struct Inbox {
    std::mutex mutex;
    std::deque<std::function<void()>> calls;
    ad::Deliver deliver() {
        return [this](std::function<void()> fn) {
            std::lock_guard lock(mutex);
            calls.push_back(std::move(fn));
        };
    }
    std::size_t drain() {
        std::deque<std::function<void()>> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(calls);
        }
        for (auto& fn : taken) fn();
        return taken.size();
    }
};

class PulseBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = zov::testpeers::PulseServer::start();
        if (!server) GTEST_SKIP() << "pulseaudio is not installed";
        ::setenv("PULSE_SERVER", server->address().c_str(), 1);
        ASSERT_GE(server->loadSinkModule("speaker", "Speakers"), 0);
        btModule = server->loadSinkModule("headset", "CarKit", "AA:BB:CC:DD:EE:0F");
        ASSERT_GE(btModule, 0);
        ASSERT_EQ(server->pactl({"set-default-sink", "speaker"}), 0);
        hw = ad::PulseAudioHardware::connect(inbox.deliver());
        ASSERT_TRUE(hw);
    }

    ad::AudioObjectID idNamed(const std::string& wanted) {
        for (auto id : hw->readIDs(ad::kAudioObjectSystemObject, kPulseBluezDevices).value_or(std::vector<ad::AudioObjectID>{})) {
            if (hw->readString(id, kName) == wanted) return id;
        }
        return 0;
    }

    std::unique_ptr<zov::testpeers::PulseServer> server;
    int btModule = -1;
    Inbox inbox;
    std::unique_ptr<ad::PulseAudioHardware> hw;
};

// The socket lies directly under /tmp, however deep the temporary folder, and
// a folder name the module argument syntax would split or unescape is quoted.
TEST(PulsePeerTest, ListensInItsFolderUnderTmpWhateverItsName) {
    for (const char* stem : {"zov-pulse", "zov-pulse-a\\b'c\""}) {
        const auto server = zov::testpeers::PulseServer::start(stem);
        if (!server) GTEST_SKIP() << "pulseaudio is not installed";
        const std::string prefix = std::string("unix:/tmp/") + stem + "-";
        EXPECT_EQ(server->address().substr(0, prefix.size()), prefix);
        EXPECT_EQ(server->pactl({"info"}), 0) << stem;
    }
}

TEST(PulseConnectTest, NoServerGivesNoBackend) {
    ::setenv("PULSE_SERVER", "unix:/nonexistent/tonerail/native", 1);
    EXPECT_FALSE(ad::PulseAudioHardware::connect({}));
}

TEST_F(PulseBackendTest, SinksReadAsDevices) {
    const auto speaker = idNamed("Speakers");
    const auto headset = idNamed("CarKit");
    ASSERT_GT(speaker, ad::kAudioObjectSystemObject);
    ASSERT_GT(headset, ad::kAudioObjectSystemObject);
    EXPECT_NE(speaker, headset);

    EXPECT_EQ(hw->readUInt32(ad::kAudioObjectSystemObject, kPulseBluezDefault), speaker);
    EXPECT_EQ(hw->readUInt32(headset, kTransport), ad::kAudioDeviceTransportTypeBluetooth);
    EXPECT_EQ(hw->readString(headset, kUid), "AA-BB-CC-DD-EE-0F:output");
    EXPECT_NE(hw->readUInt32(speaker, kTransport), ad::kAudioDeviceTransportTypeBluetooth);
    EXPECT_EQ(hw->readString(speaker, kUid), "speaker");
    EXPECT_EQ(hw->propertyDataSize(headset, kPulseBluezStreams), 4u);
    EXPECT_FALSE(hw->hasProperty(speaker, kPulseBluezSource)) << "a null sink has no ports";
    EXPECT_FALSE(hw->readString(999, kName));
}

TEST_F(PulseBackendTest, DefaultChangesAreWrittenAndHeard) {
    const auto speaker = idNamed("Speakers");
    const auto headset = idNamed("CarKit");
    int heard = 0;
    ASSERT_TRUE(hw->addListener(ad::kAudioObjectSystemObject, kPulseBluezDefault, [&] { ++heard; }));

    EXPECT_TRUE(hw->writeUInt32(ad::kAudioObjectSystemObject, kPulseBluezDefault, headset));
    EXPECT_EQ(hw->readUInt32(ad::kAudioObjectSystemObject, kPulseBluezDefault), headset);
    EXPECT_TRUE(waitFor([&] { return (inbox.drain(), heard > 0); }));
    EXPECT_FALSE(hw->writeUInt32(ad::kAudioObjectSystemObject, kPulseBluezDefault, 999));

    heard = 0;
    ASSERT_EQ(server->pactl({"set-default-sink", "speaker"}), 0);
    EXPECT_TRUE(waitFor([&] { return (inbox.drain(), heard > 0); }));
    EXPECT_EQ(hw->readUInt32(ad::kAudioObjectSystemObject, kPulseBluezDefault), speaker);
}

TEST_F(PulseBackendTest, UnloadedSinkCannotBeReadAndKeepsItsIdWhenBack) {
    const auto headset = idNamed("CarKit");
    int listChanged = 0;
    ASSERT_TRUE(hw->addListener(ad::kAudioObjectSystemObject, kPulseBluezDevices, [&] { ++listChanged; }));
    ASSERT_EQ(server->pactl({"unload-module", std::to_string(btModule)}), 0);
    EXPECT_TRUE(waitFor([&] { return (inbox.drain(), listChanged > 0); }));
    EXPECT_FALSE(hw->hasProperty(headset, kTransport));
    EXPECT_FALSE(hw->readString(headset, kUid));

    ASSERT_GE(server->loadSinkModule("headset", "CarKit", "AA:BB:CC:DD:EE:0F"), 0);
    EXPECT_EQ(idNamed("CarKit"), headset);
}

TEST_F(PulseBackendTest, ClientsReadAsProcessesThatMayCaptureInput) {
    constexpr ad::AudioObjectPropertyAddress kProcesses{ad::kAudioHardwarePropertyProcessObjectList};
    constexpr ad::AudioObjectPropertyAddress kRunningInput{ad::kAudioProcessPropertyIsRunningInput};
    constexpr ad::AudioObjectPropertyAddress kBundle{ad::kAudioProcessPropertyBundleID};
    ASSERT_EQ(server->pactl({"load-module", "module-null-source", "source_name=mic"}), 0);
    // Recorders named by their application id: one from a microphone, one
    // from a sink's monitor (not input).
    using zov::testpeers::environmentWith;
    std::vector<pid_t> recorders;
    for (const auto& [id, args] :
         {std::pair<std::string, std::vector<std::string>>{"us.zoom.xos", {"--device=mic"}},
          {"org.example.Monitor", {"--device=speaker.monitor"}}}) {
        std::vector<std::string> cmd = {"/usr/bin/parec"};
        cmd.insert(cmd.end(), args.begin(), args.end());
        recorders.push_back(zov::testpeers::spawnProgram(
            cmd, environmentWith({{"PULSE_SERVER", server->address()}, {"PULSE_PROP_application.id", id}}),
            "/dev/null"));
    }
    auto read = [&] {
        std::map<std::string, std::uint32_t> running;
        const auto size = hw->propertyDataSize(ad::kAudioObjectSystemObject, kProcesses);
        const auto ids = hw->readIDs(ad::kAudioObjectSystemObject, kProcesses);
        if (!size || !ids || *size != ids->size() * sizeof(ad::AudioObjectID)) return running;
        for (auto id : *ids) {
            EXPECT_TRUE(hw->hasProperty(id, kBundle));
            auto bundle = hw->readString(id, kBundle);
            auto input = hw->readUInt32(id, kRunningInput);
            if (bundle && input) running[*bundle] = *input;
        }
        return running;
    };
    ASSERT_TRUE(waitFor([&] {
        auto r = read();
        return r.count("us.zoom.xos") && r.count("org.example.Monitor");
    })) << ::testing::PrintToString(read());
    auto processes = read();
    EXPECT_EQ(processes["us.zoom.xos"], 1u);
    EXPECT_EQ(processes["org.example.Monitor"], 0u);
    for (pid_t p : recorders) zov::testpeers::stopProgram(p);
    EXPECT_TRUE(waitFor([&] { return read().count("us.zoom.xos") == 0; }));
    EXPECT_FALSE(hw->hasProperty(idNamed("Speakers"), kRunningInput));
    EXPECT_FALSE(hw->readUInt32(12345, kRunningInput));
}

class BlueZBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        mock = zov::testpeers::MockBlueZ::start();
        if (!mock) GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed";
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", mock->address().c_str(), 1);
        ASSERT_TRUE(mock->addDevice("AA:BB:CC:DD:EE:0F", "CarKit", true));
        ASSERT_TRUE(mock->addDevice("11:22:33:44:55:66", "Stranger", false));
        bluez = ad::BlueZBluetooth::open();
        ASSERT_TRUE(bluez);
    }
    std::unique_ptr<zov::testpeers::MockBlueZ> mock;
    std::unique_ptr<ad::BlueZBluetooth> bluez;
};

TEST_F(BlueZBackendTest, FindsPairsAndConnects) {
    EXPECT_FALSE(bluez->deviceWithAddressString("00-00-00-00-00-01"));
    EXPECT_FALSE(bluez->deviceWithAddressString("not an address"));

    auto stranger = bluez->deviceWithAddressString("11-22-33-44-55-66");
    ASSERT_TRUE(stranger);
    EXPECT_FALSE(stranger->isPaired());

    auto kit = bluez->deviceWithAddressString("aa-bb-cc-dd-ee-0f");
    ASSERT_TRUE(kit);
    EXPECT_TRUE(kit->isPaired());
    EXPECT_FALSE(kit->isConnected());
    EXPECT_EQ(kit->openConnection(), 0);
    EXPECT_NE(kit->openConnection(), 0) << "the mock refuses a second connect";
}

// With a temporary folder as long as a deep checkout's, holding a space, both
// peers still come up: the bus's socket is abstract, the server's lies in a
// short folder directly under /tmp.
TEST(PeerSocketsTest, ALongTemporaryFolder) {
    const bool pulse = zov::testpeers::PulseServer::installed(), bus = zov::testpeers::MockBlueZ::installed();
    if (!pulse && !bus) GTEST_SKIP() << "neither pulseaudio nor dbus-daemon with python3-dbusmock is installed";
    zov::test_support::TempFolder base;
    const auto deep = base.path() / ("a deep " + std::string(120, 'd'));
    std::filesystem::create_directories(deep);
    const std::string saved = std::filesystem::temp_directory_path().string();
    ::setenv("TMPDIR", deep.c_str(), 1);
    if (pulse) {
        auto server = zov::testpeers::PulseServer::start();
        ASSERT_TRUE(server);
        EXPECT_EQ(server->address().rfind("unix:/tmp/zov-pulse-", 0), 0u) << server->address();
        EXPECT_EQ(server->pactl({"info"}), 0);
    }
    if (bus) {
        auto mock = zov::testpeers::MockBlueZ::start();
        ASSERT_TRUE(mock);
        EXPECT_TRUE(mock->addDevice("AA:BB:CC:DD:EE:0F", "CarKit", true));
    }
    ::setenv("TMPDIR", saved.c_str(), 1);
    EXPECT_TRUE(std::filesystem::is_empty(deep));
}

}  // namespace
