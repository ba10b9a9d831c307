// The real zov-computer binary over pipes, against a scenario desktop.
#include "platform/base/util.hpp"
#include "tests/computer/computer_process.hpp"
#include "tests/computer/support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using zov::computer::test_support::Computer;
using zov::computer::test_support::makePdf;

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zov-e2e-" + zov::uuidString());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string scenario(const json& doc) {
        auto p = dir / ("scenario-" + std::to_string(++files) + ".json");
        std::ofstream(p) << doc.dump();
        return p.string();
    }
    json desktop() {
        return json::parse(R"({
          "self_pid": 1, "frontmost": 300, "user": {"idle": 100},
          "event_log": ")" + (dir / "events.jsonl").string() + R"(",
          "apps": [
            {"pid": 300, "name": "Finder", "windows": [{"title": "Home", "frame": [0, 0, 900, 600], "window_number": 3}]},
            {"pid": 400, "name": "Safari", "bundle_id": "com.apple.Safari", "focused": "search",
             "windows": [{"title": "Start Page", "frame": [0, 25, 1440, 875], "window_number": 7,
               "screenshot": [2880, 1750],
               "children": [
                 {"id": "search", "role": "AXTextField", "title": "Search", "value": "old", "frame": [100, 60, 400, 24],
                  "settable": ["AXFocused", "AXSelectedTextRange"]},
                 {"id": "pw", "role": "AXTextField", "subrole": "AXSecureTextField", "title": "Password",
                  "frame": [100, 100, 200, 24], "settable": ["AXFocused", "AXValue"]},
                 {"id": "go", "role": "AXButton", "title": "Go", "frame": [520, 60, 40, 24], "actions": ["AXPress"],
                  "on_press": [{"id": "heading", "set": {"AXValue": "Results"}}]},
                 {"id": "heading", "role": "AXStaticText", "value": "Favourites"}]}]}]})");
    }
    std::vector<std::pair<std::string, std::string>> env(const json& doc) {
        return {{"ZOV_DESKTOP_SCENARIO", scenario(doc)}, {"ZOV_SPEECH_OUTPUT", "hold"}};
    }
    fs::path dir;
    int files = 0;
};

TEST_F(EndToEnd, SkippedLinesUnknownActionsAndEndOfInput) {
    Computer c(env(desktop()));
    for (const char* line : {"{}", "[]", R"({"id":1,"action":5})", R"({"action":"calls_watch"})", "garbage", ""})
        c.send(std::string(line));
    c.send(R"({"id":null,"action":"speak_stop"})");
    json first = c.next();
    EXPECT_EQ(first, (json{{"id", nullptr}, {"ok", true}, {"result", json::object()}, {"error", nullptr}}));
    EXPECT_EQ(c.call("make_coffee")["error"], "Unknown action");
    EXPECT_EQ(c.call("messages_")["error"].get<std::string>().rfind("Zov can't read Messages yet.", 0), 0u);
    EXPECT_EQ(c.call("ask_local", {{"prompt", "hi"}}),
              (json{{"id", 1003}, {"ok", true}, {"result", json::object()}, {"error", nullptr}}));
    EXPECT_TRUE(c.call("system_dictation_tidied", {{"request", "nobody"}, {"text", "x"}})["ok"]);
    EXPECT_TRUE(c.call("system_dictation_start", {{"mode", "keys"}, {"keyCode", -5}})["ok"]);
    EXPECT_TRUE(c.call("bubble_show", {{"shape", "round"}})["ok"]);
    EXPECT_TRUE(c.call("dictate_stop")["ok"]);
    EXPECT_TRUE(c.call("dictate_start")["ok"]);
    // The stop while idle is reported as an event.
    bool stoppedEvent = false;
    for (auto& l : c.pending()) stoppedEvent |= l == json{{"event", "dictation"}, {"final", false}, {"stopped", true}};
    EXPECT_TRUE(stoppedEvent);
    // No speech recogniser on this platform: the start is answered, then refused.
    json refusal = c.next();
    EXPECT_EQ(refusal, (json{{"event", "dictation"}, {"final", false}, {"stopped", true},
                             {"error", "Speech recognition isn't available right now."}}));
    // A request in flight when input ends still gets its reply.
    c.send(json{{"id", "last"}, {"action", "control_windows"}});
    EXPECT_EQ(c.closeAndWait(), 0);
    EXPECT_EQ(c.replyTo("last")["ok"], true);
}

