// The streaming Sortformer diarizer end to end on the stand-in model served
// by the loopback hub: whole files, streaming in pieces, progress, enrolment,
// and the refusals.
#include <gtest/gtest.h>

#include <atomic>

#include "speech/audio/audio_converter.hpp"
#include "speech/diarization/sortformer/diarizer.hpp"
#include "tests/plugins/sortformer_voice_models.hpp"
#include "tests/speech/diarization/chunked/chunked_fixtures.hpp"
#include "tests/speech/diarization/e2e_fixtures.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace voices = zov::test::voices;
namespace standin = zov::test::sortformer_voices;
using namespace platform::coreml;
using test::LogCapture;

const std::vector<voices::Turn> kTurns{{0, 0.5, 5.5}, {1, 6, 11},     {2, 11.5, 16},
                                       {0, 16.5, 20}, {1, 20.5, 25}, {2, 25.5, 29}};
constexpr double kSeconds = 30;

class SortformerStreaming : public ::testing::Test {
protected:
    static constexpr const char* kRepo = "PexlaInference/diar-streaming-sortformer-coreml";

    static void SetUpTestSuite() {
        standin::registerExecutors();
        hub_ = new zov::test::TestHub;
        hub_->addBundle(kRepo, "v3/fp16/Sortformer_v2.1.mlmodelc", standin::streamingMetadata());
        env_ = new zov::test::HubEnvironment(*hub_);
        loaded_ = new SortformerModels(SortformerModels::loadFromHuggingFace(SortformerConfig::defaultPreset(),
                                                                             env_->root(), MLComputeUnits::cpuOnly));
        file_ = new fs::path(test::encodedRecording(kTurns, kSeconds, env_->root()));
        samples_ = new std::vector<float>(AudioConverter().resampleAudioFile(*file_));
    }
    static void TearDownTestSuite() {
        delete samples_;
        delete file_;
        delete loaded_;
        delete env_;
        delete hub_;
        standin::unregisterExecutors();
    }

    // A diarizer with its own input buffers over the shared model.
    static std::unique_ptr<SortformerDiarizer> diarizer() {
        auto d = std::make_unique<SortformerDiarizer>();
        d->initialize(SortformerModels(d->config(), loaded_->mainModel, loaded_->compilationDuration));
        return d;
    }

    static DERResult errorRate(const DiarizerTimeline& timeline) {
        return DiarizationDER::compute(test::referenceOf(kTurns), test::hypothesisOf(timeline), 0.01, 0.25);
    }

    static inline zov::test::TestHub* hub_ = nullptr;
    static inline zov::test::HubEnvironment* env_ = nullptr;
    static inline SortformerModels* loaded_ = nullptr;
    static inline fs::path* file_ = nullptr;
    static inline std::vector<float>* samples_ = nullptr;
};

TEST_F(SortformerStreaming, WholeFileWithProgressAndTheSameInPieces) {
    auto d = diarizer();
    std::vector<std::array<std::int64_t, 3>> progress;
    auto& timeline = d->processComplete(file_->string(), std::nullopt, true, [&](auto done, auto total, auto chunks) {
        progress.push_back({done, total, chunks});
    });
    const auto der = errorRate(timeline);
    EXPECT_LT(der.der, 0.10) << "miss " << der.miss << " fa " << der.falseAlarm << " confusion " << der.confusion;
    EXPECT_EQ(der.mapping.size(), 3u);

    const auto total = static_cast<std::int64_t>(samples_->size());
    ASSERT_EQ(progress.size(), static_cast<std::size_t>((total / 160 + 1 + 47) / 48));
    for (std::size_t i = 0; i < progress.size(); ++i) {
        const auto n = static_cast<std::int64_t>(i + 1);
        EXPECT_EQ(progress[i], (std::array<std::int64_t, 3>{std::min(total, n * 7680), total, n})) << i;
    }
    EXPECT_EQ(d->numFramesProcessed(), timeline.numFinalizedFrames());
    const auto whole = test::framesOf(timeline);

    // The same audio in 0.3 s pieces: the same segments up to the last frame.
    auto s = diarizer();
    std::size_t updates = 0;
    for (std::size_t at = 0; at < samples_->size(); at += 4800) {
        const std::span<const float> piece(samples_->data() + at, std::min<std::size_t>(4800, samples_->size() - at));
        s->addAudio(piece, 16000.0);
        if (s->process()) ++updates;
    }
    s->finalizeSession();
    EXPECT_GT(updates, 10u);
    const std::int64_t last = s->timeline().numFinalizedFrames() - 1;
    EXPECT_EQ(last, timeline.numFinalizedFrames() - 1);
    auto clipped = [&](auto segments) {
        for (auto& [slot, start, end] : segments) end = std::min(end, last);
        return segments;
    };
    EXPECT_EQ(clipped(test::framesOf(s->timeline())), clipped(whole));
    EXPECT_EQ(s->numFramesProcessed(), s->timeline().numFinalizedFrames());
}

