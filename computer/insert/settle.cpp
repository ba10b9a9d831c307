// Settling: the focused field read against our keys on their way, to tell
// which of them it shows at their stretch's place, which went elsewhere and
// which are still coming.
#include "computer/insert/queue_parts.hpp"

#include "computer/core/dictation_log.hpp"
#include "computer/core/main_clock.hpp"
#include "platform/desktop/input_monitor.hpp"
#include "platform/text/last_graphemes.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <utility>

namespace zov::computer {

namespace inserting {

namespace {

// The stretch's own field, read while another has the focus: how many of
// its keys on their way (`after`: its touched characters after each) show
// at its place. None where that field can't be read.
std::optional<std::size_t> shownInItsField(const Record& r, const std::string& own, std::size_t fixedBytes,
                                           const std::vector<std::vector<std::string>>& after) {
    if (!r.landed.element || !r.landed.start) return std::nullopt;
    const auto v = platform::desktop::shared()->copyAttribute(*r.landed.element, "AXValue");
    const auto* value = v.value ? std::get_if<std::string>(&*v.value) : nullptr;
    if (!value) return std::nullopt;
    const std::u16string units = text::toUtf16(*value);
    for (std::size_t k = after.size(); k >= 1; --k)
        if (DictationInsert::holdsAt(units, *r.landed.start, own.substr(0, fixedBytes) + joinedChars(after[k - 1]))) return k;
    return std::size_t{0};
}

bool postedOnItsWay(const Posted& p, double limit) { return stillOnItsWay(p.since, p.changesThen, limit); }

// Keys of ours after a gap have shown and more of them are still on their way.
bool waitingBehindAGap = false;

// When the field was last read against our keys on their way, and the
// time before that.
double lastReadingAt = -1e9, readingBefore = -1e9;

// The stretch's first `n` keys on their way, characters all, as the field
// shows them at its place (`at`: its text up to the caret, after the part
// no key touches): the first `a` of them, none of [a, b), then [b, c). The
// field applies keys in order, so those in the gap went where the focus was
// meanwhile: the first `landedBefore` are before the gap, none after the
// first `mayBeBefore` can be. None where the field doesn't read so.
// `stillComing(c)`: the keys from c on may yet land.
struct Gap {
    std::size_t a, b, c;
};
template <typename StillComing>
std::optional<Gap> gapIn(const std::deque<Posted>& keys, std::size_t n, std::size_t landedBefore, std::size_t mayBeBefore,
                         const std::string& touched, const std::string& at, StillComing stillComing) {
    if (!at.starts_with(touched)) return std::nullopt;
    const std::string shown = loosely(at.substr(touched.size()));
    for (std::size_t i = 0; i < n; ++i)
        if (keys[i].del || keys[i].text.empty()) return std::nullopt;
    auto join = [&](std::size_t from, std::size_t to) {
        std::string out;
        for (std::size_t i = from; i < to; ++i) out += keys[i].text;
        return loosely(out);
    };
    // A letter after the gap may be the same as one in it: of the readings
    // that explain the field, the fewest keys gone, and for as many the
    // longest run after them; one that leaves keys after the run is taken
    // only while those may still land.
    for (std::size_t gone = 1; gone < n; ++gone)
        for (std::size_t c = n; c >= gone + 1; --c)
            for (std::size_t b = c - 1; b >= gone + landedBefore; --b)
                if (const std::size_t a = b - gone; a <= mayBeBefore && (c == n || stillComing(c)) && join(0, a) + join(b, c) == shown)
                    return Gap{a, b, c};
    return std::nullopt;
}
}  // namespace

bool keysBehindAGap() { return waitingBehindAGap; }

}  // namespace inserting

using namespace inserting;

void DictationInsert::settle() {
    if (!posted.empty()) settle(fieldNow());
}

void DictationInsert::settle(const FieldNow& f) {
    waitingBehindAGap = false;
    const double now = MainClock::shared()->now();
    readingBefore = std::exchange(lastReadingAt, now);
    if (posted.empty()) return;
    auto drop = [](std::size_t n) {
        posted.erase(posted.begin(), posted.begin() + static_cast<std::ptrdiff_t>(n));
        noteOursDone(n);
    };
    // Shown: the next one lands behind them, and is waited for from now.
    auto dropShown = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) noteShown(posted[i].at, readingBefore);
        drop(n);
        if (posted.empty() || !changeSeenAsItCame()) return;
        posted.front().since = now;
        posted.front().changesThen = fieldChangesSeen();
    };
    while (!posted.empty()) {
        const std::uint64_t stretch = posted.front().stretch;
        std::size_t n = 0;
        while (n < posted.size() && posted[n].stretch == stretch) ++n;
        Record* r = recordOf(stretch);
        if (!r || !r->landed.text) {
            // Where they land is not followed: they are on their way for as
            // long as keys take to land here (up to stallLimit while the
            // field stalls), and whatever reads the caret meanwhile waits
            // for them.
            std::size_t gone = 0;
            while (gone < n && now - posted[gone].at >= learnedLandingTime() &&
                   (now - posted[gone].at > stallLimit || !fieldStalls()))
                ++gone;
            if (gone > 0) userKeysShown = std::max(userKeysShown, posted[gone - 1].userKeyAt);
            drop(gone);
            if (gone < n) return;
            continue;
        }
        // The keys act at the stretch's end only: its last characters, as many
        // as they delete and one more, are all they can touch; the rest stands
        // as it was shown, and is neither split up nor compared again.
        std::size_t deletes = 0;
        for (std::size_t i = 0; i < n; ++i) deletes += posted[i].del ? 1 : 0;
        const std::string& own = *r->landed.text;
        std::vector<std::string> confirmed;
        const auto touched = text::lastGraphemeRanges(own, deletes + 1);
        for (const auto& [b, e] : touched) confirmed.push_back(own.substr(b, e - b));
        const std::size_t fixedBytes = touched.empty() ? own.size() : touched.front().first;
        // What the keys alone would leave of those, after each of them.
        std::vector<std::string> chars = confirmed;
        std::vector<std::vector<std::string>> after;
        for (std::size_t i = 0; i < n; ++i) {
            if (posted[i].del && posted[i].text.empty() && chars.empty()) break;
            withKey(chars, posted[i]);
            after.push_back(chars);
        }
        if (!r->landed.element) r->landed.element = f.element;
        const bool readable = r->landed.start && f.value && f.selection && f.element == r->landed.element;
        if (!readable) {
            if (f.element != r->landed.element) {
                // The focus is elsewhere: they went there, unless they show
                // at the stretch's place once it is back.
                // Which of them showed there before it went can't be told
                // from here: what its keys typed keeps them all.
                for (std::size_t i = 0; i < n; ++i) posted[i].astray = posted[i].unfocused = true;
                if (now - posted.front().at <= showLimit) return;
                // Given up on while the focus stays away: those its own
                // field shows at the stretch's place are its own; the rest
                // went where the focus is, and are named.
                if (const auto k = shownInItsField(*r, own, fixedBytes, after)) {
                    const std::size_t shown = *k;
                    if (shown > 0) {
                        *r->landed.text = own.substr(0, fixedBytes) + joinedChars(after[shown - 1]);
                        r->landed.end = *r->landed.start + unitsOf(*r->landed.text);
                        dropShown(shown);
                    }
                    if (shown < n) {
                        if (!typeAgainAtOurPlace(stretch, n - shown)) keyedElsewhere(*r, posted, n - shown, n - shown);
                        drop(n - shown);
                    }
                    continue;
                }
            } else {
                // By what the keys typed, where the field cannot be read back.
                r->landed.end.reset();
                r->landed.text = own.substr(0, fixedBytes) + joinedChars(chars);
            }
            drop(n);
            continue;
        }
        const std::u16string& value = *f.value;
        const std::int64_t start = *r->landed.start;
        if (start > static_cast<std::int64_t>(value.size()) ||
            value.compare(0, static_cast<std::size_t>(start), r->before) != 0) {
            // Found again, or its place is lost.
            const Refound again = afterAChangeBefore(*r, f, own, fixedBytes, after, deletes);
            if (again == Refound::movedAlong)
                for (std::size_t i = 0; i < n; ++i) posted[i].astray = true;
            if (again == Refound::lost) {
                r->landed.text.reset();  // text before it changed: its place is lost
                drop(n);
            }
            continue;
        }
        const std::int64_t caret = f.selection->location;
        const bool bare = f.selection->length == 0 && caret >= start && caret <= static_cast<std::int64_t>(value.size());
        // The units of the part the keys cannot touch: known from where the
        // shown text ends, counted only where that is not known.
        const std::int64_t touchedUnits = unitsOf(joinedChars(confirmed));
        std::int64_t fixedUnits = r->landed.end ? *r->landed.end - start - touchedUnits : -1;
        if (fixedUnits < 0) fixedUnits = unitsOf(own.substr(0, fixedBytes));
        const std::int64_t from = start + fixedUnits;
        std::vector<std::int64_t> lengths;  // UTF-16 units of the text after each key
        for (const auto& chs : after) lengths.push_back(fixedUnits + unitsOf(joinedChars(chs)));
        // A caret beyond the stretch's reach: the user moved it, and what
        // stands at the stretch's place tells what has shown.
        std::int64_t reach = r->landed.end.value_or(start);
        for (const auto length : lengths) reach = std::max(reach, start + length);
        // Or the user pressed a key or clicked since they went out: the caret
        // is theirs (a delete counts as shown there only where what it takes
        // is gone, below).
        const bool away = !bare || caret > reach || userInputAt() >= posted.front().at;
        // The most keys the field shows at the stretch's place: its text up to
        // the last unchanged character exactly, the rest as the keys typed it;
        // the caret right after it, or, where the user moved the caret since,
        // anywhere else.
        std::size_t shown = 0;
        std::int64_t shownEnd = 0;
        for (std::size_t k = after.size(); k >= 1 && shown == 0; --k) {
            const auto& want = after[k - 1];
            std::size_t same = 0;
            while (same < confirmed.size() && same < want.size() && confirmed[same] == want[same]) ++same;
            if (same > 0) --same;  // the last of them may take in what follows
            const std::string head = joinedChars(std::vector<std::string>(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(same)));
            const std::string tail = joinedChars(want, same);
            auto shows = [&](std::int64_t end) {
                if (end < from || end > static_cast<std::int64_t>(value.size())) return false;
                const std::string field = text::fromUtf16(value.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(end - from)));
                return field.size() >= head.size() && field.compare(0, head.size(), head) == 0 &&
                       loosely(field.substr(head.size())) == loosely(tail);
            };
            // A delete shows only where what it takes is gone while the
            // field's text after the stretch stands as it was: a field that,
            // the caret away, still holds the text as it stood before it,
            // or whose text right after the stretch changed with no input of
            // the user's (another program wrote there), can't tell it has acted.
            auto deleteTold = [&](std::int64_t end, bool caretAway) {
                if (!posted[k - 1].del) return true;
                const auto& prev = k >= 2 ? after[k - 2] : confirmed;
                const std::u16string before = text::toUtf16(joinedChars(prev));
                const auto at = static_cast<std::size_t>(from);
                if (caretAway && !before.empty() && value.size() >= at + before.size() &&
                    loosely(text::fromUtf16(value.substr(at, before.size()))) == loosely(joinedChars(prev)))
                    return false;
                if (r->next && r->landed.end && r->next->first == *r->landed.end && userInputAt() < posted.front().at &&
                    value.substr(static_cast<std::size_t>(end), 1) != r->next->second)
                    return false;
                return true;
            };
            if (bare && shows(caret) && deleteTold(caret, false)) {
                shown = k;
                shownEnd = caret;
            } else if (away && shows(start + lengths[k - 1]) && deleteTold(start + lengths[k - 1], true)) {
                shown = k;
                shownEnd = start + lengths[k - 1];
            }
        }
        // Keys on their way as the focus went elsewhere a moment land in
        // order: some in the field before it went, then some where it was,
        // the rest here once it was back. The field's first reading once it
        // is back shows those that landed before it went (and perhaps one
        // just after it came back) at the stretch's place; none after them
        // can be.
        std::size_t standingBack = shown;
        if (bare && caret >= from && deletes == 0) {
            const std::string there = loosely(text::fromUtf16(value.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(caret - from))));
            std::string keys = joinedChars(confirmed);
            for (std::size_t k = 1; k <= n && !posted[k - 1].text.empty(); ++k) {
                keys += posted[k - 1].text;
                if (there.starts_with(loosely(keys))) standingBack = std::max(standingBack, k);
                else break;
            }
        }
        for (std::size_t i = 0; i < n; ++i)
            if (posted[i].unfocused && !posted[i].readBack) {
                posted[i].readBack = true;
                posted[i].shownWhenBack = i < standingBack;
            }
        std::size_t landedBefore = 0, mayBeBefore = 0;
        while (landedBefore < n && posted[landedBefore].shownWhenBack) ++landedBefore;
        const auto mayBe = [](const Posted& p) { return !p.unfocused || !p.readBack || p.shownWhenBack; };
        while (mayBeBefore < n && mayBe(posted[mayBeBefore])) ++mayBeBefore;
        // More of them showing since may be the first ones, or later ones
        // with the same letters after some that went where the focus was:
        // told once the rest have landed or no longer can (a gap then
        // explains it as well).
        const std::size_t prefixShown = shown;
        const std::int64_t prefixEnd = shownEnd;
        if (shown > landedBefore && shown < n && posted[shown - 1].unfocused) {
            if (postedOnItsWay(posted[shown], showLimit)) return;
            shown = 0;
        }
        // Nothing of the stretch has shown yet and a key or click of the
        // user's pressed before its first key went out had not surely landed
        // when its start was read (pressed less than a stall's length
        // before, and the field slowed down since): it landed
        // there first, and the stretch starts behind it, where its own keys
        // end at the caret.
        if (shown == 0 && own.empty() && !r->landed.end && bare && posted.front().userKeyAt > userKeysShown &&
            posted.front().at - posted.front().userKeyAt < stallLimit) {
            for (std::size_t k = after.size(); k >= 1; --k) {
                const std::string keys = joinedChars(after[k - 1]);
                const std::int64_t at = caret - unitsOf(keys);
                if (keys.empty() || at <= start ||
                    loosely(text::fromUtf16(value.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(caret - at)))) != loosely(keys))
                    continue;
                r->landed.start = at;
                r->before = value.substr(0, static_cast<std::size_t>(at));
                *r->landed.text = text::fromUtf16(value.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(caret - at)));
                r->landed.end = caret;
                userKeysShown = std::max(userKeysShown, posted[k - 1].userKeyAt);
                dropShown(k);
                break;
            }
            if (r->landed.end) {
                if (!posted.empty() && posted.front().stretch == stretch) return;
                continue;
            }
        }
        // Keys after some that never showed have shown, and no key of the
        // user's came in between or was still on its way ahead of them: those went where another program had put
        // the focus a moment. They are typed again
        // in their place: the ones after them are taken back first and go
        // again behind them, once every one of those has shown.
        if (shown == 0 && deletes == 0 && bare && caret >= from && userInputAt() < posted.front().at &&
            !userInputOnItsWay() && !theirKeyUnseen()) {
            const std::string at = text::fromUtf16(value.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(caret - from)));
            const auto coming = [](std::size_t c) { return postedOnItsWay(posted[c], showLimit); };
            if (const auto gap = gapIn(posted, n, landedBefore, mayBeBefore, joinedChars(confirmed), at, coming)) {
                // The rest still on its way lands behind them: no more go
                // out meanwhile.
                if (gap->c < n) {
                    waitingBehindAGap = true;
                    return;
                }
                if (gap->c == n && typeAgainInTheGap(stretch, gap->a, gap->b, n, own.substr(0, fixedBytes) + at, caret, value)) {
                    drop(n);
                    continue;
                }
            }
        }
        if (shown == 0 && prefixShown > 0) {
            shown = prefixShown;
            shownEnd = prefixEnd;
        }
        if (shown > 0) {
            std::string& kept = *r->landed.text;
            kept.resize(fixedBytes);
            kept += text::fromUtf16(value.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(shownEnd - from)));
            r->landed.end = shownEnd;
            r->next = std::pair(shownEnd, value.substr(static_cast<std::size_t>(shownEnd), 1));
            userKeysShown = std::max(userKeysShown, posted[shown - 1].userKeyAt);
            dropShown(shown);
            if (shown < n) return;  // the rest are still on their way
            continue;
        }
        // Keys of the stretch's last that went where the focus was are typed
        // again only once the field is known to hold none of them: its text
        // at the stretch's place as it stood before them, and right after
        // it the caret, or what stood after the stretch. Anything else there
        // may be some of them landing.
        const bool unfocused = std::all_of(posted.begin(), posted.begin() + static_cast<std::ptrdiff_t>(n),
                                           [](const Posted& p) { return p.unfocused; });
        const std::int64_t bareEnd = from + touchedUnits;
        const bool noneThere =
            bareEnd <= static_cast<std::int64_t>(value.size()) &&
            loosely(text::fromUtf16(value.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(touchedUnits)))) ==
                loosely(joinedChars(confirmed)) &&
            ((bare && caret == bareEnd) ||
             (r->next && r->next->first == bareEnd && value.substr(static_cast<std::size_t>(bareEnd), 1) == r->next->second));
        // Keys that went astray and have had the time keys take to land go
        // as not shown; the rest wait up to the show limit.
        std::size_t astray = 0;
        while (astray < n && posted[astray].astray && now - posted[astray].at >= learnedLandingTime()) ++astray;
        if (astray > 0) {
            if (unfocused && (astray < n || (!noneThere && postedOnItsWay(posted[n - 1], showLimit)))) return;
            if (!unfocused || !noneThere || !typeAgainAtOurPlace(stretch, n)) keyedElsewhere(*r, posted, astray, n);
            drop(astray);
            continue;
        }
        if (postedOnItsWay(posted.front(), showLimit)) return;
        // Never shown there: they went where the user moved the caret, or the
        // field made something else of them. The stretch keeps what had shown.
        if (std::all_of(posted.begin(), posted.begin() + static_cast<std::ptrdiff_t>(n), [](const Posted& p) { return p.astray; }))
            if (!unfocused || !noneThere || !typeAgainAtOurPlace(stretch, n)) keyedElsewhere(*r, posted, n, n);
        drop(n);
    }
}

