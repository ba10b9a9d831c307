#include "computer/app/router.hpp"
#include "computer/calls/calls.hpp"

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
}

TEST(RouteGeneral, HandlersOfLaterSubsystemsAnswerClearly) {
    EXPECT_EQ(routeGeneral("messages_", std::nullopt).error, "Unknown Messages action ");
    EXPECT_EQ(routeGeneral("messages_status", std::nullopt).error, "Messages isn't available on this computer yet.");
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
