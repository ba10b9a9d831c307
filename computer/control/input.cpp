// Synthetic input posted to one process, and waiting for the user to pause.
#include "computer/control/remote_control.hpp"

#include "computer/core/main_thread.hpp"
#include "platform/text/text.hpp"

#include <map>
#include <thread>

namespace zov::computer {

namespace desk = platform::desktop;

bool RemoteControl::waitForUserPause(double quiet, double limit) {
    auto d = desk::shared();
    double start = d->now();
    for (;;) {
        if (d->secondsSinceLastInput() >= quiet) return true;
        if (d->now() - start > limit) return false;
        d->sleep(0.2);
    }
}

void RemoteControl::guardedClick(std::int32_t pid, Point at, int count) {
    auto d = desk::shared();
    auto before = d->frontmostApplication();
    d->createEventSource();
    d->postMouse(pid, desk::MouseEventType::leftMouseDown, at, 1);
    d->postMouse(pid, desk::MouseEventType::leftMouseUp, at, 1);
    if (count != 1) {
        d->postMouse(pid, desk::MouseEventType::leftMouseDown, at, 2);
        d->postMouse(pid, desk::MouseEventType::leftMouseUp, at, 2);
    }
    if (!before || before->pid == pid) return;
    std::int32_t previous = before->pid;
    // Give the focus back if the click brought the target forward; later, on the
    // main thread, without holding up the caller.
    std::thread([d, pid, previous] {
        d->sleep(0.12);
        onMainThread([d, pid, previous] {
            auto now = d->frontmostApplication();
            if (now && now->pid == pid) d->activate(previous);
        });
    }).detach();
}

bool RemoteControl::postText(std::int32_t pid, const std::string& text, bool yieldToUser) {
    auto d = desk::shared();
    d->createEventSource();
    auto characters = text::graphemes(text);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (yieldToUser && i % 8 == 0 && d->secondsSinceLastInput() < 0.6) {
            if (!waitForUserPause(1.0, 6.0)) return false;
        }
        const std::string& c = characters[i];
        std::uint16_t code = 0;
        if (c == " ") code = 49;
        else if (c == "\n" || c == "\r" || c == "\r\n") code = 36;
        else if (c == "\t") code = 48;
        std::u16string units = text::toUtf16(c);
        d->postKey(pid, code, true, 0, units);
        d->sleep(0.004);
        d->postKey(pid, code, false, 0, units);
        d->sleep(0.004);
        d->sleep(0.008);
    }
    return true;
}

std::optional<std::pair<std::uint16_t, std::uint64_t>> RemoteControl::parseKey(const std::string& input) {
    static const std::map<std::string, std::uint64_t> modifiers = {
        {"cmd", desk::kFlagCommand}, {"command", desk::kFlagCommand}, {"shift", desk::kFlagShift},
        {"alt", desk::kFlagOption},  {"option", desk::kFlagOption},   {"opt", desk::kFlagOption},
        {"ctrl", desk::kFlagControl}, {"control", desk::kFlagControl}};
    static const std::map<std::string, std::uint16_t> named = {
        {"return", 36}, {"enter", 36},  {"tab", 48},    {"escape", 53},   {"esc", 53},      {"space", 49},
        {"delete", 51}, {"backspace", 51}, {"forwarddelete", 117}, {"up", 126}, {"down", 125}, {"left", 123},
        {"right", 124}, {"pageup", 116}, {"pagedown", 121}, {"home", 115}, {"end", 119}};
    static const std::map<std::string, std::uint16_t> single = {
        {"a", 0},  {"b", 11}, {"c", 8},  {"d", 2},  {"e", 14}, {"f", 3},  {"g", 5},  {"h", 4},  {"i", 34},
        {"j", 38}, {"k", 40}, {"l", 37}, {"m", 46}, {"n", 45}, {"o", 31}, {"p", 35}, {"q", 12}, {"r", 15},
        {"s", 1},  {"t", 17}, {"u", 32}, {"v", 9},  {"w", 13}, {"x", 7},  {"y", 16}, {"z", 6},  {"0", 29},
        {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"5", 23}, {"6", 22}, {"7", 26}, {"8", 28}, {"9", 25}};
    std::string lowered = text::toLower(input);
    std::uint64_t flags = 0;
    std::optional<std::string> key;
    std::size_t start = 0;
    while (start <= lowered.size()) {
        std::size_t plus = lowered.find('+', start);
        std::string piece = lowered.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (!piece.empty()) {
            if (auto m = modifiers.find(piece); m != modifiers.end()) flags |= m->second;
            else key = piece;
        }
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    if (!key) return std::nullopt;
    if (auto n = named.find(*key); n != named.end()) return std::make_pair(n->second, flags);
    if (auto s = single.find(*key); s != single.end()) return std::make_pair(s->second, flags);
    return std::nullopt;
}

}  // namespace zov::computer