bool DictationInsert::typeAgainInTheGap(std::uint64_t stretch, std::size_t a, std::size_t b, std::size_t n,
                                        const std::string& shown, std::int64_t caret, const std::u16string& value) {
    Record* r = recordOf(stretch);
    if (!r || !r->keyed || !r->landed.text || b <= a || n <= b || n > posted.size()) return false;
    std::string gone, after;
    for (std::size_t i = a; i < b; ++i) gone += posted[i].text;
    for (std::size_t i = b; i < n; ++i) after += posted[i].text;
    std::string kept;
    for (std::size_t i = 0; i < a; ++i) kept += posted[i].text;
    if (!r->keyed->ends_with(kept + gone + after)) return false;
    DictationLog::write("keys of ours landed outside the dictated words: \"" + gone +
                        "\": the focus moved while they were on their way; they are typed again at the dictated words");
    for (std::size_t i = 0; i < n; ++i)
        if (i < a || i >= b) noteShown(posted[i].at, readingBefore);
    // What stands there now: the keys before the gap and after it.
    r->keyed->resize(r->keyed->size() - gone.size() - after.size());
    *r->keyed += after;
    *r->landed.text = shown;
    r->landed.end = caret;
    r->next = std::pair(caret, value.substr(static_cast<std::size_t>(caret), 1));
    for (std::size_t i = a; i < b; ++i) typedUnits -= posted[i].units;
    // Ahead of the stretch's keys still to go: the keys after the gap taken
    // back, then the gap's and theirs again.
    std::deque<Keystroke>& queue = !parked.empty() && parked.front().stretch == stretch ? parked : keystrokes;
    std::vector<Keystroke> front;
    for (std::size_t i = n; i-- > b;) front.push_back(make(Keystroke::Kind::del, posted[i].text));
    for (std::size_t i = a; i < n; ++i) front.push_back(make(Keystroke::Kind::character, posted[i].text));
    for (auto k = front.rbegin(); k != front.rend(); ++k) {
        k->stretch = stretch;
        queue.push_front(std::move(*k));
    }
    return true;
}

bool DictationInsert::typeAgainAtOurPlace(std::uint64_t stretch, std::size_t n) {
    Record* r = recordOf(stretch);
    if (!r || !r->keyed || n == 0 || n > posted.size()) return false;
    std::string gone;
    for (std::size_t i = 0; i < n; ++i) {
        if (posted[i].stretch != stretch || posted[i].del || posted[i].text.empty()) return false;
        gone += posted[i].text;
    }
    if (!r->keyed->ends_with(gone)) return false;
    DictationLog::write("keys of ours landed outside the dictated words: \"" + gone +
                        "\": the focus moved while they were on their way; they are typed again at the dictated words");
    r->keyed->resize(r->keyed->size() - gone.size());
    // Ahead of the stretch's keys still to go, wherever those wait.
    std::deque<Keystroke>& queue = !parked.empty() && parked.front().stretch == stretch ? parked : keystrokes;
    for (std::size_t i = n; i-- > 0;) {
        Keystroke k = make(Keystroke::Kind::character, posted[i].text);
        k.stretch = stretch;
        queue.push_front(std::move(k));
        typedUnits -= posted[i].units;
    }
    return true;
}

}  // namespace zov::computer
