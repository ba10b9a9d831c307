#pragma once
// The keystroke queue's mechanisms, each in a file of its own with the state
// it owns; the runner (queue.cpp) goes through them as its steps:
//   stretches.cpp  what each stretch's keys put into the field
//   pace.cpp       what of ours and of the user's may be on its way to the
//                  field, and whether the next key of ours may go out
//   unseen_keys.cpp  the user's keys not yet seen landing, and stalls
//   key_kinds.cpp  which of the user's keys are shortcuts
//   settle.cpp     the field read against our keys on their way
//   refind.cpp     finding a stretch's text again after a change beside it
//   trip.cpp       the trip back to a stretch's end to type the rest there
//   waits.cpp      typing held for the caret or the field, and words set aside
#include "computer/insert/dictation_insert.hpp"

#include "platform/text/text.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zov::computer::inserting {

using FieldNow = DictationInsert::FieldNow;

std::int64_t unitsOf(const std::string& s);
std::string joinedChars(const std::vector<std::string>& chars, std::size_t from = 0);
// The same text as far as typing tells: a capital, a composition or a smart
// quote the field made of a key is still that key.
std::string loosely(const std::string& s);
bool intoThePage();

// ---- pace.cpp ----

// A key the runner posted that the field has not shown yet, oldest first.
struct Posted {
    std::uint64_t stretch;
    bool del;          // a delete; else a character
    std::string text;  // the character typed, or the one the delete takes (empty: not known)
    std::int64_t units;  // the field's change in UTF-16 units once it shows
    double at;         // when it was posted
    double userKeyAt;  // when the user's latest key or click then was pressed: it goes to the field ahead of this one
    // Since when it is waited for: its posting, or the showing of the key
    // ahead of it (it lands behind that one); the field's changes seen then.
    double since;
    std::uint64_t changesThen = 0;
    bool astray = false;  // the stretch's place moved or lost the focus while it was on its way
    bool unfocused = false;  // its field lost the focus while it was on its way
    // Its field read once the focus was back: whether it showed there then
    // (it landed before the focus went, not after it came back).
    bool readBack = false, shownWhenBack = false;
};
// Our keys on their way, oldest first: settle() takes them off as they show.
extern std::deque<Posted> posted;
// The user's keys and clicks pressed up to then have shown: a key of ours
// posted after them has, the field applying input in order.
extern double userKeysShown;
// A key of ours posted at `postedAt` has shown, the field's reading before
// (at `unshownAt`) not showing it: the time it took is learnt.
void noteShown(double postedAt, double unshownAt);
// Our keys on their way, oldest first.
const std::deque<Posted>& onTheirWay();
// Keys of the stretch are on their way: what stands at its place is not all of it yet.
bool onItsWay(std::uint64_t stretch);
// A key of ours whose place is followed and that has not shown yet.
bool followed(const Posted& p);
std::int64_t postedUnits();
// When the user's latest key or click was pressed.
double userInputAt();
// The time input takes to land here, as lately seen, and raised at once by
// a followed key of ours taking longer to show.
double learnedLandingTime();
double landingTime();
// The same, the field stalling or not as given (no fresh reading).
double landingTimeWhile(bool stalls);
// The time a key of the user's that types no character takes to land: the
// lag seen on our keys, raised alike.
double noCharacterLanded(bool stalls);
// `t`, raised at once by a followed key of ours taking longer to show.
double raisedByKeysOnTheirWay(double t, bool stalls);
// A key or click of the user's came after a key of ours still on its way.
bool userInputBehindOurs();
// A key or click of the user's may still be on its way to the field.
bool userInputOnItsWay();
// The pause after a key, by the keystrokes still queued.
double pauseAfter(std::size_t left);
// Keys of ours on their way at once, at most, in a field that takes text
// only at its caret, and in one that writes at a range.
constexpr std::size_t kMostOnTheirWay = 4;
constexpr std::size_t kMostOnTheirWayAtRanges = 6;
// Keys of ours showed after a gap of some that went elsewhere, and more of
// them are still on their way: no more go out until they have shown.
bool keysBehindAGap();
// Whether the stretch's next key may go out now, by what of ours is on its way.
bool nextKeyMayGo(std::uint64_t stretch);
// The field the stretch types into takes text only at its caret.
bool takesTextOnlyAtItsCaret(std::uint64_t stretch);

// ---- unseen_keys.cpp ----

