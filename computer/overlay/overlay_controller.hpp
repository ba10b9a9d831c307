#pragma once
// The dictation overlay as the router reaches it: the provider slots through
// which the host's page answers caret questions. Each slot is empty until set.
#include "platform/desktop/desktop.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zov::computer {

// The text style at the caret, passed through unchanged.
struct CaretTextStyle {
    std::optional<std::string> font;
    std::optional<std::string> color;
    std::optional<std::string> background;
};

struct DictationOverlayController {
    using CaretProvider = std::function<void(const std::string& bundleId,
                                             std::function<void(std::optional<platform::desktop::Rect>)>)>;
    using StyleProvider =
        std::function<void(const std::string& bundleId, std::function<void(std::optional<CaretTextStyle>)>)>;
    using IndexProvider =
        std::function<void(const std::string& bundleId, std::function<void(std::optional<std::int64_t>)>)>;
    using TextProvider = std::function<void(const std::string& bundleId, std::int64_t start,
                                            std::function<void(std::optional<std::string>)>)>;
    static CaretProvider caretProvider;
    static StyleProvider styleProvider;
    static IndexProvider indexProvider;
    static TextProvider textProvider;
};

}  // namespace zov::computer
