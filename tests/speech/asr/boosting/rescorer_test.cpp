#include <gtest/gtest.h>

#include <limits>

#include "rescorer_fixture.hpp"
#include "speech/asr/boosting/rescorer.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
using namespace zov::speech::testing;
using R = VocabularyRescorer;

class Rescoring : public ::testing::Test {
protected:
    static inline fs::path dir;
    static inline std::shared_ptr<const CtcTokenizer> tok;
    static void SetUpTestSuite() {
        dir = writeLetterTokenizer(fs::temp_directory_path() / ("vocab-rescorer-" + uuidString()));
        tok = CtcTokenizer::load(dir);
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    R::Config config(bool rescue = true) {
        R::Config c;
        c.spotterRescueEnabled = rescue;
        return c;
    }
    R rescorer(const std::vector<std::string>& terms, R::Config c, bool bk = false) {
        R r(bareSpotter(), vocabularyOf(*tok, terms), c, tok, bk);
        if (bk) r.setBKTree(BKTree(r.vocabulary().terms));
        return r;
    }
    Utterance deployment() {
        return speak(*tok, {{"I", "i"}, {"deploy", "deploy"}, {"to", "to"}, {"cubernetes", "kubernetes"},
                            {"every", "every"}, {"night", "night"}, {"jar", "jar"}});
    }
};

TEST_F(Rescoring, TermCentricReplacesMisheardTerms) {
    for (bool rescue : {true, false}) {
        auto u = deployment();
        auto r = rescorer({"Kubernetes", "Nightjar"}, config(rescue));
        auto out = r.ctcTokenRescore(u.text, u.tokens, u.logProbs, kFrame, 4.5f, 0.5, 0.5f);
        EXPECT_EQ(out.text, "I deploy to Kubernetes every Nightjar") << rescue;
        EXPECT_TRUE(out.wasModified);
        ASSERT_EQ(out.replacements.size(), 2u);
        std::set<std::string> originals;
        for (const auto& rep : out.replacements) {
            EXPECT_TRUE(rep.shouldReplace);
            EXPECT_TRUE(rep.replacementScore.has_value());
            EXPECT_NE(rep.reason.find(" > "), std::string::npos) << rep.reason;
            originals.insert(rep.originalWord);
        }
        EXPECT_EQ(originals, (std::set<std::string>{"cubernetes", "night jar"}));
    }
}

TEST_F(Rescoring, WordCentricPassAgrees) {
    auto u = deployment();
    for (bool bk : {false, true}) {
        R r(bareSpotter(), vocabularyOf(*tok, {"Kubernetes", "Nightjar"}), config(false), tok, true);
        if (bk) r.setBKTree(BKTree(r.vocabulary().terms));
        auto out = r.ctcTokenRescore(u.text, u.tokens, u.logProbs, kFrame, 4.5f, 0.5, 0.5f);
        EXPECT_EQ(out.text, "I deploy to Kubernetes every Nightjar") << bk;
    }
}

TEST_F(Rescoring, KeepsWordsTheAudioSupports) {
    // The recogniser was right: "cabernets" was said, and the term sounds different.
    auto u = speak(*tok, {{"open", "open"}, {"cabernets", "cabernets"}});
    auto r = rescorer({"Kubernetes"}, config(false));
    auto out = r.ctcTokenRescore(u.text, u.tokens, u.logProbs, kFrame, 0.5f, 0.5, 0.3f);
    EXPECT_EQ(out.text, "open cabernets");
    EXPECT_FALSE(out.wasModified);
}

TEST_F(Rescoring, PossessiveAndCapitalAreKept) {
    auto u = speak(*tok, {{"Night", "night"}, {"jar's", "jar's"}, {"nest.", "nest"}});
    auto r = rescorer({"nightjar"}, config(false));
    auto out = r.ctcTokenRescore(u.text, u.tokens, u.logProbs, kFrame, 4.5f, 0.5, 0.5f);
    EXPECT_EQ(out.text, "Nightjar's nest.");
    ASSERT_EQ(out.replacements.size(), 1u);
    EXPECT_EQ(out.replacements[0].replacementWord, "Nightjar's");
}

TEST_F(Rescoring, EvidenceCollection) {
    auto u = deployment();
    auto r = rescorer({"Kubernetes", "Nightjar"}, config(true));
    auto ev = r.ctcTokenEvaluateCandidates(u.text, u.tokens, u.logProbs, kFrame, 4.5f, 0.5, 0.5f);
    EXPECT_EQ(ev.baseText, u.text);
    EXPECT_EQ(ev.baseWords.size(), 7u);
    ASSERT_FALSE(ev.candidates.empty());
    int applied = 0;
    for (std::size_t i = 0; i < ev.candidates.size(); ++i) {
        const auto& c = ev.candidates[i];
        EXPECT_EQ(c.candidateID, static_cast<std::int64_t>(i));
        if (c.legacyOutcome == R::LegacyApplicationOutcome::applied) ++applied;
        if (c.basePhrase == "cubernetes" && c.origin == R::CandidateOrigin::termCentricSingleWord) {
            EXPECT_EQ(c.wordRange, (IndexRange{3, 4}));
            EXPECT_EQ(c.baseTextUTF8Range, (IndexRange{12, 22}));
            EXPECT_EQ(c.tokenRange, (IndexRange{3, 4}));
        }
    }
    EXPECT_EQ(applied, 2);
    // Without candidates the base words are still reported.
    auto none = rescorer({"Zygote"}, config(false))
                    .ctcTokenEvaluateCandidates(u.text, u.tokens, u.logProbs, kFrame, 4.5f, 0.5, 0.5f);
    EXPECT_TRUE(none.candidates.empty());
    EXPECT_EQ(none.baseWords.size(), 7u);
}

TEST_F(Rescoring, CandidateProbe) {
    auto u = deployment();
    auto unrelated = speak(*tok, {{"hello", "hello"}, {"world", "world"}});
    EXPECT_TRUE(rescorer({"Kubernetes", "Nightjar"}, config(true)).hasCTCRescoringCandidates(unrelated.text, unrelated.tokens, 0.5f));
    EXPECT_FALSE(rescorer({"Kubernetes", "Nightjar"}, config(false)).hasCTCRescoringCandidates(unrelated.text, unrelated.tokens, 0.5f));
    EXPECT_TRUE(rescorer({"Kubernetes", "Nightjar"}, config(false)).hasCTCRescoringCandidates(u.text, u.tokens, 0.5f));
    EXPECT_FALSE(rescorer({}, config(true)).hasCTCRescoringCandidates(u.text, u.tokens, 0.5f));
    EXPECT_FALSE(rescorer({"Kubernetes"}, config(true)).hasCTCRescoringCandidates(u.text, {}, 0.5f));
}

TEST_F(Rescoring, SpotterRescueProposesDissimilarWords) {
    // The recogniser wrote something unlike the term; only the spotter hears it.
    auto u = speak(*tok, {{"we", "we"}, {"use", "use"}, {"cute", "kubernetes"}, {"daily", "daily"}});
    auto r = rescorer({"Kubernetes"}, config(true));
    auto out = r.ctcTokenRescore(u.text, u.tokens, u.logProbs, kFrame, 4.5f, 0.5, 0.5f);
    EXPECT_EQ(out.text, "we use Kubernetes daily");
    auto noRescue = rescorer({"Kubernetes"}, config(false));
    EXPECT_EQ(noRescue.ctcTokenRescore(u.text, u.tokens, u.logProbs, kFrame, 4.5f, 0.5, 0.5f).text, u.text);
}

TEST_F(Rescoring, UnscorableOriginalLosesToAFiniteTerm) {
    auto u = deployment();
    auto r = rescorer({"Kubernetes"}, config(false));
    auto words = R::buildWordTimings(u.tokens);
    R::CTCMatchCandidate c;
    c.origin = R::CandidateOrigin::termCentricSingleWord;
    // The span's own frames hold the term but not this many original tokens.
    c.originalPhrase = "cubernetes cubernetes cubernetes cubernetes";
    c.vocabTerm = "Kubernetes";
    c.vocabTokens = tok->encode("Kubernetes");
    c.similarity = 0.9f;
    c.spanLength = 1;
    c.spanIndices = {3};
    c.spanStartTime = words[3].startTime;
    c.spanEndTime = words[3].endTime;
    auto spans = R::recognizedVocabularySpans(words, r.vocabulary().terms);
    auto res = r.evaluateCTCMatch(c, words, spans, u.logProbs, kFrame, 4.5f, 0.0);
    ASSERT_TRUE(std::isfinite(res.boostedVocabScore));
    EXPECT_TRUE(res.shouldReplace);
    EXPECT_FALSE(res.rawOriginalCTCScore.has_value());
    EXPECT_EQ(res.originalScore, -std::numeric_limits<float>::infinity());
    EXPECT_NE(res.reason.find("> '" + c.originalPhrase + "'=-inf"), std::string::npos) << res.reason;
}

TEST_F(Rescoring, MatchEvaluationGatesAndWindows) {
    auto u = deployment();
    auto words = R::buildWordTimings(u.tokens);
    for (auto& w : words) w.minConfidence = 1.0f;  // every word heard with certainty
    R::CTCMatchCandidate c;
    c.origin = R::CandidateOrigin::termCentricSingleWord;
    c.originalPhrase = "cubernetes";
    c.vocabTerm = "Kubernetes";
    c.vocabTokens = tok->encode("Kubernetes");
    c.similarity = 0.5f;  // not a close spelling by similarity alone
    c.spanLength = 1;
    c.spanIndices = {3};
    c.spanStartTime = words[3].startTime;
    c.spanEndTime = words[3].endTime;
    EXPECT_TRUE(R::isConfidentlyHeard(c, words));
    auto gated = rescorer({"Kubernetes"}, config(false));
    auto spans = R::recognizedVocabularySpans(words, gated.vocabulary().terms);
    auto res = gated.evaluateCTCMatch(c, words, spans, u.logProbs, kFrame, 4.5f, 0.5);
    // "cubernetes" is close by the text comparison (0.9), so the gate does not apply.
    EXPECT_EQ(res.effectiveBoost, gated.config().adaptiveCbw(4.5f, 10));  // the no-boundary spelling scored better
    c.originalPhrase = "cute";
    res = gated.evaluateCTCMatch(c, words, spans, u.logProbs, kFrame, 4.5f, 0.5);
    EXPECT_EQ(res.effectiveBoost, 0.0f);
    ASSERT_TRUE(res.sourceFrameRange.has_value());
    ASSERT_TRUE(res.acousticFrameRange.has_value());
    EXPECT_GE(res.acousticFrameRange->lower, res.sourceFrameRange->lower);
}

TEST(RescorerPieces, WordTimingsFromTokens) {
    auto tt = [](std::string t, double s, float conf = 0.5f) { return TokenTiming{t, 0, s, s + 0.1, conf}; };
    const std::string m = "\xE2\x96\x81";
    auto w = R::buildWordTimings({tt(m + "Hel", 0), tt("lo", 0.1), tt(m + "world", 0.2)});
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].word, "Hello");
    EXPECT_EQ(w[0].tokenRange, (IndexRange{0, 2}));
    EXPECT_EQ(w[1].tokenRange, (IndexRange{2, 3}));
    w = R::buildWordTimings({tt(m + "Hel", 0), tt("<blank>", 0.1), tt("lo", 0.2)});
    ASSERT_EQ(w.size(), 1u);
    EXPECT_FALSE(w[0].tokenRange.has_value());
    w = R::buildWordTimings({tt(m + "a", 0), tt("<pad>", 0.1), tt(m + "b", 0.2)});
    EXPECT_EQ(w[1].tokenRange, (IndexRange{2, 3}));
    w = R::buildWordTimings({tt(m, 0), tt("foo", 0.3), tt(" ", 0.5)});
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].startTime, 0.3);
    EXPECT_EQ(w[0].tokenRange, (IndexRange{1, 2}));
    w = R::buildWordTimings({tt(m + "a", 0, 0.9f), tt("b", 0.1, 0.4f), tt(m + "c", 0.2, NAN)});
    EXPECT_EQ(w[0].minConfidence, 0.4f);
    EXPECT_FALSE(w[1].minConfidence.has_value());
}

