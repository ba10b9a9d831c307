// Animated edits at the caret: swaps and hunk-by-hunk edits of text already
// typed, with highlights and clicks. Counts are characters of the texts
// involved; what goes to accessibility is converted to UTF-16 units with the
// text at hand, so characters beyond the basic plane land right.
#include "computer/insert/dictation_insert.hpp"
#include "computer/insert/queue_parts.hpp"

#include "computer/core/dictation_log.hpp"
#include "computer/core/main_clock.hpp"
#include "computer/overlay/caret_locator.hpp"
#include "computer/overlay/effects.hpp"
#include "computer/overlay/feedback.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <functional>

namespace zov::computer {

using namespace platform::desktop;

namespace {

constexpr std::uint16_t kDeleteKey = 51, kLeftKey = 123, kRightKey = 124;
// Seconds for a change by the caret to show: a field answers within the
// first; past it it has stopped answering, and the edit ends once the change
// has shown, or after the second (a key of ours may then still land).
constexpr double kAnswerWait = 0.6, kStallWait = DictationInsert::stallLimit;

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

// Edits by the caret under way whose user typed along: their keys went on
// between its changes.
int typedAlong = 0;

// A highlight's pause; none while keys of the user's wait for the edit to
// give the caret back (it ends as one is held), nor once they typed during
// the edit (the pause would hold their next key).
asio::awaitable<void> highlightPause(double seconds) {
    const double until = MainClock::shared()->now() + seconds;
    while (typedAlong == 0 && DictationInsert::theirKeysHeld() == 0 && MainClock::shared()->now() < until)
        co_await DictationInsert::sleep(std::min(0.005, until - MainClock::shared()->now()));
}

using Guard = DictationInsert::Guard;

// Whether the edit may act now: no guard, or the field holds what it guards
// once the keys of ours still on their way have shown and the user's input
// on its way has landed.
asio::awaitable<bool> stillHolds(std::optional<Guard> guard) {
    // The selection made next is set at once, while a key or click of the
    // user's may still be on its way to land on it: read once it has.
    co_await DictationInsert::theirInputLanded();
    if (!guard) co_return true;
    auto holding = DictationInsert::holdsShown(*guard);
    if (co_await std::move(holding)) co_return true;
    DictationLog::write("edit stopped: the field changed under it");
    co_return false;
}

// The caret stood elsewhere than at the guard's own as the edit was asked
// for: the user had put it there, and a click or key of theirs during the
// edit is not what moved it.
bool awayAsAsked(const std::optional<Guard>& g) {
    if (!g) return false;
    const auto f = DictationInsert::fieldNow();
    return f.element && g->element && *f.element == *g->element && f.selection &&
           (f.selection->length != 0 || f.selection->location != g->caret);
}

// The guard once the `u` units before its caret were deleted.
Guard deletedAt(Guard g, std::int64_t u) {
    auto field = text::toUtf16(g.text);
    const auto to = std::clamp<std::int64_t>(g.caret - g.at, 0, static_cast<std::int64_t>(field.size()));
    const auto from = std::max<std::int64_t>(to - u, 0);
    field.erase(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    g.text = text::fromUtf16(field);
    g.caret -= to - from;
    return g;
}

// The guard once `typed` went in at its caret.
Guard typedAt(Guard g, const std::string& typed) {
    auto field = text::toUtf16(g.text);
    const auto at = static_cast<std::size_t>(std::clamp<std::int64_t>(g.caret - g.at, 0, static_cast<std::int64_t>(field.size())));
    field.insert(at, text::toUtf16(typed));
    g.text = text::fromUtf16(field);
    g.caret += units(typed);
    return g;
}

// Selects the `n` characters (`u` units) before the caret: the guarded range
// when there is a guard, else back from the caret.
bool selectLast(std::int64_t n, std::int64_t u, const std::optional<Guard>& guard) {
    if (guard) return CaretLocator::selectRange({guard->caret - u, u}, n);
    return CaretLocator::selectBack(n, u);
}

asio::awaitable<bool> deleteUnits(std::int64_t n, std::int64_t u, std::optional<Guard> guard) {
    if (n < 1) co_return true;
    if (auto r = lastUnits(u)) {
        DictationHighlight::show(*r, 0.18);
        co_await highlightPause(0.09);
    }
    // Read back in the same step as the keys that select and delete.
    auto holding = stillHolds(guard);
    if (!co_await std::move(holding)) co_return false;
    const bool selected = selectLast(n, u, guard);
    // Deletes at the caret would take whatever stands before it.
    if (!selected && guard) {
        DictationLog::write("edit stopped: the field wouldn't select what the change deletes");
        co_return false;
    }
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
            DictationInsert::notePosted();
            if ((i + 1) % 32 == 0) co_await DictationInsert::sleep(0.002);
        }
        DictationInsert::pendingEvents += n;
    }
    co_await DictationInsert::sleep(0.03);
    // Done once the field shows the text gone.
    if (guard) {
        auto gone = DictationInsert::holdsShown(deletedAt(*guard, u));
        const bool shown = co_await std::move(gone);
        co_return shown;
    }
    co_return true;
}

// A swap of n characters (u UTF-16 units) before the caret for `t`; false
// when the guarded text changed before it could act. `again` finds the
// guarded text again where another program's change before it moved it
// along (none where it did not move).
asio::awaitable<bool> swapUnits(std::int64_t n, std::int64_t u, const std::string& t, std::optional<Guard> guard,
                                std::function<std::optional<Guard>(const Guard&)> again = {}) {
    const auto chars = text::graphemes(t);
    const auto c = static_cast<std::int64_t>(chars.size());
    if (n < 1 && t.empty()) co_return true;
    if (n >= 1 && !t.empty()) {
        if (auto r = lastUnits(u)) {
            DictationHighlight::pulse(*r);
            co_await highlightPause(0.14);
        }
        if (guard && again) {
            co_await DictationInsert::theirInputLanded();
            co_await DictationInsert::keysShown();
            if (auto moved = again(*guard)) guard = moved;
        }
        auto holding = stillHolds(guard);
        if (!co_await std::move(holding)) co_return false;
        // Typed only over what it replaces: without the selection it would go in beside it.
        if (!selectLast(n, u, guard) && guard) {
            DictationLog::write("edit stopped: the field wouldn't select what the change replaces");
            co_return false;
        }
        DictationInsert::type(t);
        DictationInsert::pendingEvents += n;
        DictationFeedback::key();
        co_await highlightPause(0.03);
        if (auto r = lastUnits(units(t))) DictationHighlight::flash(*r);
        co_return true;
    }
    if (n >= 1) {
        if (auto r = lastUnits(u)) {
            DictationHighlight::pulse(*r);
            co_await highlightPause(0.16);
        }
        co_return co_await deleteUnits(n, u, guard);
    }
    const double d = c < 26 ? 0.018 : c < 76 ? static_cast<double>(450 / c) / 1000 : 0.006;
    for (auto& ch : chars) {
        auto holding = stillHolds(guard);
        if (!co_await std::move(holding)) co_return false;
        DictationInsert::type(ch);
        if (guard) guard = typedAt(*guard, ch);
        if (ch == " ") DictationFeedback::space();
        else DictationFeedback::key();
        co_await highlightPause(d);
    }
    co_await highlightPause(0.02);
    if (auto r = lastUnits(units(t))) DictationHighlight::flash(*r);
    co_return true;
}

// The edit's guard moved to the text `text` at `at`, the caret at `caret`.
std::optional<Guard> over(const std::optional<Guard>& guard, std::int64_t at, std::string text, std::int64_t caret) {
    if (!guard) return std::nullopt;
    return Guard{at, std::move(text), caret, guard->element};
}

// The text with its last `done` hunks placed.
std::string placedLast(const std::string& from, const std::vector<DictationInsert::Hunk>& hunks, std::size_t done) {
    return DictationInsert::apply(from, std::vector<DictationInsert::Hunk>(hunks.end() - static_cast<std::ptrdiff_t>(done), hunks.end()));
}

// The changes from one text to another: letter by letter, else word by word.
std::vector<DictationInsert::Hunk> changesOf(const std::string& from, const std::string& to) {
    if (auto letters = DictationInsert::letterHunks(from, to)) return std::move(*letters);
    return DictationInsert::wordHunks(from, to);
}

// Everything after the beginning two texts share, as one change.
DictationInsert::Hunk afterSharedStart(const std::vector<std::string>& o, const std::string& to) {
    const auto w = text::graphemes(to);
    std::size_t L = 0;
    while (L < o.size() && L < w.size() && o[L] == w[L]) ++L;
    return {static_cast<std::int64_t>(L), static_cast<std::int64_t>(o.size()), joined(w, L, w.size())};
}

// The last n characters of a text, in UTF-16 units.
std::int64_t lastCharacterUnits(const std::string& text, std::int64_t n) {
    const auto chars = text::graphemes(text);
    const auto k = static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(chars.size())));
    return units(joined(chars, chars.size() - k, chars.size()));
}

