// The sliding-window transcriber end to end on the TDT tone models: the
// window plan, the two subscriptions, finishing, resetting, failing windows
// and buffers, and the guards of starting.
#include <gtest/gtest.h>

#include <thread>

#include "speech/asr/streaming/sliding/manager.hpp"
#include "speech/asr/streaming/sliding/window_text.hpp"
#include "tests/speech/asr/streaming/sliding/fixtures.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::speech {
namespace {

using namespace testing;
using std::nullopt;
using TSE = SlidingWindowTokenStreamError;

void publishV3(zov::test::TestHub& hub, std::function<void(tone::RepositorySpec&)> adjust = {}) {
    auto spec = specFor(AsrModelVersion::v3);
    spec.vocabulary = tone::fullVocabulary(AsrModelVersion(AsrModelVersion::v3).blankId(), testPieces());
    if (adjust) adjust(spec);
    const Repo repo = AsrModelVersion(AsrModelVersion::v3).repo();
    const std::string prefix = repo.subPath() ? *repo.subPath() + "/" : "";
    for (const auto& [path, content] : tone::repositoryFiles(spec))
        hub.addFile(repo.remotePath(), prefix + path, content, path.ends_with(".bin"));
}

TEST(SlidingWindowAsr, TwentySecondsThroughTheHub) {
    zov::test::TestHub hub;
    zov::test::HubEnvironment env(hub);
    publishV3(hub);
    TempDir dir;
    const ToneScript script = wordsScript(20);
    const auto buffers = stereoBuffers(script.samples(), dir.path());

    SlidingWindowAsrManager m(SlidingWindowAsrConfig::defaultConfig());
    m.loadModels(env.root() / "parakeet-tdt-0.6b-v3");
    auto tokens = m.tokenUpdates();
    auto updates = m.transcriptionUpdates();
    m.startStreaming(AudioSource::system);
    EXPECT_EQ(m.source(), AudioSource::system);
    for (const auto& b : buffers) m.streamAudio(b);
    const std::string text = m.finish();
    EXPECT_EQ(text, script.text);

    const auto received = drain(tokens);
    EXPECT_FALSE(received.error);
    ASSERT_EQ(received.items.size(), 3u);
    std::vector<TokenTiming> held;
    for (size_t i = 0; i < received.items.size(); ++i) {
        const auto& r = received.items[i].revision;
        EXPECT_EQ(r.ordinal, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(r.isTerminal, i + 1 == received.items.size());
        EXPECT_EQ(r.previousTokenCount, static_cast<std::int64_t>(held.size()));
        EXPECT_EQ(r.jobID, received.items[0].revision.jobID);
        applyTokenUpdate(held, received.items[i]);
    }
    EXPECT_EQ(received.items[0].revision.window, (SampleRange{0, 208000}));
    EXPECT_EQ(received.items[0].revision.center, (SampleRange{0, 176000}));
    EXPECT_EQ(received.items[1].revision.window, (SampleRange{112000, 320000}));
    EXPECT_EQ(received.items[1].revision.center, (SampleRange{176000, 320000}));
    // The flush re-decodes the word the first window cut short ("hel").
    EXPECT_LT(received.items[1].revision.retainedTokenCount, received.items[1].revision.previousTokenCount);
    EXPECT_EQ(received.items[2].revision.stableTokenCount, static_cast<std::int64_t>(held.size()));
    EXPECT_EQ(tokensText(held), text);

    // One update per window; the stream stays open after finish.
    std::vector<SlidingWindowTranscriptionUpdate> windowUpdates;
    while (auto u = updates.tryNext()) windowUpdates.push_back(*u);
    ASSERT_EQ(windowUpdates.size(), 2u);
    EXPECT_FALSE(updates.isEnded());
    EXPECT_EQ(windowUpdates[0].tokenIds.size(), windowUpdates[0].tokenTimings.size());
    EXPECT_FALSE(windowUpdates[0].ctcDetectedTerms);
    EXPECT_EQ(m.processedChunks(), 2);
    EXPECT_EQ(sliding::appendingVolatile(m.confirmedTranscript(), m.volatileTranscript()), text);
    EXPECT_TRUE(env.logged("Final transcription: " + std::to_string(text.size()) + " characters"));
}

class LocalModels : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<platform::log::RecordingSink> log = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped{log};

    AsrModels models(std::function<void(tone::RepositorySpec&)> adjust = {}) {
        return toneModels(dir.path() / uuidString(), AsrModelVersion::v3, std::move(adjust));
    }
    bool logged(const std::string& needle) const { return !log->matching(needle).empty(); }
};

TEST_F(LocalModels, FiveSecondsMakeOneFlushWindow) {
    const ToneScript script = wordsScript(5);
    SlidingWindowAsrManager m(SlidingWindowAsrConfig::defaultConfig());
    m.loadModels(models());
    auto tokens = m.tokenUpdates();
    m.startStreaming(AudioSource::microphone);
    for (const auto& b : monoBuffers(script.samples())) m.streamAudio(b);
    EXPECT_EQ(m.finish(), script.text);
    const auto received = drain(tokens);
    ASSERT_EQ(received.items.size(), 2u);
    EXPECT_EQ(received.items[0].revision.window, (SampleRange{0, 80000}));
    EXPECT_EQ(received.items[0].revision.center, (SampleRange{0, 80000}));
    EXPECT_TRUE(received.items[1].revision.isTerminal);
}

TEST_F(LocalModels, WindowsConfirmOnceThereIsContextAndConfirmedTextStays) {
    // 3 s windows over 20 s of words: the first windows come before the 10 s
    // of context; each later window confirms the text before it.
    const ToneScript script = wordsScript(20);
    for (const double threshold : {0.5, 0.99}) {
        SCOPED_TRACE(threshold);
        SlidingWindowAsrManager m(SlidingWindowAsrConfig::custom(3.0, threshold));
        m.loadModels(models());
        auto tokens = m.tokenUpdates();
        auto updates = m.transcriptionUpdates();
        m.startStreaming(AudioSource::microphone);
        for (const auto& b : monoBuffers(script.samples())) m.streamAudio(b);
        EXPECT_EQ(m.finish(), script.text);
        std::vector<SlidingWindowTranscriptionUpdate> windows;
        while (auto u = updates.tryNext()) windows.push_back(*u);
        const auto revisions = drain(tokens).items;
        ASSERT_EQ(revisions.size(), windows.size() + 1);  // and the terminal one
        ASSERT_GE(windows.size(), 5u);

        // The rule over the windows: a confirming window moves the volatile
        // text behind the confirmed text and becomes the volatile text.
        std::string confirmed, volatileText;
        std::vector<std::string> confirmedSoFar;
        for (size_t i = 0; i < windows.size(); ++i) {
            SCOPED_TRACE(i);
            const double received = static_cast<double>(revisions[i].revision.window.upperBound) / 16000;
            const bool confirms = received >= 10.0 && windows[i].confidence >= threshold;
            EXPECT_EQ(windows[i].isConfirmed, confirms) << received << " s, confidence " << windows[i].confidence;
            if (windows[i].isConfirmed) {
                if (!volatileText.empty()) confirmed = confirmed.empty() ? volatileText : confirmed + " " + volatileText;
                volatileText = windows[i].text;
            } else {
                volatileText = sliding::appendingVolatile(volatileText, windows[i].text);
            }
            confirmedSoFar.push_back(confirmed);
        }
        EXPECT_EQ(m.confirmedTranscript(), confirmed);
        EXPECT_EQ(m.volatileTranscript(), volatileText);
        EXPECT_EQ(sliding::appendingVolatile(m.confirmedTranscript(), m.volatileTranscript()), script.text);
        // Confirmed text is never taken back: every earlier state begins the last.
        for (const auto& earlier : confirmedSoFar) EXPECT_TRUE(m.confirmedTranscript().starts_with(earlier)) << earlier;
        if (threshold < 0.9) {
            EXPECT_FALSE(windows.front().isConfirmed);
            EXPECT_GE(std::count_if(windows.begin(), windows.end(), [](const auto& w) { return w.isConfirmed; }), 2);
            EXPECT_FALSE(m.confirmedTranscript().empty());
        } else {
            EXPECT_TRUE(m.confirmedTranscript().empty());
        }
    }
}

TEST_F(LocalModels, NoAudioFinishesEmptyWithOneTerminalUpdate) {
    SlidingWindowAsrManager m(SlidingWindowAsrConfig::defaultConfig());
    EXPECT_EQ(m.finish(), "");  // nothing loaded: finish already works
    SlidingWindowAsrManager n(SlidingWindowAsrConfig::defaultConfig());
    n.loadModels(models());
    auto tokens = n.tokenUpdates();
    n.startStreaming(AudioSource::microphone);
    EXPECT_EQ(n.finish(), "");
    const auto received = drain(tokens);
    EXPECT_FALSE(received.error);
    ASSERT_EQ(received.items.size(), 1u);
    EXPECT_EQ(received.items[0].revision.ordinal, 1);
    EXPECT_TRUE(received.items[0].revision.isTerminal);
}

TEST_F(LocalModels, SubscribersAndReset) {
    const ToneScript script = wordsScript(5);
    SlidingWindowAsrManager m(SlidingWindowAsrConfig::defaultConfig());
    m.loadModels(models());
    auto first = m.tokenUpdates();
    {
        auto second = m.tokenUpdates();
        EXPECT_EQ(tokenStreamCase(drain(second).error), TSE::multipleSubscribers);
    }
    auto olderUpdates = m.transcriptionUpdates();
    auto updates = m.transcriptionUpdates();
    m.startStreaming(AudioSource::microphone);

    // A subscriber that comes after audio is too late.
    SlidingWindowAsrManager other(SlidingWindowAsrConfig::defaultConfig());
    other.streamAudio(monoBuffers(script.samples())[0]);
    auto tooLate = other.tokenUpdates();
    EXPECT_EQ(tokenStreamCase(drain(tooLate).error), TSE::unavailableJob);

    // Exactly one regular window of audio; once its update is out, the audio is consumed.
    for (const auto& b : monoBuffers(wordsScript(13).samples())) m.streamAudio(b);
    ASSERT_TRUE(updates.next());
    EXPECT_FALSE(m.volatileTranscript().empty());
    {
        auto late = m.tokenUpdates();
        EXPECT_EQ(tokenStreamCase(drain(late).error), TSE::multipleSubscribers);
    }

    // reset ends the token stream with a cancellation; later audio starts at
    // stream index 0 with an empty transcript.
    m.reset();
    EXPECT_EQ(m.volatileTranscript(), "");
    EXPECT_EQ(m.confirmedTranscript(), "");
    const auto ended = drain(first);
    EXPECT_EQ(ended.items.size(), 1u);
    EXPECT_TRUE(ended.error && isCancellation(ended.error));
    for (const auto& b : monoBuffers(script.samples())) m.streamAudio(b);
    EXPECT_EQ(m.finish(), script.text);

    // Only the later update stream receives, and the earlier one is not ended.
    EXPECT_EQ(updates.tryNext()->text, script.text);
    EXPECT_FALSE(olderUpdates.tryNext());
    EXPECT_FALSE(olderUpdates.isEnded());
    m.cancel();
    EXPECT_TRUE(updates.isEnded());
}

TEST_F(LocalModels, TheEndOfAReplacedUpdateStreamLeavesTheCurrentOneAttached) {
    const ToneScript script = wordsScript(5);
    SlidingWindowAsrManager m(SlidingWindowAsrConfig::defaultConfig());
    m.loadModels(models());
    auto current = [&] {
        auto replaced = m.transcriptionUpdates();
        return m.transcriptionUpdates();
    }();  // the replaced stream's consumer is gone here
    m.startStreaming(AudioSource::microphone);
    for (const auto& b : monoBuffers(script.samples())) m.streamAudio(b);
    m.finish();
    auto update = current.tryNext();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->text, script.text);
}

