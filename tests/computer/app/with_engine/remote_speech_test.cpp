// Dictation over the remote speech socket through the real zov-computer: a
// WebSocket server on 127.0.0.1 stands in for the service, the test is the
// host (it hands out the token and the tidy), the microphone plays a 48 kHz
// stereo WAV at its own pace, and the user's Fn taps are scripted on a
// scenario desktop (each let go by a file the test makes).
#include "computer/dictation/system_dictation.hpp"
#include "platform/audio_capture/audio_capture.hpp"
#include "platform/base/util.hpp"
#include "tests/computer/app/with_engine/dictation_scene.hpp"
#include "tests/platform/websocket/server.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zov::computer::remote_e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using websocket_test::TestServer;
using zov::test_support::q;
using zov::test_support::run;

constexpr const char* kSocketTarget =
    "/api/ws/speech_to_text/voice_stream?encoding=linear16&sample_rate=16000&channels=1&endpointing_ms=300"
    "&utterance_end_ms=1000&language=en&use_conversation_engine=true&stt_provider=deepgram-nova3";

const std::string kCloseStream = R"({"type":"CloseStream"})";

class RemoteSpeechEndToEnd : public test_support::DictationScene {
protected:
    // A microphone long enough to outlast a reconnection, with no two
    // buffers alike so that order shows: a 10 s tone sweep at 48 kHz in stereo.
    static void SetUpTestSuite() {
        DictationScene::SetUpTestSuite();
        run("sox -n -r 48000 -c 2 -b 16 " + q(root / "sweep.wav") + " synth 10 sine 200:4000 vol 0.5");
    }

    std::optional<TestServer> server{std::in_place};
    int tokensRefused = 0;  // the next this many token questions get none

    // zov-computer with the service at the test server, two Fn taps to let
    // go, and a speech engine that never gets ready (the socket needs none).
    test_support::Computer start() {
        Scene s;
        for (int i = 0; i < 2; ++i) append(s.input, tapFn());
        s.microphone = (root / "sweep.wav").string();
        s.env = {{"ZOV_SPEECH_SOCKET_URL", server->url()}};
        s.bin = fs::exists(dir / "bin") ? dir / "bin" : binWith("#!/bin/sh\nexec cat >/dev/null\n");
        auto c = computer(s);
        EXPECT_EQ(c.call("system_dictation_start", {{"mode", "fn"}})["ok"], true);
        return c;
    }

    // The host: "token" with a token (none while tokensRefused lasts),
    // "tidy" with `tidied`, every other question without text.
    Answers service(const std::string& tidied = "") {
        return [this, tidied](const json& question) -> std::optional<std::string> {
            const std::string op = question.value("op", "");
            if (op == "token" && tokensRefused > 0) {
                --tokensRefused;
                return std::string();
            }
            if (op == "token") return std::string("tok-e2e");
            return op == "tidy" ? tidied : std::string();
        };
    }

    // What the whole microphone WAV becomes on the wire: every 2,048-frame
    // buffer converted to 16 kHz mono, 16-bit little-endian.
    static std::string wholeRecording() {
        platform::audio_capture::MemoryCapture::Options options;
        options.keepChannels = true;
        auto microphone = platform::audio_capture::MemoryCapture::fromWavFile(root / "sweep.wav", options);
        MicrophoneConverter converter(microphone->sampleRate());
        std::string out;
        std::size_t frames = 0;
        microphone->start(2048, [&](const platform::audio_capture::Buffer& b) {
            frames += b.channels.front().size();
            if (auto bytes = SystemDictation::encode(b, converter)) out += *bytes;
        });
        microphone->waitUntilDrained();
        microphone->stop();
        // A third of the samples, 2 bytes each, less what the resampling filter still holds.
        EXPECT_EQ(out.size(), 2 * static_cast<std::size_t>(std::llround(frames / 3.0 - converter.delay())));
        EXPECT_LT(converter.delay(), 800.0);  // under 50 ms
        return out;
    }

