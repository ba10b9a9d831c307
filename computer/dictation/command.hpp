#pragma once
// A spoken edit: the host's AI rewrites the user's selection (else the whole
// focused field, else what select-all and copy give), and the answer goes back
// into the field with as little disturbance as possible: letter edits typed
// in place, else one changed stretch pasted, else the whole text. With the
// host application in front, the instruction goes to the host instead.
#include "platform/base/asio.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/dispatch/cancellation.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace zov::computer::VoiceCommand {

// The question for the host's AI.
std::string rewritePrompt(const std::string& text, const std::string& instruction, const std::string& app,
                          bool selectionOnly);
// The answer cleaned into the complete new text (the sent text's own leading
// and trailing white space kept); none when nothing usable is left.
std::optional<std::string> cleanRewrite(const std::optional<std::string>& answer, const std::string& sent);
// Asks the host's AI (60 s) and cleans its answer.
asio::awaitable<std::optional<std::string>> rewrite(std::string text, std::string instruction, std::string app,
                                                    bool selectionOnly);
// The one stretch of the old text (UTF-16 location and length, widened to
// whole characters) to replace, and its replacement, that gives the new text.
std::pair<platform::desktop::Range, std::string> changedStretch(const std::string& from, const std::string& to);

// Carries out the instruction; a sentence for the user when it cannot, else
// nothing. `onEditing` runs at most once, right before the field changes (or
// when the host took the command).
asio::awaitable<std::optional<std::string>> run(std::string instruction,
                                                std::optional<platform::desktop::RunningApp> app,
                                                std::function<void()> onEditing = {},
                                                CancellationToken cancel = CancellationToken());

inline constexpr int kMaxInPlaceHunks = 60;

}  // namespace zov::computer::VoiceCommand