TEST_F(LocalModels, StartingGuards) {
    SlidingWindowAsrManager unloaded(SlidingWindowAsrConfig::defaultConfig());
    EXPECT_THROW(unloaded.startStreaming(AudioSource::system), ASRError);
    EXPECT_EQ(unloaded.source(), AudioSource::microphone);

    SlidingWindowAsrManager tooWide(SlidingWindowAsrConfig(11, 1, 2.5, 2, 10, 0.85, nullopt, nullopt));
    tooWide.loadModels(models());
    EXPECT_THROW(tooWide.startStreaming(AudioSource::system), SlidingWindowAsrError);

    // A second start while the recognition task still waits for audio is
    // refused; after finish ended the queue a new start is fine.
    SlidingWindowAsrManager m(SlidingWindowAsrConfig::defaultConfig());
    m.loadModels(models());
    auto tokens = m.tokenUpdates();
    m.startStreaming(AudioSource::microphone);
    try {
        m.startStreaming(AudioSource::system);
        ADD_FAILURE() << "second start accepted";
    } catch (const SlidingWindowAsrError& e) {
        EXPECT_EQ(e.kind(), SlidingWindowAsrError::Case::streamAlreadyExists);
        EXPECT_STREQ(e.what(), "A stream already exists for source: system");
    }
    EXPECT_EQ(m.source(), AudioSource::microphone);
    m.finish();
    m.startStreaming(AudioSource::system);  // a new job while nobody listens
    EXPECT_EQ(m.finish(), "");
}

