// Acting on one message end to end: the driver works the messaging-app
// stand-in's tree, and confirms in the database where the action says so.
#include "tests/computer/messages/fixture.hpp"

#include "platform/text/text.hpp"

#include <unicode/udat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <tuple>

using nlohmann::json;
using namespace zov::computer::test_support;

namespace {

const std::string kAda = "iMessage;-;+15551234567";
const std::string kBob = "iMessage;-;bob@example.com";

// The short time the stand-in's group labels carry (24-hour clock in UTC for en_GB).
std::string hhmm(std::int64_t unixSeconds) { return utcText(unixSeconds, "%H:%M"); }

// The short time as a locale's labels write it, in the stand-in's UTC.
std::string shortTimeIn(const std::string& locale, std::int64_t unixSeconds) {
    UErrorCode status = U_ZERO_ERROR;
    const std::u16string zone = u"UTC";
    UDateFormat* f = udat_open(UDAT_SHORT, UDAT_NONE, locale.c_str(), reinterpret_cast<const UChar*>(zone.data()), -1,
                               nullptr, -1, &status);
    UChar buf[64];
    const int32_t n = udat_format(f, static_cast<double>(unixSeconds) * 1000.0, buf, 64, nullptr, &status);
    udat_close(f);
    return zov::text::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(buf), static_cast<std::size_t>(n)));
}

json bubble(const std::string& id, const std::string& group, const std::string& text, json actions) {
    return {{"id", "grp-" + id},
            {"role", "AXGroup"},
            {"title", group},
            {"children", {{{"id", "b-" + id}, {"role", "AXStaticText"}, {"title", text}, {"actions", actions}}}}};
}

class Acting : public MessagesHome {
protected:
    void SetUp() override {
        MessagesHome::SetUp();
        using namespace std::chrono;
        recent = duration_cast<seconds>(system_clock::now().time_since_epoch()).count() - 16 * 60;
        runSql(db, messagesSchema(true) +
                       "INSERT INTO handle VALUES (1, '+15551234567', 'iMessage'), (2, 'bob@example.com', 'iMessage');"
                       "INSERT INTO chat VALUES (1, 'iMessage;-;+15551234567', '+15551234567', NULL, 45, 'iMessage'),"
                       " (2, 'chat77', 'chat77', 'Family', 43, 'iMessage'),"
                       " (4, 'iMessage;-;bob@example.com', 'bob@example.com', NULL, 45, 'iMessage');"
                       "INSERT INTO chat_handle_join VALUES (1, 1), (2, 1), (4, 2);"
                       "INSERT INTO message (ROWID, guid, text, is_from_me, date, handle_id, is_read) VALUES"
                       " (1, 'G1', 'Hello there', 0, " + at(kT0 + 60) + ", 1, 1),"
                       " (2, 'G2', 'Hi  Ada\n', 1, " + at(kT0 + 120) + ", 0, 0),"
                       " (3, 'G4', 'Are you there?', 0, " + at(kT0 + 180) + ", 1, 0),"
                       " (4, 'G3', 'Running late', 1, " + at(recent) + ", 0, 0),"
                       " (5, 'G5', 'Bob here', 0, " + at(kT0 + 240) + ", 2, 0),"
                       " (6, 'G6', 'Old news', 1, " + at(kT0 + 300) + ", 0, 0),"
                       // Bob's words in the minute of Ada's G1; his bubble is not on screen.
                       " (7, 'G7', 'Hello there', 0, " + at(kT0 + 70) + ", 2, 1);"
                       // The newest row of Ada's chat is a group event, no message.
                       "INSERT INTO message (ROWID, guid, date, handle_id, is_read, item_type) VALUES (8, 'EV', " +
                       at(recent + 60) + ", 1, 1, 2);"
                       "INSERT INTO chat_message_join VALUES (1, 1), (1, 2), (1, 3), (1, 4), (4, 5), (2, 6), (4, 7), (1, 8);");
        fs::create_directories(addressBook);
        runSql(addressBook / "AddressBook-v22.abcddb",
               std::string(kAddressBookSchema) + "INSERT INTO ZABCDRECORD VALUES (1, 'Ada', 'Lovelace', NULL, NULL);"
                                                 "INSERT INTO ZABCDPHONENUMBER VALUES (1, '+1 (555) 123-4567');");
    }

    // The Messages window with the sidebar, Ada's conversation and the composer.
    json desktop(json app = json::object(), json top = json::object()) {
        json all = {"AXPress", "Name:Reply\u2026", "Name:Tapback Details\u2026", "Name:Edit\u2026", "Name:Undo Send\u2026"};
        json lateActions = {"AXPress", "Name:Reply\u2026", "Name:Tapback Details\u2026"};
        json window = {
            {"id", "main"},
            {"title", "Messages"},
            {"children",
             {{{"id", "sidebar"},
               {"role", "AXGroup"},
               {"title", "Conversations"},
               {"children",
                {{{"id", "row-ada"}, {"role", "AXRow"}, {"title", "Ada Lovelace, Running late"},
                  {"actions", {"AXPress", "Mark as Read", "Name:Open in New Window\u2026"}},
                  {"attributes", {{"AXSelected", true}}}},
                 {{"id", "row-bob"}, {"role", "AXRow"}, {"title", "bob@example.com, Bob here"},
                  {"actions", {"AXPress", "Name:Open in New Window\u2026"}}}}}},
              {{"id", "transcript"},
               {"role", "AXGroup"},
               {"children",
                {bubble("g1", "Ada Lovelace, Hello there, 14:08", "Hello there", all),
                 bubble("g2", "Your iMessage, Hi Ada, 14:09", "Hi Ada", all),
                 bubble("g4", "Ada Lovelace, Are you there?, 14:10", "Are you there?", all),
                 bubble("g3", "Your iMessage, Running late, " + hhmm(recent), "Running late", lateActions)}}},
              {{"id", "composer"}, {"role", "AXTextField"}, {"title", "Message"},
               {"value", app.value("draft", std::string())}, {"settable", {"AXValue"}}}}}};
        for (auto [b, g] : std::vector<std::pair<std::string, std::string>>{{"b-g1", "G1"}, {"b-g2", "G2"}, {"b-g3", "G3"}, {"b-g4", "G4"}})
            app["bubbles"][b]["guid"] = g;
        app["pid"] = 500;
        app["database"] = db.string();
        app["composer_chat"] = kAda;
        app["rows"] = {{"row-ada", {{"chat", kAda}}},
                       {"row-bob",
                        {{"chat", kBob},
                         {"window", {{"id", "bob-window"},
                                     {"children", {bubble("g5", "bob@example.com, Bob here, 14:11", "Bob here",
                                                          {"AXPress", "Name:Reply\u2026"})}}}}}}};
        json doc = {{"self_pid", 1},
                    {"frontmost", 300},
                    {"apps",
                     {{{"pid", 300}, {"name", "Finder"}},
                      {{"pid", 500}, {"name", "Messages"}, {"bundle_id", "com.apple.MobileSMS"},
                       {"terminated", top.value("terminated", false)}, {"windows", {window}}}}},
                    {"messages_app", app}};
        for (auto& [k, v] : top.items())
            if (k != "terminated") doc[k] = v;
        return doc;
    }
    std::vector<json> logged(const std::string& type) {
        std::vector<json> out;
        for (auto& e : eventLog())
            if (e["type"] == type) out.push_back(e);
        return out;
    }
    // The elements whose actions were performed, opening a conversation in a
    // window of its own aside.
    std::vector<std::string> actedOn() {
        std::vector<std::string> out;
        for (auto& e : logged("action")) {
            std::string action = e["action"];
            if (action.rfind("Name:", 0) == 0 && action.rfind("Name:Open in New Window", 0) != 0)
                out.push_back(e["element"]);
        }
        return out;
    }
    int escapes() {
        int n = 0;
        for (auto& e : logged("key")) n += e["code"] == 53 && e["down"] == true;
        return n;
    }
    // The sidebar's rows of `doc`, emptied with what they open.
    json& emptySidebar(json& doc) {
        json& rows = doc["apps"][1]["windows"][0]["children"][0]["children"];
        rows = json::array();
        doc["messages_app"]["rows"] = json::object();
        doc["messages_app"]["bubbles"] = json::object();
        return rows;
    }
    // The address book made anew with these records.
    void addressBookOf(const std::string& sql) {
        fs::remove_all(addressBook);
        fs::create_directories(addressBook);
        runSql(addressBook / "AddressBook-v22.abcddb", std::string(kAddressBookSchema) + sql);
    }
    std::int64_t recent = 0;
};

TEST_F(Acting, ReactionsAddRemoveWithProofAndRefuse) {
    Computer c(env(desktop({{"bubbles", {{"b-g2", {{"reactions", {"Thumbs up"}}}}, {"b-g1", {{"reactions", {"Ha ha!"}}}}}},
                            {"emoji", {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "\xE2\x9D\xA4"}},
                            {"palette", true}})));
    EXPECT_EQ(c.call("messages_react", {{"message_id", "G1"}, {"reaction", "LOVED"}})["result"],
              (json{{"reacted", "LOVED"}, {"removed", false}, {"message_id", "G1"}}));
    EXPECT_EQ(c.call("messages_react", {{"message_id", "G2"}, {"reaction", "liked"}, {"remove", "yes"}})["result"],
              (json{{"reacted", "liked"}, {"removed", true}, {"message_id", "G2"}}));
    // The emoji variation selector does not matter; the bare heart is pressed.
    EXPECT_TRUE(c.call("messages_react", {{"message_id", "G1"}, {"reaction", "\xE2\x9D\xA4\xEF\xB8\x8F"}})["ok"]);
    // Already there: pressing would take it off, so nothing is pressed.
    EXPECT_TRUE(c.call("messages_react", {{"message_id", "G1"}, {"reaction", "laughed"}})["ok"]);
    std::vector<json> pressed = logged("tapback");
    EXPECT_EQ(pressed, (std::vector<json>{
                           {{"type", "tapback"}, {"bubble", "b-g1"}, {"reaction", "Heart"}, {"on", true}},
                           {{"type", "tapback"}, {"bubble", "b-g2"}, {"reaction", "Thumbs up"}, {"on", false}},
                           {{"type", "tapback"}, {"bubble", "b-g1"}, {"reaction", "\xE2\x9D\xA4"}, {"on", true}}}));
    int escapesBefore = escapes();
    EXPECT_EQ(c.call("messages_react", {{"message_id", "G2"}, {"reaction", "questioned"}, {"remove", true}})["error"],
              "Refusing to act: Messages doesn't show a \"Question mark\" reaction on that message, and pressing the "
              "button would ADD one instead of removing it. Reacting to the wrong message is worse than not reacting.");
    EXPECT_EQ(escapes(), escapesBefore + 1);
    EXPECT_EQ(c.call("messages_react", {{"message_id", "G1"}, {"reaction", "\xF0\x9F\xA6\x84"}})["error"],
              "Messages isn't offering \xF0\x9F\xA6\x84 in the tapback picker \u2014 the emoji it's showing are "
              "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD \xE2\x9D\xA4. Reactions from that list, and the six standard tapbacks, "
              "work. The picker does have an \"Add custom emoji reaction\" button for the full palette, but this helper "
              "doesn't drive it: what that button opens has never been measured, and clicking blind inside a palette "
              "we can't read could put the wrong reaction on someone's message. (experiments/ax-emoji-tapback "
              "measures it.)");
    EXPECT_EQ(c.call("messages_react", {{"message_id", "G1"}, {"reaction", "hugged"}})["error"],
              "Tapback 'hugged' isn't supported over the Accessibility path.");
    EXPECT_EQ(c.call("messages_react", {{"message_id", "G1"}, {"reaction", "Remove:liked"}})["error"],
              "Tapback 'Remove:liked' isn't supported over the Accessibility path.");
    EXPECT_EQ(logged("tapback").size(), 3u);
    EXPECT_TRUE(logged("activate").empty());
}

TEST_F(Acting, RepliesLandAndNeverTouchADraft) {
    {
        Computer c(env(desktop()));
        json r = c.call("messages_reply", {{"message_id", "G1"}, {"text", " On my way \n"}});
        ASSERT_EQ(r["error"], nullptr);
        EXPECT_EQ(r["result"]["sent"], true);
        EXPECT_EQ(r["result"]["reply_to"], "G1");
        EXPECT_EQ(r["result"]["chat_id"], kAda);
        json page = c.call("messages_thread", {{"chat_id", kAda}})["result"]["messages"];
        EXPECT_EQ(page.back()["text"], "On my way");
        EXPECT_EQ(page.back()["reply_to"], "G1");
        EXPECT_EQ(page.back()["id"], r["result"]["message_id"]);
        EXPECT_EQ(c.call("messages_reply", {{"message_id", "G1"}, {"text", " \n"}})["error"],
                  "Messages didn't accept the action: reply has no text");
    }
    fs::remove(events);
    Computer c(env(desktop({{"draft", "half a thought that the user is still typing out right now"}})));
    EXPECT_EQ(c.call("messages_reply", {{"message_id", "G1"}, {"text", "hi"}})["error"],
              "Refusing to act: there's already text in the Messages composer (\"half a thought that the user is "
              "still ty\") \u2014 sending would overwrite what the user is typing. Reacting to the wrong message is worse "
              "than not reacting.");
    for (auto& e : logged("set")) EXPECT_NE(e["element"], "composer");
    EXPECT_TRUE(logged("sent").empty());
}

TEST_F(Acting, EditsAndUnsendsProveThemselves) {
    {
        Computer c(env(desktop()));
        EXPECT_EQ(c.call("messages_edit", {{"message_id", "G2"}, {"text", "Hi Ada!"}})["result"],
                  (json{{"edited", true}, {"message_id", "G2"}}));
        EXPECT_EQ(c.call("messages_edit", {{"message_id", "G2"}, {"text", "Hi   Ada"}})["error"],
                  "Messages didn't accept the action: the replacement text is identical to what that message already "
                  "says");
        EXPECT_EQ(c.call("messages_edit", {{"message_id", "G1"}, {"text", "x"}})["error"],
                  "Only your own messages can be edited.");
        EXPECT_EQ(c.call("messages_edit", {{"message_id", "G3"}, {"text", "Running later"}})["error"],
                  "Too late to edit that message \u2014 Apple's window has closed. We found it on screen and identified "
                  "it correctly, so this isn't a targeting problem: Messages simply no longer offers \"Edit\" on it. It "
                  "was sent 16 minutes ago, and edit is only available for about 15 minutes after sending. Retrying "
                  "won't help.");
    }
    {
        Computer c(env(desktop({{"editor_copies", 2}})));
        EXPECT_EQ(c.call("messages_edit", {{"message_id", "G2"}, {"text", "Hi Ada!"}})["error"],
                  "Refusing to act: 2 editable fields in Messages now hold that message's text, so which one is the "
                  "editor would be a guess. Reacting to the wrong message is worse than not reacting.");
    }
    {
        Computer c(env(desktop({{"editor_reads", "Hi Ad"}})));
        EXPECT_EQ(c.call("messages_edit", {{"message_id", "G2"}, {"text", "Hi Ada!"}})["error"],
                  "Messages didn't accept the action: the editor didn't hold the new text (it reads \"Hi Ad\") \u2014 "
                  "not committing");
    }
    {
        Computer c(env(desktop({{"undo_sheet", {"Cancel", "Not Now"}}})));
        EXPECT_EQ(c.call("messages_unsend", {{"message_id", "G2"}})["error"],
                  "Messages didn't accept the action: Messages asked something before undoing the send, and none of "
                  "its buttons (Cancel, Not Now) is one we recognise as the confirmation \u2014 refusing to press one at "
                  "random");
        EXPECT_TRUE(logged("unsent").empty());
    }
    Computer c(env(desktop({{"undo_sheet", {"Cancel", "Undo Send\u2026"}}})));
    EXPECT_EQ(c.call("messages_unsend", {{"message_id", "G2"}})["result"], (json{{"unsent", true}, {"message_id", "G2"}}));
    EXPECT_EQ(logged("unsent").size(), 1u);
}

TEST_F(Acting, MarkingAsReadByEitherRoute) {
    Computer c(env(desktop()));
    EXPECT_EQ(c.call("messages_mark_read", {{"chat_id", kAda}})["result"],
              (json{{"marked_read", true}, {"unread_left", 0}, {"how", "sidebar Mark as Read"}}));
    EXPECT_EQ(c.call("messages_mark_read", {{"handle", "bob@example.com"}})["result"],
              (json{{"marked_read", true}, {"unread_left", 0}, {"how", "opened in its own window"}}));
    EXPECT_EQ(c.call("messages_mark_read", {{"chat_id", kAda}})["result"], (json{{"already_read", true}, {"chat_id", kAda}}));
    EXPECT_EQ(c.call("messages_mark_read", {{"chat_id", "nope"}})["error"],
              "No such conversation. Use messages_chats or messages_find for its chat_id.");
    // The window opened to prove Bob's conversation was closed again.
    int closes = 0;
    for (auto& e : logged("action")) closes += e["element"] == "bob-window-close";
    EXPECT_EQ(closes, 1);
}

// Opening Bob's conversation marks it read, though his newest message is out
// of sight in the window it opened: the answer says so.
TEST_F(Acting, MarkingAsReadSaysWhatOpeningTheConversationDid) {
    json doc = desktop();
    doc["messages_app"]["rows"]["row-bob"]["window"]["children"] =
        json::array({bubble("g7", "bob@example.com, Hello there, 14:08", "Hello there", {"AXPress", "Name:Reply…"})});
    Computer c(env(doc));
    EXPECT_EQ(c.call("messages_mark_read", {{"handle", "bob@example.com"}})["result"],
              (json{{"marked_read", true},
                    {"unread_left", 0},
                    {"how", "opened in its own window"},
                    {"note", "Opening the conversation in a window of its own marked it read (the database shows it), "
                             "but that window couldn't be checked: its newest message wasn't in sight there."}}));
    int closes = 0;
    for (auto& e : logged("action")) closes += e["element"] == "bob-window-close";
    EXPECT_EQ(closes, 1);
}

// Her row offers no Mark as Read, so her window is opened, where her newest
// words show twice at one clock time (sent the day before too): only the
// bubbles around them tell that the last one is the newest message.
TEST_F(Acting, MarkingAsReadTellsTheNewestMessageFromAnotherDaysInTheWindowItOpens) {
    runSql(db, "INSERT INTO message (ROWID, guid, text, is_from_me, date, handle_id, is_read) VALUES (9, 'G9', "
               "'Running late', 1, " + at(recent - 86400) + ", 0, 1); INSERT INTO chat_message_join VALUES (1, 9);");
    json doc = desktop();
    doc["apps"][1]["windows"][0]["children"][0]["children"][0]["actions"] = {"AXPress", "Name:Open in New Window\u2026"};
    const json reply = {"AXPress", "Name:Reply\u2026"};
    doc["messages_app"]["rows"]["row-ada"]["window"] = {
        {"id", "ada-window"},
        {"title", "Ada Lovelace"},
        {"children",
         {bubble("w4", "Ada Lovelace, Are you there?, 14:10", "Are you there?", reply),
          bubble("w9", "Your iMessage, Running late, " + hhmm(recent), "Running late", reply),
          bubble("w3", "Your iMessage, Running late, " + hhmm(recent), "Running late", reply)}}};
    Computer c(env(doc));
    EXPECT_EQ(c.call("messages_mark_read", {{"chat_id", kAda}})["result"],
              (json{{"marked_read", true}, {"unread_left", 0}, {"how", "opened in its own window"}}));
}

// What is left unread is counted as before the marking: a message joined to
// its conversation twice counts twice, and a conversation the application
// left unread (here her SMS one, which her row stands for too) keeps its count.
TEST_F(Acting, MarkingAsReadCountsWhatIsLeftWithTheDatabasesDuplicates) {
    const std::string kAdaSms = "SMS;-;+15551234567";
    runSql(db, "INSERT INTO handle VALUES (3, '+15551234567', 'SMS');"
               "INSERT INTO chat VALUES (5, '" + kAdaSms + "', '+15551234567', NULL, 45, 'SMS');"
               "INSERT INTO chat_handle_join VALUES (5, 3);"
               "INSERT INTO message (ROWID, guid, text, is_from_me, date, handle_id, is_read, service) VALUES"
               " (20, 'S1', 'ok', 0, " + at(kT0 + 400) + ", 3, 0, 'SMS'), (21, 'S2', 'sure', 0, " + at(kT0 + 460) +
               ", 3, 0, 'SMS'), (22, 'S3', 'read', 0, " + at(kT0 + 500) + ", 3, 1, 'SMS');"
               "INSERT INTO chat_message_join VALUES (1, 3), (5, 20), (5, 20), (5, 21), (5, 22);");
    Computer c(env(desktop()));
    EXPECT_EQ(c.call("messages_mark_read", {{"chat_id", kAdaSms}})["result"],
              (json{{"marked_read", false}, {"unread_left", 3}, {"how", "sidebar Mark as Read"}, {"marked", {kAda}}}));
}

