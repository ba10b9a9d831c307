// The keystroke queue and the one typing runner that works it off.
#include "computer/insert/dictation_insert.hpp"

#include "computer/core/dictation_log.hpp"
#include "computer/overlay/caret_locator.hpp"
#include "computer/overlay/feedback.hpp"
#include "computer/overlay/main_clock.hpp"
#include "platform/dispatch/queues.hpp"
#include "platform/text/last_graphemes.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace zov::computer {

std::deque<DictationInsert::Keystroke> DictationInsert::keystrokes;
std::deque<DictationInsert::Keystroke> DictationInsert::parked;
bool DictationInsert::typing = false;
bool DictationInsert::paused = false;
bool DictationInsert::held = false;
bool DictationInsert::runnerEditing = false;
std::int64_t DictationInsert::typedUnits = 0;
std::int64_t DictationInsert::inFlightUnits = 0;

bool DictationInsert::waitingForCaret = false;

namespace {

std::uint64_t nextKeystrokeId = 1;
std::uint64_t nextGroup = 1;
constexpr std::uint16_t kQueueDeleteKey = 51;

// What each recent stretch's keystrokes put into the field.
struct Record {
    DictationInsert::Landed landed;
    std::u16string before;  // the field's units before the stretch's start, as they stood when it began
    std::u16string after;   // and after it
    // What its keys alone have typed so far (none once not known): what
    // stands at its place must read as this, character for character,
    // before anything edits it as its own.
    std::optional<std::string> keyed = std::string();
    // Its keys that went to another field or application (or elsewhere in
    // this one): where each stands among the characters it was meant to
    // type (its keys' and these, in order), and the character. The session
    // counts them as typed here; a delete or edit at its end must not take
    // characters of its own for them.
    std::vector<std::pair<std::size_t, std::string>> elsewhere;
    double firstPostedAt = -1;  // when its first key went out; -1: none yet
    // The field's unit right after the stretch's end as its keys last
    // showed there (empty: the field ended there), and that end: keys at
    // the end never change it.
    std::optional<std::pair<std::int64_t, std::u16string>> next;
};
std::map<std::uint64_t, Record> records;
std::uint64_t currentStretchId = 0, nextStretchId = 1;
constexpr std::size_t kKeptRecords = 16;

// A key the runner posted that the field has not shown yet, oldest first.
struct Posted {
    std::uint64_t stretch;
    bool del;          // a delete; else a character
    std::string text;  // the character typed, or the one the delete takes (empty: not known)
    std::int64_t units;  // the field's change in UTF-16 units once it shows
    double at;         // when it was posted
    double userKeyAt;  // when the user's latest key or click then was pressed: it goes to the field ahead of this one
    bool astray = false;  // the stretch's place moved or lost the focus while it was on its way
};
std::deque<Posted> posted;
// When the user's latest key was pressed.
double userKeyPressedAt() {
    // A key held at the tap while an edit has the caret away reaches the
    // field only when it goes on, later than pressed.
    const double pressed = DictationInsert::keyPressedBeforeHold().value_or(
        MainClock::shared()->now() - platform::desktop::shared()->secondsSinceLastEvent(platform::desktop::kEventKeyDown));
    return std::max(pressed, DictationInsert::theirKeysReplayedAt);
}
// The user's keys and clicks pressed up to then have shown: a key of ours
// posted after them has, the field applying input in order.
double userKeysShown = -1e9;

// When the user's latest key or click was pressed.
double userInputAt() {
    const double clicked = std::max(
        DictationInsert::clickPressedBeforeHold().value_or(
            MainClock::shared()->now() - platform::desktop::shared()->secondsSinceLastEvent(platform::desktop::kEventLeftMouseDown)),
        DictationInsert::theirKeysReplayedAt);
    return std::max(userKeyPressedAt(), clicked);
}

// How long our recent keys took to show, longest first matters: input
// reaches this field about that late.
std::deque<double> showDelays;
constexpr std::size_t kKeptDelays = 48;
void noteShown(double postedAt) {
    showDelays.push_back(MainClock::shared()->now() - postedAt);
    if (showDelays.size() > kKeptDelays) showDelays.pop_front();
}
// The time input takes to land here, with room to spare: twice the longest
// delay seen lately, at most showLimit (and that long before any was seen).
double learnedLandingTime() {
    if (showDelays.empty()) return DictationInsert::showLimit;
    const double longest = *std::max_element(showDelays.begin(), showDelays.end());
    return std::min(DictationInsert::showLimit, 2 * longest + 0.01);
}

// A key of ours whose place is followed and that has not shown yet.
bool followed(const Posted& p);

// Where the stretch's text stands in the field now: its end (UTF-16).
std::optional<std::int64_t> standingEnd(const Record& r, const DictationInsert::FieldNow& f);

// The landing time, raised at once by a followed key of ours that is taking
// longer to show than it allows: the field has slowed down, and input sent
// since reaches it as late. (Keys whose place is not followed are given up
// on by the learned time alone: their age would only ever raise it.)
double landingTime() {
    double t = learnedLandingTime();
    const double now = MainClock::shared()->now();
    for (const auto& p : posted)
        if (followed(p) && now - p.at > t) t = 2 * (now - p.at) + 0.01;
    return std::min(DictationInsert::showLimit, t);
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

// The text with a posted key applied as the keys alone would leave it.
void withKey(std::vector<std::string>& chars, const Posted& p) {
    if (!p.del) {
        chars.push_back(p.text);
    } else if (!chars.empty()) {
        chars.pop_back();
    }
}

std::string joinedChars(const std::vector<std::string>& chars, std::size_t from = 0) {
    std::string out;
    for (std::size_t i = from; i < chars.size(); ++i) out += chars[i];
    return out;
}

// The same text as far as typing tells: a capital, a composition or a smart
// quote the field made of a key is still that key.
std::string loosely(const std::string& s) { return text::foldCase(DictationInsert::plainForm(text::nfc(s))); }

Record* recordOf(std::uint64_t stretch) {
    auto it = records.find(stretch);
    return it == records.end() ? nullptr : &it->second;
}

std::optional<platform::desktop::Element> elementOf(std::uint64_t stretch) {
    const Record* r = recordOf(stretch);
    return r ? r->landed.element : std::nullopt;
}

bool followed(const Posted& p) {
    const Record* r = recordOf(p.stretch);
    return r && r->landed.text;
}

// Keys that went elsewhere (the caret or the focus moved while they were on
// their way) never typed anything at the stretch's place: what its keys
// typed there leaves them out, and they are named. The first `n` of its
// `of` keys on their way went; those after them still count. Where that
// can't be told, nothing is known.
void keyedElsewhere(Record& r, const std::deque<Posted>& keys, std::size_t n, std::size_t of) {
    std::string named;
    for (std::size_t i = 0; i < n; ++i) named += keys[i].del ? std::string("a delete") : keys[i].text;
    DictationLog::write("keys of ours landed outside the dictated words: \"" + named +
                        "\": the focus or the caret moved while they were on their way; they are not typed again");
    if (!r.keyed) return;
    std::string gone, later;
    for (std::size_t i = 0; i < of; ++i) {
        if (keys[i].del || keys[i].text.empty()) {
            r.keyed.reset();
            r.elsewhere.clear();
            return;
        }
        (i < n ? gone : later) += keys[i].text;
    }
    if (!r.keyed->ends_with(gone + later)) {
        r.keyed.reset();
        r.elsewhere.clear();
        return;
    }
    // They were its last characters but for those after them.
    const std::size_t meant = text::graphemeCount(*r.keyed) + r.elsewhere.size();
    r.keyed->resize(r.keyed->size() - gone.size() - later.size());
    *r.keyed += later;
    for (std::size_t i = 0; i < n; ++i) r.elsewhere.emplace_back(meant - of + i, keys[i].text);
}

// Of the last `m` characters the stretch was meant to type, how many went elsewhere.
std::size_t elsewhereAmongLast(const Record& r, std::size_t m) {
    if (!r.keyed) return 0;
    const std::size_t meant = text::graphemeCount(*r.keyed) + r.elsewhere.size();
    return static_cast<std::size_t>(std::count_if(r.elsewhere.begin(), r.elsewhere.end(),
                                                  [&](const auto& e) { return e.first + std::min(m, meant) >= meant; }));
}

// The characters the stretch was meant to type: its keys' and those that went elsewhere, in order.
std::vector<std::string> meantChars(const Record& r) {
    if (!r.keyed) return {};
    std::vector<std::string> out = text::graphemes(*r.keyed);
    for (const auto& [at, c] : r.elsewhere) out.insert(out.begin() + static_cast<std::ptrdiff_t>(std::min(at, out.size())), c);
    return out;
}

// What stands where the stretch landed is no longer known to be its own.
void lose(std::uint64_t stretch) {
    if (Record* r = recordOf(stretch)) r->landed.text.reset();
}

// Its keys still on their way: what stands at its place is not all of it yet.
bool onItsWay(std::uint64_t stretch) {
    return std::any_of(posted.begin(), posted.end(), [stretch](const Posted& p) { return p.stretch == stretch; });
}

// What stands at the stretch's place must read as what its keys typed,
// character for character (a capital, a composition or a smart quote the
// field made of a key still being that key); else nothing edits it as its
// own. Not judged while keys of it are on their way.
void checkAgainstKeys(std::uint64_t stretch) {
    Record* r = recordOf(stretch);
    if (!r || !r->landed.text || onItsWay(stretch)) return;
    if (r->keyed && loosely(*r->landed.text) == loosely(*r->keyed)) return;
    r->landed.text.reset();
    DictationLog::write("the field no longer reads as the dictation typed it where it was typed; nothing will edit it as its own");
}

// Typing held for the caret goes on after this long, its stretch's place unknown.
constexpr double kHoldLimit = 1.0;
std::uint64_t holdNumber = 0;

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
// The stretch's text as its keys typed it, right before the user's
// characters and what followed them as the trip began: where the field
// reads so, that end.
// Where the user's characters and what followed their caret as the trip
// began start now: the field ends with them.
std::optional<std::int64_t> theirsAt(const Trip& t, const DictationInsert::FieldNow& f) {
    if (!f.value || t.following.empty() || f.value->size() < t.following.size() ||
        f.value->compare(f.value->size() - t.following.size(), t.following.size(), t.following) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(f.value->size() - t.following.size());
}
std::optional<std::int64_t> tripOurEnd(const Trip& t, const Record* r, const DictationInsert::FieldNow& f) {
    const auto at = theirsAt(t, f);
    if (!at || !r || !r->keyed || !f.value->substr(0, static_cast<std::size_t>(*at)).ends_with(text::toUtf16(*r->keyed)))
        return std::nullopt;
    return at;
}
// The trip ends without going back: keys of theirs it held go on.
void dropTrip() {
    if (trip && trip->holding) DictationInsert::letTheirKeysGo();
    trip.reset();
}

bool intoThePage() { return DictationInsert::pageTakes && static_cast<bool>(DictationInsert::pageSink); }

// The pause after a key, by the keystrokes still queued.
double pauseAfter(std::size_t left) {
    if (left <= 18) return 0.022;
    if (left <= 80) return static_cast<double>(400 / left) / 1000;
    return 0.005;
}

const std::string kSkipped = "edit skipped: the field no longer shows the typed text before the caret";

// An edit or a delete of what the queue typed, where the stretch's landing
// is not known: the field, when it can be read, must still show that text
// just before the caret, in the field the stretch was typed in. `text`
// empty: not known, nothing to compare.
bool stillShown(const std::string& text, const std::optional<platform::desktop::Element>& typedIn) {
    const auto f = DictationInsert::fieldNow();
    const bool elsewhere = !typedIn || !f.element || *f.element != *typedIn;
    if (!elsewhere && (text.empty() || DictationInsert::ownBeforeCaret(text).state != DictationInsert::Readback::differs))
        return true;
    DictationLog::write(kSkipped);
    return false;
}

}  // namespace

namespace {
// Made outside the coroutine: g++ 12 mishandles lambdas with captures built
// inside a co_await expression.
asio::awaitable<void> clockTimer(double seconds) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [seconds](auto handler) {
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            MainClock::shared()->after(seconds, [h] { (*h)(); });
        },
        asio::use_awaitable);
}
}  // namespace

