#pragma once
// Putting dictated text into whichever application has keyboard focus: tagged
// synthetic keys, pastes through a borrowed and given-back pasteboard, one
// ordered keystroke queue worked by one typing runner, the host page sink,
// diff hunks and animated edits at the caret.
//
// Everything but the diffs runs on the main thread; the awaitable operations
// are coroutines on the main queue, and their pauses are timers of the main
// clock (MainClock::shared()), so tests step virtual time.
#include "computer/core/event_tag.hpp"
#include "platform/base/asio.hpp"
#include "platform/desktop/desktop.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zov::computer {

struct DictationInsert {
    // ---- Synthetic keys and pasteboard ----
    static constexpr std::int64_t tag = kDictationEventTag;
    // Synthetic presses and pastes since the pasteboard was last borrowed or given back.
    static std::int64_t pendingEvents;
    // An application applies a posted key a moment later. A key of ours may
    // still be on its way until this long after it was posted (main-clock
    // seconds); the latest posting, and noting one.
    static constexpr double showLimit = 0.5;
    // A field that stopped answering for a while shows a key of ours at
    // most this long after it was posted; past it, it is taken as gone.
    static constexpr double stallLimit = 2.55;
    static double lastPosted;
    static void notePosted();

    struct Snapshot {
        // One entry per item, in the pasteboard's order: type to bytes.
        std::vector<std::map<std::string, platform::desktop::PasteboardBytes>> items;
        bool operator==(const Snapshot&) const = default;
    };

    // Trusted for accessibility, asked afresh each time.
    static bool canInsert();
    // One key press (down and up), tagged, at the annotated session tap.
    static void post(std::uint16_t key, std::uint64_t flags);
    // The text as Unicode key events of at most 20 UTF-16 units, 2.5 ms apart.
    static void type(const std::string& text);
    static bool paste(const std::string& text, std::optional<platform::desktop::RunningApp> into);
    static Snapshot borrowClipboard();
    // Schedules the restore after min(1 + 0.004 x pendingEvents, 4) s.
    static void returnClipboard(const Snapshot& snapshot);
    // Marks the pasteboard's current content as our own doing (after a write
    // of ours or a key of ours that copies), so a pending restore still runs.
    static void noteOwnPasteboardChange();
    // Where type() cuts a text: UTF-16 unit counts of the chunks, each at most
    // 20 and never ending inside a character (a code point when one
    // character alone is longer).
    static std::vector<std::size_t> chunkSizes(const std::u16string& units);

    // ---- Keystroke queue and typing runner ----
    using Step = std::function<asio::awaitable<void>()>;
    static void typeOut(const std::string& text);
    // Types `text` ahead of everything queued, for the stretch that comes next in the queue.
    static void typeFirst(const std::string& text);
    // `deleted`: the text these deletes take back, when known (its last
    // `count` characters), so the queue can count them in UTF-16 units.
    static void deleteOut(std::int64_t count, const std::string& deleted = {});
    static void editOut(const std::string& from, const std::string& to);
    // The stretch's keystrokes next in the queue: its words go in behind them.
    static bool nextInQueue(std::uint64_t stretch);
    // What the stretch's queued keystrokes leave at its end reads `from`:
    // they leave `to` instead (its last queued edit retargeted, or an edit
    // of its own queued behind them).
    static void reviseQueued(std::uint64_t stretch, const std::string& from, const std::string& to);
    static void enqueue(Step step);
    static void pause();
    static void resume();
    static void dropPendingEdits();
    static std::int64_t queuedCharacters();
    // UTF-16 units the queue has put into the field so far (typed minus
    // deleted, plus each edit's change), and the same for what is still
    // queued or under way. A caret read now counts unitsTyped() and nothing
    // of unitsWaiting().
    static std::int64_t unitsTyped();
    static std::int64_t unitsWaiting();
    // Waits until the queue has typed and the field shows its keys (or they
    // were given up on after showLimit).
    static asio::awaitable<void> typedOut();
    // Waits until the keys the runner posted show in the field, or showLimit
    // passed since they were posted.
    static asio::awaitable<void> keysShown();
    // keysShown(), and then every key of ours has had the time keys take to
    // land here, those whose landing is not followed (an edit's, a key of a
    // stretch whose place was lost) as well.
    static asio::awaitable<void> keysLanded();
    // Waits while a key or click of the user's may still be on its way to the field.
    static asio::awaitable<void> theirInputLanded();
    // The user's keys and clicks so far have shown in the field (an edit saw
    // them there): none is on its way.
    static void theirInputShown();
    // A revision: `count` deletes taking back `deleted`, then `typed`, whole
    // or nothing: when the deletes cannot act, the retyping is dropped too.
    static void reviseOut(std::int64_t count, const std::string& deleted, const std::string& typed);

