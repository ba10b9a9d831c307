// The scenario desktop's overlay answers: text geometry, markers, screens,
// capture, hot keys, key events; panels and the haptic recorder.
#include "platform/desktop/input_monitor.hpp"
#include "platform/desktop/panel.hpp"
#include "platform/desktop/scenario.hpp"
#include "platform/dispatch/queues.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace zov::platform::desktop;
using nlohmann::json;

namespace {
json doc(const std::string& newline = "end") {
    json d = json::parse(R"({
      "frontmost": 5, "mouse": [300, 200], "appearance": "NSAppearanceNameDarkAqua",
      "screens": [{"frame": [0, 0, 1000, 800], "visible": [0, 0, 1000, 775], "scale": 2}],
      "hot_keys_taken": [[15, 2304]],
      "apps": [{"pid": 5, "bundle_id": "com.example.editor", "focused": "field", "manual_accessibility": true,
                "text": {"char_width": 8, "line_height": 16},
                "windows": [{"id": "w", "frame": [0, 0, 600, 400],
                  "children": [{"id": "field", "role": "AXTextArea", "value": "ab\ncd", "frame": [100, 50, 300, 100],
                                "settable": ["AXSelectedTextRange"],
                                "text_attributes": {"AXFont": {"AXFontName": "DejaVu Sans", "AXFontSize": 13}}}]}]}]})");
    d["apps"][0]["text"]["newline"] = newline;
    return d;
}
}  // namespace

TEST(ScenarioOverlay, TextGeometryOnTheGrid) {
    ScenarioDesktop d(doc());
    Element app = d.applicationElement(5);
    // The focused element appears only once the app is asked to expose its tree.
    EXPECT_FALSE(copyElement(d, app, "AXFocusedUIElement"));
    EXPECT_EQ(d.setAttribute(app, "AXManualAccessibility", true), AXError::success);
    auto field = copyElement(d, app, "AXFocusedUIElement");
    ASSERT_TRUE(field);
    struct Case {
        Range range;
        std::optional<Rect> bounds;
    } cases[] = {
        {{0, 1}, Rect{104, 54, 8, 16}},   {{1, 1}, Rect{112, 54, 8, 16}},
        {{2, 1}, Rect{120, 54, 0, 16}},   // newline at the end of its line
        {{3, 0}, Rect{104, 70, 0, 16}},   {{5, 0}, Rect{120, 70, 0, 16}},
        {{0, 5}, Rect{104, 54, 16, 32}},  {{4, 2}, std::nullopt},
    };
    for (auto& c : cases) {
        EXPECT_EQ(copyParameterized<Rect>(d, *field, "AXBoundsForRange", c.range), c.bounds) << c.range.location;
    }
    EXPECT_EQ(copyParameterized<std::string>(d, *field, "AXStringForRange", Range{1, 3}), "b\nc");
    EXPECT_EQ(copyParameterized<std::int64_t>(d, *field, "AXLineForIndex", std::int64_t{3}), 1);
    EXPECT_EQ(copyParameterized<Range>(d, *field, "AXRangeForLine", std::int64_t{0}), (Range{0, 3}));
    EXPECT_EQ(d.copyParameterizedAttribute(*field, "AXBoundsForRange", std::int64_t{1}).error,
              AXError::illegalArgument);
    auto attributed = copyParameterized<AttributedString>(d, *field, "AXAttributedStringForRange", Range{0, 1});
    ASSERT_TRUE(attributed);
    EXPECT_EQ(attributed->attributes["AXFont"]["AXFontSize"], 13);
    // Markers are off for this app.
    EXPECT_EQ(d.copyAttribute(*field, "AXSelectedTextMarkerRange").error, AXError::noValue);

    ScenarioDesktop start(doc("start"));
    start.setAttribute(start.applicationElement(5), "AXManualAccessibility", true);
    EXPECT_EQ(copyParameterized<Rect>(start, start.element("field"), "AXBoundsForRange", Range{2, 1}),
              (Rect{104, 70, 0, 16}));
}

