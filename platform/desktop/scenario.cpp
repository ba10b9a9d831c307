#include "platform/desktop/scenario.hpp"

#include "platform/desktop/input_monitor.hpp"
#include "platform/desktop/scenario_json.hpp"

#include "platform/desktop/messages_app.hpp"
#include "platform/desktop/scenario_typing.hpp"

#include "platform/base/error.hpp"
#include "platform/base/outside_input.hpp"
#include "platform/base/util.hpp"
#include "platform/text/text.hpp"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <set>

namespace zov::platform::desktop {

using nlohmann::json;

namespace {

const std::set<std::string> kTextRoles = {"AXTextField", "AXTextArea", "AXSearchField", "AXComboBox",
                                          "AXSecureTextField"};

std::optional<std::int32_t> int32From(const json& v) {
    if (!v.is_number_integer()) return std::nullopt;
    auto i = v.get<std::int64_t>();
    if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(i);
}

json valueToJson(const Value& v) {
    return std::visit(
        [](const auto& x) -> json {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                          std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>)
                return x;
            else if constexpr (std::is_same_v<T, Point>)
                return json::array({x.x, x.y});
            else if constexpr (std::is_same_v<T, Size>)
                return json::array({x.width, x.height});
            else if constexpr (std::is_same_v<T, Rect>)
                return json::array({x.x, x.y, x.width, x.height});
            else if constexpr (std::is_same_v<T, Range>)
                return json{{"location", x.location}, {"length", x.length}};
            else
                return nullptr;
        },
        v);
}

bool writePng(const std::filesystem::path& path, int width, int height) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            row[x * 3] = static_cast<png_byte>(200 + (x * 40 / std::max(1, width)));
            row[x * 3 + 1] = static_cast<png_byte>(200 + (y * 40 / std::max(1, height)));
            row[x * 3 + 2] = 230;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

}  // namespace

struct ScenarioDesktop::State {
    struct Node {
        std::uint64_t handle = 0;
        std::string sid;
        std::int32_t pid = 0;
        std::uint64_t parent = 0;
        std::vector<std::uint64_t> children;
        json attrs = json::object();
        std::optional<Rect> frame;
        std::set<std::string> settable;
        std::set<std::string> actions;
        std::optional<std::uint32_t> windowNumber;
        json screenshot;  // null: default size; false: capture fails; [w, h]
        json onPress = json::array();
        json textAttributes = json::object();
        std::optional<Range> selection;
        FieldSwitches field;
        bool alive = true;
        bool detached = false;
        bool isApp = false;
    };
    struct App {
        RunningApp info;
        std::uint64_t element = 0;
        std::uint64_t focused = 0;
        bool activatesOnClick = false;
        bool needsManualAccessibility = false;
        json text = json::object();
    };

    json doc;
    std::map<std::uint64_t, Node> nodes;
    std::map<std::string, std::uint64_t> byId;
    std::vector<App> apps;
    std::uint64_t nextHandle = 1;
    bool trusted = true;
    bool secureInput = false;
    bool screenCapture = true;
    std::optional<json> session;
    std::int32_t selfPid = 0;
    std::int32_t parentPid = 0;
    std::optional<std::int32_t> frontmost;
    double clock = 0;
    double clockStart = 0;
    double idleAtStart = 3600;
    std::vector<std::pair<double, double>> busy;
    std::vector<Display> displays;
    std::optional<json> windowList;
    std::uint64_t systemFocused = 0;
    std::string eventLogPath;
    json log = json::array();

    App* app(std::int32_t pid) {
        for (auto& a : apps)
            if (a.info.pid == pid) return &a;
        return nullptr;
    }
    Node* node(std::uint64_t h) {
        auto it = nodes.find(h);
        if (it == nodes.end() || !it->second.alive) return nullptr;
        return &it->second;
    }
    Node* node(const std::string& sid) {
        auto it = byId.find(sid);
        return it == byId.end() ? nullptr : node(it->second);
    }

    std::uint64_t addNode(const json& e, std::int32_t pid, std::uint64_t parent) {
        Node n;
        n.handle = nextHandle++;
        n.pid = pid;
        n.parent = parent;
        if (!e.is_object()) return 0;
        if (e.contains("id") && e["id"].is_string()) n.sid = e["id"].get<std::string>();
        static const std::vector<std::pair<const char*, const char*>> shorthand = {
            {"role", "AXRole"},       {"subrole", "AXSubrole"},   {"title", "AXTitle"},
            {"description", "AXDescription"}, {"placeholder", "AXPlaceholderValue"}, {"help", "AXHelp"},
            {"value", "AXValue"},     {"enabled", "AXEnabled"},   {"minimized", "AXMinimized"}};
        for (auto& [k, ax] : shorthand)
            if (e.contains(k)) n.attrs[ax] = e[k];
        if (e.contains("attributes") && e["attributes"].is_object())
            for (auto& [k, v] : e["attributes"].items()) n.attrs[k] = v;
        if (e.contains("frame")) n.frame = rectFrom(e["frame"]);
        if (e.contains("text_attributes") && e["text_attributes"].is_object()) n.textAttributes = e["text_attributes"];
        if (e.contains("settable") && e["settable"].is_array())
            for (auto& s : e["settable"])
                if (s.is_string()) n.settable.insert(s.get<std::string>());
        if (e.contains("actions") && e["actions"].is_array())
            for (auto& s : e["actions"])
                if (s.is_string()) n.actions.insert(s.get<std::string>());
        if (e.contains("window_number") && e["window_number"].is_number_unsigned()) {
            auto w = e["window_number"].get<std::uint64_t>();
            if (w <= std::numeric_limits<std::uint32_t>::max()) n.windowNumber = static_cast<std::uint32_t>(w);
        }
        if (e.contains("screenshot")) n.screenshot = e["screenshot"];
        if (e.contains("on_press") && e["on_press"].is_array()) n.onPress = e["on_press"];
        if (e.contains("field")) n.field = FieldSwitches::from(e["field"]);
        if (auto sel = e.find("selection"); sel != e.end() && sel->is_array() && sel->size() == 2 &&
                                            (*sel)[0].is_number_integer() && (*sel)[1].is_number_integer())
            n.selection = Range{(*sel)[0].get<std::int64_t>(), (*sel)[1].get<std::int64_t>()};
        n.detached = e.value("detached", false);
        std::uint64_t h = n.handle;
        if (!n.sid.empty()) byId[n.sid] = h;
        nodes[h] = n;
        if (e.contains("children") && e["children"].is_array())
            for (auto& c : e["children"]) {
                auto ch = addNode(c, pid, h);
                if (ch) nodes[h].children.push_back(ch);
            }
        return h;
    }