    // ---- What each stretch put into the field ----
    // A stretch's keystrokes as the field showed them right after each one
    // landed: a capital, a composition or a smart quote the field made is
    // the stretch's own; what changes after that is not.
    struct Landed {
        std::optional<std::string> text = std::string();  // the field's own characters; none once lost
        std::optional<std::int64_t> start, end;            // UTF-16; the end is the caret the last keystroke left
        std::optional<platform::desktop::Element> element;  // the field they landed in
        // The field's units before its start and after its end as they stood
        // when it began: with its text, the field as the stretch expects it.
        std::u16string before, after;
    };
    // A new stretch for the keystrokes queued from now on; its number.
    static std::uint64_t markStretch();
    static std::uint64_t currentStretch();
    static std::optional<Landed> landed(std::uint64_t stretch);
    // Keys of the stretch are still on their way: landed() does not hold them yet.
    static bool keysOnTheirWay(std::uint64_t stretch);
    // The session left the current stretch for a new place: what is still
    // queued for it goes on at its end where its text stands, else at the caret.
    static void orphanQueued();
    // A stretch that begins right after a key of the user's: keys of theirs
    // pressed while its first keys go out wait at the tap, and go in where
    // they pressed them, right after their own character, before its text.
    static void beginsAfterTheirKey(std::uint64_t stretch);
    // A key of theirs seen now is one of those that went in there, already
    // followed (true once for each, for a short while).
    static bool replayedAtTheirPlace();
    // Drops the keystrokes still queued for a stretch.
    static void dropStretch(std::uint64_t stretch);
    // Typing stops when the user moved the caret or selected text since the
    // queue's last keystroke, and waits until the caret is placed for it:
    // by the session (caretPlaced), or by a new stretch at the user's caret.
    static bool waitingForCaret;
    static void caretPlaced();
    // The words still queued, as one text (for the log: words that wait or are never typed).
    static std::string waitingWords();
    // A session ends: words still waiting for their field or their place are named in the log.
    static void nameWaitingWords();
    // Keystrokes still wait to be typed (held for the caret or the field,
    // or set aside): typedOut() has returned without them.
    static bool stillToType();

    // A runner task exists / typing is paused / an animated edit holds the field.
    static bool typing;
    static bool paused;
    static bool held;
    static bool queueEmpty();

    // ---- Host page sink ----
    // Offered the insertion's edits while the host's page has the focus; answers
    // (on the main queue) whether the page took the edit. Empty until
    // "system_dictation_start" stores one.
    using PageSink = std::function<void(const nlohmann::json& payload, std::function<void(bool)> done)>;
    static PageSink pageSink;
    // The page has not refused this session / has taken a payload this session.
    static bool pageTakes;
    static bool pageLogged;
    static bool intoPage();
    static void newSession();
    static asio::awaitable<void> pageJump();
    // The current session id (upper-case UUID).
    static const std::string& session();

    // ---- Diff hunks (pure; any thread) ----
    struct Hunk {
        std::int64_t start = 0, end = 0;  // characters of the from-text
        std::string replacement;
        bool operator==(const Hunk&) const = default;
    };
    static std::vector<Hunk> hunks(const std::string& from, const std::string& to);
    static std::optional<std::vector<Hunk>> letterHunks(const std::string& from, const std::string& to);
    static std::vector<Hunk> wordHunks(const std::string& from, const std::string& to);
    // The text with U+2019, U+2018 by "'" and U+201C, U+201D by '"'.
    static std::string plainForm(const std::string& text);
    // The from-text's characters with the hunks applied, last hunk first.
    static std::string apply(const std::string& from, const std::vector<Hunk>& hunks);

