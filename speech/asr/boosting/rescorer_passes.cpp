// Candidate search, constrained-CTC match evaluation, the rescoring passes,
// the spotter-anchored rescue and the entry points.
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/base/util.hpp"
#include "speech/asr/boosting/constants.hpp"
#include "speech/asr/boosting/rescorer.hpp"
#include "speech/asr/boosting/text_util.hpp"

namespace zov::speech {

using namespace vocabtext;
namespace VS = VocabularySimilarity;
namespace CBC = ContextBiasingConstants;

namespace {

constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

std::int64_t chars(const std::string& s) { return static_cast<std::int64_t>(StringUtils::characterCount(s)); }

float lengthFactor(const std::string& a, const std::string& b) {
    const double la = static_cast<double>(chars(a)), lb = static_cast<double>(chars(b));
    const double longer = std::max(la, lb);
    if (longer == 0) return 1.0f;
    return static_cast<float>(std::sqrt(std::min(la, lb) / longer));
}

std::optional<float> finiteOrNone(float v) { return std::isfinite(v) ? std::optional<float>(v) : std::nullopt; }

std::int64_t truncFrames(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<std::int64_t>(std::clamp(std::trunc(v), -9.0e18, 9.0e18));
}

}  // namespace

// ---- Stopwords ----

const std::set<std::string>& VocabularyRescorer::stopwords() {
    static const std::set<std::string> s{
        "a", "an", "the", "some", "any", "no", "every", "each", "all", "and", "or", "but", "so", "if", "then", "than",
        "as", "in", "on", "at", "to", "for", "of", "with", "by", "from", "up", "down", "out", "about", "into", "over",
        "after", "before", "between", "under", "is", "are", "was", "were", "be", "been", "being", "am", "have", "has",
        "had", "do", "does", "did", "will", "would", "can", "could", "go", "goes", "went", "come", "comes", "came",
        "get", "got", "take", "took", "make", "made", "say", "said", "see", "saw", "know", "knew", "think", "thought",
        "i", "you", "he", "she", "it", "we", "they", "me", "him", "her", "us", "them", "my", "your", "his", "its",
        "our", "their", "this", "that", "these", "those", "who", "what", "which", "where", "when", "how", "why",
        "just", "also", "only", "even", "still", "now", "here", "there", "very", "well", "back", "way", "own", "new",
        "old", "good", "great", "first", "last"};
    return s;
}

const std::set<std::string>& VocabularyRescorer::multiWordStopwords() {
    static const std::set<std::string> s = [] {
        std::set<std::string> all = stopwords();
        for (const char* w : {"go", "goes", "went", "come", "comes", "came", "get", "got", "take", "took", "make",
                              "made", "say", "said", "see", "saw", "know", "knew", "think", "thought", "just",
                              "also", "only", "even", "still", "now", "here", "there", "very", "well", "back", "way",
                              "own", "new", "old", "good", "great", "first", "last"})
            all.erase(w);
        return all;
    }();
    return s;
}

// ---- Candidate search ----

std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidateTermsForWord(
    const std::string& word, const std::vector<std::string>& adjacent, float minSimilarity,
    std::optional<float> searchFloor) const {
    std::vector<CandidateMatch> out;
    if (word.empty()) return out;
    auto threshold = [&](const CustomVocabularyTerm& t) { return t.minSimilarity.value_or(minSimilarity); };
    const bool has1 = !adjacent.empty() && !adjacent[0].empty();
    const bool has2 = adjacent.size() >= 2 && !adjacent[0].empty() && !adjacent[1].empty();
    if (!useBKTree_ || !bkTree_) {
        for (const auto& term : vocabulary_.terms) {
            const std::string t = VS::normalizeForSimilarity(term.text);
            if (t.empty()) continue;
            const auto w = VS::spaceSeparatedPieces(t).size();
            const float th = threshold(term);
            if (w == 1) {
                float s1 = VS::stringSimilarity(word, t);
                if (s1 >= th) out.push_back({term, s1, 1});
                if (has1) {
                    const std::string c2 = word + adjacent[0];
                    float s2 = VS::stringSimilarity(c2, t) * lengthFactor(c2, t);
                    if (s2 >= th) out.push_back({term, s2, 2});
                }
                if (has2) {
                    const std::string c3 = word + adjacent[0] + adjacent[1];
                    if (chars(c3) >= 6) {
                        float s3 = VS::stringSimilarity(c3, t) * lengthFactor(c3, t);
                        if (s3 >= th) out.push_back({term, s3, 3});
                    }
                }
            } else {
                std::string phrase = word;
                for (std::size_t i = 1; i <= std::min<std::size_t>(3, adjacent.size()); ++i) {
                    phrase += " " + adjacent[i - 1];
                    float s = VS::stringSimilarity(phrase, t);
                    if (s >= th) out.push_back({term, s, static_cast<int>(i + 1)});
                }
            }
        }
    } else {
        const float f = searchFloor ? std::min(minSimilarity, *searchFloor) : minSimilarity;
        auto radius = [&](const std::string& q, int cap) {
            const double L = static_cast<double>(std::max<std::int64_t>(chars(q), 3));
            return std::min(cap, static_cast<int>(std::trunc((1.0 - static_cast<double>(f)) * L)));
        };
        for (const auto& r : bkTree_->search(word, radius(word, bkTreeMaxDistance_))) {
            float s = VS::stringSimilarity(word, r.normalizedText);
            if (s >= threshold(r.term)) out.push_back({r.term, s, 1});
        }
        if (!adjacent.empty()) {
            if (!adjacent[0].empty()) {
                const std::string c2 = word + adjacent[0];
                for (const auto& r : bkTree_->search(c2, radius(c2, bkTreeMaxDistance_))) {
                    float s = VS::stringSimilarity(c2, r.normalizedText) * lengthFactor(c2, r.normalizedText);
                    if (s >= threshold(r.term)) out.push_back({r.term, s, 2});
                }
            }
            if (has2) {
                const std::string c3 = word + adjacent[0] + adjacent[1];
                if (chars(c3) >= 6) {
                    for (const auto& r : bkTree_->search(c3, radius(c3, bkTreeMaxDistance_))) {
                        float s = VS::stringSimilarity(c3, r.normalizedText) * lengthFactor(c3, r.normalizedText);
                        if (s >= threshold(r.term)) out.push_back({r.term, s, 3});
                    }
                }
            }
            std::string phrase = word;
            for (std::size_t i = 2; i <= 1 + std::min<std::size_t>(3, adjacent.size()); ++i) {
                phrase += " " + adjacent[i - 2];
                for (const auto& r : bkTree_->search(phrase, radius(phrase, bkTreeMaxDistance_ + 1))) {
                    float s = VS::stringSimilarity(phrase, r.normalizedText);
                    if (s >= threshold(r.term)) out.push_back({r.term, s, static_cast<int>(i)});
                }
            }
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
        if (a.similarity != b.similarity) return a.similarity > b.similarity;
        return a.spanLength > b.spanLength;
    });
    return out;
}

// ---- Match evaluation ----

VocabularyRescorer::WindowScore VocabularyRescorer::windowScore(const std::vector<int>& s, const LogProbMatrix& lp,
                                                                 std::int64_t lo, std::int64_t hi) const {
    if (s.empty() || hi <= lo || hi - lo < static_cast<std::int64_t>(s.size())) return {kMinusInfinity, std::nullopt};
    const auto W = static_cast<std::size_t>(hi - lo);
    const auto st = CtcDPAlgorithm::terminalStates(lp, static_cast<std::size_t>(lo), W, s, spotter_.blankId());
    float best = CtcDPAlgorithm::floorScore;
    std::size_t pos = 0;
    for (std::size_t t = s.size(); t <= W; ++t) {
        if (st.scores[t] > best) {
            best = st.scores[t];
            pos = t;
        }
    }
    const int k = CtcDPAlgorithm::nonWildcardCount(s);
    if (k >= 1) best /= static_cast<float>(k);
    std::optional<IndexRange> frames;
    IndexRange r{lo + st.starts[pos], lo + st.ends[pos]};
    if (pos > 0 && !r.isEmpty()) frames = r;
    return {best, frames};
}

bool VocabularyRescorer::isConfidentlyHeard(const CTCMatchCandidate& c, const std::vector<WordTiming>& words) {
    if (c.spanIndices.empty()) return false;
    for (int i : c.spanIndices) {
        if (i < 0 || static_cast<std::size_t>(i) >= words.size()) return false;
        const auto& mc = words[static_cast<std::size_t>(i)].minConfidence;
        if (!mc || *mc < CBC::confidentWordMinConfidence) return false;
    }
    return true;
}

float VocabularyRescorer::checkLengthRatioRules(const std::string& w, const std::string& t, float s, float m) const {
    const float tl = static_cast<float>(chars(t));
    const float r = tl > 0 ? static_cast<float>(chars(w)) / tl : std::numeric_limits<float>::infinity();
    if (r < CBC::lengthRatioThreshold && chars(w) <= CBC::shortWordMaxLength) {
        const float result = std::max(m, CBC::shortWordSimilarity);
        if (s >= m)
            debug("    [LENGTH] '" + w + "' too short (ratio=" + format2(r) + "), " + "raising threshold to " +
                  format2(result));
        return result;
    }
    return m;
}

VocabularyRescorer::StopwordDecision VocabularyRescorer::checkStopwordRules(const std::string& normalizedWord,
                                                                            int spanLength,
                                                                            const std::vector<std::string>& spanWords,
                                                                            const std::string& vocabTerm,
                                                                            float currentSimilarity) const {
    if (spanLength == 1) {
        if (stopwords().count(normalizedWord)) {
            debug("    [STOPWORD] '" + normalizedWord + "' is a stopword, skipping replacement with '" + vocabTerm +
                  "'");
            return {true, currentSimilarity};
        }
        return {false, currentSimilarity};
    }
    for (const auto& w : spanWords) {
        if (multiWordStopwords().count(w)) {
            const float t = std::max(currentSimilarity, CBC::stopwordSpanSimilarity);
            debug("    [STOPWORD] span '" + joinWithSpaces(spanWords) + "' contains stopword, " +
                  "raising threshold to " + format2(t));
            return {false, t};
        }
    }
    return {false, currentSimilarity};
}

VocabularyRescorer::CTCMatchResult VocabularyRescorer::evaluateCTCMatch(
    const CTCMatchCandidate& c, const std::vector<WordTiming>& words, const RecognizedVocabularySpans& spans,
    const LogProbMatrix& logProbs, double frameDuration, float cbw, double marginSeconds) const {
    const auto F = static_cast<std::int64_t>(logProbs.size());
    CTCMatchResult res;
    if (!(frameDuration > 0) || !std::isfinite(frameDuration)) {
        // Nothing can be placed in time: keep the words.
        res.originalScore = kMinusInfinity;
        res.boostedVocabScore = kMinusInfinity;
        res.replacement = c.vocabTerm;
        res.reason = "No frame timing available";
        return res;
    }
    const auto pw = protectedSearchWindow(c, words, spans, frameDuration, F, marginSeconds);
    const std::int64_t lo = std::max<std::int64_t>(pw.frames.lower, 0);
    const std::int64_t hi = std::min(pw.frames.upper, F);
    const std::string replacementTerm = preservingPossessive(c.vocabTerm, c.originalPhrase);

    std::vector<int> chosen = (replacementTerm == c.vocabTerm || !ctcTokenizer_) ? c.vocabTokens
                                                                                 : ctcTokenizer_->encode(replacementTerm);
    auto vs = windowScore(chosen, logProbs, lo, hi);
    if (!ctcTokenizer_) {
        debug("  [WARN] No tokenizer - skipping CTC comparison for '" + c.originalPhrase + "'");
        res.originalScore = kMinusInfinity;
        res.boostedVocabScore = vs.score;
        res.rawVocabularyCTCScore = finiteOrNone(vs.score);
        res.replacement = c.vocabTerm;
        res.reason = "No tokenizer available";
        return res;
    }
    bool boundary = true;
    const auto B = ctcTokenizer_->encodeWithoutBoundary(replacementTerm);
    if (!B.empty() && B != chosen) {
        auto bs = windowScore(B, logProbs, lo, hi);
        if (bs.score > vs.score) {
            vs = bs;
            chosen = B;
            boundary = false;
        }
    }
    const auto O = ctcTokenizer_->encode(c.originalPhrase);
    if (O.empty()) {
        debug("  [WARN] Empty tokens for '" + c.originalPhrase + "' - skipping");
        res.originalScore = kMinusInfinity;
        res.boostedVocabScore = vs.score;
        res.rawVocabularyCTCScore = finiteOrNone(vs.score);
        res.replacement = c.vocabTerm;
        res.reason = "Empty tokens for original phrase";
        return res;
    }
    const std::int64_t m = truncFrames(marginSeconds / frameDuration);
    const std::int64_t a = truncFrames(c.spanStartTime / frameDuration) - m;
    const std::int64_t b = truncFrames(c.spanEndTime / frameDuration) + m;
    auto os = windowScore(O, logProbs, std::max<std::int64_t>(a, 0), std::min(b, F));
    // -inf when the window cannot hold the original: it then loses to any
    // term whose boosted score is finite.
    const float U = os.score;

    float X = config_.adaptiveCbw(cbw, static_cast<std::int64_t>(chosen.size()));
    const bool duplicateCap = pw.createsAdjacentDuplicate && !isTextSupportedRepetition(c);
    const bool confidentCap = config_.confidentWordBiasGate && !isCloseSpelling(c) && isConfidentlyHeard(c, words);
    if (duplicateCap || confidentCap) X = std::min(X, 0.0f);
    const float V = vs.score;
    const float T = V + X;
    const bool replace = U < T;

    auto pieces = VS::spaceSeparatedPieces(c.originalPhrase);
    const std::string firstPiece = pieces.empty() ? c.originalPhrase : pieces[0];
    const std::int64_t p = static_cast<std::int64_t>(std::floor((c.spanStartTime + 0.001) / frameDuration));
    const std::int64_t q = static_cast<std::int64_t>(std::ceil((c.spanEndTime - 0.001) / frameDuration));

    const std::string label = c.spanLength > 1 ? "CTC-vs-CTC (multi-word)" : "CTC-vs-CTC";
    res.shouldReplace = replace;
    res.comparisonWasPerformed = true;
    res.originalScore = U;
    res.boostedVocabScore = T;
    res.rawVocabularyCTCScore = finiteOrNone(V);
    res.rawOriginalCTCScore = finiteOrNone(U);
    res.effectiveBoost = finiteOrNone(X);
    res.replacement = preserveCapitalization(firstPiece, replacementTerm);
    res.reason = label + ": '" + replacementTerm + "'=" + format2(T) + " " + (replace ? ">" : "<=") + " '" +
                 c.originalPhrase + "'=" + format2(U);
    res.acousticFrameRange = vs.frames;
    res.sourceFrameRange = IndexRange{p, std::max(q, p)};

    if (debugMode_) {
        debug("  " + std::string(c.spanLength > 1 ? "[MULTI] " : "") + "'" + c.originalPhrase + "' vs '" +
              c.vocabTerm + "' (sim=" + format2(c.similarity) + ", span=" + std::to_string(c.spanLength) + ")");
        debug("    TDT span: [" + format2(c.spanStartTime) + "-" + format2(c.spanEndTime) + "s]");
        debug("    CTC('" + c.originalPhrase + "'): " + format2(U));
        debug("    CTC('" + replacementTerm + "' [" + (boundary ? "boundary" : "no-boundary") + "]): " + format2(V) +
              " + cbw=" + "effective=" + format2(X) + " (base=" + floatText(cbw) +
              ", tokens=" + std::to_string(chosen.size()) + ")" + " = " + format2(T));
        debug("    -> " + std::string(replace ? "REPLACE" : "KEEP") + " (vocab " + (replace ? ">" : "<=") +
              " original)");
    }
    return res;
}

// ---- Passes ----

namespace {

struct PassState {
    std::vector<VocabularyRescorer::ModifiedWord> modifiedWords;
    std::set<int> replacedIndices;
    std::vector<VocabularyRescorer::RescoringResult> replacements;
    std::vector<VocabularyRescorer::PendingReplacement> pending;
    VocabularyRescorer::RecognizedVocabularySpans spans;
    std::vector<std::string> normalized;
    std::vector<std::string> lexical;
};

}  // namespace

#define ZOV_PASS_PREPARE()                                                                                   \
    PassState st;                                                                                            \
    for (const auto& w : wordTimings) st.modifiedWords.push_back({w.word, w.startTime, w.endTime});          \
    st.spans = recognizedVocabularySpans(wordTimings, vocabulary_.terms);                                   \
    for (const auto& w : wordTimings) {                                                                      \
        st.normalized.push_back(VS::normalizeForSimilarity(w.word));                                         \
        st.lexical.push_back(VS::foldedForm(w.word));                                                        \
    }

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const LogProbMatrix& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    std::optional<CandidateEvidenceCollector>& candidateEvidence, std::optional<bool>& candidateFound) const {
    RescoreOutput unchanged{transcript, {}, false, {}};
    if (wordTimings.empty() || (!candidateFound && logProbs.empty())) return unchanged;
    debug("=== VocabularyRescorer (Constrained CTC - Word-Centric) ===");
    debug("Words: " + std::to_string(wordTimings.size()) + ", Frames: " + std::to_string(logProbs.size()) +
          ", Vocab: " + std::to_string(vocabulary_.terms.size()));
    {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.4f", frameDuration);
        debug(std::string("Frame duration: ") + buf + "s");
    }
    debug("CBW: " + floatText(cbw) + ", Margin: " + floatText(marginSeconds) +
          "s, MinSimilarity: " + floatText(minSimilarity));
    debug(std::string("Mode: ") + (useBKTree_ ? "BK-tree O(W × log V)" : "Linear scan O(W × V)"));
    ZOV_PASS_PREPARE();

    float searchFloor = minSimilarity;
    for (const auto& t : vocabulary_.terms) searchFloor = std::min(searchFloor, t.minSimilarity.value_or(minSimilarity));

    const auto n = wordTimings.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (st.normalized[i].empty()) continue;
        std::vector<std::string> adjacent;
        for (std::size_t k = i + 1; k <= i + 3 && k < n; ++k) {
            if (st.normalized[k].empty()) break;
            adjacent.push_back(st.normalized[k]);
        }
        auto matches = findCandidateTermsForWord(st.normalized[i], adjacent, minSimilarity, searchFloor);
        if (matches.empty()) continue;
        if (debugMode_) {
            std::string list;
            for (std::size_t k = 0; k < matches.size() && k < 5; ++k)
                list += (k ? ", " : "") + matches[k].term.text + "(sim=" + format2(matches[k].similarity) +
                        ", span=" + std::to_string(matches[k].spanLength) + ")";
            debug("  '" + wordTimings[i].word + "' -> " + std::to_string(matches.size()) + " candidates: " + list);
        }
        for (const auto& match : matches) {
            const auto& term = match.term;
            if (chars(term.text) < vocabulary_.minTermLength) continue;
            const auto& ids = term.ctcOrTokenIds();
            if (!ids || ids->empty()) continue;
            const int k = match.spanLength;
            if (i + static_cast<std::size_t>(k) > n) continue;
            std::vector<int> span;
            for (int j = 0; j < k; ++j) span.push_back(static_cast<int>(i) + j);
            std::string phrase, spanKey;
            if (k == 1) {
                phrase = wordTimings[i].word;
                spanKey = st.normalized[i];
            } else {
                std::vector<std::string> ws, ns;
                for (int j : span) {
                    ws.push_back(wordTimings[static_cast<std::size_t>(j)].word);
                    ns.push_back(st.normalized[static_cast<std::size_t>(j)]);
                }
                phrase = joinWithSpaces(ws);
                spanKey = joinWithSpaces(ns);
            }
            const std::string canonicalKey = VS::foldedForm(term.text);
            if (isCanonicalMatch(lexicalPhrase(st.lexical, span), canonicalKey)) continue;
            const auto forms = buildNormalizedForms(term);
            bool own = std::any_of(forms.begin(), forms.end(), [&](const NormalizedForm& f) { return f.normalized == spanKey; });
            if (vocabularyNormalizedSet_.count(spanKey) && !own) {
                debug("  Skipping '" + term.text + "': phrase '" + phrase + "' matches another vocab term");
                continue;
            }
            float th = term.minSimilarity.value_or(minSimilarity);
            if (k > 1) th = std::max(th, 0.55f);
            if (k == 1) {
                th = checkLengthRatioRules(st.normalized[i], term.text, match.similarity, th);
                if (checkStopwordRules(st.normalized[i], 1, {}, term.text, th).shouldSkip) continue;
            } else {
                std::vector<std::string> ns;
                for (int j : span) ns.push_back(st.normalized[static_cast<std::size_t>(j)]);
                th = checkStopwordRules("", k, ns, term.text, th).adjustedMinSimilarity;
            }
            if (match.similarity < th) continue;
            CTCMatchCandidate c;
            c.origin = CandidateOrigin::wordCentric;
            c.originalPhrase = phrase;
            c.vocabTerm = term.text;
            c.vocabTokens = *ids;
            c.similarity = match.similarity;
            c.spanLength = k;
            c.spanIndices = span;
            c.tokenRange = tokenRange(span, wordTimings);
            c.spanStartTime = wordTimings[i].startTime;
            c.spanEndTime = wordTimings[i + static_cast<std::size_t>(k) - 1].endTime;
            if (!preservesRecognizedSpans(c, st.spans, wordTimings)) continue;
            if (candidateFound) {
                candidateFound = true;
                return unchanged;
            }
            auto result = evaluateCTCMatch(c, wordTimings, st.spans, logProbs, frameDuration, cbw, marginSeconds);
            auto id = recordCandidateEvidence(c, result, candidateEvidence);
            if (result.shouldReplace) st.pending.push_back({id, c, result, c.similarity});
        }
    }
    return finalizeReplacements(st.pending, st.modifiedWords, st.replacedIndices, st.replacements, candidateEvidence);
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const LogProbMatrix& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    std::optional<CandidateEvidenceCollector>& candidateEvidence, std::optional<bool>& candidateFound) const {
    RescoreOutput unchanged{transcript, {}, false, {}};
    if (wordTimings.empty() || (!candidateFound && logProbs.empty())) return unchanged;
    debug("=== VocabularyRescorer (Constrained CTC - Term-Centric) ===");
    debug("Words: " + std::to_string(wordTimings.size()) + ", Frames: " + std::to_string(logProbs.size()));
    {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.4f", frameDuration);
        debug(std::string("Frame duration: ") + buf + "s");
    }
    debug("CBW: " + floatText(cbw) + ", Margin: " + floatText(marginSeconds) +
          "s, MinSimilarity: " + floatText(minSimilarity));
    ZOV_PASS_PREPARE();

    const auto n = wordTimings.size();
    std::vector<int> partCounts;
    for (const auto& nw : st.normalized) {
        int count = 0;
        std::size_t pos = 0;
        while (pos <= nw.size()) {
            auto h = nw.find('-', pos);
            if ((h == std::string::npos ? nw.size() : h) > pos) ++count;
            if (h == std::string::npos) break;
            pos = h + 1;
        }
        partCounts.push_back(std::max(count, 1));
    }
    const bool allSingle = std::all_of(partCounts.begin(), partCounts.end(), [](int c) { return c == 1; });

    // Admits a candidate; true when discovery mode ends the pass.
    auto admit = [&](const CTCMatchCandidate& c) -> bool {
        if (!preservesRecognizedSpans(c, st.spans, wordTimings)) return false;
        if (candidateFound) {
            candidateFound = true;
            return true;
        }
        auto result = evaluateCTCMatch(c, wordTimings, st.spans, logProbs, frameDuration, cbw, marginSeconds);
        auto id = recordCandidateEvidence(c, result, candidateEvidence);
        if (result.shouldReplace) st.pending.push_back({id, c, result, c.similarity});
        return false;
    };
    auto wordsOf = [&](std::size_t p, std::size_t L) {
        std::vector<std::string> ws;
        for (std::size_t k = p; k < p + L; ++k) ws.push_back(wordTimings[k].word);
        return joinWithSpaces(ws);
    };

    for (const auto& term : vocabulary_.terms) {
        const std::string canonicalKey = VS::foldedForm(term.text);
        const auto termChars = chars(term.text);
        if (termChars < vocabulary_.minTermLength) {
            debug("  Skipping '" + term.text + "': too short (" + std::to_string(termChars) + " < " +
                  std::to_string(vocabulary_.minTermLength) + " chars)");
            continue;
        }
        const auto& ids = term.ctcOrTokenIds();
        if (!ids || ids->empty()) continue;
        const auto forms = buildNormalizedForms(term);
        if (forms.empty()) continue;
        std::set<std::string> formSet;
        std::vector<NormalizedForm> multi, single;
        for (const auto& f : forms) {
            formSet.insert(f.normalized);
            (f.wordCount > 1 ? multi : single).push_back(f);
        }
        const float termThreshold = term.minSimilarity.value_or(minSimilarity);

        if (!multi.empty()) {
            int maxW = 0, minW = std::numeric_limits<int>::max();
            for (const auto& f : multi) {
                maxW = std::max(maxW, f.wordCount);
                minW = std::min(minW, f.wordCount);
            }
            const int longest = std::min(maxW + 1, 4);
            if (minW > longest) continue;
            const int shortest = allSingle ? minW : 1;
            std::set<int> acceptedPieces;
            for (const auto& f : multi) {
                int count = 0;
                std::string cur;
                for (char ch : f.normalized + " ") {
                    if (ch == ' ' || ch == '-') {
                        if (!cur.empty()) ++count;
                        cur.clear();
                    } else {
                        cur += ch;
                    }
                }
                acceptedPieces.insert(count);
            }
            if (static_cast<int>(n) >= shortest) {
                for (int L = shortest; L <= longest && L <= static_cast<int>(n); ++L) {
                    for (std::size_t p = 0; p + static_cast<std::size_t>(L) <= n; ++p) {
                        if (L < minW) {
                            int sum = 0;
                            for (std::size_t k = p; k < p + static_cast<std::size_t>(L); ++k) sum += partCounts[k];
                            if (!acceptedPieces.count(sum)) continue;
                        }
                        const std::string phrase = wordsOf(p, static_cast<std::size_t>(L));
                        const std::string normPhrase = VS::normalizeForSimilarity(phrase);
                        if (normPhrase.empty()) continue;
                        float sim = 0;
                        std::optional<std::string> alias;
                        for (const auto& f : multi) {
                            float s = VS::stringSimilarity(normPhrase, f.normalized);
                            if (s > sim) {
                                sim = s;
                                alias = f.matchedAlias;
                            }
                        }
                        std::vector<int> span;
                        for (int j = 0; j < L; ++j) span.push_back(static_cast<int>(p) + j);
                        if (isCanonicalMatch(lexicalPhrase(st.lexical, span), canonicalKey)) continue;
                        if (vocabularyNormalizedSet_.count(normPhrase) && !formSet.count(normPhrase)) {
                            debug("  [MULTI] Skipping '" + term.text + "': phrase '" + phrase +
                                  "' matches another vocab term");
                            continue;
                        }
                        if (sim < std::max(termThreshold, 0.55f)) continue;
                        CTCMatchCandidate c;
                        c.origin = CandidateOrigin::termCentricMultiWord;
                        c.originalPhrase = phrase;
                        c.vocabTerm = term.text;
                        c.matchedAlias = alias;
                        c.vocabTokens = *ids;
                        c.similarity = sim;
                        c.spanLength = L;
                        c.spanIndices = span;
                        c.tokenRange = tokenRange(span, wordTimings);
                        c.spanStartTime = wordTimings[p].startTime;
                        c.spanEndTime = wordTimings[p + static_cast<std::size_t>(L) - 1].endTime;
                        if (admit(c)) return unchanged;
                    }
                }
            }
        }

        if (single.empty()) continue;
        auto bestSingleAgainst = [&](const std::string& s) {
            float best = 0;
            for (const auto& f : single) best = std::max(best, VS::stringSimilarity(s, f.normalized));
            return best;
        };
        for (std::size_t i = 0; i < n; ++i) {
            const std::string& nw = st.normalized[i];
            if (nw.empty() || isCanonicalMatch(st.lexical[i], canonicalKey)) continue;
            if (vocabularyNormalizedSet_.count(nw) && !formSet.count(nw)) {
                debug("  Skipping '" + term.text + "': word '" + wordTimings[i].word + "' matches another vocab term");
                continue;
            }
            float best = 0;
            std::optional<std::string> alias;
            int spanLen = 1;
            auto consider = [&](const std::string& s, int len) {
                for (const auto& f : single) {
                    float v = VS::stringSimilarity(s, f.normalized);
                    if (v > best) {
                        best = v;
                        alias = f.matchedAlias;
                        spanLen = len;
                    }
                }
            };
            consider(nw, 1);
            const bool hasNext = i + 1 < n;
            const bool hasAfter = i + 2 < n;
            const std::string next = hasNext ? st.normalized[i + 1] : std::string();
            const std::string after = hasAfter ? st.normalized[i + 2] : std::string();
            if (hasNext && !next.empty() && termChars >= 4 && bestSingleAgainst(next) < 0.9f) consider(nw + next, 2);
            if (!next.empty() && hasAfter && !after.empty() && termChars >= 8 && bestSingleAgainst(next) < 0.9f &&
                bestSingleAgainst(after) < 0.9f)
                consider(nw + next + after, 3);
            float th = termThreshold;
            std::vector<int> span;
            for (int j = 0; j < spanLen; ++j) span.push_back(static_cast<int>(i) + j);
            if (spanLen > 1) {
                th = std::max(th, 0.55f);
                std::vector<std::string> ns;
                for (int j : span) ns.push_back(st.normalized[static_cast<std::size_t>(j)]);
                th = checkStopwordRules("", spanLen, ns, term.text, th).adjustedMinSimilarity;
            } else {
                th = checkLengthRatioRules(nw, term.text, best, th);
                if (checkStopwordRules(nw, 1, {}, term.text, th).shouldSkip) continue;
            }
            if (best < th) continue;
            CTCMatchCandidate c;
            c.origin = CandidateOrigin::termCentricSingleWord;
            c.originalPhrase = spanLen == 1 ? wordTimings[i].word : wordsOf(i, static_cast<std::size_t>(spanLen));
            c.vocabTerm = term.text;
            c.matchedAlias = alias;
            c.vocabTokens = *ids;
            c.similarity = best;
            c.spanLength = spanLen;
            c.spanIndices = span;
            c.tokenRange = tokenRange(span, wordTimings);
            c.spanStartTime = wordTimings[i].startTime;
            c.spanEndTime = wordTimings[i + static_cast<std::size_t>(spanLen) - 1].endTime;
            if (admit(c)) return unchanged;
        }
    }
    if (config_.spotterRescueEnabled && vocabulary_.terms.size() <= 10 && !candidateFound)
        collectSpotterAnchoredCandidates(wordTimings, logProbs, frameDuration, cbw, marginSeconds,
                                         vocabularyNormalizedSet_, st.spans, st.pending, candidateEvidence);
    return finalizeReplacements(st.pending, st.modifiedWords, st.replacedIndices, st.replacements, candidateEvidence);
}

