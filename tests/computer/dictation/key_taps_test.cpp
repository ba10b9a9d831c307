// The Fn and Escape taps on a scenario desktop: the user's flags and keys pass
// the session's taps; time is the main clock's virtual time.
#include "computer/dictation/key_taps.hpp"
#include "platform/defaults/defaults.hpp"
#include "tests/computer/insert/scene.hpp"

#include <gtest/gtest.h>

namespace zov::computer {
namespace {

using namespace insert_test;
namespace desk = platform::desktop;

constexpr std::uint64_t Fn = FnKeyTap::maskSecondaryFn, Ctrl = FnKeyTap::maskControl, Opt = FnKeyTap::maskAlternate,
                        Shift = FnKeyTap::maskShift, Caps = FnKeyTap::maskAlphaShift;

// One user step: wait, then new modifier flags, or (key >= 0) a key press.
struct Step {
    double wait;
    std::uint64_t flags;
    int key = -1;
};

TEST(FnKeyTap, TapsAndCommandChords) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int taps, chords;
        const char* logLine;
        bool commandAction = true;
    } cases[] = {
        {"Fn alone, quick", {{0, Fn}, {0.39, 0}}, 1, 0, nullptr},
        {"Fn held past 0.4 s", {{0, Fn}, {0.41, 0}}, 0, 0, nullptr},
        {"Shift held first, released before Fn", {{0, Shift}, {0, Shift | Fn}, {0.1, Fn}, {0.1, 0}}, 0, 0, nullptr},
        {"Shift joins while Fn is down", {{0, Fn}, {0.1, Fn | Shift}, {0.1, Fn}, {0.1, 0}}, 0, 0, nullptr},
        {"a key while Fn is down", {{0, Fn}, {0.1, Fn, 123}, {0.1, 0}}, 0, 0, nullptr},
        {"Caps Lock on", {{0, Caps | Fn}, {0.1, Caps}}, 0, 0, nullptr},
        {"two taps", {{0, Fn}, {0.1, 0}, {0.5, Fn}, {0.1, 0}}, 2, 0, nullptr},
        {"Control and Fn", {{0, Ctrl}, {0.1, Ctrl | Fn}, {0.2, Fn}, {0.1, 0}}, 0, 1, nullptr},
        {"Control and Option", {{0, Opt}, {0.1, Opt | Ctrl}, {0.1, 0}}, 0, 1, nullptr},
        {"chord held past 0.9 s", {{0, Ctrl | Opt}, {0.91, 0}}, 0, 0, "command chord not taken (held too long)"},
        {"chord joined by a key", {{0, Ctrl | Opt}, {0.1, Ctrl | Opt, 0}, {0.1, 0}}, 0, 0,
         "command chord not taken (a key or other modifier joined)"},
        {"chord joined by Command", {{0, Ctrl | Fn}, {0.1, Ctrl | Fn | FnKeyTap::maskCommand}, {0.1, 0}}, 0, 0,
         "command chord not taken (a key or other modifier joined)"},
        {"no command action: Fn taps still count, chords are not watched",
         {{0, Ctrl | Opt}, {1.0, 0}, {0, Fn}, {0.1, 0}}, 1, 0, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene("");
        const auto before = logLines().size();
        int taps = 0, chords = 0;
        std::function<void()> chord;
        if (c.commandAction) chord = [&] { ++chords; };
        auto tap = FnKeyTap::create([&] { ++taps; }, chord);
        ASSERT_TRUE(tap->start());
        for (const auto& s : c.steps) {
            scene.clock->advance(s.wait);
            if (s.key >= 0) scene.desktop->userKey(static_cast<std::uint16_t>(s.key), s.flags);
            else scene.desktop->userFlags(s.flags);
        }
        EXPECT_EQ(taps, c.taps);
        EXPECT_EQ(chords, c.chords);
        auto lines = logLines();
        std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
        if (c.logLine) EXPECT_EQ(added, std::vector<std::string>{c.logLine});
        else EXPECT_TRUE(added.empty());
        // The tap only listens: keys typed meanwhile reached the application.
        for (auto& e : scene.desktop->eventLog()) {
            if (e["type"] == "user_key") EXPECT_TRUE(e["delivered"].get<bool>());
        }
        tap->stop();
    }
}

TEST(FnKeyTap, NeedsTrustAndComesBackAfterTheSystemDisablesIt) {
    Scene scene("");
    int taps = 0;
    scene.desktop->setTrusted(false);
    auto untrusted = FnKeyTap::create([&] { ++taps; });
    EXPECT_FALSE(untrusted->start());
    scene.desktop->setTrusted(true);
    auto tap = FnKeyTap::create([&] { ++taps; });
    ASSERT_TRUE(tap->start());
    scene.desktop->disableTaps(desk::kEventTapDisabledByTimeout);
    scene.desktop->userFlags(Fn);
    scene.desktop->userFlags(0);
    EXPECT_EQ(taps, 0);  // disabled until the main queue turns
    ASSERT_TRUE(scene.run([] { return true; }));
    scene.desktop->userFlags(Fn);
    scene.desktop->userFlags(0);
    EXPECT_EQ(taps, 1);
}

TEST(EscapeKeyTap, TakesEscapeAwayWhileStarted) {
    Scene scene("");
    int escapes = 0;
    auto tap = EscapeKeyTap::create([&] { ++escapes; }, [] { FAIL() << "no event finishes"; });
    tap->start();
    tap->start();  // harmless
    struct Case {
        std::uint16_t key;
        std::uint64_t flags;
        bool repeat, delivered;
        int escapes;
    } cases[] = {
        {53, 0, false, false, 1},
        {53, 0, true, false, 1},  // a repeat is swallowed without a second cancel
        {53, Caps | Fn, false, false, 2},
        {53, Shift, false, true, 2},
        {53, Ctrl, false, true, 2},
        {53, Opt, false, true, 2},
        {53, FnKeyTap::maskCommand, false, true, 2},
        {0, 0, false, true, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scene.desktop->userKey(c.key, c.flags, c.repeat), c.delivered) << c.key << " " << c.flags;
        EXPECT_EQ(escapes, c.escapes);
    }
    scene.desktop->disableTaps(desk::kEventTapDisabledByUserInput);  // re-enabled at once
    EXPECT_FALSE(scene.desktop->userKey(53));
    EXPECT_EQ(escapes, 3);
    // Escape posted by this program at the session level passes the tap too.
    EXPECT_TRUE(scene.desktop->postKeyEvent({53, true, 0, 0x5A6F7644, u""}, desk::EventTap::session));
    EXPECT_EQ(escapes, 4);
    tap->stop();
    EXPECT_TRUE(scene.desktop->userKey(53));
    EXPECT_EQ(escapes, 4);
}

TEST(FnKeyTap, TheSystemsOwnFnAction) {
    Scene scene("");
    platform::defaults::UserDefaults prefs("com.apple.HIToolbox");
    using A = FnKeyTap::SystemFnAction;
    const json layout = {{"InputSourceKind", "Keyboard Layout"}, {"KeyboardLayout Name", "U.S."}};
    struct Case {
        const char* name;
        json usage, sources;
        std::optional<A> action;
    } cases[] = {
        {"does nothing", 0, nullptr, std::nullopt},
        {"emoji", 2, nullptr, A::showEmoji},
        {"out of range", 7, json::array({layout, layout}), std::nullopt},
        {"absent, two layouts", nullptr, json::array({layout, layout}), A::changeInputSource},
        {"absent, one layout and an empty entry", nullptr, json::array({layout, json::object()}), std::nullopt},
        {"not a number, two layouts", "1", json::array({layout, layout}), A::changeInputSource},
        {"absent, sources not a list", nullptr, "x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prefs.remove("AppleFnUsageType");
        prefs.remove("AppleEnabledInputSources");
        if (!c.usage.is_null()) prefs.set("AppleFnUsageType", c.usage);
        if (!c.sources.is_null()) prefs.set("AppleEnabledInputSources", c.sources);
        EXPECT_EQ(FnKeyTap::systemAction(), c.action);
    }
    EXPECT_EQ(FnKeyTap::describedForUser(A::showEmoji), "Show Emoji & Symbols");
    EXPECT_EQ(FnKeyTap::actionFromRaw(3), A::startDictation);
    EXPECT_EQ(FnKeyTap::actionFromRaw(-1), std::nullopt);
}

}  // namespace
}  // namespace zov::computer