TEST_F(Acting, TwoBubblesThatBothMatchAreRefused) {
    json doc = desktop();
    // The same words at the same minute, spaced differently: one more match.
    doc["apps"][1]["windows"][0]["children"][1]["children"].push_back(
        bubble("g1b", "Ada Lovelace, Hello there, 14:08", "Hello  there", {"AXPress", "Name:Reply\u2026"}));
    Computer c(env(doc));
    const std::string refused = "Refusing to act: 2 messages on screen read \"Hello there\" at 14:08. Reacting to the "
                                "wrong message is worse than not reacting.";
    EXPECT_EQ(c.call("messages_react", {{"message_id", "G1"}, {"reaction", "loved"}})["error"], refused);
    EXPECT_EQ(c.call("messages_reply", {{"message_id", "G1"}, {"text", "hi"}})["error"], refused);
    EXPECT_TRUE(logged("tapback").empty());
    EXPECT_TRUE(logged("sent").empty());
}

// Ada writes "ok" to her own chat and to the group in one minute, and the
// user answers "On my way" in both; the main window shows Ada's chat. Each
// action reaches the bubble of the conversation its message belongs to (the
// group's by opening the group in a window of its own), and a message whose
// conversation can't be shown is refused though the same words are on screen.
TEST_F(Acting, ActionsLandOnlyInTheNamedConversation) {
    const std::int64_t t = kT0 + 420;  // 14:14
    runSql(db, "INSERT INTO chat VALUES (5, 'chat900', 'chat900', 'Book club', 43, 'iMessage');"
               "INSERT INTO chat_handle_join VALUES (5, 1), (5, 2);"
               "INSERT INTO message (ROWID, guid, text, is_from_me, date, handle_id, is_read) VALUES"
               " (20, 'GA1', 'ok', 0, " + at(t) + ", 1, 1), (21, 'GA9', 'ok', 0, " + at(t + 5) + ", 1, 1),"
               " (22, 'GM1', 'On my way', 1, " + at(t + 20) + ", 0, 1), (23, 'GM9', 'On my way', 1, " + at(t + 25) +
               ", 0, 1), (24, 'GA7', 'ok', 0, " + at(t + 9) + ", 1, 1);"
               "INSERT INTO chat_message_join VALUES (1, 20), (5, 21), (1, 22), (5, 23), (2, 24);");
    json all = {"AXPress", "Name:Reply\u2026", "Name:Tapback Details\u2026", "Name:Edit\u2026", "Name:Undo Send\u2026"};
    json doc = desktop();
    json& main = doc["apps"][1]["windows"][0]["children"];
    main[1]["children"].push_back(bubble("a1", "Ada Lovelace, ok, 14:14", "ok", all));
    main[1]["children"].push_back(bubble("m1", "Your iMessage, On my way, 14:14", "On my way", all));
    main[0]["children"].push_back({{"id", "row-club"}, {"role", "AXRow"}, {"title", "Book club, On my way"},
                                   {"actions", {"AXPress", "Name:Open in New Window\u2026"}}});
    json& app = doc["messages_app"];
    app["rows"]["row-club"] = {
        {"chat", "chat900"},
        {"window", {{"id", "club-window"},
                    {"title", "Book club"},
                    {"children", {bubble("a9", "Ada Lovelace, ok, 14:14", "ok", all),
                                  bubble("m9", "Your iMessage, On my way, 14:14", "On my way", all),
                                  {{"id", "club-composer"}, {"role", "AXTextField"}, {"title", "Message"},
                                   {"value", ""}, {"settable", {"AXValue"}}}}}}}};
    app["composers"] = {{"club-composer", "chat900"}};
    for (auto [b, g] : std::vector<std::pair<std::string, std::string>>{
             {"b-a1", "GA1"}, {"b-m1", "GM1"}, {"b-a9", "GA9"}, {"b-m9", "GM9"}})
        app["bubbles"][b]["guid"] = g;
    // An unnamed group whose name begins with Ada's is listed first: Ada's row
    // is the one that shows her conversation's newest message (before any
    // reply below lands a newer one). Two rows that both could be hers are
    // refused.
    json crowded = doc;
    auto& rows = crowded["apps"][1]["windows"][0]["children"][0]["children"];
    auto row = [](const std::string& id, const std::string& title) {
        return json{{"id", id}, {"role", "AXRow"}, {"title", title},
                    {"actions", {"AXPress", "Name:Open in New Window\u2026"}}};
    };
    rows.insert(rows.begin(), row("row-group", "Ada Lovelace, +447700900123, On my way"));
    for (const auto& [title, error] : std::vector<std::pair<std::string, json>>{
             {"Ada Lovelace, +447700900123, On my way", nullptr},
             {"Ada Lovelace, Running late",
              "Refusing to act: 2 conversations in the sidebar match Ada Lovelace. Reacting to the wrong message is "
              "worse than not reacting."}}) {
        SCOPED_TRACE(title);
        rows[0]["title"] = title;
        fs::remove(events);
        Computer c(env(crowded));
        EXPECT_EQ(c.call("messages_react", {{"message_id", "GA1"}, {"reaction", "loved"}})["error"], error);
        EXPECT_EQ(logged("tapback").size(), error.is_null() ? 1u : 0u);
    }
    struct Case {
        std::string tool;
        json params;
        std::string bubble;  // acted on; empty: nothing
        std::string error;
    };
    const std::string family = "The message isn't currently rendered in Messages, so there's nothing to act on: "
                               "\"Family\" isn't in the visible part of the Messages sidebar, so that conversation "
                               "can't be opened without disturbing what's on screen";
    for (const auto& [tool, params, bubbleId, error] : std::vector<Case>{
             {"messages_react", {{"message_id", "GA9"}, {"reaction", "loved"}}, "b-a9", ""},
             {"messages_react", {{"message_id", "GA1"}, {"reaction", "loved"}}, "b-a1", ""},
             {"messages_react", {{"message_id", "GM9"}, {"reaction", "liked"}}, "b-m9", ""},
             {"messages_edit", {{"message_id", "GM9"}, {"text", "On my way!"}}, "b-m9", ""},
             {"messages_edit", {{"message_id", "GM1"}, {"text", "On my way!"}}, "b-m1", ""},
             {"messages_unsend", {{"message_id", "GM9"}}, "b-m9", ""},
             {"messages_unsend", {{"message_id", "GM1"}}, "b-m1", ""},
             {"messages_reply", {{"message_id", "GA9"}, {"text", "See you"}}, "b-a9", ""},
             {"messages_reply", {{"message_id", "GM1"}, {"text", "See you"}}, "b-m1", ""},
             {"messages_react", {{"message_id", "GA7"}, {"reaction", "loved"}}, "", family},
             {"messages_reply", {{"message_id", "GA7"}, {"text", "See you"}}, "", family}}) {
        SCOPED_TRACE(tool + " " + params.dump());
        fs::remove(events);
        Computer c(env(doc));
        json r = c.call(tool, params);
        EXPECT_EQ(r["error"], error.empty() ? json(nullptr) : json(error));
        const std::vector<std::string> acted = actedOn();
        EXPECT_EQ(acted, bubbleId.empty() ? std::vector<std::string>{} : std::vector<std::string>{bubbleId});
        if (tool == "messages_reply") {
            std::vector<json> sent = logged("sent");
            if (bubbleId.empty()) {
                EXPECT_TRUE(sent.empty());
                continue;
            }
            std::string chat = bubbleId == "b-a9" ? "chat900" : kAda;
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0]["chat"], chat);
            EXPECT_EQ(r["result"]["sent"], true);
            EXPECT_EQ(r["result"]["chat_id"], chat);
        }
    }
}

// The label of the target's own bubble names its sender as the application
// writes it; another person's label is refused. A label refused in the main
// window is tried again in the conversation's own window.
TEST_F(Acting, TheSenderLabelNamesTheSenderHoweverWritten) {
    struct Case {
        std::string first, last, organisation;  // the address book's record; none when all are empty
        std::string handle;
        std::string sender;  // as the bubble's label writes it
        bool accepted;
    };
    const std::string zoeComposed = "Zo\xC3\xAB", zoeDecomposed = "Zoe\xCC\x88";
    const std::string joseComposed = "Jos\xC3\xA9", joseDecomposed = "Jose\xCC\x81";
    for (const auto& [first, last, organisation, handle, sender, accepted] : std::vector<Case>{
             {"Ada", "Lovelace", "", "+15551234567", "Ada Lovelace", true},
             {"Ada", "Lovelace", "", "+15551234567", "ADA LOVELACE", true},
             {"Ada", "Lovelace", "", "+15551234567", "Ada", true},
             {"Ada", "Lovelace", "", "+15551234567", "+1 (555) 123-4567", true},
             {"", "", "", "+12025550173", "+1 (202) 555-0173", true},
             {"", "", "", "+12025550173", "Maybe: Bob", true},
             {"", "", "", "zoe@example.com", "Zoe@Example.com", true},
             {"", "", "Acme, Inc.", "+12025550173", "Acme, Inc.", true},
             {zoeComposed, "Ng", "", "+12025550173", zoeDecomposed + " Ng", true},
             {joseDecomposed, "Garc\xC3\xAD" "a", "", "+12025550173", joseComposed + " Garc\xC3\xAD" "a", true},
             {"Kate", "O'Neil", "", "+12025550173", "Kate O\xE2\x80\x99Neil", true},
             {"Ada", "Lovelace", "", "+15551234567", "Bob Builder", false},
             {"Ada", "Lovelace", "", "+15551234567", "Ada Smith", false},
             {"Ada", "Lovelace", "", "+15551234567", "Maybe: Ada", false},
             {"", "", "", "+12025550173", "+1 (202) 555-0174", false}}) {
        SCOPED_TRACE(sender);
        runSql(db, "UPDATE handle SET id = '" + handle + "' WHERE ROWID = 1;");
        fs::remove_all(addressBook);
        fs::create_directories(addressBook);
        std::string name = organisation.empty() ? first + (first.empty() ? "" : " ") + last : organisation;
        auto text = [](std::string v) {
            for (auto at = v.find('\''); at != std::string::npos; at = v.find('\'', at + 2)) v.insert(at, "'");
            return v.empty() ? std::string("NULL") : "'" + v + "'";
        };
        runSql(addressBook / "AddressBook-v22.abcddb",
               std::string(kAddressBookSchema) +
                   (name.empty() ? std::string()
                                 : "INSERT INTO ZABCDRECORD VALUES (1, " + text(first) + ", " + text(last) + ", " +
                                       text(organisation) + ", NULL);"
                                       "INSERT INTO ZABCDPHONENUMBER VALUES (1, '" + handle + "');"));
        json doc = desktop();
        doc["apps"][1]["windows"][0]["children"][0]["children"][0]["title"] =
            (name.empty() ? handle : name) + ", Running late";
        doc["apps"][1]["windows"][0]["children"][1]["children"][0]["title"] = sender + ", Hello there, 14:08";
        fs::remove(events);
        Computer c(env(doc));
        json r = c.call("messages_react", {{"message_id", "G1"}, {"reaction", "loved"}});
        if (accepted) {
            EXPECT_EQ(r["error"], nullptr);
            EXPECT_EQ(logged("tapback").size(), 1u);
        } else {
            EXPECT_EQ(r["error"], "Refusing to act: a message on screen reads \"Hello there\" at 14:08, but its label "
                                  "doesn't name " + (name.empty() ? handle : name) +
                                      ". Reacting to the wrong message is worse than not reacting.");
            EXPECT_TRUE(logged("tapback").empty());
        }
    }
    // Refused in the main window, found in the conversation's own window.
    runSql(db, "UPDATE handle SET id = '+15551234567' WHERE ROWID = 1;");
    addressBookOf("INSERT INTO ZABCDRECORD VALUES (1, 'Ada', 'Lovelace', NULL, NULL);"
                  "INSERT INTO ZABCDPHONENUMBER VALUES (1, '+1 (555) 123-4567');");
    json doc = desktop();
    doc["apps"][1]["windows"][0]["children"][1]["children"][0]["title"] = "Hello there, 14:08";
    doc["messages_app"]["rows"]["row-ada"]["window"] = {
        {"id", "ada-window"},
        {"children", {bubble("g1w", "Ada Lovelace, Hello there, 14:08", "Hello there",
                             {"AXPress", "Name:Reply\u2026", "Name:Tapback Details\u2026"})}}};
    fs::remove(events);
    Computer c(env(doc));
    EXPECT_EQ(c.call("messages_react", {{"message_id", "G1"}, {"reaction", "loved"}})["error"], nullptr);
    std::vector<json> pressed = logged("tapback");
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_EQ(pressed[0]["bubble"], "b-g1w");
}

// In a group, a first name, a "Maybe:" name or a number is taken only when
// it fits one of the conversation's possible senders (its participants and
// whoever wrote in it) alone, in the main window and in the conversation's
// own window alike.
TEST_F(Acting, ASenderLabelMustNameOnePersonAlone) {
    runSql(db, "INSERT INTO handle VALUES (3, '+15557654321', 'iMessage'), (4, '+12025550173', 'iMessage'),"
               " (5, '+12025550174', 'iMessage'), (6, '+15550001111', 'iMessage'), (9, 'ada@example.com', 'iMessage'),"
               " (10, '+15559998888', 'iMessage');"
               "INSERT INTO message (ROWID, guid, text, is_from_me, date, handle_id, is_read) VALUES"
               " (30, 'GF', 'ok', 0, " + at(kT0 + 365) + ", 1, 1), (31, 'GS', 'hey', 0, " + at(kT0 + 30) + ", 3, 1);"
               "INSERT INTO chat_message_join VALUES (2, 30);");
    // Ada Lovelace's card holds her phone and her e-mail; another card bears
    // her name with a number of its own.
    addressBookOf("INSERT INTO ZABCDRECORD VALUES (1, 'Ada', 'Lovelace', NULL, NULL), (2, 'Ada', 'Smith', NULL, NULL),"
                  " (3, 'Adam', 'Smith', NULL, NULL), (4, 'Ada', 'Lovelace', NULL, NULL);"
                  "INSERT INTO ZABCDPHONENUMBER VALUES (1, '+1 (555) 123-4567'), (2, '+1 555 765 4321'), (3, '+1 555 000 1111'),"
                  " (4, '+1 555 999 8888');"
                  "INSERT INTO ZABCDEMAILADDRESS VALUES (1, 'Ada@Example.com');");
    struct Case {
        std::vector<int> participants;  // handle rows of the group
        int wroteToo;                   // the handle row of one who left the group, their "hey" staying in it; 0: none
        int sender;                     // the handle row of the target "ok"
        std::string label;              // the sender as the main window's bubble writes it
        std::string ownWindow;          // the same as the group's own window writes it; none: no such window
        std::string bubble;             // acted on; empty: refused
    };
    const std::string twoAdas = "Refusing to act: a message on screen reads \"ok\" at 14:13, but \"Ada\" could be more "
                                "than one person in that conversation. Reacting to the wrong message is worse than not reacting.";
    const json tapback = {"AXPress", "Name:Reply\u2026", "Name:Tapback Details\u2026"};
    for (const auto& [participants, wroteToo, sender, label, ownWindow, bubbleId] : std::vector<Case>{
             {{1, 3}, 0, 3, "Ada", "", ""},
             {{1, 3}, 0, 1, "Ada", "", ""},
             {{1, 3}, 0, 3, "Ada Smith", "", "b-gf"},
             {{1}, 3, 1, "Ada", "", ""},
             {{1}, 0, 1, "Ada", "", "b-gf"},
             {{6, 4}, 0, 6, "Ada", "", ""},
             {{6, 4}, 0, 6, "Adam", "", "b-gf"},
             {{4, 5}, 0, 4, "Maybe: Carl", "", ""},
             {{4, 1}, 0, 4, "Maybe: Carl", "", "b-gf"},
             {{4, 5}, 0, 4, "+1 (202) 555-0173", "", "b-gf"},
             {{4, 5}, 0, 5, "+1 (202) 555-0173", "", ""},
             // One card's phone and e-mail are one sender, whichever she writes from.
             {{1, 9}, 0, 1, "Ada Lovelace", "", "b-gf"},
             {{1, 9}, 0, 1, "Ada", "", "b-gf"},
             {{1, 9}, 0, 9, "Ada Lovelace", "", "b-gf"},
             {{1}, 9, 1, "Ada Lovelace", "", "b-gf"},
             {{1, 9, 3}, 0, 1, "Ada", "", ""},
             // Two cards of one name are two people.
             {{1, 10}, 0, 1, "Ada Lovelace", "", ""},
             {{1, 9}, 10, 9, "Ada Lovelace", "", ""},
             // Refused in the main window, checked again in the group's own window.
             {{1, 3}, 0, 1, "Ada", "Ada Smith", ""},
             {{1, 3}, 0, 1, "Ada", "Ada", ""},
             {{1, 3}, 0, 1, "Ada", "Ada Lovelace", "b-gfw"}}) {
        SCOPED_TRACE(label + " / " + ownWindow + " for handle " + std::to_string(sender));
        std::string sql = "DELETE FROM chat_handle_join WHERE chat_id = 2; DELETE FROM chat_message_join WHERE "
                          "message_id = 31; UPDATE message SET handle_id = " + std::to_string(sender) +
                          " WHERE ROWID = 30;";
        for (int h : participants) sql += "INSERT INTO chat_handle_join VALUES (2, " + std::to_string(h) + ");";
        if (wroteToo)
            sql += "UPDATE message SET handle_id = " + std::to_string(wroteToo) +
                   " WHERE ROWID = 31; INSERT INTO chat_message_join VALUES (2, 31);";
        runSql(db, sql);
        json doc = desktop();
        json actions = {"AXPress"};
        if (!ownWindow.empty()) actions.push_back("Name:Open in New Window\u2026");
        doc["apps"][1]["windows"][0]["children"][0]["children"] = json::array(
            {{{"id", "row-family"}, {"role", "AXRow"}, {"title", "Family, ok"}, {"actions", actions},
              {"attributes", {{"AXSelected", true}}}}});
        doc["apps"][1]["windows"][0]["children"][1]["children"] =
            json::array({bubble("gf", label + ", ok, 14:13", "ok", tapback)});
        doc["messages_app"]["rows"] = {{"row-family", {{"chat", "chat77"}}}};
        if (!ownWindow.empty())
            doc["messages_app"]["rows"]["row-family"]["window"] = {
                {"id", "family-window"},
                {"children", {bubble("gfw", ownWindow + ", ok, 14:13", "ok", tapback)}}};
        fs::remove(events);
        Computer c(env(doc));
        json r = c.call("messages_react", {{"message_id", "GF"}, {"reaction", "loved"}});
        std::vector<json> pressed = logged("tapback");
        if (bubbleId.empty()) {
            EXPECT_TRUE(pressed.empty());
            ASSERT_TRUE(r["error"].is_string());
            if (label == "Ada" && ownWindow.empty() && participants.size() == 2 && participants[1] == 3)
                EXPECT_EQ(r["error"], twoAdas);
            else
                EXPECT_EQ(r["error"].get<std::string>().rfind("Refusing to act: a message on screen reads \"ok\"", 0), 0u)
                    << r["error"];
        } else {
            EXPECT_EQ(r["error"], nullptr);
            ASSERT_EQ(pressed.size(), 1u);
            EXPECT_EQ(pressed[0]["bubble"], bubbleId);
        }
    }
}

