// Delivery of a finished dictation: the last utterance committed, the whole
// dictation tidied and put in place of what was typed, the stretches left
// behind tidied where they stand, and the end announced.
#include "computer/dictation/system_dictation.hpp"

#include "computer/core/dictation_log.hpp"
#include "computer/dictation/field_reads.hpp"
#include "computer/dictation/polish.hpp"
#include "computer/dictation/stretch_text.hpp"
#include "computer/dictation/tidy.hpp"
#include "computer/insert/dictation_insert.hpp"
#include "computer/insert/voice_command.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <cstdlib>

namespace zov::computer {

namespace desk = platform::desktop;
using namespace stretch_text;
using dictation_detail::fieldTextFrom;

void SystemDictation::deliver() {
    if (!finishing_) return;
    finishing_ = false;
    commitCurrent();
    const std::string heard = joined(spoken_);
    if (commanding_) {
        if (!commandApp_) commandApp_ = target_;
        teardown(false);
        commanding_ = false;
        if (commandWorker_ || !commandQueue_.empty()) {
            commandRunning_ = true;
            armCommandWatchdog();
            if (!commandWorker_) runCommands();
        } else {
            commandsDone();
        }
        return;
    }
    const std::uint64_t upTo = chainQueued();
    auto self = shared_from_this();
    const double finished = finishedAt_;
    const auto app = target_;
    const auto style = style_;
    const bool whole = !heard.empty() && insertedCount_ > 0;
    auto earlier = std::move(earlierStretches_);
    earlierStretches_.clear();
    if (whole || !earlier.empty()) {
        const std::int64_t inserted = insertedCount_;
        const bool edited = userEdited_;
        auto draft = draft_;
        // The stretch that holds the dictated words, whatever a jump still
        // queued does to the session's own stretch meanwhile.
        const StretchSnapshot stretch{startIndex_, stretchNumber_};
        // One after the other: fixing an earlier stretch moves the caret, which
        // the final clean-up's read-back and edit rely on.
        DictationInsert::spawn([self, upTo, whole, heard, inserted, edited, stretch, style, draft, finished, app,
                                earlier]() mutable -> asio::awaitable<void> {
            co_await self->afterChain(upTo);
            std::optional<std::string> tidied;
            if (whole) {
                auto cleanUp = self->finalCleanUp(heard, inserted, edited, stretch, style, draft, finished, app);
                tidied = co_await std::move(cleanUp);
            }
            if (earlier.empty()) co_return;
            co_await DictationInsert::typedOut();
            if (std::any_of(earlier.begin(), earlier.end(), [](const EarlierStretch& e) { return e.keysOnTheirWay; })) {
                co_await DictationInsert::keysShown();
                landedAfterLeaving(earlier);
            }
            // The earlier stretches behind this one moved by what it typed and by its tidy.
            const auto place = self->settled(stretch);
            const std::int64_t typed = place ? utf16Units(place->shown) : 0;
            const auto start = place ? std::optional(place->start) : std::nullopt;
            shiftEarlier(earlier, start, 0, typed);
            if (tidied) shiftEarlier(earlier, start, typed, utf16Units(*tidied));
            // And by what the user changed since this one began.
            if (const auto landed = DictationInsert::landed(stretch.number)) followTheUser(earlier, *landed, tidied);
            auto cleanUp = self->earlierCleanUp(earlier, style, finished, app);
            co_await std::move(cleanUp);
        });
    }
    DictationInsert::spawn([self, upTo]() -> asio::awaitable<void> {
        co_await self->afterChain(upTo);
        co_await DictationInsert::typedOut();
        DictationInsert::nameWaitingWords();
        if (self->overlay_) self->overlay_->hide();
    });
    teardown(false);
    if (commandAfterFinish_) {
        commandAfterFinish_ = false;
        DictationInsert::spawn([self, upTo]() -> asio::awaitable<void> {
            co_await self->afterChain(upTo);
            co_await DictationInsert::typedOut();
            co_await DictationInsert::sleep(0.08);
            co_await self->begin(true);
        });
    }
    DictationInsert::spawn([self, upTo]() -> asio::awaitable<void> {
        co_await self->afterChain(upTo);
        if (!self->starting_ && !self->listening_ && !self->finishing_) self->announceEnd();
    });
}

asio::awaitable<std::string> SystemDictation::wholeTidy(std::string heard, DictationContext::Style style,
                                                       std::optional<std::string> draft) {
    // A password field's words go nowhere but the field: rules only.
    if (secureField_) co_return DictationPolish::polish(heard, true);
    auto tidying = DictationTidy::tidy(heard, style, draft, false);
    std::string tidied = co_await std::move(tidying);
    co_return tidied;
}

std::optional<SystemDictation::Settled> SystemDictation::settled(const StretchSnapshot& stretch) const {
    const auto landed = DictationInsert::landed(stretch.number);
    if (!landed || !landed->text) return std::nullopt;
    // Where its first keystroke landed; else where the caret said it starts
    // (live while it is still the same stretch: its start may have been answered late).
    auto start = landed->start;
    if (!start) start = stretchNumber_ == stretch.number && startIndex_ ? startIndex_ : stretch.start;
    if (!start) return std::nullopt;
    return Settled{*start, *landed->text};
}

asio::awaitable<std::optional<std::string>> SystemDictation::finalCleanUp(
    std::string heard, std::int64_t inserted, bool edited, StretchSnapshot stretch, DictationContext::Style style,
    std::optional<std::string> draft, double finished, std::optional<desk::RunningApp> app) {
    auto tidying = wholeTidy(heard, style, draft);
    const std::string tidied = co_await std::move(tidying);
    if (tidied.empty() || tidied == heard) co_return std::nullopt;
    // Never over their own work: a key, a click or another application since the stop keeps the raw text.
    if (auto reason = userMovedOn(finished, app)) {
        DictationLog::write("tidy dropped: " + *reason + " before it landed; raw text kept");
        co_return std::nullopt;
    }
    co_await DictationInsert::typedOut();
    if (DictationInsert::intoPage()) {
        // The page finds the old text itself.
        auto edit = pageCleanUp(heard, tidied, inserted, edited);
        co_await std::move(edit);
        co_return std::nullopt;
    }
    // The tidy puts every word heard in place of what stands: with some
    // of them still to be typed (their field lost the focus, the caret was
    // moved), those would stand twice once they go in.
    if (DictationInsert::stillToType()) {
        DictationLog::write("tidy dropped: words of the dictation still wait to be typed; raw text kept");
        co_return std::nullopt;
    }
    // Only over the stretch's own text as it landed, read back where it was
    // typed and ending at the caret: anything else there is the user's.
    const auto guard = DictationInsert::guardOf(stretch.number);
    const auto landed = DictationInsert::landed(stretch.number);
    using Readback = DictationInsert::Readback;
    auto own = landed && !landed->text ? DictationInsert::OwnText{Readback::differs, {}} : DictationInsert::OwnText{};
    if (guard) {
        auto reading = DictationInsert::readBackShown(*guard);
        own = co_await std::move(reading);
    }
    if (const Readback state = own.state; state != Readback::holds) {
        if (state == Readback::unreadable)
            DictationLog::write(edited ? "they moved the caret and the field can't be read back; clean-up skipped"
                                       : "tidy dropped: the field can't be read back; raw text kept");
        else
            DictationLog::write("tidy dropped: the field no longer holds the dictated words where they were typed; raw text kept");
        co_return std::nullopt;
    }
    // Hunks against the field's own characters (its quotation marks included).
    DictationInsert::Guard over = *guard;
    over.text = own.shown;
    const std::string to = leadingWhite(own.shown) + trimSpacesAndTabs(tidied);
    auto edit = DictationInsert::animatedEdit(own.shown, to, over);
    co_await std::move(edit);
    co_return to;
}

asio::awaitable<void> SystemDictation::pageCleanUp(std::string heard, std::string tidied, std::int64_t inserted,
                                                   bool edited) {
    std::optional<std::string> screen;
    if (startIndex_) {
        auto read = fieldTextFrom(*startIndex_);
        screen = co_await std::move(read);
        if (screen) {
            const std::int64_t length = characters(*screen);
            const std::int64_t allowed = inserted < 24 ? 6 : inserted / 4;
            if (trimSpacesAndTabs(*screen).empty() || std::llabs(length - inserted) > allowed) screen.reset();
        }
    }
    if (screen && !startsWithFirstWord(*screen, heard)) {
        // The tolerance above lets a few characters through; the stretch's own
        // first word must still stand where it began, or the edit would reach
        // into what stood before it.
        DictationLog::write("tidy dropped: the field no longer starts with the dictated words; raw text kept");
        co_return;
    }
    if (edited && !screen) {
        DictationLog::write("they moved the caret and the field can't be read back; clean-up skipped");
        co_return;
    }
    if (screen) {
        if (DictationInsert::plainForm(*screen) != DictationInsert::plainForm(heard)) {
            if (secureField_) DictationLog::write("screen differs from what was typed; cleaning up from the screen");
            else
                DictationLog::write("screen differs from what was typed; cleaning up from the screen",
                                    {{"typed", heard}, {"screen", *screen}});
            auto edit = DictationInsert::animatedEdit(*screen, leadingWhite(*screen) + trimSpacesAndTabs(tidied));
            co_await std::move(edit);
            co_return;
        }
        // The screen shows exactly what was heard: replace it from the screen.
        auto edit = DictationInsert::animatedEdit(*screen, tidied);
        co_await std::move(edit);
        co_return;
    }
    if (inserted == characters(heard)) {
        auto edit = DictationInsert::animatedEdit(heard, tidied);
        co_await std::move(edit);
        co_return;
    }
    auto swap = DictationInsert::animatedSwap(inserted, tidied);
    co_await std::move(swap);
}

std::optional<std::int64_t> SystemDictation::placeOf(const EarlierStretch& stretch) {
    auto field = VoiceCommand::Field::focused();
    if (!field || !stretch.field || field->element != *stretch.field || !hasWords(stretch.shown)) return std::nullopt;
    const std::u16string units = text::toUtf16(field->text);
    // Only where its record puts it: the same words elsewhere are the user's.
    if (stretch.start && DictationInsert::holdsAt(units, *stretch.start, stretch.shown)) return stretch.start;
    return std::nullopt;
}

asio::awaitable<void> SystemDictation::earlierCleanUp(std::vector<EarlierStretch> stretches,
                                                      DictationContext::Style style, double finished,
                                                      std::optional<desk::RunningApp> app) {
    // The most recent first: when the user has moved on, the older ones stay as said too.
    for (std::size_t i = stretches.size(); i-- > 0;) {
        const EarlierStretch stretch = stretches[i];
        auto tidying = wholeTidy(stretch.heard, style, std::nullopt);
        const std::string tidied = co_await std::move(tidying);
        if (tidied.empty() || tidied == stretch.heard) continue;
        if (auto reason = userMovedOn(finished, app)) {
            DictationLog::write("earlier stretches left as said: " + *reason);
            co_return;
        }
        // Only where this dictation typed it: the user's own copy of the same words stays.
        bool ok = false;
        const std::string to = leadingWhite(stretch.shown) + trimSpacesAndTabs(tidied);
        const auto start = placeOf(stretch);
        if (start) {
            auto fixing = VoiceCommand::fixInPlace(stretch.shown, to, *start);
            ok = co_await std::move(fixing);
            // A fix that stopped halfway leaves every place behind it unknown.
            shiftEarlier(stretches, ok ? start : std::nullopt, utf16Units(stretch.shown), utf16Units(to));
        }
        const std::string line = ok ? "cleaned up an earlier stretch in place" : "couldn't find an earlier stretch to clean up";
        if (secureField_) DictationLog::write(line);
        else DictationLog::write(line, {{"heard", stretch.heard}, {"wrote", tidied}});
    }
}

}  // namespace zov::computer
