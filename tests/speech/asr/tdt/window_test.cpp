// Post-decode steps (unknown tokens, token timings, confidence), the pieces of
// the inference pass, the word model over pieces and streaming windows.
#include <gtest/gtest.h>

#include "platform/log/log.hpp"
#include "speech/runtime/environment.hpp"
#include "speech/asr/sequence_matcher.hpp"
#include "tests/speech/asr/tdt/fixtures.hpp"

namespace zov::speech::testing {
namespace {

namespace cm = platform::coreml;
const std::string M = "\xE2\x96\x81";

class PostDecodeTest : public ::testing::Test {
protected:
    AsrManager m;
    void SetUp() override { m.setVocabulary({{1, M + "a"}, {2, "b"}, {3, "<unk>"}, {4, M + "c"}}); }
};

TEST_F(PostDecodeTest, TokenTimings) {
    AsrEnvironment::ScopedOverride delay("TDT_EMISSION_DELAY_FRAMES", std::nullopt);
    // Sorted by frame; without durations a token ends where the next starts
    // (at least 80 ms later) and the last lasts 80 ms.
    auto t = m.createTokenTimings({1, 2, 4, 99}, {10, 0, 11, 20}, {0.5f, 0.6f, 0.7f, 0.8f}, {});
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].tokenId, 2);
    EXPECT_DOUBLE_EQ(t[0].startTime, 0.0);
    EXPECT_NEAR(t[0].endTime, 9 * 0.08, 1e-9);
    EXPECT_EQ(t[1].token, " a");
    EXPECT_NEAR(t[1].startTime, 0.72, 1e-9);
    EXPECT_NEAR(t[1].endTime, 0.80, 1e-9);
    EXPECT_NEAR(t[2].endTime, 19 * 0.08, 1e-9);
    EXPECT_EQ(t[3].token, "token_99");
    EXPECT_NEAR(t[3].endTime - t[3].startTime, 0.08, 1e-9);

    // Durations set the end; zero durations fall back to the next token.
    auto d = m.createTokenTimings({1, 2}, {5, 8}, {1, 1}, {3, 0});
    EXPECT_NEAR(d[0].endTime, 0.32 + 0.24, 1e-9);
    EXPECT_NEAR(d[1].endTime, 0.56 + 0.08, 1e-9);

    // A duration list shorter than the tokens keeps every token.
    auto s = m.createTokenTimings({1, 2, 4}, {5, 8, 9}, {1, 1, 1}, {2});
    ASSERT_EQ(s.size(), 3u);
    EXPECT_NEAR(s[1].endTime, std::max(8 * 0.08, 0.56 + 0.08), 1e-9);

    EXPECT_TRUE(m.createTokenTimings({1, 2}, {1}, {1, 1}, {}).empty());
    EXPECT_TRUE(m.createTokenTimings({}, {}, {}, {}).empty());
}

TEST_F(PostDecodeTest, ConfidenceAndUnknownTokens) {
    EXPECT_FLOAT_EQ(m.calculateConfidence(2, true, {0.9f, 0.9f}), 0.1f);
    EXPECT_FLOAT_EQ(m.calculateConfidence(2, false, {1.5f, 1.5f}), 1.0f);
    EXPECT_FLOAT_EQ(m.calculateConfidence(2, false, {0.02f, 0.04f}), 0.1f);
    EXPECT_FLOAT_EQ(m.calculateConfidence(2, false, {0.5f, 0.7f}), 0.6f);
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    EXPECT_FLOAT_EQ(m.calculateConfidence(3, false, {0.9f, 0.9f}), 0.5f);
    EXPECT_EQ(sink->matching("Expected token confidences but got none - this should not happen").size(), 1u);

    auto kept = m.droppingUnknownTokens({1, 3, 4}, {1, 2, 3}, {0.1f, 0.2f, 0.3f}, {});
    EXPECT_EQ(kept.tokenIds, (std::vector<int>{1, 4}));
    EXPECT_EQ(kept.timestamps, (std::vector<int>{1, 3}));
    EXPECT_EQ(kept.confidences, (std::vector<float>{0.1f, 0.3f}));
    EXPECT_TRUE(kept.tokenDurations.empty());
    AsrManager noUnk;
    noUnk.setVocabulary({{1, "a"}});
    EXPECT_EQ(noUnk.droppingUnknownTokens({1, 3}, {1, 2}, {1, 1}, {1, 1}).tokenIds, (std::vector<int>{1, 3}));
}