// Group "Lovelaces": Ada writes "hi" from her e-mail (X), and three seconds
// later a "hi" comes from the family's home number or from her e-mail again
// (Y). Only Y's bubble is on screen, labelled with her name, as the
// application names a number by a card that holds it. Whether the home number
// is on her card and Byron's, on hers alone, or Y came from her very handle,
// Y's bubble could be X's: the action is refused, nothing pressed, nothing
// sent. Where the texts differ, or her "hi" is alone in its minute, or the
// other "hi" came from someone her name can't stand for, it acts. The user's
// own words twice in a minute are refused alike for every action, but not
// when the user unsent the other: its row keeps the words, its bubble is gone.
TEST_F(Acting, ABubbleAnotherMessageCouldBeIsRefused) {
    const std::int64_t t = kT0 + 610;  // 14:17:10
    const std::string kGroup = "chat500";
    runSql(db, "INSERT INTO handle VALUES (20, 'ada@example.com', 'iMessage'), (21, '+15550100000', 'iMessage'),"
               " (22, 'byron@example.com', 'iMessage');"
               "INSERT INTO chat VALUES (20, '" + kGroup + "', '" + kGroup + "', 'Lovelaces', 43, 'iMessage');"
               "INSERT INTO chat_handle_join VALUES (20, 20), (20, 21), (20, 22);"
               "INSERT INTO message (ROWID, guid, text, is_from_me, date, handle_id, is_read) VALUES"
               " (50, 'X', 'hi', 0, " + at(t) + ", 20, 1), (51, 'Y', 'hi', 0, " + at(t + 3) + ", 21, 1),"
               " (52, 'MX', 'On my way \xF0\x9F\x9A\xB2', 1, " + at(t + 20) + ", 0, 1),"
               " (53, 'MY', 'On my  way \xF0\x9F\x9A\xB2', 1, " + at(t + 41) + ", 0, 1);"
               "INSERT INTO chat_message_join VALUES (20, 50), (20, 51), (20, 52), (20, 53);");
    const json all = {"AXPress", "Name:Reply\u2026", "Name:Tapback Details\u2026", "Name:Edit\u2026", "Name:Undo Send\u2026"};
    struct Case {
        std::string what;
        std::string home;  // the home number's cards: "both" (Ada's and Byron's), "ada"
        int yFrom;         // Y's handle row; 0: there is no Y
        std::string yText;
        bool myUnsent;                   // the user unsent MY (its row keeps its text)
        std::vector<std::string> shown;  // the bubbles on screen
        std::string tool;
        std::string target;
        std::string acted;  // the bubble acted on; empty: refused
    };
    const std::string adaRefusal = "Refusing to act: a message on screen reads \"hi\" at 14:17, but 2 messages of that "
                                   "conversation read so then, each from someone \"Ada Lovelace\" can stand for. Reacting "
                                   "to the wrong message is worse than not reacting.";
    for (const auto& [what, home, yFrom, yText, myUnsent, shown, tool, target, acted] : std::vector<Case>{
             {"a number on her card and his", "both", 21, "hi", false, {"Y"}, "messages_react", "X", ""},
             {"a number on her card and his", "both", 21, "hi", false, {"Y"}, "messages_reply", "X", ""},
             {"her other handle", "ada", 21, "hi", false, {"Y"}, "messages_react", "X", ""},
             {"her other handle", "ada", 21, "hi", false, {"Y"}, "messages_reply", "X", ""},
             {"her same handle", "ada", 20, "hi", false, {"Y"}, "messages_react", "X", ""},
             {"her same handle", "ada", 20, "hi", false, {"Y"}, "messages_reply", "X", ""},
             {"the texts tell them apart", "both", 21, "hello", false, {"X", "Y"}, "messages_react", "X", "X"},
             {"the texts tell them apart", "both", 21, "hello", false, {"X", "Y"}, "messages_reply", "X", "X"},
             {"alone in its minute", "both", 0, "", false, {"X"}, "messages_react", "X", "X"},
             {"alone in its minute", "both", 0, "", false, {"X"}, "messages_reply", "X", "X"},
             {"the other from someone her name can't stand for", "ada", 22, "hi", false, {"X"}, "messages_react", "X", "X"},
             {"your own words twice in a minute", "ada", 21, "hello", false, {"MY"}, "messages_edit", "MX", ""},
             {"your own words twice in a minute", "ada", 21, "hello", false, {"MY"}, "messages_unsend", "MX", ""},
             {"your own words twice in a minute", "ada", 21, "hello", false, {"MY"}, "messages_react", "MX", ""},
             {"your own words twice in a minute", "ada", 21, "hello", false, {"MY"}, "messages_reply", "MX", ""},
             // What the user unsent no bubble shows.
             {"your own words again, unsent", "ada", 21, "hello", true, {"MX"}, "messages_edit", "MX", "MX"},
             {"your own words again, unsent", "ada", 21, "hello", true, {"MX"}, "messages_unsend", "MX", "MX"},
             {"your own words again, unsent", "ada", 21, "hello", true, {"MX"}, "messages_react", "MX", "MX"},
             {"your own words again, unsent", "ada", 21, "hello", true, {"MX"}, "messages_reply", "MX", "MX"}}) {
        SCOPED_TRACE(what + " / " + tool);
        runSql(db, "DELETE FROM chat_message_join WHERE message_id > 53; DELETE FROM message WHERE ROWID > 53;"
                   "DELETE FROM chat_message_join WHERE message_id = 51;"
                   "UPDATE message SET handle_id = " + std::to_string(yFrom) + ", text = '" + yText +
                   "' WHERE ROWID = 51;" + (yFrom ? "INSERT INTO chat_message_join VALUES (20, 51);" : "") +
                   "UPDATE message SET date_retracted = " + (myUnsent ? at(t + 50) : "0") + " WHERE ROWID = 53;");
        // Byron's card comes first: the one name a lookup gives the shared number is his.
        addressBookOf("INSERT INTO ZABCDRECORD VALUES (1, 'Byron', NULL, NULL, NULL), (2, 'Ada', 'Lovelace', NULL, NULL);"
                      "INSERT INTO ZABCDEMAILADDRESS VALUES (2, 'ada@example.com'), (1, 'byron@example.com');"
                      "INSERT INTO ZABCDPHONENUMBER VALUES (2, '+1 555 010 0000')" +
                      std::string(home == "both" ? ", (1, '+1 555-010-0000');" : ";"));
        json doc = desktop();
        json& main = doc["apps"][1]["windows"][0]["children"];
        main[0]["children"] = json::array({{{"id", "row-lovelaces"}, {"role", "AXRow"}, {"title", "Lovelaces, On my way"},
                                            {"actions", {"AXPress", "Name:Open in New Window\u2026"}},
                                            {"attributes", {{"AXSelected", true}}}}});
        json bubbles = json::array();
        for (const auto& g : shown) {
            const std::string sender = g == "X" ? "Ada Lovelace" : g == "Y" ? (yFrom == 22 ? "Byron" : "Ada Lovelace")
                                                                            : "Your iMessage";
            const std::string text = g == "X" ? "hi" : g == "Y" ? yText : "On my way \xF0\x9F\x9A\xB2";
            bubbles.push_back(bubble(g, sender + ", " + text + ", 14:17", text, all));
            doc["messages_app"]["bubbles"]["b-" + g]["guid"] = g;
        }
        main[1]["children"] = bubbles;
        doc["messages_app"]["composer_chat"] = kGroup;
        doc["messages_app"]["rows"] = {{"row-lovelaces", {{"chat", kGroup}}}};
        json params = {{"message_id", target}};
        if (tool == "messages_react") params["reaction"] = "loved";
        if (tool == "messages_reply" || tool == "messages_edit") params["text"] = "yes";
        fs::remove(events);
        Computer c(env(doc));
        json r = c.call(tool, params);
        std::vector<std::string> touched;
        for (auto& e : logged("action")) touched.push_back(e["element"]);
        const bool landed = c.call("messages_thread", {{"chat_id", kGroup}})["result"]["messages"].back()["text"] == "yes";
        if (acted.empty()) {
            EXPECT_EQ(r["error"], target == "X"
                                      ? adaRefusal
                                      : "Refusing to act: a message on screen reads \"On my way \xF0\x9F\x9A\xB2\" at "
                                        "14:17, but you sent 2 messages that read so then in that conversation. Reacting "
                                        "to the wrong message is worse than not reacting.");
            EXPECT_TRUE(touched.empty()) << touched.front();
            EXPECT_TRUE(logged("sent").empty());
            EXPECT_FALSE(landed);
            continue;
        }
        EXPECT_EQ(r["error"], nullptr);
        EXPECT_EQ(touched.empty() ? std::string() : touched.front(), "b-" + acted);
        if (tool == "messages_react") {
            EXPECT_EQ(logged("tapback").size(), 1u);
        }
        if (tool == "messages_reply") {
            std::vector<json> sent = logged("sent");
            EXPECT_EQ(sent.size() == 1 ? sent[0]["reply_to"] : json(sent), acted);
            EXPECT_TRUE(landed);
        }
    }
}

// Ada writes "ok" at 01:05 (X) and at 11:05 (Y), and the user "On my way"
// at both times (MX, MY). A clock that doesn't pad its hours prints the
// earlier time inside the later one ("1:05 AM" in "11:05 AM", "1:05" in
// "11:05"): a bubble is taken for a message only by its whole time, when
// locating and when counting what an unsend left on screen. With only the
// 11:05 bubbles on screen (and in the conversation's own window), asking for
// the 01:05 messages is refused, nothing acted on, nothing sent.
TEST_F(Acting, ABubbleIsTakenOnlyForItsWholeTime) {
    const std::int64_t early = kT0 - 46900;  // 2024-03-05 01:05:20
    const std::int64_t late = early + 36000;  // 11:05:20
    runSql(db, "INSERT INTO message (ROWID, guid, text, is_from_me, date, handle_id, is_read) VALUES"
               " (60, 'X', 'ok', 0, " + at(early) + ", 1, 1), (61, 'Y', 'ok', 0, " + at(late) + ", 1, 1),"
               " (62, 'MX', 'On my way', 1, " + at(early + 15) + ", 0, 1), (63, 'MY', 'On my way', 1, " +
               at(late + 15) + ", 0, 1);"
               "INSERT INTO chat_message_join VALUES (1, 60), (1, 61), (1, 62), (1, 63);");
    const json all = {"AXPress", "Name:Reply\u2026", "Name:Tapback Details\u2026", "Name:Edit\u2026", "Name:Undo Send\u2026"};
    struct Case {
        std::string lang;
        std::string earlyTime, lateTime;  // as the locale's short time prints them
        std::vector<std::string> shown;
        std::string tool;
        std::string target;
        std::string acted;  // the bubble acted on; empty: refused
    };
    const std::string am = "\u202F" "AM";
    const std::vector<std::string> lateOnly = {"Y", "MY"}, both = {"X", "Y", "MX", "MY"};
    std::vector<Case> cases;
    for (const auto& [locale, earlyTime, lateTime] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"en_US.UTF-8", "1:05" + am, "11:05" + am}, {"ja_JP.UTF-8", "1:05", "11:05"}})
        for (const auto& [shown, tool, target, acted] : std::vector<std::tuple<std::vector<std::string>, std::string,
                                                                               std::string, std::string>>{
                 {lateOnly, "messages_react", "X", ""},
                 {lateOnly, "messages_reply", "X", ""},
                 {lateOnly, "messages_edit", "MX", ""},
                 {lateOnly, "messages_unsend", "MX", ""},
                 {both, "messages_react", "X", "X"},
                 {both, "messages_reply", "X", "X"},
                 {both, "messages_unsend", "MX", "MX"},
                 {both, "messages_react", "Y", "Y"},
                 {both, "messages_edit", "MY", "MY"}})
            cases.push_back({locale, earlyTime, lateTime, shown, tool, target, acted});
    // A padded clock never printed one time inside the other.
    cases.push_back({"de_DE.UTF-8", "01:05", "11:05", lateOnly, "messages_react", "X", ""});
    cases.push_back({"de_DE.UTF-8", "01:05", "11:05", both, "messages_unsend", "MX", "MX"});
    for (const auto& [language, earlyTime, lateTime, shown, tool, target, acted] : cases) {
        SCOPED_TRACE(language + " " + tool + " " + target + " among " + std::to_string(shown.size()));
        lang = language;
        runSql(db, "DELETE FROM chat_message_join WHERE message_id > 63; DELETE FROM message WHERE ROWID > 63;");
        json doc = desktop();
        json& app = doc["messages_app"];
        json bubbles = json::array(), inWindow = json::array();
        for (const auto& g : shown) {
            const bool mine = g[0] == 'M';
            const std::string text = mine ? "On my way" : "ok";
            const std::string group = std::string(mine ? "Your iMessage" : "Ada Lovelace") + ", " + text + ", " +
                                      (g.back() == 'X' ? earlyTime : lateTime);
            bubbles.push_back(bubble(g, group, text, all));
            inWindow.push_back(bubble("w" + g, group, text, all));
            app["bubbles"]["b-" + g]["guid"] = g;
            app["bubbles"]["b-w" + g]["guid"] = g;
        }
        doc["apps"][1]["windows"][0]["children"][1]["children"] = bubbles;
        app["rows"]["row-ada"]["window"] = {{"id", "ada-window"}, {"title", "Ada Lovelace"}, {"children", inWindow}};
        json params = {{"message_id", target}};
        if (tool == "messages_react") params["reaction"] = "loved";
        if (tool == "messages_reply" || tool == "messages_edit") params["text"] = "yes";
        fs::remove(events);
        Computer c(env(doc));
        json r = c.call(tool, params);
        const std::vector<std::string> touched = actedOn();
        if (acted.empty()) {
            EXPECT_EQ(r["error"], "The message isn't currently rendered in Messages, so there's nothing to act on: \"" +
                                      std::string(target == "X" ? "ok" : "On my way") +
                                      "\" isn't among the messages Messages renders in \"Ada Lovelace\" \u2014 it may "
                                      "be too far back in the history to be on screen");
            EXPECT_TRUE(touched.empty()) << touched.front();
            EXPECT_TRUE(logged("sent").empty());
            EXPECT_TRUE(logged("unsent").empty());
            continue;
        }
        EXPECT_EQ(r["error"], nullptr);
        EXPECT_EQ(touched, std::vector<std::string>{"b-" + acted});
        if (tool == "messages_reply") {
            std::vector<json> sent = logged("sent");
            EXPECT_EQ(sent.size() == 1 ? sent[0]["reply_to"] : json(sent), acted);
            EXPECT_EQ(r["result"]["reply_to"], acted);
        }
        EXPECT_EQ(logged("unsent").size(), tool == "messages_unsend" ? 1u : 0u);
    }
    // Marking as read proves the conversation by its newest message in the
    // window it opens: Bob's "ok" of 1:05 PM today beside his "ok" of 11:05 PM
    // yesterday is one message, not two.
    lang = "en_US.UTF-8";
    runSql(db, "INSERT INTO message (ROWID, guid, text, is_from_me, date, handle_id, is_read) VALUES"
               " (64, 'BO', 'ok', 0, " + at(early + 22 * 3600) + ", 2, 1), (65, 'BN', 'ok', 0, " +
               at(early + 36 * 3600) + ", 2, 0);"
               "INSERT INTO chat_message_join VALUES (4, 64), (4, 65);");
    json doc = desktop();
    doc["apps"][1]["windows"][0]["children"][0]["children"][1]["title"] = "bob@example.com, ok";
    doc["messages_app"]["rows"]["row-bob"]["window"] = {
        {"id", "bob-window"},
        {"children", {bubble("bo", "bob@example.com, ok, 11:05\u202FPM", "ok", {"AXPress", "Name:Reply\u2026"}),
                      bubble("bn", "bob@example.com, ok, 1:05\u202FPM", "ok", {"AXPress", "Name:Reply\u2026"})}}};
    Computer c(env(doc));
    EXPECT_EQ(c.call("messages_mark_read", {{"chat_id", kBob}})["result"],
              (json{{"marked_read", true}, {"unread_left", 0}, {"how", "opened in its own window"}}));
}

// Ada's "ok" and the user's "On my way" at the same clock time yesterday
// (Y, MY) and today (X, MX), with Ada's "ok" and the user's answer again ten
// hours after yesterday's (W, MW, a time that holds the earlier one in a
// clock without padded hours); Bob's words hold times, his unsent words
// share a minute with the same words sent, and forty of his "ok"s over four
// months each answer the user's "lunch N?" at one clock time. Months
// earlier, Ada's words at the window's bottom after the user's "see you
// soon" (Z...), each with a twin four days before it after a photo, an
// edited message or a captioned photo. The bubbles around a bubble tell
// which day's message it is, by their words where known, else by their side
// and the time on their labels; where nothing on screen tells, the action is
// refused naming both days, nothing pressed or sent. A window may draw a
// photo as no bubble (an image element without actions), so the bubble
// before the next one is the one before the photo; it may label a photo by
// what it holds, in the locale's word, with or without a time. Bursts of the
// same words in one minute are told apart by their order and neighbours.
// Ada's SMS conversation (VY) is drawn in one transcript with hers here.
class AnotherDay : public Acting, public ::testing::WithParamInterface<std::string> {
protected:
    std::string newestOfAda() {
        sqlite3* handle = nullptr;
        std::string text;
        if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(handle,
                                   "SELECT m.text FROM message m JOIN chat_message_join cmj ON cmj.message_id = m.ROWID "
                                   "WHERE cmj.chat_id IN (1, 5) AND m.item_type = 0 ORDER BY m.date DESC LIMIT 1",
                                   -1, &stmt, nullptr) == SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW)
                text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            sqlite3_finalize(stmt);
        }
        sqlite3_close(handle);
        return text;
    }
};

