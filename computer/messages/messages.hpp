#pragma once
// The "messages_" tools: reading the Messages database and address books,
// sending through the messaging application, and acting on one message through
// its accessibility tree.
#include "computer/core/params.hpp"
#include "computer/messages/records.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zov::computer::Messages {

// `name` is the action less "messages_". Never throws: failures become ok
// false with an empty result and the error's text.
ComputerOutcome run(const std::string& name, const std::optional<ComputerParams>& params);

nlohmann::json status();
nlohmann::json unread();
nlohmann::json thread(const ComputerParams& params);
nlohmann::json search(const ComputerParams& params);
nlohmann::json find(const ComputerParams& params);
nlohmann::json incoming(const ComputerParams& params);
nlohmann::json send(const ComputerParams& params);
nlohmann::json act(const std::string& name, const ComputerParams& params);

Chat resolveChat(const ComputerParams& params, SQLiteFile& db);
nlohmann::json describe(const Message& m, const nlohmann::json* attachments = nullptr,
                        const nlohmann::json* reactions = nullptr);
std::map<std::string, nlohmann::json> reactions(SQLiteFile& db, const std::vector<std::string>& targets,
                                                std::int64_t chatRowID);

// Files the send tool may take: the resolved path, or a `bad` error.
std::string sendable(const std::string& path);
// Polls for an own message newer than `since` in the chat (or under the same
// one-to-one handle), with the text when one is wanted.
std::optional<Message> landed(const std::string& chatGuid, std::int64_t since, const std::optional<std::string>& text,
                              SQLiteFile& db, double wait = 10);

// Fills the accessibility driver's hooks from the shared connection.
void wireAX();

}  // namespace zov::computer::Messages
