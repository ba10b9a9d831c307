// The pace: what of ours and of the user's may be on its way to the field.
// Each key of ours is followed from posting until the field shows it at its
// stretch's place (or it is given up on), and the time input takes to land
// here is learnt from them; the next key goes out only as that allows.
#include "computer/insert/queue_parts.hpp"

#include "computer/core/main_clock.hpp"
#include "platform/desktop/input_monitor.hpp"
#include "platform/text/last_graphemes.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace zov::computer {

namespace inserting {

namespace {

std::deque<Posted> posted;
// When the latest key down of the user's came, as the system tells it.
double lastKeyDownAt() {
    return MainClock::shared()->now() - platform::desktop::shared()->secondsSinceLastEvent(platform::desktop::kEventKeyDown);
}
// When the user's latest key was pressed.
double userKeyPressedAt() {
    // A key held at the tap while an edit has the caret away reaches the
    // field only when it goes on, later than pressed.
    const double pressed = DictationInsert::keyPressedBeforeHold().value_or(
        lastKeyDownAt());
    return std::max(pressed, DictationInsert::theirKeysReplayedAt);
}
// The user's keys and clicks pressed up to then have shown: a key of ours
// posted after them has, the field applying input in order.
double userKeysShown = -1e9;

// How long our recent keys took to show, longest first matters: input
// reaches this field about that late.
std::deque<double> showDelays;
constexpr std::size_t kKeptDelays = 48;
// When a key of ours last took longer than showLimit to show, or was seen
// to have changed nothing in the field for that long: the field stalls, and
// input sent to it meanwhile may take up to stallLimit.
double slowShownAt = -1e9;
// The field's latest reading and the one before it, and when a change was
// last seen in it: a key seen to show late tells of a stall only where a
// reading just before had not seen the change (else it may have shown any
// time since that reading).
double readBefore = -1e9, readLast = -1e9, fieldChangedAt = -1e9;
// Readings closer together than this watch the field: a change between
// them is seen as it comes. The last reading after a longer gap.
constexpr double kWatching = 0.05;
double watchedSince = -1e9;
// The change seen in the latest reading came just now, the reading before
// it close by: whatever it shows, it showed then.
bool changeSeenAsItCame() {
    const double now = MainClock::shared()->now();
    return fieldChangedAt == now && now - readBefore < kWatching;
}
void noteShown(double postedAt) {
    const double now = MainClock::shared()->now();
    showDelays.push_back(now - postedAt);
    if (showDelays.size() > kKeptDelays) showDelays.pop_front();
    if (now - postedAt > DictationInsert::showLimit && changeSeenAsItCame()) slowShownAt = now;
}

// The focused field as last read, and the changes seen in it (its focus,
// text or caret): input that has changed nothing in it since it was sent
// has not been taken by the field yet.
struct Seen {
    std::optional<platform::desktop::Element> element;
    std::optional<std::u16string> value;
    std::optional<platform::desktop::Range> selection;
};
Seen seen;
std::uint64_t fieldChanges = 0;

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

}  // namespace

const std::deque<Posted>& onTheirWay() { return posted; }

namespace {
// The user's key presses not seen landing yet, oldest first. A key of
// theirs that types changes the field's text, and the field takes input in
// order: changes of the text since the earliest of them, less those keys of
// ours account for, are theirs landing, one press each.
std::deque<double> unseenPresses;
double pressSeen = -1e9;
// When the user last pressed a shortcut that types nothing of its own: the
// field's text never shows it, and nothing waits for it to. Noted as the
// key is pressed.
std::atomic<double> shortcutAt{-1e9};
std::shared_ptr<void> shortcutWatch;
constexpr double kSamePress = 1e-4;
bool isShortcut(double pressed) { return std::abs(pressed - shortcutAt.load()) < kSamePress; }
void watchShortcuts() {
    if (shortcutWatch) return;
    shortcutWatch = platform::desktop::addGlobalInputMonitor(
        std::uint64_t{1} << platform::desktop::kEventKeyDown, [](const platform::desktop::MonitoredEvent& e) {
            if (e.userData == DictationInsert::tag || !DictationInsert::typesNothing(e.keyCode, e.flags)) return;
            shortcutAt = lastKeyDownAt();
        });
}
// When the field last showed a change that may be the user's earliest
// unseen press or input after it.
double inputAfterPressShownAt = -1e9;
// The keys' worth of text changes seen, and the keys of ours done with
// (shown or given up on), in all; and both as the earliest unseen press
// came, less the changes taken as presses landing since.
std::uint64_t textChanges = 0, oursDone = 0, changesBefore = 0, oursBefore = 0;
// The characters a change of the field's text took out and put in: the
// fewest keys that can have made it (a key typed over a selection, or text
// another program wrote, counts for more).
std::uint64_t keysOfChange(const std::u16string& was, const std::u16string& now) {
    std::size_t head = 0, tail = 0;
    while (head < was.size() && head < now.size() && was[head] == now[head]) ++head;
    while (tail < was.size() - head && tail < now.size() - head && was[was.size() - 1 - tail] == now[now.size() - 1 - tail]) ++tail;
    const auto part = [&](const std::u16string& s) { return text::graphemeCount(text::fromUtf16(s.substr(head, s.size() - head - tail))); };
    return std::max<std::uint64_t>(1, part(was) + part(now));
}

// A press of the user's since their input was last known to have landed
// that no change of the field's text has shown yet: its key may still be
// queued there. Keys of ours still on their way may have changed the text
// already; one of theirs unseen for longer than input can take to land is
// given up on (a key that types nothing). Changes read together, or a key
// that types nothing, only ever leave a press unseen for longer.
bool aPressUnseen() {
    const double now = MainClock::shared()->now();
    while (!unseenPresses.empty() && unseenPresses.front() <= userKeysShown) {
        unseenPresses.pop_front();
        ++changesBefore;
    }
    const std::uint64_t changes = textChanges - changesBefore, ours = oursDone - oursBefore + posted.size();
    for (std::uint64_t theirs = changes > ours ? changes - ours : 0; theirs > 0 && !unseenPresses.empty(); --theirs) {
        unseenPresses.pop_front();
        ++changesBefore;
    }
    while (!unseenPresses.empty() && now - unseenPresses.front() > DictationInsert::stallLimit) unseenPresses.pop_front();
    std::erase_if(unseenPresses, isShortcut);
    return !unseenPresses.empty();
}
}  // namespace

void noteFieldRead(const FieldNow& f) {
    watchShortcuts();
    const double now = MainClock::shared()->now();
    // A press is taken before what this reading shows: it may show it.
    const double pressed = lastKeyDownAt();
    if (pressed > pressSeen && now - pressed < DictationInsert::stallLimit) {
        pressSeen = pressed;
        if (!isShortcut(pressed)) {
            if (aPressUnseen(), unseenPresses.empty()) {
                changesBefore = textChanges;
                oursBefore = oursDone;
            }
            unseenPresses.push_back(pressed);
        }
    }
    if (now > readLast) readBefore = std::exchange(readLast, now);
    if (now - readBefore >= kWatching) watchedSince = now;
    if (f.element == seen.element && f.value == seen.value && f.selection == seen.selection) return;
    std::uint64_t keys = 0;
    if (f.element == seen.element && f.value && seen.value && f.value != seen.value) keys = keysOfChange(*seen.value, *f.value);
    textChanges += keys;
    seen = {f.element, f.value, f.selection};
    ++fieldChanges;
    fieldChangedAt = now;
    // Text that keys of ours posted before the user's earliest unseen press
    // account for shows nothing of that press or of anything after it.
    const auto oursAhead = unseenPresses.empty() ? 0 : std::count_if(posted.begin(), posted.end(), [](const Posted& p) {
        return p.at < unseenPresses.front();
    });
    if (keys == 0 || keys > static_cast<std::uint64_t>(oursAhead)) inputAfterPressShownAt = now;
}

// The field stalls: a key of ours took longer than showLimit to show
// lately, or one has changed nothing in it for that long.
bool fieldStalls() {
    const double now = MainClock::shared()->now();
    const auto unchanged = [now](const Posted& p) {
        return followed(p) && p.changesThen == fieldChanges && watchedSince <= p.since && now - p.since > DictationInsert::showLimit;
    };
    // Judged on a fresh reading: nothing may have read the field meanwhile.
    if (std::any_of(posted.begin(), posted.end(), unchanged) && (DictationInsert::fieldNow(), true) &&
        std::any_of(posted.begin(), posted.end(), unchanged))
        slowShownAt = now;
    return now - slowShownAt < DictationInsert::stallLimit;
}

std::uint64_t fieldChangesSeen() { return fieldChanges; }

bool theirKeyUnseen() {
    const double now = MainClock::shared()->now();
    const double pressed = lastKeyDownAt();
    if (pressed <= userKeysShown || now - pressed > DictationInsert::stallLimit) return false;
    DictationInsert::fieldNow();  // their latest press taken, then what the field shows since
    return aPressUnseen();
}

// A key of the user's has not shown, and the field stalls: it has lately
// been slow to show a key of ours, or has shown nothing for longer than keys
// lately took to land since the earliest input still on its way (theirs, or
// one of ours posted before it), which tells at any lag. Keys of ours
// posted before their press that land after it show nothing of it: the
// stall may have begun between the two. A character of ours posted now may
// land ahead of theirs.
bool theirKeyStuck() {
    // Keys held at the tap are not in the field's queue: they go in at their place.
    if (DictationInsert::theirKeysHeld() > 0 || DictationInsert::keyPressedBeforeHold()) return false;
    if (!theirKeyUnseen() || unseenPresses.empty()) return false;
    if (fieldStalls()) return true;
    double since = unseenPresses.front();
    for (const auto& p : posted) since = std::min(since, p.at);
    return inputAfterPressShownAt < since && MainClock::shared()->now() - since > learnedLandingTime();
}

// A key of the user's may still be in the field's queue past the time keys
// take to land: the field stalls, or it has shown no change since their
// latest key, watched all along, or fewer changes of its text than they
// pressed keys since their input last surely landed (a change after their
// latest press may be a key of theirs before it landing).
bool theirKeyMayBeQueued() {
    if (fieldStalls()) return true;
    const double pressed = userInputAt();
    DictationInsert::fieldNow();
    if (pressed > userKeysShown && fieldChangedAt < pressed && watchedSince < pressed) return true;
    return aPressUnseen();
}

// Input sent at `at`, the field's changes then `changesThen`, that has not
// shown yet is still on its way: for `limit`, and up to stallLimit while the
// field has changed nothing since or stalls.
bool stillOnItsWay(double at, std::uint64_t changesThen, double limit) {
    const double age = MainClock::shared()->now() - at;
    if (age <= limit) return true;
    if (age > DictationInsert::stallLimit) return false;
    if (changesThen == fieldChanges) DictationInsert::fieldNow();  // judged on a fresh reading
    // Nothing changed since, the field watched all along.
    const bool still = changesThen == fieldChanges && watchedSince <= at;
    if (age > DictationInsert::showLimit && still) slowShownAt = MainClock::shared()->now();
    return still || fieldStalls();
}
namespace {
bool postedOnItsWay(const Posted& p, double limit) { return stillOnItsWay(p.since, p.changesThen, limit); }
}  // namespace

// When the user's latest key or click was pressed.
double userInputAt() {
    const double clicked = std::max(
        DictationInsert::clickPressedBeforeHold().value_or(
            MainClock::shared()->now() - platform::desktop::shared()->secondsSinceLastEvent(platform::desktop::kEventLeftMouseDown)),
        DictationInsert::theirKeysReplayedAt);
    return std::max(userKeyPressedAt(), clicked);
}

// The time input takes to land here, with room to spare: twice the longest
// delay seen lately, at most showLimit (and that long before any was seen).
double learnedLandingTime() {
    if (showDelays.empty()) return DictationInsert::showLimit;
    const double longest = *std::max_element(showDelays.begin(), showDelays.end());
    return std::min(DictationInsert::showLimit, 2 * longest + 0.01);
}

// The landing time, raised at once by a followed key of ours that is taking
// longer to show than it allows: the field has slowed down, and input sent
// since reaches it as late. (Keys whose place is not followed are given up
// on by the learned time alone: their age would only ever raise it.)
double landingTime() {
    double t = learnedLandingTime();
    const double now = MainClock::shared()->now();
    for (const auto& p : posted)
        if (followed(p) && now - p.at > t) t = 2 * (now - p.at) + 0.01;
    return std::min(fieldStalls() ? DictationInsert::stallLimit : DictationInsert::showLimit, t);
}

// A key or click of the user's came after a key of ours still on its way:
// the field applies it behind that key, so a reading now does not show it.
bool userInputBehindOurs() { return !posted.empty() && userInputAt() > posted.front().at; }

// A key or click of the user's may still be on its way to the field: no key
// of ours posted after it has shown yet, and it was pressed too recently to
// be sure it has landed. Where our next key would land, and what a delete
// would take, is not known until it has.
bool userInputOnItsWay() {
    const double pressed = userInputAt();
    return pressed > userKeysShown && MainClock::shared()->now() - pressed < landingTime();
}

std::int64_t postedUnits() {
    std::int64_t n = 0;
    for (const auto& p : posted) n += p.units;
    return n;
}

bool followed(const Posted& p) {
    const Record* r = recordOf(p.stretch);
    return r && r->landed.text;
}

// Its keys still on their way: what stands at its place is not all of it yet.
bool onItsWay(std::uint64_t stretch) {
    return std::any_of(posted.begin(), posted.end(), [stretch](const Posted& p) { return p.stretch == stretch; });
}

// The pause after a key, by the keystrokes still queued.
double pauseAfter(std::size_t left) {
    if (left <= 18) return 0.022;
    if (left <= 80) return static_cast<double>(400 / left) / 1000;
    return 0.005;
}

// At most a few keys of ours on their way at once, on either kind of field:
// where another program moves the focus, no more than those can land there.
// Four keep pace with speech at a field's lag of 120 ms and more (four keys
// a lag), and the field and caret are judged again before each key goes.
bool nextKeyMayGo() { return posted.size() < kMostOnTheirWay; }

}  // namespace inserting

