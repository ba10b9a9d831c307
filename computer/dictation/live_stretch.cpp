// The live stretch: the recogniser's reports typed as they change, each
// final utterance polished and perhaps tidied in place, and where a stretch
// starts (anchoring the first one and every fresh one).
#include "computer/dictation/system_dictation.hpp"

#include "computer/core/dictation_log.hpp"
#include "computer/core/main_clock.hpp"
#include "computer/dictation/field_reads.hpp"
#include "computer/dictation/polish.hpp"
#include "computer/dictation/stretch_text.hpp"
#include "computer/dictation/tidy.hpp"
#include "computer/insert/dictation_insert.hpp"
#include "platform/text/text.hpp"

#include <algorithm>

namespace zov::computer {

namespace desk = platform::desktop;
using namespace stretch_text;
using dictation_detail::fieldTextFrom;
using dictation_detail::caretIndexNow;
using dictation_detail::CaretRead;

std::string SystemDictation::separator() const {
    std::string reference;
    if (!spoken_.empty()) {
        auto g = text::graphemes(spoken_.back());
        if (!g.empty()) reference = g.back();
    } else if (textBeforeCaret_) {
        auto g = text::graphemes(*textBeforeCaret_);
        if (!g.empty()) reference = g.back();
    }
    return separatorAfter(reference);
}

std::string SystemDictation::separatorAfter(const std::string& reference) {
    if (reference.empty() || isWhite(reference)) return "";
    for (const char* opening : {"(", "[", "{", "\"", "\u201C"})
        if (reference == opening) return "";
    return " ";
}

std::optional<std::string> SystemDictation::unfrozen(const std::string& text) const {
    if (frozenWords_ < 1) return text;
    auto w = words(text);
    if (w.size() <= static_cast<std::size_t>(frozenWords_)) return std::nullopt;
    return joined(std::vector<std::string>(w.begin() + frozenWords_, w.end()));
}

void SystemDictation::stream(const std::string& text) {
    if (commanding_ || jumping_) return;  // commands are run, never typed; a jump replays it
    std::string said = text;
    if (frozenWords_ >= 1) {
        auto rest = unfrozen(text);
        if (!rest) return;
        said = *rest;
    }
    if (lookBefore_ && spoken_.empty() && live_.empty() && !textBeforeCaret_ && !startIndex_) lookBeforeTheCaret();
    const std::string next = separator() + said;
    if (next == live_) return;
    auto from = text::graphemes(live_), to = text::graphemes(next);
    std::size_t common = 0;
    while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
    const auto deleted = static_cast<std::int64_t>(from.size() - common);
    std::string typed, taken;
    for (std::size_t i = common; i < to.size(); ++i) typed += to[i];
    for (std::size_t i = common; i < from.size(); ++i) taken += from[i];
    if (deleted > 0) DictationInsert::reviseOut(deleted, taken, typed);
    else DictationInsert::typeOut(typed);
    counted(taken, typed);
    live_ = next;
}

void SystemDictation::lookBeforeTheCaret() {
    lookBefore_ = false;
    const std::uint64_t stretch = stretchNumber_;
    lookPending_ = stretch;
    std::weak_ptr<SystemDictation> weak = weak_from_this();
    DictationInsert::enqueue([weak, stretch]() -> asio::awaitable<void> {
        // The keys ahead of it (the last dictation's, say) have landed
        // first, and so has a key or click of the user's on its way: what
        // stands before the words is judged once the field shows it.
        co_await DictationInsert::keysShown();
        co_await DictationInsert::theirInputLanded();
        auto self = weak.lock();
        if (!self) co_return;
        if (self->lookPending_ == stretch) self->lookPending_.reset();
        // The stretch's words stand right behind this in the queue, whether
        // or not the user has started a later stretch meanwhile: what stands
        // before them decides their separator and case all the same.
        const bool current = self->stretchNumber_ == stretch;
        if (self->commanding_ || (current && self->textBeforeCaret_) ||
            (current && !self->listening_ && !self->finishing_)) {
            self->settleCase(stretch, !current || !self->textBeforeCaret_ || sentenceStartsAfter(*self->textBeforeCaret_));
            co_return;
        }
        const auto f = DictationInsert::fieldNow();
        if (!f.value || !f.selection || f.selection->length != 0 || f.selection->location < 0 ||
            f.selection->location > static_cast<std::int64_t>(f.value->size())) {
            self->settleCase(stretch, true);
            co_return;
        }
        const auto caret = static_cast<std::size_t>(f.selection->location);
        const auto before = text::graphemes(text::fromUtf16(f.value->substr(caret >= 16 ? caret - 16 : 0, std::min<std::size_t>(caret, 16))));
        std::string last2;
        for (std::size_t i = before.size() >= 2 ? before.size() - 2 : 0; i < before.size(); ++i) last2 += before[i];
        if (current) self->textBeforeCaret_ = last2;
        // Its words were queued with no separator: one they call for goes in ahead of them.
        const std::string sep = separatorAfter(before.empty() ? std::string() : before.back());
        if (!sep.empty() && DictationInsert::nextInQueue(stretch)) {
            DictationInsert::typeFirst(sep);
            if (current) {
                self->counted("", sep);
                if (self->spoken_.empty()) self->live_ = sep + self->live_;
            }
        }
        self->settleCase(stretch, sentenceStartsAfter(last2));
    });
}

void SystemDictation::settleCase(std::uint64_t stretch, bool sentence) {
    auto it = std::find_if(caseLater_.begin(), caseLater_.end(), [stretch](const CaseLater& c) { return c.stretch == stretch; });
    if (it == caseLater_.end()) return;
    const CaseLater c = std::move(*it);
    caseLater_.erase(it);
    const std::string polished = DictationPolish::polish(c.text, sentence);
    const bool current = stretchNumber_ == stretch && c.entry < spoken_.size();
    if (polished != c.polished) {
        DictationInsert::reviseQueued(stretch, c.lead + c.polished, c.lead + polished);
        if (current) {
            counted(c.lead + c.polished, c.lead + polished);
            spoken_[c.entry] = polished;
        }
    }
    if (current && !secureField_) fastTidy(c.entry, c.lead, polished, sentence);
}

void SystemDictation::counted(const std::string& from, const std::string& to) {
    insertedCount_ += characters(to) - characters(from);
    insertedUnits_ += utf16Units(to) - utf16Units(from);
}

void SystemDictation::markStretchStart() {
    stretchBase_ = DictationInsert::unitsTyped() + DictationInsert::unitsWaiting();
    stretchNumber_ = DictationInsert::markStretch();
}

std::vector<std::string> SystemDictation::earlierStretches() const {
    std::vector<std::string> out;
    for (const auto& e : earlierStretches_) out.push_back(e.heard);
    return out;
}

void SystemDictation::shiftEarlier(std::vector<EarlierStretch>& stretches, std::optional<std::int64_t> at,
                                   std::int64_t before, std::int64_t after) {
    if (before == after && before == 0) return;  // nothing changed
    for (auto& e : stretches) {
        if (!e.start) continue;
        if (!at) {
            e.start.reset();  // a change somewhere unknown
        } else if (*at + before <= *e.start) {
            *e.start += after - before;
        } else if (*at < *e.start + utf16Units(e.shown)) {
            e.start.reset();  // it reached into this stretch
        }
    }
}

void SystemDictation::followTheUser(std::vector<EarlierStretch>& stretches, const DictationInsert::Landed& stretch,
                                    const std::optional<std::string>& shown) {
    if (!stretch.start || !stretch.text || !stretch.element || *stretch.start != static_cast<std::int64_t>(stretch.before.size()))
        return;
    const auto f = DictationInsert::fieldNow();
    if (!f.element || *f.element != *stretch.element || !f.value) return;
    const std::u16string expected = stretch.before + text::toUtf16(shown.value_or(*stretch.text)) + stretch.after;
    const std::u16string& now = *f.value;
    std::size_t same = 0, tail = 0;
    while (same < expected.size() && same < now.size() && expected[same] == now[same]) ++same;
    while (tail < expected.size() - same && tail < now.size() - same &&
           expected[expected.size() - 1 - tail] == now[now.size() - 1 - tail])
        ++tail;
    const auto changedFrom = static_cast<std::int64_t>(same), changedTo = static_cast<std::int64_t>(expected.size() - tail);
    const auto moved = static_cast<std::int64_t>(now.size()) - static_cast<std::int64_t>(expected.size());
    // The same change taken as early as the field allows: where it may stand
    // wholly before a stretch as well as wholly after it (the user's text
    // repeats the stretch's), the field cannot tell which copy is the stretch's.
    std::size_t lateTail = 0;
    while (lateTail < expected.size() && lateTail < now.size() &&
           expected[expected.size() - 1 - lateTail] == now[now.size() - 1 - lateTail])
        ++lateTail;
    const auto earliestTo = static_cast<std::int64_t>(expected.size() - lateTail);
    for (auto& e : stretches) {
        if (!e.start || !e.field || *e.field != *stretch.element) continue;
        const std::int64_t end = *e.start + utf16Units(e.shown);
        if (end <= changedFrom && moved != 0 && *e.start >= earliestTo) {
            e.start.reset();
            continue;
        }
        if (end <= changedFrom) continue;
        if (*e.start >= changedTo) *e.start += moved;
        else e.start.reset();  // the user's change reached into it
    }
}

void SystemDictation::landedAfterLeaving(std::vector<EarlierStretch>& stretches) {
    for (auto& e : stretches) {
        if (!e.keysOnTheirWay) continue;
        e.keysOnTheirWay = false;
        // Its own keys at its end never move its start: where the queue has
        // it start elsewhere now, or lost it, which text is its own can't be told.
        const auto now = DictationInsert::landed(e.number);
        if (!now || !now->text || !now->start || now->start != e.queueStart || now->element != e.field) e.start.reset();
        else e.shown = *now->text;
    }
}

std::int64_t SystemDictation::reachedUnits() const { return DictationInsert::unitsTyped() - stretchBase_; }

std::int64_t SystemDictation::stretchStartFrom(std::int64_t caret, std::int64_t typedWhenRead) const {
    return caret - (typedWhenRead - stretchBase_);
}

bool SystemDictation::startsSentence() const {
    if (!spoken_.empty()) return DictationPolish::endsSentence(spoken_.back());
    return !textBeforeCaret_ || sentenceStartsAfter(*textBeforeCaret_);
}

bool SystemDictation::sentenceStartsAfter(const std::string& before) {
    auto g = text::graphemes(before);
    std::size_t i = g.size();
    auto isBreak = [](const std::string& c) {
        return c == "\n" || c == "\r" || c == "\r\n" || c == "\v" || c == "\f" || c == "\u0085" || c == "\u2028" ||
               c == "\u2029";
    };
    while (i > 0 && isWhite(g[i - 1]) && !isBreak(g[i - 1])) --i;
    if (i == 0 || isBreak(g[i - 1])) return true;
    return DictationPolish::endsSentence(before);
}

void SystemDictation::commitCurrent() {
    if (jumping_) {
        // Held for the new place; the jump replays it there.
        if (!trimSpacesAndTabs(current_).empty()) heldPhrases_.push_back(current_);
        current_.clear();
        return;
    }
    if (current_.empty()) {
        scheduleJump();
        return;
    }
    if (commanding_) {
        const std::string said = text::trim(current_);
        current_.clear();
        live_.clear();
        if (!said.empty()) {
            spoken_.push_back(said);
            commandQueue_.push_back(said);
            runCommands();
        }
        scheduleJump();
        return;
    }
    const std::string old = current_;
    current_.clear();
    const std::string text = text::trim(unfrozen(old).value_or(""));
    // Words typed before the user's own keys stay as they were typed: a final
    // that revises them never goes in there, so it is named.
    const auto heard = words(old);
    std::vector<std::string> missed;
    for (std::size_t i = 0; i < frozen_.size() && i < heard.size() && i < static_cast<std::size_t>(frozenWords_); ++i)
        if (heard[i] != frozen_[i]) missed.push_back(heard[i]);
    if (!missed.empty())
        DictationLog::write("words never typed: \"" + joined(missed) + "\": the words they revise stand before what the user typed");
    frozenWords_ = 0;
    frozen_.clear();
    if (text.empty()) {
        live_.clear();
        scheduleJump();
        return;
    }
    const std::string typed = live_;
    live_.clear();
    const std::string lead = leadingWhite(typed);
    // The stretch's first final, with what stands before it still to be
    // read: its case is settled once that is known.
    const bool unsure = spoken_.empty() && !textBeforeCaret_ && lookPending_ == stretchNumber_;
    const bool sentence = !unsure && startsSentence();
    const std::string polished = DictationPolish::polish(text, sentence);
    const std::string final = polished.empty() ? std::string() : lead + polished;
    if (final != typed) {
        counted(typed, final);
        DictationInsert::editOut(typed, final);
    }
    spoken_.push_back(polished);
    if (unsure) caseLater_.push_back({stretchNumber_, spoken_.size() - 1, lead, polished, text});
    else if (!secureField_) fastTidy(spoken_.size() - 1, lead, polished, sentence);
    scheduleJump();
}

void SystemDictation::fastTidy(std::size_t entry, std::string lead, std::string polished, bool startsSentence) {
    if (polished.empty()) return;
    std::weak_ptr<SystemDictation> weak = weak_from_this();
    auto style = style_;
    DictationInsert::spawn([weak, entry, lead, polished, style, startsSentence]() -> asio::awaitable<void> {
        auto tidying = DictationTidy::tidy(polished, style, std::nullopt, true, startsSentence);
        std::string answer = co_await std::move(tidying);
        answer = text::trim(answer);
        auto self = weak.lock();
        if (!self || !self->listening_ || self->finishing_) co_return;
        if (self->spoken_.size() != entry + 1 || !self->current_.empty() || !self->live_.empty()) co_return;
        if (answer.empty() || answer == polished) co_return;
        if (characters(answer) >= characters(polished) + 12) co_return;
        const std::string from = lead + polished, to = lead + answer;
        if (from != to) {
            self->counted(from, to);
            DictationInsert::editOut(from, to);
        }
        self->spoken_[entry] = answer;
    });
}

void SystemDictation::anchorFirstStretch() {
    // As a fresh stretch is anchored: where it starts, and the two characters
    // before it, which decide the separator and whether a sentence starts.
    const std::uint64_t anchor = ++reanchor_;
    std::weak_ptr<SystemDictation> weak = weak_from_this();
    DictationOverlayController::caretIndex([weak, anchor](std::optional<std::int64_t> index) {
        auto self = weak.lock();
        if (!self || self->reanchor_ != anchor) return;
        // A late answer (the host's, or the field read after it) counts what
        // had reached the field by then, never what is still queued.
        if (index) index = std::max<std::int64_t>(self->stretchStartFrom(*index, DictationInsert::unitsTyped()), 0);
        self->startIndex_ = index;
        if (!index || *index <= 0) return;
        const std::int64_t p = *index, from = p == 1 ? 0 : p - 2;
        DictationOverlayController::text(from, [weak, anchor, p, from](std::optional<std::string> before) {
            auto self = weak.lock();
            if (!self || self->reanchor_ != anchor || !before) return;
            // Only what stood before the stretch, though typing may have begun meanwhile.
            auto units = text::toUtf16(*before);
            units.resize(std::min<std::size_t>(units.size(), static_cast<std::size_t>(p - from)));
            if (!self->textBeforeCaret_) self->textBeforeCaret_ = text::fromUtf16(units);
        });
    });
}

void SystemDictation::startFreshStretch(std::optional<std::int64_t> at) {
    DictationLog::write("carrying on at their caret");
    std::string before;
    for (std::size_t i = 0; i < spoken_.size(); ++i) before += (i ? " " : "") + spoken_[i];
    before = text::trim(before);
    userEdited_ = true;
    // The stretch that ends keeps its place only when all it queued has
    // landed; what is still queued goes on at its end while its text stands
    // there, else lands at the new caret (its deletes and edits dropped).
    // Keys of it already on their way are not in its text yet: it is taken
    // again once they have landed.
    const auto ended = DictationInsert::landed(stretchNumber_);
    const bool landed = DictationInsert::queueEmpty() && ended && ended->text;
    const std::optional<std::int64_t> endedAt = !landed ? std::nullopt : ended->start ? ended->start : startIndex_;
    const std::string shown = ended && ended->text ? *ended->text : std::string();
    shiftEarlier(earlierStretches_, endedAt, 0, utf16Units(shown));
    if (!before.empty())
        earlierStretches_.push_back({before, shown, endedAt, ended ? ended->element : std::nullopt, stretchNumber_,
                                     landed && DictationInsert::keysOnTheirWay(stretchNumber_), ended ? ended->start : std::nullopt});
    // What the user changed meanwhile moves the places left behind.
    if (landed) followTheUser(earlierStretches_, *ended);
    DictationInsert::orphanQueued();
    for (auto& w : words(live_)) frozen_.push_back(std::move(w));
    frozenWords_ += static_cast<int>(words(live_).size());
    live_.clear();
    spoken_.clear();
    insertedCount_ = 0;
    insertedUnits_ = 0;
    markStretchStart();
    startIndex_ = at;
    textBeforeCaret_.reset();
    // Words that come before the caret is read look at what stands before
    // them once queued, as at the start: a character the user just typed
    // there is text like any other and calls for a separator.
    lookBefore_ = !at;
    ourField_ = focusedElement();
    const std::uint64_t anchor = ++reanchor_;  // the previous anchoring stops acting
    std::weak_ptr<SystemDictation> weak = weak_from_this();
    const double began = MainClock::shared()->now();
    DictationInsert::spawn([weak, at, anchor, began]() -> asio::awaitable<void> {
        if (!at) co_await DictationInsert::sleep(0.18);
        co_await DictationInsert::typedOut();
        auto self = weak.lock();
        if (!self || self->reanchor_ != anchor || !self->listening_) co_return;
        std::optional<std::int64_t> start = at;
        if (!start) {
            self.reset();
            // A key of theirs pressed since it began (Left, then Right a
            // moment later): read once it has landed, the caret where all of
            // them put it.
            if (desk::shared()->secondsSinceLastEvent(desk::kEventKeyDown) < MainClock::shared()->now() - began)
                co_await DictationInsert::theirInputLanded();
            self = weak.lock();
            if (!self || self->reanchor_ != anchor || !self->listening_) co_return;
            self.reset();
            auto asking = caretIndexNow();
            const CaretRead read = co_await std::move(asking);
            self = weak.lock();
            if (!self || self->reanchor_ != anchor || !self->listening_) co_return;
            if (read.caret) {
                // Only what had reached the field when the caret was read
                // counts; what was still queued lands after it.
                start = self->stretchStartFrom(*read.caret, read.typed);
                self->startIndex_ = std::max<std::int64_t>(*start, 0);
            }
        } else {
            self->startIndex_ = *at;
        }
        // What stood before the caret was read as it was placed: text that
        // lands before it later (the ended stretch's last keys going in
        // ahead of the user's) moves the place, not what stands before it.
        if (start && *start > 0 && !(at && self->textBeforeCaret_)) {
            self.reset();
            const std::int64_t from = *start == 1 ? 0 : *start - 2;
            auto reading = fieldTextFrom(from);
            auto before = co_await std::move(reading);
            self = weak.lock();
            if (!self || self->reanchor_ != anchor || !self->listening_) co_return;
            // Only what stood before the stretch: its first words may have
            // landed before the reading, and would call for a separator of
            // their own.
            if (before) {
                auto units = text::toUtf16(*before);
                units.resize(std::min<std::size_t>(units.size(), static_cast<std::size_t>(*start - from)));
                before = text::fromUtf16(units);
            }
            self->textBeforeCaret_ = before;
        }
        self->draft_ = DictationContext::draft(desk::shared()->frontmostApplication());
    });
}

}  // namespace zov::computer

