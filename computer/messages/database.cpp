#include "computer/messages/database.hpp"

#include "platform/base/util.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <mutex>

namespace zov::computer {

namespace Messages {
void wireAX();  // act.cpp
}

MessagesError MessagesError::noAccess() {
    return {Kind::noAccess,
            "Zov can't read Messages yet. Ask the user to turn on Zov in System Settings \u203a Privacy & Security "
            "\u203a Full Disk Access (messages_status opens it), then try again."};
}

void MessagesLog::write(const std::string& line) {
    std::string out = "[messages] " + line + "\n";
    ssize_t ignored = ::write(2, out.data(), out.size());
    (void)ignored;
}

std::optional<std::string> SQLValue::text() const {
    auto* p = sqlite3_column_text(stmt, column);
    if (!p) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

bool SQLValue::isNull() const { return sqlite3_column_type(stmt, column) == SQLITE_NULL; }

std::int64_t SQLValue::int_() const { return sqlite3_column_int64(stmt, column); }

std::optional<std::string> SQLValue::data() const {
    const void* p = sqlite3_column_blob(stmt, column);
    int n = sqlite3_column_bytes(stmt, column);
    if (!p || n <= 0) return std::nullopt;
    return std::string(static_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::shared_ptr<SQLiteFile> SQLiteFile::open(const std::string& path) {
    std::shared_ptr<SQLiteFile> file(new SQLiteFile(path));
    if (path.empty() || ::access(path.c_str(), R_OK) != 0) return nullptr;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        if (db) sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 2000);
    file->db_ = db;
    return file;
}

SQLiteFile::~SQLiteFile() {
    if (db_) sqlite3_close(db_);
}

namespace {
MessagesError notMessagesDatabase(const std::string& path, const std::string& detail) {
    return MessagesError::bad("The file at " + path + " isn't a Messages database (" + detail +
                              "), so nothing could be read from it.");
}
}  // namespace

MessagesError SQLiteFile::unreadable(int code, const std::string& detail) const {
    const std::string at = "Messages' database at " + path_;
    switch (code & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return MessagesError::bad(at + " stayed locked by another program (" + detail +
                                      "), so nothing could be read. Try again in a moment.");
        case SQLITE_NOTADB:
            return notMessagesDatabase(path_, detail);
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
            return MessagesError::bad(at + " can't be read where it is (" + detail +
                                      "): a copy kept in write-ahead-log mode needs its -wal and -shm files beside "
                                      "it, or a folder where they can be made.");
        case SQLITE_CORRUPT:
            return MessagesError::bad(at + " is damaged (" + detail + "), so it can't be read.");
        case SQLITE_NOMEM:
            return MessagesError::bad("Zov ran out of memory reading Messages' database (" + detail +
                                      "). Try again in a moment.");
        default:
            return MessagesError::bad(at + " couldn't be read (" + detail + ").");
    }
}

bool SQLiteFile::query(const std::string& sql, const std::vector<SQLBind>& binds,
                       const std::function<void(const SQLRow&)>& row) {
    return run(
        sql, binds,
        [&](const SQLRow& r) {
            row(r);
            return true;
        },
        false);
}

bool SQLiteFile::queryWhile(const std::string& sql, const std::vector<SQLBind>& binds,
                            const std::function<bool(const SQLRow&)>& row) {
    return run(sql, binds, row, false);
}

void SQLiteFile::check(const std::string& sql) {
    run(sql, {}, [](const SQLRow&) { return true; }, true);
}

bool SQLiteFile::run(const std::string& sql, const std::vector<SQLBind>& binds,
                     const std::function<bool(const SQLRow&)>& row, bool strict) {
    sqlite3_stmt* stmt = nullptr;
    int rc = SQLITE_OK;
    std::string message;
    {
        // The message must be the one of this prepare, not of another thread's
        // call on the shared connection.
        sqlite3_mutex* mutex = sqlite3_db_mutex(db_);
        sqlite3_mutex_enter(mutex);
        rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
        if (rc != SQLITE_OK || !stmt) message = sqlite3_errmsg(db_);
        sqlite3_mutex_leave(mutex);
    }
    if (rc != SQLITE_OK || !stmt) {
        if (stmt) sqlite3_finalize(stmt);
        MessagesLog::write("prepare failed: " + message + " in " + sql.substr(0, 120));
        // An error of the statement itself (a column or table this database
        // version lacks) is an empty result; anything else means the database
        // could not be read, which an empty answer would hide.
        bool ownError = rc == SQLITE_OK || (rc & 0xff) == SQLITE_ERROR;
        if (ownError && !strict) return false;
        throw unreadable(rc, message);
    }
    for (std::size_t i = 0; i < binds.size(); ++i) {
        int at = static_cast<int>(i) + 1;
        if (auto* s = std::get_if<std::string>(&binds[i]))
            sqlite3_bind_text(stmt, at, s->c_str(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        else if (auto* n = std::get_if<std::int64_t>(&binds[i]))
            sqlite3_bind_int64(stmt, at, *n);
        else
            sqlite3_bind_null(stmt, at);
    }
    SQLRow columnAt = [stmt](int column) { return SQLValue{stmt, column}; };
    try {
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
            if (!row(columnAt)) {
                rc = SQLITE_DONE;
                break;
            }
    } catch (...) {
        sqlite3_finalize(stmt);
        throw;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
        std::string why = rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? "it stayed busy" : sqlite3_errstr(rc);
        MessagesLog::write("step failed: " + why + " in " + sql.substr(0, 120));
        throw MessagesError::bad("Messages' database stopped answering part-way through a read (" + why +
                                 "), so nothing is reported rather than a partial answer. Try again in a moment.");
    }
    return true;
}

std::optional<std::int64_t> SQLiteFile::scalar(const std::string& sql, const std::vector<SQLBind>& binds) {
    std::optional<std::int64_t> out;
    query(sql, binds, [&](const SQLRow& r) { out = r(0).int_(); });
    return out;
}

std::optional<std::set<std::string>> SQLiteFile::columns(const std::string& table) {
    std::set<std::string> out;
    bool read = query("PRAGMA table_info(" + table + ")", [&](const SQLRow& r) {
        if (auto t = r(1).text()) out.insert(*t);
    });
    if (!read) return std::nullopt;
    return out;
}

namespace {
std::mutex lock;
std::shared_ptr<SQLiteFile> connection;
std::set<std::string> messageColumns;
bool columnsRead = false;
}  // namespace

const std::string& Messages::chatDBPath() {
    static const std::string path = [] {
        if (auto v = envString("ZOV_MESSAGES_DB")) return *v;
        return (homeDirectory() / "Library/Messages/chat.db").string();
    }();
    return path;
}

std::shared_ptr<SQLiteFile> Messages::db() {
    std::lock_guard guard(lock);
    if (!connection) {
        auto file = SQLiteFile::open(chatDBPath());
        if (!file) throw MessagesError::noAccess();
        connection = file;
        wireAX();
    }
    // Read until one read succeeds, then kept: a lock or another failure here
    // fails this call (so no answer goes out without the newer columns) and
    // the next call reads again.
    if (!columnsRead) {
        // An empty file or another program's database opens like any other:
        // without the tables every read finds nothing, which must not pass
        // for an empty inbox.
        std::set<std::string> tables;
        connection->query("SELECT name FROM sqlite_master WHERE type IN ('table', 'view')", [&](const SQLRow& r) {
            if (auto t = r(0).text()) tables.insert(*t);
        });
        for (const char* needed : {"message", "chat", "handle", "chat_message_join", "chat_handle_join"})
            if (!tables.count(needed))
                throw notMessagesDatabase(connection->path(), std::string("no such table: ") + needed);
        if (auto names = connection->columns("message")) {
            messageColumns = std::move(*names);
            columnsRead = true;
        }
    }
    return connection;
}

std::shared_ptr<SQLiteFile> Messages::openConnection() {
    std::lock_guard guard(lock);
    return connection;
}

bool Messages::has(const std::string& column) {
    std::lock_guard guard(lock);
    return messageColumns.count(column) > 0;
}

std::string Messages::col(const std::string& column, const std::string& alias) {
    return has(column) ? alias + "." + column : "NULL";
}

}  // namespace zov::computer
