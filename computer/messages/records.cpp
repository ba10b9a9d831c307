#include "computer/messages/records.hpp"

#include "computer/messages/body.hpp"
#include "platform/base/util.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>

namespace zov::computer {

using nlohmann::json;

std::optional<std::string> Messages::tapbackName(std::int64_t associatedType) {
    static const char* names[] = {"loved", "liked", "disliked", "laughed", "emphasized", "questioned", "emoji"};
    std::int64_t k = associatedType % 1000;
    if (k < 0 || k > 6) return std::nullopt;
    return names[k];
}

std::vector<Messages::Message> Messages::select(SQLiteFile& db, const std::string& where,
                                                const std::vector<SQLBind>& binds, const std::string& order,
                                                std::int64_t limit, bool byRowID) {
    return selectOrdered(db, where, binds,
                         byRowID ? "m.ROWID " + order : "m.date " + order + ", m.ROWID " + order, limit);
}

std::vector<Messages::Message> Messages::selectOrdered(SQLiteFile& db, const std::string& where,
                                                       const std::vector<SQLBind>& binds, const std::string& orderBy,
                                                       std::int64_t limit) {
    std::string sql =
        "SELECT m.ROWID, m.guid, m.text, m.attributedBody, m.is_from_me, m.date, COALESCE(m.service, ''), h.id, "
        "c.guid,\n       m.cache_has_attachments, m.item_type, m.associated_message_type, "
        "m.associated_message_guid,\n       " +
        col("thread_originator_guid") + ", " + col("associated_message_emoji") + ",\n       " +
        col("date_delivered") + ", " + col("date_read") + ", " + col("date_edited") + ", " + col("date_retracted") +
        ",\n       " + col("balloon_bundle_id") + ", " + col("payload_data") +
        "\nFROM message m\nLEFT JOIN handle h ON h.ROWID = m.handle_id\nJOIN chat_message_join cmj ON cmj.message_id = "
        "m.ROWID\nJOIN chat c ON c.ROWID = cmj.chat_id\nWHERE (" +
        where +
        // The rows that never become records are left out here, so the limit
        // counts messages and a page is never short while more remain.
        ")\n  AND COALESCE(m.item_type, 0) = 0 AND COALESCE(m.associated_message_type, 0) NOT BETWEEN 1000 AND 1999" +
        "\nORDER BY " + orderBy + "\nLIMIT " +
        std::to_string(limit);
    std::vector<Message> out;
    db.query(sql, binds, [&](const SQLRow& r) {
        std::optional<std::string> text = r(2).text();
        if (!text || text->empty()) {
            if (auto body = r(3).data()) text = TypedStream::decodeText(*body);
        }
        auto balloon = ChatBalloon::decode(r(19).text().value_or(""), r(20).data());
        if (text) {
            std::string t;
            for (std::size_t i = 0; i < text->size(); ++i) {
                if (text->compare(i, 3, "\xEF\xBF\xBC") == 0) {
                    i += 2;
                    continue;
                }
                t += (*text)[i];
            }
            text = zov::text::trim(t);
        }
        if (balloon)
            if (auto shown = balloon->displayText()) text = shown;
        std::int64_t type = r(11).int_();
        Message m;
        m.rowid = r(0).int_();
        m.guid = r(1).text().value_or("");
        if (text && !text->empty()) m.text = text;
        m.fromMe = r(4).int_() == 1;
        m.sentAt = date(r(5).int_());
        if (m.sentAt) {
            std::int64_t raw = r(5).int_();
            m.sentNs = raw > 10'000'000'000LL ? raw : std::min<std::int64_t>(raw, 9'000'000'000LL) * 1'000'000'000LL;
        }
        m.service = r(6).text().value_or("");
        m.handle = r(7).text();
        m.chatGuid = r(8).text().value_or("");
        m.hasAttachments = r(9).int_() == 1;
        m.associatedType = type;
        if (auto g = r(12).text()) m.associatedGuid = stripGuidPrefix(*g);
        if (auto g = r(13).text()) m.replyTo = stripGuidPrefix(*g);
        m.emoji = r(14).text();
        m.delivered = date(r(15).int_());
        m.read = date(r(16).int_());
        m.edited = date(r(17).int_());
        m.retracted = date(r(18).int_());
        if (balloon) m.balloon = balloon->app;
        out.push_back(std::move(m));
    });
    return out;
}