// The focused field, when it is `element` and holds `text` at `at` (UTF-16).
bool standsAt(const Element& element, std::int64_t at, const std::string& text) {
    const auto f = DictationInsert::fieldNow();
    return f.element && *f.element == element && f.value && DictationInsert::holdsAt(*f.value, at, text);
}

// What follows the edit's text in the field as the edit begins, where the
// field holds the text at `at`: none where it doesn't.
std::optional<std::u16string> followingAt(const Element& element, std::int64_t at, const std::string& text) {
    const auto f = DictationInsert::fieldNow();
    if (!f.element || *f.element != element || !f.value || !DictationInsert::holdsAt(*f.value, at, text)) return std::nullopt;
    return f.value->substr(static_cast<std::size_t>(at + units(text)));
}

// The edit's text moved along whole by another program's change before it:
// the field ends with what followed it as the edit began, the text right
// before that, or (`theirsBetween`: the user's keys at its end land
// unheld) found once before that. Where it stands now.
std::optional<std::int64_t> movedAlong(const Element& element, const std::string& text, const std::optional<std::u16string>& following,
                                       bool theirsBetween = false) {
    const auto f = DictationInsert::fieldNow();
    if (!following || !f.element || *f.element != element || !f.value || !f.value->ends_with(*following)) return std::nullopt;
    const std::int64_t end = static_cast<std::int64_t>(f.value->size() - following->size()), at = end - units(text);
    if (at >= 0 && DictationInsert::holdsAt(*f.value, at, text)) return at;
    if (!theirsBetween) return std::nullopt;
    const std::u16string head = f.value->substr(0, static_cast<std::size_t>(end)), own = text::toUtf16(text);
    const auto first = head.find(own);
    if (own.empty() || first == std::u16string::npos || head.find(own, first + 1) != std::u16string::npos) return std::nullopt;
    return static_cast<std::int64_t>(first);
}

