// The trip back to a stretch's end: where the user moved the caret off the
// dictated words, the rest of them goes in at their end, in one call of the
// field's where it offers one, else by taking the caret there and back
// after the user's characters, their keys held meanwhile. And the other way:
// keys of the user's pressed as a stretch begun right after a key of theirs
// types its first keys go in right after that key, before the stretch.
#include "computer/insert/queue_parts.hpp"

#include "computer/core/dictation_log.hpp"
#include "computer/core/main_clock.hpp"
#include "platform/text/text.hpp"

#include <algorithm>

namespace zov::computer {

namespace inserting {

namespace {

// The caret taken back to a stretch's end to type the rest of it there: where
// the user had put it (their caret or selection), put back afterwards; where
// another program moved it, it stays after the dictated words.
struct Trip {
    std::uint64_t stretch = 0;
    std::optional<platform::desktop::Range> theirs;
    std::int64_t from = 0;   // the stretch's end when the caret went there
    std::int64_t units = 0;  // the field's length then
    std::optional<platform::desktop::Element> element;
    bool holding = false;  // the user's keys wait at the tap until it ends
    double focusLostAt = -1;  // when another program took the focus from its field
    int refound = 0;          // times its text was found again after another program's change
    // The field from the stretch's end on as the trip began: the user's
    // characters (`theirUnits` of them) and what followed their caret.
    std::u16string following;
    std::int64_t theirUnits = 0;
};
std::optional<Trip> trip;

// A stretch begun right after a key of the user's, and their keys held
// while its first keys go out.
struct TheirPlace {
    std::uint64_t stretch = 0;
    double since = 0;     // their key
    double held = -1;     // when the hold began; -1: none yet
};
std::optional<TheirPlace> theirPlace;
// Their keys wait only while its first keys go out, right after theirs.
constexpr double kTheirPlaceWindow = 0.5;
// Their keys that went in there and are still to be seen, and until when.
std::size_t replayedThere = 0;
double replayedThereUntil = -1e9;
// Where the user's characters and what followed their caret as the trip
// began start now: the field ends with them.
std::optional<std::int64_t> theirsAt(const Trip& t, const DictationInsert::FieldNow& f) {
    if (!f.value || t.following.empty() || f.value->size() < t.following.size() ||
        f.value->compare(f.value->size() - t.following.size(), t.following.size(), t.following) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(f.value->size() - t.following.size());
}
// The stretch's text as its keys typed it, right before the user's
// characters and what followed them as the trip began: where the field
// reads so, that end.
std::optional<std::int64_t> tripOurEnd(const Trip& t, const Record* r, const DictationInsert::FieldNow& f) {
    const auto at = theirsAt(t, f);
    if (!at || !r || !r->keyed || !f.value->substr(0, static_cast<std::size_t>(*at)).ends_with(text::toUtf16(*r->keyed)))
        return std::nullopt;
    return at;
}

// The user typed at the stretch's end (their characters stand right after
// its text, their caret right after them, the rest of the field as it was):
// that end, where so.
std::optional<std::int64_t> theirTypingEnds(const Record& r, const DictationInsert::FieldNow& f) {
    if (!f.value || !f.selection || f.selection->length != 0) return std::nullopt;
    const auto end = standingEnd(r, f);
    const std::int64_t caret = f.selection->location, size = static_cast<std::int64_t>(f.value->size());
    if (!end || caret <= *end || caret > size || size - caret != static_cast<std::int64_t>(r.after.size()) ||
        f.value->compare(static_cast<std::size_t>(caret), r.after.size(), r.after) != 0)
        return std::nullopt;
    return end;
}

}  // namespace

// The trip ends without going back: keys of theirs it held go on.
void dropTrip() {
    if (trip && trip->holding) DictationInsert::letTheirKeysGo();
    trip.reset();
    if (theirPlace && theirPlace->held >= 0) DictationInsert::letTheirKeysGo();
    theirPlace.reset();
    replayedThere = 0;
}

// The user's own key or click since the stretch began typing has put the
// caret off its end (or made a selection), and no key of ours is on its way.
bool theyLeftOurEnd(std::uint64_t stretch) {
    if (!onTheirWay().empty()) return false;
    const Record* r = recordOf(stretch);
    if (!r || !r->landed.text || !r->landed.end || userInputAt() < r->firstPostedAt) return false;
    const DictationInsert::FieldNow f = DictationInsert::fieldNow();
    return f.element == r->landed.element && f.selection && (f.selection->length > 0 || f.selection->location != *r->landed.end);
}
}  // namespace inserting

using namespace inserting;

bool DictationInsert::tripOver() {
    return trip && (keystrokes.empty() || keystrokes.front().kind == Keystroke::Kind::run ||
                    keystrokes.front().stretch != trip->stretch || (trip->holding && theirInputInterrupts()));
}

asio::awaitable<bool> DictationInsert::tripGoesOnAway() {
    if (!trip || !trip->holding) co_return false;
    // Another program took the focus meanwhile (a key or click of
    // the user's would have ended the trip): it goes on once the
    // field has it back, their keys held until then, for a while.
    settle();
    const FieldNow f = fieldNow();
    if (f.element != trip->element && !theirInputInterrupts()) {
        const double now = MainClock::shared()->now();
        if (trip->focusLostAt < 0) trip->focusLostAt = now;
        if (now - trip->focusLostAt < kHoldLimit) {
            co_await sleep(0.005);
            co_return true;
        }
    }
    // Another program wrote before the stretch, or our keys are
    // slow to show: the caret still stands right before their
    // characters, and the trip goes on from there.
    const bool caretBeforeTheirs = f.element == trip->element && f.selection && f.selection->length == 0 &&
                                   theirsAt(*trip, f) == f.selection->location;
    if (Record* r = recordOf(trip->stretch); r && r->keyed && !theirInputInterrupts() && caretBeforeTheirs) {
        const auto at = tripOurEnd(*trip, r, f);
        if (at && onTheirWay().empty() && trip->refound < 3) {
            ++trip->refound;
            r->landed.text = *r->keyed;
            r->landed.end = *at;
            r->landed.start = *at - unitsOf(*r->keyed);
            r->before = f.value->substr(0, static_cast<std::size_t>(*r->landed.start));
            r->after = f.value->substr(static_cast<std::size_t>(*at));
            r->next = std::pair(*at, r->after.substr(0, 1));
            co_return true;
        }
        if (!at && MainClock::shared()->now() - lastPosted < stallLimit) {
            co_await sleep(0.005);
            co_return true;
        }
    }
    co_await endTrip();
    co_return true;
}

asio::awaitable<bool> DictationInsert::caretBackTo(std::int64_t at) {
    auto d = platform::desktop::shared();
    FieldNow f = fieldNow();
    if (!f.element || !f.value || !f.selection) co_return false;
    const platform::desktop::Range want{at, 0};
    if (d->setAttribute(*f.element, "AXSelectedTextRange", want) == platform::desktop::AXError::success) {
        f = fieldNow();
        if (f.selection && *f.selection == want) co_return true;
    }
    // The field won't take the range: arrows over the characters between,
    // and the caret read once they can have landed.
    if (!f.value || !f.selection || f.selection->length != 0 || f.selection->location == at) co_return false;
    const std::int64_t from = std::min(at, f.selection->location), to = std::max(at, f.selection->location);
    if (from < 0 || to > static_cast<std::int64_t>(f.value->size())) co_return false;
    const std::size_t n = text::graphemeCount(text::fromUtf16(f.value->substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from))));
    const std::uint16_t arrow = at < f.selection->location ? 123 : 124;
    for (std::size_t i = 0; i < n; ++i) post(arrow, 0);
    for (const double posted = MainClock::shared()->now(); MainClock::shared()->now() - posted <= showLimit;) {
        co_await sleep(0.002);
        f = fieldNow();
        if (f.selection && *f.selection == want) co_return true;
    }
    co_return false;
}


