#include "computer/messages/ax.hpp"
#include "computer/messages/messages.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>

namespace zov::computer {

using nlohmann::json;

namespace {

Messages::Message target(const ComputerParams& params, SQLiteFile& db) {
    auto id = params.string("message_id");
    if (!id) throw MessagesError::bad("Give message_id (from messages_thread).");
    auto rows = Messages::select(db, "m.guid = ?", {*id}, "DESC", 1);
    if (rows.empty()) throw MessagesError::notFound("No message with that id.");
    return rows.front();
}

// The newest messages of the conversations a window draws as one, newest first.
std::vector<Messages::Message> newestOf(SQLiteFile& db, const std::vector<std::pair<std::int64_t, std::string>>& together,
                                       std::int64_t limit = 1) {
    std::vector<std::int64_t> rows;
    for (const auto& [row, guid] : together) rows.push_back(row);
    return Messages::newest(db, rows, limit);
}

// The newest message of a conversation as its sidebar row shows it: the
// newest of all the conversations its window draws as one.
MessagesAX::RowPreview rowPreview(SQLiteFile& db, const std::vector<std::pair<std::int64_t, std::string>>& together) {
    auto newest = newestOf(db, together);
    if (newest.empty()) return {};
    return {newest.front().text, newest.front().hasAttachments};
}

// The conversations drawn as one, each by its guid with the copies of it a
// database may hold, in the order first met.
std::vector<std::pair<std::string, std::vector<std::pair<std::int64_t, std::string>>>> byGuid(
    const std::vector<std::pair<std::int64_t, std::string>>& together) {
    std::vector<std::pair<std::string, std::vector<std::pair<std::int64_t, std::string>>>> out;
    for (const auto& t : together) {
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& g) { return g.first == t.second; });
        if (it == out.end()) it = out.insert(out.end(), {t.second, {}});
        it->second.push_back(t);
    }
    return out;
}

// A row standing for one person's conversations on several services may show
// the newest message of any one of them: each one's newest.
std::vector<MessagesAX::RowPreview> eachNewest(SQLiteFile& db,
                                               const std::vector<std::pair<std::int64_t, std::string>>& together) {
    const auto groups = byGuid(together);
    std::vector<MessagesAX::RowPreview> out;
    if (groups.size() < 2) return out;
    for (const auto& [guid, rows] : groups) out.push_back(rowPreview(db, rows));
    return out;
}

// A message's neighbours as their bubbles show them: an edited message's
// words, a link's or an app's, or a message without words are not known
// from its row, but its side, its sender and its time still are. `names`
// gives a handle's card names.
MessagesAX::Around aroundOf(const Messages::Neighbours& n,
                            const std::function<std::vector<std::string>(const std::string&)>& names) {
    auto shown = [&](const Messages::Message& m) {
        MessagesAX::Shown s;
        s.isOutbound = m.fromMe;
        s.sentAt = m.sentAt;
        const std::string words = m.text ? MessagesAX::normalize(*m.text) : std::string();
        // An edited message's bubble may show other words than its row.
        if (!words.empty() && !m.edited && !m.hasAttachments && !m.balloon && m.sentAt) s.text = words;
        s.wordless = words.empty();
        if (!m.fromMe && m.handle && !m.handle->empty()) {
            s.handle = m.handle;
            s.names = names(*m.handle);
        }
        return s;
    };
    MessagesAX::Around around;
    for (const auto& m : n.before) around.before.push_back(shown(m));
    for (const auto& m : n.after) around.after.push_back(shown(m));
    around.beforeEnds = n.beforeEnds;
    around.afterEnds = n.afterEnds;
    return around;
}

