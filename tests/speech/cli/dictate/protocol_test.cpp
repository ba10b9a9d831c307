// The request loop against a recording engine, Base64 samples and the output
// line format.
#include <gtest/gtest.h>

#include "platform/base/util.hpp"
#include "speech/cli/dictation_server.hpp"

namespace zov::speech::cli {
namespace {

struct RecordingEngine : DictationEngine {
    std::vector<std::string> calls;
    std::vector<std::vector<std::string>> vocabularies;
    std::vector<std::vector<float>> fed;
    std::vector<std::string> paths;
    bool failing = false;

    void check() {
        if (failing) throw zov::Error("it went wrong / badly");
    }
    void prepare() override {
        calls.push_back("prepare");
        check();
    }
    void start(const std::vector<std::string>& v) override {
        calls.push_back("start");
        vocabularies.push_back(v);
        check();
    }
    void feed(const std::vector<float>& s) override {
        calls.push_back("feed");
        fed.push_back(s);
        check();
    }
    void finish() override {
        calls.push_back("finish");
        check();
    }
    void cancel() noexcept override { calls.push_back("cancel"); }
    JSONObject paragraphs(const std::string& path) override {
        calls.push_back("paragraphs");
        paths.push_back(path);
        check();
        return {{"type", "paragraphs"}, {"paragraphs", JSONObject::array()}, {"durationSec", 0.5}, {"id", "stale"}};
    }
    JSONObject transcribeFile(const std::string& path, const std::vector<std::string>& v) override {
        calls.push_back("transcribe");
        paths.push_back(path);
        vocabularies.push_back(v);
        check();
        return {{"type", "result"}, {"text", "a/b"}, {"secs", 0.25}};
    }
    JSONObject simulate(const std::string& path, const std::vector<std::string>& v) override {
        calls.push_back("simulate");
        paths.push_back(path);
        vocabularies.push_back(v);
        check();
        return {{"type", "result"}, {"text", ""}, {"finals", JSONObject::array()}, {"secs", 0.0}};
    }
};

class RequestLoopTest : public ::testing::Test {
protected:
    RecordingEngine engine;
    std::vector<std::string> out;
    RequestLoop loop{engine, [this](const JSONObject& o) { out.push_back(*serializeLine(o)); }};
};

TEST_F(RequestLoopTest, LinesWithoutATextOpAreIgnored) {
    for (const char* line : {"", "hello there", "[1,2]", "{\"op\":5}", "{\"ops\":\"prepare\"}", "\"prepare\"",
                             "{\"op\":\"prepare\"", "{\"op\":null}"})
        loop.handle(line);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(engine.calls.empty());
    loop.handle(R"({"op":"PREPARE","id":3})");
    loop.handle(R"({"op":"prepare"} )");
    EXPECT_EQ(out, (std::vector<std::string>{"{\"type\":\"error\",\"message\":\"unknown op PREPARE\"}\n",
                                             "{\"type\":\"ready\"}\n"}));
}

TEST_F(RequestLoopTest, OperationsAndTheirReplies) {
    loop.handle(R"({"op":"start","vocabulary":["Kubernetes","gRPC"]})");
    loop.handle(R"({"op":"start","vocabulary":["Kubernetes",3]})");
    loop.handle(R"({"op":"audio"})");
    loop.handle(R"({"op":"finish"})");
    loop.handle(R"({"op":"cancel","id":1})");
    loop.handle(R"({"op":"transcribe","path":"/tmp/x.wav","vocabulary":["Nightjar"],"id":7})");
    loop.handle(R"({"op":"simulate","path":5})");
    EXPECT_EQ(engine.calls,
              (std::vector<std::string>{"start", "start", "feed", "finish", "cancel", "transcribe", "simulate"}));
    EXPECT_EQ(engine.vocabularies, (std::vector<std::vector<std::string>>{
                                       {"Kubernetes", "gRPC"}, {}, {"Nightjar"}, {}}));
    EXPECT_EQ(engine.paths, (std::vector<std::string>{"/tmp/x.wav", ""}));
    EXPECT_TRUE(engine.fed.at(0).empty());
    EXPECT_EQ(out, (std::vector<std::string>{
                       "{\"type\":\"ready\"}\n", "{\"type\":\"ready\"}\n", "{\"type\":\"done\"}\n",
                       "{\"type\":\"result\",\"text\":\"a\\/b\",\"secs\":0.25}\n",
                       "{\"type\":\"result\",\"text\":\"\",\"finals\":[],\"secs\":0.0}\n"}));
}

TEST_F(RequestLoopTest, ParagraphsCarryTheRequestIdAsGiven) {
    loop.handle(R"({"op":"paragraphs","path":"a.m4a","id":{"k":[1,"x"]}})");
    loop.handle(R"({"op":"paragraphs","path":"a.m4a","id":null})");
    loop.handle(R"({"op":"paragraphs","path":"a.m4a"})");
    EXPECT_EQ(out, (std::vector<std::string>{
                       "{\"type\":\"paragraphs\",\"paragraphs\":[],\"durationSec\":0.5,\"id\":{\"k\":[1,\"x\"]}}\n",
                       "{\"type\":\"paragraphs\",\"paragraphs\":[],\"durationSec\":0.5,\"id\":null}\n",
                       "{\"type\":\"paragraphs\",\"paragraphs\":[],\"durationSec\":0.5}\n"}));
}

TEST_F(RequestLoopTest, FailuresAnswerWithTheIdOrNullAndServingGoesOn) {
    engine.failing = true;
    loop.handle(R"({"op":"paragraphs","path":"missing.wav","id":"p1"})");
    loop.handle(R"({"op":"paragraphs","path":"missing.wav"})");
    loop.handle(R"({"op":"audio","pcm":"AAAA"})");
    loop.handle(R"({"op":"cancel"})");
    engine.failing = false;
    loop.handle(R"({"op":"prepare"})");
    EXPECT_EQ(out, (std::vector<std::string>{
                       "{\"type\":\"error\",\"message\":\"it went wrong \\/ badly\",\"id\":\"p1\"}\n",
                       "{\"type\":\"error\",\"message\":\"it went wrong \\/ badly\",\"id\":null}\n",
                       "{\"type\":\"error\",\"message\":\"it went wrong \\/ badly\",\"id\":null}\n",
                       "{\"type\":\"ready\"}\n"}));
}

// Outside input never crashes the loop: too deep a line is malformed, and a
// number beyond double range reads as null, so the request is still answered.
TEST_F(RequestLoopTest, DeepLinesAreIgnoredAndUnwritableIdsBecomeNull) {
    for (std::size_t depth : {65u, 5000u, 50000u}) {
        loop.handle(R"({"op":"paragraphs","path":"a","id":)" + std::string(depth, '[') + std::string(depth, ']') + "}");
        loop.handle(R"({"op":"prepare","params":)" + std::string(depth, '{') + "}");
    }
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(engine.calls.empty());
    loop.handle(R"({"op":"paragraphs","path":"a","id":)" + std::string(60, '[') + std::string(60, ']') + "}");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].find("\"id\":[[[["), std::string::npos);
    out.clear();
    loop.handle(R"({"op":"paragraphs","path":"a","id":1e400})");
    engine.failing = true;
    loop.handle(R"({"op":"transcribe","path":"a","id":[-1e999]})");
    EXPECT_EQ(out, (std::vector<std::string>{
                       "{\"type\":\"paragraphs\",\"paragraphs\":[],\"durationSec\":0.5,\"id\":null}\n",
                       "{\"type\":\"error\",\"message\":\"it went wrong \\/ badly\",\"id\":[null]}\n"}));
}

