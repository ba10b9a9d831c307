// The reading tools end to end: zov-computer over pipes against a Messages
// database, address books and encoded bodies made here.
#include "tests/computer/messages/fixture.hpp"

#include <map>

using nlohmann::json;
using namespace zov::computer::test_support;

namespace {

std::int64_t k(int minutes) { return kT0 + 60 * minutes; }

const std::string kReadingAda = "iMessage;-;+15551234567";
const std::string kPollsBundle = "com.apple.messages.MSMessageExtensionBalloonPlugin:0000:com.example.polls";

class Reading : public MessagesHome {
protected:
    // The address book writes its American numbers without the country code.
    void SetUp() override {
        MessagesHome::SetUp();
        lang = "en_US.UTF-8";
    }
    // The ids of a conversation's messages, newest first, read page by page
    // as the host would, following "older" until it is null; "older" must
    // never lead to an empty page.
    std::vector<std::string> walk(Computer& c, const std::string& chat, const json& limit, int most = 100) {
        std::vector<std::string> ids;
        json params = {{"chat_id", chat}, {"limit", limit}};
        for (int pages = 0; pages < most; ++pages) {
            json r = c.call("messages_thread", params)["result"];
            if (pages > 0 && r["messages"].empty()) ADD_FAILURE() << "\"older\" led to an empty page: " << params;
            if (limit.is_number_integer() && r["messages"].size() > limit.get<std::size_t>())
                ADD_FAILURE() << "a page of " << r["messages"].size() << " at " << params;
            for (auto m = r["messages"].rbegin(); m != r["messages"].rend(); ++m) ids.push_back((*m)["id"]);
            if (r["older"].is_null()) return ids;
            // Passed back as given: "before", and "before_id" where there is one.
            params = {{"chat_id", chat}, {"limit", limit}};
            params.update(r["older"]);
        }
        ADD_FAILURE() << "paging " << chat << " by " << limit << " never ended";
        return ids;
    }