// The rows and predictions a stream carries are what the model saw: a
// speaker-cache row dropped or doubled, or FIFO predictions left as they were
// when first seen (so the silence profile is never learned and the compressed
// cache holds an empty one), leave the stand-in unsure of every later frame.
TEST_F(SortformerStreaming, CarriesEveryCacheRowAndTheRefreshedFifoPredictions) {
    auto d = diarizer();
    const auto& timeline = d->processComplete(*samples_, 16000.0, std::nullopt, true, nullptr);
    // Long enough for the cache to fill and be compressed, so both are read.
    EXPECT_EQ(d->state().spkcacheLength, d->config().spkcacheLen);
    const auto preds = timeline.finalizedPredictions();
    ASSERT_EQ(preds.size(), static_cast<std::size_t>(timeline.numFinalizedFrames() * 4));
    std::int64_t firstUnsure = -1;
    for (std::size_t i = 0; i < preds.size() && firstUnsure < 0; ++i)
        if (std::abs(preds[i] - standin::kUnsure) < 1e-3f) firstUnsure = static_cast<std::int64_t>(i / 4);
    EXPECT_EQ(firstUnsure, -1) << "of " << timeline.numFinalizedFrames() << " frames";
}

// Voice masks of state rows (512 values each), as the stand-in reads them.
std::vector<int> rowVoices(const std::vector<float>& rows, std::int64_t count) {
    std::vector<int> out;
    for (std::int64_t r = 0; r < count; ++r) {
        int mask = 0;
        for (std::size_t v = 0; v < voices::all().size(); ++v) {
            double sum = 0;
            for (int j = 0; j < standin::kSignatureDims; ++j)
                sum += rows[static_cast<std::size_t>(r * standin::kDims) + v * standin::kSignatureDims +
                            static_cast<std::size_t>(j)];
            if (sum / standin::kSignatureDims > 0.5) mask |= 1 << v;
        }
        out.push_back(mask);
    }
    return out;
}

// Over a stream long enough for several speaker-cache compressions, step by
// step: the FIFO's predictions are the model's latest for its rows (those
// carried predicted again, the chunk's new ones as first seen), the cache's
// predictions keep one row per cache row, and a voice first heard after the
// cache filled reaches it through the spills after the first compression.
TEST_F(SortformerStreaming, CachePredictionsGrowWithSpillsAndFifoPredictionsAreTheLatest) {
    std::vector<voices::Turn> turns = kTurns;
    for (const voices::Turn& t : std::vector<voices::Turn>{{3, 30.5, 36}, {0, 36.5, 41}, {3, 41.5, 47}, {1, 47.5, 52},
                                                          {3, 52.5, 58}, {2, 58.5, 63}, {3, 63.5, 70}})
        turns.push_back(t);
    const auto samples = voices::render(turns, 70);
    auto d = diarizer();
    const std::int64_t n = standin::kSlots, K = d->config().spkcacheLen;
    int compressions = 0, steps = 0;
    for (std::size_t at = 0; at < samples.size(); at += 4800) {
        const auto before = d->state();
        d->addAudio(std::span<const float>(samples.data() + at, std::min<std::size_t>(4800, samples.size() - at)),
                    16000.0);
        if (!d->process()) continue;
        const auto after = d->state();
        ++steps;
        if (before.spkcacheLength == K && after.spkcache != before.spkcache) ++compressions;
        if (after.spkcachePreds) {
            ASSERT_EQ(std::int64_t(after.spkcachePreds->size()), after.spkcacheLength * n) << steps;
        }
        ASSERT_TRUE(after.fifoPreds);
        // The rows that left the FIFO: after them, the rows before carry on.
        const std::int64_t d512 = standin::kDims, Fb = before.fifoLength;
        std::int64_t popped = 0;
        while (popped <= Fb && !std::equal(before.fifo.begin() + popped * d512, before.fifo.begin() + Fb * d512,
                                           after.fifo.begin()))
            ++popped;
        ASSERT_LE(popped, Fb) << steps;
        auto rows = rowVoices(before.spkcache, before.spkcacheLength);
        for (int v : rowVoices(before.fifo, Fb)) rows.push_back(v);
        const std::vector<float> added(after.fifo.begin() + (Fb - popped) * d512,
                                       after.fifo.begin() + after.fifoLength * d512);
        for (int v : rowVoices(added, after.fifoLength - (Fb - popped))) rows.push_back(v);
        const auto seen = standin::slotPredictions(rows, static_cast<std::size_t>(before.spkcacheLength + Fb));
        const std::vector<float> expected(seen.begin() + (before.spkcacheLength + popped) * n, seen.end());
        ASSERT_EQ(*after.fifoPreds, expected) << "step " << steps << ", " << popped << " rows popped";
    }
    EXPECT_GE(compressions, 4);
    const auto cached = rowVoices(d->state().spkcache, d->state().spkcacheLength);
    for (int v = 0; v < 4; ++v)
        EXPECT_TRUE(std::any_of(cached.begin(), cached.end(), [&](int m) { return (m >> v) & 1; })) << "voice " << v;
}