namespace {

// A row's date in nanoseconds, whichever unit it is stored in; 0 for a row
// without a date.
const std::string kDateNs =
    "(CASE WHEN m.date > 10000000000 THEN m.date WHEN m.date > 0 THEN m.date * 1000000000 ELSE 0 END)";

}  // namespace

std::vector<Messages::Message> Messages::messages(SQLiteFile& db, std::int64_t chatRowID, std::int64_t limit,
                                                  const PageStart& start) {
    std::string where = "cmj.chat_id = ? AND m.associated_message_type < 2000";
    std::vector<SQLBind> binds{chatRowID};
    if (start.after) {
        // After the message in the page order: a row of the same date only
        // below its row, so a page cut inside one second (or among the rows
        // without a date) goes on where it stopped.
        where += " AND (" + kDateNs + " < ? OR (" + kDateNs + " = ? AND m.ROWID < ?))";
        binds.emplace_back(start.after->first);
        binds.emplace_back(start.after->first);
        binds.emplace_back(start.after->second);
    } else if (start.beforeNs) {
        where += " AND " + kDateNs + " < ?";
        binds.emplace_back(*start.beforeNs);
    }
    return selectOrdered(db, where, binds, kDateNs + " DESC, m.ROWID DESC", limit);
}

std::vector<Messages::Message> Messages::newest(SQLiteFile& db, const std::vector<std::int64_t>& chatRowIDs,
                                                std::int64_t limit) {
    std::string marks;
    std::vector<SQLBind> binds;
    for (auto id : chatRowIDs) {
        marks += marks.empty() ? "?" : ",?";
        binds.emplace_back(id);
    }
    const std::string in = chatRowIDs.size() == 1 ? "cmj.chat_id = ?" : "cmj.chat_id IN (" + marks + ")";
    // A conversation's newest rows are mostly among the newest of the whole
    // database: looked for there first, by the date index, reading a few
    // hundred rows where the conversation's own index would read all of it.
    // Found in full there, they are the answer: every row left out is older.
    // "+" keeps the conversation's index out of it.
    constexpr int kRecent = 1000;
    auto rows = select(db,
                       "+" + in + " AND m.associated_message_type < 2000 AND m.ROWID IN (SELECT ROWID FROM message "
                                  "ORDER BY date DESC, ROWID DESC LIMIT " + std::to_string(kRecent) + ")",
                       binds, "DESC", limit);
    if (static_cast<std::int64_t>(rows.size()) >= limit) return rows;
    return select(db, in + " AND m.associated_message_type < 2000", binds, "DESC", limit);
}

std::int64_t Messages::secondStartNs(const Message& m) { return m.sentNs - m.sentNs % 1'000'000'000LL; }

std::string Messages::rowMarks(const std::vector<std::int64_t>& rowIDs, std::vector<SQLBind>& binds) {
    std::string in;
    for (auto id : rowIDs) {
        in += in.empty() ? "?" : ",?";
        binds.emplace_back(id);
    }
    return in;
}

namespace {

using Messages::rowMarks;

// The messages of these rows in the conversations, found by their rows first.
std::vector<Messages::Message> rowsOf(SQLiteFile& db, const std::vector<std::int64_t>& chatRowIDs,
                                      const std::vector<std::int64_t>& rowIDs) {
    if (rowIDs.empty()) return {};
    std::vector<SQLBind> ids;
    const std::string in = rowMarks(rowIDs, ids);
    const std::string chats = rowMarks(chatRowIDs, ids);
    // "+" keeps the conversation's index out of it: a long conversation
    // would be read whole.
    auto out = Messages::selectOrdered(db, "m.ROWID IN (" + in + ") AND +cmj.chat_id IN (" + chats + ")", ids, "m.ROWID",
                                       static_cast<std::int64_t>(rowIDs.size() * chatRowIDs.size()));
    // A message joined to two of the conversations comes once.
    out.erase(std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.rowid == b.rowid; }),
              out.end());
    return out;
}

}  // namespace

