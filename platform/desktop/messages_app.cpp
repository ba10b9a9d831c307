#include "platform/desktop/messages_app.hpp"

#include "platform/base/util.hpp"
#include "platform/desktop/script_runner.hpp"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

namespace zov::platform::desktop {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kStandardLabels = {"Heart", "Thumbs up", "Thumbs down", "Ha ha!", "Exclamation mark",
                                                  "Question mark"};

// The stand-in's writes into the Messages database.
class Store {
public:
    explicit Store(std::string path) : path_(std::move(path)) {}

    bool has(const std::string& column) {
        bool found = false;
        exec("PRAGMA table_info(message)", {}, [&](sqlite3_stmt* s) {
            found |= column == reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        });
        return found;
    }
    std::optional<std::int64_t> chatRow(const std::string& guid) {
        std::optional<std::int64_t> row;
        exec("SELECT ROWID FROM chat WHERE guid = ?", {guid}, [&](sqlite3_stmt* s) { row = sqlite3_column_int64(s, 0); });
        return row;
    }
    // The chat of a handle on a service, made when there is none.
    std::int64_t chatFor(const std::string& handle, const std::string& service) {
        std::string guid = service + ";-;" + handle;
        if (auto row = chatRow(guid)) return *row;
        exec("INSERT INTO chat (guid, chat_identifier, style, service_name) VALUES (?, ?, 45, ?)", {guid, handle, service});
        return *chatRow(guid);
    }
    // An own message in the chat; `text` absent for a file.
    void land(std::int64_t chat, const std::optional<std::string>& text, const std::string& service,
              const std::optional<std::string>& replyTo = std::nullopt) {
        using namespace std::chrono;
        double unix = duration<double>(system_clock::now().time_since_epoch()).count();
        auto ns = static_cast<std::int64_t>((unix - 978307200.0) * 1e9);
        std::string guid = "LANDED-" + uuidString();
        exec("INSERT INTO message (guid, text, is_from_me, date, service, cache_has_attachments, is_read) VALUES (?, ?, "
             "1, ?, ?, ?, 1)",
             {guid, text ? *text : std::string("\xEF\xBF\xBC"), std::to_string(ns), service, text ? "0" : "1"});
        exec("INSERT INTO chat_message_join (chat_id, message_id) SELECT ?, ROWID FROM message WHERE guid = ?",
             {std::to_string(chat), guid});
        if (replyTo && has("thread_originator_guid"))
            exec("UPDATE message SET thread_originator_guid = ? WHERE guid = ?", {*replyTo, guid});
    }
    void markRead(const std::set<std::string>& chatGuids) {
        if (chatGuids.empty()) return;
        std::string marks;
        for (std::size_t i = 0; i < chatGuids.size(); ++i) marks += i ? ",?" : "?";
        // One pass over the table, looking up and writing only the rows still
        // unread: going through long conversations row by row would cost the
        // caller what the application does on its own time.
        exec("UPDATE message SET is_read = 1 WHERE is_read IS NOT 1 AND EXISTS (SELECT 1 FROM chat_message_join cmj "
             "JOIN chat c ON c.ROWID = cmj.chat_id WHERE cmj.message_id = message.ROWID AND c.guid IN (" + marks + "))",
             {chatGuids.begin(), chatGuids.end()});
    }

private:
    void exec(const std::string& sql, const std::vector<std::string>& binds,
              const std::function<void(sqlite3_stmt*)>& row = {}) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return;
        }
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            for (std::size_t i = 0; i < binds.size(); ++i)
                sqlite3_bind_text(stmt, static_cast<int>(i) + 1, binds[i].c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(stmt) == SQLITE_ROW)
                if (row) row(stmt);
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
    std::string path_;
};

// A script reduced to its shape: every string literal (with its linefeed
// joins) becomes \x01, and its value is kept.
struct Parsed {
    std::string shape;
    std::vector<std::string> values;
};

std::optional<Parsed> parse(const std::string& source) {
    Parsed p;
    std::size_t i = 0;
    while (i < source.size()) {
        if (source[i] != '"') {
            p.shape += source[i++];
            continue;
        }
        std::string value;
        for (;;) {
            ++i;  // opening quote
            for (;;) {
                if (i >= source.size()) return std::nullopt;
                char c = source[i];
                if (c == '\\') {
                    if (i + 1 >= source.size()) return std::nullopt;
                    value += source[i + 1];
                    i += 2;
                } else if (c == '"') {
                    ++i;
                    break;
                } else {
                    value += c;
                    ++i;
                }
            }
            static const std::string join = " & linefeed & \"";
            if (source.compare(i, join.size(), join) == 0) {
                value += '\n';
                i += join.size() - 1;  // at the next opening quote
                continue;
            }
            break;
        }
        p.shape += '\x01';
        p.values.push_back(value);
    }
    return p;
}

