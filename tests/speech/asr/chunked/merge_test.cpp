// Overlap merging, the vocabulary tables, sequence matching and the seam clean-up.
#include <gtest/gtest.h>

#include "speech/asr/sequence_matcher.hpp"
#include "tests/speech/asr/chunked/fixtures.hpp"

namespace zov::speech::testing {
namespace {

enum : std::int64_t { kThe = 1, kThe2 = 2, kCat = 3, kS = 4, kComma = 5, kAnd = 6, kSat = 7, kStop = 8, kIT = 9,
                      kIt = 10, k2nd = 11, k2ND = 12, kColon = 13, kMat = 14, kHel = 15, kLo = 16, kMarkComma = 17,
                      kX = 18, kY = 19, kCafe = 20 };

const Vocabulary& vocabulary() {
    static const Vocabulary v{{kThe, kMark + "the"}, {kThe2, kMark + "The"}, {kCat, kMark + "cat"}, {kS, "s"},
                              {kComma, ","},         {kAnd, kMark + "and"},  {kSat, kMark + "sat"}, {kStop, "."},
                              {kIT, kMark + "IT"},   {kIt, kMark + "It"},    {k2nd, kMark + "2nd"}, {k2ND, kMark + "2ND"},
                              {kColon, ":"},         {kMat, kMark + "mat"},  {kHel, kMark + "hel"}, {kLo, "lo"},
                              {kMarkComma, kMark + ","}, {kX, kMark + "x"},  {kY, kMark + "y"},
                              {kCafe, kMark + "Caf\xC3\xA9"}};
    return v;
}

struct MergeCase {
    const char* name;
    std::vector<TokenRecord> left, right;
    bool caseMap;
    std::optional<ChunkProcessor::SeamWindows> seam;
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> frames;  // empty: not checked
};

TEST(MergeChunksTest, Cases) {
    auto p = processorOver({});
    const auto safe = ChunkProcessor::spliceSafeTokenIds(vocabulary());
    const auto variants = ChunkProcessor::caseVariantCanonicalIds(vocabulary());
    const std::vector<MergeCase> cases{
        {"no overlap: left ends at 8.08 s where the right begins", {tok(kThe, 99), tok(kCat, 100)},
         {tok(kSat, 101), tok(kMat, 102)}, true, {}, {kThe, kCat, kSat, kMat}, {99, 100, 101, 102}},
        {"one left overlap token: midpoint splice", {tok(kThe, 10), tok(kCat, 100)}, {tok(kSat, 95), tok(kMat, 105)},
         true, {}, {kThe, kMat}, {10, 105}},
        {"three overlap tokens: one matched pair suffices", {tok(kMat, 10), tok(kCat, 98), tok(kSat, 99), tok(kAnd, 100)},
         {tok(kAnd, 100), tok(kThe, 101), tok(kMat, 102)}, true, {}, {kMat, kCat, kSat, kAnd, kThe, kMat}, {}},
        {"ten overlap tokens, best run 4: the subsequence keeps the longer gap",
         {tok(kThe, 100), tok(kCat, 101), tok(kAnd, 102), tok(kSat, 103), tok(kMat, 104), tok(kThe, 105),
          tok(kCat, 106), tok(kAnd, 107), tok(kSat, 108), tok(kMat, 109)},
         {tok(kThe, 100), tok(kCat, 101), tok(kAnd, 102), tok(kIT, 103), tok(kIt, 103), tok(kMat, 104),
          tok(kThe, 105), tok(kCat, 106), tok(kAnd, 107), tok(kX, 108), tok(kMat, 109)},
         true, {}, {kThe, kCat, kAnd, kIT, kIt, kMat, kThe, kCat, kAnd, kSat, kMat}, {}},
        {"case variants align through the map", {tok(kAnd, 95), tok(kThe2, 100)}, {tok(kThe, 97), tok(kMat, 105)},
         true, {}, {kAnd, kThe2, kMat}, {}},
        {"without the map they do not", {tok(kAnd, 95), tok(kThe2, 100)}, {tok(kThe, 97), tok(kMat, 105)}, false, {},
         {kAnd, kMat}, {}},
        {"12 frames apart still match", {tok(kAnd, 95), tok(kCat, 100)}, {tok(kSat, 96), tok(kCat, 112)}, true, {},
         {kAnd, kCat}, {95, 100}},
        {"13 frames apart do not", {tok(kAnd, 95), tok(kCat, 100)}, {tok(kSat, 96), tok(kCat, 113)}, true, {},
         {kAnd, kCat}, {95, 113}},
        {"a right tail inside a word takes the straddling word from the right",
         {tok(kThe, 97), tok(kCat, 98), tok(kHel, 99, 0.5f)},
         {tok(kThe, 97), tok(kCat, 98), tok(kHel, 99, 0.8f), tok(kLo, 100), tok(kAnd, 101)}, true, {},
         {kThe, kCat, kHel, kLo, kAnd}, {97, 98, 99, 100, 101}},
        {"midpoint splice with no safe token after the midpoint keeps the whole left",
         {tok(kAnd, 95), tok(kCat, 98), tok(kLo, 99), tok(kS, 100)}, {tok(kX, 97), tok(kY, 105)}, true, {},
         {kAnd, kCat, kLo, kS, kY}, {}},
        {"seam: 3 frames into the right window, 9 before the left end: left timing",
         {tok(kAnd, 95), tok(kCat, 101)}, {tok(kX, 96), tok(kCat, 100), tok(kSat, 106)}, true,
         ChunkProcessor::SeamWindows{{0, 110}, {97, 300}}, {kAnd, kCat, kSat}, {95, 101, 106}},
        {"seam: 6 frames into the right window: right timing", {tok(kAnd, 95), tok(kCat, 101)},
         {tok(kX, 96), tok(kCat, 103), tok(kSat, 106)}, true, ChunkProcessor::SeamWindows{{0, 110}, {97, 300}},
         {kAnd, kCat, kSat}, {95, 103, 106}},
        {"no seam: left timing", {tok(kAnd, 95), tok(kCat, 101)}, {tok(kX, 96), tok(kCat, 103), tok(kSat, 106)},
         true, {}, {kAnd, kCat, kSat}, {95, 101, 106}},
        {"empty sides", {}, {tok(kCat, 1)}, true, {}, {kCat}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto merged = p.mergeChunks(c.left, c.right, safe, c.caseMap ? variants : std::nullopt, c.seam);
        EXPECT_EQ(idsOf(merged), c.ids);
        if (!c.frames.empty()) {
            EXPECT_EQ(framesOf(merged), c.frames);
        }
    }
    // The straddling word came whole from the right window.
    auto straddle = p.mergeChunks({tok(kThe, 97), tok(kCat, 98), tok(kHel, 99, 0.5f)},
                                  {tok(kThe, 97), tok(kCat, 98), tok(kHel, 99, 0.8f), tok(kLo, 100)}, safe, variants,
                                  std::nullopt);
    EXPECT_FLOAT_EQ(straddle[2].confidence, 0.8f);
}

TEST(VocabularyTablesTest, SpliceSafeAndCaseVariants) {
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds({{0, ""}, {1, kMark + "a"}, {2, "b"}, {3, ","}, {4, " x"}}),
              (SpliceSafeTokenIds{1, 3, 4}));
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds({}), std::nullopt);
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds({{2, "b"}}), SpliceSafeTokenIds{});
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds(
                  {{5, kMark + "The"}, {7, kMark + "the"}, {9, kMark + "THE"}, {11, kMark + "Cat"}}),
              (CaseVariantIds{{5, 7}, {7, 7}, {9, 7}}));
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({{5, kMark + "The"}, {9, kMark + "THE"}}),
              (CaseVariantIds{{5, 5}, {9, 5}}));
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({{11, kMark + "Cat"}}), std::nullopt);
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({}), std::nullopt);
    // Non-ASCII case mapping.
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({{1, "\xC3\x89t\xC3\xA9"}, {2, "\xC3\xA9t\xC3\xA9"}}),
              (CaseVariantIds{{1, 2}, {2, 2}}));
}

