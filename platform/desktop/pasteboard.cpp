#include "platform/desktop/pasteboard.hpp"

namespace zov::platform::desktop {

namespace {
PasteboardItem textItem(const std::string& text) {
    return PasteboardItem{{{kPasteboardTypeString, PasteboardBytes(text.begin(), text.end())}}};
}
}  // namespace

std::int64_t MemoryPasteboard::changeCount() const {
    std::lock_guard lock(mutex_);
    return changeCount_;
}

std::vector<PasteboardItem> MemoryPasteboard::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

std::int64_t MemoryPasteboard::clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
    return ++changeCount_;
}

bool MemoryPasteboard::write(const std::vector<PasteboardItem>& items) {
    std::lock_guard lock(mutex_);
    items_.insert(items_.end(), items.begin(), items.end());
    return true;
}

std::optional<std::string> MemoryPasteboard::string() const {
    std::lock_guard lock(mutex_);
    for (auto& item : items_)
        for (auto& [type, bytes] : item.types)
            if (type == kPasteboardTypeString && bytes) return std::string(bytes->begin(), bytes->end());
    return std::nullopt;
}

void MemoryPasteboard::setString(const std::string& text) {
    std::lock_guard lock(mutex_);
    items_ = {textItem(text)};
    ++changeCount_;
}

void MemoryPasteboard::load(const nlohmann::json& value) {
    std::vector<PasteboardItem> items;
    if (value.is_string()) {
        items.push_back(textItem(value.get<std::string>()));
    } else if (value.is_array()) {
        for (auto& entry : value) {
            if (!entry.is_object()) continue;
            PasteboardItem item;
            for (auto& [type, data] : entry.items()) {
                if (data.is_string()) {
                    auto s = data.get<std::string>();
                    item.types.emplace_back(type, PasteboardBytes(s.begin(), s.end()));
                } else {
                    item.types.emplace_back(type, std::nullopt);
                }
            }
            items.push_back(std::move(item));
        }
    }
    std::lock_guard lock(mutex_);
    items_ = std::move(items);
}

}  // namespace zov::platform::desktop
