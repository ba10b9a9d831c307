#include "host.hpp"

#include "computer/overlay/overlay_controller.hpp"
#include "platform/graphics/graphics.hpp"
#include "platform/text/text.hpp"
#include "tests/computer/insert/scene.hpp"
#include "tests/computer/support.hpp"

#include <gtest/gtest.h>

using namespace zov::computer;
using namespace zov::computer::insert_test;
using namespace zov::computer::dictation_test;
using zov::platform::graphics::Color;
using zov::platform::graphics::Weight;
using zov::platform::desktop::Rect;

namespace {

template <class T>
std::optional<T> ask(Scene& scene, std::function<zov::asio::awaitable<T>()> work) {
    return settle<T>(scene, std::move(work));
}

TEST(HostRoundTrips, QuestionsCarryTheirKeysAndAnswersAreTrimmed) {
    Scene scene("");
    TestHost host;
    host.reply("dictate", " ok \n");
    EXPECT_EQ(ask<bool>(scene, [] { return ZovDictation::dictate({{"type", "insert"}}); }), true);
    host.reply("dictate", "okay");
    EXPECT_EQ(ask<bool>(scene, [] { return ZovDictation::dictate({{"type", "insert"}}); }), false);
    host.reply("ask", " \n ");
    EXPECT_EQ(ask<std::optional<std::string>>(scene, [] { return ZovDictation::askZovAI("p"); }),
              std::optional<std::optional<std::string>>(std::in_place));
    host.reply("tidy", "\n Tidied. ");
    EXPECT_EQ(ask<std::optional<std::string>>(scene, [] { return ZovDictation::formatWithZovAI("sys", "raw", ""); }),
              std::optional<std::string>("Tidied."));
    host.reply("text", "rest");
    EXPECT_EQ(ask<std::optional<std::string>>(scene, [] { return ZovDictation::zovText(7); }),
              std::optional<std::string>("rest"));
    for (auto [reply, want] : std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
             {"skip", std::nullopt}, {"ok", ""}, {" ok\n", ""}, {"Skip", "Skip"}, {"Ok", "Ok"}, {std::nullopt, std::nullopt},
             {"Done: renamed.", "Done: renamed."}}) {
        host.reply("command", reply);
        EXPECT_EQ(ask<std::optional<std::string>>(scene, [] { return ZovDictation::command("rename it"); }),
                  std::optional<std::optional<std::string>>(std::in_place, want))
            << reply.value_or("(none)");
    }
    auto qs = host.questions();
    ASSERT_GE(qs.size(), 6u);
    EXPECT_EQ(qs[0]["dictation"], (json{{"type", "insert"}}));
    EXPECT_EQ(host.questions("tidy")[0], (json{{"event", "sysdictation"}, {"op", "tidy"}, {"request", host.questions("tidy")[0]["request"]},
                                               {"system", "sys"}, {"text", "raw"}, {"style", "plain"}}));
    EXPECT_EQ(host.questions("text")[0]["start"], 7);
    EXPECT_EQ(host.questions("command")[0]["instruction"], "rename it");
    EXPECT_TRUE(zov::text::Regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")
                    .fullMatch(qs[0]["request"].get<std::string>()));
    EXPECT_NE(qs[0]["request"], qs[1]["request"]);
}

