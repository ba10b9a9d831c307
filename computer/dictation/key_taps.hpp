#pragma once
// The two system-wide keyboard taps of dictation. The Fn tap only listens: a
// short solitary press of Fn is a tap, a short press of two or more of
// Control, Option and Fn a command chord. The Escape tap runs only while a
// dictation is active and takes Escape away from the focused application.
// Both read nothing but the event's type, flags, key code and repeat field,
// so this program's own synthetic keys count like the user's.
#include "platform/desktop/desktop.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zov::computer {

class FnKeyTap : public std::enable_shared_from_this<FnKeyTap> {
public:
    // The system's own action for the Fn key (its preference values).
    enum class SystemFnAction { doNothing = 0, changeInputSource = 1, showEmoji = 2, startDictation = 3 };
    static std::optional<SystemFnAction> actionFromRaw(std::int64_t raw);
    static std::string describedForUser(SystemFnAction action);

    static constexpr std::uint64_t maskAlphaShift = 0x10000;
    static constexpr std::uint64_t maskShift = 0x20000;
    static constexpr std::uint64_t maskControl = 0x40000;
    static constexpr std::uint64_t maskAlternate = 0x80000;
    static constexpr std::uint64_t maskCommand = 0x100000;
    static constexpr std::uint64_t maskSecondaryFn = 0x800000;
    static constexpr std::uint64_t otherModifiers = 0x1F0000;
    static constexpr std::uint64_t chordBlockers = 0x130000;
    static constexpr std::uint64_t anyModifier = 0x9F0000;
    static constexpr double tapLimit = 0.4;
    static constexpr double chordLimit = 0.9;

    // Installs nothing; an absent `onCommandTap` tracks no chord at all.
    static std::shared_ptr<FnKeyTap> create(std::function<void()> onTap, std::function<void()> onCommandTap = {});
    // True when the tap is installed and enabled.
    bool start();
    void stop();
    bool installed() const { return tap_ != nullptr; }

    // What the system does with Fn; none when it does nothing or cannot be told.
    static std::optional<SystemFnAction> systemAction();
    static void openKeyboardSettings();

    // One delivered event (the tap's callback; tests may call it directly).
    void handle(std::uint32_t type, std::uint64_t flags);

private:
    FnKeyTap() = default;
    void watchChord(std::uint64_t flags);
    std::shared_ptr<platform::desktop::EventTapPort> tap_;
    std::optional<double> pressedAt_;
    bool contaminated_ = false;
    bool isDown_ = false;
    std::function<void()> onTap_;
    std::function<void()> onCommandTap_;
    std::optional<double> chordAt_;
    bool chordSpoiled_ = false;
};

class EscapeKeyTap : public std::enable_shared_from_this<EscapeKeyTap> {
public:
    static constexpr std::uint64_t escapeBlockers = 0x1E0000;
    static constexpr std::uint16_t escapeKey = 53;

    static std::shared_ptr<EscapeKeyTap> create(std::function<void()> onEscape, std::function<void()> onFinish);
    // Installs the tap unless one is installed.
    void start();
    void stop();
    bool installed() const { return tap_ != nullptr; }

private:
    EscapeKeyTap() = default;
    bool filter(const platform::desktop::TapEvent& event);
    std::shared_ptr<platform::desktop::EventTapPort> tap_;
    std::function<void()> onEscape_;
    std::function<void()> onFinish_;
};

}  // namespace zov::computer
