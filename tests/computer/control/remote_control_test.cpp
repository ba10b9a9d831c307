#include "computer/control/remote_control.hpp"
#include "platform/base/util.hpp"
#include "platform/desktop/scenario.hpp"

#include "platform/dispatch/queues.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zov::computer;
using nlohmann::json;
namespace desk = zov::platform::desktop;

namespace {

// Two applications: Notes (frontmost) with two windows, Mail in the background
// with a login form.
json remoteControlScenario() {
    return json::parse(R"({
      "self_pid": 1, "parent_pid": 2, "frontmost": 300, "user": {"idle": 100},
      "apps": [
        {"pid": 1, "name": "Zov Computer", "policy": "accessory"},
        {"pid": 300, "name": "Notes", "bundle_id": "com.apple.Notes",
         "windows": [
           {"id": "n1", "title": "Shopping", "frame": [0, 0, 800, 600], "window_number": 11},
           {"id": "n2", "title": "Ideas", "frame": [100, 100, 800, 600], "window_number": 12},
           {"id": "tiny", "title": "Tiny", "frame": [0, 0, 70, 50]},
           {"id": "min", "title": "Hidden", "frame": [0, 0, 500, 500], "minimized": true}]},
        {"pid": 400, "bundle_id": "com.example.mail",
         "windows": [
           {"id": "m1", "title": "Login", "frame": [200, 100, 1440, 900], "window_number": 21,
            "screenshot": [2880, 1800],
            "children": [
              {"id": "user", "role": "AXTextField", "title": "User", "value": "ann", "frame": [300, 200, 200, 30],
               "settable": ["AXFocused", "AXValue", "AXSelectedText"]},
              {"id": "pw", "role": "AXTextField", "subrole": "AXSecureTextField", "value": "hunter22",
               "frame": [300, 250, 200, 30], "settable": ["AXFocused", "AXValue"]},
              {"id": "go", "role": "AXButton", "title": "  ", "description": "Sign in", "frame": [300, 300, 100, 30],
               "actions": ["AXPress"], "on_press": [{"id": "status", "set": {"AXValue": "Signed in"}}]},
              {"id": "thin", "role": "AXButton", "title": "Thin", "frame": [300, 340, 1, 30],
               "children": [{"id": "inner", "role": "AXLink", "title": "Inner", "frame": [300, 380, 50, 20]}]},
              {"id": "off", "role": "AXButton", "title": "Off", "frame": [5000, 5000, 40, 40]},
              {"id": "dis", "role": "AXCheckBox", "title": "Remember", "enabled": false, "frame": [300, 420, 20, 20]},
              {"id": "status", "role": "AXStaticText", "value": "Please sign in"},
              {"id": "blank", "role": "AXStaticText", "value": "   "},
              {"id": "notes", "role": "AXTextArea", "value": "old text", "frame": [600, 200, 300, 200],
               "settable": ["AXFocused", "AXSelectedTextRange"]},
              {"id": "stale", "role": "AXButton", "title": "Stale", "frame": [600, 500, 80, 30], "detached": true}
            ]}]}
      ]})");
}

class RemoteControlTest : public ::testing::Test {
protected:
    void SetUp() override { load(remoteControlScenario()); }
    void TearDown() override { desk::setShared(nullptr); }

    void load(const json& doc) {
        desktop = std::make_shared<desk::ScenarioDesktop>(doc);
        desk::setShared(desktop);
        RemoteControl::resetSessions();
    }

    ComputerOutcome run(const std::string& action, json params = json::object()) {
        return RemoteControl::run(ComputerJob{action, ComputerParams(params)});
    }

    // Inspects Mail's login window, without a screenshot unless asked.
    json inspectMail(json extra = json::object()) {
        json p = {{"app", "mail"}, {"screenshot", false}};
        p.update(extra);
        auto o = run("control_inspect", p);
        EXPECT_TRUE(o.ok) << o.error.value_or("");
        return o.result;
    }

    int refOf(const json& result, const std::string& label) {
        for (auto& e : result["elements"])
            if (e["label"] == label) return e["ref"].get<int>();
        ADD_FAILURE() << "no element " << label;
        return -1;
    }

    std::shared_ptr<desk::ScenarioDesktop> desktop;
};

