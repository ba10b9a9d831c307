// The scenario desktop's call windows: a window list whose entries come and go
// at given seconds, hidden applications, and video clips standing in for a
// window's picture and for the camera.
#include "platform/desktop/scenario.hpp"
#include "platform/desktop/scenario_json.hpp"

#include <chrono>
#include <mutex>
#include <set>

namespace zov::platform::desktop {

using nlohmann::json;

struct ScenarioDesktop::Calls {
    std::mutex mutex;
    std::optional<json> windows;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    std::set<std::int32_t> hidden;
    std::optional<std::filesystem::path> camera, systemSound, microphoneSound;

    double elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    }
    // Whether the entry is listed now (shown) and whether it is on screen.
    bool listedAt(const json& w, double t) const {
        auto shown = w.find("shown");
        if (shown == w.end() || !shown->is_array() || shown->size() != 2) return true;
        auto from = finiteNumber((*shown)[0]), to = finiteNumber((*shown)[1]);
        return (!from || t >= *from) && (!to || t < *to);
    }
    static json raw(const json& w) {
        json out = w;
        out.erase("shown");
        out.erase("on_screen");
        out.erase("clip");
        return out;
    }
};

std::shared_ptr<ScenarioDesktop::Calls> ScenarioDesktop::makeCalls(const json& d) {
    auto c = std::make_shared<Calls>();
    if (auto w = d.find("call_windows"); w != d.end() && w->is_array()) c->windows = *w;
    if (auto h = d.find("hidden_apps"); h != d.end() && h->is_array())
        for (const auto& pid : *h)
            if (pid.is_number_integer()) c->hidden.insert(pid.get<std::int32_t>());
    if (auto cam = d.find("camera_clip"); cam != d.end() && cam->is_string()) c->camera = cam->get<std::string>();
    if (auto s = d.find("system_sound"); s != d.end() && s->is_string()) c->systemSound = s->get<std::string>();
    if (auto m = d.find("microphone_sound"); m != d.end() && m->is_string()) c->microphoneSound = m->get<std::string>();
    return c;
}

std::optional<json> ScenarioDesktop::callWindowList() {
    std::lock_guard lock(calls_->mutex);
    if (!calls_->windows) return std::nullopt;
    const double t = calls_->elapsed();
    json out = json::array();
    for (const auto& w : *calls_->windows) {
        if (!w.is_object() || !calls_->listedAt(w, t) || !w.value("on_screen", true)) continue;
        out.push_back(Calls::raw(w));
    }
    return out;
}

std::optional<json> ScenarioDesktop::windowDescription(std::uint32_t windowNumber) {
    {
        std::lock_guard lock(calls_->mutex);
        if (calls_->windows) {
            const double t = calls_->elapsed();
            for (const auto& w : *calls_->windows) {
                if (!w.is_object() || !calls_->listedAt(w, t)) continue;
                auto n = w.find("kCGWindowNumber");
                if (n == w.end() || !n->is_number_unsigned() || n->get<std::uint64_t>() != windowNumber) continue;
                json out = Calls::raw(w);
                out["kCGWindowIsOnscreen"] = w.value("on_screen", true);
                return out;
            }
            return std::nullopt;
        }
    }
    return Desktop::windowDescription(windowNumber);
}

bool ScenarioDesktop::isApplicationHidden(std::int32_t pid) {
    std::lock_guard lock(calls_->mutex);
    return calls_->hidden.count(pid) != 0;
}

json ScenarioDesktop::shareableWindows() {
    {
        std::lock_guard lock(calls_->mutex);
        if (calls_->windows) {
            const double t = calls_->elapsed();
            json out = json::array();
            for (const auto& w : *calls_->windows)
                if (w.is_object() && calls_->listedAt(w, t)) out.push_back(Calls::raw(w));
            return out;
        }
    }
    return windowList();
}

std::optional<std::filesystem::path> ScenarioDesktop::windowClip(std::uint32_t windowNumber) {
    std::lock_guard lock(calls_->mutex);
    if (!calls_->windows) return std::nullopt;
    for (const auto& w : *calls_->windows) {
        if (!w.is_object()) continue;
        auto n = w.find("kCGWindowNumber");
        if (n == w.end() || !n->is_number_unsigned() || n->get<std::uint64_t>() != windowNumber) continue;
        if (auto clip = w.find("clip"); clip != w.end() && clip->is_string()) return clip->get<std::string>();
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> ScenarioDesktop::cameraClip() {
    std::lock_guard lock(calls_->mutex);
    return calls_->camera;
}

std::optional<std::filesystem::path> ScenarioDesktop::soundClip(const std::string& which) {
    std::lock_guard lock(calls_->mutex);
    if (which == "system") return calls_->systemSound;
    if (which == "microphone") return calls_->microphoneSound;
    return std::nullopt;
}

void ScenarioDesktop::setCallWindows(json windows) {
    std::lock_guard lock(calls_->mutex);
    calls_->windows = windows.is_array() ? std::optional<json>(std::move(windows)) : std::nullopt;
    calls_->since = std::chrono::steady_clock::now();
}

void ScenarioDesktop::setApplicationHidden(std::int32_t pid, bool hidden) {
    std::lock_guard lock(calls_->mutex);
    if (hidden) calls_->hidden.insert(pid);
    else calls_->hidden.erase(pid);
}

}  // namespace zov::platform::desktop