// Every reading of the focused field: changes in it tell input has landed.
void noteFieldRead(const FieldNow& f);
// The field stalls: it has lately taken longer than showLimit to show a key of ours.
bool fieldStalls();
std::uint64_t fieldChangesSeen();
// A key of the user's may still be in the field's queue past the time keys
// take to land: the field stalls, or has shown nothing since their latest
// key, or fewer changes of its text than they pressed keys.
bool theirKeyMayBeQueued();
// A key the user pressed lately (up to stallLimit ago) has not shown in the
// field's text yet: it may still be queued there, however long keys
// lately took to land.
bool theirKeyUnseen();
// One is (not held at the tap), and the field stalls: lately slow to show a
// key of ours, or showing nothing for longer than keys lately took to land
// since the earliest input still on its way.
bool theirKeyStuck();
// Input sent at `at`, when the field's changes seen were `changesThen`, that
// has not shown yet is still on its way: for `limit`, and up to stallLimit
// while the field has changed nothing since or stalls.
bool stillOnItsWay(double at, std::uint64_t changesThen, double limit);
// The change seen in the latest reading came just now, the reading before
// it close by: whatever it shows, it showed then.
bool changeSeenAsItCame();
// A key of ours was seen to show later than showLimit: the field stalls.
void noteSlowShown();
// Keys of ours done with (shown or given up on).
void noteOursDone(std::size_t n);
void forgetFieldReads();

// ---- key_kinds.cpp ----

// When the latest key down of the user's came, as the system tells it.
double lastKeyDownAt();
// When the user's latest key that may change the field or its focus came:
// one that only scrolls the view lands with nothing for our keys to wait on.
double lastKeyThatMayActAt();
// The press at that time was a shortcut that types nothing of its own.
bool isShortcut(double pressed);
// The user's key pressed then was Return, Enter or Tab.
bool brokeTheLine(double pressed);
// The press at that time was of a key that types no character (an arrow, a
// function key, an undo): it may leave the field as it was.
bool typedNoCharacter(double pressed);
// The kinds of keys are told as they are pressed, from the first reading of a field on.
void watchKeyKinds();
void forgetKeyKinds();

// ---- stretches.cpp ----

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
Record* recordOf(std::uint64_t stretch);
std::optional<platform::desktop::Element> elementOf(std::uint64_t stretch);
std::uint64_t currentStretchId();
// The text with a posted key applied as the keys alone would leave it.
void withKey(std::vector<std::string>& chars, const Posted& p);
// Keys that went elsewhere (the caret or the focus moved while they were on
// their way) never typed anything at the stretch's place: what its keys
// typed there leaves them out, and they are named. The first `n` of its
// `of` keys on their way went; those after them still count. Where that
// can't be told, nothing is known.
void keyedElsewhere(Record& r, const std::deque<Posted>& keys, std::size_t n, std::size_t of);
// Of the last `m` characters the stretch was meant to type, how many went elsewhere.
std::size_t elsewhereAmongLast(const Record& r, std::size_t m);
// The characters the stretch was meant to type: its keys' and those that went elsewhere, in order.
std::vector<std::string> meantChars(const Record& r);
// What stands where the stretch landed is no longer known to be its own.
void lose(std::uint64_t stretch);
// What stands at the stretch's place must read as what its keys typed,
// character for character; else nothing edits it as its own. Not judged
// while keys of it are on their way.
void checkAgainstKeys(std::uint64_t stretch);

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

// ---- refind.cpp ----

// Where the stretch's text stands in the field now as it landed (the field's
// own characters), with the text before it, or the text after it, as it
// was: its end (UTF-16). None when it is gone or can't be told.
std::optional<std::int64_t> standingEnd(const Record& r, const FieldNow& f);
// The user edited inside the stretch's text (a click into its words, then
// keys or Backspace): the text that stood before and after it stands, and
// between them its text with their change in one place inside. It is taken
// up again from after their change on, where its keys alone typed all of it
// (what stands before is no longer told to be its own); false where it
// doesn't read so.
bool afterTheirsInside(Record& r, const FieldNow& f);
// The caret stands between two letters or digits of which neither is the
// stretch's: typing there would split a word or a number of someone else's.
bool insideOthersWord(const Record* r, const FieldNow& f);
// The text before the stretch no longer stands as it did while its keys
// (`after`: what its touched characters read after each) are on their way.
enum class Refound {
    movedAlong,  // its place found again, keys on their way may have gone there
    found,       // found again with as many of its keys shown as show there
    lost,        // its place is lost
};
Refound afterAChangeBefore(Record& r, const FieldNow& f, const std::string& own, std::size_t fixedBytes,
                           const std::vector<std::vector<std::string>>& after, std::size_t deletes);

// ---- trip.cpp ----

// The trip back to a stretch's end ends without going back: keys of theirs it held go on.
void dropTrip();
// The user's own key or click since the stretch began typing has put the
// caret off its end (or made a selection), and no key of ours is on its way.
bool theyLeftOurEnd(std::uint64_t stretch);

// ---- waits.cpp ----

// Typing held for the caret goes on after this long, its stretch's place unknown.
constexpr double kHoldLimit = 1.0;

}  // namespace zov::computer::inserting
