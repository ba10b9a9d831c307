// The keys of system-wide dictation through the real zov-computer: what each
// shortcut mode arms, the Fn clash notice, which Fn gestures are taps or
// command chords, Escape, and a command session turning speech into edits.
#include "tests/computer/app/with_engine/dictation_scene.hpp"

#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace zov::computer {
namespace {

namespace fs = std::filesystem;
namespace d = zov::test::dictation;
namespace k = test_support::dictation_flags;
using nlohmann::json;

class DictationKeys : public test_support::DictationScene {
protected:
    // The hot keys registered now, as (key code, modifiers).
    std::set<std::pair<int, int>> armed() {
        std::map<int, std::pair<int, int>> byId;
        for (const auto& e : events()) {
            if (e.value("type", "") == "hotkey_register") byId[e.value("id", 0)] = {e.value("code", 0), e.value("modifiers", 0)};
            if (e.value("type", "") == "hotkey_unregister") byId.erase(e.value("id", 0));
        }
        std::set<std::pair<int, int>> out;
        for (const auto& [id, keys] : byId) out.insert(keys);
        return out;
    }
    std::size_t hotKeyChanges() { return events("hotkey_register").size() + events("hotkey_unregister").size(); }
    // A fresh folder for one case of a table.
    void freshCase(const std::string& name) {
        dir = root / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + name);
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "tmp");
        notices.clear();
        asked.clear();
        gates = 0;
    }
};

TEST_F(DictationKeys, EachModeArmsItsKeysAndARepeatedStartChangesNothing) {
    const std::set<std::pair<int, int>> optionD = {{2, 2048}, {2, 2304}};
    struct Step {
        const char* name;
        json params;
        std::set<std::pair<int, int>> armed;
        bool changes;
    } steps[] = {
        {"fn", {{"mode", "fn"}}, optionD, true},
        {"fn again", {{"mode", "fn"}}, optionD, false},
        {"the host's own key", {{"mode", "keys"}, {"keyCode", 9}, {"modifiers", 256}}, {{9, 256}}, true},
        {"the same key again", {{"mode", "keys"}, {"keyCode", 9}, {"modifiers", 256}}, {{9, 256}}, false},
        {"keys without modifiers is off", {{"mode", "keys"}, {"keyCode", 9}}, {}, true},
        {"off again", {{"mode", "keys"}, {"keyCode", 9}}, {}, false},
        {"back to fn", {{"mode", "fn"}}, optionD, true},
    };
    auto c = computer(Scene{});
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        const auto before = hotKeyChanges();
        start(c, s.params);
        EXPECT_EQ(armed(), s.armed);
        EXPECT_EQ(hotKeyChanges() != before, s.changes);
    }
    EXPECT_EQ(c.closeAndWait(), 0);

    // ⌥D held by another application: ⌥⌘D alone.
    freshCase("taken");
    Scene taken;
    taken.desktop = {{"hot_keys_taken", {{2, 2048}}}};
    auto c2 = computer(taken);
    start(c2);
    EXPECT_EQ(armed(), (std::set<std::pair<int, int>>{{2, 2304}}));
    EXPECT_EQ(c2.closeAndWait(), 0);
}

// The system's own use of Fn is told once per user, on the first start.
TEST_F(DictationKeys, TheFnClashNoticeIsShownOnce) {
    struct Case {
        const char* name;
        json hiToolbox;
        const char* notice;  // nullptr: none
    } cases[] = {
        {"emoji", {{"AppleFnUsageType", 2}}, "Fn also does \u201CShow Emoji & Symbols\u201D"},
        {"two layouts",
         {{"AppleEnabledInputSources", {{{"KeyboardLayout Name", "U.S."}}, {{"KeyboardLayout Name", "German"}}}}},
         "Fn also does \u201CChange Input Source\u201D"},
        {"nothing", {{"AppleFnUsageType", 0}}, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        freshCase(k.name);
        fs::create_directories(dir / "home/Library/Preferences");
        std::ofstream(dir / "home/Library/Preferences/com.apple.HIToolbox.json") << k.hiToolbox.dump();
        // Two starts in one process, then a second process for the same user.
        for (int run = 0; run < 2; ++run) {
            auto c = computer(Scene{});
            start(c);
            start(c);
            ASSERT_TRUE(host(c, [&] { return c.pending().empty(); }));
            EXPECT_EQ(c.closeAndWait(), 0);
        }
        if (!k.notice) {
            EXPECT_TRUE(notices.empty()) << notices[0].dump();
            continue;
        }
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0]["title"], k.notice);
        EXPECT_EQ(notices[0]["body"],
                  "System Settings \u2192 Keyboard \u2192 \u201CPress \U0001F310 key to\u201D \u2192 Do Nothing, so Fn only dictates.");
        const auto opened = events("open_url");
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0]["url"], "x-apple.systempreferences:com.apple.preference.keyboard");
        EXPECT_EQ(json::parse(std::ifstream(dir / "home/Library/Preferences/company.halvern.zov.computer.json"))
                      .value("zovFnClashShown", false),
                  true);
    }
}