    // ---- Reading the field back before a destructive edit ----
    enum class Readback { holds, differs, unreadable };
    // What must stand in the field for an edit to act on it: `text` at `at`
    // (UTF-16), the caret at `caret` with nothing selected, in `element`.
    struct Guard {
        std::int64_t at = 0;
        std::string text;
        std::int64_t caret = 0;
        std::optional<platform::desktop::Element> element;
    };
    // A stretch's whole text where it landed, the caret at its end; none when
    // that is not known.
    static std::optional<Guard> guardOf(std::uint64_t stretch);
    // Reads the field now: holds, differs, or unreadable (a field that does
    // not give its text or caret, or a secret one). Another element than the
    // guard's differs, readable or not.
    static Readback check(const Guard& guard);
    // The focused element of the frontmost application, with what it tells.
    struct FieldNow {
        std::optional<platform::desktop::Element> element;
        std::optional<std::u16string> value;
        std::optional<platform::desktop::Range> selection;
        bool secret = false;
    };
    static FieldNow fieldNow();
    struct OwnText {
        Readback state = Readback::unreadable;
        std::string shown;  // the field's own characters of the range, when it holds the text
    };
    // check(), with the field's own characters of the guarded range.
    static OwnText readBack(const Guard& guard);
    // readBack() once keys of ours still on their way have shown: it waits
    // while the field differs and a key was posted less than showLimit ago.
    static asio::awaitable<OwnText> readBackShown(Guard guard);
    static asio::awaitable<bool> holdsShown(Guard guard);
    // The guarded text stands where it was typed, in its field, while the
    // caret or a selection stands elsewhere (where the user put it): an edit
    // of it goes in beside their caret, where the field writes at a range.
    static bool standsBesideTheirCaret(const Guard& guard);
    // Whether the element says it writes at a range (unknown counts as no).
    static bool writesAtRanges(const platform::desktop::Element& element);
    // Whether the focused field holds exactly `text` just before the caret,
    // nothing selected, unit for unit (quotation marks of either style), and,
    // when `at` is given, beginning at that UTF-16 position. A field whose
    // text or caret cannot be read is unreadable; an empty `text` holds.
    static OwnText ownBeforeCaret(const std::string& text, std::optional<std::int64_t> at = std::nullopt);
    // Whether the field's UTF-16 `units` from `at` hold `text` unit for unit
    // (quotation marks of either style).
    static bool holdsAt(const std::u16string& units, std::int64_t at, const std::string& text);

    // ---- The user's keys while an edit of ours has the caret away ----
    // From holdTheirKeys() until the matching letTheirKeysGo(), the user's
    // key presses for `element` (Escape aside; any field when none is
    // given) and their clicks are held at the session tap, and so is every
    // key behind one held; then they go on in the order made, each key to
    // the field it was pressed in, a click and what follows it after them.
    // Holds nest.
    static void holdTheirKeys(const std::optional<platform::desktop::Element>& element);
    static void letTheirKeysGo();
    static std::size_t theirKeysHeld();
    // What the keys held type, when each is a plain key typing characters
    // into the field held for, pressed while it had the focus (no click, no
    // Delete, arrow or shortcut among them); none otherwise.
    static std::optional<std::u16string> theirHeldText();
    // Only this one hold stands, and what it holds are keys typing
    // characters or Backspace, pressed in the field held for.
    static bool onlyTypingHeld();
    // A click, or a key for another field, is held: the edit holding them
    // gives the caret back at once and lets them go.
    static bool theirInputInterrupts();
    static bool aClickIsHeld();
    // While the user's latest key press (click) is held: their latest press
    // (click) before the hold began (a held one is not on its way to the field).
    static std::optional<double> keyPressedBeforeHold();
    static std::optional<double> clickPressedBeforeHold();
    // A key pressed with Command is a shortcut that types nothing of its
    // own, but for paste, cut, undo and the deletes (by the keys' places:
    // V, X, Z, Delete and Forward Delete).
    static bool typesNothing(std::uint16_t keyCode, std::uint64_t flags);
    // Held keys let go into their field are watched until they show: where
    // another program moved the focus while they were on their way and they
    // landed in the field it focused, exactly, they are taken back out and
    // go to their own field. Meanwhile a key for another field waits.
    static bool theirKeysLetGoWatched();
    // When held keys of the user's last went on to the field (main clock).
    static double theirKeysReplayedAt;
    static void forgetHeldKeys();

