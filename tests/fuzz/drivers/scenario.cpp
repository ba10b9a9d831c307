#include "platform/desktop/scenario.hpp"
#include "tests/fuzz/drivers/bytes.hpp"
#include "tests/fuzz/drivers/drivers.hpp"

namespace zov::fuzz {

int scenario(const std::uint8_t* data, std::size_t size) {
    try {
        auto desktop = platform::desktop::ScenarioDesktop::fromText(asText(data, size), "fuzz");
        (void)desktop->isProcessTrusted();
        (void)desktop->runningApplications();
        if (auto front = desktop->frontmostApplication()) {
            auto app = desktop->applicationElement(front->pid);
            (void)desktop->copyAttribute(app, "AXFocusedUIElement");
            (void)desktop->copyAttribute(app, "AXWindows");
        }
        (void)desktop->displays();
        (void)desktop->windowList();
        (void)desktop->pasteboardString();
    } catch (const std::exception&) {
    }
    return 0;
}

}  // namespace zov::fuzz
