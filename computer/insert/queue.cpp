// The keystroke queue and the one typing runner that works it off, step by
// step: a keystroke goes out once what is on its way allows (pace.cpp), at
// its stretch's place (stretches.cpp, refind.cpp), or goes on at the
// stretch's end (trip.cpp), or waits (waits.cpp).
#include "computer/insert/queue_parts.hpp"

#include "computer/core/dictation_log.hpp"
#include "computer/overlay/feedback.hpp"
#include "computer/overlay/main_clock.hpp"
#include "platform/dispatch/queues.hpp"
#include "platform/text/text.hpp"

#include <algorithm>

namespace zov::computer {

std::deque<DictationInsert::Keystroke> DictationInsert::keystrokes;
std::deque<DictationInsert::Keystroke> DictationInsert::parked;
bool DictationInsert::typing = false;
bool DictationInsert::paused = false;
bool DictationInsert::held = false;
bool DictationInsert::runnerEditing = false;
std::int64_t DictationInsert::typedUnits = 0;
std::int64_t DictationInsert::inFlightUnits = 0;

namespace inserting {

std::int64_t unitsOf(const std::string& s) { return static_cast<std::int64_t>(text::toUtf16(s).size()); }

std::string joinedChars(const std::vector<std::string>& chars, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < chars.size(); ++i) out += chars[i];
    return out;
}

std::string loosely(const std::string& s) { return text::foldCase(DictationInsert::plainForm(text::nfc(s))); }

bool intoThePage() { return DictationInsert::pageTakes && static_cast<bool>(DictationInsert::pageSink); }

}  // namespace inserting

using namespace inserting;

namespace {

std::uint64_t nextKeystrokeId = 1;
std::uint64_t nextGroup = 1;
constexpr std::uint16_t kQueueDeleteKey = 51;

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
    return {kind, std::move(text), std::move(to), std::move(step), nextKeystrokeId++, currentStretchId(), 0};
}

void DictationInsert::typeOut(const std::string& text) {
    if (text.empty() || !canInsert()) return;
    for (auto& g : text::graphemes(text)) keystrokes.push_back(make(Keystroke::Kind::character, g));
    startRunner();
}