    std::string role(const Node& n) {
        auto it = n.attrs.find("AXRole");
        return it != n.attrs.end() && it->is_string() ? it->get<std::string>() : std::string();
    }
    bool isSecure(const Node& n) {
        auto sub = n.attrs.find("AXSubrole");
        return role(n) == "AXSecureTextField" ||
               (sub != n.attrs.end() && sub->is_string() && sub->get<std::string>() == "AXSecureTextField");
    }
    std::string valueText(const Node& n) {
        auto it = n.attrs.find("AXValue");
        return it != n.attrs.end() && it->is_string() ? it->get<std::string>() : std::string();
    }
    Range selectionOf(const Node& n) {
        if (n.selection) return *n.selection;
        return {utf16Length(valueText(n)), 0};
    }
    // Replaces the selection of a text element by `text`; the caret ends after it.
    void replaceSelection(Node& n, const std::string& text) {
        std::string v = valueText(n);
        Range r = selectionOf(n);
        replaceSelectedText(v, r, text);
        n.attrs["AXValue"] = v;
        n.selection = r;
    }

    void record(json entry) {
        if (!eventLogPath.empty()) {
            std::ofstream out(eventLogPath, std::ios::app);
            out << entry.dump() << "\n";
        }
        log.push_back(std::move(entry));
    }

    void removeNode(std::uint64_t h) {
        Node* n = node(h);
        if (!n) return;
        n->alive = false;
        for (auto c : n->children) removeNode(c);
        if (auto* p = node(n->parent)) {
            auto& ch = p->children;
            ch.erase(std::remove(ch.begin(), ch.end(), h), ch.end());
        }
    }
};

