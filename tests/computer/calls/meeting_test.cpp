#include "computer/calls/meeting.hpp"
#include "platform/audio_devices/memory.hpp"
#include "platform/coreml/capabilities.hpp"

#include <gtest/gtest.h>

namespace zov::computer {
namespace {

MeetingWindow win(std::string bundle, std::string title, std::int64_t w = 800, std::int64_t h = 600,
                  std::int64_t layer = 0, bool mic = false) {
    return MeetingWindow{std::move(bundle), "", std::move(title), w, h, layer, mic};
}

TEST(MeetingDetector, MatchRulesAndReportedTitles) {
    struct Case {
        MeetingWindow window;
        std::optional<std::string> platform;  // absent: no call
        std::string title;
    };
    const Case cases[] = {
        {win("us.zoom.xos", "Zoom Meeting"), "zoom_desktop", ""},
        {win("us.zoom.xos", "Zoom Workplace"), std::nullopt, ""},
        {win("us.zoom.xos", "Zoom Workplace", 800, 600, 3), std::nullopt, ""},
        {win("US.ZOOM.XOS.extra", "Weekly sync zoom meeting"), "zoom_desktop", "Weekly sync zoom meeting"},
        {win("us.zoom.xos", "Zoom Meeting", 319, 600), std::nullopt, ""},
        {win("com.microsoft.teams2", "Chat | Someone | Microsoft Teams"), std::nullopt, ""},
        {win("com.microsoft.teams2", "Meeting with Ann | Microsoft Teams"), "microsoft_teams_desktop",
         "Meeting with Ann | Microsoft Teams"},
        {win("com.microsoft.teams2", "Meeting with Ann | Teams"), "microsoft_teams_desktop", "Meeting with Ann"},
        {win("com.microsoft.teams2", "Standup | Teams"), std::nullopt, ""},
        {win("com.apple.FaceTime", "Ann Example", 200, 200), "facetime", "Ann Example"},
        {win("com.apple.FaceTime", "Ann Example", 199, 400), std::nullopt, ""},
        {win("com.apple.FaceTime", "FaceTime"), std::nullopt, ""},
        {win("com.apple.FaceTime", "FaceTime", 800, 600, 3), "facetime", ""},
        {win("com.tinyspeck.slackmacgap", "Huddle"), "slack_huddle", ""},
        {win("net.whatsapp.WhatsApp", "Ann"), std::nullopt, ""},
        {win("net.whatsapp.WhatsApp", "Ann", 800, 600, 0, true), "whatsapp_desktop", "Ann"},
        {win("us.zoom.xos", "  \n "), std::nullopt, ""},
        {win("org.example.other", "Zoom Meeting"), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto d = MeetingDetector::detect({c.window});
        ASSERT_EQ(d.has_value(), c.platform.has_value()) << c.window.bundleID << " / " << c.window.title;
        if (!d) continue;
        EXPECT_EQ(d->platform, *c.platform) << c.window.title;
        EXPECT_EQ(d->title, c.title) << c.window.title;
        EXPECT_EQ(d->window, c.window);
        EXPECT_FALSE(d->meetingToken);
    }
}

TEST(MeetingDetector, LargestWindowOfTheFirstPlatformWins) {
    auto a = win("us.zoom.xos", "A zoom meeting", 800, 600), b = win("us.zoom.xos", "B zoom meeting", 600, 800),
         c = win("us.zoom.xos", "C zoom meeting", 801, 600);
    EXPECT_EQ(MeetingDetector::detect({a, b})->window, a);
    EXPECT_EQ(MeetingDetector::detect({a, c})->window, c);
    auto teams = win("com.microsoft.teams", "Big meeting | Teams", 3000, 2000);
    auto d = MeetingDetector::detect({teams, a});
    EXPECT_EQ(d->platform, "zoom_desktop");
    EXPECT_EQ(d->label, "Zoom");
    EXPECT_FALSE(MeetingDetector::detect({}));
}

TEST(MeetingDetector, CleanTitleCutsTheLabelSuffixOnce) {
    struct Case {
        const char* title;
        const char* label;
        const char* expected;
    } cases[] = {
        {"Weekly sync | Zoom", "Zoom", "Weekly sync"},
        {"Zoom Meeting", "Zoom", ""},
        {"Planning - Teams", "Teams", "Planning"},
        {"  Planning \u2014 teams  ", "Teams", "Planning"},
        {"Sync | Zoom - Zoom", "Zoom", "Sync | Zoom"},  // each separator tried once, in order
        {"Zoom | Zoom inside", "Zoom", "Zoom | Zoom inside"},
        {" | Zoom", "Zoom", "| Zoom"},  // trimmed first, so no separator remains
        {"Huddle", "Slack huddle", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MeetingDetector::cleanTitle(c.title, c.label), c.expected) << c.title;
}

TEST(MeetingDetector, MeetingTokenIsTheFirstCodeLowerCased) {
    EXPECT_EQ(MeetingDetector::meetingToken("Meet - ABC-defg-HIJ - x"), "abc-defg-hij");
    EXPECT_FALSE(MeetingDetector::meetingToken("abcd-defg-hij"));
    EXPECT_FALSE(MeetingDetector::meetingToken("nothing here"));
}

TEST(MicrophoneUsers, ReadsCapturingProcessesAndMatchesByPrefix) {
    platform::audio_devices::MemoryAudioHardware hw;
    hw.setProcesses({{10, "net.whatsapp.WhatsApp.helper", 1},
                     {11, "com.example.idle", 0},
                     {12, std::string(), 1},
                     {13, std::nullopt, 1},
                     {14, "com.example.noflag", std::nullopt}});
    auto users = MicrophoneUsers::bundleIDs(&hw);
    EXPECT_EQ(users, std::set<std::string>{"net.whatsapp.WhatsApp.helper"});
    EXPECT_TRUE(MicrophoneUsers::isUsing("NET.whatsapp.whatsapp", users));
    EXPECT_FALSE(MicrophoneUsers::isUsing("net.whatsapp.WhatsApp.helper.more", users));
    EXPECT_FALSE(MicrophoneUsers::isUsing("", users));
    EXPECT_TRUE(MicrophoneUsers::bundleIDs(nullptr).empty());
    {
        platform::coreml::ScopedCapabilities old(platform::coreml::OperatingSystemVersion{14, 1, 0}, std::nullopt);
        EXPECT_TRUE(MicrophoneUsers::bundleIDs(&hw).empty());
    }
}

}  // namespace
}  // namespace zov::computer
