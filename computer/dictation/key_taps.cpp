#include "computer/dictation/key_taps.hpp"

#include "computer/core/dictation_log.hpp"
#include "computer/core/main_clock.hpp"
#include "computer/core/main_thread.hpp"
#include "platform/defaults/defaults.hpp"

namespace zov::computer {

namespace desk = platform::desktop;
using nlohmann::json;

// ---- Fn ----

std::optional<FnKeyTap::SystemFnAction> FnKeyTap::actionFromRaw(std::int64_t raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<SystemFnAction>(raw);
}

std::string FnKeyTap::describedForUser(SystemFnAction action) {
    switch (action) {
        case SystemFnAction::doNothing: return "Do Nothing";
        case SystemFnAction::changeInputSource: return "Change Input Source";
        case SystemFnAction::showEmoji: return "Show Emoji & Symbols";
        case SystemFnAction::startDictation: return "Start Dictation";
    }
    return "";
}

std::shared_ptr<FnKeyTap> FnKeyTap::create(std::function<void()> onTap, std::function<void()> onCommandTap) {
    auto tap = std::shared_ptr<FnKeyTap>(new FnKeyTap());
    tap->onTap_ = std::move(onTap);
    tap->onCommandTap_ = std::move(onCommandTap);
    return tap;
}

bool FnKeyTap::start() {
    auto d = desk::shared();
    if (!d->isProcessTrusted()) return false;
    std::weak_ptr<FnKeyTap> weak = weak_from_this();
    const std::uint64_t mask = (std::uint64_t{1} << desk::kEventKeyDown) | (std::uint64_t{1} << desk::kEventFlagsChanged);
    auto port = d->createEventTap(true, mask, [weak](const desk::TapEvent& event) {
        auto self = weak.lock();
        if (!self) return true;
        if (event.type == desk::kEventTapDisabledByTimeout || event.type == desk::kEventTapDisabledByUserInput) {
            onMainThread([weak] {
                auto again = weak.lock();
                if (again && again->tap_) again->tap_->setEnabled(true);
            });
            return true;
        }
        self->handle(event.type, event.flags);
        return true;
    });
    if (!port) return false;
    port->setEnabled(true);
    tap_ = std::move(port);
    return true;
}

void FnKeyTap::stop() {
    if (tap_) tap_->setEnabled(false);
    tap_.reset();
}

void FnKeyTap::handle(std::uint32_t type, std::uint64_t flags) {
    if (type == desk::kEventKeyDown) {
        if (isDown_) contaminated_ = true;
        if (chordAt_) chordSpoiled_ = true;
        return;
    }
    if (type != desk::kEventFlagsChanged) return;
    watchChord(flags);
    if (isDown_ && (flags & otherModifiers)) contaminated_ = true;
    const bool down = (flags & maskSecondaryFn) != 0;
    if (down == isDown_) return;
    isDown_ = down;
    const double now = MainClock::shared()->now();
    if (down) {
        pressedAt_ = now;
        contaminated_ = (flags & otherModifiers) != 0;
        return;
    }
    if (!pressedAt_) return;
    const double pressed = *pressedAt_;
    pressedAt_.reset();
    if (contaminated_) return;
    if (now - pressed < tapLimit && !(flags & otherModifiers) && onTap_) onTap_();
}

void FnKeyTap::watchChord(std::uint64_t flags) {
    if (!onCommandTap_) return;
    const int keys = ((flags & maskControl) != 0) + ((flags & maskAlternate) != 0) + ((flags & maskSecondaryFn) != 0);
    const bool blocked = (flags & chordBlockers) != 0;
    if (!blocked && keys >= 2) {
        if (!chordAt_) {
            chordAt_ = MainClock::shared()->now();
            chordSpoiled_ = false;
        }
        return;
    }
    if (flags & anyModifier) {
        if (blocked && chordAt_) chordSpoiled_ = true;
        return;
    }
    if (!chordAt_) return;
    const double began = *chordAt_;
    chordAt_.reset();
    if (chordSpoiled_ || MainClock::shared()->now() - began >= chordLimit) {
        DictationLog::write(std::string("command chord not taken (") +
                            (chordSpoiled_ ? "a key or other modifier joined" : "held too long") + ")");
        return;
    }
    onCommandTap_();
}

std::optional<FnKeyTap::SystemFnAction> FnKeyTap::systemAction() {
    platform::defaults::UserDefaults prefs("com.apple.HIToolbox");
    if (auto usage = prefs.object("AppleFnUsageType"); usage && usage->is_number_integer()) {
        auto action = actionFromRaw(usage->get<std::int64_t>());
        if (!action || *action == SystemFnAction::doNothing) return std::nullopt;
        return action;
    }
    auto sources = prefs.object("AppleEnabledInputSources");
    if (!sources || !sources->is_array()) return std::nullopt;
    int layouts = 0;
    for (const auto& entry : *sources) {
        if (!entry.is_object()) return std::nullopt;
        if (!entry.empty() && entry.contains("KeyboardLayout Name")) ++layouts;
    }
    if (layouts > 1) return SystemFnAction::changeInputSource;
    return std::nullopt;
}

void FnKeyTap::openKeyboardSettings() {
    desk::shared()->openURL("x-apple.systempreferences:com.apple.preference.keyboard");
}

// ---- Escape ----

std::shared_ptr<EscapeKeyTap> EscapeKeyTap::create(std::function<void()> onEscape, std::function<void()> onFinish) {
    auto tap = std::shared_ptr<EscapeKeyTap>(new EscapeKeyTap());
    tap->onEscape_ = std::move(onEscape);
    tap->onFinish_ = std::move(onFinish);
    return tap;
}

void EscapeKeyTap::start() {
    if (tap_) return;
    auto d = desk::shared();
    if (!d->isProcessTrusted()) return;
    std::weak_ptr<EscapeKeyTap> weak = weak_from_this();
    auto port = d->createEventTap(false, std::uint64_t{1} << desk::kEventKeyDown,
                                  [weak](const desk::TapEvent& event) {
                                      auto self = weak.lock();
                                      return !self || self->filter(event);
                                  });
    if (!port) return;
    port->setEnabled(true);
    tap_ = std::move(port);
}

void EscapeKeyTap::stop() {
    if (tap_) tap_->setEnabled(false);
    tap_.reset();
}

bool EscapeKeyTap::filter(const desk::TapEvent& event) {
    if (event.type == desk::kEventTapDisabledByTimeout || event.type == desk::kEventTapDisabledByUserInput) {
        if (tap_) tap_->setEnabled(true);
        return true;
    }
    if (event.type != desk::kEventKeyDown || (event.flags & escapeBlockers) || event.keyCode != escapeKey) return true;
    if (!event.autorepeat && onEscape_) onEscape_();
    return false;
}

}  // namespace zov::computer
