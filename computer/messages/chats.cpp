#include "computer/core/params.hpp"
#include "computer/messages/records.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace zov::computer {

using nlohmann::json;

namespace {

const char* kUnreadSql =
    "SELECT COUNT(*) FROM chat_message_join cmj JOIN message m ON m.ROWID = cmj.message_id\nWHERE cmj.chat_id = ? "
    "AND m.is_from_me = 0 AND m.is_read = 0 AND m.item_type = 0 AND m.associated_message_type < 1000";

Messages::Chat chatFromRow(const SQLRow& r) {
    Messages::Chat c;
    c.rowid = r(0).int_();
    c.guid = r(1).text().value_or("");
    c.identifier = r(2).text().value_or("");
    c.displayName = r(3).text();
    c.isGroup = r(4).int_() == 43;
    c.service = r(5).text().value_or("");
    return c;
}

bool contains(const std::string& haystack, const std::string& needle) {
    return zov::text::toLower(haystack).find(needle) != std::string::npos;
}

}  // namespace

std::optional<Messages::Chat> Messages::chat(SQLiteFile& db, const std::string& guid) {
    std::optional<Chat> found;
    db.query("SELECT ROWID, guid, chat_identifier, display_name, style, COALESCE(service_name, '') FROM chat WHERE "
             "guid = ?",
             {guid}, [&](const SQLRow& r) { found = chatFromRow(r); });
    if (found) found->handles = handles(db, found->rowid);
    return found;
}

std::vector<std::string> Messages::handles(SQLiteFile& db, std::int64_t chatRowID) {
    std::vector<std::string> out;
    db.query("SELECT h.id FROM chat_handle_join chj JOIN handle h ON h.ROWID = chj.handle_id WHERE chj.chat_id = ?",
             {chatRowID}, [&](const SQLRow& r) {
                 if (auto t = r(0).text()) out.push_back(*t);
             });
    return out;
}

std::vector<Messages::Chat> Messages::chatsForHandle(SQLiteFile& db, const std::string& handle) {
    struct Candidate {
        std::string guid;
        Handles::Handle identifier;
        std::int64_t last = 0;
    };
    const Handles::Handle wanted(handle);
    std::vector<Candidate> found;
    db.query("SELECT c.guid, c.chat_identifier, (SELECT MAX(m.date) FROM chat_message_join cmj JOIN message m ON "
             "m.ROWID = cmj.message_id WHERE cmj.chat_id = c.ROWID)\nFROM chat c WHERE c.style != 43",
             [&](const SQLRow& r) {
                 auto guid = r(0).text();
                 auto identifier = r(1).text();
                 if (!guid || !identifier) return;
                 Handles::Handle h(*identifier);
                 if (h.bucket() == wanted.bucket() && h.same(wanted)) found.push_back({*guid, std::move(h), r(2).int_()});
             });
    // Latest first; the first row met keeps its place on a tie.
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.last > b.last; });
    bool onePerson = std::all_of(found.begin(), found.end(),
                                 [&](const Candidate& c) { return c.identifier.same(found.front().identifier); });
    if (onePerson && !found.empty()) found.erase(found.begin() + 1, found.end());
    std::vector<Chat> out;
    for (const auto& f : found)
        if (auto c = chat(db, f.guid)) out.push_back(std::move(*c));
    return out;
}

std::optional<Messages::Chat> Messages::chatForHandle(SQLiteFile& db, const std::string& handle) {
    auto chats = chatsForHandle(db, handle);
    if (chats.size() > 1) {
        std::string choices;
        for (std::size_t i = 0; i < chats.size(); ++i)
            choices += (i == 0 ? "" : i + 1 == chats.size() ? " or " : ", ") + chats[i].identifier + " (chat_id " +
                       chats[i].guid + ")";
        throw MessagesError::bad("\"" + handle + "\" could be more than one person: " + choices +
                                 ". Give the chat_id, or the number with its country code.");
    }
    if (chats.empty()) return std::nullopt;
    return chats.front();
}

std::vector<std::string> Messages::possibleSenders(SQLiteFile& db, const std::string& chatGuid) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    db.query("SELECT h.id FROM chat c JOIN chat_handle_join chj ON chj.chat_id = c.ROWID JOIN handle h ON h.ROWID = "
             "chj.handle_id WHERE c.guid = ?1\nUNION ALL\nSELECT DISTINCT h.id FROM chat c JOIN chat_message_join "
             "cmj ON cmj.chat_id = c.ROWID JOIN message m ON m.ROWID = cmj.message_id JOIN handle h ON h.ROWID = "
             "m.handle_id WHERE c.guid = ?1 AND m.is_from_me = 0",
             {chatGuid}, [&](const SQLRow& r) {
                 if (auto t = r(0).text(); t && !t->empty() && seen.insert(*t).second) out.push_back(*t);
             });
    return out;
}

