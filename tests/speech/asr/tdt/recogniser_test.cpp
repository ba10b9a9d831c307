// The batch recogniser end to end on tone-coded audio: the executors decode
// the audio the models actually receive, so the text shows what got through
// padding, alignment, the encoder ladder and the decoder.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/log/log.hpp"
#include "speech/runtime/environment.hpp"
#include "speech/asr/chunked/processor.hpp"
#include "speech/runtime/hub_client.hpp"
#include "tests/speech/asr/tdt/fixtures.hpp"

namespace zov::speech::testing {
namespace {

namespace cm = platform::coreml;

class RecogniserTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<platform::log::RecordingSink> log = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scopedSink{log};

    std::unique_ptr<AsrManager> makeManager(AsrModelVersion version = AsrModelVersion::v3,
                                            std::function<void(tone::RepositorySpec&)> adjust = {}) {
        auto manager = std::make_unique<AsrManager>();
        manager->loadModels(toneModels(dir.path(), version, std::move(adjust)));
        return manager;
    }
    ASRResult transcribe(AsrManager& m, std::vector<float> samples, std::optional<Language> language = std::nullopt) {
        TdtDecoderState state = TdtDecoderState::make(m.decoderLayerCount());
        return m.transcribe(std::move(samples), state, language);
    }
    bool logged(const std::string& needle) const { return !log->matching(needle).empty(); }
};

TEST_F(RecogniserTest, ToneCodedSpeechBecomesTextWithTimings) {
    auto m = makeManager();
    // the cat s . hello , world -> "the cats. hello, world"
    auto r = transcribe(*m, tone::synthesizeTokens({1, 2, 3, 4, 5, 6, 7, 8}, 3, 4));
    EXPECT_EQ(r.text, "the cats. hello, world");
    ASSERT_TRUE(r.tokenTimings);
    ASSERT_EQ(r.tokenTimings->size(), 8u);
    const auto& t = *r.tokenTimings;
    EXPECT_EQ(t[0].token, " the");
    EXPECT_EQ(t[0].tokenId, 1);
    // The token at frame 3 starts one emission-delay frame earlier.
    EXPECT_NEAR(t[0].startTime, 2 * 0.08, 1e-9);
    EXPECT_NEAR(t[0].endTime, 3 * 0.08, 1e-9);
    for (size_t i = 1; i < t.size(); ++i) EXPECT_NEAR(t[i].startTime - t[i - 1].startTime, 0.08, 1e-9);
    EXPECT_FLOAT_EQ(t[7].confidence, 0.95f);
    EXPECT_FLOAT_EQ(r.confidence, 0.95f);
    EXPECT_DOUBLE_EQ(r.duration, 15 * 1280 / 16000.0);
    EXPECT_FALSE(r.performanceMetrics);
    const auto words = buildWordTimings(t);
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[1].word, "cats.");
}

TEST_F(RecogniserTest, EmissionDelayComesFromTheEnvironmentSeam) {
    auto m = makeManager();
    auto samples = tone::synthesizeTokens({1}, 10, 2);
    struct Case {
        std::optional<std::string> value;
        double start;
    } cases[] = {{std::nullopt, 0.72}, {"0", 0.8}, {"3", 0.56}, {"x", 0.72}, {"-2", 0.96}};
    for (const auto& c : cases) {
        AsrEnvironment::ScopedOverride delay("TDT_EMISSION_DELAY_FRAMES", c.value);
        auto r = transcribe(*m, samples);
        ASSERT_EQ(r.tokenTimings->size(), 1u);
        EXPECT_NEAR(r.tokenTimings->front().startTime, c.start, 1e-9) << c.value.value_or("unset");
    }
}

