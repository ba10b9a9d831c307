#pragma once
// Text of a scenario element laid out on a monospace grid, answering the
// geometry questions accessibility asks of a text field. Indices count UTF-16
// units; only "\n" breaks lines.
#include "platform/desktop/desktop.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zov::platform::desktop {

struct TextGridStyle {
    double charWidth = 8;
    double lineHeight = 16;
    double inset = 4;  // text origin inside the element's frame
    // Where a newline's rectangle lies: at the end of its own line (width 0),
    // or at the start of the next line.
    bool newlineAtLineStart = false;
};

class TextGrid {
public:
    TextGrid(const std::string& text, Rect frame, TextGridStyle style);

    std::int64_t count() const { return static_cast<std::int64_t>(chars_.size()); }
    // Rectangle of a range (the union over its characters; an empty range is a
    // zero-width caret rectangle); absent when the range is outside the text.
    std::optional<Rect> bounds(Range range) const;
    std::optional<std::string> string(Range range) const;
    std::optional<std::int64_t> lineForIndex(std::int64_t index) const;
    // The line's range including its trailing newline.
    std::optional<Range> rangeForLine(std::int64_t line) const;

private:
    struct Char {
        std::string text;
        std::int64_t line = 0, column = 0;
    };
    Rect charRect(const Char& c) const;
    Rect caretRect(std::int64_t index) const;
    std::vector<Char> chars_;
    std::vector<std::int64_t> lineStarts_;
    Rect frame_;
    TextGridStyle style_;
};

}  // namespace zov::platform::desktop
