#include "computer/control/remote_control.hpp"
#include "platform/desktop/scenario.hpp"

#include <gtest/gtest.h>

using namespace zov::computer;
using nlohmann::json;
namespace desk = zov::platform::desktop;

namespace {

json scenario() {
    return json::parse(R"({
      "self_pid": 1, "frontmost": 300, "user": {"idle": 100},
      "apps": [
        {"pid": 300, "name": "Notes", "windows": [{"title": "Note", "frame": [0, 0, 400, 300], "window_number": 9}]},
        {"pid": 400, "name": "Mail", "focused": "user",
         "windows": [
           {"id": "m1", "title": "Login", "frame": [200, 100, 800, 600], "window_number": 21,
            "children": [
              {"id": "user", "role": "AXTextField", "title": "User", "value": "ann", "frame": [300, 200, 200, 30],
               "settable": ["AXFocused", "AXValue", "AXSelectedText"]},
              {"id": "pw", "role": "AXTextField", "subrole": "AXSecureTextField", "title": "Password",
               "frame": [300, 250, 200, 30], "settable": ["AXFocused", "AXValue"],
               "attributes": {"AXNumberOfCharacters": 8}},
              {"id": "go", "role": "AXButton", "title": "Sign in", "frame": [300, 300, 100, 30],
               "actions": ["AXPress"], "on_press": [{"id": "status", "set": {"AXValue": "Signed in"}}]},
              {"id": "status", "role": "AXStaticText", "value": "Please sign in"},
              {"id": "notes", "role": "AXTextArea", "title": "Notes", "value": "old text", "frame": [600, 200, 300, 200],
               "settable": ["AXFocused", "AXSelectedTextRange"]},
              {"id": "plain", "role": "AXButton", "title": "Plain", "frame": [300, 450, 80, 30]},
              {"id": "stale", "role": "AXButton", "title": "Stale", "frame": [600, 500, 80, 30], "detached": true},
              {"id": "reveal", "role": "AXTextField", "title": "Shown password", "frame": [300, 600, 200, 30],
               "value": "s3cret-value"}
            ]}]}
      ]})");
}

class ActTest : public ::testing::Test {
protected:
    void SetUp() override { load(scenario()); }
    void TearDown() override { desk::setShared(nullptr); }

    void load(const json& doc) {
        desktop = std::make_shared<desk::ScenarioDesktop>(doc);
        desk::setShared(desktop);
        RemoteControl::resetSessions();
        auto o = RemoteControl::run(
            ComputerJob{"control_inspect", ComputerParams(json{{"app", "mail"}, {"screenshot", false}})});
        ASSERT_TRUE(o.ok);
        inspection = o.result;
    }

    int ref(const std::string& label) {
        for (auto& e : inspection["elements"])
            if (e["label"] == label) return e["ref"];
        ADD_FAILURE() << label;
        return -1;
    }

    ComputerOutcome act(json params) {
        params["inspect_id"] = inspection["inspect_id"];
        params["screenshot"] = false;
        return RemoteControl::run(ComputerJob{"control_act", ComputerParams(params)});
    }

    json events(const std::string& type) {
        json out = json::array();
        for (auto& e : desktop->eventLog())
            if (e["type"] == type) out.push_back(e);
        return out;
    }

    std::shared_ptr<desk::ScenarioDesktop> desktop;
    json inspection;
};

TEST_F(ActTest, PressAnswersWithAFreshInspection) {
    auto o = act({{"op", "press"}, {"ref", ref("Sign in")}});
    ASSERT_TRUE(o.ok) << o.error.value_or("");
    EXPECT_EQ(o.result["note"], "press done");
    EXPECT_EQ(o.result["text"], "Signed in");
    EXPECT_NE(o.result["inspect_id"], inspection["inspect_id"]);
    // The earlier session still works.
    EXPECT_TRUE(act({{"op", "scroll"}}).ok);
    EXPECT_TRUE(events("mouse").empty());
}

