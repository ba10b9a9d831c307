#include "computer/messages/ax.hpp"
#include "computer/messages/messages.hpp"
#include "computer/messages/trap.hpp"
#include "platform/desktop/desktop.hpp"

#include <algorithm>
#include <cmath>

namespace zov::computer {

using nlohmann::json;

namespace {

std::string who(const Messages::Message& m) {
    if (m.fromMe) return "me";
    return MessagesContacts::shared().name(m.handle).value_or(m.handle.value_or("unknown"));
}

}  // namespace

ComputerOutcome Messages::run(const std::string& name, const std::optional<ComputerParams>& params) {
    const ComputerParams& p = paramsOrEmpty(params);
    try {
        json result;
        if (name == "status") result = status();
        else if (name == "chats") result = listChats(p);
        else if (name == "thread") result = thread(p);
        else if (name == "search") result = search(p);
        else if (name == "find") result = find(p);
        else if (name == "incoming") result = incoming(p);
        else if (name == "unread") result = unread();
        else if (name == "send") result = send(p);
        else result = act(name, p);
        return ComputerOutcome::success(std::move(result));
    } catch (const std::exception& e) {
        return ComputerOutcome::failure(e.what());
    }
}

json Messages::status() {
    bool opened = true;
    std::optional<std::string> cause;
    try {
        // One real read, so a file that opens but can't be read is not "can read".
        db()->check("SELECT ROWID FROM message LIMIT 1");
    } catch (const MessagesError& e) {
        if (e.kind() == MessagesError::Kind::noAccess) {
            opened = false;
            platform::desktop::shared()->openURL(
                "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles");
        } else {
            cause = e.what();
        }
    }
    json out = {{"can_read", opened && !cause},
                {"full_disk_access",
                 opened ? "granted"
                        : "missing: System Settings \u203a Privacy & Security \u203a Full Disk Access \u203a Zov "
                          "(opened for the user)"},
                {"accessibility", MessagesAX::isTrusted()
                                      ? "granted"
                                      : "missing: needed only for reactions, replies to a message, edit, unsend and "
                                        "mark read"},
                {"messages_installed", MessagesAX::messagesInstalled()},
                {"screen_locked", SessionLock::isScreenLocked()}};
    if (cause) out["cause"] = *cause;
    return out;
}

json Messages::unread() {
    auto conn = db();
    std::int64_t messages = 0, conversations = 0;
    conn->query("SELECT cmj.chat_id, COUNT(*) FROM chat_message_join cmj JOIN message m ON m.ROWID = "
                "cmj.message_id\nWHERE m.is_from_me = 0 AND m.is_read = 0 AND m.item_type = 0 AND "
                "m.associated_message_type < 1000\nGROUP BY cmj.chat_id",
                [&](const SQLRow& r) {
                    messages += r(1).int_();
                    ++conversations;
                });
    return json{{"unread_messages", messages}, {"unread_conversations", conversations}};
}

Messages::Chat Messages::resolveChat(const ComputerParams& params, SQLiteFile& db) {
    if (auto id = params.string("chat_id"))
        if (auto c = chat(db, *id)) return *c;
    auto handle = params.string("handle");
    if (!handle) handle = params.string("to");
    if (handle)
        if (auto c = chatForHandle(db, *handle)) return *c;
    throw MessagesError::notFound("No such conversation. Use messages_chats or messages_find for its chat_id.");
}

json Messages::describe(const Message& m, const json* attachments, const json* reactions) {
    json o = {{"id", m.guid},
              {"from_me", m.fromMe},
              {"from", who(m)},
              {"handle", m.handle ? json(*m.handle) : json(nullptr)},
              {"text", m.text ? json(*m.text) : json(nullptr)},
              {"at", stamp(m.sentAt)},
              {"service", m.service}};
    if (attachments && attachments->is_array() && !attachments->empty()) o["attachments"] = *attachments;
    if (reactions && reactions->is_array() && !reactions->empty()) o["reactions"] = *reactions;
    if (m.replyTo) o["reply_to"] = *m.replyTo;
    if (m.balloon) o["app"] = *m.balloon;
    if (m.fromMe) {
        o["delivered_at"] = stamp(m.delivered);
        o["read_at"] = stamp(m.read);
    }
    if (m.edited) o["edited_at"] = stamp(m.edited);
    if (m.retracted) o["unsent_at"] = stamp(m.retracted);
    return o;
}

std::map<std::string, json> Messages::reactions(SQLiteFile& db, const std::vector<std::string>& targets,
                                                std::int64_t chatRowID) {
    std::map<std::string, json> out;
    if (targets.empty()) return out;
    std::set<std::string> wanted(targets.begin(), targets.end());
    // target -> key ("who|name") -> (name, added), in first-seen key order
    std::map<std::string, std::vector<std::pair<std::string, std::pair<std::string, bool>>>> events;
    auto rows = select(db, "cmj.chat_id = ? AND m.associated_message_type >= 2000 AND m.associated_message_type < 4000",
                       {chatRowID}, "ASC", 5000);
    for (const auto& r : rows) {
        if (!r.associatedGuid || !wanted.count(*r.associatedGuid)) continue;
        std::string name = tapbackName(r.associatedType).value_or("reaction");
        if (name == "emoji" && r.emoji) name = *r.emoji;
        std::string key = who(r) + "|" + name;
        bool added = r.associatedType < 3000;
        auto& list = events[*r.associatedGuid];
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == key; });
        if (it != list.end()) it->second = {name, added};
        else list.push_back({key, {name, added}});
    }
    for (const auto& [target, list] : events) {
        json entries = json::array();
        for (const auto& [key, value] : list) {
            if (!value.second) continue;
            std::string by = MessagesAX::firstPiece(key, '|').value_or("");
            entries.push_back({{"by", by}, {"reaction", value.first}});
        }
        out[target] = entries;
    }
    return out;
}