ScenarioDesktop::ScenarioDesktop(const json& scenario)
    : pasteboard_(std::make_shared<MemoryPasteboard>()), state_(std::make_unique<State>()) {
    auto& s = *state_;
    s.doc = scenario.is_object() ? scenario : json::object();
    const json& d = s.doc;
    s.trusted = d.value("trusted", true);
    s.secureInput = d.value("secure_input", false);
    s.screenCapture = d.value("screen_capture", true);
    if (d.contains("session")) {
        if (!d["session"].is_null()) s.session = d["session"];
    } else {
        s.session = json{{"CGSSessionScreenIsLocked", d.value("screen_locked", false)}};
    }
    s.selfPid = d.contains("self_pid") ? int32From(d["self_pid"]).value_or(getpid()) : getpid();
    s.parentPid = d.contains("parent_pid") ? int32From(d["parent_pid"]).value_or(getppid()) : getppid();
    if (d.contains("frontmost")) s.frontmost = int32From(d["frontmost"]);
    if (d.contains("clock")) s.clock = finiteNumber(d["clock"]).value_or(0);
    s.clockStart = s.clock;
    if (d.contains("user") && d["user"].is_object()) {
        const json& u = d["user"];
        if (u.contains("idle")) s.idleAtStart = finiteNumber(u["idle"]).value_or(3600);
        if (u.contains("busy") && u["busy"].is_array())
            for (auto& b : u["busy"]) {
                if (!b.is_array() || b.size() != 2) continue;
                auto from = finiteNumber(b[0]), to = finiteNumber(b[1]);
                if (from && to) s.busy.emplace_back(*from, *to);
            }
    }
    if (d.contains("apps") && d["apps"].is_array()) {
        for (auto& a : d["apps"]) {
            if (!a.is_object()) continue;
            auto pid = a.contains("pid") ? int32From(a["pid"]) : std::nullopt;
            if (!pid) continue;
            State::App app;
            app.info.pid = *pid;
            if (a.contains("name") && a["name"].is_string()) app.info.localizedName = a["name"].get<std::string>();
            if (a.contains("bundle_id") && a["bundle_id"].is_string())
                app.info.bundleIdentifier = a["bundle_id"].get<std::string>();
            std::string policy = a.value("policy", std::string("regular"));
            app.info.activationPolicy = policy == "accessory"    ? ActivationPolicy::accessory
                                        : policy == "prohibited" ? ActivationPolicy::prohibited
                                                                 : ActivationPolicy::regular;
            app.info.terminated = a.value("terminated", false);
            app.activatesOnClick = a.value("activates_on_click", false);
            app.needsManualAccessibility = a.value("manual_accessibility", false);
            if (a.contains("text") && a["text"].is_object()) app.text = a["text"];
            State::Node appNode;
            appNode.handle = s.nextHandle++;
            appNode.pid = *pid;
            appNode.isApp = true;
            appNode.attrs["AXRole"] = "AXApplication";
            if (app.info.localizedName) appNode.attrs["AXTitle"] = *app.info.localizedName;
            appNode.settable = {"AXManualAccessibility", "AXEnhancedUserInterface"};
            app.element = appNode.handle;
            s.nodes[appNode.handle] = appNode;
            if (a.contains("windows") && a["windows"].is_array())
                for (auto& w : a["windows"]) {
                    json win = w;
                    if (win.is_object() && !win.contains("role")) win["role"] = "AXWindow";
                    auto h = s.addNode(win, *pid, app.element);
                    if (h) s.nodes[app.element].children.push_back(h);
                }
            if (a.contains("focused") && a["focused"].is_string()) {
                auto it = s.byId.find(a["focused"].get<std::string>());
                if (it != s.byId.end()) app.focused = it->second;
            }
            s.apps.push_back(app);
        }
    }
    if (d.contains("displays") && d["displays"].is_array())
        for (auto& disp : d["displays"]) {
            if (!disp.is_object()) continue;
            auto b = rectFrom(disp.value("bounds", json()));
            if (!b) continue;
            Display out{*b, std::nullopt};
            if (disp.contains("pixels") && disp["pixels"].is_array() && disp["pixels"].size() == 2) {
                auto w = finiteNumber(disp["pixels"][0]), h = finiteNumber(disp["pixels"][1]);
                if (w && h) out.pixels = std::make_pair(*w, *h);
            }
            s.displays.push_back(out);
        }
    if (d.contains("window_list") && d["window_list"].is_array()) s.windowList = d["window_list"];
    if (d.contains("pasteboard")) pasteboard_->load(d["pasteboard"]);
    if (d.contains("event_log") && d["event_log"].is_string()) s.eventLogPath = d["event_log"].get<std::string>();
    if (d.contains("system_focused") && d["system_focused"].is_string()) {
        auto it = s.byId.find(d["system_focused"].get<std::string>());
        if (it != s.byId.end()) s.systemFocused = it->second;
    }
    overlay_ = makeOverlay(s.doc);
    taps_ = makeTaps(s.doc, platform::desktop::eventClockNow().value_or(s.clock));
    lagged_ = std::make_shared<Lagged>();
    calls_ = makeCalls(s.doc);
    workspace_ = makeWorkspace(s.doc);
}

ScenarioDesktop::~ScenarioDesktop() = default;

std::shared_ptr<ScenarioDesktop> ScenarioDesktop::fromFile(const std::filesystem::path& path) {
    return fromText(readFile(path), path.string());
}

std::shared_ptr<ScenarioDesktop> ScenarioDesktop::fromText(std::string_view text, const std::string& origin) {
    if (!jsonNestingWithin(text))
        throw Error("The desktop scenario " + origin + " nests deeper than " + std::to_string(kMaxJSONDepth) +
                    " levels.");
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) throw Error("The desktop scenario " + origin + " is not a JSON object.");
    auto desktop = std::make_shared<ScenarioDesktop>(doc);
    attachMessagesApp(desktop, doc);
    return desktop;
}

bool ScenarioDesktop::isProcessTrusted() {
    std::lock_guard lock(mutex_);
    return state_->trusted;
}

std::optional<json> ScenarioDesktop::sessionDictionary() {
    std::lock_guard lock(mutex_);
    return state_->session;
}

bool ScenarioDesktop::isSecureEventInputEnabled() {
    std::lock_guard lock(mutex_);
    return state_->secureInput;
}

bool ScenarioDesktop::preflightScreenCaptureAccess() {
    std::lock_guard lock(mutex_);
    return state_->screenCapture;
}

std::vector<RunningApp> ScenarioDesktop::runningApplications() {
    std::lock_guard lock(mutex_);
    std::vector<RunningApp> out;
    for (auto& a : state_->apps) out.push_back(a.info);
    return out;
}

std::optional<RunningApp> ScenarioDesktop::frontmostApplication() {
    std::lock_guard lock(mutex_);
    if (!state_->frontmost) return std::nullopt;
    auto* a = state_->app(*state_->frontmost);
    if (!a || a->info.terminated) return std::nullopt;
    return a->info;
}

std::optional<RunningApp> ScenarioDesktop::runningApplication(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    auto* a = state_->app(pid);
    if (!a) return std::nullopt;
    return a->info;
}

bool ScenarioDesktop::activate(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    auto* a = state_->app(pid);
    if (!a || a->info.terminated) return false;
    state_->frontmost = pid;
    state_->record({{"type", "activate"}, {"pid", pid}});
    return true;
}

std::int32_t ScenarioDesktop::selfPid() {
    std::lock_guard lock(mutex_);
    return state_->selfPid;
}

