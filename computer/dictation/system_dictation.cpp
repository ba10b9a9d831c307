// The session itself: arming, beginning a dictation and choosing its
// recogniser, reading the recogniser's reports, finishing, cancelling and
// tearing down. Shortcuts, the microphone, the live stretch, caret following,
// delivery and voice commands add their operations in files of their own.
#include "computer/dictation/system_dictation.hpp"

#include "computer/core/answer.hpp"
#include "computer/core/dictation_log.hpp"
#include "computer/core/main_clock.hpp"
#include "computer/core/main_thread.hpp"
#include "computer/dictation/field_reads.hpp"
#include "computer/dictation/stretch_text.hpp"
#include "computer/dictation/tidy.hpp"
#include "computer/dictation/vocabulary.hpp"
#include "computer/insert/dictation_insert.hpp"
#include "computer/insert/voice_command.hpp"
#include "platform/audio_capture/audio_capture.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <deque>
#include <thread>

namespace zov::computer {

using nlohmann::json;
namespace desk = platform::desktop;
using namespace stretch_text;

std::function<void()> SystemDictation::onSessionEnded;

// The insertion chain: cancel and delivery queue their work behind all that
// was queued before it.

struct SystemDictation::Chain {
    std::deque<std::function<asio::awaitable<void>()>> steps;
    std::uint64_t queued = 0, done = 0;
    bool running = false;
    std::vector<std::shared_ptr<asio::steady_timer>> waiters;

    void wake() {
        auto taken = std::move(waiters);
        waiters.clear();
        for (auto& t : taken) t->cancel();
    }
};

void SystemDictation::chain(std::function<asio::awaitable<void>()> work) {
    chain_->steps.push_back(std::move(work));
    ++chain_->queued;
    if (chain_->running) return;
    chain_->running = true;
    auto c = chain_;
    DictationInsert::spawn([c]() -> asio::awaitable<void> {
        while (!c->steps.empty()) {
            auto step = std::move(c->steps.front());
            c->steps.pop_front();
            try {
                auto running = step();
                co_await std::move(running);
            } catch (const std::exception& e) {
                DictationLog::write(std::string("insertion step failed: ") + e.what());
            }
            ++c->done;
            c->wake();
        }
        c->running = false;
    });
}

std::uint64_t SystemDictation::chainQueued() const { return chain_->queued; }

asio::awaitable<void> SystemDictation::afterChain(std::uint64_t upTo) {
    auto c = chain_;
    while (c->done < upTo) {
        auto executor = co_await asio::this_coro::executor;
        auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
        c->waiters.push_back(timer);
        boost::system::error_code ec;
        auto wait = timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        co_await std::move(wait);
    }
}

SystemDictation::SystemDictation() : chain_(std::make_shared<Chain>()) {}

std::shared_ptr<SystemDictation> SystemDictation::make() {
    return std::shared_ptr<SystemDictation>(new SystemDictation());
}

std::shared_ptr<SystemDictation> SystemDictation::sharedPointer() {
    static auto* session = new std::shared_ptr<SystemDictation>(make());
    return *session;
}

SystemDictation& SystemDictation::shared() { return *sharedPointer(); }

namespace {
const platform::log::Logger& systemLog() {
    static const platform::log::Logger log("company.halvern.zov.computer", "dictation");
    return log;
}
void systemLine(const std::string& line) {
    systemLog().write(platform::log::LogType::defaultType, "[system-dictation] " + line);
}
}  // namespace

void SystemDictation::start() {
    if (started_) return;
    started_ = true;
    if (shortcutMode_ != "off") {
        std::thread([] { DictationTidy::warm(); }).detach();
        DictationVocabulary::shared().prime();
        engine->warm();
    }
    if (!overlay_) overlay_ = DictationOverlayController::create();
    std::weak_ptr<SystemDictation> weak = weak_from_this();
    overlay_->onFinish = [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->commandRunning_) self->abandonCommand("pill clicked");
        else if (self->listening_) self->finish();
        else if (!self->starting_) self->overlay_->hide();
    };
    overlay_->onCancel = [weak] {
        if (auto self = weak.lock()) self->cancel();
    };
    overlay_->onRecord = [weak] {
        if (auto self = weak.lock()) self->record();
    };
    overlay_->onStart = [weak] {
        if (auto self = weak.lock()) self->toggle(true);
    };
    registerHotKeys();
    ZovDictation::watchVantorHelper([weak] {
        if (auto self = weak.lock()) self->registerHotKeys();
    });
    auto tap = makeFnTap();
    if (shortcutMode_ == "fn" && tap->start()) fnTap_ = tap;
    if (shortcutMode_ == "fn") {
        if (fnTap_) fnClashCheck();
        else systemLine("Fn tap needs Accessibility; \u2325D still works");
    }
    if (!hotKey_)
        systemLine(aliasHotKey_ ? "\u2325D is taken by another app, use \u2325\u2318D"
                                : "no dictation hot key available, system-wide dictation off");
}