    // A small history; `optional` gives the database the newer columns.
    void build(bool optional) {
        runSql(db, messagesSchema(optional));
        std::string sql = R"(
INSERT INTO handle VALUES (1, '+15551234567', 'iMessage'), (2, 'bob@example.com', 'iMessage'), (3, '+447700900123', 'iMessage');
INSERT INTO chat VALUES (1, 'iMessage;-;+15551234567', '+15551234567', NULL, 45, 'iMessage'),
  (2, 'chat900', 'chat900', NULL, 43, 'iMessage'), (3, 'SMS;-;+15559990000', '+15559990000', NULL, 45, 'SMS'),
  (4, 'iMessage;-;bob@example.com', 'bob@example.com', 'Bobby', 45, 'iMessage');
INSERT INTO chat_handle_join VALUES (1, 1), (2, 1), (2, 3), (4, 2);
INSERT INTO message (ROWID, guid, text, is_from_me, date, service, handle_id, is_read, cache_has_attachments, item_type, associated_message_type, associated_message_guid) VALUES
  (1, 'G1', 'Hello there', 0, D1, 'iMessage', 1, 1, 0, 0, 0, NULL),
  (2, 'G2', 'Hi Ada', 1, D2, 'iMessage', 0, 0, 0, 0, 0, NULL),
  (3, 'G3', NULL, 0, D3, 'iMessage', 1, 1, 0, 0, 0, NULL),
  (4, 'R1', NULL, 0, D4, 'iMessage', 1, 1, 0, 0, 2000, 'p:0/G2'),
  (5, 'R2', NULL, 0, D5, 'iMessage', 1, 1, 0, 0, 3000, 'p:0/G2'),
  (6, 'R3', NULL, 0, D6, 'iMessage', 1, 1, 0, 0, 2001, 'p:0/G2'),
  (7, 'R4', NULL, 1, D7, 'iMessage', 0, 0, 0, 0, 2006, 'p:0/G1'),
  (8, 'G8', ' )" "\xEF\xBF\xBC" R"( ', 1, D8, 'iMessage', 0, 0, 1, 0, 0, NULL),
  (9, 'G9', ')" "\xEF\xBF\xBC" R"(', 0, D9, 'iMessage', 1, 1, 0, 0, 0, NULL),
  (10, 'G10', 'named the group', 0, D10, 'iMessage', 1, 1, 0, 1, 0, NULL),
  (11, 'G11', 'Are you there?', 0, D11, 'iMessage', 1, 0, 0, 0, 0, NULL),
  (12, 'G12', 'Fixed text', 1, D12, 'iMessage', 0, 0, 0, 0, 0, NULL),
  (13, 'G13', 'Group hello', 0, D13, 'iMessage', 3, 0, 0, 0, 0, NULL),
  (14, 'G14', 'Bob here', 0, D14, 'iMessage', 2, 1, 0, 0, 0, NULL),
  (15, 'G15', 'Plain text kept', 0, D15, 'iMessage', 1, 1, 0, 0, 0, NULL),
  (16, 'G16', NULL, 0, D16, 'iMessage', 1, 1, 0, 0, 0, NULL),
  (17, 'G17', 'Same second', 1, D17, 'iMessage', 0, 0, 0, 0, 0, NULL);
INSERT INTO chat_message_join VALUES (1,1),(1,2),(1,3),(1,4),(1,5),(1,6),(1,7),(1,8),(1,9),(1,10),(1,11),(1,12),(2,13),(4,14),(1,15),(1,16),(1,17);
INSERT INTO attachment VALUES (1, '~/Library/Messages/Attachments/ab/photo.jpg', 'image/jpeg', 1234, 'photo.jpg', 0),
  (2, '~/Library/Messages/Attachments/cd/gone.mov', NULL, NULL, NULL, 1);
INSERT INTO message_attachment_join VALUES (8, 1), (8, 2);
)";
        auto put = [&](const std::string& name, std::int64_t value) {
            for (auto at = sql.find(name + ","); at != std::string::npos; at = sql.find(name + ",", at))
                sql.replace(at, name.size(), std::to_string(value));
        };
        for (int i = 17; i >= 1; --i) put("D" + std::to_string(i), appleNs(k(i)));
        runSql(db, sql);
        // G12 and G17 share the second 14:19:00: G12 late in it, G17 early.
        runSql(db, "UPDATE message SET date = " + std::to_string(appleNs(k(12)) + 700000000) +
                       " WHERE guid = 'G12'; UPDATE message SET date = " + std::to_string(appleNs(k(12)) + 200000000) +
                       " WHERE guid = 'G17';");
        runSqlWithBlob(db, "UPDATE message SET attributedBody = ? WHERE guid = 'G3'", typedstream("Body from archive"));
        // Announces 200 bytes where 5 remain: skipped, and nothing else is text.
        runSqlWithBlob(db, "UPDATE message SET attributedBody = ? WHERE guid = 'G16'",
                       std::string("\x84\x01\x2b\x81\xc8\x00hello", 11));
        if (optional) {
            runSql(db, "UPDATE message SET date_delivered = " + at(k(2)) + ", date_read = " + at(k(3)) +
                           " WHERE guid = 'G2';"
                           "UPDATE message SET associated_message_emoji = '\xF0\x9F\x8E\x89' WHERE guid = 'R4';"
                           "UPDATE message SET thread_originator_guid = 'r:0/G1' WHERE guid = 'G11';"
                           "UPDATE message SET date_edited = " + at(k(12) + 30) + " WHERE guid = 'G12';"
                           "UPDATE message SET balloon_bundle_id = '" + kPollsBundle + "' WHERE guid IN ('G9', 'G15');");
            json poll = {"$null",
                         {{"keys", {2, 3}}, {"values", {4, 5}}, {"class", 6}},
                         "an",
                         "ldtext",
                         "Polls",
                         "Lunch\u00a0at noon? ",
                         {{"classname", "NSDictionary"}}};
            runSqlWithBlob(db, "UPDATE message SET payload_data = ? WHERE guid = 'G9'", keyedArchive(poll));
            // The dictionary holds itself: unreadable, so the message keeps its text.
            json cyclic = {"$null", {{"keys", {2}}, {"values", {1}}, {"class", 3}}, "userInfo", {{"classname", "NSDictionary"}}};
            runSqlWithBlob(db, "UPDATE message SET payload_data = ? WHERE guid = 'G15'", keyedArchive(cyclic));
        }
        fs::create_directories(home / "Library/Messages/Attachments/ab");
        std::ofstream(home / "Library/Messages/Attachments/ab/photo.jpg") << "jpeg";
        fs::create_directories(addressBook / "Sources/S1");
        runSql(addressBook / "AddressBook-v22.abcddb",
               std::string(kAddressBookSchema) +
                   "INSERT INTO ZABCDRECORD VALUES (1, 'Ada', 'Lovelace', NULL, NULL), (2, NULL, NULL, 'Acme Corp', "
                   "'Ignored'), (3, NULL, NULL, NULL, NULL);"
                   "INSERT INTO ZABCDPHONENUMBER VALUES (1, '(555) 123-4567'), (2, '+1 555 000 1111'), (3, '555 777 8888');");
        runSql(addressBook / "Sources/S1/AddressBook-v22.abcddb",
               std::string(kAddressBookSchema) +
                   "INSERT INTO ZABCDRECORD VALUES (1, 'Bob', 'Builder', NULL, NULL), (2, NULL, NULL, NULL, 'Addy');"
                   "INSERT INTO ZABCDEMAILADDRESS VALUES (1, 'Bob@Example.com ');"
                   "INSERT INTO ZABCDPHONENUMBER VALUES (2, '555-123-4567');");
    }

    json ada() { return {{"handle", "+15551234567"}, {"name", "Ada Lovelace"}}; }
    json fromAda(const std::string& id, json text, int minute) {
        return {{"id", id},          {"from_me", false}, {"from", "Ada Lovelace"},    {"handle", "+15551234567"},
                {"text", text},      {"at", iso(k(minute))}, {"service", "iMessage"}};
    }
    json mine(const std::string& id, json text, std::int64_t when) {
        return {{"id", id},          {"from_me", true},  {"from", "me"},        {"handle", nullptr}, {"text", text},
                {"at", iso(when)},   {"service", "iMessage"}, {"delivered_at", nullptr}, {"read_at", nullptr}};
    }
    // The whole of chat 1, oldest first, as the thread tool describes it.
    std::vector<json> adaThread(bool optional) {
        json g1 = fromAda("G1", "Hello there", 1);
        g1["reactions"] = json::array({{{"by", "me"}, {"reaction", optional ? "\xF0\x9F\x8E\x89" : "emoji"}}});
        json g2 = mine("G2", "Hi Ada", k(2));
        g2["reactions"] = json::array({{{"by", "Ada Lovelace"}, {"reaction", "liked"}}});
        if (optional) {
            g2["delivered_at"] = iso(k(2));
            g2["read_at"] = iso(k(3));
        }
        json g8 = mine("G8", nullptr, k(8));
        g8["attachments"] = json::array(
            {{{"name", "photo.jpg"}, {"mime_type", "image/jpeg"}, {"bytes", 1234},
              {"path", (home / "Library/Messages/Attachments/ab/photo.jpg").string()}, {"on_this_mac", true},
              {"sticker", false}},
             {{"name", "gone.mov"}, {"mime_type", nullptr}, {"bytes", 0}, {"path", nullptr}, {"on_this_mac", false},
              {"sticker", true}}});
        json g9 = fromAda("G9", optional ? json("Lunch at noon?") : json(nullptr), 9);
        if (optional) g9["app"] = "Polls";
        json g11 = fromAda("G11", "Are you there?", 11);
        if (optional) g11["reply_to"] = "G1";
        json g17 = mine("G17", "Same second", k(12));
        json g12 = mine("G12", "Fixed text", k(12));
        if (optional) g12["edited_at"] = iso(k(12) + 30);
        return {g1, g2, fromAda("G3", "Body from archive", 3), g8, g9, g11, g17, g12,
                fromAda("G15", "Plain text kept", 15), fromAda("G16", nullptr, 16)};
    }
};

