// Animated edits at the caret: swaps and hunk-by-hunk edits of text already
// typed, with highlights and clicks. Counts are characters of the texts
// involved; what goes to accessibility is converted to UTF-16 units with the
// text at hand, so characters beyond the basic plane land right.
#include "computer/insert/dictation_insert.hpp"

#include "computer/core/dictation_log.hpp"
#include "computer/overlay/caret_locator.hpp"
#include "computer/overlay/effects.hpp"
#include "computer/overlay/feedback.hpp"
#include "platform/text/text.hpp"

#include <algorithm>

namespace zov::computer {

using namespace platform::desktop;

namespace {

constexpr std::uint16_t kDeleteKey = 51, kLeftKey = 123, kRightKey = 124;

std::int64_t units(std::string_view s) { return static_cast<std::int64_t>(text::toUtf16(s).size()); }
std::int64_t characters(std::string_view s) { return static_cast<std::int64_t>(text::graphemeCount(s)); }

std::string joined(const std::vector<std::string>& chars, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to && i < chars.size(); ++i) out += chars[i];
    return out;
}

// UTF-16 length of the last n characters before the caret, read from the
// field; n itself when the field does not tell.
std::int64_t unitsBeforeCaret(std::int64_t n) {
    if (n <= 0) return n;
    auto caret = CaretLocator::caretIndex();
    if (!caret) return n;
    auto before = CaretLocator::text(std::max<std::int64_t>(0, *caret - 16 * n));
    if (!before) return n;
    auto chars = text::graphemes(*before);
    if (static_cast<std::int64_t>(chars.size()) < n) return n;
    return units(joined(chars, chars.size() - static_cast<std::size_t>(n), chars.size()));
}

std::optional<Rect> lastUnits(std::int64_t u) { return CaretLocator::rangeRect(u, u); }

asio::awaitable<void> deleteUnits(std::int64_t n, std::int64_t u) {
    if (n < 1) co_return;
    if (auto r = lastUnits(u)) {
        DictationHighlight::show(*r, 0.18);
        co_await DictationInsert::sleep(0.09);
    }
    const bool selected = CaretLocator::selectBack(n, u);
    DictationFeedback::swoosh();
    if (selected) {
        DictationInsert::post(kDeleteKey, 0);
        ++DictationInsert::pendingEvents;
    } else {
        auto d = shared();
        for (std::int64_t i = 0; i < n; ++i) {
            if (d->createEventSource())
                for (bool down : {true, false})
                    d->postKeyEvent({kDeleteKey, down, 0, DictationInsert::tag, u""}, EventTap::annotatedSession);
            if ((i + 1) % 32 == 0) co_await DictationInsert::sleep(0.002);
        }
        DictationInsert::pendingEvents += n;
    }
    co_await DictationInsert::sleep(0.03);
}

// A swap of n characters (u UTF-16 units) before the caret for `t`.
asio::awaitable<void> swapUnits(std::int64_t n, std::int64_t u, const std::string& t) {
    const auto chars = text::graphemes(t);
    const auto c = static_cast<std::int64_t>(chars.size());
    if (n < 1 && t.empty()) co_return;
    if (n >= 1 && !t.empty()) {
        if (auto r = lastUnits(u)) {
            DictationHighlight::pulse(*r);
            co_await DictationInsert::sleep(0.14);
        }
        CaretLocator::selectBack(n, u);
        DictationInsert::type(t);
        DictationInsert::pendingEvents += n;
        DictationFeedback::key();
        co_await DictationInsert::sleep(0.03);
        if (auto r = lastUnits(units(t))) DictationHighlight::flash(*r);
        co_return;
    }
    if (n >= 1) {
        if (auto r = lastUnits(u)) {
            DictationHighlight::pulse(*r);
            co_await DictationInsert::sleep(0.16);
        }
        co_await deleteUnits(n, u);
        co_return;
    }
    const double d = c < 26 ? 0.018 : c < 76 ? static_cast<double>(450 / c) / 1000 : 0.006;
    for (auto& ch : chars) {
        DictationInsert::type(ch);
        if (ch == " ") DictationFeedback::space();
        else DictationFeedback::key();
        co_await DictationInsert::sleep(d);
    }
    co_await DictationInsert::sleep(0.02);
    if (auto r = lastUnits(units(t))) DictationHighlight::flash(*r);
}

}  // namespace

asio::awaitable<void> DictationInsert::waitForRunner() {
    while ((typing || !keystrokes.empty()) && !paused) co_await sleep(0.012);
}

void DictationInsert::resumeRunner() {
    held = false;
    if (typing || paused) return;
    typing = true;
    spawn(runner);
}

