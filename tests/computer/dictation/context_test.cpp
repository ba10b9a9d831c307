#include "computer/dictation/context.hpp"
#include "platform/desktop/scenario.hpp"

#include <gtest/gtest.h>

using namespace zov::computer;
using nlohmann::json;
namespace desk = zov::platform::desktop;
using DictationContext::Style;

namespace {

// One application (pid 5) with a window title and a focused field value.
std::shared_ptr<desk::ScenarioDesktop> desktopWith(const std::string& bundle, const std::string& title,
                                                   json field = json::object(), bool trusted = true) {
    json f = {{"id", "f"}, {"role", "AXTextArea"}, {"value", ""}};
    for (auto& [k, v] : field.items()) f[k] = v;
    auto d = std::make_shared<desk::ScenarioDesktop>(json{
        {"trusted", trusted},
        {"frontmost", 5},
        {"apps", {{{"pid", 5}, {"bundle_id", bundle}, {"focused", "f"},
                   {"windows", {{{"id", "w"}, {"title", title}, {"children", {f}}}}}}}}});
    desk::setShared(d);
    return d;
}

TEST(DictationContext, StyleFromBundleThenWindowTitle) {
    struct Case {
        std::string bundle, title;
        bool trusted;
        Style want;
    };
    const std::vector<Case> cases = {
        {"com.tinyspeck.slackmacgap", "whatever", false, Style::chat},  // no accessibility needed
        {"com.apple.mail", "", false, Style::email},
        {"notion.id", "", false, Style::document},
        {"com.google.Chrome", "Inbox - GMAIL", true, Style::email},
        {"com.google.Chrome", "LinkedIn Messaging", true, Style::chat},
        {"com.google.Chrome", "LinkedIn feed", true, Style::social},
        {"com.google.Chrome", "Home / X.com", true, Style::social},
        {"com.google.Chrome", "docs.google.com/document", true, Style::document},
        {"com.google.Chrome", "Threads about mail", true, Style::social},
        {"com.google.Chrome", "Weather", true, Style::plain},
        {"com.google.Chrome", "Gmail", false, Style::plain},  // not trusted: no title
        {"org.example.unknown", "Team mail", true, Style::email},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.bundle + " / " + c.title);
        desktopWith(c.bundle, c.title, json::object(), c.trusted);
        EXPECT_EQ(DictationContext::current(desk::shared()->frontmostApplication()), c.want);
    }
    EXPECT_EQ(DictationContext::current(std::nullopt), Style::plain);
    EXPECT_EQ(std::string(DictationContext::name(Style::document)), "document");
    EXPECT_TRUE(DictationContext::guidance(Style::plain).empty());
    EXPECT_TRUE(DictationContext::guidance(Style::chat).starts_with("FORMAT: a chat message."));
    desk::setShared(nullptr);
}

TEST(DictationContext, DraftIsTheFieldsLast600CharactersAndNeverAPassword) {
    std::string thousand;
    for (int i = 0; i < 100; ++i) thousand += "abcdefghi\xC3\xA9";  // 10 characters, one of two bytes
    struct Case {
        json field;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {{{"value", "  Dear Ann,\n"}}, "Dear Ann,"},
        {{{"value", thousand}}, thousand.substr(thousand.size() - 660)},
        {{{"value", " \n\t "}}, std::nullopt},
        {{{"value", "hunter2"}, {"role", "AXTextField"}, {"subrole", "AXSecureTextField"}}, std::nullopt},
        {{{"value", 42}}, std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.field.dump().substr(0, 80));
        desktopWith("com.apple.mail", "", c.field);
        EXPECT_EQ(DictationContext::draft(desk::shared()->frontmostApplication()), c.want);
    }
    desktopWith("com.apple.mail", "", {{"value", "text"}}, false);
    EXPECT_EQ(DictationContext::draft(desk::shared()->frontmostApplication()), std::nullopt);
    desk::setShared(nullptr);
}

}  // namespace
