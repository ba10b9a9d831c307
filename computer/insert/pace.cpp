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
constexpr std::size_t kKeptDelays = 48;
}  // namespace

void noteShown(double postedAt) {
    const double now = MainClock::shared()->now();
    showDelays.push_back(now - postedAt);
    if (showDelays.size() > kKeptDelays) showDelays.pop_front();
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
    if (showDelays.empty()) return DictationInsert::showLimit;
    const double longest = *std::max_element(showDelays.begin(), showDelays.end());
    return std::min(DictationInsert::showLimit, 2 * longest + 0.01);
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
    if (showDelays.empty()) return DictationInsert::showLimit;
    const double longest = *std::max_element(showDelays.begin(), showDelays.end());
    return std::min(DictationInsert::showLimit, longest + 0.01);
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
    if (pressed <= userKeysShown) return false;
    const bool noCharacter = pressed == userKeyPressedAt() && typedNoCharacter(pressed);
    return MainClock::shared()->now() - pressed < (noCharacter ? noCharacterLanded(fieldStalls()) : landingTime());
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
