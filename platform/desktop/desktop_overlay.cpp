// Defaults of the overlay's desktop operations: nothing is there.
#include "platform/desktop/desktop.hpp"

namespace zov::platform::desktop {

CopyResult Desktop::copyParameterizedAttribute(Element, const std::string&, const Value&) {
    return {AXError::attributeUnsupported, std::nullopt};
}
Element Desktop::systemWideElement() { return Element{0}; }
std::vector<Screen> Desktop::screens() { return {}; }
Point Desktop::mouseLocation() { return {}; }
std::string Desktop::appearanceName() { return "NSAppearanceNameAqua"; }
std::optional<graphics::Image> Desktop::captureScreen(Rect, int, int) { return std::nullopt; }
std::int32_t Desktop::installHotKeyHandler(std::function<void(std::uint32_t)>) { return -1; }
std::int32_t Desktop::registerHotKey(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return -1; }
std::int32_t Desktop::unregisterHotKey(std::uint32_t) { return -1; }
bool Desktop::postKeyEvent(const KeyEvent&, EventTap) { return false; }
bool Desktop::postTappedEvent(const TapEvent& event) {
    if (event.type != kEventKeyDown) return false;
    return postKeyEvent({event.keyCode, true, event.flags, 0, event.text}, EventTap::annotatedSession) &&
           postKeyEvent({event.keyCode, false, event.flags, 0, u""}, EventTap::annotatedSession);
}
std::shared_ptr<void> Desktop::addGlobalMonitor(std::uint64_t, std::function<void()>) { return nullptr; }
std::shared_ptr<EventTapPort> Desktop::createEventTap(bool, std::uint64_t, TapCallback) { return nullptr; }
double Desktop::secondsSinceLastEvent(std::uint32_t) { return secondsSinceLastInput(); }

}  // namespace zov::platform::desktop