const std::string kMovedAlong = "the dictated words moved along by a change before them; the edit goes on where they stand";

// The changes of `hunks` an edit stopped before making (it makes them last
// first): what the log names as not done.
std::string notMade(const std::string& from, const std::vector<DictationInsert::Hunk>& hunks, std::size_t done) {
    const auto o = text::graphemes(from);
    std::string out;
    for (std::size_t i = 0; i + done < hunks.size(); ++i) {
        const auto& h = hunks[i];
        if (!out.empty()) out += ", ";
        out += "\"" + joined(o, static_cast<std::size_t>(h.start), static_cast<std::size_t>(h.end)) + "\" to \"" +
               h.replacement + "\"";
    }
    return out;
}

// The field's text and selection, read from the field itself: another
// program may have moved the focus.
struct Seen {
    std::u16string value;
    std::optional<Range> selection;
};
std::optional<Seen> seenIn(const std::optional<Element>& element) {
    if (!element) {
        const auto f = DictationInsert::fieldNow();
        if (!f.value) return std::nullopt;
        return Seen{*f.value, f.selection};
    }
    auto d = shared();
    const auto value = copyValue<std::string>(*d, *element, "AXValue");
    if (!value) return std::nullopt;
    return Seen{text::toUtf16(*value), copyValue<Range>(*d, *element, "AXSelectedTextRange")};
}

// After an edit by the caret stopped partway: the caret goes back to the end
// of the edited text, where the user had it, once keys of ours on their way
// have landed, while the field holds that text where it was typed (or moved
// along whole by another program's writing) and the caret stands inside it
// where the edit left it. A click of the user's since the edit began put it
// where it is: it stays. `texts` are what the field may hold, the most
// changes made first; the answer is the index of the one it holds. The
// user's characters that went on between changes (`theirs`) stand right
// after it, and the caret goes after them; where keys of theirs went on
// that were never seen to show (`unsure`), a caret outside the text stays.
asio::awaitable<std::optional<std::size_t>> caretBackAfter(const std::optional<Element>& element, std::int64_t at,
                                                           std::vector<std::string> texts, double began,
                                                           const std::string& theirs = {}, bool unsure = false) {
    co_await DictationInsert::keysLanded();
    const auto seen = seenIn(element);
    if (!element || !seen) co_return std::nullopt;
    for (auto& t : texts) t += theirs;
    std::optional<std::size_t> which;
    for (std::size_t i = 0; i < texts.size() && !which; ++i)
        if (DictationInsert::holdsAt(seen->value, at, texts[i])) which = i;
    std::int64_t start = at;
    if (!which) {
        // Moved along whole: where it stands once and nowhere else.
        for (std::size_t i = 0; i < texts.size() && !which; ++i) {
            const auto wanted = text::toUtf16(texts[i]);
            const auto first = seen->value.find(wanted);
            if (texts[i].empty() || first == std::u16string::npos || seen->value.find(wanted, first + 1) != std::u16string::npos)
                continue;
            which = i;
            start = static_cast<std::int64_t>(first);
        }
    }
    // A click held at the tap has not acted yet: it acts once the caret is back.
    const double clicked = MainClock::shared()->now() - shared()->secondsSinceLastEvent(kEventLeftMouseDown);
    if (!which || !seen->selection || (clicked >= began && !DictationInsert::aClickIsHeld())) co_return which;
    const std::int64_t end = start + units(texts[*which]);
    const auto sel = *seen->selection;
    // Where the text moved, the caret is the edit's while it holds the user's input.
    const bool ours = start != at && DictationInsert::theirKeysHeld() > 0 && !unsure;
    if (!ours && (sel.location < start || sel.location + sel.length > end)) co_return which;
    if (sel.location != end || sel.length != 0) shared()->setAttribute(*element, "AXSelectedTextRange", Range{end, 0});
    co_return which;
}

