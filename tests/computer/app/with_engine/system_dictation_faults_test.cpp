// Bad input through the real zov-computer while it dictates: an engine that
// writes broken lines or an error, an engine killed mid-dictation, and host
// answers that come after their question was given up.
#include "tests/computer/app/with_engine/dictation_scene.hpp"

#include <signal.h>

#include <cctype>
#include <fstream>

namespace zov::computer {
namespace {

namespace fs = std::filesystem;
namespace d = zov::test::dictation;
using nlohmann::json;

class DictationFaults : public test_support::DictationScene {
protected:
    // The zov-speech children of zov-computer.
    static std::vector<pid_t> engineChildren(pid_t parent) {
        std::vector<pid_t> out;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream in(entry.path() / "status");
            std::string line, command;
            pid_t ppid = -1;
            while (std::getline(in, line)) {
                if (line.rfind("Name:", 0) == 0) command = line.substr(line.find_first_not_of(" \t", 5));
                if (line.rfind("PPid:", 0) == 0) ppid = static_cast<pid_t>(std::stol(line.substr(5)));
            }
            if (ppid == parent && command == "zov-speech") out.push_back(static_cast<pid_t>(std::stol(name)));
        }
        return out;
    }
};

// Lines the engine writes are read one by one: broken ones are skipped, an
// error ends the dictation with what was heard and says so.
TEST_F(DictationFaults, BrokenAndFailingEngineLines) {
    struct Case {
        const char* name;
        std::string onStart;
        bool needsStop;             // the user ends it, else the engine does
        std::optional<json> notice;  // title and body
    } cases[] = {
        {"broken lines",
         "not a line of json\n"
         "[\"type\", \"partial\"]\n"
         "{\"text\": \"no type\"}\n"
         "{\"type\": 7, \"text\": \"hello\"}\n"
         "{\"type\": \"partial\", \"text\": \"hello th\n"
         "{\"type\": \"whatever\", \"text\": \"nothing\"}\n"
         "{\"type\": \"log\", \"message\": [1]}\n"
         "\n"
         "{\"type\": \"partial\", \"text\": \"hello\"}\n"
         "{\"type\": \"final\", \"text\": \"hello there\"}\n",
         true, std::nullopt},
        {"an error mid-dictation",
         "{\"type\": \"partial\", \"text\": \"hello\"}\n"
         "{\"type\": \"final\", \"text\": \"hello there\"}\n"
         "{\"type\": \"error\", \"message\": \"the model went away\"}\n",
         false, json{{"title", "Dictation stopped"}, {"body", "The speech engine stopped."}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        dir /= std::string(k.name).substr(0, 5);
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "tmp");
        notices.clear();
        gates = 0;
        Scene scene;
        append(scene.input, tapFn());
        append(scene.input, tapFn());
        scene.bin = binWith(scriptedEngine(k.onStart));
        auto c = computer(scene);
        start(c);
        ASSERT_TRUE(host(c, [&] { return logHas("speech engine ready (Parakeet)"); }));
        release(1);
        const auto answers = exclaiming();
        ASSERT_TRUE(host(c, [&] { return fieldHas(c, "ello there"); }, answers)) << field(c) << story();
        if (k.needsStop) release(2);
        ASSERT_TRUE(host(c, [&] { return field(c) == "Hello there!"; }, answers)) << field(c) << story();
        if (k.notice) {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0]["title"], (*k.notice)["title"]);
            EXPECT_EQ(notices[0]["body"], (*k.notice)["body"]);
        } else {
            EXPECT_TRUE(notices.empty()) << notices[0].dump();
        }
        EXPECT_EQ(c.closeAndWait(), 0);
        dir = dir.parent_path();
    }
}

// The engine killed while the user speaks: what was heard is delivered, and
// the user is told why the dictation stopped.
TEST_F(DictationFaults, AnEngineKilledMidDictationDeliversWhatWasHeard) {
    Scene scene;
    append(scene.input, tapFn());
    auto c = computer(scene);
    start(c);
    ASSERT_TRUE(host(c, [&] { return logHas("speech engine ready (Parakeet)"); }, "", 300));
    release(1);
    const auto answers = exclaiming();
    ASSERT_TRUE(host(c, [&] { return fieldHas(c, d::kFirstPhrase); }, answers)) << field(c);
    const auto engines = engineChildren(c.pid());
    ASSERT_EQ(engines.size(), 1u);
    ASSERT_EQ(::kill(engines[0], SIGKILL), 0);

    ASSERT_TRUE(host(c, [&] { return !notices.empty(); }, answers));
    EXPECT_EQ(notices[0]["title"], "Dictation stopped");
    EXPECT_EQ(notices[0]["body"], "The speech engine stopped.");
    // The host was asked to tidy what was heard, and its tidy is in the field.
    ASSERT_TRUE(host(c, [&] {
        for (const auto& q : asked)
            if (q.value("op", "") == "tidy") return field(c) == heardIn(q) + "!";
        return false;
    }, answers)) << field(c) << story();
    std::string heard;
    for (const auto& q : asked)
        if (q.value("op", "") == "tidy") heard = heardIn(q);
    for (auto& ch : heard) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(heard.rfind(d::kFirstPhrase, 0), 0u) << heard;
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_EQ(c.closeAndWait(), 0);
}

// Answers that come after zov-computer stopped waiting for them (its
// question timed out), twice, or to a question never asked: acknowledged and
// otherwise ignored, with no notice and nothing changed in the field.
TEST_F(DictationFaults, LateHostAnswersChangeNothing) {
    Scene scene;
    append(scene.input, tapFn());
    append(scene.input, tapFn());
    auto c = computer(scene);
    start(c);
    ASSERT_TRUE(host(c, [&] { return logHas("speech engine ready (Parakeet)"); }, "", 300));
    // The host says nothing to the token and tidy questions.
    auto silent = [](const json& q) -> std::optional<std::string> {
        const std::string op = q.value("op", "");
        if (op == "token" || op == "tidy") return std::nullopt;
        return std::string();
    };
    release(1);
    ASSERT_TRUE(host(c, [&] { return logHas("started — Parakeet"); }, silent));
    ASSERT_TRUE(host(c, [&] { return fieldHas(c, d::kSecondPhrase); }, silent)) << field(c);
    release(2);
    // Without the host's tidy the rules tidy it (here they leave it as typed).
    ASSERT_TRUE(host(c, [&] { return logHas("using regex"); }, silent)) << story();
    const std::string settled = "Hello there good people see you soon";
    ASSERT_TRUE(host(c, [&] { return field(c) == settled; }, silent)) << field(c);
    const auto linesBefore = log().size();

    std::vector<std::string> ids;
    for (const auto& q : asked)
        if (q.value("op", "") == "token" || q.value("op", "") == "tidy") ids.push_back(q.value("request", ""));
    ASSERT_EQ(ids.size(), 2u);
    ids.push_back(ids.back());                                // a second answer
    ids.push_back("00000000-0000-0000-0000-000000000000");    // never asked
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        auto reply = c.call("system_dictation_tidied", {{"request", id}, {"text", "Late words."}});
        EXPECT_EQ(reply["ok"], true) << reply.dump();
    }
    barrier(c);
    EXPECT_EQ(field(c), settled);
    EXPECT_EQ(log().size(), linesBefore);
    ASSERT_TRUE(host(c, [&] { return c.pending().empty(); }, silent));
    EXPECT_TRUE(notices.empty()) << notices[0].dump();
    EXPECT_FALSE(logHas("started — Claude"));
    EXPECT_EQ(c.closeAndWait(), 0);
}

}  // namespace
}  // namespace zov::computer
