#pragma once
// Turning raw dictation into written text: the host's AI first, then the
// on-device language model, then the rule polish; every model answer passes
// the acceptance rules before it is used. Coroutines on the main queue; the
// on-device request runs on a thread of its own under a 20 s watchdog.
#include "computer/dictation/context.hpp"
#include "platform/base/asio.hpp"

#include <optional>
#include <set>
#include <string>

namespace zov::computer::DictationTidy {

// The system prompt of both model paths.
extern const std::string rules;
// Added to the instructions, before the draft, when the field holds text.
extern const std::string hostContext;
extern const std::string onDeviceContext;

// The text to use: a model's accepted answer, else the rule-polished text; ""
// for white space only. `fast` skips the host and writes no log lines. The
// rule polish starts a sentence only when `startsSentence` (an utterance
// tidied in the middle of the writer's sentence stays there).
asio::awaitable<std::string> tidy(std::string raw, DictationContext::Style style,
                                  std::optional<std::string> draft = std::nullopt, bool fast = false,
                                  bool startsSentence = true);
// Loads the on-device model ahead of use (does nothing without one).
void warm();
bool onDeviceAvailable();

asio::awaitable<std::optional<std::string>> viaClaude(std::string heard, DictationContext::Style style,
                                                      std::optional<std::string> draft);
asio::awaitable<std::optional<std::string>> onDevice(std::string heard, DictationContext::Style style,
                                                     std::optional<std::string> draft);
// Why the answer is not used; none when it is accepted.
std::optional<std::string> rejection(const std::string& answer, const std::string& heard);
std::set<std::string> contentWords(const std::string& text);

// Seconds the on-device request may take.
inline constexpr double kWatchdog = 20;

}  // namespace zov::computer::DictationTidy
