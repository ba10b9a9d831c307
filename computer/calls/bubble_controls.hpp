#pragma once
// The camera bubble's control pill and its pieces: colours, vector icons, the
// round icon buttons, the record/stop capsule with the running time, and the
// resize grip. Frames are in the bubble view's coordinates (y upward).
#include "platform/desktop/desktop.hpp"
#include "platform/graphics/graphics.hpp"
#include "platform/graphics/path.hpp"

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zov::computer {

enum class BubbleShape { square, portrait, landscape };

struct BubblePalette {
    using Color = platform::graphics::Color;
    static Color red() { return Color::bytes(239, 68, 68); }
    static Color redHover() { return Color::bytes(220, 38, 38); }
    struct Pill {
        Color background, border, icon, iconHovered, hoverBackground, divider, activeBackground, activeIcon;
    };
    // The pill is always light: the same set for both appearances.
    static Pill pill(bool dark);
};

struct BubbleIcon {
    enum class Kind { shape, discard, restart, pause, play, stop, record, frost, zoom };
    Kind kind = Kind::record;
    BubbleShape shape = BubbleShape::square;  // for Kind::shape
    bool operator==(const BubbleIcon&) const = default;

    static BubbleIcon of(Kind k) { return {k, BubbleShape::square}; }
    static BubbleIcon ofShape(BubbleShape s) { return {Kind::shape, s}; }
    double span() const;
    // Draws the icon in a span x span square at (x, y) (top-left, y downward)
    // in `tint`.
    void draw(cairo_t* cr, double x, double y, const platform::graphics::Color& tint) const;
};

struct PillButton {
    PillButton(BubbleIcon icon, std::string help, std::function<void()> action);
    bool isSecondary = false;
    bool isRed = false;
    bool isActive = false;
    BubbleIcon icon;
    std::string help;
    std::function<void()> action;
    bool hovering = false;
    BubblePalette::Pill palette = BubblePalette::pill(false);
    platform::desktop::Rect frame{0, 0, 32, 32};
    double alpha = 1;

    void setIcon(BubbleIcon i) { icon = i; }
    void setHovering(bool h) { hovering = h; }
    // Colours now, with no animation: red, else active, else hover.
    platform::graphics::Color background() const;
    platform::graphics::Color iconTint() const;
    // Mouse-up at a point in the button's own bounds: the action when inside.
    void mouseUp(platform::desktop::Point local);
};

struct ActionCapsule {
    using Measure = std::function<double(const std::string&)>;
    explicit ActionCapsule(Measure measure);
    std::function<void()> onClick;
    std::string label;
    bool recording = false;
    bool hovering = false;
    std::string help = "Start recording";
    double side = 32, leading = 11, spacing = 7, expandedWidth = 32;
    platform::desktop::Rect frame{0, 0, 32, 32};

    void configure(bool recording);
    // True when the expanded width changed by more than half a point.
    bool setTime(const std::string& text);
    double expansion() const { return expansion_; }
    void setExpansion(double e);
    double labelAlpha() const;
    double width() const;
    BubbleIcon icon() const { return BubbleIcon::of(recording ? BubbleIcon::Kind::stop : BubbleIcon::Kind::record); }
    platform::graphics::Color background() const { return hovering ? BubblePalette::redHover() : BubblePalette::red(); }
    // Mouse-up at a point in the capsule's own bounds: the click when inside.
    void mouseUp(platform::desktop::Point local);

private:
    Measure measure_;
    double expansion_ = 1;
};

struct PillDivider {
    platform::desktop::Rect frame{0, 0, 1, 16};
    double alpha = 1;
};

struct PillView {
    using Item = std::variant<PillButton*, PillDivider*, ActionCapsule*>;
    std::function<void()> onHoverChange;
    bool isHovered = false;
    std::vector<Item> order;
    double expansion = 1;
    platform::desktop::Rect frame{0, 0, 10, 42};
    double alpha = 0;
    // Blur and tint fill the pill; their corners are continuous above 48.3 points.
    bool continuousCorners = false;
    void setHovered(bool hovered);
    void applyPalette();
};

struct ResizeHandleView {
    platform::desktop::Rect frame{0, 0, 28, 28};
    double alpha = 0.55;
    void setActive(bool active) { alpha = active ? 1.0 : 0.55; }
    // Three diagonals towards the bottom-right corner, bounds at (x, y) top-left.
    void draw(cairo_t* cr, double x, double y) const;
};

}  // namespace zov::computer