std::optional<bool> DictationInsert::writesAtOurEnd(std::uint64_t stretch) {
    using Kind = Keystroke::Kind;
    if (stretch == 0 || keystrokes.empty() || keystrokes.front().stretch != stretch) return false;
    const FieldNow f = fieldNow();
    Record* r = recordOf(stretch);
    if (!r || !r->landed.text || !f.element || f.element != r->landed.element || !f.value || !f.selection) return false;
    takeUpStandingKeys(stretch, f);
    const auto end = standingEnd(*r, f);
    if (!end) return false;
    typedUnits += dropDeletesOfKeysElsewhere(keystrokes);
    if (keystrokes.empty() || keystrokes.front().stretch != stretch) return false;
    // Deletes further on never reach characters of its that went elsewhere.
    std::size_t meant = r->keyed ? text::graphemeCount(*r->keyed) + r->elsewhere.size() : 0;
    // What the stretch's deletes, characters and edits at the queue's front
    // leave of its text, and how much of what stands they keep.
    const std::vector<std::string> standing = text::graphemes(*r->landed.text);
    std::vector<std::string> chars = standing;
    std::size_t untouched = chars.size(), n = 0;
    for (; n < keystrokes.size(); ++n) {
        const Keystroke& k = keystrokes[n];
        if (k.stretch != stretch) break;
        if (k.kind == Kind::character) {
            chars.push_back(k.text);
            ++meant;
        } else if (k.kind == Kind::del) {
            if (chars.empty()) break;  // nothing of its own left to take
            if (!r->elsewhere.empty() && r->elsewhere.back().first + 1 >= meant) break;
            chars.pop_back();
            --meant;
        } else if (k.kind == Kind::edit) {
            // Only over its own old text as it stands.
            const std::size_t m = text::graphemeCount(k.text);
            if (m > chars.size() || plainForm(joinedChars(chars, chars.size() - m)) != plainForm(k.text)) break;
            chars.resize(chars.size() - m);
            for (auto& g : text::graphemes(k.to)) chars.push_back(g);
            meant = meant + text::graphemeCount(k.to) - std::min(meant, m);
        } else {
            break;
        }
        untouched = std::min(untouched, chars.size());
        if (k.kind == Kind::edit) untouched = std::min(untouched, chars.size() - text::graphemeCount(k.to));
    }
    if (n == 0) return false;
    const std::string removed = joinedChars(standing, untouched), added = joinedChars(chars, untouched);
    const std::int64_t from = *end - unitsOf(removed);
    const auto answer = platform::desktop::shared()->replaceRangeWithText(*f.element, {from, unitsOf(removed)}, added);
    if (answer != platform::desktop::AXError::success) return std::nullopt;
    std::vector<Keystroke> done(std::make_move_iterator(keystrokes.begin()), std::make_move_iterator(keystrokes.begin() + static_cast<std::ptrdiff_t>(n)));
    keystrokes.erase(keystrokes.begin(), keystrokes.begin() + static_cast<std::ptrdiff_t>(n));
    for (const auto& k : done) {
        typedUnits += change(k);
        keyedBy(k);
    }
    // Its own where the field reads so right after.
    const FieldNow g = fieldNow();
    const std::string text = joinedChars(chars);
    const std::int64_t start = from + unitsOf(added) - unitsOf(text);
    if (g.element == r->landed.element && g.value && start >= 0 && holdsAt(*g.value, start, text)) {
        r->landed.text = text;
        r->landed.start = start;
        r->landed.end = start + unitsOf(text);
        r->before = g.value->substr(0, static_cast<std::size_t>(start));
        r->after = g.value->substr(static_cast<std::size_t>(*r->landed.end));
    } else {
        r->landed.text.reset();
    }
    if (!trip || trip->stretch != stretch) {
        DictationLog::write("the dictated words go on at their end, the caret left where the user put it");
        trip = Trip{stretch, std::nullopt, *end, 0, f.element};
    }
    return true;
}