    // ---- Animated edits at the caret ----
    // With a guard, every step first reads the field back (again after each
    // pause) and stops when it no longer holds the guarded text; selections
    // are made over the guarded range, never back from wherever the caret is.
    static asio::awaitable<void> animatedSwap(std::int64_t count, std::string text,
                                              std::optional<Guard> guard = std::nullopt);
    static asio::awaitable<void> animatedEdit(std::string from, std::string to, std::optional<Guard> guard = std::nullopt);
    static asio::awaitable<void> performSwap(std::int64_t count, std::string text,
                                             std::optional<Guard> guard = std::nullopt);
    // What stands in place of `from` afterwards; none when a change went astray.
    static asio::awaitable<std::optional<std::string>> performEdit(std::string from, std::string to,
                                                                   std::optional<Guard> guard = std::nullopt);
    // The hunks of `from`, which stands at `at` (UTF-16) in `element`, written
    // last first, each in one call of the field's that leaves the caret or
    // selection by the characters it stood beside (nothing the user does
    // meanwhile can land in between), its place highlighted first. None when
    // the field offers no such call (nothing written); else what stands in
    // place of `from`, none once the field no longer held what a change was
    // meant for (named in the log).
    static asio::awaitable<std::optional<std::optional<std::string>>> editInPlace(platform::desktop::Element element,
                                                                                  std::int64_t at, std::string from,
                                                                                  std::vector<Hunk> hunks);
    // Deletes the last `count` characters of the guarded text.
    static asio::awaitable<bool> deleteSpan(std::int64_t count, std::optional<Guard> guard = std::nullopt);
    static void moveCaret(std::int64_t by);