TEST_F(SortformerStreaming, FramesAndChunksBecomeReadyAsAudioArrives) {
    auto d = diarizer();
    const auto voice = voices::render({{1, 0, 2}}, 2);
    // The first chunk needs 48 core and 56 right-context mel frames: 16680 samples.
    d->addAudio(std::span<const float>(voice.data(), 16679));
    EXPECT_FALSE(d->process());
    const auto update = d->process(std::span<const float>(voice.data() + 16679, 1), std::nullopt);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->chunkResult.startFrame, 0);
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 6);
    EXPECT_EQ(update->chunkResult.tentativeFrameCount, 7);
    EXPECT_EQ(d->numFramesProcessed(), 6);
    EXPECT_EQ(d->state().fifoLength, 6);

    // Finalising processes the tail; a second call does nothing; later audio warns once.
    LogCapture log;
    const auto final = d->finalizeSession();
    ASSERT_TRUE(final);
    EXPECT_EQ(d->numFramesProcessed(), (16680 + 112) / 160 / 8 + 1);
    EXPECT_FALSE(d->finalizeSession());
    d->addAudio(voice);
    EXPECT_FALSE(d->process(voice, std::nullopt));
    int warnings = 0;
    for (const auto& e : log.entries())
        warnings += e.message == "Audio added after finalizeSession is ignored; call reset() to start a new session";
    EXPECT_EQ(warnings, 1);
    d->reset();
    d->addAudio(voice);
    EXPECT_TRUE(d->process());

    // A stream without audio finalises to nothing.
    auto empty = diarizer();
    EXPECT_FALSE(empty->finalizeSession());
    EXPECT_FALSE(empty->finalizeSession());
}

TEST_F(SortformerStreaming, EnrolledVoiceKeepsItsName) {
    LogCapture log;
    auto d = diarizer();
    const auto cleo = voices::render({{2, 0, 2}}, 2);
    // 1.0 s is less than one chunk (1.04 s): nobody is named.
    EXPECT_FALSE(d->enrollSpeaker(std::span<const float>(cleo.data(), 16000), std::nullopt, "Cleo", false));
    EXPECT_TRUE(log.has("Failed to enroll speaker named 'Cleo': not enough audio was provided. Please provide at "
                        "least 1.04 seconds of speech."));
    EXPECT_TRUE(d->timeline().speakers().empty());

    const auto speaker = d->enrollSpeaker(cleo, 16000.0, "Cleo", false);
    ASSERT_TRUE(speaker);
    EXPECT_EQ(speaker->name(), "Cleo");
    EXPECT_EQ(speaker->index(), 0);
    EXPECT_EQ(d->numFramesProcessed(), 0);
    EXPECT_GT(d->state().spkcacheLength + d->state().fifoLength, 0);
    EXPECT_FALSE(d->timeline().hasSegments());

    // The same voice again under another name: refused unless overwriting.
    EXPECT_FALSE(d->enrollSpeaker(cleo, std::nullopt, "Dana", false));
    EXPECT_EQ(d->timeline().speakers().at(0)->name(), "Cleo");
    EXPECT_TRUE(log.has("diarizer matched existing speaker 'Cleo' at index 0 and overwritingAssignedSpeakerName=false"));

    // The recording opens with voice 0, yet voice 2 stays the enrolled slot.
    auto& timeline = d->processComplete(*samples_, 16000.0, std::nullopt, true, {});
    const auto der = errorRate(timeline);
    EXPECT_LT(der.der, 0.10);
    EXPECT_EQ(der.mapping.at("Cleo"), "voice2");
    EXPECT_EQ(timeline.speakers().at(0)->name(), "Cleo");

    // After streaming, a whole recording starts afresh and drops the speakers.
    d->addAudio(cleo);
    d->processComplete(*samples_, std::nullopt, std::nullopt, true, {});
    EXPECT_EQ(errorRate(d->timeline()).mapping.count("Cleo"), 0u);
}