TEST_P(AnotherDay, AMessageIsToldByTheBubblesAroundIt) {
    const std::int64_t today = kT0 - 50820, yesterday = today - 86400;  // 2024-03-05 and -04, 00:00
    const json all = {"AXPress", "Name:Reply\u2026", "Name:Tapback Details\u2026", "Name:Edit\u2026", "Name:Undo Send\u2026"};
    struct Case {
        std::vector<std::string> shown;  // Ada's conversation in the main window, or Bob's in its own (B...)
        std::string tool, target;
        std::string acted;  // the bubble acted on; "days": refused naming both days; "gone": not rendered
    };
    const std::vector<std::string> adaAll = {"A1", "Y", "MY", "W", "MW", "X", "MX", "B1"};
    const std::vector<Case> cases = {
        // Another day's message alone on screen, or beside one whose time holds its time.
        {{"Y"}, "messages_react", "X", "days"},
        {{"Y"}, "messages_reply", "X", "days"},
        {{"MY"}, "messages_edit", "MX", "days"},
        {{"MY"}, "messages_unsend", "MX", "days"},
        {{"Y", "W"}, "messages_react", "X", "gone"},
        {{"Y", "W"}, "messages_reply", "X", "gone"},
        {{"MY", "MW"}, "messages_edit", "MX", "gone"},
        {{"MY", "MW"}, "messages_unsend", "MX", "gone"},
        // Told apart by the bubbles around them.
        {adaAll, "messages_react", "X", "X"},
        {adaAll, "messages_react", "Y", "Y"},
        {adaAll, "messages_reply", "Y", "Y"},
        {adaAll, "messages_edit", "MX", "MX"},
        {adaAll, "messages_unsend", "MY", "MY"},
        {{"MW", "X"}, "messages_reply", "X", "X"},
        {{"A1", "Y"}, "messages_react", "X", "gone"},
        // A time inside the text is no time of the bubble.
        {{"BT2"}, "messages_react", "BT1", "gone"},
        {{"BT2"}, "messages_reply", "BT1", "gone"},
        {{"BM2"}, "messages_edit", "BM1", "gone"},
        {{"BM2"}, "messages_unsend", "BM1", "gone"},
        {{"BT1", "BT2"}, "messages_react", "BT1", "BT1"},
        // Bob's unsent twin is no twin; another day at another minute is no twin.
        {{"BS1"}, "messages_react", "BS1", "BS1"},
        {{"BS1"}, "messages_reply", "BS1", "BS1"},
        {{"BF1"}, "messages_react", "BF1", "BF1"},
        // Many "ok"s over months, each answering another question.
        {{"BL37", "BK37", "BL38", "BK38", "BL39", "BK39"}, "messages_react", "BK39", "BK39"},
        {{"BL37", "BK37", "BL38", "BK38", "BL39", "BK39"}, "messages_react", "BK38", "BK38"},
        {{"BL37", "BK37", "BL38", "BK38", "BL39", "BK39"}, "messages_reply", "BK37", "BK37"},
        {{"BK38"}, "messages_react", "BK39", "days"},
        // Right before the bubble is pressed, the transcript around it changes
        // (the user deletes MW, or B1): X's bubble no longer shows as X's,
        // MX's no longer as MX's alone.
        {adaAll, "messages_react", "X", "changed"},
        {adaAll, "messages_edit", "MX", "changed"},
        // At the window's bottom, the bubble before tells by its side or time
        // though the twin's neighbour shows no words we know.
        {{"ZS0", "ZX0"}, "messages_react", "ZX0", "ZX0"},  // twin after Ada's photo
        {{"ZS0", "ZX0"}, "messages_reply", "ZX0", "ZX0"},
        {{"ZS1", "ZX1"}, "messages_react", "ZX1", "ZX1"},  // after the user's edited message, a minute earlier
        {{"ZS2", "ZX2"}, "messages_react", "ZX2", "ZX2"},  // after Ada's captioned photo, earlier
        {{"ZS3", "ZX3"}, "messages_react", "ZX3", "days"},  // after the user's edited message that minute
        {{"ZS3", "ZX3"}, "messages_reply", "ZX3", "days"},
        // A bubble with words is no photo where the window draws photos without words.
        {{"ZP4", "ZS4", "ZX4"}, "messages_react", "ZX4", "ZX4"},
        {{"ZS4", "ZX4"}, "messages_react", "ZX4", "days"},
        // The day of QY shown with its photo drawn as no bubble: "pizza?"
        // stands right before "deal" there as on QX's day, so nothing tells
        // them apart; drawn as a bubble, the photo tells.
        {{"QA2", "img:QP", "QY"}, "messages_react", "QX", "days"},
        {{"QA2", "img:QP", "QY"}, "messages_edit", "QX", "days"},
        {{"QA2", "img:QP", "QY"}, "messages_react", "QY", "days"},
        {{"QA2", "QP", "QY"}, "messages_edit", "QX", "gone"},
        {{"QA2", "QP", "QY"}, "messages_react", "QY", "QY"},
        // The same in a group, Bob's photo between his words and Ada's.
        {{"GA2", "img:GP", "GY"}, "messages_react", "GX", "days"},
        {{"GA2", "img:GP", "GY"}, "messages_reply", "GX", "days"},
        // Ada's photo labelled by what it holds, with or without its time.
        {{"kind:KP", "KX"}, "messages_react", "KX", "KX"},
        {{"kind:KP", "KX"}, "messages_reply", "KX", "KX"},
        {{"kind-:KP", "KX"}, "messages_react", "KX", "KX"},
        // A burst of the same words in one minute, each named, in the
        // middle of the window and at its edges.
        {{"RQ", "R1", "R2", "RK"}, "messages_react", "R1", "R1"},
        {{"RQ", "R1", "R2", "RK"}, "messages_react", "R2", "R2"},
        {{"R1", "R2"}, "messages_reply", "R1", "R1"},
        {{"R1", "R2"}, "messages_react", "R2", "R2"},
        {{"S1", "S2", "S3"}, "messages_react", "S1", "S1"},
        {{"S1", "S2", "S3"}, "messages_react", "S2", "S2"},
        {{"S1", "S2", "S3"}, "messages_reply", "S3", "S3"},
        {{"MB1", "MB2"}, "messages_edit", "MB1", "MB1"},
        {{"MB1", "MB2"}, "messages_edit", "MB2", "MB2"},
        // Only one of the burst on screen: either could be it.
        {{"R2", "RK"}, "messages_react", "R1", "gone"},
        {{"R1"}, "messages_react", "R1", "minute"},
        // Ada's conversation over SMS drawn in one transcript with this one:
        // its "booked" after "taxi?" another day is no bubble of VX's.
        {{"VA2", "VY"}, "messages_react", "VX", "gone"},
        {{"VA1", "VX"}, "messages_edit", "VX", "VX"}};
    {
        const std::string language = GetParam();
        lang = language;
        const bool twelve = language == "en_US.UTF-8";
        const int h = twelve ? 13 : 3;  // 1:05 PM in 11:05 PM; 3:05 in 13:05
        auto clock = [&](int hour, int minute) {
            char mm[8];
            std::snprintf(mm, sizeof mm, ":%02d", minute);
            if (!twelve) return std::to_string(hour) + mm;
            return std::to_string(hour % 12 == 0 ? 12 : hour % 12) + mm + (hour < 12 ? "\u202F" "AM" : "\u202F" "PM");
        };
        const std::string timed = twelve ? "meet at " + clock(h, 5) : language == "ja_JP.UTF-8" ? clock(h, 5) + "\u306B\u4F1A\u304A\u3046"
                                                                                               : "quedamos a las " + clock(h, 5);
        // guid: chat, from me, text, date.
        struct Row {
            std::string guid;
            int chat;
            bool mine;
            std::string text;
            std::int64_t date;
            bool unsent = false;
            bool photo = false;
            std::string shows = {};  // the words its bubble shows now, when edited since
            int from = 0;       // the sender's handle row, where not the chat's person
        };
        std::vector<Row> rows = {{"A1", 1, false, "lunch?", yesterday + h * 3600 + 180},
                                 {"Y", 1, false, "ok", yesterday + h * 3600 + 330},
                                 {"MY", 1, true, "On my way", yesterday + h * 3600 + 345},
                                 {"W", 1, false, "ok", yesterday + (h + 10) * 3600 + 340},
                                 {"MW", 1, true, "On my way", yesterday + (h + 10) * 3600 + 350},
                                 {"X", 1, false, "ok", today + h * 3600 + 310},
                                 {"MX", 1, true, "On my way", today + h * 3600 + 325},
                                 {"B1", 1, false, "see you", today + h * 3600 + 540},
                                 // Unsent between X and the bubble before it: no bubble of X's.
                                 {"U", 1, false, "nvm", today + h * 3600 + 100, true},
                                 {"BT1", 4, false, timed, today + h * 3600 + 320},
                                 {"BT2", 4, false, timed, yesterday + (h + 10) * 3600 + 320},
                                 {"BM1", 4, true, timed, today + h * 3600 + 330},
                                 {"BM2", 4, true, timed, yesterday + (h + 10) * 3600 + 330},
                                 {"BS1", 4, false, "sure", today + h * 3600 + 430},
                                 {"BS2", 4, false, "sure", today + h * 3600 + 440, true},
                                 {"BF1", 4, false, "fine", today + h * 3600 + 480},
                                 {"BF2", 4, false, "fine", yesterday + h * 3600 + 420}};
        // Five scenes months before: the target at h:30 after the user's words
        // (or Ada's) at h:28; its twin four days earlier after another bubble.
        const std::vector<std::string> zWords = {"ok", "haha", "got it", "cool", "yes"};
        for (int k = 0; k < 5; ++k) {
            const std::int64_t day = yesterday - (200 - 10 * k) * 86400, twin = day - 4 * 86400;
            const std::string n = std::to_string(k), ok = zWords[k];
            if (k == 4) {
                rows.push_back({"ZP4", 1, false, "", day + h * 3600 + 1620, false, true});
                rows.push_back({"ZS4", 1, false, "look at this", day + h * 3600 + 1690});
            } else {
                rows.push_back({"ZS" + n, 1, true, "see you soon", day + h * 3600 + 1690});
            }
            rows.push_back({"ZX" + n, 1, false, ok, day + h * 3600 + 1805});
            Row before{"ZB" + n, 1, false, "", twin + h * 3600 + 1700};
            if (k == 0 || k == 4) before.photo = true;
            if (k == 1) before = {"ZB1", 1, true, "see you soon", twin + h * 3600 + 1640, false, false, "see you at 2"};
            if (k == 2) before = {"ZB2", 1, false, "look", twin + h * 3600 + 1570, false, true};
            if (k == 3) before = {"ZB3", 1, true, "see you soon", twin + h * 3600 + 1700, false, false, "see you at 2"};
            rows.push_back(before);
            rows.push_back({"ZT" + n, 1, false, ok, twin + h * 3600 + 1815});
        }
        // A hundred days before: the user's "deal" after their "pizza?" on QX's
        // day and after Ada's photo five days before (QY); in the group, Ada's
        // "deal" after Bob's words and Bob's photo. Then Ada's photo right
        // before her "nice" (KX), whose twin four days before follows the
        // user's words; bursts of Ada's "brb", "omw" and the user's "on it".
        const std::int64_t far = yesterday - 100 * 86400, farY = far - 5 * 86400;
        auto atClock = [&](std::int64_t day, int minute, int second) { return day + h * 3600 + minute * 60 + second; };
        for (const Row& r : std::vector<Row>{
                 {"QA2", 1, true, "pizza?", atClock(farY, 3, 0)},
                 {"QP", 1, false, "", atClock(farY, 4, 0), false, true},
                 {"QY", 1, true, "deal", atClock(farY, 5, 10)},
                 {"QA1", 1, true, "pizza?", atClock(far, 3, 0)},
                 {"QX", 1, true, "deal", atClock(far, 5, 20)},
                 {"GA2", 2, false, "pizza?", atClock(farY, 13, 0), false, false, "", 2},
                 {"GP", 2, false, "", atClock(farY, 14, 0), false, true, "", 2},
                 {"GY", 2, false, "deal", atClock(farY, 15, 10), false, false, "", 1},
                 {"GA1", 2, false, "pizza?", atClock(far, 13, 0), false, false, "", 2},
                 {"GX", 2, false, "deal", atClock(far, 15, 20), false, false, "", 1},
                 {"KT0", 1, true, "see you soon", atClock(far + 6 * 86400, 29, 0)},
                 {"KT", 1, false, "nice", atClock(far + 6 * 86400, 30, 15)},
                 {"KP", 1, false, "", atClock(far + 10 * 86400, 28, 10), false, true},
                 {"KX", 1, false, "nice", atClock(far + 10 * 86400, 30, 5)},
                 {"RQ", 1, true, "going?", atClock(far + 20 * 86400, 39, 30)},
                 {"R1", 1, false, "brb", atClock(far + 20 * 86400, 40, 10)},
                 {"R2", 1, false, "brb", atClock(far + 20 * 86400, 40, 20)},
                 {"RK", 1, true, "k", atClock(far + 20 * 86400, 41, 0)},
                 {"SQ", 1, true, "going?", atClock(far + 25 * 86400, 39, 30)},
                 {"S1", 1, false, "omw", atClock(far + 25 * 86400, 40, 5)},
                 {"S2", 1, false, "omw", atClock(far + 25 * 86400, 40, 15)},
                 {"S3", 1, false, "omw", atClock(far + 25 * 86400, 40, 25)},
                 {"SK", 1, true, "k", atClock(far + 25 * 86400, 41, 0)},
                 {"MB0", 1, false, "ready?", atClock(far + 30 * 86400, 50, 0)},
                 {"MB1", 1, true, "on it", atClock(far + 30 * 86400, 51, 10)},
                 {"MB2", 1, true, "on it", atClock(far + 30 * 86400, 51, 20)},
                 {"MB3", 1, false, "thx", atClock(far + 30 * 86400, 52, 0)},
                 {"VA2", 5, true, "taxi?", atClock(farY - 2 * 86400, 20, 0)},
                 {"VY", 5, true, "booked", atClock(farY - 2 * 86400, 22, 10)},
                 {"VA1", 1, true, "taxi?", atClock(far - 2 * 86400, 21, 0)},
                 {"VX", 1, true, "booked", atClock(far - 2 * 86400, 22, 20)}})
            rows.push_back(r);
        const std::map<std::string, std::string> twinOf = {{"QX", "QY"}, {"QY", "QX"}, {"GX", "GY"}};
        for (int n = 0; n < 40; ++n) {
            const std::int64_t day = yesterday - (40 - n) * 3 * 86400;
            rows.push_back({"BL" + std::to_string(n), 4, true, "lunch " + std::to_string(n) + "?", day + h * 3600 + 240});
            rows.push_back({"BK" + std::to_string(n), 4, false, "ok", day + h * 3600 + 300 + n});
        }
        std::string sql = "DELETE FROM chat_message_join WHERE message_id >= 100; DELETE FROM message WHERE ROWID >= 100;";
        std::map<std::string, Row> byGuid;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            byGuid[r.guid] = r;
            const std::string id = std::to_string(100 + i);
            sql += "INSERT INTO message (ROWID, guid, text, is_from_me, date, handle_id, is_read, date_retracted, "
                   "cache_has_attachments, date_edited) VALUES (" +
                   id + ", '" + r.guid + "', " + (r.text.empty() ? "NULL" : "'" + r.text + "'") + ", " +
                   (r.mine ? "1" : "0") + ", " + at(r.date) + ", " +
                   (r.mine ? "0" : r.from ? std::to_string(r.from) : r.chat == 1 ? "1" : "2") + ", 1, " +
                   (r.unsent ? at(r.date + 30) : "0") + ", " + (r.photo ? "1" : "0") + ", " +
                   (r.shows.empty() ? "0" : at(r.date + 60)) + "); INSERT INTO chat_message_join VALUES (" +
                   std::to_string(r.chat) + ", " + id + ");";
        }
        sql += "INSERT INTO chat_handle_join VALUES (2, 2), (5, 1); DELETE FROM chat WHERE ROWID = 5;"
               "INSERT INTO chat VALUES (5, 'SMS;-;+15551234567', '+15551234567', NULL, 45, 'SMS');";
        runSql(db, sql);
        // What a photo's label says it holds, in the locale's words.
        const std::string kind = language == "ja_JP.UTF-8" ? "\u753B\u50CF" : language == "es_ES.UTF-8" ? "Imagen" : "Image";
        for (const auto& [shown, tool, target, acted] : cases) {
            SCOPED_TRACE(language + " " + tool + " " + target + " among " + std::to_string(shown.size()) + " from " +
                         shown.front());
            json doc = desktop();
            json& app = doc["messages_app"];
            json bubbles = json::array(), inWindow = json::array();
            for (const auto& shape : shown) {
                // "img:": a photo drawn as an image without actions; "kind:": a
                // photo labelled by what it holds ("kind-:" without its time).
                const auto colon = shape.find(':');
                const std::string drawn = colon == std::string::npos ? "" : shape.substr(0, colon);
                const std::string g = shape.substr(colon == std::string::npos ? 0 : colon + 1);
                const Row& r = byGuid[g];
                if (drawn == "img") {
                    const json image = {{"id", "img-" + g}, {"role", "AXImage"}, {"title", kind}};
                    bubbles.push_back(image);
                    inWindow.push_back(image);
                    continue;
                }
                const std::time_t t = r.date;
                std::tm tm{};
                gmtime_r(&t, &tm);
                // A photo shows no words; an edited message its new ones.
                const std::string words = r.photo ? "" : r.shows.empty() ? r.text : r.shows;
                const int from = r.from ? r.from : r.chat == 1 ? 1 : 2;
                std::string group = std::string(r.mine ? r.chat == 5 ? "Your SMS" : "Your iMessage"
                                                       : from == 1 ? "Ada Lovelace" : "bob@example.com") +
                                    ", " + (words.empty() ? "" : words + ", ");
                group += drawn == "kind" ? kind + ", " + clock(tm.tm_hour, tm.tm_min)
                         : drawn == "kind-" ? kind
                                            : clock(tm.tm_hour, tm.tm_min);
                bubbles.push_back(bubble(g, group, words, all));
                inWindow.push_back(bubble("w" + g, group, words, all));
                app["bubbles"]["b-" + g]["guid"] = g;
                app["bubbles"]["b-w" + g]["guid"] = g;
            }
            const int chat = byGuid[target].chat;
            const bool bob = chat == 4;
            if (chat == 2) {
                doc["apps"][1]["windows"][0]["children"][0]["children"].push_back(
                    {{"id", "row-fam"}, {"role", "AXRow"}, {"title", "Family"},
                     {"actions", {"AXPress", "Name:Open in New Window\u2026"}}});
                app["rows"]["row-fam"] = {{"chat", "chat77"}, {"window", {{"id", "fam-window"}, {"children", bubbles}}}};
            } else if (bob) {
                bubbles.push_back({{"id", "bob-composer"}, {"role", "AXTextField"}, {"title", "Message"},
                                   {"value", ""}, {"settable", {"AXValue"}}});
                app["rows"]["row-bob"]["window"] = {{"id", "bob-window"}, {"children", bubbles}};
                app["composers"]["bob-composer"] = kBob;
            } else {
                doc["apps"][1]["windows"][0]["children"][1]["children"] = bubbles;
                app["rows"]["row-ada"]["window"] = {{"id", "ada-window"}, {"title", "Ada Lovelace"}, {"children", inWindow}};
                // Her row shows her newest message on either service: a reply
                // that landed is newest now.
                doc["apps"][1]["windows"][0]["children"][0]["children"][0]["title"] = "Ada Lovelace, " + newestOfAda();
            }
            if (acted == "changed") {
                for (auto& b : doc["apps"][1]["windows"][0]["children"][1]["children"])
                    b["children"][0]["actions"].push_back("AXScrollToVisible");
                app["scrolled_away"]["b-" + target] = {target == "X" ? "grp-MW" : "grp-B1"};
            }
            json params = {{"message_id", target}};
            if (tool == "messages_react") params["reaction"] = "loved";
            if (tool == "messages_reply" || tool == "messages_edit") params["text"] = "yes";
            fs::remove(events);
            Computer c(env(doc));
            json r = c.call(tool, params);
            const std::vector<std::string> touched = actedOn();
            const std::string words = byGuid[target].text;
            if (acted == "changed" && target == "X") {
                EXPECT_EQ(r["error"], "Refusing to act: the bubble found for \"" + words +
                                          "\" no longer shows as that message alone. Reacting to the wrong message is "
                                          "worse than not reacting.");
                EXPECT_TRUE(touched.empty()) << touched.front();
                EXPECT_TRUE(logged("tapback").empty());
                continue;
            }
            if (acted == "minute") {
                EXPECT_EQ(r["error"], "Refusing to act: a message on screen reads \"" + words + "\" at " +
                                          clock(h, 40) + ", but 2 messages of that conversation read so then, each "
                                          "from someone \"Ada Lovelace\" can stand for. Reacting to the wrong message "
                                          "is worse than not reacting.");
                EXPECT_TRUE(touched.empty()) << touched.front();
                continue;
            }
            if (acted == "days" || acted == "gone" || acted == "changed") {
                // Every day's message that reads so then is named, this one first.
                std::string days = "2024-03-05 (this one) and 2024-03-04";
                int alike = 2, minute = 5;
                if (auto twin = twinOf.find(target); twin != twinOf.end()) {
                    days = utcText(byGuid[target].date, "%Y-%m-%d") + " (this one) and " +
                           utcText(byGuid[twin->second].date, "%Y-%m-%d");
                    minute = static_cast<int>(byGuid[target].date / 60 % 60);
                }
                if (target[0] == 'Z') {
                    days = utcText(byGuid[target].date, "%Y-%m-%d") + " (this one) and " +
                           utcText(byGuid["ZT" + target.substr(2)].date, "%Y-%m-%d");
                    minute = 30;
                }
                if (target == "BK39") {
                    days = utcText(yesterday - 3 * 86400, "%Y-%m-%d") + " (this one)";
                    for (int n = 0; n < 39; ++n)
                        days += (n == 38 ? " and " : ", ") + utcText(yesterday - (40 - n) * 3 * 86400, "%Y-%m-%d");
                    alike = 40;
                }
                EXPECT_EQ(r["error"],
                          acted != "gone"
                              ? "Refusing to act: a message on screen reads \"" + words + "\" at " + clock(h, minute) +
                                    ", but " + std::to_string(alike) +
                                    " messages of that conversation read so at that time, sent on " + days +
                                    ", and nothing on screen tells which day's it is. Reacting to the wrong message is "
                                    "worse than not reacting."
                              : "The message isn't currently rendered in Messages, so there's nothing to act on: \"" +
                                    words + "\" isn't among the messages Messages renders in \"" +
                                    (bob ? "bob@example.com" : chat == 2 ? "Family" : "Ada Lovelace") +
                                    "\" \u2014 it may be too far back in the history to be on screen");
                EXPECT_TRUE(touched.empty()) << touched.front();
                EXPECT_TRUE(logged("sent").empty());
                EXPECT_TRUE(logged("unsent").empty());
                EXPECT_TRUE(logged("tapback").empty());
                continue;
            }
            EXPECT_EQ(r["error"], nullptr);
            EXPECT_EQ(touched, std::vector<std::string>{"b-" + acted});
            if (tool == "messages_reply") {
                std::vector<json> sent = logged("sent");
                EXPECT_EQ(sent.size() == 1 ? sent[0]["reply_to"] : json(sent), acted);
            }
            EXPECT_EQ(logged("unsent").size(), tool == "messages_unsend" ? 1u : 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, AnotherDay, ::testing::Values("en_US.UTF-8", "ja_JP.UTF-8", "es_ES.UTF-8"),
                         [](const auto& info) { return info.param.substr(0, 5); });

// In a group, a bubble names its sender: Ada's "ok" after Bob's words is
// not her "ok" of another day at that time after a photo of hers, though
// the photo's words are unknown; after one of Bob's it could be.
TEST_F(Acting, AGroupBubbleIsToldByTheSenderItsNeighbourNames) {
    const std::int64_t day = kT0 - 50820 - 30 * 86400;  // 2024-02-04 00:00
    const json all = {"AXPress", "Name:Reply\u2026", "Name:Tapback Details\u2026"};
    for (const auto& [photoBy, acts] : std::vector<std::pair<int, bool>>{{1, true}, {2, false}}) {
        SCOPED_TRACE(photoBy);
        runSql(db, "DELETE FROM chat_handle_join WHERE chat_id = 2; INSERT INTO chat_handle_join VALUES (2, 1), (2, 2);"
                   "DELETE FROM chat_message_join WHERE message_id >= 100; DELETE FROM message WHERE ROWID >= 100;"
                   "INSERT INTO message (ROWID, guid, text, is_from_me, date, handle_id, is_read, cache_has_attachments)"
                   " VALUES (100, 'P', NULL, 0, " + at(day + 13 * 3600 + 1700) + ", " + std::to_string(photoBy) + ", 1, 1),"
                   " (101, 'T', 'ok', 0, " + at(day + 13 * 3600 + 1815) + ", 1, 1, 0),"
                   " (102, 'S', 'see you soon', 0, " + at(day + 4 * 86400 + 13 * 3600 + 1690) + ", 2, 1, 0),"
                   " (103, 'X', 'ok', 0, " + at(day + 4 * 86400 + 13 * 3600 + 1805) + ", 1, 1, 0);"
                   "INSERT INTO chat_message_join VALUES (2, 100), (2, 101), (2, 102), (2, 103);");
        json doc = desktop();
        json& app = doc["messages_app"];
        const json shown = {bubble("s", "bob@example.com, see you soon, 13:28", "see you soon", all),
                            bubble("x", "Ada Lovelace, ok, 13:30", "ok", all)};
        auto& window = doc["apps"][1]["windows"][0];
        window["children"][0]["children"] = {{{"id", "row-fam"}, {"role", "AXRow"}, {"title", "Family, ok"},
                                              {"actions", {"AXPress", "Name:Open in New Window\u2026"}},
                                              {"attributes", {{"AXSelected", true}}}}};
        window["children"][1]["children"] = shown;
        app["rows"] = {{"row-fam", {{"chat", "chat77"}}}};
        app["composer_chat"] = "chat77";
        app["bubbles"]["b-x"]["guid"] = "X";
        app["bubbles"]["b-s"]["guid"] = "S";
        fs::remove(events);
        Computer c(env(doc));
        json r = c.call("messages_react", {{"message_id", "X"}, {"reaction", "loved"}});
        if (acts) {
            EXPECT_EQ(r["error"], nullptr);
            EXPECT_EQ(actedOn(), std::vector<std::string>{"b-x"});
        } else {
            EXPECT_EQ(r["error"], "Refusing to act: a message on screen reads \"ok\" at 13:30, but 2 messages of that "
                                  "conversation read so at that time, sent on 2024-02-08 (this one) and 2024-02-04, and "
                                  "nothing on screen tells which day's it is. Reacting to the wrong message is worse "
                                  "than not reacting.");
            EXPECT_TRUE(actedOn().empty());
        }
    }
}

// When clocks go back, one day shows the same clock time twice: a refusal
// names that day with each message's time to the second, or says it came
// twice that day where those match too.
TEST_F(Acting, ARefusalTellsTheRepeatedHoursMessagesApart) {
    const std::int64_t first = 1729987510;  // 2024-10-27 00:05:10 UTC, 02:05:10 summer time in Berlin
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {first + 3630, "2024-10-27 at 02:05:40 (this one) and 2024-10-27 at 02:05:10"},
        {first + 3600, "2024-10-27 (this one, and once more that day)"}};
    for (const auto& [later, days] : cases) {
        SCOPED_TRACE(days);
        runSql(db, "DELETE FROM chat_message_join WHERE message_id >= 100; DELETE FROM message WHERE ROWID >= 100;"
                   "INSERT INTO message (ROWID, guid, text, is_from_me, date, handle_id, is_read) VALUES"
                   " (100, 'K1', 'ok', 0, " + at(first) + ", 1, 1), (101, 'K2', 'ok', 0, " + at(later) + ", 1, 1);"
                   "INSERT INTO chat_message_join VALUES (1, 100), (1, 101);");
        json doc = desktop();
        const json all = {"AXPress", "Name:Reply\u2026", "Name:Tapback Details\u2026"};
        doc["apps"][1]["windows"][0]["children"][1]["children"] = {bubble("k2", "Ada Lovelace, ok, 02:05", "ok", all)};
        doc["messages_app"]["bubbles"]["b-k2"]["guid"] = "K2";
        fs::remove(events);
        auto vars = env(doc);
        for (auto& [k, v] : vars)
            if (k == "TZ") v = "Europe/Berlin";
        Computer c(vars);
        EXPECT_EQ(c.call("messages_react", {{"message_id", "K2"}, {"reaction", "loved"}})["error"],
                  "Refusing to act: a message on screen reads \"ok\" at 02:05, but 2 messages of that conversation "
                  "read so at that time, sent on " + days + ", and nothing on screen tells which day's it is. Reacting "
                  "to the wrong message is worse than not reacting.");
        EXPECT_TRUE(actedOn().empty());
    }
}

// A window is taken as showing a conversation only by what belongs to that
// conversation alone. Ann's one-to-one chat and a group named "Ann" (open in
// a second window), and Ada's phone and e-mail chats (the e-mail one open in
// a second window titled with her name), hold the same words in the same
// minute: each action reaches its own conversation's bubble through that
// conversation's sidebar row, or is refused, naming the conversations, when
// the sidebar can't tell them apart either.
TEST_F(Acting, AWindowTitleSharedWithAnotherConversationProvesNothing) {
    const std::int64_t t = kT0 + 420;  // 14:14
    const std::string kAnn = "iMessage;-;+15550001111", kAdaMail = "iMessage;-;ada@example.com";
    runSql(db, "INSERT INTO handle VALUES (7, '+15550001111', 'iMessage'), (8, 'ada@example.com', 'iMessage');"
               "INSERT INTO chat VALUES (10, '" + kAnn + "', '+15550001111', NULL, 45, 'iMessage'),"
               " (11, 'chat950', 'chat950', 'Ann', 43, 'iMessage'), (12, '" + kAdaMail +
               "', 'ada@example.com', NULL, 45, 'iMessage');"
               "INSERT INTO chat_handle_join VALUES (10, 7), (11, 7), (11, 2), (12, 8);"
               "INSERT INTO message (ROWID, guid, text, is_from_me, date, handle_id, is_read) VALUES"
               " (30, 'AN1', 'ok', 0, " + at(t) + ", 7, 1), (31, 'AN9', 'ok', 0, " + at(t + 5) + ", 7, 1),"
               " (32, 'AM1', 'On my way', 1, " + at(t + 20) + ", 0, 1), (33, 'AM9', 'On my way', 1, " + at(t + 25) +
               ", 0, 1), (34, 'AE1', 'Hello there', 0, " + at(kT0 + 65) + ", 8, 1),"
               " (35, 'AN2', 'See you', 0, " + at(t + 40) + ", 7, 1);"
               "INSERT INTO chat_message_join VALUES (10, 30), (11, 31), (10, 32), (11, 33), (12, 34);");
    addressBookOf("INSERT INTO ZABCDRECORD VALUES (1, 'Ada', 'Lovelace', NULL, NULL), (2, 'Ann', NULL, NULL, NULL);"
                  "INSERT INTO ZABCDPHONENUMBER VALUES (1, '+1 (555) 123-4567'), (2, '+1 555 000 1111');"
                  "INSERT INTO ZABCDEMAILADDRESS VALUES (1, 'ada@example.com');");
    json all = {"AXPress", "Name:Reply\u2026", "Name:Tapback Details\u2026", "Name:Edit\u2026", "Name:Undo Send\u2026"};
    auto row = [](const std::string& id, const std::string& title) {
        return json{{"id", id}, {"role", "AXRow"}, {"title", title},
                    {"actions", {"AXPress", "Name:Open in New Window\u2026"}}};
    };
    auto conversation = [&](const std::string& id, const std::string& title, const std::string& sender,
                            const std::string& text, const std::string& time) {
        return json{{"id", id},
                    {"title", title},
                    {"children", {bubble(id + "-in", sender + ", " + text + ", " + time, text, all),
                                  bubble(id + "-out", "Your iMessage, On my way, 14:14", "On my way", all),
                                  {{"id", id + "-composer"}, {"role", "AXTextField"}, {"title", "Message"},
                                   {"value", ""}, {"settable", {"AXValue"}}}}}};
    };
    struct Case {
        bool annsLastWordsDiffer;  // else both of Ann's conversations end in "On my way"
        std::string tool;
        json params;
        std::string bubble;  // acted on; empty: refused
    };
    const std::string refusedAnn = "Refusing to act: 2 conversations are named Ann (" + kAnn +
                                   " and chat950) and nothing on screen tells which is which. Reacting to the wrong "
                                   "message is worse than not reacting.";
    for (const auto& [differ, tool, params, bubbleId] : std::vector<Case>{
             {true, "messages_react", {{"message_id", "AN1"}, {"reaction", "loved"}}, "ann-window-in"},
             {true, "messages_unsend", {{"message_id", "AM1"}}, "ann-window-out"},
             {true, "messages_reply", {{"message_id", "AN1"}, {"text", "See you"}}, "ann-window-in"},
             {true, "messages_react", {{"message_id", "AN9"}, {"reaction", "loved"}}, "club-window-in"},
             {false, "messages_react", {{"message_id", "AN1"}, {"reaction", "loved"}}, ""},
             {false, "messages_unsend", {{"message_id", "AM1"}}, ""},
             {false, "messages_reply", {{"message_id", "AN1"}, {"text", "See you"}}, ""},
             {true, "messages_react", {{"message_id", "G1"}, {"reaction", "loved"}}, "ada-window-in"}}) {
        SCOPED_TRACE(tool + " " + params.dump() + (differ ? "" : " alike"));
        // What an earlier case's reply landed goes again.
        runSql(db, "DELETE FROM chat_message_join WHERE message_id > 35; DELETE FROM message WHERE ROWID > 35;");
        runSql(db, differ ? "INSERT OR IGNORE INTO chat_message_join SELECT 10, 35 WHERE NOT EXISTS (SELECT 1 FROM "
                            "chat_message_join WHERE message_id = 35);"
                          : "DELETE FROM chat_message_join WHERE message_id = 35;");
        const std::string annPreview = differ ? "See you" : "On my way";
        json doc = desktop();
        json& main = doc["apps"][1]["windows"][0]["children"];
        // The main window shows Bob's conversation; Ada's row is not selected.
        main[0]["children"] = json::array({row("row-ada", "Ada Lovelace, Running late"),
                                           row("row-ann", "Ann, " + annPreview), row("row-club", "Ann, On my way"),
                                           row("row-mail", "Ada Lovelace, Hello there")});
        main[0]["children"][0]["actions"] = {"AXPress", "Name:Open in New Window\u2026"};
        main[1]["children"] = json::array();
        doc["apps"][1]["windows"].push_back(conversation("club-open", "Ann", "Ann", "ok", "14:14"));
        doc["apps"][1]["windows"].push_back(conversation("mail-open", "Ada Lovelace", "Ada Lovelace", "Hello there", "14:08"));
        json& app = doc["messages_app"];
        app["rows"] = {{"row-ann", {{"chat", kAnn}, {"window", conversation("ann-window", "Ann", "Ann", "ok", "14:14")}}},
                       {"row-club", {{"chat", "chat950"}, {"window", conversation("club-window", "Ann", "Ann", "ok", "14:14")}}},
                       {"row-ada", {{"chat", kAda}, {"window", conversation("ada-window", "Ada Lovelace", "Ada Lovelace",
                                                                                 "Hello there", "14:08")}}},
                       {"row-mail", {{"chat", kAdaMail}}}};
        app["composers"] = {{"ann-window-composer", kAnn}, {"club-window-composer", "chat950"},
                            {"club-open-composer", "chat950"}};
        fs::remove(events);
        Computer c(env(doc));
        json r = c.call(tool, params);
        const std::vector<std::string> acted = actedOn();
        if (bubbleId.empty()) {
            EXPECT_EQ(r["error"], tool == "messages_react" ? json(refusedAnn) : r["error"]);
            EXPECT_TRUE(r["error"].is_string() && r["error"].get<std::string>().find("2 conversations are named Ann (" +
                                                                                      kAnn + " and chat950)") !=
                                                      std::string::npos)
                << r["error"];
            EXPECT_TRUE(acted.empty()) << acted.front();
            EXPECT_TRUE(logged("sent").empty());
            continue;
        }
        EXPECT_EQ(r["error"], nullptr);
        EXPECT_EQ(acted, std::vector<std::string>{"b-" + bubbleId});
        if (tool == "messages_reply") {
            std::vector<json> sent = logged("sent");
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0]["chat"], kAnn);
            EXPECT_EQ(r["result"]["chat_id"], kAnn);
        }
    }
}

