#include "host.hpp"

#include "computer/dictation/command.hpp"
#include "computer/insert/voice_command.hpp"
#include "platform/text/text.hpp"

#include <gtest/gtest.h>

using namespace zov::computer;
using namespace zov::computer::insert_test;
using namespace zov::computer::dictation_test;
namespace desk = zov::platform::desktop;

namespace {

TEST(VoiceCommandRewrite, PromptAndAnswerCleaning) {
    const std::string prompt = VoiceCommand::rewritePrompt("  hi\n", "make it loud", "Notes", true);
    const std::string head = "You edit text for someone by voice. They are in Notes. Below is the part of their text they have selected";
    ASSERT_TRUE(prompt.starts_with(head));
    const std::string tail = "make it loud\n\n<text>\n  hi\n\n</text>";
    ASSERT_TRUE(prompt.ends_with(tail));
    const std::string block = prompt.substr(head.size(), prompt.size() - head.size() - tail.size());
    EXPECT_EQ(block.size(), 512u);
    EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 5);
    EXPECT_TRUE(block.ends_with("\n\nWhat they said: "));
    EXPECT_NE(VoiceCommand::rewritePrompt("x", "y", "an app", false).find("Below is the text in the box they're typing in, then"),
              std::string::npos);

    struct Case {
        std::optional<std::string> answer;
        std::string sent;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {"```\nHello\n```", "hello", "Hello"},
        {"```text\na\n```\ntrailing", "x", "a"},
        {"<text>\nHi\n</text>", "hi", "Hi"},
        {"Hello, world.", "  hello world\n", "  Hello, world.\n"},
        {"line one\r\nline two\r\n", "x", "line one\nline two"},
        {" \n \n", "x", std::nullopt},
        {"<text></text>", "x", std::nullopt},
        {"```\n```", "x", std::nullopt},
        {std::nullopt, "x", std::nullopt},
        {"Done", " \n ", " \n Done \n "},
    };
    for (auto& c : cases) EXPECT_EQ(VoiceCommand::cleanRewrite(c.answer, c.sent), c.want) << c.answer.value_or("(none)");
}

TEST(VoiceCommandRewrite, ChangedStretch) {
    struct Case {
        std::string from, to;
        desk::Range range;
        std::string replacement;
    };
    const std::vector<Case> cases = {
        {"the cat sat", "the dog sat", {4, 3}, "dog"},
        {"abXc", "abc", {2, 1}, ""},
        {"abc", "abXc", {2, 1}, "Xc"},
        {"abc", "abcd", {3, 0}, "d"},
        {"", "hi", {0, 0}, "hi"},
        {"same", "same", {4, 0}, ""},
        // A change inside a family emoji widens to the whole emoji of the old text.
        {"a\U0001F468\u200D\U0001F469\u200D\U0001F467b", "a\U0001F468\u200D\U0001F469\u200D\U0001F466b", {1, 8},
         "\U0001F468\u200D\U0001F469\u200D\U0001F466"},
        {"e\u0301!", "e\u0300!", {0, 2}, "e\u0300"},
        {"aaa", "aa", {2, 1}, ""},
    };
    for (auto& c : cases) {
        auto [range, replacement] = VoiceCommand::changedStretch(c.from, c.to);
        EXPECT_EQ(range, c.range) << c.from << " -> " << c.to;
        EXPECT_EQ(replacement, c.replacement) << c.from << " -> " << c.to;
        // Applying it gives the new text.
        auto u = zov::text::toUtf16(c.from);
        u.replace(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length),
                  zov::text::toUtf16(replacement));
        EXPECT_EQ(zov::text::fromUtf16(u), c.to);
    }
}

// A command run on the scene's editor (pid 7) or the host (pid 9).
struct Run {
    std::optional<std::optional<std::string>> sentence;
    int editing = 0;
    std::vector<std::string> log;
};

Run runCommand(Scene& scene, const std::string& instruction, std::optional<desk::RunningApp> app = std::nullopt) {
    auto before = dictationLog();
    auto editing = std::make_shared<int>(0);
    auto result = settle<std::optional<std::string>>(scene, [=] {
        return VoiceCommand::run(instruction, app, [editing] { ++*editing; });
    });
    // The pasteboard's restores fall due.
    settledRun(scene, [] { return false; }, 5);
    auto all = dictationLog();
    return {result, *editing, {all.begin() + static_cast<std::ptrdiff_t>(before.size()), all.end()}};
}