TEST_F(RecogniserTest, ClipsFromATenthOfASecondToFifteenSeconds) {
    auto m = makeManager();
    struct Case {
        std::int64_t samples;
        bool accepted;
    } cases[] = {{1600, false}, {4799, false}, {4800, true}, {16000, true}, {52000, true},
                 {160000, true}, {239500, true}, {240000, true}};
    for (const auto& c : cases) {
        // A token in every other whole frame the clip holds (one window
        // takes at most 150 tokens), then whatever is left.
        std::vector<int> ids;
        std::vector<std::optional<int>> frames{std::nullopt};
        for (std::int64_t f = 1; f < c.samples / 1280; ++f) {
            if (f % 2) {
                ids.push_back(1 + static_cast<int>(ids.size() % 8));
                frames.push_back(ids.back());
            } else {
                frames.push_back(std::nullopt);
            }
        }
        std::vector<float> samples = tone::synthesize(frames);
        samples.resize(static_cast<size_t>(c.samples), 0.0f);
        TdtDecoderState state = TdtDecoderState::make(2);
        if (!c.accepted) {
            try {
                m->transcribe(samples, state);
                ADD_FAILURE() << c.samples << " samples were accepted";
            } catch (const ASRError& e) {
                EXPECT_EQ(e.kind(), ASRError::Case::invalidAudioData);
            }
            continue;
        }
        auto r = m->transcribe(samples, state);
        EXPECT_DOUBLE_EQ(r.duration, static_cast<double>(c.samples) / 16000.0) << c.samples;
        ASSERT_TRUE(r.tokenTimings);
        std::vector<int> got;
        for (const auto& t : *r.tokenTimings) got.push_back(static_cast<int>(t.tokenId));
        EXPECT_EQ(got, ids) << c.samples << " samples";
    }
}

TEST_F(RecogniserTest, WindowLengthsReachThePreprocessor) {
    struct Seen {
        std::int64_t n = 0;
        std::int64_t length = 0;
    };
    static Seen seen;
    registerScripted("recording-preprocessor", [](const auto& inputs, const cm::MLState*) {
        seen.n = inputs.at("audio_signal").multiArrayValue()->shape()[1];
        seen.length = static_cast<std::int64_t>((*inputs.at("audio_length").multiArrayValue())[0].doubleValue());
        cm::MLMultiArray mel({1, 128, seen.n / 160 + 1}, cm::MLMultiArrayDataType::float32);
        cm::MLMultiArray melLength({1}, cm::MLMultiArrayDataType::int32);
        melLength[0] = static_cast<double>(seen.length / 160 + 1);
        return std::map<std::string, cm::MLFeatureValue>{{"mel", mel}, {"mel_length", melLength}};
    });
    auto m = makeManager(AsrModelVersion::v2, [](auto& s) { s.preprocessorExecutor = "recording-preprocessor"; });
    struct Case {
        std::int64_t samples, declared;
    } cases[] = {{52000, 52480}, {239500, 239500}, {240000, 240000}, {4800, 5120}};
    for (const auto& c : cases) {
        auto r = transcribe(*m, std::vector<float>(static_cast<size_t>(c.samples), 0.0f));
        EXPECT_EQ(seen.n, 240000) << c.samples;
        EXPECT_EQ(seen.length, c.declared) << c.samples;
        EXPECT_EQ(r.text, "");
        EXPECT_FLOAT_EQ(r.confidence, 0.1f);
        EXPECT_TRUE(r.tokenTimings && r.tokenTimings->empty());
    }
    cm::unregisterExecutor("recording-preprocessor", "*");
}

TEST_F(RecogniserTest, WithoutModelsEveryEntryFailsNotInitialized) {
    AsrManager m;
    EXPECT_FALSE(m.isAvailable());
    EXPECT_EQ(m.decoderLayerCount(), 2);
    EXPECT_TRUE(m.melChunkContext());
    EXPECT_FALSE(m.modelVersion());
    EXPECT_TRUE(m.encoderLadderSeconds().empty());
    EXPECT_EQ(m.makeWorkerClone(), nullptr);
    TdtDecoderState state = TdtDecoderState::make(2);
    for (std::vector<float> samples : {std::vector<float>{}, std::vector<float>(16000, 0.1f)}) {
        try {
            m.transcribe(samples, state);
            ADD_FAILURE();
        } catch (const ASRError& e) {
            EXPECT_EQ(e.kind(), ASRError::Case::notInitialized);
            EXPECT_STREQ(e.what(), "AsrManager not initialized. Call initialize() first.");
        }
    }
}

