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
    const std::u16string field = text::toUtf16(*value);
    const auto length = static_cast<std::int64_t>(text::toUtf16(text).size());
    const std::int64_t from = selection->location - length;
    if (selection->length != 0 || (at && *at != from) || !holdsAt(field, from, text)) return {Readback::differs, {}};
    return {Readback::holds, text::fromUtf16(field.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(length)))};
}

bool DictationInsert::holdsAt(const std::u16string& units, std::int64_t at, const std::string& text) {
    const std::size_t length = text::toUtf16(text).size();
    if (at < 0 || static_cast<std::size_t>(at) + length > units.size()) return false;
    return plainForm(text::fromUtf16(units.substr(static_cast<std::size_t>(at), length))) == plainForm(text);
}

}  // namespace zov::computer