std::int32_t ScenarioDesktop::parentPid() {
    std::lock_guard lock(mutex_);
    return state_->parentPid;
}

Element ScenarioDesktop::applicationElement(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    auto* a = state_->app(pid);
    if (!a || a->info.terminated) return Element{0};
    return Element{a->element};
}

void ScenarioDesktop::setMessagingTimeout(Element, double) {}

CopyResult ScenarioDesktop::copyAttribute(Element element, const std::string& name) {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    if (!s.trusted) return {AXError::apiDisabled, std::nullopt};
    if (element == systemWideElement()) {
        if (name != "AXFocusedUIElement") return {AXError::attributeUnsupported, std::nullopt};
        if (!s.node(s.systemFocused)) return {AXError::noValue, std::nullopt};
        return {AXError::success, Element{s.systemFocused}};
    }
    auto* n = s.node(element.id);
    if (!n) return {AXError::invalidUIElement, std::nullopt};
    if (n->isApp) {
        auto* a = s.app(n->pid);
        if (!a || a->info.terminated) return {AXError::invalidUIElement, std::nullopt};
    }
    auto ok = [](Value v) { return CopyResult{AXError::success, std::move(v)}; };
    if (name == "AXChildren" || (name == "AXWindows" && n->isApp)) {
        std::vector<Element> out;
        for (auto c : n->children)
            if (s.node(c)) out.push_back(Element{c});
        return ok(out);
    }
    if (name == "AXParent") {
        if (!s.node(n->parent)) return {AXError::noValue, std::nullopt};
        return ok(Element{n->parent});
    }
    if (name == "AXFocusedUIElement" && n->isApp) {
        auto* a = s.app(n->pid);
        if (!a || !s.node(a->focused)) return {AXError::noValue, std::nullopt};
        if (a->needsManualAccessibility && n->attrs.value("AXManualAccessibility", json()) != json(true))
            return {AXError::noValue, std::nullopt};
        return ok(Element{a->focused});
    }
    if (name == "AXFocusedWindow" && n->isApp) {
        // The window holding the focused element, else the first window.
        auto* a = s.app(n->pid);
        for (auto* e = a ? s.node(a->focused) : nullptr; e; e = s.node(e->parent))
            if (e->parent == n->handle) return ok(Element{e->handle});
        for (auto c : n->children)
            if (s.node(c)) return ok(Element{c});
        return {AXError::noValue, std::nullopt};
    }
    if (name == "AXFocused") {
        auto* a = s.app(n->pid);
        return ok(a && a->focused == n->handle);
    }
    if ((name == "AXPosition" || name == "AXSize") && !n->isApp) {
        if (!n->frame) return {AXError::noValue, std::nullopt};
        if (name == "AXPosition") return ok(Point{n->frame->x, n->frame->y});
        return ok(Size{n->frame->width, n->frame->height});
    }
    if (name == "AXSelectedTextRange" || name == "AXSelectedTextMarkerRange") {
        auto* a = s.app(n->pid);
        const json text = a ? a->text : json::object();
        const bool answers = name == "AXSelectedTextRange" ? text.value("ranges", true) : text.value("markers", false);
        if (answers && n->field.reportsCaret && kTextRoles.count(s.role(*n))) return ok(s.selectionOf(*n));
    }
    if (name == "AXValue" && !n->field.readsValue) return {AXError::noValue, std::nullopt};
    if (name == "AXNumberOfCharacters" && !n->attrs.contains(name) && kTextRoles.count(s.role(*n)))
        return ok(utf16Length(s.valueText(*n)));
    auto it = n->attrs.find(name);
    if (it == n->attrs.end() || it->is_null()) return {AXError::noValue, std::nullopt};
    const json& v = *it;
    if (v.is_object() && v.contains("element_id") && v["element_id"].is_string()) {
        auto* target = s.node(v["element_id"].get<std::string>());
        if (!target) return {AXError::noValue, std::nullopt};
        return ok(Element{target->handle});
    }
    if (v.is_string()) return ok(v.get<std::string>());
    if (v.is_boolean()) return ok(v.get<bool>());
    if (v.is_number_integer()) return ok(v.get<std::int64_t>());
    if (v.is_number_float()) return ok(v.get<double>());
    return {AXError::failure, std::nullopt};
}

AXError ScenarioDesktop::setInTree(Element element, const std::string& name, const Value& value) {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    if (!s.trusted) return AXError::apiDisabled;
    auto* n = s.node(element.id);
    if (!n) return AXError::invalidUIElement;
    if (!n->settable.count(name)) return AXError::attributeUnsupported;
    bool secure = s.isSecure(*n);
    json logged = secure && (name == "AXValue" || name == "AXSelectedText") ? json("<redacted>") : valueToJson(value);
    if (name == "AXFocused") {
        auto* b = std::get_if<bool>(&value);
        if (!b) return AXError::illegalArgument;
        if (auto* a = s.app(n->pid); a && *b) a->focused = n->handle;
    } else if (name == "AXSelectedText") {
        auto* t = std::get_if<std::string>(&value);
        if (!t) return AXError::illegalArgument;
        s.replaceSelection(*n, *t);
    } else if (name == "AXSelectedTextRange") {
        auto* r = std::get_if<Range>(&value);
        if (!r) return AXError::illegalArgument;
        if (n->field.refusesSelection) return AXError::cannotComplete;
        if (r->location < 0 || r->length < 0 || r->location + r->length > utf16Length(s.valueText(*n)))
            return AXError::illegalArgument;
        n->selection = n->field.movesSelection ? Range{utf16Length(s.valueText(*n)), 0} : *r;
    } else if (name == "AXValue") {
        n->attrs[name] = valueToJson(value);
        n->selection.reset();
    } else {
        n->attrs[name] = valueToJson(value);
    }
    s.record({{"type", "set"}, {"pid", n->pid}, {"element", n->sid}, {"attribute", name}, {"value", logged}});
    return AXError::success;
}

