// Defaults of the pasteboard's item operations, over the string helpers.
#include "platform/desktop/desktop.hpp"

namespace zov::platform::desktop {

std::int64_t Desktop::pasteboardChangeCount() { return 0; }

std::vector<PasteboardItem> Desktop::pasteboardItems() {
    auto s = pasteboardString();
    if (!s) return {};
    return {PasteboardItem{{{kPasteboardTypeString, PasteboardBytes(s->begin(), s->end())}}}};
}

std::int64_t Desktop::clearPasteboard() {
    setPasteboardString("");
    return pasteboardChangeCount();
}

bool Desktop::writePasteboardItems(const std::vector<PasteboardItem>& items) {
    for (auto& item : items)
        for (auto& [type, bytes] : item.types)
            if (type == kPasteboardTypeString && bytes) {
                setPasteboardString(std::string(bytes->begin(), bytes->end()));
                return true;
            }
    return items.empty();
}

}  // namespace zov::platform::desktop
