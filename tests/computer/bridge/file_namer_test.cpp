#include "computer/bridge/file_namer.hpp"
#include "platform/base/util.hpp"
#include "platform/desktop/scenario.hpp"
#include "tests/computer/support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace zov::computer;
using nlohmann::json;
namespace desk = zov::platform::desktop;
namespace fs = std::filesystem;

namespace {

using zov::computer::test_support::makePdf;

class ScriptedModel : public LanguageModel {
public:
    explicit ScriptedModel(std::string answer) : answer(std::move(answer)) {}
    bool available() override { return true; }
    std::string respond(const std::optional<std::string>& instructions, const std::string& prompt) override {
        lastInstructions = instructions;
        lastPrompt = prompt;
        return answer;
    }
    std::string answer;
    std::optional<std::string> lastInstructions;
    std::string lastPrompt;
};

class FixedLabels : public ImageLabeler {
public:
    std::vector<std::pair<std::string, float>> classify(const fs::path&) override {
        return {{"screenshot", 0.99f}, {"document", 0.9f}, {"sky", 0.2f}, {"a", 0.5f}, {"b", 0.5f},
                {"c", 0.5f},          {"d", 0.5f},        {"e", 0.5f}};
    }
};

class FileNamerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zov-namer-" + zov::uuidString());
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
        setSharedLanguageModel(nullptr);
        setSharedImageLabeler(nullptr);
        desk::setShared(nullptr);
    }
    fs::path write(const std::string& name, const std::string& bytes) {
        auto p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // A large heading and a small clock time on white, like a settings window.
    fs::path renderCapture(const std::string& name) {
        auto p = dir / name;
        std::string cmd = "convert -size 800x500 xc:white -font DejaVu-Sans -fill black -pointsize 56 -annotate "
                          "+120+260 'Wi-Fi Settings' -pointsize 22 -annotate +40+50 '9:41' '" +
                          p.string() + "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0 || !fs::exists(p)) return {};
        return p;
    }
    fs::path dir;
};

TEST(FileNamerUsable, ChecksTheModelsAnswer) {
    using S = std::optional<std::string>;
    struct Case {
        S answer;
        S expected;
    };
    std::vector<Case> cases = {
        {S{}, S{}},
        {"Safari Wi-Fi Settings", "Safari Wi-Fi Settings"},
        {"\n\nSafari Wi-Fi Settings\n \n", "Safari Wi-Fi Settings"},
        {"Safari Settings\nSecond Line", S{}},
        {"**Safari Settings**", "Safari Settings"},
        {"`\"Safari Settings\"'", "Safari Settings"},
        {"“Safari Settings”", "“Safari Settings”"},
        {"Settings", S{}},
        {"one two three four five six seven eight nine", S{}},
        {"one two three four five six seven eight", "one two three four five six seven eight"},
        {"Mail, Inbox, Drafts", S{}},
        {"Mail, Inbox Drafts", "Mail, Inbox Drafts"},
        {"9:41 AM", S{}},
        {"Monday June 3 10:15", S{}},
        {"a -", S{}},
        {"Line\u2028Break", S{}},
    };
    for (auto& c : cases) EXPECT_EQ(FileNamer::usable(c.answer), c.expected) << c.answer.value_or("<none>");
}

TEST(FileNamerChrome, MatchesScreenFurniture) {
    for (const char* s : {"9:41", "12.05 PM", "12:05pm", "Tue 4 Jun 9:41", "87%", "File", "help", "Bookmarks"})
        EXPECT_TRUE(FileNamer::isChrome(s)) << s;
    for (const char* s : {"Wi-Fi Settings", "Files", "123:45", "Monday"}) EXPECT_FALSE(FileNamer::isChrome(s)) << s;
    EXPECT_TRUE(FileNamer::isScreenshotName("screenshot 2024.png"));
    EXPECT_TRUE(FileNamer::isScreenshotName("Screen Shot 1.png"));
    EXPECT_FALSE(FileNamer::isScreenshotName("IMG_1.png"));
    EXPECT_EQ(FileNamer::instructions.size(), 607u);
}

