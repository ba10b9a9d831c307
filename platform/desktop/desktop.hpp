#pragma once
// The desktop as zov-computer sees it: accessibility trust and elements,
// the login session, secure input, running applications, events posted to one
// process, idle time, displays, the window list and window screenshots.
//
// Backends: the scenario desktop (scenario.hpp), loaded from the JSON file named
// by ZOV_DESKTOP_SCENARIO; without one, an empty desktop that grants nothing.
#include "platform/graphics/graphics.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zov::platform::desktop {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};
// Rectangle in top-left-origin coordinates (y grows downwards) unless a caller
// says otherwise.
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    // Contains with the half-open convention of the platform ([min, max)).
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    bool intersects(const Rect& o) const;
    // Empty rectangle (all zero) when they do not meet.
    Rect intersection(const Rect& o) const;
    Rect insetBy(double dx, double dy) const { return {x + dx, y + dy, width - 2 * dx, height - 2 * dy}; }
    bool isFinite() const;
};

// Text range of an element ("AXSelectedTextRange").
struct Range {
    std::int64_t location = 0, length = 0;
    bool operator==(const Range&) const = default;
};

// Opaque accessibility element handle; copies refer to the same element.
// id 0 is "no element".
struct Element {
    std::uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
    bool operator==(const Element&) const = default;
};

// Text with attributes ("AXAttributedStringForRange"): the attributes of its
// first run as a dictionary ("AXFont": {"AXFontName", "AXFontSize"},
// "AXForegroundColor": [r, g, b, a] in 0..1).
struct AttributedString {
    std::string text;
    nlohmann::json attributes = nlohmann::json::object();
    bool operator==(const AttributedString&) const = default;
};

// An accessibility attribute value. Text markers are carried as indices
// (a marker) and ranges (a marker range).
using Value = std::variant<std::string, bool, std::int64_t, double, Point, Size, Rect, Range, Element,
                           std::vector<Element>, AttributedString>;

enum class AXError : std::int32_t {
    success = 0,
    failure = -25200,
    illegalArgument = -25201,
    invalidUIElement = -25202,
    cannotComplete = -25204,
    attributeUnsupported = -25205,
    actionUnsupported = -25206,
    apiDisabled = -25211,
    noValue = -25212,
};

struct CopyResult {
    AXError error = AXError::noValue;
    std::optional<Value> value;
};

enum class ActivationPolicy { regular, accessory, prohibited };

struct RunningApp {
    std::int32_t pid = 0;
    std::optional<std::string> localizedName;
    std::optional<std::string> bundleIdentifier;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    bool terminated = false;
};

enum class MouseEventType { leftMouseDown, leftMouseUp };

// Modifier flag bits of posted events.
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagOption = 0x80000;
inline constexpr std::uint64_t kFlagCommand = 0x100000;

struct Display {
    Rect bounds;                                         // points, display space
    std::optional<std::pair<double, double>> pixels;  // current mode, absent without one
};

// A screen in screen coordinates (origin at the bottom-left of the primary
// screen, y upward, points); the first screen is the primary one.
struct Screen {
    Rect frame;
    Rect visibleFrame;
    double scale = 2;
    // Height of the band at the top that content should avoid (a camera housing).
    double topSafeAreaInset = 0;
};

// Where a synthetic key event enters the event stream: before the session's
// taps (hid), at them (session), after them (annotatedSession).
enum class EventTap { hid, session, annotatedSession };

struct KeyEvent {
    std::uint16_t keyCode = 0;
    bool down = true;
    std::uint64_t flags = 0;
    std::int64_t userData = 0;  // the event-source user-data field
    std::u16string text;
};

