#pragma once
// Vector paths as lists of elements (move, line, cubic curve, close), kept as
// numbers so callers can both draw them with Cairo and read their points.
#include <cairo.h>

#include <vector>

namespace zov::platform::graphics {

struct PathPoint {
    double x = 0, y = 0;
    bool operator==(const PathPoint&) const = default;
};

struct PathElement {
    enum class Kind { move, line, curve, close };
    Kind kind = Kind::move;
    // move/line: points[0]; curve: control 1, control 2, end; close: none.
    std::vector<PathPoint> points;
    bool operator==(const PathElement&) const = default;
};

class Path {
public:
    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void curveTo(double c1x, double c1y, double c2x, double c2y, double x, double y);
    // A circular arc about (cx, cy) from angle `start` to `end` (degrees),
    // drawn with angles growing unless `clockwise`; a line joins the current
    // point to the arc's start. Appended as cubic curves.
    void addArc(double cx, double cy, double radius, double startDegrees, double endDegrees, bool clockwise);
    // A circular arc from the current point to (x, y) with the given radius
    // (raised to half the chord when shorter), choosing the large or the small
    // arc and the direction of travel by the two flags; nothing when the end is
    // the current point.
    void appendSVGArc(double x, double y, double radius, bool largeArc, bool sweep);
    void close();

    // A rectangle with rounded corners of `radius` and a circle in a square.
    static Path roundedRect(double x, double y, double width, double height, double radius);
    static Path ellipseIn(double x, double y, double width, double height);

    const std::vector<PathElement>& elements() const { return elements_; }
    bool empty() const { return elements_.empty(); }
    PathPoint currentPoint() const { return current_; }
    // Appends the path to the context's current path.
    void appendTo(cairo_t* cr) const;

private:
    std::vector<PathElement> elements_;
    PathPoint current_, start_;
};

}  // namespace zov::platform::graphics
