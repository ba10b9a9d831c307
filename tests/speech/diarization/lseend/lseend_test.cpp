// LS-EEND: metadata and loading through the loopback hub, the feature
// provider's queues, mask, normalisation and snapshots, and the diarizer end
// to end on the stand-in model (streaming against whole recordings, warm-up,
// enrolment with exact rollback, refusals).
#include <gtest/gtest.h>

#include <bit>
#include <fstream>

#include "speech/diarization/lseend/diarizer.hpp"
#include "platform/base/outside_input.hpp"
#include "tests/peak_memory.hpp"
#include "tests/plugins/lseend_voice_models.hpp"
#include "tests/speech/diarization/e2e_fixtures.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
namespace voices = zov::test::voices;
namespace standin = zov::test::lseend_voices;
using namespace platform::coreml;

const std::vector<voices::Turn> kTurns{{0, 0.5, 5}, {1, 6, 10}, {2, 11, 15}, {0, 16, 19}, {1, 20, 24}};
constexpr double kSeconds = 25;

class LSEEND : public ::testing::Test {
protected:
    static constexpr const char* kRepo = "PexlaInference/ls-eend-coreml";
    static constexpr const char* kBundle = "optimized/dih3/100ms/ls_eend_dih3_100ms.mlmodelc";

    static void SetUpTestSuite() {
        standin::registerExecutors();
        hub_ = new zov::test::TestHub;
        hub_->addBundle(kRepo, kBundle, standin::metadataJson({}, standin::Geometry{}.configJson(true)));
        env_ = new zov::test::HubEnvironment(*hub_);
        model_ = new std::shared_ptr<LSEENDModel>(LSEENDModel::loadFromHuggingFace(
            ModelNames::LSEEND::Variant::dihard3, ModelNames::LSEEND::StepSize::step100ms, env_->root()));
        samples_ = new std::vector<float>(voices::render(kTurns, kSeconds));
    }
    static void TearDownTestSuite() {
        delete samples_;
        delete model_;
        delete env_;
        delete hub_;
        standin::unregisterExecutors();
    }

    // A local bundle of the stand-in with another geometry or description.
    static std::shared_ptr<LSEENDModel> localModel(const std::string& metadata) {
        const fs::path bundle = env_->root() / ("local-" + uuidString()) / "ls_eend_dih3_100ms.mlmodelc";
        fs::create_directories(bundle);
        std::ofstream(bundle / "coremldata.bin") << "x";
        std::ofstream(bundle / "metadata.json") << metadata;
        return std::make_shared<LSEENDModel>(bundle, MLComputeUnits::cpuOnly);
    }
    static std::shared_ptr<LSEENDModel> localModel(const standin::Geometry& g) {
        return localModel(standin::metadataJson(g, g.configJson(false)));
    }

    static inline zov::test::TestHub* hub_ = nullptr;
    static inline zov::test::HubEnvironment* env_ = nullptr;
    static inline std::shared_ptr<LSEENDModel>* model_ = nullptr;
    static inline std::vector<float>* samples_ = nullptr;
};

template <class F>
std::string lseendError(F&& f, LSEENDError::Kind kind) {
    try {
        f();
    } catch (const LSEENDError& e) {
        EXPECT_EQ(e.kind(), kind);
        return e.what();
    }
    return "no error";
}