class MessagesApp : public ScenarioApp, public ScriptRunner, public std::enable_shared_from_this<MessagesApp> {
public:
    MessagesApp(std::weak_ptr<ScenarioDesktop> desktop, json config)
        : desktop_(std::move(desktop)), config_(std::move(config)) {
        if (config_.contains("database") && config_["database"].is_string())
            store_ = std::make_unique<Store>(config_["database"].get<std::string>());
        if (config_.contains("bubbles") && config_["bubbles"].is_object())
            for (auto& [id, b] : config_["bubbles"].items())
                if (b.contains("reactions") && b["reactions"].is_array())
                    for (auto& r : b["reactions"])
                        if (r.is_string()) reactions_[id].insert(r.get<std::string>());
    }

    // ---- Accessibility actions ----
    void performed(ScenarioDesktop& d, const std::string& id, const std::string& action) override {
        std::lock_guard guard(lock_);
        if (action.rfind("Name:Tapback Details", 0) == 0) return openPicker(d, id);
        if (action.rfind("Name:Reply", 0) == 0) {
            std::string guid = bubble(id).value("guid", std::string());
            if (guid.empty()) replyTo_.reset();
            else replyTo_ = guid;
            return;
        }
        if (action.rfind("Name:Edit", 0) == 0) return openEditor(d, id);
        if (action.rfind("Name:Undo Send", 0) == 0 || action.rfind("Name:Unsend", 0) == 0) return undoSend(d, id);
        if (action.rfind("Name:Open in New Window", 0) == 0) return openWindow(d, id);
        // Scrolling a bubble into view redraws the transcript around it: the
        // bubbles the scenario names for it are gone by then.
        if (action == "AXScrollToVisible") {
            for (auto& gone : config_.value("scrolled_away", json::object()).value(id, json::array()))
                if (gone.is_string()) d.remove(gone.get<std::string>());
            return;
        }
        if (action.find("Mark as Read") != std::string::npos) {
            markRowRead(id);
            return;
        }
        if (action != "AXPress") return;
        if (pickerBubble_ && id.rfind("picker-", 0) == 0) {
            std::string l = d.attribute(id, "AXTitle").is_string() ? d.attribute(id, "AXTitle").get<std::string>() : "";
            auto& set = reactions_[*pickerBubble_];
            bool on = !set.count(l);
            if (on) set.insert(l);
            else set.erase(l);
            d.setElementAttribute(id, "AXSelected", on);
            d.log({{"type", "tapback"}, {"bubble", *pickerBubble_}, {"reaction", l}, {"on", on}});
        }
        if (sheet_ && id.rfind("sheet-", 0) == 0) {
            std::string l = d.attribute(id, "AXTitle").is_string() ? d.attribute(id, "AXTitle").get<std::string>() : "";
            if (l != "Cancel" && l != "Not Now") retract(d, sheet_->second);
            d.remove(sheet_->first);
            sheet_.reset();
        }
    }

    void keyPosted(ScenarioDesktop& d, std::uint16_t code, bool down) override {
        if (!down) return;
        std::lock_guard guard(lock_);
        if (code == 53) {  // Escape closes what is open
            if (pickerBubble_) d.remove("picker");
            pickerBubble_.reset();
            for (auto& e : editors_) d.remove(e);
            editors_.clear();
            if (sheet_) d.remove(sheet_->first);
            sheet_.reset();
            replyTo_.reset();
            return;
        }
        if (code != 36) return;
        if (!editors_.empty()) {  // Return commits the edit
            json v = d.attribute(editors_.front(), "AXValue");
            if (v.is_string()) d.setElementAttribute(editedBubble_, "AXTitle", v);
            for (auto& e : editors_) d.remove(e);
            editors_.clear();
            return;
        }
        // Each window's composer sends into its own conversation.
        json composers = config_.value("composers", json::object());
        composers["composer"] = config_.value("composer_chat", std::string());
        for (auto& [id, chat] : composers.items()) {
            json v = d.attribute(id, "AXValue");
            if (!v.is_string() || v.get<std::string>().empty() || config_.value("keeps_composer", false)) continue;
            if (store_ && chat.is_string())
                if (auto row = store_->chatRow(chat.get<std::string>()))
                    store_->land(*row, v.get<std::string>(), "iMessage", replyTo_);
            d.log({{"type", "sent"}, {"text", v}, {"chat", chat}, {"reply_to", replyTo_ ? json(*replyTo_) : json(nullptr)}});
            d.setElementAttribute(id, "AXValue", "");
        }
        replyTo_.reset();
    }

