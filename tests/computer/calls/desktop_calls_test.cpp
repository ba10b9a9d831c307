#include "computer/calls/desktop_calls.hpp"
#include "computer/core/answer.hpp"
#include "platform/coreml/capabilities.hpp"
#include "platform/desktop/scenario.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

namespace zov::computer {
namespace {

using nlohmann::json;
namespace desk = platform::desktop;

json window(std::uint32_t number, int pid, const std::string& title, double w = 800, double h = 600) {
    return {{"kCGWindowNumber", number},
            {"kCGWindowOwnerPID", pid},
            {"kCGWindowName", title},
            {"kCGWindowLayer", 0},
            {"kCGWindowBounds", {{"X", 100}, {"Y", 50}, {"Width", w}, {"Height", h}}}};
}

struct FakeRecorder : CallRecording {
    struct Log {
        std::vector<std::string> calls;
        std::optional<std::string> startError, stopResult;
    };
    explicit FakeRecorder(std::shared_ptr<Log> log) : log(std::move(log)) {}
    void start(std::uint32_t w, const std::filesystem::path& to) override {
        log->calls.push_back("start " + std::to_string(w) + " " + to.string());
        if (log->startError) throw RecordingError(*log->startError);
    }
    std::optional<std::string> stop() override {
        log->calls.push_back("stop");
        return log->stopResult;
    }
    std::shared_ptr<Log> log;
};

class DesktopCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("zov-calls-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        desktop = desk::ScenarioDesktop::fromText(R"({
            "apps": [{"pid": 10, "name": "zoom.us", "bundle_id": "us.zoom.xos"},
                     {"pid": 11, "name": "Microsoft Teams", "bundle_id": "com.microsoft.teams2"}],
            "screens": [{"frame": [0, 0, 1440, 900]}],
            "call_windows": []})",
                                                  "test");
        desk::setShared(desktop);
        defaults = std::make_unique<platform::defaults::UserDefaults>("test", dir / "defaults.json");
        setAnswerSink([this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(json::parse(line));
        });
        DesktopCalls::Options o;
        o.clock = clock;
        o.measure = [](const std::string& s) { return 7.0 * static_cast<double>(s.size()); };
        o.defaults = defaults.get();
        o.makeRecorder = [this] { return std::make_unique<FakeRecorder>(recorderLog); };
        o.onMain = [](std::function<void()> w) { w(); };
        o.inBackground = [](std::function<void()> w) { w(); };
        calls = std::make_unique<DesktopCalls>(o);
    }
    void TearDown() override {
        calls.reset();
        setAnswerSink({});
        desk::setShared(nullptr);
        std::filesystem::remove_all(dir);
    }
    std::vector<json> events() {
        drainAnswers(std::chrono::seconds(5));
        std::lock_guard lock(mutex);
        auto out = lines;
        lines.clear();
        return out;
    }

    std::filesystem::path dir;
    std::shared_ptr<desk::ScenarioDesktop> desktop;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<platform::defaults::UserDefaults> defaults;
    std::shared_ptr<FakeRecorder::Log> recorderLog = std::make_shared<FakeRecorder::Log>();
    std::unique_ptr<DesktopCalls> calls;
    std::mutex mutex;
    std::vector<json> lines;
};

TEST_F(DesktopCallsTest, OneStartedWhileTheCallLastsThenOneEnded) {
    desktop->setCallWindows(json::array({window(7, 11, "Chat | Ann | Microsoft Teams"), window(5, 10, "Weekly sync, zoom meeting | Zoom")}));
    calls->watch();
    calls->watch();  // a second watch starts no second timer
    clock->advance(1.5 * 3);
    desktop->setCallWindows(json::array({window(5, 10, "Weekly sync, renamed zoom meeting")}));
    clock->advance(1.5);
    auto e = events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0], (json{{"event", "call"}, {"state", "started"}, {"app", "zoom_desktop"}, {"label", "Zoom"},
                          {"title", "Weekly sync, zoom meeting"}, {"window", 5}}));
    EXPECT_EQ(calls->current()->title, "Weekly sync, renamed zoom meeting");
    // The button sits on the window: 80 right, 3 below its top-left, above it.
    auto* panel = calls->button().panel();
    ASSERT_TRUE(panel && panel->isVisible());
    EXPECT_EQ(panel->frame(), (desk::Rect{180, 900 - 53 - 22, std::ceil(7.0 * 6) + 34, 22}));
    EXPECT_EQ(panel->orderedAbove(), 5u);
    EXPECT_EQ(panel->sharingType, desk::SharingType::none);

    desktop->setCallWindows(json::array());
    clock->advance(1.5);
    clock->advance(1.5);
    e = events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0], (json{{"event", "call"}, {"state", "ended"}, {"app", "zoom_desktop"}, {"label", "Zoom"}}));
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(DesktopCallsTest, FollowHidesTheButtonWhileTheWindowIsOffScreenOrItsAppHidden) {
    desktop->setCallWindows(json::array({window(5, 10, "Zoom Meeting")}));
    calls->watch();
    auto* panel = calls->button().panel();
    ASSERT_TRUE(panel->isVisible());
    auto moved = window(5, 10, "Zoom Meeting");
    moved["kCGWindowBounds"]["X"] = 300;
    desktop->setCallWindows(json::array({moved}));
    clock->advance(0.05);
    EXPECT_EQ(panel->frame().x, 380);
    desktop->setApplicationHidden(10, true);
    clock->advance(0.05);
    EXPECT_FALSE(panel->isVisible());
    desktop->setApplicationHidden(10, false);
    clock->advance(0.05);
    EXPECT_TRUE(panel->isVisible());
    moved["on_screen"] = false;
    desktop->setCallWindows(json::array({moved}));
    clock->advance(0.05);
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(DesktopCallsTest, PressAsksTheHostOnceAndFallsBackToIdleAfterTenSeconds) {
    calls->pressed();  // no call: nothing
    desktop->setCallWindows(json::array({window(5, 10, "Zoom Meeting")}));
    calls->watch();
    events();
    calls->pressed();
    calls->pressed();
    auto e = events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0], (json{{"event", "call_record"}, {"app", "zoom_desktop"}, {"label", "Zoom"}, {"title", ""},
                          {"window", 5}}));
    EXPECT_EQ(calls->button().state(), CallButton::State::starting());
    clock->advance(10);
    EXPECT_EQ(calls->button().state(), CallButton::State::idle());
    // The start request still works without a window: the button's is used.
    EXPECT_TRUE(calls->startRecording((dir / "call.mp4").string(), std::nullopt).ok);
    EXPECT_EQ(recorderLog->calls.front(), "start 5 " + (dir / "call.mp4").string());
    EXPECT_EQ(calls->button().view().label(), "0:00");
    clock->advance(65);
    EXPECT_EQ(calls->button().view().label(), "1:05");
    calls->pressed();  // a press while recording stops
    e = events();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0], (json{{"event", "call_recording"}, {"state", "started"}}));
    EXPECT_EQ(e[1], (json{{"event", "call_recording"}, {"state", "stopped"}, {"durationMs", 65000}}));
    EXPECT_EQ(calls->button().state(), CallButton::State::idle());
}

