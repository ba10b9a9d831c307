#pragma once
// A scenario desktop with one editor whose focused text area holds `value`,
// one 1000 x 800 screen, installed as the process's desktop.
#include "computer/overlay/caret_locator.hpp"
#include "platform/desktop/scenario.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace zov::computer::overlay_test {

inline std::shared_ptr<platform::desktop::ScenarioDesktop> scene(
    const std::string& value, std::int64_t caret, nlohmann::json text = nlohmann::json::object(),
    nlohmann::json frame = nlohmann::json::array({100, 50, 300, 100}), nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json d = {
        {"frontmost", 7},
        {"mouse", {300, 200}},
        {"screens", {{{"frame", {0, 0, 1000, 800}}, {"visible", {0, 0, 1000, 775}}, {"scale", 2}}}},
        {"apps",
         {{{"pid", 7},
           {"bundle_id", "com.example.editor"},
           {"focused", "field"},
           {"text", text},
           {"windows",
            {{{"id", "w"},
              {"frame", {0, 0, 800, 600}},
              {"children",
               {{{"id", "field"},
                 {"role", "AXTextArea"},
                 {"value", value},
                 {"frame", frame},
                 {"settable", {"AXSelectedTextRange", "AXValue"}},
                 {"text_attributes",
                  {{"AXFont", {{"AXFontName", "DejaVu Sans"}, {"AXFontSize", 15}}},
                   {"AXForegroundColor", {0.2, 0.4, 0.6, 1}}}}}}}}}}}}}};
    for (auto& [k, v] : extra.items()) d[k] = v;
    auto desktop = std::make_shared<platform::desktop::ScenarioDesktop>(d);
    if (caret >= 0)
        desktop->setAttribute(desktop->element("field"), "AXSelectedTextRange", platform::desktop::Range{caret, 0});
    platform::desktop::setShared(desktop);
    CaretLocator::resetExposed();
    return desktop;
}

}  // namespace zov::computer::overlay_test