TEST(ScenarioOverlay, MarkersInsteadOfRanges) {
    json d0 = doc();
    d0["apps"][0]["text"] = {{"ranges", false}, {"markers", true}};
    d0["apps"][0]["manual_accessibility"] = false;
    ScenarioDesktop d(d0);
    Element f = d.element("field");
    EXPECT_EQ(d.copyAttribute(f, "AXSelectedTextRange").error, AXError::noValue);
    auto sel = d.copyAttribute(f, "AXSelectedTextMarkerRange");
    ASSERT_EQ(sel.error, AXError::success);
    EXPECT_EQ(std::get<Range>(*sel.value), (Range{5, 0}));
    EXPECT_EQ(copyParameterized<std::int64_t>(d, f, "AXEndTextMarkerForTextMarkerRange", Range{1, 2}), 3);
    EXPECT_EQ(copyParameterized<Range>(d, f, "AXLineTextMarkerRangeForTextMarker", std::int64_t{1}), (Range{0, 2}));
    EXPECT_FALSE(copyParameterized<Rect>(d, f, "AXBoundsForRange", Range{0, 1}));
}

TEST(ScenarioOverlay, ScreensPointerCaptureAndHotKeys) {
    ScenarioDesktop d(doc());
    ASSERT_EQ(d.screens().size(), 1u);
    EXPECT_EQ(d.screens()[0].visibleFrame.height, 775);
    EXPECT_EQ(d.mouseLocation(), (Point{300, 200}));
    EXPECT_EQ(d.appearanceName(), "NSAppearanceNameDarkAqua");
    EXPECT_FALSE(d.captureScreen({0, 0, 10, 10}, 4, 4));
    zov::platform::graphics::Image img(100, 100);
    {
        zov::platform::graphics::Canvas c(img);
        c.setColor({0.5, 0.5, 0.5, 1});
        cairo_paint(c.cr());
    }
    d.setScreenImage(img);
    auto shot = d.captureScreen({10, 10, 20, 20}, 16, 4);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width(), 16);
    EXPECT_NEAR(shot->pixel(3, 2)[0], 128, 1);

    std::vector<std::uint32_t> fired;
    EXPECT_EQ(d.installHotKeyHandler([&](std::uint32_t id) { fired.push_back(id); }), 0);
    EXPECT_NE(d.registerHotKey(15, 2304, 0x56544854, 1), 0);  // held by another app
    EXPECT_EQ(d.registerHotKey(15, 0x100, 0x56544854, 2), 0);
    EXPECT_NE(d.registerHotKey(15, 0x100, 0x56544854, 3), 0);
    EXPECT_TRUE(d.pressHotKey(15, 0x100));
    EXPECT_EQ(fired, std::vector<std::uint32_t>{2});
    EXPECT_EQ(d.unregisterHotKey(2), 0);
    EXPECT_NE(d.unregisterHotKey(2), 0);
    EXPECT_FALSE(d.pressHotKey(15, 0x100));

    // Key events reach the frontmost app's focused field, with their tap and user data logged.
    d.setAttribute(d.applicationElement(5), "AXManualAccessibility", true);
    EXPECT_TRUE(d.postKeyEvent({0, true, 0, 0x5A6F7644, u"X"}, EventTap::annotatedSession));
    EXPECT_EQ(d.attribute("field", "AXValue"), "ab\ncdX");
    bool seen = false;
    for (auto& e : d.eventLog())
        if (e["type"] == "key_event")
            seen = e["tap"] == "annotated_session" && e["user_data"] == 0x5A6F7644;
    EXPECT_TRUE(seen);
    // The system-wide element has no focused element of its own here.
    EXPECT_FALSE(copyElement(d, d.systemWideElement(), "AXFocusedUIElement"));
}

TEST(Panels, RecordShowMoveHideAndRenderContent) {
    clearPanelEvents();
    double now = 0;
    Panel p("pill", {10, 20, 140, 72});
    EXPECT_FALSE(p.canBecomeKey());
    EXPECT_EQ(p.level, 3);
    EXPECT_EQ(p.collectionBehavior, 273u);
    p.setFrameOrigin({11, 20});  // not shown: not recorded
    p.orderFrontRegardless();
    p.setFrameOrigin({12, 21});
    p.setFrameOrigin({12, 21});
    p.orderOut();
    p.orderOut();
    auto ev = panelEvents();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].kind, "show");
    EXPECT_EQ(ev[1].kind, "move");
    EXPECT_EQ(ev[1].frame, (Rect{12, 21, 140, 72}));
    EXPECT_EQ(ev[2].kind, "hide");

    p.fadeIn(0.2, [&] { return now; });
    EXPECT_EQ(p.currentAlpha(), 0);
    now = 0.1;
    EXPECT_DOUBLE_EQ(p.currentAlpha(), 0.25);
    now = 1;
    EXPECT_EQ(p.currentAlpha(), 1);

    p.setContent([](cairo_t* cr, Size) {
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_rectangle(cr, 0, 0, 10, 10);
        cairo_fill(cr);
    });
    auto img = p.render();
    EXPECT_EQ(img.width(), 280);
    EXPECT_EQ(img.pixel(19, 19)[0], 255);
    EXPECT_EQ(img.pixel(21, 21)[3], 0);

    RecordingHapticPerformer haptics;
    haptics.perform(1);
    EXPECT_EQ(haptics.performed(), std::vector<int>{1});
}

