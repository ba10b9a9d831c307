#include "platform/base/util.hpp"
#include "platform/desktop/scenario.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace zov::platform::desktop;
using nlohmann::json;

namespace {

json scenarioDoc() {
    return json::parse(R"({
      "frontmost": 5, "clock": 100, "user": {"idle": 30, "busy": [[110, 120]]},
      "displays": [{"bounds": [0, 0, 1440, 900], "pixels": [2880, 1800]}, {"bounds": [1440, 0, 800, 600]}],
      "apps": [{"pid": 5, "name": "Editor", "focused": "field",
                "windows": [{"id": "w", "title": "Doc", "frame": [0, 0, 600, 400], "window_number": 9,
                             "screenshot": [30, 20],
                             "children": [{"id": "field", "role": "AXTextField", "value": "héllo", "frame": [10, 10, 100, 20],
                                           "settable": ["AXValue"]},
                                          {"id": "bad", "role": "AXButton", "frame": [1, "x", 3, 4]}]}]}]})");
}

TEST(ScenarioDesktop, AttributesAndElements) {
    ScenarioDesktop d(scenarioDoc());
    Element app = d.applicationElement(5);
    auto windows = copyElements(d, app, "AXWindows");
    ASSERT_TRUE(windows && windows->size() == 1);
    EXPECT_EQ(copyString(d, (*windows)[0], "AXTitle"), "Doc");
    EXPECT_EQ(d.windowNumber((*windows)[0]), 9u);
    Element field = d.element("field");
    EXPECT_EQ(copyElement(d, app, "AXFocusedUIElement"), field);
    EXPECT_EQ(copyInt(d, field, "AXNumberOfCharacters"), 5);
    EXPECT_EQ(d.copyAttribute(field, "AXHelp").error, AXError::noValue);
    EXPECT_EQ(d.copyAttribute(d.element("bad"), "AXPosition").error, AXError::noValue);  // a malformed frame is none
    EXPECT_EQ(d.setAttribute(field, "AXTitle", std::string("x")), AXError::attributeUnsupported);
    EXPECT_EQ(d.performAction(field, "AXPress"), AXError::actionUnsupported);
    EXPECT_EQ(d.elementAtPosition(app, {20, 15}), field);
    d.remove("field");
    EXPECT_EQ(d.copyAttribute(field, "AXRole").error, AXError::invalidUIElement);
    EXPECT_FALSE(d.applicationElement(77));
}

TEST(ScenarioDesktop, KeysEditTheFocusedField) {
    ScenarioDesktop d(scenarioDoc());
    d.postKey(5, 0, true, kFlagCommand, u"");  // select all
    d.postKey(5, 0, true, 0, u"w");
    d.postKey(5, 0, false, 0, u"w");
    d.postKey(5, 0, true, 0, u"é");
    d.postKey(5, 51, true, 0, u"");
    d.postKey(5, 0, true, 0, u"🙂");
    EXPECT_EQ(d.attribute("field", "AXValue"), "w🙂");
}

TEST(ScenarioDesktop, VirtualClockAndIdleTime) {
    ScenarioDesktop d(scenarioDoc());
    EXPECT_EQ(d.secondsSinceLastInput(), 30);
    d.sleep(15);
    EXPECT_EQ(d.now(), 115);
    EXPECT_EQ(d.secondsSinceLastInput(), 0);
    d.sleep(7.5);
    EXPECT_EQ(d.secondsSinceLastInput(), 2.5);
    d.sleep(-5);
    d.sleep(std::nan(""));
    EXPECT_EQ(d.now(), 122.5);
}

TEST(ScenarioDesktop, ScreenshotsDisplaysAndWindowList) {
    ScenarioDesktop d(scenarioDoc());
    auto path = std::filesystem::temp_directory_path() / ("zov-shot-" + zov::uuidString() + ".png");
    ASSERT_EQ(d.captureWindow(9, path), 0);
    std::string png = zov::readFile(path);
    std::filesystem::remove(path);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_NE(d.captureWindow(10, path), 0);
    auto displays = d.displays();
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0].pixels, std::make_pair(2880.0, 1800.0));
    EXPECT_FALSE(displays[1].pixels);
    auto list = d.windowList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["kCGWindowOwnerName"], "Editor");
    EXPECT_EQ(list[0]["kCGWindowBounds"]["Width"], 600.0);
}

TEST(ScenarioDesktop, SharedDesktopFromTheEnvironment) {
    auto path = std::filesystem::temp_directory_path() / ("zov-scenario-" + zov::uuidString() + ".json");
    std::ofstream(path) << scenarioDoc().dump();
    setenv("ZOV_DESKTOP_SCENARIO", path.c_str(), 1);
    setShared(nullptr);
    EXPECT_TRUE(shared()->isProcessTrusted());
    EXPECT_EQ(shared()->frontmostApplication()->pid, 5);
    setenv("ZOV_DESKTOP_SCENARIO", "/no/such/file.json", 1);
    setShared(nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(shared()->isProcessTrusted());  // nothing is granted without a scenario
    EXPECT_FALSE(shared()->isProcessTrusted());
    // A scenario that cannot be used is said once, naming the file and why.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Cannot use the desktop scenario /no/such/file.json: cannot read /no/such/file.json\n");
    for (const std::string& text : {std::string("{\"apps\": ["), std::string(100000, '[')}) {
        std::ofstream(path) << text;
        setenv("ZOV_DESKTOP_SCENARIO", path.c_str(), 1);
        setShared(nullptr);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(shared()->isProcessTrusted());
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.rfind("Cannot use the desktop scenario " + path.string() + ": The desktop scenario ", 0), 0u)
            << said;
    }
    unsetenv("ZOV_DESKTOP_SCENARIO");
    setShared(nullptr);
    std::filesystem::remove(path);
}

}  // namespace
