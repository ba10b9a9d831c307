#include "computer/app/router.hpp"
#include "computer/calls/calls.hpp"

#include "tests/computer/support.hpp"

#include <gtest/gtest.h>

using namespace zov::computer;
using nlohmann::json;

namespace {

TEST(ParseRequest, SkipsLinesThatAreNotRequests) {
    for (const char* line : {"", "not json", "[]", "{}", R"({"id":1})", R"({"id":1,"action":5})",
                             R"({"action":"calls_watch"})", R"("text")"})
        EXPECT_FALSE(parseRequest(line)) << line;
    auto r = parseRequest(R"({"id":null,"action":"speak_stop","params":[1]})");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->id.is_null());
    EXPECT_FALSE(r->params);
    auto p = parseRequest(R"({"id":{"n":1},"action":"x","params":{"a":"b"}})");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->id, (json{{"n", 1}}));
    EXPECT_EQ(p->params->rawString("a"), "b");
    // Nesting beyond the bound is a malformed line, not a stack to exhaust.
    for (std::size_t depth : {65u, 50000u}) {
        EXPECT_FALSE(parseRequest(R"({"action":"x","id":)" + std::string(depth, '[') + std::string(depth, ']') + "}"));
        EXPECT_FALSE(parseRequest(R"({"action":"x","id":1,"params":)" + std::string(depth, '{') + "}"));
    }
    EXPECT_TRUE(parseRequest(R"({"action":"x","id":)" + std::string(63, '[') + std::string(63, ']') + "}"));
    // A number beyond double range reads as null, so the request is answered.
    auto big = parseRequest(R"({"action":"x","id":1e400,"params":{"n":[-1e999,2]}})");
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->id.is_null());
    EXPECT_EQ(big->params->values(), (json{{"n", {nullptr, 2}}}));
    EXPECT_TRUE(parseRequest(R"({"action":"x","id":"[[[[","params":{"a":"]]]}"}})"));
}

TEST(RouteGeneral, HandlersOfLaterSubsystemsAnswerClearly) {
    // No Messages database here: the tools say what access is missing.
    EXPECT_EQ(routeGeneral("messages_", std::nullopt).error->rfind("Zov can't read Messages yet.", 0), 0u);
    auto status = routeGeneral("messages_status", std::nullopt);
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.result["can_read"], false);
    EXPECT_EQ(routeGeneral("transcribe_file", ComputerParams(json{{"path", "/no/such/file"}})).error,
              "The recording's file is missing.");
    EXPECT_EQ(routeGeneral("bake_edit", ComputerParams(json{{"job", "{"}})).error, "The edit couldn't be read.");
    auto media = routeGeneral("edit_video", std::nullopt);
    EXPECT_FALSE(media.ok);
    EXPECT_EQ(media.result, json::object());
    auto ask = routeGeneral("ask_local", std::nullopt);
    EXPECT_TRUE(ask.ok);
    EXPECT_EQ(ask.result, json::object());
    auto describe = routeGeneral("describe_file", ComputerParams(json{{"seen_in", "Safari"}, {"cursor_x", 3}}));
    EXPECT_TRUE(describe.ok);
    EXPECT_EQ(describe.result["window"], "Safari");  // no cursor without both coordinates
}

TEST(CameraBubbleShape, Words) {
    EXPECT_EQ(CameraBubble::shapeFrom("portrait"), CameraBubble::Shape::portrait);
    EXPECT_EQ(CameraBubble::shapeFrom("Portrait"), std::nullopt);
}

}  // namespace

#include "computer/core/answer.hpp"
#include "tests/computer/answer_lines.hpp"
#include "computer/dictation/system_dictation.hpp"
#include "computer/insert/dictation_insert.hpp"
#include "computer/overlay/overlay_controller.hpp"
#include "platform/desktop/scenario.hpp"
#include "platform/dispatch/queues.hpp"

#include <mutex>
#include <thread>