std::vector<Messages::Message> Messages::sameClockMinute(SQLiteFile& db, const std::vector<std::int64_t>& chatRowIDs,
                                                        const Message& m, const std::vector<std::string>& words) {
    if (m.sentNs == 0) return {};
    constexpr std::int64_t minute = 60'000'000'000LL, quarter = 15 * minute;
    const std::int64_t start = (m.sentNs % quarter + quarter) % quarter / minute * minute;
    const std::string q = std::to_string(quarter);
    // A text held in the body, or shown by an app's balloon, is read with the rows kept.
    std::vector<std::int64_t> alike;
    std::string holds = "1";
    std::vector<SQLBind> binds;
    const std::string chats = rowMarks(chatRowIDs, binds);
    for (SQLBind b : std::vector<SQLBind>{std::int64_t{m.fromMe ? 1 : 0}, m.guid, start, start + minute}) binds.push_back(b);
    for (std::size_t i = 0; i < words.size() && i < 8; ++i) {
        holds += " AND instr(m.text, ?) > 0";
        binds.emplace_back(words[i]);
    }
    // The same rows either way; through the whole table, only the messages
    // of the minute are looked up in the conversations.
    const std::string from = mostOfTheTable(db, chatRowIDs)
                                 ? "message m CROSS JOIN chat_message_join cmj ON cmj.message_id = m.ROWID"
                                 : "message m JOIN chat_message_join cmj ON cmj.message_id = m.ROWID";
    db.query("SELECT m.ROWID FROM " + from + " WHERE "
             "cmj.chat_id IN (" + chats + ") AND m.associated_message_type < 2000 AND COALESCE(m.item_type, 0) = 0 AND "
             "COALESCE(m.associated_message_type, 0) NOT BETWEEN 1000 AND 1999 AND m.is_from_me = ? AND m.guid != ? AND " +
                 kDateNs + " > 0 AND " + kDateNs + " % " + q + " >= ? AND " + kDateNs + " % " + q +
                 " < ? AND (m.text IS NULL OR m.text = '' OR (" + holds + ") OR " + col("balloon_bundle_id") +
                 " IS NOT NULL)",
             binds,
             [&](const SQLRow& r) { alike.push_back(r(0).int_()); });
    return rowsOf(db, chatRowIDs, alike);
}