    void valueSet(ScenarioDesktop& d, const std::string& id, const std::string& name) override {
        std::lock_guard guard(lock_);
        if (name == "AXValue" && config_.contains("editor_reads") && !editors_.empty() && id == editors_.front())
            d.setElementAttribute(id, "AXValue", config_["editor_reads"]);
    }

    // ---- Scripts ----
    std::optional<std::string> run(const std::string& source) override {
        auto p = parse(source);
        if (!p) return "Messages got an error: the script doesn't compile.";
        struct Template {
            const char* name;
            std::string shape;
            int service;  // index of the service type in the shape, or none
        };
        const std::string tell = "tell application \x01\n";
        const std::string end = "\nend tell";
        std::vector<std::pair<std::string, std::string>> shapes;
        for (const char* type : {"SMS", "iMessage"}) {
            std::string t = type;
            shapes.push_back({"T2:" + t, tell + "    set targetService to 1st service whose service type = " + t +
                                             "\n    send \x01 to buddy \x01 of targetService" + end});
            shapes.push_back({"T4:" + t, tell + "    set targetService to 1st account whose service type = " + t +
                                             "\n    set targetBuddy to participant \x01 of targetService\n    send \x01 "
                                             "to targetBuddy" + end});
            shapes.push_back({"F1:" + t, tell + "    set targetService to 1st service whose service type = " + t +
                                             "\n    send POSIX file \x01 to buddy \x01 of targetService" + end});
        }
        shapes.push_back({"T1", tell + "    send \x01 to chat id \x01" + end});
        shapes.push_back({"T3", tell + "    send \x01 to buddy \x01" + end});
        shapes.push_back({"F2", tell + "    send POSIX file \x01 to buddy \x01" + end});
        shapes.push_back({"F3", tell + "    send POSIX file \x01 to chat id \x01" + end});
        std::string name;
        for (auto& [n, shape] : shapes)
            if (shape == p->shape) name = n;
        if (name.empty() || p->values.empty() || p->values[0] != "Messages")
            return "Messages got an error: it doesn't understand that script.";
        std::string script = name.substr(0, 2);
        std::string type = name.size() > 3 ? name.substr(3) : "";
        auto desktop = desktop_.lock();
        if (desktop)
            desktop->log({{"type", "script"}, {"script", script}, {"service_type", type}, {"values", p->values}});
        for (auto& r : config_.value("refuse", json::array())) {
            bool refused = r == name || r == script;
            if (r.is_object() && (r.value("script", "") == name || r.value("script", "") == script)) {
                std::string part = r.value("containing", "");
                for (auto& v : p->values) refused |= v.find(part) != std::string::npos;
            }
            if (refused) return "Messages got an error: it refused " + name + ".";
        }
        std::lock_guard guard(lock_);
        // Values: T1 text, chat; T2/T3 text, handle; T4 handle, text; F1/F2 path, handle; F3 path, chat.
        bool file = script[0] == 'F';
        std::string payload = script == "T4" ? p->values[2] : p->values[1];
        std::string address = script == "T4" ? p->values[1] : p->values[2];
        bool byChat = script == "T1" || script == "F3";
        std::optional<std::int64_t> chat;
        std::string service = type.empty() ? "iMessage" : type;
        if (store_) {
            if (byChat) {
                chat = store_->chatRow(address);
                if (!chat) return "Messages got an error: Can't get chat id \"" + address + "\".";
            } else {
                // The application may keep a number written its own way.
                json stores = config_.value("stores", json::object());
                chat = store_->chatFor(stores.value(address, address), service);
            }
        }
        if (file) {
            if (!fs::exists(payload)) return "Messages got an error: the file isn't there.";
            if (config_.contains("inbox") && config_["inbox"].is_string()) {
                std::error_code ec;
                fs::path inbox = config_["inbox"].get<std::string>();
                fs::create_directories(inbox, ec);
                fs::copy_file(payload, inbox / fs::path(payload).filename(), fs::copy_options::overwrite_existing, ec);
            }
        }
        if (store_ && chat && config_.value("lands", true))
            store_->land(*chat, file ? std::nullopt : std::optional<std::string>(payload), service);
        return std::nullopt;
    }

private:
    json bubble(const std::string& id) {
        auto b = config_.value("bubbles", json::object());
        return b.contains(id) && b[id].is_object() ? b[id] : json::object();
    }
    json row(const std::string& id) {
        auto r = config_.value("rows", json::object());
        return r.contains(id) && r[id].is_object() ? r[id] : json::object();
    }
    // Marks every conversation a sidebar row stands for read: its "chat",
    // and those of "chats" (one person's services drawn as one row).
    void markRowRead(const std::string& id) {
        if (!store_) return;
        const json r = row(id);
        std::set<std::string> chats{r.value("chat", std::string())};
        for (const auto& c : r.value("chats", json::array()))
            if (c.is_string()) chats.insert(c.get<std::string>());
        store_->markRead(chats);
    }
    // The window (top-level element) holding `id`.
    std::string windowOf(ScenarioDesktop& d, std::string id) {
        for (std::string up = d.parentId(id); !up.empty(); up = d.parentId(id)) id = up;
        return id;
    }

