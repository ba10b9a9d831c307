// The scenario desktop's answers to the overlay: text geometry on a monospace
// grid, screens, pointer, appearance, a screen picture and hot keys.
#include "platform/desktop/scenario.hpp"
#include "platform/desktop/input_monitor.hpp"
#include "platform/desktop/scenario_json.hpp"
#include "platform/desktop/text_grid.hpp"

#include <map>
#include <mutex>
#include <set>

namespace zov::platform::desktop {

using nlohmann::json;

namespace {
constexpr std::uint64_t kSystemWide = 0xFFFFFFFFFFFFFF00ull;
constexpr std::int32_t kHotKeyExists = -9878;
constexpr std::int32_t kParamErr = -50;

TextGridStyle gridStyle(const json& layout) {
    TextGridStyle st;
    st.charWidth = finiteNumber(layout.value("char_width", json())).value_or(st.charWidth);
    st.lineHeight = finiteNumber(layout.value("line_height", json())).value_or(st.lineHeight);
    st.inset = finiteNumber(layout.value("inset", json())).value_or(st.inset);
    st.newlineAtLineStart = layout.value("newline", std::string("end")) == "start";
    return st;
}
}  // namespace

struct ScenarioDesktop::Overlay {
    std::mutex mutex;
    std::vector<Screen> screens;
    std::optional<Point> mouse;
    std::string appearance = "NSAppearanceNameAqua";
    std::optional<graphics::Image> screenImage;
    double imageScale = 1;
    std::set<std::pair<std::uint32_t, std::uint32_t>> taken;
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> hotKeys;
    std::function<void(std::uint32_t)> handler;
    std::vector<std::pair<std::uint64_t, std::weak_ptr<std::function<void()>>>> monitors;
};

std::shared_ptr<ScenarioDesktop::Overlay> ScenarioDesktop::makeOverlay(const json& d) {
    auto o = std::make_shared<Overlay>();
    if (d.contains("screens") && d["screens"].is_array())
        for (auto& sc : d["screens"]) {
            if (!sc.is_object()) continue;
            auto frame = rectFrom(sc.value("frame", json()));
            if (!frame) continue;
            Screen out{*frame, rectFrom(sc.value("visible", json())).value_or(*frame),
                       finiteNumber(sc.value("scale", json())).value_or(2),
                       finiteNumber(sc.value("safe_top", json())).value_or(0)};
            o->screens.push_back(out);
        }
    if (auto m = d.value("mouse", json()); m.is_array() && m.size() == 2) {
        auto x = finiteNumber(m[0]), y = finiteNumber(m[1]);
        if (x && y) o->mouse = Point{*x, *y};
    }
    if (d.contains("appearance") && d["appearance"].is_string()) o->appearance = d["appearance"].get<std::string>();
    if (d.contains("screen_image") && d["screen_image"].is_string())
        o->screenImage = graphics::Image::readPng(d["screen_image"].get<std::string>());
    o->imageScale = finiteNumber(d.value("screen_image_scale", json())).value_or(1);
    if (d.contains("hot_keys_taken") && d["hot_keys_taken"].is_array())
        for (auto& k : d["hot_keys_taken"])
            if (k.is_array() && k.size() == 2 && k[0].is_number_integer() && k[1].is_number_integer() &&
                k[0].get<std::int64_t>() >= 0 && k[0].get<std::int64_t>() <= 0xFFFFFFFFll &&
                k[1].get<std::int64_t>() >= 0 && k[1].get<std::int64_t>() <= 0xFFFFFFFFll)
                o->taken.insert({static_cast<std::uint32_t>(k[0].get<std::int64_t>()),
                                 static_cast<std::uint32_t>(k[1].get<std::int64_t>())});
    return o;
}

CopyResult ScenarioDesktop::copyParameterizedAttribute(Element element, const std::string& name,
                                                       const Value& parameter) {
    auto t = textElement(element);
    if (!t) return {isProcessTrusted() ? AXError::invalidUIElement : AXError::apiDisabled, std::nullopt};
    const bool ranges = t->layout.value("ranges", true);
    const bool markers = t->layout.value("markers", false);
    const auto* range = std::get_if<Range>(&parameter);
    const auto* index = std::get_if<std::int64_t>(&parameter);
    auto answer = [](auto v) -> CopyResult {
        if (!v) return {AXError::noValue, std::nullopt};
        return {AXError::success, Value(*v)};
    };
    auto needs = [](bool ok) { return ok ? AXError::success : AXError::illegalArgument; };
    TextGrid grid(t->value, t->frame.value_or(Rect{}), gridStyle(t->layout));
    if (name == "AXStringForRange") {
        if (!range) return {needs(false), std::nullopt};
        return answer(grid.string(*range));
    }
    if (name == "AXAttributedStringForRange") {
        if (!range) return {needs(false), std::nullopt};
        auto text = grid.string(*range);
        if (!text) return {AXError::noValue, std::nullopt};
        return {AXError::success, AttributedString{*text, t->attributes}};
    }
    if (ranges && name == "AXBoundsForRange") {
        if (!range) return {needs(false), std::nullopt};
        if (!t->frame) return {AXError::noValue, std::nullopt};
        return answer(grid.bounds(*range));
    }
    if (ranges && name == "AXLineForIndex") {
        if (!index) return {needs(false), std::nullopt};
        return answer(grid.lineForIndex(*index));
    }
    if (ranges && name == "AXRangeForLine") {
        if (!index) return {needs(false), std::nullopt};
        return answer(grid.rangeForLine(*index));
    }
    if (markers && name == "AXBoundsForTextMarkerRange") {
        if (!range) return {needs(false), std::nullopt};
        if (!t->frame) return {AXError::noValue, std::nullopt};
        return answer(grid.bounds(*range));
    }
    if (markers && name == "AXEndTextMarkerForTextMarkerRange") {
        if (!range) return {needs(false), std::nullopt};
        return {AXError::success, Value(range->location + range->length)};
    }
    if (markers && name == "AXLineTextMarkerRangeForTextMarker") {
        if (!index) return {needs(false), std::nullopt};
        auto line = grid.lineForIndex(*index);
        auto r = line ? grid.rangeForLine(*line) : std::nullopt;
        if (r && r->length > 0 && grid.string({r->location + r->length - 1, 1}) == "\n") --r->length;
        return answer(r);
    }
    return {AXError::attributeUnsupported, std::nullopt};
}

Element ScenarioDesktop::systemWideElement() { return Element{kSystemWide}; }

std::vector<Screen> ScenarioDesktop::screens() {
    {
        std::lock_guard lock(overlay_->mutex);
        if (!overlay_->screens.empty()) return overlay_->screens;
    }
    std::vector<Screen> out;
    auto ds = displays();
    if (ds.empty()) return out;
    const double top = ds.front().bounds.maxY();
    for (auto& d : ds) {
        Rect f{d.bounds.x, top - d.bounds.maxY(), d.bounds.width, d.bounds.height};
        double scale = d.pixels && d.bounds.width > 0 ? d.pixels->first / d.bounds.width : 2;
        out.push_back({f, f, scale});
    }
    return out;
}

Point ScenarioDesktop::mouseLocation() {
    std::lock_guard lock(overlay_->mutex);
    return overlay_->mouse.value_or(Point{});
}

std::string ScenarioDesktop::appearanceName() {
    std::lock_guard lock(overlay_->mutex);
    return overlay_->appearance;
}

std::optional<graphics::Image> ScenarioDesktop::captureScreen(Rect rect, int pixelWidth, int pixelHeight) {
    if (!preflightScreenCaptureAccess()) return std::nullopt;
    std::lock_guard lock(overlay_->mutex);
    if (!overlay_->screenImage || pixelWidth < 1 || pixelHeight < 1 || rect.isEmpty() || !rect.isFinite())
        return std::nullopt;
    const double k = overlay_->imageScale;
    return overlay_->screenImage->scaled(rect.x * k, rect.y * k, rect.width * k, rect.height * k, pixelWidth,
                                         pixelHeight);
}

std::int32_t ScenarioDesktop::installHotKeyHandler(std::function<void(std::uint32_t)> handler) {
    std::lock_guard lock(overlay_->mutex);
    overlay_->handler = std::move(handler);
    return 0;
}

std::int32_t ScenarioDesktop::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, std::uint32_t signature,
                                             std::uint32_t id) {
    std::lock_guard lock(overlay_->mutex);
    const std::pair keys{keyCode, modifiers};
    bool held = overlay_->taken.count(keys) > 0;
    for (auto& [other, k] : overlay_->hotKeys) held = held || k == keys;
    if (held) return kHotKeyExists;
    overlay_->hotKeys[id] = keys;
    recordEvent({{"type", "hotkey_register"}, {"id", id}, {"code", keyCode}, {"modifiers", modifiers},
                 {"signature", signature}});
    return 0;
}

