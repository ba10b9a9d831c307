#include "host.hpp"

#include "computer/bridge/file_namer.hpp"
#include "computer/dictation/polish.hpp"
#include "computer/dictation/tidy.hpp"
#include "platform/text/text.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <variant>

using namespace zov::computer;
using namespace zov::computer::insert_test;
using namespace zov::computer::dictation_test;
using DictationContext::Style;

namespace {

// The on-device model as a script: unavailable, an answer, an error, or a
// request that hangs until it is cancelled.
class ScriptedModel : public LanguageModel {
public:
    enum class Mode { unavailable, answer, error, hang };
    Mode mode = Mode::unavailable;
    std::string reply;
    std::atomic<int> busy{0}, calls{0};
    std::atomic<bool> cancelled{false};  // the watchdog fired; its answer is on the way
    // Asked on the main queue whether it can answer, just before the question
    // goes to its thread: from then on an answer that is not a hang is on the
    // way, and a hang is on the way until its thread waits for the watchdog.
    std::atomic<bool> asked{false};
    std::string lastInstructions, lastPrompt;

    bool available() override {
        if (mode != Mode::unavailable) asked = true;
        return mode != Mode::unavailable;
    }
    std::string respond(const std::optional<std::string>& i, const std::string& p) override {
        return respondUntil(i, p, zov::CancellationToken());
    }
    std::string respondUntil(const std::optional<std::string>& instructions, const std::string& prompt,
                             const zov::CancellationToken& cancel) override {
        ++calls;
        cancelled = false;
        lastInstructions = instructions.value_or("");
        lastPrompt = prompt;
        if (mode == Mode::hang) {
            auto registration = cancel.onCancel([this] { cancelled = true; });
            asked = false;
            cancel.waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(60));
            throw zov::Cancelled();
        }
        ++busy;
        struct Done {
            std::atomic<int>& b;
            ~Done() { --b; }
        } done{busy};
        if (mode == Mode::error) throw std::runtime_error("model failed");
        return reply;
    }
};

struct Fixture {
    Scene scene{""};
    TestHost host;
    std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>();
    Fixture() { setSharedLanguageModel(model); }
    ~Fixture() { setSharedLanguageModel(nullptr); }
    std::string tidy(const std::string& raw, Style style, std::optional<std::string> draft = std::nullopt,
                     bool fast = false) {
        model->asked = false;
        model->cancelled = false;
        auto out = settle<std::string>(
            scene, [=]() { return DictationTidy::tidy(raw, style, draft, fast); }, 120,
            [m = model] { return m->asked || m->busy > 0 || m->cancelled; });
        EXPECT_TRUE(out.has_value());
        return out.value_or("(unfinished)");
    }
};

std::vector<std::string> newLines(const std::vector<std::string>& before) {
    auto all = dictationLog();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(before.size(), all.size())), all.end()};
}

