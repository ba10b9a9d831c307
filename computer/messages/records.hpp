#pragma once
// Messages and conversations as every Messages tool sees them, the queries
// that read them, and the address-book names of their handles.
#include "computer/messages/database.hpp"
#include "computer/messages/handles.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zov::computer {

class ComputerParams;

namespace Messages {

// Times are seconds since 1970-01-01 UTC.
using Date = double;
inline constexpr double appleEpoch = 978307200.0;

struct Message {
    std::int64_t rowid = 0;
    std::string guid;
    std::optional<std::string> text;
    bool fromMe = false;
    std::optional<Date> sentAt;
    // The date as stored, in nanoseconds since 2001 (0 without a date): pages
    // end at whole seconds from it, since a double holds a date only to about
    // a quarter of a microsecond.
    std::int64_t sentNs = 0;
    std::string service;
    std::optional<std::string> handle;
    std::string chatGuid;
    bool hasAttachments = false;
    std::int64_t associatedType = 0;
    std::optional<std::string> associatedGuid;
    std::optional<std::string> replyTo;
    std::optional<std::string> emoji;
    std::optional<Date> delivered;
    std::optional<Date> read;
    std::optional<Date> edited;
    std::optional<Date> retracted;
    std::optional<std::string> balloon;

    bool isTapback() const { return associatedType >= 2000 && associatedType < 4000; }
};

struct Chat {
    std::int64_t rowid = 0;
    std::string guid;
    std::string identifier;
    std::optional<std::string> displayName;
    bool isGroup = false;
    std::string service;
    std::vector<std::string> handles;
};

// The reaction name of an associated type (modulo 1000), absent outside 0-6.
std::optional<std::string> tapbackName(std::int64_t associatedType);

// "?,?,…", one mark a row, with the rows bound in `binds`.
std::string rowMarks(const std::vector<std::int64_t>& rowIDs, std::vector<SQLBind>& binds);
// Messages newest or oldest first by date, or by row id with `byRowID`.
std::vector<Message> select(SQLiteFile& db, const std::string& where, const std::vector<SQLBind>& binds,
                            const std::string& order, std::int64_t limit, bool byRowID = false);
// Rows in an order of one's own (an ORDER BY clause without the words).
std::vector<Message> selectOrdered(SQLiteFile& db, const std::string& where, const std::vector<SQLBind>& binds,
                                   const std::string& orderBy, std::int64_t limit);
// Where a page of a conversation starts: before a whole second (nanoseconds
// since 2001), or after a message in the page order (its date in
// nanoseconds, 0 without one, and its row).
struct PageStart {
    std::optional<std::int64_t> beforeNs;
    std::optional<std::pair<std::int64_t, std::int64_t>> after;
};
// A page of at most `limit` messages newest first: by date, then by row, the
// messages without a date last.
std::vector<Message> messages(SQLiteFile& db, std::int64_t chatRowID, std::int64_t limit, const PageStart& start);
// The newest `limit` messages of the conversations together, reactions
// left out, as `select` orders them newest first.
std::vector<Message> newest(SQLiteFile& db, const std::vector<std::int64_t>& chatRowIDs, std::int64_t limit);
// The whole second a message falls in, in nanoseconds since 2001; 0 for all
// messages without a date.
std::int64_t secondStartNs(const Message& m);
// The conversations' other messages of the same direction sent in the same
// minute of a quarter hour as `m`, on any day: those whose bubbles can show
// the same clock time as `m`'s, whatever the time zone's offset (every
// zone's is whole quarter hours). Rows whose stored text lacks one of
// `words` (the words of the text looked for) are left out.
std::vector<Message> sameClockMinute(SQLiteFile& db, const std::vector<std::int64_t>& chatRowIDs, const Message& m,
                                     const std::vector<std::string>& words);
// A message's neighbours in its conversation's transcript, nearest first on
// either side: the messages that may be drawn as bubbles, up to the first
// with words, which a window always draws (one without words, a photo say,
// may be drawn as no bubble at all). Those unsent, group events and
// reactions are never bubbles. `…Ends`: the conversation ends beyond the
// list on that side; otherwise the list stops at a message with words or at
// the length it may reach.
struct Neighbours {
    std::vector<Message> before, after;
    bool beforeEnds = false, afterEnds = false;
};
// The transcript is that of the conversations together, as a window may
// draw one person's conversations on two services.
std::map<std::int64_t, Neighbours> neighbours(SQLiteFile& db, const std::vector<std::int64_t>& chatRowIDs,
                                              const std::vector<std::int64_t>& rowIDs);
// The position of a message of the conversation in the page order; absent
// when no message of that conversation has this id.
std::optional<std::pair<std::int64_t, std::int64_t>> pagePosition(SQLiteFile& db, std::int64_t chatRowID,
                                                                  const std::string& guid);
nlohmann::json preview(const Message& m);
// Message guid to its attachment objects.
std::map<std::string, nlohmann::json> attachments(SQLiteFile& db, const std::vector<std::string>& guids);

std::optional<Date> date(std::int64_t raw);
// Nanoseconds since 2001; absent when the date does not fit.
std::optional<std::int64_t> appleNs(Date date);
nlohmann::json stamp(const std::optional<Date>& date);
std::string isoText(Date date);
// The internet date-time form without fractional seconds ("Z" or an offset).
std::optional<Date> parseIso(const std::string& text);
std::string stripGuidPrefix(const std::string& guid);
// The largest message row id now (0 when none).
std::int64_t newestRowID(SQLiteFile& db);

std::optional<Chat> chat(SQLiteFile& db, const std::string& guid);
// The one-to-one conversations of a handle: the one active last, or, when
// the stored handles that match it are different people, every one of them,
// latest first.
std::vector<Chat> chatsForHandle(SQLiteFile& db, const std::string& handle);
// The same for many handles at once, a list for each.
std::vector<std::vector<Chat>> chatsForHandles(SQLiteFile& db, const std::vector<std::string>& handles);
// The one conversation of a handle; refuses, naming the choices, when the
// handle could be more than one person.
std::optional<Chat> chatForHandle(SQLiteFile& db, const std::string& handle);
std::vector<std::string> handles(SQLiteFile& db, std::int64_t chatRowID);
// The conversations a window draws as one transcript with `chat` (row id and
// guid), `chat` first: one person's one-to-one conversations on every
// service, and the copies a database may hold of one, all under the same
// handle. A group is drawn alone.
std::vector<std::pair<std::int64_t, std::string>> drawnTogether(SQLiteFile& db, const Chat& chat);
// The same for many conversations, each handle read once, in one look-up.
std::vector<std::vector<std::pair<std::int64_t, std::string>>> drawnTogether(SQLiteFile& db, const std::vector<Chat>& chats);
// The participants of a conversation and the senders of its messages, each
// handle once.
std::vector<std::string> possibleSenders(SQLiteFile& db, const std::string& chatGuid);
// `names`, when given, keeps each handle's name for the next call.
std::string chatName(const Chat& chat, std::map<std::string, std::string>* names = nullptr);
// The other conversations with messages that `chatName` names `name` too,
// and the names of those it names `name`, a comma and more.
struct Namesakes {
    std::vector<Chat> alike;
    std::vector<std::string> longer;
    std::vector<Chat> others;  // every other conversation with messages
};
Namesakes namesakes(SQLiteFile& db, const Chat& chat, const std::string& name);
std::int64_t unreadCount(SQLiteFile& db, std::int64_t chatRowID);
// The conversations' unread messages as `unreadCount` counts them: each
// conversation and message, once for each time the message is joined to it.
using UnreadRows = std::vector<std::pair<std::int64_t, std::int64_t>>;
UnreadRows unreadRows(SQLiteFile& db, const std::vector<std::int64_t>& chatRowIDs);
// How many of each conversation's messages are unread now, where `before`
// were its unread ones when no message had a row above `since`: only those
// and the newer ones are read again.
std::map<std::int64_t, std::int64_t> unreadSince(SQLiteFile& db, const std::vector<std::int64_t>& chatRowIDs,
                                                 const UnreadRows& before, std::int64_t since);
// Whether the conversations hold so much of the database that going through
// the message table once costs less than looking their messages up one by one.
bool mostOfTheTable(SQLiteFile& db, const std::vector<std::int64_t>& chatRowIDs);
nlohmann::json listChats(const ComputerParams& params);

}  // namespace Messages

