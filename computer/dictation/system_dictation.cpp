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

namespace {
// "rgb(r, g, b)", "rgba(r, g, b, a)" or "#rrggbb".
std::optional<platform::graphics::Color> cssColor(const std::string& text) {
    std::string t = text;
    std::erase_if(t, [](char c) { return c == ' '; });
    unsigned r = 0, g = 0, b = 0;
    double a = 1;
    if (t.size() == 7 && t[0] == '#' && std::sscanf(t.c_str() + 1, "%2x%2x%2x", &r, &g, &b) == 3)
        return platform::graphics::Color::bytes(r, g, b);
    double v[4] = {0, 0, 0, 1};
    int n = 0;
    if (t.rfind("rgba(", 0) == 0)
        n = std::sscanf(t.c_str(), "rgba(%lf,%lf,%lf,%lf)", &v[0], &v[1], &v[2], &v[3]);
    else if (t.rfind("rgb(", 0) == 0)
        n = std::sscanf(t.c_str(), "rgb(%lf,%lf,%lf)", &v[0], &v[1], &v[2]);
    if (n < 3) return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (!(v[i] >= 0 && v[i] <= 255)) return std::nullopt;
    a = std::isfinite(v[3]) ? std::clamp(v[3], 0.0, 1.0) : 1;
    return platform::graphics::Color{v[0] / 255, v[1] / 255, v[2] / 255, a};
}

// "[weight] <size>px <family>[, ...]": the first family, unquoted.
std::optional<CaretTextStyle::Font> cssFont(const std::string& text) {
    using W = platform::graphics::Weight;
    CaretTextStyle::Font font;
    std::istringstream in(text);
    std::string word;
    bool sized = false;
    while (in >> word) {
        if (word.size() > 2 && word.ends_with("px")) {
            char* end = nullptr;
            double size = std::strtod(word.c_str(), &end);
            if (!(size > 0 && size < 1000)) return std::nullopt;
            font.size = size;
            sized = true;
            break;
        }
        if (word == "bold" || word == "700") font.weight = W::bold;
        else if (word == "600") font.weight = W::semibold;
        else if (word == "500") font.weight = W::medium;
        else if (word == "800" || word == "900") font.weight = W::heavy;
    }
    if (!sized) return std::nullopt;
    std::string rest;
    std::getline(in, rest);
    rest = rest.substr(0, rest.find(','));
    std::erase_if(rest, [](char c) { return c == '"' || c == '\''; });
    rest = text::trim(rest);
    font.name = platform::graphics::fontInstalled(rest) ? rest : std::string("DejaVu Sans");
    return font;
}
}  // namespace

std::optional<CaretTextStyle> ZovDictation::parseStyle(const std::string& text) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto str = [&](const char* key) { return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : ""; };
    auto font = cssFont(str("font"));
    if (!font) return std::nullopt;
    CaretTextStyle s;
    s.font = *font;
    s.color = cssColor(str("color")).value_or(platform::graphics::Color{0, 0, 0, 0.85});
    s.background = cssColor(str("background")).value_or(platform::graphics::Color{1, 1, 1, 1});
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