// Where a key of the user's may still be in the field's queue (it stalls),
// a Left arrow of ours goes to the field behind it (the field takes input in
// order): once it has moved their caret
// back over their last character, every one of them has landed, and the
// caret may be set directly. The field as it then reads, their caret back
// after their characters as far as the stretch goes; none where that can't
// be told (the arrow never showed, or their keys changed more than that).
asio::awaitable<std::optional<DictationInsert::FieldNow>> DictationInsert::behindTheirKeys(std::uint64_t stretch) {
    settle();
    if (!theirKeyMayBeQueued()) co_return fieldNow();
    fieldNow();  // the changes seen as the arrow goes
    const std::uint64_t changes = fieldChangesSeen();
    const double at = MainClock::shared()->now();
    post(123, 0);
    for (;;) {
        co_await sleep(0.002);
        settle();
        FieldNow f = fieldNow();
        Record* r = recordOf(stretch);
        if (!r || !r->landed.text || f.element != r->landed.element) co_return std::nullopt;
        if (f.value && f.selection && f.selection->length == 0) {
            ++f.selection->location;
            takeUpStandingKeys(stretch, f);
            if (theirTypingEnds(*r, f)) co_return f;
        }
        if (!stillOnItsWay(at, changes, landingTime())) co_return std::nullopt;
    }
}