TEST(RescorerPieces, DecisionJsonRoundTripsInfinity) {
    R::RescoringResult r{"cubernetes", -std::numeric_limits<float>::infinity(), "Kubernetes", -1.25f, true, "r"};
    auto j = R::encode(r);
    EXPECT_EQ(j["originalScore"], "-Infinity");
    auto text = j.dump();
    EXPECT_EQ(R::decodeRescoringResult(nlohmann::ordered_json::parse(text)), r);
    R::RescoringResult none{"x", 1.5f, std::nullopt, std::nullopt, false, "No tokenizer available"};
    j = R::encode(none);
    EXPECT_FALSE(j.contains("replacementWord"));
    EXPECT_FALSE(j.contains("replacementScore"));
    EXPECT_EQ(R::decodeRescoringResult(j), none);
    j.erase("shouldReplace");
    EXPECT_ANY_THROW(R::decodeRescoringResult(j));
    EXPECT_EQ(R::candidateOriginFromRawValue("spotterRescue"), R::CandidateOrigin::spotterRescue);
    EXPECT_EQ(R::candidateOriginFromRawValue("SpotterRescue"), std::nullopt);
    EXPECT_EQ(R::legacyOutcomeFromRawValue("supersededByOverlap"), R::LegacyApplicationOutcome::supersededByOverlap);
}