std::int32_t ScenarioDesktop::unregisterHotKey(std::uint32_t id) {
    std::lock_guard lock(overlay_->mutex);
    if (overlay_->hotKeys.erase(id) == 0) return kParamErr;
    recordEvent({{"type", "hotkey_unregister"}, {"id", id}});
    return 0;
}

void ScenarioDesktop::setHotKeyTaken(std::uint32_t keyCode, std::uint32_t modifiers, bool taken) {
    std::lock_guard lock(overlay_->mutex);
    if (taken) overlay_->taken.insert({keyCode, modifiers});
    else overlay_->taken.erase({keyCode, modifiers});
}

bool ScenarioDesktop::pressHotKey(std::uint32_t keyCode, std::uint32_t modifiers) {
    std::function<void(std::uint32_t)> handler;
    std::optional<std::uint32_t> id;
    {
        std::lock_guard lock(overlay_->mutex);
        for (auto& [i, k] : overlay_->hotKeys)
            if (k == std::pair{keyCode, modifiers}) id = i;
        handler = overlay_->handler;
    }
    if (!id || !handler) return false;
    handler(*id);
    return true;
}

bool ScenarioDesktop::postKeyEvent(const KeyEvent& event, EventTap tap) {
    static const char* names[] = {"hid", "session", "annotated_session"};
    recordEvent({{"type", "key_event"},
                 {"tap", names[static_cast<int>(tap)]},
                 {"code", event.keyCode},
                 {"down", event.down},
                 {"flags", event.flags},
                 {"user_data", event.userData}});
    if (tap != EventTap::annotatedSession && event.down &&
        !passTaps({kEventKeyDown, event.flags, event.keyCode, false, event.text, nullptr}))
        return true;
    if (event.down) tellInputMonitors({kEventKeyDown, event.keyCode, event.userData, event.flags});
    postKeyToFront(event.keyCode, event.down, event.flags, event.text);
    return true;
}

