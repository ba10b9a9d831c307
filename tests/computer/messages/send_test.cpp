// Sending end to end: scripts run by the messaging-app stand-in, which writes
// what lands into the test's database.
#include "tests/computer/messages/fixture.hpp"

#include <cstdio>

using nlohmann::json;
using namespace zov::computer::test_support;

namespace {

const std::string kSendAda = "iMessage;-;+15551234567";

std::string capture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

class Sending : public MessagesHome {
protected:
    void SetUp() override {
        MessagesHome::SetUp();
        runSql(db, messagesSchema(true) +
                       "INSERT INTO handle VALUES (1, '+15551234567', 'iMessage');"
                       "INSERT INTO chat VALUES (1, 'iMessage;-;+15551234567', '+15551234567', NULL, 45, 'iMessage'),"
                       " (2, 'chat77', 'chat77', 'Family', 43, 'iMessage');"
                       "INSERT INTO chat_handle_join VALUES (1, 1), (2, 1);"
                       "INSERT INTO message (guid, text, date, handle_id, is_read) VALUES ('G1', 'hi', " +
                       at(kT0) + ", 1, 1);"
                       "INSERT INTO chat_message_join VALUES (1, 1);");
        inbox = dir / "inbox";
    }
    json desktop(json app = json::object()) {
        app["pid"] = 500;
        app["database"] = db.string();
        app["inbox"] = inbox.string();
        return {{"messages_app", app}};
    }
    // The scripts the stand-in was given, as "T2:SMS" or "T1".
    std::vector<std::string> scripts() {
        std::vector<std::string> out;
        for (auto& e : eventLog())
            if (e["type"] == "script")
                out.push_back(e["script"].get<std::string>() +
                              (e["service_type"] == "" ? "" : ":" + e["service_type"].get<std::string>()));
        return out;
    }
    fs::path inbox;
};

TEST_F(Sending, TextToAKnownChatLandsAsTyped) {
    Computer c(env(desktop()));
    const std::string typed = "He said \"hi\" \\ bye\nline two";
    json r = c.call("messages_send", {{"chat_id", kSendAda}, {"text", "  " + typed + "\n"}, {"files", "not a list"}});
    ASSERT_EQ(r["error"], nullptr);
    EXPECT_EQ(r["result"]["sent"], true);
    EXPECT_EQ(r["result"]["chat_id"], kSendAda);
    EXPECT_EQ(r["result"]["service"], "iMessage");
    EXPECT_EQ(r["result"]["files"], json::array());
    EXPECT_EQ(r["result"]["note"], nullptr);
    EXPECT_EQ(scripts(), std::vector<std::string>{"T1"});
    json page = c.call("messages_thread", {{"chat_id", kSendAda}})["result"]["messages"];
    EXPECT_EQ(page.back()["text"], typed);
    EXPECT_EQ(page.back()["id"], r["result"]["message_id"]);

    json group = c.call("messages_send", {{"chat_id", "chat77"}, {"text", "dinner?"}, {"to", "+15550000000"}});
    EXPECT_EQ(group["result"]["chat_id"], "chat77");
    EXPECT_EQ(c.call("messages_send", {{"chat_id", "nope"}, {"to", "+15551234567"}, {"text", "x"}})["error"],
              "No such conversation.");
}

TEST_F(Sending, NewNumbersFallbacksAndTheTextServiceRetry) {
    struct Case {
        json refuse;
        std::string to;
        std::vector<std::string> scripts;
        json service;  // or the error
        json chat;
    };
    const std::string refused = "Messages got an error: it refused T4:iMessage.";
    for (const auto& [refuse, to, expected, service, chat] : std::vector<Case>{
             // No chat yet: the chat id attempt fails, the service buddy takes it.
             {json::array(), "+1 (555) 222-3333", {"T1", "T2:iMessage"}, "iMessage", "iMessage;-;+15552223333"},
             // Everything over iMessage refused: tried again as SMS, landing under the SMS chat.
             {{"T1", "T2:iMessage", "T3", "T4:iMessage"}, "+1 (555) 222-3333",
              {"T1", "T2:iMessage", "T3", "T4:iMessage", "T2:SMS"}, "SMS", "SMS;-;+15552223333"},
             // An address gets no SMS retry: the last refusal is the error.
             {{"T1", "T2", "T3", "T4"}, "ann@example.com", {"T1", "T2:iMessage", "T3", "T4:iMessage"}, refused, nullptr}}) {
        fs::remove(events);
        Computer c(env(desktop({{"refuse", refuse}})));
        json r = c.call("messages_send", {{"to", to}, {"text", "hello"}});
        EXPECT_EQ(scripts(), expected) << to;
        if (chat.is_null()) {
            EXPECT_EQ(r["error"], service);
            continue;
        }
        EXPECT_EQ(r["result"]["sent"], true) << r;
        EXPECT_EQ(r["result"]["service"], service);
        EXPECT_EQ(r["result"]["chat_id"], chat);
    }
    // Without the stand-in no application answers, and the send says so.
    Computer plain(env());
    EXPECT_EQ(plain.call("messages_send", {{"chat_id", kSendAda}, {"text", "x"}})["error"],
              "No application on this computer answers scripts, so Messages can't be asked to send anything here.");
}

// One person's number written the ways people write it, and other people
// whose numbers share digits with it, read under a German and an American
// locale: each form reaches its own person's conversation or none.
TEST_F(Sending, PhoneNumbersCompareAsTheNumbersTheyAre) {
    const std::string jonas = "iMessage;-;+4915112345678", stranger = "iMessage;-;+15112345678",
                      li = "iMessage;-;+8613812345678", london = "SMS;-;+442079460018", maine = "iMessage;-;+12079460018",
                      paris = "iMessage;-;+33123456789", shortCode = "SMS;-;12345", ada = "iMessage;-;ada@example.com",
                      // An American number whose numerals are those of Li's national form.
                      ohio = "iMessage;-;+13812345678";
    std::string sql;
    int row = 10;
    for (const std::string& chat : {jonas, stranger, li, london, maine, paris, shortCode, ada, ohio}) {
        std::string r = std::to_string(row++), handle = chat.substr(chat.find(";-;") + 3);
        sql += "INSERT INTO handle VALUES (" + r + ", '" + handle + "', 'iMessage');"
               "INSERT INTO chat VALUES (" + r + ", '" + chat + "', '" + handle + "', NULL, 45, 'iMessage');"
               "INSERT INTO chat_handle_join VALUES (" + r + ", " + r + ");"
               "INSERT INTO message (guid, text, date, handle_id, is_read) VALUES ('M" + r + "', 'Hallo', " +
               at(kT0 + row) + ", " + r + ", 1);"
               "INSERT INTO chat_message_join VALUES (" + r + ", last_insert_rowid());";
    }
    runSql(db, sql);
    fs::create_directories(addressBook);
    runSql(addressBook / "AddressBook-v22.abcddb",
           std::string(kAddressBookSchema) + "INSERT INTO ZABCDRECORD VALUES (1, 'Jonas', 'Weber', NULL, NULL),"
                                             " (2, 'Li', 'Wei', NULL, NULL);"
                                             "INSERT INTO ZABCDPHONENUMBER VALUES (1, '0151 12345678'), (2, '138 1234 5678');");
    const std::string none = "No such conversation. Use messages_chats or messages_find for its chat_id.";
    struct Case {
        std::string written;
        std::string german, american, regionless;  // the chat it reaches, or none
    };
    const std::vector<Case> table{
        {"0151 12345678", jonas, none, none},  // a German mobile in its national form
        {"+49 151 12345678", jonas, jonas, jonas},
        {"+1 511 234 5678", stranger, stranger, stranger},  // the same last ten digits
        {"511 234 5678", none, stranger, none},
        // A Chinese mobile in its national form: in America the numerals of
        // Ohio's number after the trunk prefix; without a region no number
        // that carries a country code, though its numerals stand in one.
        {"138 1234 5678", none, ohio, none},
        {"13812345678", none, ohio, none},
        {"8613812345678", none, none, none},
        {"+86 138 1234 5678", li, li, li},
        {"+1 381 234 5678", ohio, ohio, ohio},
        {"+44 (0)20 7946 0018", london, london, london},
        {"00 44 20 7946 0018", london, none, none},  // the international prefix of each country
        {"011 44 20 7946 0018", none, london, none},
        {"(207) 946-0018", none, maine, none},
        {"207 946 0018", none, maine, none},
        {"+1 207 946 0018", maine, maine, maine},
        {"01 23 45 67 89", none, none, none},  // a French number in its national form
        {"+33 1 23 45 67 89", paris, paris, paris},
        {"12345", shortCode, shortCode, shortCode},
        {"+1 202 551 2345", none, none, none},  // ends in the short code
        {"Ada@Example.com ", ada, ada, ada},
        {"ada@example.org", none, none, none},
    };
    enum Region { germany, america, noRegion };
    struct Locale {
        std::string lcAll, lang;
        Region region;
    };
    // Each locale starts from this database, without what earlier sends made.
    const fs::path pristine = dir / "pristine.db";
    fs::copy_file(db, pristine);
    // LC_ALL, when set, is the locale, whatever LANG says; "C" has no region.
    for (const auto& [lcAll, language, region] : std::vector<Locale>{{"de_DE.UTF-8", "de_DE.UTF-8", germany},
                                                                    {"", "de_DE.UTF-8", germany},
                                                                    {"en_US.UTF-8", "de_DE.UTF-8", america},
                                                                    {"C.UTF-8", "de_DE.UTF-8", noRegion},
                                                                    {"", "C", noRegion}}) {
        SCOPED_TRACE("LC_ALL=" + lcAll + " LANG=" + language);
        const bool german = region == germany;
        fs::copy_file(pristine, db, fs::copy_options::overwrite_existing);
        fs::remove(events);
        auto environment = env(desktop({{"stores", {{"+4915198765432", "015198765432"}}}}));
        for (auto& [name, value] : environment)
            if (name == "LC_ALL") value = lcAll;
            else if (name == "LANG") value = language;
        Computer c(environment);
        for (const auto& row : table) {
            json r = c.call("messages_thread", {{"handle", row.written}});
            EXPECT_EQ(r["ok"] == true ? r["result"]["chat_id"] : r["error"],
                      region == germany ? row.german : region == america ? row.american : row.regionless)
                << row.written;
        }
        // The address book's national form names Jonas only where it is his number.
        json jonasChat = c.call("messages_thread", {{"chat_id", jonas}})["result"];
        EXPECT_EQ(jonasChat["name"], german ? "Jonas Weber" : "+4915112345678");
        EXPECT_EQ(jonasChat["messages"][0]["from"], german ? "Jonas Weber" : "+4915112345678");
        EXPECT_EQ(c.call("messages_thread", {{"chat_id", stranger}})["result"]["name"], "+15112345678");
        // Li's card, written without a country code, names no number that
        // carries one unless the region reads it as that number.
        EXPECT_EQ(c.call("messages_thread", {{"chat_id", ohio}})["result"]["name"],
                  region == america ? "Li Wei" : "+13812345678");
        EXPECT_EQ(c.call("messages_thread", {{"chat_id", li}})["result"]["name"], "+8613812345678");
        json found = c.call("messages_find", {{"query", "Jonas"}})["result"]["people"];
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0]["conversations"],
                  german ? json::array({{{"chat_id", jonas}, {"service", "iMessage"}, {"handle", "+4915112345678"}}})
                         : json::array());
        // A number written with its country code finds the person whose
        // number it is, never one whose number merely holds its numerals;
        // numerals without one are found inside a stored number.
        for (const char* number : {"+1 511 234 5678", "+15112345678", "001 511 234 5678"})
            EXPECT_EQ(c.call("messages_find", {{"query", number}})["result"]["people"], json::array()) << number;
        json part = c.call("messages_find", {{"query", "511 234 5678"}})["result"]["people"];
        ASSERT_EQ(part.size(), 1u);
        EXPECT_EQ(part[0]["name"], "Jonas Weber");
        json byNumber = c.call("messages_find", {{"query", "+49 151 12345678"}})["result"]["people"];
        EXPECT_EQ(byNumber.size(), german ? 1u : 0u);
        json listed = c.call("messages_chats", {{"query", "0151 12345678"}})["result"]["chats"];
        EXPECT_EQ(listed.size(), german ? 1u : 0u);
        // A send reaches the person the user meant; a new number is written
        // in international form when the library calls it valid, and as
        // written (its numerals) when it can't be read as any one country's.
        json sent = c.call("messages_send", {{"to", "0151 12345678"}, {"text", "Bis gleich"}})["result"];
        EXPECT_EQ(sent["chat_id"], german ? jonas : "iMessage;-;015112345678");
        sent = c.call("messages_send", {{"to", "01 23 45 67 89"}, {"text", "Salut"}})["result"];
        EXPECT_EQ(sent["chat_id"], "iMessage;-;0123456789");
        sent = c.call("messages_send", {{"to", "138 1234 5678"}, {"text", "Ni hao"}})["result"];
        EXPECT_EQ(sent["chat_id"], region == america ? ohio : "iMessage;-;13812345678");
        sent = c.call("messages_send", {{"to", "+44 (0)20 7946 0099"}, {"text", "Cheers"}})["result"];
        EXPECT_EQ(sent["chat_id"], "iMessage;-;+442079460099");
        EXPECT_EQ(sent["sent"], true);
        // The conversation the send began is found by its number from now on.
        EXPECT_EQ(c.call("messages_thread", {{"handle", "+44 20 7946 0099"}})["result"]["chat_id"],
                  "iMessage;-;+442079460099");
        // Kept by the application in its national form, the message still
        // counts as landed where that form is the same number.
        sent = c.call("messages_send", {{"to", "0151 98765432"}, {"text", "Bis bald"}})["result"];
        EXPECT_EQ(sent["chat_id"], "iMessage;-;015198765432");
        EXPECT_EQ(sent["sent"], true);
    }
}

