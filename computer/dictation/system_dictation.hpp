#pragma once
// The system-wide dictation session as the router reaches it, and the host
// round trips of the host's own page. The session machinery itself (shortcut
// taps, recognisers) is not available in this build yet: start() and toggle()
// keep the settings and do nothing more.
#include "computer/overlay/overlay_controller.hpp"
#include "platform/desktop/desktop.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zov::computer {

class SystemDictation {
public:
    // Created on first use; main thread only.
    static SystemDictation& shared();

    // "keys" without both numbers is stored as "off".
    void setShortcut(const std::string& mode, std::optional<std::uint32_t> keyCode,
                     std::optional<std::uint32_t> modifiers);
    void start();
    void toggle(bool ownKeys = false);

    const std::string& mode() const { return mode_; }
    std::optional<std::uint32_t> keyCode() const { return keyCode_; }
    std::optional<std::uint32_t> modifiers() const { return modifiers_; }
    bool started() const { return started_; }

private:
    std::string mode_ = "fn";
    std::optional<std::uint32_t> keyCode_;
    std::optional<std::uint32_t> modifiers_;
    bool started_ = false;
};

// Round trips to the host's page. Each completion runs on the main queue.
class ZovDictation {
public:
    // Any thread: resumes the question waiting under `request` (trimmed; empty
    // or absent text resumes it with absent). Unknown ids are ignored.
    static void tidied(const std::string& request, const std::optional<std::string>& text);

    // 0.35 s; the answer is {"x","y","width","height"} or [x, y, width, height].
    static void zovCaret(std::function<void(std::optional<platform::desktop::Rect>)> done);
    // 0.4 s; true only when the host answers "ok".
    static void dictate(const nlohmann::json& payload, std::function<void(bool)> done);
    // 0.4 s; the answer is {"font","color","background"} with CSS values.
    static void zovStyle(std::function<void(std::optional<CaretTextStyle>)> done);
    // 0.4 s; the caret index in the page's field.
    static void zovIndex(std::function<void(std::optional<std::int64_t>)> done);
    // 0.4 s; the field's text from `start`.
    static void zovText(std::int64_t start, std::function<void(std::optional<std::string>)> done);

    // Readers of the host's answers, kept apart for tests.
    static std::optional<platform::desktop::Rect> parseCaret(const std::string& text);
    static std::optional<CaretTextStyle> parseStyle(const std::string& text);
};

}  // namespace zov::computer
