#include "scene.hpp"

#include "platform/text/text.hpp"

#include <gtest/gtest.h>

using namespace zov::computer;
using namespace zov::computer::insert_test;
namespace desk = zov::platform::desktop;

namespace {

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(SyntheticKeys, TypingCutsChunksAtCharacterBoundariesAndTagsEveryEvent) {
    struct Case {
        std::string text;
        std::vector<std::size_t> chunks;
        std::int64_t characters;
    };
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";  // 11 units
    const std::vector<Case> cases = {
        {"", {}, 0},
        {repeat("a", 20), {20}, 20},
        {repeat("a", 21), {20, 1}, 21},
        {"cafe\u0301s", {6}, 5},  // a letter with a combining accent is one character
        {"\U0001F600", {2}, 1},
        {repeat("a", 19) + "\U0001F600" + "b", {19, 3}, 21},  // the emoji on the boundary arrives whole
        {repeat("a", 15) + family, {15, 11}, 16},
        {repeat(family, 2), {11, 11}, 2},
        {repeat("e\u0301", 11), {20, 2}, 11},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        Scene scene("");
        EXPECT_EQ(DictationInsert::chunkSizes(zov::text::toUtf16(c.text)), c.chunks);
        const double before = scene.desktop->now();
        DictationInsert::type(c.text);
        auto events = scene.keyEvents();
        ASSERT_EQ(events.size(), 2 * c.chunks.size());
        for (auto& e : events) {
            EXPECT_EQ(e["user_data"], DictationInsert::tag);
            EXPECT_EQ(e["tap"], "annotated_session");
            EXPECT_EQ(e["code"], 0);
        }
        EXPECT_EQ(scene.value(), c.text);
        EXPECT_EQ(DictationInsert::pendingEvents, c.characters);
        // 2.5 ms between chunks, none after the last.
        EXPECT_NEAR(scene.desktop->now() - before, 0.0025 * (c.chunks.empty() ? 0 : c.chunks.size() - 1), 1e-9);
    }
    // A text beyond one character of 20 units is cut at a code point.
    const std::string flags = repeat("\U0001F1FA\U0001F1F8", 1) + repeat("\u0301", 25);
    auto sizes = DictationInsert::chunkSizes(zov::text::toUtf16(flags));
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes[0], 20u);
}

TEST(SyntheticKeys, WithoutTrustNothingIsTypedOrPasted) {
    Scene scene("start");
    scene.desktop->setPasteboardString("mine");
    scene.desktop->setTrusted(false);
    DictationInsert::type("x");
    DictationInsert::typeOut("abc");
    DictationInsert::deleteOut(2);
    EXPECT_FALSE(DictationInsert::paste("pasted", std::nullopt));
    EXPECT_TRUE(DictationInsert::queueEmpty());
    EXPECT_TRUE(scene.keyEvents().empty());
    EXPECT_EQ(scene.desktop->pasteboardString(), "mine");
    scene.desktop->setTrusted(true);
    EXPECT_EQ(scene.value(), "start");
}

TEST(SyntheticKeys, PasteWritesThePasteboardActivatesAndPostsCommandV) {
    Scene scene("Hello ");
    EXPECT_TRUE(DictationInsert::paste("", std::nullopt));
    EXPECT_TRUE(scene.keyEvents().empty());
    EXPECT_EQ(DictationInsert::pendingEvents, 0);

    auto editor = *scene.desktop->runningApplication(7);
    EXPECT_TRUE(DictationInsert::paste("world", editor));
    EXPECT_EQ(scene.value(), "Hello world");
    EXPECT_EQ(scene.desktop->pasteboardString(), "world");
    EXPECT_EQ(DictationInsert::pendingEvents, 1);
    auto events = scene.keyEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["code"], 9);
    EXPECT_EQ(events[0]["flags"], desk::kFlagCommand);
    EXPECT_EQ(events[1]["user_data"], DictationInsert::tag);
    int activations = 0;
    for (auto& e : scene.desktop->eventLog()) activations += e["type"] == "activate";
    EXPECT_EQ(activations, 0);  // already in front

    scene.desktop->setFrontmost(9);
    EXPECT_TRUE(DictationInsert::paste("!", editor));
    EXPECT_EQ(scene.desktop->frontmostApplication()->pid, 7);
    EXPECT_EQ(scene.value(), "Hello world!");
}