// Event taps at the session level. A tap sees the events of its mask (bit
// 1 << type) plus the notices that it was disabled; the callback runs on the
// main thread and answers false to drop the event (active taps only: a
// listen-only tap's answer is ignored).
inline constexpr std::uint32_t kEventLeftMouseDown = 1;
inline constexpr std::uint32_t kEventKeyDown = 10;
inline constexpr std::uint32_t kEventFlagsChanged = 12;
inline constexpr std::uint32_t kEventTapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr std::uint32_t kEventTapDisabledByUserInput = 0xFFFFFFFF;
struct TapEvent {
    std::uint32_t type = 0;
    std::uint64_t flags = 0;
    std::uint16_t keyCode = 0;
    bool autorepeat = false;
    std::u16string text;  // a key's characters, as the event carries them
    // The event itself, kept by the backend: a tap that drops an event may
    // post it again later (postTappedEvent), and it then acts as it would have.
    std::shared_ptr<const void> event;
};
using TapCallback = std::function<bool(const TapEvent&)>;
// An installed tap; letting go of the port removes it.
class EventTapPort {
public:
    virtual ~EventTapPort() = default;
    virtual void setEnabled(bool on) = 0;
    virtual bool isEnabled() = 0;
};

// One pasteboard item: its types in order, each with its bytes (absent when
// that type's data cannot be read).
using PasteboardBytes = std::vector<std::uint8_t>;
struct PasteboardItem {
    std::vector<std::pair<std::string, std::optional<PasteboardBytes>>> types;
    bool operator==(const PasteboardItem&) const = default;
};
// The plain-text type identifier.
inline constexpr const char* kPasteboardTypeString = "public.utf8-plain-text";

class Desktop {
public:
    virtual ~Desktop() = default;

    // ---- Trust, session, secure input, screen recording ----
    virtual bool isProcessTrusted() = 0;
    // Asks the system to show its Accessibility trust prompt; returns at once.
    virtual void promptForAccessibilityTrust() {}
    // The login session's dictionary (absent when there is none).
    virtual std::optional<nlohmann::json> sessionDictionary() = 0;
    virtual bool isSecureEventInputEnabled() = 0;
    virtual bool preflightScreenCaptureAccess() = 0;

    // ---- Workspace ----
    virtual std::vector<RunningApp> runningApplications() = 0;
    virtual std::optional<RunningApp> frontmostApplication() = 0;
    virtual std::optional<RunningApp> runningApplication(std::int32_t pid) = 0;
    virtual bool activate(std::int32_t pid) = 0;
    virtual std::int32_t selfPid() = 0;
    virtual std::int32_t parentPid() = 0;

    // ---- Accessibility ----
    virtual Element applicationElement(std::int32_t pid) = 0;
    virtual void setMessagingTimeout(Element element, double seconds) = 0;
    virtual CopyResult copyAttribute(Element element, const std::string& name) = 0;
    virtual AXError setAttribute(Element element, const std::string& name, const Value& value) = 0;
    virtual AXError performAction(Element element, const std::string& action) = 0;
    virtual std::optional<Element> elementAtPosition(Element application, Point point) = 0;
    // Window element to window-server number (absent when the call fails).
    virtual std::optional<std::uint32_t> windowNumber(Element window) = 0;
    virtual std::int32_t pidOf(Element element) = 0;

    // ---- Events posted to one process (never to the whole system) ----
    virtual bool createEventSource() = 0;
    virtual void postMouse(std::int32_t pid, MouseEventType type, Point at, std::int64_t clickState) = 0;
    virtual void postKey(std::int32_t pid, std::uint16_t keyCode, bool down, std::uint64_t flags,
                         const std::u16string& text) = 0;
    virtual void postScroll(std::int32_t pid, std::int32_t dy, std::int32_t dx, Point at) = 0;

    // ---- Time ----
    // Seconds since the last input event of any kind (hardware state).
    virtual double secondsSinceLastInput() = 0;
    // Monotonic seconds and a sleep on the same clock (virtual in scenarios).
    virtual double now() = 0;
    virtual void sleep(double seconds) = 0;