TEST(ScenarioInput, TheUsersEventTimesCountOnTheProgramsClockWhenOneIsSet) {
    double programTime = 500;
    setEventClock([&programTime] { return programTime; });
    json d = doc();
    d["user"] = {{"since_key_down", 7}};
    ScenarioDesktop desk(d);
    programTime += 3;
    desk.sleep(100);  // the desktop's own clock does not count
    EXPECT_EQ(desk.secondsSinceLastEvent(kEventKeyDown), 10);
    desk.userKey(0);
    programTime += 0.25;
    EXPECT_EQ(desk.secondsSinceLastEvent(kEventKeyDown), 0.25);
    desk.userClick({10, 20});
    EXPECT_EQ(desk.secondsSinceLastEvent(kEventLeftMouseDown), 0);
    setEventClock(nullptr);
}

TEST(ScenarioInput, TheScriptedTimelinePlaysThroughTheTapsOnTheMainQueue) {
    namespace fs = std::filesystem;
    const fs::path gate = fs::temp_directory_path() / ("zov-input-gate-" + std::to_string(::getpid()));
    fs::remove(gate);
    json d = doc();
    d["clock"] = 100;
    d["user"] = {{"since_key_down", 7}, {"since_mouse_down", 9.5}};
    d["input"] = json::array({
        {{"flags", 0x800000}},
        {{"flags", 0}},
        {{"at", 0.01}, {"when_file", gate.string()}, {"key", 53}, {"flags", 0x20000}},
        {{"click", {10, 20}}},
        {{"click", "nowhere"}},
    });
    ScenarioDesktop desk(d);
    EXPECT_EQ(desk.secondsSinceLastEvent(kEventKeyDown), 7);
    EXPECT_EQ(desk.secondsSinceLastEvent(kEventLeftMouseDown), 9.5);

    auto& queue = zov::platform::dispatch::MainQueue::shared();
    std::vector<std::pair<std::uint32_t, std::uint64_t>> heard;
    const auto mainThread = std::this_thread::get_id();
    bool onMain = true;
    // Nothing plays before the first tap.
    const std::uint64_t mask = (1u << kEventKeyDown) | (1u << kEventFlagsChanged);
    auto tap = desk.createEventTap(true, mask, [&](const TapEvent& e) {
        heard.emplace_back(e.type, e.flags);
        onMain = onMain && std::this_thread::get_id() == mainThread;
        return true;
    });
    int clicks = 0;
    auto monitor = desk.addGlobalMonitor(2, [&] { ++clicks; });
    auto pump = [&](auto done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            queue.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    };
    ASSERT_TRUE(pump([&] { return heard.size() == 2; }));
    desk.sleep(2);
    EXPECT_EQ(desk.secondsSinceLastEvent(kEventKeyDown), 9);  // counted on the desktop's clock
    // The key waits for its file.
    std::ofstream(gate) << "";
    ASSERT_TRUE(pump([&] { return clicks == 1; }));
    fs::remove(gate);
    using Heard = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
    EXPECT_EQ(heard, (Heard{{kEventFlagsChanged, 0x800000}, {kEventFlagsChanged, 0}, {kEventKeyDown, 0x20000}}));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(desk.secondsSinceLastEvent(kEventKeyDown), 0);
    EXPECT_EQ(desk.secondsSinceLastEvent(kEventLeftMouseDown), 0);
    EXPECT_EQ(desk.mouseLocation().x, 10);
    EXPECT_EQ(desk.mouseLocation().y, 20);
}