    // What peer `i` of the server received: its binary messages joined, its text messages.
    std::string audio(std::size_t i) {
        std::string out;
        auto peers = server->peers();
        if (i < peers.size())
            for (auto& m : peers[i].messages)
                if (m.binary) out += m.data;
        return out;
    }
    std::vector<std::string> texts(std::size_t i) {
        std::vector<std::string> out;
        auto peers = server->peers();
        if (i < peers.size())
            for (auto& m : peers[i].messages)
                if (!m.binary) out.push_back(m.data);
        return out;
    }
    bool open(std::size_t i) {
        auto peers = server->peers();
        return i < peers.size() && peers[i].open;
    }
    std::optional<std::uint16_t> closeCode(std::size_t i) {
        auto peers = server->peers();
        return i < peers.size() ? peers[i].closeCode : std::nullopt;
    }
};

// One dictation from the first tap to the delivered text: the request, the
// audio held until each socket is up, transcripts typed and committed, a
// service error that costs three refused tokens before the stream is back,
// and the end of the dictation.
TEST_F(RemoteSpeechEndToEnd, ADictationStreamsTypesReconnectsAndDelivers) {
    const std::string recording = wholeRecording();
    auto c = start();

    release(1);
    ASSERT_TRUE(host(c, [&] { return open(0) && logHas("started — Claude, style plain"); }, service())) << log().size();
    {
        auto peer = server->peers()[0];
        EXPECT_EQ(peer.target, kSocketTarget);
        EXPECT_EQ(peer.headers["Authorization"], "Bearer tok-e2e");
        EXPECT_EQ(peer.headers["x-app"], "cli");
        EXPECT_EQ(peer.headers["anthropic-client-platform"], "darwin");
    }
    EXPECT_FALSE(logHas("tok-e2e"));  // the token is never logged

    // What is not a transcript is passed over; transcripts are typed as they
    // come and the endpoint commits them.
    server->sendBinary(0, std::string("\x01\x02", 2));
    for (const char* junk : {"not json", R"({"data":"no type"})", R"({"type":"Unknown","data":"x"})",
                             R"({"type":"TranscriptText","data":7})", R"(["TranscriptText"])"})
        server->sendText(0, junk);
    server->sendText(0, R"({"type":"TranscriptInterim","data":"hello"})");
    server->sendText(0, R"({"type":"TranscriptInterim","data":"hello there"})");
    ASSERT_TRUE(host(c, [&] { return field(c) == "hello there"; }, service())) << field(c);
    server->sendText(0, R"({"type":"TranscriptEndpoint"})");
    ASSERT_TRUE(host(c, [&] { return field(c) == "Hello there"; }, service())) << field(c);

    // The service fails: the session closes the socket as going away and
    // reconnects; three attempts find no token, the fourth gets the stream
    // back, and what the microphone heard meanwhile follows on it in order.
    tokensRefused = 3;
    server->sendText(0, R"({"type":"TranscriptError"})");
    ASSERT_TRUE(host(c, [&] { return logHas("speech stream reconnected") && open(1); }, service()));
    EXPECT_EQ(logCount("speech stream ended (transcription failed); reconnecting, still listening"), 1);
    EXPECT_EQ(logCount("reconnect failed (Claude isn't signed in on this Mac.); trying again"), 3);
    ASSERT_TRUE(server->waitFor([&] { return server->peersLocked()[0].closeCode.has_value(); }));
    EXPECT_EQ(closeCode(0), 1001);
    ASSERT_TRUE(host(c, [&] { return audio(0) + audio(1) == recording; }, service()))
        << audio(0).size() << " + " << audio(1).size() << " of " << recording.size();
    EXPECT_FALSE(audio(1).empty());
    EXPECT_EQ(field(c), "Hello there");

    // The last tap: CloseStream, answered by the last words and the endpoint, which deliver.
    server->whenText(kCloseStream, [](TestServer& s, std::size_t peer) {
        s.sendText(peer, R"({"type":"TranscriptText","data":"good people"})");
        s.sendText(peer, R"({"type":"TranscriptEndpoint"})");
    });
    release(2);
    const std::string tidy = "Hello there, good people.";
    ASSERT_TRUE(host(c, [&] { return field(c) == tidy; }, service(tidy))) << field(c);
    EXPECT_EQ(texts(1), std::vector<std::string>{kCloseStream});
    EXPECT_TRUE(logHas("stop pressed — heard 11 chars, speech stream up"));
    ASSERT_TRUE(host(c, [&] { return closeCode(1).has_value(); }, service()));
    EXPECT_EQ(closeCode(1), 1001);
    EXPECT_TRUE(notices.empty()) << notices.front().dump();
    EXPECT_EQ(server->peers().size(), 2u);
    EXPECT_EQ(c.closeAndWait(), 0);
}

