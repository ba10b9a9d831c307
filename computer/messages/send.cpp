#include "computer/messages/ax.hpp"
#include "computer/messages/messages.hpp"
#include "computer/messages/sender.hpp"
#include "platform/base/util.hpp"
#include "platform/text/text.hpp"

#include <filesystem>

namespace zov::computer {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

fs::path resolvedFolder(const fs::path& p) {
    std::error_code ec;
    auto r = fs::canonical(p, ec);
    return ec ? p : r;
}

// The handle a new conversation is addressed to: an address as given, a
// number the library calls valid in international form, any other number as
// its numerals (with the plus sign it was written with).
std::string newHandle(const std::string& to) {
    if (to.find('@') != std::string::npos) return to;
    if (auto international = Handles::Handle(to).international()) return *international;
    std::string out = to.rfind('+', 0) == 0 ? "+" : "";
    for (char32_t c : zov::text::toUtf32(to))
        if (zov::text::isNumber(c)) out += zov::text::fromCodePoint(c);
    return out;
}

}  // namespace

std::string Messages::sendable(const std::string& given) {
    std::string expanded = given;
    if (!expanded.empty() && expanded[0] == '~' && (expanded.size() == 1 || expanded[1] == '/'))
        expanded = homeDirectory().string() + expanded.substr(1);
    std::error_code ec;
    fs::path p = fs::absolute(expanded, ec);
    fs::path resolved = fs::weakly_canonical(p, ec);
    if (ec) resolved = p.lexically_normal();
    std::string path = resolved.string();
    if (!fs::exists(resolved, ec) || fs::is_directory(resolved, ec))
        throw MessagesError::bad("No file at " + given + ".");
    std::string home = resolvedFolder(homeDirectory()).string();
    std::error_code tmpError;
    fs::path tmpPath = fs::temp_directory_path(tmpError);
    std::vector<std::string> prefixes;
    for (const char* folder : {"Desktop", "Documents", "Downloads", "Pictures", "Movies", "Music",
                               "Library/Messages/Attachments"})
        prefixes.push_back(home + "/" + folder + "/");
    if (!tmpError) prefixes.push_back(resolvedFolder(tmpPath).string() + "/");
    prefixes.push_back("/private/tmp/");
    std::optional<std::string> matched;
    for (auto& pre : prefixes)
        if (path.rfind(pre, 0) == 0) {
            matched = pre;
            break;
        }
    if (!matched)
        throw MessagesError::bad(
            "Zov only sends files from Desktop, Documents, Downloads, Pictures, Movies, Music, received Messages "
            "attachments or temporary files. Ask the user to move it to one of those first.");
    std::string rest = path.substr(matched->size());
    for (std::size_t start = 0; start < rest.size();) {
        auto slash = rest.find('/', start);
        std::string piece = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!piece.empty() && piece[0] == '.')
            throw MessagesError::bad("Zov won't send hidden files or anything inside a hidden folder.");
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return path;
}

std::optional<Messages::Message> Messages::landed(const std::string& chatGuid, std::int64_t since,
                                                  const std::optional<std::string>& text, SQLiteFile& db, double wait) {
    double deadline = MessagesAX::now() + wait;
    // Read once: the same handle is compared with every row of every poll.
    std::optional<Handles::Handle> handle;
    if (auto h = Sender::oneToOneHandle(chatGuid)) handle.emplace(*h);
    for (;;) {
        auto rows = select(db, "m.ROWID > ? AND m.is_from_me = 1 AND m.associated_message_type < 2000", {since},
                           "DESC", 20);
        for (const auto& m : rows) {
            if (text && !(m.text && zov::text::canonicallyEquivalent(*m.text, *text))) continue;
            bool chatMatches = m.chatGuid == chatGuid;
            if (!chatMatches && handle)
                if (auto other = Sender::oneToOneHandle(m.chatGuid)) chatMatches = handle->same(Handles::Handle(*other));
            if (chatMatches) return m;
        }
        MessagesAX::pause(0.5);
        if (!(MessagesAX::now() < deadline)) return std::nullopt;
    }
}

json Messages::send(const ComputerParams& params) {
    auto conn = db();
    auto& database = *conn;
    std::optional<std::string> text;
    if (auto raw = params.rawString("text")) {
        std::string t = zov::text::trim(*raw);
        if (!t.empty()) text = t;
    }
    std::vector<std::string> files;
    if (auto* f = params.find("files"); f && f->is_array()) {
        bool allText = true;
        for (auto& x : *f) allText &= x.is_string();
        if (allText)
            for (auto& x : *f) files.push_back(x.get<std::string>());
    }
    std::vector<std::string> resolved;
    for (auto& f : files) resolved.push_back(sendable(f));
    if (!text && resolved.empty()) throw MessagesError::bad("Give text, files, or both.");
    auto service = params.string("service");

    std::string chatGuid, chatService;
    if (auto id = params.string("chat_id")) {
        auto c = chat(database, *id);
        if (!c) throw MessagesError::notFound("No such conversation.");
        chatGuid = c->guid;
        chatService = service.value_or(c->service);
    } else {
        auto to = params.string("to");
        if (!to) throw MessagesError::bad("Give chat_id, or to (a phone number or email).");
        if (auto c = chatForHandle(database, *to)) {
            chatGuid = c->guid;
            chatService = service.value_or(c->service);
        } else {
            chatGuid = "iMessage;-;" + newHandle(*to);
            chatService = service.value_or("iMessage");
        }
    }
    std::int64_t since = newestRowID(database);

    std::vector<fs::path> converted;
    auto cleanUp = [&] {
        std::error_code ec;
        for (auto& c : converted) fs::remove_all(c.parent_path(), ec);
    };
    json sentFiles = json::array();
    std::string resultService = chatService;
    // Files that went out before a failure are named, so a retry leaves them out.
    auto partWay = [&](const Sender::SendError& e) {
        if (sentFiles.empty()) throw e;
        std::string names;
        for (auto& f : sentFiles) names += (names.empty() ? "" : ", ") + f["file"].get<std::string>();
        throw Sender::SendError(std::string(e.what()) + " (Already sent, so leave out of a retry: " + names + ".)");
    };
    try {
        for (auto& path : resolved) {
            std::string out = Sender::audioAsCAF(path);
            if (out != path) converted.push_back(out);
            try {
                Sender::sendFile(out, chatGuid, chatService);
            } catch (const Sender::SendError& e) {
                partWay(e);
            }
            sentFiles.push_back({{"file", fs::path(path).filename().string()}});
        }
        if (text) try {
                resultService = Sender::send(*text, chatGuid, chatService);
            } catch (const Sender::SendError& e) {
                partWay(e);
            }
        auto found = landed(chatGuid, since, text, database, 10);
        cleanUp();
        return json{{"sent", found.has_value()},
                    {"message_id", found ? json(found->guid) : json(nullptr)},
                    {"chat_id", found ? found->chatGuid : chatGuid},
                    {"service", found ? found->service : resultService},
                    {"files", sentFiles},
                    {"note", found ? json(nullptr)
                                   : json("Messages accepted it but it hasn't shown up in the conversation yet. Check "
                                          "with messages_thread before sending again.")}};
    } catch (...) {
        cleanUp();
        throw;
    }
}

}  // namespace zov::computer