    void openPicker(ScenarioDesktop& d, const std::string& id) {
        d.remove("picker");
        json buttons = json::array();
        std::vector<std::string> labels = kStandardLabels;
        for (auto& e : config_.value("emoji", json::array()))
            if (e.is_string()) labels.push_back(e.get<std::string>());
        if (config_.value("palette", false)) labels.push_back("Add custom emoji reaction");
        for (std::size_t i = 0; i < labels.size(); ++i)
            buttons.push_back({{"id", "picker-" + std::to_string(i)},
                               {"role", "AXButton"},
                               {"title", labels[i]},
                               {"actions", {"AXPress"}},
                               {"attributes", {{"AXSelected", reactions_[id].count(labels[i]) > 0}}}});
        d.addElement(windowOf(d, id), {{"id", "picker"}, {"role", "AXGroup"}, {"title", "Tapback Picker"},
                                       {"children", buttons}});
        pickerBubble_ = id;
    }

    void openEditor(ScenarioDesktop& d, const std::string& id) {
        json title = d.attribute(id, "AXTitle");
        int copies = config_.value("editor_copies", 1);
        editedBubble_ = id;
        for (int i = 0; i < copies; ++i) {
            std::string eid = "editor-" + std::to_string(i);
            d.addElement(d.parentId(id), {{"id", eid}, {"role", "AXTextField"}, {"value", title}, {"settable", {"AXValue"}}});
            editors_.push_back(eid);
        }
    }

    void undoSend(ScenarioDesktop& d, const std::string& id) {
        if (!config_.contains("undo_sheet")) return retract(d, id);
        json buttons = json::array();
        int i = 0;
        for (auto& t : config_["undo_sheet"])
            buttons.push_back({{"id", "sheet-" + std::to_string(i++)}, {"role", "AXButton"}, {"title", t}, {"actions", {"AXPress"}}});
        d.addElement(windowOf(d, id), {{"id", "sheet"}, {"role", "AXSheet"}, {"children", buttons}});
        sheet_ = {"sheet", id};
    }

    void retract(ScenarioDesktop& d, const std::string& bubbleId) {
        // The whole message group goes, as the application draws it.
        d.remove(d.parentId(bubbleId));
        d.log({{"type", "unsent"}, {"bubble", bubbleId}});
    }

    void openWindow(ScenarioDesktop& d, const std::string& id) {
        json win = row(id).value("window", json());
        if (!win.is_object()) return;
        std::string wid = win.value("id", std::string("opened"));
        win["id"] = wid;
        win["role"] = "AXWindow";
        win["attributes"]["AXCloseButton"] = {{"element_id", wid + "-close"}};
        win["children"].push_back(
            {{"id", wid + "-close"}, {"role", "AXButton"}, {"actions", {"AXPress"}}, {"on_press", {{{"remove", wid}}}}});
        d.addWindow(d.pidOf(d.element(id)), win);
        d.log({{"type", "window_opened"}, {"window", wid}, {"row", id}, {"chat", row(id).value("chat", json())}});
        // Showing a conversation counts as reading it.
        markRowRead(id);
    }

    std::weak_ptr<ScenarioDesktop> desktop_;
    json config_;
    std::unique_ptr<Store> store_;
    std::mutex lock_;
    std::map<std::string, std::set<std::string>> reactions_;
    std::optional<std::string> pickerBubble_;
    std::optional<std::string> replyTo_;
    std::vector<std::string> editors_;
    std::string editedBubble_;
    std::optional<std::pair<std::string, std::string>> sheet_;  // sheet id, bubble id
};

}  // namespace

void attachMessagesApp(const std::shared_ptr<ScenarioDesktop>& desktop, const json& scenario) {
    if (!scenario.is_object() || !scenario.contains("messages_app") || !scenario["messages_app"].is_object()) return;
    const json& config = scenario["messages_app"];
    if (!config.contains("pid") || !config["pid"].is_number_integer()) return;
    auto app = std::make_shared<MessagesApp>(desktop, config);
    desktop->attachApp(config["pid"].get<std::int32_t>(), app);
    setSharedScriptRunner(app);
}

}  // namespace zov::platform::desktop