TEST_F(LSEEND, MetadataDecodesEitherKeyStyleAndIsChecked) {
    const standin::Geometry g;
    const auto snake = LSEENDMetadata::decode(g.configJson(true));
    EXPECT_EQ(snake, LSEENDMetadata::decode(g.configJson(false)));
    EXPECT_EQ(snake, (*model_)->metadata());
    EXPECT_EQ(LSEENDMetadata::decode(snake.encode()), snake);
    EXPECT_EQ(snake.melFrames(), 3 * 10 + 15);
    EXPECT_EQ(snake.headDim(), 4);
    for (const auto& [win, nfft] : std::vector<std::pair<int, int>>{{400, 512}, {512, 512}, {513, 1024}, {1, 1}, {0, 0}}) {
        LSEENDMetadata m = snake;
        m.winLength = win;
        EXPECT_EQ(m.nFFT(), nfft) << win;
    }
    LSEENDMetadata one = snake;
    one.chunkSize = 1;
    EXPECT_EQ(one.melFrames(), 15);

    // Both key styles load; a missing "config", a missing key, a bad size refuse.
    EXPECT_EQ(localModel(g)->metadata(), snake);
    EXPECT_EQ(lseendError([&] { localModel(standin::metadataJson(g, std::nullopt)); },
                          LSEENDError::Kind::initializationFailed),
              "No `config` found in model metadata");
    std::string lacking = g.configJson(true);
    lacking.replace(lacking.find("\"conv_delay\""), 12, "\"conv_delayX\"");
    EXPECT_THROW(localModel(standin::metadataJson(g, lacking)), LSEENDMetadataDecodingError);
    // Sizes whose sums or products would wrap, and states that together ask
    // for more than one model may hold (16 x 4096 x 4096 floats is 1 GiB).
    for (auto bad : {std::pair<std::string, std::string>{"\"n_heads\": 2", "\"n_heads\": 0"},
                     {"\"chunk_size\": 4", "\"chunk_size\": -4"},
                     {"\"n_units\": 8", "\"n_units\": 4611686018427387904"},
                     {"\"context_size\": 7", "\"context_size\": 9223372036854775807"},
                     {"\"subsampling\": 10", "\"subsampling\": 4611686018427387904"},
                     {"\"conv_delay\": 2", "\"conv_delay\": 9223372036854775807"},
                     {"\"n_units\": 8, \"n_heads\": 2, \"enc_n_layers\": 1",
                      "\"n_units\": 4096, \"n_heads\": 1, \"enc_n_layers\": 16"}}) {
        std::string text = g.configJson(true);
        ASSERT_NE(text.find(bad.first), std::string::npos) << bad.first;
        text.replace(text.find(bad.first), bad.first.size(), bad.second);
        EXPECT_THROW(LSEENDMetadata::decode(text).validate(), LSEENDError) << bad.second;
        // Loading names the description.
        const std::string message = lseendError([&] { localModel(standin::metadataJson(g, text)); },
                                                LSEENDError::Kind::initializationFailed);
        EXPECT_NE(message.find("ls_eend_dih3_100ms.mlmodelc/metadata.json: "), std::string::npos) << message;
        EXPECT_NE(message.find("LS-EEND metadata"), std::string::npos) << message;
    }
    const std::string deep = "{\"chunk_size\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    try {
        localModel(standin::metadataJson(g, deep));
        ADD_FAILURE() << "deep config loaded";
    } catch (const LSEENDMetadataDecodingError& e) {
        EXPECT_NE(std::string(e.what()).find("metadata.json: LS-EEND metadata nests deeper than 64 levels"),
                  std::string::npos)
            << e.what();
    }

    // Cached: a second load does not ask the hub.
    hub_->clearRequests();
    LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant::dihard3, ModelNames::LSEEND::StepSize::step100ms,
                                     env_->root());
    EXPECT_TRUE(hub_->requests().empty());
}