// ---- Spotter-anchored rescue ----

std::vector<int> VocabularyRescorer::wordIndices(const std::vector<WordTiming>& words, double s, double e,
                                                 double radius) const {
    if (words.empty() || !(s < e)) return {};
    std::vector<int> collected;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].endTime < s) continue;
        if (words[i].startTime > e) break;
        collected.push_back(static_cast<int>(i));
    }
    if (!collected.empty()) {
        std::vector<int> out{collected[0]};
        for (std::size_t k = 1; k < collected.size() && collected[k] == out.back() + 1; ++k) out.push_back(collected[k]);
        return out;
    }
    auto nearest = nearestWord(words, (s + e) * 0.5);
    if (!nearest) return {};
    const auto& w = words[static_cast<std::size_t>(nearest->first)].word;
    if (nearest->second <= radius) {
        debug("  [SPOTTER-RESCUE] detection " + format2(s) + "\xE2\x80\x93" + format2(e) +
              "s overlaps no word; using nearest '" + w + "' (" + format2(nearest->second) + "s away)");
        return {nearest->first};
    }
    debug("  [SPOTTER-RESCUE] detection " + format2(s) + "\xE2\x80\x93" + format2(e) + "s overlaps no word; nearest '" +
          w + "' is " + format2(nearest->second) + "s away (> " + format2(radius) + "s), skipped");
    return {};
}

