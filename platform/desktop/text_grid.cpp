#include "platform/desktop/text_grid.hpp"

#include <algorithm>

namespace zov::platform::desktop {

TextGrid::TextGrid(const std::string& text, Rect frame, TextGridStyle style) : frame_(frame), style_(style) {
    std::int64_t line = 0, column = 0;
    lineStarts_.push_back(0);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t j = i + 1;
        while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
        chars_.push_back({text.substr(i, j - i), line, column});
        // A character beyond the basic plane takes two UTF-16 units: the
        // second shares its cell and adds no text.
        if (j - i == 4) chars_.push_back({std::string(), line, column});
        if (text[i] == '\n') {
            ++line;
            column = 0;
            lineStarts_.push_back(static_cast<std::int64_t>(chars_.size()));
        } else {
            ++column;
        }
        i = j;
    }
}

Rect TextGrid::charRect(const Char& c) const {
    const double ox = frame_.x + style_.inset, oy = frame_.y + style_.inset;
    if (c.text == "\n") {
        if (style_.newlineAtLineStart) return {ox, oy + (c.line + 1) * style_.lineHeight, 0, style_.lineHeight};
        return {ox + c.column * style_.charWidth, oy + c.line * style_.lineHeight, 0, style_.lineHeight};
    }
    return {ox + c.column * style_.charWidth, oy + c.line * style_.lineHeight, style_.charWidth, style_.lineHeight};
}

Rect TextGrid::caretRect(std::int64_t index) const {
    const double ox = frame_.x + style_.inset, oy = frame_.y + style_.inset;
    if (index < count()) {
        const Char& c = chars_[index];
        return {ox + c.column * style_.charWidth, oy + c.line * style_.lineHeight, 0, style_.lineHeight};
    }
    const auto line = static_cast<std::int64_t>(lineStarts_.size()) - 1;
    const auto column = count() - lineStarts_.back();
    return {ox + column * style_.charWidth, oy + line * style_.lineHeight, 0, style_.lineHeight};
}

std::optional<Rect> TextGrid::bounds(Range range) const {
    if (range.location < 0 || range.length < 0 || range.location + range.length > count()) return std::nullopt;
    if (range.length == 0) return caretRect(range.location);
    Rect u = charRect(chars_[range.location]);
    for (std::int64_t i = range.location + 1; i < range.location + range.length; ++i) {
        Rect r = charRect(chars_[i]);
        double x0 = std::min(u.minX(), r.minX()), y0 = std::min(u.minY(), r.minY());
        double x1 = std::max(u.maxX(), r.maxX()), y1 = std::max(u.maxY(), r.maxY());
        u = {x0, y0, x1 - x0, y1 - y0};
    }
    return u;
}

std::optional<std::string> TextGrid::string(Range range) const {
    if (range.location < 0 || range.length < 0 || range.location + range.length > count()) return std::nullopt;
    std::string out;
    for (std::int64_t i = range.location; i < range.location + range.length; ++i) out += chars_[i].text;
    return out;
}

std::optional<std::int64_t> TextGrid::lineForIndex(std::int64_t index) const {
    if (index < 0 || index > count()) return std::nullopt;
    auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), index);
    return static_cast<std::int64_t>(it - lineStarts_.begin()) - 1;
}

std::optional<Range> TextGrid::rangeForLine(std::int64_t line) const {
    if (line < 0 || line >= static_cast<std::int64_t>(lineStarts_.size())) return std::nullopt;
    const std::int64_t start = lineStarts_[line];
    const std::int64_t end =
        line + 1 < static_cast<std::int64_t>(lineStarts_.size()) ? lineStarts_[line + 1] : count();
    return Range{start, end - start};
}

}  // namespace zov::platform::desktop