TEST(InferencePiecesTest, PoliciesAlignmentAndRecoveryRules) {
    using P = AsrManager::InferenceLengthPolicy;
    EXPECT_EQ(P{}.description(), "actual");
    EXPECT_EQ(P{5}.description(), "encoderFull+trimmedTail");
    EXPECT_EQ(P{6}.description(), "preprocessorFull+trimmedTail");
    EXPECT_EQ((P::encoderFull() | P::preprocessorFull()).rawValue, 3);
    std::vector<int> raw;
    for (auto p : AsrManager::emptyDecodeRecoveryPolicies()) raw.push_back(p.rawValue);
    EXPECT_EQ(raw, (std::vector<int>{1, 2, 4, 5, 6}));

    EXPECT_EQ(AsrManager::frameAlignedAudio({}, true).second, 0);
    EXPECT_EQ(AsrManager::frameAlignedAudio(std::vector<float>(1000), true).first.size(), 1280u);
    EXPECT_EQ(AsrManager::frameAlignedAudio(std::vector<float>(1000), false).second, 1000);
    EXPECT_EQ(AsrManager::frameAlignedAudio(std::vector<float>(239361), true).second, 239361);

    std::vector<float> loud(40000, 0.01f), quiet(40000, 0.001f);
    EXPECT_TRUE(AsrManager::shouldRecoverEmptyDecode(loud, 40000));
    EXPECT_FALSE(AsrManager::shouldRecoverEmptyDecode(loud, 31999));
    EXPECT_FALSE(AsrManager::shouldRecoverEmptyDecode(quiet, 40000));

    TdtHypothesis h;
    h.ySequence = {1};
    h.tokenConfidences = {0.9f};
    EXPECT_FALSE(AsrManager::recoveryIsCredible(h));
    h.ySequence = {1, 2};
    h.tokenConfidences = {0.69f, 0.69f};
    EXPECT_FALSE(AsrManager::recoveryIsCredible(h));
    h.tokenConfidences = {0.7f, 0.7f};
    EXPECT_TRUE(AsrManager::recoveryIsCredible(h));
}

TEST(InferencePiecesTest, MelSlicingAndDeclaredLengths) {
    using DT = cm::MLMultiArrayDataType;
    cm::MLMultiArray mel({1, 2, 5}, DT::float32);
    for (int i = 0; i < 10; ++i) mel[i] = i;
    cm::MLMultiArray length({1}, DT::int32);
    length[0] = 4;
    cm::MLDictionaryFeatureProvider p(std::map<std::string, cm::MLMultiArray>{{"mel", mel}, {"mel_length", length}});
    auto sliced = AsrManager::slicingMel(p, 3);
    EXPECT_EQ(sliced.multiArray("mel")->shape(), (cm::Shape{1, 2, 3}));
    EXPECT_EQ((*sliced.multiArray("mel"))[3].floatValue(), 5.0f);
    EXPECT_TRUE(sliced.multiArray("mel_length")->isIdenticalTo(length));
    EXPECT_TRUE(AsrManager::slicingMel(p, 5).multiArray("mel")->isIdenticalTo(mel));
    try {
        AsrManager::slicingMel(p, 7);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "ASR processing failed: Cannot slice mel [1, 2, 5] of type 65568 to 7 frames");
    }
    auto full = AsrManager::declaringFullMelLength(sliced);
    EXPECT_EQ((*full.multiArray("mel_length"))[0].int32Value(), 3);
    EXPECT_EQ(length[0].int32Value(), 4);
}

TEST(WordPiecesTest, WordModel) {
    using A = AsrManager;
    auto P = [](std::initializer_list<std::string> l) { return std::vector<std::string>(l); };
    EXPECT_EQ(A::trailingWordStartIndex(P({M + "the", M + "cat"})), 1);
    EXPECT_FALSE(A::trailingWordStartIndex(P({M + "hel", "lo"})));
    EXPECT_FALSE(A::trailingWordStartIndex(P({"lo", "ok"})));
    EXPECT_EQ(A::trailingWordStartIndex(P({M + "a", M + "."})), 1);
    EXPECT_FALSE(A::trailingWordStartIndex({}));

    EXPECT_TRUE(A::isPunctuationPiece(M + "."));
    EXPECT_FALSE(A::isPunctuationPiece(M));
    EXPECT_FALSE(A::isPunctuationPiece("a."));
    EXPECT_TRUE(A::isPunctuationPiece("\xE2\x80\x94"));

    EXPECT_TRUE(A::startsWordPiece(P({M + "'", "s"}), 0));
    EXPECT_FALSE(A::startsWordPiece(P({M + "'", M + "s"}), 0));
    EXPECT_FALSE(A::startsWordPiece(P({M + "-"}), 0));
    EXPECT_FALSE(A::startsWordPiece(P({M + "."}), 0));
    EXPECT_TRUE(A::startsWordPiece(P({M}), 0));

    EXPECT_EQ(A::wordExtent(P({M + "rock", "'", "n", M + "roll"}), 0), 3);
    EXPECT_EQ(A::wordExtent(P({M + "end", ".", M + "next"}), 0), 1);
    EXPECT_EQ(A::wordExtent(P({M + "a", "", "b"}), 0), 3);

    EXPECT_EQ(A::wordCore(P({M + "Don", "\xE2\x80\x99", "t", "."})), "don't");
    EXPECT_EQ(A::wordCore(P({M + "..."})), "");
    auto w = A::words(P({M + "hel", "lo", M + "x"}), {4, 5, 6}, 1);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], (std::pair<std::string, int>{"hel", 4}));
    EXPECT_EQ(A::firstWordPieces(P({".", M + "go", "ne", M + "x"})), P({M + "go", "ne"}));
}

