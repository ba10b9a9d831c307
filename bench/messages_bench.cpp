// Messages reading at the sizes a long-used account reaches: search over
// 50,000 rows against one counting LIKE query over the same rows, the chat list
// over 2,000 chats, an address-book reload of 5,000 cards, and the body byte
// scan against memchr.
#include "computer/messages/body.hpp"
#include "computer/messages/messages.hpp"
#include "tests/computer/messages/schema.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using namespace zov::computer;

namespace {

constexpr int kMessages = 50000;
constexpr int kChats = 2000;
constexpr int kCards = 5000;

void exec(sqlite3* db, const std::string& sql) { test_support::execOrThrow(db, sql); }

// One folder per run: the Messages database (with the indexes the real one
// has) and an address book, named through the environment before first use.
struct Account {
    fs::path dir;
    std::string dbPath;
    Account() {
        dir = fs::temp_directory_path() / ("zov-messages-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir / "AddressBook");
        dbPath = (dir / "chat.db").string();
        sqlite3* db = nullptr;
        sqlite3_open(dbPath.c_str(), &db);
        exec(db, test_support::messagesSchema(true));
        exec(db,
             "CREATE INDEX chat_message_join_idx_chat_id ON chat_message_join(chat_id, message_id);"
             "CREATE INDEX chat_message_join_idx_message_id ON chat_message_join(message_id);"
             "CREATE INDEX chat_handle_join_idx_chat_id ON chat_handle_join(chat_id);"
             "CREATE INDEX message_idx_date ON message(date);");
        exec(db, "BEGIN");
        std::mt19937 rng(7);
        const char* words[] = {"lunch", "train", "meeting", "later", "photo", "tomorrow", "call", "thanks", "dinner", "ok"};
        sqlite3_stmt* m = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO message (guid, text, attributedBody, is_from_me, date, service, handle_id) "
                           "VALUES (?, ?, ?, ?, ?, 'iMessage', ?)",
                           -1, &m, nullptr);
        for (int c = 1; c <= kChats; ++c) {
            exec(db, "INSERT INTO handle VALUES (" + std::to_string(c) + ", '+4477009" + std::to_string(10000 + c) +
                         "', 'iMessage');"
                         "INSERT INTO chat VALUES (" + std::to_string(c) + ", 'iMessage;-;+4477009" +
                         std::to_string(10000 + c) + "', '+4477009" + std::to_string(10000 + c) + "', NULL, 45, 'iMessage');"
                         "INSERT INTO chat_handle_join VALUES (" + std::to_string(c) + ", " + std::to_string(c) + ");");
        }
        for (int i = 1; i <= kMessages; ++i) {
            std::string text;
            for (int w = 0; w < 8; ++w) text += std::string(words[rng() % 10]) + " ";
            std::string guid = "G" + std::to_string(i);
            std::int64_t date = (700000000LL + i * 60LL) * 1000000000LL;
            sqlite3_bind_text(m, 1, guid.c_str(), -1, SQLITE_TRANSIENT);
            // Every fourth body is archived only, the way newer systems store it.
            if (i % 4 == 0) {
                std::string body = test_support::typedstream(text);
                sqlite3_bind_null(m, 2);
                sqlite3_bind_blob(m, 3, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_text(m, 2, text.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_null(m, 3);
            }
            sqlite3_bind_int(m, 4, i % 3 == 0);
            sqlite3_bind_int64(m, 5, date);
            sqlite3_bind_int(m, 6, 1 + i % kChats);
            sqlite3_step(m);
            sqlite3_reset(m);
            exec(db, "INSERT INTO chat_message_join VALUES (" + std::to_string(1 + i % kChats) + ", " +
                         std::to_string(i) + ")");
        }
        sqlite3_finalize(m);
        exec(db, "COMMIT");
        sqlite3_close(db);

        sqlite3* book = nullptr;
        sqlite3_open((dir / "AddressBook/AddressBook-v22.abcddb").c_str(), &book);
        exec(book, test_support::kAddressBookSchema);
        exec(book, "BEGIN");
        for (int p = 1; p <= kCards; ++p)
            exec(book, "INSERT INTO ZABCDRECORD VALUES (" + std::to_string(p) + ", 'First" + std::to_string(p) +
                           "', 'Last', NULL, NULL); INSERT INTO ZABCDPHONENUMBER VALUES (" + std::to_string(p) +
                           ", '+44 7700 9" + std::to_string(10000 + p) + "'); INSERT INTO ZABCDEMAILADDRESS VALUES (" +
                           std::to_string(p) + ", 'person" + std::to_string(p) + "@example.com');");
        exec(book, "COMMIT");
        sqlite3_close(book);

        ::setenv("ZOV_MESSAGES_DB", dbPath.c_str(), 1);
        ::setenv("ZOV_ADDRESSBOOK_DIR", (dir / "AddressBook").c_str(), 1);
    }
    ~Account() { fs::remove_all(dir); }
};

Account& account() {
    static Account a;
    return a;
}

// Search walks at most `scan` rows, newest first; a word no row holds makes
// it walk them all.
void BM_Search(benchmark::State& state) {
    account();
    ComputerParams params(nlohmann::json{{"query", "absent word"}, {"scan", state.range(0)}});
    Messages::search(params);  // opens the shared connection outside the timing
    for (auto _ : state) benchmark::DoNotOptimize(Messages::search(params));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Search)->Arg(12500)->Arg(25000)->Arg(kMessages)->Unit(benchmark::kMillisecond);

// The reference: one counting LIKE query over the same rows.
void BM_CountingLike(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(account().dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT count(*) FROM (SELECT text FROM message ORDER BY date DESC LIMIT ?) "
                       "WHERE text LIKE '%absent word%'",
                       -1, &s, nullptr);
    for (auto _ : state) {
        sqlite3_bind_int64(s, 1, state.range(0));
        while (sqlite3_step(s) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int(s, 0));
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CountingLike)->Arg(12500)->Arg(25000)->Arg(kMessages)->Unit(benchmark::kMillisecond);

// The chat list with a query walks every chat (up to 2,000), naming each.
void BM_ListChats(benchmark::State& state) {
    account();
    ComputerParams params(nlohmann::json{{"query", "nobody here"}});
    for (auto _ : state) benchmark::DoNotOptimize(Messages::listChats(params));
    state.SetItemsProcessed(state.iterations() * kChats);
}
BENCHMARK(BM_ListChats)->Unit(benchmark::kMillisecond);

// Each lookup after the clock passes 300 s reloads the whole address book.
void BM_ContactsReload(benchmark::State& state) {
    account();
    auto t = std::chrono::steady_clock::now();
    auto& contacts = MessagesContacts::shared();
    contacts.setClock([&] { return t; });
    for (auto _ : state) {
        t += std::chrono::seconds(301);
        benchmark::DoNotOptimize(contacts.name(std::string("+447700910042")));
    }
    state.SetItemsProcessed(state.iterations() * kCards);
}
BENCHMARK(BM_ContactsReload)->Unit(benchmark::kMillisecond);

// The byte scan over a body whose text record sits at the very end, against
// memchr finding the same last byte.
std::string noiseWithTextAtEnd(std::size_t bytes) {
    std::string data(bytes, '\0');
    std::mt19937 rng(3);
    for (auto& c : data) c = static_cast<char>(rng() % 0x80);
    std::string tail = std::string("\x84\x01\x2b\x05", 4) + "hello";
    data.replace(data.size() - tail.size(), tail.size(), tail);
    return data;
}

void BM_ByteScan(benchmark::State& state) {
    std::string data = noiseWithTextAtEnd(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(TypedStream::scanDecode(data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ByteScan)->Arg(1 << 16)->Arg(1 << 20)->Arg(4 << 20);

void BM_Memchr(benchmark::State& state) {
    std::string data = noiseWithTextAtEnd(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(std::memchr(data.data(), 0x84, data.size()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Memchr)->Arg(1 << 16)->Arg(1 << 20)->Arg(4 << 20);

}  // namespace
