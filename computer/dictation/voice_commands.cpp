// Voice-command mode of the session: the command chord, the queue of spoken
// commands and its worker, the watchdog, and the end of a command session.
#include "computer/dictation/system_dictation.hpp"

#include "computer/core/dictation_log.hpp"
#include "computer/core/main_clock.hpp"
#include "computer/dictation/command.hpp"
#include "computer/insert/dictation_insert.hpp"

namespace zov::computer {

void SystemDictation::toggleCommand() {
    if (commandRunning_) {
        abandonCommand("\u2303\u2325 pressed");
    } else if (listening_) {
        if (!commanding_) commandAfterFinish_ = true;
        finish();
    } else if (starting_) {
        stopWhenStarted_ = !stopWhenStarted_;
    } else if (finishing_) {
        if (!commanding_) commandAfterFinish_ = true;
    } else {
        std::weak_ptr<SystemDictation> weak = weak_from_this();
        DictationInsert::spawn([weak]() -> asio::awaitable<void> {
            auto self = weak.lock();
            if (!self) co_return;
            co_await self->begin(true);
        });
    }
}

void SystemDictation::runCommands() {
    if (commandWorker_) return;
    if (!commandApp_) commandApp_ = target_;
    CancellationToken token;
    commandWorker_ = token;
    auto self = shared_from_this();
    DictationInsert::spawn([self, token]() -> asio::awaitable<void> {
        while (!self->commandQueue_.empty() && !token.isCancelled()) {
            const std::string said = self->commandQueue_.front();
            self->commandQueue_.pop_front();
            DictationLog::write("voice command heard", {{"said", said}});
            const bool wasListening = self->listening_;
            std::weak_ptr<SystemDictation> weak = self;
            std::function<void()> onEditing = [weak, wasListening] {
                auto s = weak.lock();
                if (!s || (wasListening && s->listening_) || !s->commandQueue_.empty()) return;
                if (s->overlay_) {
                    s->overlay_->setCommand(false, false);
                    s->overlay_->hide();
                }
            };
            auto running = VoiceCommand::run(said, self->commandApp_, onEditing, token);
            auto message = co_await std::move(running);
            if (token.isCancelled()) co_return;
            if (message) {
                DictationLog::write("voice command not done: " + *message);
                self->notify("Couldn't do that", *message);
            }
        }
        if (token.isCancelled()) co_return;
        self->commandWorker_.reset();
        if (!self->listening_ && !self->commanding_) self->commandsDone();
    });
}

void SystemDictation::armCommandWatchdog() {
    if (commandWatchdog_) commandWatchdog_->cancel();
    std::weak_ptr<SystemDictation> weak = weak_from_this();
    commandWatchdog_ = MainClock::shared()->after(commandWatchdogDelay, [weak] {
        auto self = weak.lock();
        if (self && self->commandRunning_) self->abandonCommand("still not done after 30s");
    });
}

void SystemDictation::abandonCommand(const std::string& reason) {
    if (!commandRunning_ && !commandWorker_) return;
    DictationLog::write("voice command dropped: " + reason);
    if (commandWorker_) commandWorker_->cancel();
    commandWorker_.reset();
    commandQueue_.clear();
    commandsDone();
}

void SystemDictation::commandsDone() {
    commandRunning_ = false;
    if (commandWatchdog_) commandWatchdog_->cancel();
    commandWatchdog_.reset();
    commandApp_.reset();
    if (overlay_) {
        overlay_->setCommand(false, false);
        overlay_->hide();
    }
    announceEnd();
}

}  // namespace zov::computer