TEST_F(EndToEnd, TwoSpeaksThenStopGiveThreeReplies) {
    Computer c(env(desktop()));
    c.send(json{{"id", "a"}, {"action", "speak"}, {"params", {{"text", "first"}}}});
    c.send(json{{"id", "b"}, {"action", "speak"}, {"params", {{"text", "second"}}}});
    c.send(json{{"id", "blank"}, {"action", "speak"}, {"params", {{"text", " \n"}}}});
    EXPECT_EQ(c.next()["id"], "blank");  // nothing to say: answered at once, before the stop
    c.send(json{{"id", "stop"}, {"action", "speak_stop"}});
    std::set<std::string> ids;
    for (int i = 0; i < 3; ++i) ids.insert(c.next()["id"].get<std::string>());
    EXPECT_EQ(ids, (std::set<std::string>{"a", "b", "stop"}));
    EXPECT_EQ(c.closeAndWait(), 0);
}

TEST_F(EndToEnd, ComputerControl) {
    Computer c(env(desktop()));
    json windows = c.call("control_windows")["result"]["windows"];
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[1]["app"], "Safari");

    json inspect = c.call("control_inspect", {{"app", "SAF"}, {"max_elements", 1e30}});
    ASSERT_EQ(inspect["ok"], true) << inspect.dump();
    json r = inspect["result"];
    EXPECT_EQ(r["image_width"], 1400);
    EXPECT_EQ(r["image_height"], 851);
    auto jpeg = zov::base64Decode(r["image_base64"].get<std::string>());
    ASSERT_TRUE(jpeg && jpeg->size() > 100);
    EXPECT_EQ(jpeg->substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(r["elements"].size(), 3u);
    EXPECT_EQ(r["text"], "Favourites");
    std::string id = r["inspect_id"];
    EXPECT_EQ(r["elements"][1]["password_field"], true);

    json pressed = c.call("control_act", {{"inspect_id", id}, {"op", "press"}, {"ref", 2}, {"screenshot", false}});
    EXPECT_EQ(pressed["result"]["note"], "press done");
    EXPECT_EQ(pressed["result"]["text"], "Results");

    json typed = c.call("control_act", {{"inspect_id", id}, {"op", "set_value"}, {"ref", 0}, {"text", "zov"},
                                        {"screenshot", false}});
    ASSERT_EQ(typed["ok"], true) << typed.dump();
    EXPECT_EQ(typed["result"]["elements"][0]["value"], "zov");
    json more = c.call("control_act", {{"inspect_id", id}, {"op", "type"}, {"ref", 0}, {"text", " rocks"},
                                       {"screenshot", false}});
    EXPECT_EQ(more["result"]["note"], "type done");
    EXPECT_EQ(more["result"]["elements"][0]["value"], "zov rocks");

    EXPECT_EQ(c.call("control_act", {{"inspect_id", id}, {"op", "key"}, {"key", "cmd+l"}})["result"]["note"], "key done");
    EXPECT_EQ(c.call("control_act", {{"inspect_id", id}, {"op", "scroll"}, {"dy", -1e300}})["result"]["note"],
              "scroll done");
    EXPECT_EQ(c.call("control_act", {{"inspect_id", id}, {"op", "click"}, {"x", 10}, {"y", 10}})["result"]["note"],
              "click done");
    EXPECT_EQ(c.call("control_act", {{"inspect_id", id}, {"op", "double_click"}, {"ref", 2}})["result"]["note"],
              "double_click done");
    EXPECT_EQ(c.call("control_act", {{"inspect_id", id}, {"op", "focus"}, {"ref", 0}})["result"]["note"], "focus done");
    EXPECT_EQ(c.call("control_act", {{"inspect_id", id}, {"op", "type"}, {"ref", 1}, {"text", "x"}})["error"],
              "That is a password field. Text you type never goes into one: use op fill_secret with a Mac login's "
              "vault_id.");
    json secret = c.call("control_secret_target", {{"inspect_id", id}, {"ref", 1}});
    EXPECT_EQ(secret["result"], (json{{"app", "Safari"}, {"bundle_id", "com.apple.Safari"}}));
    json filled = c.call("control_act", {{"inspect_id", id}, {"op", "fill_secret"}, {"ref", 1},
                                         {"secret", "correct horse"}, {"screenshot", false}});
    EXPECT_EQ(filled["result"]["note"], "fill_secret done");
    EXPECT_EQ(filled.dump().find("correct horse"), std::string::npos);
    EXPECT_EQ(c.call("control_act", {{"inspect_id", "feedbeef"}, {"op", "press"}})["error"],
              "Unknown or expired inspect_id. Call control_inspect again.");
    EXPECT_EQ(c.closeAndWait(), 0);

    std::string events = zov::readFile(dir / "events.jsonl");
    EXPECT_EQ(events.find("correct horse"), std::string::npos);
    EXPECT_NE(events.find(R"("type":"scroll")"), std::string::npos);
}