// Whether `text` sent to `element` went to another field: another program
// moved the focus while it was on its way, and the field that has the
// focus now shows it right before its caret.
bool landedInAnotherField(const Element& element, const std::string& text) {
    if (text.empty()) return false;
    const auto f = DictationInsert::fieldNow();
    if (!f.element || *f.element == element || !f.value || !f.selection) return false;
    const auto t = text::toUtf16(text);
    const auto caret = static_cast<std::size_t>(std::max<std::int64_t>(f.selection->location, 0));
    return caret >= t.size() && caret <= f.value->size() && f.value->compare(caret - t.size(), t.size(), t) == 0;
}

// The user's keys to `element` wait at the tap from now until it is let go:
// an edit by the caret holds them while the caret stands inside our text.
struct TheirKeysHeld {
    explicit TheirKeysHeld(const std::optional<Element>& element) : element(element) { DictationInsert::holdTheirKeys(element); }
    ~TheirKeysHeld() {
        letGo();
        if (along) --typedAlong;
    }
    void letGo() {
        if (held) DictationInsert::letTheirKeysGo();
        held = false;
    }
    void again() {
        if (!held) DictationInsert::holdTheirKeys(element);
        held = true;
    }
    void wentOn() {
        if (!along) ++typedAlong;
        along = true;
    }
    std::optional<Element> element;
    bool held = true, along = false;
};

// Between two changes of an edit by the caret, the user's keys held while
// one landed go on where they were pressed: the caret goes back after our
// text (`ours`, at `at`) and the characters of theirs that went on before
// (`theirs`), where they had it, and the next change waits until all show
// there, keys pressed meanwhile held and going on the same way. Only keys
// that type characters into this field go (a click, Delete, an arrow or a
// shortcut waits for the end of the edit). `theirs` grows by the field's
// own characters for them. The answer: where the caret stands (none when
// it was not moved), and whether keys went on that were never seen to show
// there (the field changed, lost the focus or did not answer in time).
struct Between {
    std::optional<std::int64_t> caret;
    bool unsure = false;
    // They went on, past another program's moving the focus away.
    bool away = false;
};

// Keys let go into `element` (`typed`, meant right after `mine` at `at`)
// that didn't show there as expected: the hold watches them and, where
// another program moved the focus and they landed in the field it
// focused, takes them back out and sends them again. Whether they stand
// in their field once it is done.
asio::awaitable<bool> backWherePressed(Element element, std::int64_t at, std::string mine, std::string typed) {
    const double since = MainClock::shared()->now();
    while (DictationInsert::theirKeysLetGoWatched() && DictationInsert::fieldNow().element != element &&
           MainClock::shared()->now() - since < 2 * DictationInsert::showLimit)
        co_await DictationInsert::sleep(0.001);
    co_await DictationInsert::theirInputLanded();
    const auto own = seenIn(element);
    co_return own && DictationInsert::holdsAt(own->value, at, mine + typed);
}

asio::awaitable<Between> theirKeysGoOn(Element element, std::int64_t at, std::string ours, std::string& theirs,
                                       TheirKeysHeld& hold) {
    Between out;
    const double since = MainClock::shared()->now();
    while (DictationInsert::theirKeysHeld() > 0 && MainClock::shared()->now() - since < kStallWait) {
        const auto typed = DictationInsert::theirHeldText();
        if (!typed) break;
        const auto f = DictationInsert::fieldNow();
        const std::int64_t end = at + units(ours) + units(theirs);
        if (!f.element || *f.element != element || !f.value || !f.selection ||
            !DictationInsert::holdsAt(*f.value, at, ours + theirs))
            break;
        if ((f.selection->location != end || f.selection->length != 0) && !CaretLocator::setCaret(end)) break;
        out.caret = end;
        const std::size_t length = f.value->size();
        hold.letGo();
        const bool went = DictationInsert::theirKeysHeld() == 0;
        hold.again();
        if (!went) break;  // an outer hold keeps them
        hold.wentOn();
        const auto n = typed->size();
        const double released = MainClock::shared()->now();
        for (;;) {
            const auto g = DictationInsert::fieldNow();
            const bool here = g.element && *g.element == element && g.value && g.selection &&
                              DictationInsert::holdsAt(*g.value, at, ours + theirs);
            if (here && g.value->size() == length + n && g.selection->length == 0 &&
                g.selection->location == end + static_cast<std::int64_t>(n)) {
                theirs += text::fromUtf16(g.value->substr(static_cast<std::size_t>(end), n));
                out.caret = end + static_cast<std::int64_t>(n);
                break;
            }
            if (!here || MainClock::shared()->now() - released >= kAnswerWait) {
                // Wherever they went, they have had the time to land before the edit goes on.
                auto back = backWherePressed(element, at, ours + theirs, text::fromUtf16(*typed));
                out.away = co_await std::move(back);
                if (out.away) {
                    theirs += text::fromUtf16(*typed);
                    out.caret = end + static_cast<std::int64_t>(n);
                }
                out.unsure = !out.away;
                co_return out;
            }
            co_await DictationInsert::sleep(0.005);
        }
        DictationInsert::theirInputShown();
    }
    co_return out;
}

}  // namespace

