#include "platform/desktop/desktop.hpp"

#include "platform/base/util.hpp"
#include "platform/desktop/scenario.hpp"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <mutex>

namespace zov::platform::desktop {

bool Rect::isFinite() const {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
}

bool Rect::intersects(const Rect& o) const { return !intersection(o).isEmpty(); }

Rect Rect::intersection(const Rect& o) const {
    double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
    double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    if (!(x1 > x0) || !(y1 > y0)) return Rect{};
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

namespace {
std::mutex sharedMutex;
std::shared_ptr<Desktop> sharedDesktop;
}  // namespace

std::shared_ptr<Desktop> shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedDesktop) {
        auto path = envString("ZOV_DESKTOP_SCENARIO");
        if (path && !path->empty()) {
            try {
                sharedDesktop = ScenarioDesktop::fromFile(*path);
            } catch (const std::exception& e) {
                // Said once: an empty desktop would otherwise answer as if
                // permissions were missing.
                std::fprintf(stderr, "Cannot use the desktop scenario %s: %s\n", path->c_str(), e.what());
            }
        }
        // Without a scenario nothing is granted: no trust, no screen recording.
        if (!sharedDesktop)
            sharedDesktop = std::make_shared<ScenarioDesktop>(
                nlohmann::json{{"trusted", false}, {"screen_capture", false}});
    }
    return sharedDesktop;
}

void setShared(std::shared_ptr<Desktop> desktop) {
    std::lock_guard lock(sharedMutex);
    sharedDesktop = std::move(desktop);
}

namespace {
template <class T>
std::optional<T> copyAs(Desktop& d, Element e, const std::string& name) {
    auto r = d.copyAttribute(e, name);
    if (r.error != AXError::success || !r.value) return std::nullopt;
    if (auto* v = std::get_if<T>(&*r.value)) return *v;
    return std::nullopt;
}
}  // namespace

std::optional<std::string> copyString(Desktop& d, Element e, const std::string& name) {
    return copyAs<std::string>(d, e, name);
}
std::optional<bool> copyBool(Desktop& d, Element e, const std::string& name) { return copyAs<bool>(d, e, name); }
std::optional<std::int64_t> copyInt(Desktop& d, Element e, const std::string& name) {
    auto r = d.copyAttribute(e, name);
    if (r.error != AXError::success || !r.value) return std::nullopt;
    if (auto* v = std::get_if<std::int64_t>(&*r.value)) return *v;
    if (auto* v = std::get_if<double>(&*r.value)) {
        if (!std::isfinite(*v) || *v < -9.2e18 || *v > 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(*v);
    }
    return std::nullopt;
}
std::optional<Element> copyElement(Desktop& d, Element e, const std::string& name) {
    return copyAs<Element>(d, e, name);
}
std::optional<std::vector<Element>> copyElements(Desktop& d, Element e, const std::string& name) {
    return copyAs<std::vector<Element>>(d, e, name);
}

}  // namespace zov::platform::desktop