using namespace inserting;

void DictationInsert::posting(const Keystroke& k) {
    keyedBy(k);
    if (Record* r = recordOf(k.stretch); r && r->firstPostedAt < 0) r->firstPostedAt = MainClock::shared()->now();
    const bool del = k.kind == Keystroke::Kind::del;
    const double now = MainClock::shared()->now();
    posted.push_back({k.stretch, del, k.text, change(k), now, userInputAt(), now, fieldChanges});
}

void DictationInsert::settle() {
    if (!posted.empty()) settle(fieldNow());
}

void DictationInsert::settle(const FieldNow& f) {
    if (posted.empty()) return;
    const double now = MainClock::shared()->now();
    auto drop = [](std::size_t n) {
        posted.erase(posted.begin(), posted.begin() + static_cast<std::ptrdiff_t>(n));
        oursDone += n;
    };
    // Shown: the next one lands behind them, and is waited for from now.
    auto dropShown = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) noteShown(posted[i].at);
        drop(n);
        if (posted.empty() || !changeSeenAsItCame()) return;
        posted.front().since = now;
        posted.front().changesThen = fieldChanges;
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
                for (std::size_t i = 0; i < n; ++i) posted[i].astray = true;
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
                        keyedElsewhere(*r, posted, n - shown, n - shown);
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
        // Nothing of the stretch has shown yet and a key or click of the
        // user's pressed before its first key went out had not surely landed
        // when its start was read (the field slowed down since): it landed
        // there first, and the stretch starts behind it, where its own keys
        // end at the caret.
        if (shown == 0 && own.empty() && !r->landed.end && bare && posted.front().userKeyAt > userKeysShown) {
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
        // Keys that went astray and have had the time keys take to land go
        // as not shown; the rest wait up to the show limit.
        std::size_t astray = 0;
        while (astray < n && posted[astray].astray && now - posted[astray].at >= learnedLandingTime()) ++astray;
        if (astray > 0) {
            keyedElsewhere(*r, posted, astray, n);
            drop(astray);
            continue;
        }
        if (postedOnItsWay(posted.front(), showLimit)) return;
        // Never shown there: they went where the user moved the caret, or the
        // field made something else of them. The stretch keeps what had shown.
        if (std::all_of(posted.begin(), posted.begin() + static_cast<std::ptrdiff_t>(n), [](const Posted& p) { return p.astray; }))
            keyedElsewhere(*r, posted, n, n);
        drop(n);
    }
}


