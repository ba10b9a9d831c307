#include "scene.hpp"

#include "platform/text/text.hpp"

#include <gtest/gtest.h>

using namespace zov::computer;
using namespace zov::computer::insert_test;
namespace desk = zov::platform::desktop;

namespace {

std::int64_t units(const std::string& s) { return static_cast<std::int64_t>(zov::text::toUtf16(s).size()); }

zov::asio::awaitable<void> edit(std::string from, std::string to) { co_await DictationInsert::animatedEdit(from, to); }

TEST(AnimatedEdits, TypedTextBecomesTheTidiedTextOnBothPaths) {
    struct Case {
        json field;
        std::string typed, tidied;
    };
    const std::string heart = "\u2764\uFE0F", grin = "\U0001F600";
    const std::vector<Case> cases = {
        {json::object(), "teh cat sat on teh mat", "The cat sat on the mat."},
        {{{"caret", false}}, "teh cat sat on teh mat", "The cat sat on the mat."},
        {json::object(), "I " + heart + " teh " + grin + " cat", "I " + heart + " the " + grin + " cats!"},
        {{{"caret", false}}, "I " + heart + " teh " + grin + " cat", "I " + heart + " the " + grin + " cats!"},
        {json::object(), "so ,it goes", "So, it goes."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.field.dump() + " " + c.typed);
        Scene scene("Note: " + c.typed, c.field);
        ASSERT_TRUE(scene.await([&] { return edit(c.typed, c.tidied); }));
        EXPECT_EQ(scene.value(), "Note: " + c.tidied);
        EXPECT_FALSE(DictationInsert::held);
        const bool arrows = !scene.keyDowns(123).empty();
        EXPECT_EQ(arrows, c.field.contains("caret"));
        if (!arrows) {
            auto sel = scene.desktop->copyAttribute(scene.desktop->element("field"), "AXSelectedTextRange");
            EXPECT_EQ(std::get<desk::Range>(*sel.value), (desk::Range{units("Note: " + c.tidied), 0}));
        }
    }
}

TEST(AnimatedEdits, AFieldThatMisplacesTheCaretStopsTheEditWithALogLine) {
    struct Case {
        json field;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{{"keys", false}}, "clean-up stopped: a change didn't land where expected (1 of 2)"},
        {{{"selection", "refuses"}}, "clean-up stopped: the field wouldn't take the caret (0 of 2 changes made)"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.line);
        Scene scene("the cat sat", c.field);
        const auto before = logLines();
        const double start = scene.clock->now();
        ASSERT_TRUE(scene.await([] { return edit("the cat sat", "the cats sat!"); }));
        EXPECT_EQ(scene.value(), "the cat sat");
        auto after = logLines();
        EXPECT_EQ(count(after, c.line) - count(before, c.line), 1);
        if (c.field.contains("keys")) {
            EXPECT_GE(scene.clock->now() - start, 40 * 0.015);
        }
    }
}

TEST(AnimatedEdits, CaretBeforeTheOldTextDoesNothing) {
    Scene scene("abc de");
    scene.desktop->setAttribute(scene.desktop->element("field"), "AXSelectedTextRange", desk::Range{2, 0});
    ASSERT_TRUE(scene.await([] { return edit("abc de", "abc def"); }));
    EXPECT_EQ(scene.value(), "abc de");
    EXPECT_TRUE(scene.keyEvents().empty());
}

TEST(AnimatedEdits, TypingInPlaceIsPacedByLength) {
    struct Case {
        int characters;
        double gap;
    };
    for (auto c : {Case{10, 0.018}, Case{50, 0.009}, Case{100, 0.006}}) {
        SCOPED_TRACE(c.characters);
        Scene scene("");
        const std::string text(c.characters, 'x');
        ASSERT_TRUE(scene.await([&]() -> zov::asio::awaitable<void> { co_await DictationInsert::animatedSwap(0, text); }));
        EXPECT_EQ(scene.value(), text);
        ASSERT_EQ(scene.keys->downs.size(), static_cast<std::size_t>(c.characters));
        EXPECT_NEAR(scene.keys->downs[1] - scene.keys->downs[0], c.gap, 1e-9);
    }
}

TEST(AnimatedEdits, AFieldThatRefusesTheSelectionLosesOnlyTheDictatedCharacters) {
    // Shift+Left moves by whole characters: the fallback presses once per
    // character, however many UTF-16 units the character takes.
    const std::vector<std::string> dictated = {
        "\U0001F600\U0001F600",              // emoji beyond the basic plane
        "\U0001F1EB\U0001F1F7 ok",           // a flag: two code points, one character
        "cafe\u0301",                         // a decomposed accent
        "\U00020000\u5B57\U0002A6A5 and more",  // CJK beyond the basic plane, a run of over 8
    };
    for (const auto& t : dictated) {
        SCOPED_TRACE(t);
        const auto n = static_cast<std::int64_t>(zov::text::graphemeCount(t));
        {
            Scene scene("Note: ab" + t, {{"selection", "refuses"}});
            ASSERT_TRUE(scene.await([n]() -> zov::asio::awaitable<void> { co_await DictationInsert::animatedSwap(n, ""); }));
            EXPECT_EQ(scene.value(), "Note: ab");
        }
        {
            Scene scene("Note: ab" + t, {{"selection", "refuses"}});
            ASSERT_TRUE(scene.await([n]() -> zov::asio::awaitable<void> { co_await DictationInsert::animatedSwap(n, "!"); }));
            EXPECT_EQ(scene.value(), "Note: ab!");
        }
        {
            // Queued deletes: a run of more than 8 goes to the span deleter.
            Scene scene("Note: ab" + t, {{"selection", "refuses"}});
            DictationInsert::deleteOut(n);
            ASSERT_TRUE(scene.run([] { return DictationInsert::queueEmpty() && !DictationInsert::typing; }));
            EXPECT_EQ(scene.value(), "Note: ab");
        }
    }
}