TEST_F(Reading, ThreadPagesNamesTimesReactionsAndBodies) {
    for (bool optional : {true, false}) {
        SCOPED_TRACE(optional ? "with the optional columns" : "without them");
        fs::remove(db);
        if (fs::exists(addressBook)) fs::remove_all(addressBook);
        build(optional);
        Computer c(env());
        auto all = adaThread(optional);
        json whole = c.call("messages_thread", {{"handle", "555 123 4567"}});
        EXPECT_EQ(whole["error"], nullptr);
        EXPECT_EQ(whole["result"], (json{{"chat_id", kReadingAda},
                                          {"name", "Ada Lovelace"},
                                          {"is_group", false},
                                          {"participants", json::array({ada()})},
                                          {"unread", 1},
                                          {"messages", all},
                                          {"older", nullptr}}));

        // Pages of three end at a whole second: the limit falls inside the
        // second G12 shares with G17, so both wait for the next page, which
        // "before" alone reaches (the group event G10 is no message and takes
        // no place on a page).
        json page = c.call("messages_thread", {{"chat_id", kReadingAda}, {"limit", " 3"}})["result"];
        EXPECT_EQ(page["messages"], json::array({all[8], all[9]}));
        EXPECT_EQ(page["older"], (json{{"before", iso(k(15))}}));
        json next = c.call("messages_thread", {{"chat_id", kReadingAda}, {"limit", 3}, {"before", page["older"]["before"]}});
        EXPECT_EQ(next["result"]["messages"], json::array({all[5], all[6], all[7]}));
        EXPECT_EQ(next["result"]["older"], (json{{"before", iso(k(11))}}));
        json bySecond = c.call("messages_thread", {{"chat_id", kReadingAda}, {"limit", 3}, {"before", iso(k(12))}});
        EXPECT_EQ(bySecond["result"]["messages"], json::array({all[3], all[4], all[5]}));
        // A second that alone fills the page is cut inside, and only then does
        // "older" say where, so that a host passing it reads on in that second.
        page = c.call("messages_thread", {{"chat_id", kReadingAda}, {"limit", 1}, {"before", iso(k(13))}})["result"];
        EXPECT_EQ(page["messages"], json::array({all[7]}));
        EXPECT_EQ(page["older"], (json{{"before", iso(k(12))}, {"before_id", "G12"}}));
        // One at a time, following "older": every page moves on, and the walk ends.
        EXPECT_EQ(walk(c, kReadingAda, 1), (std::vector<std::string>{"G16", "G15", "G12", "G17", "G11", "G9", "G8", "G3", "G2", "G1"}));

        for (auto [limit, count] : std::vector<std::pair<json, std::size_t>>{{0, 1}, {-5, 1}, {1000, 10}, {"abc", 10}})
            EXPECT_EQ(c.call("messages_thread", {{"chat_id", kReadingAda}, {"limit", limit}})["result"]["messages"].size(), count)
                << limit;
    }
}

