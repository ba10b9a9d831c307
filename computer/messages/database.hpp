#pragma once
// The read-only window onto the Messages database and the address-book stores:
// a small handle over SQLite, the shared connection with its optional columns,
// the subsystem's error and its diagnostic line.
#include "platform/base/error.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zov::computer {

// The error of every Messages tool; its text is what the host is shown.
class MessagesError : public zov::Error {
public:
    enum class Kind { notFound, bad, noAccess };
    static MessagesError notFound(std::string text) { return {Kind::notFound, std::move(text)}; }
    static MessagesError bad(std::string text) { return {Kind::bad, std::move(text)}; }
    static MessagesError noAccess();
    Kind kind() const { return kind_; }

private:
    MessagesError(Kind kind, std::string text) : zov::Error(std::move(text)), kind_(kind) {}
    Kind kind_;
};

namespace MessagesLog {
// "[messages] " + line on standard error, in one write.
void write(const std::string& line);
}  // namespace MessagesLog

// A bind value: absent, text or integer bind as such; a truth value or a
// floating-point number binds NULL.
using SQLBind = std::variant<std::monostate, std::string, std::int64_t, bool, double>;

// One column of the current row; valid only inside the row callback.
struct SQLValue {
    sqlite3_stmt* stmt = nullptr;
    int column = 0;
    std::optional<std::string> text() const;
    bool isNull() const;
    std::int64_t int_() const;
    std::optional<std::string> data() const;  // absent when NULL or 0 bytes
};

using SQLRow = std::function<SQLValue(int)>;

class SQLiteFile {
public:
    // Opened read-only in the serialised mode with a 2 s busy time-out;
    // nullptr when the file is not readable or cannot be opened.
    static std::shared_ptr<SQLiteFile> open(const std::string& path);
    ~SQLiteFile();
    SQLiteFile(const SQLiteFile&) = delete;
    SQLiteFile& operator=(const SQLiteFile&) = delete;

    // False (after a log line) when the statement has an error of its own (a
    // missing column or table). A database that cannot be read at all (busy,
    // not a database, damaged, out of memory ...), at prepare or part-way
    // through the rows, throws MessagesError naming the cause, so an
    // unreadable database is never taken for an empty one.
    bool query(const std::string& sql, const std::vector<SQLBind>& binds, const std::function<void(const SQLRow&)>& row);
    bool query(const std::string& sql, const std::function<void(const SQLRow&)>& row) { return query(sql, {}, row); }
    // As query, stopping after the first row for which `row` returns false.
    bool queryWhile(const std::string& sql, const std::vector<SQLBind>& binds,
                    const std::function<bool(const SQLRow&)>& row);
    // Runs `sql` through to its end; any failure, an error of the statement's
    // own included, throws MessagesError naming the cause.
    void check(const std::string& sql);
    // The integer of the first column of the last row; absent without rows.
    std::optional<std::int64_t> scalar(const std::string& sql, const std::vector<SQLBind>& binds = {});
    // The table's column names; absent when the statement had an error of its own.
    std::optional<std::set<std::string>> columns(const std::string& table);

    sqlite3* db() const { return db_; }
    const std::string& path() const { return path_; }

private:
    explicit SQLiteFile(std::string path) : path_(std::move(path)) {}
    bool run(const std::string& sql, const std::vector<SQLBind>& binds, const std::function<bool(const SQLRow&)>& row,
             bool strict);
    MessagesError unreadable(int code, const std::string& detail) const;
    sqlite3* db_ = nullptr;
    std::string path_;
};

namespace Messages {
// ZOV_MESSAGES_DB when set (unchanged), else ~/Library/Messages/chat.db; fixed at first use.
const std::string& chatDBPath();
// The shared connection, opened on first success; throws MessagesError noAccess
// when the file can't be opened, or the cause when it can't be read.
std::shared_ptr<SQLiteFile> db();
// The shared connection when it is already open (never opens it).
std::shared_ptr<SQLiteFile> openConnection();
bool has(const std::string& column);
// "m.column" when the installed database has the column, else "NULL".
std::string col(const std::string& column, const std::string& alias = "m");
}  // namespace Messages

}  // namespace zov::computer