asio::awaitable<std::optional<std::optional<std::string>>> DictationInsert::editInPlace(Element element, std::int64_t at,
                                                                                         std::string from,
                                                                                         std::vector<Hunk> hunks) {
    // A field that says it has no such call is not asked.
    if (shared()->isAttributeSettable(element, "AXReplaceRangeWithText") == std::optional(false)) co_return std::nullopt;
    const auto o = text::graphemes(from);
    const auto count = static_cast<std::int64_t>(o.size());
    const auto following = followingAt(element, at, from);
    bool told = false;
    // Found again where another program's change before it moved it along.
    auto refound = [&](const std::string& placed) {
        if (standsAt(element, at, placed)) return true;
        const auto moved = movedAlong(element, placed, following, true);
        if (!moved) return false;
        if (!told) DictationLog::write(kMovedAlong);
        told = true;
        at = *moved;
        return true;
    };
    std::size_t done = 0;
    for (auto h = hunks.rbegin(); h != hunks.rend(); ++h, ++done) {
        const std::string placed = placedLast(from, hunks, done);
        co_await theirInputLanded();
        co_await keysShown();
        refound(placed);
        std::int64_t start = at + units(joined(o, 0, static_cast<std::size_t>(h->start)));
        std::int64_t length = units(joined(o, static_cast<std::size_t>(h->start), static_cast<std::size_t>(h->end)));
        std::string replacement = h->replacement;
        // Added at the very end, where the user's caret usually stands: written
        // over the last character too, so that the caret stays after all of it.
        if (length == 0 && h->start == count && count > 0) {
            start -= units(o.back());
            length = units(o.back());
            replacement = o.back() + replacement;
        }
        if (!standsAt(element, at, placed)) {
            if (done == 0 && !fieldNow().value) co_return std::nullopt;
            DictationLog::write("edit stopped: the field changed under it");
            DictationLog::write("left undone: " + notMade(from, hunks, done));
            co_return std::optional<std::string>();
        }
        if (length > 0) {
            if (auto r = CaretLocator::bounds(element, {start, length})) {
                DictationHighlight::pulse(*r);
                co_await sleep(replacement.empty() ? 0.16 : 0.14);
            }
            // Read again: the user may have typed into it meanwhile.
            co_await theirInputLanded();
            const std::int64_t was = at;
            if (!refound(placed)) {
                DictationLog::write("edit stopped: the field changed under it");
                DictationLog::write("left undone: " + notMade(from, hunks, done));
                co_return std::optional<std::string>();
            }
            start += at - was;
        }
        const auto answer = shared()->replaceRangeWithText(element, {start, length}, replacement);
        if (answer == AXError::attributeUnsupported && done == 0) co_return std::nullopt;
        if (answer != AXError::success) {
            DictationLog::write("clean-up stopped: the field wouldn't take a change (" + std::to_string(done) + " of " +
                                std::to_string(hunks.size()) + " changes made)");
            DictationLog::write("left undone: " + notMade(from, hunks, done));
            co_return std::optional<std::string>(placed);
        }
        if (replacement.empty()) DictationFeedback::swoosh();
        else DictationFeedback::key();
        if (!replacement.empty())
            if (auto r = CaretLocator::bounds(element, {start, units(replacement)})) DictationHighlight::flash(*r);
        co_await sleep(0.03);
    }
    co_return std::optional<std::string>(apply(from, hunks));
}

asio::awaitable<void> DictationInsert::waitForRunner() {
    while ((typing || !keystrokes.empty()) && !paused) co_await sleep(0.012);
}

void DictationInsert::resumeRunner() {
    held = false;
    if (typing || paused) return;
    typing = true;
    spawn(runner);
}