TEST_F(Reading, ChatsUnreadAndTheirFilters) {
    build(true);
    Computer c(env());
    json adaChat = {{"chat_id", kReadingAda},
                    {"name", "Ada Lovelace"},
                    {"is_group", false},
                    {"service", "iMessage"},
                    {"participants", json::array({ada()})},
                    {"unread", 1},
                    {"last_message_at", iso(k(17))},
                    {"last_message",
                     {{"id", "G17"}, {"from_me", true}, {"from", "me"}, {"text", "Same second"}, {"at", iso(k(12))}}}};
    // Last activity counts the latest date of any row, reactions included.
    adaChat["last_message_at"] = iso(k(16));
    adaChat["last_message"] = {{"id", "G16"}, {"from_me", false}, {"from", "Ada Lovelace"}, {"text", nullptr}, {"at", iso(k(16))}};
    json bobby = {{"chat_id", "iMessage;-;bob@example.com"},
                  {"name", "Bobby"},
                  {"is_group", false},
                  {"service", "iMessage"},
                  {"participants", json::array({{{"handle", "bob@example.com"}, {"name", "Bob Builder"}}})},
                  {"unread", 0},
                  {"last_message_at", iso(k(14))},
                  {"last_message",
                   {{"id", "G14"}, {"from_me", false}, {"from", "Bob Builder"}, {"text", "Bob here"}, {"at", iso(k(14))}}}};
    json group = {{"chat_id", "chat900"},
                  {"name", "Ada Lovelace, +447700900123"},
                  {"is_group", true},
                  {"service", "iMessage"},
                  {"participants", json::array({ada(), {{"handle", "+447700900123"}, {"name", nullptr}}})},
                  {"unread", 1},
                  {"last_message_at", iso(k(13))},
                  {"last_message",
                   {{"id", "G13"}, {"from_me", false}, {"from", "+447700900123"}, {"text", "Group hello"}, {"at", iso(k(13))}}}};
    EXPECT_EQ(c.call("messages_chats")["result"], (json{{"chats", {adaChat, bobby, group}}, {"count", 3}}));
    struct Case {
        json params;
        json chats;
    };
    for (const auto& [params, chats] : std::vector<Case>{{{{"limit", 0}}, {adaChat}},
                                                          {{{"limit", -4}, {"unread_only", true}}, {adaChat}},
                                                          {{{"unread_only", "yes"}}, {adaChat, group}},
                                                          {{{"query", "4477"}}, {group}},
                                                          {{{"query", " BOBBY "}}, {bobby}},
                                                          {{{"query", "ada"}}, {adaChat, group}},
                                                          {{{"query", "nobody"}}, json::array()}})
        EXPECT_EQ(c.call("messages_chats", params)["result"]["chats"], chats) << params;
    EXPECT_EQ(c.call("messages_unread")["result"], (json{{"unread_messages", 2}, {"unread_conversations", 2}}));
}

