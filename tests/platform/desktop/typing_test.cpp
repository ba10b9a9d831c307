#include "platform/desktop/scenario.hpp"

#include <gtest/gtest.h>

using namespace zov::platform::desktop;
using nlohmann::json;

namespace {

std::shared_ptr<ScenarioDesktop> editor(const std::string& value, json field = json::object(),
                                        json extra = json::object()) {
    json d = {{"frontmost", 7},
              {"apps",
               {{{"pid", 7},
                 {"focused", "f"},
                 {"windows",
                  {{{"id", "w"},
                    {"children",
                     {{{"id", "f"},
                       {"role", "AXTextField"},
                       {"value", value},
                       {"settable", {"AXSelectedTextRange"}},
                       {"field", field}}}}}}}}}}};
    for (auto& [k, v] : extra.items()) d["apps"][0]["windows"][0]["children"][0][k] = v;
    return std::make_shared<ScenarioDesktop>(d);
}

void press(ScenarioDesktop& d, std::uint16_t code, std::uint64_t flags = 0, std::u16string text = u"") {
    for (bool down : {true, false}) d.postKeyEvent({code, down, flags, 0, text}, EventTap::annotatedSession);
}

Range selection(ScenarioDesktop& d) {
    auto r = d.copyAttribute(d.element("f"), "AXSelectedTextRange");
    return r.value ? std::get<Range>(*r.value) : Range{-1, -1};
}

TEST(ScenarioTyping, KeysEditTheFieldInUtf16Units) {
    auto d = editor("hi \U0001F600 there");  // the emoji is two units
    EXPECT_EQ(selection(*d), (Range{11, 0}));
    for (int i = 0; i < 6; ++i) press(*d, 123);  // Left
    EXPECT_EQ(selection(*d), (Range{5, 0}));
    press(*d, 123, kFlagShift);  // grows over the emoji
    EXPECT_EQ(selection(*d), (Range{3, 2}));
    press(*d, 123, kFlagShift);
    EXPECT_EQ(selection(*d), (Range{2, 3}));
    press(*d, 8, kFlagCommand);  // copy
    EXPECT_EQ(d->pasteboardString(), " \U0001F600");
    press(*d, 0, 0, u"!");
    EXPECT_EQ(d->attribute("f", "AXValue"), "hi! there");
    press(*d, 124);
    press(*d, 9, kFlagCommand);  // paste
    EXPECT_EQ(d->attribute("f", "AXValue"), "hi!  \U0001F600there");
    EXPECT_EQ(selection(*d), (Range{7, 0}));
    press(*d, 51);  // deletes the whole emoji
    EXPECT_EQ(d->attribute("f", "AXValue"), "hi!  there");
    press(*d, 0, kFlagCommand);
    press(*d, 51);
    EXPECT_EQ(d->attribute("f", "AXValue"), "");
}

TEST(ScenarioTyping, FieldSwitches) {
    auto refuses = editor("abc", {{"selection", "refuses"}});
    EXPECT_NE(refuses->setAttribute(refuses->element("f"), "AXSelectedTextRange", Range{1, 0}), AXError::success);
    auto moves = editor("abc", {{"selection", "moves"}});
    EXPECT_EQ(moves->setAttribute(moves->element("f"), "AXSelectedTextRange", Range{1, 0}), AXError::success);
    EXPECT_EQ(selection(*moves), (Range{3, 0}));
    auto hidden = editor("abc", {{"caret", false}, {"keys", false}});
    EXPECT_NE(hidden->copyAttribute(hidden->element("f"), "AXSelectedTextRange").error, AXError::success);
    press(*hidden, 0, 0, u"x");
    EXPECT_EQ(hidden->attribute("f", "AXValue"), "abc");
    auto past = editor("abc", json::object(), {{"selection", {5, 2}}});
    EXPECT_EQ(selection(*past), (Range{5, 2}));
    press(*past, 0, 0, u"!");  // typing clamps to the text
    EXPECT_EQ(past->attribute("f", "AXValue"), "abc!");
}

TEST(ScenarioTyping, PasteboardItemsAndChangeCount) {
    auto d = editor("", json::object());
    auto start = d->pasteboardChangeCount();
    d->setPasteboardString("one");
    EXPECT_EQ(d->pasteboardChangeCount(), start + 1);
    EXPECT_EQ(d->clearPasteboard(), start + 2);
    EXPECT_FALSE(d->pasteboardString());
    PasteboardItem html{{{"public.html", PasteboardBytes{'<', 'b', '>'}}, {kPasteboardTypeString, PasteboardBytes{'b'}}}};
    EXPECT_TRUE(d->writePasteboardItems({html, html}));
    EXPECT_EQ(d->pasteboardItems().size(), 2u);
    EXPECT_EQ(d->pasteboardString(), "b");
    EXPECT_EQ(d->pasteboardChangeCount(), start + 2);
}

}  // namespace