TEST_F(RemoteControlTest, TrustAndLockComeBeforeTheActionName) {
    desktop->setTrusted(false);
    for (const char* action : {"control_windows", "control_inspect", "no_such_action"}) {
        auto o = run(action);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, RemoteControl::accessibilityMessage);
        EXPECT_EQ(o.result, json::object());
    }
    json locked = remoteControlScenario();
    locked["screen_locked"] = true;
    load(locked);
    EXPECT_EQ(run("no_such_action").error,
              "The Mac's screen is locked, so its apps cannot be seen or used. It works again once the user unlocks it.");
    // A lock flag that is not a boolean counts as unlocked.
    locked.erase("screen_locked");
    locked["session"] = {{"CGSSessionScreenIsLocked", 1}};
    load(locked);
    EXPECT_EQ(run("no_such_action").error, "Unknown action");
}

TEST_F(RemoteControlTest, WindowListSkipsSmallMinimizedAndOwnWindows) {
    auto o = run("control_windows");
    ASSERT_TRUE(o.ok);
    json expected = json::parse(R"([
      {"app": "Notes", "pid": 300, "window": 0, "title": "Shopping", "width": 800, "height": 600, "in_use_by_user": false},
      {"app": "Notes", "pid": 300, "window": 1, "title": "Ideas", "width": 800, "height": 600, "in_use_by_user": false},
      {"app": "com.example.mail", "pid": 400, "window": 0, "title": "Login", "width": 1440, "height": 900,
       "in_use_by_user": false}])");
    EXPECT_EQ(o.result["windows"], expected);
    desktop->userBusy(5);
    EXPECT_TRUE(run("control_windows").result["windows"][0]["in_use_by_user"].get<bool>());
    // Listing switches enhanced accessibility on in every listed application.
    int sets = 0;
    for (auto& e : desktop->eventLog())
        if (e["type"] == "set" && e["attribute"] == "AXEnhancedUserInterface") ++sets;
    EXPECT_GE(sets, 2);
}

TEST_F(RemoteControlTest, WindowChoice) {
    struct Case {
        json params;
        std::string title;  // empty: no window
    };
    std::vector<Case> cases = {
        {{{"app", "NOTES"}}, "Shopping"},
        {{{"app", "example.mail"}}, "Login"},                        // bundle id part
        {{{"pid", 300}, {"app", "mail"}}, "Shopping"},               // pid wins
        {{{"app", "notes"}, {"title", "idea"}}, "Ideas"},
        {{{"app", "notes"}, {"title", "zzz"}, {"window", 1}}, "Ideas"},
        {{{"app", "notes"}, {"title", "zzz"}}, ""},                  // passed over
        {{{"app", "notes"}, {"window", 5}}, "Shopping"},
        {{{"app", "notes"}, {"window", -1}}, "Shopping"},
        {{{"pid", "300"}}, "Shopping"},
        {{{"pid", 1e30}}, ""},                                       // out of range: absent
        {json::object(), ""},
        {{{"app", "hidden"}}, ""},
    };
    for (auto& c : cases) {
        json p = c.params;
        p["screenshot"] = false;
        auto o = run("control_inspect", p);
        if (c.title.empty()) {
            EXPECT_EQ(o.error, "No matching window. Call control_windows to see what is open.") << p.dump();
        } else {
            ASSERT_TRUE(o.ok) << p.dump();
            EXPECT_EQ(o.result["title"], c.title) << p.dump();
        }
    }
}

TEST_F(RemoteControlTest, InspectionReportsElementsTextAndPasswordFields) {
    json r = inspectMail();
    EXPECT_EQ(r["app"], "com.example.mail");
    EXPECT_EQ(r["inspect_id"].get<std::string>().size(), 8u);
    EXPECT_FALSE(r.contains("screenshot_error"));
    EXPECT_FALSE(r.contains("image_base64"));
    auto& els = r["elements"];
    ASSERT_EQ(els.size(), 7u);  // user, pw, go, inner, dis, notes, stale (thin and off are not reported)
    EXPECT_EQ(els[0], json::parse(R"({"ref":0,"role":"TextField","label":"User","x":100,"y":100,"w":200,"h":30,"value":"ann"})"));
    EXPECT_EQ(els[1]["password_field"], true);
    EXPECT_FALSE(els[1].contains("value"));
    EXPECT_EQ(els[2]["label"], "Sign in");  // blank title falls through to the description
    EXPECT_EQ(els[3]["label"], "Inner");     // children of an unreported element are walked
    EXPECT_EQ(els[4]["disabled"], true);
    EXPECT_EQ(r["text"], "Please sign in");
    EXPECT_EQ(r.dump().find("hunter22"), std::string::npos);

    // Labels keep at most 120 characters, counted as characters, not bytes.
    std::string e120, e121;
    for (int i = 0; i < 120; ++i) e120 += "\xC3\xA9";
    e121 = e120 + "z";
    json doc = remoteControlScenario();
    auto& children = doc["apps"][2]["windows"][0]["children"];
    children[2]["description"] = e120;
    children[3]["children"][0]["title"] = e121;
    load(doc);
    json longer = inspectMail();
    EXPECT_EQ(longer["elements"][2]["label"], e120);
    EXPECT_EQ(longer["elements"][3]["label"], e120);
}

