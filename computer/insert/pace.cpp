// The pace: what of ours and of the user's may be on its way to the field.
// Each key of ours is followed from posting until the field shows it at its
// stretch's place (or it is given up on), and the time input takes to land
// here is learnt from them; the next key goes out only as that allows.
#include "computer/insert/queue_parts.hpp"

#include "computer/core/main_clock.hpp"
#include "platform/desktop/input_monitor.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <utility>

namespace zov::computer {

namespace inserting {

std::deque<Posted> posted;
double userKeysShown = -1e9;

namespace {
// When the user's latest key was pressed.
double userKeyPressedAt() {
    // A key held at the tap while an edit has the caret away reaches the
    // field only when it goes on, later than pressed.
    const double pressed = DictationInsert::keyPressedBeforeHold().value_or(
        lastKeyThatMayActAt());
    return std::max(pressed, DictationInsert::theirKeysReplayedAt);
}

// How long our recent keys took to show, longest first matters: input
// reaches this field about that late.
std::deque<double> showDelays;
// Delays of keys found shown only a while after the field was last read:
// at most that long, used only while none was seen as it came.
std::deque<double> roughDelays;
constexpr std::size_t kKeptDelays = 48;
// Readings this close together tell when a key showed, near enough: ours go
// out about 20 ms apart, each followed by a reading.
constexpr double kPromptReading = 0.03;
// The pause after a key that types by which the user has stopped typing
// for now: people's keys in a word come closer together.
constexpr double kTypingPause = 0.3;

// The longest delay seen lately, none before any was seen.
std::optional<double> longestDelay() {
    const auto& delays = showDelays.empty() ? roughDelays : showDelays;
    if (delays.empty()) return std::nullopt;
    return *std::max_element(delays.begin(), delays.end());
}
}  // namespace

void noteShown(double postedAt, double unshownAt) {
    const double now = MainClock::shared()->now();
    // Learnt only where the field was read shortly before it showed: a key
    // found shown after a while no one read the field (typing held for the
    // user's caret, say) took no longer to land for that.
    auto& delays = now - std::max(postedAt, unshownAt) <= kPromptReading ? showDelays : roughDelays;
    delays.push_back(now - postedAt);
    if (delays.size() > kKeptDelays) delays.pop_front();
    if (now - postedAt > DictationInsert::showLimit && changeSeenAsItCame()) noteSlowShown();
}

const std::deque<Posted>& onTheirWay() { return posted; }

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
    const auto longest = longestDelay();
    return longest ? std::min(DictationInsert::showLimit, 2 * *longest + 0.01) : DictationInsert::showLimit;
}

// The landing time, raised at once by a followed key of ours that is taking
// longer to show than it allows: the field has slowed down, and input sent
// since reaches it as late. (Keys whose place is not followed are given up
// on by the learned time alone: their age would only ever raise it.)
double landingTime() { return landingTimeWhile(fieldStalls()); }

double landingTimeWhile(bool stalls) { return raisedByKeysOnTheirWay(learnedLandingTime(), stalls); }

// The time input takes to land here as our keys lately took it: the
// longest delay seen, at most showLimit (and that long before any was seen).
double lagSeen() {
    const auto longest = longestDelay();
    return longest ? std::min(DictationInsert::showLimit, *longest + 0.01) : DictationInsert::showLimit;
}

// A key of the user's that types no character has landed once input can
// have (no room to spare: the field's reading then tells what it did).
double noCharacterLanded(bool stalls) { return raisedByKeysOnTheirWay(lagSeen(), stalls); }

double raisedByKeysOnTheirWay(double t, bool stalls) {
    const double now = MainClock::shared()->now();
    for (const auto& p : posted)
        if (followed(p) && now - p.at > t) t = 2 * (now - p.at) + 0.01;
    return std::min(stalls ? DictationInsert::stallLimit : DictationInsert::showLimit, t);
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
    const double since = MainClock::shared()->now() - pressed;
    const bool key = pressed == userKeyPressedAt();
    const bool noCharacter = key && typedNoCharacter(pressed);
    // A key that types is followed by more of theirs while they type, a
    // Backspace among them: ours wait for a pause, never landing between.
    // Return or Tab ends their line or field: what follows is judged as it
    // comes.
    if (key && !noCharacter && !isShortcut(pressed) && !brokeTheLine(pressed) && since < kTypingPause) return true;
    if (pressed <= userKeysShown) return false;
    return since < (noCharacter ? noCharacterLanded(fieldStalls()) : landingTime());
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

// At most a few keys of ours on their way at once: where another program
// moves the focus, no more than those can land there. In a field that takes
// text only at its caret, four keep pace with speech at a field's lag of
// 120 ms and more (four keys a lag), and the field and caret are judged
// again before each key goes. A field that writes at a range puts the rest
// in at the stretch's end whatever the caret does, so it only needs its
// whole final in quickly: a few more keys a lag.
bool nextKeyMayGo(std::uint64_t stretch) {
    if (keysBehindAGap()) return false;
    if (posted.size() < kMostOnTheirWay) return true;
    return posted.size() < kMostOnTheirWayAtRanges && !takesTextOnlyAtItsCaret(stretch);
}

bool takesTextOnlyAtItsCaret(std::uint64_t stretch) {
    auto element = elementOf(stretch);
    if (!element) element = DictationInsert::fieldNow().element;
    return element && !DictationInsert::writesAtRanges(*element);
}

}  // namespace inserting

using namespace inserting;

void DictationInsert::posting(const Keystroke& k) {
    keyedBy(k);
    if (Record* r = recordOf(k.stretch); r && r->firstPostedAt < 0) r->firstPostedAt = MainClock::shared()->now();
    const bool del = k.kind == Keystroke::Kind::del;
    const double now = MainClock::shared()->now();
    posted.push_back({k.stretch, del, k.text, change(k), now, userInputAt(), now, fieldChangesSeen()});
}


void DictationInsert::forgetPosted() {
    dropTrip();
    parked.clear();
    posted.clear();
    userKeysShown = -1e9;
    showDelays.clear();
    roughDelays.clear();
    forgetFieldReads();
    forgetKeyKinds();
}

asio::awaitable<void> DictationInsert::keysShown() {
    for (settle(); !posted.empty(); settle()) co_await sleep(0.001);
}

asio::awaitable<void> DictationInsert::keysLanded() {
    for (settle(); !posted.empty() || MainClock::shared()->now() - lastPosted < landingTime(); settle()) co_await sleep(0.001);
}

asio::awaitable<void> DictationInsert::theirInputLanded() {
    // Our keys on their way are taken off as they show: one left unread
    // would seem slow and stretch the time their input is given to land.
    for (settle(); !intoThePage() && userInputOnItsWay(); settle()) co_await sleep(0.001);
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