// Ada's newest message is a photo. The SMS conversation Messages keeps for
// her number has no messages and no sidebar row, so it names nothing away;
// her e-mail conversation does, and its row is told from hers by its text as
// long as the sidebar shows it. Where nothing tells them apart (both end in a
// photo, or the e-mail row is out of sight and only a group whose name begins
// with hers is left), the action is refused.
TEST_F(Acting, AnEmptyConversationIsNoNamesakeAndAPhotoTellsRowsApart) {
    const std::string kAdaSms = "SMS;-;+15551234567", kAdaMail = "iMessage;-;ada@example.com";
    runSql(db, "INSERT INTO handle VALUES (8, 'ada@example.com', 'iMessage'), (9, '+447700900123', 'iMessage');"
               "INSERT INTO chat VALUES (6, '" + kAdaSms + "', '+15551234567', NULL, 45, 'SMS'),"
               " (12, '" + kAdaMail + "', 'ada@example.com', NULL, 45, 'iMessage'),"
               " (13, 'chat600', 'chat600', NULL, 43, 'iMessage');"
               "INSERT INTO chat_handle_join VALUES (6, 1), (12, 8), (13, 1), (13, 9);"
               "INSERT INTO message (ROWID, guid, text, is_from_me, date, handle_id, is_read, cache_has_attachments)"
               " VALUES (40, 'PH', ' \xEF\xBF\xBC', 0, " + at(recent + 30) + ", 1, 1, 1),"
               " (41, 'ME', 'See you', 0, " + at(kT0 + 65) + ", 8, 1, 0),"
               " (42, 'GR', 'Hello there', 0, " + at(kT0 + 62) + ", 1, 1, 0);"
               "INSERT INTO chat_message_join VALUES (1, 40), (12, 41), (13, 42);");
    addressBookOf("INSERT INTO ZABCDRECORD VALUES (1, 'Ada', 'Lovelace', NULL, NULL);"
                  "INSERT INTO ZABCDPHONENUMBER VALUES (1, '+1 (555) 123-4567');"
                  "INSERT INTO ZABCDEMAILADDRESS VALUES (1, 'ada@example.com');");
    const json tapback = {"AXPress", "Name:Reply\u2026", "Name:Tapback Details\u2026"};
    auto row = [](const std::string& id, const std::string& title, bool selected) {
        json r = {{"id", id}, {"role", "AXRow"}, {"title", title}, {"actions", {"AXPress", "Name:Open in New Window\u2026"}}};
        if (selected) r["attributes"] = {{"AXSelected", true}};
        return r;
    };
    auto window = [&](const std::string& id, const std::string& title) {
        return json{{"id", id},
                    {"title", title},
                    {"children", {bubble(id + "-in", "Ada Lovelace, Hello there, 14:08", "Hello there", tapback)}}};
    };
    const std::string photo = "Ada Lovelace, Attachment: 1 Image";
    struct Case {
        std::string what;
        bool mailHasMessages, mailEndsInAPhoto, selected, titledWindow;
        std::vector<std::string> sidebar;  // rows: "ada", "mail", "group"
        std::string bubble;                // acted on; empty: refused
    };
    for (const auto& [what, mailHasMessages, mailPhoto, selected, titledWindow, sidebar, bubbleId] : std::vector<Case>{
             {"her chat selected, the SMS one empty", false, false, true, false, {"ada"}, "b-g1"},
             {"her chat open in a window of its name", false, false, false, true, {"ada"}, "b-ada-open-in"},
             {"her chat selected beside the e-mail one", true, false, true, false, {"mail", "ada"}, "b-g1"},
             {"opened through her row", true, false, false, false, {"group", "mail", "ada"}, "b-ada-window-in"},
             {"a window of her name proves nothing", true, false, false, true, {"mail", "ada"}, "b-ada-window-in"},
             {"both end in a photo", true, true, true, false, {"mail", "ada"}, ""},
             {"the e-mail row out of sight", true, false, true, false, {"ada"}, ""},
             {"only the group's row left", true, false, false, false, {"mail", "group"}, ""}}) {
        SCOPED_TRACE(what);
        runSql(db, std::string(mailHasMessages ? "INSERT OR IGNORE INTO chat_message_join SELECT 12, 41 WHERE NOT EXISTS "
                                                 "(SELECT 1 FROM chat_message_join WHERE message_id = 41);"
                                               : "DELETE FROM chat_message_join WHERE message_id = 41;") +
                       "UPDATE message SET text = " + (mailPhoto ? "NULL" : "'See you'") +
                       ", cache_has_attachments = " + (mailPhoto ? "1" : "0") + " WHERE ROWID = 41;");
        json doc = desktop();
        json& main = doc["apps"][1]["windows"][0]["children"];
        json rows = json::array();
        for (const auto& r : sidebar)
            rows.push_back(r == "ada"    ? row("row-ada", photo, selected)
                           : r == "mail" ? row("row-mail", "Ada Lovelace, " + std::string(mailPhoto ? "Attachment: 1 Image" : "See you"), false)
                                         : row("row-group", "Ada Lovelace, +447700900123, Hello there", false));
        main[0]["children"] = rows;
        if (!selected) main[1]["children"] = json::array();
        if (titledWindow) doc["apps"][1]["windows"].push_back(window("ada-open", "Ada Lovelace"));
        doc["messages_app"]["rows"] = {{"row-ada", {{"chat", kAda}, {"window", window("ada-window", "Ada Lovelace")}}},
                                       {"row-mail", {{"chat", kAdaMail}}},
                                       {"row-group", {{"chat", "chat600"}, {"window", window("group-window", "")}}}};
        fs::remove(events);
        Computer c(env(doc));
        json r = c.call("messages_react", {{"message_id", "G1"}, {"reaction", "loved"}});
        std::vector<json> pressed = logged("tapback");
        if (bubbleId.empty()) {
            EXPECT_TRUE(pressed.empty());
            EXPECT_TRUE(r["error"].is_string()) << r;
            continue;
        }
        EXPECT_EQ(r["error"], nullptr);
        EXPECT_EQ(pressed.size() == 1 ? pressed[0]["bubble"] : json(pressed), bubbleId);
    }
}

