// zov-computer over pipes: the call watcher and recording requests.
#include "tests/computer/computer_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zov::computer {
namespace {

using nlohmann::json;
using test_support::Computer;

class CallsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("zov-calls-e2e-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir / "home");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::vector<std::pair<std::string, std::string>> env(const json& scenario,
                                                         std::vector<std::pair<std::string, std::string>> more = {}) {
        auto path = dir / "scenario.json";
        std::ofstream(path) << scenario.dump();
        more.push_back({"ZOV_DESKTOP_SCENARIO", path.string()});
        more.push_back({"HOME", (dir / "home").string()});
        more.push_back({"ZOV_PANEL_LOG", (dir / "panels.jsonl").string()});
        return more;
    }
    static json apps() {
        return json::array({{{"pid", 10}, {"name", "zoom.us"}, {"bundle_id", "us.zoom.xos"}},
                            {{"pid", 11}, {"name", "Microsoft Teams"}, {"bundle_id", "com.microsoft.teams2"}}});
    }
    static json window(std::uint32_t number, int pid, const std::string& title) {
        return {{"kCGWindowNumber", number},
                {"kCGWindowOwnerPID", pid},
                {"kCGWindowName", title},
                {"kCGWindowLayer", 0},
                {"kCGWindowBounds", {{"X", 100}, {"Y", 50}, {"Width", 800}, {"Height", 600}}}};
    }
    std::filesystem::path dir;
};

TEST_F(CallsEndToEnd, AZoomCallStartsAndEndsOnceBesideATeamsChat) {
    auto zoom = window(42, 10, "Weekly sync, zoom meeting | Zoom");
    zoom["shown"] = {1, 4};
    json scenario = {{"apps", apps()},
                     {"screens", json::array({{{"frame", {0, 0, 1440, 900}}}})},
                     {"call_windows", json::array({window(7, 11, "Chat | Ann | Microsoft Teams"), zoom})}};
    Computer c(env(scenario));
    EXPECT_EQ(c.call("calls_watch")["ok"], true);
    EXPECT_EQ(c.call("calls_watch")["ok"], true);
    json started = c.next();
    EXPECT_EQ(started, (json{{"event", "call"}, {"state", "started"}, {"app", "zoom_desktop"}, {"label", "Zoom"},
                             {"title", "Weekly sync, zoom meeting"}, {"window", 42}}));
    json ended = c.next();
    EXPECT_EQ(ended, (json{{"event", "call"}, {"state", "ended"}, {"app", "zoom_desktop"}, {"label", "Zoom"}}));
    // The button followed the window and was ordered above it, then out.
    std::ifstream log(dir / "panels.jsonl");
    std::string line;
    bool ordered = false, hidden = false;
    while (std::getline(log, line)) {
        auto e = json::parse(line);
        if (e["panel"] != "callButton") continue;
        if (e["kind"] == "order" && e["above"] == 42) ordered = true;
        if (e["kind"] == "hide") hidden = true;
    }
    EXPECT_TRUE(ordered);
    EXPECT_TRUE(hidden);
}

TEST_F(CallsEndToEnd, RecordingRequestsThatAreRefused) {
    json scenario = {{"apps", apps()}, {"call_windows", json::array({window(42, 10, "Zoom Meeting")})}};
    {
        Computer c(env(scenario));
        auto r = c.call("call_record_start", {{"window", 99}, {"path", (dir / "call.mp4").string()}});
        EXPECT_EQ(r["ok"], false);
        EXPECT_EQ(r["error"],
                  "The call window isn't available to record. Check Screen Recording for Zov in System Settings \u203a "
                  "Privacy & Security.");
        r = c.call("call_record_start", {{"window", 42}});
        EXPECT_EQ(r["error"], "No destination for the call recording.");
        EXPECT_EQ(c.call("call_record_stop")["ok"], true);
    }
    Computer old(env(scenario, {{"ZOV_COREML_OS_VERSION", "14.6"}}));
    auto r = old.call("call_record_start", {{"window", 42}, {"path", (dir / "call.mp4").string()}});
    EXPECT_EQ(r["error"], "Recording a desktop call needs macOS 15 or later.");
    EXPECT_FALSE(std::filesystem::exists(dir / "call.mp4"));
}

}  // namespace
}  // namespace zov::computer
