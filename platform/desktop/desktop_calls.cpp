#include "platform/desktop/desktop.hpp"

#include <cmath>

namespace zov::platform::desktop {

using nlohmann::json;

std::optional<Rect> windowBounds(const json& w) {
    auto b = w.find("kCGWindowBounds");
    if (b == w.end() || !b->is_object()) return std::nullopt;
    double v[4];
    const char* keys[4] = {"X", "Y", "Width", "Height"};
    for (int i = 0; i < 4; ++i) {
        auto it = b->find(keys[i]);
        if (it == b->end() || !it->is_number()) return std::nullopt;
        v[i] = it->get<double>();
        if (!std::isfinite(v[i])) return std::nullopt;
    }
    return Rect{v[0], v[1], v[2], v[3]};
}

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
