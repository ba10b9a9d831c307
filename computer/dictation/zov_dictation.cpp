#include "computer/dictation/zov_dictation.hpp"

#include "computer/core/round_trip.hpp"
#include "computer/overlay/overlay_controller.hpp"
#include "platform/base/util.hpp"
#include "platform/dispatch/queues.hpp"
#include "platform/graphics/graphics.hpp"
#include "platform/text/text.hpp"

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace zov::computer::ZovDictation {

using nlohmann::json;
namespace desk = platform::desktop;

namespace {

asio::awaitable<std::optional<std::string>> ask(const std::string& op, json extra, double seconds) {
    co_return co_await HostRoundTrips::shared().asyncAsk(op, std::move(extra), seconds, asio::use_awaitable);
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator) parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

// The font the system would draw text in, which here is DejaVu Sans.
CaretTextStyle::Font systemFont(double size, platform::graphics::Weight weight) {
    return {"DejaVu Sans", size, weight};
}

}  // namespace

void tidied(const std::string& request, const std::optional<std::string>& text) {
    HostRoundTrips::shared().resolve(request, text);
}

std::optional<double> hostNumber(const std::string& text) {
    // No sign after a plus sign; the rest reads as a whole in the C locale.
    if (text.size() > 1 && text[0] == '+' && (text[1] == '-' || text[1] == '+')) return std::nullopt;
    auto v = parseDouble(text);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

std::optional<Rect> parseCaret(const std::string& answer) {
    std::vector<double> numbers;
    for (auto& piece : splitAt(answer, ','))
        if (!piece.empty())
            if (auto v = hostNumber(piece)) numbers.push_back(*v);
    if (numbers.size() < 3) return std::nullopt;
    auto screens = desk::shared()->screens();
    if (screens.empty()) return std::nullopt;
    if (numbers.size() >= 5) DictationOverlayController::lineEdges = std::pair{numbers[3], numbers[4]};
    const Rect& first = screens.front().frame;
    return Rect{numbers[0], first.maxY() - numbers[1] - numbers[2], 1, numbers[2]};
}

std::optional<Color> cssColor(const std::string& text) {
    std::vector<double> numbers;
    std::string piece;
    auto take = [&] {
        if (!piece.empty())
            if (auto v = hostNumber(piece)) numbers.push_back(*v);
        piece.clear();
    };
    for (char c : text) {
        if ((c >= '0' && c <= '9') || c == '.') piece += c;
        else take();
    }
    take();
    if (numbers.size() < 3) return std::nullopt;
    return Color{numbers[0] / 255, numbers[1] / 255, numbers[2] / 255, numbers.size() > 3 ? numbers[3] : 1.0};
}

std::optional<CaretTextStyle> parseStyle(const std::string& answer) {
    using W = platform::graphics::Weight;
    auto parts = splitAt(answer, '|');
    if (parts.size() < 6) return std::nullopt;
    std::string sizeText = parts[1];
    for (std::size_t at; (at = sizeText.find("px")) != std::string::npos;) sizeText.erase(at, 2);
    auto size = hostNumber(sizeText);
    if (!size) return std::nullopt;
    auto scale = hostNumber(parts[5]);
    if (!scale) return std::nullopt;
    double weightValue = hostNumber(parts[2]).value_or(400);
    W weight = weightValue >= 700 ? W::bold : weightValue >= 600 ? W::semibold : weightValue >= 500 ? W::medium : W::regular;
    double fontSize = *size * *scale;
    if (!std::isfinite(fontSize)) return std::nullopt;

    std::optional<CaretTextStyle::Font> font;
    for (auto& raw : splitAt(parts[0], ',')) {
        std::size_t b = raw.find_first_not_of(" \"'"), e = raw.find_last_not_of(" \"'");
        std::string family = b == std::string::npos ? std::string() : raw.substr(b, e - b + 1);
        if (family.rfind("-apple-system", 0) == 0 || family == "system-ui" || family == "BlinkMacSystemFont") {
            font = systemFont(fontSize, weight);
            break;
        }
        if (!family.empty() && platform::graphics::fontInstalled(family)) {
            font = CaretTextStyle::Font{family, fontSize, W::regular};
            break;
        }
    }
    auto color = cssColor(parts[3]), background = cssColor(parts[4]);
    if (!color || !background) return std::nullopt;
    return CaretTextStyle{font.value_or(systemFont(fontSize, weight)), *color, *background};
}

std::optional<std::int64_t> parseIndex(const std::string& answer) {
    std::size_t i = answer.size() > 0 && (answer[0] == '+' || answer[0] == '-') ? 1 : 0;
    if (i == answer.size()) return std::nullopt;
    for (std::size_t k = i; k < answer.size(); ++k)
        if (answer[k] < '0' || answer[k] > '9') return std::nullopt;
    return parseInt(answer[0] == '+' ? answer.substr(1) : answer);
}

std::optional<std::string> parseCommand(const std::optional<std::string>& answer) {
    if (!answer || *answer == "skip") return std::nullopt;
    if (*answer == "ok") return std::string();
    return answer;
}

asio::awaitable<std::optional<std::string>> formatWithZovAI(std::string system, std::string text, std::string style) {
    if (style.empty()) style = "plain";
    json question = {{"system", system}, {"text", text}, {"style", style}};
    co_return co_await ask("tidy", std::move(question), kTidyWait);
}

asio::awaitable<std::optional<std::string>> claudeToken() { co_return co_await ask("token", json::object(), kTokenWait); }

asio::awaitable<std::optional<Rect>> zovCaret() {
    auto answer = co_await ask("caret", json::object(), kCaretWait);
    co_return answer ? parseCaret(*answer) : std::nullopt;
}

asio::awaitable<bool> dictate(json payload) {
    json question = {{"dictation", std::move(payload)}};
    auto answer = co_await ask("dictate", std::move(question), kPageWait);
    co_return answer == "ok";
}

asio::awaitable<std::optional<CaretTextStyle>> zovStyle() {
    auto answer = co_await ask("style", json::object(), kPageWait);
    co_return answer ? parseStyle(*answer) : std::nullopt;
}

asio::awaitable<std::optional<std::int64_t>> zovIndex() {
    auto answer = co_await ask("index", json::object(), kPageWait);
    co_return answer ? parseIndex(*answer) : std::nullopt;
}

asio::awaitable<std::optional<std::string>> zovText(std::int64_t start) {
    json question = {{"start", start}};
    co_return co_await ask("text", std::move(question), kPageWait);
}

asio::awaitable<std::optional<std::string>> askZovAI(std::string prompt) {
    json question = {{"prompt", prompt}};
    co_return co_await ask("ask", std::move(question), kAskWait);
}

asio::awaitable<std::optional<std::string>> command(std::string instruction) {
    json question = {{"instruction", instruction}};
    auto answer = co_await ask("command", std::move(question), kCommandWait);
    co_return parseCommand(answer);
}

void zovCaret(std::function<void(std::optional<Rect>)> done) {
    HostRoundTrips::shared().ask("caret", json::object(), kCaretWait, [done](std::optional<std::string> t) {
        done(t ? parseCaret(*t) : std::nullopt);
    });
}

void dictate(const json& payload, std::function<void(bool)> done) {
    HostRoundTrips::shared().ask("dictate", json{{"dictation", payload}}, kPageWait,
                                 [done](std::optional<std::string> t) { done(t == "ok"); });
}

void zovStyle(std::function<void(std::optional<CaretTextStyle>)> done) {
    HostRoundTrips::shared().ask("style", json::object(), kPageWait, [done](std::optional<std::string> t) {
        done(t ? parseStyle(*t) : std::nullopt);
    });
}

void zovIndex(std::function<void(std::optional<std::int64_t>)> done) {
    HostRoundTrips::shared().ask("index", json::object(), kPageWait, [done](std::optional<std::string> t) {
        done(t ? parseIndex(*t) : std::nullopt);
    });
}

void zovText(std::int64_t start, std::function<void(std::optional<std::string>)> done) {
    HostRoundTrips::shared().ask("text", json{{"start", start}}, kPageWait, std::move(done));
}

void watchVantorHelper(std::function<void()> action) {
    auto shared = std::make_shared<std::function<void()>>(std::move(action));
    desk::shared()->addWorkspaceObserver([shared](desk::Desktop::WorkspaceNotice, const desk::RunningApp& app) {
        if (app.bundleIdentifier != vantorHelperID) return;
        asio::post(platform::dispatch::MainQueue::shared().executor(), [shared] { (*shared)(); });
    });
}

bool vantorHelperRunning() {
    for (auto& app : desk::shared()->runningApplications())
        if (!app.terminated && app.bundleIdentifier == vantorHelperID) return true;
    return false;
}

}  // namespace zov::computer::ZovDictation
