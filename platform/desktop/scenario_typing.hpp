#pragma once
// How a scenario text field takes typing: positions in UTF-16 units (the
// accessibility ranges), synthetic keys applied to its value and selection,
// and per-field switches ("field" in the element's scenario form):
//   "selection": "accepts" (default; a range past the text is refused) |
//                "refuses" (setting the range fails) |
//                "moves" (accepted, but the selection lands at the end),
//   "caret": false (no selected range is reported),
//   "keys": false (the field ignores posted keys),
//   "value": false (its text is not given as "AXValue"; keys, copy and the
//   caret still work on it).
#include "platform/desktop/desktop.hpp"
#include "platform/desktop/pasteboard.hpp"

#include <string>
#include <string_view>

namespace zov::platform::desktop {

std::int64_t utf16Length(std::string_view s);
// Byte offset of a UTF-16 position, clamped to the text; a position inside a
// surrogate pair counts as the start of its character.
std::size_t byteOffsetOfUnit(std::string_view s, std::int64_t unit);

// Replaces the selection (clamped to the text) by `text`; the caret ends after it.
void replaceSelectedText(std::string& value, Range& selection, const std::string& text);

// Applies one key-down to a field: text keys replace the selection, Delete
// deletes it or the character before the caret, Left/Right move the caret,
// Shift+Left grows the selection by one character to the left (characters
// are grapheme clusters), Command-A
// selects all, Command-C copies and Command-V pastes through `pasteboard`.
void applyTextKey(std::string& value, Range& selection, std::uint16_t keyCode, std::uint64_t flags,
                  const std::string& text, MemoryPasteboard& pasteboard);

struct FieldSwitches {
    bool refusesSelection = false;
    bool movesSelection = false;
    bool reportsCaret = true;
    bool takesKeys = true;
    bool readsValue = true;
    static FieldSwitches from(const nlohmann::json& field);
};

}  // namespace zov::platform::desktop
