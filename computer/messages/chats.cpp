#include "computer/core/params.hpp"
#include "computer/messages/records.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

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

// Conversations with their handles filled, in one statement: `where` is on
// the chat table `c`.
std::vector<Messages::Chat> chatsWithHandles(SQLiteFile& db, const std::string& where, const std::vector<SQLBind>& binds) {
    std::vector<Messages::Chat> out;
    db.query("SELECT c.ROWID, c.guid, c.chat_identifier, c.display_name, c.style, COALESCE(c.service_name, ''),\n"
             "       (SELECT GROUP_CONCAT(h.id, char(31)) FROM chat_handle_join chj JOIN handle h ON h.ROWID = "
             "chj.handle_id WHERE chj.chat_id = c.ROWID)\nFROM chat c WHERE " + where,
             binds, [&](const SQLRow& r) {
                 Messages::Chat c = chatFromRow(r);
                 std::string joined = r(6).text().value_or("");
                 for (std::size_t at = 0; !joined.empty() && at <= joined.size();) {
                     auto end = joined.find('\x1f', at);
                     if (end == std::string::npos) end = joined.size();
                     c.handles.push_back(joined.substr(at, end - at));
                     at = end + 1;
                 }
                 out.push_back(std::move(c));
             });
    return out;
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

namespace {

// The one-to-one conversations of the open database by the bucket of their
// identifier, each identifier read once: read again only when the chat table
// has gained or lost rows.
struct OneToOne {
    std::int64_t rowid = 0;
    std::string guid;
    Handles::Handle identifier;
};

class OneToOneIndex {
public:
    // The conversations whose identifier is the same handle as one of
    // `wanted`, each list in the chat table's order.
    std::vector<std::vector<OneToOne>> find(SQLiteFile& db, const std::vector<Handles::Handle>& wanted) {
        std::lock_guard guard(lock_);
        std::pair<std::int64_t, std::int64_t> shape{-1, -1};
        db.query("SELECT COUNT(*), COALESCE(MAX(ROWID), 0) FROM chat",
                 [&](const SQLRow& r) { shape = {r(0).int_(), r(1).int_()}; });
        if (&db != db_ || db.path() != path_ || shape != shape_) {
            byBucket_.clear();
            db.query("SELECT ROWID, guid, chat_identifier FROM chat WHERE style != 43", [&](const SQLRow& r) {
                auto guid = r(1).text();
                auto identifier = r(2).text();
                if (!guid || !identifier) return;
                Handles::Handle h = Handles::parsed(*identifier);
                byBucket_[h.bucket()].push_back({r(0).int_(), *guid, std::move(h)});
            });
            db_ = &db;
            path_ = db.path();
            shape_ = shape;
        }
        std::vector<std::vector<OneToOne>> out;
        for (const auto& w : wanted) {
            auto& list = out.emplace_back();
            auto it = byBucket_.find(w.bucket());
            if (it == byBucket_.end()) continue;
            for (const auto& c : it->second)
                if (c.identifier.same(w)) list.push_back(c);
        }
        return out;
    }

private:
    std::mutex lock_;
    const SQLiteFile* db_ = nullptr;
    std::string path_;
    std::pair<std::int64_t, std::int64_t> shape_{-1, -1};
    std::unordered_map<std::string, std::vector<OneToOne>> byBucket_;
};

OneToOneIndex& oneToOneIndex() {
    static OneToOneIndex index;
    return index;
}

}  // namespace

std::vector<std::vector<Messages::Chat>> Messages::chatsForHandles(SQLiteFile& db, const std::vector<std::string>& handles) {
    std::vector<Handles::Handle> wanted;
    for (const auto& h : handles) wanted.push_back(Handles::parsed(h));
    auto found = oneToOneIndex().find(db, wanted);
    // The last activity of every conversation found, in one statement.
    std::map<std::int64_t, std::int64_t> last;
    std::string marks;
    std::vector<SQLBind> binds;
    for (const auto& list : found)
        for (const auto& c : list)
            if (last.emplace(c.rowid, 0).second) {
                marks += marks.empty() ? "?" : ",?";
                binds.emplace_back(c.rowid);
            }
    if (!binds.empty())
        db.query("SELECT cmj.chat_id, MAX(m.date) FROM chat_message_join cmj JOIN message m ON m.ROWID = "
                 "cmj.message_id WHERE cmj.chat_id IN (" + marks + ") GROUP BY cmj.chat_id",
                 binds, [&](const SQLRow& r) { last[r(0).int_()] = r(1).int_(); });
    std::vector<std::vector<Chat>> out;
    for (auto& list : found) {
        // Latest first; the first row met keeps its place on a tie.
        std::stable_sort(list.begin(), list.end(),
                         [&](const OneToOne& a, const OneToOne& b) { return last[a.rowid] > last[b.rowid]; });
        bool onePerson = std::all_of(list.begin(), list.end(),
                                     [&](const OneToOne& c) { return c.identifier.same(list.front().identifier); });
        if (onePerson && !list.empty()) list.erase(list.begin() + 1, list.end());
        auto& chats = out.emplace_back();
        for (const auto& f : list)
            if (auto c = chat(db, f.guid)) chats.push_back(std::move(*c));
    }
    return out;
}

namespace {

// `c` and the one-to-one conversations found under its handle, as a window
// draws them together.
std::vector<std::pair<std::int64_t, std::string>> joined(const Messages::Chat& c, const std::vector<OneToOne>& found) {
    std::vector<std::pair<std::int64_t, std::string>> out{{c.rowid, c.guid}};
    // Handles the same as this one but not as each other (a number without
    // its country code beside two with different ones) are no one person:
    // then only the identifier as written joins them.
    const bool onePerson = std::all_of(found.begin(), found.end(), [&](const OneToOne& a) {
        return std::all_of(found.begin(), found.end(), [&](const OneToOne& b) { return a.identifier.same(b.identifier); });
    });
    const std::string written = zov::text::toLower(zov::text::trim(c.identifier));
    for (const auto& f : found) {
        if (f.rowid == c.rowid) continue;
        if (!onePerson && zov::text::toLower(zov::text::trim(f.identifier.written())) != written) continue;
        out.emplace_back(f.rowid, f.guid);
    }
    return out;
}

}  // namespace

std::vector<std::pair<std::int64_t, std::string>> Messages::drawnTogether(SQLiteFile& db, const Chat& c) {
    return drawnTogether(db, std::vector<Chat>{c}).front();
}

std::vector<std::vector<std::pair<std::int64_t, std::string>>> Messages::drawnTogether(SQLiteFile& db,
                                                                                      const std::vector<Chat>& chats) {
    std::vector<std::vector<std::pair<std::int64_t, std::string>>> out(chats.size());
    std::vector<Handles::Handle> wanted;
    std::vector<std::size_t> of;  // the chat each wanted handle is of
    for (std::size_t i = 0; i < chats.size(); ++i) {
        if (chats[i].isGroup || chats[i].identifier.empty()) out[i] = {{chats[i].rowid, chats[i].guid}};
        else {
            wanted.push_back(Handles::parsed(chats[i].identifier));
            of.push_back(i);
        }
    }
    if (wanted.empty()) return out;
    const auto found = oneToOneIndex().find(db, wanted);
    for (std::size_t k = 0; k < of.size(); ++k) out[of[k]] = joined(chats[of[k]], found[k]);
    return out;
}

std::vector<Messages::Chat> Messages::chatsForHandle(SQLiteFile& db, const std::string& handle) {
    return chatsForHandles(db, {handle}).front();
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
             "chj.handle_id WHERE c.guid = ?1\nUNION ALL\nSELECT DISTINCT h.id FROM chat_message_join cmj JOIN message m "
             "ON m.ROWID = cmj.message_id JOIN handle h ON h.ROWID = m.handle_id WHERE cmj.chat_id IN (SELECT ROWID "
             "FROM chat WHERE guid = ?1) AND m.is_from_me = 0",
             {chatGuid}, [&](const SQLRow& r) {
                 if (auto t = r(0).text(); t && !t->empty() && seen.insert(*t).second) out.push_back(*t);
             });
    return out;
}

