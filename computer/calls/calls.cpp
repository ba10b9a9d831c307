#include "computer/calls/calls.hpp"

namespace zov::computer {

std::optional<CameraBubble::Shape> CameraBubble::shapeFrom(const std::string& word) {
    if (word == "square") return Shape::square;
    if (word == "portrait") return Shape::portrait;
    if (word == "landscape") return Shape::landscape;
    return std::nullopt;
}

void ZovBubble::show(double, double, CameraBubble::Shape) {}
void ZovBubble::setPaused(bool) {}
void ZovBubble::hide() {}

}  // namespace zov::computer
