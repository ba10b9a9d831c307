#pragma once
// The scenario desktop: applications, windows and element trees described by a
// JSON document, with a virtual clock and scripted user idle time so waits cost
// nothing. Events posted to applications, accessibility actions and attribute
// changes are kept in a log (and appended to "event_log" when the scenario names
// a file), values of password fields redacted.
//
// Document keys (all optional):
//   "trusted" (true), "screen_locked" (false) or a raw "session" dictionary,
//   "secure_input" (false), "screen_capture" (true), "self_pid", "parent_pid",
//   "frontmost" (pid or null), "clock" (start time, seconds),
//   "user": {"idle": seconds idle at the start, "busy": [[from, to], ...]}
//     (virtual times while the user keeps typing),
//   "apps": [{"pid", "name", "bundle_id", "policy": "regular"|"accessory"|"prohibited",
//             "terminated", "focused": element id, "activates_on_click" (a click
//             brings it to the front), "windows": [element...]}],
//   element: {"id", "role", "subrole", "title", "description", "placeholder", "help",
//             "value", "enabled", "minimized", "frame": [x, y, w, h],
//             "attributes": {raw AX attributes}, "settable": [names], "actions": [names],
//             "children": [element...], "window_number", "screenshot": [w, h] | false,
//             "detached": true (answers but is no longer on screen),
//             "on_press": [{"id", "set": {attr: value}} | {"remove": id}]},
//   "displays": [{"bounds": [x, y, w, h], "pixels": [w, h]}],
//   "window_list": [raw window dictionaries] (else made from the apps' windows),
//   "pasteboard": text or [{type: text | null (unreadable)}, ...] (items),
//   "event_log": path,
//   "installed": [bundle ids] (besides those of "apps"; an app listed with
//     "terminated": true is installed but not running until launched).
// Overlay keys (scenario_overlay.cpp):
//   app "text": {"char_width", "line_height", "inset", "newline": "end"|"start",
//     "ranges" (true: answers range queries), "markers" (false: answers text-marker
//     queries)}, app "manual_accessibility": true (no focused element until the
//     app element's "AXManualAccessibility" is set true), element "text_attributes"
//     (attributes of "AXAttributedStringForRange"), "system_focused": element id,
//   "screens": [{"frame": [x, y, w, h], "visible": [...], "scale"}] (else made from
//     "displays"), "mouse": [x, y], "appearance": name, "screen_image": PNG path
//     (the screen in global top-left points, "screen_image_scale" pixels per point),
//   "hot_keys_taken": [[keyCode, modifiers], ...], screen "safe_top": top safe-area inset.
// Input keys (scenario_taps.cpp): "user": {"since_key_down", "since_mouse_down":
//   seconds since the user's last key down and left mouse down at the start},
//   "input": [{"at": seconds since the first event tap or global monitor came,
//   "when_file": path (waits until it exists), and one of "flags": modifier flags |
//   "key": key code (with "flags", "repeat") | "click": [x, y]}, ...]: the user's
//   input, in order, each reaching the taps on the main queue.
// Typing keys (scenario_typing.hpp): element "field" switches and "selection":
//   [location, length] (as reported, even past the end). Text positions are
//   UTF-16 units.
// Call keys (scenario_calls.cpp):
//   "call_windows": [raw window dictionaries, each optionally with "shown": [from, to]
//     (seconds since the desktop was made; on screen in [from, to)), "on_screen": false
//     (listed as shareable and described, but off screen), "clip": video path (the
//     window's picture)]; when present it is the window list.
//   "hidden_apps": [pid, ...], "camera_clip": video path (plays as the camera),
//   "system_sound", "microphone_sound": WAV paths heard while a window is captured.
// Workspace keys (scenario_workspace.cpp):
//   "workspace": [{"at": seconds since the first observer was added, "launch": pid |
//     "quit": pid}, ...]: the application starts or stops running then, and the
//     workspace observers are told (on a thread of the desktop's own).
#include "platform/desktop/desktop.hpp"
#include "platform/desktop/pasteboard.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zov::platform::desktop {

class ScenarioDesktop;

