// Following the user's caret while dictation types: the user's own clicks and
// keys in other applications start a fresh stretch at their caret, or, in the
// middle of an utterance, let it finish where it was and then follow them.
// Also the "has the user moved on" test that delivery asks.
#include "computer/core/dictation_log.hpp"
#include "computer/core/main_thread.hpp"
#include "computer/dictation/stretch_text.hpp"
#include "computer/dictation/system_dictation.hpp"
#include "computer/insert/dictation_insert.hpp"
#include "computer/insert/voice_command.hpp"
#include "platform/desktop/input_monitor.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <cstdlib>

namespace zov::computer {

namespace desk = platform::desktop;
using namespace stretch_text;

namespace {

constexpr std::uint16_t kKeyA = 0;

// Keys that move the caret rather than type: Return, Tab, keypad Enter, Home,
// Page Up, End, Page Down and the four arrows.
bool movesTheCaret(std::uint16_t keyCode) {
    static constexpr std::uint16_t moves[] = {36, 48, 76, 115, 116, 119, 121, 123, 124, 125, 126};
    return std::find(std::begin(moves), std::end(moves), keyCode) != std::end(moves);
}

// Page Up and Page Down alone scroll the view and leave the caret where it
// is (with Shift or Option they move it or select).
bool onlyScrolls(std::uint16_t keyCode, std::uint64_t flags) {
    return (keyCode == 116 || keyCode == 121) && !(flags & (desk::kFlagShift | desk::kFlagOption));
}

// Return, Tab and keypad Enter: where the field takes them as text, they
// type a line break or a tab at the caret, as any typing key would.
bool breaksTheLine(std::uint16_t keyCode) { return keyCode == 36 || keyCode == 48 || keyCode == 76; }

// Right, Down, End and Page Down: with the caret at the field's end and
// nothing selected they leave it there, whatever modifier comes with them.
bool movesTowardTheEnd(std::uint16_t keyCode) {
    static constexpr std::uint16_t moves[] = {119, 121, 124, 125};
    return std::find(std::begin(moves), std::end(moves), keyCode) != std::end(moves);
}

// The caret stands at the end of our field's text, nothing selected: read
// only, so a key toward the end can be told to have changed nothing.
bool caretAtTheEndOf(const std::optional<desk::Element>& ours) {
    const auto field = VoiceCommand::Field::focused();
    return field && ours && VoiceCommand::sameField(field->element, *ours) && field->selection.length == 0 &&
           field->selection.location == static_cast<std::int64_t>(text::toUtf16(field->text).size());
}

}  // namespace

void SystemDictation::watchForTheirInput() {
    if (inputMonitor_) return;
    std::weak_ptr<SystemDictation> weak = weak_from_this();
    const std::uint64_t mask = (std::uint64_t{1} << desk::kEventLeftMouseDown) | (std::uint64_t{1} << desk::kEventKeyDown);
    inputMonitor_ = desk::addGlobalInputMonitor(mask, [weak](const desk::MonitoredEvent& event) {
        if (event.type == desk::kEventKeyDown && event.userData == DictationInsert::tag) return;  // our own keys
        const bool key = event.type == desk::kEventKeyDown;
        // A dead key types nothing until the next key, and a page key only
        // scrolls: neither changes the field.
        if (key && (event.composes || onlyScrolls(event.keyCode, event.flags))) return;
        // A shortcut that neither types nor moves the caret (Command-C, say)
        // leaves the stretch as it is; Command-A selects, as typing would.
        if (key && DictationInsert::typesNothing(event.keyCode, event.flags) && !movesTheCaret(event.keyCode) &&
            event.keyCode != kKeyA)
            return;
        const bool move = !key || movesTheCaret(event.keyCode);
        const bool selectsAll = key && event.keyCode == kKeyA && (event.flags & desk::kFlagCommand);
        const bool towardTheEnd = key && movesTowardTheEnd(event.keyCode);
        const bool breaks = key && breaksTheLine(event.keyCode) && !(event.flags & (desk::kFlagCommand | desk::kFlagControl));
        onMainThread([weak, move, key, selectsAll, towardTheEnd, breaks] {
            if (auto self = weak.lock()) self->theyTookOver(move, !key, selectsAll, towardTheEnd, breaks);
        });
    });
}

void SystemDictation::stopWatchingInput() { inputMonitor_.reset(); }

void SystemDictation::theyTookOver(bool move, bool click, bool selectsAll, bool towardTheEnd, bool breaksTheLine) {
    if (!listening_ || commanding_) return;
    lastMoveClick_ = click;
    lastMoveBreaks_ = breaksTheLine;
    // Keys of theirs held and put back where they pressed them: the stretch
    // they came before goes on as it was.
    if (!move && DictationInsert::replayedAtTheirPlace()) return;
    const bool busy = hasWords(live_) || hasWords(unfrozen(current_).value_or(""));
    // After a final, Return or Tab is the user's text at the caret, as a
    // typing key is: the final's rest goes on at its words' end, the next
    // words after the user's key. Mid-sentence it is judged once it has
    // landed: it may have typed at the end of the words, or moved on.
    if (breaksTheLine && !busy && !click) move = false;
    // Mid-sentence, Command-A only selects: the utterance waits for the
    // selection to go, and is judged again once the caret is placed.
    // After a final whose keys still go in, an arrow or the like is judged
    // as mid-sentence too: it may come back to the end of the words.
    // A key toward the end with the caret already there, the caret never
    // taken off by keys and nothing being judged, changed nothing: nothing
    // to wait for.
    const bool changedNothing =
        towardTheEnd && !judgingClick_ && !offByKeysAt_ && !jump_ && caretAtTheEndOf(ourField_);
    // So is one while keys have taken the caret off our words' end and our
    // words went on after it: it may come back to that end.
    const bool stillGoingIn = (move || selectsAll) && !click && !busy && !changedNothing &&
                              (!DictationInsert::queueEmpty() || offByKeysAt_);
    const bool midSentence = ((move || selectsAll) && busy) || stillGoingIn;
    if (DictationInsert::intoPage()) {
        jump_ = Jump{true, 0, 0, 0};
        if (midSentence) {
            DictationLog::write("they moved the caret mid-sentence; finishing it in the note, then following");
            return;  // the commit of this utterance schedules the jump
        }
        scheduleJump();
        return;
    }
    // A key that types while the utterance finishes where it was: it
    // lands at the user's caret, and the next words follow them once the
    // utterance is in. (Command-A is judged again: it selects.)
    if (!move && !selectsAll && busy && (judgingClick_ || (jump_ && !jump_->page))) return;
    if (midSentence) {
        DictationInsert::pause();
        judgingClick_ = true;
        const std::uint64_t number = ++judgeNumber_;
        std::weak_ptr<SystemDictation> weak = weak_from_this();
        DictationInsert::spawn([weak, number]() -> asio::awaitable<void> {
            auto self = weak.lock();
            if (!self) co_return;
            co_await self->finishHereThenJump(number);
        });
        return;
    }
    // A move still being judged gives way to the fresh stretch.
    if (judgingClick_) {
        ++judgeNumber_;
        judgingClick_ = false;
        DictationInsert::resume();
    }
    jump_.reset();
    offByKeysAt_.reset();
    startFreshStretch(std::nullopt);
    if (!move) DictationInsert::beginsAfterTheirKey(stretchNumber_);
}

asio::awaitable<void> SystemDictation::finishHereThenJump(std::uint64_t number) {
    struct Judged {
        SystemDictation& self;
        std::uint64_t number;
        ~Judged() {
            if (self.judgeNumber_ == number) self.judgingClick_ = false;
        }
    } judged{*this, number};
    co_await DictationInsert::sleep(0.07);
    // After a final, our keys on their way are taken as they show: one that
    // only seems slow would stretch the time their key is given to land.
    if (!hasWords(live_) && !hasWords(unfrozen(current_).value_or(""))) co_await DictationInsert::keysShown();
    // Judged once their click has landed (it may have taken the focus
    // elsewhere) and our keys on their way have shown: a key of ours landing
    // after the caret is placed would land there.
    co_await DictationInsert::theirInputLanded();
    co_await DictationInsert::keysLanded();
    // A later move of theirs is judged in its place, once it has landed: read
    // now, the field would not show it yet.
    if (judgeNumber_ != number) co_return;
    if (!listening_ || commanding_) {
        DictationInsert::resume();
        co_return;
    }
    auto field = VoiceCommand::Field::focused();
    // A selection made with keys in the stretch's field is judged below.
    const bool ours = field && ourField_ && VoiceCommand::sameField(field->element, *ourField_);
    const bool selectedByKeys = ours && field->selection.length > 0 && !lastMoveClick_;
    if (!ours || (field->selection.length > 0 && !selectedByKeys)) {
        offByKeysAt_.reset();
        DictationLog::write("they moved into another field mid-sentence; carrying on there");
        jump_.reset();
        startFreshStretch(std::nullopt);
        DictationInsert::resume();
        co_return;
    }
    const std::int64_t caret = field->selection.location;
    const std::u16string units = text::toUtf16(field->text);
    // The caret was followed off an earlier stretch's end by keys: nothing
    // typed at it since, keys brought it back where that end stood, and that
    // stretch's words went on after it. The user is back at the end of those
    // words; the next ones go on after them.
    if (offByKeysAt_ && offStretch_ != stretchNumber_) {
        const auto ended = DictationInsert::landed(offStretch_);
        const bool nothingHere = !hasWords(live_) && !hasWords(unfrozen(current_).value_or("")) && DictationInsert::queueEmpty();
        const bool back = nothingHere && !selectedByKeys && caret == *offByKeysAt_ && ended && ended->text && ended->start &&
                          ended->end && *ended->end > caret && DictationInsert::holdsAt(units, *ended->start, *ended->text);
        offByKeysAt_.reset();
        if (back && field->select(desk::Range{*ended->end, 0})) {
            DictationLog::write("the caret is back at the end of the dictated words; they go on there");
            startFreshStretch(*ended->end);
            DictationInsert::resume();
            co_return;
        }
        if (nothingHere && !selectedByKeys) {
            startFreshStretch(std::nullopt);
            DictationInsert::resume();
            co_return;
        }
    }
    if (!startIndex_) ++reanchor_;  // a caret answer still to come would read their click
    // What of this stretch is on screen now: what its keystrokes put there
    // as they landed (a revision still queued is not there yet).
    const auto landed = DictationInsert::landed(stretchNumber_);
    std::optional<std::string> shown = landed ? landed->text : std::nullopt;
    if (!shown) {
        const std::int64_t queued = std::max<std::int64_t>(DictationInsert::queuedCharacters(), 0);
        auto typed = text::graphemes(live_);
        typed.resize(typed.size() - std::min<std::size_t>(static_cast<std::size_t>(queued), typed.size()));
        shown = std::string();
        for (const auto& g : typed) *shown += g;
    }
    const std::u16string own = text::toUtf16(*shown);
    const std::u16string needle = text::toUtf16(trimSpacesAndTabs(*shown));
    // No caret answer yet: where its first keystroke landed tells where it
    // starts, if its text still stands there.
    if (!startIndex_ && landed && landed->text && landed->start && DictationInsert::holdsAt(units, *landed->start, *shown)) startIndex_ = landed->start;
    // Where the stretch's text should end now, in the field's units: only what reached it.
    const std::int64_t expected = startIndex_ ? *startIndex_ + reachedUnits() : caret;
    std::int64_t best = expected;
    bool fresh = false;
    if (startIndex_ && expected == *startIndex_ + static_cast<std::int64_t>(own.size()) && DictationInsert::holdsAt(units, *startIndex_, *shown)) {
        // The stretch reads back exactly where it should end: no search.
    } else if (!needle.empty() && !units.empty()) {
        auto at = units.find(needle);
        if (at == std::u16string::npos) {
            fresh = !startIndex_;
        } else {
            best = static_cast<std::int64_t>(at + needle.size());
            std::size_t found = 1, first = at;
            // The occurrence ending nearest to where the stretch should end; the first on a tie.
            while (at + 1 < units.size()) {
                at = units.find(needle, at + 1);
                if (at == std::u16string::npos) break;
                ++found;
                const auto end = static_cast<std::int64_t>(at + needle.size());
                if (std::llabs(end - expected) < std::llabs(best - expected)) best = end;
            }
            if (!startIndex_) {
                // Nothing says which copy is ours but a single one; that one
                // also tells where the stretch starts.
                fresh = found != 1;
                const auto start = static_cast<std::int64_t>(first) - static_cast<std::int64_t>(own.find(needle));
                if (!fresh && DictationInsert::holdsAt(units, start, *shown)) startIndex_ = start;
            }
        }
    } else {
        fresh = !startIndex_;
    }
    // Keys alone took the caret off the stretch's end and brought it back
    // where that end stood, while its words went on after it (a field that
    // writes at a range): the user came back to the end of the words, and
    // the caret goes on after them as typing at the caret would have put it.
    if (!fresh && !selectedByKeys && offByKeysAt_ && caret == *offByKeysAt_ && best > caret &&
        best <= static_cast<std::int64_t>(units.size()) && field->select(desk::Range{best, 0})) {
        dropJump();
        offByKeysAt_.reset();
        DictationLog::write("the caret is back at the end of the dictated words; they go on there");
        DictationInsert::resume();
        co_return;
    }
    // Where keys alone take the caret off the stretch's end: that end, as it stood.
    if (!fresh && !lastMoveClick_ && !offByKeysAt_ && best != caret) {
        offByKeysAt_ = best;
        offStretch_ = stretchNumber_;
    }
    if (lastMoveClick_) offByKeysAt_.reset();
    // A selection made with keys: nothing types over it, and the next move
    // of the caret is judged as it comes.
    if (selectedByKeys) {
        DictationInsert::resume();
        co_return;
    }
    // Return or Tab typed its character right at the end of the words, in a
    // field that takes text only at its caret: it is the user's text there,
    // as any typing key's, and the rest goes on after it at the caret.
    if (!fresh && lastMoveBreaks_ && !lastMoveClick_ && best >= 0 && caret > best &&
        caret <= static_cast<std::int64_t>(units.size()) && !DictationInsert::writesAtRanges(field->element) &&
        std::all_of(units.begin() + best, units.begin() + caret, [](char16_t c) { return c == u'\n' || c == u'\r' || c == u'\t'; })) {
        offByKeysAt_.reset();
        jump_.reset();
        // Words of the utterance queued behind their key and not typed yet
        // (our keys were held while it was judged) go after it, with the
        // next ones, in the fresh stretch.
        const auto ended = DictationInsert::landed(stretchNumber_);
        if (hasWords(live_) && ended && ended->text && live_.size() > ended->text->size() && live_.starts_with(*ended->text) &&
            live_[ended->text->size()] == ' ') {
            DictationInsert::dropStretch(stretchNumber_);
            live_ = *ended->text;
        }
        startFreshStretch(caret);
        // What stands before the caret is read already: it decides the
        // separator and case of the words that come before a later reading.
        const auto from = static_cast<std::size_t>(std::max<std::int64_t>(caret - 2, 0));
        textBeforeCaret_ = text::fromUtf16(units.substr(from, static_cast<std::size_t>(caret) - from));
        DictationInsert::resume();
        co_return;
    }
    // The caret stays where the user put it: a key of theirs may come at any
    // moment. The rest of the utterance goes in at the end of its words
    // without moving it, where the field can, else waits (named); the next
    // words follow the user once it is in.
    if (!fresh && best != caret && best >= 0 && best <= static_cast<std::int64_t>(units.size())) {
        jump_ = Jump{false, caret, best, reachedUnits()};
        DictationLog::write("they moved the caret mid-sentence; finishing it here, then following");
        // The utterance is in already: the jump comes behind its keys.
        if (!hasWords(live_) && !hasWords(unfrozen(current_).value_or(""))) scheduleJump();
        DictationInsert::resume();
        co_return;
    }
    // The caret is back at the end of the stretch's words (an arrow away and
    // back): the utterance goes on as the same stretch, its words revised
    // where they stand.
    if (!fresh && startIndex_ && best == caret) {
        dropJump();
        offByKeysAt_.reset();
        DictationInsert::resume();
        co_return;
    }
    jump_.reset();
    offByKeysAt_.reset();
    startFreshStretch(std::nullopt);
    DictationInsert::resume();
}

void SystemDictation::dropJump() {
    jump_.reset();
    // One already behind the utterance's keys is called off.
    if (jumping_) ++jumpNumber_;
    jumping_ = false;
}

void SystemDictation::scheduleJump() {
    if (!jump_ || jumping_) return;
    jumping_ = true;
    const Jump jump = *jump_;
    const std::uint64_t number = ++jumpNumber_;
    std::weak_ptr<SystemDictation> weak = weak_from_this();
    // Behind the commit's keystrokes: it runs once the finished utterance is
    // in place, unless a cancel called it off meanwhile.
    DictationInsert::enqueue([weak, jump, number]() -> asio::awaitable<void> {
        // Keys of ours still on their way would land at the caret it places.
        if (!jump.page) co_await DictationInsert::keysLanded();
        auto self = weak.lock();
        if (!self || self->jumpNumber_ != number) co_return;
        co_await self->runJump(jump);
    });
}

asio::awaitable<void> SystemDictation::runJump(Jump jump) {
    std::optional<std::int64_t> position;
    if (jump.page) {
        co_await DictationInsert::pageJump();
    } else {
        // The caret never left the user: the next words start where it
        // stands once their typing since has landed.
        co_await DictationInsert::theirInputLanded();
        if (auto field = VoiceCommand::Field::focused(); field && field->selection.length == 0) position = field->selection.location;
    }
    jump_.reset();
    jumping_ = false;
    // Where keys took the caret off the stretch that ends still counts:
    // they may bring it back there before anything is typed here.
    DictationLog::write("followed them to where they put the caret");
    startFreshStretch(position);
    if (!listening_ && !finishing_) co_return;
    // What arrived meanwhile goes to the new place, in order.
    const std::string remembered = current_;
    auto held = std::move(heldPhrases_);
    heldPhrases_.clear();
    for (const auto& phrase : held) {
        current_ = phrase;
        stream(current_);
        commitCurrent();
    }
    current_ = remembered;
    if (!current_.empty()) stream(current_);
}

std::optional<std::string> SystemDictation::userMovedOn(double since, const std::optional<desk::RunningApp>& target) {
    auto d = desk::shared();
    if (target) {
        auto front = d->frontmostApplication();
        if (!front || front->pid != target->pid) {
            if (front && front->pid == d->selfPid()) d->activate(target->pid);
            else return "switched app";
        }
    }
    const double elapsed = MainClock::shared()->now() - since;
    if (elapsed > d->secondsSinceLastEvent(desk::kEventKeyDown)) return "key pressed";
    const double click = std::min(d->secondsSinceLastEvent(desk::kEventLeftMouseDown),
                                  d->secondsSinceLastEvent(desk::kEventRightMouseDown));
    if (elapsed > click) return "clicked";
    return std::nullopt;
}

}  // namespace zov::computer
