#pragma once
// Which on-screen window, if any, is the call of a known meeting application:
// the platform table, the match rules, the choice among matching windows and
// the title reported to the host; and which applications capture the microphone.
#include "platform/audio_devices/audio_devices.hpp"
#include "platform/text/text.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zov::computer {

struct MeetingWindow {
    std::string bundleID;
    std::string appName;
    std::string title;
    std::int64_t width = 1280;
    std::int64_t height = 720;
    std::int64_t layer = 0;
    bool usingMicrophone = false;
    bool operator==(const MeetingWindow&) const = default;
};

struct MeetingSize {
    double width = 320, height = 240;
};

inline constexpr MeetingSize defaultMinimumSize{320, 240};

struct MeetingPlatform {
    std::vector<std::string> bundleIDPrefixes;
    std::vector<std::string> titleContains;
    std::vector<std::string> titleExcludes;
    std::string source;
    std::string label;
    MeetingSize minimumSize = defaultMinimumSize;
    bool allowsFloatingWindows = false;
    bool requiresMicrophone = false;
    std::optional<text::Regex> titleRegex;
    bool isBrowser = false;

    bool matches(const MeetingWindow& window) const;

    static const MeetingPlatform& zoom();
    static const MeetingPlatform& teams();
    static const MeetingPlatform& webex();
    static const MeetingPlatform& facetime();
    static const MeetingPlatform& slack();
    static const MeetingPlatform& whatsapp();
    // The detection table, in order of precedence.
    static const std::vector<MeetingPlatform>& all();
};

struct DetectedMeeting {
    std::string platform;
    std::string label;
    std::string title;
    MeetingWindow window;
    std::optional<std::string> meetingToken;
    bool isBrowser = false;
    bool operator==(const DetectedMeeting&) const = default;
};

struct MeetingDetector {
    static const text::Regex& meetCodeRegex();
    static std::optional<DetectedMeeting> detect(const std::vector<MeetingWindow>& windows);
    static std::string cleanTitle(const std::string& title, const std::string& label);
    static std::optional<std::string> meetingToken(const std::string& text);
};

struct MicrophoneUsers {
    // Bundle identifiers of the processes capturing audio input now, read from
    // the audio hardware's process objects; empty without hardware or below 14.2.
    static std::set<std::string> bundleIDs(platform::audio_devices::AudioHardware* hardware);
    static std::set<std::string> bundleIDs();
    static bool isUsing(const std::string& bundleID, const std::set<std::string>& users);
    // The hardware bundleIDs() reads (none by default: no application counts
    // as capturing).
    static void setHardware(std::shared_ptr<platform::audio_devices::AudioHardware> hardware);
};

}  // namespace zov::computer