AXError ScenarioDesktop::replaceRangeWithText(Element element, Range range, const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        auto& s = *state_;
        if (!s.trusted) return AXError::apiDisabled;
        auto* n = s.node(element.id);
        if (!n) return AXError::invalidUIElement;
        if (!n->settable.count("AXReplaceRangeWithText")) return AXError::attributeUnsupported;
        std::string v = s.valueText(*n);
        const std::int64_t size = utf16Length(v);
        if (range.location < 0 || range.length < 0 || range.location + range.length > size) return AXError::illegalArgument;
        const Range sel = s.selectionOf(*n);
        const std::size_t from = byteOffsetOfUnit(v, range.location), to = byteOffsetOfUnit(v, range.location + range.length);
        v.replace(from, to - from, text);
        const std::int64_t end = range.location + range.length, grew = utf16Length(text) - range.length;
        // Each end of the selection stays by the characters it stood beside.
        auto moved = [&](std::int64_t p, bool start) {
            if (p > end || (p == end && (start || range.length > 0))) return p + grew;
            if (p > range.location) return range.location + utf16Length(text);
            return p;
        };
        const std::int64_t a = moved(sel.location, sel.length > 0), b = sel.length > 0 ? moved(sel.location + sel.length, false) : a;
        n->attrs["AXValue"] = v;
        n->selection = Range{a, std::max<std::int64_t>(0, b - a)};
        const bool secure = s.isSecure(*n);
        s.record({{"type", "replace_range"}, {"pid", n->pid}, {"element", n->sid}, {"location", range.location},
                  {"length", range.length}, {"text", secure ? json("<redacted>") : json(text)}});
    }
    return AXError::success;
}

AXError ScenarioDesktop::performInTree(Element element, const std::string& action) {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    if (!s.trusted) return AXError::apiDisabled;
    auto* n = s.node(element.id);
    if (!n) return AXError::invalidUIElement;
    if (!n->actions.count(action)) return AXError::actionUnsupported;
    s.record({{"type", "action"}, {"pid", n->pid}, {"element", n->sid}, {"action", action}});
    if (action == "AXPress") {
        json effects = n->onPress;
        for (auto& eff : effects) {
            if (!eff.is_object()) continue;
            if (eff.contains("remove") && eff["remove"].is_string()) {
                auto it = s.byId.find(eff["remove"].get<std::string>());
                if (it != s.byId.end()) s.removeNode(it->second);
            }
            if (eff.contains("id") && eff["id"].is_string() && eff.contains("set") && eff["set"].is_object())
                if (auto* t = s.node(eff["id"].get<std::string>()))
                    for (auto& [k, v] : eff["set"].items()) t->attrs[k] = v;
        }
    }
    return AXError::success;
}

std::optional<Element> ScenarioDesktop::elementAtPosition(Element application, Point point) {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    if (!s.trusted) return std::nullopt;
    auto* app = s.node(application.id);
    if (!app || !app->isApp) return std::nullopt;
    // Deepest element under the point; later siblings lie on top of earlier ones.
    std::function<std::uint64_t(std::uint64_t)> hit = [&](std::uint64_t h) -> std::uint64_t {
        auto* n = s.node(h);
        if (!n || n->detached) return 0;
        if (!n->isApp && !(n->frame && n->frame->contains(point))) return 0;
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
            if (auto found = hit(*it)) return found;
        return n->isApp ? 0 : h;
    };
    auto found = hit(app->handle);
    if (!found) return std::nullopt;
    return Element{found};
}

std::optional<std::uint32_t> ScenarioDesktop::windowNumber(Element window) {
    std::lock_guard lock(mutex_);
    auto* n = state_->node(window.id);
    if (!n) return std::nullopt;
    return n->windowNumber;
}

std::int32_t ScenarioDesktop::pidOf(Element element) {
    std::lock_guard lock(mutex_);
    auto it = state_->nodes.find(element.id);
    return it == state_->nodes.end() ? 0 : it->second.pid;
}

bool ScenarioDesktop::createEventSource() { return true; }

void ScenarioDesktop::postMouse(std::int32_t pid, MouseEventType type, Point at, std::int64_t clickState) {
    std::lock_guard lock(mutex_);
    if (auto* a = state_->app(pid); a && a->activatesOnClick && type == MouseEventType::leftMouseDown)
        state_->frontmost = pid;
    state_->record({{"type", "mouse"},
                    {"pid", pid},
                    {"event", type == MouseEventType::leftMouseDown ? "down" : "up"},
                    {"x", at.x},
                    {"y", at.y},
                    {"click_state", clickState}});
}