TEST(Pasteboard, GivenBackAfterADelayThatGrowsWithTheEventsPosted) {
    struct Case {
        int typed;
        bool pasted;
        double delay;
    };
    for (auto c : {Case{0, false, 1.0}, Case{250, true, 2.004}, Case{800, false, 4.0}}) {
        SCOPED_TRACE(c.typed);
        Scene scene("", json::object(),
                    json{{"pasteboard",
                          {{{"public.utf8-plain-text", "user text"}, {"public.html", "<b>user</b>"}, {"com.broken", nullptr}},
                           {{"public.png", "PNG"}}}}});
        auto snapshot = DictationInsert::borrowClipboard();
        ASSERT_EQ(snapshot.items.size(), 2u);
        EXPECT_EQ(snapshot.items[0].size(), 2u);  // the unreadable type is left out
        if (c.typed) DictationInsert::type(repeat("a", c.typed));
        if (c.pasted) DictationInsert::paste("pasted", std::nullopt);
        const auto before = scene.desktop->pasteboardItems();
        DictationInsert::returnClipboard(snapshot);
        EXPECT_EQ(DictationInsert::pendingEvents, 0);
        scene.clock->advance(c.delay - 0.0005);
        EXPECT_EQ(scene.desktop->pasteboardItems(), before);
        scene.clock->advance(0.001);
        auto items = scene.desktop->pasteboardItems();
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(scene.desktop->pasteboardString(), "user text");
        EXPECT_EQ(items[0].types.size(), 2u);
        EXPECT_EQ(items[1].types[0].first, "public.png");
    }
}

TEST(Pasteboard, EmptySnapshotClearsAndAUserCopyMadeMeanwhileIsKept) {
    Scene scene("");
    auto empty = DictationInsert::borrowClipboard();
    EXPECT_TRUE(empty.items.empty());
    DictationInsert::paste("ours", std::nullopt);
    DictationInsert::returnClipboard(empty);
    scene.clock->advance(1.01);
    EXPECT_TRUE(scene.desktop->pasteboardItems().empty());

    scene.desktop->setPasteboardString("before");
    auto snapshot = DictationInsert::borrowClipboard();
    DictationInsert::type(repeat("a", 250));  // a 2 s delay
    DictationInsert::paste("ours", std::nullopt);
    DictationInsert::returnClipboard(snapshot);
    scene.clock->advance(1.0);
    scene.desktop->setPasteboardString("copied by the user");
    scene.clock->advance(2.0);
    EXPECT_EQ(scene.desktop->pasteboardString(), "copied by the user");
}

TEST(Pasteboard, NestedBorrowsGiveBackTheFirstSnapshot) {
    Scene scene("", json::object(), json{{"pasteboard", "user text"}});
    auto first = DictationInsert::borrowClipboard();
    DictationInsert::paste("one", std::nullopt);
    DictationInsert::returnClipboard(first);
    scene.clock->advance(0.5);
    auto second = DictationInsert::borrowClipboard();  // while the first restore is pending
    EXPECT_EQ(second, first);
    DictationInsert::paste("two", std::nullopt);
    DictationInsert::returnClipboard(second);
    scene.clock->advance(0.6);  // the first restore has run
    EXPECT_EQ(scene.desktop->pasteboardString(), "user text");
    scene.clock->advance(1.0);
    EXPECT_EQ(scene.desktop->pasteboardString(), "user text");
    EXPECT_EQ(scene.value(), "onetwo");
}

}  // namespace
