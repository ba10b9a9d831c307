// Acting on one message of a long conversation: 200,000 messages with one
// person over about two years, with an "ok" from them at the same clock time
// every day and the user's "On my way" right after it, in a German locale.
// No desktop grants accessibility here: each action reads its message, the
// messages reading the same at that clock time and, where there are some,
// the messages around each, then stops at the trust check.
#include "computer/messages/messages.hpp"
#include "tests/computer/messages/schema.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace zov::computer;
using nlohmann::json;

namespace {

constexpr int kMessages = 200000;

struct LongConversation {
    fs::path dir;
    LongConversation() {
        ::setenv("LC_ALL", "de_DE.UTF-8", 1);
        ::setenv("TZ", "Europe/Berlin", 1);
        dir = fs::temp_directory_path() / ("zov-messages-conversation-" + std::to_string(::getpid()));
        fs::create_directories(dir / "AddressBook");
        std::string path = (dir / "chat.db").string();
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        test_support::execOrThrow(db, test_support::messagesSchema(true));
        test_support::execOrThrow(
            db,
            "CREATE INDEX chat_message_join_idx_chat_id ON chat_message_join(chat_id, message_id);"
            "CREATE INDEX chat_message_join_idx_message_id ON chat_message_join(message_id);"
            "CREATE INDEX message_idx_date ON message(date);"
            "CREATE UNIQUE INDEX message_idx_guid ON message(guid);"
            "INSERT INTO handle VALUES (1, '+4915112345678', 'iMessage');"
            "INSERT INTO chat VALUES (1, 'iMessage;-;+4915112345678', '+4915112345678', NULL, 45, 'iMessage');"
            "INSERT INTO chat_handle_join VALUES (1, 1);"
            "BEGIN");
        sqlite3_stmt *m = nullptr, *cmj = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO message (ROWID, guid, text, is_from_me, date, service, handle_id, is_read) "
                           "VALUES (?, ?, ?, ?, ?, 'iMessage', ?, 1)",
                           -1, &m, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO chat_message_join VALUES (1, ?)", -1, &cmj, nullptr);
        const char* words[] = {"lunch", "train", "meeting", "later", "photo", "tomorrow", "call", "thanks", "dinner", "fine"};
        // 2022-01-01 00:00 UTC in seconds since 2001; about 280 messages a day.
        const long long start = 662688000LL;
        for (int i = 1; i <= kMessages; ++i) {
            const long long day = (i - 1) / 280, slot = (i - 1) % 280;
            std::string text = std::string(words[i % 10]) + " " + words[(i / 10) % 10] + " " + std::to_string(i);
            long long at = start + day * 86400 + 7 * 3600 + slot * 180 + i % 60;
            bool mine = i % 3 == 0;
            // Each day's "ok" at 13:05 (12:05 UTC in winter) and the answer.
            if (slot == 100) text = "ok", mine = false, at = start + day * 86400 + 12 * 3600 + 5 * 60 + 10;
            if (slot == 101) text = "On my way", mine = true, at = start + day * 86400 + 12 * 3600 + 5 * 60 + 30;
            std::string guid = "G" + std::to_string(i);
            sqlite3_bind_int(m, 1, i);
            sqlite3_bind_text(m, 2, guid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(m, 3, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(m, 4, mine);
            sqlite3_bind_int64(m, 5, at * 1000000000LL);
            sqlite3_bind_int(m, 6, mine ? 0 : 1);
            sqlite3_step(m);
            sqlite3_reset(m);
            sqlite3_bind_int(cmj, 1, i);
            sqlite3_step(cmj);
            sqlite3_reset(cmj);
        }
        sqlite3_finalize(m);
        sqlite3_finalize(cmj);
        test_support::execOrThrow(db, "COMMIT");
        sqlite3_close(db);
        sqlite3* book = nullptr;
        sqlite3_open((dir / "AddressBook/AddressBook-v22.abcddb").c_str(), &book);
        test_support::execOrThrow(book, std::string(test_support::kAddressBookSchema) +
                                            "INSERT INTO ZABCDRECORD VALUES (1, 'Ada', 'Lovelace', NULL, NULL);"
                                            "INSERT INTO ZABCDPHONENUMBER VALUES (1, '0151 12345678');");
        sqlite3_close(book);
        ::setenv("ZOV_MESSAGES_DB", path.c_str(), 1);
        ::setenv("ZOV_ADDRESSBOOK_DIR", (dir / "AddressBook").c_str(), 1);
        Messages::run("unread", std::nullopt);
        MessagesContacts::shared().name(std::string("+4915112345678"));
    }
    ~LongConversation() { fs::remove_all(dir); }
};

void tool(benchmark::State& state, const std::string& name, const json& params) {
    static LongConversation conversation;
    ComputerParams p(params);
    for (auto _ : state) {
        ComputerOutcome out = Messages::run(name, p);
        benchmark::DoNotOptimize(out);
    }
}

// 199,999: a message of its own words; 199,741 and 199,742: the newest "ok"
// and "On my way", each with about 350 others at the same clock time.
BENCHMARK_CAPTURE(tool, react_unique, "react", json{{"message_id", "G199999"}, {"reaction", "liked"}})
    ->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(tool, react_ok, "react", json{{"message_id", "G199741"}, {"reaction", "liked"}})
    ->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(tool, edit_unique, "edit", json{{"message_id", "G199998"}, {"text", "later"}})
    ->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(tool, edit_on_my_way, "edit", json{{"message_id", "G199742"}, {"text", "later"}})
    ->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
