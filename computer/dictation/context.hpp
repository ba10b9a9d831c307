#pragma once
// What kind of writing the application receiving a dictation takes (from its
// bundle identifier, else words in its focused window's title) and the text
// already standing in its focused field, both for the tidy's prompt.
#include "platform/desktop/desktop.hpp"

#include <optional>
#include <string>

namespace zov::computer::DictationContext {

enum class Style { social, email, chat, document, plain };

// The guidance added to the tidy prompt ("" for plain).
const std::string& guidance(Style style);
// The case name: "social", "email", "chat", "document" or "plain".
const char* name(Style style);

// Never fails: anything unreadable gives plain.
Style current(const std::optional<platform::desktop::RunningApp>& app);
// The style of the first title word contained in the lower-cased hint.
Style style(const std::string& hint);
// The focused element's value, trimmed, its last 600 characters; none for a
// password field, an empty value or anything unreadable.
std::optional<std::string> draft(const std::optional<platform::desktop::RunningApp>& app);

}  // namespace zov::computer::DictationContext
