// The keys that start and end a dictation: the Fn tap, the hot keys of each
// shortcut mode, the Fn clash notice and the Escape tap.
#include "computer/dictation/system_dictation.hpp"

#include "computer/core/dictation_log.hpp"
#include "computer/core/main_clock.hpp"
#include "computer/core/main_thread.hpp"
#include "platform/defaults/defaults.hpp"

namespace zov::computer {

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

}  // namespace zov::computer
