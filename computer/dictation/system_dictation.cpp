#include "computer/dictation/system_dictation.hpp"

#include "computer/core/round_trip.hpp"
#include "platform/base/util.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace zov::computer {

using nlohmann::json;

SystemDictation& SystemDictation::shared() {
    static auto* session = new SystemDictation();
    return *session;
}

void SystemDictation::setShortcut(const std::string& mode, std::optional<std::uint32_t> keyCode,
                                  std::optional<std::uint32_t> modifiers) {
    if (mode == "keys" && !(keyCode && modifiers)) {
        mode_ = "off";
        return;
    }
    mode_ = mode;
    if (mode == "keys") {
        keyCode_ = keyCode;
        modifiers_ = modifiers;
    }
}

void SystemDictation::start() { started_ = true; }

void SystemDictation::toggle(bool) {}

}  // namespace zov::computer
