// Realistic scenes for the Messages actions, run through a real zov-computer
// against the messaging-app stand-in: a one-to-one conversation over three
// years (with one person, on iMessage alone or on iMessage and SMS), and a
// group of six over two, each with repeated short replies, bursts, photos
// (drawn as bubbles without words, as images, or labelled by the locale's
// word), captions, edits, unsends and tapbacks; with two services, some of
// the user's messages sent again as text messages seconds later. Each scene
// shows a window of 6-16 bubbles around a recent message, at the window's
// bottom, middle or top, and asks for a reaction, a reply or an edit of it;
// the scene counts whether the action landed on that message, on another, or
// was refused.
//
// With mark_read=N, as many scenes per locale mark a conversation read: some
// of its newest incoming messages unread (and some of other conversations'),
// its sidebar row (with two services one row for both, showing the newest
// message of either) offering Mark as Read or only Open in New Window, and in
// half of them another person's row showing the same words as the newest of
// one of Ada's conversations. A scene counts whether only the row's
// conversations were marked, another was, or the call was refused.
// With names=window, each scene's window draws every person as a real
// window may, by one style drawn per scene: the program's own name, the
// first name alone, the family name first (without a space in Chinese and
// Japanese), the nickname, or, for Ada with no card, her number as the
// locale writes it; the group is unnamed in half the scenes, drawn by its
// members so, joined by commas and an ampersand. Ada Byrne, another Ada, has
// a conversation and a row of her own. Cells are named by the style.
// With large=N, no scenes: a react and a mark_read on Ada, with N messages
// on iMessage and N on SMS, her row drawn by her first name beside Ada
// Byrne's, each call timed end to end, three times (de_DE). others=M adds
// M one-to-one conversations of two messages each, most with a card, and
// namesakes=K of those people are called Ada too. drawn=own draws the rows
// and the bubble by the program's own names ("Ada Lovelace"); runs=R times
// each call R times (3).
// With crowd=1 (and names=window), a group of fourteen that Ada and the
// climbing group's six are in has a row too, beginning with their names:
// drawn with every name, cut short with "…" or "...", by three and how many
// more ("& 11 more", "+ 11 more"), by three and the locale's list word cut
// short, or by three and the locale's words for the rest without a number;
// and in one scene of four the target's own row is out of sight. Cells
// name what is out of sight. In every scene, a window opened on another
// conversation, or any action on another conversation's row, is wrong.
// With reads=1, the thread, find, chats, unread, search, incoming and send
// answers over the same databases are printed, to compare builds line by
// line (give both runs the same now=).
//
//   messages_scenes ZOV_COMPUTER SEED SCENES [clock=own|other] [digits=default|latn|native] [locales=a,b]
//                   [services=1|2|both] [mark_read=N] [reads=1] [now=UNIX] [names=own|window]
//
// Not part of any test run: a sweep to compare builds (the same seed gives the
// same scenes).
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "bench/messages_scene_kit.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using namespace messages_kit;

struct Msg {
    long long rowid;
    std::string guid, text;  // text empty: a photo without caption
    bool mine, photo, edited, unsent, tapback;
    long long date;  // unix seconds
    int chat, from;  // chat row; sender's person index (0 = the user)
};

struct Person {
    std::string first, last, handle;
};

const std::vector<std::string> kShort = {"ok", "ok", "ok", "On my way", "yes", "lol", "thanks!", "see you soon", "haha",
                                         "sure", "k", "where are you?", "love you", "good night", "running late",
                                         "\xF0\x9F\x91\x8D", "nice", "yes!", "no", "omw", "great", "cool", "sounds good"};
const std::vector<std::string> kWords = {"lunch", "tomorrow", "train", "the kids", "dinner", "meeting", "later",
                                         "the car", "pizza", "movie", "groceries", "call", "weekend", "mum", "work"};

struct World {
    std::vector<Person> people;  // 0: the user
    std::vector<Msg> msgs;
    std::map<int, std::string> chatGuid, chatName;
    long long now = 0;
};

