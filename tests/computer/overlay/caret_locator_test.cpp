#include "computer/core/event_tag.hpp"
#include "computer/overlay/caret_locator.hpp"
#include "tests/computer/overlay/scene.hpp"

#include <gtest/gtest.h>

using namespace zov::computer;
using zov::computer::overlay_test::scene;
using Rect = zov::platform::desktop::Rect;
using nlohmann::json;

// Field at (100, 50) in accessibility coordinates, text from (104, 54), 8 x 16
// cells; the screen is 800 high, so y converts as 800 - y - h.
TEST(CaretLocator, CaretRectangleTable) {
    struct Case {
        const char* name;
        std::string value;
        std::int64_t caret;
        json text;
        json frame;
        std::optional<Rect> want;
    } cases[] = {
        {"at 0", "abc", 0, json::object(), {100, 50, 300, 100}, Rect{104, 730, 1, 16}},
        {"after a letter", "ab", 2, json::object(), {100, 50, 300, 100}, Rect{120, 730, 1, 16}},
        {"before a letter after a newline", "ab\ncd", 3, json::object(), {100, 50, 300, 100}, Rect{104, 714, 1, 16}},
        {"newline at the line's end", "ab\n", 3, json::object(), {100, 50, 300, 100}, Rect{104, 714, 1, 16}},
        {"newline at the next line's start", "ab\n", 3, {{"newline", "start"}}, {100, 50, 300, 100},
         Rect{104, 714, 1, 16}},
        {"two newlines", "ab\n\n", 3, json::object(), {100, 50, 300, 100}, Rect{104, 714, 1, 16}},
        {"two newlines, start convention", "ab\n\n", 3, {{"newline", "start"}}, {100, 50, 300, 100},
         Rect{104, 714, 1, 16}},
        {"height 5.9 refused", "ab", 2, {{"line_height", 5.9}}, {100, 50, 300, 100}, std::nullopt},
        {"height 120.1 refused", "ab", 2, {{"line_height", 120.1}}, {100, 50, 300, 100}, std::nullopt},
        {"height 120 taken", "ab", 2, {{"line_height", 120}}, {100, 50, 300, 100}, Rect{120, 626, 1, 120}},
        {"origin (0, 0) refused, next step taken", "abc", 1, json::object(), {-4, -4, 300, 100},
         Rect{8, 784, 1, 16}},
        {"off every screen", "ab", 2, json::object(), {5000, 50, 300, 100}, std::nullopt},
        {"just off the screen's edge", "", 0, json::object(), {997, 50, 300, 100}, Rect{1001, 730, 1, 16}},
        {"text markers only", "ab", 2, {{"ranges", false}, {"markers", true}}, {100, 50, 300, 100},
         Rect{120, 730, 1, 16}},
    };
    for (auto& c : cases) {
        scene(c.value, c.caret, c.text, c.frame);
        EXPECT_EQ(CaretLocator::caretRect(), c.want) << c.name;
    }
}

TEST(CaretLocator, AsksOnceForTheTreeThenRetriesSixTimes) {
    auto d = scene("ab", 2, json::object(), {100, 50, 300, 100});
    // An app without an answer: six 40 ms waits the first time, none after.
    d->setFrontmost(std::nullopt);
    EXPECT_FALSE(CaretLocator::caretRect());
    EXPECT_EQ(d->now(), 0);

    auto e = scene("ab", 2);
    e->remove("field");
    const double t0 = e->now();
    EXPECT_FALSE(CaretLocator::caretRect());
    EXPECT_NEAR(e->now() - t0, 0.24, 1e-9);
    EXPECT_FALSE(CaretLocator::caretRect());
    EXPECT_NEAR(e->now() - t0, 0.24, 1e-9);

    // An app that answers only once asked to expose its tree: one wait.
    auto manual = std::make_shared<zov::platform::desktop::ScenarioDesktop>(json::parse(R"({
        "frontmost": 7, "screens": [{"frame": [0, 0, 1000, 800]}],
        "apps": [{"pid": 7, "focused": "f", "manual_accessibility": true,
                  "windows": [{"id": "w", "children": [{"id": "f", "role": "AXTextField", "value": "ab",
                                                         "frame": [100, 50, 300, 24]}]}]}]})"));
    zov::platform::desktop::setShared(manual);
    CaretLocator::resetExposed();
    EXPECT_EQ(CaretLocator::caretRect(), (Rect{120, 730, 1, 16}));
    EXPECT_NEAR(manual->now(), 0.04, 1e-9);
    bool asked = false;
    for (auto& ev : manual->eventLog()) asked = asked || ev.value("attribute", "") == "AXManualAccessibility";
    EXPECT_TRUE(asked);
}