TEST_F(Sending, SoundFilesGoAsOpusInCafAndTheirFolderIsRemoved) {
    fs::create_directories(home / "Desktop");
    fs::path voice = home / "Desktop/Voice Note.M4A";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -f lavfi -i sine=d=1 -c:a aac -f ipod -y '" + voice.string() + "'").c_str()), 0);
    std::ofstream(home / "Desktop/notes.txt") << "notes";
    Computer c(env(desktop()));
    json r = c.call("messages_send",
                    {{"chat_id", kSendAda}, {"files", {"~/Desktop/Voice Note.M4A", (home / "Desktop/notes.txt").string()}}});
    ASSERT_EQ(r["error"], nullptr);
    EXPECT_EQ(r["result"]["files"], json::array({{{"file", "Voice Note.M4A"}}, {{"file", "notes.txt"}}}));
    EXPECT_EQ(r["result"]["sent"], true);
    EXPECT_EQ(scripts(), (std::vector<std::string>{"F1:iMessage", "F1:iMessage"}));
    std::string probe = capture("ffprobe -v error -show_entries stream=codec_name:format=format_name -of csv=p=0 '" +
                                (inbox / "Voice Note.caf").string() + "'");
    EXPECT_NE(probe.find("opus"), std::string::npos) << probe;
    EXPECT_NE(probe.find("caf"), std::string::npos) << probe;
    EXPECT_TRUE(fs::exists(inbox / "notes.txt"));
    for (auto& e : fs::directory_iterator(tmp)) EXPECT_EQ(e.path().filename().string().rfind("zov-messages-", 0), std::string::npos);
}

