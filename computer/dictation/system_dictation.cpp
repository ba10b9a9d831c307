#include "computer/dictation/system_dictation.hpp"

#include "computer/core/round_trip.hpp"
#include "platform/base/util.hpp"

#include <cmath>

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

void ZovDictation::tidied(const std::string& request, const std::optional<std::string>& text) {
    HostRoundTrips::shared().resolve(request, text);
}

std::optional<platform::desktop::Rect> ZovDictation::parseCaret(const std::string& text) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    double v[4];
    if (j.is_array() && j.size() == 4) {
        for (int i = 0; i < 4; ++i) {
            if (!j[i].is_number()) return std::nullopt;
            v[i] = j[i].get<double>();
        }
    } else if (j.is_object()) {
        const char* keys[] = {"x", "y", "width", "height"};
        for (int i = 0; i < 4; ++i) {
            if (!j.contains(keys[i]) || !j[keys[i]].is_number()) return std::nullopt;
            v[i] = j[keys[i]].get<double>();
        }
    } else {
        return std::nullopt;
    }
    platform::desktop::Rect r{v[0], v[1], v[2], v[3]};
    if (!r.isFinite()) return std::nullopt;
    return r;
}

std::optional<CaretTextStyle> ZovDictation::parseStyle(const std::string& text) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    CaretTextStyle s;
    auto take = [&](const char* key, std::optional<std::string>& out) {
        if (j.contains(key) && j[key].is_string()) out = j[key].get<std::string>();
    };
    take("font", s.font);
    take("color", s.color);
    take("background", s.background);
    if (!s.font && !s.color && !s.background) return std::nullopt;
    return s;
}

void ZovDictation::zovCaret(std::function<void(std::optional<platform::desktop::Rect>)> done) {
    HostRoundTrips::shared().ask("caret", json::object(), 0.35, [done](std::optional<std::string> t) {
        done(t ? parseCaret(*t) : std::nullopt);
    });
}

void ZovDictation::dictate(const json& payload, std::function<void(bool)> done) {
    HostRoundTrips::shared().ask("dictate", json{{"dictation", payload}}, 0.4,
                                 [done](std::optional<std::string> t) { done(t.value_or(std::string()) == "ok"); });
}

void ZovDictation::zovStyle(std::function<void(std::optional<CaretTextStyle>)> done) {
    HostRoundTrips::shared().ask("style", json::object(), 0.4, [done](std::optional<std::string> t) {
        done(t ? parseStyle(*t) : std::nullopt);
    });
}

void ZovDictation::zovIndex(std::function<void(std::optional<std::int64_t>)> done) {
    HostRoundTrips::shared().ask("index", json::object(), 0.4, [done](std::optional<std::string> t) {
        done(t ? parseInt(*t) : std::nullopt);
    });
}

void ZovDictation::zovText(std::int64_t start, std::function<void(std::optional<std::string>)> done) {
    HostRoundTrips::shared().ask("text", json{{"start", start}}, 0.4, std::move(done));
}

}  // namespace zov::computer