TEST(AnimatedEdits, SwapsOvertypeAndDelete) {
    Scene scene("one two three");
    ASSERT_TRUE(scene.await([]() -> zov::asio::awaitable<void> { co_await DictationInsert::animatedSwap(5, "3"); }));
    EXPECT_EQ(scene.value(), "one two 3");
    ASSERT_TRUE(scene.await([]() -> zov::asio::awaitable<void> { co_await DictationInsert::animatedSwap(2, ""); }));
    EXPECT_EQ(scene.value(), "one two");
}

}  // namespace

namespace {

// The user types at their caret, after the words, while an edit by the
// caret works inside them: their keys wait at the tap and go in after the
// edit, in order and with their modifiers; Escape is never held.
TEST(AnimatedEdits, TheUsersKeysWaitWhileTheCaretIsInsideTheWords) {
    for (const double lag : {0.0, 0.06}) {
        SCOPED_TRACE(lag);
        Scene scene("Note: teh cat sat", {{"ranges", false}});
        scene.lateKeys(lag * 2 / 3, lag * 2 / 3);
        bool pressed = false;
        DictationInsert::spawn([&]() -> zov::asio::awaitable<void> {
            co_await DictationInsert::sleep(0.05);
            scene.desktop->userKey(0, 0, false, u"x");
            scene.desktop->userKey(53);
            scene.desktop->userKey(0, desk::kFlagShift, false, u"Y");
            pressed = true;
        });
        ASSERT_TRUE(scene.await([] { return edit("teh cat sat", "The cat sat."); }));
        scene.run([&] { return pressed && Scene::keysApplied(); });
        EXPECT_EQ(scene.value(), "Note: The cat sat.xY");
        EXPECT_EQ(std::get<desk::Range>(*scene.desktop->copyAttribute(scene.desktop->element("field"), "AXSelectedTextRange").value),
                  (desk::Range{units("Note: The cat sat.xY"), 0}));
        std::vector<json> theirs;
        for (auto& e : scene.desktop->eventLog())
            if (e["type"] == "user_key") theirs.push_back(e);
        ASSERT_EQ(theirs.size(), 3u);
        EXPECT_EQ(theirs[0]["delivered"], false);  // held
        EXPECT_EQ(theirs[1]["delivered"], true);   // Escape
        EXPECT_EQ(theirs[2]["delivered"], false);
        std::vector<json> replayed;
        for (auto& e : scene.keyEvents())
            if (e["user_data"] == 0 && e["down"] == true) replayed.push_back(e);
        ASSERT_EQ(replayed.size(), 2u);
        EXPECT_EQ(replayed[1]["flags"], desk::kFlagShift);
    }
}

}  // namespace

namespace {

// A click of the user's stops a guarded edit by the caret, even one inside
// the words; the caret stays where they clicked, and a key they type then
// lands there.
TEST(AnimatedEdits, AClickDuringAnEditByTheCaretKeepsTheCaretThere) {
    for (const double lag : {0.0, 0.06})
    for (const std::int64_t at : {2, 13}) {  // in the user's text; inside the words
        SCOPED_TRACE(std::to_string(lag) + " " + std::to_string(at));
        Scene scene("Note: teh cat sat", {{"ranges", false}});
        scene.lateKeys(lag * 2 / 3, lag * 2 / 3);
        const DictationInsert::Guard guard{6, "teh cat sat", 17, scene.desktop->element("field")};
        DictationInsert::spawn([&]() -> zov::asio::awaitable<void> {
            co_await DictationInsert::sleep(0.12);
            scene.desktop->userClick({120, 60}, [&scene, at] {
                scene.desktop->setAttribute(scene.desktop->element("field"), "AXSelectedTextRange", desk::Range{at, 0});
            });
            scene.desktop->userKey(0, 0, false, u"x");
        });
        ASSERT_TRUE(scene.await([&] { return DictationInsert::animatedEdit("teh cat sat", "The cat sat.", guard); }));
        scene.run([] { return Scene::keysApplied(); }, 1);
        const std::string v = scene.value();
        EXPECT_EQ(v.substr(static_cast<std::size_t>(at - 2), 3), at == 2 ? "Nox" : "atx") << v;
        EXPECT_EQ(std::get<desk::Range>(*scene.desktop->copyAttribute(scene.desktop->element("field"), "AXSelectedTextRange").value),
                  (desk::Range{at + 1, 0}));
    }
}

}  // namespace