// The stream breaks while the user speaks, each way the service can break
// it, and the dictation then ends each way the service can end it. Audio the
// session wrote into a connection the service had already dropped is gone
// (sends are not acknowledged); everything after it arrives in order.
TEST_F(RemoteSpeechEndToEnd, AStreamThatBreaksComesBackAndTheEndIsTheServicesToSay) {
    const std::string recording = wholeRecording();
    struct Case {
        const char* name;
        std::function<void(TestServer&)> breakIt;
        const char* reason;
        std::function<void(TestServer&)> endIt;  // the answer to CloseStream
        std::string field;
        const char* notice;  // "" when the dictation is delivered
    } cases[] = {
        {"dropped, then closed after CloseStream", [](TestServer& s) { s.drop(0); }, "The connection closed.",
         [](TestServer& s) { s.close(1, 1000); }, "Kept words.", ""},
        {"closed with a reason, then an error after CloseStream",
         [](TestServer& s) { s.close(0, 4000, "maintenance"); }, "maintenance",
         [](TestServer& s) { s.sendText(1, R"({"type":"error","description":"quota reached","message":"no"})"); },
         "Kept words", "Dictation stopped: quota reached"},
        {"an error with a message, then no answer to CloseStream (delivered after 4 s)",
         [](TestServer& s) { s.sendText(0, R"({"type":"error","message":"overloaded"})"); }, "overloaded",
         [](TestServer&) {}, "Kept words.", ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        server.emplace();
        notices.clear();
        gates = 0;
        for (int i = 1; i <= 2; ++i) fs::remove(dir / ("gate-" + std::to_string(i)));
        fs::remove(dir / "home/Library/Logs/Zov/dictation.log");
        auto c = start();
        release(1);
        ASSERT_TRUE(host(c, [&] { return open(0) && !audio(0).empty(); }, service()));
        server->sendText(0, R"({"type":"TranscriptInterim","data":"kept words"})");
        ASSERT_TRUE(host(c, [&] { return field(c) == "kept words"; }, service())) << field(c);

        // What was heard is committed at the break, before reconnecting: with
        // no token to be had the stream stays down, and the words land.
        tokensRefused = 1 << 30;
        row.breakIt(*server);
        EXPECT_TRUE(host(c, [&] { return field(c) == "Kept words" && logHas("reconnect failed"); }, service()))
            << field(c);
        EXPECT_FALSE(logHas("speech stream reconnected"));
        tokensRefused = 0;
        ASSERT_TRUE(host(c, [&] { return logHas("speech stream reconnected") && open(1) && !audio(1).empty(); }, service()));
        EXPECT_TRUE(logHas(std::string("speech stream ended (") + row.reason + "); reconnecting, still listening"));
        const std::string before = audio(0), after = audio(1);
        EXPECT_EQ(recording.compare(0, before.size(), before), 0);
        const auto at = recording.find(after, before.size());
        EXPECT_NE(at, std::string::npos) << "the audio after the break is not the recording's continuation";

        server->whenText(kCloseStream, [&row](TestServer& s, std::size_t) { row.endIt(s); });
        release(2);
        ASSERT_TRUE(host(c, [&] { return field(c) == row.field && (!*row.notice || !notices.empty()); }, service("Kept words.")))
            << field(c);
        if (*row.notice) {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0]["title"].get<std::string>() + ": " + notices[0]["body"].get<std::string>(), row.notice);
        } else {
            EXPECT_TRUE(notices.empty());
        }
        EXPECT_EQ(texts(1), std::vector<std::string>{kCloseStream});
        EXPECT_EQ(c.closeAndWait(), 0);
    }
}

}  // namespace
}  // namespace zov::computer::remote_e2e
