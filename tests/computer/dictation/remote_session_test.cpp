// The session streaming to the remote speech service: a WebSocket server the
// test runs on 127.0.0.1 stands in for the service, the test is the host
// (it gives or withholds the token), the microphone plays samples.
#include "computer/dictation/system_dictation.hpp"
#include "platform/audio_capture/audio_capture.hpp"
#include "tests/computer/dictation/host.hpp"
#include "tests/platform/websocket/server.hpp"

#include <gtest/gtest.h>

namespace zov::computer {
namespace {

using namespace insert_test;
using dictation_test::TestHost;
using websocket_test::TestServer;
namespace cap = platform::audio_capture;

constexpr const char* kQuery =
    "/api/ws/speech_to_text/voice_stream?encoding=linear16&sample_rate=16000&channels=1&endpointing_ms=300"
    "&utterance_end_ms=1000&language=en&use_conversation_engine=true&stt_provider=deepgram-nova3";

std::vector<float> microphoneSamples() {
    std::vector<float> samples(9600);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.25f * std::sin(0.05f * static_cast<float>(i));
    return samples;
}

struct RemoteScene {
    explicit RemoteScene(const std::string& value = "") : scene(value) {
        host.reply("token", "tok-123");
        cap::setShared(std::make_shared<cap::MemoryCapture>(microphoneSamples(), 48000));
        session = SystemDictation::make();
        session->runner.base = server.url();
        logStart = logLines().size();
        SystemDictation::onSessionEnded = [this] { ++ended; };
    }
    ~RemoteScene() {
        SystemDictation::onSessionEnded = nullptr;
        if (session) session->teardown(false);
        cap::setShared(nullptr);
    }
    bool run(const std::function<bool()>& done, double limit = 30) { return dictation_test::pacedRun(scene, done, limit); }
    std::vector<std::string> log() {
        auto lines = logLines();
        return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(logStart, lines.size())), lines.end()};
    }
    bool logged(const std::string& line) { return count(log(), line) > 0; }
    std::vector<std::string> notices() {
        std::vector<std::string> out;
        for (auto& q : host.questions("notice")) out.push_back(q["title"].get<std::string>() + ": " + q["body"].get<std::string>());
        return out;
    }
    // The bytes of the binary messages peer `i` received, joined, and its text messages.
    std::string audio(std::size_t i) {
        std::string out;
        auto peers = server.peers();
        for (auto& m : peers[i].messages)
            if (m.binary) out += m.data;
        return out;
    }
    std::vector<std::string> texts(std::size_t i) {
        std::vector<std::string> out;
        auto peers = server.peers();
        for (auto& m : peers[i].messages)
            if (!m.binary) out.push_back(m.data);
        return out;
    }
    bool peerOpen(std::size_t i) {
        auto peers = server.peers();
        return peers.size() > i && peers[i].open;
    }
    bool settled() { return DictationInsert::queueEmpty() && !DictationInsert::typing; }

    Scene scene;
    TestHost host;
    TestServer server;
    std::shared_ptr<SystemDictation> session;
    int ended = 0;
    std::size_t logStart = 0;
};

// What the microphone's samples become on the wire: every buffer of 2,048
// frames converted to 16 kHz and written as 16-bit little-endian samples.
std::string expectedAudio() {
    MicrophoneConverter converter(48000);
    auto samples = microphoneSamples();
    std::string out;
    for (std::size_t at = 0; at < samples.size(); at += 2048) {
        cap::Buffer b;
        b.sampleRate = 48000;
        b.channels.push_back({samples.begin() + static_cast<std::ptrdiff_t>(at),
                              samples.begin() + static_cast<std::ptrdiff_t>(std::min(at + 2048, samples.size()))});
        if (auto bytes = SystemDictation::encode(b, converter)) out += *bytes;
    }
    return out;
}

TEST(RemoteSpeech, TheEncodingIsSixteenBitLittleEndianOfTheConvertedSamples) {
    MicrophoneConverter converter(16000);  // one to one: the samples pass unchanged
    cap::Buffer b;
    b.channels = {{0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f}};
    auto bytes = SystemDictation::encode(b, converter);
    ASSERT_TRUE(bytes);
    const std::string expected("\x00\x00\x00\x40\x00\xc0\xff\x7f\x00\x80\xff\x7f", 12);
    EXPECT_EQ(*bytes, expected);
    cap::Buffer empty;
    EXPECT_FALSE(SystemDictation::encode(empty, converter));
}

