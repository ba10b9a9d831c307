#pragma once
// The questions zov-computer asks the host while it dictates, each a round
// trip: one "sysdictation" event line out, the host's "system_dictation_tidied"
// answer back (trimmed; empty counts as none), or none after the question's
// own waiting time. The awaitable forms resume on the main queue; the
// callback forms call back there. Also the watch on the sibling helper
// application's launches and exits.
#include "computer/overlay/caret_locator.hpp"
#include "platform/base/asio.hpp"
#include "platform/desktop/desktop.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zov::computer::ZovDictation {

using platform::desktop::Rect;
using platform::graphics::Color;

inline const std::string vantorHelperID = "company.halvern.vantor.helper";

// Waiting times of the questions, in seconds.
inline constexpr double kTidyWait = 8, kTokenWait = 6, kCaretWait = 0.35, kPageWait = 0.4, kAskWait = 60,
                        kCommandWait = 70;

// Any thread: resumes the question waiting under `request`; unknown, late and
// repeated answers are ignored.
void tidied(const std::string& request, const std::optional<std::string>& text);

asio::awaitable<std::optional<std::string>> formatWithZovAI(std::string system, std::string text, std::string style);
asio::awaitable<std::optional<std::string>> claudeToken();
asio::awaitable<std::optional<Rect>> zovCaret();
asio::awaitable<bool> dictate(nlohmann::json payload);
asio::awaitable<std::optional<CaretTextStyle>> zovStyle();
asio::awaitable<std::optional<std::int64_t>> zovIndex();
asio::awaitable<std::optional<std::string>> zovText(std::int64_t start);
asio::awaitable<std::optional<std::string>> askZovAI(std::string prompt);
// None for "skip" (or no answer), the empty text for "ok", else the answer.
asio::awaitable<std::optional<std::string>> command(std::string instruction);

// Callback forms for the host-page providers.
void zovCaret(std::function<void(std::optional<Rect>)> done);
void dictate(const nlohmann::json& payload, std::function<void(bool)> done);
void zovStyle(std::function<void(std::optional<CaretTextStyle>)> done);
void zovIndex(std::function<void(std::optional<std::int64_t>)> done);
void zovText(std::int64_t start, std::function<void(std::optional<std::string>)> done);

// Readers of the answers. parseCaret stores the line edges of a five-number
// answer that yields a rectangle into DictationOverlayController::lineEdges.
std::optional<Rect> parseCaret(const std::string& answer);
std::optional<CaretTextStyle> parseStyle(const std::string& answer);
std::optional<std::int64_t> parseIndex(const std::string& answer);
std::optional<std::string> parseCommand(const std::optional<std::string>& answer);
std::optional<Color> cssColor(const std::string& text);
// A whole text as a finite number in the C locale; none otherwise.
std::optional<double> hostNumber(const std::string& text);

// Runs `action` on the main thread whenever the helper application launches
// or exits. Observers are never removed.
void watchVantorHelper(std::function<void()> action);
bool vantorHelperRunning();

}  // namespace zov::computer::ZovDictation