asio::awaitable<void> DictationInsert::sleep(double seconds) { co_await clockTimer(seconds); }

void DictationInsert::spawn(std::function<asio::awaitable<void>()> work) {
    asio::co_spawn(
        platform::dispatch::MainQueue::shared().executor(),
        [work = std::move(work)]() -> asio::awaitable<void> {
            try {
                co_await work();
            } catch (...) {
                // A failing step never takes the main queue down with it.
            }
        },
        asio::detached);
}

bool DictationInsert::queueEmpty() { return keystrokes.empty(); }

void DictationInsert::startRunner() {
    if (typing || held || paused) return;
    typing = true;
    spawn(runner);
}

DictationInsert::Keystroke DictationInsert::make(Keystroke::Kind kind, std::string text, std::string to, Step step) {
    return {kind, std::move(text), std::move(to), std::move(step), nextKeystrokeId++, currentStretchId, 0};
}

void DictationInsert::typeOut(const std::string& text) {
    if (text.empty() || !canInsert()) return;
    for (auto& g : text::graphemes(text)) keystrokes.push_back(make(Keystroke::Kind::character, g));
    startRunner();
}

void DictationInsert::typeFirst(const std::string& text) {
    if (text.empty() || !canInsert()) return;
    const std::uint64_t stretch = keystrokes.empty() ? currentStretchId : keystrokes.front().stretch;
    const auto chars = text::graphemes(text);
    for (auto g = chars.rbegin(); g != chars.rend(); ++g) {
        keystrokes.push_front(make(Keystroke::Kind::character, *g));
        keystrokes.front().stretch = stretch;
    }
    startRunner();
}

void DictationInsert::deleteOut(std::int64_t count, const std::string& deleted) {
    if (count <= 0 || !canInsert()) return;
    // The first delete takes the last character.
    const auto taken = text::graphemes(deleted);
    for (std::int64_t i = 0; i < count; ++i) {
        const auto back = static_cast<std::size_t>(i) + 1;
        std::string character = back <= taken.size() ? taken[taken.size() - back] : std::string();
        keystrokes.push_back(make(Keystroke::Kind::del, std::move(character)));
    }
    startRunner();
}

void DictationInsert::reviseOut(std::int64_t count, const std::string& deleted, const std::string& typed) {
    if (!canInsert()) return;
    const std::size_t from = keystrokes.size();
    deleteOut(count, deleted);
    typeOut(typed);
    const std::uint64_t group = nextGroup++;
    for (std::size_t i = from; i < keystrokes.size(); ++i) keystrokes[i].group = group;
}

void DictationInsert::editOut(const std::string& from, const std::string& to) {
    if (!canInsert() || from == to) return;
    keystrokes.push_back(make(Keystroke::Kind::edit, from, to));
    startRunner();
}

bool DictationInsert::nextInQueue(std::uint64_t stretch) {
    return !keystrokes.empty() && keystrokes.front().kind == Keystroke::Kind::character && keystrokes.front().stretch == stretch;
}

void DictationInsert::reviseQueued(std::uint64_t stretch, const std::string& from, const std::string& to) {
    if (!canInsert() || from == to) return;
    auto last = std::find_if(keystrokes.rbegin(), keystrokes.rend(),
                             [stretch](const Keystroke& k) { return k.kind != Keystroke::Kind::run && k.stretch == stretch; });
    if (last != keystrokes.rend() && last->kind == Keystroke::Kind::edit && last->to == from) {
        last->to = to;
        return;
    }
    Keystroke edit = make(Keystroke::Kind::edit, from, to);
    edit.stretch = stretch;
    keystrokes.insert(last.base(), std::move(edit));
    startRunner();
}