    // ---- Displays, window list, screenshots ----
    virtual std::vector<Display> displays() = 0;
    // On-screen windows, front to back, as dictionaries with the platform's keys
    // ("kCGWindowLayer", "kCGWindowOwnerName", "kCGWindowBounds" {X,Y,Width,Height},
    // "kCGWindowAlpha", "kCGWindowName", "kCGWindowOwnerPID").
    virtual nlohmann::json windowList() = 0;
    // Writes a PNG of the window to `path`; the exit status of the capture (0 = ok).
    virtual int captureWindow(std::uint32_t windowNumber, const std::filesystem::path& path) = 0;

    // ---- Pasteboard ----
    virtual std::optional<std::string> pasteboardString() = 0;
    virtual void setPasteboardString(const std::string& text) = 0;

    // ---- Workspace: locating and launching applications, opening URLs ----
    // (Defaults for backends without them: nothing installed, nothing opens.)
    // Where the application with this bundle id is installed; absent when none is.
    virtual std::optional<std::string> urlForApplication(const std::string&) { return std::nullopt; }
    // Launches it, or re-opens its window, without bringing it forward.
    virtual bool openApplicationWithoutActivating(const std::string&) { return false; }
    virtual bool openURL(const std::string&) { return false; }
    // Launch and exit notices of applications, told on any thread; observers
    // stay for the desktop's life. Backends without notices never call them.
    enum class WorkspaceNotice { didLaunchApplication, didTerminateApplication };
    using WorkspaceObserver = std::function<void(WorkspaceNotice, const RunningApp&)>;
    virtual void addWorkspaceObserver(WorkspaceObserver) {}

    // ---- Accessibility: action names and writable attributes ----
    virtual std::vector<std::string> copyActionNames(Element) { return {}; }
    // Absent when the element cannot be asked.
    virtual std::optional<bool> isAttributeSettable(Element, const std::string&) { return std::nullopt; }
    // A text element's characters in `range` (UTF-16) replaced by `text` in
    // one call ("AXReplaceRangeWithText"), where the element offers it: the
    // caret or selection stays on the characters it stood by, moved along
    // with them, so nothing the user does meanwhile can land in between.
    virtual AXError replaceRangeWithText(Element, Range, const std::string&) { return AXError::attributeUnsupported; }