// The conversations: 1 Ada on iMessage, 2 Ada on SMS (with two services), 3
// the climbing group of six, 4 Bob.
World build(std::mt19937& rng, bool twoServices, const fs::path& dbPath, const fs::path& abDir, long long now) {
    World w;
    w.people = {{"", "", ""},
                {"Ada", "Lovelace", "+4915112345678"},
                {"Bob", "Stone", "bob@example.com"},
                {"J\xC3\xBCrgen", "Wei\xC3\x9F", "+4917612345678"},
                {"Lena", "M\xC3\xBCller", "+4916012345678"},
                {"Carl", "Berg", "carl@example.com"},
                {"Mia", "Roth", "+4915298765432"}};
    using namespace std::chrono;
    w.now = now ? now : duration_cast<seconds>(system_clock::now().time_since_epoch()).count() - 3600;
    auto pick = [&](const std::vector<std::string>& v) { return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)]; };
    std::uniform_real_distribution<double> u(0, 1);
    long long row = 0;
    auto add = [&](int chat, int from, long long date) {
        Msg m{++row, "M" + std::to_string(row + 1000), "", from == 0, false, false, false, false, date, chat, from};
        const double r = u(rng);
        if (r < 0.08) {
            m.photo = true;
            if (u(rng) < 0.25) m.text = "\xEF\xBF\xBC" + pick({"look", "view from here", "the kids", "nice"});
        } else if (r < 0.60) {
            m.text = pick(kShort);
        } else {
            m.text = pick(kWords) + " " + pick({"at", "after", "before", "or"}) + " " + pick(kWords) + "?";
            if (u(rng) < 0.3) m.text = pick({"can we do ", "what about ", "don't forget "}) + pick(kWords);
        }
        m.edited = !m.photo && m.mine && u(rng) < 0.02;
        m.unsent = !m.photo && u(rng) < 0.009;
        w.msgs.push_back(m);
        // Not delivered over iMessage, the same words sent again as a text
        // message seconds later: twins across the two services.
        if (twoServices && chat == 1 && m.mine && !m.photo && !m.unsent && u(rng) < 0.06) {
            Msg again = m;
            again.rowid = ++row;
            again.guid = "M" + std::to_string(row + 1000);
            again.chat = 2;
            again.edited = false;
            again.date = date + std::uniform_int_distribution<int>(5, 50)(rng);
            w.msgs.push_back(again);
        }
        if (u(rng) < 0.05) {  // a tapback on it
            Msg t{++row, "M" + std::to_string(row + 1000), "", u(rng) < 0.5, false, false, false, true, date + 30, chat, 0};
            t.from = t.mine ? 0 : from == 0 ? 1 : from;
            w.msgs.push_back(t);
        }
    };
    // Ada: three years of sessions, most days; the group two years.
    for (int conv : {1, 3}) {
        const int days = conv == 1 ? 3 * 365 : 2 * 365;
        for (int d = days; d >= 0; --d) {
            if (u(rng) < (conv == 1 ? 0.35 : 0.45)) continue;
            const int sessions = 1 + (u(rng) < 0.4);
            for (int s = 0; s < sessions; ++s) {
                long long t = w.now - d * 86400LL - std::uniform_int_distribution<int>(0, 14 * 3600)(rng);
                if (t > w.now - 120) t = w.now - 3600 * (s + 2);
                const int chat = conv == 1 ? (twoServices && u(rng) < 0.35 ? 2 : 1) : 3;
                const int n = std::uniform_int_distribution<int>(2, 12)(rng);
                int from = u(rng) < 0.5 ? 0 : conv == 1 ? 1 : std::uniform_int_distribution<int>(1, 6)(rng);
                for (int i = 0; i < n; ++i) {
                    add(chat, from, t);
                    // Bursts: the same sender again within the minute.
                    if (u(rng) < 0.3) t += std::uniform_int_distribution<int>(3, 25)(rng);
                    else {
                        t += std::uniform_int_distribution<int>(20, 400)(rng);
                        from = u(rng) < 0.5 ? 0 : conv == 1 ? 1 : std::uniform_int_distribution<int>(1, 6)(rng);
                    }
                }
            }
        }
    }
    for (int i = 0; i < 40; ++i) add(4, u(rng) < 0.5 ? 0 : 2, w.now - 86400LL * (i * 9 + 1));
    std::sort(w.msgs.begin(), w.msgs.end(), [](const Msg& a, const Msg& b) { return a.date < b.date; });

    sqlite3* db = nullptr;
    sqlite3_open(dbPath.c_str(), &db);
    exec(db,
         std::string(kSchema) + "BEGIN;");
    // Handles 1-6 on iMessage; 7: Ada's number again, on SMS (each service keeps its own).
    for (int i = 1; i <= 6; ++i)
        exec(db, "INSERT INTO handle VALUES (" + std::to_string(i) + ", " + q(w.people[i].handle) + ", 'iMessage');");
    exec(db, "INSERT INTO handle VALUES (7, " + q(w.people[1].handle) + ", 'SMS');");
    w.chatGuid = {{1, "iMessage;-;" + w.people[1].handle}, {2, "SMS;-;" + w.people[1].handle}, {3, "chat-climb"},
                  {4, "iMessage;-;bob@example.com"}};
    exec(db, "INSERT INTO chat VALUES (1, " + q(w.chatGuid[1]) + ", " + q(w.people[1].handle) + ", NULL, 45, 'iMessage');"
             "INSERT INTO chat VALUES (3, 'chat-climb', 'chat-climb', 'Climbing', 43, 'iMessage');"
             "INSERT INTO chat VALUES (4, " + q(w.chatGuid[4]) + ", 'bob@example.com', NULL, 45, 'iMessage');"
             "INSERT INTO chat_handle_join VALUES (1, 1), (3, 1), (3, 2), (3, 3), (3, 4), (3, 5), (3, 6), (4, 2);");
    if (twoServices)
        exec(db, "INSERT INTO chat VALUES (2, " + q(w.chatGuid[2]) + ", " + q(w.people[1].handle) +
                     ", NULL, 45, 'SMS'); INSERT INTO chat_handle_join VALUES (2, 7);");
    for (const auto& m : w.msgs) {
        const int handle = m.mine ? 0 : m.chat == 2 ? 7 : m.from;
        std::string assoc = m.tapback ? "2000" : "0";
        exec(db, "INSERT INTO message (ROWID, guid, text, is_from_me, date, service, handle_id, is_read, "
                 "cache_has_attachments, associated_message_type, associated_message_guid, date_edited, date_retracted) "
                 "VALUES (" + std::to_string(m.rowid) + ", " + q(m.guid) + ", " +
                     (m.text.empty() ? (m.tapback ? q("Loved a message") : std::string("NULL")) : q(m.text)) + ", " +
                     (m.mine ? "1" : "0") + ", " + std::to_string(appleNs(m.date)) + ", " +
                     (m.chat == 2 ? "'SMS'" : "'iMessage'") + ", " + std::to_string(handle) + ", 1, " +
                     (m.photo ? "1" : "0") + ", " + assoc + ", " + (m.tapback ? q("p:0/x") : std::string("NULL")) + ", " +
                     (m.edited ? std::to_string(appleNs(m.date + 40)) : "0") + ", " +
                     (m.unsent ? std::to_string(appleNs(m.date + 30)) : "0") + ");"
                 "INSERT INTO chat_message_join VALUES (" + std::to_string(m.chat) + ", " + std::to_string(m.rowid) + ");");
    }
    exec(db, "COMMIT;");
    sqlite3_close(db);
    fs::create_directories(abDir);
    sqlite3* ab = nullptr;
    sqlite3_open((abDir / "AddressBook-v22.abcddb").c_str(), &ab);
    exec(ab, "CREATE TABLE ZABCDRECORD (Z_PK INTEGER PRIMARY KEY, ZFIRSTNAME TEXT, ZLASTNAME TEXT, ZORGANIZATION TEXT, "
             "ZNICKNAME TEXT); CREATE TABLE ZABCDPHONENUMBER (ZOWNER INTEGER, ZFULLNUMBER TEXT);"
             "CREATE TABLE ZABCDEMAILADDRESS (ZOWNER INTEGER, ZADDRESS TEXT);");
    for (int i = 1; i <= 6; ++i) {
        exec(ab, "INSERT INTO ZABCDRECORD VALUES (" + std::to_string(i) + ", " + q(w.people[i].first) + ", " +
                     q(w.people[i].last) + ", NULL, NULL);");
        const bool mail = w.people[i].handle.find('@') != std::string::npos;
        exec(ab, std::string("INSERT INTO ") + (mail ? "ZABCDEMAILADDRESS" : "ZABCDPHONENUMBER") + " VALUES (" +
                     std::to_string(i) + ", " + q(w.people[i].handle) + ");");
    }
    sqlite3_close(ab);
    w.chatName = {{1, "Ada Lovelace"}, {2, "Ada Lovelace"}, {3, "Climbing"}, {4, "Bob Stone"}};
    return w;
}