TEST(SequenceMatcherTest, SearchesOverGenericElements) {
    auto eq = [](char a, char b) { return a == b; };
    using V = std::vector<char>;
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(V{'a', 'b', 'c', 'd'}, V{'c', 'd', 'e'}, 12, eq),
              (SequenceMatch{2, 0, 2}));
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(V{'a', 'b', 'c'}, V{'a', 'x', 'c'}, eq),
              (std::vector<SequenceMatch>{{0, 0, 1}, {2, 2, 1}}));
    EXPECT_TRUE(SequenceMatcher::findLongestCommonSubsequence(V{}, V{'a'}, eq).empty());
    // Ties step left: of two equal subsequences the later right element is kept.
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(V{'a'}, V{'a', 'a'}, eq),
              (std::vector<SequenceMatch>{{0, 1, 1}}));
    // Bounded search: longest first, earliest previous start, then earliest current start.
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(V{'x', 'a', 'b', 'a', 'b'}, V{'a', 'b', 'y'}, 15, 20, eq),
              (SequenceMatch{1, 0, 2}));
    EXPECT_FALSE(SequenceMatcher::findBoundedSubstringMatch(V{'a', 'b'}, V{'a', 'b'}, 1, 20, eq));
    EXPECT_FALSE(SequenceMatcher::findBoundedSubstringMatch(V{'a', 'b'}, V{'z', 'a', 'b'}, 15, 1, eq));
}

