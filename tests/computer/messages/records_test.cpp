// Rows into messages end to end: both time units, the skipped associated
// types, the byte scan's length forms and app balloons' captions.
#include "computer/messages/body.hpp"
#include "tests/computer/messages/fixture.hpp"

using nlohmann::json;
using namespace zov::computer::test_support;

namespace {

const std::string kRecordsGamesBundle = "com.apple.messages.MSMessageExtensionBalloonPlugin:0000:com.example.games";
const std::string kRecordsPollsBundle = "com.apple.messages.MSMessageExtensionBalloonPlugin:0000:com.example.polls";

std::string littleEndian(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// Text of about `bytes` bytes with accents, combining marks and emoji, ending in a letter.
std::string longText(std::size_t bytes) {
    std::string out;
    const std::string unit = "Cr\u00e8me na\u0308ive \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD and ";
    while (out.size() + unit.size() < bytes) out += unit;
    while (out.size() < bytes) out += 'x';
    return out;
}

class Records : public MessagesHome {};

TEST_F(Records, TimesSkippedTypesBodiesAndBalloons) {
    const std::string text300 = longText(300);
    const std::string text70k = longText(70000);
    runSql(db, messagesSchema(true) +
                   "INSERT INTO handle VALUES (1, '+15551234567', 'iMessage');"
                   "INSERT INTO chat VALUES (1, 'iMessage;-;+15551234567', '+15551234567', NULL, 45, 'iMessage');"
                   "INSERT INTO chat_handle_join VALUES (1, 1);"
                   "INSERT INTO message (ROWID, guid, text, date, handle_id, is_read, associated_message_type) VALUES"
                   " (1, 'S1', 'Counted in seconds', 700000000, 1, 1, 0),"
                   " (2, 'N1', 'Counted in nanoseconds', 700000000000000000, 1, 1, 0),"
                   " (3, 'E1', 'At the edge', 10000000000, 1, 1, 0),"
                   " (4, 'E2', 'Just past it', 10000000001, 1, 1, 0),"
                   " (5, 'A999', 'Kept', " + at(kT0 + 5) + ", 1, 1, 999),"
                   " (6, 'A1000', 'Dropped', " + at(kT0 + 6) + ", 1, 1, 1000),"
                   " (7, 'A1999', 'Dropped too', " + at(kT0 + 7) + ", 1, 1, 1999),"
                   " (8, 'B81', NULL, " + at(kT0 + 8) + ", 1, 1, 0),"
                   " (9, 'B82', NULL, " + at(kT0 + 9) + ", 1, 1, 0),"
                   " (10, 'BAD', '', " + at(kT0 + 10) + ", 1, 1, 0),"
                   " (11, 'CUT', NULL, " + at(kT0 + 11) + ", 1, 1, 0),"
                   " (12, 'GAME', 'Sent a game', " + at(kT0 + 12) + ", 1, 1, 0),"
                   " (13, 'POLL', 'Sent a poll', " + at(kT0 + 13) + ", 1, 1, 0),"
                   " (14, 'LINK', 'https://example.com/a', " + at(kT0 + 14) + ", 1, 1, 0);"
                   "INSERT INTO chat_message_join SELECT 1, ROWID FROM message;"
                   "UPDATE message SET balloon_bundle_id = '" + kRecordsGamesBundle + "' WHERE guid = 'GAME';"
                   "UPDATE message SET balloon_bundle_id = '" + kRecordsPollsBundle + "' WHERE guid = 'POLL';"
                   "UPDATE message SET balloon_bundle_id = 'com.apple.messages.URLBalloonProvider' WHERE guid = 'LINK';");
    const std::string marker("\x84\x01\x2b", 3);
    // The two long length forms: 16 bits after 0x81, 32 bits after 0x82.
    runSqlWithBlob(db, "UPDATE message SET attributedBody = ? WHERE guid = 'B81'", typedstream(text300));
    runSqlWithBlob(db, "UPDATE message SET attributedBody = ? WHERE guid = 'B82'",
                   std::string("\x04\x0b", 2) + "streamtyped" + marker + "\x82" + littleEndian(text70k.size(), 4) +
                       text70k + "\x86");
    // A candidate that is not UTF-8 is passed over for the next one.
    runSqlWithBlob(db, "UPDATE message SET attributedBody = ? WHERE guid = 'BAD'",
                   marker + "\x02\xC3\x28" + marker + "\x0aSecond try\x86");
    // A 16-bit length with one byte left: the scan ends with nothing.
    runSqlWithBlob(db, "UPDATE message SET attributedBody = ? WHERE guid = 'CUT'", "x" + marker + "\x81\x05");
    // A summary of no-break spaces falls back to caption ": " subcaption.
    json game = {"$null",
                 {{"keys", {2, 3, 4}}, {"values", {5, 6, 7}}, {"class", 11}},
                 "an", "ldtext", "userInfo",
                 "Game Pigeon", "\u00a0 \u00a0",
                 {{"keys", {8, 9}}, {"values", {10, 12}}, {"class", 11}},
                 "caption", "subcaption", "Tic Tac Toe",
                 {{"classname", "NSDictionary"}},
                 " Your move\u00a0"};
    runSqlWithBlob(db, "UPDATE message SET payload_data = ? WHERE guid = 'GAME'", keyedArchive(game));
    json poll = {"$null",
                 {{"keys", {2, 3}}, {"values", {4, 5}}, {"class", 8}},
                 "an", "userInfo", "Polls",
                 {{"keys", {6}}, {"values", {7}}, {"class", 8}},
                 "subcaption", "Pick a time",
                 {{"classname", "NSDictionary"}}};
    runSqlWithBlob(db, "UPDATE message SET payload_data = ? WHERE guid = 'POLL'", keyedArchive(poll));

    Computer c(env());
    json page = c.call("messages_thread", {{"chat_id", "iMessage;-;+15551234567"}, {"limit", 300}})["result"]["messages"];
    std::map<std::string, json> byId;
    std::vector<std::string> order;
    for (auto& m : page) {
        order.push_back(m["id"]);
        byId[m["id"]] = m;
    }
    // Ordered by time, whichever unit each date is stored in: E2 is 10 s
    // after 2001, S1 and N1 the same instant, E1 (seconds) in 2317.
    EXPECT_EQ(order, (std::vector<std::string>{"E2", "S1", "N1", "A999", "B81", "B82", "BAD", "CUT", "GAME", "POLL",
                                               "LINK", "E1"}));
    struct Expect {
        std::string id;
        json text;
        json at;
        json app;
    };
    for (const auto& [id, text, at, app] : std::vector<Expect>{
             {"S1", "Counted in seconds", "2023-03-08T20:26:40Z", nullptr},
             {"N1", "Counted in nanoseconds", "2023-03-08T20:26:40Z", nullptr},
             {"E1", "At the edge", "2317-11-21T17:46:40Z", nullptr},
             {"E2", "Just past it", "2001-01-01T00:00:10Z", nullptr},
             {"A999", "Kept", iso(kT0 + 5), nullptr},
             {"B81", text300, iso(kT0 + 8), nullptr},
             {"B82", text70k, iso(kT0 + 9), nullptr},
             {"BAD", "Second try", iso(kT0 + 10), nullptr},
             {"CUT", nullptr, iso(kT0 + 11), nullptr},
             {"GAME", "Tic Tac Toe: Your move", iso(kT0 + 12), "Game Pigeon"},
             {"POLL", "Pick a time", iso(kT0 + 13), "Polls"},
             {"LINK", "https://example.com/a", iso(kT0 + 14), nullptr}}) {
        SCOPED_TRACE(id);
        const json& m = byId[id];
        EXPECT_EQ(m["text"], text);
        EXPECT_EQ(m["at"], at);
        EXPECT_EQ(m.value("app", json()), app);
    }
    // The skipped rows are not searchable either.
    EXPECT_EQ(c.call("messages_search", {{"query", "dropped"}})["result"]["count"], 0);
    EXPECT_EQ(c.call("messages_search", {{"query", "your move"}})["result"]["matches"][0]["id"], "GAME");
}

// Payloads no parser is handed whole (nested past the stack, a list inside
// itself, shared objects that multiply when copied): refused before parsing,
// and the row reads as for any payload that does not decode, now and later.
TEST_F(Records, HostileBalloonPayloadsAreRefusedAndTheirRowsStillRead) {
    json poll = {"$null", {{"keys", {2}}, {"values", {3}}, {"class", 4}}, "an", "Polls", {{"classname", "NSDictionary"}}};
    std::vector<std::vector<std::uint32_t>> deep(100000), shared(64);
    for (std::uint32_t i = 0; i + 1 < deep.size(); ++i) deep[i] = {i + 1};
    for (std::uint32_t i = 0; i + 1 < shared.size(); ++i) shared[i] = {i + 1, i + 1};
    std::string deepXml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 400000; ++i) deepXml += "<array>";
    for (int i = 0; i < 400000; ++i) deepXml += "</array>";
    deepXml += "</plist>";
    // The archive's own three levels (list, objects, root) come before the padding.
    const std::size_t atBound = zov::computer::ChatBalloon::maxNesting - 3;
    struct Case {
        std::string id;
        std::string payload;
        json app;
    };
    const std::vector<Case> cases = {{"DEEP", binaryPlistOfArrays(deep), nullptr},
                                     {"SHARED", binaryPlistOfArrays(shared), nullptr},
                                     {"ITSELF", binaryPlistOfArrays({{0}}), nullptr},
                                     {"DEEPXML", deepXml, nullptr},
                                     {"ATBOUND", keyedArchive(poll, atBound), "Polls"},
                                     {"PASTBOUND", keyedArchive(poll, atBound + 1), nullptr}};
    ASSERT_GT(cases[0].payload.size(), 850000u);
    std::string rows;
    for (std::size_t i = 0; i < cases.size(); ++i)
        rows += std::string(rows.empty() ? "" : ",") + "(" + std::to_string(i + 1) + ", '" + cases[i].id + "', 'Sent as " +
                cases[i].id + "', " + at(kT0 + static_cast<std::int64_t>(i)) + ", 1, '" + kRecordsPollsBundle + "')";
    runSql(db, messagesSchema(true) +
                   "INSERT INTO handle VALUES (1, '+15551234567', 'iMessage');"
                   "INSERT INTO chat VALUES (1, 'iMessage;-;+15551234567', '+15551234567', NULL, 45, 'iMessage');"
                   "INSERT INTO message (ROWID, guid, text, date, handle_id, balloon_bundle_id) VALUES " + rows + ";"
                   "INSERT INTO chat_message_join SELECT 1, ROWID FROM message;");
    for (const auto& [id, payload, app] : cases)
        runSqlWithBlob(db, "UPDATE message SET payload_data = ? WHERE guid = '" + id + "'", payload);

    Computer c(env());
    for (int round = 0; round < 2; ++round) {
        json page = c.call("messages_thread", {{"chat_id", "iMessage;-;+15551234567"}});
        ASSERT_EQ(page["ok"], true) << page;
        ASSERT_EQ(page["result"]["messages"].size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const json& m = page["result"]["messages"][i];
            EXPECT_EQ(m["id"], cases[i].id);
            EXPECT_EQ(m["text"], "Sent as " + cases[i].id);
            EXPECT_EQ(m.value("app", json()), cases[i].app) << cases[i].id;
        }
    }
}

}  // namespace

