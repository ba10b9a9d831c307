#pragma once
// Messages databases, address books and encoded bodies made by the tests,
// and a zov-computer over pipes that reads them.
#include "platform/base/util.hpp"
#include "tests/computer/computer_process.hpp"
#include "tests/computer/messages/schema.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <plist/plist.h>
#include <sqlite3.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zov::computer::test_support {

namespace fs = std::filesystem;

// 2024-03-05T14:07:00Z, and the database's nanoseconds since 2001 for an instant.
inline constexpr std::int64_t kT0 = 1709647620;
inline std::int64_t appleNs(std::int64_t unixSeconds) { return (unixSeconds - 978307200) * 1000000000LL; }
inline std::string at(std::int64_t unixSeconds) { return std::to_string(appleNs(unixSeconds)); }
// An instant in UTC in a strftime format.
inline std::string utcText(std::int64_t unixSeconds, const char* format) {
    std::time_t t = unixSeconds;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}
// A time as the tools write it.
inline std::string iso(std::int64_t unixSeconds) { return utcText(unixSeconds, "%Y-%m-%dT%H:%M:%SZ"); }

inline void runSql(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string why = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << why;
}

// Runs `sql` with one blob bound to its only parameter.
inline void runSqlWithBlob(const fs::path& file, const std::string& sql, const std::string& blob) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_bind_blob(stmt, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_DONE);
}

// A binary keyed archive. `objects` become "$objects"; the root is object 1.
// Object descriptions: a text, or a dictionary {"keys": [uid...], "values":
// [uid...], "class": uid}, or a class record {"classname": name}. `padding`
// arrays, one inside another, go under the root object's key "pad" (so the
// list nests 3 + padding deep).
inline std::string keyedArchive(const nlohmann::json& objects, std::size_t padding = 0) {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(root, "$version", plist_new_uint(100000));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(1));
    plist_dict_set_item(root, "$top", top);
    plist_t list = plist_new_array();
    auto uids = [](const nlohmann::json& a) {
        plist_t arr = plist_new_array();
        for (auto& u : a) plist_array_append_item(arr, plist_new_uid(u.get<std::uint64_t>()));
        return arr;
    };
    for (auto& o : objects) {
        if (o.is_string()) {
            plist_array_append_item(list, plist_new_string(o.get<std::string>().c_str()));
        } else if (o.contains("classname")) {
            plist_t c = plist_new_dict();
            plist_dict_set_item(c, "$classname", plist_new_string(o["classname"].get<std::string>().c_str()));
            plist_t classes = plist_new_array();
            plist_array_append_item(classes, plist_new_string(o["classname"].get<std::string>().c_str()));
            plist_array_append_item(classes, plist_new_string("NSObject"));
            plist_dict_set_item(c, "$classes", classes);
            plist_array_append_item(list, c);
        } else {
            plist_t d = plist_new_dict();
            plist_dict_set_item(d, "NS.keys", uids(o["keys"]));
            plist_dict_set_item(d, "NS.objects", uids(o["values"]));
            plist_dict_set_item(d, "$class", plist_new_uid(o["class"].get<std::uint64_t>()));
            plist_array_append_item(list, d);
        }
    }
    if (padding > 0) {
        plist_t pad = plist_new_array();
        for (std::size_t i = 1; i < padding; ++i) {
            plist_t outer = plist_new_array();
            plist_array_append_item(outer, pad);
            pad = outer;
        }
        plist_dict_set_item(plist_array_get_item(list, 1), "pad", pad);
    }
    plist_dict_set_item(root, "$objects", list);
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    std::string out(bin, length);
    plist_to_bin_free(bin);
    plist_free(root);
    return out;
}

// A binary property list of arrays written byte by byte (no library would
// write the hostile ones): object i holds the objects `arrays[i]` names, and
// object 0 is the top.
inline std::string binaryPlistOfArrays(const std::vector<std::vector<std::uint32_t>>& arrays) {
    auto bigEndian = [](std::uint64_t v, int bytes) {
        std::string out;
        for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
        return out;
    };
    std::string out = "bplist00", table;
    for (const auto& refs : arrays) {
        table += bigEndian(out.size(), 4);
        if (refs.size() < 15) {
            out += static_cast<char>(0xA0 | refs.size());
        } else {
            out += '\xAF';
            out += '\x12';
            out += bigEndian(refs.size(), 4);
        }
        for (auto r : refs) out += bigEndian(r, 4);
    }
    std::uint64_t tableAt = out.size();
    out += table;
    out += std::string(6, '\0') + '\x04' + '\x04' + bigEndian(arrays.size(), 8) + bigEndian(0, 8) + bigEndian(tableAt, 8);
    return out;
}

// A home folder with a Messages database, address books and a desktop scenario.
class MessagesHome : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zov-messages-" + zov::uuidString());
        home = dir / "home";
        tmp = dir / "tmp";
        fs::create_directories(home / "Library/Messages");
        fs::create_directories(tmp);
        db = home / "Library/Messages/chat.db";
        addressBook = home / "Library/Application Support/AddressBook";
        events = dir / "events.jsonl";
        errors = dir / "stderr.txt";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string scenario(const nlohmann::json& doc) {
        auto p = dir / ("scenario-" + std::to_string(++files) + ".json");
        nlohmann::json d = doc;
        d["event_log"] = events.string();
        std::ofstream(p) << d.dump();
        return p.string();
    }
    std::vector<std::pair<std::string, std::string>> env(const nlohmann::json& desktop = nlohmann::json::object()) {
        return {{"HOME", home.string()},
                {"TMPDIR", tmp.string()},
                {"LANG", lang},
                {"LC_ALL", lang},
                {"TZ", "UTC"},
                {"ZOV_MESSAGES_DB", db.string()},
                {"ZOV_ADDRESSBOOK_DIR", addressBook.string()},
                {"ZOV_DESKTOP_SCENARIO", scenario(desktop)},
                {"ZOV_SPEECH_OUTPUT", "hold"}};
    }
    std::vector<nlohmann::json> eventLog() {
        std::vector<nlohmann::json> out;
        std::ifstream in(events);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    std::string errorText() {
        std::ifstream in(errors);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir, home, tmp, db, addressBook, events, errors;
    // The user's locale: its region reads numbers without a country code, its
    // short time style prints the times in bubble labels.
    std::string lang = "en_GB.UTF-8";
    int files = 0;
};

}  // namespace zov::computer::test_support