TEST_F(Sending, RefusedPathsSendNothing) {
    fs::create_directories(home / "Desktop/.secret");
    fs::create_directories(home / "Documents");
    fs::create_directories(home / "Library/Preferences");
    for (const char* f : {"Desktop/.secret/a.txt", "Desktop/.a.txt", "Desktop/ok.txt", "Library/Preferences/x.plist"})
        std::ofstream(home / f) << "x";
    fs::create_symlink(home / "Library/Preferences/x.plist", home / "Documents/link.plist");
    Computer c(env(desktop()));
    const std::string outside =
        "Zov only sends files from Desktop, Documents, Downloads, Pictures, Movies, Music, received Messages "
        "attachments or temporary files. Ask the user to move it to one of those first.";
    const std::string hidden = "Zov won't send hidden files or anything inside a hidden folder.";
    struct Case {
        json params;
        std::string error;
    };
    for (const auto& [params, error] : std::vector<Case>{
             {{{"chat_id", kSendAda}, {"files", {"~/Desktop/ok.txt", "~/Desktop/.secret/a.txt"}}}, hidden},
             {{{"chat_id", kSendAda}, {"files", {"~/Desktop/.a.txt"}}}, hidden},
             {{{"chat_id", kSendAda}, {"files", {"~/Library/Preferences/x.plist"}}}, outside},
             {{{"chat_id", kSendAda}, {"files", {"~/Documents/link.plist"}}}, outside},
             {{{"chat_id", kSendAda}, {"files", {"~/Desktop"}}}, "No file at ~/Desktop."},
             {{{"chat_id", kSendAda}, {"files", {"~/Desktop/none.txt"}}}, "No file at ~/Desktop/none.txt."},
             {{{"chat_id", kSendAda}, {"text", " \n "}}, "Give text, files, or both."},
             {{{"text", "x"}}, "Give chat_id, or to (a phone number or email)."}})
        EXPECT_EQ(c.call("messages_send", params)["error"], error) << params;
    EXPECT_TRUE(scripts().empty());
}

