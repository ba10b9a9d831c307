// Reading the field back just before an edit that deletes or rewrites: the
// edit goes on only over text the dictation itself put there.
#include "computer/insert/dictation_insert.hpp"

#include "computer/insert/voice_command.hpp"
#include "platform/text/text.hpp"

namespace zov::computer {

using namespace platform::desktop;

DictationInsert::OwnText DictationInsert::ownBeforeCaret(const std::string& text, std::optional<std::int64_t> at) {
    auto d = shared();
    auto front = d->frontmostApplication();
    if (!front) return {};
    auto element = copyValue<Element>(*d, d->applicationElement(front->pid), "AXFocusedUIElement");
    if (!element || !*element || VoiceCommand::Field::isSecret(*element)) return {};
    auto value = copyValue<std::string>(*d, *element, "AXValue");
    auto selection = copyValue<Range>(*d, *element, "AXSelectedTextRange");
    if (!value || !selection) return {};
    const std::u16string field = text::toUtf16(*value), own = text::toUtf16(text);
    const auto length = static_cast<std::int64_t>(own.size());
    const std::int64_t caret = selection->location, from = caret - length;
    if (selection->length != 0 || from < 0 || caret > static_cast<std::int64_t>(field.size()) || (at && *at != from))
        return {Readback::differs, {}};
    const std::string shown = text::fromUtf16(field.substr(static_cast<std::size_t>(from), own.size()));
    if (plainForm(shown) != plainForm(text)) return {Readback::differs, {}};
    return {Readback::holds, shown};
}

}  // namespace zov::computer