R::WordTiming word(std::string w, double s, double e) { return {std::move(w), s, e, std::nullopt, std::nullopt}; }

TEST(RescorerPieces, RecognisedSpansAndCanonicalMatches) {
    std::vector<R::WordTiming> words{word("the", 0, 1), word("night", 1, 2), word("jar's", 2, 3), word("nest", 3, 4)};
    auto spans = R::recognizedVocabularySpans(words, {CustomVocabularyTerm("Night Jar"), CustomVocabularyTerm("A B C D E")});
    EXPECT_EQ(spans.spans, (std::vector<IndexRange>{{1, 3}}));
    EXPECT_EQ(spans.spansByCanonicalKey.at("night jar"), (std::vector<IndexRange>{{1, 3}}));
    EXPECT_TRUE(R::isCanonicalMatch("nightjar's", "nightjar"));
    EXPECT_TRUE(R::isCanonicalMatch("nightjars'", "nightjars"));
    EXPECT_TRUE(R::isCanonicalMatch("nightjar's", "nightjar's"));
    EXPECT_FALSE(R::isCanonicalMatch("nightjars'", "nightjar"));

    R::CTCMatchCandidate c;
    c.originalPhrase = "night jar nest";
    c.vocabTerm = "Nightjar Nest";
    c.spanIndices = {1, 2, 3};
    std::vector<R::WordTiming> plain{word("the", 0, 1), word("night", 1, 2), word("jar", 2, 3), word("nest", 3, 4)};
    auto plainSpans = R::recognizedVocabularySpans(plain, {CustomVocabularyTerm("night jar")});
    EXPECT_TRUE(R::preservesRecognizedSpans(c, plainSpans, plain));
    c.vocabTerm = "Big Nightjar Nest";
    EXPECT_FALSE(R::preservesRecognizedSpans(c, plainSpans, plain));
    c.spanIndices = {2, 3};
    EXPECT_FALSE(R::preservesRecognizedSpans(c, plainSpans, plain));  // cuts the span in two
    c.spanIndices = {};
    EXPECT_FALSE(R::preservesRecognizedSpans(c, plainSpans, plain));
}

