#pragma once
// What the Messages scene sweeps share: the stand-in database's tables, the
// time as labels write it, the stand-in desktop, and a zov-computer called
// once per request.
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/ustring.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace messages_kit {

namespace fs = std::filesystem;
using nlohmann::json;

// The stand-in Messages database: the tables and indexes the actions read.
inline const char* const kSchema =
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT, attributedBody BLOB, "
    "is_from_me INTEGER DEFAULT 0, date INTEGER DEFAULT 0, service TEXT, handle_id INTEGER DEFAULT 0, "
    "cache_has_attachments INTEGER DEFAULT 0, item_type INTEGER DEFAULT 0, associated_message_type INTEGER "
    "DEFAULT 0, associated_message_guid TEXT, is_read INTEGER DEFAULT 0, thread_originator_guid TEXT, "
    "associated_message_emoji TEXT, date_delivered INTEGER DEFAULT 0, date_read INTEGER DEFAULT 0, date_edited "
    "INTEGER DEFAULT 0, date_retracted INTEGER DEFAULT 0, balloon_bundle_id TEXT, payload_data BLOB);"
    "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT, service TEXT);"
    "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, guid TEXT, chat_identifier TEXT, display_name TEXT, style "
    "INTEGER, service_name TEXT);"
    "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE(chat_id, handle_id));"
    "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
    "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, filename TEXT, mime_type TEXT, total_bytes INTEGER, "
    "transfer_name TEXT, is_sticker INTEGER);"
    "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);"
    "CREATE INDEX cmj_chat ON chat_message_join(chat_id, message_id);"
    "CREATE INDEX cmj_msg ON chat_message_join(message_id);"
    "CREATE INDEX m_date ON message(date);"
    "CREATE UNIQUE INDEX m_guid ON message(guid);";

inline std::string u8(const UChar* s, int32_t n) {
    std::string out(static_cast<std::size_t>(n) * 4 + 1, '\0');
    int32_t len = 0;
    UErrorCode st = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len, s, n, &st);
    out.resize(static_cast<std::size_t>(len));
    return out;
}

// A time as a label writes it: the locale's short style, or the other clock,
// in the locale's digits or others.
class Clock {
public:
    Clock(const std::string& locale, const std::string& zone, bool otherClock, const std::string& digits) {
        std::u16string tz(zone.begin(), zone.end());
        UErrorCode st = U_ZERO_ERROR;
        UDateFormat* own = udat_open(UDAT_SHORT, UDAT_NONE, locale.c_str(), reinterpret_cast<const UChar*>(tz.data()),
                                     static_cast<int32_t>(tz.size()), nullptr, -1, &st);
        UChar pat[128];
        int32_t n = udat_toPattern(own, false, pat, 128, &st);
        udat_close(own);
        std::u16string pattern(reinterpret_cast<char16_t*>(pat), static_cast<std::size_t>(n));
        if (otherClock) {
            const bool twelve = pattern.find(u'h') != std::u16string::npos || pattern.find(u'K') != std::u16string::npos;
            UDateTimePatternGenerator* g = udatpg_open(locale.c_str(), &st);
            const std::u16string skeleton = twelve ? u"Hmm" : u"hmm";
            n = udatpg_getBestPattern(g, reinterpret_cast<const UChar*>(skeleton.data()), -1, pat, 128, &st);
            udatpg_close(g);
            pattern.assign(reinterpret_cast<char16_t*>(pat), static_cast<std::size_t>(n));
        }
        std::string named = locale;
        if (digits != "default") named += "@numbers=" + digits;
        st = U_ZERO_ERROR;
        format_ = udat_open(UDAT_PATTERN, UDAT_PATTERN, named.c_str(), reinterpret_cast<const UChar*>(tz.data()),
                            static_cast<int32_t>(tz.size()), reinterpret_cast<const UChar*>(pattern.data()),
                            static_cast<int32_t>(pattern.size()), &st);
    }
    std::string operator()(long long unix) const {
        UChar buf[128];
        UErrorCode st = U_ZERO_ERROR;
        int32_t n = udat_format(format_, static_cast<double>(unix) * 1000.0, buf, 128, nullptr, &st);
        return u8(buf, n);
    }

private:
    UDateFormat* format_ = nullptr;
};

// The desktop the scenes run on: Finder in front, Messages with one window.
inline json scenarioDoc(const json& window, const json& app, const fs::path& events = {}) {
    json doc = {{"self_pid", 1},
                {"frontmost", 300},
                {"apps",
                 {{{"pid", 300}, {"name", "Finder"}},
                  {{"pid", 500}, {"name", "Messages"}, {"bundle_id", "com.apple.MobileSMS"}, {"windows", {window}}}}},
                {"messages_app", app}};
    if (!events.empty()) doc["event_log"] = events.string();
    return doc;
}

inline void exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::cerr << "sql: " << (err ? err : "?") << "\n";
        std::exit(2);
    }
}

inline std::string q(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

inline long long appleNs(long long unix) { return (unix - 978307200LL) * 1000000000LL; }

// One row through a prepared statement: its values in order, numbers and texts.
inline void insertRow(sqlite3_stmt* s, const std::vector<std::variant<long long, std::string>>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int at = static_cast<int>(i) + 1;
        if (const auto* n = std::get_if<long long>(&values[i])) sqlite3_bind_int64(s, at, *n);
        else sqlite3_bind_text(s, at, std::get<std::string>(values[i]).c_str(), -1, SQLITE_TRANSIENT);
    }
    sqlite3_step(s);
    sqlite3_reset(s);
}

// The zov-computer, one request, its reply.
// The CPU time of the last call's process, user and system, in milliseconds.
inline double lastCallCpuMs = 0;

inline json call(const std::string& binary, const std::vector<std::pair<std::string, std::string>>& env, const json& request) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::exit(3);
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(in[0], 0);
        dup2(out[1], 1);
        int err = open("/dev/null", O_WRONLY);
        dup2(err, 2);
        close(in[1]);
        close(out[0]);
        for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        execl(binary.c_str(), binary.c_str(), nullptr);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    std::string line = request.dump() + "\n";
    if (write(in[1], line.data(), line.size()) < 0) std::exit(3);
    std::string buffer;
    json reply;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (reply.is_null() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        char chunk[65536];
        ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
            json j = json::parse(buffer.substr(0, nl), nullptr, false);
            buffer.erase(0, nl + 1);
            if (j.is_object() && j.contains("id") && j["id"] == request["id"]) reply = j;
        }
    }
    close(in[1]);
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    rusage used{};
    wait4(pid, nullptr, 0, &used);
    lastCallCpuMs = (used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1e3 +
                    (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e3;
    close(out[0]);
    return reply;
}

inline json bubble(const std::string& id, const std::string& group, const std::string& text, const json& actions) {
    return {{"id", "grp-" + id},
            {"role", "AXGroup"},
            {"title", group},
            {"children", {{{"id", "b-" + id}, {"role", "AXStaticText"}, {"title", text}, {"actions", actions}}}}};
}

}  // namespace messages_kit