TEST(HostRoundTrips, TheFirstOfAnswerAndTimeOutWins) {
    Scene scene("");
    TestHost host;
    // A tidy answered after 2 s is used; a second answer later changes nothing.
    auto tidied = std::make_shared<std::optional<std::optional<std::string>>>();
    DictationInsert::spawn([tidied]() -> zov::asio::awaitable<void> {
        *tidied = co_await ZovDictation::formatWithZovAI("s", "t", "chat");
    });
    ASSERT_TRUE(settledRun(scene, [&] { return host.questions("tidy").size() == 1; }));
    const double asked = scene.clock->now();
    scene.clock->advance(2);
    TestHost::answer(host.questions("tidy")[0], "<dictation>Hello there.</dictation>");
    ASSERT_TRUE(settledRun(scene, [&] { return tidied->has_value(); }));
    EXPECT_EQ(**tidied, "<dictation>Hello there.</dictation>");
    EXPECT_NEAR(scene.clock->now() - asked, 2, 0.01);
    TestHost::answer(host.questions("tidy")[0], "Later.");
    scene.clock->advance(10);
    EXPECT_EQ(**tidied, "<dictation>Hello there.</dictation>");

    // A token answered after 7 s: none came back at 6 s.
    auto token = std::make_shared<std::optional<std::optional<std::string>>>();
    DictationInsert::spawn([token]() -> zov::asio::awaitable<void> { *token = co_await ZovDictation::claudeToken(); });
    ASSERT_TRUE(settledRun(scene, [&] { return host.questions("token").size() == 1; }));
    const double start = scene.clock->now();
    ASSERT_TRUE(settledRun(scene, [&] { return token->has_value(); }));
    EXPECT_NEAR(scene.clock->now() - start, ZovDictation::kTokenWait, 0.01);
    EXPECT_EQ(**token, std::nullopt);
    TestHost::answer(host.questions("token")[0], "secret");
    scene.clock->advance(1);
    EXPECT_EQ(**token, std::nullopt);
}

TEST(HostRoundTrips, CaretAnswers) {
    Scene scene("");  // first screen 1000 x 800
    struct Case {
        std::string answer;
        std::optional<Rect> want;
        std::optional<std::pair<double, double>> edges;  // after the answer
    };
    const std::pair<double, double> before{1, 2};
    const std::vector<Case> cases = {
        {"100,200,18", Rect{100, 582, 1, 18}, before},
        {"100,200,18,40,900", Rect{100, 582, 1, 18}, std::pair{40.0, 900.0}},
        {"100,,200,18,", Rect{100, 582, 1, 18}, before},
        {"100, 200, 18", std::nullopt, before},
        {" 1, 2,3", std::nullopt, before},
        {"1,2", std::nullopt, before},
        {"1e2,2e2,1.8e1", Rect{100, 582, 1, 18}, before},
        {"100,nan,18", std::nullopt, before},
        {"inf,200,18,40,900", Rect{200, 742, 1, 40}, before},  // "inf" does not count
        {"100,200,18,nan,900", Rect{100, 582, 1, 18}, before},  // the edges need five finite numbers
        {"12a,200,18,5", Rect{200, 777, 1, 5}, before},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.answer);
        DictationOverlayController::lineEdges = before;
        EXPECT_EQ(ZovDictation::parseCaret(c.answer), c.want);
        EXPECT_EQ(DictationOverlayController::lineEdges, c.edges);
    }
    desk::setShared(std::make_shared<desk::ScenarioDesktop>(json{{"screens", json::array()}, {"displays", json::array()}}));
    EXPECT_EQ(ZovDictation::parseCaret("100,200,18"), std::nullopt);

    // Through a round trip from the host's page.
    desk::setShared(scene.desktop);
    TestHost host;
    host.reply("caret", "100,200,18\n");
    EXPECT_EQ(ask<std::optional<Rect>>(scene, [] { return ZovDictation::zovCaret(); }),
              std::optional<std::optional<Rect>>(Rect{100, 582, 1, 18}));
    host.reply("index", "+7");
    EXPECT_EQ(ask<std::optional<std::int64_t>>(scene, [] { return ZovDictation::zovIndex(); }),
              std::optional<std::optional<std::int64_t>>(7));
    DictationOverlayController::lineEdges.reset();
}