TEST_F(ActTest, PressFallsBackToAClickOnlyWhereTheElementStillIs) {
    auto o = act({{"op", "press"}, {"ref", ref("Plain")}});
    ASSERT_TRUE(o.ok);
    auto mouse = events("mouse");
    ASSERT_EQ(mouse.size(), 2u);
    EXPECT_EQ(mouse[0]["x"], 340.0);
    EXPECT_EQ(mouse[0]["y"], 465.0);

    auto stale = act({{"op", "press"}, {"ref", ref("Stale")}});
    EXPECT_EQ(stale.error, "That element could not be pressed");
    EXPECT_EQ(events("mouse").size(), 2u);  // nothing clicked at its old centre

    desktop->remove("plain");
    EXPECT_EQ(act({{"op", "press"}, {"ref", ref("Plain")}}).error, "That element could not be pressed");
}

TEST_F(ActTest, ErrorsBeforeTheOp) {
    EXPECT_EQ(act({{"op", "scroll"}, {"ref", 99}}).error, "No element with that ref in this inspect");
    EXPECT_EQ(act({{"op", "dance"}, {"ref", 99}}).error, "No element with that ref in this inspect");
    EXPECT_EQ(act({{"op", "dance"}}).error,
              "op must be press, set_value, type, click, double_click, key, scroll, focus or fill_secret");
    EXPECT_EQ(act(json::object()).error,
              "op must be press, set_value, type, click, double_click, key, scroll, focus or fill_secret");
    struct Case {
        json params;
        const char* error;
    };
    std::vector<Case> cases = {
        {{{"op", "press"}}, "press needs a ref"},
        {{{"op", "type"}}, "type needs text"},
        {{{"op", "set_value"}, {"ref", 0}}, "set_value needs text"},
        {{{"op", "click"}}, "click needs a ref or x and y (pixels in the inspect screenshot)"},
        {{{"op", "double_click"}, {"x", 5}}, "double_click needs a ref or x and y (pixels in the inspect screenshot)"},
        {{{"op", "click"}, {"x", 900}, {"y", 10}}, "That point is outside the window"},
        {{{"op", "click"}, {"x", -1}, {"y", 10}}, "That point is outside the window"},
        {{{"op", "key"}}, "key needs a key like \"return\", \"tab\", \"escape\", \"cmd+l\""},
        {{{"op", "key"}, {"key", "f5"}}, "key needs a key like \"return\", \"tab\", \"escape\", \"cmd+l\""},
        {{{"op", "focus"}}, "focus needs a ref"},
        {{{"op", "fill_secret"}}, "fill_secret needs the ref of a password field"},
        {{{"op", "fill_secret"}, {"ref", 0}, {"secret", "x"}}, "That is not a password field. fill_secret only fills password fields."},
        {{{"op", "fill_secret"}, {"ref", 1}}, "Nothing was released to fill."},
        {{{"op", "type"}, {"ref", 1}, {"text", "abc"}},
         "That is a password field. Text you type never goes into one: use op fill_secret with a Mac login's vault_id."},
    };
    for (auto& c : cases) EXPECT_EQ(act(c.params).error, c.error) << c.params.dump();
}

TEST_F(ActTest, TheUserIsLeftAlone) {
    json doc = scenario();
    doc["frontmost"] = 400;
    doc["user"] = {{"idle", 0}, {"busy", {{0, 5}}}};
    load(doc);
    EXPECT_EQ(act({{"op", "scroll"}}).error,
              "The user is using Mail right now, so it was left alone. Try again when they have moved on, work in "
              "another window, or pass with_user if they asked you to work in it with them.");
    // With with_user it waits for 1.2 s of quiet, on the desktop's clock.
    auto o = act({{"op", "scroll"}, {"with_user", true}});
    EXPECT_TRUE(o.ok) << o.error.value_or("");
    doc["user"] = {{"idle", 0}, {"busy", {{0, 1000}}}};
    load(doc);
    EXPECT_EQ(act({{"op", "scroll"}, {"with_user", "yes"}}).error,
              "The user kept working in Mail for 10 seconds, so nothing was done. Retry in a moment.");
    desktop->terminate(400);
    EXPECT_EQ(act({{"op", "scroll"}}).error, "Mail is no longer running");
}

