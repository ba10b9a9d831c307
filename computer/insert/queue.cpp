// The keystroke queue and the one typing runner that works it off.
#include "computer/insert/dictation_insert.hpp"

#include "computer/core/dictation_log.hpp"
#include "computer/overlay/caret_locator.hpp"
#include "computer/overlay/feedback.hpp"
#include "computer/overlay/main_clock.hpp"
#include "platform/dispatch/queues.hpp"
#include "platform/text/text.hpp"

// g++ 12 pairs the coroutine frames' recycling allocator with the wrong
// delete when a frame is large; the pairing is right.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zov::computer {

std::deque<DictationInsert::Keystroke> DictationInsert::keystrokes;
bool DictationInsert::typing = false;
bool DictationInsert::paused = false;
bool DictationInsert::held = false;
bool DictationInsert::runnerEditing = false;
std::int64_t DictationInsert::typedUnits = 0;
std::int64_t DictationInsert::inFlightUnits = 0;

namespace {

std::uint64_t nextKeystrokeId = 1;
// Keystrokes after this id belong to the current stretch; what they put into the field.
std::uint64_t stretchMark = 0;
std::optional<std::string> landed = std::string();
std::optional<std::int64_t> landedEnd;
constexpr std::uint16_t kQueueDeleteKey = 51;

// The pause after a key, by the keystrokes still queued.
double pauseAfter(std::size_t left) {
    if (left <= 18) return 0.022;
    if (left <= 80) return static_cast<double>(400 / left) / 1000;
    return 0.005;
}

// An edit or a delete of what the queue typed goes on only over that text:
// the field, when it can be read, must still show it just before the caret.
// `text` empty: not known, nothing to compare.
bool stillShown(const std::string& text) {
    if (text.empty()) return true;
    if (DictationInsert::ownBeforeCaret(text).state != DictationInsert::Readback::differs) return true;
    DictationLog::write("edit skipped: the field no longer shows the typed text before the caret");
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

void DictationInsert::typeOut(const std::string& text) {
    if (text.empty() || !canInsert()) return;
    for (auto& g : text::graphemes(text)) keystrokes.push_back({Keystroke::Kind::character, g, {}, {}, nextKeystrokeId++});
    startRunner();
}

void DictationInsert::deleteOut(std::int64_t count, const std::string& deleted) {
    if (count <= 0 || !canInsert()) return;
    // The first delete takes the last character.
    const auto taken = text::graphemes(deleted);
    for (std::int64_t i = 0; i < count; ++i) {
        const auto back = static_cast<std::size_t>(i) + 1;
        std::string character = back <= taken.size() ? taken[taken.size() - back] : std::string();
        keystrokes.push_back({Keystroke::Kind::del, std::move(character), {}, {}, nextKeystrokeId++});
    }
    startRunner();
}

void DictationInsert::editOut(const std::string& from, const std::string& to) {
    if (!canInsert() || from == to) return;
    keystrokes.push_back({Keystroke::Kind::edit, from, to, {}, nextKeystrokeId++});
    startRunner();
}

void DictationInsert::enqueue(Step step) {
    keystrokes.push_back({Keystroke::Kind::run, {}, {}, std::move(step), nextKeystrokeId++});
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

std::int64_t DictationInsert::unitsTyped() { return typedUnits; }

std::int64_t DictationInsert::unitsWaiting() {
    std::int64_t n = inFlightUnits;
    for (auto& k : keystrokes) n += change(k);
    return n;
}

bool DictationInsert::deletesStillShown(std::int64_t count) {
    std::string deleted;  // what the deletes take, in the field's order
    for (std::int64_t i = 0; i < count; ++i) {
        const auto& k = keystrokes[static_cast<std::size_t>(i)];
        if (k.text.empty()) return true;  // not known
        deleted = k.text + deleted;
    }
    return stillShown(deleted);
}

void DictationInsert::markStretch() {
    stretchMark = nextKeystrokeId - 1;
    landed = std::string();
    landedEnd.reset();
}

const std::optional<std::string>& DictationInsert::landedText() { return landed; }

std::optional<std::int64_t> DictationInsert::landedCaret() { return landed ? landedEnd : std::nullopt; }

void DictationInsert::land(const Keystroke& k, const std::optional<std::string>& editedTo) {
    if (k.id <= stretchMark || !landed || k.kind == Keystroke::Kind::run) return;
    // Where the stretch ends now, before the user can move the caret away.
    landedEnd = pageTakes && pageSink ? std::nullopt : CaretLocator::caretIndex();
    auto replaceEnd = [](const std::string& from, const std::string& to) {
        if (landed->ends_with(from)) *landed = landed->substr(0, landed->size() - from.size()) + to;
        else landed.reset();
    };
    switch (k.kind) {
        case Keystroke::Kind::run: return;
        case Keystroke::Kind::character: *landed += k.text; return;
        case Keystroke::Kind::del:
            if (!k.text.empty()) return replaceEnd(k.text, "");
            if (auto g = text::graphemes(*landed); !g.empty()) landed->resize(landed->size() - g.back().size());
            return;
        case Keystroke::Kind::edit:
            if (!editedTo) landed.reset();
            else replaceEnd(k.text, *editedTo);
            return;
    }
}

asio::awaitable<void> DictationInsert::typedOut() {
    while (!paused && (!keystrokes.empty() || typing)) co_await sleep(0.012);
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
    if (!stillShown(edit.text)) co_return;
    runnerEditing = true;
    inFlightUnits = change(edit);
    std::optional<std::string> edited;
    try {
        edited = co_await performEdit(edit.text, edit.to);
    } catch (...) {
    }
    inFlightUnits = 0;
    typedUnits += change(edit);
    land(edit, edited);
    runnerEditing = false;
}

asio::awaitable<void> DictationInsert::runner() {
    using Kind = Keystroke::Kind;
    for (;;) {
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
        if (keystrokes.front().kind == Kind::edit) {
            Keystroke edit = std::move(keystrokes.front());
            keystrokes.pop_front();
            co_await runEdit(std::move(edit));
            continue;
        }
        std::int64_t deletes = 0;
        for (auto& k : keystrokes) {
            if (k.kind != Kind::del) break;
            ++deletes;
        }
        if (deletes > 0 && !deletesStillShown(deletes)) {
            keystrokes.erase(keystrokes.begin(), keystrokes.begin() + deletes);
            continue;
        }
        if (deletes > 8) {
            std::vector<Keystroke> span(std::make_move_iterator(keystrokes.begin()),
                                        std::make_move_iterator(keystrokes.begin() + deletes));
            keystrokes.erase(keystrokes.begin(), keystrokes.begin() + deletes);
            inFlightUnits = change(span);
            co_await deleteSpan(deletes);
            inFlightUnits = 0;
            typedUnits += change(span);
            for (const auto& k : span) land(k, std::nullopt);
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
        land(k, std::nullopt);
        co_await sleep(pauseAfter(keystrokes.size()));
    }
}

}  // namespace zov::computer
