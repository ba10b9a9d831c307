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
        // One after the other: fixing an earlier stretch moves the caret, which
        // the final clean-up's read-back and edit rely on.
        DictationInsert::spawn([self, upTo, whole, heard, inserted, edited, style, draft, finished, app,
                                earlier]() -> asio::awaitable<void> {
            co_await self->afterChain(upTo);
            if (whole) {
                auto cleanUp = self->finalCleanUp(heard, inserted, edited, style, draft, finished, app);
                co_await std::move(cleanUp);
            }
            if (earlier.empty()) co_return;
            co_await DictationInsert::typedOut();
            auto cleanUp = self->earlierCleanUp(earlier, style, finished, app);
            co_await std::move(cleanUp);
        });
    }
    DictationInsert::spawn([self, upTo]() -> asio::awaitable<void> {
        co_await self->afterChain(upTo);
        co_await DictationInsert::typedOut();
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

asio::awaitable<void> SystemDictation::finalCleanUp(std::string heard, std::int64_t inserted, bool edited,
                                                    DictationContext::Style style, std::optional<std::string> draft,
                                                    double finished, std::optional<desk::RunningApp> app) {
    auto tidying = wholeTidy(heard, style, draft);
    const std::string tidied = co_await std::move(tidying);
    if (tidied.empty() || tidied == heard) co_return;
    // Never over their own work: a key, a click or another application since the stop keeps the raw text.
    if (auto reason = userMovedOn(finished, app)) {
        DictationLog::write("tidy dropped: " + *reason + " before it landed; raw text kept");
        co_return;
    }
    co_await DictationInsert::typedOut();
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
        // first words must still stand where it began, or the edit would reach
        // into what stood before it.
        DictationLog::write("tidy dropped: the field no longer starts with the dictated words; raw text kept");
        co_return;
    }
    if (edited && !screen) {
        DictationLog::write("they moved the caret and the field can't be read back; clean-up skipped");
        co_return;
    }
    const std::int64_t heardLength = characters(heard);
    if (screen) {
        if (DictationInsert::plainForm(*screen) != DictationInsert::plainForm(heard)) {
            if (secureField_) DictationLog::write("screen differs from what was typed; cleaning up from the screen");
            else
                DictationLog::write("screen differs from what was typed; cleaning up from the screen",
                                    {{"typed", heard}, {"screen", *screen}});
            const std::string leading = leadingWhite(*screen);
            auto edit = DictationInsert::animatedEdit(*screen, leading + trimSpacesAndTabs(tidied));
            co_await std::move(edit);
            co_return;
        }
        // The screen shows exactly what was heard: replace it from the screen.
        auto edit = DictationInsert::animatedEdit(*screen, tidied);
        co_await std::move(edit);
        co_return;
    }
    if (inserted == heardLength) {
        auto edit = DictationInsert::animatedEdit(heard, tidied);
        co_await std::move(edit);
        co_return;
    }
    auto swap = DictationInsert::animatedSwap(inserted, tidied);
    co_await std::move(swap);
}

asio::awaitable<void> SystemDictation::earlierCleanUp(std::vector<std::string> stretches, DictationContext::Style style,
                                                      double finished, std::optional<desk::RunningApp> app) {
    // The most recent first: when the user has moved on, the older ones stay as said too.
    for (auto stretch = stretches.rbegin(); stretch != stretches.rend(); ++stretch) {
        auto tidying = wholeTidy(*stretch, style, std::nullopt);
        const std::string tidied = co_await std::move(tidying);
        if (tidied.empty() || tidied == *stretch) continue;
        if (auto reason = userMovedOn(finished, app)) {
            DictationLog::write("earlier stretches left as said: " + *reason);
            co_return;
        }
        auto fixing = VoiceCommand::fixInPlace(*stretch, tidied);
        const bool ok = co_await std::move(fixing);
        const std::string line = ok ? "cleaned up an earlier stretch in place" : "couldn't find an earlier stretch to clean up";
        if (secureField_) DictationLog::write(line);
        else DictationLog::write(line, {{"heard", *stretch}, {"wrote", tidied}});
    }
}

}  // namespace zov::computer