TEST_F(ActTest, TypingIntoABackgroundApplicationNeverWaitsForTheUser) {
    // Mail is in the background; typing takes as long on the desktop's clock
    // while the user types elsewhere without pause as while they are away.
    auto typingTime = [&](const json& user) {
        json doc = scenario();
        doc["user"] = user;
        load(doc);
        const double before = desktop->now();
        auto o = act({{"op", "type"}, {"ref", ref("Notes")}, {"text", "seventeen letters"}});
        EXPECT_TRUE(o.ok) << o.error.value_or("");
        EXPECT_EQ(events("key").size(), 34u);  // down and up for each character
        return desktop->now() - before;
    };
    EXPECT_EQ(typingTime({{"idle", 0}, {"busy", {{0, 1000}}}}), typingTime({{"idle", 100}}));
}

TEST_F(ActTest, SetValueAndType) {
    auto o = act({{"op", "set_value"}, {"ref", ref("User")}, {"text", "bob"}});
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(desktop->attribute("user", "AXValue"), "bob");
    EXPECT_TRUE(events("key").empty());
    // "type" inserts at the caret through the selected text.
    ASSERT_TRUE(act({{"op", "type"}, {"ref", ref("User")}, {"text", "   "}}).ok);
    EXPECT_EQ(desktop->attribute("user", "AXValue"), "bob   ");
}

TEST_F(ActTest, SetValueTypedAsKeysReplacesTheValue) {
    auto o = act({{"op", "set_value"}, {"ref", ref("Notes")}, {"text", "new"}});
    ASSERT_TRUE(o.ok) << o.error.value_or("");
    EXPECT_EQ(desktop->attribute("notes", "AXValue"), "new");
    EXPECT_EQ(events("key").size(), 6u);  // three characters, down and up

    // "type" through keys inserts at the caret.
    ASSERT_TRUE(act({{"op", "type"}, {"ref", ref("Notes")}, {"text", "!"}}).ok);
    EXPECT_EQ(desktop->attribute("notes", "AXValue"), "new!");
}

TEST_F(ActTest, SetValueThatCannotReplaceReportsFailure) {
    json doc = scenario();
    // The field neither takes a value nor a selection, and ignores select-all.
    doc["apps"][1]["windows"][0]["children"][4]["settable"] = {"AXFocused"};
    doc["apps"][1]["windows"][0]["children"][4]["role"] = "AXGroup";
    doc["apps"][1]["windows"][0]["children"][4]["children"] = {
        {{"role", "AXTextArea"}, {"title", "Inner"}, {"value", "old"}, {"frame", {600, 200, 300, 200}}}};
    load(doc);
    (void)ref("Inner");
    auto o = act({{"op", "set_value"}, {"ref", ref("Inner")}, {"text", "new"}});
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, "The field did not end up holding the new value. Inspect again before continuing.");
}

TEST_F(ActTest, KeysNeverGoIntoPasswordFields) {
    json doc = scenario();
    doc["apps"][1]["focused"] = "pw";
    load(doc);
    const char* message =
        "That is a password field. Text you type never goes into one: use op fill_secret with a Mac login's vault_id.";
    EXPECT_EQ(act({{"op", "key"}, {"key", "return"}}).error, message);
    EXPECT_EQ(act({{"op", "type"}, {"text", "abc"}}).error, message);
    doc["apps"][1]["focused"] = "user";
    doc["secure_input"] = true;
    load(doc);
    EXPECT_EQ(act({{"op", "key"}, {"key", "return"}}).error, message);
    EXPECT_TRUE(events("key").empty());
}