void DictationInsert::enqueue(Step step) {
    keystrokes.push_back(make(Keystroke::Kind::run, {}, {}, std::move(step)));
    startRunner();
}

void DictationInsert::pause() { paused = true; }

void DictationInsert::resume() {
    paused = false;
    if (typing || held) return;
    typing = true;
    spawn(runner);
}

void DictationInsert::dropPendingEdits() {
    std::erase_if(keystrokes, [](const Keystroke& k) {
        return k.kind == Keystroke::Kind::edit || k.kind == Keystroke::Kind::del;
    });
}

std::int64_t DictationInsert::queuedCharacters() {
    std::int64_t n = 0;
    for (auto& k : keystrokes) n += k.kind == Keystroke::Kind::character ? 1 : k.kind == Keystroke::Kind::del ? -1 : 0;
    return n;
}

std::int64_t DictationInsert::change(const Keystroke& k) {
    auto units = [](const std::string& s) { return static_cast<std::int64_t>(text::toUtf16(s).size()); };
    switch (k.kind) {
        case Keystroke::Kind::character: return units(k.text);
        case Keystroke::Kind::del: return k.text.empty() ? -1 : -units(k.text);
        case Keystroke::Kind::edit: return units(k.to) - units(k.text);
        case Keystroke::Kind::run: return 0;
    }
    return 0;
}

std::int64_t DictationInsert::unitsTyped() {
    settle();
    return typedUnits - postedUnits();
}

std::int64_t DictationInsert::unitsWaiting() {
    std::int64_t n = inFlightUnits + postedUnits();
    for (auto& k : keystrokes) n += change(k);
    for (auto& k : parked) n += change(k);
    return n;
}

std::uint64_t DictationInsert::markStretch() {
    const std::uint64_t id = nextStretchId++;
    records[id] = Record{};
    // The oldest go, but never one whose keystrokes are still queued, set
    // aside or on their way: a user who types fast starts a stretch with
    // every key, and the words still waiting for an earlier one need its place.
    auto inUse = [](std::uint64_t stretch) {
        auto of = [stretch](const auto& k) { return k.stretch == stretch; };
        return std::any_of(keystrokes.begin(), keystrokes.end(), of) || std::any_of(parked.begin(), parked.end(), of) ||
               std::any_of(posted.begin(), posted.end(), of);
    };
    for (auto it = records.begin(); records.size() > kKeptRecords && it != records.end();)
        it = it->first != id && !inUse(it->first) ? records.erase(it) : std::next(it);
    currentStretchId = id;
    return id;
}

std::uint64_t DictationInsert::currentStretch() { return currentStretchId; }

std::optional<DictationInsert::Landed> DictationInsert::landed(std::uint64_t stretch) {
    settle();
    checkAgainstKeys(stretch);
    if (auto* r = recordOf(stretch)) {
        Landed l = r->landed;
        l.before = r->before;
        l.after = r->after;
        return l;
    }
    return std::nullopt;
}

std::optional<DictationInsert::Guard> DictationInsert::guardOf(std::uint64_t stretch) {
    settle();
    checkAgainstKeys(stretch);
    const auto* r = recordOf(stretch);
    if (!r || !r->landed.text || !r->landed.start || !r->landed.end || !r->landed.element) return std::nullopt;
    return Guard{*r->landed.start, *r->landed.text, *r->landed.end, r->landed.element};
}

void DictationInsert::orphanQueued() {
    // What is queued for the stretch that ends goes on at its end while its
    // text stands there; the runner tells once it gets to it.
    waitingForCaret = false;
    startRunner();
}

void DictationInsert::dropStretch(std::uint64_t stretch) {
    std::erase_if(keystrokes, [stretch](const Keystroke& k) { return k.kind != Keystroke::Kind::run && k.stretch == stretch; });
}