TEST(RescorerPieces, ProtectedWindow) {
    std::vector<R::WordTiming> words{word("nightjr", 1.0, 1.5), word("nightjar", 1.7, 2.2)};
    auto spans = R::recognizedVocabularySpans(words, {CustomVocabularyTerm("Nightjar")});
    R::CTCMatchCandidate c;
    c.originalPhrase = "nightjr";
    c.vocabTerm = "Nightjar";
    c.spanIndices = {0};
    c.spanStartTime = 1.0;
    c.spanEndTime = 1.5;
    auto w = R::protectedSearchWindow(c, words, spans, 0.1, 100, 0.5);
    EXPECT_EQ(w.frames, (IndexRange{5, 17}));  // stops before the recognised occurrence at 1.7 s
    EXPECT_TRUE(w.createsAdjacentDuplicate);
    auto none = R::protectedSearchWindow(c, words, {}, 0.1, 18, 0.5);
    EXPECT_EQ(none.frames, (IndexRange{5, 18}));
    c.spanIndices = {1};
    c.spanStartTime = 1.7;
    c.spanEndTime = 2.2;
    auto own = R::protectedSearchWindow(c, words, spans, 0.1, 100, 0.5);
    EXPECT_TRUE(own.frames.isEmpty());
    EXPECT_FALSE(own.createsAdjacentDuplicate);
}

