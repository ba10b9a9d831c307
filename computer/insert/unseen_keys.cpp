// The detector of the user's keys not yet seen landing, and of stalls: every
// reading of the focused field is noted, and its changes tell what of the
// user's input and ours has landed, and whether the field keeps up.
#include "computer/insert/queue_parts.hpp"

#include "computer/core/main_clock.hpp"
#include "platform/desktop/input_monitor.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <utility>

namespace zov::computer {

namespace inserting {

namespace {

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
}  // namespace

// The change seen in the latest reading came just now, the reading before
// it close by: whatever it shows, it showed then.
bool changeSeenAsItCame() {
    const double now = MainClock::shared()->now();
    return fieldChangedAt == now && now - readBefore < kWatching;
}

void noteSlowShown() { slowShownAt = MainClock::shared()->now(); }

namespace {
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

// The user's key presses not seen landing yet, oldest first. A key of
// theirs that types changes the field's text, and the field takes input in
// order: changes of the text since the earliest of them, less those keys of
// ours account for, are theirs landing, one press each.
std::deque<double> unseenPresses;
double pressSeen = -1e9;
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
// already; one of theirs unseen for longer than a stall lasts is given up
// on, and one that types no character as soon as input can have landed.
// Changes read together, or a key that types nothing, only ever leave a
// press unseen for longer.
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
    // A key that types no character has landed once input can have: what
    // the field shows by then is all it did, nothing if nothing changed.
    const double landed = noCharacterLanded(now - slowShownAt < DictationInsert::stallLimit);
    std::erase_if(unseenPresses, [&](double p) { return now - p > landed && typedNoCharacter(p); });
    return !unseenPresses.empty();
}
}  // namespace

void noteFieldRead(const FieldNow& f) {
    watchKeyKinds();
    const double now = MainClock::shared()->now();
    // A press is taken before what this reading shows: it may show it (one
    // that only scrolled shows nothing, ever).
    const double pressed = lastKeyThatMayActAt();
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
    const double pressed = lastKeyThatMayActAt();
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
void noteOursDone(std::size_t n) { oursDone += n; }

void forgetFieldReads() {
    slowShownAt = fieldChangedAt = readBefore = readLast = watchedSince = pressSeen = inputAfterPressShownAt = -1e9;
    unseenPresses.clear();
    seen = {};
}

}  // namespace inserting

}  // namespace zov::computer
