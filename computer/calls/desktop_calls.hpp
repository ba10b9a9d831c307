#pragma once
// Watches the window list for a call of a known meeting application, tells the
// host when one starts and ends, keeps the record button on the call window,
// and starts and stops recordings on the host's request. Main thread only.
#include "computer/calls/call_button.hpp"
#include "computer/calls/meeting.hpp"
#include "computer/calls/recording.hpp"
#include "computer/core/main_clock.hpp"
#include "computer/core/params.hpp"
#include "platform/desktop/desktop.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zov::computer {

class DesktopCalls {
public:
    struct Options {
        std::shared_ptr<MainClock> clock;
        CallButtonView::Measure measure;
        platform::defaults::UserDefaults* defaults = nullptr;
        std::function<std::unique_ptr<CallRecording>()> makeRecorder;
        // Runs work on the main thread later (the stop task's ending).
        std::function<void(std::function<void()>)> onMain;
        // Runs blocking work off the main thread (the recorder's stop).
        std::function<void(std::function<void()>)> inBackground;
    };
    // Production wiring: the main clock, Cairo measuring, standard defaults,
    // the screen-capture recorder, the main queue and the shared pool.
    static Options defaultOptions();

    explicit DesktopCalls(Options options);
    static DesktopCalls& shared();

    void watch();
    ComputerOutcome startRecording(const std::string& path, std::optional<std::uint32_t> window);
    void stopRecording();

    bool watching() const { return watchTimer_ != nullptr; }
    const std::optional<DetectedMeeting>& current() const { return current_; }
    CallButton& button() { return button_; }
    bool recording() const { return recorder_ != nullptr; }
    // One detection pass and one follow step (the timers' work).
    void scan();
    void follow();
    void pressed();

    // A window-list entry as the scan reads it; absent when a required field is
    // missing or of another type.
    struct Entry {
        MeetingWindow window;
        std::uint32_t number = 0;
        platform::desktop::Rect frame;
        std::int32_t pid = 0;
    };
    static std::vector<Entry> entries(platform::desktop::Desktop& desktop, const nlohmann::json& list,
                                      const std::set<std::string>& microphoneUsers);

private:
    void startFollowing();
    Options options_;
    std::shared_ptr<TimerToken> watchTimer_;
    std::shared_ptr<TimerToken> followTimer_;
    std::shared_ptr<TimerToken> pressTimeout_;
    std::optional<DetectedMeeting> current_;
    platform::desktop::Rect currentBounds_;
    std::int32_t appPID_ = 0;
    CallButton button_;
    std::unique_ptr<CallRecording> recorder_;
    std::optional<double> recordingStarted_;
    bool pendingStart_ = false;
    // Stops finishing in the background: a new start waits for none of them.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zov::computer
