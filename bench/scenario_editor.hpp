// One application whose focused element is an empty text area, made the
// shared desktop: what the typing benchmarks type into. Sounds stay off.
#pragma once

#include "platform/desktop/scenario.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>

namespace zov::bench {

inline std::shared_ptr<platform::desktop::ScenarioDesktop> scenarioEditor() {
    ::setenv("ZOV_SOUND_OUTPUT", "none", 1);
    auto d = std::make_shared<platform::desktop::ScenarioDesktop>(nlohmann::json{
        {"frontmost", 7},
        {"apps",
         {{{"pid", 7},
           {"focused", "f"},
           {"windows", {{{"id", "w"}, {"children", {{{"id", "f"}, {"role", "AXTextArea"}, {"value", ""}}}}}}}}}}});
    platform::desktop::setShared(d);
    return d;
}

}  // namespace zov::bench
