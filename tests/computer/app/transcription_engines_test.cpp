// The recogniser engine of file transcription against a scripted recogniser,
// and the long-form engine against a scripted stand-in for zov-speech.
#include "computer/app/transcription_engines.hpp"

#include "tests/media_probe.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace zov::computer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zov::test_support::q;
using zov::test_support::run;

// Answers with a script of handler calls, played on its own thread once the
// audio has ended, as a recognition service would; `late` calls come when
// the test asks, after the job has ended.
class ScriptedRecognizer : public SpeechRecognizer {
public:
    using Call = std::pair<std::optional<Result>, std::optional<std::string>>;
    Authorization authorization = Authorization::authorized;
    bool available = true, onDevice = true;
    std::vector<Call> script, late;
    std::size_t samples = 0;
    double rate = 0;
    bool startedOnDevice = false;

    ~ScriptedRecognizer() override {
        if (player.joinable()) player.join();
    }
    void requestAuthorization(std::function<void(Authorization)> done) override {
        std::thread([done, a = authorization] { done(a); }).detach();
    }
    bool isAvailable() override { return available; }
    bool supportsOnDeviceRecognition() override { return onDevice; }
    std::shared_ptr<Task> start(bool requireOnDevice, Handler handler) override {
        startedOnDevice = requireOnDevice;
        lastHandler = handler;
        return std::make_shared<ScriptedTask>(*this, std::move(handler));
    }
    void playLate() {
        if (player.joinable()) player.join();
        for (const auto& [result, error] : late) lastHandler(result, error);
    }

private:
    class ScriptedTask : public Task {
    public:
        ScriptedTask(ScriptedRecognizer& owner, Handler handler) : owner_(owner), handler_(std::move(handler)) {}
        void append(const std::vector<float>& s, double sampleRate) override {
            owner_.samples += s.size();
            owner_.rate = sampleRate;
        }
        void endAudio() override {
            owner_.player = std::thread([script = owner_.script, handler = handler_] {
                for (const auto& [result, error] : script) handler(result, error);
            });
        }
        void cancel() override {}

    private:
        ScriptedRecognizer& owner_;
        Handler handler_;
    };
    std::thread player;
    Handler lastHandler;
};

SpeechRecognizer::Result result(std::vector<SpeechRecognizer::Segment> words, bool final) {
    return {"", std::move(words), final};
}

class TranscriptionEngines : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("zov-engines-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    // Half a second of 16 kHz mono sound.
    fs::path sound() {
        auto p = dir / "sound.wav";
        run("sox -n -r 16000 -c 1 -b 16 " + q(p) + " synth 0.5 sine 440");
        return p;
    }
};

TEST_F(TranscriptionEngines, RecognizerRefusesWithTheCodeOfEachCheck) {
    using A = SpeechRecognizer::Authorization;
    struct Case {
        A authorization;
        bool available, onDevice;
        int code;
    } cases[] = {
        {A::denied, true, true, 2},         {A::notDetermined, true, true, 2}, {A::restricted, true, true, 2},
        {A::authorized, false, true, 3},    {A::authorized, true, false, 4},   {A::denied, false, false, 2},
    };
    const auto file = sound();
    for (const auto& c : cases) {
        auto r = std::make_shared<ScriptedRecognizer>();
        r->authorization = c.authorization;
        r->available = c.available;
        r->onDevice = c.onDevice;
        try {
            recognizerEngine(r)(file);
            ADD_FAILURE() << "no refusal for code " << c.code;
        } catch (const TranscriberError& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_STREQ(e.what(), TranscriberError::describe(c.code));
        }
        EXPECT_EQ(r->samples, 0u);  // refused before anything was recognised
    }
}

TEST_F(TranscriptionEngines, RecognizerGroupsTheWordsOfTheFirstFinalResult) {
    auto r = std::make_shared<ScriptedRecognizer>();
    r->script = {
        {result({{0.0, 0.4, "ignored"}}, false), std::nullopt},  // a partial result
        {result({{0.5, 0.3, "call"}, {0.9, 0.3, "mom"}, {2.4, 0.4, "later"}}, true), std::nullopt},
        {result({{9.0, 0.5, "second"}}, true), std::nullopt},  // after the first final: no effect
    };
    // Calls after the job has ended touch nothing of it.
    r->late = {{std::nullopt, std::string("late failure")}, {result({{9.5, 0.5, "third"}}, true), std::nullopt}};
    const auto segments = recognizerEngine(r)(sound());
    r->playLate();
    EXPECT_TRUE(r->startedOnDevice);
    EXPECT_EQ(r->samples, 8000u);  // the whole file, at its own rate
    EXPECT_EQ(r->rate, 16000.0);
    EXPECT_EQ(json(segments), json::parse(R"([{"start":0.5,"end":1.2,"text":"call mom"},
                                              {"start":2.4,"end":2.8,"text":"later"}])"));

    auto failing = std::make_shared<ScriptedRecognizer>();
    failing->script = {{std::nullopt, std::string("The recognition failed.")}};
    failing->late = {{result({{0, 1, "x"}}, true), std::nullopt}};
    EXPECT_THROW(
        {
            try {
                recognizerEngine(failing)(sound());
            } catch (const zov::Error& e) {
                failing->playLate();
                EXPECT_STREQ(e.what(), "The recognition failed.");
                throw;
            }
        },
        zov::Error);
}

// A stand-in for zov-speech: reads one request line and answers `reply`.
fs::path scriptedEngine(const fs::path& dir, const std::string& reply) {
    auto p = dir / "zov-speech";
    std::ofstream(p) << "#!/bin/sh\nread line\ncat <<'EOF'\n" << reply << "\nEOF\n";
    ::chmod(p.c_str(), 0755);
    return p;
}

TEST_F(TranscriptionEngines, LongFormTakesTheParagraphsReply) {
    auto engine = longFormEngine(scriptedEngine(
        dir, R"({"type":"progress","fraction":0.5})"
             "\n"
             R"({"type":"paragraphs","id":1,"paragraphs":[)"
             R"({"start":0.25,"end":1.5,"text":"\u3000hello there\u00a0\n"},{"start":"x","text":"no times"},)"
             R"({"start":2,"end":3,"text":" \u2003\u3000\u00a0"},{"start":3,"end":4,"text":7}],"durationSec":2})"));
    // Trimmed of every white space (ideographic, no-break); nothing left, nothing kept.
    EXPECT_EQ(json(engine(dir / "any.caf")), json::parse(R"([{"start":0.25,"end":1.5,"text":"hello there"},
                                                             {"start":0,"end":0,"text":"no times"}])"));

    auto failing = longFormEngine(scriptedEngine(dir, R"({"type":"error","message":"file not found"})"));
    try {
        failing(dir / "any.caf");
        ADD_FAILURE() << "no error";
    } catch (const zov::Error& e) {
        EXPECT_STREQ(e.what(), "file not found");
    }
}

}  // namespace
}  // namespace zov::computer
