#pragma once
// Where the text caret of the focused application is, and what surrounds it,
// found through accessibility. Every rectangle returned is in screen
// coordinates (origin at the bottom-left of the primary screen, y upward);
// accessibility's top-left rectangles are converted once, by cocoa().
#include "platform/desktop/desktop.hpp"
#include "platform/graphics/graphics.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace zov::computer {

// The text style at the caret: the font of the character before it, its
// colour, and the page colour just right of it.
struct CaretTextStyle {
    struct Font {
        std::string name;  // a family installed here ("DejaVu Sans" when the app's is not)
        double size = 13;
        platform::graphics::Weight weight = platform::graphics::Weight::regular;
        bool operator==(const Font&) const = default;
    };
    Font font;
    platform::graphics::Color color;
    platform::graphics::Color background;
    bool operator==(const CaretTextStyle&) const = default;
};

struct CaretLocator {
    using Rect = platform::desktop::Rect;
    using Element = platform::desktop::Element;
    using Range = platform::desktop::Range;

    static std::optional<Rect> caretRect();
    static std::optional<std::int64_t> caretIndex();
    static bool setCaret(std::int64_t index);
    // Selects the last `characters` characters before the caret, `units`
    // UTF-16 units long: through the field's range when it takes one, else by
    // one Shift+Left press per character (each press moves a whole character).
    static bool selectBack(std::int64_t characters, std::int64_t units);
    // Selects exactly `range` of the focused field, `characters` characters
    // long: through the field's range when it takes one, else by Shift+Left
    // presses, only while the caret stands at the range's end.
    static bool selectRange(Range range, std::int64_t characters);
    static std::optional<Rect> rangeRect(std::int64_t back, std::int64_t length);
    static std::optional<std::string> text(std::int64_t from);
    static std::optional<double> lineStartX(std::optional<double> caretX);
    static std::optional<double> markerLineStartX(std::optional<double> caretX);
    static std::optional<std::pair<double, double>> fieldEdges();
    static Rect fallbackAnchor();
    // Blocking (reads the page's pixels); callers run it off the main thread.
    static std::optional<CaretTextStyle> textStyle();

    static std::optional<std::pair<Element, std::int64_t>> focusedCaretPublic();
    static std::optional<std::pair<Element, std::int64_t>> focusedCaret();
    static std::optional<Rect> bounds(Element element, Range range);
    static std::optional<std::string> stringAt(Element element, Range range);
    static std::optional<Rect> cocoa(Rect accessibilityRect);
    // One attempt at the caret, without the exposing retry of caretRect().
    static std::optional<Rect> lookUpCaret();

    // Forgets which applications were asked to expose their tree (tests).
    static void resetExposed();
};

}  // namespace zov::computer