void ScenarioDesktop::postKeyInTree(std::int32_t pid, std::uint16_t keyCode, bool down, std::uint64_t flags,
                                    const std::u16string& text) {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    auto* a = s.app(pid);
    State::Node* focused = a ? s.node(a->focused) : nullptr;
    bool secure = focused && s.isSecure(*focused);
    std::string t = zov::text::fromUtf16(text);
    s.record({{"type", "key"},
              {"pid", pid},
              {"code", keyCode},
              {"down", down},
              {"flags", flags},
              {"text", secure ? std::string("<redacted>") : t}});
    if (!down || !focused || !kTextRoles.count(s.role(*focused)) || !focused->field.takesKeys) return;
    std::string value = s.valueText(*focused);
    Range selection = s.selectionOf(*focused);
    applyTextKey(value, selection, keyCode, flags, t, *pasteboard_);
    focused->attrs["AXValue"] = value;
    focused->selection = selection;
}

void ScenarioDesktop::postScroll(std::int32_t pid, std::int32_t dy, std::int32_t dx, Point at) {
    std::lock_guard lock(mutex_);
    state_->record({{"type", "scroll"}, {"pid", pid}, {"dy", dy}, {"dx", dx}, {"x", at.x}, {"y", at.y}});
}

double ScenarioDesktop::secondsSinceLastInput() {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    double t = s.clock;
    std::optional<double> last;
    for (auto& [from, to] : s.busy) {
        if (t >= from && t < to) return 0;
        if (to <= t && (!last || to > *last)) last = to;
    }
    if (last) return t - *last;
    return s.idleAtStart + (t - s.clockStart);
}

double ScenarioDesktop::now() {
    std::lock_guard lock(mutex_);
    return state_->clock;
}

void ScenarioDesktop::sleep(double seconds) {
    std::lock_guard lock(mutex_);
    if (std::isfinite(seconds) && seconds > 0) state_->clock += seconds;
}

std::vector<Display> ScenarioDesktop::displays() {
    std::lock_guard lock(mutex_);
    return state_->displays;
}

json ScenarioDesktop::windowList() {
    if (auto timed = callWindowList()) return *timed;
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    if (s.windowList) return *s.windowList;
    json out = json::array();
    std::vector<State::App*> order;
    for (auto& a : s.apps)
        if (s.frontmost && a.info.pid == *s.frontmost) order.insert(order.begin(), &a);
        else order.push_back(&a);
    for (auto* a : order) {
        if (a->info.terminated) continue;
        auto* appNode = s.node(a->element);
        if (!appNode) continue;
        for (auto w : appNode->children) {
            auto* n = s.node(w);
            if (!n || !n->frame || n->attrs.value("AXMinimized", false)) continue;
            json e = {{"kCGWindowLayer", 0},
                      {"kCGWindowOwnerName", a->info.localizedName.value_or("")},
                      {"kCGWindowBounds",
                       {{"X", n->frame->x}, {"Y", n->frame->y}, {"Width", n->frame->width}, {"Height", n->frame->height}}},
                      {"kCGWindowAlpha", 1.0},
                      {"kCGWindowOwnerPID", a->info.pid}};
            if (n->windowNumber) e["kCGWindowNumber"] = *n->windowNumber;
            auto title = n->attrs.find("AXTitle");
            if (title != n->attrs.end() && title->is_string()) e["kCGWindowName"] = *title;
            out.push_back(e);
        }
    }
    return out;
}

int ScenarioDesktop::captureWindow(std::uint32_t windowNumber, const std::filesystem::path& path) {
    int width = 0, height = 0;
    {
        std::lock_guard lock(mutex_);
        auto& s = *state_;
        State::Node* win = nullptr;
        for (auto& [h, n] : s.nodes)
            if (n.alive && n.windowNumber && *n.windowNumber == windowNumber) win = &n;
        if (!win || !win->frame) return 1;
        if (win->screenshot.is_boolean() && !win->screenshot.get<bool>()) return 1;
        if (win->screenshot.is_array() && win->screenshot.size() == 2 && win->screenshot[0].is_number_integer() &&
            win->screenshot[1].is_number_integer()) {
            width = win->screenshot[0].get<int>();
            height = win->screenshot[1].get<int>();
        } else {
            width = static_cast<int>(win->frame->width * 2);
            height = static_cast<int>(win->frame->height * 2);
        }
        s.record({{"type", "screencapture"}, {"window", windowNumber}});
    }
    if (width <= 0 || height <= 0 || width > 20000 || height > 20000) return 1;
    return writePng(path, width, height) ? 0 : 1;
}

std::optional<std::string> ScenarioDesktop::pasteboardString() { return pasteboard_->string(); }

void ScenarioDesktop::setPasteboardString(const std::string& text) { pasteboard_->setString(text); }

std::int64_t ScenarioDesktop::pasteboardChangeCount() { return pasteboard_->changeCount(); }

std::vector<PasteboardItem> ScenarioDesktop::pasteboardItems() { return pasteboard_->items(); }

std::int64_t ScenarioDesktop::clearPasteboard() { return pasteboard_->clear(); }

bool ScenarioDesktop::writePasteboardItems(const std::vector<PasteboardItem>& items) {
    return pasteboard_->write(items);
}

json ScenarioDesktop::eventLog() {
    std::lock_guard lock(mutex_);
    return state_->log;
}

Element ScenarioDesktop::element(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = state_->byId.find(id);
    return it == state_->byId.end() ? Element{0} : Element{it->second};
}