TEST_F(RecogniserTest, InstalledSetDecidesAvailabilityAndViews) {
    auto v3 = toneModels(dir.path(), AsrModelVersion::v3);
    auto fused = toneModels(dir.path(), AsrModelVersion::tdtCtc110m);
    EXPECT_FALSE(fused.encoder);
    AsrManager m;
    m.loadModels(fused);
    EXPECT_TRUE(m.isAvailable());
    EXPECT_EQ(m.decoderLayerCount(), 1);
    EXPECT_TRUE(m.melChunkContext());
    v3.encoder.reset();
    m.loadModels(v3);
    EXPECT_FALSE(m.isAvailable());
    EXPECT_FALSE(m.melChunkContext());
    AsrManager forced(ASRConfig(16000, TdtConfig::defaultConfig(), 1024, 4, true, 480000, false));
    forced.loadModels(fused);
    EXPECT_FALSE(forced.melChunkContext());
}

TEST_F(RecogniserTest, FusedAndOtherVersionsDecodeWithTheirOwnBlankAndWidth) {
    for (AsrModelVersion version : std::vector<AsrModelVersion>{AsrModelVersion::v2, AsrModelVersion::tdtCtc110m,
                                                               AsrModelVersion::tdtJa, AsrModelVersion::ultra}) {
        auto m = makeManager(version);
        auto r = transcribe(*m, tone::synthesizeTokens({5, 6, 7, 8}));
        EXPECT_EQ(r.text, "hello, world") << version.caseName();
    }
}

TEST_F(RecogniserTest, TextDropsUnknownPiecesAndMissingIds) {
    auto m = makeManager();
    EXPECT_EQ(m->convertTokensToText({5, 6, 7, 8, 99999, 0}), "hello, world");
    EXPECT_EQ(m->convertTokensToText({}), "");
    EXPECT_EQ(m->convertTokensToText({99998, 99999}), "");
    // <unk> tokens leave the text and the timings alike.
    auto r = transcribe(*m, tone::synthesizeTokens({5, 9, 6}));
    EXPECT_EQ(r.text, "hello");
    ASSERT_EQ(r.tokenTimings->size(), 2u);
    m->cleanup();
    EXPECT_FALSE(m->isAvailable());
    EXPECT_EQ(m->convertTokensToText({1, 2}), "the cat");
}

TEST_F(RecogniserTest, LanguageHintReplacesTokensOutsideTheScript) {
    // Token 2 reads in Cyrillic; its top-K runner-up (102) in Latin.
    auto pieces = testPieces();
    pieces[2] = "\xE2\x96\x81\xD0\xBA\xD0\xBE\xD1\x82";  // ▁кот
    pieces[102] = "\xE2\x96\x81" "cat";
    pieces[202] = "\xE2\x96\x81" "dog";
    auto m = makeManager(AsrModelVersion::v3,
                         [&](auto& s) { s.vocabulary = tone::fullVocabulary(8192, pieces); });
    auto samples = tone::synthesizeTokens({1, 2});
    EXPECT_EQ(transcribe(*m, samples).text, "the \xD0\xBA\xD0\xBE\xD1\x82");
    auto english = transcribe(*m, samples, Language::english);
    EXPECT_EQ(english.text, "the cat");
    // The replacement's confidence is its softmax share of the top-K logits.
    const double share = std::exp(4.0 - 5.0) / (std::exp(0.0) + std::exp(-1.0) + std::exp(-2.0) + std::exp(-4.0));
    EXPECT_NEAR(english.tokenTimings->back().confidence, share, 1e-5);
    EXPECT_EQ(transcribe(*m, samples, Language::russian).text, "the \xD0\xBA\xD0\xBE\xD1\x82");

    // Models outside the v3 family ignore the hint.
    auto v2 = makeManager(AsrModelVersion::v2, [&](auto& s) { s.vocabulary = tone::fullVocabulary(1024, pieces); });
    EXPECT_EQ(transcribe(*v2, samples, Language::english).text, "the \xD0\xBA\xD0\xBE\xD1\x82");
    EXPECT_TRUE(logged("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is v2."));
}