TEST(RescorerPieces, RepetitionAndCloseSpelling) {
    R::CTCMatchCandidate c;
    c.originalPhrase = "night jars";
    c.vocabTerm = "nightjar's";
    c.similarity = 0.5f;
    EXPECT_FALSE(R::isTextSupportedRepetition(c));
    c.originalPhrase = "nightjar";
    c.vocabTerm = "night jar";
    EXPECT_TRUE(R::isTextSupportedRepetition(c));
    c.similarity = 1.0f;
    c.originalPhrase = "zzz";
    EXPECT_TRUE(R::isTextSupportedRepetition(c));
    c.similarity = 0.8f;
    EXPECT_TRUE(R::isCloseSpelling(c));
    c.similarity = 0.1f;
    EXPECT_FALSE(R::isCloseSpelling(c));
    c.originalPhrase = "?!";
    c.vocabTerm = "...";
    EXPECT_TRUE(R::isCloseSpelling(c));
}

R::PendingReplacement pendingOf(std::string term, std::vector<int> span, float sim,
                                std::optional<IndexRange> acoustic = std::nullopt,
                                std::optional<IndexRange> source = std::nullopt) {
    R::PendingReplacement p;
    p.candidate.vocabTerm = term;
    p.candidate.originalPhrase = term;
    p.candidate.spanIndices = span;
    p.candidate.spanLength = static_cast<int>(span.size());
    p.similarity = sim;
    p.result.replacement = term;
    p.result.acousticFrameRange = acoustic;
    p.result.sourceFrameRange = source;
    return p;
}

TEST(RescorerPieces, Arbitration) {
    // Buckets first (0.876 beats a shorter span at 0.874), then fewer words.
    auto a = R::arbitratePendingReplacements({pendingOf("A", {1}, 0.874f), pendingOf("B", {1, 2}, 0.876f)}, {});
    ASSERT_EQ(a.accepted.size(), 1u);
    EXPECT_EQ(a.accepted[0].candidate.vocabTerm, "B");
    a = R::arbitratePendingReplacements({pendingOf("B", {1, 2}, 0.874f), pendingOf("A", {1}, 0.871f)}, {});
    EXPECT_EQ(a.accepted[0].candidate.vocabTerm, "A");
    // Occupied words block; unanchored same-term acoustic overlap is dropped.
    EXPECT_TRUE(R::arbitratePendingReplacements({pendingOf("A", {1}, 0.9f)}, {1}).accepted.empty());
    a = R::arbitratePendingReplacements({pendingOf("T", {1}, 0.9f, IndexRange{10, 20}),
                                         pendingOf("T", {5}, 0.9f, IndexRange{15, 25})},
                                        {});
    EXPECT_EQ(a.accepted.size(), 1u);
    // An anchored match displaces an unanchored claim of the same term on other words.
    a = R::arbitratePendingReplacements({pendingOf("T", {1}, 0.95f, IndexRange{10, 20}),
                                         pendingOf("T", {5}, 0.9f, IndexRange{12, 18}, IndexRange{10, 20})},
                                        {});
    ASSERT_EQ(a.accepted.size(), 1u);
    EXPECT_EQ(a.accepted[0].candidate.spanIndices, std::vector<int>{5});
}