bool hasLine(const std::vector<std::string>& lines, const std::string& prefix) {
    for (auto& l : lines)
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

TEST(DictationTidy, AcceptanceRules) {
    const std::string hundred = std::string(96, 'a') + " end";
    struct Case {
        std::string answer, heard;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases = {
        {"", "hello", "empty"},
        {std::string(25, 'b'), hundred, std::nullopt},
        {std::string(220, 'b'), hundred, std::nullopt},
        {std::string(221, 'b'), hundred, "too long (221 chars, cap 220)"},
        {std::string(24, 'b'), hundred, "too short (24 chars, floor 25)"},
        {"Please send the report today, Monday.", "please send the report today", std::nullopt},
        {"Please send the quarterly report today, Monday.", "please send the report today",
         "invented content (monday, quarterly)"},
        {"I need:\n\u2022 Apples\n\u2022 Pears\n\u2022 Onions", "i need apples pears and onions", std::nullopt},
        {"Here's the tidied text: I need apples.", "the tidied text i need apples", "answered instead of tidying"},
        {"  sure, apples.", "sure apples", "answered instead of tidying"},
        {"Can you send it today.", "can you send it today?", "answered a question instead of tidying it"},
        {"Alpha bravo charlie delta.",
         "alpha bravo charlie delta echoes foxtrot golfer hotel",
         "dropped content (50% kept, need 70%; lost: echoes, foxtrot, golfer, hotel)"},
        {"Alpha bravo.", "alpha bravo charlie delta echoes foxtrot golfer", std::nullopt},  // seven content words
    };
    for (auto& c : cases)
        EXPECT_EQ(DictationTidy::rejection(c.answer, c.heard), c.reason) << c.answer << " / " << c.heard;
    EXPECT_EQ(DictationTidy::contentWords("So, the FIRST café-bar opens; then 2024 really?"),
              (std::set<std::string>{"café", "opens", "2024"}));
}

TEST(DictationTidy, PromptsAreExact) {
    const auto& rules = DictationTidy::rules;
    EXPECT_EQ(std::count(rules.begin(), rules.end(), '\n'), 35);
    EXPECT_TRUE(rules.starts_with("You tidy up dictated speech. Reply with ONLY the tidied text"));
    EXPECT_TRUE(rules.ends_with("\u2022 how to use it as a sales team"));
    EXPECT_NE(rules.find("\n   - Use \"\u2022 \" when the order does not matter.\n"), std::string::npos);
    std::size_t bullets = 0;
    for (std::size_t at = 0; (at = rules.find("\u2022", at)) != std::string::npos; at += 3) ++bullets;
    EXPECT_EQ(bullets, 8u);
    EXPECT_EQ(DictationTidy::hostContext.size(), 235u);
    EXPECT_EQ(DictationTidy::onDeviceContext.size(), 348u);
}

TEST(DictationTidy, ChainOfHostModelAndRules) {
    const std::string raw = "  um so we should ship the new build on friday  ";
    const std::string heard = "um so we should ship the new build on friday";
    const std::string good = "So we should ship the new build on Friday.";
    const std::string polished = DictationPolish::polish(raw, true);
    using M = ScriptedModel::Mode;
    struct Case {
        std::string name;
        std::optional<std::string> host;  // none: the host stays silent
        M model;
        std::string modelReply;
        std::string want;
        std::vector<std::string> lines;  // beginnings of the log lines, in order
    };
    const std::vector<Case> cases = {
        {"host accepted", "<dictation>" + good + "</dictation>", M::answer, "unused", good,
         {"tidy ok with Claude in 0.00s (44\u219242 chars, chat)", "    heard: " + heard, "    wrote: " + good}},
        {"host too long, no model", good + std::string(100, '!'), M::unavailable, "", polished,
         {"tidy (Claude) REJECTED after 0.00s \u2014 too long (142 chars, cap 119); trying on-device",
          "    heard: ", "    Claude said: ", "tidy: on-device model unavailable; using regex"}},
        {"host invents, model accepted", "So we should ship the shiny polished build on Friday.", M::answer, good, good,
         {"tidy (Claude) REJECTED after 0.00s \u2014 invented content (polished, shiny); trying on-device",
          "    heard: ", "    Claude said: ", "tidy ok in 0.00s (44\u219242 chars, chat)", "    heard: ",
          "    wrote: " + good}},
        {"host opener, model error", "Here's " + good, M::error, "", polished,
         {"tidy (Claude) REJECTED after 0.00s \u2014 answered instead of tidying; trying on-device", "    heard: ",
          "    Claude said: ", "tidy got nothing back after 0.00s (timed out or errored); using regex"}},
        {"only tags, model rejected", "<dictation></dictation>", M::answer, "Ship.", polished,
         {"tidy: Claude unavailable after 0.00s; trying on-device",
          "tidy REJECTED after 0.00s \u2014 too short (5 chars, floor 11); using regex", "    style: chat",
          "    heard: " + heard, "    model said: Ship.", "    using instead: " + polished}},
        {"host silent, model hangs", std::nullopt, M::hang, "", polished,
         {"tidy: Claude unavailable after 8.00s; trying on-device",
          "tidy got nothing back after 20.00s (timed out or errored); using regex"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.host) f.host.reply("tidy", *c.host);
        f.model->mode = c.model;
        f.model->reply = c.modelReply;
        auto before = dictationLog();
        EXPECT_EQ(f.tidy(raw, Style::chat), c.want);
        auto lines = newLines(before);
        ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(c.lines[i])) << lines[i];
        ASSERT_EQ(f.host.questions("tidy").size(), 1u);
        auto q = f.host.questions("tidy")[0];
        EXPECT_EQ(q["style"], "chat");
        EXPECT_EQ(q["text"], "Tidy this dictation:\n<dictation>\n" + heard + "\n</dictation>");
        EXPECT_EQ(q["system"], DictationTidy::rules + "\n\n" + DictationContext::guidance(Style::chat));
    }
}

TEST(DictationTidy, DraftContextFastPathAndEmptyInput) {
    Fixture f;
    f.host.reply("tidy", "Fine by me.");
    f.model->mode = ScriptedModel::Mode::answer;
    f.model->reply = "Fine by me.";
    EXPECT_EQ(f.tidy("fine by me", Style::plain, std::string("Earlier text")), "Fine by me.");
    EXPECT_EQ(f.host.questions("tidy")[0]["system"], DictationTidy::rules + DictationTidy::hostContext + "Earlier text\n>>>");
    EXPECT_EQ(f.host.questions("tidy")[0]["style"], "plain");

    // The fast path never asks the host and writes nothing to the log.
    auto before = dictationLog();
    EXPECT_EQ(f.tidy("fine by me", Style::email, std::string("Hi"), true), "Fine by me.");
    EXPECT_EQ(f.model->lastPrompt, "fine by me");
    EXPECT_EQ(f.model->lastInstructions, DictationTidy::rules + "\n\n" + DictationContext::guidance(Style::email) +
                                             DictationTidy::onDeviceContext + "Hi\n>>>");
    f.model->reply = "Completely different words entirely here.";
    EXPECT_EQ(f.tidy("um fine by me", Style::plain, std::nullopt, true), "Fine by me");
    f.model->mode = ScriptedModel::Mode::unavailable;
    EXPECT_EQ(f.tidy("fine by me", Style::plain, std::nullopt, true), "Fine by me");
    EXPECT_EQ(f.host.questions("tidy").size(), 1u);
    EXPECT_TRUE(newLines(before).empty());

    const int calls = f.model->calls;
    EXPECT_EQ(f.tidy(" \n\t ", Style::plain), "");
    EXPECT_EQ(f.host.questions("tidy").size(), 1u);
    EXPECT_EQ(f.model->calls, calls);
}

}  // namespace