json ScenarioDesktop::attribute(const std::string& id, const std::string& name) {
    std::lock_guard lock(mutex_);
    auto* n = state_->node(id);
    if (!n) return nullptr;
    return n->attrs.value(name, json());
}

void ScenarioDesktop::setTrusted(bool trusted) {
    std::lock_guard lock(mutex_);
    state_->trusted = trusted;
}

void ScenarioDesktop::setFrontmost(std::optional<std::int32_t> pid) {
    std::lock_guard lock(mutex_);
    state_->frontmost = pid;
}

std::optional<RunningApp> ScenarioDesktop::markRunning(std::int32_t pid, bool running) {
    std::lock_guard lock(mutex_);
    state_->record({{"type", running ? "launched" : "quit"}, {"pid", pid}});
    auto* a = state_->app(pid);
    if (!a) return std::nullopt;
    a->info.terminated = !running;
    return a->info;
}

void ScenarioDesktop::terminate(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    if (auto* a = state_->app(pid)) a->info.terminated = true;
}

void ScenarioDesktop::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = state_->byId.find(id);
    if (it != state_->byId.end()) state_->removeNode(it->second);
}

std::optional<ScenarioDesktop::TextElement> ScenarioDesktop::textElement(Element element) {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    if (!s.trusted) return std::nullopt;
    auto* n = s.node(element.id);
    if (!n || n->isApp) return std::nullopt;
    auto* a = s.app(n->pid);
    TextElement t{s.valueText(*n), s.selectionOf(*n), n->frame, a ? a->text : json::object(),
                  n->textAttributes};
    return t;
}

std::optional<Element> ScenarioDesktop::focusedOfFrontmost() {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    if (!s.frontmost) return std::nullopt;
    auto* a = s.app(*s.frontmost);
    if (!a || !s.node(a->focused)) return std::nullopt;
    return Element{a->focused};
}

void ScenarioDesktop::recordEvent(json entry) {
    std::lock_guard lock(mutex_);
    state_->record(std::move(entry));
}

void ScenarioDesktop::userBusy(double seconds) {
    std::lock_guard lock(mutex_);
    state_->busy.emplace_back(state_->clock, state_->clock + seconds);
}

// ---- Workspace and the accessibility queries of the Messages actions ----

std::optional<std::string> ScenarioDesktop::urlForApplication(const std::string& bundleIdentifier) {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    bool known = false;
    for (auto& a : s.apps) known |= a.info.bundleIdentifier == bundleIdentifier;
    if (auto it = s.doc.find("installed"); it != s.doc.end() && it->is_array())
        for (auto& b : *it) known |= b == bundleIdentifier;
    if (!known) return std::nullopt;
    return "/Applications/" + bundleIdentifier + ".app";
}

bool ScenarioDesktop::openApplicationWithoutActivating(const std::string& bundleIdentifier) {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    s.record({{"type", "launch"}, {"bundle_id", bundleIdentifier}, {"activates", false}});
    for (auto& a : s.apps)
        if (a.info.bundleIdentifier == bundleIdentifier) {
            a.info.terminated = false;
            return true;
        }
    return false;
}

void ScenarioDesktop::promptForAccessibilityTrust() {
    std::lock_guard lock(mutex_);
    state_->record({{"type", "trust_prompt"}});
}

bool ScenarioDesktop::openURL(const std::string& url) {
    std::lock_guard lock(mutex_);
    state_->record({{"type", "open_url"}, {"url", url}});
    return true;
}

std::vector<std::string> ScenarioDesktop::copyActionNames(Element element) {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    auto* n = s.trusted ? s.node(element.id) : nullptr;
    if (!n) return {};
    return std::vector<std::string>(n->actions.begin(), n->actions.end());
}

std::optional<bool> ScenarioDesktop::isAttributeSettable(Element element, const std::string& name) {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    auto* n = s.trusted ? s.node(element.id) : nullptr;
    if (!n) return std::nullopt;
    return n->settable.count(name) > 0;
}

// ---- Application behaviours ----

std::pair<std::shared_ptr<ScenarioApp>, std::string> ScenarioDesktop::behaviourOf(Element element) {
    std::lock_guard lock(mutex_);
    auto* n = state_->node(element.id);
    if (!n) return {nullptr, ""};
    auto it = behaviours_.find(n->pid);
    return {it == behaviours_.end() ? nullptr : it->second, n->sid};
}

AXError ScenarioDesktop::setAttribute(Element element, const std::string& name, const Value& value) {
    AXError r = setInTree(element, name, value);
    if (r != AXError::success) return r;
    if (auto [app, id] = behaviourOf(element); app) app->valueSet(*this, id, name);
    return r;
}

AXError ScenarioDesktop::performAction(Element element, const std::string& action) {
    AXError r = performInTree(element, action);
    if (r != AXError::success) return r;
    if (auto [app, id] = behaviourOf(element); app) app->performed(*this, id, action);
    return r;
}

// Keys on their way to their application, in the order they were posted.
struct ScenarioDesktop::Lagged {
    std::mutex mutex;
    KeyLag lag;
    struct Key {
        double due;
        std::int32_t pid;
        std::uint16_t keyCode;
        bool down;
        std::uint64_t flags;
        std::u16string text;
        std::function<void()> work;  // the user's input, in place of a key
    };
    std::deque<Key> keys;
    double lastDue = 0;
    // Cleared when the desktop goes: applications scheduled later do nothing then.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    ~Lagged() { alive->store(false); }
};

