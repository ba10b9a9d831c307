#pragma once
// The general pasteboard as items of typed data with a change count, held in
// memory (the scenario desktop's pasteboard). Any thread.
#include "platform/desktop/desktop.hpp"

#include <mutex>

namespace zov::platform::desktop {

class MemoryPasteboard {
public:
    std::int64_t changeCount() const;
    std::vector<PasteboardItem> items() const;
    // Empties it and counts one change; the new change count.
    std::int64_t clear();
    // Appends items to what it holds (the change count stays).
    bool write(const std::vector<PasteboardItem>& items);
    // The plain-text string of the first item that has one.
    std::optional<std::string> string() const;
    // Clears it and writes one item holding `text` as plain text.
    void setString(const std::string& text);

    // Items from a scenario value: a text (one plain-text item) or a list of
    // objects from type to text (null: a type whose data cannot be read).
    void load(const nlohmann::json& value);

private:
    mutable std::mutex mutex_;
    std::vector<PasteboardItem> items_;
    std::int64_t changeCount_ = 0;
};

}  // namespace zov::platform::desktop