TEST_F(RemoteControlTest, InspectionLimits) {
    json doc = remoteControlScenario();
    json children = json::array();
    for (int i = 0; i < 450; ++i)
        children.push_back({{"role", "AXButton"}, {"title", "B" + std::to_string(i)}, {"frame", {210, 110, 20, 20}}});
    children.push_back({{"role", "AXStaticText"}, {"value", std::string(5000, 'x')}});
    doc["apps"][2]["windows"][0]["children"] = children;
    json first = doc["apps"][2]["windows"][0];
    first["children"] = json::array({{{"role", "AXStaticText"}, {"value", std::string(5000, 'y')}},
                                     {{"role", "AXStaticText"}, {"value", "more"}}});
    first["title"] = "Long";
    first["window_number"] = 22;
    doc["apps"][2]["windows"].push_back(first);
    load(doc);
    struct Case {
        json limit;
        std::size_t expected;
    };
    for (auto& c : std::vector<Case>{{5, 20}, {1000, 400}, {"50", 50}, {nullptr, 200}}) {
        json p = {{"app", "mail"}, {"screenshot", false}};
        if (!c.limit.is_null()) p["max_elements"] = c.limit;
        auto o = run("control_inspect", p);
        EXPECT_EQ(o.result["elements"].size(), c.expected) << c.limit;
        // The element list filled up before the static text was reached.
        EXPECT_EQ(o.result["text"], "");
    }
    auto o = run("control_inspect", {{"app", "mail"}, {"title", "long"}, {"screenshot", false}});
    EXPECT_EQ(o.result["text"].get<std::string>(), std::string(4000, 'y'));
}