    // ---- Main-thread plumbing ----
    // A pause on the main clock; the coroutine resumes when it is due.
    static asio::awaitable<void> sleep(double seconds);
    // Starts a coroutine on the main queue, detached.
    static void spawn(std::function<asio::awaitable<void>()> work);
    // Sends a payload to the page sink: true when the page took it.
    static asio::awaitable<bool> toPage(nlohmann::json payload);
    // Forgets queue, flags, page state and pasteboard bookkeeping (tests).
    static void reset();

private:
    struct Keystroke {
        enum class Kind { character, edit, run, del } kind;
        std::string text;  // character; edit: from
        std::string to;    // edit
        Step step;         // run
        std::uint64_t id = 0;
        std::uint64_t stretch = 0;  // the stretch it belongs to; 0 for none
        std::uint64_t group = 0;    // a revision's deletes and retyping share one; 0 for none
    };
    static Keystroke make(Keystroke::Kind kind, std::string text, std::string to = {}, Step step = {});
    static std::deque<Keystroke> keystrokes;
    // A stretch's keystrokes set aside while its field has lost the focus and
    // a later stretch's go on elsewhere; back at the queue's front once the
    // field has the focus again.
    static std::deque<Keystroke> parked;
    static bool parkAside(std::uint64_t stretch);
    static void watchParked(std::uint64_t stretch);
    // The field's change in UTF-16 units once the keystroke has acted.
    static std::int64_t change(const Keystroke& k);
    static std::int64_t change(const std::vector<Keystroke>& ks);
    // A run of keystrokes offered to the page, counted as under way until it
    // answers; put back at the front when the page refuses.
    static asio::awaitable<bool> runToPage(std::vector<Keystroke> run, nlohmann::json payload);
    static std::int64_t typedUnits, inFlightUnits;
    // Follows what a keystroke did to the field (an edit: what it left in
    // place of its old text, none when unknown).
    static void land(const Keystroke& k, const std::optional<std::string>& editedTo);
    // A key the runner posted, on its way to the field until it shows there.
    static void posting(const Keystroke& k);
    // Takes the posted keys the field shows now into their stretches' records;
    // gives up on those posted more than showLimit ago.
    static void settle();
    // The same, with the field as just read.
    static void settle(const FieldNow& f);
    // The stretch's last keys on their way went to another field or
    // application: they go again, ahead of its other keys, at its place.
    // Whether they could (characters only, its last ones).
    static bool typeAgainAtOurPlace(std::uint64_t stretch, std::size_t n);
    // Of the stretch's first `n` keys on their way, those in [a, b) went to
    // another field while the later ones showed at its place, its caret now
    // at `caret` in `value`: the later ones are taken back, and those in the
    // gap go again ahead of them; `shown`: its text there now. Whether they could.
    static bool typeAgainInTheGap(std::uint64_t stretch, std::size_t a, std::size_t b, std::size_t n, const std::string& shown,
                                  std::int64_t caret, const std::u16string& value);
    // Whether keys of another stretch than this one are still on their way.
    static bool otherKeysOnTheirWay(std::uint64_t stretch);
    // Whether the first `count` keystrokes, all deletes, may act: the field
    // shows their stretch's text as it landed (or, where that is not known,
    // what they take just before the caret).
    static bool deletesMayAct(std::int64_t count);
    // Drops the first `count` keystrokes; the words their revision brings still go in.
    static void dropDeletes(std::int64_t count);
    static void keepRevisionWords(std::uint64_t stretch, std::uint64_t group, const std::string& kept);
    static std::string keptBeforeDeletes(std::uint64_t stretch, std::int64_t count);
    // Whether a keystroke may be typed where the caret is now.
    static bool caretStillOurs(const Keystroke& k);
    // Notes what a keystroke's keys alone put into its stretch (an edit:
    // whether it went as meant).
    static void keyedBy(const Keystroke& k, bool meant = true);
    // Typing held for the caret goes on at the caret after a while unless
    // the caret was placed for it meanwhile; `hold` names the wait.
    static void boundHold(std::uint64_t hold);
    // Puts the caret at `at` (UTF-16) in the focused field: through its
    // selection, else by arrow keys; whether it stands there afterwards.
    static asio::awaitable<bool> caretBackTo(std::int64_t at);
    // The user typed right after the text of the stretch the next keystroke
    // belongs to: the caret goes back to the stretch's end, their keys held
    // at the tap from then on, and back after their characters once the
    // stretch's queued keystrokes are in, their held keys let go then.
    // Whether typing goes on there.
    static asio::awaitable<bool> backToOurEnd(std::uint64_t stretch);
    // Once every key of the user's on its way has landed (a key of ours sent
    // behind them has shown): the field then, their caret after their
    // characters. None where that can't be told.
    static asio::awaitable<std::optional<FieldNow>> behindTheirKeys(std::uint64_t stretch);
    // The caret moved off the end of the stretch the next keystroke belongs
    // to: its queued deletes and characters go in at its end in one call of
    // the field's that leaves the caret where it is, where the field offers
    // one and the stretch's text stands. Whether they went in; none when
    // the field offers no such call.
    static std::optional<bool> writesAtOurEnd(std::uint64_t stretch);
    // Its keys given up on as not shown that stand right after its text all the same are its own.
    static void takeUpStandingKeys(std::uint64_t stretch, const FieldNow& f);
    // Sets the stretch's queued keystrokes aside until its field has the
    // focus and the caret stands at its end again, naming their words.
    static void parkUntilOurEnd(std::uint64_t stretch);
    // A key of the user's pressed before the stretch's first key landed
    // ahead of it, typing the same characters: the stretch's keys all stand
    // right before the caret, and it starts there. Whether it was so.
    static bool startsBehindTheirKey(std::uint64_t stretch);
    // The focus is in another field than the stretch's: typing waits for it
    // to come back (named in the log at once). Whether it waits.
    static bool waitsForField(std::uint64_t stretch);
    static asio::awaitable<void> endTrip();
    // The trip's stretch has typed what was queued for it, or the user's
    // input held meanwhile interrupts it: the caret goes back.
    static bool tripOver();
    static void holdAtTheirPlace(const Keystroke& k);
    static bool theirPlaceDone();
    static asio::awaitable<void> putTheirKeysAtTheirPlace();
    // The caret moved off the trip's stretch meanwhile (another program
    // took the focus or wrote before it, or our keys are slow to show): the
    // trip waits, goes on, or ends. Whether a trip holding their keys acted.
    static asio::awaitable<bool> tripGoesOnAway();
    // Typing waits for the caret: named in the log, bounded where the user's
    // input did not move it.
    static void holdForCaret();
    // The runner's turn where the caret is not where the next keystroke
    // goes: whether it goes on (else it stops until the caret is placed).
    static asio::awaitable<bool> caretMovedOff();
    // The keystrokes at the queue's front offered to the page: whether the
    // runner goes round again.
    static asio::awaitable<bool> offerToPage();
    // More than a few deletes at once, in one span of the field's.
    static asio::awaitable<void> deleteRun(std::int64_t deletes);
    // Typing waits until the focus is back in the stretch's own field.
    static void waitForField(std::uint64_t hold, std::uint64_t stretch);
    // performEdit() in a field that takes text only at its caret: the caret
    // goes to each change and back.
    static asio::awaitable<std::optional<std::string>> editByCaret(std::string from, std::string to,
                                                                   std::optional<Guard> guard);
    // An edit keystroke by keys, over its old text only.
    static asio::awaitable<void> runEdit(Keystroke edit);
    static void startRunner();
    static asio::awaitable<void> runner();
    static asio::awaitable<void> waitForRunner();
    static void resumeRunner();
    static void resetClipboard();
    static void forgetPosted();
    // The runner is awaiting an edit keystroke's performEdit.
    static bool runnerEditing;
    friend struct InsertTestAccess;
};

}  // namespace zov::computer