void VocabularyRescorer::collectSpotterAnchoredCandidates(
    const std::vector<WordTiming>& wordTimings, const LogProbMatrix& logProbs, double frameDuration, float cbw,
    double marginSeconds, const std::set<std::string>& vocabularyNormalizedSet,
    const RecognizedVocabularySpans& recognizedSpans, std::vector<PendingReplacement>& pending,
    std::optional<CandidateEvidenceCollector>& candidateEvidence) const {
    auto detections = spotter_.spotKeywordsFromLogProbs(logProbs, frameDuration, vocabulary_, -10.0f).detections;
    if (detections.empty()) return;
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });
    std::set<std::string> seen;
    for (const auto& d : detections) {
        const auto& term = d.term;
        if (chars(term.text) < vocabulary_.minTermLength) continue;
        auto span = wordIndices(wordTimings, d.startTime, d.endTime, 0.5);
        if (span.empty() || span.size() > 4) continue;
        const std::string key = term.textLowercased + ":" + std::to_string(span.front()) + ":" + std::to_string(span.size());
        if (!seen.insert(key).second) continue;
        std::vector<std::string> ws, ns;
        for (int j : span) {
            ws.push_back(wordTimings[static_cast<std::size_t>(j)].word);
            ns.push_back(VS::normalizeForSimilarity(wordTimings[static_cast<std::size_t>(j)].word));
        }
        const std::string phrase = joinWithSpaces(ws);
        const std::string normPhrase = VS::normalizeForSimilarity(phrase);
        const auto forms = buildNormalizedForms(term);
        std::set<std::string> formSet;
        for (const auto& f : forms) formSet.insert(f.normalized);
        if (vocabularyNormalizedSet.count(normPhrase) && !formSet.count(normPhrase)) continue;
        if (isCanonicalMatch(VS::foldedForm(phrase), VS::foldedForm(term.text))) continue;
        if (formSet.count(normPhrase)) continue;
        const auto& ids = term.ctcOrTokenIds();
        if (!ids || ids->empty()) continue;
        if (span.size() == 1) {
            if (stopwords().count(ns[0])) continue;
        } else if (std::all_of(ns.begin(), ns.end(), [](const std::string& w) { return stopwords().count(w) > 0; })) {
            continue;
        }
        float sim = 0;
        std::optional<std::string> alias;
        for (const auto& f : forms) {
            float s = VS::stringSimilarity(normPhrase, f.normalized);
            if (s > sim) {
                sim = s;
                alias = f.matchedAlias;
            }
        }
        const float setting =
            span.size() == 1 ? config_.spotterRescueMinSimilarity : config_.spotterRescueMultiWordMinSimilarity;
        const float floor = std::max(setting, term.minSimilarity.value_or(0.0f));
        if (sim < floor) {
            debug("  [SPOTTER-RESCUE] Skipping '" + term.text + "' over '" + phrase + "': " + "similarity " +
                  format2(sim) + " < floor " + format2(floor) + " (span=" + std::to_string(span.size()) + ")");
            continue;
        }
        CTCMatchCandidate c;
        c.origin = CandidateOrigin::spotterRescue;
        c.originalPhrase = phrase;
        c.vocabTerm = term.text;
        c.matchedAlias = alias;
        c.vocabTokens = *ids;
        c.similarity = sim;
        c.spanLength = static_cast<int>(span.size());
        c.spanIndices = span;
        c.tokenRange = tokenRange(span, wordTimings);
        c.spanStartTime = wordTimings[static_cast<std::size_t>(span.front())].startTime;
        c.spanEndTime = wordTimings[static_cast<std::size_t>(span.back())].endTime;
        if (!preservesRecognizedSpans(c, recognizedSpans, wordTimings)) continue;
        auto result = evaluateCTCMatch(c, wordTimings, recognizedSpans, logProbs, frameDuration, cbw, marginSeconds);
        auto id = recordCandidateEvidence(c, result, candidateEvidence);
        if (result.shouldReplace) {
            debug("  [SPOTTER-RESCUE] '" + phrase + "' \xE2\x86\x92 '" + term.text + "' " + "spotter=" +
                  format2(d.score) + ", " + "sim=" + format2(sim));
            pending.push_back({id, c, result, sim});
        }
    }
}