// Behaviour an application shows beyond its static tree, told after each
// action, key or attribute write that reached it (outside the desktop's lock,
// so it may change the tree through the desktop's public calls).
class ScenarioApp {
public:
    virtual ~ScenarioApp() = default;
    virtual void performed(ScenarioDesktop&, const std::string& /*elementId*/, const std::string& /*action*/) {}
    virtual void keyPosted(ScenarioDesktop&, std::uint16_t /*keyCode*/, bool /*down*/) {}
    virtual void valueSet(ScenarioDesktop&, const std::string& /*elementId*/, const std::string& /*attribute*/) {}
};

class ScenarioDesktop : public Desktop {
public:
    explicit ScenarioDesktop(const nlohmann::json& scenario);
    ~ScenarioDesktop() override;
    // Reads the document; throws zov::Error when it cannot be read or parsed.
    static std::shared_ptr<ScenarioDesktop> fromFile(const std::filesystem::path& path);
    // The scenario in `text`; `origin` names it in errors. Throws zov::Error
    // when the text is not a JSON object or nests too deep.
    static std::shared_ptr<ScenarioDesktop> fromText(std::string_view text, const std::string& origin);

    bool isProcessTrusted() override;
    std::optional<nlohmann::json> sessionDictionary() override;
    bool isSecureEventInputEnabled() override;
    bool preflightScreenCaptureAccess() override;

    std::vector<RunningApp> runningApplications() override;
    std::optional<RunningApp> frontmostApplication() override;
    std::optional<RunningApp> runningApplication(std::int32_t pid) override;
    bool activate(std::int32_t pid) override;
    std::int32_t selfPid() override;
    std::int32_t parentPid() override;

    Element applicationElement(std::int32_t pid) override;
    void setMessagingTimeout(Element element, double seconds) override;
    CopyResult copyAttribute(Element element, const std::string& name) override;
    AXError setAttribute(Element element, const std::string& name, const Value& value) override;
    AXError performAction(Element element, const std::string& action) override;
    std::optional<Element> elementAtPosition(Element application, Point point) override;
    std::optional<std::uint32_t> windowNumber(Element window) override;
    std::int32_t pidOf(Element element) override;

    bool createEventSource() override;
    void postMouse(std::int32_t pid, MouseEventType type, Point at, std::int64_t clickState) override;
    void postKey(std::int32_t pid, std::uint16_t keyCode, bool down, std::uint64_t flags,
                 const std::u16string& text) override;
    void postScroll(std::int32_t pid, std::int32_t dy, std::int32_t dx, Point at) override;

    double secondsSinceLastInput() override;
    double now() override;
    void sleep(double seconds) override;

    std::vector<Display> displays() override;
    nlohmann::json windowList() override;
    int captureWindow(std::uint32_t windowNumber, const std::filesystem::path& path) override;

    std::optional<std::string> pasteboardString() override;
    void setPasteboardString(const std::string& text) override;
    std::int64_t pasteboardChangeCount() override;
    std::vector<PasteboardItem> pasteboardItems() override;
    std::int64_t clearPasteboard() override;
    bool writePasteboardItems(const std::vector<PasteboardItem>& items) override;

    std::optional<std::string> urlForApplication(const std::string& bundleIdentifier) override;
    bool openApplicationWithoutActivating(const std::string& bundleIdentifier) override;
    bool openURL(const std::string& url) override;
    void promptForAccessibilityTrust() override;
    std::vector<std::string> copyActionNames(Element element) override;
    std::optional<bool> isAttributeSettable(Element element, const std::string& name) override;
    // Offered by an element listing "AXReplaceRangeWithText" among its "settable" names.
    AXError replaceRangeWithText(Element element, Range range, const std::string& text) override;