void DictationInsert::typeFirst(const std::string& text) {
    if (text.empty() || !canInsert()) return;
    const std::uint64_t stretch = keystrokes.empty() ? currentStretchId() : keystrokes.front().stretch;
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

void DictationInsert::orphanQueued() {
    // What is queued for the stretch that ends goes on at its end while its
    // text stands there; the runner tells once it gets to it.
    waitingForCaret = false;
    startRunner();
}

void DictationInsert::dropStretch(std::uint64_t stretch) {
    std::erase_if(keystrokes, [stretch](const Keystroke& k) { return k.kind != Keystroke::Kind::run && k.stretch == stretch; });
}


bool DictationInsert::caretStillOurs(const Keystroke& k) {
    if (intoThePage()) return true;
    // One reading of the field serves both.
    const FieldNow f = fieldNow();
    settle(f);
    Record* r = recordOf(k.stretch);
    // Never into another field than the one its stretch types into, unless
    // the user went there since it began typing and its place is lost (the
    // rest goes on at their caret).
    if (r && r->landed.element && f.element != r->landed.element && (r->landed.text || userInputAt() < r->firstPostedAt))
        return false;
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
        if (f.selection->location != *r->landed.end && r->landed.start && r->keyed && onTheirWay().empty()) {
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


asio::awaitable<void> DictationInsert::typedOut() {
    auto keysOnTheirWay = [] {
        settle();
        return !onTheirWay().empty();
    };
    while (!paused && !waitingForCaret && (!keystrokes.empty() || typing || keysOnTheirWay())) co_await sleep(0.012);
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

// Offers the keystrokes at the queue's front to the page: whether the runner
// goes round again (they went, or nothing is left to key).
asio::awaitable<bool> DictationInsert::offerToPage() {
    using Kind = Keystroke::Kind;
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
        if (co_await runToPage(std::move(run), std::move(payload))) co_return true;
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
            co_return true;
        }
    } else {
        std::vector<Keystroke> run;
        while (!keystrokes.empty() && keystrokes.front().kind == Kind::del) {
            run.push_back(std::move(keystrokes.front()));
            keystrokes.pop_front();
        }
        nlohmann::json payload = {{"type", "delete"}, {"count", run.size()}};
        if (co_await runToPage(std::move(run), std::move(payload))) co_return true;
    }
    // Refused: the same keystrokes go by keys in this cycle.
    co_return keystrokes.empty() || keystrokes.front().kind == Kind::run;
}

// The caret was moved off the stretch's end or the focus left its field:
// the rest goes on at the stretch's end where that stands, or waits.
// Whether the runner goes on (else typing stops until the caret is placed
// or the field is back).
asio::awaitable<bool> DictationInsert::caretMovedOff() {
    using Kind = Keystroke::Kind;
    // The caret taken back for the stretch moved off it meanwhile:
    // the user's keys held since go on first.
    auto away = tripGoesOnAway();
    if (co_await std::move(away)) co_return true;
    if (parkAside(keystrokes.front().stretch)) co_return true;
    if (waitsForField(keystrokes.front().stretch)) co_return false;
    // Keys of ours still on their way land first; the field is judged once they have.
    settle();
    if (!onTheirWay().empty()) {
        co_await keysShown();
        co_return true;
    }
    // The user moved it (another program's move is judged by the
    // bound hold below, once that program is done).
    if (startsBehindTheirKey(keystrokes.front().stretch)) co_return true;
    // The user moved it: the caret stays theirs. The rest goes in at
    // the stretch's end without moving it, or waits.
    Record* moved = recordOf(keystrokes.front().stretch);
    if (moved && userInputAt() >= moved->firstPostedAt) {
        const std::uint64_t stretch = keystrokes.front().stretch;
        // A click into its words and keys there: it goes on from after their change.
        if (const FieldNow f = fieldNow(); !standingEnd(*moved, f) && afterTheirsInside(*moved, f))
            DictationLog::write("the user edited inside the dictated words: the rest of them goes on at their end");
        const auto wrote = writesAtOurEnd(stretch);
        if (wrote && *wrote) co_return true;
        // Where the field takes text only at its caret and the user
        // typed right after the stretch's text, the rest goes in
        // there by the caret, ahead of their characters.
        if (!wrote) {
            auto going = backToOurEnd(stretch);
            if (co_await std::move(going)) co_return true;
        }
        // Its later keystrokes (an utterance still growing) wait with the first.
        if (!wrote && (parked.empty() || parked.front().stretch == stretch)) {
            parkUntilOurEnd(stretch);
            co_return true;
        }
    }
    // A stretch the session has left behind (the user took the caret
    // elsewhere) whose text is gone: the rest of its words go in at
    // their caret, without its deletes and edits.
    if (const std::uint64_t left = keystrokes.front().stretch; left != 0 && left != currentStretchId()) {
        std::erase_if(keystrokes, [left](const Keystroke& k) {
            return k.stretch == left && (k.kind == Kind::edit || k.kind == Kind::del);
        });
        for (auto& k : keystrokes)
            if (k.stretch == left && k.kind != Kind::run) k.stretch = 0;
        co_return true;
    }
    holdForCaret();
    co_return false;
}

// More than a few deletes go in one span of the field's, over the stretch's
// text where it stands.
asio::awaitable<void> DictationInsert::deleteRun(std::int64_t deletes) {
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
                co_return;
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
                co_return;
            }
            if (taken) {
                typedUnits += change(span);
                for (const auto& k : span) keyedBy(k);
                r->landed.text = left.landed.text;
                r->landed.end = *taken;
                co_return;
            }
        }
    }
    if (!deleted) {
        if (group != 0) keepRevisionWords(span.front().stretch, group, kept);
        else lose(span.front().stretch);
        co_return;
    }
    typedUnits += change(span);
    for (const auto& k : span) land(k, std::nullopt);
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
        if (!held && !paused && tripOver()) {
            co_await endTrip();
            continue;
        }
        // The stretch begun right after the user's key has typed its first
        // keys: theirs held meanwhile go in right after their character.
        if (!held && !paused && theirPlaceDone()) {
            co_await putTheirKeysAtTheirPlace();
            continue;
        }
        if (keystrokes.empty() && !held && !paused) {
            // Typed once the field shows the keys.
            settle();
            if (!onTheirWay().empty()) {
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
        // Words of the stretch set aside until the caret is back after them
        // (or its field has the focus again): its later keystrokes go in
        // behind them, never ahead.
        if (!parked.empty() && parked.front().stretch == keystrokes.front().stretch) {
            parkUntilOurEnd(keystrokes.front().stretch);
            continue;
        }
        if (pageTakes && pageSink) {
            auto offered = offerToPage();
            if (co_await std::move(offered)) continue;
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
            if (!onTheirWay().empty()) {
                co_await keysShown();
                continue;
            }
            // Nor while a key of the user's may still be queued in the field:
            // landing behind it, a delete would take their character.
            if (theirKeyUnseen()) {
                co_await sleep(0.001);
                continue;
            }
        }
        // A character waits too while the field shows nothing of a key of
        // theirs long past the time keys take to land: it stalls, and ours
        // would land ahead of theirs, splitting the word.
        if (keystrokes.front().kind == Kind::character && theirKeyStuck()) {
            co_await sleep(0.001);
            continue;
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
            auto judged = caretMovedOff();
            if (co_await std::move(judged)) continue;
            typing = false;
            co_return;
        }
        // Keys of ours that went astray (the focus or the stretch's place
        // moved while they were on their way) are told apart from the next
        // ones only once they have landed.
        if (std::any_of(onTheirWay().begin(), onTheirWay().end(), [](const Posted& p) { return p.astray; })) {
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
            co_await deleteRun(deletes);
            continue;
        }
        // The next key goes out as the pace allows.
        settle();
        if (!nextKeyMayGo(keystrokes.front().stretch)) {
            co_await sleep(0.001);
            continue;
        }
        holdAtTheirPlace(keystrokes.front());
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