TEST_F(DesktopCallsTest, StartRequestsThatAreRefused) {
    struct Case {
        std::optional<platform::coreml::OperatingSystemVersion> os;
        std::string path;
        std::optional<std::uint32_t> window;
        std::optional<std::string> recorderError;
        std::string error;
    } cases[] = {
        {platform::coreml::OperatingSystemVersion{14, 6, 0}, "/tmp/x.mp4", 5, std::nullopt,
         "Recording a desktop call needs macOS 15 or later."},
        {std::nullopt, "/tmp/x.mp4", std::nullopt, std::nullopt, "The call window is gone."},
        {std::nullopt, "", 5, std::nullopt, "No destination for the call recording."},
        {std::nullopt, "/tmp/x.mp4", 5, "No such window.", "No such window."},
    };
    for (const auto& c : cases) {
        platform::coreml::ScopedCapabilities caps(c.os, std::nullopt);
        recorderLog->startError = c.recorderError;
        auto out = calls->startRecording(c.path, c.window);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.error, c.error);
        EXPECT_FALSE(calls->recording());
        EXPECT_EQ(calls->button().state(), CallButton::State::idle());
    }
    EXPECT_TRUE(events().empty());
}

TEST_F(DesktopCallsTest, SecondStartIsRefusedAndTheCallEndingStopsTheRecording) {
    desktop->setCallWindows(json::array({window(5, 10, "Zoom Meeting")}));
    calls->watch();
    ASSERT_TRUE(calls->startRecording((dir / "a.mp4").string(), 5).ok);
    auto second = calls->startRecording((dir / "b.mp4").string(), 5);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.error, "A call recording is already running.");
    EXPECT_EQ(recorderLog->calls.size(), 1u);
    recorderLog->stopResult = "The stream failed.";
    desktop->setCallWindows(json::array());
    clock->advance(1.5);
    auto e = events();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[2]["state"], "ended");
    EXPECT_EQ(e[3], (json{{"event", "call_recording"}, {"state", "failed"}, {"error", "The stream failed."}}));
    calls->stopRecording();  // nothing recorded: no event
    EXPECT_TRUE(events().empty());
}

TEST_F(DesktopCallsTest, ButtonOffsetsLabelsAndDrags) {
    auto& b = calls->button();
    struct Offset {
        const char* app;
        desk::Point offset;
    } offsets[] = {{"microsoft_teams_desktop", {84, 12}},
                   {"facetime", {76, 6}},
                   {"whatsapp_desktop", {76, 6}},
                   {"zoom_desktop", {80, 3}}};
    for (const auto& o : offsets) EXPECT_EQ(b.offsetFor(o.app), o.offset) << o.app;
    defaults->set("zov.callButton.slack_huddle", {{"x", "1"}, {"y", 2}});
    EXPECT_EQ(b.offsetFor("slack_huddle"), (desk::Point{80, 3}));

    struct Label {
        double seconds;
        const char* text;
    } labels[] = {{59.9, "0:59"}, {3599, "59:59"}, {3600, "1:00:00"}, {-5, "0:00"}, {36000, "10:00:00"}};
    for (const auto& l : labels) EXPECT_EQ(CallButtonView::elapsedLabel(l.seconds), l.text);

    b.window = 5;
    b.show("zoom_desktop", {100, 50, 800, 600});
    auto& v = b.view();
    int presses = 0;
    b.onPress = [&] { ++presses; };
    v.mouseDown({10, 10});
    v.mouseDragged({13, 10});
    v.mouseUp({13, 10});
    EXPECT_EQ(presses, 1);  // under 4 points: a click
    v.mouseDown({10, 10});
    v.mouseDragged({-200, 300});  // left and up past the window's corner
    v.mouseUp({-200, 300});
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(b.offsetFor("zoom_desktop"), (desk::Point{0, 0}));
    EXPECT_EQ(*defaults->object("zov.callButton.zoom_desktop"), (json{{"x", 0.0}, {"y", 0.0}}));
}

}  // namespace
}  // namespace zov::computer