asio::awaitable<void> DictationInsert::animatedSwap(std::int64_t count, std::string text,
                                                    std::optional<std::string> removed) {
    if (!canInsert() || (count <= 0 && text.empty())) co_return;
    co_await waitForRunner();
    if (text.empty()) {
        nlohmann::json payload = {{"type", "delete"}, {"count", count}};
        if (co_await toPage(std::move(payload))) co_return;
    }
    held = true;
    try {
        co_await performSwap(count, text, removed);
    } catch (...) {
    }
    resumeRunner();
}

asio::awaitable<void> DictationInsert::animatedEdit(std::string from, std::string to) {
    if (!canInsert() || from == to) co_return;
    co_await waitForRunner();
    nlohmann::json payload = {{"type", "replace"}, {"old", from}, {"new", to}};
    if (co_await toPage(std::move(payload))) co_return;
    held = true;
    try {
        co_await performEdit(from, to);
    } catch (...) {
    }
    resumeRunner();
}

asio::awaitable<void> DictationInsert::performSwap(std::int64_t count, std::string text,
                                                   std::optional<std::string>, bool) {
    co_await swapUnits(count, unitsBeforeCaret(count), text);
}

asio::awaitable<void> DictationInsert::deleteSpan(std::int64_t count) {
    co_await deleteUnits(count, unitsBeforeCaret(count));
}

void DictationInsert::moveCaret(std::int64_t by) {
    if (by == 0) return;
    auto d = shared();
    if (!d->createEventSource()) return;
    const std::uint16_t key = by < 0 ? kLeftKey : kRightKey;
    for (std::int64_t i = 0; i < (by < 0 ? -by : by); ++i)
        for (bool down : {true, false})
            if (!d->postKeyEvent({key, down, 0, tag, u""}, EventTap::annotatedSession)) return;
}

asio::awaitable<std::optional<std::string>> DictationInsert::performEdit(std::string from, std::string to) {
    const auto o = text::graphemes(from);
    const auto oCount = static_cast<std::int64_t>(o.size());
    std::vector<Hunk> H;
    if (auto letters = letterHunks(from, to)) H = std::move(*letters);
    else H = wordHunks(from, to);
    if (!text::canonicallyEquivalent(plainForm(apply(from, H)), plainForm(to))) {
        // Tail swap: everything after the shared beginning.
        const auto w = text::graphemes(to);
        std::size_t L = 0;
        while (L < o.size() && L < w.size() && o[L] == w[L]) ++L;
        const std::string removed = joined(o, L, o.size());
        co_await swapUnits(oCount - static_cast<std::int64_t>(L), units(removed), joined(w, L, w.size()));
        co_return to;
    }
    const auto I = CaretLocator::caretIndex();
    const auto N = H.size();
    if (I) {
        const std::int64_t B = *I - units(from);
        if (B < 0) co_return from;
        // The last `done` hunks, the ones placed so far.
        auto placed = [&](std::size_t done) {
            return apply(from, std::vector<Hunk>(H.end() - static_cast<std::ptrdiff_t>(done), H.end()));
        };
        std::size_t done = 0;
        for (auto h = H.rbegin(); h != H.rend(); ++h) {
            const std::int64_t T = B + units(joined(o, 0, static_cast<std::size_t>(h->end)));
            if (!CaretLocator::setCaret(T)) {
                DictationLog::write("clean-up stopped: the field wouldn't take the caret (" + std::to_string(done) +
                                    " of " + std::to_string(N) + " changes made)");
                co_return placed(done);
            }
            const std::string R = joined(o, static_cast<std::size_t>(h->start), static_cast<std::size_t>(h->end));
            co_await swapUnits(h->end - h->start, units(R), h->replacement);
            // Other typing, never the runner this edit runs in.
            while (typing && !runnerEditing && !paused) co_await sleep(0.012);
            const std::int64_t E = T - units(R) + units(h->replacement);
            auto caret = CaretLocator::caretIndex();
            for (int polls = 0; (!caret || *caret != E) && polls < 40; ++polls) {
                co_await sleep(0.015);
                caret = CaretLocator::caretIndex();
            }
            if (!caret || *caret != E) {
                DictationLog::write("clean-up stopped: a change didn't land where expected (" +
                                    std::to_string(done + 1) + " of " + std::to_string(N) + ")");
                co_return std::nullopt;
            }
            ++done;
        }
        CaretLocator::setCaret(*I + units(to) - units(from));
        co_return to;
    }
    std::int64_t S = 0;
    for (auto h = H.rbegin(); h != H.rend(); ++h) {
        const std::int64_t K = oCount + S - h->end;
        moveCaret(-K);
        if (K > 0) co_await sleep(0.025);
        const std::string R = joined(o, static_cast<std::size_t>(h->start), static_cast<std::size_t>(h->end));
        co_await swapUnits(h->end - h->start, units(R), h->replacement);
        moveCaret(K);
        if (K > 0) co_await sleep(0.02);
        S += characters(h->replacement) - (h->end - h->start);
    }
    co_return to;
}

}  // namespace zov::computer