// A conversation's last message when more than a thousand newer rows of
// other conversations stand before it, and when its newest is not its
// latest row: by date, whatever the row order.
TEST_F(Records, LastMessageOfAConversationBehindManyNewerRows) {
    std::string sql = messagesSchema(true) +
                      "CREATE INDEX cmj_chat ON chat_message_join(chat_id, message_id);"
                      "CREATE INDEX cmj_message ON chat_message_join(message_id);"
                      "CREATE INDEX message_date ON message(date);"
                      "INSERT INTO handle VALUES (1, '+15551234567', 'iMessage'), (2, '+15557654321', 'iMessage');"
                      "INSERT INTO chat VALUES (1, 'iMessage;-;+15551234567', '+15551234567', NULL, 45, 'iMessage'),"
                      " (2, 'iMessage;-;+15557654321', '+15557654321', NULL, 45, 'iMessage');"
                      "INSERT INTO chat_handle_join VALUES (1, 1), (2, 2);"
                      // The busy conversation's newest message is its first row.
                      "INSERT INTO message (ROWID, guid, text, date, handle_id, is_read) VALUES"
                      " (1, 'BUSY-NEWEST', 'newest of all', " + at(kT0 + 5000) + ", 2, 1),"
                      // The quiet one: its latest row was sent before its newest message.
                      " (2, 'QUIET-OLD', 'long ago', " + at(kT0 - 9000) + ", 1, 1),"
                      " (3, 'QUIET-NEWEST', 'a while ago', " + at(kT0 - 8000) + ", 1, 1),"
                      " (4, 'QUIET-SYNCED', 'synced late', " + at(kT0 - 8500) + ", 1, 1);"
                      "BEGIN;";
    for (int i = 0; i < 1200; ++i)
        sql += "INSERT INTO message (ROWID, guid, text, date, handle_id, is_read) VALUES (" + std::to_string(10 + i) +
               ", 'BUSY" + std::to_string(i) + "', 'ok', " + at(kT0 + i) + ", 2, 1);";
    sql += "COMMIT; INSERT INTO chat_message_join SELECT CASE WHEN guid LIKE 'QUIET%' THEN 1 ELSE 2 END, ROWID FROM "
           "message;";
    runSql(db, sql);
    Computer c(env());
    json chats = c.call("messages_chats", {{"limit", 10}})["result"]["chats"];
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(chats[0]["last_message"]["id"], "BUSY-NEWEST");
    EXPECT_EQ(chats[1]["last_message"]["id"], "QUIET-NEWEST");
}
