// The greedy TDT decoder and its building blocks, against scripted joint and
// prediction networks whose answers each test chooses.
#include <gtest/gtest.h>

#include <cmath>

#include "speech/asr/tdt/decoder.hpp"
#include "tests/speech/asr/tdt/fixtures.hpp"

namespace zov::speech::testing {
namespace {

namespace cm = platform::coreml;

constexpr int kHidden = 4;
constexpr int kBlank = 8192;

struct Answer {
    Answer(int token = kBlank, float prob = 0.9f, int durationBin = 1,
           std::optional<std::vector<int>> topKIds = std::nullopt,
           std::optional<std::vector<float>> topKLogits = std::nullopt)
        : token(token), prob(prob), durationBin(durationBin), topKIds(std::move(topKIds)),
          topKLogits(std::move(topKLogits)) {}
    int token;
    float prob;
    int durationBin;
    std::optional<std::vector<int>> topKIds;
    std::optional<std::vector<float>> topKLogits;
};

// Frame index (element 0 of the encoder step) -> answer.
std::function<Answer(int frame)> script;
int lastFed = -1;  // the token in the decoder step of the current evaluation
std::vector<int> jointFrames;
std::vector<int> decoderFeeds;

cm::MLMultiArray scalarArray(cm::MLMultiArrayDataType type, double v, cm::Shape shape = {1, 1, 1}) {
    cm::MLMultiArray a(shape, type);
    a[0] = v;
    return a;
}

class DecoderTest : public ::testing::Test {
protected:
    TempDir dir;
    cm::MLModel decoderModel, jointModel;
    ASRConfig config = ASRConfig::defaultConfig().withEncoderHiddenSize(kHidden);

    void SetUp() override {
        jointFrames.clear();
        decoderFeeds.clear();
        script = [](int) { return Answer{}; };
        registerScripted("scripted-joint", [](const auto& in, const cm::MLState*) {
            const int frame = static_cast<int>((*in.at("encoder_step").multiArrayValue())[0].doubleValue());
            lastFed = static_cast<int>((*in.at("decoder_step").multiArrayValue())[0].doubleValue());
            jointFrames.push_back(frame);
            Answer a = script(frame);
            std::map<std::string, cm::MLFeatureValue> out{
                {"token_id", scalarArray(cm::MLMultiArrayDataType::int32, a.token)},
                {"token_prob", scalarArray(cm::MLMultiArrayDataType::float32, a.prob)},
                {"duration", scalarArray(cm::MLMultiArrayDataType::int32, a.durationBin)}};
            // The bundles declare top-K outputs; answers without them name the label alone.
            if (!a.topKIds) a.topKIds = std::vector<int>{a.token};
            if (!a.topKLogits) a.topKLogits = std::vector<float>{0};
            {
                cm::MLMultiArray ids({static_cast<std::int64_t>(a.topKIds->size())}, cm::MLMultiArrayDataType::int32);
                for (size_t i = 0; i < a.topKIds->size(); ++i) ids[static_cast<std::int64_t>(i)] = (*a.topKIds)[i];
                out["top_k_ids"] = ids;
            }
            {
                cm::MLMultiArray l({static_cast<std::int64_t>(a.topKLogits->size())}, cm::MLMultiArrayDataType::float32);
                for (size_t i = 0; i < a.topKLogits->size(); ++i) l[static_cast<std::int64_t>(i)] = (*a.topKLogits)[i];
                out["top_k_logits"] = l;
            }
            return out;
        });
        registerScripted("scripted-decoder", [](const auto& in, const cm::MLState*) {
            const int token = (*in.at("targets").multiArrayValue())[0].int32Value();
            decoderFeeds.push_back(token);
            cm::MLMultiArray h(in.at("h_in").multiArrayValue()->shape(), cm::MLMultiArrayDataType::float32);
            cm::copyMultiArray(*in.at("h_in").multiArrayValue(), h);
            h[0] = h[0].doubleValue() + 1;
            cm::MLMultiArray c(h.shape(), cm::MLMultiArrayDataType::float32);
            cm::MLMultiArray projection({1, 1, 640}, cm::MLMultiArrayDataType::float32);
            projection[0] = token;
            return std::map<std::string, cm::MLFeatureValue>{{"decoder", projection}, {"h_out", h}, {"c_out", c}};
        });
        tone::RepositorySpec spec;
        spec.hiddenSize = kHidden;
        spec.decoderExecutor = "scripted-decoder";
        spec.jointExecutor = "scripted-joint";
        spec.topK = true;
        spec.vocabulary = {{0, "a"}};
        tone::writeRepository(dir.path(), spec);
        decoderModel = cm::MLModel::load(dir.path() / "Decoder.mlmodelc");
        jointModel = cm::MLModel::load(dir.path() / "JointDecisionv3.mlmodelc");
    }
    void TearDown() override {
        cm::unregisterExecutor("scripted-joint", "*");
        cm::unregisterExecutor("scripted-decoder", "*");
    }

