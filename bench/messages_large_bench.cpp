// Every Messages reading tool, and a send up to the script, against the
// database of a long-time user: 20,000 one-to-one conversations with phone
// handles, 200,000 messages and an address book of 2,000 people, in a German
// locale. Each benchmark is one tool call as the host makes it; the target is
// well under a second each.
#include "computer/messages/messages.hpp"
#include "tests/computer/messages/schema.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using namespace zov::computer;
using nlohmann::json;

namespace {

constexpr int kChats = 20000;
constexpr int kMessages = 200000;
constexpr int kPeople = 2000;

void exec(sqlite3* db, const std::string& sql) { test_support::execOrThrow(db, sql); }

// Mobile numbers as stored (international) and as the address book writes
// them (national, with spaces).
std::string stored(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "+49151%08d", 10000000 + i * 37);
    return buf;
}
std::string written(int i) {
    char buf[32];
    int n = 10000000 + i * 37;
    std::snprintf(buf, sizeof buf, "0151 %04d %04d", n / 10000, n % 10000);
    return buf;
}

struct LargeAccount {
    fs::path dir;
    LargeAccount() {
        ::setenv("LC_ALL", "de_DE.UTF-8", 1);
        dir = fs::temp_directory_path() / ("zov-messages-large-" + std::to_string(::getpid()));
        fs::create_directories(dir / "AddressBook");
        std::string path = (dir / "chat.db").string();
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        exec(db, test_support::messagesSchema(true));
        exec(db,
             "CREATE INDEX chat_message_join_idx_chat_id ON chat_message_join(chat_id, message_id);"
             "CREATE INDEX chat_message_join_idx_message_id ON chat_message_join(message_id);"
             "CREATE INDEX chat_handle_join_idx_chat_id ON chat_handle_join(chat_id);"
             "CREATE INDEX message_idx_date ON message(date);"
             "CREATE UNIQUE INDEX message_idx_guid ON message(guid);"
             "CREATE UNIQUE INDEX chat_idx_guid ON chat(guid);");
        exec(db, "BEGIN");
        sqlite3_stmt *h = nullptr, *c = nullptr, *chj = nullptr, *m = nullptr, *cmj = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO handle VALUES (?, ?, 'iMessage')", -1, &h, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO chat VALUES (?, ?, ?, NULL, 45, 'iMessage')", -1, &c, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO chat_handle_join VALUES (?, ?)", -1, &chj, nullptr);
        for (int i = 1; i <= kChats; ++i) {
            std::string id = stored(i), guid = "iMessage;-;" + id;
            sqlite3_bind_int(h, 1, i);
            sqlite3_bind_text(h, 2, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(h);
            sqlite3_reset(h);
            sqlite3_bind_int(c, 1, i);
            sqlite3_bind_text(c, 2, guid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(c, 3, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(c);
            sqlite3_reset(c);
            sqlite3_bind_int(chj, 1, i);
            sqlite3_bind_int(chj, 2, i);
            sqlite3_step(chj);
            sqlite3_reset(chj);
        }
        sqlite3_prepare_v2(db,
                           "INSERT INTO message (ROWID, guid, text, is_from_me, date, service, handle_id, is_read) "
                           "VALUES (?, ?, ?, ?, ?, 'iMessage', ?, ?)",
                           -1, &m, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO chat_message_join VALUES (?, ?)", -1, &cmj, nullptr);
        const char* words[] = {"lunch", "train", "meeting", "later", "photo", "tomorrow", "call", "thanks", "dinner", "ok"};
        for (int i = 1; i <= kMessages; ++i) {
            int chat = 1 + (i * 7919) % kChats;
            std::string guid = "G" + std::to_string(i);
            std::string text = std::string(words[i % 10]) + " " + words[(i / 10) % 10] + " " + std::to_string(i);
            sqlite3_bind_int(m, 1, i);
            sqlite3_bind_text(m, 2, guid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(m, 3, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(m, 4, i % 3 == 0);
            sqlite3_bind_int64(m, 5, (600000000LL + i * 97LL) * 1000000000LL);
            sqlite3_bind_int(m, 6, i % 3 == 0 ? 0 : chat);
            sqlite3_bind_int(m, 7, i % 50 != 0);
            sqlite3_step(m);
            sqlite3_reset(m);
            sqlite3_bind_int(cmj, 1, chat);
            sqlite3_bind_int(cmj, 2, i);
            sqlite3_step(cmj);
            sqlite3_reset(cmj);
        }
        for (auto* s : {h, c, chj, m, cmj}) sqlite3_finalize(s);
        exec(db, "COMMIT");
        sqlite3_close(db);

        const char* surnames[] = {"Weber", "Schmidt", "Fischer", "Meyer", "Wagner", "Becker", "Schulz", "Hoffmann"};
        sqlite3* book = nullptr;
        sqlite3_open((dir / "AddressBook/AddressBook-v22.abcddb").c_str(), &book);
        exec(book, test_support::kAddressBookSchema);
        exec(book, "BEGIN");
        for (int p = 1; p <= kPeople; ++p) {
            char first[16];
            std::snprintf(first, sizeof first, "P%04d", p);
            // Each person has the number of one conversation, written nationally.
            exec(book, "INSERT INTO ZABCDRECORD VALUES (" + std::to_string(p) + ", '" + first + "', '" +
                           surnames[p % 8] + "', NULL, NULL); INSERT INTO ZABCDPHONENUMBER VALUES (" +
                           std::to_string(p) + ", '" + written(p * 9) + "'); INSERT INTO ZABCDEMAILADDRESS VALUES (" +
                           std::to_string(p) + ", '" + first + "@example.de');");
        }
        exec(book, "COMMIT");
        sqlite3_close(book);
        ::setenv("ZOV_MESSAGES_DB", path.c_str(), 1);
        ::setenv("ZOV_ADDRESSBOOK_DIR", (dir / "AddressBook").c_str(), 1);
        // The shared connection and the address book are opened outside the timings.
        Messages::run("unread", std::nullopt);
        MessagesContacts::shared().name(std::string("+4915100000000"));
    }
    ~LargeAccount() { fs::remove_all(dir); }
};

LargeAccount& account() {
    static LargeAccount a;
    return a;
}

void tool(benchmark::State& state, const std::string& name, const json& params) {
    account();
    ComputerParams p(params);
    for (auto _ : state) {
        ComputerOutcome out = Messages::run(name, p);
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK_CAPTURE(tool, chats, "chats", json::object())->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(tool, chats_query, "chats", json{{"query", "Weber"}})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(tool, chats_number, "chats", json{{"query", written(4500)}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(tool, unread, "unread", json::object())->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(tool, thread_chat_id, "thread", json{{"chat_id", "iMessage;-;" + stored(4500)}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(tool, thread_handle, "thread", json{{"handle", written(4500)}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(tool, search, "search", json{{"query", "absent words"}})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(tool, find_name, "find", json{{"query", "Weber"}})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(tool, find_first, "find", json{{"query", "P0001"}})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(tool, find_number, "find", json{{"query", written(4500)}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(tool, incoming, "incoming", json{{"after", kMessages - 300}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
// No desktop grants accessibility here: a reaction finds its message, its
// possible senders and the conversations sharing its name, then stops at the
// trust check.
BENCHMARK_CAPTURE(tool, react, "react", json{{"message_id", "G199999"}, {"reaction", "liked"}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
// No application answers scripts here: the send resolves its conversation and
// stops at the script, which is the part this database makes slow.
BENCHMARK_CAPTURE(tool, send, "send", json{{"to", written(4500)}, {"text", "Hallo"}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