asio::awaitable<bool> DictationInsert::backToOurEnd(std::uint64_t stretch) {
    FieldNow f = fieldNow();
    Record* r = recordOf(stretch);
    if (!r || !r->landed.text || !f.element || f.element != r->landed.element) co_return false;
    takeUpStandingKeys(stretch, f);
    if (!theirTypingEnds(*r, f)) co_return false;
    // From here until the caret is back after their characters, their keys
    // wait at the tap: none lands inside the dictated words.
    holdTheirKeys(f.element);
    // Nor one pressed before the hold that is still on its way.
    auto behind = behindTheirKeys(stretch);
    const auto ahead = co_await std::move(behind);
    r = recordOf(stretch);
    const auto end = ahead && r ? theirTypingEnds(*r, *ahead) : std::nullopt;
    if (!end) {
        letTheirKeysGo();
        co_return false;
    }
    f = *ahead;
    const platform::desktop::Range theirs = *f.selection;
    const std::u16string following = f.value->substr(static_cast<std::size_t>(*end));
    const auto units = static_cast<std::int64_t>(f.value->size());
    auto back = caretBackTo(*end);
    const bool placed = co_await std::move(back);
    r = recordOf(stretch);
    f = fieldNow();
    if (!placed || !r || !r->landed.text || !f.value || !f.selection || f.element != r->landed.element ||
        standingEnd(*r, f) != end || f.selection->location != *end || static_cast<std::int64_t>(f.value->size()) != units) {
        // Their caret as it was, where the field still reads so.
        if (f.value && static_cast<std::int64_t>(f.value->size()) == units && f.selection && *f.selection != theirs) {
            auto again = caretBackTo(theirs.location);
            co_await std::move(again);
        }
        letTheirKeysGo();
        co_return false;
    }
    const std::int64_t start = *end - unitsOf(*r->landed.text);
    r->landed.start = start;
    r->landed.end = *end;
    r->before = f.value->substr(0, static_cast<std::size_t>(start));
    r->after = f.value->substr(static_cast<std::size_t>(*end));
    // Their characters stand right after it now: keys at the end never change them.
    r->next = std::pair(*end, r->after.substr(0, 1));
    DictationLog::write("typing goes on after the dictated words, before what the user typed after them; then the caret goes back after theirs");
    trip = Trip{stretch, theirs, *end, units, f.element, true, -1, 0, following, theirs.location - *end};
    co_return true;
}

asio::awaitable<void> DictationInsert::endTrip() {
    const Trip t = *trip;
    trip.reset();
    if (!t.theirs) co_return;
    // Their keys held meanwhile go on once the caret is back, wherever it ends up.
    struct LetGo {
        bool holding;
        ~LetGo() {
            if (holding) letTheirKeysGo();
        }
    } letGo{t.holding};
    co_await keysShown();
    // The stretch's text as its keys typed it, right before the user's
    // characters and what followed them: where the field reads so, the
    // caret left after our keys stands right before their characters.
    const Record* r = recordOf(t.stretch);
    // A field slow to show our keys (it stopped answering for a while) still
    // gets them where the caret stands: it stays there until the field shows
    // them, for a bounded while.
    while (!tripOurEnd(t, r, fieldNow()) && MainClock::shared()->now() - lastPosted < stallLimit) co_await sleep(0.005);
    const FieldNow f = fieldNow();
    if (!f.element || f.element != t.element || !f.value || !f.selection || f.selection->length != 0) co_return;
    const std::int64_t size = static_cast<std::int64_t>(f.value->size()), grew = size - t.units;
    // Only from where typing left it: a caret moved since stands.
    const std::int64_t ours = r && r->landed.text && r->landed.end ? *r->landed.end : t.from + grew;
    if (f.selection->location != ours) {
        // Another program wrote before it meanwhile: their characters stand
        // right after the caret still, and it goes back after them.
        if (tripOurEnd(t, r, f) != f.selection->location) co_return;
        auto placing = caretBackTo(f.selection->location + t.theirUnits);
        co_await std::move(placing);
        co_return;
    }
    platform::desktop::Range back = *t.theirs;
    if (back.location >= t.from) back.location += grew;
    else if (back.location + back.length > t.from) back.length += grew;
    if (back.location < 0 || back.length < 0 || back.location + back.length > size) co_return;
    if (back.length == 0) {
        auto placing = caretBackTo(back.location);
        co_await std::move(placing);
        co_return;
    }
    platform::desktop::shared()->setAttribute(*f.element, "AXSelectedTextRange", back);
}


