#include "computer/calls/meeting.hpp"

#include "platform/coreml/capabilities.hpp"

#include <mutex>
#include <string_view>

namespace zov::computer {

namespace {

namespace ad = platform::audio_devices;

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string lowerTrimmed(const std::string& s) { return text::toLower(text::trim(s)); }

const std::set<std::string>& shellTitles() {
    static const std::set<std::string> titles = {"microsoft teams", "teams", "zoom",     "zoom workplace",
                                                 "webex",           "slack", "facetime", "whatsapp"};
    return titles;
}

MeetingPlatform make(std::vector<std::string> prefixes, std::vector<std::string> contains,
                     std::vector<std::string> excludes, std::string source, std::string label, MeetingSize minimum,
                     bool floating, bool microphone) {
    MeetingPlatform p;
    p.bundleIDPrefixes = std::move(prefixes);
    p.titleContains = std::move(contains);
    p.titleExcludes = std::move(excludes);
    p.source = std::move(source);
    p.label = std::move(label);
    p.minimumSize = minimum;
    p.allowsFloatingWindows = floating;
    p.requiresMicrophone = microphone;
    return p;
}

// Last occurrence of `needle` in `hay`, ignoring case (ASCII and beyond through
// simple per-code-point lower-casing of both); npos when none.
std::size_t lastIndexIgnoringCase(const std::string& hay, const std::string& needle) {
    std::string h = text::toLower(hay), n = text::toLower(needle);
    // Lower-casing may change lengths; only trust a same-length mapping.
    if (h.size() != hay.size() || n.size() != needle.size()) return hay.rfind(needle);
    return h.rfind(n);
}

std::mutex hardwareMutex;
std::shared_ptr<ad::AudioHardware> sharedHardware;

}  // namespace

bool MeetingPlatform::matches(const MeetingWindow& w) const {
    const std::string bundle = text::toLower(w.bundleID);
    bool owned = false;
    for (const auto& prefix : bundleIDPrefixes)
        if (startsWith(bundle, text::toLower(prefix))) owned = true;
    if (!owned) return false;
    if (requiresMicrophone && !w.usingMicrophone) return false;
    if (w.layer > 0 && !allowsFloatingWindows) return false;
    if (w.width < static_cast<std::int64_t>(minimumSize.width) || w.height < static_cast<std::int64_t>(minimumSize.height))
        return false;
    const std::string title = lowerTrimmed(w.title);
    if (title.empty()) return false;
    if (w.layer <= 0 && shellTitles().count(title)) return false;
    for (const auto& x : titleExcludes)
        if (title.find(x) != std::string::npos) return false;
    if (titleRegex && !titleRegex->contains(title)) return false;
    if (titleContains.empty()) return true;
    for (const auto& c : titleContains)
        if (title.find(c) != std::string::npos) return true;
    return false;
}

const MeetingPlatform& MeetingPlatform::zoom() { return all()[0]; }
const MeetingPlatform& MeetingPlatform::teams() { return all()[1]; }
const MeetingPlatform& MeetingPlatform::webex() { return all()[2]; }
const MeetingPlatform& MeetingPlatform::facetime() { return all()[3]; }
const MeetingPlatform& MeetingPlatform::slack() { return all()[4]; }
const MeetingPlatform& MeetingPlatform::whatsapp() { return all()[5]; }

const std::vector<MeetingPlatform>& MeetingPlatform::all() {
    static const std::vector<MeetingPlatform> table = {
        make({"us.zoom.xos"}, {"zoom meeting", "zoom webinar", "zoom group"},
             {"workplace", "settings", "preferences", "account", "sign in", "update"}, "zoom_desktop", "Zoom",
             {320, 240}, false, false),
        make({"com.microsoft.teams"}, {"meeting", "call with", "huddle", "live event"},
             {"chat |", "activity |", "calendar |", "files |", "teams |", "settings", "notification", "meeting notes",
              "meeting recap"},
             "microsoft_teams_desktop", "Teams", {320, 240}, false, false),
        make({"com.cisco.webexmeetingsapp", "com.webex.meetingmanager", "Cisco-Systems.Spark"},
             {"meeting", "webex meeting", "personal room"}, {"settings", "preferences", "sign in"}, "webex_desktop",
             "Webex", {320, 240}, false, false),
        make({"com.apple.FaceTime"}, {}, {"settings", "preferences", "new facetime", "info"}, "facetime", "FaceTime",
             {200, 200}, true, false),
        make({"com.tinyspeck.slackmacgap"}, {"huddle"}, {}, "slack_huddle", "Slack huddle", {320, 240}, false, false),
        make({"net.whatsapp.WhatsApp", "desktop.WhatsApp"}, {}, {"settings", "preferences"}, "whatsapp_desktop",
             "WhatsApp", {200, 200}, true, true),
    };
    return table;
}

const text::Regex& MeetingDetector::meetCodeRegex() {
    static const text::Regex regex("\\b[a-z]{3}-[a-z]{4}-[a-z]{3}\\b", text::RegexOptions{.caseInsensitive = true});
    return regex;
}

std::optional<std::string> MeetingDetector::meetingToken(const std::string& s) {
    auto m = meetCodeRegex().firstMatch(s);
    if (!m) return std::nullopt;
    return text::toLower(m->text());
}

std::optional<DetectedMeeting> MeetingDetector::detect(const std::vector<MeetingWindow>& windows) {
    for (const auto& platform : MeetingPlatform::all()) {
        const MeetingWindow* chosen = nullptr;
        for (const auto& w : windows) {
            if (!platform.matches(w)) continue;
            // Later windows replace the choice only when strictly larger.
            if (!chosen || w.width * w.height > chosen->width * chosen->height) chosen = &w;
        }
        if (!chosen) continue;
        DetectedMeeting d;
        d.platform = platform.source;
        d.label = platform.label;
        d.title = cleanTitle(chosen->title, platform.label);
        d.window = *chosen;
        if (platform.isBrowser) d.meetingToken = meetingToken(chosen->title);
        d.isBrowser = platform.isBrowser;
        return d;
    }
    return std::nullopt;
}

std::string MeetingDetector::cleanTitle(const std::string& title, const std::string& label) {
    std::string t = text::trim(title);
    for (const char* sep : {" | ", " \u2014 ", " - "}) {
        const std::string suffix = std::string(sep) + label;
        std::size_t at = lastIndexIgnoringCase(t, suffix);
        if (at != std::string::npos && at + suffix.size() == t.size()) t = t.substr(0, at);
    }
    t = text::trim(t);
    static const std::set<std::string> generic = {"zoom meeting", "zoom webinar", "meeting",
                                                  "facetime",     "huddle",       "whatsapp"};
    if (t.empty() || generic.count(text::toLower(t))) return "";
    return t;
}

std::set<std::string> MicrophoneUsers::bundleIDs(ad::AudioHardware* hw) {
    std::set<std::string> out;
    if (!hw || !platform::coreml::isOperatingSystemAtLeast(14, 2)) return out;
    const ad::AudioObjectPropertyAddress list{ad::kAudioHardwarePropertyProcessObjectList};
    auto size = hw->propertyDataSize(ad::kAudioObjectSystemObject, list);
    if (!size || *size == 0) return out;
    auto ids = hw->readIDs(ad::kAudioObjectSystemObject, list);
    if (!ids) return out;
    for (auto id : *ids) {
        auto running = hw->readUInt32(id, {ad::kAudioProcessPropertyIsRunningInput});
        if (!running || *running == 0) continue;
        auto bundle = hw->readString(id, {ad::kAudioProcessPropertyBundleID});
        if (!bundle || bundle->empty()) continue;
        out.insert(*bundle);
    }
    return out;
}

std::set<std::string> MicrophoneUsers::bundleIDs() {
    std::shared_ptr<ad::AudioHardware> hw;
    {
        std::lock_guard lock(hardwareMutex);
        hw = sharedHardware;
    }
    return bundleIDs(hw.get());
}

void MicrophoneUsers::setHardware(std::shared_ptr<ad::AudioHardware> hardware) {
    std::lock_guard lock(hardwareMutex);
    sharedHardware = std::move(hardware);
}

bool MicrophoneUsers::isUsing(const std::string& bundleID, const std::set<std::string>& users) {
    const std::string id = text::toLower(bundleID);
    if (id.empty()) return false;
    for (const auto& u : users)
        if (startsWith(text::toLower(u), id)) return true;
    return false;
}

}  // namespace zov::computer