TEST_F(Acting, MarkingAsReadRefusesAGuessAndSaysWhatTheSidebarShowed) {
    auto row = [](const std::string& id, const std::string& title) {
        return json{{"id", id}, {"role", "AXRow"}, {"title", title},
                    {"actions", {"AXPress", "Mark as Read", "Name:Open in New Window\u2026"}}};
    };
    struct Case {
        json rows;
        std::string error;
        std::string line;
    };
    const std::string notVisible =
        "The message isn't currently rendered in Messages, so there's nothing to act on: no conversation in the "
        "visible part of the Messages sidebar shows this chat's newest message or is named \"Ada Lovelace\"";
    for (const auto& [rows, error, line] : std::vector<Case>{
             // Two conversations with Ada (say iMessage and SMS) ending in the same words.
             {{row("r1", "Ada Lovelace, Running late"), row("r2", "Ada Lovelace, Running late")},
              "Refusing to act: 2 sidebar conversations end with the same message. Reacting to the wrong message is "
              "worse than not reacting.",
              ""},
             {{row("r1", "Ada Lovelace, See you at six"), row("r2", "Ada Lovelace, Thanks! \xF0\x9F\x91\x8D")},
              "Refusing to act: 2 conversations in the sidebar match Ada Lovelace. Reacting to the wrong message is "
              "worse than not reacting.",
              ""},
             {{row("r1", "bob@example.com, Bob here"), row("r2", "Family, Old news")},
              notVisible,
              "[messages] mark_read: no sidebar row for [\"Ada Lovelace\"] / preview \"Running late\"; 2 rows, first: "
              "\"bob@example.com, Bob here\", \"Family, Old news\"; actions on first: [\"AXPress\", \"Mark as Read\", "
              "\"Name:Open in New Window\u2026\"]\n"}}) {
        json doc = desktop();
        doc["apps"][1]["windows"][0]["children"][0]["children"] = rows;
        fs::remove(errors);
        fs::remove_all(addressBook);
        fs::create_directories(addressBook);
        runSql(addressBook / "AddressBook-v22.abcddb",
               std::string(kAddressBookSchema) + "INSERT INTO ZABCDRECORD VALUES (1, 'Ada', 'Lovelace', NULL, NULL);"
                                                 "INSERT INTO ZABCDPHONENUMBER VALUES (1, '+1 (555) 123-4567');");
        {
            Computer c(env(doc), errors.string());
            EXPECT_EQ(c.call("messages_mark_read", {{"chat_id", kAda}})["error"], error);
        }
        EXPECT_EQ(errorText(), line);
    }
    for (auto& e : logged("action")) EXPECT_NE(e["action"], "Mark as Read") << e;
}

// Ada on iMessage and on SMS: the window draws her two conversations as one
// transcript under one sidebar row, which shows the newest message of either
// ("later", on iMessage). The user's "on my way" went out at 13:05:10 on
// iMessage and again at 13:05:40 on SMS; each acts on the message named. Her
// e-mail conversation is another row of her name: where it ends in the same
// words, nothing on screen tells the rows apart.
TEST_F(Acting, OnePersonOnTwoServicesIsOneConversation) {
    const std::string kAdaSms = "SMS;-;+15551234567", kAdaMail = "iMessage;-;ada@example.com";
    const std::int64_t t = kT0 - 50820 + 13 * 3600 + 5 * 60;  // 2024-03-05 13:05:00
    runSql(db, "INSERT INTO handle VALUES (3, '+15551234567', 'SMS'), (8, 'ada@example.com', 'iMessage');"
               "INSERT INTO chat VALUES (5, '" + kAdaSms + "', '+15551234567', NULL, 45, 'SMS'),"
               " (12, '" + kAdaMail + "', 'ada@example.com', NULL, 45, 'iMessage');"
               "INSERT INTO chat_handle_join VALUES (5, 3), (12, 8);"
               "INSERT INTO message (ROWID, guid, text, is_from_me, date, handle_id, is_read, service) VALUES"
               " (30, 'AQ', 'are you coming?', 0, " + at(t) + ", 1, 1, 'iMessage'),"
               " (31, 'OI', 'on my way', 1, " + at(t + 10) + ", 0, 1, 'iMessage'),"
               " (32, 'OS', 'on my way', 1, " + at(t + 40) + ", 0, 1, 'SMS'),"
               " (33, 'GS', 'great', 0, " + at(t + 55) + ", 3, 1, 'SMS'),"
               " (34, 'LT', 'later', 0, " + at(recent + 120) + ", 1, 1, 'iMessage'),"
               " (35, 'ML', 'see you', 0, " + at(kT0 + 90) + ", 8, 1, 'iMessage');"
               "INSERT INTO chat_message_join VALUES (1, 30), (1, 31), (5, 32), (5, 33), (1, 34), (12, 35);");
    addressBookOf("INSERT INTO ZABCDRECORD VALUES (1, 'Ada', 'Lovelace', NULL, NULL);"
                  "INSERT INTO ZABCDPHONENUMBER VALUES (1, '+1 (555) 123-4567');"
                  "INSERT INTO ZABCDEMAILADDRESS VALUES (1, 'ada@example.com');");
    const json all = {"AXPress", "Name:Reply\u2026", "Name:Tapback Details\u2026", "Name:Edit\u2026", "Name:Undo Send\u2026"};
    struct Case {
        std::vector<std::string> shown;  // the transcript in the main window
        std::string tool, target;
        std::string acted;  // the bubble acted on; empty: refused
        bool mailRow = false;
    };
    const std::vector<std::string> scene = {"AQ", "OI", "OS", "GS"};
    const std::vector<Case> cases = {
        {scene, "messages_react", "OS", "OS"},
        {scene, "messages_reply", "OS", "OS"},
        {scene, "messages_edit", "OS", "OS"},
        {scene, "messages_react", "OI", "OI"},
        {scene, "messages_reply", "OI", "OI"},
        {scene, "messages_edit", "OI", "OI"},
        {scene, "messages_react", "GS", "GS"},
        {scene, "messages_reply", "AQ", "AQ"},
        // Only one of the two on screen: its label names its service.
        {{"OS"}, "messages_react", "OS", "OS"},
        {{"OI"}, "messages_edit", "OS", ""},
        {{"OI"}, "messages_reply", "OI", "OI"},
        // Her e-mail conversation's row reads as this one's.
        {scene, "messages_react", "OS", "", true},
        {scene, "messages_edit", "OI", "", true}};
    for (const auto& [language, clock] : std::vector<std::pair<std::string, std::string>>{
             {"en_US.UTF-8", "1:05\u202FPM"}, {"de_DE.UTF-8", "13:05"}}) {
        lang = language;
        for (const auto& [shown, tool, target, acted, mailRow] : cases) {
            SCOPED_TRACE(language + " " + tool + " " + target + " among " + std::to_string(shown.size()) +
                         (mailRow ? " beside her e-mail row" : ""));
            runSql(db, "DELETE FROM chat_message_join WHERE message_id > 35; DELETE FROM message WHERE ROWID > 35;"
                       "UPDATE message SET text = '" + std::string(mailRow ? "later" : "see you") + "' WHERE ROWID = 35;");
            json doc = desktop();
            json& main = doc["apps"][1]["windows"][0]["children"];
            json& app = doc["messages_app"];
            const std::map<std::string, std::string> labels = {
                {"AQ", "Ada Lovelace, are you coming?, " + clock}, {"OI", "Your iMessage, on my way, " + clock},
                {"OS", "Your SMS, on my way, " + clock}, {"GS", "Ada Lovelace, great, " + clock}};
            const std::map<std::string, std::string> words = {
                {"AQ", "are you coming?"}, {"OI", "on my way"}, {"OS", "on my way"}, {"GS", "great"}};
            json bubbles = json::array();
            for (const auto& g : shown) {
                bubbles.push_back(bubble(g, labels.at(g), words.at(g), all));
                app["bubbles"]["b-" + g]["guid"] = g;
            }
            main[1]["children"] = bubbles;
            main[0]["children"][0]["title"] = "Ada Lovelace, later";
            if (mailRow) {
                main[0]["children"].push_back({{"id", "row-mail"}, {"role", "AXRow"}, {"title", "Ada Lovelace, later"},
                                               {"actions", {"AXPress", "Name:Open in New Window\u2026"}}});
                app["rows"]["row-mail"] = {{"chat", kAdaMail}};
            }
            app["rows"]["row-ada"]["window"] = {{"id", "ada-window"}, {"title", "Ada Lovelace"}, {"children", bubbles}};
            json params = {{"message_id", target}};
            if (tool == "messages_react") params["reaction"] = "loved";
            if (tool == "messages_reply" || tool == "messages_edit") params["text"] = "yes";
            fs::remove(events);
            Computer c(env(doc));
            json r = c.call(tool, params);
            const std::vector<std::string> touched = actedOn();
            if (acted.empty()) {
                EXPECT_TRUE(r["error"].is_string()) << r;
                if (mailRow) {
                    EXPECT_EQ(r["error"], "Refusing to act: 2 conversations are named Ada Lovelace (" +
                                              std::string(target == "OS" ? kAdaSms : kAda) + " and " + kAdaMail +
                                              ") and nothing on screen tells which is which. Reacting to the wrong "
                                              "message is worse than not reacting.");
                }
                EXPECT_TRUE(touched.empty()) << touched.front();
                EXPECT_TRUE(logged("sent").empty());
                continue;
            }
            EXPECT_EQ(r["error"], nullptr);
            EXPECT_EQ(touched, std::vector<std::string>{"b-" + acted});
            if (tool == "messages_reply") {
                std::vector<json> sent = logged("sent");
                EXPECT_EQ(sent.size() == 1 ? sent[0]["reply_to"] : json(sent), acted);
                EXPECT_EQ(r["result"]["reply_to"], acted);
            }
        }
    }
}