namespace {

using zov::platform::dispatch::MainQueue;

using zov::computer::test_support::pumpUntil;

TEST(HostPageProviders, AskTheHostOnlyForItsOwnPage) {
    test_support::AnswerLines host;
    auto lastRequest = [&] {
        auto lines = host.take();
        return lines.empty() ? json() : lines.back();
    };
    namespace desk = zov::platform::desktop;
    desk::setShared(std::make_shared<desk::ScenarioDesktop>(json::parse(
        R"({"frontmost": 9, "screens": [{"frame": [0, 0, 1000, 800]}],
            "apps": [{"pid": 9, "name": "Zov", "bundle_id": "company.halvern.zov"}]})")));
    installHostPageProviders();

    bool answered = false;
    std::optional<zov::platform::desktop::Rect> caret;
    DictationOverlayController::caretProvider("com.apple.Safari", [&](auto r) {
        answered = true;
        caret = r;
    });
    EXPECT_TRUE(answered);
    EXPECT_FALSE(caret);
    EXPECT_TRUE(lastRequest().is_null());

    answered = false;
    DictationOverlayController::caretProvider("company.halvern.zov", [&](auto r) {
        answered = true;
        caret = r;
    });
    json question = lastRequest();
    EXPECT_EQ(question["op"], "caret");
    // x, top and height from the top of the first screen.
    ZovDictation::tidied(question["request"], "100,200,18");
    ASSERT_TRUE(pumpUntil([&] { return answered; }));
    EXPECT_EQ(caret, (zov::platform::desktop::Rect{100, 582, 1, 18}));

    std::optional<bool> took;
    DictationInsert::pageSink(json{{"insert", "hi"}}, [&](bool ok) { took = ok; });
    question = lastRequest();
    EXPECT_EQ(question["op"], "dictate");
    EXPECT_EQ(question["dictation"], (json{{"insert", "hi"}}));
    ZovDictation::tidied(question["request"], " ok\n");
    ASSERT_TRUE(pumpUntil([&] { return took.has_value(); }));
    EXPECT_TRUE(*took);

    std::optional<std::string> text;
    bool textAnswered = false;
    DictationOverlayController::textProvider("company.halvern.zov", 7, [&](auto t) {
        text = t;
        textAnswered = true;
    });
    question = lastRequest();
    EXPECT_EQ(question["op"], "text");
    EXPECT_EQ(question["start"], 7);
    ZovDictation::tidied(question["request"], "rest of field");
    ASSERT_TRUE(pumpUntil([&] { return textAnswered; }));
    EXPECT_EQ(text, "rest of field");

    desk::setShared(std::make_shared<desk::ScenarioDesktop>(json::object()));
    took.reset();
    DictationInsert::pageSink(json::object(), [&](bool ok) { took = ok; });
    EXPECT_EQ(took, false);  // no frontmost application
    desk::setShared(nullptr);
}

// The host's start and toggle are answered at once; the session acts on the
// main thread, which here has not run yet (as when it is busy).
TEST(SystemDictationHostActions, AreAnsweredBeforeTheMainThreadRunsThem) {
    test_support::AnswerLines host;
    namespace desk = zov::platform::desktop;
    desk::setShared(std::make_shared<desk::ScenarioDesktop>(json::object()));
    auto& session = SystemDictation::shared();
    ASSERT_FALSE(session.started());
    auto noticed = [&] {
        for (const auto& line : host.take())
            if (line.value("op", "") == "notice") return true;
        return false;
    };
    struct Case {
        const char* line;
        std::function<bool()> ran;
    } cases[] = {
        {R"({"id":"s1","action":"system_dictation_start","params":{"mode":"off"}})", [&] { return session.started(); }},
        // Idle, it begins a dictation, which finds no microphone here and says so.
        {R"({"id":"s1","action":"system_dictation_toggle"})", noticed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::size_t before = host.take().size();
        dispatch(*parseRequest(c.line));
        auto lines = host.take();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back()["id"], "s1");
        EXPECT_EQ(lines.back()["ok"], true);
        EXPECT_EQ(lines.back()["result"], json::object());
        EXPECT_FALSE(c.ran());
        ASSERT_TRUE(pumpUntil(c.ran));
    }
    EXPECT_EQ(session.mode(), "off");
    desk::setShared(nullptr);
}

}  // namespace