// ---- Entry points ----

VocabularyRescorer::RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                                      const std::vector<TokenTiming>& tokenTimings,
                                                                      const LogProbMatrix& logProbs,
                                                                      double frameDuration, float cbw,
                                                                      double marginSeconds,
                                                                      float minSimilarity) const {
    const auto words = buildWordTimings(tokenTimings);
    std::optional<CandidateEvidenceCollector> evidence;
    std::optional<bool> found;
    return useBKTree_ ? rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw,
                                                             marginSeconds, minSimilarity, evidence, found)
                      : rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw,
                                                             marginSeconds, minSimilarity, evidence, found);
}

VocabularyRescorer::CandidateEvidenceOutput VocabularyRescorer::ctcTokenEvaluateCandidates(
    const std::string& transcript, const std::vector<TokenTiming>& tokenTimings, const LogProbMatrix& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
    const auto words = buildWordTimings(tokenTimings);
    CandidateEvidenceCollector collector;
    collector.baseText = transcript;
    for (const auto& w : words) collector.baseWords.push_back(w.word);
    collector.baseWordUTF8Ranges = alignBaseWordsToUTF8Ranges(transcript, collector.baseWords);
    std::optional<CandidateEvidenceCollector> evidence = std::move(collector);
    std::optional<bool> found;
    if (useBKTree_)
        rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                             minSimilarity, evidence, found);
    else
        rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                             minSimilarity, evidence, found);
    return {transcript, evidence->baseWords, evidence->candidates};
}

bool VocabularyRescorer::hasCTCRescoringCandidates(const std::string& transcript,
                                                   const std::vector<TokenTiming>& tokenTimings,
                                                   float minSimilarity) const {
    if (vocabulary_.terms.empty() || tokenTimings.empty()) return false;
    if (config_.spotterRescueEnabled && vocabulary_.terms.size() <= 10 && !useBKTree_) return true;
    const auto words = buildWordTimings(tokenTimings);
    std::optional<CandidateEvidenceCollector> evidence;
    std::optional<bool> found = false;
    const LogProbMatrix empty;
    if (useBKTree_)
        rescoreWithConstrainedCTCWordCentric(transcript, words, empty, 0, 0, 0, minSimilarity, evidence, found);
    else
        rescoreWithConstrainedCTCTermCentric(transcript, words, empty, 0, 0, 0, minSimilarity, evidence, found);
    return found.value_or(false);
}

}  // namespace zov::speech