TEST_F(SortformerStreaming, DebugSummaryGoesToStandardError) {
    SortformerConfig config = SortformerConfig::defaultPreset();
    config.debugMode = true;
    SortformerDiarizer d(config);
    d.initialize(SortformerModels(config, loaded_->mainModel, 0));
    const auto clip = voices::render({{0, 0, 1.5}}, 1.5);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    d.processComplete(clip, std::nullopt, std::nullopt, true, {});
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("[DEBUG] Phase 2 complete: diarizerChunks=4, totalProbs=76, totalFrames=19\n"), std::string::npos)
        << err;
}

TEST_F(SortformerStreaming, RefusalsAndCancellation) {
    SortformerDiarizer bare;
    const std::vector<float> clip(20000, 0.1f);
    bare.addAudio(clip);
    auto expectNotInitialized = [](auto&& call) {
        try {
            call();
            ADD_FAILURE();
        } catch (const SortformerError& e) {
            EXPECT_EQ(e.kind(), SortformerError::Kind::notInitialized);
            EXPECT_STREQ(e.what(), "Sortformer diarizer not initialized. Call initialize() first.");
        }
    };
    expectNotInitialized([&] { bare.process(); });
    expectNotInitialized([&] { bare.finalizeSession(); });
    expectNotInitialized([&] { bare.processComplete(clip, std::nullopt, std::nullopt, true, {}); });
    expectNotInitialized([&] { bare.enrollSpeaker(clip, std::nullopt, "A", false); });
    EXPECT_FALSE(bare.enrollSpeaker({}, std::nullopt, "A", false));

    // Cancelled during the third chunk's progress: no fourth model call.
    auto d = diarizer();
    CancellationToken token;
    d->setCancellationToken(token);
    const long before = standin::streamingCalls();
    EXPECT_THROW(d->processComplete(*samples_, std::nullopt, std::nullopt, true,
                                    [&](auto, auto, auto chunks) {
                                        if (chunks == 3) token.cancel();
                                    }),
                 zov::Cancelled);
    EXPECT_EQ(standin::streamingCalls() - before, 3);

    d->cleanup();
    EXPECT_FALSE(d->isAvailable());
    expectNotInitialized([&] { d->process(); });
}

TEST_F(SortformerStreaming, LocalPackageGeometryAndComputeUnits) {
    LogCapture log;
    // A package declaring another FIFO: one error line, and it runs.
    const fs::path package = env_->root() / "Sortformer_v2.1.mlpackage";
    fs::create_directories(package);
    standin::StreamingGeometry other;
    other.fifoLen = 188;
    std::ofstream(package / "metadata.json") << standin::streamingMetadata(other);
    SortformerDiarizer d(SortformerConfig::balancedV2_1());
    d.initialize(package, MLComputeUnits::cpuOnly);
    EXPECT_TRUE(d.isAvailable());
    EXPECT_FALSE(log.has("Sortformer config mismatch"));
    SortformerDiarizer mismatched;  // FIFO 40 against the package's 188
    mismatched.initialize(package, MLComputeUnits::cpuOnly);
    EXPECT_TRUE(log.has("diarizer(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=40, spkcacheLen=188) vs "
                        "model(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=188, spkcacheLen=188). Construct "
                        "SortformerDiarizer with the SortformerConfig matching the model variant."));
    EXPECT_TRUE(mismatched.isAvailable());
    d.addAudio(*samples_);
    d.finalizeSession();
    EXPECT_LT(errorRate(d.timeline()).der, 0.10);

    // The large fp16 high-context model on 7.5 GiB loads for the CPU alone.
    hub_->addBundle(kRepo, "v3/fp16/SortformerNvidiaHigh_v2.1.mlmodelc",
                    R"({"executor": "Sortformer_v2.1", )" +
                        standin::streamingMetadata({340, 1, 40, 40, 188}).substr(1));
    SortformerModels::setPhysicalMemoryOverride(std::uint64_t{15} << 29);
    const auto high = SortformerModels::loadFromHuggingFace(SortformerConfig::highContextV2_1(), env_->root());
    EXPECT_EQ(high.mainModel.configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_TRUE(log.has("Loading large fp16 SortformerNvidiaHigh_v2.1 head on a 7.5GB device with .cpuOnly"));
    SortformerModels::setPhysicalMemoryOverride(std::nullopt);
}

}  // namespace
}  // namespace zov::speech