TEST_F(RemoteControlTest, ScreenshotScalesCoordinates) {
    auto o = run("control_inspect", {{"app", "mail"}});
    ASSERT_TRUE(o.ok);
    auto& r = o.result;
    EXPECT_EQ(r["image_width"], 1400);
    EXPECT_EQ(r["image_height"], 875);
    auto jpeg = zov::base64Decode(r["image_base64"].get<std::string>());
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(static_cast<unsigned char>((*jpeg)[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>((*jpeg)[1]), 0xD8);
    // 100 points from the left edge at 1400/1440 pixels per point.
    EXPECT_EQ(r["elements"][0]["x"], 97);

    json noCapture = remoteControlScenario();
    noCapture["screen_capture"] = false;
    load(noCapture);
    auto n = run("control_inspect", {{"app", "mail"}});
    EXPECT_EQ(n.result["screenshot_error"],
              "Window screenshot unavailable (Screen Recording permission, or the window is off screen)");
    EXPECT_EQ(n.result["elements"][0]["x"], 100);
    // A window without a number cannot be captured either.
    auto notes = run("control_inspect", {{"app", "notes"}, {"title", "shop"}});
    EXPECT_EQ(run("control_inspect", {{"app", "notes"}}).result["screenshot_error"].is_string(), true);
    (void)notes;
}

TEST_F(RemoteControlTest, SessionsExpireOnlyWhenALaterInspectionPrunes) {
    std::string old = inspectMail()["inspect_id"];
    desktop->sleep(901);
    EXPECT_TRUE(RemoteControl::session(old));
    inspectMail();
    EXPECT_FALSE(RemoteControl::session(old));
    EXPECT_EQ(run("control_act", {{"inspect_id", old}, {"op", "press"}}).error,
              "Unknown or expired inspect_id. Call control_inspect again.");
}

TEST_F(RemoteControlTest, SecretTarget) {
    json r = inspectMail();
    std::string id = r["inspect_id"];
    int pw = refOf(r, "");
    ASSERT_EQ(r["elements"][pw]["password_field"], true);
    auto ok = run("control_secret_target", {{"inspect_id", id}, {"ref", pw}});
    EXPECT_EQ(ok.result, (json{{"app", "com.example.mail"}, {"bundle_id", "com.example.mail"}}));
    EXPECT_EQ(run("control_secret_target", {{"inspect_id", id}, {"ref", -1}}).error,
              "fill_secret needs the ref of a password field from this inspect");
    EXPECT_EQ(run("control_secret_target", {{"inspect_id", id}, {"ref", 0}}).error,
              "That is not a password field. fill_secret only fills password fields.");
    EXPECT_EQ(run("control_secret_target", {{"inspect_id", "nope"}}).error,
              "Unknown or expired inspect_id. Call control_inspect again.");
}

TEST_F(RemoteControlTest, ParseKey) {
    using K = std::optional<std::pair<std::uint16_t, std::uint64_t>>;
    struct Case {
        const char* text;
        K expected;
    };
    std::vector<Case> cases = {
        {"cmd+l", K{{37, desk::kFlagCommand}}},
        {"COMMAND+SHIFT+T", K{{17, desk::kFlagCommand | desk::kFlagShift}}},
        {"Enter", K{{36, 0}}},
        {"ctrl+alt+delete", K{{51, desk::kFlagControl | desk::kFlagOption}}},
        {"a+b", K{{11, 0}}},
        {"cmd++l", K{{37, desk::kFlagCommand}}},
        {"cmd", std::nullopt},
        {"f5", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(RemoteControl::parseKey(c.text), c.expected) << c.text;
}

TEST_F(RemoteControlTest, WaitForUserPauseUsesTheDesktopClock) {
    EXPECT_TRUE(RemoteControl::waitForUserPause(1.2, 10));
    double start = desktop->now();
    desktop->userBusy(1000);
    EXPECT_FALSE(RemoteControl::waitForUserPause(1.2, 10));
    double waited = desktop->now() - start;
    EXPECT_GT(waited, 10);
    EXPECT_LT(waited, 10.5);
}

TEST_F(RemoteControlTest, TextIsTypedOneCharacterAtATime) {
    ASSERT_TRUE(RemoteControl::postText(400, "a\r\n👍🏽", false));
    std::vector<json> downs;
    for (auto& e : desktop->eventLog())
        if (e["type"] == "key" && e["down"] == true) downs.push_back(e);
    ASSERT_EQ(downs.size(), 3u);
    EXPECT_EQ(downs[1]["code"], 36);
    EXPECT_EQ(downs[1]["text"], "\r\n");
    EXPECT_EQ(downs[2]["code"], 0);
    EXPECT_EQ(downs[2]["text"], "👍🏽");

    // A user who starts typing is noticed at the next multiple of eight characters.
    load(remoteControlScenario());
    json doc = remoteControlScenario();
    doc["user"] = {{"idle", 100}, {"busy", {{0.05, 1000}}}};
    load(doc);
    EXPECT_FALSE(RemoteControl::postText(400, "abcdefghijklmnop", true));
    int typed = 0;
    for (auto& e : desktop->eventLog())
        if (e["type"] == "key" && e["down"] == true) ++typed;
    EXPECT_EQ(typed, 8);
}

TEST_F(RemoteControlTest, AClickThatStealsTheFocusGivesItBack) {
    json doc = remoteControlScenario();
    doc["apps"][2]["activates_on_click"] = true;
    load(doc);
    RemoteControl::guardedClick(400, {300, 300}, 1);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (desktop->frontmostApplication()->pid != 300 && std::chrono::steady_clock::now() < until) {
        zov::platform::dispatch::MainQueue::shared().poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(desktop->frontmostApplication()->pid, 300);
    // Clicking the frontmost application itself leaves the focus alone.
    RemoteControl::guardedClick(300, {10, 10}, 1);
    zov::platform::dispatch::MainQueue::shared().poll();
    int activations = 0;
    for (auto& e : desktop->eventLog()) activations += e["type"] == "activate";
    EXPECT_EQ(activations, 1);
}

TEST_F(RemoteControlTest, DoubleClickPostsTwoPairs) {
    RemoteControl::guardedClick(400, {10, 10}, 2);
    std::vector<std::int64_t> states;
    for (auto& e : desktop->eventLog())
        if (e["type"] == "mouse") states.push_back(e["click_state"]);
    EXPECT_EQ(states, (std::vector<std::int64_t>{1, 1, 2, 2}));
}

}  // namespace
