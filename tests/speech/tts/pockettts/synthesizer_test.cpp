#include "speech/tts/pockettts/synthesizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "platform/log/log.hpp"
#include "tests/speech/tts/pockettts/sentencepiece_model_writer.hpp"

namespace zov::speech::PocketTtsSynthesizer {
namespace {

using Strings = std::vector<std::string>;
constexpr auto en = PocketTtsLanguage::english;
constexpr auto fr = PocketTtsLanguage::french24L;
const std::string pad(8, ' ');

// Character-level tokenizer: an ASCII text of n characters costs n + 1 tokens.
const SentencePieceTokenizer& chars() {
    static const SentencePieceTokenizer t(zov::test::spm::characterModel());
    return t;
}

TEST(PocketTtsNormalizeTest, CleansCapitalisesPadsAndEnds) {
    struct Row {
        std::string in;
        bool mid;
        PocketTtsLanguage language;
        std::string text;
        int frames;
    };
    const Row rows[] = {
        {"hello world", false, en, pad + "Hello world.", 3},
        {"one two three four five", false, en, "One two three four five.", 1},
        {"", false, en, pad, 3},
        {"", true, en, "", 1},
        {"and so on,", false, en, pad + "And so on.", 3},
        {"Wait, \u2014", false, en, pad + "Wait,.", 3},
        {"Really?", false, en, pad + "Really?", 3},
        {"he said (so)", false, en, pad + "He said (so).", 3},
        {"trail\u2026", false, en, pad + "Trail\u2026.", 3},
        {"  \u201Cquoted\u201D\n\n and \u2018so\u2019\t on  ", true, en, "\"quoted\" and 'so' on", 1},
        {"\u00ABoui\u00BB\u00A0non", false, fr, pad + "\"oui\" non.", 3},
        {"\u00ABoui\u00BB", false, en, pad + "\u00ABoui\u00BB.", 3},
        {"\u00DFtrasse ist hier", false, en, pad + "SStrasse ist hier.", 3},
        {"keep 3.14 AND Dr. as is ok", false, en, "Keep 3.14 AND Dr. as is ok.", 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(normalizeText(r.in, r.mid, r.language), (NormalizedText{r.text, r.frames}));
    }
}

TEST(PocketTtsSplitTest, SentencesRespectAbbreviationsInitialsAndNumbers) {
    struct Row {
        std::string in;
        PocketTtsLanguage language;
        Strings out;
    };
    const Row rows[] = {
        {"Dr. Smith arrived. He sat.", en, {"Dr. Smith arrived.", "He sat."}},
        {"M. Dupont est l\u00E0. Il part.", fr, {"M. Dupont est l\u00E0.", "Il part."}},
        {"M. Dupont est l\u00E0. Il part.", en, {"M. Dupont est l\u00E0.", "Il part."}},
        {"Mr. X. Yes.", fr, {"Mr.", "X. Yes."}},
        {"J. R. Tolkien wrote it.", en, {"J. R. Tolkien wrote it."}},
        {"Pi is 3.14 today.", en, {"Pi is 3.14 today."}},
        {"Really?! Yes... no", en, {"Really?!", "Yes...", "no"}},
        {"  ", en, {}},
    };
    for (const auto& r : rows) EXPECT_EQ(splitSentences(r.in, r.language), r.out) << r.in;
}

TEST(PocketTtsSplitTest, ClausePartsKeepMarksAndSpacing) {
    using P = std::vector<ClausePart>;
    struct Row {
        std::string in;
        P out;
    };
    const Row rows[] = {
        {"Hello (world) there", {{"Hello", false}, {"(world)", true}, {"there", true}}},
        {"1,000 people", {{"1,000 people", false}}},
        {"red, green", {{"red,", false}, {"green", true}}},
        {"a - b", {{"a -", false}, {"b", true}}},
        {"well-known", {{"well-known", false}}},
        {"x(y) z", {{"x(y) z", false}}},
        {"wait\u2026 go\u2026", {{"wait\u2026", false}, {"go\u2026", true}}},
        {"a) b, 5,", {{"a) b,", false}, {"5,", true}}},
        {"one;two", {{"one;", false}, {"two", false}}},
    };
    for (const auto& r : rows) EXPECT_EQ(clauseParts(r.in), r.out) << r.in;
}

TEST(PocketTtsSplitTest, WordBoundariesAreBalancedAndNeverLoseText) {
    // Two-letter words cost 3 tokens each; a normalised piece of k words costs
    // 9 + 3k below five words (padding) and 1 + 3k from five on.
    EXPECT_EQ(splitAtWordBoundaries("aa bb cc dd ee ff gg hh ii jj", chars(), 20, std::nullopt, en, 512),
              (Strings{"aa bb", "cc dd ee", "ff gg", "hh ii jj"}));
    EXPECT_EQ(splitAtWordBoundaries("supercalifragilistic", chars(), 3, std::nullopt, en, 512),
              Strings{"supercalifragilistic"});
    EXPECT_EQ(splitAtWordBoundaries("aa bb", chars(), 100, std::nullopt, en, 512), Strings{"aa bb"});

    const Strings texts = {"a bb ccc dddd eeeee ffffff a bb ccc dddd eeeee ffffff gg",
                           "tiny words then one enormouslylongwordthatcannotfit at all",
                           "x y z w v u t s r q p o n m l k j i h g f e d c b a"};
    for (const auto& text : texts) {
        for (std::int64_t max : {14, 18, 25, 40}) {
            SCOPED_TRACE(text + " / " + std::to_string(max));
            const Strings pieces = splitAtWordBoundaries(text, chars(), max, std::nullopt, en, 512);
            std::string joined;
            for (const auto& p : pieces) {
                ASSERT_FALSE(p.empty());
                joined += (joined.empty() ? "" : " ") + p;
                if (p.find(' ') != std::string::npos) {
                    EXPECT_LE(chars().encode(normalizeText(p, false, en).text).size(), std::size_t(max)) << p;
                }
            }
            EXPECT_EQ(joined, text);
        }
    }
}

TEST(PocketTtsSplitTest, CacheBudgetSplitsToo) {
    // Position 480 of 512 leaves room for few tokens once the frame estimate is counted.
    const Strings pieces = splitAtWordBoundaries("aa bb cc dd ee ff gg hh", chars(), 500, 470, en, 512);
    EXPECT_GT(pieces.size(), 1u);
    for (const auto& p : pieces)
        if (p.find(' ') != std::string::npos) {
            const auto n = normalizeText(p, false, en).text;
            EXPECT_LE(470 + std::int64_t(chars().encode(n).size()) + estimateRequiredCacheFrames(n), 512) << p;
        }
}

TEST(PocketTtsChunkTest, ChunksMergeUpToThePreferredSizeAndMarkContinuations) {
    EXPECT_EQ(chunkTextWithMetadata("", chars(), 100, 50, std::nullopt, en, 512), (std::vector<TextChunk>{{"", false}}));
    EXPECT_EQ(chunkTextWithMetadata(" \n\t ", chars(), 100, 50, std::nullopt, en, 512),
              (std::vector<TextChunk>{{"", false}}));
    EXPECT_EQ(chunkTextWithMetadata("  Hi  there. ", chars(), 100, 50, std::nullopt, en, 512),
              (std::vector<TextChunk>{{"Hi there.", false}}));

    // Each sentence costs 9 raw tokens; 18 would be 19 once joined: three chunks of one... two per chunk at 20.
    const std::string text = "Aa bb cc. Dd ee ff. Gg hh ii. Jj kk ll.";
    EXPECT_EQ(chunkTextWithMetadata(text, chars(), 100, 20, std::nullopt, en, 512),
              (std::vector<TextChunk>{{"Aa bb cc. Dd ee ff.", false}, {"Gg hh ii. Jj kk ll.", false}}));

    // A long sentence is cut; its later pieces continue it and never merge with its start.
    const std::string longSentence = "aa bb cc dd ee ff gg hh ii jj kk ll mm nn oo pp qq rr ss tt, then more words.";
    const auto chunks = chunkTextWithMetadata("Short one. " + longSentence, chars(), 40, 40, std::nullopt, en, 512);
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks[0], (TextChunk{"Short one.", false}));
    EXPECT_FALSE(chunks[1].isMidSentence);
    std::string rejoined;
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        if (i > 1) {
            EXPECT_TRUE(chunks[i].isMidSentence) << chunks[i].text;
        }
        EXPECT_LE(chunks[i].text.size() + 1, 40u);
        rejoined += (rejoined.empty() ? "" : " ") + chunks[i].text;
    }
    EXPECT_EQ(rejoined, longSentence);
}

TEST(PocketTtsBudgetTest, ChunkLimitsAndFrameEstimates) {
    EXPECT_EQ(effectiveMaxTokensPerChunk(512, 126, 512), 385);
    EXPECT_EQ(effectiveMaxTokensPerChunk(50, 0, 512), 50);
    EXPECT_EQ(effectiveMaxTokensPerChunk(512, 510, 512), 1);
    struct Bad {
        std::int64_t requested, position, cacheLen;
        std::string message;
    };
    const Bad bad[] = {
        {0, 0, 512, "Processing failed: PocketTTS maxTokensPerChunk must be greater than zero"},
        {5, -1, 512, "Processing failed: PocketTTS voice cache position cannot be negative"},
        {5, 511, 512,
         "Processing failed: PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little room "
         "for generation"},
        {5, std::numeric_limits<std::int64_t>::max(), 512,
         "Processing failed: PocketTTS voice conditioning uses 9223372036854775807 of 512 cache positions, leaving "
         "too little room for generation"},
    };
    for (const auto& b : bad) {
        try {
            effectiveMaxTokensPerChunk(b.requested, b.position, b.cacheLen);
            ADD_FAILURE() << b.message;
        } catch (const PocketTTSError& e) {
            EXPECT_EQ(e.what(), b.message);
        }
    }

    PocketTtsVoiceData voice;
    EXPECT_EQ(voiceCachePosition(voice), 0);
    voice.promptLength = 125;
    EXPECT_EQ(voiceCachePosition(voice), 126);
    voice.cacheSnapshot = PocketTtsVoiceCacheSnapshot{{}, 200};
    EXPECT_EQ(voiceCachePosition(voice), 200);
    voice.cacheSnapshot->layers = {{{}, 120}, {{}, 125}, {{}, 7}};
    EXPECT_EQ(voiceCachePosition(voice), 125);

    EXPECT_EQ(estimateRequiredCacheFrames(""), 25);
    EXPECT_EQ(estimateRequiredCacheFrames("a b c d e\nf g\th i j"), 88);
    EXPECT_EQ(estimateMaxFrames(""), 25);
    EXPECT_EQ(estimateMaxFrames("word"), 37);
    EXPECT_EQ(estimateMaxFrames("a b c d e f g h i j"), 150);
}

TEST(PocketTtsInputsTest, EmbeddingsClampWithAWarningAndTensorsHoldTheirValues) {
    PocketTtsConstantsBundle constants{{}, std::vector<float>(3 * 1024), SentencePieceTokenizer(""), std::nullopt};
    for (int r = 0; r < 3; ++r) constants.textEmbedTable[std::size_t(r) * 1024 + 5] = float(r + 1);
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    EXPECT_TRUE(embedTokens({}, constants).empty());
    const auto rows = embedTokens({1, 3, -5}, constants);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][5], 2.0f);
    EXPECT_EQ(rows[1][5], 3.0f);
    EXPECT_EQ(rows[2][5], 1.0f);
    EXPECT_EQ(rows[1].size(), 1024u);
    EXPECT_EQ(sink->matching("Token ID 3 out of range [0, 3), clamping").size(), 1u);
    EXPECT_EQ(sink->matching("Token ID -5 out of range [0, 3), clamping").size(), 1u);

    const auto nan = createNaNSequence();
    EXPECT_EQ(nan.shape(), (platform::coreml::Shape{1, 1, 32}));
    for (int i = 0; i < 32; ++i) EXPECT_NE(nan.data<float>()[i], nan.data<float>()[i]);
    std::vector<float> ramp(32);
    for (int i = 0; i < 32; ++i) ramp[std::size_t(i)] = float(i);
    const auto seq = createSequenceFromLatent(ramp);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(seq.data<float>()[i], float(i));
    const auto bos = createBosEmbedding(ramp);
    EXPECT_EQ(bos.shape(), (platform::coreml::Shape{32}));
    EXPECT_EQ(bos.data<float>()[31], 31.0f);
    EXPECT_THROW(createBosEmbedding(std::vector<float>(31)), PocketTTSError);
}

}  // namespace
}  // namespace zov::speech::PocketTtsSynthesizer