json Messages::thread(const ComputerParams& params) {
    auto conn = db();
    auto& database = *conn;
    Chat c = resolveChat(params, database);
    std::int64_t limit = std::clamp<std::int64_t>(params.int_("limit").value_or(40), 1, 300);
    // Strictly before the whole second written in "before"; after the
    // message "before_id" names, which must be one of this conversation's.
    PageStart start;
    if (auto b = params.string("before"))
        if (auto d = parseIso(*b)) start.beforeNs = appleNs(*d);
    if (const json* given = params.find("before_id"); given && !given->is_null()) {
        std::string id = params.string("before_id").value_or(given->is_string() ? given->get<std::string>() : given->dump());
        start.after = pagePosition(database, c.rowid, id);
        if (!start.after)
            throw MessagesError::notFound("\"" + id + "\" is no message of the conversation " + c.guid +
                                          ". Give the before_id from that conversation's \"older\", or leave it out "
                                          "for the newest page.");
    }
    // One more than the page: whether anything is older, and whether the
    // limit falls inside a second.
    auto page = messages(database, c.rowid, limit + 1, start);
    json older = nullptr;
    if (static_cast<std::int64_t>(page.size()) > limit) {
        const std::int64_t cut = secondStartNs(page.back());
        page.pop_back();
        // The page ends at a whole second, as "before" reads: the second the
        // limit falls in waits for the next page. Only a second that alone
        // fills the page is cut inside, and "before_id" says where.
        std::size_t whole = page.size();
        while (whole > 0 && secondStartNs(page[whole - 1]) == cut) --whole;
        if (whole > 0) {
            page.resize(whole);
            older = json{{"before", stamp(secondStartNs(page.back()) / 1e9 + appleEpoch)}};
        } else {
            older = json{{"before", cut > 0 ? stamp(cut / 1e9 + appleEpoch) : json(nullptr)},
                         {"before_id", page.back().guid}};
        }
    }
    std::vector<std::string> ids, withAttachments;
    for (const auto& m : page) {
        ids.push_back(m.guid);
        if (m.hasAttachments) withAttachments.push_back(m.guid);
    }
    auto files = attachments(database, withAttachments);
    auto reacts = reactions(database, ids, c.rowid);
    std::int64_t unreadNow = unreadCount(database, c.rowid);
    auto& contacts = MessagesContacts::shared();
    json participants = json::array();
    for (const auto& h : c.handles) {
        auto n = h.empty() ? std::nullopt : contacts.name(h);
        participants.push_back({{"handle", h}, {"name", n ? json(*n) : json(nullptr)}});
    }
    json list = json::array();
    for (auto it = page.rbegin(); it != page.rend(); ++it) {
        auto f = files.find(it->guid);
        auto r = reacts.find(it->guid);
        list.push_back(describe(*it, f == files.end() ? nullptr : &f->second, r == reacts.end() ? nullptr : &r->second));
    }
    return json{{"chat_id", c.guid},       {"name", chatName(c)}, {"is_group", c.isGroup}, {"participants", participants},
                {"unread", unreadNow},     {"messages", list},    {"older", older}};
}

}  // namespace zov::computer
