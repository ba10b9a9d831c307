// zov-computer over pipes: the camera bubble's actions, events and defaults.
#include "tests/computer/computer_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zov::computer {
namespace {

using nlohmann::json;
using test_support::Computer;
namespace fs = std::filesystem;

class BubbleEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zov-bubble-e2e-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir / "home" / "Library" / "Preferences");
        std::ofstream(dir / "scenario.json")
            << json{{"screens", json::array({{{"frame", {0, 0, 1440, 900}}, {"visible", {0, 0, 1440, 875}}}})},
                    {"mouse", {700, 500}}}
                   .dump();
    }
    void TearDown() override { fs::remove_all(dir); }
    std::vector<std::pair<std::string, std::string>> env() {
        return {{"ZOV_DESKTOP_SCENARIO", (dir / "scenario.json").string()},
                {"HOME", (dir / "home").string()},
                {"ZOV_PANEL_LOG", (dir / "panels.jsonl").string()}};
    }
    void store(const json& values) {
        std::ofstream(dir / "home" / "Library" / "Preferences" / "company.halvern.zov.computer.json") << values.dump();
    }
    // The geometry events written before the reply to one "bubble_show".
    std::vector<json> show(Computer& c, const json& params = nullptr) {
        auto reply = c.call("bubble_show", params);
        EXPECT_EQ(reply, (json{{"id", reply["id"]}, {"ok", true}, {"result", json::object()}, {"error", nullptr}}));
        auto out = c.pending();
        c.pending().clear();
        return out;
    }
    fs::path dir;
};

TEST_F(BubbleEndToEnd, ShowReportsOneGeometryEventBeforeTheReply) {
    Computer c(env());
    auto events = show(c);
    ASSERT_EQ(events.size(), 1u);
    const json& g = events[0];
    EXPECT_EQ(g["event"], "bubble");
    EXPECT_EQ(g["action"], "geometry");
    EXPECT_EQ(g["h"], 200);
    EXPECT_EQ(g["screenW"], 1440);
    EXPECT_EQ(g["screenH"], 900);
    // Centred at the top of the screen under the pointer, 14 points below the menu bar.
    EXPECT_EQ(g["y"], 25 + 14);
    // Centred when placed; the clock's text then widens the panel to the right.
    EXPECT_NEAR(g["x"].get<double>() + g["w"].get<double>() / 2, 720, 40);
    EXPECT_EQ(c.call("bubble_paused", {{"paused", true}})["ok"], true);
    EXPECT_EQ(c.call("bubble_hide")["ok"], true);
    EXPECT_EQ(c.call("bubble_whatever")["ok"], true);  // hides again: still ok
    EXPECT_TRUE(c.pending().empty());
    std::ifstream log(dir / "panels.jsonl");
    std::string line, last;
    while (std::getline(log, line))
        if (json::parse(line)["panel"] == "cameraBubble") last = json::parse(line)["kind"];
    EXPECT_EQ(last, "hide");
}

TEST_F(BubbleEndToEnd, StoredWidthShapeAndOriginWin) {
    store({{"ZovBubble.width", 320}, {"ZovBubble.shape", "portrait"}, {"ZovBubble.origin", {100, 200}}});
    {
        Computer c(env());
        auto events = show(c, {{"width", 200}, {"shape", "square"}});
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["h"], 506);  // 320 x 1.58
        EXPECT_EQ(events[0]["x"], 130);
        EXPECT_EQ(events[0]["y"], 900 - (200 + 84 + 506));
    }
    // An origin on no screen any more: the top of the screen under the pointer.
    store({{"ZovBubble.origin", {5000, 5000}}, {"ZovBubble.width", "wide"}, {"ZovBubble.shape", "round"}});
    Computer c(env());
    auto events = show(c, {{"width", 100}, {"shape", "landscape"}});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["h"], 79);  // 140 wide at least, 9:16
    EXPECT_EQ(events[0]["y"], 39);
}

}  // namespace
}  // namespace zov::computer