// Ada on iMessage and on SMS is one sidebar row, which shows the newest
// message of either conversation ("see you at 8") or of the other ("call
// me"); Cal Moss's row shows the user's last words to him, the same words.
// Marking either of Ada's conversations read marks her row, so both, and
// never Cal's; where her row isn't on screen nothing tells which row is
// hers, and nothing is marked. In zh_CN her newest message is on SMS.
TEST_F(Acting, MarkingAsReadMarksTheRowThatNamesThePerson) {
    const std::string kAdaSms = "SMS;-;+15551234567", kCal = "iMessage;-;+15559870000",
                      kAdaMail = "iMessage;-;ada@example.com";
    const std::int64_t t = kT0 + 3000;  // 2024-03-05 14:57 UTC
    const fs::path base = dir / "base.db";
    fs::copy_file(db, base);
    auto unreadByChat = [&] {
        std::map<std::string, std::int64_t> out;
        sqlite3* d = nullptr;
        sqlite3_open_v2(db.c_str(), &d, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(d, "SELECT c.guid, (SELECT COUNT(*) FROM chat_message_join cmj JOIN message m ON m.ROWID = "
                              "cmj.message_id WHERE cmj.chat_id = c.ROWID AND m.is_from_me = 0 AND m.is_read = 0) FROM chat c",
                           -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            out[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] = sqlite3_column_int64(s, 1);
        sqlite3_finalize(s);
        sqlite3_close(d);
        return out;
    };
    struct Case {
        char shown;  // her row shows the newest of all (N), of the other conversation (O), or isn't there (-)
        bool mark;   // her row offers Mark as Read
        char called;  // mark_read for her conversation with the newest message (N), the other (O), or Cal's (C)
        std::string cal;     // the user's last words to Cal, which his row shows; empty: no row of his
        std::string mail;    // her e-mail conversation's newest words, on a row of its own
        std::string how;  // empty: refused
        bool photo = false;  // a photo after "see you at 8", which her row shows as an attachment (P)
    };
    const std::string bySidebar = "sidebar Mark as Read", byWindow = "opened in its own window";
    const std::vector<Case> cases = {
        {'N', true, 'N', "call me", "", bySidebar},
        {'N', true, 'O', "call me", "", bySidebar},
        {'O', true, 'N', "call me", "", bySidebar},
        {'O', true, 'O', "call me", "", bySidebar},
        {'N', false, 'O', "", "", byWindow},
        {'O', false, 'N', "call me", "", byWindow},
        {'-', true, 'O', "call me", "", ""},
        {'-', true, 'N', "call me", "", ""},
        // Cal's row shows the newest words of all.
        {'O', true, 'O', "see you at 8", "", bySidebar},
        {'-', true, 'O', "see you at 8", "", ""},
        {'O', true, 'O', "call me", "call me", ""},
        {'-', true, 'N', "", "see you", ""},
        // A photo shows no words to prove her row or window by: the window
        // is proven by the newest words.
        {'P', true, 'O', "call me", "", byWindow, true},
        // Cal on one service alone answers as it always did.
        {'N', true, 'C', "call me", "", bySidebar}};
    // The locale, whether her newest message is on SMS, and its time as labels write it.
    for (const auto& [language, newestOnSms, late] : std::vector<std::tuple<std::string, bool, std::string>>{
             {"en_US.UTF-8", false, "3:07\u202FPM"}, {"zh_CN.UTF-8", true, "15:07"}, {"de_DE.UTF-8", false, "15:07"}}) {
        lang = language;
        const std::string newest = newestOnSms ? kAdaSms : kAda, other = newestOnSms ? kAda : kAdaSms;
        const int newestRow = newestOnSms ? 5 : 1, otherRow = newestOnSms ? 1 : 5;
        const std::string newestService = newestOnSms ? "SMS" : "iMessage", otherService = newestOnSms ? "iMessage" : "SMS";
        for (const auto& [shown, mark, called, cal, mail, how, photo] : cases) {
            SCOPED_TRACE(language + ": her row shows " + shown + (mark ? " with" : " without") +
                         " Mark as Read, called for " + called + (cal.empty() ? "" : ", Cal's row showing " + cal) +
                         (mail.empty() ? "" : ", her e-mail row showing " + mail));
            fs::copy_file(base, db, fs::copy_options::overwrite_existing);
            runSql(db, "UPDATE message SET date = " + at(kT0 + 300) + " WHERE ROWID IN (4, 8);"
                       "INSERT INTO handle VALUES (3, '+15551234567', 'SMS'), (8, 'ada@example.com', 'iMessage'),"
                       " (9, '+15559870000', 'iMessage');"
                       "INSERT INTO chat VALUES (5, '" + kAdaSms + "', '+15551234567', NULL, 45, 'SMS'),"
                       " (6, '" + kCal + "', '+15559870000', NULL, 45, 'iMessage'),"
                       " (12, '" + kAdaMail + "', 'ada@example.com', NULL, 45, 'iMessage');"
                       "INSERT INTO chat_handle_join VALUES (5, 3), (6, 9), (12, 8);"
                       "INSERT INTO message (ROWID, guid, text, is_from_me, date, handle_id, is_read, service) VALUES"
                       " (40, 'OA', 'are you up?', 0, " + at(t) + ", " + (newestOnSms ? "1" : "3") + ", 0, '" +
                           otherService + "'),"
                       " (41, 'OC', 'call me', 1, " + at(t + 120) + ", 0, 1, '" + otherService + "'),"
                       " (42, 'NS', 'see you at 8', 0, " + at(t + 600) + ", " + (newestOnSms ? "3" : "1") + ", 0, '" +
                           newestService + "'),"
                       " (43, 'CA', 'are you free?', 0, " + at(t - 3000) + ", 9, 0, 'iMessage'),"
                       " (44, 'CM', '" + (cal.empty() ? "call me" : cal) + "', 1, " + at(t - 2000) + ", 0, 1, 'iMessage'),"
                       " (45, 'ML', '" + mail + "', 1, " + at(t - 500) + ", 0, 1, 'iMessage');" +
                       (photo ? "INSERT INTO message (ROWID, guid, is_from_me, date, handle_id, is_read, service, "
                                "cache_has_attachments) VALUES (46, 'PH', 0, " + at(t + 700) + ", " +
                                (newestOnSms ? "3" : "1") + ", 0, '" + newestService + "', 1); INSERT INTO "
                                "chat_message_join VALUES (" + std::to_string(newestRow) + ", 46);"
                              : std::string()) +
                       "INSERT INTO chat_message_join VALUES (" + std::to_string(otherRow) + ", 40), (" +
                           std::to_string(otherRow) + ", 41), (" + std::to_string(newestRow) + ", 42), (6, 43), (6, 44)" +
                           (mail.empty() ? "" : ", (12, 45)") + ";");
            addressBookOf("INSERT INTO ZABCDRECORD VALUES (1, 'Ada', 'Lovelace', NULL, NULL), (2, 'Cal', 'Moss', NULL, NULL);"
                          "INSERT INTO ZABCDPHONENUMBER VALUES (1, '+1 (555) 123-4567'), (2, '+1 555 987 0000');"
                          "INSERT INTO ZABCDEMAILADDRESS VALUES (1, 'ada@example.com');");
            json doc = desktop();
            json& rows = doc["apps"][1]["windows"][0]["children"][0]["children"];
            json& app = doc["messages_app"];
            const json reply = {"AXPress", "Name:Reply\u2026"};
            json adaActions = {"AXPress", "Name:Open in New Window\u2026"};
            if (mark) adaActions.insert(adaActions.begin() + 1, "Mark as Read");
            rows[0]["title"] = std::string("Ada Lovelace, ") +
                               (shown == 'N' ? "see you at 8" : shown == 'P' ? "Attachment: 1 image" : "call me");
            rows[0]["actions"] = adaActions;
            app["rows"]["row-ada"] = {
                {"chat", kAda},
                {"chats", {kAda, kAdaSms}},
                {"window", {{"id", "ada-window"},
                            {"title", "Ada Lovelace"},
                            // Scrolled to its newest message: the other conversation's is out of sight.
                            {"children", {bubble("ns", "Ada Lovelace, see you at 8, " + late, "see you at 8", reply)}}}}};
            app["bubbles"]["b-ns"]["guid"] = "NS";
            if (shown == '-') rows.erase(rows.begin());
            if (!cal.empty()) {
                rows.push_back({{"id", "row-cal"}, {"role", "AXRow"}, {"title", "Cal Moss, " + cal},
                                {"actions", {"AXPress", "Mark as Read", "Name:Open in New Window\u2026"}}});
                app["rows"]["row-cal"] = {
                    {"chat", kCal},
                    {"window", {{"id", "cal-window"},
                                {"title", "Cal Moss"},
                                {"children", {bubble("cm", "Your iMessage, " + cal + ", " + (language == "en_US.UTF-8" ? "2:17\u202FPM" : "14:17"), cal, reply)}}}}};
                app["bubbles"]["b-cm"]["guid"] = "CM";
            }
            if (!mail.empty()) {
                rows.push_back({{"id", "row-mail"}, {"role", "AXRow"}, {"title", "Ada Lovelace, " + mail},
                                {"actions", {"AXPress", "Mark as Read", "Name:Open in New Window\u2026"}}});
                app["rows"]["row-mail"] = {{"chat", kAdaMail}};
            }
            const std::map<std::string, std::int64_t> before = unreadByChat();
            fs::remove(events);
            Computer c(env(doc));
            const std::string chat = called == 'N' ? newest : called == 'O' ? other : kCal;
            json r = c.call("messages_mark_read", {{"chat_id", chat}});
            std::vector<std::string> pressed;
            for (auto& e : logged("action"))
                if (e["action"] == "Mark as Read") pressed.push_back(e["element"]);
            std::map<std::string, std::int64_t> after = unreadByChat(), expected = before;
            if (how.empty()) {
                EXPECT_TRUE(r["error"].is_string()) << r;
                if (!mail.empty()) {
                    EXPECT_EQ(r["error"], "Refusing to act: 2 conversations are named Ada Lovelace" +
                                              (shown == '-' ? ", and no row of the Messages sidebar reads \"Ada Lovelace, "
                                                              "see you at 8\", so nothing on screen tells which row is "
                                                              "this one's"
                                                            : " (" + chat + " and " + kAdaMail + ") and nothing on screen "
                                                              "tells which is which") +
                                              ". Reacting to the wrong message is worse than not reacting.");
                }
                EXPECT_TRUE(pressed.empty()) << pressed.front();
            } else if (called == 'C') {
                EXPECT_EQ(r["result"], (json{{"marked_read", true}, {"unread_left", 0}, {"how", how}}));
                EXPECT_EQ(pressed, std::vector<std::string>{"row-cal"});
                expected[kCal] = 0;
            } else {
                EXPECT_EQ(r["result"], (json{{"marked_read", true},
                                             {"unread_left", 0},
                                             {"how", how},
                                             {"marked", {chat, chat == kAda ? kAdaSms : kAda}}}));
                EXPECT_EQ(pressed, how == bySidebar ? std::vector<std::string>{"row-ada"} : std::vector<std::string>{});
                expected[kAda] = expected[kAdaSms] = 0;
            }
            EXPECT_EQ(after, expected);
        }
    }
}

// A row and a bubble name the person by any form the window draws for them:
// a first or family name alone, a nickname, the name family name first, the
// number as the locale writes it, an unnamed group's members joined. Each
// row stands beside a look-alike: another person of the same first name, a
// nickname that is another's first name, a number one digit or only the
// country code apart, a group and a one-to-one sharing a first name. The
// row taken is A's, by its name, or by its words where B's row could bear
// the same name; where nothing tells, nothing is pressed. B's row never is.
TEST_F(Acting, ARowOrBubbleNamesThePersonByAnyFormTheWindowDraws) {
    struct Case {
        std::string locale;
        std::string cards;     // address-book records "(pk, first, last, nickname)"; numbers "(pk, number)"
        std::string a, b;      // A's and B's handles; several joined by "|": an unnamed group
        std::string rowA, rowB;  // the names their rows show ("": no row)
        std::string wordsB;    // B's newest words; A's are "see you at 8"
        std::string sender;    // how A's bubble names its sender
        bool taken;
        std::string shownA = "";  // what A's row shows, where not her newest words
    };
    const std::string same = "see you at 8";
    const std::vector<Case> cases = {
        {"en_US", "(1, 'Ada', 'Byrne', NULL)|(2, 'Ada', 'Lovelace', NULL)#(1, '+1 312 555 0100')|(2, '+1 312 555 0111')",
         "+13125550100", "+13125550111", "Ada", "Ada", "call me", "Ada", true},
        {"en_US", "(1, 'Ada', 'Byrne', NULL)|(2, 'Ada', 'Lovelace', NULL)#(1, '+1 312 555 0100')|(2, '+1 312 555 0111')",
         "+13125550100", "+13125550111", "Ada", "Ada", same, "Ada", false},
        // B's row out of sight, her newest words the same: "Ada" may be hers.
        {"en_US", "(1, 'Ada', 'Byrne', NULL)|(2, 'Ada', 'Lovelace', NULL)#(1, '+1 312 555 0100')|(2, '+1 312 555 0111')",
         "+13125550100", "+13125550111", "Ada", "", same, "Ada", false},
        {"en_US", "(1, 'Jane', 'Doe', 'Mom')|(2, 'Mom', 'Smith', NULL)#(1, '+1 312 555 0100')|(2, '+1 312 555 0111')",
         "+13125550100", "+13125550111", "Mom", "Mom Smith", same, "Mom", true},
        {"en_US", "(1, 'Jane', 'Doe', 'Mom')|(2, 'Mom', 'Smith', NULL)#(1, '+1 312 555 0100')|(2, '+1 312 555 0111')",
         "+13125550100", "+13125550111", "Mom", "Mom", same, "Mom", false},
        {"en_US", "#", "+13125550199", "+13125550198", "(312) 555-0199", "(312) 555-0198", same, "(312) 555-0199", true},
        {"en_US", "#", "+13125550199", "+443125550199", "", "+44 312 555 0199", same, "+44 312 555 0199", false},
        {"de_DE", "(1, 'Lena', 'M\u00FCller', NULL)|(2, 'Jonas', 'M\u00FCller', NULL)#(1, '+49 151 11111111')|(2, '+49 151 22222222')",
         "+4915111111111", "+4915122222222", "M\u00FCller", "Jonas", "call me", "M\u00FCller", true},
        {"de_DE", "#", "+4915112345678", "+4915112345679", "0151 12345678", "0151 12345679", same, "0151 12345678", true},
        {"de_DE", "(1, 'Lena', 'M\u00FCller', NULL)|(2, 'Jonas', 'Weber', NULL)|(3, 'Cal', 'Moss', NULL)|(4, 'Lena', 'Schmidt', NULL)"
         "#(1, '+49 151 11111111')|(2, '+49 151 22222222')|(3, '+49 151 33333333')|(4, '+49 151 44444444')",
         "+4915111111111|+4915122222222|+4915133333333", "+4915144444444", "Lena, Jonas & Cal", "Lena", "call me", "Lena", true},
        // Her row shows a photo, not her words; the group's row begins with her name.
        {"de_DE", "(1, 'Lena', 'M\u00FCller', NULL)|(2, 'Jonas', 'Weber', NULL)#(1, '+49 151 11111111')|(2, '+49 151 22222222')",
         "+4915111111111", "+4915111111111|+4915122222222", "Lena M\u00FCller", "Lena M\u00FCller, Jonas Weber", "call me",
         "Lena M\u00FCller", true, "Attachment: 1 image"},
        {"ja_JP", "(1, '\u7F8E\u54B2', '\u4F50\u85E4', NULL)|(2, '\u7F8E\u54B2', '\u7530\u4E2D', NULL)#(1, '+81 90 1111 1111')|(2, '+81 90 2222 2222')",
         "+819011111111", "+819022222222", "\u4F50\u85E4\u7F8E\u54B2", "\u7530\u4E2D\u7F8E\u54B2", same, "\u4F50\u85E4 \u7F8E\u54B2", true},
        {"ja_JP", "(1, '\u7F8E\u54B2', '\u4F50\u85E4', NULL)|(2, '\u7F8E\u54B2', '\u7530\u4E2D', NULL)#(1, '+81 90 1111 1111')|(2, '+81 90 2222 2222')",
         "+819011111111", "+819022222222", "\u7F8E\u54B2", "\u7F8E\u54B2", same, "\u7F8E\u54B2", false},
        {"zh_CN", "(1, '\u4F1F', '\u738B', NULL)|(2, '\u4F1F', '\u674E', NULL)#(1, '+86 138 1111 1111')|(2, '+86 138 2222 2222')",
         "+8613811111111", "+8613822222222", "\u738B\u4F1F", "\u674E\u4F1F", same, "\u738B\u4F1F", true},
        {"zh_CN", "(1, '\u4F1F', '\u738B', NULL)|(2, '\u4F1F', '\u674E', NULL)|(3, '\u82B3', '\u5F20', NULL)"
         "#(1, '+86 138 1111 1111')|(2, '+86 138 2222 2222')|(3, '+86 138 3333 3333')",
         "+8613822222222|+8613833333333", "+8613811111111", "\u674E\u4F1F\u3001\u5F20\u82B3", "\u4F1F", same, "\u674E\u4F1F", true},
        {"hi_IN", "(1, 'Priya', 'Sharma', NULL)|(2, 'Priya', 'Patel', NULL)#(1, '+91 98111 11111')|(2, '+91 98222 22222')",
         "+919811111111", "+919822222222", "Priya", "Priya", "call me", "Priya", true},
        {"hi_IN", "#", "+919876543210", "+19876543210", "+91 98765 43210", "+1 987-654-3210", same, "+91 98765 43210", true},
        {"hi_IN", "(1, 'Priya', 'Sharma', NULL)|(2, 'Priya', 'Patel', NULL)|(3, 'Ravi', 'Kumar', NULL)"
         "#(1, '+91 98111 11111')|(2, '+91 98222 22222')|(3, '+91 98333 33333')",
         "+919811111111", "+919822222222|+919833333333", "Priya", "Priya, Ravi", "call me", "Priya", true},
    };
    auto split = [](const std::string& s, char sep) {
        std::vector<std::string> out;
        for (std::size_t at = 0;;) {
            const auto end = s.find(sep, at);
            out.push_back(s.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos) return out;
            at = end + 1;
        }
    };
    const std::int64_t t = kT0 + 3000;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.locale + ": A's row \"" + k.rowA + "\" beside B's \"" + k.rowB + "\" (" + k.wordsB + ")");
        lang = k.locale + ".UTF-8";
        // A's conversation is chat 1 and B's chat 2; handles 1.. are A's, then B's.
        const auto as = split(k.a, '|'), bs = split(k.b, '|');
        std::string sql = messagesSchema(true);
        std::vector<std::string> guids;
        int h = 0;
        for (int chat : {1, 2}) {
            const auto& members = chat == 1 ? as : bs;
            const std::string guid = members.size() > 1 ? "chat" + std::to_string(chat) : "iMessage;-;" + members.front();
            guids.push_back(guid);
            sql += "INSERT INTO chat VALUES (" + std::to_string(chat) + ", '" + guid + "', '" +
                   (members.size() > 1 ? guid : members.front()) + "', NULL, " + (members.size() > 1 ? "43" : "45") +
                   ", 'iMessage');";
            const int first = h + 1;
            for (const auto& m : members) {
                ++h;
                sql += "INSERT INTO handle VALUES (" + std::to_string(h) + ", '" + m + "', 'iMessage');"
                       "INSERT INTO chat_handle_join VALUES (" + std::to_string(chat) + ", " + std::to_string(h) + ");";
            }
            sql += "INSERT INTO message (ROWID, guid, text, is_from_me, date, handle_id, is_read) VALUES (" +
                   std::to_string(chat) + ", 'M" + std::to_string(chat) + "', '" + (chat == 1 ? same : k.wordsB) + "', 0, " +
                   at(chat == 1 ? t : t - 600) + ", " + std::to_string(first) + ", 0);"
                   "INSERT INTO chat_message_join VALUES (" + std::to_string(chat) + ", " + std::to_string(chat) + ");";
        }
        fs::remove(db);
        runSql(db, sql);
        const auto cardsAndNumbers = split(k.cards, '#');
        std::string book;
        for (const auto& r : split(cardsAndNumbers[0], '|'))
            if (!r.empty()) book += "INSERT INTO ZABCDRECORD (Z_PK, ZFIRSTNAME, ZLASTNAME, ZNICKNAME) VALUES " + r + ";";
        for (const auto& n : split(cardsAndNumbers[1], '|'))
            if (!n.empty()) book += "INSERT INTO ZABCDPHONENUMBER VALUES " + n + ";";
        addressBookOf(book);
        const std::string time = shortTimeIn(k.locale, t);
        json doc = desktop();
        json& rows = doc["apps"][1]["windows"][0]["children"][0]["children"];
        json& app = doc["messages_app"];
        const json acts = {"AXPress", "Mark as Read", "Name:Open in New Window\u2026"};
        const json reply = {"AXPress", "Name:Reply\u2026", "Name:Tapback Details\u2026"};
        rows = json::array();
        app["rows"] = json::object();
        app["bubbles"] = json::object();
        if (!k.rowA.empty()) {
            rows.push_back({{"id", "row-a"}, {"role", "AXRow"}, {"title", k.rowA + ", " + (k.shownA.empty() ? same : k.shownA)},
                            {"actions", acts}});
            app["rows"]["row-a"] = {{"chat", guids[0]},
                                    {"window", {{"id", "a-window"}, {"title", k.rowA},
                                                {"children", {bubble("a", k.sender + ", " + same + ", " + time, same, reply)}}}}};
            app["bubbles"]["b-a"]["guid"] = "M1";
        }
        if (!k.rowB.empty()) {
            rows.push_back({{"id", "row-b"}, {"role", "AXRow"}, {"title", k.rowB + ", " + k.wordsB}, {"actions", acts}});
            app["rows"]["row-b"] = {{"chat", guids[1]},
                                    {"window", {{"id", "b-window"}, {"title", k.rowB},
                                                {"children", {bubble("b", k.rowB + ", " + k.wordsB + ", " + time, k.wordsB, reply)}}}}};
            app["bubbles"]["b-b"]["guid"] = "M2";
        }
        fs::remove(events);
        Computer c(env(doc));
        json marked = c.call("messages_mark_read", {{"chat_id", guids[0]}});
        json reacted = c.call("messages_react", {{"message_id", "M1"}, {"reaction", "loved"}});
        std::vector<std::string> pressed, tapped;
        for (auto& e : logged("action"))
            if (e["action"] == "Mark as Read") pressed.push_back(e["element"]);
        for (auto& e : logged("tapback")) tapped.push_back(e["bubble"]);
        if (k.taken) {
            // Her row's Mark as Read where it shows her newest words; else her window, opened.
            EXPECT_EQ(marked["result"]["how"], k.shownA.empty() ? "sidebar Mark as Read" : "opened in its own window") << marked;
            EXPECT_EQ(pressed, k.shownA.empty() ? std::vector<std::string>{"row-a"} : std::vector<std::string>{});
            EXPECT_TRUE(reacted["ok"]) << reacted;
            EXPECT_EQ(tapped, std::vector<std::string>{"b-a"});
        } else {
            EXPECT_TRUE(marked["error"].is_string()) << marked;
            EXPECT_TRUE(reacted["error"].is_string()) << reacted;
            EXPECT_TRUE(pressed.empty()) << pressed.front();
            EXPECT_TRUE(tapped.empty()) << tapped.front();
        }
    }
}