std::shared_ptr<void> ScenarioDesktop::addGlobalMonitor(std::uint64_t mask, std::function<void()> handler) {
    auto token = std::make_shared<std::function<void()>>(std::move(handler));
    {
        std::lock_guard lock(overlay_->mutex);
        overlay_->monitors.emplace_back(mask, token);
    }
    startInput();
    return token;
}

void ScenarioDesktop::clickMouse(Point p) {
    std::vector<std::shared_ptr<std::function<void()>>> heard;
    {
        std::lock_guard lock(overlay_->mutex);
        overlay_->mouse = p;
        std::erase_if(overlay_->monitors, [](const auto& m) { return m.second.expired(); });
        for (auto& [mask, monitor] : overlay_->monitors)
            if (auto h = monitor.lock(); h && (mask & 2)) heard.push_back(h);
    }
    // Outside the lock: a handler may ask the desktop again.
    for (auto& h : heard) (*h)();
}

void ScenarioDesktop::setMouseLocation(Point p) {
    std::lock_guard lock(overlay_->mutex);
    overlay_->mouse = p;
}

void ScenarioDesktop::setAppearance(const std::string& name) {
    std::lock_guard lock(overlay_->mutex);
    overlay_->appearance = name;
}

void ScenarioDesktop::setScreenImage(std::optional<graphics::Image> image, double pixelsPerPoint) {
    std::lock_guard lock(overlay_->mutex);
    overlay_->screenImage = std::move(image);
    overlay_->imageScale = pixelsPerPoint;
}

}  // namespace zov::platform::desktop
