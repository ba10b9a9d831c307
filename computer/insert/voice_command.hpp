#pragma once
// The focused text field of the frontmost application as voice commands see
// it (element, text and selection, read through accessibility), the keys the
// commands press themselves, and fixing a stretch of it in place.
#include "platform/base/asio.hpp"
#include "platform/desktop/desktop.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zov::computer::VoiceCommand {

using platform::desktop::Element;
using platform::desktop::Range;

struct Field {
    Element element;
    std::string text;  // never empty in a field made by focused()
    Range selection;   // UTF-16 units of text; inside it in a field made by focused()

    // The frontmost application's focused text field; none for a password
    // field, an empty value or anything unreadable (0.4 s time-outs).
    static std::optional<Field> focused();
    // Sets the selection and confirms it by reading it back.
    bool select(Range range) const;
    static bool isSecret(Element element);
};

// Equal references, or the same role and a frame within 1 point in each value.
bool sameField(Element a, Element b);

struct Prefetched {
    std::int32_t pid = 0;
    Field field;
};
extern std::optional<Prefetched> prefetched;
// Early read of the focused field when a command begins.
void prefetch();

// One tagged key press at the annotated session tap.
void key(std::uint16_t keyCode, std::uint64_t flags);
// Unicode key events of min(n / 12 + 1, 4) characters at the HID tap, each
// with a click, 16 to 28 ms apart.
asio::awaitable<void> typeQuickly(std::string text);

// Finds the last occurrence of `old` in the focused field (canonically
// equivalent, then with plain quotation marks) and turns it into `to`
// letter by letter; true when every needed edit went in. With `at`, only
// the text there is taken, and only when it holds `old` unit for unit
// (quotation marks of either style).
asio::awaitable<bool> fixInPlace(std::string old, std::string to, std::optional<std::int64_t> at = std::nullopt);

}  // namespace zov::computer::VoiceCommand
