#include "computer/dictation/system_dictation.hpp"

#include "computer/core/answer.hpp"
#include "computer/core/dictation_log.hpp"
#include "computer/core/main_clock.hpp"
#include "computer/core/main_thread.hpp"
#include "computer/dictation/zov_dictation.hpp"
#include "computer/dictation/await_callback.hpp"
#include "computer/dictation/polish.hpp"
#include "computer/dictation/tidy.hpp"
#include "computer/dictation/vocabulary.hpp"
#include "computer/dictation/command.hpp"
#include "computer/insert/dictation_insert.hpp"
#include "computer/insert/voice_command.hpp"
#include "platform/audio_capture/audio_capture.hpp"
#include "platform/base/error.hpp"
#include "platform/media/converter.hpp"
#include "platform/defaults/defaults.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <thread>

namespace zov::computer {

using nlohmann::json;
namespace desk = platform::desktop;

std::function<void()> SystemDictation::onSessionEnded;

// ---- Microphone conversion and levels ----

MicrophoneConverter::MicrophoneConverter(double inputRate, double outputRate) : in_(inputRate), out_(outputRate) {
    if (!platform::media::AudioFormat::standard(inputRate, 1) || !platform::media::AudioFormat::standard(outputRate, 1))
        throw zov::Error("Couldn't configure the microphone.");
}

MicrophoneConverter::~MicrophoneConverter() = default;

double MicrophoneConverter::delay() const { return converter_ ? converter_->delay() : 0.0; }

std::vector<float> MicrophoneConverter::convert(const platform::audio_capture::Buffer& buffer) {
    namespace media = platform::media;
    if (buffer.channels.empty() || buffer.channels.size() > 64) return {};
    std::size_t frames = buffer.frames();
    for (const auto& ch : buffer.channels) frames = std::min(frames, ch.size());
    if (frames == 0) return {};
    if (!converter_ || channels_ != buffer.channels.size()) {
        // A new channel count is a new input format (the hardware's own never changes within a capture).
        channels_ = buffer.channels.size();
        auto from = media::AudioFormat::standard(in_, static_cast<std::uint32_t>(channels_));
        auto to = media::AudioFormat::standard(out_, 1);
        converter_ = from && to ? media::Converter::make(*from, *to) : nullptr;
        if (!converter_) return {};
    }
    auto input = media::PCMBuffer::make(converter_->inputFormat(), static_cast<std::uint32_t>(frames));
    const double capacity = out_ / in_ * static_cast<double>(frames);
    if (!input || !(capacity < 1e8)) return {};
    for (std::size_t c = 0; c < channels_; ++c)
        std::copy_n(buffer.channels[c].data(), frames, input->floatChannelData()[c]);
    input->setFrameLength(static_cast<std::uint32_t>(frames));
    auto output = media::PCMBuffer::make(converter_->outputFormat(), static_cast<std::uint32_t>(capacity) + 1024);
    if (!output) return {};
    // The buffer on the first call, "nothing now" after: one buffer per
    // conversion, the filter's state kept for the next.
    bool handed = false;
    std::exception_ptr error;
    const auto status = converter_->convert(*output, error,
                                            [&](std::uint32_t, media::ConverterInputStatus& s) -> const media::PCMBuffer* {
                                                if (handed) {
                                                    s = media::ConverterInputStatus::noDataNow;
                                                    return nullptr;
                                                }
                                                handed = true;
                                                s = media::ConverterInputStatus::haveData;
                                                return &*input;
                                            });
    if (status == media::ConverterOutputStatus::error || output->frameLength() == 0) return {};
    const float* samples = output->floatChannelData()[0];
    return std::vector<float>(samples, samples + output->frameLength());
}

// ---- The insertion chain ----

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

// ---- The session ----

SystemDictation::SystemDictation() : chain_(std::make_shared<Chain>()) {}

std::shared_ptr<SystemDictation> SystemDictation::make() {
    return std::shared_ptr<SystemDictation>(new SystemDictation());
}

std::shared_ptr<SystemDictation> SystemDictation::sharedPointer() {
    static auto* session = new std::shared_ptr<SystemDictation>(make());
    return *session;
}

SystemDictation& SystemDictation::shared() { return *sharedPointer(); }

// ---- Shortcuts ----

namespace {
const platform::log::Logger& systemLog() {
    static const platform::log::Logger log("company.halvern.zov.computer", "dictation");
    return log;
}
void systemLine(const std::string& line) {
    systemLog().write(platform::log::LogType::defaultType, "[system-dictation] " + line);
}
}  // namespace

std::function<void()> SystemDictation::toggleAction() {
    std::weak_ptr<SystemDictation> weak = weak_from_this();
    return [weak] {
        onMainThread([weak] {
            if (auto self = weak.lock()) self->toggle(true);
        });
    };
}

std::shared_ptr<FnKeyTap> SystemDictation::makeFnTap() {
    std::weak_ptr<SystemDictation> weak = weak_from_this();
    return FnKeyTap::create(toggleAction(), [weak] {
        onMainThread([weak] {
            if (auto self = weak.lock()) self->toggleCommand();
        });
    });
}

void SystemDictation::setShortcut(const std::string& mode, std::optional<std::uint32_t> keyCode,
                                  std::optional<std::uint32_t> modifiers) {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> key;
    if (mode == "keys" && keyCode && modifiers) key = std::make_pair(*keyCode, *modifiers);
    const std::string stored = (mode == "keys" && !key) ? std::string("off") : mode;
    const bool changed = mode != shortcutMode_ || key != customKey_;
    shortcutMode_ = stored;
    customKey_ = key;
    if (!started_ || !changed) return;
    if (shortcutMode_ != "fn") {
        if (fnTap_) fnTap_->stop();
        fnTap_.reset();
    } else if (!fnTap_) {
        auto tap = makeFnTap();
        if (tap->start()) fnTap_ = tap;
    }
    for (auto* key : {&hotKey_, &aliasHotKey_, &customHotKey_}) {
        if (*key) (*key)->unregister();
        key->reset();
    }
    registerHotKeys();
}

void SystemDictation::registerHotKeys() {
    if (shortcutMode_ == "keys" && customKey_) {
        if (customHotKey_) return;
        customHotKey_ = HotKey::create(customKey_->first, customKey_->second, toggleAction());
        return;
    }
    if (shortcutMode_ == "fn") {
        if (!hotKey_) {
            hotKey_ = HotKey::create(dKey, optionMask, toggleAction());
            if (!hotKey_) {
                // One retry pending at a time, however often this runs.
                if (hotKeyRetry_) hotKeyRetry_->cancel();
                std::weak_ptr<SystemDictation> weak = weak_from_this();
                hotKeyRetry_ = MainClock::shared()->after(hotKeyRetry, [weak] {
                    if (auto self = weak.lock()) self->registerHotKeys();
                });
            }
        }
        if (!aliasHotKey_) aliasHotKey_ = HotKey::create(dKey, optionCommandMask, toggleAction());
        return;
    }
    for (auto* key : {&hotKey_, &aliasHotKey_}) {
        if (*key) (*key)->unregister();
        key->reset();
    }
}

void SystemDictation::fnClashCheck() {
    auto action = FnKeyTap::systemAction();
    if (!action || ZovDictation::vantorHelperRunning()) return;
    auto& defaults = platform::defaults::UserDefaults::standard();
    if (defaults.boolean("zovFnClashShown")) return;
    try {
        defaults.set("zovFnClashShown", true);
    } catch (const std::exception&) {
        // Unwritable defaults: the notice is still shown this once.
    }
    const std::string described = FnKeyTap::describedForUser(*action);
    DictationLog::write("Fn is also bound by the system to " + described);
    notify("Fn also does \u201C" + described + "\u201D",
           "System Settings \u2192 Keyboard \u2192 \u201CPress \U0001F310 key to\u201D \u2192 Do Nothing, so Fn only dictates.");
    FnKeyTap::openKeyboardSettings();
}

EscapeKeyTap& SystemDictation::escapeTap() {
    if (!escapeTap_) {
        std::weak_ptr<SystemDictation> weak = weak_from_this();
        escapeTap_ = EscapeKeyTap::create(
            [weak] {
                onMainThread([weak] {
                    if (auto self = weak.lock()) self->cancel();
                });
            },
            [weak] {
                onMainThread([weak] {
                    if (auto self = weak.lock()) self->finish();
                });
            });
    }
    return *escapeTap_;
}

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

asio::awaitable<std::optional<std::string>> fieldTextFrom(std::int64_t from) {
    return awaitCallback<std::optional<std::string>>(
        [from](Completion<std::optional<std::string>> done) { DictationOverlayController::text(from, std::move(done)); });
}

std::int64_t characters(const std::string& text) { return static_cast<std::int64_t>(text::graphemes(text).size()); }
std::int64_t utf16Units(const std::string& text) { return static_cast<std::int64_t>(text::toUtf16(text).size()); }

bool isSpaceOrTab(const std::string& g) { return g == " " || g == "\t"; }

std::string trimSpacesAndTabs(const std::string& text) {
    auto g = text::graphemes(text);
    std::size_t a = 0, b = g.size();
    while (a < b && isSpaceOrTab(g[a])) ++a;
    while (b > a && isSpaceOrTab(g[b - 1])) --b;
    std::string out;
    for (std::size_t i = a; i < b; ++i) out += g[i];
    return out;
}

bool isWhite(const std::string& grapheme) { return !grapheme.empty() && text::trim(grapheme).empty(); }

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (const auto& g : text::graphemes(text)) {
        if (isWhite(g)) {
            if (!word.empty()) out.push_back(std::move(word));
            word.clear();
        } else {
            word += g;
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ' ';
        out += parts[i];
    }
    return out;
}

// The text read at a stretch's start, past its leading white space, begins
// with the first word that stretch typed (whatever its case: a polish that
// did not land leaves it as typed; curly and straight quotes alike).
bool startsWithFirstWord(const std::string& screen, const std::string& heard) {
    const auto first = words(heard);
    if (first.empty()) return true;
    const auto g = text::graphemes(text::foldCase(DictationInsert::plainForm(screen)));
    const auto w = text::graphemes(text::foldCase(DictationInsert::plainForm(first.front())));
    std::size_t i = 0;
    while (i < g.size() && isWhite(g[i])) ++i;
    return g.size() - i >= w.size() && std::equal(w.begin(), w.end(), g.begin() + static_cast<std::ptrdiff_t>(i));
}

bool isSecure(const std::optional<desk::Element>& element) {
    if (!element) return false;
    auto d = desk::shared();
    auto subrole = desk::copyString(*d, *element, "AXSubrole");
    auto role = desk::copyString(*d, *element, "AXRole");
    return subrole == "AXSecureTextField" || role == "AXSecureTextField";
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
        jumping_ = false;
        heldPhrases_.clear();
        auto field = focusedElement();
        ourField_ = field;
        secureField_ = isSecure(field);
        startIndex_.reset();
        textBeforeCaret_.reset();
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
        if (index) index = std::max<std::int64_t>(*index - self->reachedUnits(), 0);
        self->startIndex_ = index;
        if (!index || *index <= 0) return;
        const std::int64_t p = *index, from = p == 1 ? 0 : p - 2;
        DictationOverlayController::text(from, [weak, anchor, p, from](std::optional<std::string> before) {
            auto self = weak.lock();
            if (!self || self->reanchor_ != anchor || !before) return;
            // Only what stood before the stretch, though typing may have begun meanwhile.
            auto units = text::toUtf16(*before);
            units.resize(std::min<std::size_t>(units.size(), static_cast<std::size_t>(p - from)));
            self->textBeforeCaret_ = text::fromUtf16(units);
        });
    });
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
    const std::int64_t n = insertedCount_, u = insertedUnits_;
    insertedCount_ = 0;
    insertedUnits_ = 0;
    const auto start = startIndex_;
    chain([n, u, start]() -> asio::awaitable<void> {
        if (n <= 0) co_return;
        // Take back only what the field still holds: when it reads back as
        // something else, the user has worked on it and it stays.
        if (start) {
            co_await DictationInsert::typedOut();
            auto read = fieldTextFrom(*start);
            auto screen = co_await std::move(read);
            if (screen && utf16Units(*screen) != u) {
                DictationLog::write("cancel left the typed text: the field no longer holds it");
                co_return;
            }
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

// ---- Voice commands ----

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

// ---- The live stretch ----

std::string SystemDictation::separator() const {
    std::string reference;
    if (!spoken_.empty()) {
        auto g = text::graphemes(spoken_.back());
        if (!g.empty()) reference = g.back();
    } else if (textBeforeCaret_) {
        auto g = text::graphemes(*textBeforeCaret_);
        if (!g.empty()) reference = g.back();
    }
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
    const std::string next = separator() + said;
    if (next == live_) return;
    auto from = text::graphemes(live_), to = text::graphemes(next);
    std::size_t common = 0;
    while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
    const auto deleted = static_cast<std::int64_t>(from.size() - common);
    std::string typed, taken;
    for (std::size_t i = common; i < to.size(); ++i) typed += to[i];
    for (std::size_t i = common; i < from.size(); ++i) taken += from[i];
    if (deleted > 0) DictationInsert::deleteOut(deleted, taken);
    if (!typed.empty()) DictationInsert::typeOut(typed);
    counted(taken, typed);
    live_ = next;
}

void SystemDictation::counted(const std::string& from, const std::string& to) {
    insertedCount_ += characters(to) - characters(from);
    insertedUnits_ += utf16Units(to) - utf16Units(from);
}

void SystemDictation::markStretchStart() {
    stretchBase_ = DictationInsert::unitsTyped() + DictationInsert::unitsWaiting();
}

std::int64_t SystemDictation::reachedUnits() const { return DictationInsert::unitsTyped() - stretchBase_; }

bool SystemDictation::startsSentence() const {
    if (!spoken_.empty()) return DictationPolish::endsSentence(spoken_.back());
    if (!textBeforeCaret_) return true;
    auto g = text::graphemes(*textBeforeCaret_);
    std::size_t i = g.size();
    auto isBreak = [](const std::string& c) {
        return c == "\n" || c == "\r" || c == "\r\n" || c == "\v" || c == "\f" || c == "\u0085" || c == "\u2028" ||
               c == "\u2029";
    };
    while (i > 0 && isWhite(g[i - 1]) && !isBreak(g[i - 1])) --i;
    if (i == 0 || isBreak(g[i - 1])) return true;
    return DictationPolish::endsSentence(*textBeforeCaret_);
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
    frozenWords_ = 0;
    if (text.empty()) {
        live_.clear();
        scheduleJump();
        return;
    }
    const std::string typed = live_;
    live_.clear();
    std::string lead;
    for (const auto& g : text::graphemes(typed)) {
        if (!isWhite(g)) break;
        lead += g;
    }
    const bool sentence = startsSentence();
    const std::string polished = DictationPolish::polish(text, sentence);
    const std::string final = polished.empty() ? std::string() : lead + polished;
    if (final != typed) {
        counted(typed, final);
        DictationInsert::editOut(typed, final);
    }
    spoken_.push_back(polished);
    if (!secureField_) fastTidy(spoken_.size() - 1, lead, polished, sentence);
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

// ---- Delivery ----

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
    const std::uint64_t upTo = chain_->queued;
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
            std::string leading;
            for (const auto& g : text::graphemes(*screen)) {
                if (!isWhite(g)) break;
                leading += g;
            }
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