TEST_F(Reading, SearchFindAndIncoming) {
    build(true);
    Computer c(env());
    auto located = [](const std::string& id, const std::string& chat) {
        return json{{"id", id}, {"chat", chat}};
    };
    auto brief = [](const json& matches) {
        json out = json::array();
        for (auto& m : matches) out.push_back({{"id", m["id"]}, {"chat", m["chat"]}});
        return out;
    };
    json found = c.call("messages_search", {{"query", "HE"}})["result"];
    EXPECT_EQ(brief(found["matches"]), json::array({located("G14", "Bobby"), located("G13", "Ada Lovelace, +447700900123"),
                                                    located("G11", "Ada Lovelace"), located("G1", "Ada Lovelace")}));
    EXPECT_EQ(found["count"], 4);
    EXPECT_EQ(found["searched"], 12);
    EXPECT_EQ(found["matches"][1],
              (json{{"id", "G13"}, {"from_me", false}, {"from", "+447700900123"}, {"handle", "+447700900123"},
                    {"text", "Group hello"}, {"at", iso(k(13))}, {"service", "iMessage"}, {"chat_id", "chat900"},
                    {"chat", "Ada Lovelace, +447700900123"}}));
    EXPECT_EQ(c.call("messages_search", {{"query", "he"}, {"limit", 2}})["result"]["count"], 2);
    json scanned = c.call("messages_search", {{"query", "he"}, {"scan", 3}})["result"];
    EXPECT_EQ(brief(scanned["matches"]), json::array({located("G14", "Bobby")}));
    EXPECT_EQ(scanned["searched"], 3);
    EXPECT_EQ(c.call("messages_search", {{"query", "he"}, {"chat_id", "nope"}})["result"]["count"], 4);
    EXPECT_EQ(c.call("messages_search", {{"query", "he"}, {"chat_id", "chat900"}})["result"]["count"], 1);
    // Characters as the user sees them: an accented letter or a toned emoji is one.
    for (const char* one : {"h", "e\u0301", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"})
        EXPECT_EQ(c.call("messages_search", {{"query", one}})["error"], "Give a query of two or more characters.") << one;
    EXPECT_EQ(c.call("messages_search", {{"query", "  "}})["ok"], true);
    // Quotes and semicolons are a query like any other, bound, never run.
    json hostile = c.call("messages_search", {{"query", "'); DROP TABLE message; --\""}});
    EXPECT_EQ(hostile["result"]["count"], 0);
    EXPECT_EQ(c.call("messages_unread")["result"]["unread_messages"], 2);

    json people = c.call("messages_find", {{"query", " Ada "}})["result"];
    EXPECT_EQ(people["people"], json::array({{{"name", "Ada Lovelace"},
                                              {"handles", {"(555) 123-4567"}},
                                              {"conversations", json::array({{{"chat_id", kReadingAda},
                                                                              {"service", "iMessage"},
                                                                              {"handle", "+15551234567"}}})}}}));
    ASSERT_EQ(people["other_conversations"].size(), 1u);
    EXPECT_EQ(people["other_conversations"][0]["chat_id"], "chat900");
    EXPECT_EQ(c.call("messages_find", {{"query", "  "}})["error"], "Give a name, number or email.");
    EXPECT_EQ(c.call("messages_find", {{"query", "1111"}})["result"]["people"][0]["name"], "Acme Corp");

    json start = c.call("messages_incoming")["result"];
    EXPECT_EQ(start, (json{{"cursor", 17}, {"messages", json::array()}}));
    json since = c.call("messages_incoming", {{"after", 12}})["result"];
    EXPECT_EQ(brief(since["messages"]),
              json::array({located("G13", "Ada Lovelace, +447700900123"), located("G14", "Bobby"),
                           located("G15", "Ada Lovelace"), located("G16", "Ada Lovelace")}));
    EXPECT_EQ(c.call("messages_incoming", {{"after", 12}, {"include_mine", 1}})["result"]["messages"].size(), 5u);
    EXPECT_EQ(c.call("messages_incoming", {{"after", 12}, {"chat_id", "chat900"}})["result"]["messages"].size(), 1u);
    EXPECT_EQ(c.call("messages_incoming", {{"after", 17}})["result"], start);
}

// Find by a number as people type one: a run of numerals finds every person
// whose number holds it, as written or in its national or international form;
// a number written with its country code finds only the person whose number
// it is, read in the region of the locale.
TEST_F(Reading, FindTakesPartOfANumberAndAWholeNumberOnlyWhole) {
    runSql(db, messagesSchema(false));
    fs::create_directories(addressBook);
    runSql(addressBook / "AddressBook-v22.abcddb",
           std::string(kAddressBookSchema) +
               "INSERT INTO ZABCDRECORD VALUES (1, 'Ada', 'Lovelace', NULL, NULL), (2, 'Jonas', 'Weber', NULL, NULL),"
               " (3, 'Tom', 'Brown', NULL, NULL), (4, 'Li', 'Wei', NULL, NULL), (5, 'Mia', 'Ivanova', NULL, NULL);"
               "INSERT INTO ZABCDPHONENUMBER VALUES (1, '(415) 555-0123'), (2, '0151 12345678'),"
               " (3, '+44 20 7946 0018'), (4, '+86 138 1234 5678'), (5, '+33 6 10 04 92 08'),"
               // A number of the range kept for fiction: possible, never valid.
               " (6, '+44 (0)7700 900461');"
               "INSERT INTO ZABCDRECORD VALUES (6, 'Kit', 'Marlowe', NULL, NULL);");
    using Names = std::vector<std::string>;
    const Names ada{"Ada Lovelace"}, jonas{"Jonas Weber"}, tom{"Tom Brown"}, li{"Li Wei"}, mia{"Mia Ivanova"}, nobody;
    struct Case {
        std::string query;
        Names german, american, regionless;
    };
    const std::vector<Case> table{
        {"555-0123", ada, ada, ada},
        {"555 0123", ada, ada, ada},
        {"5550123", ada, ada, ada},
        {"0123", ada, ada, ada},
        {"55501", ada, ada, ada},
        {"1234 5678", {"Jonas Weber", "Li Wei"}, {"Jonas Weber", "Li Wei"}, {"Jonas Weber", "Li Wei"}},
        {"7946 0018", tom, tom, tom},
        // "00" and a country code, but no number possible beyond a local area: parts.
        {"0018", tom, tom, tom},
        {"0049208", mia, mia, mia},
        {"447700900461", {"Kit Marlowe"}, {"Kit Marlowe"}, {"Kit Marlowe"}},  // its international form
        {"020 7946 0018", tom, tom, tom},  // London's national form of a number stored internationally
        {"138 1234 5678", li, li, li},
        // Full-width numerals: the library reads them as the number they are,
        // or, in America, as the same digits the card holds.
        {"\uFF10\uFF11\uFF15\uFF11 \uFF11\uFF12\uFF13\uFF14\uFF15\uFF16\uFF17\uFF18", jonas, jonas, nobody},
        {"123", nobody, nobody, nobody},  // three numerals: names only
        {"Weber", jonas, jonas, jonas},
        // With the country code: the whole number, read where the book's
        // national forms belong to the locale's region.
        {"+1 415 555 0123", nobody, ada, nobody},
        {"+49 151 12345678", jonas, nobody, nobody},
        {"0049 151 12345678", jonas, nobody, nobody},
        {"+44 20 7946 0018", tom, tom, tom},
        {"+1 511 234 5678", nobody, nobody, nobody},
        {"+1 381 234 5678", nobody, nobody, nobody},
    };
    for (const std::string locale : {"de_DE.UTF-8", "en_US.UTF-8", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        lang = locale;
        Computer c(env());
        for (const auto& row : table) {
            Names found;
            json r = c.call("messages_find", {{"query", row.query}});
            for (auto& p : r["result"]["people"]) found.push_back(p["name"]);
            EXPECT_EQ(found, locale[0] == 'd' ? row.german : locale[0] == 'e' ? row.american : row.regionless) << row.query;
        }
    }
}

// A group chat whose every message is followed by a rename or join row, and
// a chat whose older rows count seconds: page by page at any limit, every
// message comes once and "older" ends only at the oldest.
TEST_F(Reading, PagingReachesEveryMessageOnce) {
    std::string sql = messagesSchema(false) +
                      "INSERT INTO chat VALUES (1, 'chat500', 'chat500', 'Book club', 43, 'iMessage'),"
                      " (2, 'iMessage;-;+15551234567', '+15551234567', NULL, 45, 'iMessage');";
    std::vector<std::string> group, mixed;
    for (int i = 1; i <= 30; ++i) {
        std::string n = std::to_string(i);
        sql += "INSERT INTO message (guid, text, date) VALUES ('M" + n + "', 'Message " + n + "', " + at(k(i)) + ");"
               "INSERT INTO chat_message_join VALUES (1, last_insert_rowid());"
               "INSERT INTO message (guid, date, item_type, associated_message_type) VALUES ('E" + n + "', " +
               at(k(i) + 30) + (i % 2 ? ", 2, 0" : ", 0, 1000") + ");"
               "INSERT INTO chat_message_join VALUES (1, last_insert_rowid());";
        group.insert(group.begin(), "M" + n);
    }
    for (int i = 1; i <= 32; ++i) {
        std::string n = std::to_string(i), id = (i <= 12 ? "S" : "N") + n;
        std::int64_t when = i <= 12 ? k(i) - 978307200 : appleNs(k(i));
        sql += "INSERT INTO message (guid, text, date) VALUES ('" + id + "', 'x', " + std::to_string(when) + ");"
               "INSERT INTO chat_message_join VALUES (2, last_insert_rowid());";
        mixed.insert(mixed.begin(), id);
    }
    // Bursts: photos sent together share one date, and twelve messages the
    // newest second; rows without a date (zero or none) come last, newest row
    // first. Each chat is inserted oldest first, so newest first is the
    // insertion order reversed.
    sql += "INSERT INTO chat VALUES (3, 'chat600', 'chat600', 'Photos', 43, 'iMessage'),"
           " (4, 'chat700', 'chat700', 'Holiday', 43, 'iMessage');";
    std::vector<std::string> burst, photos;
    auto add = [&](int chat, std::vector<std::string>& ids, const std::string& id, const std::string& date) {
        sql += "INSERT INTO message (guid, text, date) VALUES ('" + id + "', 'x', " + date + ");"
               "INSERT INTO chat_message_join VALUES (" + std::to_string(chat) + ", last_insert_rowid());";
        ids.insert(ids.begin(), id);
    };
    for (const char* undated : {"0", "NULL", "0", "NULL"}) add(3, burst, "U" + std::to_string(burst.size()), undated);
    for (int i = 1; i <= 8; ++i) add(3, burst, "O" + std::to_string(i), at(k(i)));
    // A tenth of a microsecond before a whole second: finer than a date held as a double.
    for (int i = 1; i <= 3; ++i)
        add(3, burst, "Z" + std::to_string(i), std::to_string(appleNs(k(9)) + 999'999'900 + i * 10));
    for (int i = 1; i <= 12; ++i)  // six at one instant, six later in the same second
        add(3, burst, "X" + std::to_string(i), std::to_string(appleNs(k(20)) + (i <= 6 ? 0 : i * 70000000)));
    for (int i = 1; i <= 16; ++i)
        add(4, photos, "P" + std::to_string(i), at(i >= 6 && i <= 11 ? k(6) : k(i)));
    runSql(db, sql);
    Computer c(env());
    for (int limit : {1, 3, 5, 7, 10, 30, 40}) {
        EXPECT_EQ(walk(c, "chat500", limit), group) << limit;
        EXPECT_EQ(walk(c, "iMessage;-;+15551234567", limit), mixed) << limit;
    }
    for (int limit = 1; limit <= 10; ++limit) {
        EXPECT_EQ(walk(c, "chat600", limit), burst) << limit;
        EXPECT_EQ(walk(c, "chat700", limit), photos) << limit;
    }
    // The rows without a date are one group after every second: a limit
    // inside them leaves them all for the next page, and a page that they
    // alone fill says which row to go on before.
    json last = c.call("messages_thread", {{"chat_id", "chat600"}, {"limit", 25}})["result"];
    EXPECT_EQ(last["messages"].size(), 23u);
    EXPECT_EQ(last["older"], (json{{"before", iso(k(1))}}));
    last = c.call("messages_thread", {{"chat_id", "chat600"}, {"limit", 3}, {"before", iso(k(1))}})["result"];
    EXPECT_EQ(last["older"], (json{{"before", nullptr}, {"before_id", "U1"}}));
    // The newest row is a group event: the latest message is still named.
    json listed = c.call("messages_chats", {{"query", "book club"}})["result"]["chats"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["last_message"]["id"], "M30");
}

// Bursts of two to six messages in one second, as photos sent together or
// quick replies come: a host that passes back only "before" reaches every
// message once at any limit, for each page ends at a whole second and
// "older" is exactly that second.
TEST_F(Reading, PagesEndAtAWholeSecondForAHostThatPassesOnlyBefore) {
    std::string sql = messagesSchema(false) + "INSERT INTO chat VALUES (1, 'chat400', 'chat400', 'Bursts', 43, 'iMessage');";
    std::vector<std::string> newestFirst;
    std::map<std::string, std::int64_t> secondOf;
    const int sizes[] = {2, 6, 3, 1, 5, 4, 6, 2, 6, 5, 3, 4};
    int n = 0;
    for (int s = 0; s < 36; ++s) {
        const int size = sizes[s % 12];
        const std::int64_t second = kT0 + 7 * s;
        for (int j = 0; j < size; ++j) {
            std::string id = "B" + std::to_string(++n);
            // Sixes share one instant (photos sent together); the others
            // spread over the second, the last a nanosecond before its end.
            std::int64_t offset = size == 6 ? 500'000'000 : j + 1 == size ? 999'999'999 : j * 150'000'000;
            sql += "INSERT INTO message (guid, text, date) VALUES ('" + id + "', '\xF0\x9F\x93\xB7 " + id + "', " +
                   std::to_string(appleNs(second) + offset) + ");"
                   "INSERT INTO chat_message_join VALUES (1, last_insert_rowid());";
            newestFirst.insert(newestFirst.begin(), id);
            secondOf[id] = second;
        }
    }
    runSql(db, sql);
    Computer c(env());
    for (int limit : {7, 12, 40}) {
        SCOPED_TRACE(limit);
        std::vector<std::string> ids;
        json params = {{"chat_id", "chat400"}, {"limit", limit}};
        for (int pages = 0; pages < 100; ++pages) {
            json r = c.call("messages_thread", params)["result"];
            ASSERT_FALSE(r["messages"].empty()) << params;
            EXPECT_LE(r["messages"].size(), static_cast<std::size_t>(limit));
            for (auto m = r["messages"].rbegin(); m != r["messages"].rend(); ++m) ids.push_back((*m)["id"]);
            if (r["older"].is_null()) break;
            EXPECT_EQ(r["older"], (json{{"before", iso(secondOf[ids.back()])}})) << params;
            params["before"] = r["older"]["before"];
        }
        EXPECT_EQ(ids, newestFirst);
    }
}

// Pages are cut at a message, not at a second: thousands of messages sent in
// one second, and rows without a date stored after the dated ones, are each
// reached once at any limit, and no page holds more than its limit. A
// "before_id" that is no message of the conversation is refused, naming it.
TEST_F(Reading, PagesCutAtAMessageAndRefuseAStrangeBeforeId) {
    constexpr int kBurst = 5000;
    std::string sql = messagesSchema(false) +
                      "INSERT INTO chat VALUES (1, 'chat800', 'chat800', 'Burst', 43, 'iMessage'),"
                      " (2, 'chat801', 'chat801', 'Late undated', 43, 'iMessage'),"
                      " (3, 'chat802', 'chat802', 'Other', 43, 'iMessage');"
                      "CREATE INDEX cmj_chat ON chat_message_join(chat_id, message_id);"
                      "CREATE UNIQUE INDEX message_guid ON message(guid);"
                      "BEGIN;";
    std::vector<std::string> burst, late;
    // The burst shares one second, in nanoseconds of its own.
    for (int i = 1; i <= kBurst; ++i) {
        std::string id = "B" + std::to_string(i);
        sql += "INSERT INTO message (guid, text, date) VALUES ('" + id + "', 'x', " +
               std::to_string(appleNs(k(30)) + (i * 7919) % 1000000000) + ");"
               "INSERT INTO chat_message_join VALUES (1, last_insert_rowid());";
    }
    // Rows without a date come after every dated one whatever their row:
    // stored last here, with a dated row between them.
    auto add = [&](const std::string& id, const std::string& date) {
        sql += "INSERT INTO message (guid, text, date) VALUES ('" + id + "', 'x', " + date + ");"
               "INSERT INTO chat_message_join VALUES (2, last_insert_rowid());";
    };
    for (int i = 1; i <= 6; ++i) add("D" + std::to_string(i), at(k(i)));
    add("U1", "0");
    add("U2", "NULL");
    add("D7", at(k(7)));
    add("U3", "0");
    late = {"D7", "D6", "D5", "D4", "D3", "D2", "D1", "U3", "U2", "U1"};
    sql += "INSERT INTO message (guid, text, date) VALUES ('ELSEWHERE', 'x', " + at(k(3)) + ");"
           "INSERT INTO chat_message_join VALUES (3, last_insert_rowid());"
           "INSERT INTO message (guid, date, associated_message_type, associated_message_guid) VALUES ('LIKE', " +
           at(k(8)) + ", 2001, 'p:0/D1');"
           "INSERT INTO chat_message_join VALUES (2, last_insert_rowid());COMMIT;";
    runSql(db, sql);
    // Newest first: by date, then by row among equal dates.
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(handle, "SELECT m.guid FROM message m JOIN chat_message_join j ON j.message_id = m.ROWID "
                               "WHERE j.chat_id = 1 ORDER BY m.date DESC, m.ROWID DESC", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) burst.push_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_close(handle);
    ASSERT_EQ(burst.size(), static_cast<std::size_t>(kBurst));

    Computer c(env());
    for (int limit : {1, 2, 3, 7, 40}) EXPECT_EQ(walk(c, "chat801", limit), late) << limit;
    for (int limit : {7, 300}) EXPECT_EQ(walk(c, "chat800", limit, 1000), burst) << limit;
    // One message a page takes 5,000 calls: only when asked for.
    if (std::getenv("ZOV_LONG_TESTS")) EXPECT_EQ(walk(c, "chat800", 1, kBurst + 1), burst);
    json page = c.call("messages_thread", {{"chat_id", "chat800"}, {"limit", 1}})["result"];
    EXPECT_EQ(page["messages"].size(), 1u);
    EXPECT_EQ(page["older"], (json{{"before", iso(k(30))}, {"before_id", burst[0]}}));
    // Paging on from any message of the conversation, dated or not.
    json from = c.call("messages_thread", {{"chat_id", "chat801"}, {"limit", 2}, {"before_id", "D2"}})["result"];
    ASSERT_EQ(from["messages"].size(), 1u);
    EXPECT_EQ(from["messages"][0]["id"], "D1");
    EXPECT_EQ(from["older"], (json{{"before", iso(k(1))}}));
    from = c.call("messages_thread", {{"chat_id", "chat801"}, {"limit", 2}, {"before_id", "U3"}})["result"];
    ASSERT_EQ(from["messages"].size(), 2u);
    EXPECT_EQ(from["messages"][0]["id"], "U1");
    EXPECT_EQ(from["messages"][1]["id"], "U2");
    EXPECT_EQ(from["older"], nullptr);
    for (const auto& [given, named] : std::vector<std::pair<json, std::string>>{{"NOPE", "NOPE"},
                                                                               {"", ""},
                                                                               {"  ", "  "},
                                                                               {"ELSEWHERE", "ELSEWHERE"},
                                                                               {"LIKE", "LIKE"},
                                                                               {42, "42"}}) {
        json r = c.call("messages_thread", {{"chat_id", "chat801"}, {"before_id", given}});
        EXPECT_EQ(r["error"], "\"" + named + "\" is no message of the conversation chat801. Give the before_id from "
                                            "that conversation's \"older\", or leave it out for the newest page.")
            << given;
    }
}

// Following new messages: a run of group events, a long run of messages, and
// a new row whose date is newer than its row id says; each message once.
TEST_F(Reading, FollowingHandsOverEveryNewMessageOnce) {
    runSql(db, messagesSchema(false) +
                   "INSERT INTO chat VALUES (1, 'chat1', 'x', NULL, 45, 'iMessage');"
                   "INSERT INTO message (ROWID, guid, text, date) VALUES (1, 'OLD', 'before following', " + at(kT0) + ");");
    Computer c(env());
    json cursor = c.call("messages_incoming")["result"]["cursor"];
    ASSERT_EQ(cursor, 1);
    std::vector<std::string> expected{"LATE"};
    std::string sql = "INSERT INTO message (ROWID, guid, text, date) VALUES (2, 'LATE', 'newest date', " + at(k(1000)) +
                      ");"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) "
                      "INSERT INTO message (guid, date, item_type) SELECT 'E' || i, " + at(k(1)) +
                      " + i, 1 FROM n;"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
                      "INSERT INTO message (guid, text, date) SELECT 'F' || i, 'm', " + at(k(2)) +
                      " + i * 1000000000 FROM n;"
                      "INSERT INTO chat_message_join SELECT 1, ROWID FROM message;";
    for (int i = 1; i <= 250; ++i) expected.push_back("F" + std::to_string(i));
    runSql(db, sql);
    std::vector<std::string> delivered;
    for (int calls = 0; calls < 10; ++calls) {
        json r = c.call("messages_incoming", {{"after", cursor}})["result"];
        for (auto& m : r["messages"]) delivered.push_back(m["id"]);
        cursor = r["cursor"];
        if (r["messages"].empty()) break;
    }
    EXPECT_EQ(delivered, expected);
    EXPECT_EQ(cursor, 402);
}

TEST_F(Reading, IncomingPagesOfTwoHundredSkipNothing) {
    runSql(db, messagesSchema(false) +
                   "INSERT INTO chat VALUES (1, 'chat1', 'x', NULL, 45, 'iMessage');"
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 205) "
                   "INSERT INTO message (ROWID, guid, text, date, service) SELECT i, 'M' || i, 'm', " +
                   at(kT0) + " + i * 1000000000, 'SMS' FROM n;"
                   "INSERT INTO chat_message_join SELECT 1, ROWID FROM message;");
    Computer c(env());
    json first = c.call("messages_incoming", {{"after", 1}})["result"];
    ASSERT_EQ(first["messages"].size(), 200u);
    EXPECT_EQ(first["cursor"], 201);
    json rest = c.call("messages_incoming", {{"after", first["cursor"]}})["result"];
    ASSERT_EQ(rest["messages"].size(), 4u);
    EXPECT_EQ(rest["messages"][0]["id"], "M202");
    EXPECT_EQ(rest["cursor"], 205);
}

TEST_F(Reading, UnreadableDatabaseAndUnknownTools) {
    db = dir / "missing.db";
    {
        Computer c(env({{"trusted", false}, {"screen_locked", true}}));
        json s = c.call("messages_status");
        EXPECT_EQ(s["result"],
                  (json{{"can_read", false},
                        {"full_disk_access",
                         "missing: System Settings \u203a Privacy & Security \u203a Full Disk Access \u203a Zov (opened "
                         "for the user)"},
                        {"accessibility", "missing: needed only for reactions, replies to a message, edit, unsend and mark read"},
                        {"messages_installed", false},
                        {"screen_locked", true}}));
        const std::string noAccess =
            "Zov can't read Messages yet. Ask the user to turn on Zov in System Settings \u203a Privacy & Security "
            "\u203a Full Disk Access (messages_status opens it), then try again.";
        for (const char* tool : {"messages_thread", "messages_chats", "messages_search", "messages_bogus", "messages_send"}) {
            json r = c.call(tool, {{"query", "hello"}});
            EXPECT_EQ(r["error"], noAccess) << tool;
            EXPECT_EQ(r["result"], json::object());
        }
    }
    bool opened = false;
    for (auto& e : eventLog())
        opened |= e == json{{"type", "open_url"}, {"url", "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"}};
    EXPECT_TRUE(opened);

    db = dir / "chat.db";
    runSql(db, messagesSchema(false));
    Computer c(env({{"apps", {{{"pid", 50}, {"bundle_id", "com.apple.MobileSMS"}, {"terminated", true}}}}}));
    EXPECT_EQ(c.call("messages_status")["result"],
              (json{{"can_read", true}, {"full_disk_access", "granted"}, {"accessibility", "granted"},
                    {"messages_installed", true}, {"screen_locked", false}}));
    EXPECT_EQ(c.call("messages_bogus")["error"], "Unknown Messages action bogus.");
    EXPECT_EQ(c.call("messages_Status")["error"], "Unknown Messages action Status.");
    EXPECT_EQ(c.call("messages_thread", {{"chat_id", 5}})["error"],
              "No such conversation. Use messages_chats or messages_find for its chat_id.");
    EXPECT_EQ(c.call("messages_react", {{"message_id", "G1"}, {"reaction", "loved"}})["error"], "No message with that id.");
}

}  // namespace