std::map<std::int64_t, Messages::Neighbours> Messages::neighbours(SQLiteFile& db,
                                                                  const std::vector<std::int64_t>& chatRowIDs,
                                                                  const std::vector<std::int64_t>& rowIDs) {
    std::map<std::int64_t, Neighbours> out;
    if (rowIDs.empty()) return out;
    // The rows that may be drawn as bubbles, those unsent left out too.
    const std::string drawn = "m.associated_message_type < 2000 AND COALESCE(m.item_type, 0) = 0 AND "
                              "COALESCE(m.associated_message_type, 0) NOT BETWEEN 1000 AND 1999 AND COALESCE(" +
                              col("date_retracted") + ", 0) = 0";
    using Place = std::pair<std::int64_t, std::int64_t>;  // date in nanoseconds, row: the page order
    std::vector<SQLBind> binds;
    const std::string in = rowMarks(rowIDs, binds);
    const std::string chats = rowMarks(chatRowIDs, binds);
    std::vector<Place> places;
    db.query("SELECT " + kDateNs + ", m.ROWID FROM message m JOIN chat_message_join cmj ON cmj.message_id = m.ROWID "
             "WHERE m.ROWID IN (" + in + ") AND +cmj.chat_id IN (" + chats + ") AND " + drawn,
             binds, [&](const SQLRow& r) { places.emplace_back(r(0).int_(), r(1).int_()); });
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    if (places.empty()) return out;
    // A row with words of its own is always drawn, and ends a list; one
    // without (an attachment, say) may not be, so the list goes on past it,
    // up to `kReach` rows.
    constexpr std::size_t kReach = 8;
    // One pass over the conversation in no order: each row is among the
    // nearest before only of the first place above it, and among the nearest
    // after only of the last place below it. Sorting a long conversation
    // costs far more.
    std::vector<std::vector<Place>> before(places.size()), after(places.size());
    auto keep = [](std::vector<Place>& list, const Place& p, bool nearerIsLarger) {
        auto nearer = [&](const Place& a, const Place& b) { return nearerIsLarger ? b < a : a < b; };
        if (list.size() == kReach && !nearer(p, list.back())) return;
        auto at = std::upper_bound(list.begin(), list.end(), p, nearer);
        if (at != list.begin() && *std::prev(at) == p) return;  // joined to two of the conversations
        list.insert(at, p);
        if (list.size() > kReach) list.pop_back();
    };
    std::vector<SQLBind> chatBinds;
    const std::string all = rowMarks(chatRowIDs, chatBinds);
    db.query("SELECT " + kDateNs + ", m.ROWID FROM message m JOIN chat_message_join cmj ON cmj.message_id = m.ROWID "
             "WHERE cmj.chat_id IN (" + all + ") AND " + drawn,
             chatBinds, [&](const SQLRow& r) {
                 const Place p{r(0).int_(), r(1).int_()};
                 auto above = std::upper_bound(places.begin(), places.end(), p);
                 if (above != places.end()) keep(before[static_cast<std::size_t>(above - places.begin())], p, true);
                 auto below = std::lower_bound(places.begin(), places.end(), p);
                 if (below != places.begin()) keep(after[static_cast<std::size_t>(below - places.begin()) - 1], p, false);
             });
    auto hasWords = [](const Message& m) {
        if (!m.text) return false;
        for (char32_t c : zov::text::toUtf32(*m.text))
            if (c != U'\uFFFC' && !zov::text::isWhitespace(c)) return true;
        return false;
    };
    // Each list is read nearest first, a row at a time for all lists at
    // once, up to its first row with words: mostly one row a side.
    std::vector<std::vector<Place>*> lists;
    for (std::size_t i = 0; i < places.size(); ++i) lists.push_back(&before[i]), lists.push_back(&after[i]);
    std::vector<std::size_t> read(lists.size(), 0);
    std::vector<bool> done(lists.size(), false);
    std::map<std::int64_t, Message> found;
    for (std::size_t depth = 0; depth < kReach; ++depth) {
        std::vector<std::int64_t> wanted;
        for (std::size_t l = 0; l < lists.size(); ++l)
            if (!done[l] && depth < lists[l]->size() && !found.count((*lists[l])[depth].second))
                wanted.push_back((*lists[l])[depth].second);
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        for (auto& msg : rowsOf(db, chatRowIDs, wanted)) found.emplace(msg.rowid, std::move(msg));
        bool more = false;
        for (std::size_t l = 0; l < lists.size(); ++l) {
            if (done[l] || depth >= lists[l]->size()) {
                done[l] = true;
                continue;
            }
            auto it = found.find((*lists[l])[depth].second);
            read[l] = depth + 1;
            done[l] = it == found.end() || hasWords(it->second);
            more = more || !done[l];
        }
        if (!more) break;
    }
    // Nearest first, up to the first read with words; a list that holds
    // every row on its side ends the conversation there.
    auto chain = [&](const std::vector<Place>& list, std::size_t upTo, bool whole, std::vector<Message>& into,
                     bool& ends) {
        for (std::size_t k = 0; k < upTo; ++k) {
            auto it = found.find(list[k].second);
            if (it == found.end()) return;  // unreadable: nothing beyond it is known
            into.push_back(it->second);
            if (hasWords(it->second)) return;
        }
        ends = whole && upTo == list.size() && list.size() < kReach;
    };
    for (std::size_t i = 0; i < places.size(); ++i) {
        Neighbours n;
        chain(before[i], read[2 * i], i == 0, n.before, n.beforeEnds);
        chain(after[i], read[2 * i + 1], i + 1 == places.size(), n.after, n.afterEnds);
        out.emplace(places[i].second, std::move(n));
    }
    return out;
}

std::optional<std::pair<std::int64_t, std::int64_t>> Messages::pagePosition(SQLiteFile& db, std::int64_t chatRowID,
                                                                          const std::string& guid) {
    std::optional<std::pair<std::int64_t, std::int64_t>> found;
    db.query("SELECT " + kDateNs + ", m.ROWID FROM message m JOIN chat_message_join cmj ON cmj.message_id = m.ROWID "
             "WHERE m.guid = ? AND cmj.chat_id = ? AND m.associated_message_type < 2000 AND COALESCE(m.item_type, 0) = 0 "
             "AND COALESCE(m.associated_message_type, 0) NOT BETWEEN 1000 AND 1999",
             {guid, chatRowID}, [&](const SQLRow& r) { found = std::pair(r(0).int_(), r(1).int_()); });
    return found;
}

json Messages::preview(const Message& m) {
    std::string from = "me";
    if (!m.fromMe) from = MessagesContacts::shared().name(m.handle).value_or(m.handle.value_or("unknown"));
    json text = m.text ? json(*m.text) : (m.hasAttachments ? json("(attachment)") : json(nullptr));
    return json{{"id", m.guid}, {"from_me", m.fromMe}, {"from", from}, {"text", text}, {"at", stamp(m.sentAt)}};
}