TEST(RescorerPieces, EvidenceAndLookups) {
    std::vector<R::WordTiming> words{word("a", 0, 1), word("b", 1, 2), word("c", 2, 3)};
    words[1].tokenRange = IndexRange{5, 7};
    words[2].tokenRange = IndexRange{7, 9};
    EXPECT_EQ(R::tokenRange({1, 2}, words), (IndexRange{5, 9}));
    EXPECT_EQ(R::tokenRange({2, 1}, words), std::nullopt);
    words[2].tokenRange = IndexRange{8, 9};
    EXPECT_EQ(R::tokenRange({1, 2}, words), std::nullopt);
    EXPECT_EQ(R::nearestWord(words, 1.0)->first, 0);  // equal distances: the first word
    EXPECT_EQ(R::nearestWord({}, 1.0), std::nullopt);

    std::optional<R::CandidateEvidenceCollector> none;
    R::CTCMatchCandidate c;
    c.spanIndices = {4, 6};
    R::CTCMatchResult res;
    res.reason = "CTC-vs-CTC: 'x'=1.00 > 'y'=-inf";
    EXPECT_EQ(R::recordCandidateEvidence(c, res, none), std::nullopt);
    std::optional<R::CandidateEvidenceCollector> col = R::CandidateEvidenceCollector{};
    EXPECT_EQ(R::recordCandidateEvidence(c, res, col), 0);
    const auto& e = col->candidates[0];
    EXPECT_EQ(e.wordRange, (IndexRange{0, 0}));
    EXPECT_EQ(e.legacyOutcome, R::LegacyApplicationOutcome::unavailableEvidence);
    EXPECT_EQ(e.reason, "CTC comparison unavailable: required finite score evidence was missing");
    EXPECT_EQ(R::nonNumericComparisonReason("No tokenizer available", false, false), "No tokenizer available");
    EXPECT_EQ(R::nonNumericComparisonReason("a <= b", true, false),
              "CTC comparison rejected: one or more finite diagnostic scores were unavailable");
}

TEST(RescorerPieces, StopwordSets) {
    EXPECT_EQ(R::stopwords().size(), 122u);
    EXPECT_EQ(R::multiWordStopwords().size(), 83u);
    EXPECT_TRUE(R::multiWordStopwords().count("the"));
    EXPECT_FALSE(R::multiWordStopwords().count("just"));
}

}  // namespace
}  // namespace zov::speech