asio::awaitable<void> DictationInsert::animatedSwap(std::int64_t count, std::string text, std::optional<Guard> guard) {
    if (!canInsert() || (count <= 0 && text.empty())) co_return;
    co_await waitForRunner();
    if (text.empty()) {
        nlohmann::json payload = {{"type", "delete"}, {"count", count}};
        if (co_await toPage(std::move(payload))) co_return;
    }
    held = true;
    try {
        co_await performSwap(count, text, guard);
    } catch (...) {
    }
    resumeRunner();
}

asio::awaitable<void> DictationInsert::animatedEdit(std::string from, std::string to, std::optional<Guard> guard) {
    if (!canInsert() || from == to) co_return;
    co_await waitForRunner();
    nlohmann::json payload = {{"type", "replace"}, {"old", from}, {"new", to}};
    if (co_await toPage(std::move(payload))) co_return;
    held = true;
    try {
        co_await performEdit(from, to, guard);
    } catch (...) {
    }
    resumeRunner();
}

namespace {

// The guard's last `count` characters, as one change to `text`, written in
// place where the field offers it: none when it does not.
asio::awaitable<std::optional<bool>> lastCharactersInPlace(DictationInsert::Guard g, std::int64_t count, std::string text) {
    if (!g.element) co_return std::nullopt;
    const auto chars = text::graphemes(g.text);
    const auto n = static_cast<std::int64_t>(chars.size());
    const std::int64_t k = std::clamp<std::int64_t>(count, 0, n);
    auto writing = DictationInsert::editInPlace(*g.element, g.at, g.text, {{n - k, n, std::move(text)}});
    const auto wrote = co_await std::move(writing);
    if (!wrote) co_return std::nullopt;
    co_return wrote->has_value();
}

}  // namespace

asio::awaitable<void> DictationInsert::performSwap(std::int64_t count, std::string text, std::optional<Guard> guard) {
    const std::int64_t u = guard ? lastCharacterUnits(guard->text, count) : unitsBeforeCaret(count);
    if (guard) {
        const bool away = awayAsAsked(guard);
        auto inPlace = lastCharactersInPlace(*guard, count, text);
        if (co_await std::move(inPlace)) {
            if (away) DictationLog::write("the dictated words are edited where they stand, the caret left where the user put it");
            co_return;
        }
    }
    co_await swapUnits(count, u, text, guard);
}

asio::awaitable<bool> DictationInsert::deleteSpan(std::int64_t count, std::optional<Guard> guard) {
    const std::int64_t u = guard ? lastCharacterUnits(guard->text, count) : unitsBeforeCaret(count);
    // Deletes the queue runs at the caret: with the caret away, where the
    // field writes at a range, they act where the text stands; else the
    // queue learns they could not act and goes on from what the field shows.
    if (awayAsAsked(guard)) {
        auto inPlace = lastCharactersInPlace(*guard, count, "");
        const auto wrote = co_await std::move(inPlace);
        if (wrote && *wrote) DictationLog::write("the dictated words are edited where they stand, the caret left where the user put it");
        co_return wrote && *wrote;
    }
    co_return co_await deleteUnits(count, u, guard);
}

void DictationInsert::moveCaret(std::int64_t by) {
    if (by == 0) return;
    auto d = shared();
    if (!d->createEventSource()) return;
    const std::uint16_t key = by < 0 ? kLeftKey : kRightKey;
    for (std::int64_t i = 0; i < (by < 0 ? -by : by); ++i)
        for (bool down : {true, false})
            if (!d->postKeyEvent({key, down, 0, tag, u""}, EventTap::annotatedSession)) return;
    notePosted();
}

// g++ 12 pairs the coroutine frame's recycling allocator with the wrong
// delete when a frame is this large; the pairing is right.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<std::optional<std::string>> DictationInsert::performEdit(std::string from, std::string to,
                                                                         std::optional<Guard> guard) {
    const auto o = text::graphemes(from);
    const std::vector<Hunk> H = changesOf(from, to);
    // The changes that make `to`: everything after the shared beginning when the hunks don't.
    std::vector<Hunk> made = H;
    if (!text::canonicallyEquivalent(plainForm(apply(from, H)), plainForm(to))) made = {afterSharedStart(o, to)};
    if (guard && guard->element) {
        const std::int64_t B = guard->caret - units(from);
        const bool away = awayAsAsked(guard);
        auto inPlace = editInPlace(*guard->element, B, from, made);
        if (const auto wrote = co_await std::move(inPlace)) {
            if (away && *wrote) DictationLog::write("the dictated words are edited where they stand, the caret left where the user put it");
            co_return *wrote && *wrote == apply(from, made) ? std::optional(to) : *wrote;
        }
    }
    auto trip = editByCaret(from, to, guard);
    co_return co_await std::move(trip);
}

