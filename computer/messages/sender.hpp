#pragma once
// Text and files into the messaging application by script, with the fallbacks
// for addressing it refuses, and sound files turned into Opus in CAF first.
#include "platform/base/error.hpp"

#include <optional>
#include <string>

namespace zov::computer::Sender {

// The application's own message for the last script tried.
class SendError : public zov::Error {
public:
    using zov::Error::Error;
};

std::string quote(const std::string& value);
// The script texts, exactly as the application is sent them.
std::string chatScript(const std::string& text, const std::string& chat);                               // T1
std::string buddyOfServiceScript(const std::string& text, const std::string& handle, const std::string& type);  // T2
std::string buddyScript(const std::string& text, const std::string& handle);                              // T3
std::string participantScript(const std::string& text, const std::string& handle, const std::string& type);  // T4
std::string fileToBuddyOfServiceScript(const std::string& path, const std::string& handle, const std::string& type);  // F1
std::string fileToBuddyScript(const std::string& path, const std::string& handle);                       // F2
std::string fileToChatScript(const std::string& path, const std::string& chat);                          // F3

// Returns the service the text went over.
std::string send(const std::string& text, const std::string& chatGuid, const std::string& service);
void sendFile(const std::string& path, const std::string& chatGuid, const std::string& service);
std::optional<std::string> oneToOneHandle(const std::string& chatGuid);
bool isTextService(const std::string& service);
// A converted copy in a fresh temporary folder, or `path` itself.
std::string audioAsCAF(const std::string& path);
void sendToChat(const std::string& text, const std::string& chatGuid);
void sendToParticipant(const std::string& text, const std::string& handle, const std::string& service);
void run(const std::string& source);

}  // namespace zov::computer::Sender