TEST(RemoteSpeech, ADictationStreamsUpTypesTranscriptsAndDeliversOnTheEndpoint) {
    RemoteScene s;
    s.host.reply("tidy", "Hello there, good people.");
    s.session->toggle(true);
    const std::string audio = expectedAudio();
    // 9,600 samples at 48 kHz are 3,200 at 16 kHz, less what the filter still holds.
    ASSERT_GT(audio.size(), 2u * 2400u);
    ASSERT_LE(audio.size(), 2u * 3200u);
    ASSERT_TRUE(s.run([&] { return s.peerOpen(0) && s.audio(0).size() == audio.size(); }));
    auto peer = s.server.peers()[0];
    EXPECT_EQ(peer.target, kQuery);
    EXPECT_EQ(peer.headers["Authorization"], "Bearer tok-123");
    EXPECT_EQ(peer.headers["x-app"], "cli");
    EXPECT_EQ(peer.headers["anthropic-client-platform"], "darwin");
    EXPECT_EQ(s.audio(0), audio);  // captured before the socket was up: held, then sent in order
    EXPECT_TRUE(s.session->upstreamReady());
    EXPECT_TRUE(s.logged("started — Claude, style plain"));

    s.server.sendText(0, R"({"type":"TranscriptInterim","data":"hello"})");
    s.server.sendText(0, R"({"type":"TranscriptInterim","data":"hello there"})");
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "hello there" && s.settled(); }));
    s.server.sendText(0, R"({"type":"TranscriptEndpoint"})");
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Hello there" && s.settled(); }));
    EXPECT_EQ(s.session->spoken(), std::vector<std::string>{"Hello there"});

    s.session->toggle(true);  // finish: CloseStream, then the last words and the endpoint deliver
    ASSERT_TRUE(s.run([&] { return s.texts(0) == std::vector<std::string>{R"({"type":"CloseStream"})"}; }));
    EXPECT_TRUE(s.logged("stop pressed — heard 11 chars, speech stream up"));
    s.server.sendText(0, R"({"type":"TranscriptText","data":"good people"})");
    s.server.sendText(0, R"({"type":"TranscriptEndpoint"})");
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "Hello there, good people."; }));
    EXPECT_FALSE(s.session->finishing());
    // The session's end closes the socket as going away.
    ASSERT_TRUE(s.server.waitFor([&] { return s.server.peersLocked()[0].closeCode.has_value(); }));
    EXPECT_EQ(*s.server.peers()[0].closeCode, 1001);
}

TEST(RemoteSpeech, ADroppedStreamReconnectsAndSendsTheAudioHeldMeanwhileInOrder) {
    RemoteScene s;
    s.session->toggle(true);
    ASSERT_TRUE(s.run([&] { return s.peerOpen(0) && s.audio(0).size() == expectedAudio().size(); }));
    s.server.sendText(0, R"({"type":"TranscriptInterim","data":"kept words"})");
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "kept words"; }));

    // The token goes away: each attempt fails and is tried again.
    s.host.silent("token");
    const auto asked = s.host.questions("token").size();
    s.server.close(0, 4000, "maintenance");
    ASSERT_TRUE(s.run([&] { return s.logged("speech stream ended (maintenance); reconnecting, still listening"); }));
    EXPECT_EQ(s.session->spoken(), std::vector<std::string>{"Kept words"});  // heard text is committed first
    EXPECT_FALSE(s.session->upstreamReady());
    ASSERT_TRUE(s.run([&] { return s.host.questions("token").size() == asked + 1; }));
    TestHost::answer(s.host.questions("token").back(), std::nullopt);
    ASSERT_TRUE(s.run([&] { return s.logged("reconnect failed (Claude isn't signed in on this Mac.); trying again"); }));

    // Audio of the gap waits, in order, for the next socket.
    s.session->received("first", 0.5, {});
    s.session->received("second", 0.5, {});
    EXPECT_EQ(s.session->pendingChunks(), 2u);
    ASSERT_TRUE(s.run([&] { return s.host.questions("token").size() == asked + 2; }));
    TestHost::answer(s.host.questions("token").back(), "tok-123");
    ASSERT_TRUE(s.run([&] { return s.logged("speech stream reconnected") && s.peerOpen(1) && s.audio(1) == "firstsecond"; }));
    EXPECT_TRUE(s.session->listening());
    EXPECT_EQ(s.session->pendingChunks(), 0u);
    s.session->received("third", 0.5, {});
    ASSERT_TRUE(s.run([&] { return s.audio(1) == "firstsecondthird"; }));
}