TEST(Base64Samples, DecodesLittleEndianFloats) {
    const float values[] = {0.5f, -1.25f, 3.0f};
    std::string bytes(reinterpret_cast<const char*>(values), sizeof values);
    EXPECT_EQ(floatsFromBase64(base64Encode(bytes)), (std::vector<float>{0.5f, -1.25f, 3.0f}));
    // Ten bytes: two samples, the last two bytes ignored.
    EXPECT_EQ(floatsFromBase64(base64Encode(bytes.substr(0, 10))), (std::vector<float>{0.5f, -1.25f}));
    for (const char* bad : {"", "AAA", "AAAA AAAA", "AAAA\nAAAA", "AA=A", "!!!!", "AAE="})
        EXPECT_TRUE(floatsFromBase64(bad).empty()) << bad;
}

TEST(OutputLines, CompactWithEscapedSlashesOrDropped) {
    EXPECT_EQ(*serializeLine({{"type", "final"}, {"text", "and/or </p>"}}),
              "{\"type\":\"final\",\"text\":\"and\\/or <\\/p>\"}\n");
    EXPECT_EQ(*serializeLine({{"type", "progress"}, {"fraction", 1.0}}), "{\"type\":\"progress\",\"fraction\":1.0}\n");
    EXPECT_FALSE(serializeLine({{"type", "final"}, {"text", "bad \xFF byte"}}).has_value());
    EXPECT_FALSE(serializeLine({{"type", "progress"}, {"fraction", std::nan("")}}).has_value());
}

}  // namespace
}  // namespace zov::speech::cli
