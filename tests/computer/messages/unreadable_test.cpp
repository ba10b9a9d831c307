// Databases that open but cannot be read: every tool names the cause, and
// status says it can't read; never an empty inbox reported as success.
#include "tests/computer/messages/fixture.hpp"

#include <functional>

using nlohmann::json;
using namespace zov::computer::test_support;

namespace {

const std::string kUnreadableAda = "iMessage;-;+15551234567";

class Unreadable : public MessagesHome {
protected:
    // A small history with the newer columns: one reply, one edit.
    void history(const fs::path& file, const std::string& first = "") {
        runSql(file, first + messagesSchema(true) +
                         "INSERT INTO handle VALUES (1, '+15551234567', 'iMessage');"
                         "INSERT INTO chat VALUES (1, 'iMessage;-;+15551234567', '+15551234567', NULL, 45, 'iMessage');"
                         "INSERT INTO chat_handle_join VALUES (1, 1);"
                         "INSERT INTO message (ROWID, guid, text, is_from_me, date, handle_id, is_read, "
                         "thread_originator_guid, date_edited) VALUES"
                         " (1, 'G1', 'Hello there', 0, " + at(kT0) + ", 1, 0, NULL, 0),"
                         " (2, 'G2', 'Hi back', 1, " + at(kT0 + 60) + ", 0, 0, 'r:0/G1', " + at(kT0 + 90) + ");"
                         "INSERT INTO chat_message_join VALUES (1, 1), (1, 2);");
    }
    // Every reading tool fails with exactly `cause` and an empty result.
    void everyToolFails(Computer& c, const std::string& cause) {
        for (auto [tool, params] : std::vector<std::pair<std::string, json>>{
                 {"messages_thread", {{"chat_id", kUnreadableAda}}},
                 {"messages_chats", nullptr},
                 {"messages_unread", nullptr},
                 {"messages_search", {{"query", "hello"}}},
                 {"messages_find", {{"query", "nobody at all"}}},
                 {"messages_incoming", {{"after", 1}}},
                 {"messages_react", {{"message_id", "G1"}, {"reaction", "liked"}}},
                 {"messages_mark_read", {{"chat_id", kUnreadableAda}}},
                 {"messages_send", {{"chat_id", kUnreadableAda}, {"text", "hi"}}}}) {
            json r = c.call(tool, params);
            EXPECT_EQ(r["ok"], false) << tool;
            EXPECT_EQ(r["error"], cause) << tool;
            EXPECT_EQ(r["result"], json::object()) << tool;
        }
    }
    json status(Computer& c, const std::string& cause) {
        json out = c.call("messages_status")["result"];
        EXPECT_EQ(out["can_read"], false);
        EXPECT_EQ(out["full_disk_access"], "granted");
        EXPECT_EQ(out["cause"], cause);
        return out;
    }
};

TEST_F(Unreadable, FilesThatOpenButDoNotReadNameTheirCause) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string cause;  // with PATH for the file's path
    };
    const std::vector<Case> cases = {
        {"not a database",
         [](const fs::path& f) {
             std::ofstream out(f);
             for (int i = 0; i < 40; ++i) out << "Shopping list: eggs, milk, cr\u00e8me fra\u00eeche \xF0\x9F\xA5\x9A\n";
         },
         "The file at PATH isn't a Messages database (file is not a database), so nothing could be read from it."},
        // SQLite opens these like any database; only their tables tell.
        {"zero bytes", [](const fs::path& f) { std::ofstream{f}; },
         "The file at PATH isn't a Messages database (no such table: message), so nothing could be read from it."},
        {"another program's database",
         [](const fs::path& f) {
             runSql(f, "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, subject TEXT, date INTEGER);"
                       "INSERT INTO message VALUES (1, 'Invoice \xF0\x9F\xA7\xBE', 1);");
         },
         "The file at PATH isn't a Messages database (no such table: chat), so nothing could be read from it."},
        // A copy kept in write-ahead-log mode, on storage where its side files
        // can't be made (here: names taken by folders, which stops root too).
        {"write-ahead-log copy",
         [this](const fs::path& f) {
             fs::path original = f.parent_path() / "original.db";
             history(original, "PRAGMA journal_mode=WAL;");
             fs::copy_file(original, f);
             fs::remove(original);
             fs::create_directory(f.string() + "-wal");
             fs::create_directory(f.string() + "-shm");
         },
         "Messages' database at PATH can't be read where it is (unable to open database file): a copy kept in "
         "write-ahead-log mode needs its -wal and -shm files beside it, or a folder where they can be made."},
        {"damaged",
         [this](const fs::path& f) {
             history(f);
             std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
             io.seekp(100);
             io << std::string(3996, '\xff');
         },
         "Messages' database at PATH is damaged (database disk image is malformed), so it can't be read."},
    };
    for (const auto& [name, make, cause] : cases) {
        SCOPED_TRACE(name);
        fs::path folder = dir / name;
        fs::create_directories(folder);
        db = folder / "chat.db";
        make(db);
        std::string expected = cause;
        expected.replace(expected.find("PATH"), 4, db.string());
        Computer c(env());
        status(c, expected);
        everyToolFails(c, expected);
    }
    // Not a case of missing Full Disk Access: the settings pane stays shut.
    for (auto& e : eventLog()) EXPECT_NE(e["type"], "open_url") << e;
}

// Another program holds the database locked while zov-computer first opens it
// (one busy time-out, 2 s): the tool says so, and once the lock is gone the
// answer is whole, the newer columns included.
TEST_F(Unreadable, ALockAtTheFirstOpenIsAnErrorAndCostsNothingAfterwards) {
    history(db);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    Computer c(env());
    json locked = c.call("messages_thread", {{"chat_id", kUnreadableAda}});
    EXPECT_EQ(locked["error"], "Messages' database at " + db.string() +
                                   " stayed locked by another program (database is locked), so nothing could be read. "
                                   "Try again in a moment.");
    EXPECT_EQ(locked["result"], json::object());
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    json page = c.call("messages_thread", {{"chat_id", kUnreadableAda}})["result"]["messages"];
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[1]["reply_to"], "G1");
    EXPECT_EQ(page[1]["edited_at"], iso(kT0 + 90));
    EXPECT_EQ(page[1]["delivered_at"], nullptr);
    json s = c.call("messages_status")["result"];
    EXPECT_EQ(s["can_read"], true);
    EXPECT_FALSE(s.contains("cause"));
}

}  // namespace