// Geometries the feature provider cannot serve, and ones whose tables, pads
// and buffers would pass the bound, are refused naming the file before
// anything is allocated; the package's own provider refuses them too rather
// than streaming. Real-sized geometries load and stream.
TEST_F(LSEEND, GeometriesBeyondTheProviderOrTheBoundAreRefused) {
    struct Row {
        const char* what;
        std::function<void(standin::Geometry&)> change;
        const char* refusal;  // empty: accepted
    };
    const auto hopPastTheTransform = [](standin::Geometry& g) {
        g.hopLength = 1000, g.winLength = 400, g.contextSize = 0, g.subsampling = 1, g.convDelay = 0, g.nMels = 4,
        g.chunkSize = 1;
    };
    const std::vector<Row> rows = {
        {"hop past the transform", hopPastTheTransform, "\"hopLength\" (1000) is longer than \"winLength\" (400)"},
        {"hop past the window", [](auto& g) { g.hopLength = 401; }, "\"hopLength\" (401) is longer than \"winLength\" (400)"},
        {"chunk past its context", [](auto& g) { g.contextSize = 0, g.subsampling = 2; },
         "\"subsampling\" (2) is beyond 2 x \"contextSize\" (0) + 1"},
        {"a rate beyond audio", [](auto& g) { g.sampleRate = 4294967296; }, "\"sampleRate\" (4294967296) is beyond"},
        {"filterbank kept twice", [](auto& g) { g.nMels = 2048, g.winLength = 65536; },
         "bytes for the mel filterbank, beyond the 512 MiB"},
        {"filterbank of gigabytes", [](auto& g) { g.nMels = 16384, g.winLength = 1048576; },
         "asks for 68719607808 bytes for the mel filterbank"},
        {"end-of-stream silence", [](auto& g) { g.hopLength = g.winLength = 65536, g.convDelay = 4096, g.subsampling = 1; },
         "bytes for the end-of-stream silence, beyond the 512 MiB"},
        // 480 MB of output beside 3.6 GiB of the timeline's scratch, one per slot.
        {"sixty million speaker slots", [](auto& g) { g.maxSpeakers = 60000000, g.chunkSize = 1; },
         "bytes for the timeline's scratch of each of \"maxSpeakers\" slots, beyond the 512 MiB"},
        {"the stand-in", [](auto&) {}, ""},
        {"hop equal to the window, no context to spare", [](auto& g) { g.hopLength = 400, g.contextSize = 0, g.subsampling = 1; }, ""},
        {"real-sized", [](auto& g) {
             g.sampleRate = 8000, g.hopLength = 80, g.winLength = 200, g.nMels = 23, g.chunkSize = 10, g.nUnits = 256,
             g.nHeads = 4, g.encNLayers = 4, g.decNLayers = 2, g.maxSpeakers = g.maxNspks = 10, g.convKernelSize = 15;
         }, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        standin::Geometry g;
        row.change(g);
        const auto metadata = LSEENDMetadata::decode(g.configJson(true));
        const auto loading = test_support::refusalOf([&] {
            localModel(g);
            LSEENDFeatureProvider p(metadata);
            p.enqueueAudio(std::vector<float>(344, 0.25f), std::nullopt, true);
            p.drainRightContextWithSilence(true);
            while (p.emitNextChunk()) {
            }
        });
        EXPECT_LT(loading.peakGrowth, zov::kMaxDescribedBytes);
        if (!*row.refusal) {
            EXPECT_EQ(loading.message, "no error");
            continue;
        }
        EXPECT_NE(loading.message.find("ls_eend_dih3_100ms.mlmodelc/metadata.json: "), std::string::npos) << loading.message;
        EXPECT_NE(loading.message.find(row.refusal), std::string::npos) << loading.message;
        // The provider alone, as the package's classes can be used, refuses the same.
        const auto streaming = test_support::refusalOf([&] { LSEENDFeatureProvider p(metadata); });
        EXPECT_NE(streaming.message.find(row.refusal), std::string::npos) << streaming.message;
    }
}

TEST_F(LSEEND, ProviderMaskWarmUpNormalisationAndDrain) {
    standin::Geometry g;
    g.chunkSize = 10;
    const auto m = LSEENDMetadata::decode(g.configJson(true));
    LSEENDFeatureProvider p(m);
    EXPECT_EQ(LSEENDFeatureProvider::log10Scale(), std::bit_cast<float>(0x3EDE5BD8u));
    EXPECT_FALSE(p.emitNextChunk());
    EXPECT_EQ(p.decoderMaskEnd(), 0);

    const auto voice = voices::render({{1, 0, 3}}, 3);
    p.enqueueAudio(voice, 16000.0, true);
    EXPECT_EQ(p.cmnCount(), 200);  // 2 audio chunks of 1 s
    LSEENDInput* first = p.emitNextChunk();
    ASSERT_TRUE(first);
    std::vector<float> mask;
    for (std::int64_t i = 0; i < 10; ++i) mask.push_back(static_cast<float>(first->decoderMask()[i]));
    EXPECT_EQ(mask, (std::vector<float>{0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(first->warmupFrames, 2);
    // The first mel frame is normalised to zeros; it is frame 0 of the chunk after the left context zeros.
    for (std::int64_t b = 0; b < 128; ++b)
        EXPECT_EQ(static_cast<float>(first->melFeatures()[std::vector<std::int64_t>{0, 7, b}]), 0.0f);
    LSEENDInput* second = p.emitNextChunk();
    ASSERT_TRUE(second);
    EXPECT_EQ(static_cast<float>(second->decoderMask()[std::int64_t{0}]), 1.0f);
    EXPECT_EQ(second->warmupFrames, 0);

    // A delay beyond the chunk: the first chunk is all warm-up and the zeros continue.
    standin::Geometry late;
    late.chunkSize = 2;
    late.convDelay = 3;
    LSEENDFeatureProvider q(LSEENDMetadata::decode(late.configJson(true)));
    q.enqueueAudio(voice, std::nullopt, false);
    EXPECT_EQ(q.emitNextChunk()->warmupFrames, 2);
    LSEENDInput* next = q.emitNextChunk();
    EXPECT_EQ(next->warmupFrames, 1);
    EXPECT_EQ(static_cast<float>(next->decoderMask()[std::int64_t{0}]), 0.0f);
    EXPECT_EQ(static_cast<float>(next->decoderMask()[std::int64_t{1}]), 1.0f);

    // Draining: flushSampleCount zeros, then the fewest that make the audio
    // beyond the 256 + 96 context samples whole chunks of 16,000. 256 + 1,000
    // + 4,576 leaves 5,480 beyond it, so 10,520 more; 11,520 samples need none.
    EXPECT_EQ(LSEENDFeatureProvider(m).flushSampleCount(), 160 * (7 + 2 * 10) + 256);
    for (const auto& [samples, unread] : std::vector<std::pair<std::size_t, std::int64_t>>{
             {1000, 256 + 1000 + 4576 + 10520}, {11520, 256 + 11520 + 4576}, {0, 256 + 4576 + 11520}}) {
        LSEENDFeatureProvider d(m);
        d.enqueueAudio(std::vector<float>(samples, 0.01f), std::nullopt, false);
        d.drainRightContextWithSilence(false);
        EXPECT_EQ(d.unreadAudioSamples(), unread) << samples;
    }
}

TEST_F(LSEEND, SnapshotRollbackRestoresTheStreamExactly) {
    const auto& m = (*model_)->metadata();
    LSEENDFeatureProvider p(m);
    p.enqueueAudio(std::span<const float>(samples_->data(), 48000), std::nullopt, true);
    while (LSEENDInput* in = p.emitNextChunk()) (*model_)->predict(*in);
    p.enqueueAudio(std::span<const float>(samples_->data() + 48000, 8000), std::nullopt, true);
    auto snapshot = p.takeSnapshot();

    auto nextChunk = [&](LSEENDFeatureProvider& provider) {
        std::vector<float> values;
        LSEENDInput* in = provider.emitNextChunk();
        if (!in) return values;
        for (std::int64_t i = 0; i < in->melFeatures().count(); ++i) values.push_back(static_cast<float>(in->melFeatures()[i]));
        for (std::int64_t i = 0; i < in->decoderMask().count(); ++i) values.push_back(static_cast<float>(in->decoderMask()[i]));
        values.push_back(static_cast<float>(in->warmupFrames));
        for (const auto& b : in->state().bindings())
            for (std::int64_t i = 0; i < b.array->count(); ++i) values.push_back(static_cast<float>((*b.array)[i]));
        return values;
    };
    LSEENDFeatureProvider twin(m, p.takeSnapshot());
    const auto expected = nextChunk(twin);
    ASSERT_FALSE(expected.empty());

    p.enqueueAudio(std::span<const float>(samples_->data() + 56000, 64000), std::nullopt, true);
    while (LSEENDInput* in = p.emitNextChunk()) (*model_)->predict(*in);
    p.rollback(std::move(snapshot), false);
    EXPECT_EQ(nextChunk(p), expected);

    p.reset();
    EXPECT_EQ(p.cmnCount(), 0);
    EXPECT_EQ(p.decoderMaskEnd(), 0);
    EXPECT_EQ(p.unreadAudioSamples(), 256);  // the left-context zeros
}

TEST_F(LSEEND, StreamingRowsEqualTheWholeRecording) {
    LSEENDDiarizer whole(*model_);
    auto& timeline = whole.processComplete(*samples_, 16000.0, std::nullopt, true, {});
    const auto der = DiarizationDER::compute(test::referenceOf(kTurns), test::hypothesisOf(timeline), 0.01, 0.25);
    EXPECT_LT(der.der, 0.10) << "miss " << der.miss << " fa " << der.falseAlarm << " confusion " << der.confusion;
    EXPECT_EQ(der.mapping.size(), 3u);

    LSEENDDiarizer streaming(*model_);
    for (std::size_t at = 0; at < samples_->size(); at += 3000) {
        streaming.addAudio(std::span<const float>(samples_->data() + at, std::min<std::size_t>(3000, samples_->size() - at)),
                           std::nullopt);
        streaming.process();
    }
    streaming.finalizeSession();
    EXPECT_FALSE(streaming.finalizeSession());
    EXPECT_EQ(streaming.timeline().finalizedPredictions(), timeline.finalizedPredictions());
    // convDelay frames of warm-up are dropped: as many rows as frames of audio plus drained silence minus the delay.
    EXPECT_EQ(streaming.numFramesProcessed(), streaming.framesFedToModel() - 2);

    // The file form gives the same.
    const auto file = test::encodedRecording(kTurns, kSeconds, env_->root(), "wav");
    LSEENDDiarizer fromFile(*model_);
    fromFile.processComplete(file.string(), std::nullopt, true, {});
    EXPECT_EQ(fromFile.timeline().finalizedPredictions().size(), timeline.finalizedPredictions().size());
}

TEST_F(LSEEND, WarmUpDropsTheFirstDelayedFrames) {
    standin::Geometry g;
    g.chunkSize = 1;
    g.convDelay = 3;
    LSEENDDiarizer d(localModel(g));
    std::vector<std::size_t> rows;
    const auto voice = voices::render({{0, 0, 2}}, 2);
    for (std::size_t at = 0; at < 16000; at += 1600) {  // 0.1 s = one chunk each
        d.addAudio(std::span<const float>(voice.data() + at, 1600), std::nullopt);
        d.process();
        rows.push_back(d.timeline().finalizedPredictions().size() / 4);
    }
    // Chunks need the context: rows appear once enough audio is there, never for the first three frames.
    EXPECT_EQ(d.framesFedToModel() - 3, static_cast<std::int64_t>(rows.back()));
    EXPECT_GT(rows.back(), 0u);
}

TEST_F(LSEEND, EnrolmentNamesASlotOrChangesNothing) {
    auto model = *model_;
    const auto cleo = voices::render({{2, 0.3, 2.3}}, 2.3);
    const auto head = std::span<const float>(samples_->data(), 64000);
    const auto tail = std::span<const float>(samples_->data() + 64000, 64000);

    // A failed enrolment (silence) leaves the stream exactly as it was.
    LSEENDDiarizer plain(model), tried(model);
    for (auto* d : {&plain, &tried}) {
        d->addAudio(head, std::nullopt);
        d->process();
    }
    EXPECT_FALSE(tried.enrollSpeaker(std::vector<float>(32000, 0.0f), std::nullopt, "Nobody", false));
    EXPECT_EQ(tried.framesFedToModel(), plain.framesFedToModel());
    for (auto* d : {&plain, &tried}) {
        d->addAudio(tail, std::nullopt);
        d->process();
    }
    EXPECT_EQ(tried.timeline().finalizedPredictions(), plain.timeline().finalizedPredictions());
    EXPECT_TRUE(tried.timeline().speakers().size() == plain.timeline().speakers().size());

    // A successful one names the slot the voice took and restarts the warm-up count.
    LSEENDDiarizer d(model);
    const auto speaker = d.enrollSpeaker(cleo, 16000.0, "Cleo", false);
    ASSERT_TRUE(speaker);
    EXPECT_EQ(speaker->name(), "Cleo");
    EXPECT_EQ(d.framesFedToModel(), 0);
    EXPECT_FALSE(d.timeline().hasSegments());
    // The same voice again under a new name: refused, stream unchanged; allowed when overwriting.
    EXPECT_FALSE(d.enrollSpeaker(cleo, std::nullopt, "Dana", false));
    EXPECT_EQ(d.timeline().speakers().at(speaker->index())->name(), "Cleo");
    const auto renamed = d.enrollSpeaker(cleo, std::nullopt, "Dana", true);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->index(), speaker->index());
    EXPECT_EQ(renamed->name(), "Dana");

    // The stream goes on from the state after the enrolment audio: voice 2 is reported under the name.
    for (std::size_t at = 0; at < samples_->size(); at += 8000) {
        d.addAudio(std::span<const float>(samples_->data() + at, std::min<std::size_t>(8000, samples_->size() - at)),
                   std::nullopt);
        d.process();
    }
    d.finalizeSession();
    const auto shifted = test::hypothesisOf(d.timeline());
    const auto der = DiarizationDER::compute(test::referenceOf(kTurns), shifted, 0.01, 0.25);
    EXPECT_EQ(der.mapping.at("Dana"), "voice2");
    EXPECT_LT(der.der, 0.10);

    // A whole recording right after enrolment keeps the speaker (a fresh stream numbers slots anew).
    LSEENDDiarizer e(model);
    ASSERT_TRUE(e.enrollSpeaker(cleo, std::nullopt, "Erin", false));
    e.processComplete(*samples_, std::nullopt, std::nullopt, true, {});
    EXPECT_EQ(e.timeline().speakers().at(0)->name(), "Erin");
    // Once the timeline holds segments, a whole recording drops the speakers.
    e.processComplete(*samples_, std::nullopt, std::nullopt, true, {});
    EXPECT_FALSE(e.timeline().speakers().at(0)->name());
}

TEST_F(LSEEND, RefusalsAndLifecycle) {
    LSEENDDiarizer bare;
    EXPECT_FALSE(bare.isAvailable());
    bare.addAudio({}, std::nullopt);
    EXPECT_EQ(bare.timeline().config().numSpeakers, 1);
    for (auto call : std::vector<std::function<void()>>{
             [&] { bare.process(); },
             [&] { bare.addAudio(*samples_, std::nullopt); },
             [&] { bare.finalizeSession(); },
             [&] { bare.processComplete(*samples_, std::nullopt, std::nullopt, true, {}); },
             [&] { bare.enrollSpeaker(*samples_, std::nullopt, "A", false); }})
        EXPECT_EQ(lseendError(call, LSEENDError::Kind::notInitialized), "LS-EEND diarizer not initialized");

    bare.initialize(*model_);
    EXPECT_EQ(bare.timeline().config().numSpeakers, 4);
    EXPECT_EQ(bare.timeline().config().frameDurationSeconds, 0.1f);
    EXPECT_EQ(bare.modelFrameHz(), 1.0 / static_cast<double>(0.1f));
    EXPECT_EQ(bare.targetSampleRate(), 16000);
    bare.cleanup();
    EXPECT_FALSE(bare.isAvailable() || bare.numSpeakers() || bare.modelFrameHz());

    // A "probs" output of another size is refused before anything is read.
    standin::Geometry g;
    const auto wrong = localModel(standin::metadataJson(g, g.configJson(true), Shape{1, 3, 4}));
    LSEENDInput input(wrong->metadata());
    EXPECT_EQ(lseendError([&] { wrong->predict(input); }, LSEENDError::Kind::inferenceFailed),
              "The model's \"probs\" output does not hold 4 x 4 probabilities");
    EXPECT_EQ(lseendError([&] { input.loadInputs(std::vector<float>(3), std::vector<float>(4)); },
                          LSEENDError::Kind::invalidInputSize),
              "Input size mismatch: new=3 expected=" + std::to_string(45 * 128));
    input.loadInputs(std::vector<float>(45 * 128), std::vector<float>{0, 0, 0, 1});
    EXPECT_EQ(input.warmupFrames, 3);

    // Cancellation stops before the next model call.
    LSEENDDiarizer d(*model_);
    CancellationToken token;
    token.cancel();
    d.setCancellationToken(token);
    EXPECT_THROW(d.processComplete(*samples_, std::nullopt, std::nullopt, true, {}), zov::Cancelled);
}

}  // namespace
}  // namespace zov::speech