TEST(RemoteSpeech, JunkIsIgnoredErrorsReconnectWhileListeningAndStopAfterwards) {
    RemoteScene s;
    s.session->toggle(true);
    ASSERT_TRUE(s.run([&] { return s.peerOpen(0) && s.session->upstreamReady(); }));
    s.server.sendBinary(0, "\x01\x02");
    s.server.sendText(0, "not json");
    s.server.sendText(0, R"({"data":"no type"})");
    s.server.sendText(0, R"({"type":"Unknown","data":"x"})");
    s.server.sendText(0, R"({"type":"TranscriptText","data":7})");
    s.server.sendText(0, R"({"type":"TranscriptText","data":"still here"})");
    ASSERT_TRUE(s.run([&] { return s.scene.value() == "still here"; }));

    s.server.sendText(0, R"({"type":"TranscriptError"})");
    ASSERT_TRUE(s.run([&] { return s.logged("speech stream ended (transcription failed); reconnecting, still listening"); }));
    ASSERT_TRUE(s.run([&] { return s.logged("speech stream reconnected") && s.peerOpen(1); }));
    ASSERT_TRUE(s.server.waitFor([&] { return s.server.peersLocked()[0].closeCode.has_value(); }));
    EXPECT_EQ(*s.server.peers()[0].closeCode, 1001);

    s.session->finish();
    ASSERT_TRUE(s.run([&] { return s.texts(1).size() == 1; }));
    s.server.sendText(1, R"({"type":"error","description":"quota reached","message":"ignored"})");
    ASSERT_TRUE(s.run([&] { return s.ended == 1; }));
    EXPECT_EQ(s.notices(), std::vector<std::string>{"Dictation stopped: quota reached"});
    EXPECT_FALSE(s.session->finishing());
    EXPECT_FALSE(s.session->upstream());
}

TEST(RemoteSpeech, AudioHeldTooLongEndsTheDictationOnce) {
    RemoteScene s("Note: ");
    s.host.silent("token");
    s.session->toggle(true);
    // The microphone's five buffers wait first.
    ASSERT_TRUE(s.run([&] { return s.session->pendingChunks() == 5 && !s.host.questions("token").empty(); }));
    const std::string chunk((SystemDictation::pendingLimit - expectedAudio().size()) / 2, '\0');
    s.session->received(chunk, 0.5, {});
    s.session->received(chunk, 0.5, {});
    EXPECT_TRUE(s.session->listening());  // at the bound, not over it
    s.session->received("x", 0.5, {});  // over the bound
    EXPECT_FALSE(s.session->listening());
    s.session->received("y", 0.5, {});
    EXPECT_FALSE(s.session->finishing());  // delivered
    EXPECT_EQ(s.notices(), std::vector<std::string>{
                               "Dictation stopped: The speech service could not be reached. What was heard so far is kept."});
    EXPECT_EQ(s.session->pendingChunks(), 0u);
    TestHost::answer(s.host.questions("token").back(), "tok-123");  // a socket after the end is not used
    ASSERT_TRUE(s.run([&] { return !s.session->starting(); }));
    EXPECT_FALSE(s.logged("started — Claude, style plain"));
    EXPECT_FALSE(s.session->upstream());
}

TEST(RemoteSpeech, ADeviceChangeReopensTheMicrophoneOrEndsTheDictation) {
    RemoteScene s;
    // Stereo in its hardware format: the same samples on both channels come out as the mono stream.
    auto mic = std::make_shared<cap::MemoryCapture>(cap::MemoryCapture::Channels{{microphoneSamples(), microphoneSamples()}},
                                                    48000, cap::MemoryCapture::Options{});
    cap::setShared(mic);
    s.session->toggle(true);
    const std::string audio = expectedAudio();
    ASSERT_TRUE(s.run([&] { return s.peerOpen(0) && s.audio(0) == audio; }));
    mic->changeDevice();
    // A fresh converter on the new device: its audio follows on the same stream.
    ASSERT_TRUE(s.run([&] { return s.logged("input device changed; mic reopened") && s.audio(0) == audio + audio; }));
    EXPECT_TRUE(s.session->listening());

    mic->refuseStart("Input device unplugged.");
    mic->changeDevice();
    ASSERT_TRUE(s.run([&] { return s.ended == 1; }));
    EXPECT_TRUE(s.logged("input device changed and the mic could not be reopened: Input device unplugged."));
    EXPECT_EQ(s.notices(),
              std::vector<std::string>{"Dictation lost the microphone: The input device changed. Start dictation again."});
    EXPECT_FALSE(s.session->listening());
    EXPECT_FALSE(mic->isRunning());
    ASSERT_TRUE(s.server.waitFor([&] { return s.server.peersLocked()[0].closeCode.has_value(); }));
    EXPECT_EQ(*s.server.peers()[0].closeCode, 1001);
}

}  // namespace
}  // namespace zov::computer
