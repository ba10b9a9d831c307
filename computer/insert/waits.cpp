// Typing held: for the caret the user or another program moved, for the
// focus to come back to the stretch's field, or a stretch's words set aside
// until the caret is back after them; each wait named in the log.
#include "computer/insert/queue_parts.hpp"

#include "computer/core/dictation_log.hpp"
#include "platform/text/text.hpp"

#include <algorithm>

namespace zov::computer {

bool DictationInsert::waitingForCaret = false;

namespace {
// Each hold of typing for the caret has a number: a later one ends the watch of an earlier.
std::uint64_t holdNumber = 0;

// How often the focus is looked for: while keys of ours are on their way,
// as often as the field is read for them, so that the field's first reading
// once the focus is back shows what landed before it went, not after.
double watchStep() { return inserting::onTheirWay().empty() ? 0.02 : 0.001; }
}  // namespace

using namespace inserting;

std::string DictationInsert::waitingWords() { return text::trim(readOnceTyped(keystrokes)); }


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
            co_await sleep(watchStep());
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


void DictationInsert::waitForField(std::uint64_t hold, std::uint64_t stretch) {
    spawn([hold, stretch]() -> asio::awaitable<void> {
        for (;;) {
            co_await sleep(watchStep());
            if (!waitingForCaret || holdNumber != hold) co_return;
            const Record* r = recordOf(stretch);
            if (!r || !r->landed.text || fieldNow().element == r->landed.element) break;
        }
        waitingForCaret = false;
        startRunner();
    });
}

bool DictationInsert::stillToType() {
    return !parked.empty() ||
           std::any_of(keystrokes.begin(), keystrokes.end(), [](const Keystroke& k) { return k.kind != Keystroke::Kind::run; });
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
            FieldNow f = fieldNow();
            const std::uint64_t stretch = keystrokes.empty() ? 0 : keystrokes.front().stretch;
            Record* r = recordOf(stretch);
            // Never into another field than the stretch's (another program
            // moved the focus): it waits for its field to have it again.
            if (r && r->landed.element && f.element != r->landed.element) {
                if (!told) DictationLog::write("typing waits: \"" + waitingWords() + "\": the field they go into lost the focus; they go on when it is back");
                told = true;
                continue;
            }
            // Never over a selection of the user's: it waits for that to go.
            if (f.selection && f.selection->length > 0) continue;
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


void DictationInsert::holdForCaret() {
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
}

}  // namespace zov::computer