// An action opens, marks or presses only the row it is sure is its target's.
// Beside the target (Bea's one-to-one, or the small group "Bea, Cal & Dee")
// are another Bea's row and the row of a group of fourteen that Bea, Cal
// and Dee are in, drawn by every member's first name, by the first few cut
// short, or by three and how many more. Where the target's row is in sight it is the one taken; where
// it is out of sight, the action refuses and no other window is opened.
TEST_F(Acting, AnActionOpensNoConversationItIsNotSureOf) {
    const std::vector<std::string> firsts = {"Bea", "Cal", "Dee", "Eve", "Fay", "Gus", "Hal",
                                             "Ivy", "Jon", "Kim", "Lou", "Max", "Ned", "Oda"};
    auto number = [](int i) { return "+1312555" + std::to_string(1000 + i); };
    // Chats: 1 Bea's, 2 the small group's, 3 the group of fourteen's, 4 Bea Quinn's.
    std::string sql = messagesSchema(true), book;
    for (int i = 0; i < 14; ++i) {
        sql += "INSERT INTO handle VALUES (" + std::to_string(i + 1) + ", '" + number(i) + "', 'iMessage');"
               "INSERT INTO chat_handle_join VALUES (3, " + std::to_string(i + 1) + ");";
        book += "INSERT INTO ZABCDRECORD (Z_PK, ZFIRSTNAME, ZLASTNAME) VALUES (" + std::to_string(i + 1) + ", '" +
                firsts[static_cast<std::size_t>(i)] + "', 'Moss');"
                "INSERT INTO ZABCDPHONENUMBER VALUES (" + std::to_string(i + 1) + ", '" + number(i) + "');";
    }
    sql += "INSERT INTO handle VALUES (20, '" + number(99) + "', 'iMessage');"
           "INSERT INTO chat VALUES (1, 'iMessage;-;" + number(0) + "', '" + number(0) + "', NULL, 45, 'iMessage'),"
           " (2, 'small', 'small', NULL, 43, 'iMessage'), (3, 'large', 'large', NULL, 43, 'iMessage'),"
           " (4, 'iMessage;-;" + number(99) + "', '" + number(99) + "', NULL, 45, 'iMessage');"
           "INSERT INTO chat_handle_join VALUES (1, 1), (2, 1), (2, 2), (2, 3), (4, 20);";
    book += "INSERT INTO ZABCDRECORD (Z_PK, ZFIRSTNAME, ZLASTNAME) VALUES (20, 'Bea', 'Quinn');"
            "INSERT INTO ZABCDPHONENUMBER VALUES (20, '" + number(99) + "');";
    const std::int64_t t = kT0 + 3000;
    const std::vector<std::tuple<int, std::string, std::string, std::int64_t, int>> messages = {
        // chat, guid, words, time, sender's handle
        {1, "M1", "see you at 8", t, 1}, {2, "M2", "on my way", t, 1},
        {3, "M3", "lunch on Sunday?", t - 120, 4}, {4, "M4", "call me", t - 180, 20}};
    for (const auto& [chat, guid, words, when, from] : messages)
        sql += "INSERT INTO message (ROWID, guid, text, is_from_me, date, handle_id, is_read) VALUES (" +
               std::to_string(chat) + ", '" + guid + "', '" + words + "', 0, " + at(when) + ", " + std::to_string(from) +
               ", 0); INSERT INTO chat_message_join VALUES (" + std::to_string(chat) + ", " + std::to_string(chat) + ");";
    fs::remove(db);
    runSql(db, sql);
    addressBookOf(book);
    std::string every;
    for (std::size_t i = 0; i < firsts.size(); ++i) every += (i == 0 ? "" : i + 1 == firsts.size() ? " & " : ", ") + firsts[i];
    struct Case {
        int target;         // 1: Bea's one-to-one; 2: the small group
        std::string large;  // how the group of fourteen's row draws it
        bool inSight;       // the target's row
        bool sameWords = false;  // the group's row shows the target's newest words, not its own
        std::string locale = "en_US";
    };
    std::vector<Case> cases;
    for (int target : {1, 2}) {
        for (const std::string& large : {every, std::string("Bea, Cal, Dee, Eve, Fay, \u2026"), std::string("Bea, Cal, Dee & 11 more"),
                                         std::string("Bea, Cal, and\u2026"), std::string("Bea, Cal, Dee and others"),
                                         std::string("Bea, Cal, Dee + 11 more"), std::string("Bea, Cal, Dee, ...")})
            for (bool inSight : {true, false}) cases.push_back({target, large, inSight});
        cases.push_back({target, "Bea, Cal, Dee & 11 more", false, true});
    }
    // Out of sight, the same in other locales: their list words cut short,
    // their words for the rest without a number, an English tail anywhere.
    for (const auto& [locale, large] : std::vector<std::pair<std::string, std::string>>{
             {"de_DE", "Bea, Cal und\u2026"}, {"es_ES", "Bea, Cal y\u2026"}, {"fr_FR", "Bea, Cal et\u2026"},
             {"hi_IN", "Bea, Cal \u0914\u0930\u2026"}, {"ko_KR", "Bea, Cal \uBC0F\u2026"},
             {"de_DE", "Bea, Cal, Dee und andere"}, {"ja_JP", "Bea\u3001Cal\u3001Dee\u307B\u304B"},
             {"ar_EG", "Bea, Cal, Dee + 11 more"}, {"zh_CN", "Bea\u3001Cal\u3001Dee\u7B49"}})
        for (int target : {1, 2}) cases.push_back({target, large, false, false, locale});
    const std::string time = shortTimeIn("en_US", t);
    auto unreadElsewhere = [&](const std::string& message) {
        sqlite3* d = nullptr;
        sqlite3_open_v2(db.c_str(), &d, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(d, ("SELECT COUNT(*) FROM message WHERE is_read = 0 AND guid != '" + message + "'").c_str(), -1,
                           &st, nullptr);
        const int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
        sqlite3_finalize(st);
        sqlite3_close(d);
        return n;
    };
    const json acts = {"AXPress", "Mark as Read", "Name:Open in New Window\u2026"};
    const json reply = {"AXPress", "Name:Reply\u2026", "Name:Tapback Details\u2026"};
    const fs::path base = dir / "base.db";
    fs::copy_file(db, base, fs::copy_options::overwrite_existing);
    for (const auto& k : cases) {
        const std::string drawn = k.target == 1 ? "Bea" : "Bea, Cal & Dee";
        const std::string guid = k.target == 1 ? "iMessage;-;" + number(0) : "small";
        const std::string message = k.target == 1 ? "M1" : "M2";
        SCOPED_TRACE(drawn + (k.inSight ? " in sight" : " out of sight") + " beside \"" + k.large + "\"" +
                     (k.sameWords ? " showing the same words" : ""));
        lang = k.locale + ".UTF-8";
        fs::copy_file(base, db, fs::copy_options::overwrite_existing);
        // The other of the two is no conversation here: it would be one more
        // look-alike of the target that the group's row begins with.
        const std::string other = std::to_string(3 - k.target);
        runSql(db, "DELETE FROM chat WHERE ROWID = " + other + "; DELETE FROM chat_handle_join WHERE chat_id = " + other +
                       "; DELETE FROM chat_message_join WHERE chat_id = " + other + "; DELETE FROM message WHERE ROWID = " +
                       other + ";");
        json doc = desktop();
        json& rows = emptySidebar(doc);
        json& app = doc["messages_app"];
        auto addRow = [&](const std::string& id, const std::string& name, const std::string& words, const std::string& chat,
                          const std::string& sender, const std::string& bubbleGuid) {
            rows.push_back({{"id", id}, {"role", "AXRow"}, {"title", name + ", " + words}, {"actions", acts}});
            app["rows"][id] = {{"chat", chat},
                               {"window", {{"id", id + "-window"}, {"title", name},
                                           {"children", {bubble(id, sender + ", " + words + ", " + time, words, reply)}}}}};
            app["bubbles"]["b-" + id]["guid"] = bubbleGuid;
        };
        addRow("row-large", k.large, k.sameWords ? (k.target == 1 ? "see you at 8" : "on my way") : "lunch on Sunday?", "large",
               "Eve", "M3");
        addRow("row-quinn", "Bea", "call me", "iMessage;-;" + number(99), "Bea", "M4");
        if (k.inSight) addRow("row-target", drawn, k.target == 1 ? "see you at 8" : "on my way", guid, "Bea", message);
        fs::remove(events);
        Computer c(env(doc));
        json marked = c.call("messages_mark_read", {{"chat_id", guid}});
        json reacted = c.call("messages_react", {{"message_id", message}, {"reaction", "loved"}});
        std::vector<std::string> touched, opened, tapped;
        for (auto& e : logged("action")) {
            const std::string element = e["element"];
            if (element.rfind("row-", 0) == 0 && element.rfind("row-target", 0) != 0) touched.push_back(element + " " + e["action"].get<std::string>());
        }
        for (auto& e : logged("window_opened"))
            if (e["chat"] != guid) opened.push_back(e["window"]);
        for (auto& e : logged("tapback")) tapped.push_back(e["bubble"]);
        EXPECT_EQ(touched, std::vector<std::string>{});
        EXPECT_EQ(opened, std::vector<std::string>{}) << marked << reacted;
        // Whatever else happens, the other conversations stay unread.
        EXPECT_EQ(unreadElsewhere(message), 2) << marked << reacted;
        if (k.inSight) {
            EXPECT_EQ(marked["result"]["how"], "sidebar Mark as Read") << marked;
            EXPECT_TRUE(reacted["ok"]) << reacted;
            EXPECT_EQ(tapped, std::vector<std::string>{"b-row-target"});
        } else {
            EXPECT_TRUE(marked["error"].is_string()) << marked;
            EXPECT_TRUE(reacted["error"].is_string()) << reacted;
            EXPECT_EQ(tapped, std::vector<std::string>{});
            // mark_read's refusal names the rows that begin with the target's name.
            const std::string first = "\"" + k.large.substr(0, k.large.find(k.locale == "ja_JP" || k.locale == "zh_CN" ? "\u3001" : ","));
            EXPECT_NE(marked.value("error", std::string()).find(first), std::string::npos) << marked;
        }
    }
}

// An unnamed group as the target, its row drawn as windows draw it: whole
// (any size), cut short, by some members and how many more, ending with a
// member's own newest words, with two members of one given name. Bea's own
// row and another group's, both ending in the same words, are in sight:
// only the drawing tells the rows apart, and a person looking can tell.
TEST_F(Acting, AnUnnamedGroupIsFoundByItsMembersHoweverItsRowIsDrawn) {
    const std::vector<std::string> firsts = {"Bea", "Cal", "Dee", "Eve", "Fay", "Gus", "Hal", "Ivy", "Jon", "Kim",
                                             "Lou", "Max", "Ned", "Oda", "Pia", "Rex", "Sol", "Tia", "Uma", "Vic",
                                             "Wes", "Xia", "Yul", "Zed", "Abe", "Bo", "Cy", "Di", "Ed", "Flo"};
    auto number = [](int i) { return "+1312555" + std::to_string(1000 + i); };
    std::string book;
    for (int i = 0; i < 30; ++i)
        book += "INSERT INTO ZABCDRECORD (Z_PK, ZFIRSTNAME, ZLASTNAME) VALUES (" + std::to_string(i + 1) + ", '" +
                firsts[static_cast<std::size_t>(i)] + "', 'Moss');"
                "INSERT INTO ZABCDPHONENUMBER VALUES (" + std::to_string(i + 1) + ", '" + number(i) + "');";
    // Two people called Mark.
    book += "INSERT INTO ZABCDRECORD (Z_PK, ZFIRSTNAME, ZLASTNAME) VALUES (31, 'Mark', 'Hill'), (32, 'Mark', 'Ruiz');"
            "INSERT INTO ZABCDPHONENUMBER VALUES (31, '" + number(30) + "'), (32, '" + number(31) + "');";
    addressBookOf(book);
    auto range = [](int from, int to) {
        std::vector<int> out;
        for (int i = from; i < to; ++i) out.push_back(i);
        return out;
    };
    auto first = [&](int i) { return i < 30 ? firsts[static_cast<std::size_t>(i)] : std::string("Mark"); };
    auto joined = [&](const std::vector<int>& who, const std::string& last) {
        std::string out;
        for (std::size_t i = 0; i < who.size(); ++i) out += (i == 0 ? "" : i + 1 == who.size() ? last : ", ") + first(who[i]);
        return out;
    };
    struct Case {
        std::string locale;
        std::vector<int> members;  // the target group's people (30, 31: the two Marks)
        std::string drawn;         // its row's name
        std::vector<int> other;    // another unnamed group, its row drawn whole
        std::string words = "ok";  // every conversation's newest words
    };
    const std::vector<Case> cases = {
        {"en_US", range(0, 3), "Bea, Cal & Dee", range(0, 4)},
        {"en_US", range(0, 4), "Bea, Cal, Dee, and E\u2026", {0, 1, 2, 6}},
        {"en_US", range(0, 4), "Bea, Cal, Dee, E...", {0, 1, 2, 6}},
        {"en_US", range(0, 4), "Bea, Cal, and\u2026", {0, 2, 5}},
        {"en_US", range(0, 14), "Bea, Cal, Dee & 11 more", range(0, 4)},
        {"en_US", range(0, 14), "Bea, Cal, Dee + 11 more", range(0, 13)},
        {"fr_FR", range(0, 5), "Bea et 4 autres", range(0, 4)},
        {"en_US", range(0, 20), joined(range(0, 20), " & "), range(0, 19)},
        {"en_US", range(0, 30), joined(range(0, 30), ", "), range(0, 4)},
        // The row's words are Bea's own newest words too.
        {"ja_JP", range(0, 5), joined(range(0, 5), ", "), range(0, 3)},
        {"en_US", {30, 31, 0}, "Mark, Mark & Bea", {30, 0}},
        {"de_DE", range(0, 3), "Bea, Cal und Dee", range(0, 2), "bis gleich"},
    };
    const json acts = {"AXPress", "Mark as Read", "Name:Open in New Window\u2026"};
    const json reply = {"AXPress", "Name:Reply\u2026", "Name:Tapback Details\u2026"};
    const std::int64_t t = kT0 + 3000;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.locale + ": \"" + k.drawn + "\"");
        lang = k.locale + ".UTF-8";
        // Chats: 1 Bea's one-to-one, 2 the target, 3 the other group. Handle h is person h - 1.
        std::string sql = messagesSchema(true);
        for (int i = 0; i < 32; ++i)
            sql += "INSERT INTO handle VALUES (" + std::to_string(i + 1) + ", '" + number(i) + "', 'iMessage');";
        sql += "INSERT INTO chat VALUES (1, 'iMessage;-;" + number(0) + "', '" + number(0) + "', NULL, 45, 'iMessage'),"
               " (2, 'target', 'target', NULL, 43, 'iMessage'), (3, 'other', 'other', NULL, 43, 'iMessage');"
               "INSERT INTO chat_handle_join VALUES (1, 1);";
        for (int m : k.members) sql += "INSERT INTO chat_handle_join VALUES (2, " + std::to_string(m + 1) + ");";
        for (int m : k.other) sql += "INSERT INTO chat_handle_join VALUES (3, " + std::to_string(m + 1) + ");";
        for (int chat : {1, 2, 3}) {
            const int from = chat == 2 ? k.members[1] + 1 : 1;
            sql += "INSERT INTO message (ROWID, guid, text, is_from_me, date, handle_id, is_read) VALUES (" +
                   std::to_string(chat) + ", 'M" + std::to_string(chat) + "', '" + k.words + "', 0, " +
                   at(t - (chat == 2 ? 0 : 60 * chat)) + ", " + std::to_string(from) + ", 0);"
                   "INSERT INTO chat_message_join VALUES (" + std::to_string(chat) + ", " + std::to_string(chat) + ");";
        }
        fs::remove(db);
        runSql(db, sql);
        const std::string time = shortTimeIn(k.locale, t);
        json doc = desktop();
        json& rows = emptySidebar(doc);
        json& app = doc["messages_app"];
        auto addRow = [&](const std::string& id, const std::string& name, const std::string& chat, const std::string& sender,
                          const std::string& guid) {
            rows.push_back({{"id", id}, {"role", "AXRow"}, {"title", name + ", " + k.words}, {"actions", acts}});
            app["rows"][id] = {{"chat", chat},
                               {"window", {{"id", id + "-window"}, {"title", name},
                                           {"children", {bubble(id, sender + ", " + k.words + ", " + time, k.words, reply)}}}}};
            app["bubbles"]["b-" + id]["guid"] = guid;
        };
        addRow("row-target", k.drawn, "target", k.members[1] == 31 ? std::string("Mark Ruiz") : first(k.members[1]) + " Moss", "M2");
        addRow("row-bea", "Bea", "iMessage;-;" + number(0), "Bea", "M1");
        addRow("row-other", joined(k.other, " & "), "other", "Bea", "M3");
        fs::remove(events);
        Computer c(env(doc));
        json marked = c.call("messages_mark_read", {{"chat_id", "target"}});
        json reacted = c.call("messages_react", {{"message_id", "M2"}, {"reaction", "loved"}});
        std::vector<std::string> touched, opened, tapped;
        for (auto& e : logged("action"))
            if (const std::string element = e["element"]; element.rfind("row-", 0) == 0 && element.rfind("row-target", 0) != 0)
                touched.push_back(element + " " + e["action"].get<std::string>());
        for (auto& e : logged("window_opened"))
            if (e["chat"] != "target") opened.push_back(e["window"]);
        for (auto& e : logged("tapback")) tapped.push_back(e["bubble"]);
        EXPECT_EQ(touched, std::vector<std::string>{});
        EXPECT_EQ(opened, std::vector<std::string>{});
        EXPECT_EQ(marked["result"]["how"], "sidebar Mark as Read") << marked;
        EXPECT_TRUE(reacted["ok"]) << reacted;
        EXPECT_EQ(tapped, std::vector<std::string>{"b-row-target"});
    }
}

// A user may set the other clock than the locale's (a 24-hour clock in a
// 12-hour locale, or the reverse) and the other digits (Latin where the
// locale's own are the default, or the reverse): a label's time is a time
// whichever way it is written, and still only as a whole time.
TEST_F(Acting, ALabelsTimeIsReadInEitherClockAndEitherDigits) {
    const std::int64_t t = kT0 - 50820 + 13 * 3600 + 5 * 60;  // 2024-03-05 13:05:00 UTC
    runSql(db, "INSERT INTO message (ROWID, guid, text, is_from_me, date, handle_id, is_read) VALUES"
               " (30, 'AO', 'ok', 0, " + at(t) + ", 1, 1), (31, 'MO', 'On my way', 1, " + at(t + 20) + ", 0, 1),"
               " (32, 'AE', 'ok', 0, " + at(t - 43200) + ", 1, 1), (33, 'ME', 'On my way', 1, " + at(t - 43180) + ", 0, 1);"
               "INSERT INTO chat_message_join VALUES (1, 30), (1, 31), (1, 32), (1, 33);");
    const json all = {"AXPress", "Name:Reply\u2026", "Name:Tapback Details\u2026", "Name:Edit\u2026", "Name:Undo Send\u2026"};
    struct Case {
        std::string lang, shown;  // the time both labels show
        bool acts;
        bool early = false;  // the messages of 01:05 are named, not those of 13:05
    };
    const std::string arPm = " \u0645";  // Arabic "PM"
    for (const auto& [language, shown, acts, early] : std::vector<Case>{
             // A 24-hour clock in a 12-hour locale, and the reverse.
             {"en_US.UTF-8", "13:05", true},
             {"en_US.UTF-8", "01:05", false},
             {"en_US.UTF-8", "1:05", false},
             {"de_DE.UTF-8", "1:05\u202FPM", true},
             {"de_DE.UTF-8", "1:05\u202FAM", false},
             {"ja_JP.UTF-8", "\u5348\u5F8C1:05", true},
             {"ja_JP.UTF-8", "\u5348\u524D1:05", false},
             // The locale writes 01:05 "1:05": the end of 13:05 in the other clock.
             {"ja_JP.UTF-8", "\u5348\u5F8C1:05", false, true},
             {"ja_JP.UTF-8", "\u5348\u524D1:05", true, true},
             // Latin digits where the locale's own are the default.
             {"ar_EG.UTF-8", "1:05" + arPm, true},
             {"ar_EG.UTF-8", "11:05" + arPm, false},
             {"ar_EG.UTF-8", "\u0661\u0663:\u0660\u0665", true},
             // The locale's own digits where Latin ones are the default.
             {"hi_IN.UTF-8", "\u0967:\u0966\u096B pm", true},
             {"hi_IN.UTF-8", "\u0967\u0967:\u0966\u096B pm", false},
             {"hi_IN.UTF-8", "13:05", true}}) {
        lang = language;
        for (const std::string tool : {"messages_react", "messages_edit"}) {
            SCOPED_TRACE(language + " " + tool + " at " + shown + (early ? " (01:05 named)" : ""));
            const bool edit = tool == "messages_edit";
            json doc = desktop();
            json& app = doc["messages_app"];
            json bubbles = {bubble("ao", "Ada Lovelace, ok, " + shown, "ok", all),
                            bubble("mo", "Your iMessage, On my way, " + shown, "On my way", all)};
            app["bubbles"]["b-ao"]["guid"] = early ? "AE" : "AO";
            app["bubbles"]["b-mo"]["guid"] = early ? "ME" : "MO";
            doc["apps"][1]["windows"][0]["children"][1]["children"] = bubbles;
            app["rows"]["row-ada"]["window"] = {{"id", "ada-window"}, {"title", "Ada Lovelace"}, {"children", json::array()}};
            json params = {{"message_id", edit ? (early ? "ME" : "MO") : (early ? "AE" : "AO")}};
            if (edit) params["text"] = "On my way!";
            else params["reaction"] = "loved";
            fs::remove(events);
            Computer c(env(doc));
            json r = c.call(tool, params);
            const std::vector<std::string> touched = actedOn();
            if (acts) {
                EXPECT_EQ(r["error"], nullptr);
                EXPECT_EQ(touched, std::vector<std::string>{edit ? "b-mo" : "b-ao"});
            } else {
                EXPECT_TRUE(r["error"].is_string()) << r;
                EXPECT_TRUE(touched.empty()) << touched.front();
            }
        }
    }
}

// A message in view whose conversation no sidebar row tells: the refusal
// says what on the screen is ambiguous, not that the message isn't drawn.
TEST_F(Acting, ARefusalInViewSaysWhatIsAmbiguous) {
    runSql(db, "INSERT INTO handle VALUES (8, 'ada@example.com', 'iMessage');"
               "INSERT INTO chat VALUES (12, 'iMessage;-;ada@example.com', 'ada@example.com', NULL, 45, 'iMessage');"
               "INSERT INTO chat_handle_join VALUES (12, 8);");
    addressBookOf("INSERT INTO ZABCDRECORD VALUES (1, 'Ada', 'Lovelace', NULL, NULL);"
                  "INSERT INTO ZABCDPHONENUMBER VALUES (1, '+1 (555) 123-4567');"
                  "INSERT INTO ZABCDEMAILADDRESS VALUES (1, 'ada@example.com');");
    const std::string tail = ". Reacting to the wrong message is worse than not reacting.";
    const std::string read = "Refusing to act: a message on screen reads \"Hello there\" at 14:08, but ";
    for (const auto& [mail, error] : std::vector<std::pair<bool, std::string>>{
             {false, read + "no row of the visible Messages sidebar is \"Ada Lovelace\", so nothing on screen tells "
                            "that the window shows that conversation" + tail},
             {true, read + "no row of the Messages sidebar reads \"Ada Lovelace, Running late\", so nothing on screen "
                           "tells which of the 2 conversations named Ada Lovelace the window shows" + tail}}) {
        SCOPED_TRACE(mail ? "her e-mail row alone" : "her row scrolled away");
        runSql(db, mail ? "INSERT INTO message (ROWID, guid, text, is_from_me, date, handle_id, is_read) VALUES (41, "
                          "'ME', 'See you', 0, " + at(kT0 + 65) + ", 8, 1); INSERT INTO chat_message_join VALUES (12, 41);"
                        : "DELETE FROM chat_message_join WHERE message_id = 41; DELETE FROM message WHERE ROWID = 41;");
        json doc = desktop();
        json& rows = doc["apps"][1]["windows"][0]["children"][0]["children"];
        rows.erase(rows.begin());
        if (mail) {
            rows.push_back({{"id", "row-mail"}, {"role", "AXRow"}, {"title", "Ada Lovelace, See you"},
                            {"actions", {"AXPress", "Name:Open in New Window\u2026"}}});
            doc["messages_app"]["rows"]["row-mail"] = {{"chat", "iMessage;-;ada@example.com"}};
        }
        fs::remove(events);
        Computer c(env(doc));
        EXPECT_EQ(c.call("messages_react", {{"message_id", "G1"}, {"reaction", "loved"}})["error"], error);
        EXPECT_TRUE(logged("tapback").empty());
    }
}

TEST_F(Acting, NoToolChangesTheDatabaseFile) {
    auto bytes = [&] {
        std::ifstream in(db, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto listing = [&] {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(db.parent_path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::string original = bytes();
    const auto files = listing();
    json doc = desktop();
    doc["messages_app"].erase("database");  // the stand-in application writes nothing either
    Computer c(env(doc));
    for (const auto& [tool, params] : std::vector<std::pair<std::string, json>>{
             {"messages_status", nullptr},
             {"messages_chats", nullptr},
             {"messages_unread", nullptr},
             {"messages_thread", {{"chat_id", kAda}}},
             {"messages_search", {{"query", "he"}}},
             {"messages_find", {{"query", "Ada"}}},
             {"messages_incoming", {{"after", 1}}},
             {"messages_send", {{"chat_id", kAda}, {"text", "Hi"}}},
             {"messages_react", {{"message_id", "G1"}, {"reaction", "liked"}}},
             {"messages_reply", {{"message_id", "G1"}, {"text", "On my way"}}},
             {"messages_edit", {{"message_id", "G2"}, {"text", "Hi Ada!"}}},
             {"messages_unsend", {{"message_id", "G2"}}},
             {"messages_mark_read", {{"chat_id", kAda}}}}) {
        EXPECT_FALSE(c.call(tool, params).is_null()) << tool;
        EXPECT_TRUE(bytes() == original) << tool;
        EXPECT_EQ(listing(), files) << tool;
    }
}

TEST_F(Acting, RefusedWhenLockedUntrustedOrOffScreen) {
    struct Case {
        json top;
        json params;
        std::string error;
    };
    const std::string locked =
        "Your Mac is locked, so Messages isn't drawing any messages for us to act on. Unlock it and this will work. "
        "(Only reactions and threaded replies need an unlocked screen \u2014 plain sends still go out.)";
    for (const auto& [top, params, error] : std::vector<Case>{
             {{{"screen_locked", true}}, {{"message_id", "G1"}, {"reaction", "liked"}}, locked},
             {{{"screen_locked", true}, {"trusted", false}}, {{"message_id", "G1"}, {"reaction", "liked"}},
              "vantor doesn't have Accessibility access. Grant it in System Settings \u2192 Privacy & Security \u2192 "
              "Accessibility, then try again. (Reading your messages is unaffected \u2014 that's Full Disk Access.)"},
             {json::object(), {{"message_id", "G6"}, {"reaction", "liked"}},
              "The message isn't currently rendered in Messages, so there's nothing to act on: \"Family\" isn't in the "
              "visible part of the Messages sidebar, so that conversation can't be opened without disturbing what's on "
              "screen"}}) {
        Computer c(env(desktop(json::object(), top)));
        EXPECT_EQ(c.call("messages_react", params)["error"], error) << top;
    }
    // Not running: launched in the background, never brought forward.
    fs::remove(events);
    Computer c(env(desktop(json::object(), {{"terminated", true}})));
    EXPECT_TRUE(c.call("messages_react", {{"message_id", "G1"}, {"reaction", "liked"}})["ok"]);
    EXPECT_EQ(logged("launch"), (std::vector<json>{{{"type", "launch"}, {"bundle_id", "com.apple.MobileSMS"}, {"activates", false}}}));
    EXPECT_TRUE(logged("activate").empty());
}

}  // namespace