Messages::Namesakes Messages::namesakes(SQLiteFile& db, const Chat& of, const std::string& name) {
    Namesakes out;
    std::map<std::string, std::string> named;  // each handle's name, looked up once
    // A conversation without messages has no row in the sidebar.
    for (auto& c : chatsWithHandles(db, "c.ROWID != ? AND EXISTS (SELECT 1 FROM chat_message_join cmj WHERE "
                                        "cmj.chat_id = c.ROWID)",
                                    {of.rowid})) {
        std::string other = chatName(c, &named);
        if (other == name) {
            out.alike.push_back(std::move(c));
            continue;
        }
        if (other.rfind(name + ",", 0) == 0) out.longer.push_back(std::move(other));
        out.others.push_back(std::move(c));
    }
    return out;
}

std::string Messages::chatName(const Chat& c, std::map<std::string, std::string>* names) {
    if (c.displayName && !c.displayName->empty()) return *c.displayName;
    auto& contacts = MessagesContacts::shared();
    auto nameOf = [&](const std::string& h) {
        if (!names) return (h.empty() ? std::nullopt : contacts.name(h)).value_or(h);
        auto it = names->find(h);
        if (it == names->end()) it = names->emplace(h, (h.empty() ? std::nullopt : contacts.name(h)).value_or(h)).first;
        return it->second;
    };
    if (!c.handles.empty()) {
        std::string out;
        for (const auto& h : c.handles) {
            if (!out.empty()) out += ", ";
            out += nameOf(h);
        }
        return out;
    }
    return contacts.name(c.identifier).value_or(c.identifier);
}