bool DictationInsert::typesNothing(std::uint16_t keyCode, std::uint64_t flags) {
    static constexpr std::uint16_t edits[] = {6, 7, 9, 51, 117};
    return (flags & platform::desktop::kFlagCommand) && std::find(std::begin(edits), std::end(edits), keyCode) == std::end(edits);
}

void DictationInsert::forgetPosted() {
    dropTrip();
    parked.clear();
    posted.clear();
    userKeysShown = -1e9;
    showDelays.clear();
    slowShownAt = fieldChangedAt = readBefore = readLast = watchedSince = pressSeen = inputAfterPressShownAt = -1e9;
    shortcutAt = -1e9;
    unseenPresses.clear();
    seen = {};
}

asio::awaitable<void> DictationInsert::keysShown() {
    for (settle(); !posted.empty(); settle()) co_await sleep(0.001);
}

asio::awaitable<void> DictationInsert::keysLanded() {
    for (settle(); !posted.empty() || MainClock::shared()->now() - lastPosted < landingTime(); settle()) co_await sleep(0.001);
}

asio::awaitable<void> DictationInsert::theirInputLanded() {
    while (!intoThePage() && userInputOnItsWay()) co_await sleep(0.001);
}

void DictationInsert::theirInputShown() { userKeysShown = MainClock::shared()->now(); }

asio::awaitable<DictationInsert::OwnText> DictationInsert::readBackShown(Guard guard) {
    for (;;) {
        settle();
        OwnText own = readBack(guard);
        if (own.state != Readback::differs || (posted.empty() && MainClock::shared()->now() - lastPosted > showLimit))
            co_return own;
        // Another field has the focus while the user's keys wait for the
        // edit: keys of ours still on their way land there, not here, so the
        // reading is waited for only as long as the field takes to show a key.
        if (theirKeysHeld() > 0 && posted.empty() && fieldNow().element != guard.element &&
            MainClock::shared()->now() - lastPosted > landingTime())
            co_return own;
        co_await sleep(0.001);
    }
}

asio::awaitable<bool> DictationInsert::holdsShown(Guard guard) {
    auto reading = readBackShown(std::move(guard));
    const OwnText own = co_await std::move(reading);
    co_return own.state == Readback::holds;
}

bool DictationInsert::otherKeysOnTheirWay(std::uint64_t stretch) {
    settle();
    for (const auto& p : posted)
        if (p.stretch != stretch) return true;
    return false;
}

}  // namespace zov::computer