TEST(HostRoundTrips, IndexStyleAndColourAnswers) {
    for (auto [answer, want] : std::vector<std::pair<std::string, std::optional<std::int64_t>>>{
             {"42", 42}, {"+7", 7}, {"-3", -3}, {"4.0", std::nullopt}, {"12a", std::nullopt}, {" 1", std::nullopt},
             {"+-1", std::nullopt}, {"-", std::nullopt}, {"99999999999999999999", std::nullopt}})
        EXPECT_EQ(ZovDictation::parseIndex(answer), want) << answer;

    const std::string installed = "DejaVu Sans Mono";
    ASSERT_TRUE(zov::platform::graphics::fontInstalled(installed));
    struct Case {
        std::string answer;
        std::optional<CaretTextStyle> want;
    };
    const Color black{0, 0, 0, 1}, halfWhite{1, 1, 1, 0.5};
    const std::vector<Case> cases = {
        {"\"" + installed + "\", serif|14px|600|rgb(0,0,0)|rgba(255,255,255,0.5)|1",
         CaretTextStyle{{installed, 14, Weight::regular}, black, halfWhite}},
        {"'Nope Sans', Arial|14px|600|rgb(0,0,0)|rgba(255,255,255,0.5)|1",
         CaretTextStyle{{"DejaVu Sans", 14, Weight::semibold}, black, halfWhite}},
        {"-apple-system, '" + installed + "'|10px|bold|rgb(0,0,0)|rgba(255,255,255,0.5)|2",
         CaretTextStyle{{"DejaVu Sans", 20, Weight::regular}, black, halfWhite}},
        {"system-ui|12|700|#000 0 0|255 255 255 .5|1", CaretTextStyle{{"DejaVu Sans", 12, Weight::bold}, black, halfWhite}},
        {"|16px|500|rgb(0,0,0)|rgba(255,255,255,0.5)|1.5",
         CaretTextStyle{{"DejaVu Sans", 24, Weight::medium}, black, halfWhite}},
        {"Arial|14px|400|rgb(0,0,0)|white|1", std::nullopt},
        {"Arial|14px|400|rgb(0,0,0)|rgb(1,1,1)", std::nullopt},
        {"Arial|big|400|rgb(0,0,0)|rgb(1,1,1)|1", std::nullopt},
        {"Arial|14px|400|rgb(0,0,0)|rgb(1,1,1)|x", std::nullopt},
        {"Arial|nan|400|rgb(0,0,0)|rgb(1,1,1)|1", std::nullopt},
        {"Arial|14px|400|rgb(0,0,0)|rgb(1,1,1)|inf", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(ZovDictation::parseStyle(c.answer), c.want) << c.answer;

    for (auto [text, want] : std::vector<std::pair<std::string, std::optional<Color>>>{
             {"rgb(255, 0, 51)", Color{1, 0, 0.2, 1}},
             {"rgba(0,0,0,0.25)", Color{0, 0, 0, 0.25}},
             {"rgb(-10, 20%, 30, 1, 9)", Color{10 / 255.0, 20 / 255.0, 30 / 255.0, 1}},
             {"red", std::nullopt},
             {"rgb(1,2)", std::nullopt},
         })
        EXPECT_EQ(ZovDictation::cssColor(text), want) << text;
}

TEST(HelperWatch, LaunchAndExitOfTheHelperRunTheAction) {
    auto d = std::make_shared<desk::ScenarioDesktop>(json{
        {"apps", {{{"pid", 4}, {"bundle_id", ZovDictation::vantorHelperID}, {"terminated", true}},
                  {{"pid", 6}, {"bundle_id", "com.example.other"}, {"terminated", true}}}},
        {"workspace", {{{"at", 0.05}, {"launch", 4}}, {{"at", 0.06}, {"launch", 6}}}}});
    desk::setShared(d);
    EXPECT_FALSE(ZovDictation::vantorHelperRunning());
    auto runs = std::make_shared<int>(0);
    ZovDictation::watchVantorHelper([runs] { ++*runs; });
    // The scripted launch.
    ASSERT_TRUE(test_support::pumpUntil([&] { return *runs == 1; }));
    EXPECT_TRUE(ZovDictation::vantorHelperRunning());
    d->quitApp(6);
    d->quitApp(4);
    ASSERT_TRUE(test_support::pumpUntil([&] { return *runs == 2; }));
    EXPECT_FALSE(ZovDictation::vantorHelperRunning());
    d->launchApp(6);
    zov::platform::dispatch::MainQueue::shared().poll();
    EXPECT_EQ(*runs, 2);
    desk::setShared(nullptr);
}

}  // namespace