void SystemDictation::toggle(bool ownKeys) {
    if (!ownKeys && !listening_ && !finishing_ && ZovDictation::vantorHelperRunning()) return;
    if (commandRunning_) {
        abandonCommand("fn pressed");
    } else if (listening_) {
        finish();
    } else if (starting_) {
        stopWhenStarted_ = !stopWhenStarted_;
        DictationLog::write(stopWhenStarted_ ? "stop pressed while starting; will stop once listening"
                                             : "start pressed again while starting; carrying on");
    } else if (finishing_) {
        DictationLog::write("pressed while finishing the last dictation; ignored");
    } else {
        record();
    }
}

void SystemDictation::record() {
    std::weak_ptr<SystemDictation> weak = weak_from_this();
    DictationInsert::spawn([weak]() -> asio::awaitable<void> {
        auto self = weak.lock();
        if (!self) co_return;
        co_await self->begin(false);
    });
}

namespace {

using dictation_detail::awaitCallback;
using dictation_detail::Completion;

asio::awaitable<bool> microphoneAccess(std::shared_ptr<platform::audio_capture::AudioCapture> capture) {
    return awaitCallback<bool>([capture](Completion<bool> done) { capture->requestAccess(std::move(done)); });
}

}  // namespace

std::optional<desk::Element> SystemDictation::focusedElement() {
    auto d = desk::shared();
    auto app = d->frontmostApplication();
    if (!app) return std::nullopt;
    auto element = d->applicationElement(app->pid);
    d->setMessagingTimeout(element, 0.2);
    return desk::copyElement(*d, element, "AXFocusedUIElement");
}