asio::awaitable<std::optional<std::string>> DictationInsert::editByCaret(std::string from, std::string to,
                                                                         std::optional<Guard> guard) {
    const auto o = text::graphemes(from);
    const auto oCount = static_cast<std::int64_t>(o.size());
    const std::vector<Hunk> H = changesOf(from, to);
    const auto I = guard ? std::optional(guard->caret) : CaretLocator::caretIndex();
    std::int64_t B = I ? *I - units(from) : 0;
    const auto element = guard ? guard->element : fieldNow().element;
    const auto following = guard && element ? followingAt(*element, B, from) : std::nullopt;
    if (guard) {
        auto holding = stillHolds(over(guard, B, from, *I));
        if (!co_await std::move(holding)) co_return std::nullopt;
    }
    if (!text::canonicallyEquivalent(plainForm(apply(from, H)), plainForm(to))) {
        // Tail swap: everything after the shared beginning.
        const Hunk tail = afterSharedStart(o, to);
        const std::string removed = joined(o, static_cast<std::size_t>(tail.start), o.size());
        if (!co_await swapUnits(tail.end - tail.start, units(removed), tail.replacement, over(guard, B, from, I.value_or(0))))
            co_return std::nullopt;
        co_return to;
    }
    const auto N = H.size();
    if (I) {
        if (B < 0) co_return from;
        std::size_t done = 0;
        std::int64_t caret = *I;
        // The user's characters that went on between changes, right after ours.
        std::string theirs;
        bool unsure = false;
        // Stopped partway: the caret goes back to the end of what stands, where the user had it.
        const double began = MainClock::shared()->now();
        auto stopped = [&](std::size_t placed) -> asio::awaitable<void> {
            std::vector<std::string> texts;
            for (std::size_t k = placed + 1; k-- > 0;) texts.push_back(placedLast(from, H, k));
            auto back = caretBackAfter(element, B, texts, began, theirs, unsure);
            const auto which = co_await std::move(back);
            if (which) placed -= *which;
            if (placed < N) DictationLog::write("left undone: " + notMade(from, H, placed));
        };
        // Moved along whole by another program's change before it (the caret
        // moved along with it): the edit goes on where it stands, `ours` and
        // the user's characters after it found again there.
        std::int64_t shift = 0;
        bool told = false;
        auto refound = [&](const std::string& ours, std::int64_t at) {
            const auto f = fieldNow();
            if (!element || !f.value || !f.selection || DictationInsert::holdsAt(*f.value, B, ours + theirs)) return false;
            const auto moved = movedAlong(*element, ours + theirs, following);
            if (!moved || f.selection->length != 0 || f.selection->location != at + (*moved - B)) return false;
            if (!told) DictationLog::write(kMovedAlong);
            told = true;
            caret += *moved - B;
            shift += *moved - B;
            B = *moved;
            return true;
        };
        // From the first move of the caret into our text until it is back at
        // its end, a key of the user's would land inside our text.
        TheirKeysHeld theirKeys(element);
        for (auto h = H.rbegin(); h != H.rend(); ++h) {
            if (guard) {
                co_await theirInputLanded();
                co_await keysShown();
                refound(placedLast(from, H, done), caret);
            }
            std::int64_t T = B + units(joined(o, 0, static_cast<std::size_t>(h->end)));
            // A click of the user's, or a key for another field, waits at the
            // tap behind the keys held: the caret goes back to them at once.
            if (theirInputInterrupts()) {
                DictationLog::write("clean-up stopped: the user clicked or typed elsewhere (" + std::to_string(done) + " of " +
                                    std::to_string(N) + " changes made)");
                co_await stopped(done);
                co_return std::nullopt;
            }
            // The caret moves only within the text this edit still holds.
            if (guard) {
                auto holding = stillHolds(over(guard, B, placedLast(from, H, done), caret));
                if (!co_await std::move(holding)) {
                    co_await stopped(done);
                    co_return std::nullopt;
                }
            }
            if (!CaretLocator::setCaret(T)) {
                DictationLog::write("clean-up stopped: the field wouldn't take the caret (" + std::to_string(done) +
                                    " of " + std::to_string(N) + " changes made)");
                co_await stopped(done);
                co_return placedLast(from, H, done);
            }
            const std::string R = joined(o, static_cast<std::size_t>(h->start), static_cast<std::size_t>(h->end));
            // Moved along while it waited to act: it replaces its characters where they stand.
            auto again = [&](const Guard& g) -> std::optional<Guard> {
                const std::int64_t stood = B;
                if (!refound(placedLast(from, H, done), g.caret)) return std::nullopt;
                return over(guard, B, placedLast(from, H, done), g.caret + (B - stood));
            };
            const std::int64_t stood = B;
            // Built outside the co_await expression (g++ 12 mishandles captures built inside one).
            std::function<std::optional<Guard>(const Guard&)> finding;
            if (guard) finding = again;
            auto swapping = swapUnits(h->end - h->start, units(R), h->replacement, over(guard, B, placedLast(from, H, done), T),
                                      std::move(finding));
            const bool swapped = co_await std::move(swapping);
            T += B - stood;
            if (!swapped) {
                co_await stopped(done);
                co_return std::nullopt;
            }
            // Other typing, never the runner this edit runs in.
            while (typing && !runnerEditing && !paused && !waitingForCaret) co_await sleep(0.012);
            std::int64_t E = T - units(R) + units(h->replacement);
            // Landed once the field shows it with nothing selected (looked at
            // more often while the user's keys wait for it) (a selection
            // still standing ends where a replacement of the same length
            // will). A field slower than usual to show it (it stopped
            // answering for a while) still gets it: the caret stays by it
            // until it has, as long as the field shows our text without it,
            // so that it never lands where the caret is put back.
            const std::string before = placedLast(from, H, done), after = placedLast(from, H, done + 1);
            const double posted = MainClock::shared()->now();
            double waited = 0;
            bool landed = false, away = false;
            for (;; waited = MainClock::shared()->now() - posted) {
                // Another program moved the focus while its keys were on their way.
                if (!away && element) away = landedInAnotherField(*element, h->replacement);
                const auto seen = seenIn(element);
                const bool was = seen && holdsAt(seen->value, B, before), is = seen && holdsAt(seen->value, B, after);
                if (is && seen->selection && seen->selection->length == 0 && seen->selection->location == E) {
                    landed = true;
                    break;
                }
                // Something else changed the field under the edit: before it
                // (it moved along whole), else it stops.
                if (!was && !is) {
                    const std::int64_t prior = B;
                    if (guard && (refound(after, E) || refound(before, T))) {
                        E += B - prior;
                        continue;
                    }
                    break;
                }
                if (waited >= (was ? kStallWait : kAnswerWait)) break;
                co_await sleep(theirKeysHeld() > 0 ? 0.005 : 0.015);
            }
            if (!landed) {
                DictationLog::write("clean-up stopped: a change didn't land where expected (" + std::to_string(done + 1) +
                                    " of " + std::to_string(N) + ")");
                if (away)
                    DictationLog::write("keys of ours landed outside the dictated words: \"" + h->replacement +
                                        "\": the focus moved while they were on their way; they are not typed again");
                co_await stopped(done + 1);
                co_return std::nullopt;
            }
            if (waited >= kAnswerWait && done + 1 < N) {
                DictationLog::write("clean-up stopped: the field stopped answering (" + std::to_string(done + 1) + " of " +
                                    std::to_string(N) + " changes made)");
                co_await stopped(done + 1);
                co_return std::nullopt;
            }
            caret = E;
            ++done;
            // Keys of theirs held while it landed go on now, not after the last change.
            if (done < N && element && theirKeysHeld() > 0) {
                auto going = theirKeysGoOn(*element, B, placedLast(from, H, done), theirs, theirKeys);
                const Between between = co_await std::move(going);
                if (between.caret) caret = *between.caret;
                if (between.unsure || between.away) {
                    unsure = between.unsure;
                    DictationLog::write(std::string(between.away ? "clean-up stopped: another program moved the focus ("
                                                                 : "clean-up stopped: the user's keys didn't show where expected (") +
                                        std::to_string(done) + " of " + std::to_string(N) + " changes made)");
                    co_await stopped(done);
                    co_return std::nullopt;
                }
            }
        }
        if (guard) {
            auto holding = stillHolds(over(guard, B, placedLast(from, H, done), caret));
            if (!co_await std::move(holding)) {
                co_await stopped(done);
                co_return std::nullopt;
            }
        }
        // Back to the end of the edited text as the field holds it: the letters
        // the edit kept are the field's own, which may take fewer units than
        // `to` spells them with (an accent the field composed).
        CaretLocator::setCaret(*I + shift + units(apply(from, H)) - units(from) + units(theirs));
        theirKeys.letGo();
        co_return to;
    }
    std::int64_t S = 0;
    TheirKeysHeld theirKeys(element);
    for (auto h = H.rbegin(); h != H.rend(); ++h) {
        const std::int64_t K = oCount + S - h->end;
        moveCaret(-K);
        if (K > 0) co_await sleep(0.025);
        const std::string R = joined(o, static_cast<std::size_t>(h->start), static_cast<std::size_t>(h->end));
        co_await swapUnits(h->end - h->start, units(R), h->replacement, std::nullopt);
        moveCaret(K);
        if (K > 0) co_await sleep(0.02);
        S += characters(h->replacement) - (h->end - h->start);
    }
    co_return to;
}

#pragma GCC diagnostic pop

}  // namespace zov::computer