// Which gestures of Fn and the modifiers start a dictation, a command
// session, or nothing. Each case runs in its own zov-computer beside a
// stand-in engine; held gestures wait (at least) their time between steps.
TEST_F(DictationKeys, FnTapsAndCommandChords) {
    enum Outcome { dictation, command, nothing };
    struct Group {
        json steps;
        double heldFor = 0;  // seconds at least since the previous group was seen
    };
    struct Case {
        const char* name;
        std::vector<Group> gesture;
        Outcome outcome;
        const char* logLine = nullptr;
    };
    const json fnDown = {{"flags", k::kFn}}, allUp = {{"flags", 0}};
    const Case cases[] = {
        {"a short Fn press", {{{fnDown, allUp}}}, dictation},
        {"Fn held", {{{fnDown}}, {{allUp}, 0.5}}, nothing},
        {"Fn while Shift is held",
         {{{{{"flags", k::kShift}}, {{"flags", k::kShift | k::kFn}}, {{"flags", k::kFn}}, allUp}}},
         nothing},
        {"a key typed with Fn", {{{fnDown, {{"key", 123}, {"flags", k::kFn}}, allUp}}}, nothing},
        {"Caps Lock on", {{{{{"flags", k::kCapsLock | k::kFn}}, {{"flags", k::kCapsLock}}}}}, nothing},
        {"Control and Fn", {{{{{"flags", k::kControl}}, {{"flags", k::kControl | k::kFn}}, {{"flags", k::kFn}}, allUp}}},
         command},
        {"Control and Option", {{{{{"flags", k::kControl | k::kOption}}, allUp}}}, command},
        {"a chord held", {{{{{"flags", k::kControl | k::kOption}}}}, {{allUp}, 1.0}}, nothing,
         "command chord not taken (held too long)"},
        {"a chord joined by a key",
         {{{{{"flags", k::kControl | k::kOption}}, {{"key", 0}, {"flags", k::kControl | k::kOption}}, allUp}}},
         nothing,
         "command chord not taken (a key or other modifier joined)"},
        {"a chord joined by Shift",
         {{{{{"flags", k::kControl | k::kOption}}, {{"flags", k::kControl | k::kOption | k::kShift}}, allUp}}},
         nothing,
         "command chord not taken (a key or other modifier joined)"},
    };
    // The engine hears "hello" at once.
    const std::string engine = scriptedEngine("{\"type\": \"final\", \"text\": \"hello\"}\n");
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        freshCase(std::string("gesture-") + std::to_string(&cs - cases));
        Scene scene;
        for (const auto& g : cs.gesture) append(scene.input, gated(g.steps));
        scene.bin = binWith(engine);
        auto c = computer(scene);
        start(c);
        ASSERT_TRUE(host(c, [&] { return logHas("speech engine ready (Parakeet)"); }));
        std::size_t steps = 0;
        for (std::size_t i = 0; i < cs.gesture.size(); ++i) {
            if (cs.gesture[i].heldFor > 0)
                std::this_thread::sleep_for(std::chrono::duration<double>(cs.gesture[i].heldFor));
            release(static_cast<int>(i) + 1);
            steps += cs.gesture[i].steps.size();
            ASSERT_TRUE(played(steps));
        }
        switch (cs.outcome) {
            case dictation:
                ASSERT_TRUE(host(c, [&] { return fieldHas(c, "Hello"); })) << story();
                EXPECT_FALSE(logHas("voice command heard"));
                break;
            case command:
                ASSERT_TRUE(host(c, [&] { return logHas("voice command heard"); })) << story();
                EXPECT_EQ(field(c), "");
                break;
            case nothing:
                // Anything the gesture started is under way by now, so the
                // host's toggle would stop it; here it starts a dictation.
                settle(c);
                ASSERT_EQ(c.call("system_dictation_toggle")["ok"], true);
                // The reply comes before the toggle has run: the session's start is the barrier.
                ASSERT_TRUE(host(c, [&] { return logHas("started — Parakeet"); })) << story();
                EXPECT_FALSE(logHas("stop pressed")) << story();
                break;
        }
        if (cs.logLine) EXPECT_TRUE(logHas(cs.logLine)) << story();
        else EXPECT_FALSE(logHas("command chord not taken")) << story();
        EXPECT_EQ(c.closeAndWait(), 0);
    }
}