TEST_F(LocalModels, FailingWindows) {
    const ToneScript script = wordsScript(20);
    struct Case {
        std::string failAt;
        bool throws;
    };
    for (const Case& c : {Case{"1", false}, Case{"all", true}}) {
        SCOPED_TRACE(c.failAt);
        log->clear();
        SlidingWindowAsrManager m(SlidingWindowAsrConfig::defaultConfig());
        m.loadModels(models([&](tone::RepositorySpec& s) { s.encoderFailAt = c.failAt; }));
        auto tokens = m.tokenUpdates();
        auto updates = m.transcriptionUpdates();
        m.startStreaming(AudioSource::microphone);
        for (const auto& b : monoBuffers(script.samples())) m.streamAudio(b);
        if (c.throws) {
            try {
                m.finish();
                ADD_FAILURE() << "finish returned";
            } catch (const SlidingWindowAsrError& e) {
                EXPECT_EQ(e.kind(), SlidingWindowAsrError::Case::modelProcessingFailed);
                EXPECT_NE(std::string(e.what()).find("Model processing failed: "), std::string::npos);
            }
            EXPECT_TRUE(logged("All 2 window(s) failed to process; throwing last error instead of returning an "
                               "empty transcript"));
            EXPECT_FALSE(updates.tryNext());
        } else {
            // The flush window holds the rest of the script: its text alone.
            const std::string text = m.finish();
            EXPECT_FALSE(text.empty());
            EXPECT_NE(script.text.find(text), std::string::npos) << text;
            EXPECT_NE(text, script.text);
            EXPECT_TRUE(logged("1 window(s) failed during streaming; transcript may be missing segments"));
            EXPECT_TRUE(logged("Model processing error (window failure #1): Model processing failed: "));
            EXPECT_TRUE(logged("Recovering from model processing error - resetting decoder state"));
            EXPECT_TRUE(logged("Successfully reset decoder state during error recovery"));
            auto update = updates.tryNext();
            ASSERT_TRUE(update);  // the failed window published nothing
            EXPECT_EQ(update->text, text);
            EXPECT_FALSE(updates.tryNext());
        }
        // The token stream failed with the window's error.
        const auto received = drain(tokens);
        EXPECT_TRUE(received.items.empty());
        EXPECT_TRUE(received.error);
        EXPECT_FALSE(tokenStreamCase(received.error));
        EXPECT_EQ(m.failedWindowCount(), c.throws ? 2 : 1);
    }
}

