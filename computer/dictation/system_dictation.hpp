#pragma once
// The system-wide dictation session as the router reaches it (the host round
// trips are in zov_dictation.hpp). The session machinery itself (shortcut
// taps, recognisers) is not available in this build yet: start() and toggle()
// keep the settings and do nothing more.
#include "computer/dictation/zov_dictation.hpp"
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

}  // namespace zov::computer