TEST_F(RecogniserTest, EncoderLadderRunsTheShortestFunctionThatHoldsTheClip) {
    TempDir models;
    tone::RepositorySpec spec = specFor(AsrModelVersion::v3);
    spec.vocabulary = tone::fullVocabulary(8192, testPieces());
    spec.ladderMilliseconds = {5000, 15000};
    usePluginExecutors();
    tone::writeRepository(models.path() / "parakeet-tdt-0.6b-v3", spec);
    HFClient::setOfflineMode(true);
    auto set = AsrModels::load(models.path() / "parakeet-tdt-0.6b-v3", std::nullopt, AsrModelVersion::v3,
                               ParakeetEncoderPrecision::int8);
    HFClient::setOfflineMode(false);
    ASSERT_EQ(set.encoderLadder.size(), 2u);
    EXPECT_EQ(set.encoderLadder[0].seconds, 5.0);
    EXPECT_EQ(set.encoderLadder[0].melFrames, 501);
    EXPECT_EQ(set.encoderLadder[1].melFrames, 1501);
    EXPECT_TRUE(set.encoderLadder[1].model.modelDescription().functionName ==
                set.encoder->modelDescription().functionName);
    EXPECT_TRUE(logged("Encoder ladder: 5.0 s, 15.0 s"));
    EXPECT_TRUE(logged("Loaded encoder function enc_5000ms in "));

    AsrManager m;
    m.loadModels(set);
    EXPECT_EQ(m.encoderLadderSeconds(), (std::vector<double>{5.0, 15.0}));
    // 3 s fits the 5 s function (sliced mel); 8 s needs the 15 s one. Both decode.
    auto shortClip = tone::synthesizeTokens({5, 6, 7, 8}, 2, 30);
    EXPECT_EQ(transcribe(m, shortClip).text, "hello, world");
    std::vector<int> many(90, 10);
    many.back() = 8;
    auto longClip = tone::synthesizeTokens(many, 5, 5);
    auto r = transcribe(m, longClip);
    EXPECT_EQ(r.tokenTimings->size(), 90u);
    EXPECT_EQ(r.tokenTimings->back().token, " world");
}

TEST_F(RecogniserTest, EmptyDecodeIsRecoveredForTheV3FamilyOnly) {
    // An encoder that hears nothing unless told the whole mel is valid.
    static std::atomic<int> calls{0};
    registerScripted("deaf-encoder", [](const auto& inputs, const cm::MLState*) {
        ++calls;
        const auto mel = *inputs.at("mel").multiArrayValue();
        const auto melLength = static_cast<std::int64_t>((*inputs.at("mel_length").multiArrayValue())[0].doubleValue());
        const std::int64_t T = (mel.shape()[2] + 7) / 8;
        cm::MLMultiArray encoder({1, 1024, T}, cm::MLMultiArrayDataType::float32);
        cm::MLMultiArray length({1}, cm::MLMultiArrayDataType::int32);
        length[0] = static_cast<double>(T);
        if (melLength == mel.shape()[2])
            for (std::int64_t j = 2; j < 6; ++j) {  // tokens 7, 8, 9, 10 at frames 2...5
                encoder[{0, 4 + j, j}] = 1.0;
                encoder[{0, 1022, j}] = static_cast<double>(j - 1);
            }
        else
            for (std::int64_t j = 0; j < T; ++j) encoder[{0, 1023, j}] = 1.0;
        return std::map<std::string, cm::MLFeatureValue>{{"encoder", encoder}, {"encoder_length", length}};
    });
    auto speech = tone::synthesizeTokens(std::vector<int>(30, 10), 1, 1);  // 2.56 s of tones
    for (AsrModelVersion version : std::vector<AsrModelVersion>{AsrModelVersion::v3, AsrModelVersion::v2}) {
        auto m = makeManager(version, [](auto& s) { s.encoderExecutor = "deaf-encoder"; });
        calls = 0;
        log->clear();
        TdtDecoderState state = TdtDecoderState::make(2);
        auto r = m->transcribe(speech, state);
        if (version == AsrModelVersion::v3) {
            EXPECT_EQ(r.text, ", world a");
            EXPECT_EQ(calls.load(), 2);
            EXPECT_EQ(log->matching("Empty decode of 2.6 s of speech recovered with the encoderFull length policy "
                                    "(#909): 4 tokens").size(),
                      1u);
            EXPECT_EQ(state.lastToken, 10);
        } else {
            EXPECT_EQ(r.text, "");
            EXPECT_EQ(calls.load(), 1);
            EXPECT_FALSE(state.lastToken);
        }
    }
    // Quiet or short windows are never retried.
    auto m = makeManager(AsrModelVersion::v3, [](auto& s) { s.encoderExecutor = "deaf-encoder"; });
    calls = 0;
    transcribe(*m, tone::synthesizeTokens(std::vector<int>(30, 10), 1, 1, 0.002f));
    transcribe(*m, tone::synthesizeTokens(std::vector<int>(20, 10), 1, 1));
    EXPECT_EQ(calls.load(), 2);
    cm::unregisterExecutor("deaf-encoder", "*");
}