void DictationInsert::beginsAfterTheirKey(std::uint64_t stretch) {
    if (theirPlace && theirPlace->held >= 0) return;
    theirPlace = TheirPlace{stretch, MainClock::shared()->now()};
}

bool DictationInsert::replayedAtTheirPlace() {
    if (replayedThere == 0 || MainClock::shared()->now() > replayedThereUntil) {
        replayedThere = 0;
        return false;
    }
    --replayedThere;
    return true;
}

void DictationInsert::holdAtTheirPlace(const Keystroke& k) {
    if (!theirPlace || theirPlace->held >= 0) return;
    const double now = MainClock::shared()->now();
    if (k.stretch != theirPlace->stretch || now - theirPlace->since > kTheirPlaceWindow) {
        theirPlace.reset();
        return;
    }
    if (k.kind != Keystroke::Kind::character) return;
    holdTheirKeys(fieldNow().element);
    theirPlace->held = now;
}

bool DictationInsert::theirPlaceDone() {
    if (!theirPlace || theirPlace->held < 0) return false;
    const bool goesOn = !keystrokes.empty() && keystrokes.front().stretch == theirPlace->stretch &&
                        keystrokes.front().kind != Keystroke::Kind::run;
    return !goesOn || MainClock::shared()->now() - theirPlace->held > kHoldLimit;
}

asio::awaitable<void> DictationInsert::putTheirKeysAtTheirPlace() {
    const TheirPlace p = *theirPlace;
    theirPlace.reset();
    co_await keysShown();
    Record* r = recordOf(p.stretch);
    FieldNow f = fieldNow();
    const bool standing = r && r->landed.text && r->landed.start && r->landed.end && f.element == r->landed.element &&
                          f.value && f.selection && f.selection->length == 0 && f.selection->location == *r->landed.end &&
                          standingEnd(*r, f) == r->landed.end;
    if (!standing || !onlyTypingHeld()) {
        letTheirKeysGo();
        co_return;
    }
    const std::int64_t start = *r->landed.start, end = *r->landed.end;
    const auto units = static_cast<std::int64_t>(f.value->size());
    const std::string ours = *r->landed.text;
    auto back = caretBackTo(start);
    if (!(co_await std::move(back))) {
        auto again = caretBackTo(end);
        co_await std::move(again);
        letTheirKeysGo();
        co_return;
    }
    DictationLog::write("the user's keys made as our words began go in where they pressed them, before our words");
    replayedThere = theirKeysHeld();
    replayedThereUntil = MainClock::shared()->now() + kTheirPlaceWindow;
    letTheirKeysGo();
    co_await theirInputLanded();
    co_await keysShown();
    f = fieldNow();
    r = recordOf(p.stretch);
    if (!f.value || !f.selection || f.selection->length != 0 || !r || f.element != r->landed.element) co_return;
    const std::int64_t moved = static_cast<std::int64_t>(f.value->size()) - units;
    // Their caret right before our words, which stand whole after it.
    if (f.selection->location != start + moved || !holdsAt(*f.value, start + moved, ours)) co_return;
    auto forth = caretBackTo(end + moved);
    if (!(co_await std::move(forth))) co_return;
    r->landed.start = start + moved;
    r->landed.end = end + moved;
    r->before = f.value->substr(0, static_cast<std::size_t>(start + moved));
    r->after = f.value->substr(static_cast<std::size_t>(end + moved));
    r->next = std::pair(end + moved, r->after.substr(0, 1));
}

}  // namespace zov::computer