    // [1, H, T] with the frame index in element 0 of each frame.
    static cm::MLMultiArray encoderOutput(int frames) {
        cm::MLMultiArray e({1, kHidden, frames}, cm::MLMultiArrayDataType::float32);
        for (int t = 0; t < frames; ++t) e[{0, 0, t}] = t;
        return e;
    }

    TdtHypothesis decode(TdtDecoderState& state, TdtDecodeArguments a, int frames = 20,
                         std::optional<ASRConfig> c = std::nullopt, const CancellationToken& cancel = {}) {
        TdtDecoderV3 decoder(c.value_or(config), TdtModelInference{});
        return decoder.decodeWithTimings(encoderOutput(frames), decoderModel, jointModel, state, a, cancel);
    }
    static TdtDecodeArguments window(int valid, bool last = false) {
        TdtDecodeArguments a;
        a.encoderSequenceLength = valid;
        a.actualAudioFrames = valid;
        a.isLastChunk = last;
        return a;
    }
};

TEST_F(DecoderTest, TooShortOrLateWindowsRunNoModel) {
    TdtDecoderState state(2);
    state.timeJump = 4;
    auto h = decode(state, window(1));
    EXPECT_TRUE(h.ySequence.empty());
    auto a = window(10);
    a.initialTimeIndexOverride = 10;
    decode(state, a);
    EXPECT_TRUE(jointFrames.empty());
    EXPECT_TRUE(decoderFeeds.empty());
    EXPECT_EQ(state.timeJump, 4);
    EXPECT_FALSE(state.lastToken);
}

TEST_F(DecoderTest, StartFrameFollowsTheCarriedTimeJump) {
    struct Case {
        std::optional<int> timeJump;
        int adjustment;
        int start;
    } cases[] = {{std::nullopt, 0, 0}, {0, 0, 25}, {3, -5, 0}, {3, 2, 5}, {std::nullopt, 4, 4}};
    for (const auto& c : cases) {
        TdtDecoderState state(2);
        state.timeJump = c.timeJump;
        jointFrames.clear();
        auto a = window(40);
        a.contextFrameAdjustment = c.adjustment;
        decode(state, a, 40);
        ASSERT_FALSE(jointFrames.empty());
        EXPECT_EQ(jointFrames.front(), c.start);
    }
}

TEST_F(DecoderTest, TokensBeforeTheEmissionFrameAreSuppressed) {
    script = [](int f) { return f == 9 || f == 10 ? Answer{f == 9 ? 41 : 42, 0.8f, 1} : Answer{}; };
    TdtDecoderState state(2);
    auto a = window(20);
    a.globalFrameOffset = 90;
    a.emitTokensAfterGlobalFrame = 100;
    auto h = decode(state, a);
    EXPECT_EQ(h.suppressedTokens, std::vector<int>{41});
    EXPECT_EQ(h.suppressedTimestamps, std::vector<int>{99});
    EXPECT_EQ(h.ySequence, std::vector<int>{42});
    EXPECT_EQ(h.timestamps, std::vector<int>{100});
    EXPECT_EQ(h.lastToken, 42);
    EXPECT_EQ(state.lastToken, 42);
    EXPECT_FLOAT_EQ(h.score, 0.8f);
    // Priming feeds the blank, then each token found (suppressed ones too).
    EXPECT_EQ(decoderFeeds, (std::vector<int>{kBlank, 41, 42}));
}

TEST_F(DecoderTest, TokenLimitEndsTheLoopWithANegativeJump) {
    script = [](int) { return Answer{7, 0.5f, 0}; };
    TdtDecoderState state(2);
    auto h = decode(state, window(188), 188);
    EXPECT_EQ(h.ySequence.size(), 150u);
    // Two tokens per frame: the second one at a frame gets duration 1.
    EXPECT_EQ(h.timestamps[0], 0);
    EXPECT_EQ(h.timestamps[1], 0);
    EXPECT_EQ(h.tokenDurations[0], 0);
    EXPECT_EQ(h.tokenDurations[1], 1);
    EXPECT_EQ(h.timestamps[2], 1);
    ASSERT_TRUE(state.timeJump);
    EXPECT_LT(*state.timeJump, 0);
}

TEST_F(DecoderTest, SymbolsPerStepForceTimeOn) {
    script = [](int) { return Answer{7, 0.5f, 0}; };
    TdtConfig one = TdtConfig::defaultConfig();
    one.maxSymbolsPerStep = 1;
    TdtDecoderState state(2);
    auto h = decode(state, window(5), 20, config.withTdtConfig(one));
    ASSERT_GE(h.timestamps.size(), 4u);
    EXPECT_EQ(h.timestamps[0], 0);
    EXPECT_EQ(h.timestamps[1], 1);
    EXPECT_EQ(h.timestamps[3], 3);
}

TEST_F(DecoderTest, BlankDurationsAdvanceTime) {
    script = [](int f) { return f == 0 ? Answer{kBlank, 0.9f, 0} : Answer{kBlank, 0.9f, 3}; };
    TdtDecoderState state(2);
    decode(state, window(10));
    EXPECT_EQ(jointFrames, (std::vector<int>{0, 1, 4, 7}));
    EXPECT_EQ(state.timeJump, 0);  // 10 - 10
}

TEST_F(DecoderTest, LastChunkFlushRevisitsTheFinalFrames) {
    // A token at the last frame whose duration reaches the end is dropped by
    // the main loop; the flush emits it at E - 1.
    script = [](int f) { return f == 9 && lastFed != 5 ? Answer{5, 0.7f, 2} : Answer{}; };
    TdtDecoderState state(2);
    auto h = decode(state, window(10, true), 12);
    EXPECT_EQ(h.ySequence, std::vector<int>{5});
    EXPECT_EQ(h.timestamps, std::vector<int>{9});
    EXPECT_FALSE(state.timeJump);
    // Main loop 0...9, then the flush at min(C - 1, t), E - 1, E - 2 in turn.
    std::vector<int> flush(jointFrames.begin() + 10, jointFrames.end());
    ASSERT_GE(flush.size(), 3u);
    EXPECT_EQ(flush[0], 9);
    EXPECT_EQ(flush[1], 9);
    EXPECT_EQ(flush[2], 8);

    // More valid encoder frames (C = 12) than frames of audio (E = 10): the
    // main loop leaves t at 11, so the first turn looks past the audio but
    // inside the chunk; the token found at E - 1 (duration 2) sets t to E, so
    // every third turn after it visits frame 10; five blanks end the flush.
    jointFrames.clear();
    TdtDecoderState wide(2);
    TdtDecodeArguments a = window(12, true);
    a.actualAudioFrames = 10;
    auto w = decode(wide, a, 12);
    EXPECT_EQ(w.ySequence, std::vector<int>{5});
    EXPECT_EQ(w.timestamps, std::vector<int>{9});
    ASSERT_GE(jointFrames.size(), 10u);
    EXPECT_EQ(std::vector<int>(jointFrames.begin() + 10, jointFrames.end()),
              (std::vector<int>{11, 9, 8, 10, 9, 8, 10}));

    // With nothing but blanks the flush stops after five in a row.
    script = [](int) { return Answer{}; };
    jointFrames.clear();
    TdtDecoderState fresh(2);
    decode(fresh, window(10, true), 12);
    EXPECT_EQ(jointFrames.size(), 10u + 5u);
}

TEST_F(DecoderTest, CarriedStateFeedsItsLastTokenAgain) {
    script = [](int f) { return f == 2 ? Answer{11, 0.9f, 1} : Answer{}; };
    TdtDecoderState state(2);
    decode(state, window(6));
    EXPECT_EQ(state.lastToken, 11);
    EXPECT_FALSE(state.predictorOutput);
    EXPECT_EQ(state.timeJump, 0);
    decoderFeeds.clear();
    jointFrames.clear();
    script = [](int) { return Answer{}; };
    decode(state, window(30), 30);
    // Time jump 0 with no adjustment restarts at frame 25, and the last token
    // is fed to the prediction network again before the first evaluation.
    EXPECT_EQ(jointFrames.front(), 25);
    EXPECT_EQ(decoderFeeds, std::vector<int>{11});
}

TEST_F(DecoderTest, PunctuationLastTokenDropsThePredictorOutput) {
    TdtDecoderState state(2);
    cm::MLMultiArray carried({1, 640, 1}, cm::MLMultiArrayDataType::float32);
    state.predictorOutput = carried;
    state.lastToken = 3;
    script = [](int f) { return f == 1 ? Answer{7883, 0.9f, 1} : Answer{}; };
    decode(state, window(4));
    EXPECT_EQ(state.lastToken, 7883);
    EXPECT_FALSE(state.predictorOutput);

    TdtDecoderState other(2);
    other.predictorOutput = carried;
    other.lastToken = 3;
    script = [](int f) { return f == 1 ? Answer{12, 0.9f, 1} : Answer{}; };
    auto h = decode(other, window(4));
    ASSERT_TRUE(other.predictorOutput);
    EXPECT_TRUE(other.predictorOutput->isIdenticalTo(carried));
    ASSERT_TRUE(h.decState);
    EXPECT_EQ(h.decState->lastToken, 3);
}

TEST_F(DecoderTest, FrenchBlocklistPicksTheBestLatinCandidate) {
    Vocabulary vocabulary{{506, "\xE2\x96\x81the"}, {20, "\xE2\x96\x81le"}, {30, "\xE2\x96\x81\xD0\xB4"}, {40, "x"}};
    int label = 506;
    float score = 0.9f;
    std::optional<std::vector<int>> ids = std::vector<int>{506, 30, 20, 40};
    std::optional<std::vector<float>> logits = std::vector<float>{6, 5, 4, 4};
    TdtDecoderV3::applyEnglishBlocklist(label, score, ids, logits, &vocabulary, kBlank);
    EXPECT_EQ(label, 20);
    const double sum = std::exp(0.0) + std::exp(-1.0) + 2 * std::exp(-2.0);
    EXPECT_NEAR(score, std::exp(-2.0) / sum, 1e-6);

    // End to end: the hint asks for top-K; without it none is read.
    script = [](int f) {
        return f == 1 ? Answer{506, 0.9f, 1, std::vector<int>{506, 20}, std::vector<float>{3, 2}} : Answer{};
    };
    TdtDecoderState state(2);
    auto a = window(4);
    a.language = Language::french;
    a.vocabulary = &vocabulary;
    EXPECT_EQ(decode(state, a).ySequence, std::vector<int>{20});
    TdtDecoderState plain(2);
    EXPECT_EQ(decode(plain, window(4)).ySequence, std::vector<int>{506});
}

TEST_F(DecoderTest, TopKOutputsMustComeInPairs) {
    // A joint that declares the ids without the logits.
    auto metadata = nlohmann::json::parse(tone::readFileText(dir.path() / "JointDecisionv3.mlmodelc" / "metadata.json"));
    metadata["outputs"].erase(4);
    tone::writeBundle(dir.path() / "IdsOnly.mlmodelc", metadata);
    jointModel = cm::MLModel::load(dir.path() / "IdsOnly.mlmodelc");
    TdtDecoderState state(2);
    auto a = window(4);
    a.language = Language::english;
    try {
        decode(state, a);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(),
                     "ASR processing failed: Joint decision top-K outputs must be present as a pair (top_k_ids + "
                     "top_k_logits)");
    }
}

TEST_F(DecoderTest, CancellationEndsTheDecode) {
    CancellationToken cancel;
    script = [&](int f) {
        if (f == 3) cancel.cancel();
        return Answer{};
    };
    TdtDecoderState state(2);
    EXPECT_THROW(decode(state, window(10), 20, std::nullopt, cancel), zov::Cancelled);
}

TEST(EncoderFrameViewTest, AxesAndErrors) {
    using DT = cm::MLMultiArrayDataType;
    EXPECT_EQ(EncoderFrameView(cm::MLMultiArray({1, 1024, 188}, DT::float32), 188, 1024).timeAxis, 2);
    EXPECT_EQ(EncoderFrameView(cm::MLMultiArray({1, 188, 1024}, DT::float32), 188, 1024).timeAxis, 1);
    EXPECT_EQ(EncoderFrameView(cm::MLMultiArray({1, 1024, 1024}, DT::float32), 9, 1024).timeAxis, 2);
    EXPECT_EQ(EncoderFrameView(cm::MLMultiArray({1, 8, 10}, DT::float32), 50, 8).count, 10);
    struct Case {
        cm::Shape shape;
        DT type;
        int valid;
        const char* message;
    } cases[] = {
        {{1, 8}, DT::float32, 1, "ASR processing failed: Invalid encoder output shape: [1, 8]"},
        {{2, 8, 3}, DT::float32, 1, "ASR processing failed: Unsupported batch dimension: 2"},
        {{1, 7, 3}, DT::float32, 1, "ASR processing failed: Encoder hidden size mismatch: [1, 7, 3], expected 8"},
        {{1, 8, 3}, DT::float32, 0, "ASR processing failed: Encoder output has no frames"},
        {{1, 8, 3}, DT::float16, 3, "ASR processing failed: Unsupported encoder output type: 65552"},
    };
    for (const auto& c : cases) {
        try {
            EncoderFrameView(cm::MLMultiArray(c.shape, c.type), c.valid, 8);
            ADD_FAILURE() << c.message;
        } catch (const ASRError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    cm::MLMultiArray a({1, 3, 2}, DT::float32);
    for (int i = 0; i < 6; ++i) a[i] = i;  // [h][t]
    EncoderFrameView view(a, 2, 3);
    float frame[6] = {};
    view.copyFrame(1, frame, 2);
    EXPECT_EQ(frame[0], 1);
    EXPECT_EQ(frame[2], 3);
    EXPECT_EQ(frame[4], 5);
    try {
        view.copyFrame(2, frame, 1);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "ASR processing failed: Encoder frame index out of range: 2");
    }
}

TEST(DecoderPiecesTest, ProjectionDurationsAndStateCopies) {
    using DT = cm::MLMultiArrayDataType;
    cm::MLMultiArray rowMajor({1, 1, 640}, DT::float32), columns({1, 640, 1}, DT::float32);
    rowMajor[639] = 2.5;
    columns[5] = 1.5;
    EXPECT_FLOAT_EQ(TdtModelInference::normalizeDecoderProjection(rowMajor)[639].floatValue(), 2.5f);
    EXPECT_FLOAT_EQ(TdtModelInference::normalizeDecoderProjection(columns)[5].floatValue(), 1.5f);
    try {
        TdtModelInference::normalizeDecoderProjection(cm::MLMultiArray({1, 640, 2}, DT::float32));
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "ASR processing failed: Decoder projection time axis must be 1: [1, 640, 2]");
    }
    try {
        TdtModelInference::normalizeDecoderProjection(columns, cm::MLMultiArray({1, 640, 2}, DT::float32));
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "ASR processing failed: Prepared decoder step shape mismatch: 1x640x2");
    }