// Whom a conversation's row may name: a named group by its name, else each
// member by every name the window may draw for them, or by their handle.
MessagesAX::Naming namingOf(const Messages::Chat& c, const std::string& name) {
    MessagesAX::Naming n;
    n.name = name;
    if (c.displayName && !c.displayName->empty()) {
        n.title = *c.displayName;
        return n;
    }
    auto& contacts = MessagesContacts::shared();
    std::vector<std::string> handles = c.handles;
    if (handles.empty() && !c.identifier.empty()) handles.push_back(c.identifier);
    for (const auto& h : handles) n.members.push_back({h.empty() ? std::vector<std::string>{} : contacts.nameForms(h), h});
    return n;
}

// What a label may share between two conversations: each folded name a
// member may be drawn by, and each member's number by its last numerals.
std::set<std::string> sharedKeys(const MessagesAX::Naming& n) {
    std::set<std::string> out;
    if (!n.title.empty()) out.insert(MessagesAX::foldName(n.title));
    for (const auto& m : n.members) {
        for (const auto& f : m.forms) out.insert(MessagesAX::foldName(f));
        if (m.handle && !m.handle->empty()) out.insert("\x1f" + Handles::parsed(*m.handle).bucket());
    }
    return out;
}

}  // namespace

void Messages::wireAX() {
    MessagesAX::setHooks(
        [](const std::string& guid, MessagesAX::TargetReading reading) -> std::optional<MessagesAX::MessageTarget> {
            auto conn = openConnection();
            if (!conn) return std::nullopt;
            auto rows = select(*conn, "m.guid = ?", {guid}, "DESC", 1);
            if (rows.empty() || !rows.front().sentAt) return std::nullopt;
            const auto& m = rows.front();
            MessagesAX::MessageTarget target{m.fromMe, m.text.value_or(""), *m.sentAt, {}, {}, {}, {}, {}, {}, {}, m.service};
            auto c = chat(*conn, m.chatGuid);
            // A window may draw one person's conversations on two services
            // as one transcript, under one sidebar row: its bubbles may be
            // either's, and the row shows the newest message of them all.
            std::vector<std::pair<std::int64_t, std::string>> together;
            if (c) together = drawnTogether(*conn, *c);
            if (c) target.conversationPreview = rowPreview(*conn, together);
            auto& contacts = MessagesContacts::shared();
            if (!m.fromMe) {
                target.senderName = contacts.name(m.handle);
                if (m.handle && !m.handle->empty()) {
                    target.senderHandle = m.handle;
                    target.senderForms = contacts.nameForms(*m.handle);
                }
            }
            // The rest tells the bubble from others, and reads the whole conversation.
            if (reading == MessagesAX::TargetReading::row) return target;
            if (!m.fromMe) {
                std::optional<Handles::Handle> own;
                if (target.senderHandle) own = Handles::parsed(*target.senderHandle);
                for (const auto& h : possibleSenders(*conn, m.chatGuid)) {
                    // The sender's own handles, and those their card holds beside it.
                    if (own && (h == own->written() || own->same(Handles::parsed(h)) ||
                                contacts.oneCard(own->written(), h)))
                        continue;
                    target.otherSenders.push_back({contacts.name(h), h, contacts.nameForms(h)});
                }
            }
            if (c) {
                const std::string wanted = MessagesAX::normalize(target.text);
                const std::string stamp = MessagesAX::timeFormatter(target.sentAt);
                constexpr std::int64_t minute = 60'000'000'000LL;
                // Each conversation by its guid, with the copies of it a
                // database may hold.
                std::map<std::string, std::vector<std::int64_t>> transcript;
                for (const auto& [row, g] : together) transcript[g].push_back(row);
                std::vector<std::int64_t> chats;
                for (const auto& [row, g] : together) chats.push_back(row);
                std::vector<const Message*> twins;
                std::vector<std::string> words = zov::text::words(wanted);
                if (words.empty()) words = {wanted};
                const auto alike = sameClockMinute(*conn, chats, m, words);
                for (const auto& other : alike) {
                    if (!other.text || MessagesAX::normalize(*other.text) != wanted || !other.sentAt) continue;
                    // An unsent message keeps its text in the row, but no
                    // bubble shows it any more, whoever sent it.
                    if (other.retracted) continue;
                    const bool inMinute = other.sentNs / minute == m.sentNs / minute;
                    if (!inMinute && MessagesAX::timeFormatter(*other.sentAt) != stamp) continue;
                    MessagesAX::SameReading same;
                    if (!m.fromMe && other.handle && !other.handle->empty()) {
                        same.handle = other.handle;
                        same.names = contacts.nameForms(*other.handle);
                    }
                    same.sentAt = *other.sentAt;
                    same.otherDay = !inMinute;
                    same.place = {other.sentNs, other.rowid};
                    same.service = other.service;
                    twins.push_back(&other);
                    target.sameReadings.push_back(std::move(same));
                }
                // Only the bubbles around one tell another message of the same
                // words from the target: around it in its own conversation, and
                // in the transcript of them all where there are more.
                if (!twins.empty()) {
                    target.place = {m.sentNs, m.rowid};
                    twins.push_back(&m);
                    std::map<std::string, std::vector<std::string>> cards;
                    auto names = [&](const std::string& handle) -> std::vector<std::string> {
                        auto it = cards.find(handle);
                        if (it == cards.end()) it = cards.emplace(handle, contacts.nameForms(handle)).first;
                        return it->second;
                    };
                    auto add = [&](const std::vector<std::int64_t>& in, const std::vector<const Message*>& of) {
                        std::vector<std::int64_t> rows;
                        for (const auto* t : of) rows.push_back(t->rowid);
                        auto around = neighbours(*conn, in, rows);
                        for (std::size_t i = 0; i + 1 < twins.size(); ++i)
                            if (std::find(of.begin(), of.end(), twins[i]) != of.end())
                                target.sameReadings[i].around.push_back(aroundOf(around[twins[i]->rowid], names));
                        if (std::find(of.begin(), of.end(), &m) != of.end())
                            target.around.push_back(aroundOf(around[m.rowid], names));
                    };
                    for (const auto& [g, rows] : transcript) {
                        std::vector<const Message*> own;
                        for (const auto* t : twins)
                            if (t->chatGuid == g) own.push_back(t);
                        if (!own.empty()) add(rows, own);
                    }
                    if (transcript.size() > 1) add(chats, twins);
                }
            }
            return target;
        },
        [](const std::string& chatGuid) -> std::optional<MessagesAX::ConversationNaming> {
            auto conn = openConnection();
            if (!conn) return std::nullopt;
            auto c = chat(*conn, chatGuid);
            if (!c) return std::nullopt;
            MessagesAX::ConversationNaming naming{chatName(*c), {}, {}, {}};
            naming.naming = namingOf(*c, naming.name);
            auto others = namesakes(*conn, *c, naming.name);
            // The conversations drawn as one with this one share its row.
            const auto together = drawnTogether(*conn, *c);
            naming.alsoShown = eachNewest(*conn, together);
            auto joined = [&](std::int64_t row) {
                return std::any_of(together.begin(), together.end(), [&](const auto& t) { return t.first == row; });
            };
            std::vector<std::int64_t> seen;
            for (const auto& other : others.alike) {
                if (joined(other.rowid) || std::find(seen.begin(), seen.end(), other.rowid) != seen.end()) continue;
                // Another person's conversations on two services are one row too.
                const auto rows = drawnTogether(*conn, other);
                for (const auto& [row, g] : rows) seen.push_back(row);
                naming.namesakes.push_back({other.guid, rowPreview(*conn, rows), eachNewest(*conn, rows),
                                            namingOf(other, naming.name)});
            }
            // Conversations a label may name alike by a name or a number
            // they share with this one.
            const auto keys = sharedKeys(naming.naming);
            // Only conversations with a handle of a card that shares a name
            // with this one, or with a number alike, are read whole.
            auto buckets = MessagesContacts::shared().bucketsNamed(
                [&](const std::string& form) { return keys.count(MessagesAX::foldName(form)) > 0; });
            for (const auto& k : keys)
                if (k.rfind("\x1f", 0) == 0) buckets.insert(k.substr(1));
            // Those that share one, with how they name a row; then the
            // conversations each is drawn with, all in one look-up.
            std::vector<std::pair<const Chat*, MessagesAX::Naming>> alike;
            for (const auto& other : others.others) {
                if (joined(other.rowid)) continue;
                const bool named = other.displayName && !other.displayName->empty();
                if (named ? !keys.count(MessagesAX::foldName(*other.displayName))
                          : std::none_of(other.handles.begin(), other.handles.end(), [&](const std::string& h) {
                                return buckets.count(Handles::parsed(h).bucket()) > 0;
                            }) && !(other.handles.empty() && buckets.count(Handles::parsed(other.identifier).bucket())))
                    continue;
                auto theirs = namingOf(other, chatName(other));
                const auto their = sharedKeys(theirs);
                if (std::none_of(their.begin(), their.end(), [&](const std::string& k) { return keys.count(k) > 0; }))
                    continue;
                alike.emplace_back(&other, std::move(theirs));
            }
            std::vector<Chat> alikeChats;
            for (const auto& [other, theirs] : alike) alikeChats.push_back(*other);
            const auto drawn = drawnTogether(*conn, alikeChats);
            for (std::size_t i = 0; i < alike.size(); ++i) {
                const Chat& other = *alike[i].first;
                if (std::find(seen.begin(), seen.end(), other.rowid) != seen.end()) continue;
                const auto& rows = drawn[i];
                for (const auto& [row, g] : rows) seen.push_back(row);
                naming.lookAlikes.push_back({other.guid, rowPreview(*conn, rows), eachNewest(*conn, rows), std::move(alike[i].second)});
            }
            naming.longer = std::move(others.longer);
            return naming;
        });
}