TEST_F(RecogniserTest, LongAudioGoesToTheChunkedTranscriptionInsideAProgressSession) {
    auto m = makeManager();
    // "hello, world" and then silence: longer than one model window.
    auto samples = tone::synthesizeTokens({5, 6, 7, 8}, 5, 25);
    samples.resize(240001, 0.0f);
    auto stream = m->transcriptionProgressStream();
    TdtDecoderState state = TdtDecoderState::make(2);
    state.timeJump = 7;
    auto r = m->transcribe(samples, state);
    EXPECT_EQ(r.text, "hello, world");
    EXPECT_TRUE(logged("ChunkProcessor using worker pool"));
    EXPECT_DOUBLE_EQ(r.duration, 240001 / 16000.0);
    EXPECT_EQ(state.timeJump, 7);  // the caller's state is not the windows' state
    std::vector<double> values;
    while (auto v = stream->receive()) values.push_back(*v);
    ASSERT_GE(values.size(), 2u);
    EXPECT_EQ(values.front(), 0.0);
    EXPECT_EQ(values.back(), 1.0);
    for (double v : values) EXPECT_TRUE(v >= 0.0 && v <= 1.0) << v;

    // A failure ends the stream with the error.
    registerScripted("exploding-encoder", [](const auto&, const cm::MLState*) -> std::map<std::string, cm::MLFeatureValue> {
        throw zov::Error("encoder exploded");
    });
    auto exploding = makeManager(AsrModelVersion::v3, [](auto& s) { s.encoderExecutor = "exploding-encoder"; });
    auto failing = exploding->transcriptionProgressStream();
    samples.resize(300000, 0.0f);
    EXPECT_THROW(exploding->transcribe(samples, state), zov::Error);
    EXPECT_EQ(failing->receive(), 0.0);
    bool endedWithTheError = false;
    try {
        while (failing->receive()) {
        }
    } catch (const zov::Error& e) {
        endedWithTheError = std::string(e.what()) == "encoder exploded";
    }
    EXPECT_TRUE(endedWithTheError);
    cm::unregisterExecutor("exploding-encoder", "*");
}

TEST_F(RecogniserTest, WindowReportsAndWorkerClones) {
    auto m = makeManager();
    std::vector<AsrManager::WindowProgress> reports;
    m->reportWindow(0, 1, 10, 200, {5, 6});  // no handler: nothing
    m->setWindowHandler([&](const auto& p) { reports.push_back(p); });
    m->reportWindow(2, 3, 10, 200, {5, 6, 7, 8});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_DOUBLE_EQ(reports[0].startSeconds, 0.8);
    EXPECT_DOUBLE_EQ(reports[0].endSeconds, 16.0);
    EXPECT_EQ(reports[0].text, "hello, world");
    auto clone = m->makeWorkerClone();
    ASSERT_TRUE(clone);
    EXPECT_TRUE(clone->decoderModel()->modelDescription().inputs.size() ==
                m->decoderModel()->modelDescription().inputs.size());
    EXPECT_EQ(transcribe(*clone, tone::synthesizeTokens({1, 2})).text, "the cat");
    clone->reportWindow(0, 1, 0, 1, {1});
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(RecogniserTest, PreprocessorInputDeclaresTheActualLength) {
    AsrManager m;
    std::vector<float> samples(240000, 0.25f);
    auto withLength = m.preparePreprocessorInput(samples, 52480);
    EXPECT_EQ((*withLength.multiArray("audio_length"))[0].int32Value(), 52480);
    auto whole = m.preparePreprocessorInput(samples);
    EXPECT_EQ((*whole.multiArray("audio_length"))[0].int32Value(), 240000);
    EXPECT_FLOAT_EQ((*whole.multiArray("audio_signal"))[239999].floatValue(), 0.25f);
}

TEST_F(RecogniserTest, CancellationStopsTheDecode) {
    auto m = makeManager();
    CancellationToken cancel;
    cancel.cancel();
    TdtDecoderState state = TdtDecoderState::make(2);
    EXPECT_THROW(m->transcribe(tone::synthesizeTokens({1}), state, std::nullopt, cancel), zov::Cancelled);
}

}  // namespace
}  // namespace zov::speech::testing