TEST(FileNamerRank, ProminentThenReadingOrder) {
    using L = FileNamer::Line;
    std::vector<L> lines = {
        {"File", {0.02, 0.97, 0.03, 0.02}},
        {"9:41", {0.9, 0.97, 0.03, 0.02}},
        {"Wi-Fi Settings", {0.3, 0.6, 0.4, 0.08}},
        {"WI-FI SETTINGS", {0.3, 0.2, 0.4, 0.02}},
        {"Known networks", {0.3, 0.5, 0.3, 0.02}},
        {"ok", {0.3, 0.45, 0.3, 0.02}},
    };
    std::string text = FileNamer::rank(lines, {0.5, 0.5}, std::nullopt, true);
    EXPECT_EQ(text,
              "Prominent text (largest and nearest where the person was looking, first):\nWi-Fi Settings\nKnown "
              "networks\n\nOther text:\nFile\n9:41\nok");

    std::vector<L> seven;
    for (int i = 0; i < 7; ++i) seven.push_back({"Line number " + std::to_string(i), {0.4, 0.5, 0.2, 0.02}});
    std::string out = FileNamer::rank(seven, {0.5, 0.5}, std::nullopt, false);
    EXPECT_NE(out.find("Line number 5\n\nOther text:\nLine number 6"), std::string::npos) << out;

    EXPECT_EQ(FileNamer::rank({{"9:41", {0, 0, 0.1, 0.1}}, {"ab", {0, 0, 0.1, 0.1}}}, {0.5, 0.5}, std::nullopt, false),
              "");
    EXPECT_EQ(FileNamer::rank({}, {0.5, 0.5}, std::nullopt, false), "");
}

TEST_F(FileNamerTest, PlainTextPdfAndOtherFiles) {
    auto txt = write("notes.TXT", std::string(3998, 'a') + "\xE2\x82\xAC");  // the euro sign is cut after two bytes
    auto r = FileNamer::describe(txt.string(), "Notes", std::nullopt);
    std::string t = r["text"];
    EXPECT_EQ(t.size(), 1800u);  // cut to 1800 characters
    EXPECT_EQ(r["labels"], json::array());
    EXPECT_EQ(r["window"], "Notes");
    EXPECT_FALSE(r.contains("name"));

    auto full = FileNamer::describe(txt.string(), "", FileNamer::Point{1, 2});
    EXPECT_EQ(full["window"], "");

    auto pdf = write("three.pdf", makePdf({"First page", "Second page", "Third page"}));
    auto p = FileNamer::describe(pdf.string(), "", std::nullopt);
    std::string pt = p["text"];
    EXPECT_NE(pt.find("First page"), std::string::npos) << pt;
    EXPECT_NE(pt.find("Second page"), std::string::npos);
    EXPECT_EQ(pt.find("Third page"), std::string::npos);
    EXPECT_EQ(pt.back(), '\n');

    auto md = write("notes.markdown", "# Title");
    EXPECT_EQ(FileNamer::describe(md.string(), "Editor", std::nullopt),
              (json{{"text", ""}, {"labels", json::array()}, {"window", "Editor"}}));
    EXPECT_EQ(FileNamer::describe((dir / "missing.pdf").string(), "", std::nullopt)["text"], "");
}

TEST_F(FileNamerTest, TruncatedCharacterBecomesOneReplacement) {
    std::string euros;
    for (int i = 0; i < 1334; ++i) euros += "\xE2\x82\xAC";  // 4002 bytes: the last sign is cut after one byte
    auto txt = write("cut.txt", euros);
    auto model = std::make_shared<ScriptedModel>("A Long Run Of Letters");
    setSharedLanguageModel(model);
    auto r = FileNamer::describe(txt.string(), "", std::nullopt);
    EXPECT_EQ(r["text"], euros.substr(0, 1333 * 3) + "\xEF\xBF\xBD");
    EXPECT_EQ(r["name"], "A Long Run Of Letters");
    EXPECT_EQ(model->lastInstructions, FileNamer::instructions);
    EXPECT_EQ(model->lastPrompt.rfind("Current name: cut.txt\nApp or site: \nSubjects: \n", 0), 0u) << model->lastPrompt;
}