void ScenarioDesktop::setKeyLag(KeyLag lag) {
    std::lock_guard lock(lagged_->mutex);
    lagged_->lag = std::move(lag);
}

std::size_t ScenarioDesktop::keysInFlight() {
    std::lock_guard lock(lagged_->mutex);
    return lagged_->keys.size();
}

std::size_t ScenarioDesktop::keysInFlight(std::uint16_t keyCode) {
    std::lock_guard lock(lagged_->mutex);
    return static_cast<std::size_t>(std::count_if(lagged_->keys.begin(), lagged_->keys.end(), [keyCode](const Lagged::Key& k) {
        return !k.work && k.down && k.keyCode == keyCode;
    }));
}

void ScenarioDesktop::postKey(std::int32_t pid, std::uint16_t keyCode, bool down, std::uint64_t flags,
                              const std::u16string& text) {
    std::function<void(double, std::function<void()>)> later;
    double delay = 0, due = 0;
    {
        std::lock_guard lock(lagged_->mutex);
        auto& l = *lagged_;
        if (l.lag.later && l.lag.lag) {
            const double now = eventClockNow().value_or(0);
            due = std::max(now + std::max(l.lag.lag(), 0.0), l.lastDue);
            l.lastDue = due;
            l.keys.push_back({due, pid, keyCode, down, flags, text, {}});
            delay = due - now;
            later = l.lag.later;
        }
    }
    if (!later) return applyKey(pid, keyCode, down, flags, text);
    // Every key due by this one's time goes, in order: equal times never swap.
    later(delay, [this, alive = lagged_->alive, due] {
        for (;;) {
            if (!alive->load()) return;
            std::optional<Lagged::Key> key;
            {
                std::lock_guard lock(lagged_->mutex);
                if (lagged_->keys.empty() || lagged_->keys.front().due > due + 1e-9) return;
                key = std::move(lagged_->keys.front());
                lagged_->keys.pop_front();
            }
            if (key->work) key->work();
            else applyKey(key->pid, key->keyCode, key->down, key->flags, key->text);
        }
    });
}

void ScenarioDesktop::postKeyToFront(std::uint16_t keyCode, bool down, std::uint64_t flags, const std::u16string& text) {
    bool behindInput = false;
    {
        std::lock_guard lock(lagged_->mutex);
        behindInput = std::any_of(lagged_->keys.begin(), lagged_->keys.end(), [](const Lagged::Key& k) { return bool(k.work); });
    }
    if (behindInput) return postKey(0, keyCode, down, flags, text);
    if (auto front = frontmostApplication()) postKey(front->pid, keyCode, down, flags, text);
}

void ScenarioDesktop::inOrderWithKeys(std::function<void()> work) {
    {
        std::lock_guard lock(lagged_->mutex);
        auto& l = *lagged_;
        // Right behind the last key pressed or input of the user's (a key's
        // release does nothing to the text): due with it, so its turn runs it.
        for (auto it = l.keys.rbegin(); it != l.keys.rend(); ++it) {
            if (!it->down && !it->work) continue;
            const double due = it->due;
            l.keys.insert(it.base(), {due, 0, 0, false, 0, u"", std::move(work)});
            return;
        }
    }
    work();
}

void ScenarioDesktop::applyKey(std::int32_t pid, std::uint16_t keyCode, bool down, std::uint64_t flags,
                               const std::u16string& text) {
    // Posted behind input of the user's: to the application in front now that it has acted.
    if (pid == 0) {
        auto front = frontmostApplication();
        if (!front) return;
        pid = front->pid;
    }
    postKeyInTree(pid, keyCode, down, flags, text);
    std::shared_ptr<ScenarioApp> app;
    {
        std::lock_guard lock(mutex_);
        if (auto it = behaviours_.find(pid); it != behaviours_.end()) app = it->second;
    }
    if (app) app->keyPosted(*this, keyCode, down);
}

void ScenarioDesktop::attachApp(std::int32_t pid, std::shared_ptr<ScenarioApp> app) {
    std::lock_guard lock(mutex_);
    behaviours_[pid] = std::move(app);
}

void ScenarioDesktop::addElement(const std::string& parentId, const json& element) {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    auto* parent = s.node(parentId);
    if (!parent) return;
    auto h = s.addNode(element, parent->pid, parent->handle);
    if (h) s.nodes[parent->handle].children.push_back(h);
}

void ScenarioDesktop::addWindow(std::int32_t pid, const json& window) {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    auto* a = s.app(pid);
    if (!a) return;
    auto h = s.addNode(window, pid, a->element);
    if (h) s.nodes[a->element].children.push_back(h);
}

void ScenarioDesktop::setElementAttribute(const std::string& id, const std::string& name, const json& value) {
    std::lock_guard lock(mutex_);
    if (auto* n = state_->node(id)) n->attrs[name] = value;
}

std::string ScenarioDesktop::parentId(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto* n = state_->node(id);
    if (!n) return "";
    auto* p = state_->node(n->parent);
    return p && !p->isApp ? p->sid : "";
}

void ScenarioDesktop::log(json entry) {
    std::lock_guard lock(mutex_);
    state_->record(std::move(entry));
}

}  // namespace zov::platform::desktop