void DictationInsert::caretPlaced() {
    settle();
    dropTrip();  // the session placed the caret: that is where it goes on
    if (auto* r = recordOf(currentStretchId); r && r->landed.text && r->landed.element) {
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

bool DictationInsert::caretStillOurs(const Keystroke& k) {
    if (intoThePage()) return true;
    // One reading of the field serves both.
    const FieldNow f = fieldNow();
    settle(f);
    Record* r = recordOf(k.stretch);
    // Never into another field than the one its stretch types into.
    if (r && r->landed.text && r->landed.element && f.element != r->landed.element) return false;
    if (!f.selection) return true;  // the field does not tell
    // Never over a selection the queue did not make.
    if (f.selection->length > 0) return false;
    if (!r) return true;
    if (!r->landed.text) {
        // Where it stands is not known: typing goes on at the caret, unless
        // the user's own key or click since it began typing put the caret
        // off where its keys last left it (it would land inside their text).
        return !(r->landed.end && r->firstPostedAt >= 0 && userInputAt() >= r->firstPostedAt && f.selection->location != *r->landed.end);
    }
    if (r->landed.end) {
        // Keys given up on while the focus was away may have shown at its
        // end since: the caret after them is where they left it.
        if (f.selection->location != *r->landed.end && r->landed.start && r->keyed && posted.empty()) {
            const std::string was = *r->landed.text;
            takeUpStandingKeys(k.stretch, f);
            if (*r->landed.text != was) r->landed.end = *r->landed.start + static_cast<std::int64_t>(text::toUtf16(*r->landed.text).size());
        }
        // Keys still on their way have not shown: the caret stands where the
        // shown ones left it, or the user moved it.
        if (f.selection->location != *r->landed.end) return false;
        // The caret where it left it, but its text changed since: what stands
        // there now is not known to be its own, though typing on after it is
        // harmless, unless the user's own key or click since put the caret
        // there: where their text moved ours along, the caret is theirs.
        if (f.value && r->landed.start && !holdsAt(*f.value, *r->landed.start, *r->landed.text)) {
            if (userInputAt() >= r->firstPostedAt && r->firstPostedAt >= 0) return false;
            r->landed.text.reset();
        }
        return true;
    }
    if (!r->landed.start && r->landed.text->empty() && f.value && f.element) {
        // The stretch's first keystroke: it starts at the caret.
        r->landed.start = std::min<std::int64_t>(f.selection->location, static_cast<std::int64_t>(f.value->size()));
        r->landed.element = f.element;
        r->before = f.value->substr(0, static_cast<std::size_t>(*r->landed.start));
        r->after = f.value->substr(static_cast<std::size_t>(*r->landed.start));
    }
    return true;
}

bool DictationInsert::otherKeysOnTheirWay(std::uint64_t stretch) {
    settle();
    for (const auto& p : posted)
        if (p.stretch != stretch) return true;
    return false;
}

void DictationInsert::keyedBy(const Keystroke& k, bool meant) {
    Record* r = recordOf(k.stretch);
    if (!r || !r->keyed) return;
    std::string& typed = *r->keyed;
    const std::size_t length = text::graphemeCount(typed) + r->elsewhere.size();
    // A delete takes the last character whatever it was meant to take; an
    // edit puts its text in place of as many last characters as it replaces.
    auto dropLast = [&](std::size_t n) {
        const auto g = text::graphemes(typed);
        std::size_t bytes = 0;
        for (std::size_t i = g.size() - std::min(n, g.size()); i < g.size(); ++i) bytes += g[i].size();
        typed.resize(typed.size() - bytes);
    };
    switch (k.kind) {
        case Keystroke::Kind::run: return;
        case Keystroke::Kind::character: typed += k.text; return;
        case Keystroke::Kind::del:
            // A key that takes one of its own for one that went elsewhere: not known.
            if (!r->elsewhere.empty() && r->elsewhere.back().first + 1 >= length) {
                r->keyed.reset();
                r->elsewhere.clear();
                return;
            }
            return dropLast(1);
        case Keystroke::Kind::edit: {
            if (!meant) {
                r->keyed.reset();
                r->elsewhere.clear();
                return;
            }
            // Those that went elsewhere among what it replaces are replaced with the rest.
            const std::size_t m = text::graphemeCount(k.text), gone = elsewhereAmongLast(*r, m);
            r->elsewhere.resize(r->elsewhere.size() - gone);
            dropLast(m - gone);
            typed += k.to;
            return;
        }
    }
}

namespace {

std::int64_t unitsOf(const std::string& s) { return static_cast<std::int64_t>(text::toUtf16(s).size()); }

// Where the stretch's text stands in the field now as it landed (the field's
// own characters), with the text before it, or the text after it, as it
// was: its end (UTF-16). None when it is gone or can't be told.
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

bool letterOrDigit(const std::string& grapheme) {
    const std::u32string c = text::toUtf32(grapheme);
    return !c.empty() && (text::isLetter(c.front()) || text::isNumber(c.front()));
}

// The field the stretch types into takes text only at its caret.
bool takesTextOnlyAtItsCaret(std::uint64_t stretch) {
    auto element = elementOf(stretch);
    if (!element) element = DictationInsert::fieldNow().element;
    return element && !DictationInsert::writesAtRanges(*element);
}

// The caret stands between two letters or digits of which neither is the
// stretch's: typing there would split a word or a number of someone else's.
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

}  // namespace

namespace {

// The deletes at the queue's front that would take characters of their
// stretch that went elsewhere: those characters are not here, and they go
// without a key (a key would take one of ours). Where such a delete means
// another character than went there, what the stretch typed is not known.
// The change in UTF-16 units they were counted for.
template <class Keystrokes>
std::int64_t dropDeletesOfKeysElsewhere(Keystrokes& keys) {
    using Kind = typename Keystrokes::value_type::Kind;
    if (keys.empty() || keys.front().kind != Kind::del) return 0;
    const std::uint64_t stretch = keys.front().stretch;
    Record* r = recordOf(stretch);
    if (!r || !r->keyed || r->elsewhere.empty()) return 0;
    std::size_t meant = text::graphemeCount(*r->keyed) + r->elsewhere.size();
    std::int64_t units = 0;
    for (auto k = keys.begin(); k != keys.end() && k->kind == Kind::del && k->stretch == stretch && meant > 0 && !r->elsewhere.empty();) {
        --meant;  // the character this one takes
        if (r->elsewhere.back().first != meant) {
            ++k;
            continue;
        }
        if (!k->text.empty() && k->text != r->elsewhere.back().second) {
            r->keyed.reset();
            r->elsewhere.clear();
            break;
        }
        units += static_cast<std::int64_t>(text::toUtf16(r->elsewhere.back().second).size());
        r->elsewhere.pop_back();
        k = keys.erase(k);
    }
    return -units;
}

// Queued keystrokes' words as they would read once typed: a delete or edit
// acts on the characters queued ahead of it, when those are what it takes.
template <class Keystrokes>
std::string readOnceTyped(const Keystrokes& keys) {
    using Kind = typename Keystrokes::value_type::Kind;
    std::vector<std::string> out;
    for (const auto& k : keys) {
        if (k.kind == Kind::character) {
            for (auto& g : text::graphemes(k.text)) out.push_back(std::move(g));
        } else if (k.kind == Kind::del) {
            if (!out.empty() && (k.text.empty() || out.back() == k.text)) out.pop_back();
        } else if (k.kind == Kind::edit) {
            const auto from = text::graphemes(k.text);
            if (from.empty() || from.size() > out.size() || !std::equal(from.begin(), from.end(), out.end() - static_cast<std::ptrdiff_t>(from.size())))
                continue;
            out.resize(out.size() - from.size());
            for (auto& g : text::graphemes(k.to)) out.push_back(std::move(g));
        }
    }
    std::string joined;
    for (const auto& g : out) joined += g;
    return joined;
}

}  // namespace

std::string DictationInsert::waitingWords() { return text::trim(readOnceTyped(keystrokes)); }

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

bool DictationInsert::parkAside(std::uint64_t stretch) {
    const Record* r = recordOf(stretch);
    if (!parked.empty() || !r || !r->landed.text || !r->landed.element || fieldNow().element == r->landed.element) return false;
    const bool later = std::any_of(keystrokes.begin(), keystrokes.end(),
                                   [stretch](const Keystroke& k) { return k.kind != Keystroke::Kind::run && k.stretch != stretch; });
    if (!later) return false;
    std::deque<Keystroke> rest;
    for (auto& k : keystrokes) (k.kind != Keystroke::Kind::run && k.stretch == stretch ? parked : rest).push_back(std::move(k));
    keystrokes = std::move(rest);
    DictationLog::write("typing waits: \"" + text::trim(readOnceTyped(parked)) + "\": the field they go into lost the focus; they go on when it is back");
    watchParked(stretch);
    return true;
}

void DictationInsert::watchParked(std::uint64_t stretch) {
    spawn([stretch]() -> asio::awaitable<void> {
        for (;;) {
            co_await sleep(0.02);
            if (parked.empty() || parked.front().stretch != stretch) co_return;
            const Record* r = recordOf(stretch);
            if (!r || !r->landed.text || fieldNow().element == r->landed.element) break;
        }
        keystrokes.insert(keystrokes.begin(), std::make_move_iterator(parked.begin()), std::make_move_iterator(parked.end()));
        parked.clear();
        startRunner();
    });
}

bool DictationInsert::waitsForField(std::uint64_t stretch) {
    const Record* r = recordOf(stretch);
    if (!r || !r->landed.text || !r->landed.element || fieldNow().element == r->landed.element) return false;
    if (!waitingForCaret) {
        const std::string words = waitingWords();
        DictationLog::write(words.empty() ? "typing waits: an edit of the dictated words; the field they are in lost the focus, it goes on when it is back"
                                          : "typing waits: \"" + words + "\": the field they go into lost the focus; they go on when it is back");
    }
    waitingForCaret = true;
    waitForField(++holdNumber, stretch);
    return true;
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

namespace {
// The user's own key or click since the stretch began typing has put the
// caret off its end (or made a selection), and no key of ours is on its way.
bool theyLeftOurEnd(std::uint64_t stretch) {
    if (!posted.empty()) return false;
    const Record* r = recordOf(stretch);
    if (!r || !r->landed.text || !r->landed.end || userInputAt() < r->firstPostedAt) return false;
    const DictationInsert::FieldNow f = DictationInsert::fieldNow();
    return f.element == r->landed.element && f.selection && (f.selection->length > 0 || f.selection->location != *r->landed.end);
}
}  // namespace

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

void DictationInsert::parkUntilOurEnd(std::uint64_t stretch) {
    const bool waiting = !parked.empty();  // already named and watched
    std::deque<Keystroke> rest, ours;
    for (auto& k : keystrokes) (k.kind != Keystroke::Kind::run && k.stretch == stretch ? ours : rest).push_back(std::move(k));
    keystrokes = std::move(rest);
    const std::string words = text::trim(readOnceTyped(ours));
    parked.insert(parked.end(), std::make_move_iterator(ours.begin()), std::make_move_iterator(ours.end()));
    if (waiting) return;
    DictationLog::write(words.empty() ? "typing waits: an edit of the dictated words; the caret is where the user put it, and this field takes text only at the caret; it goes on once the caret is back after them"
                                      : "typing waits: \"" + words + "\": the caret is where the user put it, and this field takes text only at the caret; they go on once the caret is back after the dictated words");
    spawn([stretch]() -> asio::awaitable<void> {
        for (;;) {
            co_await sleep(0.02);
            if (parked.empty() || parked.front().stretch != stretch) co_return;
            const Record* r = recordOf(stretch);
            if (!r || !r->landed.text) co_return;  // named as the session ends
            const FieldNow f = fieldNow();
            if (f.element == r->landed.element && f.selection && f.selection->length == 0 && !userInputOnItsWay() &&
                standingEnd(*r, f) == f.selection->location)
                break;
        }
        keystrokes.insert(keystrokes.begin(), std::make_move_iterator(parked.begin()), std::make_move_iterator(parked.end()));
        parked.clear();
        startRunner();
    });
}

namespace {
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

asio::awaitable<bool> DictationInsert::backToOurEnd(std::uint64_t stretch) {
    FieldNow f = fieldNow();
    Record* r = recordOf(stretch);
    if (!r || !r->landed.text || !f.element || f.element != r->landed.element) co_return false;
    takeUpStandingKeys(stretch, f);
    const auto end = theirTypingEnds(*r, f);
    if (!end) co_return false;
    // From here until the caret is back after their characters, their keys
    // wait at the tap: none lands inside the dictated words.
    holdTheirKeys(f.element);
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

void DictationInsert::waitForField(std::uint64_t hold, std::uint64_t stretch) {
    spawn([hold, stretch]() -> asio::awaitable<void> {
        for (;;) {
            co_await sleep(0.02);
            if (!waitingForCaret || holdNumber != hold) co_return;
            const Record* r = recordOf(stretch);
            if (!r || !r->landed.text || fieldNow().element == r->landed.element) break;
        }
        waitingForCaret = false;
        startRunner();
    });
}

void DictationInsert::nameWaitingWords() {
    std::string words = readOnceTyped(parked);
    if (waitingForCaret) words += (words.empty() ? "" : " ") + waitingWords();
    words = text::trim(words);
    if (!words.empty()) DictationLog::write("typing still waits as the session ends: \"" + words + "\"");
}

void DictationInsert::boundHold(std::uint64_t hold) {
    spawn([hold]() -> asio::awaitable<void> {
        bool told = false;
        for (;;) {
            co_await sleep(kHoldLimit);
            if (!waitingForCaret || holdNumber != hold) co_return;
            // Never over a selection of the user's: it waits for that to go.
            FieldNow f = fieldNow();
            if (f.selection && f.selection->length > 0) continue;
            const std::uint64_t stretch = keystrokes.empty() ? 0 : keystrokes.front().stretch;
            Record* r = recordOf(stretch);
            // Its text still stands: the rest goes on at its end, whoever moved the caret.
            if (const auto end = r ? standingEnd(*r, f) : std::nullopt) {
                auto back = caretBackTo(*end);
                const bool placed = co_await std::move(back);
                if (!waitingForCaret || holdNumber != hold) co_return;
                r = recordOf(stretch);
                f = fieldNow();
                if (placed && r && f.value && f.selection && standingEnd(*r, f) == end && f.selection->location == *end) {
                    const std::int64_t start = *end - unitsOf(*r->landed.text);
                    r->landed.start = start;
                    r->landed.end = *end;
                    r->before = f.value->substr(0, static_cast<std::size_t>(start));
                    r->after = f.value->substr(static_cast<std::size_t>(*end));
                    DictationLog::write("typing goes on after the dictated words: the caret was moved off them, and they stand where they were typed");
                    waitingForCaret = false;
                    startRunner();
                    co_return;
                }
                if (!told) DictationLog::write("typing waits for the next key or click: the caret couldn't be put back after the dictated words; waiting: \"" + waitingWords() + "\"");
                told = true;
                continue;
            }
            // Gone: the words go on at the caret, unless it stands inside
            // someone else's word or number.
            if (insideOthersWord(r, f)) {
                if (!told) DictationLog::write("typing waits for the next key or click: the dictated words are gone and the caret stands inside text that isn't theirs; waiting: \"" + waitingWords() + "\"");
                told = true;
                continue;
            }
            if (!keystrokes.empty()) lose(keystrokes.front().stretch);
            DictationLog::write("typing goes on at the caret: where the stretch stands can't be told, so nothing will edit it as its own");
            waitingForCaret = false;
            startRunner();
            co_return;
        }
    });
}

void DictationInsert::posting(const Keystroke& k) {
    keyedBy(k);
    if (Record* r = recordOf(k.stretch); r && r->firstPostedAt < 0) r->firstPostedAt = MainClock::shared()->now();
    const bool del = k.kind == Keystroke::Kind::del;
    posted.push_back({k.stretch, del, k.text, change(k), MainClock::shared()->now(), userInputAt()});
}

void DictationInsert::settle() {
    if (!posted.empty()) settle(fieldNow());
}

void DictationInsert::settle(const FieldNow& f) {
    if (posted.empty()) return;
    const double now = MainClock::shared()->now();
    auto drop = [](std::size_t n) { posted.erase(posted.begin(), posted.begin() + static_cast<std::ptrdiff_t>(n)); };
    while (!posted.empty()) {
        const std::uint64_t stretch = posted.front().stretch;
        std::size_t n = 0;
        while (n < posted.size() && posted[n].stretch == stretch) ++n;
        Record* r = recordOf(stretch);
        if (!r || !r->landed.text) {
            // Where they land is not followed: they are on their way for as
            // long as keys take to land here, and whatever reads the caret
            // meanwhile waits for them.
            std::size_t gone = 0;
            while (gone < n && now - posted[gone].at >= learnedLandingTime()) ++gone;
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
        const auto unitsOf = [](const std::string& s) { return static_cast<std::int64_t>(text::toUtf16(s).size()); };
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
            // Moved along by a change before it (keys on their way may have
            // gone there): found again right before the text that stood after it.
            if (const auto end = r->landed.end ? standingEnd(*r, f) : std::nullopt) {
                const std::int64_t at = *end - unitsOf(*r->landed.text);
                r->landed.start = at;
                r->landed.end = *end;
                r->before = value.substr(0, static_cast<std::size_t>(at));
                for (std::size_t i = 0; i < n; ++i) posted[i].astray = true;
                continue;
            }
            // Or so with some of these keys shown (the user's edit before it
            // landed after them): its text as they leave it stands right
            // before the text that stood after it.
            if (value.size() >= r->after.size() && value.compare(value.size() - r->after.size(), r->after.size(), r->after) == 0) {
                const auto end = static_cast<std::int64_t>(value.size() - r->after.size());
                bool found = false;
                for (std::size_t k = after.size(); k >= 1 && !found; --k) {
                    const std::string whole = own.substr(0, fixedBytes) + joinedChars(after[k - 1]);
                    const std::int64_t at = end - unitsOf(whole);
                    if (at < 0 || !DictationInsert::holdsAt(value, at, whole)) continue;
                    r->landed.start = at;
                    r->landed.end = at + unitsOf(own);
                    r->before = value.substr(0, static_cast<std::size_t>(at));
                    found = true;
                }
                if (found) continue;
                // Nothing of it shown yet: its place is right before that
                // text, unless its own deletes taking what stood before it
                // explain the change.
                const std::size_t kept = static_cast<std::size_t>(end);
                const bool deleted = deletes > 0 && kept < r->before.size() && kept + deletes >= r->before.size() &&
                                     value.compare(0, kept, r->before, 0, kept) == 0;
                if (own.empty() && !deleted) {
                    r->landed.start = end;
                    r->before = value.substr(0, static_cast<std::size_t>(end));
                    for (std::size_t i = 0; i < n; ++i) posted[i].astray = true;
                    continue;
                }
            }
            // Or, the text after it changed too (the user's edit there,
            // another program's before it), found once in the field between
            // the characters that stood right before and after it, with as
            // many of these keys shown as show there.
            bool found = false;
            for (std::size_t k = after.size(); k >= 1 && !found; --k) {
                Record moved = *r;
                moved.landed.text = own.substr(0, fixedBytes) + joinedChars(after[k - 1]);
                const auto end = standingEnd(moved, f);
                if (!end) continue;
                const std::int64_t at = *end - unitsOf(*moved.landed.text);
                r->landed.start = at;
                r->landed.end = at + unitsOf(own);
                r->before = value.substr(0, static_cast<std::size_t>(at));
                r->after = value.substr(static_cast<std::size_t>(*end));
                found = true;
            }
            if (found) continue;
            r->landed.text.reset();  // text before it changed: its place is lost
            drop(n);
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
                for (std::size_t i = 0; i < k; ++i) noteShown(posted[i].at);
                drop(k);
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
            for (std::size_t i = 0; i < shown; ++i) noteShown(posted[i].at);
            drop(shown);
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
        if (now - posted.front().at <= showLimit) return;
        // Never shown there: they went where the user moved the caret, or the
        // field made something else of them. The stretch keeps what had shown.
        if (std::all_of(posted.begin(), posted.begin() + static_cast<std::ptrdiff_t>(n), [](const Posted& p) { return p.astray; }))
            keyedElsewhere(*r, posted, n, n);
        drop(n);
    }
}

void DictationInsert::forgetPosted() {
    dropTrip();
    parked.clear();
    posted.clear();
    userKeysShown = -1e9;
    showDelays.clear();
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

bool DictationInsert::deletesMayAct(std::int64_t count) {
    const Keystroke& first = keystrokes.front();
    if (auto guard = guardOf(first.stretch)) {
        const auto shown = text::graphemes(guard->text);
        if (static_cast<std::size_t>(count) <= shown.size() && check(*guard) == Readback::holds) return true;
        DictationLog::write(kSkipped);
        return false;
    }
    std::string deleted;  // what the deletes take, in the field's order
    for (std::int64_t i = 0; i < count; ++i) {
        const auto& k = keystrokes[static_cast<std::size_t>(i)];
        if (k.text.empty()) {
            deleted.clear();  // not known
            break;
        }
        deleted = k.text + deleted;
    }
    return stillShown(deleted, elementOf(first.stretch));
}

// A revision whose deletes did not act, or can't be told to have acted: its
// stretch is no longer edited as its own. Where no key or click of the user's
// since the stretch began typing tells of the change (another program wrote
// the field), the revision began at a word's start and the field is still
// the stretch's, the words it brings still go in at the caret, after a space
// where the field's character before the caret and theirs are no space. Else
// it types nothing: the user is at work there, or half a word would go in.
void DictationInsert::keepRevisionWords(std::uint64_t stretch, std::uint64_t group, const std::string& kept) {
    lose(stretch);
    auto white = [](const std::string& g) { return !g.empty() && text::trim(g).empty(); };
    const auto first = std::find_if(keystrokes.begin(), keystrokes.end(), [group](const Keystroke& k) { return k.group == group; });
    const Record* r = recordOf(stretch);
    const FieldNow f = fieldNow();
    const bool keep = first != keystrokes.end() && first->kind == Keystroke::Kind::character && white(kept) && r &&
                      userInputAt() < r->firstPostedAt && f.element && f.element == r->landed.element;
    if (!keep) {
        std::string words;
        for (const auto& k : keystrokes)
            if (k.group == group && k.kind == Keystroke::Kind::character) words += k.text;
        std::erase_if(keystrokes, [group](const Keystroke& k) { return k.group == group; });
        if (!text::trim(words).empty())
            DictationLog::write("words never typed: \"" + text::trim(words) + "\": the dictated words they revise changed in the field");
        return;
    }
    DictationLog::write("a revision's new words go in at the caret: the field no longer reads as the dictation typed it, so nothing more of it is deleted");
    if (white(first->text) || !f.value || !f.selection || f.selection->location <= 0 ||
        f.selection->location > static_cast<std::int64_t>(f.value->size()))
        return;
    const auto before = text::graphemes(text::fromUtf16(f.value->substr(0, static_cast<std::size_t>(f.selection->location))));
    if (before.empty() || white(before.back())) return;
    Keystroke space = make(Keystroke::Kind::character, kept);
    space.stretch = stretch;
    space.group = group;
    keystrokes.insert(first, std::move(space));
}

// The character a revision of `count` deletes keeps before what they take, by the stretch's keys.
std::string DictationInsert::keptBeforeDeletes(std::uint64_t stretch, std::int64_t count) {
    const Record* r = recordOf(stretch);
    if (!r || !r->keyed) return {};
    const auto g = meantChars(*r);
    return g.size() > static_cast<std::size_t>(count) ? g[g.size() - static_cast<std::size_t>(count) - 1] : std::string();
}

void DictationInsert::dropDeletes(std::int64_t count) {
    const std::uint64_t group = keystrokes.front().group, stretch = keystrokes.front().stretch;
    const std::string kept = keptBeforeDeletes(stretch, count);
    keystrokes.erase(keystrokes.begin(), keystrokes.begin() + count);
    if (group != 0) keepRevisionWords(stretch, group, kept);
}

void DictationInsert::land(const Keystroke& k, const std::optional<std::string>& editedTo) {
    keyedBy(k, k.kind != Keystroke::Kind::edit || editedTo.has_value());
    Record* r = k.kind == Keystroke::Kind::run ? nullptr : recordOf(k.stretch);
    if (!r || !r->landed.text) return;
    std::string& text = *r->landed.text;
    // By what the keystroke typed, where the field cannot be read back.
    auto byKeys = [&] {
        auto replaceEnd = [&](const std::string& from, const std::string& to) {
            if (text.ends_with(from)) text = text.substr(0, text.size() - from.size()) + to;
            else r->landed.text.reset();
        };
        switch (k.kind) {
            case Keystroke::Kind::run: return;
            case Keystroke::Kind::character: text += k.text; return;
            case Keystroke::Kind::del:
                if (!k.text.empty()) return replaceEnd(k.text, "");
                if (auto g = text::graphemes(text); !g.empty()) text.resize(text.size() - g.back().size());
                return;
            case Keystroke::Kind::edit:
                if (!editedTo) r->landed.text.reset();
                else replaceEnd(k.text, *editedTo);
                return;
        }
    };
    if (intoThePage()) {
        r->landed.end.reset();
        return byKeys();
    }
    // Read back right away, before the user can change anything: what the
    // field shows from the stretch's start up to the caret is its own.
    const FieldNow f = fieldNow();
    if (!r->landed.element) r->landed.element = f.element;
    if (f.element != r->landed.element) {
        r->landed.text.reset();  // it went to another field
        return;
    }
    if (!r->landed.start || !f.value || !f.selection || f.selection->length != 0) {
        r->landed.end.reset();
        return byKeys();
    }
    const std::int64_t start = *r->landed.start, caret = f.selection->location;
    if (k.kind == Keystroke::Kind::edit && !editedTo) {
        r->landed.text.reset();  // an edit that went astray: what stands there now is not known to be ours
        return;
    }
    if (f.value->size() < static_cast<std::size_t>(start) || f.value->compare(0, static_cast<std::size_t>(start), r->before) != 0) {
        r->landed.text.reset();  // text before it changed: its place is lost
        return;
    }
    // A key or click of the user's since the stretch began typing may have
    // moved the caret as it acted: where the text as the keystroke leaves it
    // stands at the stretch's place, that is its own, wherever the caret is.
    if (userInputAt() > r->firstPostedAt) {
        const std::string old = text;
        byKeys();
        if (r->landed.text && DictationInsert::holdsAt(*f.value, start, *r->landed.text)) {
            r->landed.end = start + unitsOf(*r->landed.text);
            return;
        }
        r->landed.text = old;
    }
    if (caret < start || caret > static_cast<std::int64_t>(f.value->size())) {
        r->landed.text.reset();
        return;
    }
    *r->landed.text = text::fromUtf16(f.value->substr(static_cast<std::size_t>(start), static_cast<std::size_t>(caret - start)));
    r->landed.end = caret;
}

asio::awaitable<void> DictationInsert::typedOut() {
    auto onTheirWay = [] {
        settle();
        return !posted.empty();
    };
    while (!paused && !waitingForCaret && (!keystrokes.empty() || typing || onTheirWay())) co_await sleep(0.012);
}

std::int64_t DictationInsert::change(const std::vector<Keystroke>& ks) {
    std::int64_t n = 0;
    for (const auto& k : ks) n += change(k);
    return n;
}

asio::awaitable<bool> DictationInsert::runToPage(std::vector<Keystroke> run, nlohmann::json payload) {
    inFlightUnits = change(run);
    const bool took = co_await toPage(std::move(payload));
    inFlightUnits = 0;
    if (took) {
        typedUnits += change(run);
        for (const auto& k : run) land(k, std::nullopt);
        co_return true;
    }
    // Refused: back at the front, in their order.
    keystrokes.insert(keystrokes.begin(), std::make_move_iterator(run.begin()), std::make_move_iterator(run.end()));
    co_return false;
}

asio::awaitable<void> DictationInsert::runEdit(Keystroke edit) {
    // Its old text as the field shows it: the end of what its stretch put there.
    std::string from = edit.text;
    auto guard = guardOf(edit.stretch);
    if (guard) {
        const OwnText own = readBack(*guard);
        const auto shown = text::graphemes(own.shown);
        // Less those of its characters that went elsewhere: they are not here.
        const Record* r = recordOf(edit.stretch);
        const std::size_t n = text::graphemeCount(edit.text) - (r ? elsewhereAmongLast(*r, text::graphemeCount(edit.text)) : 0);
        if (own.state != Readback::holds || n > shown.size()) {
            DictationLog::write(kSkipped);
            co_return;
        }
        from.clear();
        for (std::size_t i = shown.size() - n; i < shown.size(); ++i) from += shown[i];
    } else if (!stillShown(edit.text, elementOf(edit.stretch))) {
        co_return;
    } else if (const FieldNow f = fieldNow(); f.element && f.value && f.selection) {
        // Its place not known, the edit holds to the text the field shows
        // before the caret now: the user may click or type while it runs.
        const OwnText own = ownBeforeCaret(edit.text);
        if (own.state == Readback::holds) {
            from = own.shown;
            guard = Guard{f.selection->location - static_cast<std::int64_t>(text::toUtf16(own.shown).size()), own.shown,
                          f.selection->location, f.element};
        }
    }
    runnerEditing = true;
    inFlightUnits = change(edit);
    std::optional<std::string> edited;
    try {
        edited = co_await performEdit(from, edit.to, guard);
    } catch (...) {
    }
    inFlightUnits = 0;
    if (!edited && guard && guard->element) {
        // Stopped (the focus left, the user moved the caret): where its field
        // still holds the old text untouched, it goes again once it may;
        // else the words it brings are named, never lost unsaid.
        settle();
        const auto value = platform::desktop::shared()->copyAttribute(*guard->element, "AXValue");
        const auto* v = value.value ? std::get_if<std::string>(&*value.value) : nullptr;
        static std::uint64_t retried = 0;
        static int tries = 0;
        tries = retried == edit.id ? tries + 1 : 1;
        retried = edit.id;
        if (v && holdsAt(text::toUtf16(*v), guard->at, guard->text) && tries <= 3) {
            runnerEditing = false;
            keystrokes.push_front(std::move(edit));
            co_return;
        }
        DictationLog::write("words never typed: \"" + text::trim(edit.to) + "\": the field changed under their edit");
    }
    typedUnits += change(edit);
    land(edit, edited);
    runnerEditing = false;
}

// g++ 12 pairs the coroutine frame's recycling allocator with the wrong
// delete when a frame is this large; the pairing is right.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> DictationInsert::runner() {
    using Kind = Keystroke::Kind;
    for (;;) {
        // The stretch the caret was taken back for has typed what was
        // queued for it: the caret goes back where it had been put.
        if (trip && !held && !paused &&
            (keystrokes.empty() || keystrokes.front().kind == Kind::run || keystrokes.front().stretch != trip->stretch ||
             (trip->holding && theirInputInterrupts()))) {
            co_await endTrip();
            continue;
        }
        if (keystrokes.empty() && !held && !paused) {
            // Typed once the field shows the keys.
            settle();
            if (!posted.empty()) {
                co_await keysShown();
                continue;
            }
        }
        if (keystrokes.empty() || held || paused) {
            typing = false;
            co_return;
        }
        if (keystrokes.front().kind == Kind::run) {
            auto step = std::move(keystrokes.front().step);
            keystrokes.pop_front();
            try {
                if (step) co_await step();
            } catch (...) {
                // The queue goes on after a failing step.
            }
            continue;
        }
        if (pageTakes && pageSink) {
            const Kind kind = keystrokes.front().kind;
            if (kind == Kind::character) {
                std::vector<Keystroke> run;
                std::string joined;
                while (!keystrokes.empty() && keystrokes.front().kind == Kind::character) {
                    joined += keystrokes.front().text;
                    run.push_back(std::move(keystrokes.front()));
                    keystrokes.pop_front();
                }
                nlohmann::json payload = {{"type", "insert"}, {"text", joined}};
                if (co_await runToPage(std::move(run), std::move(payload))) continue;
            } else if (kind == Kind::edit) {
                const auto id = keystrokes.front().id;
                const std::int64_t sent = change(keystrokes.front());
                nlohmann::json payload = {{"type", "replace"}, {"old", keystrokes.front().text},
                                          {"new", keystrokes.front().to}};
                if (co_await toPage(std::move(payload))) {
                    // Only the edit that was sent, if it is still queued.
                    for (const auto& k : keystrokes)
                        if (k.id == id) land(k, k.to);
                    std::erase_if(keystrokes, [id](const Keystroke& k) { return k.id == id; });
                    typedUnits += sent;
                    continue;
                }
            } else {
                std::vector<Keystroke> run;
                while (!keystrokes.empty() && keystrokes.front().kind == Kind::del) {
                    run.push_back(std::move(keystrokes.front()));
                    keystrokes.pop_front();
                }
                nlohmann::json payload = {{"type", "delete"}, {"count", run.size()}};
                if (co_await runToPage(std::move(run), std::move(payload))) continue;
            }
            // Refused: the same keystrokes go by keys in this cycle.
            if (keystrokes.empty() || keystrokes.front().kind == Kind::run) continue;
        }
        // A stretch's first keystroke finds its start once the keys before it have shown.
        if (const Record* r = recordOf(keystrokes.front().stretch);
            r && r->landed.text && !r->landed.start && !r->landed.end && otherKeysOnTheirWay(keystrokes.front().stretch)) {
            co_await keysShown();
            continue;
        }
        // Deletes and edits judge the field once the keys before them have shown.
        if (keystrokes.front().kind != Kind::character) {
            settle();
            if (!posted.empty()) {
                co_await keysShown();
                continue;
            }
        }
        // Judged on a field that shows the user's input, behind the keys before it.
        if (userInputBehindOurs()) {
            settle();
            if (userInputBehindOurs()) {
                co_await keysShown();
                continue;
            }
        }
        // Every key waits while a key or click of the user's may still be on
        // its way: it may move the caret or select (a click, Shift with an
        // arrow), and a key of ours landing behind it would type over their
        // selection. Judged once it can have landed.
        if (userInputOnItsWay() && !intoThePage()) {
            // The user has moved the caret off the stretch's end and goes on
            // typing or clicking: the rest goes in at its end meanwhile,
            // the caret left where they put it, where the field can.
            if (keystrokes.front().kind != Kind::run && (settle(), theyLeftOurEnd(keystrokes.front().stretch))) {
                const auto wrote = writesAtOurEnd(keystrokes.front().stretch);
                if (wrote && *wrote) continue;
            }
            co_await sleep(0.001);
            continue;
        }
        // Where the caret was moved off the stretch's end or the focus left
        // its field, the next key does not go out: it goes on at the
        // stretch's end where that stands, or waits.
        if (!caretStillOurs(keystrokes.front())) {
            // The caret taken back for the stretch moved off it meanwhile:
            // the user's keys held since go on first.
            if (trip && trip->holding) {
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
                        continue;
                    }
                }
                // Another program wrote before the stretch, or our keys are
                // slow to show: the caret still stands right before their
                // characters, and the trip goes on from there.
                const bool caretBeforeTheirs = f.element == trip->element && f.selection && f.selection->length == 0 &&
                                               theirsAt(*trip, f) == f.selection->location;
                if (Record* r = recordOf(trip->stretch); r && r->keyed && !theirInputInterrupts() && caretBeforeTheirs) {
                    const auto at = tripOurEnd(*trip, r, f);
                    if (at && posted.empty() && trip->refound < 3) {
                        ++trip->refound;
                        r->landed.text = *r->keyed;
                        r->landed.end = *at;
                        r->landed.start = *at - unitsOf(*r->keyed);
                        r->before = f.value->substr(0, static_cast<std::size_t>(*r->landed.start));
                        r->after = f.value->substr(static_cast<std::size_t>(*at));
                        r->next = std::pair(*at, r->after.substr(0, 1));
                        continue;
                    }
                    if (!at && MainClock::shared()->now() - lastPosted < stallLimit) {
                        co_await sleep(0.005);
                        continue;
                    }
                }
                co_await endTrip();
                continue;
            }
            if (parkAside(keystrokes.front().stretch)) continue;
            if (waitsForField(keystrokes.front().stretch)) {
                typing = false;
                co_return;
            }
            // Keys of ours still on their way land first; the field is judged once they have.
            settle();
            if (!posted.empty()) {
                co_await keysShown();
                continue;
            }
            // The user moved it (another program's move is judged by the
            // bound hold below, once that program is done).
            if (startsBehindTheirKey(keystrokes.front().stretch)) continue;
            // The user moved it: the caret stays theirs. The rest goes in at
            // the stretch's end without moving it, or waits.
            const Record* moved = recordOf(keystrokes.front().stretch);
            if (moved && userInputAt() >= moved->firstPostedAt) {
                const std::uint64_t stretch = keystrokes.front().stretch;
                const auto wrote = writesAtOurEnd(stretch);
                if (wrote && *wrote) continue;
                // Where the field takes text only at its caret and the user
                // typed right after the stretch's text, the rest goes in
                // there by the caret, ahead of their characters.
                if (!wrote) {
                    auto going = backToOurEnd(stretch);
                    if (co_await std::move(going)) continue;
                }
                // Its later keystrokes (an utterance still growing) wait with the first.
                if (!wrote && (parked.empty() || parked.front().stretch == stretch)) {
                    parkUntilOurEnd(stretch);
                    continue;
                }
            }
            // A stretch the session has left behind (the user took the caret
            // elsewhere) whose text is gone: the rest of its words go in at
            // their caret, without its deletes and edits.
            if (const std::uint64_t left = keystrokes.front().stretch; left != 0 && left != currentStretchId) {
                std::erase_if(keystrokes, [left](const Keystroke& k) {
                    return k.stretch == left && (k.kind == Kind::edit || k.kind == Kind::del);
                });
                for (auto& k : keystrokes)
                    if (k.stretch == left && k.kind != Kind::run) k.stretch = 0;
                continue;
            }
            if (!waitingForCaret) {
                DictationLog::write("typing held: the caret moved since the last keystroke; waiting: \"" + waitingWords() + "\"");
                ++holdNumber;
                // The user's own key or click since the stretch began typing
                // moved it: the session follows them. Else nothing will
                // place the caret for it, and the words still go in.
                const Record* r = recordOf(keystrokes.front().stretch);
                if (r && userInputAt() < r->firstPostedAt) boundHold(holdNumber);
            }
            waitingForCaret = true;
            typing = false;
            co_return;
        }
        // Keys of ours that went astray (the focus or the stretch's place
        // moved while they were on their way) are told apart from the next
        // ones only once they have landed.
        if (std::any_of(posted.begin(), posted.end(), [](const Posted& p) { return p.astray; })) {
            co_await keysShown();
            continue;
        }
        if (keystrokes.front().kind == Kind::edit) {
            Keystroke edit = std::move(keystrokes.front());
            keystrokes.pop_front();
            co_await runEdit(std::move(edit));
            continue;
        }
        typedUnits += dropDeletesOfKeysElsewhere(keystrokes);
        if (keystrokes.empty() || keystrokes.front().kind == Kind::run) continue;
        std::int64_t deletes = 0;
        for (auto& k : keystrokes) {
            if (k.kind != Kind::del) break;
            ++deletes;
        }
        if (deletes > 0 && !deletesMayAct(deletes)) {
            dropDeletes(deletes);
            continue;
        }
        if (deletes > 8) {
            const auto guard = guardOf(keystrokes.front().stretch);
            const std::uint64_t group = keystrokes.front().group;
            const std::string kept = keptBeforeDeletes(keystrokes.front().stretch, deletes);
            std::vector<Keystroke> span(std::make_move_iterator(keystrokes.begin()),
                                        std::make_move_iterator(keystrokes.begin() + deletes));
            keystrokes.erase(keystrokes.begin(), keystrokes.begin() + deletes);
            inFlightUnits = change(span);
            const bool deleted = co_await deleteSpan(deletes, guard);
            inFlightUnits = 0;
            if (!deleted && guard) {
                // The caret was moved off the stretch's end under them: where
                // its text stands whole, nothing was taken, and they go again
                // once the caret is back there; where it stands as they
                // leave it, they acted.
                settle();
                const FieldNow f = fieldNow();
                Record* r = recordOf(span.front().stretch);
                const bool moved = f.selection && (f.selection->length != 0 || f.selection->location != guard->caret);
                // The focus went elsewhere before they acted: where the field
                // still holds the text whole, they go again once it is back.
                if (r && guard->element && f.element != guard->element) {
                    const auto value = platform::desktop::shared()->copyAttribute(*guard->element, "AXValue");
                    const auto* v = value.value ? std::get_if<std::string>(&*value.value) : nullptr;
                    if (v && holdsAt(text::toUtf16(*v), guard->at, guard->text)) {
                        keystrokes.insert(keystrokes.begin(), std::make_move_iterator(span.begin()), std::make_move_iterator(span.end()));
                        continue;
                    }
                }
                if (r && r->landed.text && *r->landed.text == guard->text && moved) {
                    // Whole, it stands with the characters they take.
                    const auto whole = standingEnd(*r, f);
                    Record left = *r;
                    const auto g = text::graphemes(guard->text);
                    left.landed.text = joinedChars(std::vector<std::string>(g.begin(), g.end() - std::min<std::ptrdiff_t>(deletes, static_cast<std::ptrdiff_t>(g.size()))));
                    const auto taken = standingEnd(left, f);
                    if (whole) {
                        keystrokes.insert(keystrokes.begin(), std::make_move_iterator(span.begin()), std::make_move_iterator(span.end()));
                        continue;
                    }
                    if (taken) {
                        typedUnits += change(span);
                        for (const auto& k : span) keyedBy(k);
                        r->landed.text = left.landed.text;
                        r->landed.end = *taken;
                        continue;
                    }
                }
            }
            if (!deleted) {
                if (group != 0) keepRevisionWords(span.front().stretch, group, kept);
                else lose(span.front().stretch);
                continue;
            }
            typedUnits += change(span);
            for (const auto& k : span) land(k, std::nullopt);
            continue;
        }
        // In a field that takes text only at its caret, one key of ours on
        // its way at a time where the field shows it as it lands, the field
        // and caret judged again once it has: where another program moves
        // the focus meanwhile, that key alone can land there. (Keys whose
        // place is not followed can't be seen to land: they go at the usual
        // pace. A field that writes at a range keeps the usual pace too.)
        settle();
        if (std::any_of(posted.begin(), posted.end(), [](const Posted& p) { return followed(p); }) &&
            takesTextOnlyAtItsCaret(keystrokes.front().stretch)) {
            co_await sleep(0.001);
            continue;
        }
        Keystroke k = std::move(keystrokes.front());
        keystrokes.pop_front();
        typedUnits += change(k);
        if (k.kind == Kind::del) {
            post(kQueueDeleteKey, 0);
            ++pendingEvents;
            DictationFeedback::del();
        } else {
            type(k.text);
            if (k.text == " " || k.text == "\n") DictationFeedback::space();
            else DictationFeedback::key();
        }
        // It is the stretch's own once the field shows it; typing goes on meanwhile.
        posting(k);
        settle();
        co_await sleep(pauseAfter(keystrokes.size()));
    }
}

#pragma GCC diagnostic pop

}  // namespace zov::computer
