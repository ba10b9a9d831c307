// Finding a stretch's text again after a change beside it: another
// program's write before it, the user's edit on either side, keys of ours
// given up on that showed all the same, a key of the user's that landed
// ahead of its first.
#include "computer/insert/queue_parts.hpp"

#include "platform/text/text.hpp"

#include <algorithm>

namespace zov::computer {

namespace inserting {

std::optional<std::int64_t> standingEnd(const Record& r, const DictationInsert::FieldNow& f) {
    if (!r.landed.text || r.landed.text->empty() || !r.landed.start || !f.value || !f.element || f.element != r.landed.element)
        return std::nullopt;
    const std::u16string& v = *f.value;
    const std::int64_t length = unitsOf(*r.landed.text), start = *r.landed.start;
    if (start >= 0 && static_cast<std::size_t>(start) <= v.size() && v.compare(0, static_cast<std::size_t>(start), r.before) == 0 &&
        DictationInsert::holdsAt(v, start, *r.landed.text))
        return start + length;
    // Moved along by a change before it.
    if (v.size() >= r.after.size() && v.compare(v.size() - r.after.size(), r.after.size(), r.after) == 0) {
        const auto end = static_cast<std::int64_t>(v.size() - r.after.size());
        if (DictationInsert::holdsAt(v, end - length, *r.landed.text)) return end;
    }
    const std::u16string own = text::toUtf16(*r.landed.text);
    // Changed both before and after it, further off on one side (another
    // program wrote at the field's start, the user edited their text after
    // it): its text right after the whole text that stood before it, or
    // right before the whole text that stood after it, in one place only.
    std::optional<std::int64_t> between;
    int places = 0;
    for (auto at = v.find(own); at != std::u16string::npos && places < 2; at = v.find(own, at + 1)) {
        const std::size_t end = at + own.size();
        const bool beforeStands = at >= r.before.size() && v.compare(at - r.before.size(), r.before.size(), r.before) == 0;
        const bool afterStands = v.size() - end >= r.after.size() && v.compare(end, r.after.size(), r.after) == 0;
        if (beforeStands || afterStands) {
            ++places;
            between = static_cast<std::int64_t>(end);
        }
    }
    if (places == 1) return between;
    // Changed both before and after it (the user typed on either side): its
    // text found once only in the field, between the same characters that
    // stood right before and right after it.
    const auto at = v.find(own);
    if (at == std::u16string::npos || v.find(own, at + 1) != std::u16string::npos) return std::nullopt;
    const std::u16string left = at == 0 ? u"" : v.substr(at - 1, 1), right = v.substr(at + own.size(), 1);
    const std::u16string wasLeft = r.before.empty() ? u"" : r.before.substr(r.before.size() - 1), wasRight = r.after.substr(0, 1);
    if (left != wasLeft || right != wasRight) return std::nullopt;
    return static_cast<std::int64_t>(at + own.size());
}

bool afterTheirsInside(Record& r, const DictationInsert::FieldNow& f) {
    if (!r.landed.text || r.landed.text->empty() || !r.landed.start || !r.keyed || !r.elsewhere.empty() ||
        loosely(*r.keyed) != loosely(*r.landed.text) || !f.value || !f.element || f.element != r.landed.element)
        return false;
    const std::u16string& v = *f.value;
    const std::u16string own = text::toUtf16(*r.landed.text);
    if (v.size() < r.before.size() + r.after.size() || !v.starts_with(r.before) || !v.ends_with(r.after)) return false;
    const std::u16string middle = v.substr(r.before.size(), v.size() - r.before.size() - r.after.size());
    if (middle == own) return false;
    // Its own on either side of their change: the longest start and end the two share.
    std::size_t same = 0, tail = 0;
    while (same < own.size() && same < middle.size() && middle[same] == own[same]) ++same;
    while (tail < own.size() && tail < middle.size() && middle[middle.size() - 1 - tail] == own[own.size() - 1 - tail]) ++tail;
    // From the first character boundary at or after where their change
    // ends, wherever in the shared stretch it stands: what follows is its own.
    const std::size_t cut = std::max(same, own.size() - tail);
    const auto chars = text::graphemes(*r.landed.text);
    std::size_t from = 0, units = 0;
    while (from < chars.size() && units < cut) units += static_cast<std::size_t>(unitsOf(chars[from++]));
    if (from >= chars.size()) return false;
    const std::string rest = joinedChars(chars, from);
    const auto end = static_cast<std::int64_t>(v.size() - r.after.size());
    r.landed.text = rest;
    r.keyed = rest;
    r.landed.start = end - unitsOf(rest);
    r.landed.end = end;
    r.before = v.substr(0, static_cast<std::size_t>(*r.landed.start));
    r.next = std::pair(end, r.after.substr(0, 1));
    return true;
}

namespace {
bool letterOrDigit(const std::string& grapheme) {
    const std::u32string c = text::toUtf32(grapheme);
    return !c.empty() && (text::isLetter(c.front()) || text::isNumber(c.front()));
}

}  // namespace

bool insideOthersWord(const Record* r, const DictationInsert::FieldNow& f) {
    if (!f.value || !f.selection) return false;
    const std::u16string& v = *f.value;
    const auto caret = static_cast<std::size_t>(std::clamp<std::int64_t>(f.selection->location, 0, static_cast<std::int64_t>(v.size())));
    const auto before = text::graphemes(text::fromUtf16(v.substr(0, caret)));
    const auto after = text::graphemes(text::fromUtf16(v.substr(caret)));
    if (before.empty() || after.empty() || !letterOrDigit(before.back()) || !letterOrDigit(after.front())) return false;
    if (!r || !r->keyed || r->keyed->empty()) return true;
    // The stretch's own characters: its first ones right after the text that
    // stood before it, or its last ones right before the text that stood after it.
    const std::u16string own = text::toUtf16(*r->keyed);
    const std::u16string head = v.substr(0, caret), tail = v.substr(caret);
    const bool oursBefore = head.size() > r->before.size() && head.compare(0, r->before.size(), r->before) == 0 &&
                            own.starts_with(head.substr(r->before.size()));
    const bool oursAfter = tail.size() > r->after.size() && tail.ends_with(r->after) &&
                           own.ends_with(tail.substr(0, tail.size() - r->after.size()));
    // Or its last keys landed where the caret was moved to, the caret still
    // after them: at least its last two characters (one alone tells nothing).
    const auto keyed = text::graphemes(*r->keyed);
    std::string last;
    for (std::size_t i = keyed.size() > 2 ? keyed.size() - 2 : 0; i < keyed.size(); ++i) last += keyed[i];
    const bool lastKeysBefore = head.ends_with(text::toUtf16(last));
    // Or its one last key (the one on its way as the caret was moved) landed
    // right before it, and what follows is the stretch's own text as it
    // stood before that key.
    bool lastKeyBefore = false;
    if (keyed.size() >= 2 && tail.size() > r->after.size() && tail.ends_with(r->after) && head.ends_with(text::toUtf16(keyed.back()))) {
        std::string earlier;
        for (std::size_t i = 0; i + 1 < keyed.size(); ++i) earlier += keyed[i];
        lastKeyBefore = text::toUtf16(earlier).ends_with(tail.substr(0, tail.size() - r->after.size()));
    }
    return !oursBefore && !oursAfter && !lastKeysBefore && !lastKeyBefore;
}

Refound afterAChangeBefore(Record& r, const FieldNow& f, const std::string& own, std::size_t fixedBytes,
                           const std::vector<std::vector<std::string>>& after, std::size_t deletes) {
    const std::u16string& value = *f.value;
    // Moved along by a change before it (keys on their way may have
    // gone there): found again right before the text that stood after it.
    if (const auto end = r.landed.end ? standingEnd(r, f) : std::nullopt) {
        const std::int64_t at = *end - unitsOf(*r.landed.text);
        r.landed.start = at;
        r.landed.end = *end;
        r.before = value.substr(0, static_cast<std::size_t>(at));
        return Refound::movedAlong;
    }
    // Or so with some of these keys shown (the user's edit before it
    // landed after them): its text as they leave it stands right
    // before the text that stood after it.
    if (value.size() >= r.after.size() && value.compare(value.size() - r.after.size(), r.after.size(), r.after) == 0) {
        const auto end = static_cast<std::int64_t>(value.size() - r.after.size());
        bool found = false;
        for (std::size_t k = after.size(); k >= 1 && !found; --k) {
            const std::string whole = own.substr(0, fixedBytes) + joinedChars(after[k - 1]);
            const std::int64_t at = end - unitsOf(whole);
            if (at < 0 || !DictationInsert::holdsAt(value, at, whole)) continue;
            r.landed.start = at;
            r.landed.end = at + unitsOf(own);
            r.before = value.substr(0, static_cast<std::size_t>(at));
            found = true;
        }
        if (found) return Refound::found;
        // Nothing of it shown yet: its place is right before that
        // text, unless its own deletes taking what stood before it
        // explain the change.
        const std::size_t kept = static_cast<std::size_t>(end);
        const bool deleted = deletes > 0 && kept < r.before.size() && kept + deletes >= r.before.size() &&
                             value.compare(0, kept, r.before, 0, kept) == 0;
        if (own.empty() && !deleted) {
            r.landed.start = end;
            r.before = value.substr(0, static_cast<std::size_t>(end));
            return Refound::movedAlong;
        }
    }
    // Or, the text after it changed too (the user's edit there,
    // another program's before it), found once in the field between
    // the characters that stood right before and after it, with as
    // many of these keys shown as show there.
    bool found = false;
    for (std::size_t k = after.size(); k >= 1 && !found; --k) {
        Record moved = r;
        moved.landed.text = own.substr(0, fixedBytes) + joinedChars(after[k - 1]);
        const auto end = standingEnd(moved, f);
        if (!end) continue;
        const std::int64_t at = *end - unitsOf(*moved.landed.text);
        r.landed.start = at;
        r.landed.end = at + unitsOf(own);
        r.before = value.substr(0, static_cast<std::size_t>(at));
        r.after = value.substr(static_cast<std::size_t>(*end));
        found = true;
    }
    if (found) return Refound::found;
    return Refound::lost;
}

}  // namespace inserting

using namespace inserting;

void DictationInsert::caretPlaced() {
    settle();
    dropTrip();  // the session placed the caret: that is where it goes on
    if (auto* r = recordOf(currentStretchId()); r && r->landed.text && r->landed.element) {
        // Found again before the caret the session placed, the stretch carries on from there.
        const FieldNow f = fieldNow();
        const auto length = static_cast<std::int64_t>(text::toUtf16(*r->landed.text).size());
        if (f.element == r->landed.element && f.value && f.selection && f.selection->length == 0 &&
            holdsAt(*f.value, f.selection->location - length, *r->landed.text)) {
            r->landed.start = f.selection->location - length;
            r->landed.end = f.selection->location;
            r->before = f.value->substr(0, static_cast<std::size_t>(*r->landed.start));
            r->after = f.value->substr(static_cast<std::size_t>(*r->landed.end));
        } else if (r->landed.end) {
            r->landed.text.reset();
        }
    }
    waitingForCaret = false;
    startRunner();
}


bool DictationInsert::startsBehindTheirKey(std::uint64_t stretch) {
    const FieldNow f = fieldNow();
    Record* r = recordOf(stretch);
    if (!r || !r->landed.text) return false;
    // A key of the user's pressed before the stretch's first one landed
    // first, typing what its first keys type: its keys all stand right before
    // the caret, behind the user's, and it starts there.
    if (r->keyed && !r->keyed->empty() && r->landed.start && userInputAt() < r->firstPostedAt && f.value && f.selection &&
        f.selection->length == 0) {
        const std::u16string& v = *f.value;
        const std::int64_t start = *r->landed.start, caret = f.selection->location, at = caret - unitsOf(*r->keyed);
        if (at > start && caret <= static_cast<std::int64_t>(v.size()) && v.compare(0, static_cast<std::size_t>(start), r->before) == 0 &&
            loosely(text::fromUtf16(v.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(caret - at)))) == loosely(*r->keyed)) {
            r->landed.start = at;
            r->before = v.substr(0, static_cast<std::size_t>(at));
            r->landed.text = text::fromUtf16(v.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(caret - at)));
            r->landed.end = caret;
            return true;
        }
    }
    return false;
}

void DictationInsert::takeUpStandingKeys(std::uint64_t stretch, const FieldNow& f) {
    Record* r = recordOf(stretch);
    if (!r || !r->landed.text) return;
    // The rest goes on after them.
    if (r->keyed && r->landed.start && f.value && f.element == r->landed.element &&
        f.value->compare(0, std::min(f.value->size(), static_cast<std::size_t>(*r->landed.start)), r->before) == 0) {
        const auto keyed = text::graphemes(*r->keyed), shown = text::graphemes(*r->landed.text);
        for (std::size_t upTo = keyed.size(); upTo > shown.size(); --upTo) {
            const std::string whole = *r->landed.text + joinedChars(std::vector<std::string>(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(upTo)), shown.size());
            if (holdsAt(*f.value, *r->landed.start, whole)) {
                r->landed.text = whole;
                break;
            }
        }
    }
}

}  // namespace zov::computer
