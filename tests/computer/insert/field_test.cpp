#include "scene.hpp"

#include "computer/insert/voice_command.hpp"
#include "platform/text/text.hpp"

#include <gtest/gtest.h>

using namespace zov::computer;
using namespace zov::computer::insert_test;
namespace desk = zov::platform::desktop;

namespace {

TEST(FocusedField, ReadsTextAndSelectionAndNeverAPasswordField) {
    struct Case {
        std::string value;
        std::optional<desk::Range> set;
        json attributes;
        std::optional<desk::Range> want;  // none: no field
    };
    const std::vector<Case> cases = {
        {"hello", desk::Range{1, 2}, json::object(), desk::Range{1, 2}},
        {"hello", std::nullopt, json::object(), desk::Range{5, 0}},
        {"hello", desk::Range{4, 3}, json::object(), desk::Range{5, 0}},  // past the end
        {"hello", desk::Range{-1, 0}, json::object(), desk::Range{5, 0}},
        {"", std::nullopt, json::object(), std::nullopt},
        {"secret", std::nullopt, {{"AXRole", "AXSecureTextField"}, {"AXSubrole", "AXOther"}}, std::nullopt},
        {"secret", std::nullopt, {{"AXSubrole", "AXSecureTextField"}}, std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.value + " " + c.attributes.dump());
        json extra = json::object();
        if (c.set) extra["field_selection"] = {c.set->location, c.set->length};
        Scene scene(c.value, json::object(), extra);
        for (auto& [k, v] : c.attributes.items()) scene.desktop->setElementAttribute("field", k, v);
        auto field = VoiceCommand::Field::focused();
        ASSERT_EQ(field.has_value(), c.want.has_value());
        if (field) {
            EXPECT_EQ(field->text, c.value);
            EXPECT_EQ(field->selection, *c.want);
        }
        VoiceCommand::prefetch();
        EXPECT_EQ(VoiceCommand::prefetched.has_value(), c.want.has_value());
    }
}

TEST(FocusedField, SelectionIsConfirmedByReadingItBack) {
    for (auto [mode, want] : {std::pair{"accepts", true}, {"moves", false}, {"refuses", false}}) {
        SCOPED_TRACE(mode);
        Scene scene("hello world", {{"selection", mode}});
        auto field = VoiceCommand::Field::focused();
        ASSERT_TRUE(field);
        EXPECT_EQ(field->select({6, 5}), want);
    }
}

TEST(FocusedField, SameFieldWithinOnePoint) {
    auto element = [](const std::string& id, json frame) {
        json e = {{"id", id}, {"role", "AXTextField"}};
        if (!frame.is_null()) e["frame"] = frame;
        return e;
    };
    auto d = std::make_shared<desk::ScenarioDesktop>(json{
        {"apps",
         {{{"pid", 1},
           {"windows",
            {{{"id", "w"},
              {"children",
               {element("a", {10, 20, 100, 30}), element("near", {10.9, 20.9, 100.9, 30.9}),
                element("off", {11, 20, 100, 30}), element("x", nullptr), element("y", nullptr)}}}}}}}}});
    desk::setShared(d);
    auto e = [&](const char* id) { return d->element(id); };
    EXPECT_TRUE(VoiceCommand::sameField(e("a"), e("a")));
    EXPECT_TRUE(VoiceCommand::sameField(e("a"), e("near")));
    EXPECT_FALSE(VoiceCommand::sameField(e("a"), e("off")));
    EXPECT_FALSE(VoiceCommand::sameField(e("x"), e("y")));
    EXPECT_TRUE(VoiceCommand::sameField(e("x"), e("x")));
    desk::setShared(nullptr);
}

TEST(FocusedField, TypeQuicklyChunksByLength) {
    struct Case {
        std::size_t characters, chunks;
    };
    for (auto c : {Case{5, 5}, Case{12, 6}, Case{40, 10}}) {
        SCOPED_TRACE(c.characters);
        Scene scene("");
        const std::string text(c.characters, 'q');
        ASSERT_TRUE(scene.await([&] { return VoiceCommand::typeQuickly(text); }));
        EXPECT_EQ(scene.value(), text);
        auto events = scene.keyEvents();
        ASSERT_EQ(events.size(), 2 * c.chunks);
        for (auto& ev : events) {
            EXPECT_EQ(ev["tap"], "hid");
            EXPECT_EQ(ev["user_data"], DictationInsert::tag);
        }
        for (std::size_t i = 1; i < scene.keys->downs.size(); ++i) {
            const double gap = scene.keys->downs[i] - scene.keys->downs[i - 1];
            EXPECT_GE(gap, 0.016 - 1e-9);
            EXPECT_LE(gap, 0.028 + 1e-9);
        }
    }
}

zov::asio::awaitable<void> fix(std::string old, std::string to, std::optional<bool>& answer) {
    answer = co_await VoiceCommand::fixInPlace(old, to);
}

TEST(FixInPlace, FindsTheLastOccurrenceAndRetypesOnlyWhatDiffers) {
    struct Case {
        std::string field, old, to;
        bool answer;
        std::string after;
        std::size_t deletes;
    };
    const std::vector<Case> cases = {
        {"teh cat and teh dog", "teh", "the", true, "teh cat and the dog", 0},
        {"it\u2019s teh end", "it's teh end", "it's the end", true, "it\u2019s the end", 0},
        {"don\u2019t", "don't", "don't", true, "don\u2019t", 0},
        {"abc", "abc", "abc", true, "abc", 0},
        {"a big cat", "a big cat", "a cat", true, "a cat", 1},
        {"caf\u00e9 noir", "cafe\u0301", "cafes", true, "cafes noir", 0},
        {"nothing here", "missing", "found", false, "nothing here", 0},
    };
    // Written at a range where the field offers it, else by keys; either
    // way the caret ends where it stood (at the field's end), moved along.
    for (const bool ranges : {true, false})
    for (auto& c : cases) {
        SCOPED_TRACE(c.field + " / " + c.old + (ranges ? "" : ", by keys"));
        Scene scene(c.field, ranges ? json::object() : json{{"ranges", false}});
        std::optional<bool> answer;
        ASSERT_TRUE(scene.await([&] { return fix(c.old, c.to, answer); }));
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(scene.value(), c.after);
        EXPECT_EQ(scene.keyDowns(51).size(), ranges ? 0 : c.deletes);
        if (c.after == c.field || ranges) {
            EXPECT_TRUE(scene.keyEvents().empty());
        }
        const auto end = static_cast<std::int64_t>(zov::text::toUtf16(scene.value()).size());
        EXPECT_EQ(scene.desktop->copyAttribute(scene.desktop->element("field"), "AXSelectedTextRange").value,
                  std::optional<desk::Value>(desk::Range{end, 0}));
    }
}

// A click of the user's while an earlier stretch is fixed by the caret
// waits until the fix has given the caret back, then acts: the caret ends
// where they clicked, and the key they type next lands there.
TEST(FixInPlace, AClickDuringAFixByTheCaretActsOnceTheCaretIsBack) {
    for (const double lag : {0.0, 0.06}) {
        SCOPED_TRACE(lag);
        Scene scene("Note: teh cat and teh dog", {{"ranges", false}});
        scene.lateKeys(lag * 2 / 3, lag * 2 / 3);
        DictationInsert::spawn([&]() -> zov::asio::awaitable<void> {
            co_await DictationInsert::sleep(0.02);
            scene.desktop->userClick({120, 60}, [&scene] {
                scene.desktop->setAttribute(scene.desktop->element("field"), "AXSelectedTextRange", desk::Range{2, 0});
            });
            scene.desktop->userKey(0, 0, false, u"x");
        });
        std::optional<bool> answer;
        ASSERT_TRUE(scene.await([&] { return fix("teh", "the", answer); }));
        scene.run([] { return Scene::keysApplied(); }, 1);
        EXPECT_EQ(answer, true);
        EXPECT_EQ(scene.value(), "Noxte: teh cat and the dog");
        EXPECT_EQ(scene.desktop->copyAttribute(scene.desktop->element("field"), "AXSelectedTextRange").value,
                  std::optional<desk::Value>(desk::Range{3, 0}));
    }
}

// Moves the focus to another field at the first key.
struct FocusThief : desk::ScenarioApp {
    bool done = false;
    void keyPosted(desk::ScenarioDesktop& d, std::uint16_t, bool down) override {
        if (!down || done) return;
        done = true;
        d.setAttribute(d.element("other"), "AXFocused", true);
    }
};

TEST(FixInPlace, AFieldSwitchedMidwayEndsWithFalse) {
    Scene scene("teh cat teh", {{"ranges", false}});
    scene.desktop->setElementAttribute("other", "AXValue", "x");
    scene.desktop->attachApp(7, std::make_shared<FocusThief>());
    std::optional<bool> answer;
    ASSERT_TRUE(scene.await([&] { return fix("teh cat teh", "the cat the", answer); }));
    EXPECT_EQ(answer, false);
    EXPECT_EQ(scene.value(), "teh cat the");  // the later hunk went in first
    EXPECT_EQ(scene.value("other"), "x");
}

}  // namespace