std::map<std::string, json> Messages::attachments(SQLiteFile& db, const std::vector<std::string>& guids) {
    std::map<std::string, json> out;
    if (guids.empty()) return out;
    std::string marks;
    std::vector<SQLBind> binds;
    for (const auto& g : guids) {
        marks += marks.empty() ? "?" : ",?";
        binds.emplace_back(g);
    }
    std::string sql =
        "SELECT m.guid, a.filename, a.mime_type, a.total_bytes, a.transfer_name, COALESCE(a.is_sticker, 0)\nFROM "
        "attachment a JOIN message_attachment_join maj ON maj.attachment_id = a.ROWID JOIN message m ON m.ROWID = "
        "maj.message_id\nWHERE m.guid IN (" +
        marks + ")";
    db.query(sql, binds, [&](const SQLRow& r) {
        auto guid = r(0).text();
        if (!guid) return;
        std::optional<std::string> path;
        bool exists = false;
        if (auto f = r(1).text()) {
            std::string p = *f;
            if (!p.empty() && p[0] == '~') p = homeDirectory().string() + p.substr(1);
            path = p;
            std::error_code ec;
            exists = std::filesystem::exists(p, ec);
        }
        std::string name = "attachment";
        if (auto t = r(4).text()) name = *t;
        else if (path && !std::filesystem::path(*path).filename().empty())
            name = std::filesystem::path(*path).filename().string();
        auto mime = r(2).text();
        json a = {{"name", name},
                  {"mime_type", mime ? json(*mime) : json(nullptr)},
                  {"bytes", r(3).int_()},
                  {"path", exists ? json(*path) : json(nullptr)},
                  {"on_this_mac", exists},
                  {"sticker", r(5).int_() == 1}};
        auto& list = out[*guid];
        if (!list.is_array()) list = json::array();
        list.push_back(std::move(a));
    });
    return out;
}

std::optional<Messages::Date> Messages::date(std::int64_t raw) {
    if (raw < 1) return std::nullopt;
    double seconds = raw > 10'000'000'000LL ? static_cast<double>(raw) / 1e9 : static_cast<double>(raw);
    return seconds + appleEpoch;
}

std::optional<std::int64_t> Messages::appleNs(Date d) {
    double ns = (d - appleEpoch) * 1e9;
    if (!std::isfinite(ns) || ns <= -9.2e18 || ns >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(ns);
}

std::string Messages::isoText(Date d) {
    std::time_t t = static_cast<std::time_t>(std::floor(d));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

json Messages::stamp(const std::optional<Date>& d) { return d ? json(isoText(*d)) : json(nullptr); }

std::optional<Messages::Date> Messages::parseIso(const std::string& s) {
    int Y, M, D, h, m, sec, used = 0;
    if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &Y, &M, &D, &h, &m, &sec, &used) != 6 || used != 19)
        return std::nullopt;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u})
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
    std::string zone = s.substr(19);
    int offset = 0;
    if (zone == "Z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' &&
               std::isdigit(static_cast<unsigned char>(zone[1])) && std::isdigit(static_cast<unsigned char>(zone[2])) &&
               std::isdigit(static_cast<unsigned char>(zone[4])) && std::isdigit(static_cast<unsigned char>(zone[5]))) {
        offset = ((zone[1] - '0') * 10 + (zone[2] - '0')) * 3600 + ((zone[4] - '0') * 10 + (zone[5] - '0')) * 60;
        if (zone[0] == '-') offset = -offset;
    } else {
        return std::nullopt;
    }
    if (M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 60) return std::nullopt;
    std::tm tm{};
    tm.tm_year = Y - 1900;
    tm.tm_mon = M - 1;
    tm.tm_mday = D;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = sec;
    std::time_t t = timegm(&tm);
    return static_cast<Date>(t) - offset;
}

std::string Messages::stripGuidPrefix(const std::string& guid) {
    std::string s = guid;
    if (auto slash = s.rfind('/'); slash != std::string::npos) s = s.substr(slash + 1);
    if (auto colon = s.rfind(':'); colon != std::string::npos) s = s.substr(colon + 1);
    return s;
}

std::int64_t Messages::newestRowID(SQLiteFile& db) {
    return db.scalar("SELECT COALESCE(MAX(ROWID), 0) FROM message").value_or(0);
}

}  // namespace zov::computer
