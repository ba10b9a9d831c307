// The multi-source session: one TDT download shared by a stream per source,
// engines beside them, overlapping creations, cleanup and loading again.
#include <gtest/gtest.h>

#include <thread>

#include "speech/asr/streaming/sliding/session.hpp"
#include "tests/plugins/streaming_tone_bundles.hpp"
#include "tests/speech/asr/streaming/sliding/fixtures.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::speech {
namespace {

using namespace testing;
using zov::test::ScopedHome;

void publish(zov::test::TestHub& hub, Repo repo, const std::map<std::string, std::string>& files) {
    const std::string prefix = repo.subPath() ? *repo.subPath() + "/" : "";
    for (const auto& [path, content] : files)
        hub.addFile(repo.remotePath(), prefix + path, content, path.ends_with(".bin"));
}

size_t fetches(const zov::test::TestHub& hub, const std::string& file) {
    size_t n = 0;
    for (const auto& r : hub.resolveRequests()) n += r.path.ends_with(file) ? 1 : 0;
    return n;
}

TEST(SlidingWindowSession, StreamsShareOneDownloadBesideAnEngine) {
    zov::test::TestHub hub;
    zov::test::HubEnvironment env(hub);
    ScopedHome home(env.root() / "home");
    auto spec = specFor(AsrModelVersion::v3);
    spec.vocabulary = tone::fullVocabulary(AsrModelVersion(AsrModelVersion::v3).blankId(), testPieces());
    publish(hub, AsrModelVersion(AsrModelVersion::v3).repo(), tone::repositoryFiles(spec));
    TempDir staging;
    tone::writeEouRepository(staging.path() / "eou", tone::eouSpec(320));
    publish(hub, Repo::parakeetEou320, tone::folderFiles(staging.path() / "eou"));

    SlidingWindowAsrSession session;
    EXPECT_TRUE(env.logged("Created new SlidingWindowAsrSession"));
    EXPECT_FALSE(session.loadedModels());

    // Two overlapping creations for one source give one stream.
    std::shared_ptr<SlidingWindowAsrManager> a, b;
    std::thread first([&] { a = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig()); });
    std::thread second([&] { b = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig()); });
    first.join();
    second.join();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::streaming());
    EXPECT_NE(system, a);
    EXPECT_EQ(system->config(), SlidingWindowAsrConfig::streaming());
    EXPECT_EQ(session.activeStreams().size(), 2u);
    EXPECT_EQ(fetches(hub, "Encoder.mlmodelc/coremldata.bin"), 1u);
    EXPECT_EQ(env.log().matching("Loading ASR models for session...").size(), 1u);
    session.loadModels();
    EXPECT_TRUE(env.logged("Models already loaded, skipping initialization"));

    // An existing stream is returned as it is.
    EXPECT_EQ(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming()), a);
    EXPECT_TRUE(env.logged("Stream already exists for source: microphone. Returning existing stream."));

    // An engine beside the stream, loading its own models.
    auto engine = session.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::microphone);
    ASSERT_TRUE(engine);
    EXPECT_TRUE(env.logged("Creating " + StreamingModelVariant(StreamingModelVariant::parakeetEou320ms).displayName() +
                           " engine for source: microphone"));
    EXPECT_EQ(session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::microphone), engine);
    EXPECT_EQ(session.getStream(AudioSource::microphone), a);
    EXPECT_EQ(session.getEngine(AudioSource::microphone), engine);
    EXPECT_FALSE(session.getEngine(AudioSource::system));

    // Both streams transcribe their own audio.
    const ToneScript script = wordsScript(5);
    for (const auto& buffer : monoBuffers(script.samples())) {
        a->streamAudio(buffer);
        system->streamAudio(buffer);
    }
    EXPECT_EQ(a->finish(), script.text);
    EXPECT_EQ(system->finish(), script.text);

    session.removeStream(AudioSource::system);
    session.removeStream(AudioSource::system);
    session.removeEngine(AudioSource::system);
    EXPECT_EQ(env.log().matching("Removed stream for source: system").size(), 1u);
    EXPECT_FALSE(env.logged("Removed engine"));

    session.cleanup();
    EXPECT_TRUE(env.logged("Cancelled stream for source: microphone"));
    EXPECT_TRUE(env.logged("Reset engine for source: microphone"));
    EXPECT_TRUE(env.logged("SlidingWindowAsrSession cleanup complete"));
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_FALSE(session.getEngine(AudioSource::microphone));
    EXPECT_FALSE(session.loadedModels());

    // After cleanup the next stream loads the models again.
    auto again = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    EXPECT_NE(again, a);
    EXPECT_EQ(env.log().matching("Loading ASR models for session...").size(), 2u);
    for (const auto& buffer : monoBuffers(script.samples())) again->streamAudio(buffer);
    EXPECT_EQ(again->finish(), script.text);
}

TEST(SlidingWindowSession, AFailedLoadStoresNothing) {
    zov::test::TestHub hub;  // publishes nothing
    zov::test::HubEnvironment env(hub);
    ScopedHome home(env.root() / "home");
    SlidingWindowAsrSession session;
    EXPECT_ANY_THROW(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig()));
    EXPECT_FALSE(session.loadedModels());
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_ANY_THROW(session.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::system));
    EXPECT_FALSE(session.getEngine(AudioSource::system));
    session.cleanup();
    EXPECT_TRUE(env.logged("Cleaning up SlidingWindowAsrSession..."));
}

}  // namespace
}  // namespace zov::speech
