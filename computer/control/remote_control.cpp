#include "computer/control/remote_control.hpp"

#include "computer/control/image.hpp"
#include "platform/base/util.hpp"
#include "platform/text/text.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>

namespace zov::computer {

using nlohmann::json;
namespace desk = platform::desktop;

namespace {

std::shared_ptr<desk::Desktop> desktop() { return desk::shared(); }

std::mutex sessionLock;
std::map<std::string, RemoteControl::Session>& sessionTable() {
    static auto* table = new std::map<std::string, RemoteControl::Session>();
    return *table;
}

std::string lower(const std::string& s) { return text::toLower(s); }

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

std::string appNameOf(const desk::RunningApp& app) {
    if (app.localizedName) return *app.localizedName;
    if (app.bundleIdentifier) return *app.bundleIdentifier;
    return "App";
}

// Spaces and tabs only.
std::string trimSpacesTabs(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// The first `n` user-perceived characters.
std::string prefixCharacters(const std::string& s, std::size_t n) {
    auto ranges = text::graphemeRanges(s);
    if (ranges.size() <= n) return s;
    return s.substr(0, ranges[n].first);
}

std::string removeAX(std::string role) {
    std::string out;
    for (std::size_t i = 0; i < role.size();) {
        if (role.compare(i, 2, "AX") == 0) {
            i += 2;
        } else {
            out += role[i++];
        }
    }
    return out;
}

}  // namespace

std::int64_t truncatedInt(double value) {
    if (std::isnan(value)) return 0;
    double t = std::trunc(value);
    if (t >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (t <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(t);
}

const std::string RemoteControl::accessibilityMessage =
    "Accessibility permission is not granted to Zov. Open System Settings → Privacy & Security → Accessibility and "
    "enable it.";

const std::set<std::string> RemoteControl::interactive = {
    "AXButton",   "AXLink",       "AXTextField",  "AXTextArea", "AXSearchField",        "AXCheckBox",
    "AXRadioButton", "AXPopUpButton", "AXComboBox", "AXMenuItem", "AXMenuButton",      "AXTab",
    "AXSlider",   "AXDisclosureTriangle", "AXCell", "AXIncrementor", "AXSwitch",          "AXToggle"};

// ---------------------------------------------------------------------------
// Dispatch

ComputerOutcome RemoteControl::run(const ComputerJob& job) {
    try {
        auto d = desktop();
        if (!d->isProcessTrusted()) return ComputerOutcome::failure(accessibilityMessage);
        if (auto session = d->sessionDictionary(); session && session->is_object()) {
            auto it = session->find("CGSSessionScreenIsLocked");
            if (it != session->end() && it->is_boolean() && it->get<bool>())
                return ComputerOutcome::failure(
                    "The Mac's screen is locked, so its apps cannot be seen or used. It works again once the user "
                    "unlocks it.");
        }
        const std::string& action = job.action;
        if (action == "control_windows") return listWindows();
        if (action == "control_inspect") {
            auto target = chooseWindow(paramsOrEmpty(job.params));
            if (!target) return ComputerOutcome::failure("No matching window. Call control_windows to see what is open.");
            return inspect(*target, job.params, std::nullopt);
        }
        if (action == "control_act") return act(job.params);
        if (action == "control_secret_target") return secretTarget(job.params);
        return ComputerOutcome::failure("Unknown action");
    } catch (const std::exception&) {
        return ComputerOutcome::failure("Something went wrong while working with that app. Try again.");
    }
}

std::optional<RemoteControl::Target> RemoteControl::chooseWindow(const ComputerParams& params) {
    auto pid = params.int_("pid");
    auto app = params.string("app");
    std::string appLower = app ? lower(*app) : std::string();
    auto title = params.string("title");
    std::string titleLower = title ? lower(*title) : std::string();
    auto index = params.int_("window");
    for (const auto& candidate : regularApps()) {
        bool keep = false;
        if (pid) {
            keep = candidate.pid == *pid;
        } else if (app) {
            keep = contains(lower(candidate.localizedName.value_or("")), appLower) ||
                   contains(lower(candidate.bundleIdentifier.value_or("")), appLower);
        }
        if (!keep) continue;
        auto list = windows(candidate);
        if (title) {
            for (const auto& w : list)
                if (contains(lower(w.title), titleLower)) return w;
        }
        if (index && *index >= 0 && *index < static_cast<std::int64_t>(list.size()))
            return list[static_cast<std::size_t>(*index)];
        if (title) continue;
        if (!list.empty()) return list.front();
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Sessions

std::string RemoteControl::store(Session session) {
    std::string id = lower(uuidString()).substr(0, 8);
    double now = desktop()->now();
    std::lock_guard lock(sessionLock);
    auto& table = sessionTable();
    double cutoff = now - 900;
    for (auto it = table.begin(); it != table.end();) {
        if (!(it->second.at > cutoff)) it = table.erase(it);
        else ++it;
    }
    table[id] = std::move(session);
    return id;
}

std::optional<RemoteControl::Session> RemoteControl::session(const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    std::lock_guard lock(sessionLock);
    auto& table = sessionTable();
    auto it = table.find(*id);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

void RemoteControl::resetSessions() {
    std::lock_guard lock(sessionLock);
    sessionTable().clear();
}

bool RemoteControl::isSecure(Element element) {
    auto d = desktop();
    auto sub = desk::copyString(*d, element, "AXSubrole");
    auto role = desk::copyString(*d, element, "AXRole");
    return (sub && *sub == "AXSecureTextField") || (role && *role == "AXSecureTextField");
}

ComputerOutcome RemoteControl::secretTarget(const std::optional<ComputerParams>& params) {
    const auto& p = paramsOrEmpty(params);
    auto s = session(p.string("inspect_id"));
    if (!s) return ComputerOutcome::failure("Unknown or expired inspect_id. Call control_inspect again.");
    auto ref = p.int_("ref");
    if (!ref || *ref < 0 || *ref >= static_cast<std::int64_t>(s->elements.size()))
        return ComputerOutcome::failure("fill_secret needs the ref of a password field from this inspect");
    if (!isSecure(s->elements[static_cast<std::size_t>(*ref)]))
        return ComputerOutcome::failure("That is not a password field. fill_secret only fills password fields.");
    std::string bundle;
    if (auto app = desktop()->runningApplication(s->target.pid)) bundle = app->bundleIdentifier.value_or("");
    return ComputerOutcome::success(json{{"app", s->target.appName}, {"bundle_id", bundle}});
}

// ---------------------------------------------------------------------------
// Window list and inspection

std::vector<desk::RunningApp> RemoteControl::regularApps() {
    auto d = desktop();
    std::int32_t self = d->selfPid();
    std::vector<desk::RunningApp> out;
    for (auto& app : d->runningApplications())
        if (app.activationPolicy == desk::ActivationPolicy::regular && !app.terminated && app.pid != self)
            out.push_back(app);
    return out;
}

std::optional<desk::Rect> RemoteControl::frame(Element element) {
    auto d = desktop();
    auto pos = d->copyAttribute(element, "AXPosition");
    auto size = d->copyAttribute(element, "AXSize");
    if (pos.error != desk::AXError::success || size.error != desk::AXError::success || !pos.value || !size.value)
        return std::nullopt;
    auto* p = std::get_if<desk::Point>(&*pos.value);
    auto* s = std::get_if<desk::Size>(&*size.value);
    if (!p || !s) return std::nullopt;
    desk::Rect r{p->x, p->y, s->width, s->height};
    if (!r.isFinite()) return std::nullopt;  // a frame that cannot be measured counts as none
    return r;
}

std::vector<RemoteControl::Target> RemoteControl::windows(const desk::RunningApp& app) {
    auto d = desktop();
    Element appElement = d->applicationElement(app.pid);
    d->setMessagingTimeout(appElement, 1.5);
    d->setAttribute(appElement, "AXManualAccessibility", true);
    d->setAttribute(appElement, "AXEnhancedUserInterface", true);
    std::vector<Target> out;
    auto list = desk::copyElements(*d, appElement, "AXWindows").value_or(std::vector<Element>{});
    for (Element w : list) {
        if (desk::copyBool(*d, w, "AXMinimized").value_or(false)) continue;
        auto f = frame(w);
        if (!f || f->width < 80 || f->height < 60) continue;
        Target t;
        t.pid = app.pid;
        t.appName = appNameOf(app);
        t.window = w;
        t.title = desk::copyString(*d, w, "AXTitle").value_or("");
        t.frame = *f;
        t.windowID = d->windowNumber(w);
        out.push_back(std::move(t));
    }
    return out;
}

bool RemoteControl::inUseByUser(std::int32_t pid) {
    auto d = desktop();
    auto front = d->frontmostApplication();
    return front && front->pid == pid && d->secondsSinceLastInput() < 20;
}

ComputerOutcome RemoteControl::listWindows() {
    auto d = desktop();
    auto front = d->frontmostApplication();
    json entries = json::array();
    for (const auto& app : regularApps()) {
        bool inUse = front && front->pid == app.pid && d->secondsSinceLastInput() < 20;
        auto list = windows(app);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto& t = list[i];
            entries.push_back(json{{"app", t.appName},
                                   {"pid", t.pid},
                                   {"window", i},
                                   {"title", t.title},
                                   {"width", truncatedInt(t.frame.width)},
                                   {"height", truncatedInt(t.frame.height)},
                                   {"in_use_by_user", inUse}});
        }
    }
    return ComputerOutcome::success(json{{"windows", entries}});
}

namespace {

struct Walk {
    Walk(desk::Desktop& desktop, desk::Rect frame) : d(desktop), windowFrame(frame) {}
    desk::Desktop& d;
    desk::Rect windowFrame;
    double scale = 1;
    std::size_t limit = 200;
    std::size_t examined = 0;
    std::size_t gathered = 0;
    std::vector<desk::Element> elements;
    json entries = json::array();
    std::vector<std::string> lines;

    void walk(desk::Element e, int depth) {
        if (depth > 69 || examined >= 6000 || elements.size() >= limit) return;
        ++examined;
        std::string role = desk::copyString(d, e, "AXRole").value_or("");
        if (role == "AXStaticText" && gathered <= 3999) {
            if (auto v = desk::copyString(d, e, "AXValue"); v && !trimSpacesTabs(*v).empty()) {
                lines.push_back(*v);
                gathered += text::graphemeCount(*v);
            }
        }
        if (RemoteControl::interactive.count(role)) report(e, role);
        for (desk::Element c : desk::copyElements(d, e, "AXChildren").value_or(std::vector<desk::Element>{}))
            walk(c, depth + 1);
    }

    void report(desk::Element e, const std::string& role) {
        auto f = RemoteControl::frame(e);
        if (!f || !f->intersects(windowFrame) || !(f->width > 1) || !(f->height > 1)) return;
        auto subrole = desk::copyString(d, e, "AXSubrole");
        std::string label;
        for (const char* name : {"AXTitle", "AXDescription", "AXPlaceholderValue", "AXHelp"}) {
            auto v = desk::copyString(d, e, name);
            if (v && !trimSpacesTabs(*v).empty()) {
                label = prefixCharacters(*v, 120);
                break;
            }
        }
        json entry = {{"ref", elements.size()},
                      {"role", removeAX(role)},
                      {"label", label},
                      {"x", truncatedInt((f->x - windowFrame.x) * scale)},
                      {"y", truncatedInt((f->y - windowFrame.y) * scale)},
                      {"w", truncatedInt(f->width * scale)},
                      {"h", truncatedInt(f->height * scale)}};
        if ((subrole && *subrole == "AXSecureTextField") || role == "AXSecureTextField") {
            entry["password_field"] = true;
        } else if (auto v = desk::copyString(d, e, "AXValue"); v && !v->empty()) {
            entry["value"] = prefixCharacters(*v, 400);
        }
        if (auto enabled = desk::copyBool(d, e, "AXEnabled"); enabled && !*enabled) entry["disabled"] = true;
        elements.push_back(e);
        entries.push_back(std::move(entry));
    }
};

}  // namespace

ComputerOutcome RemoteControl::inspect(const Target& target, const std::optional<ComputerParams>& params,
                                       const std::optional<std::string>& note) {
    auto d = desktop();
    const auto& p = paramsOrEmpty(params);
    std::int64_t limit = std::clamp<std::int64_t>(p.int_("max_elements").value_or(200), 20, 400);
    bool wantScreenshot = p.bool_("screenshot").value_or(true);
    std::optional<WindowImage> image;
    double scale = 1;
    if (wantScreenshot) {
        image = windowImage(target);
        if (image) scale = image->width / (target.frame.width <= 1 ? 1.0 : target.frame.width);
    }
    Walk walk(*d, target.frame);
    walk.scale = scale;
    walk.limit = static_cast<std::size_t>(limit);
    walk.walk(target.window, 0);
    std::string text;
    for (std::size_t i = 0; i < walk.lines.size(); ++i) {
        if (i) text += "\n";
        text += walk.lines[i];
    }
    text = prefixCharacters(text, 4000);
    Session s{target, walk.elements, scale, d->now()};
    std::string id = store(std::move(s));
    json result = {{"inspect_id", id},
                   {"app", target.appName},
                   {"title", target.title},
                   {"in_use_by_user", inUseByUser(target.pid)},
                   {"elements", std::move(walk.entries)},
                   {"text", text}};
    if (note) result["note"] = *note;
    if (wantScreenshot) {
        if (image) {
            result["image_base64"] = base64Encode(image->jpeg);
            result["image_width"] = image->width;
            result["image_height"] = image->height;
        } else {
            result["screenshot_error"] =
                "Window screenshot unavailable (Screen Recording permission, or the window is off screen)";
        }
    }
    return ComputerOutcome::success(std::move(result));
}

std::optional<RemoteControl::WindowImage> RemoteControl::windowImage(const Target& target) {
    auto d = desktop();
    if (!target.windowID || !d->preflightScreenCaptureAccess()) return std::nullopt;
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    auto path = dir / ("zov-control-" + uuidString() + ".png");
    struct Remove {
        std::filesystem::path p;
        ~Remove() {
            std::error_code e;
            std::filesystem::remove(p, e);
        }
    } removeAfter{path};
    int status = d->captureWindow(*target.windowID, path);
    if (status != 0) return std::nullopt;
    auto pixels = image::readPng(path);
    if (!pixels) return std::nullopt;
    auto thumb = image::thumbnail(*pixels, 1400);
    auto jpeg = image::encodeJpeg(thumb, 60);
    if (!jpeg) return std::nullopt;
    return WindowImage{std::move(*jpeg), thumb.width, thumb.height};
}

}  // namespace zov::computer