// The address-book index: names by handle key, and the people for find.
class MessagesContacts {
public:
    struct Person {
        std::string name;
        std::vector<std::string> handles;
        // Every way the window may draw the card's name: whole, either
        // name alone, the nickname, and both names in either order, with or
        // without a space.
        std::vector<std::string> forms;
    };

    static MessagesContacts& shared();

    std::optional<std::string> name(const std::optional<std::string>& handle);
    std::vector<Person> search(const std::string& query);
    // Whether one address-book card holds both handles: one person, whichever
    // of them they write from.
    bool oneCard(const std::string& a, const std::string& b);
    // The names of every card that holds the handle, each once: the
    // application may name it by any of them.
    std::vector<std::string> cardNames(const std::string& handle);
    // The forms of every card that holds the handle, each once.
    std::vector<std::string> nameForms(const std::string& handle);
    // The buckets of the handles of every card with a form `named` accepts.
    std::set<std::string> bucketsNamed(const std::function<bool(const std::string& form)>& named);

    // Clock for the 300 s reload rule (tests move it).
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    void setClock(Clock clock);

private:
    void load();  // with lock_ held
    struct Entry {
        Handles::Handle handle;
        std::string name;
        std::size_t card;  // its person in people_
    };
    // The cards that hold a handle (with lock_ held).
    std::set<std::size_t> cardsOf(const Handles::Handle& handle) const;
    // Stored handles by their bucket, first stored first.
    std::map<std::string, std::vector<Entry>> byHandle_;
    std::vector<Person> people_;
    // people_'s handles, read, with the numerals each is found by in part.
    std::vector<std::vector<std::pair<Handles::Handle, std::vector<std::string>>>> peopleHandles_;
    std::optional<std::chrono::steady_clock::time_point> loadedAt_;
    Clock clock_;
    std::mutex lock_;
};

}  // namespace zov::computer