std::vector<Messages::Chat> Messages::namesakes(SQLiteFile& db, const Chat& of, const std::string& name) {
    std::vector<Chat> out;
    auto& contacts = MessagesContacts::shared();
    std::map<std::string, std::string> named;  // handle -> what a conversation name shows for it
    db.query("SELECT c.ROWID, c.guid, c.chat_identifier, c.display_name, c.style, COALESCE(c.service_name, ''),\n"
             "       (SELECT GROUP_CONCAT(h.id, char(31)) FROM chat_handle_join chj JOIN handle h ON h.ROWID = "
             "chj.handle_id WHERE chj.chat_id = c.ROWID)\nFROM chat c WHERE c.ROWID != ?",
             {of.rowid}, [&](const SQLRow& r) {
                 Chat c = chatFromRow(r);
                 if (c.displayName && !c.displayName->empty()) {
                     if (*c.displayName == name) out.push_back(std::move(c));
                     return;
                 }
                 std::string joined = r(6).text().value_or("");
                 for (std::size_t at = 0; !joined.empty() && at <= joined.size();) {
                     auto end = joined.find('\x1f', at);
                     if (end == std::string::npos) end = joined.size();
                     c.handles.push_back(joined.substr(at, end - at));
                     at = end + 1;
                 }
                 // chatName, with each handle's name looked up once per call
                 std::string shown;
                 for (const auto& h : c.handles) {
                     auto it = named.find(h);
                     if (it == named.end())
                         it = named.emplace(h, (h.empty() ? std::nullopt : contacts.name(h)).value_or(h)).first;
                     shown += (shown.empty() ? "" : ", ") + it->second;
                 }
                 if (c.handles.empty()) shown = contacts.name(c.identifier).value_or(c.identifier);
                 if (shown == name) out.push_back(std::move(c));
             });
    return out;
}

std::string Messages::chatName(const Chat& c) {
    if (c.displayName && !c.displayName->empty()) return *c.displayName;
    auto& contacts = MessagesContacts::shared();
    if (!c.handles.empty()) {
        std::string out;
        for (const auto& h : c.handles) {
            if (!out.empty()) out += ", ";
            out += (h.empty() ? std::nullopt : contacts.name(h)).value_or(h);
        }
        return out;
    }
    return contacts.name(c.identifier).value_or(c.identifier);
}

std::int64_t Messages::unreadCount(SQLiteFile& db, std::int64_t chatRowID) {
    return db.scalar(kUnreadSql, {chatRowID}).value_or(0);
}

json Messages::listChats(const ComputerParams& params) {
    auto conn = db();
    auto& database = *conn;
    std::int64_t limit = std::clamp<std::int64_t>(params.int_("limit").value_or(30), 1, 200);
    bool unreadOnly = params.bool_("unread_only").value_or(false);
    std::optional<std::string> query;
    if (auto q = params.string("query")) query = zov::text::toLower(*q);

    std::vector<std::pair<Chat, std::int64_t>> rows;
    database.query(
        "SELECT c.ROWID, c.guid, c.chat_identifier, c.display_name, c.style, COALESCE(c.service_name, ''),\n       "
        "(SELECT MAX(m.date) FROM chat_message_join cmj JOIN message m ON m.ROWID = cmj.message_id WHERE cmj.chat_id "
        "= c.ROWID) AS last\nFROM chat c ORDER BY last DESC LIMIT ?",
        {std::int64_t{query || unreadOnly ? 2000 : limit}},
        [&](const SQLRow& r) { rows.emplace_back(chatFromRow(r), r(6).int_()); });

    // A query that is a phone number also finds the conversations of that number however it is stored.
    std::optional<Handles::Handle> number;
    if (query)
        if (Handles::Handle h(*query); !h.isAddress() && zov::text::codePointCount(h.numerals()) > 3) number = h;
    auto& contacts = MessagesContacts::shared();
    json chats = json::array();
    for (auto& [c, last] : rows) {
        if (last < 1) continue;
        c.handles = handles(database, c.rowid);
        std::string name = chatName(c);
        if (query) {
            bool keep = contains(name, *query) ||
                        std::any_of(c.handles.begin(), c.handles.end(),
                                    [&](const std::string& h) { return contains(h, *query); }) ||
                        contains(c.identifier, *query) ||
                        (number && std::any_of(c.handles.begin(), c.handles.end(), [&](const std::string& h) {
                             Handles::Handle stored(h);
                             return stored.bucket() == number->bucket() && stored.same(*number);
                         }));
            if (!keep) continue;
        }
        std::int64_t unread = unreadCount(database, c.rowid);
        if (unreadOnly && unread == 0) continue;
        auto latest = select(database, "cmj.chat_id = ? AND m.associated_message_type < 2000", {c.rowid}, "DESC", 1);
        json participants = json::array();
        for (const auto& h : c.handles) {
            auto n = h.empty() ? std::nullopt : contacts.name(h);
            participants.push_back({{"handle", h}, {"name", n ? json(*n) : json(nullptr)}});
        }
        chats.push_back({{"chat_id", c.guid},
                         {"name", name},
                         {"is_group", c.isGroup},
                         {"service", c.service},
                         {"participants", participants},
                         {"unread", unread},
                         {"last_message_at", stamp(date(last))},
                         {"last_message", latest.empty() ? json(nullptr) : preview(latest.front())}});
        if (static_cast<std::int64_t>(chats.size()) >= limit) break;
    }
    return json{{"chats", chats}, {"count", chats.size()}};
}

}  // namespace zov::computer