TEST(WordPiecesTest, SeamReconciliation) {
    using A = AsrManager;
    // Previous "... to the store", last word at s = 2; the window starts with "store and".
    std::vector<int> prev{1, 2, 3}, prevT{100, 104, 108};
    std::vector<std::string> prevP{M + "to", M + "the", M + "store"};
    std::vector<int> cur{3, 4}, curT{108, 113};
    std::vector<std::string> curP{M + "store", M + "and"};
    EXPECT_EQ(A::reconcileFinalWindowSeam(prev, prevT, 2, cur, curT, curP, prevP, {}, {}, 5, 10),
              (std::pair<int, int>{0, 1}));
    // A suppressed "store" near the seam already confirms it: the window's one stays.
    EXPECT_EQ(A::reconcileFinalWindowSeam(prev, prevT, 2, cur, curT, curP, prevP, {M + "store"}, {107}, 5, 10).first, 0);
    // "sto" cut short by the earlier window is replaced by "store".
    std::vector<std::string> cutP{M + "to", M + "the", M + "sto"};
    std::vector<int> longT{108, 120};
    EXPECT_EQ(A::reconcileFinalWindowSeam(prev, prevT, 2, cur, longT, curP, cutP, {}, {}, 5, 10).first, 1);
    // Continuations of a word begun before the window are dropped.
    std::vector<int> cont{7, 8, 4};
    std::vector<int> contT{100, 101, 113};
    std::vector<std::string> contP{"re", "ad", M + "and"};
    EXPECT_EQ(A::reconcileFinalWindowSeam(prev, prevT, 2, cont, contT, contP, prevP, {}, {}, 5, 10).second, 2);
    EXPECT_EQ(A::reconcileFinalWindowSeam(prev, prevT, 0, cur, curT, curP, prevP, {}, {}, 5, 10),
              (std::pair<int, int>{0, 0}));
    EXPECT_EQ(A::reconcileFinalWindowSeam(prev, prevT, 3, cur, curT, curP, prevP, {}, {}, 5, 10),
              (std::pair<int, int>{0, 0}));
}

TEST(SequenceMatcherTest, RunsOfTwoOrMore) {
    auto eq = [](int a, int b) { return a == b; };
    auto m = SequenceMatcher::findSuffixPrefixMatch(std::vector<int>{1, 2, 3, 4}, std::vector<int>{3, 4, 5}, 12, eq);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, (SequenceMatch{2, 0, 2}));
    EXPECT_FALSE(SequenceMatcher::findSuffixPrefixMatch(std::vector<int>{1, 4}, std::vector<int>{4, 5}, 12, eq));
    auto b = SequenceMatcher::findBoundedSubstringMatch(std::vector<int>{9, 1, 2, 3, 8}, std::vector<int>{7, 1, 2, 3},
                                                        15, 20, eq);
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, (SequenceMatch{1, 1, 3}));
    EXPECT_FALSE(SequenceMatcher::findBoundedSubstringMatch(std::vector<int>{1, 2}, std::vector<int>{0, 1, 2}, 15, 1, eq));
}

class StreamingWindowTest : public ::testing::Test {
protected:
    TempDir dir;
    AsrManager m;
    void SetUp() override { m.loadModels(toneModels(dir.path())); }
};

TEST_F(StreamingWindowTest, FirstWindowThenAnOverlappingOne) {
    TdtDecoderState state = TdtDecoderState::make(2);
    // Window 1: "the cat s . hello" at frames 2...6.
    auto first = m.transcribeChunk(tone::synthesizeTokens({1, 2, 3, 4, 5}, 2, 3), state, {}, std::nullopt, 0, false,
                                   std::nullopt, 0);
    EXPECT_EQ(first.tokens, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(first.timestamps, (std::vector<int>{2, 3, 4, 5, 6}));
    EXPECT_EQ(first.droppedPreviousTokens, 0);
    EXPECT_EQ(m.stableStreamingTokenCount(first.tokens), 4);
    EXPECT_EQ(m.stableStreamingTokenCount({}), 0);

    // Window 2 starts 4 frames into the stream and hears "s . hello , world a a a":
    // the last word, cut short as "hel" by the first window, is decoded again
    // in full and replaces it; the repeated "s ." goes.
    auto second = m.transcribeChunk(tone::synthesizeTokens({3, 4, 5, 6, 7, 8, 10, 10, 10}, 0, 3), state,
                                    first.tokens, first.timestamps, 4, true, std::nullopt, 0);
    EXPECT_EQ(second.droppedPreviousTokens, 1);
    EXPECT_EQ(second.tokens.front(), 5);
    EXPECT_EQ(second.timestamps.front(), 2);  // window-local
    std::vector<int> transcript(first.tokens.begin(), first.tokens.end() - second.droppedPreviousTokens);
    transcript.insert(transcript.end(), second.tokens.begin(), second.tokens.end());
    EXPECT_EQ(m.convertTokensToText(transcript), "the cats. hello, world a a a");
}

}  // namespace
}  // namespace zov::speech::testing
