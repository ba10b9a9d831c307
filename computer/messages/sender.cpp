#include "computer/messages/sender.hpp"

#include "platform/base/util.hpp"
#include "platform/desktop/script_runner.hpp"
#include "platform/media/opus_caf.hpp"
#include "platform/text/text.hpp"

#include <filesystem>
#include <set>

namespace zov::computer::Sender {

namespace fs = std::filesystem;

namespace {

const std::string kTell = "tell application \"Messages\"\n";
const std::string kEnd = "\nend tell";

std::string serviceLine(const std::string& kind, const std::string& type) {
    return "    set targetService to 1st " + kind + " whose service type = " + type + "\n";
}

}  // namespace

std::string quote(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\" & linefeed & \"";
        else out += c;
    }
    return out;
}

std::string chatScript(const std::string& text, const std::string& chat) {
    return kTell + "    send \"" + quote(text) + "\" to chat id \"" + quote(chat) + "\"" + kEnd;
}

std::string buddyOfServiceScript(const std::string& text, const std::string& handle, const std::string& type) {
    return kTell + serviceLine("service", type) + "    send \"" + quote(text) + "\" to buddy \"" + quote(handle) +
           "\" of targetService" + kEnd;
}

std::string buddyScript(const std::string& text, const std::string& handle) {
    return kTell + "    send \"" + quote(text) + "\" to buddy \"" + quote(handle) + "\"" + kEnd;
}

std::string participantScript(const std::string& text, const std::string& handle, const std::string& type) {
    return kTell + serviceLine("account", type) + "    set targetBuddy to participant \"" + quote(handle) +
           "\" of targetService\n    send \"" + quote(text) + "\" to targetBuddy" + kEnd;
}

std::string fileToBuddyOfServiceScript(const std::string& path, const std::string& handle, const std::string& type) {
    return kTell + serviceLine("service", type) + "    send POSIX file \"" + quote(path) + "\" to buddy \"" +
           quote(handle) + "\" of targetService" + kEnd;
}

std::string fileToBuddyScript(const std::string& path, const std::string& handle) {
    return kTell + "    send POSIX file \"" + quote(path) + "\" to buddy \"" + quote(handle) + "\"" + kEnd;
}

std::string fileToChatScript(const std::string& path, const std::string& chat) {
    return kTell + "    send POSIX file \"" + quote(path) + "\" to chat id \"" + quote(chat) + "\"" + kEnd;
}

void run(const std::string& source) {
    if (auto error = platform::desktop::sharedScriptRunner()->run(source)) throw SendError(*error);
}

std::optional<std::string> oneToOneHandle(const std::string& chatGuid) {
    auto at = chatGuid.find(";-;");
    if (at == std::string::npos) return std::nullopt;
    std::string handle = chatGuid.substr(at + 3);
    if (handle.empty()) return std::nullopt;
    return handle;
}

bool isTextService(const std::string& service) {
    std::string up = zov::text::toUpper(service);
    return up == "SMS" || up == "RCS";
}

void sendToChat(const std::string& text, const std::string& chatGuid) { run(chatScript(text, chatGuid)); }

void sendToParticipant(const std::string& text, const std::string& handle, const std::string& service) {
    std::string type = zov::text::toUpper(service) == "SMS" ? "SMS" : "iMessage";
    try {
        return run(buddyOfServiceScript(text, handle, type));
    } catch (const SendError&) {
    }
    try {
        return run(buddyScript(text, handle));
    } catch (const SendError&) {
    }
    run(participantScript(text, handle, type));
}

std::string send(const std::string& text, const std::string& chatGuid, const std::string& service) {
    auto handle = oneToOneHandle(chatGuid);
    if (!handle) {
        sendToChat(text, chatGuid);
        return service;
    }
    bool isText = isTextService(service);
    std::string type = isText ? "SMS" : "iMessage";
    if (!(isText && chatGuid.rfind("iMessage;-;" + *handle, 0) == 0)) {
        try {
            sendToChat(text, chatGuid);
            return service;
        } catch (const SendError&) {
        }
    }
    try {
        sendToParticipant(text, *handle, type);
        return type;
    } catch (const SendError&) {
        if (type != "iMessage" || handle->find('@') != std::string::npos) throw;
    }
    sendToParticipant(text, *handle, "SMS");
    return "SMS";
}

void sendFile(const std::string& path, const std::string& chatGuid, const std::string& service) {
    if (auto handle = oneToOneHandle(chatGuid)) {
        std::string type = isTextService(service) ? "SMS" : "iMessage";
        try {
            return run(fileToBuddyOfServiceScript(path, *handle, type));
        } catch (const SendError&) {
        }
        return run(fileToBuddyScript(path, *handle));
    }
    run(fileToChatScript(path, chatGuid));
}

std::string audioAsCAF(const std::string& path) {
    static const std::set<std::string> sounds = {"m4a", "mp3", "aac", "wav", "aiff", "webm", "ogg", "opus"};
    fs::path p(path);
    std::string ext = p.extension().string();
    if (!ext.empty()) ext = zov::text::toLower(ext.substr(1));
    if (!sounds.count(ext)) return path;
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    fs::path folder = tmp / ("zov-messages-" + zov::text::toUpper(uuidString()));
    if (!fs::create_directories(folder, ec) || ec) return path;
    fs::path out = folder / (p.stem().string() + ".caf");
    if (platform::media::convertToOpusCaf(p, out) && fs::exists(out, ec)) return out.string();
    fs::remove_all(folder, ec);
    return path;
}

}  // namespace zov::computer::Sender
