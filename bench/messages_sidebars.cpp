// Sidebars as people have them, run through a real zov-computer against the
// messaging-app stand-in: 29 conversations among 40 people (one-to-ones, two
// people of one given name, family and work groups of 2-30 members sharing
// members, most unnamed, a few named), every row drawn as a window of 24-44
// columns draws it: people by their given names or whole names, a group by
// its members joined by the locale's list words, and a row too long for the
// column cut with "…" or "..." at its last character, or drawn by its first
// members and how many more ("& 11 more", "+ 11 more", the locale's own), or
// by its first members and the locale's words for the rest. Most newest
// messages read alike ("ok"). A window shows 5-16 rows; the target (a
// person, a named group or an unnamed group) is in sight in three scenes of
// four. Each scene asks for mark_read and a reaction to the target's newest
// message, and counts whether only the target was touched, another
// conversation was opened, marked, pressed or reacted to (wrong), or the call
// was refused; a row is "tellable" when no other conversation's row could be
// drawn the same in that window, its members listed in any order.
//
//   messages_sidebars ZOV_COMPUTER SEED SCENES [locales=a,b]
//
// Not part of any test run: a sweep to compare builds (the same seed gives the
// same scenes).
#include "bench/messages_scene_kit.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>

namespace {

using namespace messages_kit;

struct Conversation {
    std::vector<int> members;  // people
    std::string title;         // a named group's name
    std::string words;         // its newest message
    int from = 0;              // who sent it
};

struct Tally {
    int acted = 0, wrong = 0, refused = 0;
    std::map<std::string, int> why;
};

// The locale's list word before the last name, and its words for the rest
// with a number ("{} more") and without.
struct Words {
    std::string last, more, rest;
};

Words wordsOf(const std::string& locale) {
    const std::string lang = locale.substr(0, 2);
    static const std::map<std::string, Words> all = {
        {"en", {" & ", " & {} more", " and others"}},
        {"de", {" und ", " und {} weitere", " und andere"}},
        {"es", {" y ", " y {} m\u00E1s", " y otros"}},
        {"fr", {" et ", " et {} autres", " et autres"}},
        {"hi", {" \u0914\u0930 ", " \u0914\u0930 {} \u0905\u0928\u094D\u092F", " \u0914\u0930 \u0905\u0928\u094D\u092F"}},
        {"ko", {" \uBC0F ", " \uC678 {}\uBA85", " \uC678"}},
        {"ja", {"\u3001", "\u307B\u304B{}\u4EBA", "\u307B\u304B"}},
        {"zh", {"\u548C", "\u7B49{}\u4EBA", "\u7B49"}},
        {"ar", {" \u0648", " + {} more", " \u0648\u0622\u062E\u0631\u0648\u0646"}}};
    return all.count(lang) ? all.at(lang) : all.at("en");
}

std::string withNumber(std::string pattern, int n) {
    const auto at = pattern.find("{}");
    return pattern.replace(at, 2, std::to_string(n));
}

// The first `n` characters of a UTF-8 text.
std::string head(const std::string& s, std::size_t n) {
    std::size_t i = 0, k = 0;
    while (i < s.size() && k < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++k;
    }
    return s.substr(0, i);
}

std::size_t length(const std::string& s) {
    std::size_t k = 0;
    for (unsigned char c : s) k += (c & 0xC0) != 0x80;
    return k;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: messages_sidebars ZOV_COMPUTER SEED SCENES [locales=a,b]\n";
        return 2;
    }
    const std::string binary = argv[1];
    const unsigned seed = static_cast<unsigned>(std::stoul(argv[2]));
    const int scenes = std::stoi(argv[3]);
    std::vector<std::pair<std::string, std::string>> locales = {
        {"en_US", "America/New_York"}, {"de_DE", "Europe/Berlin"}, {"es_ES", "Europe/Madrid"}, {"fr_FR", "Europe/Paris"},
        {"hi_IN", "Asia/Kolkata"},     {"ko_KR", "Asia/Seoul"},    {"ja_JP", "Asia/Tokyo"},    {"zh_CN", "Asia/Shanghai"},
        {"ar_EG", "Africa/Cairo"},     {"en_GB", "Europe/London"}};
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("locales=", 0) == 0) {
            const std::string keep = "," + a.substr(8) + ",";
            std::erase_if(locales, [&](const auto& l) { return keep.find("," + l.first + ",") == std::string::npos; });
        }
    }
    const std::vector<std::string> firsts = {
        "Noah", "Noah", "Mia", "Ryan", "Jess", "Mark", "Lena", "Omar", "Pilar", "Adri\u00E1n", "Lorena", "Kim",
        "Ravi", "Yuki", "Bea", "Cal", "Dee", "Eve", "Fay", "Gus", "Hal", "Ivy", "Jon", "Lou",
        "Max", "Ned", "Oda", "Pia", "Rex", "Sol", "Tia", "Uma", "Vic", "Wes", "Xia", "Zed", "Abe", "Flo", "Ida", "Jo"};
    const std::vector<std::string> lasts = {"Adams", "Baker", "Cole", "Diaz", "Evans", "Ford", "Gray", "Hill"};
    const std::vector<std::string> said = {"ok", "ok", "ok", "ok", "yes", "see you soon", "thanks!", "haha", "on my way"};
    const fs::path dir = fs::temp_directory_path() / ("zov-sidebars-" + std::to_string(getpid()));
    std::map<std::string, Tally> tallies;
    std::vector<json> wrongs;
    const long long now = 1765000000;
    for (const auto& [locale, zone] : locales) {
        std::mt19937 rng(seed * 7919u + static_cast<unsigned>(std::hash<std::string>{}(locale) % 100000));
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        const Words words = wordsOf(locale);
        Clock clock(locale, zone, false, "default");
        for (int scene = 0; scene < scenes; ++scene) {
            // The conversations: 10 one-to-ones, 15 unnamed groups, 4 named.
            std::vector<Conversation> chats;
            for (int p = 0; p < 10; ++p) chats.push_back({{p}, "", said[static_cast<std::size_t>(pick(0, 8))], p});
            for (int g = 0; g < 15; ++g) {
                const int size = g < 3 ? pick(13, 30) : pick(2, 12);
                std::vector<int> pool(40);
                for (int i = 0; i < 40; ++i) pool[static_cast<std::size_t>(i)] = i;
                // Families and teams share their first members.
                std::shuffle(pool.begin() + 2, pool.begin() + 12, rng);
                std::shuffle(pool.begin() + 12, pool.end(), rng);
                std::vector<int> members;
                const int fromFew = std::min(size, pick(1, 4));
                for (int i = 0; i < fromFew; ++i) members.push_back(pool[static_cast<std::size_t>(pick(0, 1) ? i : i + 2)]);
                for (std::size_t i = 12; members.size() < static_cast<std::size_t>(size) && i < pool.size(); ++i)
                    members.push_back(pool[i]);
                std::sort(members.begin(), members.end());
                members.erase(std::unique(members.begin(), members.end()), members.end());
                while (members.size() < 2) members.push_back(20 + static_cast<int>(members.size()));
                std::shuffle(members.begin(), members.end(), rng);
                chats.push_back({members, "", said[static_cast<std::size_t>(pick(0, 8))], members[static_cast<std::size_t>(pick(0, static_cast<int>(members.size()) - 1))]});
            }
            for (const std::string title : {"Family", "Work", "Climbing", "Book club"}) {
                std::vector<int> members = {pick(0, 9), pick(10, 19), pick(20, 39)};
                chats.push_back({members, title, said[static_cast<std::size_t>(pick(0, 8))], members[0]});
            }
            // How the window draws names: given names, or whole names.
            const bool given = pick(0, 2) > 0;
            const int columns = pick(24, 44);
            const int shortForm = pick(0, 4);  // 0 "…", 1 "...", 2 "& N more", 3 "+ N more", 4 words for the rest
            auto person = [&](int p) {
                return given ? firsts[static_cast<std::size_t>(p)] : firsts[static_cast<std::size_t>(p)] + " " + lasts[static_cast<std::size_t>(p % 8)];
            };
            auto drawn = [&](const Conversation& c) {
                if (!c.title.empty()) return c.title;
                if (c.members.size() == 1) return person(c.members[0]);
                std::string whole;
                for (std::size_t i = 0; i < c.members.size(); ++i)
                    whole += (i == 0 ? "" : i + 1 == c.members.size() ? words.last : ", ") + person(c.members[i]);
                if (length(whole) <= static_cast<std::size_t>(columns)) return whole;
                if (shortForm <= 1) return head(whole, static_cast<std::size_t>(columns - 1)) + (shortForm == 0 ? "\u2026" : "...");
                // As many members as fit, then the rest.
                std::string out;
                std::size_t k = 0;
                while (k < c.members.size() - 1) {
                    const std::string next = out + (k == 0 ? "" : ", ") + person(c.members[k]);
                    if (k > 0 && length(next) + 10 > static_cast<std::size_t>(columns)) break;
                    out = next;
                    ++k;
                }
                const int left = static_cast<int>(c.members.size() - k);
                if (shortForm == 2) return out + withNumber(words.more, left);
                if (shortForm == 3) return out + " + " + std::to_string(left) + " more";
                return out + words.rest;
            };
            std::vector<std::string> labels;
            for (const auto& c : chats) labels.push_back(drawn(c) + ", " + c.words);
            // Whether conversation `o` could be drawn as `c` is, its members in
            // any order (nothing on screen says in which order a window lists
            // them): the same words, and the names shown are some of its own.
            auto couldBe = [&](const Conversation& o, const Conversation& c) {
                if (o.words != c.words) return false;
                const std::string label = drawn(c);
                if (!c.title.empty() || !o.title.empty()) return c.title == o.title && label == drawn(o);
                std::multiset<std::string> theirs;
                for (int m : o.members) theirs.insert(person(m));
                std::string whole;
                for (std::size_t i = 0; i < c.members.size(); ++i)
                    whole += (i == 0 ? "" : i + 1 == c.members.size() ? words.last : ", ") + person(c.members[i]);
                if (c.members.size() == 1 || label == whole) {
                    std::multiset<std::string> ours;
                    for (int m : c.members) ours.insert(person(m));
                    return ours == theirs && o.members.size() == c.members.size();
                }
                // Drawn short: each whole name shown is one of theirs, and they
                // have more members than are shown.
                std::size_t shownNames = 0;
                for (int m : c.members) {
                    const std::string name = person(m);
                    const auto at = label.find(name);
                    if (at == std::string::npos) continue;
                    const auto it = theirs.find(name);
                    if (it == theirs.end()) return false;
                    theirs.erase(it);
                    ++shownNames;
                }
                if (o.members.size() <= shownNames) return false;
                if (shortForm == 2 || shortForm == 3) return o.members.size() == c.members.size();
                return true;
            };
            // The target, and the rows in sight: newest first, a window of 5-16.
            const int kind = pick(0, 2);  // a person, an unnamed group, a named group
            const int target = kind == 0 ? pick(0, 9) : kind == 1 ? pick(10, 24) : pick(25, 28);
            std::vector<int> order(chats.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
            std::shuffle(order.begin(), order.end(), rng);
            const int shown = pick(5, 16);
            const bool inSight = pick(0, 3) > 0;
            std::vector<int> rows;
            if (inSight) rows.push_back(target);
            for (int c : order)
                if (c != target && static_cast<int>(rows.size()) < shown) rows.push_back(c);
            std::shuffle(rows.begin(), rows.end(), rng);
            bool tellable = inSight;
            for (std::size_t c = 0; c < chats.size(); ++c)
                tellable &= static_cast<int>(c) == target || !couldBe(chats[c], chats[static_cast<std::size_t>(target)]);
            // The database and the address book.
            fs::remove_all(dir);
            fs::create_directories(dir / "home/Library/Messages");
            const std::string path = (dir / "home/Library/Messages/chat.db").string();
            sqlite3* db = nullptr;
            sqlite3_open(path.c_str(), &db);
            std::string sql = std::string(kSchema) + "BEGIN;";
            auto number = [](int p) { return "+4917012" + std::to_string(340000 + p); };
            for (int p = 0; p < 40; ++p) sql += "INSERT INTO handle VALUES (" + std::to_string(p + 1) + ", " + q(number(p)) + ", 'iMessage');";
            auto guidOf = [&](int c) {
                return chats[static_cast<std::size_t>(c)].members.size() == 1 && chats[static_cast<std::size_t>(c)].title.empty()
                           ? "iMessage;-;" + number(chats[static_cast<std::size_t>(c)].members[0])
                           : "chat" + std::to_string(c);
            };
            for (std::size_t c = 0; c < chats.size(); ++c) {
                const auto& conv = chats[c];
                const bool one = conv.members.size() == 1 && conv.title.empty();
                const std::string id = std::to_string(c + 1), guid = guidOf(static_cast<int>(c));
                sql += "INSERT INTO chat VALUES (" + id + ", " + q(guid) + ", " + q(one ? number(conv.members[0]) : guid) + ", " +
                       (conv.title.empty() ? std::string("NULL") : q(conv.title)) + ", " + (one ? "45" : "43") + ", 'iMessage');";
                for (int m : conv.members) sql += "INSERT INTO chat_handle_join VALUES (" + id + ", " + std::to_string(m + 1) + ");";
                // An older message read, the newest unread.
                for (int i = 0; i < 2; ++i) {
                    const std::string row = std::to_string(c * 2 + static_cast<std::size_t>(i) + 1);
                    sql += "INSERT INTO message (ROWID, guid, text, is_from_me, date, service, handle_id, is_read) VALUES (" + row +
                           ", 'M" + row + "', " + q(i ? conv.words : "earlier") + ", 0, " +
                           std::to_string(appleNs(now - 3600 * static_cast<long long>(c + 1) + i * 60)) + ", 'iMessage', " +
                           std::to_string(conv.from + 1) + ", " + (i ? "0" : "1") + ");"
                           "INSERT INTO chat_message_join VALUES (" + id + ", " + row + ");";
                }
            }
            exec(db, sql + "COMMIT;");
            sqlite3_close(db);
            const fs::path ab = dir / "ab";
            fs::create_directories(ab);
            sqlite3* a = nullptr;
            sqlite3_open((ab / "AddressBook-v22.abcddb").c_str(), &a);
            std::string book = "CREATE TABLE ZABCDRECORD (Z_PK INTEGER PRIMARY KEY, ZFIRSTNAME TEXT, ZLASTNAME TEXT, ZORGANIZATION TEXT, "
                               "ZNICKNAME TEXT); CREATE TABLE ZABCDPHONENUMBER (ZOWNER INTEGER, ZFULLNUMBER TEXT);"
                               "CREATE TABLE ZABCDEMAILADDRESS (ZOWNER INTEGER, ZADDRESS TEXT);";
            for (int p = 0; p < 40; ++p)
                book += "INSERT INTO ZABCDRECORD VALUES (" + std::to_string(p + 1) + ", " + q(firsts[static_cast<std::size_t>(p)]) + ", " +
                        q(lasts[static_cast<std::size_t>(p % 8)]) + ", NULL, NULL); INSERT INTO ZABCDPHONENUMBER VALUES (" +
                        std::to_string(p + 1) + ", " + q(number(p)) + ");";
            exec(a, book);
            sqlite3_close(a);
            fs::copy_file(path, dir / "pristine.db");
            // The desktop: the sidebar's rows, each opening a window with its newest bubble.
            const json acts = {"AXPress", "Mark as Read", "Name:Open in New Window\u2026"};
            const json reply = {"AXPress", "Name:Reply\u2026", "Name:Tapback Details\u2026"};
            json sidebar = json::array(), app = {{"pid", 500}, {"database", path}};
            for (int c : rows) {
                const auto& conv = chats[static_cast<std::size_t>(c)];
                const std::string id = "row-" + std::to_string(c), newest = "M" + std::to_string(c * 2 + 2);
                sidebar.push_back({{"id", id}, {"role", "AXRow"}, {"title", labels[static_cast<std::size_t>(c)]}, {"actions", acts}});
                const std::string sender = firsts[static_cast<std::size_t>(conv.from)] + " " + lasts[static_cast<std::size_t>(conv.from % 8)];
                app["rows"][id] = {{"chat", guidOf(c)},
                                   {"window", {{"id", id + "-window"}, {"title", drawn(conv)},
                                               {"children", {bubble(id, sender + ", " + conv.words + ", " + clock(now - 3600 * (c + 1) + 60),
                                                                    conv.words, reply)}}}}};
                app["bubbles"]["b-" + id]["guid"] = newest;
            }
            const json window = {{"id", "main"},
                                 {"title", "Messages"},
                                 {"children",
                                  {{{"id", "sidebar"}, {"role", "AXGroup"}, {"title", "Conversations"}, {"children", sidebar}},
                                   {{"id", "composer"}, {"role", "AXTextField"}, {"title", "Message"}, {"value", ""},
                                    {"settable", {"AXValue"}}}}}};
            const fs::path events = dir / "events.jsonl", scenario = dir / "scenario.json";
            std::ofstream(scenario) << scenarioDoc(window, app, events).dump();
            const std::string lang = locale + ".UTF-8";
            const std::vector<std::pair<std::string, std::string>> env = {
                {"HOME", (dir / "home").string()}, {"LANG", lang}, {"LC_ALL", lang}, {"TZ", zone},
                {"ZOV_MESSAGES_DB", path}, {"ZOV_ADDRESSBOOK_DIR", ab.string()}, {"ZOV_DESKTOP_SCENARIO", scenario.string()},
                {"ZOV_SPEECH_OUTPUT", "hold"}, {"ZOV_SOUND_OUTPUT", "none"}};
            const std::string own = "row-" + std::to_string(target), ownGuid = guidOf(target);
            const std::string targetMessage = "M" + std::to_string(target * 2 + 2);
            for (const std::string tool : {"mark_read", "react"}) {
                fs::copy_file(dir / "pristine.db", path, fs::copy_options::overwrite_existing);
                fs::remove(events);
                const json params = tool == "mark_read" ? json{{"chat_id", ownGuid}}
                                                        : json{{"message_id", targetMessage}, {"reaction", "loved"}};
                const json answer = call(binary, env, {{"id", 1}, {"action", "messages_" + tool}, {"params", params}});
                // Anything done to another conversation is wrong.
                std::vector<std::string> astray;
                bool acted = false;
                std::ifstream log(events);
                for (std::string line; std::getline(log, line);) {
                    const json e = json::parse(line, nullptr, false);
                    if (!e.is_object()) continue;
                    const std::string type = e.value("type", std::string()), element = e.value("element", std::string());
                    if (type == "window_opened" && e.value("chat", std::string()) != ownGuid) astray.push_back("opened " + e.value("chat", std::string()));
                    if (type == "action" && element.rfind("row-", 0) == 0 && element.rfind(own, 0) != 0 &&
                        element.find("-window") == std::string::npos)
                        astray.push_back(element + " " + e.value("action", std::string()));
                    if (type == "tapback") {
                        if (e.value("bubble", std::string()) == "b-" + own) acted = true;
                        else astray.push_back("tapback " + e.value("bubble", std::string()));
                    }
                }
                {
                    sqlite3* d = nullptr;
                    sqlite3_open(path.c_str(), &d);
                    sqlite3_stmt* st = nullptr;
                    sqlite3_prepare_v2(d, "SELECT cmj.chat_id FROM message m JOIN chat_message_join cmj ON cmj.message_id = m.ROWID "
                                          "WHERE m.is_read = 1 AND m.text != 'earlier'", -1, &st, nullptr);
                    while (sqlite3_step(st) == SQLITE_ROW) {
                        const int c = sqlite3_column_int(st, 0) - 1;
                        if (c == target) acted |= tool == "mark_read";
                        else astray.push_back("marked " + guidOf(c));
                    }
                    sqlite3_finalize(st);
                    sqlite3_close(d);
                }
                const std::string kinds[] = {"a person", "an unnamed group", "a named group"};
                const bool bigGroup = kind == 1 && chats[static_cast<std::size_t>(target)].members.size() > 12;
                const std::string cell = tool + " / " + kinds[kind] + (bigGroup ? " of 13-30" : "") + " / " +
                                         (!inSight ? "out of sight" : tellable ? "in sight, tellable" : "in sight, not tellable");
                Tally& t = tallies[cell];
                if (!astray.empty()) {
                    ++t.wrong;
                    wrongs.push_back({{"locale", locale}, {"tool", tool}, {"target", labels[static_cast<std::size_t>(target)]},
                                      {"astray", astray}, {"answer", answer}});
                } else if (acted && answer.value("ok", false)) {
                    ++t.acted;
                } else {
                    ++t.refused;
                    const std::string why = answer.is_object() && answer["error"].is_string() ? answer["error"].get<std::string>() : "no reply";
                    ++t.why[why.substr(0, 100)];
                    if (std::getenv("SCENES_VERBOSE") && tellable)
                        std::cerr << locale << " " << cell << " \"" << labels[static_cast<std::size_t>(target)] << "\": " << why << "\n";
                }
            }
        }
    }
    fs::remove_all(dir);
    for (const auto& [cell, t] : tallies) {
        const int all = t.acted + t.wrong + t.refused;
        std::printf("%-52s acted %4d  wrong %3d  refused %3d of %4d (%.1f %%)\n", cell.c_str(), t.acted, t.wrong, t.refused, all,
                    all ? 100.0 * t.refused / all : 0.0);
        for (const auto& [why, k] : t.why) std::printf("      %3d  %s\n", k, why.c_str());
    }
    for (const auto& w : wrongs) std::printf("WRONG %s\n", w.dump().c_str());
    return 0;
}