std::string spaced(char letter, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + letter;
    return s;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(VoiceCommandRun, EditsTheFocusedField) {
    const std::string sixty = spaced('y', 60), sixtyOne = spaced('y', 61);
    ASSERT_EQ(DictationInsert::letterHunks(spaced('x', 60), sixty)->size(), 60u);
    ASSERT_EQ(DictationInsert::letterHunks(spaced('x', 61), sixtyOne)->size(), 61u);
    struct Case {
        std::string name, value;
        json field, extra;
        std::optional<std::string> reply;  // none: the host's AI stays silent
        std::string want;                  // the field's text afterwards
        std::optional<std::string> sentence;
        std::string changed;               // the "changed" field of the log, "" for none
        int editing;
    };
    const std::string noAnswer = "Zov's AI didn't answer. Check Settings \u203a AI.";
    const std::vector<Case> cases = {
        {"selection", "Hello wrold today", json::object(), {{"field_selection", {6, 5}}}, "world",
         "Hello world today", std::nullopt, "1 of 1 spots in place", 1},
        {"whole field", "the cat sat", json::object(), json::object(), "the dog sat", "the dog sat", std::nullopt,
         "1 of 1 spots in place", 1},
        {"60 hunks in place", spaced('x', 60), json::object(), json::object(), sixty, sixty, std::nullopt,
         "60 of 60 spots in place", 1},
        {"61 hunks pasted", spaced('x', 61), json::object(), json::object(), sixtyOne, sixtyOne, std::nullopt,
         "121 \u2192 121 chars", 1},
        {"refuses, whole text", "the cat sat", {{"selection", "refuses"}}, json::object(), "the dog sat", "the dog sat",
         std::nullopt, "3 \u2192 3 chars", 1},
        {"refuses, selection", "Hello wrold today", {{"selection", "refuses"}}, {{"field_selection", {6, 5}}}, "world",
         "Hello world today", std::nullopt, "2 \u2192 2 chars", 1},
        {"unchanged", "fine as is", json::object(), json::object(), "fine as is", "fine as is", std::nullopt, "", 0},
        {"no answer", "the cat sat", json::object(), json::object(), std::nullopt, "the cat sat", noAnswer, "", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        json extra = c.extra;
        extra["pasteboard"] = "user clip";
        Scene scene(c.value, c.field, extra);
        TestHost host;
        if (c.reply) host.reply("ask", *c.reply);
        auto run = runCommand(scene, "fix it");
        ASSERT_TRUE(run.sentence.has_value());
        EXPECT_EQ(*run.sentence, c.sentence);
        EXPECT_EQ(scene.value(), c.want);
        EXPECT_EQ(run.editing, c.editing);
        EXPECT_EQ(scene.desktop->pasteboardString(), "user clip");
        ASSERT_FALSE(run.log.empty());
        EXPECT_TRUE(run.log.back().starts_with("voice command took ")) << run.log.back();
        if (!c.changed.empty()) EXPECT_TRUE(has(run.log, "    changed: " + c.changed)) << ::testing::PrintToString(run.log);
        auto asked = host.questions("ask");
        ASSERT_EQ(asked.size(), 1u);
        const bool selected = c.extra.contains("field_selection");
        EXPECT_NE(asked[0]["prompt"].get<std::string>().find(selected ? "they have selected" : "typing in"),
                  std::string::npos);
        EXPECT_TRUE(asked[0]["prompt"].get<std::string>().ends_with(
            "\n\n<text>\n" + std::string(selected ? "wrold" : c.value) + "\n</text>"));
    }
}

// An editor that rewrites its field once, as the first typed key lands (an
// autocorrection of its own, say): the command's next spot no longer fits.
struct RewritesOnce : desk::ScenarioApp {
    std::string to;
    bool done = false;
    void keyPosted(desk::ScenarioDesktop& d, std::uint16_t code, bool down) override {
        if (done || down || code != 0) return;
        done = true;
        d.setElementAttribute("field", "AXValue", to);
    }
};

TEST(VoiceCommandRun, SpotsLeftUnplacedAreRepairedFromTheFieldsNewText) {
    const std::string said = "teh cat sat on teh mat", want = "the cat sat on the mat";
    const auto hunks = DictationInsert::letterHunks(said, want);
    ASSERT_TRUE(hunks);
    ASSERT_GE(hunks->size(), 2u);
    Scene scene(said);
    auto app = std::make_shared<RewritesOnce>();
    app->to = "t";  // too short for the spots still to come
    scene.desktop->attachApp(7, app);
    TestHost host;
    host.reply("ask", want);
    auto run = runCommand(scene, "fix the spelling");
    ASSERT_TRUE(run.sentence.has_value());
    EXPECT_EQ(*run.sentence, std::nullopt);
    EXPECT_TRUE(app->done);
    EXPECT_TRUE(has(run.log, "    changed: 1 of " + std::to_string(hunks->size()) + " spots in place"))
        << ::testing::PrintToString(run.log);
    // What still differed from the answer was replaced: the field holds the answer.
    EXPECT_EQ(scene.value(), want);
}

TEST(VoiceCommandRun, UnreadableFieldsPasswordsAndTheHost) {
    const std::string unread = "Couldn't read the text here.";
    struct Case {
        std::string name, value;
        json field, extra;
        std::string reply;
        std::string want;
        std::optional<std::string> sentence;
        bool rightArrow;
        std::size_t asks;
    };
    const std::vector<Case> cases = {
        {"copied text", "teh end", {{"value", false}}, json::object(), "the end", "the end", std::nullopt, false, 1},
        {"copied text unchanged", "the end", {{"value", false}}, json::object(), "the end", "the end", std::nullopt,
         true, 1},
        {"empty copy", "", json::object(), json::object(), "x", "", unread, true, 0},
        {"no caret", "", {{"caret", false}}, json::object(), "x", "",
         "Click into some text first, then press \u2303\u2325 and say what to change.", false, 0},
        {"password", "hunter2", json::object(), {{"password", true}}, "x", "hunter2",
         "Voice commands don\u2019t work in password fields.", false, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        json extra = c.extra;
        extra["pasteboard"] = "user clip";
        Scene scene(c.value, c.field, extra);
        if (c.extra.contains("password")) {
            scene.desktop->setElementAttribute("field", "AXSubrole", "AXSecureTextField");
            VoiceCommand::prefetched = VoiceCommand::Prefetched{7, {}};
        }
        TestHost host;
        host.reply("ask", c.reply);
        auto run = runCommand(scene, "fix it");
        ASSERT_TRUE(run.sentence.has_value());
        EXPECT_EQ(*run.sentence, c.sentence);
        EXPECT_EQ(scene.value(), c.want);
        EXPECT_EQ(scene.desktop->pasteboardString(), "user clip");
        EXPECT_EQ(scene.keyDowns(124).size(), c.rightArrow ? 1u : 0u);
        EXPECT_EQ(host.questions("ask").size(), c.asks);
        if (c.asks) EXPECT_TRUE(has(run.log, "voice command (copied text)") || c.rightArrow);
    }

    // The host application in front takes the command itself.
    for (auto [reply, editing, asks] : std::vector<std::tuple<std::string, int, std::size_t>>{
             {"ok", 1, 0}, {"skip", 1, 1}}) {
        SCOPED_TRACE(reply);
        Scene scene("", json::object(), {{"frontmost", 9}});
        scene.desktop->setElementAttribute("page", "AXValue", "teh page");
        TestHost host;
        host.reply("command", reply);
        host.reply("ask", "the page");
        auto run = runCommand(scene, "fix spelling");
        ASSERT_TRUE(run.sentence.has_value());
        EXPECT_EQ(*run.sentence, std::nullopt);
        EXPECT_EQ(run.editing, editing);
        EXPECT_EQ(host.questions("command").size(), 1u);
        EXPECT_EQ(host.questions("command")[0]["instruction"], "fix spelling");
        EXPECT_EQ(host.questions("ask").size(), asks);
        EXPECT_EQ(scene.value("page"), asks ? "the page" : "teh page");
    }
    Scene scene("", json::object(), {{"frontmost", 9}});
    TestHost host;
    host.reply("command", "Renamed the file.");
    auto run = runCommand(scene, "rename it");
    EXPECT_EQ(run.sentence, std::optional<std::optional<std::string>>(std::in_place, "Renamed the file."));
    EXPECT_EQ(run.editing, 1);
}

}  // namespace