    // ---- Overlay (scenario_overlay.cpp) ----
    CopyResult copyParameterizedAttribute(Element element, const std::string& name, const Value& parameter) override;
    Element systemWideElement() override;
    std::vector<Screen> screens() override;
    Point mouseLocation() override;
    std::string appearanceName() override;
    std::optional<graphics::Image> captureScreen(Rect rect, int pixelWidth, int pixelHeight) override;
    std::int32_t installHotKeyHandler(std::function<void(std::uint32_t id)> handler) override;
    std::int32_t registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, std::uint32_t signature,
                                std::uint32_t id) override;
    std::int32_t unregisterHotKey(std::uint32_t id) override;
    bool postKeyEvent(const KeyEvent& event, EventTap tap) override;
    bool postTappedEvent(const TapEvent& event) override;
    std::shared_ptr<void> addGlobalMonitor(std::uint64_t mask, std::function<void()> handler) override;
    // A left click in another application at `p`: the pointer moves there and
    // the global monitors of left-mouse-down hear of it.
    void clickMouse(Point p);
    // ---- Event taps and the user's own input (scenario_taps.cpp) ----
    std::shared_ptr<EventTapPort> createEventTap(bool listenOnly, std::uint64_t eventMask,
                                                 TapCallback callback) override;
    double secondsSinceLastEvent(std::uint32_t type) override;
    // The user presses a key (down and up) with these modifier flags: the key
    // down passes the taps; false when one dropped it, else the frontmost
    // application gets the key, with the characters it types (`text`).
    bool userKey(std::uint16_t keyCode, std::uint64_t flags = 0, bool autorepeat = false, const std::u16string& text = u"");
    // A dead key pressed alone: the application gets it and types nothing;
    // the monitors hear it as a key that composes with the next.
    bool userDeadKey(std::uint16_t keyCode, std::uint64_t flags = 0);
    // The user's modifier keys change to `flags`.
    void userFlags(std::uint64_t flags);
    // The user clicks at `p`: the mouse-down passes the taps (an active tap
    // may drop it); then what the click does to the application under it
    // (`effect`: a caret, a selection, the focus) reaches it in order with
    // the keys on their way, and the global monitors hear of it. Keys posted
    // to the session behind a click that has not acted yet go where the focus
    // is once it has.
    void userClick(Point p, std::function<void()> effect = {});
    // The system disables every tap (`reason`: time-out or user input) and tells them.
    void disableTaps(std::uint32_t reason);
    // Another application takes (or lets go of) these keys.
    void setHotKeyTaken(std::uint32_t keyCode, std::uint32_t modifiers, bool taken);
    // Presses a registered hot key (false when none has these keys).
    bool pressHotKey(std::uint32_t keyCode, std::uint32_t modifiers);
    void setMouseLocation(Point p);
    void setAppearance(const std::string& name);
    void setScreenImage(std::optional<graphics::Image> image, double pixelsPerPoint = 1);

    // ---- For tests ----
    // Everything logged so far (one object per event).
    nlohmann::json eventLog();
    // The element with the scenario id, or an empty handle.
    Element element(const std::string& id);
    // An attribute as JSON (null when absent), bypassing accessibility rules.
    nlohmann::json attribute(const std::string& id, const std::string& name);
    void setTrusted(bool trusted);
    void setFrontmost(std::optional<std::int32_t> pid);
    void terminate(std::int32_t pid);
    // Drops the element and its subtree: its handles become invalid.
    void remove(const std::string& id);
    // Marks user input at the current virtual time lasting `seconds`.
    void userBusy(double seconds);

    // ---- Keys applied late ----
    // An application applies a posted key a moment after it was posted, as
    // its event loop gets to it: each key `lag()` seconds after it was posted
    // (drawn per key), never before the keys posted ahead of it; `later` runs
    // work that many seconds from now on the clock the test steps. Without a
    // lag every key is applied as it is posted.
    struct KeyLag {
        std::function<double()> lag;
        std::function<void(double seconds, std::function<void()> work)> later;
    };
    void setKeyLag(KeyLag lag);
    // Keys posted and not yet applied by their application.
    std::size_t keysInFlight();
    // Key presses with this code posted and not yet applied.
    std::size_t keysInFlight(std::uint16_t keyCode);
    // The effect of the user's own input (a click's caret, a typed
    // character set as a value) reaches the application in order with the
    // keys: at once when none is on its way, else right behind the last key
    // posted. Counted in keysInFlight() until then.
    void inOrderWithKeys(std::function<void()> work);

    // ---- For application behaviours ----
    void attachApp(std::int32_t pid, std::shared_ptr<ScenarioApp> app);
    // Appends an element (scenario form) under the element with that id.
    void addElement(const std::string& parentId, const nlohmann::json& element);
    void addWindow(std::int32_t pid, const nlohmann::json& window);
    void setElementAttribute(const std::string& id, const std::string& name, const nlohmann::json& value);
    // The id of the element's parent; empty for a window or an unknown element.
    std::string parentId(const std::string& id);
    void log(nlohmann::json entry);