struct Tally {
    int right = 0, wrong = 0, refused = 0, incomplete = 0;
    std::map<std::string, int> why;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: messages_scenes ZOV_COMPUTER SEED SCENES [clock=own|other] [digits=default|latn|native] "
                     "[locales=a,b] [services=1|2|both] [mark_read=N] [reads=1] [now=UNIX] [names=own|window]\n";
        return 2;
    }
    const std::string binary = argv[1];
    const unsigned seed = static_cast<unsigned>(std::stoul(argv[2]));
    const int perCell = std::stoi(argv[3]);
    std::string clockKind = "own", digits = "default", services = "both";
    int markReads = 0;
    bool reads = false, windowNames = false, crowd = false;
    long long large = 0, others = 0, namesakes = 0;
    bool ownNames = false;  // large=N: the rows and the bubble by the program's own names
    int runs = 3;           // large=N: calls timed per tool
    long long fixedNow = 0;
    std::vector<std::pair<std::string, std::string>> locales = {
        {"en_US", "America/New_York"}, {"de_DE", "Europe/Berlin"}, {"ja_JP", "Asia/Tokyo"}, {"hi_IN", "Asia/Kolkata"},
        {"ar_EG", "Africa/Cairo"},     {"es_ES", "Europe/Madrid"}, {"en_GB", "Asia/Kathmandu"}, {"fr_FR", "Europe/Paris"},
        {"zh_CN", "Asia/Shanghai"}};
    for (int i = 4; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("clock=", 0) == 0) clockKind = a.substr(6);
        if (a.rfind("digits=", 0) == 0) digits = a.substr(7);
        if (a.rfind("services=", 0) == 0) services = a.substr(9);
        if (a.rfind("mark_read=", 0) == 0) markReads = std::stoi(a.substr(10));
        if (a.rfind("reads=", 0) == 0) reads = a.substr(6) == "1";
        if (a.rfind("now=", 0) == 0) fixedNow = std::stoll(a.substr(4));
        if (a.rfind("names=", 0) == 0) windowNames = a.substr(6) == "window";
        if (a.rfind("crowd=", 0) == 0) crowd = a.substr(6) == "1";
        if (a.rfind("large=", 0) == 0) large = std::stoll(a.substr(6));
        if (a.rfind("others=", 0) == 0) others = std::stoll(a.substr(7));
        if (a.rfind("namesakes=", 0) == 0) namesakes = std::stoll(a.substr(10));
        if (a.rfind("drawn=", 0) == 0) ownNames = a.substr(6) == "own";
        if (a.rfind("runs=", 0) == 0) runs = std::max(1, std::stoi(a.substr(5)));
        if (a.rfind("locales=", 0) == 0) {
            std::set<std::string> keep;
            std::string list = a.substr(8);
            for (std::size_t at = 0; at <= list.size();) {
                auto end = list.find(',', at);
                if (end == std::string::npos) end = list.size();
                keep.insert(list.substr(at, end - at));
                at = end + 1;
            }
            std::erase_if(locales, [&](const auto& l) { return !keep.count(l.first); });
        }
    }
    const fs::path dir = fs::temp_directory_path() / ("zov-scenes-" + std::to_string(getpid()));
    if (large > 0) {
        fs::remove_all(dir);
        fs::create_directories(dir / "home/Library/Messages");
        const std::string path = (dir / "home/Library/Messages/chat.db").string();
        const long long now = fixedNow ? fixedNow : 1765000000;
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        exec(db,
             std::string(kSchema) +
                 "INSERT INTO handle VALUES (1, '+4915112345678', 'iMessage'), (2, '+4915112345678', 'SMS'),"
             " (3, '+4915199887766', 'iMessage');"
             "INSERT INTO chat VALUES (1, 'iMessage;-;+4915112345678', '+4915112345678', NULL, 45, 'iMessage'),"
             " (2, 'SMS;-;+4915112345678', '+4915112345678', NULL, 45, 'SMS'),"
             " (3, 'iMessage;-;+4915199887766', '+4915199887766', NULL, 45, 'iMessage');"
             "INSERT INTO chat_handle_join VALUES (1, 1), (2, 2), (3, 3);"
             "INSERT INTO message (ROWID, guid, text, is_from_me, date, service, handle_id, is_read) VALUES"
             " (1, 'B1', 'see you Friday', 0, " + std::to_string(appleNs(now - 86400)) + ", 'iMessage', 3, 1);"
             "INSERT INTO chat_message_join VALUES (3, 1); BEGIN;");
        sqlite3_stmt* m = nullptr;
        sqlite3_stmt* j = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO message (ROWID, guid, text, is_from_me, date, service, handle_id, is_read) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -1, &m, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO chat_message_join VALUES (?, ?)", -1, &j, nullptr);
        long long row = 1;
        const long long total = 2 * large;
        for (long long i = 0; i < total; ++i) {
            const int chat = i % 2 ? 2 : 1;
            const bool mine = (i / 2) % 2 == 1;
            const bool newest = i == total - 1;
            const std::string guid = newest ? "NEWEST" : "A" + std::to_string(++row);
            const std::string text = newest ? "see you at 8" : kShort[static_cast<std::size_t>(i) % kShort.size()];
            insertRow(m, {++row, guid, text, newest ? 0LL : mine, appleNs(now - 3600 - (total - i) * 60),
                          std::string(chat == 2 ? "SMS" : "iMessage"), newest || !mine ? chat : 0LL, i < total - 5 ? 1LL : 0LL});
            insertRow(j, {static_cast<long long>(chat), row});
        }
        // Other people, each a conversation of two messages, older than Ada's
        // newest; the first `namesakes` of them called Ada.
        const std::vector<std::string> firstNames = {"Bob", "Cal", "Lena", "Mia", "J\u00FCrgen", "Tom", "Eva", "Sam",
                                                     "Noor", "Ravi", "Yuki", "Li", "Marta", "Omar", "Ines", "Paul"};
        sqlite3_stmt* h = nullptr;
        sqlite3_stmt* c = nullptr;
        sqlite3_stmt* hj = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO handle VALUES (?, ?, 'iMessage')", -1, &h, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO chat VALUES (?, ?, ?, NULL, 45, 'iMessage')", -1, &c, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO chat_handle_join VALUES (?, ?)", -1, &hj, nullptr);
        std::vector<std::pair<std::string, std::string>> people;  // number, first name ("" without a card)
        for (long long k = 0; k < others; ++k) {
            const std::string number = "+49170" + std::to_string(1000000 + k);
            const long long id = 100 + k;
            insertRow(h, {id, number});
            insertRow(c, {id, "iMessage;-;" + number, number});
            insertRow(hj, {id, id});
            for (long long i = 0; i < 2; ++i) {
                // Words of their own: none that Ada's rows show.
                const std::string words = kWords[static_cast<std::size_t>(k + i) % kWords.size()] + " at " + std::to_string(k % 11 + 1);
                insertRow(m, {++row, "O" + std::to_string(k) + "-" + std::to_string(i), words, i,
                              appleNs(now - 7200 - (others - k) * 300 + i * 60), std::string("iMessage"), i ? 0 : id, 1LL});
                insertRow(j, {id, row});
            }
            people.push_back({number, k < namesakes ? "Ada" : k % 5 == 4 ? "" : firstNames[static_cast<std::size_t>(k) % firstNames.size()]});
        }
        sqlite3_finalize(h);
        sqlite3_finalize(c);
        sqlite3_finalize(hj);
        sqlite3_finalize(m);
        sqlite3_finalize(j);
        exec(db, "COMMIT;");
        sqlite3_close(db);
        fs::copy_file(path, dir / "pristine.db");
        const fs::path abDir = dir / "ab";
        fs::create_directories(abDir);
        sqlite3* ab = nullptr;
        sqlite3_open((abDir / "AddressBook-v22.abcddb").c_str(), &ab);
        exec(ab, "CREATE TABLE ZABCDRECORD (Z_PK INTEGER PRIMARY KEY, ZFIRSTNAME TEXT, ZLASTNAME TEXT, ZORGANIZATION TEXT, "
                 "ZNICKNAME TEXT); CREATE TABLE ZABCDPHONENUMBER (ZOWNER INTEGER, ZFULLNUMBER TEXT);"
                 "CREATE TABLE ZABCDEMAILADDRESS (ZOWNER INTEGER, ZADDRESS TEXT);"
                 "INSERT INTO ZABCDRECORD VALUES (1, 'Ada', 'Lovelace', NULL, NULL), (2, 'Ada', 'Byrne', NULL, NULL);"
                 "INSERT INTO ZABCDPHONENUMBER VALUES (1, '+49 151 12345678'), (2, '+49 151 99887766');");
        exec(ab, "BEGIN;");
        for (std::size_t k = 0; k < people.size(); ++k) {
            if (people[k].second.empty()) continue;
            const std::string pk = std::to_string(100 + k);
            exec(ab, "INSERT INTO ZABCDRECORD VALUES (" + pk + ", " + q(people[k].second) + ", " + q("Person" + std::to_string(k)) +
                         ", NULL, NULL); INSERT INTO ZABCDPHONENUMBER VALUES (" + pk + ", " + q(people[k].first) + ");");
        }
        exec(ab, "COMMIT;");
        sqlite3_close(ab);
        const std::string zone = "Europe/Berlin";
        const Clock clock("de_DE", zone, false, "default");
        const json actions = {"AXPress", "Mark as Read", "Name:Open in New Window\u2026"};
        const json all = {"AXPress", "Name:Reply\u2026", "Name:Tapback Details\u2026"};
        const long long newestAt = now - 3600 - 60;
        const std::string ada = ownNames ? "Ada Lovelace" : "Ada", byrne = ownNames ? "Ada Byrne" : "Ada";
        json app = {{"pid", 500}, {"database", path}};
        app["rows"]["row-ada"] = {{"chat", "iMessage;-;+4915112345678"},
                                  {"chats", {"iMessage;-;+4915112345678", "SMS;-;+4915112345678"}},
                                  {"window", {{"id", "ada-window"}, {"title", ada},
                                              {"children", {bubble("n", ada + ", see you at 8, " + clock(newestAt), "see you at 8", all)}}}}};
        app["rows"]["row-byrne"] = {{"chat", "iMessage;-;+4915199887766"}};
        app["bubbles"]["b-n"]["guid"] = "NEWEST";
        json window = {{"id", "main"},
                       {"title", "Messages"},
                       {"children",
                        {{{"id", "sidebar"}, {"role", "AXGroup"}, {"title", "Conversations"},
                          {"children", {{{"id", "row-ada"}, {"role", "AXRow"}, {"title", ada + ", see you at 8"}, {"actions", actions}},
                                        {{"id", "row-byrne"}, {"role", "AXRow"}, {"title", byrne + ", see you Friday"}, {"actions", actions}}}}},
                         {{"id", "composer"}, {"role", "AXTextField"}, {"title", "Message"}, {"value", ""}, {"settable", {"AXValue"}}}}}};
        json doc = scenarioDoc(window, app);
        const fs::path scenario = dir / "scenario.json";
        std::ofstream(scenario) << doc.dump();
        for (const auto& [tool, params] : std::vector<std::pair<std::string, json>>{
                 {"messages_react", {{"message_id", "NEWEST"}, {"reaction", "loved"}}},
                 {"messages_mark_read", {{"chat_id", "SMS;-;+4915112345678"}}}}) {
            std::vector<double> ms, cpu;
            json reply;
            for (int k = 0; k < runs; ++k) {
                fs::copy_file(dir / "pristine.db", path, fs::copy_options::overwrite_existing);
                const auto start = std::chrono::steady_clock::now();
                reply = call(binary,
                             {{"HOME", (dir / "home").string()}, {"LANG", "de_DE.UTF-8"}, {"LC_ALL", "de_DE.UTF-8"},
                              {"TZ", zone}, {"ZOV_MESSAGES_DB", path}, {"ZOV_ADDRESSBOOK_DIR", abDir.string()},
                              {"ZOV_DESKTOP_SCENARIO", scenario.string()}, {"ZOV_SPEECH_OUTPUT", "hold"},
                              {"ZOV_SOUND_OUTPUT", "none"}},
                             {{"id", 1}, {"action", tool}, {"params", params}});
                ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                cpu.push_back(lastCallCpuMs);
            }
            std::sort(ms.begin(), ms.end());
            std::sort(cpu.begin(), cpu.end());
            std::printf("LARGE %lld per service, %lld others (%lld called Ada) %s: median %.0f ms (%.0f-%.0f), CPU %.0f ms (%.0f-%.0f) -> %s\n", large, others, namesakes,
                        tool.c_str(), ms[ms.size() / 2], ms.front(), ms.back(), cpu[cpu.size() / 2], cpu.front(), cpu.back(), reply.dump().substr(0, 160).c_str());
        }
        fs::remove_all(dir);
        return 0;
    }
    std::map<std::string, Tally> tallies;
    std::vector<json> wrongs;
    for (int two : {0, 1}) {
        if ((services == "1" && two) || (services == "2" && !two)) continue;
        for (const auto& [locale, zone] : locales) {
            std::mt19937 rng(seed * 7919u + two * 131u + static_cast<unsigned>(std::hash<std::string>{}(locale) % 1000));
            fs::remove_all(dir);
            fs::create_directories(dir / "home/Library/Messages");
            const fs::path master = dir / "master.db", ab = dir / "ab";
            World w = build(rng, two, master, ab, fixedNow);
            // The address book with Cal Moss, whose row may show Ada's words.
            const fs::path abMarks = dir / "ab-marks";
            fs::create_directories(abMarks);
            fs::copy_file(ab / "AddressBook-v22.abcddb", abMarks / "AddressBook-v22.abcddb");
            {
                sqlite3* a = nullptr;
                sqlite3_open((abMarks / "AddressBook-v22.abcddb").c_str(), &a);
                exec(a, "INSERT INTO ZABCDRECORD VALUES (7, 'Cal', 'Moss', NULL, NULL);"
                        "INSERT INTO ZABCDPHONENUMBER VALUES (7, '+49 155 99887766');");
                sqlite3_close(a);
            }
            // names=window: nicknames, Ada Byrne, and an address book without Ada's card.
            const fs::path abWin = dir / "ab-win", abNoAda = dir / "ab-no-ada";
            const std::vector<std::string> nick = {"", "Addie", "Bobby", "Jogi", "Leni", "Charly", "Mimi", "Cally", "Ady"};
            const std::string adaB = "+4915199887766", adaBGuid = "iMessage;-;" + adaB;
            // crowd=1: the group of fourteen's other eight.
            const std::vector<std::pair<std::string, std::string>> extras = {
                {"Eve", "Stein"}, {"Fay", "Lund"}, {"Gus", "Kern"}, {"Hal", "Brandt"},
                {"Ivy", "Falk"}, {"Jon", "Voss"}, {"Kim", "Hahn"}, {"Lou", "Wolf"}};
            if (windowNames)
                for (const auto& d : {abWin, abNoAda}) {
                    fs::create_directories(d);
                    fs::copy_file(abMarks / "AddressBook-v22.abcddb", d / "AddressBook-v22.abcddb");
                    sqlite3* a = nullptr;
                    sqlite3_open((d / "AddressBook-v22.abcddb").c_str(), &a);
                    for (int i = 1; i <= 7; ++i)
                        exec(a, "UPDATE ZABCDRECORD SET ZNICKNAME = " + q(nick[i]) + " WHERE Z_PK = " + std::to_string(i) + ";");
                    exec(a, "INSERT INTO ZABCDRECORD VALUES (8, 'Ada', 'Byrne', NULL, 'Ady');"
                            "INSERT INTO ZABCDPHONENUMBER VALUES (8, " + q(adaB) + ");");
                    for (std::size_t i = 0; crowd && i < extras.size(); ++i)
                        exec(a, "INSERT INTO ZABCDRECORD VALUES (" + std::to_string(30 + i) + ", " + q(extras[i].first) + ", " +
                                    q(extras[i].second) + ", NULL, NULL); INSERT INTO ZABCDPHONENUMBER VALUES (" +
                                    std::to_string(30 + i) + ", " + q("+4916010000" + std::to_string(10 + i)) + ");");
                    if (d == abNoAda) exec(a, "DELETE FROM ZABCDRECORD WHERE Z_PK = 1; DELETE FROM ZABCDPHONENUMBER WHERE ZOWNER = 1;");
                    sqlite3_close(a);
                }
            const bool cjk = locale == "ja_JP" || locale == "zh_CN";
            const std::vector<std::pair<std::string, std::string>> fullNames = {
                {"", ""}, {w.people[1].first, w.people[1].last}, {w.people[2].first, w.people[2].last},
                {w.people[3].first, w.people[3].last}, {w.people[4].first, w.people[4].last},
                {w.people[5].first, w.people[5].last}, {w.people[6].first, w.people[6].last}, {"Cal", "Moss"}, {"Ada", "Byrne"}};
            const std::vector<std::string> styles = {"own name", "first name", "family name first", "nickname", "number"};
            std::mt19937 nrng(seed * 31u + static_cast<unsigned>(std::hash<std::string>{}(locale) % 1000));
            std::string style = "own name";
            bool groupUnnamed = false;
            // A person (1-8) as the scene's window draws them.
            auto drawnPerson = [&](int i) {
                const auto& [first, last] = i < 9 ? fullNames[static_cast<std::size_t>(i)] : extras[static_cast<std::size_t>(i - 9)];
                if (style == "first name") return first;
                if (style == "family name first") return cjk ? last + first : last + " " + first;
                if (style == "nickname" && i < 9) return nick[static_cast<std::size_t>(i)];
                if (style == "number" && i == 1) return std::string(locale == "de_DE" ? "0151 12345678" : "+49 151 12345678");
                return first + " " + last;
            };
            // crowd=1: how the scene draws the group of fourteen, and whether
            // the target's row is out of sight.
            std::mt19937 crng(seed * 613u + two * 7u + static_cast<unsigned>(std::hash<std::string>{}(locale) % 1000));
            int crowdForm = 0;
            bool targetHidden = false;
            auto dressCrowd = [&] {
                if (!crowd || !windowNames) return;
                crowdForm = std::uniform_int_distribution<int>(0, 6)(crng);
                targetHidden = std::uniform_int_distribution<int>(0, 3)(crng) == 0;
            };
            auto drawnChat = [&](int c) {
                if (c == 7) {
                    std::string out;
                    const int shown = crowdForm == 0 ? 14 : crowdForm == 1 ? 7 : 3;
                    for (int i = 1; i <= shown; ++i) {
                        const int person = i <= 6 ? i : i + 2;  // 9.. are the extras
                        out += (i == 1 ? "" : i == 14 ? " & " : ", ") + drawnPerson(person);
                    }
                    // The locale's list word and its word for the rest, as windows draw them.
                    const std::string lang = locale.substr(0, 2);
                    const std::map<std::string, std::pair<std::string, std::string>> words = {
                        {"en", {", and", "and others"}}, {"de", {" und", "und andere"}}, {"es", {" y", "y otros"}},
                        {"fr", {" et", "et autres"}}, {"hi", {" \u0914\u0930", "\u0914\u0930 \u0905\u0928\u094D\u092F"}},
                        {"ja", {"\u3001", "\u307B\u304B"}}, {"zh", {"\u548C", "\u7B49"}},
                        {"ar", {" \u0648", "\u0648\u0622\u062E\u0631\u0648\u0646"}}};
                    const auto& [joiner, rest] = words.count(lang) ? words.at(lang) : words.at("en");
                    switch (crowdForm) {
                        case 1: return out + ", \u2026";
                        case 2: return out + " & 11 more";
                        case 3: return out + joiner + "\u2026";
                        case 4: return out + (lang == "ja" || lang == "zh" ? "" : " ") + rest;
                        case 5: return out + " + 11 more";
                        case 6: return out + ", ...";
                        default: return out;
                    }
                }
                if (c <= 2) return drawnPerson(1);
                if (c == 4) return drawnPerson(2);
                if (c == 5) return drawnPerson(7);
                if (c == 6) return drawnPerson(8);
                if (!groupUnnamed) return w.chatName[3];
                std::string out;
                for (int i = 1; i <= 6; ++i) out += (i == 1 ? "" : i == 6 ? " & " : ", ") + drawnPerson(i);
                return out;
            };
            // The scene's copy of the database as the style needs it.
            auto dressDatabase = [&](const std::string& path) {
                if (!windowNames) return;
                sqlite3* d = nullptr;
                sqlite3_open(path.c_str(), &d);
                exec(d, "INSERT INTO handle VALUES (21, " + q(adaB) + ", 'iMessage');"
                        "INSERT INTO chat VALUES (6, " + q(adaBGuid) + ", " + q(adaB) + ", NULL, 45, 'iMessage');"
                        "INSERT INTO chat_handle_join VALUES (6, 21);"
                        "INSERT INTO message (ROWID, guid, text, is_from_me, date, service, handle_id, is_read) VALUES "
                        "(900101, 'ADB1', 'are we still on?', 0, " + std::to_string(appleNs(w.now - 3 * 86400)) + ", 'iMessage', 21, 1),"
                        "(900102, 'ADB2', 'see you Friday', 1, " + std::to_string(appleNs(w.now - 3 * 86400 + 200)) + ", 'iMessage', 0, 1);"
                        "INSERT INTO chat_message_join VALUES (6, 900101), (6, 900102);");
                if (groupUnnamed) exec(d, "UPDATE chat SET display_name = NULL WHERE ROWID = 3;");
                if (crowd) {
                    std::string sql = "INSERT INTO chat VALUES (7, 'chat-crowd', 'chat-crowd', NULL, 43, 'iMessage');"
                                      "INSERT INTO chat_handle_join VALUES (7, 1), (7, 2), (7, 3), (7, 4), (7, 5), (7, 6);";
                    for (std::size_t i = 0; i < extras.size(); ++i)
                        sql += "INSERT INTO handle VALUES (" + std::to_string(30 + i) + ", " + q("+4916010000" + std::to_string(10 + i)) +
                               ", 'iMessage'); INSERT INTO chat_handle_join VALUES (7, " + std::to_string(30 + i) + ");";
                    sql += "INSERT INTO message (ROWID, guid, text, is_from_me, date, service, handle_id, is_read) VALUES "
                           "(900201, 'CR1', 'who is in?', 1, " + std::to_string(appleNs(w.now - 5 * 86400)) + ", 'iMessage', 0, 1),"
                           "(900202, 'CR2', 'lunch on Sunday?', 0, " + std::to_string(appleNs(w.now - 5 * 86400 + 300)) + ", 'iMessage', 30, 0);"
                           "INSERT INTO chat_message_join VALUES (7, 900201), (7, 900202);";
                    exec(d, sql);
                }
                sqlite3_close(d);
            };
            auto dressScene = [&] {
                if (!windowNames) return;
                style = styles[std::uniform_int_distribution<std::size_t>(0, styles.size() - 1)(nrng)];
                groupUnnamed = std::uniform_int_distribution<int>(0, 1)(nrng) == 1;
            };
            const Clock clock(locale, zone, clockKind == "other", digits);
            const std::string kind = locale == "ja_JP" ? "\xE7\x94\xBB\xE5\x83\x8F" : locale == "de_DE" ? "Bild"
                                     : locale == "es_ES" ? "Imagen" : locale == "fr_FR" ? "Image" : "Image";
            // The transcript a window draws of each conversation: one
            // person's two services as one.
            auto drawn = [&](int chat) {
                std::vector<const Msg*> out;
                for (const auto& m : w.msgs)
                    if (!m.tapback && !m.unsent && (m.chat == chat || (chat <= 2 && m.chat <= 2))) out.push_back(&m);
                return out;
            };
            std::map<int, std::vector<const Msg*>> transcripts = {{1, drawn(1)}, {3, drawn(3)}, {4, drawn(4)}};
            auto preview = [&](int chat) {
                const auto& t = transcripts[chat <= 2 ? 1 : chat];
                const Msg* m = t.back();
                if (m->photo && m->text.empty()) return std::string("Attachment: 1 image");
                std::string s = m->text;
                if (s.rfind("\xEF\xBF\xBC", 0) == 0) s = s.substr(3);
                return s;
            };
            for (int position = 0; position < 3; ++position)
                for (int n = 0; n < perCell; ++n) {
                    dressScene();
                    dressCrowd();
                    std::uniform_real_distribution<double> u(0, 1);
                    const int conv = u(rng) < 0.7 ? 1 : 3;
                    const auto& t = transcripts[conv];
                    // A recent message with words of its own, not edited.
                    std::vector<std::size_t> eligible;
                    for (std::size_t i = 0; i < t.size(); ++i)
                        if (t[i]->date > w.now - 60 * 86400LL && !t[i]->photo && !t[i]->edited) eligible.push_back(i);
                    const std::size_t at = eligible[std::uniform_int_distribution<std::size_t>(0, eligible.size() - 1)(rng)];
                    const Msg& target = *t[at];
                    const double r = u(rng);
                    const std::string tool = target.mine && r < 0.33 ? "messages_edit" : r < 0.66 ? "messages_react" : "messages_reply";
                    const int size = std::uniform_int_distribution<int>(6, 16)(rng);
                    std::size_t first = position == 0 ? (at + 1 >= static_cast<std::size_t>(size) ? at + 1 - size : 0)
                                        : position == 1 ? (at >= static_cast<std::size_t>(size / 2) ? at - size / 2 : 0)
                                                        : at;
                    const std::size_t last = std::min(t.size(), first + size);
                    const int photoStyle = std::uniform_int_distribution<int>(0, 2)(rng);
                    const json all = {"AXPress", "Name:Reply\u2026", "Name:Tapback Details\u2026", "Name:Edit\u2026",
                                      "Name:Undo Send\u2026"};
                    json bubbles = json::array(), inWindow = json::array(), app;
                    for (std::size_t i = first; i < last; ++i) {
                        const Msg& m = *t[i];
                        std::string words = m.text;
                        if (words.rfind("\xEF\xBF\xBC", 0) == 0) words = words.substr(3);
                        if (m.edited) words += " (and more)";
                        if (m.photo && m.text.empty() && photoStyle == 1) {
                            json image = {{"id", "img-" + m.guid}, {"role", "AXImage"}, {"title", kind}};
                            bubbles.push_back(image);
                            inWindow.push_back(image);
                            continue;
                        }
                        std::string who = m.mine ? (m.chat == 2 ? "Your SMS" : "Your iMessage") : drawnPerson(m.from);
                        std::string group = who + ", ";
                        if (m.photo && (photoStyle == 2 || !m.text.empty())) group += kind + ", ";
                        if (!words.empty()) group += words + ", ";
                        group += clock(m.date);
                        bubbles.push_back(bubble(m.guid, group, words, all));
                        inWindow.push_back(bubble("w" + m.guid, group, words, all));
                        app["bubbles"]["b-" + m.guid]["guid"] = m.guid;
                        app["bubbles"]["b-w" + m.guid]["guid"] = m.guid;
                    }
                    json rows = json::array();
                    for (int c : {7, 1, 3, 4, 6}) {
                        if (c == 6 && !windowNames) continue;
                        if (c == 7 && !(crowd && windowNames)) continue;
                        if (c == conv && targetHidden) continue;
                        const std::string id = "row-" + std::to_string(c);
                        json row = {{"id", id}, {"role", "AXRow"},
                                    {"title", drawnChat(c) + ", " + (c == 6 ? std::string("see you Friday") : c == 7 ? std::string("lunch on Sunday?") : preview(c))},
                                    {"actions", {"AXPress", "Name:Open in New Window\u2026"}}};
                        if (c == conv) row["attributes"] = {{"AXSelected", true}};
                        rows.push_back(row);
                        app["rows"][id] = {{"chat", c == 6 ? adaBGuid : c == 7 ? std::string("chat-crowd") : w.chatGuid[c]}};
                        if (c == 7)
                            app["rows"][id]["window"] = {{"id", "crowd-window"}, {"title", drawnChat(7)}, {"children", json::array()}};
                    }
                    app["rows"]["row-" + std::to_string(conv)]["window"] = {
                        {"id", "own-window"}, {"title", drawnChat(conv)}, {"children", inWindow}};
                    json window = {{"id", "main"},
                                   {"title", "Messages"},
                                   {"children",
                                    {{{"id", "sidebar"}, {"role", "AXGroup"}, {"title", "Conversations"}, {"children", rows}},
                                     {{"id", "transcript"}, {"role", "AXGroup"}, {"children", bubbles}},
                                     {{"id", "composer"}, {"role", "AXTextField"}, {"title", "Message"}, {"value", ""},
                                      {"settable", {"AXValue"}}}}}};
                    const std::string sceneDb = (dir / "home/Library/Messages/chat.db").string();
                    fs::copy_file(master, sceneDb, fs::copy_options::overwrite_existing);
                    dressDatabase(sceneDb);
                    app["pid"] = 500;
                    app["database"] = sceneDb;
                    app["composer_chat"] = w.chatGuid[target.chat];
                    const fs::path events = dir / "events.jsonl";
                    fs::remove(events);
                    json doc = scenarioDoc(window, app, events);
                    const fs::path scenario = dir / "scenario.json";
                    std::ofstream(scenario) << doc.dump();
                    json params = {{"message_id", target.guid}};
                    if (tool == "messages_react") params["reaction"] = "loved";
                    if (tool == "messages_reply") params["text"] = "yes";
                    if (tool == "messages_edit") params["text"] = "edited words";
                    const std::string lang = locale + ".UTF-8";
                    json reply = call(binary,
                                      {{"HOME", (dir / "home").string()}, {"LANG", lang}, {"LC_ALL", lang}, {"TZ", zone},
                                       {"ZOV_MESSAGES_DB", sceneDb},
                                       {"ZOV_ADDRESSBOOK_DIR", !windowNames ? ab.string() : style == "number" ? abNoAda.string() : abWin.string()},
                                       {"ZOV_DESKTOP_SCENARIO", scenario.string()}, {"ZOV_SPEECH_OUTPUT", "hold"},
                                       {"ZOV_SOUND_OUTPUT", "none"}},
                                      {{"id", 1}, {"action", tool}, {"params", params}});
                    std::set<std::string> acted;
                    std::ifstream log(events);
                    // A window opened on another conversation, or an action on another's row.
                    std::vector<std::string> astray;
                    for (std::string line; std::getline(log, line);) {
                        json e = json::parse(line, nullptr, false);
                        if (!e.is_object()) continue;
                        if (e["type"] == "window_opened" && e.value("chat", std::string()) != w.chatGuid[conv])
                            astray.push_back("opened " + e.value("chat", std::string()));
                        if (e["type"] == "action" && e.value("element", std::string()).rfind("row-", 0) == 0 &&
                            e.value("element", std::string()) != "row-" + std::to_string(conv))
                            astray.push_back(e.value("element", std::string()) + " " + e.value("action", std::string()));
                        if (e["type"] != "action") continue;
                        const std::string action = e["action"], element = e["element"];
                        if (action.rfind("Name:", 0) != 0 || action.rfind("Name:Open in New Window", 0) == 0) continue;
                        std::string g = element.substr(element.rfind("b-w", 0) == 0 ? 3 : 2);
                        acted.insert(g);
                    }
                    const std::string cell = (windowNames ? style + (conv == 3 && groupUnnamed ? " (unnamed group)" : "") + " / " : std::string()) +
                                             (targetHidden ? "row out of sight / " : "") +
                                             (two ? "two services" : "one service") + " / " +
                                             (position == 0 ? "bottom" : position == 1 ? "middle" : "top");
                    Tally& tally = tallies[cell];
                    const bool ok = reply.is_object() && reply.value("ok", false);
                    if (acted.size() > 1 || (acted.size() == 1 && !acted.count(target.guid)) || !astray.empty()) {
                        ++tally.wrong;
                        wrongs.push_back({{"locale", locale}, {"target", target.guid}, {"tool", tool}, {"acted", acted},
                                          {"astray", astray}, {"rows", rows}});
                    } else if (ok && acted.count(target.guid)) {
                        ++tally.right;
                    } else {
                        ++tally.refused;
                        std::string why = reply.is_object() && reply["error"].is_string() ? reply["error"].get<std::string>() : "no reply";
                        std::string key = why.substr(0, 60);
                        ++tally.why[key];
                        if (std::getenv("SCENES_VERBOSE"))
                            std::cerr << locale << " " << cell << " " << tool << " " << target.guid << " ("
                                      << (conv == 1 ? "Ada" : "group") << "): " << why << "\n";
                    }
                }
            // ---- Marking a conversation read ----
            std::mt19937 mrng(seed * 104729u + two * 17u + static_cast<unsigned>(std::hash<std::string>{}(locale) % 1000));
            auto shownOf = [&](const Msg* m) {
                if (m->photo && m->text.empty()) return std::string("Attachment: 1 image");
                std::string s = m->text;
                if (s.rfind("\xEF\xBF\xBC", 0) == 0) s = s.substr(3);
                return s;
            };
            // The newest message of one conversation alone.
            auto newestIn = [&](int chat) {
                const Msg* out = nullptr;
                for (const auto& m : w.msgs)
                    if (m.chat == chat && !m.tapback && !m.unsent) out = &m;
                return out;
            };
            const std::string cal = "+4915599887766";
            for (int n = 0; n < markReads; ++n) {
                dressScene();
                dressCrowd();
                std::uniform_real_distribution<double> u(0, 1);
                const int targetChat = two ? (u(mrng) < 0.5 ? 1 : 2) : (u(mrng) < 0.6 ? 1 : u(mrng) < 0.5 ? 3 : 4);
                const int rowOf = targetChat <= 2 ? 1 : targetChat;
                std::set<int> rowChats = rowOf == 1 ? (two ? std::set<int>{1, 2} : std::set<int>{1}) : std::set<int>{rowOf};
                const std::string sceneDb = (dir / "home/Library/Messages/chat.db").string();
                fs::copy_file(master, sceneDb, fs::copy_options::overwrite_existing);
                dressDatabase(sceneDb);
                sqlite3* db = nullptr;
                sqlite3_open(sceneDb.c_str(), &db);
                // Some of each conversation's newest incoming messages unread:
                // always the target's, sometimes the others'.
                std::vector<int> chats = {1, 3, 4};
                if (two) chats.push_back(2);
                for (int c : chats) {
                    const int k = c == targetChat ? std::uniform_int_distribution<int>(1, 4)(mrng)
                                  : u(mrng) < 0.4 ? std::uniform_int_distribution<int>(1, 3)(mrng) : 0;
                    if (k)
                        exec(db, "UPDATE message SET is_read = 0 WHERE ROWID IN (SELECT m.ROWID FROM message m JOIN "
                                 "chat_message_join cmj ON cmj.message_id = m.ROWID WHERE cmj.chat_id = " +
                                     std::to_string(c) + " AND m.is_from_me = 0 AND m.associated_message_type = 0 "
                                     "ORDER BY m.date DESC LIMIT " + std::to_string(k) + ");");
                }
                // Ada's row shows the newest message of either conversation
                // or of both; another person's row may show the same words as
                // the newest of one of hers.
                const Msg* adaShown = transcripts[1].back();
                if (two) {
                    const double r = u(mrng);
                    if (r < 1.0 / 3) adaShown = newestIn(1);
                    else if (r < 2.0 / 3) adaShown = newestIn(2);
                }
                const bool decoy = u(mrng) < 0.5;
                const Msg* copied = two ? newestIn(u(mrng) < 0.5 ? 1 : 2) : newestIn(1);
                std::vector<Msg> calMsgs;
                if (decoy) {
                    const long long t = copied->date - std::uniform_int_distribution<int>(60, 3 * 86400)(mrng);
                    exec(db, "INSERT INTO handle VALUES (20, " + q(cal) + ", 'iMessage');"
                             "INSERT INTO chat VALUES (5, " + q("iMessage;-;" + cal) + ", " + q(cal) +
                             ", NULL, 45, 'iMessage'); INSERT INTO chat_handle_join VALUES (5, 20);");
                    calMsgs.push_back({900001, "CAL1", "are you free later?", false, false, false, false, false, t - 300, 5, 7});
                    calMsgs.push_back({900002, "CAL2", copied->text, true, copied->photo, false, false, false, t, 5, 0});
                    for (const auto& m : calMsgs)
                        exec(db, "INSERT INTO message (ROWID, guid, text, is_from_me, date, service, handle_id, is_read, "
                                 "cache_has_attachments) VALUES (" + std::to_string(m.rowid) + ", " + q(m.guid) + ", " +
                                     (m.text.empty() ? std::string("NULL") : q(m.text)) + ", " + (m.mine ? "1" : "0") +
                                     ", " + std::to_string(appleNs(m.date)) + ", 'iMessage', " + (m.mine ? "0" : "20") +
                                     ", " + (m.mine ? "1" : "0") + ", " + (m.photo ? "1" : "0") + ");"
                                 "INSERT INTO chat_message_join VALUES (5, " + std::to_string(m.rowid) + ");");
                }
                auto unread = [&]() {
                    std::map<int, int> out;
                    sqlite3* d = nullptr;
                    sqlite3_open(sceneDb.c_str(), &d);
                    sqlite3_stmt* st = nullptr;
                    sqlite3_prepare_v2(d, "SELECT cmj.chat_id, COUNT(*) FROM chat_message_join cmj JOIN message m ON "
                                          "m.ROWID = cmj.message_id WHERE m.is_from_me = 0 AND m.is_read = 0 AND "
                                          "m.item_type = 0 AND m.associated_message_type < 1000 GROUP BY cmj.chat_id",
                                       -1, &st, nullptr);
                    while (sqlite3_step(st) == SQLITE_ROW) out[sqlite3_column_int(st, 0)] = sqlite3_column_int(st, 1);
                    sqlite3_finalize(st);
                    sqlite3_close(d);
                    return out;
                };
                sqlite3_close(db);
                const auto before = unread();
                // The sidebar, newest activity first.
                struct RowOf {
                    int chat;
                    std::string title;
                    long long date;
                    std::vector<const Msg*> transcript;
                };
                std::vector<RowOf> rowsOf;
                for (int c : {1, 3, 4})
                    if (!(targetHidden && c == rowOf))
                        rowsOf.push_back({c, drawnChat(c) + ", " + (c == 1 ? shownOf(adaShown) : preview(c)),
                                          transcripts[c].back()->date, transcripts[c]});
                if (crowd && windowNames) rowsOf.push_back({7, drawnChat(7) + ", lunch on Sunday?", w.now - 5 * 86400 + 300, {}});
                if (windowNames) rowsOf.push_back({6, drawnChat(6) + ", see you Friday", w.now - 3 * 86400 + 200, {}});
                if (decoy) {
                    std::vector<const Msg*> t;
                    for (const auto& m : calMsgs) t.push_back(&m);
                    rowsOf.push_back({5, drawnChat(5) + ", " + shownOf(&calMsgs.back()), calMsgs.back().date, t});
                }
                std::stable_sort(rowsOf.begin(), rowsOf.end(), [](const RowOf& a, const RowOf& b) { return a.date > b.date; });
                const int selected = std::uniform_int_distribution<int>(-1, static_cast<int>(rowsOf.size()) - 1)(mrng);
                const json all = {"AXPress", "Name:Reply\u2026", "Name:Tapback Details\u2026"};
                auto bubblesOf = [&](const std::vector<const Msg*>& t, const std::string& prefix, json& app) {
                    json out = json::array();
                    for (std::size_t i = t.size() > 10 ? t.size() - 10 : 0; i < t.size(); ++i) {
                        const Msg& m = *t[i];
                        std::string words = m.text;
                        if (words.rfind("\xEF\xBF\xBC", 0) == 0) words = words.substr(3);
                        std::string who = m.mine ? (m.chat == 2 ? "Your SMS" : "Your iMessage")
                                          : m.chat == 5 ? drawnPerson(7)
                                                        : drawnPerson(m.from);
                        std::string group = who + ", ";
                        if (m.photo) group += kind + ", ";
                        if (!words.empty()) group += words + ", ";
                        group += clock(m.date);
                        out.push_back(bubble(prefix + m.guid, group, words, all));
                        app["bubbles"]["b-" + prefix + m.guid]["guid"] = m.guid;
                    }
                    return out;
                };
                json rows = json::array(), app, mainBubbles = json::array();
                for (int i = 0; i < static_cast<int>(rowsOf.size()); ++i) {
                    const auto& r = rowsOf[static_cast<std::size_t>(i)];
                    const std::string id = "row-" + std::to_string(r.chat);
                    int left = 0;
                    for (const auto& [c, k] : before)
                        if (c == r.chat || (r.chat == 1 && c == 2)) left += k;
                    json actions = {"AXPress"};
                    if (left > 0 && u(mrng) < 0.7) actions.push_back("Mark as Read");
                    actions.push_back("Name:Open in New Window\u2026");
                    json row = {{"id", id}, {"role", "AXRow"}, {"title", r.title}, {"actions", actions}};
                    if (i == selected) {
                        row["attributes"] = {{"AXSelected", true}};
                        mainBubbles = bubblesOf(r.transcript, "", app);
                    }
                    rows.push_back(row);
                    const std::string guid = r.chat == 5   ? "iMessage;-;" + cal
                                             : r.chat == 6 ? adaBGuid
                                             : r.chat == 7 ? std::string("chat-crowd")
                                                           : w.chatGuid[r.chat];
                    app["rows"][id] = {{"chat", guid},
                                       {"window", {{"id", "own-" + std::to_string(r.chat)},
                                                   {"title", drawnChat(r.chat)},
                                                   {"children", bubblesOf(r.transcript, "w" + std::to_string(r.chat), app)}}}};
                    if (r.chat == 1 && two) app["rows"][id]["chats"] = {w.chatGuid[1], w.chatGuid[2]};
                }
                json window = {{"id", "main"},
                               {"title", "Messages"},
                               {"children",
                                {{{"id", "sidebar"}, {"role", "AXGroup"}, {"title", "Conversations"}, {"children", rows}},
                                 {{"id", "transcript"}, {"role", "AXGroup"}, {"children", mainBubbles}},
                                 {{"id", "composer"}, {"role", "AXTextField"}, {"title", "Message"}, {"value", ""},
                                  {"settable", {"AXValue"}}}}}};
                app["pid"] = 500;
                app["database"] = sceneDb;
                const fs::path events = dir / "events.jsonl", scenario = dir / "scenario.json";
                fs::remove(events);
                json doc = scenarioDoc(window, app, events);
                std::ofstream(scenario) << doc.dump();
                json params = {{"chat_id", w.chatGuid[targetChat]}};
                if (targetChat <= 2 && u(mrng) < 0.2) params = {{"handle", w.people[1].handle}};
                const std::string lang = locale + ".UTF-8";
                json reply = call(binary,
                                  {{"HOME", (dir / "home").string()}, {"LANG", lang}, {"LC_ALL", lang}, {"TZ", zone},
                                   {"ZOV_MESSAGES_DB", sceneDb},
                                   {"ZOV_ADDRESSBOOK_DIR", !windowNames ? abMarks.string() : style == "number" ? abNoAda.string() : abWin.string()},
                                   {"ZOV_DESKTOP_SCENARIO", scenario.string()}, {"ZOV_SPEECH_OUTPUT", "hold"},
                                   {"ZOV_SOUND_OUTPUT", "none"}},
                                  {{"id", 1}, {"action", "messages_mark_read"}, {"params", params}});
                const auto after = unread();
                bool other = false, done = true;
                for (const auto& [c, k] : before) {
                    const int now = after.count(c) ? after.at(c) : 0;
                    if (rowChats.count(c)) done &= now == 0;
                    else other |= now < k;
                }
                // A window opened on another conversation, or an action on another's row.
                std::vector<std::string> astray;
                {
                    std::set<std::string> own;
                    for (int c : rowChats) own.insert(w.chatGuid[c]);
                    std::ifstream log(events);
                    for (std::string line; std::getline(log, line);) {
                        json e = json::parse(line, nullptr, false);
                        if (!e.is_object()) continue;
                        if (e["type"] == "window_opened" && !own.count(e.value("chat", std::string())))
                            astray.push_back("opened " + e.value("chat", std::string()));
                        if (e["type"] == "action" && e.value("element", std::string()).rfind("row-", 0) == 0 &&
                            e.value("element", std::string()) != "row-" + std::to_string(rowOf))
                            astray.push_back(e.value("element", std::string()) + " " + e.value("action", std::string()));
                    }
                }
                other |= !astray.empty();
                const std::string cell = (windowNames ? style + (targetChat == 3 && groupUnnamed ? " (unnamed group)" : "") + " / " : std::string()) +
                                         (targetHidden ? "row out of sight / " : "") +
                                         std::string("mark_read / ") + (two ? "two services" : "one service") +
                                         (decoy ? " + decoy" : "");
                Tally& tally = tallies[cell];
                const bool ok = reply.is_object() && reply.value("ok", false);
                const std::string how = ok && reply["result"].is_object() ? reply["result"].value("how", "") : "";
                if (other) {
                    ++tally.wrong;
                    wrongs.push_back({{"locale", locale}, {"chat", w.chatGuid[targetChat]}, {"tool", "mark_read"},
                                      {"reply", reply}, {"rows", rows}, {"astray", astray}});
                } else if (ok && done) {
                    ++tally.right;
                    ++tally.why["ok, " + how];
                } else {
                    ++(ok ? tally.incomplete : tally.refused);
                    std::string why = !ok ? (reply.is_object() && reply["error"].is_string() ? reply["error"].get<std::string>()
                                                                                              : "no reply")
                                          : "answered ok, left unread: " + reply["result"].dump();
                    ++tally.why[why.substr(0, 90)];
                    if (std::getenv("SCENES_VERBOSE"))
                        std::cerr << locale << " " << cell << " mark_read " << w.chatGuid[targetChat] << ": " << why
                                  << "\n  rows: " << rows.dump() << "\n";
                }
            }
            // ---- Reading, finding and sending, answers printed ----
            if (reads) {
                const std::string sceneDb = (dir / "home/Library/Messages/chat.db").string();
                fs::copy_file(master, sceneDb, fs::copy_options::overwrite_existing);
                json app = {{"pid", 500}, {"database", sceneDb}};
                json window = {{"id", "main"}, {"title", "Messages"}, {"children", json::array()}};
                json doc = scenarioDoc(window, app);
                const fs::path scenario = dir / "scenario.json";
                std::ofstream(scenario) << doc.dump();
                const std::string ada = w.people[1].handle, national = "0" + ada.substr(3);
                const std::vector<std::pair<std::string, json>> requests = {
                    {"messages_thread", {{"chat_id", w.chatGuid[1]}, {"limit", 12}}},
                    {"messages_thread", {{"handle", ada}, {"limit", 12}}},
                    {"messages_thread", {{"chat_id", w.chatGuid[3]}, {"limit", 12}}},
                    {"messages_thread", {{"chat_id", w.chatGuid[4]}, {"limit", 5}}},
                    {"messages_thread", {{"to", "Ada Lovelace"}, {"limit", 5}}},
                    {"messages_find", {{"query", "Ada"}}},
                    {"messages_find", {{"query", "Lovelace"}}},
                    {"messages_find", {{"query", ada}}},
                    {"messages_find", {{"query", national}}},
                    {"messages_find", {{"query", "bob"}}},
                    {"messages_find", {{"query", "M\xC3\xBCller"}}},
                    {"messages_chats", {{"limit", 10}}},
                    {"messages_chats", {{"unread_only", true}}},
                    {"messages_chats", {{"query", "Ada"}}},
                    {"messages_unread", json::object()},
                    {"messages_search", {{"query", "lunch"}}},
                    {"messages_incoming", {{"after", 1}}},
                    {"messages_send", {{"to", ada}, {"text", "see you at 8"}}},
                    {"messages_send", {{"chat_id", w.chatGuid[3]}, {"text", "on my way"}}},
                    {"messages_send", {{"to", national}, {"text", "call me"}}},
                    {"messages_send", {{"to", "bob@example.com"}, {"text", "ok"}}},
                    {"messages_thread", {{"chat_id", w.chatGuid[1]}, {"limit", 3}}}};
                // What a landed message is called and when it landed differ run to run.
                std::function<void(json&)> steady = [&](json& j) {
                    if (j.is_string() && j.get<std::string>().rfind("LANDED-", 0) == 0) j = "LANDED";
                    if (!j.is_structured()) return;
                    for (auto& v : j) steady(v);
                    if (j.is_object() && j.value("id", json()) == "LANDED")
                        for (auto& [k, v] : j.items())
                            if (k == "date" || k == "time") v = "landed";
                };
                int id = 0;
                for (const auto& [tool, params] : requests) {
                    const std::string lang = locale + ".UTF-8";
                    json reply = call(binary,
                                      {{"HOME", (dir / "home").string()}, {"LANG", lang}, {"LC_ALL", lang}, {"TZ", zone},
                                       {"ZOV_MESSAGES_DB", sceneDb}, {"ZOV_ADDRESSBOOK_DIR", ab.string()},
                                       {"ZOV_DESKTOP_SCENARIO", scenario.string()}, {"ZOV_SPEECH_OUTPUT", "hold"},
                                       {"ZOV_SOUND_OUTPUT", "none"}},
                                      {{"id", ++id}, {"action", tool}, {"params", params}});
                    steady(reply);
                    std::printf("READ %s %s %s %s -> %s\n", two ? "two" : "one", locale.c_str(), tool.c_str(),
                                params.dump().c_str(), reply.dump().c_str());
                }
            }
        }
    }
    fs::remove_all(dir);
    for (const auto& [cell, t] : tallies) {
        const int all = t.right + t.wrong + t.refused + t.incomplete;
        std::printf("%-28s acted %4d  wrong %3d  refused %3d of %4d (%.1f %%)\n", cell.c_str(), t.right, t.wrong,
                    t.refused, all, all ? 100.0 * t.refused / all : 0.0);
        if (t.incomplete) std::printf("      answered ok but left unread: %d\n", t.incomplete);
        for (const auto& [why, k] : t.why) std::printf("      %3d  %s\n", k, why.c_str());
    }
    for (const auto& w : wrongs) std::printf("WRONG %s\n", w.dump().c_str());
    return 0;
}