TEST_F(Sending, NeverLandingGivesTheNoteAndAPartWayFailureNamesWhatWent) {
    fs::create_directories(home / "Documents");
    std::ofstream(home / "Documents/a.txt") << "a";
    std::ofstream(home / "Documents/b.txt") << "b";
    {
        Computer c(env(desktop({{"lands", false}})));
        json r = c.call("messages_send", {{"chat_id", kSendAda}, {"text", "into the void"}});
        EXPECT_EQ(r["result"], (json{{"sent", false},
                                     {"message_id", nullptr},
                                     {"chat_id", kSendAda},
                                     {"service", "iMessage"},
                                     {"files", json::array()},
                                     {"note", "Messages accepted it but it hasn't shown up in the conversation yet. "
                                              "Check with messages_thread before sending again."}}));
    }
    Computer c(env(desktop({{"refuse", {{{"script", "F1"}, {"containing", "b.txt"}},
                                        {{"script", "F2"}, {"containing", "b.txt"}}}}})));
    json r = c.call("messages_send", {{"chat_id", kSendAda}, {"files", {"~/Documents/a.txt", "~/Documents/b.txt"}}});
    EXPECT_EQ(r["error"], "Messages got an error: it refused F2. (Already sent, so leave out of a retry: a.txt.)");
}

}  // namespace
