// Keys of the user's let go into the field they were pressed in may still be
// on their way there when another program moves the focus: they are followed
// until they show, and where they land in the field it focused, exactly,
// they are taken back out there and typed where they were pressed.
#include "computer/insert/held_parts.hpp"

#include "computer/core/dictation_log.hpp"
#include "computer/core/main_clock.hpp"
#include "platform/text/text.hpp"

#include <algorithm>

namespace zov::computer {

namespace holding {

std::optional<Sent> sent;

namespace {

constexpr std::uint16_t kDeleteKey = 51;

// Whether `value` is `before` with `typed` put in at `caret`.
bool putInAt(const std::u16string& value, const std::u16string& before, std::int64_t caret, const std::u16string& typed) {
    const auto at = static_cast<std::size_t>(caret);
    return caret >= 0 && at <= before.size() && value.size() == before.size() + typed.size() &&
           value.compare(0, at, before, 0, at) == 0 && value.compare(at, typed.size(), typed) == 0 &&
           value.compare(at + typed.size(), std::u16string::npos, before, at) == 0;
}

bool reads(const desk::Element& field, const std::u16string& value, desk::Range selection) {
    const auto f = DictationInsert::fieldNow();
    return f.element == field && f.value == value && f.selection && f.selection->location == selection.location &&
           f.selection->length == selection.length;
}

void watchSentAgain();

// The watch is over: what waited behind the keys goes on. Where they
// show right before the caret of the field another program focused, the
// log names them.
std::optional<std::size_t> landedThere(const DictationInsert::FieldNow& f);

void sentDone(const char* line = nullptr, std::optional<std::u16string> named = std::nullopt) {
    const auto f = DictationInsert::fieldNow();
    auto t = named.value_or(sent->typed);
    if (const auto j = landedThere(f); j && *j > sent->inOwn) {
        t = t.substr(sent->inOwn, *j - sent->inOwn);
        if (!line) line = "keys of the user's held during the clean-up landed where another program moved the focus";
    }
    if (!line && f.element && *f.element != sent->field && f.value && f.selection && f.selection->location >= static_cast<std::int64_t>(t.size()) &&
        f.selection->location <= static_cast<std::int64_t>(f.value->size()) &&
        f.value->compare(static_cast<std::size_t>(f.selection->location) - t.size(), t.size(), t) == 0)
        line = "keys of the user's held during the clean-up landed where another program moved the focus";
    if (line) DictationLog::write(std::string(line) + ": \"" + text::fromUtf16(t) + "\"");
    sent.reset();
    if (holds == 0 && !borrowed) release();
}

// The keys taken back out of the other field go to their own, lent the focus.
void sentBack() {
    DictationLog::write("keys of the user's held during the clean-up landed where another program moved the focus: \"" +
                        text::fromUtf16(sent->typed.substr(sent->inOwn)) + "\": taken back out there and typed where they were pressed");
    heldEvents.insert(heldEvents.begin(), sent->keys.begin() + static_cast<std::ptrdiff_t>(sent->firstKey), sent->keys.end());
    sent.reset();
    if (holds == 0) {
        release();
        return;
    }
    // An edit holds: they go now all the same, and what it holds waits for the focus to come back.
    auto waiting = std::move(heldEvents);
    heldEvents.clear();
    for (const auto& h : waiting) {
        const bool theirs = !borrowed || (h.element && *h.element == borrowed->field);
        if (h.event.type == desk::kEventKeyDown && h.element && theirs && heldEvents.empty()) deliverWherePressed(h);
        else heldEvents.push_back(h);
    }
    DictationInsert::theirKeysReplayedAt = MainClock::shared()->now();
    if (borrowed) MainClock::shared()->after(0.005, giveBackFocus);
}

int sentWatch = 0;

}  // namespace

bool sentShown(const DictationInsert::FieldNow& f) {
    if (f.element == sent->field && f.value) return f.value->size() >= sent->value.size() + sent->typed.size();
    auto v = desk::shared()->copyAttribute(sent->field, "AXValue");
    auto* own = v.value ? std::get_if<std::string>(&*v.value) : nullptr;
    return own && text::toUtf16(*own).size() >= sent->value.size() + sent->typed.size();
}

namespace {

// How far the keys have landed in the field the focus went to: it reads
// as first seen with the next of them (`typed` from `inOwn` up to the
// answer) put in at its caret, the caret after them; none where it
// changed otherwise.
std::optional<std::size_t> landedThere(const DictationInsert::FieldNow& f) {
    if (!sent || !sent->other || f.element != sent->other || !f.value || !f.selection || f.selection->length != 0) return std::nullopt;
    for (std::size_t j = sent->inOwn; j <= sent->typed.size(); ++j) {
        const auto part = sent->typed.substr(sent->inOwn, j - sent->inOwn);
        if (f.selection->location == sent->otherCaret + static_cast<std::int64_t>(part.size()) &&
            putInAt(*f.value, sent->otherValue, sent->otherCaret, part))
            return j;
    }
    return std::nullopt;
}

void watchSentStep(int which) {
    if (!sent || which != sentWatch) return;
    auto d = desk::shared();
    const double now = MainClock::shared()->now();
    const auto f = DictationInsert::fieldNow();
    const auto fail = "keys of the user's held during the clean-up landed where another program moved the focus, and couldn't be taken back out there";
    if (sent->deleting) {
        if (reads(*sent->other, sent->otherValue, {sent->otherCaret, 0})) return sentBack();
        if (now - sent->deletePosted >= DictationInsert::showLimit) return sentDone(fail);
        return watchSentAgain();
    }
    if (sentShown(f) || sent->spoiled) return sentDone();
    if (f.element && *f.element != sent->field && f.value && f.selection) {
        if (!sent->other) {
            // First seen. Keys land in order: those not in their own field
            // yet must not show here yet.
            auto v = d->copyAttribute(sent->field, "AXValue");
            auto* own = v.value ? std::get_if<std::string>(&*v.value) : nullptr;
            const auto grown = own ? static_cast<std::int64_t>(text::toUtf16(*own).size()) - static_cast<std::int64_t>(sent->value.size()) : -1;
            std::size_t at = 0, key = 0;
            while (key < sent->keys.size() && static_cast<std::int64_t>(at) < grown) at += sent->keys[key++].event.text.size();
            const auto c = f.selection->location;
            if (grown < 0 || static_cast<std::int64_t>(at) != grown || f.selection->length != 0 || c < 0 ||
                c > static_cast<std::int64_t>(f.value->size()))
                return sentDone();
            for (std::size_t j = at + 1; j <= sent->typed.size(); ++j) {
                const auto part = sent->typed.substr(at, j - at);
                // They may have landed before it was seen: it can't be told.
                if (c >= static_cast<std::int64_t>(part.size()) &&
                    f.value->compare(static_cast<std::size_t>(c) - part.size(), part.size(), part) == 0)
                    return sentDone("keys of the user's landed where another program moved the focus, too close to its move to be told "
                                    "from what stood there",
                                    part);
            }
            sent->other = f.element;
            sent->otherValue = *f.value;
            sent->otherCaret = c;
            sent->inOwn = at;
            sent->firstKey = key;
        } else if (const auto j = landedThere(f); !j) {
            return sentDone();
        } else if (*j == sent->typed.size()) {
            // All the rest of them, exactly, there: out again.
            const auto field = *sent->other;
            const auto n = static_cast<std::int64_t>(sent->typed.size() - sent->inOwn);
            if (d->isAttributeSettable(field, "AXReplaceRangeWithText") != std::optional(false) &&
                d->replaceRangeWithText(field, {sent->otherCaret, n}, "") == desk::AXError::success) {
                if (!reads(field, sent->otherValue, {sent->otherCaret, 0}))
                    d->setAttribute(field, "AXSelectedTextRange", desk::Range{sent->otherCaret, 0});
                if (reads(field, sent->otherValue, {sent->otherCaret, 0})) return sentBack();
                return sentDone(fail);
            }
            // A Delete takes whatever is selected: it goes only over exactly them.
            if (d->setAttribute(field, "AXSelectedTextRange", desk::Range{sent->otherCaret, n}) != desk::AXError::success ||
                !reads(field, *f.value, {sent->otherCaret, n}))
                return sentDone();
            DictationInsert::post(kDeleteKey, 0);
            sent->deleting = true;
            sent->deletePosted = now;
            return watchSentAgain();
        }
    }
    if (now - sent->since >= DictationInsert::showLimit) return sentDone();
    watchSentAgain();
}

// Looked at often until the focus is seen elsewhere: keys landing in the
// other field before it is first seen there can't be told from its own text.
void watchSentAgain() {
    MainClock::shared()->after(sent->other ? 0.005 : 0.001, [which = sentWatch] { watchSentStep(which); });
}

}  // namespace

// Keys that type characters into the field they were pressed in, it
// having the focus: what they type (none for anything else).
std::optional<std::u16string> typedInto(const std::vector<Held>& keys, const std::optional<desk::Element>& field) {
    std::u16string typed;
    for (const auto& h : keys) {
        if (!field || h.event.type != desk::kEventKeyDown || h.element != field || h.event.text.empty() ||
            (h.event.flags & kModifiers & ~desk::kFlagShift) ||
            std::any_of(h.event.text.begin(), h.event.text.end(), [](char16_t c) { return c < 0x20 || c == 0x7f; }))
            return std::nullopt;
        typed += h.event.text;
    }
    return typed;
}

// More keys for the watched field, it still having the focus: they join
// the watch (their place is behind the others).
bool joinsTheWatch() {
    return sent && !sent->other && DictationInsert::fieldNow().element == sent->field && typedInto(heldEvents, sent->field);
}

void watchSent(std::vector<Held> keys) {
    const auto f = DictationInsert::fieldNow();
    const auto typed = typedInto(keys, f.element);
    if (keys.empty() || !typed) return;
    if (sent) {
        if (f.element != sent->field || sent->other) return;
        sent->keys.insert(sent->keys.end(), keys.begin(), keys.end());
        sent->typed += *typed;
        return;
    }
    if (!f.value) return;
    sent = Sent{*f.element, std::move(keys), *typed, *f.value, MainClock::shared()->now()};
    ++sentWatch;
    holdAgain();
    watchSentAgain();
}

}  // namespace holding

using namespace holding;

bool DictationInsert::theirKeysLetGoWatched() { return sent.has_value(); }

}  // namespace zov::computer