TEST_F(EndToEnd, UntrustedAndLockedMachines) {
    json untrusted = desktop();
    untrusted["trusted"] = false;
    Computer a(env(untrusted));
    EXPECT_EQ(a.call("control_windows")["error"],
              "Accessibility permission is not granted to Zov. Open System Settings → Privacy & Security → "
              "Accessibility and enable it.");
    json locked = desktop();
    locked["screen_locked"] = true;
    Computer b(env(locked));
    EXPECT_EQ(b.call("anything_else")["error"],
              "The Mac's screen is locked, so its apps cannot be seen or used. It works again once the user unlocks it.");
}

TEST_F(EndToEnd, DescribeFiles) {
    auto png = dir / "Screen Shot wifi.png";
    std::string cmd = "convert -size 800x500 xc:white -font DejaVu-Sans -fill black -pointsize 56 -annotate +120+260 "
                      "'Wi-Fi Settings' -pointsize 22 -annotate +40+50 '9:41' '" + png.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "ImageMagick is needed for this fixture";
    json doc = desktop();
    doc["displays"] = {{{"bounds", {0, 0, 400, 250}}, {"pixels", {800, 500}}}};
    Computer c(env(doc));
    json r = c.call("describe_file", {{"path", png.string()}, {"seen_in", "Settings"}})["result"];
    std::string text = r["text"];
    EXPECT_EQ(text.rfind("Prominent text (largest and nearest where the person was looking, first):\nWi-Fi Settings", 0),
              0u) << text;
    EXPECT_NE(text.find("Other text:\n9:41"), std::string::npos) << text;
    EXPECT_FALSE(r.contains("name"));  // no on-device model here
    EXPECT_EQ(r["labels"], json::array());

    // A PDF with three pages: the first two are read.
    auto pdf = dir / "doc.pdf";
    std::ofstream(pdf, std::ios::binary) << makePdf({"Quarterly report", "Revenue grew", "Appendix"});
    json p = c.call("describe_file", {{"path", pdf.string()}})["result"];
    std::string pt = p["text"];
    EXPECT_NE(pt.find("Quarterly report"), std::string::npos) << pt;
    EXPECT_NE(pt.find("Revenue grew"), std::string::npos) << pt;
    EXPECT_EQ(pt.find("Appendix"), std::string::npos) << pt;
    EXPECT_EQ(p["window"], "");
    auto txt = dir / "note.md";
    std::ofstream(txt) << "# Groceries\nmilk";
    json t = c.call("describe_file", {{"path", txt.string()}, {"cursor_x", 1}, {"cursor_y", 2}})["result"];
    EXPECT_EQ(t, (json{{"text", "# Groceries\nmilk"}, {"labels", json::array()}, {"window", ""}}));
}

}  // namespace