TEST_F(LocalModels, AnUnconvertibleBufferFailsTheTokenStreamAndStreamingGoesOn) {
    const ToneScript script = wordsScript(5);
    SlidingWindowAsrManager m(SlidingWindowAsrConfig::defaultConfig());
    m.loadModels(models());
    auto tokens = m.tokenUpdates();
    m.startStreaming(AudioSource::microphone);
    auto odd = *platform::media::PCMBuffer::make(
        *platform::media::AudioFormat::make(platform::media::CommonFormat::int16, 16000, 3, true), 160);
    odd.setFrameLength(160);
    m.streamAudio(odd);
    for (const auto& b : monoBuffers(script.samples())) m.streamAudio(b);
    EXPECT_EQ(m.finish(), script.text);
    const auto received = drain(tokens);
    EXPECT_TRUE(received.error);
    EXPECT_FALSE(isCancellation(received.error));
    EXPECT_TRUE(logged("Audio buffer processing error: Audio buffer processing failed: "));
    EXPECT_TRUE(logged("Recovering from audio buffer error"));
    EXPECT_EQ(m.failedWindowCount(), 0);
}

TEST_F(LocalModels, CancelAndCleanup) {
    const ToneScript script = wordsScript(20);
    SlidingWindowAsrManager m(SlidingWindowAsrConfig::defaultConfig());
    m.loadModels(models());
    auto tokens = m.tokenUpdates();
    m.startStreaming(AudioSource::microphone);
    for (const auto& b : monoBuffers(script.samples())) m.streamAudio(b);
    m.cleanup();
    const auto received = drain(tokens);
    EXPECT_TRUE(received.error && isCancellation(received.error));
    EXPECT_TRUE(logged("SlidingWindowAsrManager cancelled"));
    EXPECT_TRUE(logged("SlidingWindowAsrManager resources cleaned up"));
    EXPECT_THROW(m.startStreaming(AudioSource::microphone), ASRError);
}

}  // namespace
}  // namespace zov::speech