TEST_F(ActTest, ClickAtAPixelOfTheScreenshot) {
    // Scale 2: pixel (10, 10) is 5 points right of and below the window's corner.
    auto s = RemoteControl::session(inspection["inspect_id"].get<std::string>());
    ASSERT_TRUE(s);
    RemoteControl::Session scaled = *s;
    scaled.scale = 2;
    std::string id = RemoteControl::store(scaled);
    auto o = RemoteControl::run(ComputerJob{
        "control_act", ComputerParams(json{{"inspect_id", id}, {"op", "double_click"}, {"x", 10}, {"y", 10},
                                           {"screenshot", false}})});
    ASSERT_TRUE(o.ok);
    auto mouse = events("mouse");
    ASSERT_EQ(mouse.size(), 4u);
    EXPECT_EQ(mouse[0]["x"], 205.0);
    EXPECT_EQ(mouse[0]["y"], 105.0);
    // A click where accessibility finds a pressable element presses it instead.
    ASSERT_TRUE(act({{"op", "click"}, {"x", 110}, {"y", 210}}).ok);
    EXPECT_EQ(events("mouse").size(), 4u);
    EXPECT_EQ(events("action").back()["element"], "go");
}

TEST_F(ActTest, KeyScrollAndFocus) {
    ASSERT_TRUE(act({{"op", "key"}, {"key", "cmd+l"}}).ok);
    auto keys = events("key");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0]["code"], 37);
    EXPECT_EQ(keys[0]["flags"], desk::kFlagCommand);
    ASSERT_TRUE(act({{"op", "scroll"}, {"dy", 1e12}}).ok);
    auto scroll = events("scroll").back();
    EXPECT_EQ(scroll["dy"], 2147483647);
    EXPECT_EQ(scroll["dx"], 0);
    EXPECT_EQ(scroll["x"], 600.0);  // window centre
    ASSERT_TRUE(act({{"op", "scroll"}}).ok);
    EXPECT_EQ(events("scroll").back()["dy"], -400);
    auto o = act({{"op", "focus"}, {"ref", ref("Notes")}});
    EXPECT_EQ(o.result["note"], "focus done");
}

TEST_F(ActTest, WaitIsClampedOnTheDesktopClock) {
    for (auto [wait, expected] : std::vector<std::pair<json, double>>{{0, 0.15}, {60000, 8}, {nullptr, 0.7}}) {
        double before = desktop->now();
        json p = {{"op", "scroll"}};
        if (!wait.is_null()) p["wait_ms"] = wait;
        ASSERT_TRUE(act(p).ok);
        EXPECT_NEAR(desktop->now() - before, expected, 1e-9) << wait;
    }
}

TEST_F(ActTest, FillSecretNeverShowsTheSecret) {
    auto o = act({{"op", "fill_secret"}, {"ref", ref("Password")}, {"secret", "s3cret-value"}});
    ASSERT_TRUE(o.ok) << o.error.value_or("");
    EXPECT_EQ(desktop->attribute("pw", "AXValue"), "s3cret-value");
    EXPECT_EQ(o.result.dump().find("s3cret-value"), std::string::npos);
    EXPECT_EQ(desktop->eventLog().dump().find("s3cret-value"), std::string::npos);
    EXPECT_TRUE(events("key").empty());

    json doc = scenario();
    doc["apps"][1]["windows"][0]["children"][1]["attributes"]["AXNumberOfCharacters"] = 0;
    load(doc);
    EXPECT_EQ(act({{"op", "fill_secret"}, {"ref", ref("Password")}, {"secret", "abc"}}).error,
              "The password field stayed empty. Ask the user to fill it in.");
    doc["apps"][1]["windows"][0]["children"][1]["settable"] = {"AXFocused"};
    load(doc);
    EXPECT_EQ(act({{"op", "fill_secret"}, {"ref", ref("Password")}, {"secret", "abc"}}).error,
              "That password field would not take a value through Accessibility. Ask the user to fill it in.");
}

}  // namespace