json Messages::act(const std::string& name, const ComputerParams& params) {
    auto conn = db();
    auto& database = *conn;
    if (name == "react") {
        Message t = target(params, database);
        auto reaction = params.string("reaction");
        if (!reaction)
            throw MessagesError::bad(
                "Give reaction: loved, liked, disliked, laughed, emphasized, questioned, or an emoji.");
        bool remove = params.bool_("remove").value_or(false);
        MessagesAX::sendTapback(remove ? "remove:" + *reaction : *reaction, t.guid, t.chatGuid);
        return json{{"reacted", *reaction}, {"removed", remove}, {"message_id", t.guid}};
    }
    if (name == "reply") {
        Message t = target(params, database);
        auto text = params.rawString("text");
        if (!text) throw MessagesError::bad("Give text.");
        std::int64_t since = newestRowID(database);
        MessagesAX::sendReply(*text, t.guid, t.chatGuid);
        auto found = landed(t.chatGuid, since, zov::text::trim(*text), database);
        return json{{"sent", found.has_value()},
                    {"message_id", found ? json(found->guid) : json(nullptr)},
                    {"reply_to", t.guid},
                    {"chat_id", t.chatGuid}};
    }
    if (name == "edit") {
        Message t = target(params, database);
        if (!t.fromMe) throw MessagesError::bad("Only your own messages can be edited.");
        auto text = params.rawString("text");
        if (!text) throw MessagesError::bad("Give the new text.");
        MessagesAX::sendEdit(*text, t.guid, t.chatGuid);
        return json{{"edited", true}, {"message_id", t.guid}};
    }
    if (name == "unsend") {
        Message t = target(params, database);
        if (!t.fromMe) throw MessagesError::bad("Only your own messages can be unsent.");
        MessagesAX::sendUnsend(t.guid, t.chatGuid);
        return json{{"unsent", true}, {"message_id", t.guid}};
    }
    if (name == "mark_read") {
        Chat c = resolveChat(params, database);
        // One person's conversations on several services are one sidebar row:
        // marking it marks them all, and it shows the newest message of them all.
        const auto together = drawnTogether(database, c);
        const auto groups = byGuid(together);
        std::vector<std::int64_t> chats;
        for (const auto& [row, g] : together) chats.push_back(row);
        auto perGroup = [&](const std::map<std::int64_t, std::int64_t>& byChat) {
            std::vector<std::int64_t> out;
            for (const auto& [guid, rows] : groups) {
                std::int64_t n = 0;
                for (const auto& [row, g] : rows)
                    if (auto it = byChat.find(row); it != byChat.end()) n += it->second;
                out.push_back(n);
            }
            return out;
        };
        auto sum = [](const std::vector<std::int64_t>& v) { return std::accumulate(v.begin(), v.end(), std::int64_t{0}); };
        // The unread messages once, with the newest row then: afterwards only
        // those and any newer ones can be unread.
        const std::int64_t since = newestRowID(database);
        const auto unreadAtFirst = unreadRows(database, chats);
        std::map<std::int64_t, std::int64_t> firstByChat;
        for (const auto& [chat, row] : unreadAtFirst) ++firstByChat[chat];
        const auto before = perGroup(firstByChat);
        auto unread = [&] { return perGroup(unreadSince(database, chats, unreadAtFirst, since)); };
        const std::int64_t unreadBefore = sum(before);
        if (unreadBefore < 1) return json{{"already_read", true}, {"chat_id", c.guid}};
        const auto recent = newestOf(database, together, 20);
        if (recent.empty()) throw MessagesError::notFound("That conversation has no messages.");
        const Messages::Message* newest = &recent.front();
        // A window is proven by its newest message; where that shows no words
        // (a photo), by the newest that does.
        const auto worded = std::find_if(recent.begin(), recent.end(), [](const Message& m) {
            return m.text && !MessagesAX::normalize(*m.text).empty() && m.sentAt;
        });
        const Messages::Message& proof = worded == recent.end() ? *newest : *worded;
        std::vector<std::string> names;
        if (c.displayName && !c.displayName->empty()) names.push_back(*c.displayName);
        names.push_back(chatName(c));
        // The unread left, and where the row stands for several conversations,
        // which of them were marked.
        auto answer = [&](MessagesAX::MarkReadRoute route) {
            const auto after = unread();
            const std::int64_t left = sum(after);
            json out{{"marked_read", left == 0}, {"unread_left", left}, {"how", MessagesAX::rawValue(route)}};
            if (groups.size() > 1) {
                json marked = json::array();
                for (std::size_t i = 0; i < groups.size(); ++i)
                    if (after[i] < before[i]) marked.push_back(groups[i].first);
                out["marked"] = marked;
            }
            return std::make_pair(out, left);
        };
        bool opened = false;
        MessagesAX::MarkReadRoute route;
        try {
            route = MessagesAX::markRead(c.guid, proof.guid, names, newest->text, &opened);
        } catch (const MessagesAX::ActionError& e) {
            if (!opened) throw;
            // The application counts showing a conversation as reading it,
            // even in a window that then proved nothing.
            MessagesAX::pause(1.0);
            auto [out, left] = answer(MessagesAX::MarkReadRoute::ownWindow);
            if (left >= unreadBefore) throw;
            out["note"] = "Opening the conversation in a window of its own marked it read (the database shows it), but "
                          "that window couldn't be checked: " +
                          (e.kind() == MessagesAX::ActionError::Kind::targetNotVisible
                               ? std::string("its newest message wasn't in sight there")
                               : e.payload()) + ".";
            return out;
        }
        MessagesAX::pause(1.0);
        return answer(route).first;
    }
    throw MessagesError::bad("Unknown Messages action " + name + ".");
}

}  // namespace zov::computer