private:
    bool pressKey(std::uint16_t keyCode, std::uint64_t flags, bool autorepeat, const std::u16string& text, bool dead);
    AXError setInTree(Element element, const std::string& name, const Value& value);
    AXError performInTree(Element element, const std::string& action);
    void postKeyInTree(std::int32_t pid, std::uint16_t keyCode, bool down, std::uint64_t flags,
                       const std::u16string& text);
    // The element's process and id, and the behaviour attached to that process.
    std::pair<std::shared_ptr<ScenarioApp>, std::string> behaviourOf(Element element);
    std::map<std::int32_t, std::shared_ptr<ScenarioApp>> behaviours_;
    // What the overlay queries need of a text element.
    struct TextElement {
        std::string value;
        Range selection;
        std::optional<Rect> frame;
        nlohmann::json layout;      // the app's "text"
        nlohmann::json attributes;  // the element's "text_attributes"
    };
    std::optional<TextElement> textElement(Element element);
    std::optional<Element> focusedOfFrontmost();
    void recordEvent(nlohmann::json entry);

    std::shared_ptr<MemoryPasteboard> pasteboard_;
    struct State;
    std::unique_ptr<State> state_;
    std::mutex mutex_;
    struct Overlay;
    std::shared_ptr<Overlay> overlay_;
    static std::shared_ptr<Overlay> makeOverlay(const nlohmann::json& scenario);
    struct Calls;
    std::shared_ptr<Calls> calls_;
    static std::shared_ptr<Calls> makeCalls(const nlohmann::json& scenario);
    // The timed call windows now showing; absent when the scenario has none.
    std::optional<nlohmann::json> callWindowList();

public:
    // ---- Call windows and clips (scenario_calls.cpp) ----
    std::optional<nlohmann::json> windowDescription(std::uint32_t windowNumber) override;
    bool isApplicationHidden(std::int32_t pid) override;
    nlohmann::json shareableWindows() override;
    std::optional<std::filesystem::path> windowClip(std::uint32_t windowNumber) override;
    std::optional<std::filesystem::path> cameraClip() override;
    std::optional<std::filesystem::path> soundClip(const std::string& which) override;
    // Replaces the call windows (scenario form) and restarts their timing.
    void setCallWindows(nlohmann::json windows);
    void setApplicationHidden(std::int32_t pid, bool hidden);

    // ---- Workspace notices (scenario_workspace.cpp) ----
    void addWorkspaceObserver(WorkspaceObserver observer) override;
    // The application starts or stops running; observers are told at once.
    void launchApp(std::int32_t pid);
    void quitApp(std::int32_t pid);

private:
    struct Workspace;
    static std::shared_ptr<Workspace> makeWorkspace(const nlohmann::json& scenario);
    std::optional<RunningApp> markRunning(std::int32_t pid, bool running);
    void setRunning(std::int32_t pid, bool running);
    struct Lagged;
    std::shared_ptr<Lagged> lagged_;
    void applyKey(std::int32_t pid, std::uint16_t keyCode, bool down, std::uint64_t flags, const std::u16string& text);
    struct Taps;
    static std::shared_ptr<Taps> makeTaps(const nlohmann::json& scenario, double clock);
    std::shared_ptr<Taps> taps_;
    // Starts the scripted input, once.
    void startInput();
    void playInput(const nlohmann::json& action);
    // False when an active tap dropped the event.
    bool passTaps(const TapEvent& event);
    void deliverClick(Point p, const std::function<void()>& effect);
    // A key to the frontmost application, or, behind input of the user's not
    // yet applied, to whichever is frontmost once it has.
    void postKeyToFront(std::uint16_t keyCode, bool down, std::uint64_t flags, const std::u16string& text);
    // Last, so its thread ends before anything else goes.
    std::shared_ptr<Workspace> workspace_;
};

}  // namespace zov::platform::desktop
