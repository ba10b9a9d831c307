// Every recogniser family end to end: bundles published on the loopback test
// hub, fetched and loaded by loadModels() into a temporary home, fed a
// tone-coded recording converted by ffmpeg to 44.1 kHz stereo in 10 ms buffers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "speech/asr/streaming/nemotron/streaming_manager.hpp"
#include "speech/asr/streaming/streaming_model_variant.hpp"
#include "speech/asr/streaming/unified/offline_manager.hpp"
#include "speech/asr/streaming/unified/streaming_manager.hpp"
#include "tests/speech/asr/streaming/fixtures.hpp"
#include "tests/speech/audio/fixtures.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::speech {
namespace {

using namespace testing;
using zov::test::ScopedHome;
using std::nullopt;

// Publishes a folder's files under the repository's hub path (and sub-path).
void publish(zov::test::TestHub& hub, Repo repo, const fs::path& folder) {
    const std::string prefix = repo.subPath() ? *repo.subPath() + "/" : "";
    for (const auto& [path, content] : tone::folderFiles(folder))
        hub.addFile(repo.remotePath(), prefix + path, content, path.ends_with(".bin"));
}

// The recording: tokens with pauses, as 44.1 kHz stereo float buffers of 10 ms.
struct Recording {
    std::vector<int> ids;
    std::vector<int> frames;  // the 80 ms frame of each token
    std::vector<platform::media::PCMBuffer> buffers;     // 44.1 kHz stereo, 10 ms each
    std::vector<platform::media::PCMBuffer> buffers16k;  // the 16 kHz source, 10 ms each
    platform::media::PCMBuffer whole = pcm(std::vector<float>(1));
};

Recording record(const fs::path& dir, int seconds) {
    Recording r;
    std::vector<std::optional<int>> frames(static_cast<size_t>(seconds * 1000 / 80));
    int next = 1;
    for (size_t i = 3; i + 8 < frames.size(); i += (i % 3 == 0 ? 5 : 3)) {
        frames[i] = next;
        r.ids.push_back(next);
        r.frames.push_back(static_cast<int>(i));
        next = next % 29 + 1;
    }
    const auto samples = script(frames);
    for (size_t at = 0; at < samples.size(); at += 160)
        r.buffers16k.push_back(pcm(std::span<const float>(samples.data() + at, std::min<size_t>(160, samples.size() - at))));
    auto converted = recordingAt44kStereo(dir, samples);
    r.buffers = std::move(converted.buffers);
    r.whole = std::move(converted.whole);
    return r;
}

// The 560 ms set as the hub holds it: with the fused model (which the
// recogniser then decodes with) and the preprocessor.
tone::NemotronSpec hubNemotronSpec() {
    auto spec = tone::nemotronSpec(560);
    spec.fused = true;
    spec.preprocessor = true;
    return spec;
}

struct Family {
    std::string name;
    std::function<void(zov::test::TestHub&, const fs::path& staging)> publish;
    std::function<std::unique_ptr<StreamingAsrManager>()> make;
    int seconds;
    // The Unified stand-in reads tones from per-band normalised mel, which the
    // clicks of converting 10 ms buffers one by one blur; it gets the 44.1 kHz
    // recording as one buffer and the 10 ms buffers at 16 kHz.
    bool resampledTenMs = true;
};

std::vector<Family> families() {
    return {
        {"end of utterance 320 ms",
         [](zov::test::TestHub& hub, const fs::path& staging) {
             tone::writeEouRepository(staging, tone::eouSpec(320));
             publish(hub, Repo::parakeetEou320, staging);
         },
         [] { return StreamingModelVariant(StreamingModelVariant::parakeetEou320ms).createManager(); }, 6},
        {"Nemotron 560 ms",
         [](zov::test::TestHub& hub, const fs::path& staging) {
             tone::writeNemotronRepository(staging, hubNemotronSpec());
             publish(hub, Repo::nemotronStreaming560, staging);
         },
         [] { return StreamingModelVariant(StreamingModelVariant::nemotron560ms).createManager(); }, 6},
        {"Unified 2080 ms",
         [](zov::test::TestHub& hub, const fs::path& staging) {
             tone::writeUnifiedRepository(staging, tone::UnifiedSpec{});
             publish(hub, Repo::parakeetUnified, staging);
         },
         [] { return StreamingModelVariant(StreamingModelVariant::parakeetUnified2080ms).createManager(); }, 12,
         false},
        {"Unified offline",
         [](zov::test::TestHub& hub, const fs::path& staging) {
             tone::writeUnifiedRepository(staging, tone::UnifiedSpec{});
             publish(hub, Repo::parakeetUnified, staging);
         },
         [] { return StreamingModelVariant(StreamingModelVariant::parakeetUnifiedOffline15s).createManager(); }, 20,
         false},
    };
}

TEST(StreamingHub, EachFamilyLoadsThroughTheHubAndTranscribesTheRecording) {
    for (const auto& family : families()) {
        SCOPED_TRACE(family.name);
        zov::test::TestHub hub;
        zov::test::HubEnvironment env(hub);
        ScopedHome home(env.root() / "home");
        TempDir staging;
        family.publish(hub, staging.path() / "repo");
        const Recording recording = record(staging.path(), family.seconds);
        const std::string expected = words(recording.ids);

        auto manager = family.make();
        manager->loadModels();
        std::vector<std::string> partials;
        manager->setPartialTranscriptCallback([&](const std::string& t) { partials.push_back(t); });
        for (const auto& b : family.resampledTenMs ? recording.buffers : recording.buffers16k) {
            manager->appendAudio(b);
            manager->processBufferedAudio();
        }
        EXPECT_EQ(manager->finish(), expected);
        ASSERT_FALSE(partials.empty());
        EXPECT_EQ(partials.back(), expected);
        // Each partial is the whole text so far.
        for (const auto& p : partials) EXPECT_EQ(expected.rfind(p, 0), 0u) << p;

        // Token times within a frame of the tones, where the family reports them.
        std::vector<double> starts;
        if (auto* n = dynamic_cast<StreamingNemotronAsrManager*>(manager.get())) {
            manager->reset();
            manager->appendAudio(recording.whole);
            for (const auto& t : n->finishWithTokenTimings().second) starts.push_back(t.startTime);
        } else if (auto* u = dynamic_cast<StreamingUnifiedAsrManager*>(manager.get())) {
            manager->reset();
            manager->appendAudio(recording.whole);
            EXPECT_EQ(manager->finish(), expected);
            for (const auto& t : u->consumeTokenTimings()) starts.push_back(t.startTime);
        } else if (auto* e = dynamic_cast<StreamingEouAsrManager*>(manager.get())) {
            manager->reset();
            manager->appendAudio(recording.whole);
            manager->processBufferedAudio();
            for (auto ms : e->getTokenTimestampsMs()) starts.push_back(static_cast<double>(ms) / 1000.0);
            EXPECT_EQ(manager->finish(), expected);
        } else {
            manager->reset();
            manager->appendAudio(recording.whole);
            EXPECT_EQ(manager->finish(), expected);
        }
        if (!starts.empty()) {
            ASSERT_LE(starts.size(), recording.frames.size());
            for (size_t i = 0; i < starts.size(); ++i)
                EXPECT_NEAR(starts[i], recording.frames[i] * 0.08, 0.081) << "token " << i;
        }
        manager->cleanup();
    }
}

TEST(StreamingHub, ANemotronRecogniserShowsTheBuiltInNameUntilLoaded) {
    zov::test::TestHub hub;
    zov::test::HubEnvironment env(hub);
    ScopedHome home(env.root() / "home");
    TempDir staging;
    tone::writeNemotronRepository(staging.path(), hubNemotronSpec());
    publish(hub, Repo::nemotronStreaming560, staging.path());
    StreamingNemotronAsrManager m(nullopt, NemotronChunkSize::ms560);
    EXPECT_EQ(m.displayName(), "Nemotron 0.6B (2240ms)");
    m.loadModels();
    EXPECT_EQ(m.displayName(), "Nemotron 0.6B (560ms)");
    EXPECT_TRUE(fs::exists(env.root() / "home" / "Library" / "Application Support" / "PexlaAudio" / "Models" /
                           "nemotron-streaming" / "560ms" / "metadata.json"));
}

TEST(StreamingHub, ACorruptBundleIsFetchedAgain) {
    zov::test::TestHub hub;
    zov::test::HubEnvironment env(hub);
    ScopedHome home(env.root() / "home");
    TempDir staging;
    tone::writeEouRepository(staging.path(), tone::eouSpec(160));
    publish(hub, Repo::parakeetEou160, staging.path());
    StreamingEouAsrManager first(platform::coreml::MLModelConfiguration{}, StreamingChunkSize::ms160);
    first.loadModels(env.root() / "models", nullopt, {});
    const fs::path bundle = env.root() / "models" / "parakeet-eou-streaming" / "160ms" / "decoder.mlmodelc";
    ASSERT_TRUE(fs::exists(bundle / "metadata.json"));
    std::ofstream(bundle / "metadata.json") << "{ not json";
    StreamingEouAsrManager second(platform::coreml::MLModelConfiguration{}, StreamingChunkSize::ms160);
    second.loadModels(env.root() / "models", nullopt, {});
    second.appendAudio(pcm(script({5, 6})));
    EXPECT_EQ(second.finish(), "w5 w6");
}

}  // namespace
}  // namespace zov::speech
