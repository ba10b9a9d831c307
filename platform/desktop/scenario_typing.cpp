#include "platform/desktop/scenario_typing.hpp"

#include "platform/text/text.hpp"

#include <algorithm>

namespace zov::platform::desktop {

namespace {

bool isLead(unsigned char c) { return (c & 0xC0) != 0x80; }

// UTF-16 units of the code point starting at byte i.
int unitsAt(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]) >= 0xF0 ? 2 : 1; }

constexpr std::uint16_t kA = 0, kC = 8, kV = 9, kDelete = 51, kForwardDelete = 117, kLeft = 123, kRight = 124;

// Character (grapheme cluster) boundaries of the value, in UTF-16 units.
std::vector<std::int64_t> characterStops(std::string_view value) {
    std::vector<std::int64_t> stops{0};
    for (auto& [from, to] : text::graphemeRanges(value)) stops.push_back(stops.back() + utf16Length(value.substr(from, to - from)));
    return stops;
}

// The position one character before / after `at`.
std::int64_t stepBack(std::string_view value, std::int64_t at) {
    auto stops = characterStops(value);
    auto it = std::lower_bound(stops.begin(), stops.end(), at);
    return it == stops.begin() ? 0 : *(it - 1);
}

std::int64_t stepForward(std::string_view value, std::int64_t at) {
    auto stops = characterStops(value);
    auto it = std::upper_bound(stops.begin(), stops.end(), at);
    return it == stops.end() ? stops.back() : *it;
}

}  // namespace

std::int64_t utf16Length(std::string_view s) {
    std::int64_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (isLead(static_cast<unsigned char>(s[i]))) n += unitsAt(s, i);
    return n;
}

std::size_t byteOffsetOfUnit(std::string_view s, std::int64_t unit) {
    if (unit <= 0) return 0;
    std::int64_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!isLead(static_cast<unsigned char>(s[i]))) continue;
        const int w = unitsAt(s, i);
        if (n + w > unit) return i;
        n += w;
        if (n == unit) {
            std::size_t j = i + 1;
            while (j < s.size() && !isLead(static_cast<unsigned char>(s[j]))) ++j;
            return j;
        }
    }
    return s.size();
}

void replaceSelectedText(std::string& value, Range& selection, const std::string& text) {
    const std::int64_t count = utf16Length(value);
    const auto loc = std::clamp<std::int64_t>(selection.location, 0, count);
    const auto end = std::clamp<std::int64_t>(selection.location + selection.length, loc, count);
    const auto b0 = byteOffsetOfUnit(value, loc), b1 = byteOffsetOfUnit(value, end);
    value = value.substr(0, b0) + text + value.substr(b1);
    selection = Range{utf16Length(std::string_view(value).substr(0, b0)) + utf16Length(text), 0};
}

void applyTextKey(std::string& value, Range& selection, std::uint16_t keyCode, std::uint64_t flags,
                  const std::string& text, MemoryPasteboard& pasteboard) {
    const std::int64_t count = utf16Length(value);
    const auto loc = std::clamp<std::int64_t>(selection.location, 0, count);
    const auto end = std::clamp<std::int64_t>(selection.location + selection.length, loc, count);
    if (flags & kFlagCommand) {
        if (keyCode == kA) {
            selection = Range{0, count};
        } else if (keyCode == kC && end > loc) {
            const auto b0 = byteOffsetOfUnit(value, loc), b1 = byteOffsetOfUnit(value, end);
            pasteboard.setString(value.substr(b0, b1 - b0));
        } else if (keyCode == kV) {
            if (auto s = pasteboard.string()) replaceSelectedText(value, selection, *s);
        }
        return;
    }
    if (flags & kFlagControl) return;
    if (keyCode == kLeft && text.empty()) {
        if (flags & kFlagShift) {
            // The selection grows leftwards from its anchor at the end.
            const auto to = stepBack(value, loc);
            selection = Range{to, end - to};
        } else {
            selection = Range{end > loc ? loc : stepBack(value, loc), 0};
        }
        return;
    }
    if (keyCode == kRight && text.empty()) {
        selection = Range{end > loc ? end : stepForward(value, end), 0};
        return;
    }
    if (keyCode == kDelete && text.empty()) {
        Range r{loc, end - loc};
        if (r.length == 0 && loc > 0) {
            const auto from = stepBack(value, loc);
            r = Range{from, loc - from};
        }
        replaceSelectedText(value, r, "");
        selection = r;
        return;
    }
    if (keyCode == kForwardDelete && text.empty()) {
        Range r{loc, end - loc};
        if (r.length == 0) r = Range{loc, stepForward(value, loc) - loc};
        replaceSelectedText(value, r, "");
        selection = r;
        return;
    }
    if (!text.empty()) replaceSelectedText(value, selection, text);
}

FieldSwitches FieldSwitches::from(const nlohmann::json& field) {
    FieldSwitches f;
    if (!field.is_object()) return f;
    auto flag = [&](const char* key) {
        auto it = field.find(key);
        return it == field.end() || !it->is_boolean() || it->get<bool>();
    };
    auto sel = field.find("selection");
    f.refusesSelection = sel != field.end() && *sel == "refuses";
    f.movesSelection = sel != field.end() && *sel == "moves";
    f.reportsCaret = flag("caret");
    f.takesKeys = flag("keys");
    f.readsValue = flag("value");
    return f;
}

}  // namespace zov::platform::desktop
