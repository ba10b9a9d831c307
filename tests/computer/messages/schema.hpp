#pragma once
// The Messages and address-book schemas the tools read, and archived message
// bodies, shared by the tests and the benchmarks.
#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace zov::computer::test_support {

// Runs `sql` on an open database, throwing its error (for benchmarks, which
// have no test to fail).
inline void execOrThrow(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string why = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(why);
    }
}

// The schema pieces the tools read; `optional` adds the columns newer versions have.
inline std::string messagesSchema(bool optional) {
    std::string message =
        "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT, attributedBody BLOB, "
        "is_from_me INTEGER DEFAULT 0, date INTEGER DEFAULT 0, service TEXT, handle_id INTEGER DEFAULT 0, "
        "cache_has_attachments INTEGER DEFAULT 0, item_type INTEGER DEFAULT 0, associated_message_type INTEGER "
        "DEFAULT 0, associated_message_guid TEXT, is_read INTEGER DEFAULT 0";
    if (optional)
        message += ", thread_originator_guid TEXT, associated_message_emoji TEXT, date_delivered INTEGER DEFAULT 0, "
                   "date_read INTEGER DEFAULT 0, date_edited INTEGER DEFAULT 0, date_retracted INTEGER DEFAULT 0, "
                   "balloon_bundle_id TEXT, payload_data BLOB";
    return message +
           ");\n"
           "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT, service TEXT);\n"
           "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, guid TEXT, chat_identifier TEXT, display_name TEXT, style "
           "INTEGER, service_name TEXT);\n"
           "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER);\n"
           "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);\n"
           "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, filename TEXT, mime_type TEXT, total_bytes INTEGER, "
           "transfer_name TEXT, is_sticker INTEGER);\n"
           "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);\n";
}

inline const char* kAddressBookSchema =
    "CREATE TABLE ZABCDRECORD (Z_PK INTEGER PRIMARY KEY, ZFIRSTNAME TEXT, ZLASTNAME TEXT, ZORGANIZATION TEXT, "
    "ZNICKNAME TEXT);\n"
    "CREATE TABLE ZABCDPHONENUMBER (ZOWNER INTEGER, ZFULLNUMBER TEXT);\n"
    "CREATE TABLE ZABCDEMAILADDRESS (ZOWNER INTEGER, ZADDRESS TEXT);\n";

// An archived attributed string: header, some class records, then the text's
// string object marked 0x84 0x01 0x2B with its length.
inline std::string typedstream(const std::string& text) {
    std::string out = std::string("\x04\x0b", 2) + "streamtyped" + std::string("\x81\xe8\x03\x84\x01\x40\x84\x84\x84", 9);
    out += std::string(1, '\x12') + "NSAttributedString" + std::string(1, '\0');
    out += std::string("\x84\x84\x08", 3) + "NSObject" + std::string("\0\x85\x92\x84\x84\x84\x08", 7) + "NSString";
    out += std::string("\x01\x94\x84\x01\x2b", 5);
    if (text.size() < 0x80) {
        out += static_cast<char>(text.size());
    } else {
        out += '\x81';
        out += static_cast<char>(text.size() & 0xFF);
        out += static_cast<char>((text.size() >> 8) & 0xFF);
    }
    out += text;
    out += std::string("\x86\x84\x02iI\x01\x0b\x92\x84\x84\x84\x0c", 13) + "NSDictionary";
    return out;
}

}  // namespace zov::computer::test_support