namespace zov::speech {
namespace {

using namespace zov::speech::testing;
using R = VocabularyRescorer;

class CandidateSearch : public ::testing::Test {
protected:
    static R rescorer(std::vector<CustomVocabularyTerm> terms, bool bk) {
        CustomVocabularyContext ctx;
        ctx.terms = std::move(terms);
        R r(bareSpotter(), ctx, R::Config{}, nullptr, true);
        if (bk) r.setBKTree(BKTree(ctx.terms));
        return r;
    }
};

TEST_F(CandidateSearch, ScanAndTree) {
    for (bool bk : {false, true}) {
        auto r = rescorer({CustomVocabularyTerm("Nightjar")}, bk);
        auto m = r.findCandidateTermsForWord("nightjr", {}, 0.5f, 0.5f);
        ASSERT_EQ(m.size(), 1u) << bk;
        EXPECT_EQ(m[0].spanLength, 1);
        EXPECT_FLOAT_EQ(m[0].similarity, 0.875f);

        m = r.findCandidateTermsForWord("night", {"j", "ar"}, 0.5f, 0.5f);
        ASSERT_GE(m.size(), 3u) << bk;
        EXPECT_EQ(m[0].spanLength, 3);
        EXPECT_FLOAT_EQ(m[0].similarity, 1.0f);
        if (!bk) {  // the tree's phrase queries also score "night j ar" against single words
            ASSERT_EQ(m.size(), 3u);
            EXPECT_EQ(m[1].spanLength, 2);
            EXPECT_NEAR(m[1].similarity, 0.75f * std::sqrt(6.0f / 8.0f), 1e-5);
            EXPECT_EQ(m[2].spanLength, 1);
            EXPECT_FLOAT_EQ(m[2].similarity, 0.625f);
        }

        auto phraseTerm = rescorer({CustomVocabularyTerm("Night Jar Nest")}, bk);
        EXPECT_TRUE(phraseTerm.findCandidateTermsForWord("night", {}, 0.1f, 0.1f).empty() || bk);
        m = phraseTerm.findCandidateTermsForWord("night", {"jar", "nest"}, 0.6f, 0.6f);
        bool phrase = false;
        for (const auto& c : m)
            if (c.term.text == "Night Jar Nest" && c.spanLength == 3 && c.similarity == 1.0f) phrase = true;
        EXPECT_TRUE(phrase) << bk;
        EXPECT_TRUE(r.findCandidateTermsForWord("", {"night"}, 0.1f, 0.1f).empty());
    }
    // A term's own floor is kept even when the argument is lower.
    auto strict = rescorer({CustomVocabularyTerm("Nightjar", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.9f)}, false);
    EXPECT_TRUE(strict.findCandidateTermsForWord("nightjr", {}, 0.5f, 0.5f).empty());
    // Three short pieces never form a run-together candidate.
    auto abc = rescorer({CustomVocabularyTerm("abc")}, false);
    for (const auto& c : abc.findCandidateTermsForWord("a", {"b", "c"}, 0.1f, 0.1f)) EXPECT_NE(c.spanLength, 3);
}

class TermCentric : public ::testing::Test {
protected:
    static inline fs::path dir;
    static inline std::shared_ptr<const CtcTokenizer> tok;
    static void SetUpTestSuite() {
        dir = writeLetterTokenizer(fs::temp_directory_path() / ("vocab-term-" + uuidString()));
        tok = CtcTokenizer::load(dir);
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }
};

TEST_F(TermCentric, AliasAndRunTogetherBothEvaluatedOneApplied) {
    CustomVocabularyContext ctx;
    ctx.terms.emplace_back("Nightjar", std::nullopt, std::vector<std::string>{"night jar"}, std::nullopt,
                           tok->encode("Nightjar"));
    R::Config c;
    c.spotterRescueEnabled = false;
    R r(bareSpotter(), ctx, c, tok);
    auto u = speak(*tok, {{"a", "a"}, {"night", "nightjar"}, {"jar", ""}});
    u.tokens.pop_back();  // "jar" was said as part of the word before it
    u.tokens.back().endTime += 0.16;
    u.tokens.push_back({"\xE2\x96\x81jar", 0, u.tokens.back().endTime - 0.08, u.tokens.back().endTime, 0.5f});
    u.text = "a night jar";
    auto ev = r.ctcTokenEvaluateCandidates(u.text, u.tokens, u.logProbs, kFrame, 4.5f, 0.5, 0.5f);
    std::set<R::CandidateOrigin> origins;
    int applied = 0;
    for (const auto& e : ev.candidates) {
        origins.insert(e.origin);
        if (e.origin == R::CandidateOrigin::termCentricMultiWord) {
            EXPECT_EQ(e.matchedAlias, "night jar");
        }
        if (e.legacyOutcome == R::LegacyApplicationOutcome::applied) ++applied;
    }
    EXPECT_EQ(origins, (std::set<R::CandidateOrigin>{R::CandidateOrigin::termCentricMultiWord,
                                                     R::CandidateOrigin::termCentricSingleWord}));
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(r.ctcTokenRescore(u.text, u.tokens, u.logProbs, kFrame, 4.5f, 0.5, 0.5f).text, "a Nightjar");
}

TEST_F(TermCentric, StopwordsShortWordsAndShortTerms) {
    R::Config c;
    c.spotterRescueEnabled = false;
    CustomVocabularyContext ctx;
    ctx.terms.emplace_back("Thea", std::nullopt, std::nullopt, std::nullopt, tok->encode("thea"));
    ctx.terms.emplace_back("Jo", std::nullopt, std::nullopt, std::nullopt, tok->encode("jo"));
    R r(bareSpotter(), ctx, c, tok);
    r.setDebugMode(true);
    // "the" is a stopword; "jo" is shorter than minTermLength 3.
    auto u = speak(*tok, {{"the", "thea"}, {"jo", "jo"}});
    auto out = r.ctcTokenRescore(u.text, u.tokens, u.logProbs, kFrame, 4.5f, 0.5, 0.1f);
    EXPECT_EQ(out.text, "the jo");
    EXPECT_FALSE(r.hasCTCRescoringCandidates(u.text, u.tokens, 0.1f));
}

}  // namespace
}  // namespace zov::speech
