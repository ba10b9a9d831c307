#include "computer/calls/calls.hpp"

namespace zov::computer {

DesktopCalls& DesktopCalls::shared() {
    static auto* calls = new DesktopCalls();
    return *calls;
}

void DesktopCalls::watch() { watching_ = true; }

ComputerOutcome DesktopCalls::startRecording(const std::string&, std::optional<std::uint32_t>) {
    return ComputerOutcome::failure("Recording a desktop call isn't available on this computer yet.");
}

void DesktopCalls::stopRecording() {}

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