TEST_F(FileNamerTest, ScreenCaptureIsReadAndNamed) {
    auto png = renderCapture("Screenshot 2026-01-01.png");
    ASSERT_FALSE(png.empty()) << "ImageMagick is needed for this fixture";
    auto desktop = std::make_shared<desk::ScenarioDesktop>(json::parse(R"({
        "parent_pid": 77,
        "displays": [{"bounds": [0, 0, 400, 250], "pixels": [800, 500]}],
        "window_list": [
          {"kCGWindowLayer": 25, "kCGWindowOwnerName": "Menu", "kCGWindowBounds": {"X": 0, "Y": 0, "Width": 400, "Height": 250}},
          {"kCGWindowLayer": 0, "kCGWindowOwnerName": "Dock", "kCGWindowBounds": {"X": 0, "Y": 0, "Width": 400, "Height": 250}},
          {"kCGWindowLayer": 0, "kCGWindowOwnerName": "Zov", "kCGWindowName": "Settings", "kCGWindowOwnerPID": 77,
           "kCGWindowAlpha": 1.0, "kCGWindowBounds": {"X": 10, "Y": 10, "Width": 380, "Height": 230}}]})"));
    desk::setShared(desktop);
    setSharedImageLabeler(std::make_shared<FixedLabels>());
    auto model = std::make_shared<ScriptedModel>("Zov Wi-Fi Settings");
    setSharedLanguageModel(model);
    auto r = FileNamer::describe(png.string(), "Network", std::nullopt);
    std::string t = r["text"];
    EXPECT_EQ(t.rfind("Prominent text (largest and nearest where the person was looking, first):\nWi-Fi Settings", 0), 0u)
        << t;
    EXPECT_EQ(t.find("Prominent text (largest and nearest where the person was looking, first):\n9:41"),
              std::string::npos);
    EXPECT_EQ(r["labels"], (json{"document", "a", "b", "c", "d"}));
    EXPECT_EQ(r["window"], "Zov: Settings (active tab Network)");
    EXPECT_EQ(r["name"], "Zov Wi-Fi Settings");
    EXPECT_NE(model->lastPrompt.find("Screenshot of: the whole screen\n"), std::string::npos);

    // Not named like a capture: read, but no screen analysis.
    auto photo = renderCapture("IMG_0001.PNG");
    setSharedLanguageModel(nullptr);
    auto p = FileNamer::describe(photo.string(), "", FileNamer::Point{5, 5});
    EXPECT_EQ(p["window"], "");
    EXPECT_FALSE(p.contains("name"));
    EXPECT_NE(p["text"].get<std::string>().find("Wi-Fi Settings"), std::string::npos);
}

TEST_F(FileNamerTest, UnreadableImage) {
    auto bad = write("Screenshot broken.png", "not a picture");
    auto r = FileNamer::describe(bad.string(), "", std::nullopt);
    EXPECT_EQ(r, (json{{"text", ""}, {"labels", json::array()}, {"window", ""}}));
}

TEST(AskOnDevice, UnavailableOrAnswered) {
    EXPECT_EQ(FileNamer::askOnDevice("hi"), std::nullopt);
    auto model = std::make_shared<ScriptedModel>("  an answer \n");
    setSharedLanguageModel(model);
    EXPECT_EQ(FileNamer::askOnDevice(""), "  an answer \n");
    EXPECT_EQ(model->lastInstructions, std::nullopt);
    setSharedLanguageModel(nullptr);
}

}  // namespace
