#include "platform/desktop/desktop.hpp"

namespace zov::platform::desktop {

using nlohmann::json;

std::optional<json> Desktop::windowDescription(std::uint32_t windowNumber) {
    json list = windowList();
    if (!list.is_array()) return std::nullopt;
    for (const auto& w : list) {
        if (!w.is_object()) continue;
        auto n = w.find("kCGWindowNumber");
        if (n == w.end() || !n->is_number_unsigned() || n->get<std::uint64_t>() != windowNumber) continue;
        json out = w;
        if (!out.contains("kCGWindowIsOnscreen")) out["kCGWindowIsOnscreen"] = true;
        return out;
    }
    return std::nullopt;
}

bool Desktop::isApplicationHidden(std::int32_t) { return false; }

json Desktop::shareableWindows() { return windowList(); }

std::optional<std::filesystem::path> Desktop::windowClip(std::uint32_t) { return std::nullopt; }

std::optional<std::filesystem::path> Desktop::cameraClip() { return std::nullopt; }

std::optional<std::filesystem::path> Desktop::soundClip(const std::string&) { return std::nullopt; }

}  // namespace zov::platform::desktop
