#pragma once
// Readers of scenario document values shared by the scenario's source files.
#include "platform/desktop/desktop.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>

namespace zov::platform::desktop {

inline std::optional<double> finiteNumber(const nlohmann::json& v) {
    if (!v.is_number()) return std::nullopt;
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

inline std::optional<Rect> rectFrom(const nlohmann::json& v) {
    if (!v.is_array() || v.size() != 4) return std::nullopt;
    Rect r;
    double* f[] = {&r.x, &r.y, &r.width, &r.height};
    for (int i = 0; i < 4; ++i) {
        auto d = finiteNumber(v[i]);
        if (!d) return std::nullopt;
        *f[i] = *d;
    }
    return r;
}

}  // namespace zov::platform::desktop
