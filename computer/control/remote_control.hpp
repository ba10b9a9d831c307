#pragma once
// Computer control: the host's assistant sees and works the windows of other
// applications through accessibility ("control_windows", "control_inspect",
// "control_act", "control_secret_target"). Calls block the calling thread
// (never the main queue) and wait on the desktop's clock.
#include "computer/core/params.hpp"
#include "platform/desktop/desktop.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zov::computer {

class RemoteControl {
public:
    using Element = platform::desktop::Element;
    using Rect = platform::desktop::Rect;
    using Point = platform::desktop::Point;
    using RunningApp = platform::desktop::RunningApp;

    struct Target {
        std::int32_t pid = 0;
        std::string appName;
        Element window;
        std::string title;
        Rect frame;
        std::optional<std::uint32_t> windowID;
    };

    struct Session {
        Target target;
        std::vector<Element> elements;
        double scale = 1;
        double at = 0;  // desktop clock, seconds
    };

    static const std::string accessibilityMessage;
    static const std::set<std::string> interactive;

    // The only entry from outside. Never throws.
    static ComputerOutcome run(const ComputerJob& job);

    static ComputerOutcome secretTarget(const std::optional<ComputerParams>& params);
    static std::string store(Session session);
    static std::optional<Session> session(const std::optional<std::string>& id);
    static bool isSecure(Element element);

    // ---- Inspection and window list ----
    static std::vector<RunningApp> regularApps();
    static std::vector<Target> windows(const RunningApp& app);
    static std::optional<Rect> frame(Element element);
    static bool inUseByUser(std::int32_t pid);
    static ComputerOutcome listWindows();
    static ComputerOutcome inspect(const Target& target, const std::optional<ComputerParams>& params,
                                   const std::optional<std::string>& note);
    struct WindowImage {
        std::string jpeg;
        int width = 0;
        int height = 0;
    };
    static std::optional<WindowImage> windowImage(const Target& target);

    // ---- Actions ----
    static ComputerOutcome act(const std::optional<ComputerParams>& params);

    // ---- Synthetic input ----
    static bool waitForUserPause(double quiet, double limit);
    static void guardedClick(std::int32_t pid, Point at, int count);
    static bool postText(std::int32_t pid, const std::string& text, bool yieldToUser);
    static std::optional<std::pair<std::uint16_t, std::uint64_t>> parseKey(const std::string& text);

    // Drops every session (tests).
    static void resetSessions();

private:
    static std::optional<Target> chooseWindow(const ComputerParams& params);
};

// Text of a double cut toward zero as an integer, saturating instead of
// overflowing (NaN gives 0).
std::int64_t truncatedInt(double value);

}  // namespace zov::computer
