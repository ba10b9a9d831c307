// Reading the field back just before an edit that deletes or rewrites: the
// edit goes on only over text the dictation itself put there.
#include "computer/insert/dictation_insert.hpp"

#include "computer/insert/queue_parts.hpp"
#include "computer/insert/voice_command.hpp"
#include "platform/text/text.hpp"

namespace zov::computer {

using namespace platform::desktop;

DictationInsert::FieldNow DictationInsert::fieldNow() {
    auto d = shared();
    auto front = d->frontmostApplication();
    auto element = front ? copyValue<Element>(*d, d->applicationElement(front->pid), "AXFocusedUIElement") : std::nullopt;
    if (!element || !*element) {
        inserting::noteFieldRead({});
        return {};
    }
    FieldNow f;
    f.element = *element;
    if (!(f.secret = VoiceCommand::Field::isSecret(*element))) {
        if (auto value = copyValue<std::string>(*d, *element, "AXValue")) f.value = text::toUtf16(*value);
        f.selection = copyValue<Range>(*d, *element, "AXSelectedTextRange");
    }
    inserting::noteFieldRead(f);
    return f;
}

DictationInsert::Readback DictationInsert::check(const Guard& guard) { return readBack(guard).state; }

DictationInsert::OwnText DictationInsert::readBack(const Guard& guard) {
    const FieldNow f = fieldNow();
    // Another field gets nothing, whether it can be read or not.
    if (!guard.element || !f.element || *f.element != *guard.element) return {Readback::differs, {}};
    if (f.secret || !f.value || !f.selection) return {};
    if (f.selection->length != 0 || f.selection->location != guard.caret || !holdsAt(*f.value, guard.at, guard.text))
        return {Readback::differs, {}};
    const auto length = text::toUtf16(guard.text).size();
    return {Readback::holds, text::fromUtf16(f.value->substr(static_cast<std::size_t>(guard.at), length))};
}

bool DictationInsert::standsBesideTheirCaret(const Guard& guard) {
    const FieldNow f = fieldNow();
    if (!guard.element || !f.element || *f.element != *guard.element || f.secret || !f.value || !f.selection) return false;
    return (f.selection->length != 0 || f.selection->location != guard.caret) && holdsAt(*f.value, guard.at, guard.text);
}

bool DictationInsert::writesAtRanges(const platform::desktop::Element& element) {
    return platform::desktop::shared()->isAttributeSettable(element, "AXReplaceRangeWithText").value_or(false);
}

DictationInsert::OwnText DictationInsert::ownBeforeCaret(const std::string& text, std::optional<std::int64_t> at) {
    const FieldNow f = fieldNow();
    if (!f.element || f.secret || !f.value || !f.selection) return {};
    const auto length = static_cast<std::int64_t>(text::toUtf16(text).size());
    const std::int64_t from = f.selection->location - length;
    if (f.selection->length != 0 || (at && *at != from) || !holdsAt(*f.value, from, text)) return {Readback::differs, {}};
    return {Readback::holds,
            text::fromUtf16(f.value->substr(static_cast<std::size_t>(from), static_cast<std::size_t>(length)))};
}

bool DictationInsert::holdsAt(const std::u16string& units, std::int64_t at, const std::string& text) {
    const std::size_t length = text::toUtf16(text).size();
    if (at < 0 || static_cast<std::size_t>(at) + length > units.size()) return false;
    return plainForm(text::fromUtf16(units.substr(static_cast<std::size_t>(at), length))) == plainForm(text);
}

}  // namespace zov::computer