// Escape during a dictation takes it back and the application never sees
// the key; its repeats are swallowed without taking anything back; with no
// dictation Escape passes through. (A key that reaches the application during
// a dictation is the user typing: the dictation carries on at their caret.)
TEST_F(DictationKeys, EscapeTakesADictationBack) {
    struct Press {
        const char* name;
        json step;
        bool delivered;
    } presses[] = {
        {"a repeat", {{"key", k::kEscape}, {"repeat", true}}, false},
        {"Escape", {{"key", k::kEscape}}, false},
        {"Shift+Escape after the dictation", {{"key", k::kEscape}, {"flags", k::kShift}}, true},
        {"Escape after the dictation", {{"key", k::kEscape}}, true},
    };
    Scene scene;
    scene.fieldValue = "Dear Sam,";
    scene.fieldSelection = {9, 0};
    append(scene.input, tapFn());
    for (const auto& p : presses) append(scene.input, gated(json::array({p.step})));
    scene.bin = binWith(scriptedEngine("{\"type\": \"final\", \"text\": \"hello there\"}\n"));
    auto c = computer(scene);
    start(c);
    ASSERT_TRUE(host(c, [&] { return logHas("speech engine ready (Parakeet)"); }));
    release(1);
    ASSERT_TRUE(host(c, [&] { return fieldHas(c, "ello there"); })) << field(c) << story();
    std::size_t seen = 2;
    for (const auto& p : presses) {
        SCOPED_TRACE(p.name);
        release(static_cast<int>(&p - presses) + 2);
        ASSERT_TRUE(played(++seen));
        settle(c);
        const auto keys = events("user_key");
        EXPECT_EQ(keys.back().value("delivered", !p.delivered), p.delivered);
    }
    ASSERT_TRUE(host(c, [&] { return field(c) == "Dear Sam,"; })) << field(c) << story();
    EXPECT_EQ(c.closeAndWait(), 0);
}

// The command chord opens a command session: what the user says is not
// typed but sent to the host's assistant as an instruction, and its answer
// replaces the field's text.
TEST_F(DictationKeys, ACommandSessionTurnsSpeechIntoEdits) {
    Scene scene;
    scene.fieldValue = "good morning team";
    append(scene.input, gated(json::array({{{"flags", k::kControl | k::kFn}}, {{"flags", 0}}})));
    auto c = computer(scene);
    start(c);
    ASSERT_TRUE(host(c, [&] { return logHas("speech engine ready (Parakeet)"); }, "", 300));
    auto answers = [](const json& q) -> std::optional<std::string> {
        if (q.value("op", "") != "ask") return std::string();
        const std::string prompt = q.value("prompt", "");
        if (prompt.find("there good people\n") != std::string::npos) return "GOOD MORNING TEAM";
        // Anything else leaves the text as it is.
        const auto from = prompt.find("<text>\n"), to = prompt.rfind("\n</text>");
        return prompt.substr(from + 7, to - from - 7);
    };
    release(1);
    ASSERT_TRUE(host(c, [&] { return logHas("started — Parakeet"); }, answers)) << story();
    ASSERT_TRUE(host(c, [&] { return field(c) == "GOOD MORNING TEAM"; }, answers))
        << field(c) << story();
    // The instruction went to the host with the field's text.
    bool sent = false;
    for (const auto& q : asked)
        sent |= q.value("op", "") == "ask" &&
                q.value("prompt", "").find("<text>\ngood morning team\n</text>") != std::string::npos;
    EXPECT_TRUE(sent) << story();
    EXPECT_TRUE(notices.empty()) << notices[0].dump();
    EXPECT_EQ(c.closeAndWait(), 0);
}

}  // namespace
}  // namespace zov::computer