    // ---- Overlay: text geometry, screens, pointer, capture, keys, hot keys ----
    // The defaults answer as a desktop without any of these would.
    virtual CopyResult copyParameterizedAttribute(Element element, const std::string& name, const Value& parameter);
    // The system-wide element (answers "AXFocusedUIElement").
    virtual Element systemWideElement();
    virtual std::vector<Screen> screens();
    // Mouse pointer in screen coordinates.
    virtual Point mouseLocation();
    // Effective appearance name of the program ("NSAppearanceNameAqua", "NSAppearanceNameDarkAqua").
    virtual std::string appearanceName();
    // The screen's pixels under `rect` (global top-left points) scaled to
    // pixelWidth x pixelHeight, without this program's own panels; absent when
    // the screen cannot be captured.
    virtual std::optional<graphics::Image> captureScreen(Rect rect, int pixelWidth, int pixelHeight);
    // Hot keys: statuses are 0 on success; the handler gets the pressed key's id.
    virtual std::int32_t installHotKeyHandler(std::function<void(std::uint32_t id)> handler);
    virtual std::int32_t registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, std::uint32_t signature,
                                        std::uint32_t id);
    virtual std::int32_t unregisterHotKey(std::uint32_t id);
    // Posts one key event into the event stream at `tap`; false when it cannot be made.
    virtual bool postKeyEvent(const KeyEvent& event, EventTap tap);
    // Posts an event a tap dropped, after the session's taps, as it was made
    // (a key with its characters and modifiers, a click where it was made);
    // false when it cannot be.
    virtual bool postTappedEvent(const TapEvent& event);
    // A global monitor of pointer events meant for other applications: `handler`
    // runs on the main thread for each event whose type bit is in `mask` (left
    // mouse down: 2) for as long as the token is kept. Absent when no monitor can be installed.
    virtual std::shared_ptr<void> addGlobalMonitor(std::uint64_t mask, std::function<void()> handler);

    // A tap at the head of the session's taps; none when the process is not
    // trusted for Accessibility or the tap cannot be made.
    virtual std::shared_ptr<EventTapPort> createEventTap(bool listenOnly, std::uint64_t eventMask,
                                                         TapCallback callback);
    // Seconds since the user's last event of the type (key down, left mouse down).
    virtual double secondsSinceLastEvent(std::uint32_t type);

    // ---- Pasteboard items and change count (desktop_pasteboard.cpp) ----
    // The defaults keep one plain-text item through the string helpers.
    virtual std::int64_t pasteboardChangeCount();
    virtual std::vector<PasteboardItem> pasteboardItems();
    // Empties the pasteboard; the new change count.
    virtual std::int64_t clearPasteboard();
    // Adds the items, in order, to the (cleared) pasteboard; false on failure.
    virtual bool writePasteboardItems(const std::vector<PasteboardItem>& items);

    // ---- Call windows, hidden applications, clips standing in for pictures ----
    // (desktop_calls.cpp; the defaults answer from windowList().)
    // One window's dictionary as windowList() gives it, with "kCGWindowIsOnscreen";
    // absent when the window is unknown.
    virtual std::optional<nlohmann::json> windowDescription(std::uint32_t windowNumber);
    virtual bool isApplicationHidden(std::int32_t pid);
    // Windows that may be captured: on- and off-screen ones, in list order.
    virtual nlohmann::json shareableWindows();
    // A video file whose frames stand in for the window's picture; none by default.
    virtual std::optional<std::filesystem::path> windowClip(std::uint32_t windowNumber);
    // A video file that plays as the camera; none means no camera.
    virtual std::optional<std::filesystem::path> cameraClip();
    // A sound file standing in for "system" (what the computer plays) or
    // "microphone" while a window is captured; none by default.
    virtual std::optional<std::filesystem::path> soundClip(const std::string& which);
};

// The "kCGWindowBounds" of a window dictionary as a rectangle; absent when
// missing or not four finite numbers.
std::optional<Rect> windowBounds(const nlohmann::json& window);

// The process's desktop: the one set by setShared(), else made on first use from
// ZOV_DESKTOP_SCENARIO (an empty desktop when unset or unreadable).
std::shared_ptr<Desktop> shared();
void setShared(std::shared_ptr<Desktop> desktop);

// Attribute read helpers: absent on any error or a value of another type.
std::optional<std::string> copyString(Desktop& d, Element e, const std::string& name);
std::optional<bool> copyBool(Desktop& d, Element e, const std::string& name);
std::optional<std::int64_t> copyInt(Desktop& d, Element e, const std::string& name);
std::optional<Element> copyElement(Desktop& d, Element e, const std::string& name);
std::optional<std::vector<Element>> copyElements(Desktop& d, Element e, const std::string& name);
// An attribute's value when it is of type T.
template <class T>
std::optional<T> copyValue(Desktop& d, Element e, const std::string& name) {
    auto r = d.copyAttribute(e, name);
    if (r.error != AXError::success || !r.value) return std::nullopt;
    if (auto* v = std::get_if<T>(&*r.value)) return *v;
    return std::nullopt;
}
// Parameterised read helper: the value when it is of type T.
template <class T>
std::optional<T> copyParameterized(Desktop& d, Element e, const std::string& name, const Value& parameter) {
    auto r = d.copyParameterizedAttribute(e, name, parameter);
    if (r.error != AXError::success || !r.value) return std::nullopt;
    if (auto* v = std::get_if<T>(&*r.value)) return *v;
    return std::nullopt;
}

}  // namespace zov::platform::desktop