TEST(CaretLocator, SelectionCaretAndText) {
    auto d = scene("hello world", 11);
    EXPECT_EQ(CaretLocator::caretIndex(), 11);
    EXPECT_EQ(CaretLocator::text(6), "world");
    EXPECT_FALSE(CaretLocator::text(12));
    EXPECT_FALSE(CaretLocator::setCaret(-1));
    EXPECT_TRUE(CaretLocator::setCaret(5));
    EXPECT_EQ(CaretLocator::caretIndex(), 5);
    EXPECT_FALSE(CaretLocator::selectBack(0, 0));
    EXPECT_FALSE(CaretLocator::selectBack(-3, -3));
    EXPECT_TRUE(CaretLocator::selectBack(3, 3));
    auto sel = d->copyAttribute(d->element("field"), "AXSelectedTextRange");
    EXPECT_EQ(std::get<zov::platform::desktop::Range>(*sel.value), (zov::platform::desktop::Range{2, 3}));

    // A range in the field's units: two emoji are four units.
    d = scene("ab\U0001F600\U0001F600", 6);
    EXPECT_TRUE(CaretLocator::selectBack(2, 4));
    sel = d->copyAttribute(d->element("field"), "AXSelectedTextRange");
    EXPECT_EQ(std::get<zov::platform::desktop::Range>(*sel.value), (zov::platform::desktop::Range{2, 4}));

    // Caret at 3 and five to select: Shift+Left five times (one per character), tagged as ours.
    d = scene("abc", 3);
    EXPECT_TRUE(CaretLocator::selectBack(5, 7));
    int presses = 0;
    for (auto& ev : d->eventLog())
        if (ev["type"] == "key_event") {
            ++presses;
            EXPECT_EQ(ev["code"], 123);
            EXPECT_EQ(ev["flags"], zov::platform::desktop::kFlagShift);
            EXPECT_EQ(ev["user_data"], kDictationEventTag);
            EXPECT_EQ(ev["tap"], "annotated_session");
        }
    EXPECT_EQ(presses, 10);
    EXPECT_EQ(kDictationEventTag, 0x5A6F7644);
}

TEST(CaretLocator, LinesFieldsAnchorsAndRanges) {
    scene("abc\ndefgh", 7);
    EXPECT_EQ(CaretLocator::lineStartX(200.0), 104);
    EXPECT_EQ(CaretLocator::fieldEdges(), (std::pair<double, double>{104, 396}));
    EXPECT_EQ(CaretLocator::rangeRect(3, 3), (Rect{104, 714, 24, 16}));
    EXPECT_FALSE(CaretLocator::rangeRect(1, 0));
    EXPECT_EQ(CaretLocator::fallbackAnchor(), (Rect{124, 650, 1, 18}));
    scene("ab\ncd", 5, {{"line_height", 24}});
    EXPECT_FALSE(CaretLocator::rangeRect(5, 5));  // two lines: over 40 high
    scene("abc\n", 4);
    EXPECT_EQ(CaretLocator::lineStartX(200.0), 200);  // empty line: the caret's own x
    EXPECT_FALSE(CaretLocator::lineStartX(std::nullopt));
    scene("ab", 2, {{"ranges", false}, {"markers", true}});
    EXPECT_EQ(CaretLocator::markerLineStartX(50.0), 104);
    EXPECT_EQ(CaretLocator::lineStartX(50.0), 104);  // no range caret: the marker answer
    // A field 300 points tall: under the mouse pointer.
    scene("ab", 2, json::object(), {100, 50, 300, 300});
    EXPECT_EQ(CaretLocator::fallbackAnchor(), (Rect{300, 178, 1, 18}));
}