asio::awaitable<void> SystemDictation::begin(bool command) {
    if (listening_ || finishing_ || starting_) co_return;
    auto self = shared_from_this();  // the session stays while its begin runs
    starting_ = true;
    commanding_ = command;
    if (overlay_) overlay_->setCommand(command, true);
    if (command) VoiceCommand::prefetch();
    stopWhenStarted_ = false;
    capture_ = platform::audio_capture::shared();
    bool granted = false;
    if (capture_) {
        auto access = microphoneAccess(capture_);
        granted = co_await std::move(access);
    }
    if (!granted) {
        notify("Microphone access is off", "Turn it on in System Settings → Privacy & Security → Microphone.");
    } else if (!DictationInsert::canInsert()) {
        notify("Accessibility access is off",
               "Turn it on in System Settings → Privacy & Security → Accessibility so dictation can type.");
        desk::shared()->promptForAccessibilityTrust();
        desk::shared()->openURL("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
    } else {
        target_ = desk::shared()->frontmostApplication();
        DictationInsert::newSession();
        earlierStretches_.clear();
        commandQueue_.clear();
        jump_.reset();
        offByKeysAt_.reset();
        jumping_ = false;
        heldPhrases_.clear();
        auto field = focusedElement();
        ourField_ = field;
        secureField_ = field && VoiceCommand::Field::isSecret(*field);
        startIndex_.reset();
        textBeforeCaret_.reset();
        lookBefore_ = true;
        lookPending_.reset();
        caseLater_.clear();
        insertedCount_ = 0;
        insertedUnits_ = 0;
        markStretchStart();
        anchorFirstStretch();
        style_ = DictationContext::current(target_);
        draft_ = DictationContext::draft(target_);
        spoken_.clear();
        current_.clear();
        live_.clear();
        levels_.assign(34, meterFloor);
        pending_.clear();
        pendingBytes_ = 0;
        upstreamReady_ = false;
        bool begun = false;
        if (DictationRunner::hasSpeechSocket) {
            auto remote = beginRemote();
            begun = co_await std::move(remote);
        }
        if (!begun && platform::speech::shared()->available()) {
            auto asking = LocalTranscriber::asyncIsReady(LocalTranscriber::currentLocale(), asio::use_awaitable);
            const bool ready = co_await std::move(asking);
            if (ready) {
                std::optional<std::string> failure;
                try {
                    auto starting = startLocal();
                    co_await std::move(starting);
                } catch (const std::exception& e) {
                    failure = e.what();
                }
                if (!failure) {
                    nowListening("on-device speech");
                    begun = true;
                } else {
                    DictationLog::write("on-device speech failed to start (" + *failure + "); trying Parakeet");
                }
            }
        }
        if (!begun) co_await beginParakeetOrGiveUp();
    }
    starting_ = false;
    if (!listening_) stopWhenStarted_ = false;
}

asio::awaitable<void> SystemDictation::beginParakeetOrGiveUp() {
    auto ready = ParakeetTranscriber::asyncReady(asio::use_awaitable, engine);
    auto transcriber = co_await std::move(ready);
    if (transcriber) {
        std::optional<std::string> failure;
        try {
            startParakeet(transcriber);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (!failure) {
            nowListening("Parakeet");
            co_return;
        }
        DictationLog::write("Parakeet failed to start (" + *failure + ")");
        transcriber->cancel();
        local_.reset();
        localReader_ = 0;
    }
    if (platform::speech::shared()->available()) {
        // Fetch the on-device recogniser's assets for next time.
        std::thread([framework = platform::speech::shared(), locale = LocalTranscriber::currentLocale()] {
            LocalTranscriber::prepare(locale, framework);
        }).detach();
    }
    stopCapture();  // what a failed remote start held goes with it
    if (overlay_) overlay_->hide();
    notify("Dictation is getting ready", "The on-device speech model is downloading. Try again in a minute.");
}

void SystemDictation::startParakeet(std::shared_ptr<ParakeetTranscriber> transcriber) {
    auto stream = transcriber->start(DictationVocabulary::shared().current());
    local_ = transcriber;
    consume(stream);
    std::weak_ptr<ParakeetTranscriber> weakT = transcriber;
    auto feed = [weakT](const float* samples, std::size_t n) {
        if (auto t = weakT.lock()) t->append(samples, n);
    };
    openLocalMicrophone(feed);
    std::weak_ptr<SystemDictation> weak = weak_from_this();
    reopenMicrophone_ = [weak, feed] {
        if (auto self = weak.lock()) self->openLocalMicrophone(feed);
    };
}

void SystemDictation::levelArrived(double level, std::vector<double> bands) {
    if (!listening_) return;
    // The history keeps its length: the oldest value goes, the new one comes.
    if (!levels_.empty()) levels_.erase(levels_.begin());
    levels_.push_back(level);
    if (overlay_) overlay_->update(levels_, bands);
}

void SystemDictation::consume(std::shared_ptr<TranscriberStream> stream) {
    static std::uint64_t readers = 0;
    const std::uint64_t reader = ++readers;
    localReader_ = reader;
    std::weak_ptr<SystemDictation> weak = weak_from_this();
    DictationInsert::spawn([weak, stream, reader]() -> asio::awaitable<void> {
        for (;;) {
            auto next = stream->asyncNext(asio::use_awaitable);
            auto update = co_await std::move(next);
            auto self = weak.lock();
            if (!self || self->localReader_ != reader) co_return;
            if (!update) {
                if (self->finishing_) {
                    self->commitCurrent();
                    self->deliver();
                } else if (self->listening_) {
                    // The recogniser went away while the user spoke: keep what
                    // was heard and say why the dictation stopped.
                    self->stopAndDeliver("speech stream ended while listening; delivering what we have",
                                         "The speech engine stopped.");
                }
                co_return;
            }
            if (!self->listening_ && !self->finishing_) co_return;
            self->current_ = update->text;
            self->stream(update->text);
            if (update->isFinal) {
                self->commitCurrent();
                if (self->finishing_) self->deliver();
            }
        }
    });
}

void SystemDictation::nowListening(const std::string& recogniser) {
    DictationLog::write("started — " + recogniser + ", style " + DictationContext::name(style_));
    setListening(true);
    honourStopWhenStarted();
    if (overlay_) overlay_->show(DictationPhase::listening);
}

void SystemDictation::setListening(bool on) {
    if (listening_ == on) return;
    listening_ = on;
    if (on) {
        escapeTap().start();
        userEdited_ = false;
        frozenWords_ = 0;
        frozen_.clear();
        watchForTheirInput();
    } else {
        escapeTap().stop();
        stopWatchingInput();
    }
}

void SystemDictation::honourStopWhenStarted() {
    if (!stopWhenStarted_) return;
    stopWhenStarted_ = false;
    std::weak_ptr<SystemDictation> weak = weak_from_this();
    onMainThread([weak] {
        if (auto self = weak.lock()) self->finish();
    });
}

void SystemDictation::finish() {
    if (!listening_ || finishing_) return;
    std::string heard = joined(spoken_) + current_;
    DictationLog::write("stop pressed — heard " + std::to_string(characters(heard)) + " chars, speech stream " +
                        (upstreamReady_ ? "up" : (local_ || onDevice_) ? "on-device" : "not connected"));
    finishing_ = true;
    finishedAt_ = MainClock::shared()->now();
    setListening(false);
    stopCapture();
    if (overlay_) {
        overlay_->update({}, {});
        overlay_->setPhase(DictationPhase::tidying);
    }
    // A recogniser that never answers its finish still gets what was heard delivered.
    auto deliverUnlessFinished = [weak = weak_from_this()](const char* line) {
        MainClock::shared()->after(4.0, [weak, line] {
            auto self = weak.lock();
            if (!self || !self->finishing_) return;
            DictationLog::write(line);
            self->deliver();
        });
    };
    if (local_) {
        local_->finish();
        deliverUnlessFinished("Parakeet never finished; delivering what we have");
    } else if (onDevice_) {
        onDevice_->finish();
        deliverUnlessFinished("analyzer never finished; delivering what we have");
    } else if (upstreamReady_ && upstream_) {
        upstream_->send({false, "{\"type\":\"CloseStream\"}"});
        std::weak_ptr<SystemDictation> weak = weak_from_this();
        MainClock::shared()->after(4.0, [weak] {
            auto self = weak.lock();
            if (self && self->finishing_) self->deliver();
        });
    } else {
        deliver();
    }
}

void SystemDictation::endCommandSession() {
    finishing_ = false;
    stopCapture();
    teardown(true);
    if (overlay_) {
        overlay_->setCommand(false, false);
        overlay_->hide();
    }
}

void SystemDictation::cancel() {
    if (!listening_ && !finishing_) return;
    commandAfterFinish_ = false;
    setListening(false);
    if (commanding_) {
        // The queue and a running worker are left to finish on their own.
        commanding_ = false;
        endCommandSession();
        return;
    }
    finishing_ = false;
    stopCapture();
    if (overlay_) {
        overlay_->update({}, {});
        overlay_->setPhase(DictationPhase::ready);
    }
    const std::int64_t n = insertedCount_;
    insertedCount_ = 0;
    insertedUnits_ = 0;
    // A jump still to come would move the caret off the stretch before its text is taken back.
    jump_.reset();
    offByKeysAt_.reset();
    jumping_ = false;
    ++jumpNumber_;
    const std::uint64_t stretch = stretchNumber_;
    chain([n, stretch]() -> asio::awaitable<void> {
        if (n <= 0) co_return;
        co_await DictationInsert::typedOut();
        if (!DictationInsert::intoPage()) {
            // Take back only the stretch's own text as it landed, read back
            // where it was typed: anything else there is the user's.
            auto guard = DictationInsert::guardOf(stretch);
            bool holds = false;
            if (guard) {
                auto reading = DictationInsert::holdsShown(*guard);
                holds = co_await std::move(reading);
            }
            if (!holds) {
                // What is still queued for it (held at a caret the user moved)
                // goes nowhere either. The user put the caret elsewhere: where
                // the field writes at a range, the words go where they stand
                // now (the rest may have gone in meanwhile), the caret left.
                DictationInsert::dropStretch(stretch);
                guard = DictationInsert::guardOf(stretch);
                holds = guard && guard->element && DictationInsert::standsBesideTheirCaret(*guard) &&
                        DictationInsert::writesAtRanges(*guard->element);
            }
            if (!holds) {
                DictationLog::write("cancel left the typed text: the field no longer holds it");
                co_return;
            }
            auto swap = DictationInsert::animatedSwap(characters(guard->text), std::string(), guard);
            co_await std::move(swap);
            co_return;
        }
        auto swap = DictationInsert::animatedSwap(n, std::string());
        co_await std::move(swap);
    });
    teardown(true);
}

void SystemDictation::teardown(bool announce) {
    setListening(false);
    finishing_ = false;
    stopCapture();
    reopenMicrophone_ = nullptr;
    if (local_) local_->cancel();
    local_.reset();
    if (onDevice_) onDevice_->cancel();
    onDevice_.reset();
    localReader_ = 0;
    if (announce) announceEnd();
    insertedCount_ = 0;
    insertedUnits_ = 0;
    closeUpstream();
    pending_.clear();
    pendingBytes_ = 0;
    current_.clear();
    levels_.clear();
    target_.reset();
}

void SystemDictation::announceEnd() {
    if (onSessionEnded) onSessionEnded();
}

void SystemDictation::notify(const std::string& title, const std::string& body) {
    systemLine(title + ": " + body);
    answer(json{{"event", "sysdictation"}, {"op", "notice"}, {"title", title}, {"body", body}});
}

}  // namespace zov::computer
