#include "computer/messages/messages.hpp"
#include "platform/text/text.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <set>

namespace zov::computer {

using nlohmann::json;

namespace {

// Message objects that also name their conversation; chat names are looked
// up once per chat per call.
class Locator {
public:
    explicit Locator(SQLiteFile& db) : db_(db) {}
    json located(const Messages::Message& m, const json* attachments = nullptr) {
        json o = Messages::describe(m, attachments);
        o["chat_id"] = m.chatGuid;
        o["chat"] = chatName(m.chatGuid);
        return o;
    }

private:
    std::string chatName(const std::string& guid) {
        auto it = names_.find(guid);
        if (it != names_.end()) return it->second;
        auto c = Messages::chat(db_, guid);
        std::string name = c ? Messages::chatName(*c) : guid;
        names_[guid] = name;
        return name;
    }
    SQLiteFile& db_;
    std::map<std::string, std::string> names_;
};

}  // namespace

json Messages::search(const ComputerParams& params) {
    auto conn = db();
    auto& database = *conn;
    auto raw = params.rawString("query");
    std::string query = raw ? zov::text::toLower(*raw) : std::string();
    if (!raw || zov::text::graphemeCount(query) < 2) throw MessagesError::bad("Give a query of two or more characters.");
    std::int64_t limit = std::clamp<std::int64_t>(params.int_("limit").value_or(30), 1, 200);
    std::string where = "m.associated_message_type < 2000";
    std::vector<SQLBind> binds;
    if (auto id = params.string("chat_id"))
        if (auto c = chat(database, *id)) {
            where += " AND cmj.chat_id = ?";
            binds.emplace_back(c->rowid);
        }
    auto rows = select(database, where, binds, "DESC", params.int_("scan").value_or(50000));
    Locator locator(database);
    json matches = json::array();
    for (const auto& m : rows) {
        if (static_cast<std::int64_t>(matches.size()) >= limit) break;
        if (zov::text::toLower(m.text.value_or("")).find(query) == std::string::npos) continue;
        matches.push_back(locator.located(m));
    }
    return json{{"matches", matches}, {"count", matches.size()}, {"searched", rows.size()}};
}

json Messages::find(const ComputerParams& params) {
    auto conn = db();
    auto& database = *conn;
    auto query = params.string("query");
    if (!query) throw MessagesError::bad("Give a name, number or email.");
    std::set<std::string> shown;
    auto found = MessagesContacts::shared().search(*query);
    if (found.size() > 20) found.resize(20);
    json people = json::array();
    // The one-to-one chat of each handle that was active last, or each of
    // them when the handle could be more than one person: gathered for all
    // handles of all people at once.
    std::vector<std::string> all;
    for (const auto& person : found) all.insert(all.end(), person.handles.begin(), person.handles.end());
    auto byHandle = chatsForHandles(database, all);
    std::size_t next = 0;
    for (const auto& person : found) {
        std::vector<Chat> chats;
        for (std::size_t i = 0; i < person.handles.size(); ++i, ++next)
            for (auto& c : byHandle[next]) chats.push_back(std::move(c));
        json conversations = json::array();
        for (const auto& c : chats) {
            if (!shown.insert(c.guid).second) continue;
            conversations.push_back({{"chat_id", c.guid}, {"service", c.service}, {"handle", c.identifier}});
        }
        people.push_back({{"name", person.name}, {"handles", person.handles}, {"conversations", conversations}});
    }
    ComputerParams listing(json{{"query", *query}, {"limit", 20}});
    json listed = listChats(listing);
    json others = json::array();
    if (listed.contains("chats") && listed["chats"].is_array())
        for (const auto& entry : listed["chats"]) {
            std::string id = entry.contains("chat_id") && entry["chat_id"].is_string() ? entry["chat_id"].get<std::string>()
                                                                                       : std::string();
            if (!shown.count(id)) others.push_back(entry);
        }
    return json{{"people", people}, {"other_conversations", others}};
}

json Messages::incoming(const ComputerParams& params) {
    auto conn = db();
    auto& database = *conn;
    std::int64_t cursor = newestRowID(database);
    auto after = params.int_("after");
    if (!after || *after < 1) return json{{"cursor", cursor}, {"messages", json::array()}};
    std::string where = "m.ROWID > ? AND m.associated_message_type < 2000";
    std::vector<SQLBind> binds{*after};
    if (!params.bool_("include_mine").value_or(false)) where += " AND m.is_from_me = 0";
    if (auto id = params.string("chat_id"))
        if (auto c = chat(database, *id)) {
            where += " AND cmj.chat_id = ?";
            binds.emplace_back(c->rowid);
        }
    // In row-id order, the order of the cursor, so a full page stops the
    // cursor at the last row it returned and nothing after it is passed over.
    const std::int64_t pageSize = 200;
    auto rows = select(database, where, binds, "ASC", pageSize, true);
    std::vector<std::string> withAttachments;
    for (const auto& m : rows)
        if (m.hasAttachments) withAttachments.push_back(m.guid);
    auto files = attachments(database, withAttachments);
    Locator locator(database);
    json list = json::array();
    for (const auto& m : rows) {
        auto f = files.find(m.guid);
        list.push_back(locator.located(m, f == files.end() ? nullptr : &f->second));
    }
    if (static_cast<std::int64_t>(rows.size()) == pageSize) cursor = rows.back().rowid;
    return json{{"cursor", cursor}, {"messages", list}};
}

}  // namespace zov::computer