std::int64_t Messages::unreadCount(SQLiteFile& db, std::int64_t chatRowID) {
    return db.scalar(kUnreadSql, {chatRowID}).value_or(0);
}

namespace {

const char* kUnreadWhere =
    "m.is_from_me = 0 AND m.is_read = 0 AND m.item_type = 0 AND m.associated_message_type < 1000";

}  // namespace

bool Messages::mostOfTheTable(SQLiteFile& db, const std::vector<std::int64_t>& chatRowIDs) {
    // A look-up costs about three rows of a pass; the largest row stands for
    // the table's size (never less).
    const std::int64_t enough = newestRowID(db) / 3;
    if (enough < 3000 || chatRowIDs.empty()) return false;
    std::vector<SQLBind> binds;
    const std::string in = rowMarks(chatRowIDs, binds);
    binds.emplace_back(enough);
    return db.scalar("SELECT COUNT(*) FROM (SELECT 1 FROM chat_message_join WHERE chat_id IN (" + in + ") LIMIT ?)", binds)
               .value_or(0) >= enough;
}

Messages::UnreadRows Messages::unreadRows(SQLiteFile& db, const std::vector<std::int64_t>& chatRowIDs) {
    UnreadRows out;
    if (chatRowIDs.empty()) return out;
    std::vector<SQLBind> binds;
    const std::string in = rowMarks(chatRowIDs, binds);
    // The same rows either way; through the whole table, only the unread
    // messages are looked up in the conversations.
    const std::string from = mostOfTheTable(db, chatRowIDs)
                                 ? "message m CROSS JOIN chat_message_join cmj ON cmj.message_id = m.ROWID"
                                 : "chat_message_join cmj JOIN message m ON m.ROWID = cmj.message_id";
    db.query("SELECT cmj.chat_id, cmj.message_id FROM " + from + " WHERE cmj.chat_id IN (" + in + ") AND " + kUnreadWhere,
             binds, [&](const SQLRow& r) { out.emplace_back(r(0).int_(), r(1).int_()); });
    return out;
}