    EXPECT_EQ(TdtDurationMapping::mapDurationBin(4, {0, 1, 2, 3, 4}), 4);
    try {
        TdtDurationMapping::mapDurationBin(5, {0, 1, 2, 3, 4});
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "ASR processing failed: Duration bin index out of range: 5");
    }

    TdtDecoderState state(2);
    state.lastToken = 9;
    state.timeJump = -2;
    state.predictorOutput = cm::MLMultiArray({1, 640, 1}, DT::float32);
    state.hiddenState[3] = 4.0;
    TdtDecoderState copy = TdtDecoderState::deepCopy(state);
    EXPECT_FALSE(copy.predictorOutput);
    EXPECT_EQ(copy.lastToken, 9);
    EXPECT_EQ(copy.timeJump, -2);
    EXPECT_EQ(copy.hiddenState[3].floatValue(), 4.0f);
    copy.hiddenState[3] = 1.0;
    EXPECT_EQ(state.hiddenState[3].floatValue(), 4.0f);
    EXPECT_EQ(state.hiddenState.strides(), (cm::Strides{640, 640, 1}));

    const ASRConfig v2 = TdtDecoderV2::adaptConfigForV2(ASRConfig::defaultConfig());
    EXPECT_EQ(v2.tdtConfig.blankId, 1024);
    EXPECT_EQ(v2.tdtConfig.maxTokensPerChunk, 150);
    EXPECT_EQ(v2.parallelChunkConcurrency, 4);
}

}  // namespace
}  // namespace zov::speech::testing