TEST(SeamWordTest, WordInitialIndexAndPop) {
    const SpliceSafeTokenIds safe{kThe, kHel};
    std::vector<TokenRecord> list{tok(kThe, 1), tok(kCat, 2), tok(kHel, 3), tok(kLo, 4)};
    EXPECT_EQ(ChunkProcessor::wordInitialIndex(list, 3, safe), 2);
    EXPECT_EQ(ChunkProcessor::wordInitialIndex(list, 1, safe), 0);
    EXPECT_EQ(ChunkProcessor::wordInitialIndex(list, -1, safe), std::nullopt);
    EXPECT_EQ(ChunkProcessor::wordInitialIndex(list, 3, {}), std::nullopt);
    EXPECT_TRUE(ChunkProcessor::popSeamWord(list, safe));
    EXPECT_EQ(idsOf(list), (std::vector<std::int64_t>{kThe, kCat}));
    std::vector<TokenRecord> none{tok(kLo, 1)};
    EXPECT_FALSE(ChunkProcessor::popSeamWord(none, safe));
    EXPECT_EQ(none.size(), 1u);
}

TEST(SeamCleanupTest, MonotonicTimestamps) {
    auto out = ChunkProcessor::enforceMonotonicTimestamps({tok(1, 5, 0.5f, 3), tok(2, 3), tok(3, 4), tok(4, 9)});
    EXPECT_EQ(framesOf(out), (std::vector<std::int64_t>{5, 5, 5, 9}));
    EXPECT_EQ(out[0].duration, 3);
}

struct CollapseCase {
    const char* name;
    std::vector<TokenRecord> tokens;
    std::optional<std::vector<ChunkProcessor::SeamWindows>> seams;
    std::vector<std::int64_t> kept;
};

TEST(SeamCleanupTest, CaseVariantSeamDuplicates) {
    auto p = processorOver({});
    using SW = ChunkProcessor::SeamWindows;
    const std::vector<CollapseCase> cases{
        {"the capitalised repeat goes", {tok(kAnd, 1), tok(kThe, 6), tok(kThe2, 10), tok(kCat, 12)}, {},
         {kAnd, kThe, kCat}},
        {"the lower-case spelling survives from the right", {tok(kThe2, 10), tok(kThe, 12)}, {}, {kThe}},
        {"identical repeats stay", {tok(kThe, 10), tok(kThe, 12)}, {}, {kThe, kThe}},
        {"not across a full stop", {tok(kThe, 10), tok(kStop, 11), tok(kThe2, 12)}, {}, {kThe, kStop, kThe2}},
        {"not across a colon", {tok(kThe, 10), tok(kColon, 11), tok(kThe2, 12)}, {}, {kThe, kColon, kThe2}},
        {"26 frames apart is too far", {tok(kThe, 10), tok(kThe2, 36)}, {}, {kThe, kThe2}},
        {"25 frames apart is near enough", {tok(kThe, 10), tok(kThe2, 35)}, {}, {kThe}},
        {"between two capitalised spellings the earlier survives", {tok(kIT, 10), tok(kIt, 11)}, {}, {kIT}},
        {"a word starting with a digit is never collapsed", {tok(k2nd, 10), tok(k2ND, 11)}, {}, {k2nd, k2ND}},
        {"a punctuation-only word between them becomes the anchor",
         {tok(kThe2, 10), tok(kMarkComma, 11), tok(kThe, 12)}, {}, {kThe2, kMarkComma, kThe}},
        {"an unknown id joins the word before it", {tok(kThe2, 10), tok(999, 11), tok(kThe, 12)}, {}, {kThe}},
        {"near a seam's overlap the pair collapses", {tok(kThe2, 10), tok(kThe, 12)},
         std::vector<SW>{{{0, 20}, {5, 200}}}, {kThe}},
        {"far from every seam both stay", {tok(kThe2, 10), tok(kThe, 12)}, std::vector<SW>{{{0, 75}, {50, 200}}},
         {kThe2, kThe}},
        {"no seams at all: both stay", {tok(kThe2, 10), tok(kThe, 12)}, std::vector<SW>{}, {kThe2, kThe}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = p.collapseSeamWordDuplicates(c.tokens, vocabulary(), c.seams);
        std::vector<std::int64_t> ids;
        for (const auto& t : out)
            if (t.token != 999) ids.push_back(t.token);
        EXPECT_EQ(ids, c.kept);
    }
    EXPECT_EQ(p.collapseSeamWordDuplicates({tok(kThe2, 10), tok(kThe, 12)}, {}).size(), 2u);
}

TEST(SeamCleanupTest, ComparableWord) {
    EXPECT_EQ(ChunkProcessor::comparableWord({kCafe, kComma}, vocabulary()), "cafe");
    EXPECT_EQ(ChunkProcessor::comparableWord({42}, vocabulary()), "#42");
    EXPECT_EQ(ChunkProcessor::comparableWord({kComma}, vocabulary()), "");
    EXPECT_EQ(ChunkProcessor::comparableWord({1}, {{1, kMark + "\xEF\xBD\x81" "B"}}), "ab");  // full-width a
    EXPECT_EQ(ChunkProcessor::comparableWord({kHel, kLo}, vocabulary()), "hello");
}

}  // namespace
}  // namespace zov::speech::testing