std::map<std::int64_t, std::int64_t> Messages::unreadSince(SQLiteFile& db, const std::vector<std::int64_t>& chatRowIDs,
                                                           const UnreadRows& before, std::int64_t since) {
    std::map<std::int64_t, std::int64_t> out;
    if (chatRowIDs.empty()) return out;
    std::vector<std::int64_t> rows;
    for (const auto& [chat, row] : before) rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Many left unread: counted whole.
    if (rows.size() > 500) {
        for (const auto& [chat, row] : unreadRows(db, chatRowIDs)) ++out[chat];
        return out;
    }
    // Those first unread, then the newer ones: two parts apart, each read
    // through the conversations' index.
    std::erase_if(rows, [&](std::int64_t r) { return r > since; });
    std::vector<SQLBind> binds;
    std::string in = rowMarks(chatRowIDs, binds);
    const std::string were = rowMarks(rows, binds);
    in += ") AND cmj.message_id IN (" + (were.empty() ? std::string("NULL") : were) + ") AND " + kUnreadWhere +
          " UNION ALL SELECT cmj.chat_id FROM chat_message_join cmj JOIN message m ON m.ROWID = cmj.message_id WHERE "
          "cmj.chat_id IN (" + rowMarks(chatRowIDs, binds);
    binds.emplace_back(since);
    db.query("SELECT cmj.chat_id FROM chat_message_join cmj JOIN message m ON m.ROWID = cmj.message_id WHERE "
             "cmj.chat_id IN (" + in + ") AND cmj.message_id > ? AND " + kUnreadWhere,
             binds, [&](const SQLRow& r) { ++out[r(0).int_()]; });
    return out;
}

json Messages::listChats(const ComputerParams& params) {
    auto conn = db();
    auto& database = *conn;
    std::int64_t limit = std::clamp<std::int64_t>(params.int_("limit").value_or(30), 1, 200);
    bool unreadOnly = params.bool_("unread_only").value_or(false);
    std::optional<std::string> query;
    if (auto q = params.string("query")) query = zov::text::toLower(*q);

    // Conversations by last activity, newest first: the messages newest
    // first, each conversation where its newest message is met. A
    // conversation without a dated message has no place in the list.
    const std::int64_t wanted = query || unreadOnly ? 2000 : limit;
    std::vector<std::pair<std::int64_t, std::int64_t>> order;  // chat row, last activity
    std::set<std::int64_t> met;
    database.queryWhile("SELECT cmj.chat_id, m.date FROM message m JOIN chat_message_join cmj ON cmj.message_id = "
                        "m.ROWID WHERE m.date >= 1 ORDER BY m.date DESC",
                        {}, [&](const SQLRow& r) {
                            if (met.insert(r(0).int_()).second) order.emplace_back(r(0).int_(), r(1).int_());
                            return static_cast<std::int64_t>(order.size()) < wanted;
                        });
    // Their records and handles in one statement.
    std::string marks;
    std::vector<SQLBind> binds;
    for (const auto& o : order) {
        marks += marks.empty() ? "?" : ",?";
        binds.emplace_back(o.first);
    }
    std::map<std::int64_t, Chat> byRow;
    if (!binds.empty())
        for (auto& c : chatsWithHandles(database, "c.ROWID IN (" + marks + ")", binds)) byRow.emplace(c.rowid, std::move(c));
    std::vector<std::pair<Chat, std::int64_t>> rows;
    for (const auto& [rowid, last] : order)
        if (auto it = byRow.find(rowid); it != byRow.end()) rows.emplace_back(std::move(it->second), last);

    // A query that is a phone number also finds the conversations of that number however it is stored.
    std::optional<Handles::Handle> number;
    if (query)
        if (Handles::Handle h(*query); !h.isAddress() && zov::text::codePointCount(h.numerals()) > 3) number = h;
    auto& contacts = MessagesContacts::shared();
    json chats = json::array();
    for (auto& [c, last] : rows) {
        std::string name = chatName(c);
        if (query) {
            bool keep = contains(name, *query) ||
                        std::any_of(c.handles.begin(), c.handles.end(),
                                    [&](const std::string& h) { return contains(h, *query); }) ||
                        contains(c.identifier, *query) ||
                        (number && std::any_of(c.handles.begin(), c.handles.end(), [&](const std::string& h) {
                             Handles::Handle stored = Handles::parsed(h);
                             return stored.bucket() == number->bucket() && stored.same(*number);
                         }));
            if (!keep) continue;
        }
        std::int64_t unread = unreadCount(database, c.rowid);
        if (unreadOnly && unread == 0) continue;
        auto latest = newest(database, {c.rowid}, 1);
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
