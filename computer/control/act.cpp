// "control_act": one action in an inspected window, answered with a fresh
// inspection of that window.
#include "computer/control/remote_control.hpp"

#include "platform/text/text.hpp"

#include <algorithm>
#include <limits>

namespace zov::computer {

using nlohmann::json;
namespace desk = platform::desktop;

namespace {

const char* kPasswordError =
    "That is a password field. Text you type never goes into one: use op fill_secret with a Mac login's vault_id.";
const char* kNotPassword = "That is not a password field. fill_secret only fills password fields.";

// True when `element` is `ancestor` or lies inside it.
bool within(desk::Desktop& d, desk::Element element, desk::Element ancestor) {
    for (int i = 0; i < 128 && element; ++i) {
        if (element == ancestor) return true;
        auto parent = desk::copyElement(d, element, "AXParent");
        if (!parent) return false;
        element = *parent;
    }
    return false;
}

// Replaces every occurrence of `secret` in the texts of `value`.
void scrub(json& value, const std::string& secret) {
    if (value.is_string()) {
        std::string s = value.get<std::string>();
        bool changed = false;
        for (std::size_t at = s.find(secret); at != std::string::npos; at = s.find(secret, at + 4)) {
            s.replace(at, secret.size(), "••••");
            changed = true;
        }
        if (changed) value = s;
    } else if (value.is_array()) {
        for (auto& v : value) scrub(v, secret);
    } else if (value.is_object()) {
        for (auto& [key, v] : value.items())
            if (key != "image_base64") scrub(v, secret);
    }
}

struct Failure {
    std::string sentence;
};

std::int32_t clampInt32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

ComputerOutcome RemoteControl::act(const std::optional<ComputerParams>& params) {
    auto d = desk::shared();
    const auto& p = paramsOrEmpty(params);
    auto s = session(p.string("inspect_id"));
    if (!s) return ComputerOutcome::failure("Unknown or expired inspect_id. Call control_inspect again.");
    const Target& target = s->target;
    std::int32_t pid = target.pid;
    const std::string& name = target.appName;

    auto app = d->runningApplication(pid);
    if (!app || app->terminated) return ComputerOutcome::failure(name + " is no longer running");

    if (!p.bool_("with_user").value_or(false) && inUseByUser(pid))
        return ComputerOutcome::failure(
            "The user is using " + name +
            " right now, so it was left alone. Try again when they have moved on, work in another window, or pass "
            "with_user if they asked you to work in it with them.");

    bool yieldToUser = false;
    if (auto front = d->frontmostApplication(); front && front->pid == pid) {
        if (!waitForUserPause(1.2, 10))
            return ComputerOutcome::failure("The user kept working in " + name +
                                            " for 10 seconds, so nothing was done. Retry in a moment.");
        yieldToUser = true;
    }

    std::string op = p.string("op").value_or("");
    auto ref = p.int_("ref");
    std::optional<Element> element;
    if (ref) {
        if (*ref < 0 || *ref >= static_cast<std::int64_t>(s->elements.size()))
            return ComputerOutcome::failure("No element with that ref in this inspect");
        element = s->elements[static_cast<std::size_t>(*ref)];
    }
    Element appElement = d->applicationElement(pid);

    auto focusedIsSecure = [&] {
        auto focused = desk::copyElement(*d, appElement, "AXFocusedUIElement");
        return focused && isSecure(*focused);
    };

    auto perform = [&]() -> std::optional<Failure> {
        if (op == "press") {
            if (!element) return Failure{"press needs a ref"};
            if (d->performAction(*element, "AXPress") == desk::AXError::success) return std::nullopt;
            auto f = frame(*element);
            if (!f) return Failure{"That element could not be pressed"};
            Point centre{f->midX(), f->midY()};
            // An element that is gone, or no longer what lies at its centre, is not
            // clicked blind: the click would land on whatever is there now.
            auto hit = d->elementAtPosition(appElement, centre);
            if (!hit || !within(*d, *hit, *element)) return Failure{"That element could not be pressed"};
            guardedClick(pid, centre, 1);
            return std::nullopt;
        }
        if (op == "set_value" || op == "type") {
            auto text = p.rawString("text");
            if (!text) return Failure{op + " needs text"};
            if (element) {
                if (isSecure(*element)) return Failure{kPasswordError};
                d->setAttribute(*element, "AXFocused", true);
                auto err = d->setAttribute(*element, op == "set_value" ? "AXValue" : "AXSelectedText", *text);
                if (err == desk::AXError::success) return std::nullopt;
            }
            auto focused = desk::copyElement(*d, appElement, "AXFocusedUIElement");
            if (focused && isSecure(*focused)) return Failure{kPasswordError};
            if (d->isSecureEventInputEnabled()) return Failure{kPasswordError};
            std::optional<Element> field = element ? element : focused;
            if (op == "set_value") {
                // Typing inserts at the caret; a new value must replace the old one,
                // so the field's whole text is selected first.
                if (!field)
                    return Failure{"The field's current value could not be selected to replace it. Inspect again and "
                                   "pass the field's ref."};
                auto count = desk::copyInt(*d, *field, "AXNumberOfCharacters");
                if (!count)
                    if (auto v = desk::copyString(*d, *field, "AXValue"))
                        count = static_cast<std::int64_t>(text::toUtf16(*v).size());
                bool selected = count && d->setAttribute(*field, "AXSelectedTextRange",
                                                         desk::Range{0, *count}) == desk::AXError::success;
                if (!selected) {
                    d->createEventSource();
                    d->postKey(pid, 0, true, desk::kFlagCommand, {});
                    d->postKey(pid, 0, false, desk::kFlagCommand, {});
                }
            }
            if (!postText(pid, *text, yieldToUser))
                return Failure{"The user started typing, so typing stopped partway. Inspect again before continuing."};
            if (op == "set_value" && field) {
                auto now = desk::copyString(*d, *field, "AXValue");
                if (now && *now != *text)
                    return Failure{"The field did not end up holding the new value. Inspect again before continuing."};
            }
            return std::nullopt;
        }
        if (op == "click" || op == "double_click") {
            std::optional<Point> point;
            if (element)
                if (auto f = frame(*element)) point = Point{f->midX(), f->midY()};
            if (!point) {
                auto x = p.int_("x"), y = p.int_("y");
                if (!x || !y) return Failure{op + " needs a ref or x and y (pixels in the inspect screenshot)"};
                point = Point{target.frame.x + static_cast<double>(*x) / s->scale,
                              target.frame.y + static_cast<double>(*y) / s->scale};
            }
            if (!target.frame.contains(*point)) return Failure{"That point is outside the window"};
            if (op == "click" && !element) {
                auto hit = d->elementAtPosition(appElement, *point);
                if (hit && d->performAction(*hit, "AXPress") == desk::AXError::success) return std::nullopt;
            }
            guardedClick(pid, *point, op == "click" ? 1 : 2);
            return std::nullopt;
        }
        if (op == "key") {
            auto key = p.string("key");
            auto parsed = key ? parseKey(*key) : std::nullopt;
            if (!parsed) return Failure{"key needs a key like \"return\", \"tab\", \"escape\", \"cmd+l\""};
            if (focusedIsSecure()) return Failure{kPasswordError};
            if (d->isSecureEventInputEnabled()) return Failure{kPasswordError};
            d->createEventSource();
            d->postKey(pid, parsed->first, true, parsed->second, {});
            d->postKey(pid, parsed->first, false, parsed->second, {});
            return std::nullopt;
        }
        if (op == "scroll") {
            std::int32_t dy = clampInt32(p.int_("dy").value_or(-400));
            std::int32_t dx = clampInt32(p.int_("dx").value_or(0));
            Point point{target.frame.midX(), target.frame.midY()};
            if (element)
                if (auto f = frame(*element)) point = Point{f->midX(), f->midY()};
            d->createEventSource();
            d->postScroll(pid, dy, dx, point);
            return std::nullopt;
        }
        if (op == "focus") {
            if (!element) return Failure{"focus needs a ref"};
            d->setAttribute(*element, "AXFocused", true);
            return std::nullopt;
        }
        if (op == "fill_secret") {
            if (!element) return Failure{"fill_secret needs the ref of a password field"};
            if (!isSecure(*element)) return Failure{kNotPassword};
            auto secret = p.rawString("secret");
            if (!secret) return Failure{"Nothing was released to fill."};
            d->setAttribute(*element, "AXFocused", true);
            if (d->setAttribute(*element, "AXValue", *secret) != desk::AXError::success) {
                d->setAttribute(*element, "AXSelectedTextRange", desk::Range{0, 0});
                if (d->setAttribute(*element, "AXSelectedText", *secret) != desk::AXError::success)
                    return Failure{"That password field would not take a value through Accessibility. Ask the user "
                                   "to fill it in."};
            }
            if (auto n = desk::copyInt(*d, *element, "AXNumberOfCharacters"); n && *n == 0)
                return Failure{"The password field stayed empty. Ask the user to fill it in."};
            return std::nullopt;
        }
        return Failure{"op must be press, set_value, type, click, double_click, key, scroll, focus or fill_secret"};
    };

    if (auto failure = perform()) return ComputerOutcome::failure(failure->sentence);

    std::int64_t waitMs = std::clamp<std::int64_t>(p.int_("wait_ms").value_or(700), 150, 8000);
    d->sleep(static_cast<double>(waitMs) / 1000.0);

    Target fresh = target;
    if (auto running = d->runningApplication(pid)) {
        for (const auto& w : windows(*running)) {
            bool same = (w.windowID && target.windowID) ? *w.windowID == *target.windowID : w.title == target.title;
            if (same) {
                fresh = w;
                break;
            }
        }
    }
    auto outcome = inspect(fresh, params, op + " done");
    if (auto secret = p.rawString("secret"); secret && secret->size() >= 3) scrub(outcome.result, *secret);
    return outcome;
}

}  // namespace zov::computer
