// Recognised vocabulary spans, protected search windows, arbitration of
// pending replacements and candidate evidence.
#include <algorithm>
#include <cmath>

#include "speech/asr/boosting/rescorer.hpp"
#include "speech/asr/boosting/text_util.hpp"

namespace zov::speech {

using namespace vocabtext;
namespace VS = VocabularySimilarity;

// ---- Recognised spans ----

VocabularyRescorer::RecognizedVocabularySpans VocabularyRescorer::recognizedVocabularySpans(
    const std::vector<WordTiming>& words, const std::vector<CustomVocabularyTerm>& terms) {
    std::map<std::size_t, std::set<std::string>> keysByCount;
    for (const auto& t : terms) {
        auto key = VS::foldedForm(t.text);
        auto n = VS::spaceSeparatedPieces(key).size();
        if (n >= 1 && n <= words.size()) keysByCount[n].insert(key);
    }
    std::vector<std::string> lexical;
    for (const auto& w : words) lexical.push_back(VS::foldedForm(w.word));
    RecognizedVocabularySpans out;
    std::set<IndexRange> spanSet;
    for (const auto& [n, keys] : keysByCount) {
        for (std::size_t j = 0; j + n <= words.size(); ++j) {
            std::vector<std::string> parts;
            for (std::size_t k = j; k < j + n; ++k)
                if (!lexical[k].empty()) parts.push_back(lexical[k]);
            const std::string phrase = joinWithSpaces(parts);
            std::vector<std::string> forms{phrase};
            if (StringUtils::characterCount(phrase) > 2) {
                if (endsWith(phrase, "'s")) forms.push_back(dropLast(phrase, 2));
                else if (endsWith(phrase, "s'")) forms.push_back(dropLast(phrase, 1));
            }
            const IndexRange r{static_cast<std::int64_t>(j), static_cast<std::int64_t>(j + n)};
            for (const auto& f : forms) {
                if (!keys.count(f)) continue;
                spanSet.insert(r);
                out.spansByCanonicalKey[f].push_back(r);
            }
        }
    }
    out.spans.assign(spanSet.begin(), spanSet.end());
    for (auto& [k, list] : out.spansByCanonicalKey)
        std::stable_sort(list.begin(), list.end(),
                         [](const IndexRange& a, const IndexRange& b) { return a.lower < b.lower; });
    return out;
}

bool VocabularyRescorer::isCanonicalMatch(const std::string& L, const std::string& K) {
    if (text::canonicallyEquivalent(L, K)) return true;
    if (endsWith(L, "'s") && !endsWith(K, "'s") && text::canonicallyEquivalent(dropLast(L, 2), K)) return true;
    if (endsWith(L, "s'") && endsWith(K, "s") && text::canonicallyEquivalent(dropLast(L, 1), K)) return true;
    return false;
}

std::string VocabularyRescorer::lexicalPhrase(const std::vector<std::string>& words, const std::vector<int>& indices) {
    std::vector<std::string> parts;
    for (int i : indices) {
        const auto& w = words.at(static_cast<std::size_t>(i));
        if (!w.empty()) parts.push_back(w);
    }
    return joinWithSpaces(parts);
}

bool VocabularyRescorer::preservesRecognizedSpans(const CTCMatchCandidate& c, const RecognizedVocabularySpans& spans,
                                                  const std::vector<WordTiming>& words) {
    if (c.spanIndices.empty()) return false;
    const std::int64_t start = c.spanIndices.front(), end = c.spanIndices.back() + 1;
    const IndexRange cand{start, end};
    const std::string replacementKey = lettersAndDigitsKey(preservingPossessive(c.vocabTerm, c.originalPhrase));
    for (const auto& span : spans.spans) {
        if (!span.overlaps(cand)) continue;
        if (span.lower < start || span.upper > end) return false;
        std::string raw;
        for (auto k = span.lower; k < span.upper; ++k) raw += words.at(static_cast<std::size_t>(k)).word;
        const std::string spanKey = lettersAndDigitsKey(raw);
        if (spanKey.empty()) continue;
        if (replacementKey.empty()) return false;
        const auto rk = StringUtils::characters(replacementKey);
        const auto sk = StringUtils::characters(spanKey);
        bool accepted = false;
        for (std::size_t ms = 0; ms + sk.size() <= rk.size() && !accepted; ++ms) {
            if (!std::equal(sk.begin(), sk.end(), rk.begin() + static_cast<std::ptrdiff_t>(ms))) continue;
            const std::size_t me = ms + sk.size();
            if ((span.lower == start) == (ms == 0) && (span.upper == end) == (me == rk.size())) accepted = true;
        }
        if (!accepted) return false;
    }
    return true;
}

VocabularyRescorer::ProtectedWindow VocabularyRescorer::protectedSearchWindow(const CTCMatchCandidate& c,
                                                                              const std::vector<WordTiming>& words,
                                                                              const RecognizedVocabularySpans& spans,
                                                                              double frameDuration,
                                                                              std::int64_t frameCount,
                                                                              double marginSeconds) {
    auto trunc64 = [](double v) -> std::int64_t {
        if (!std::isfinite(v)) return 0;
        return static_cast<std::int64_t>(std::clamp(std::trunc(v), -9.0e18, 9.0e18));
    };
    const std::int64_t marginFrames = trunc64(marginSeconds / frameDuration);
    const std::int64_t startFrame = trunc64(c.spanStartTime / frameDuration);
    const std::int64_t endFrame = trunc64(c.spanEndTime / frameDuration);
    std::int64_t lower = std::max<std::int64_t>(startFrame - marginFrames, 0);
    std::int64_t upper = std::min(endFrame + marginFrames, frameCount);
    if (c.spanIndices.empty()) return {{lower, std::max(lower, upper)}, false};
    const std::int64_t start = c.spanIndices.front(), end = c.spanIndices.back() + 1;
    const IndexRange cand{start, end};
    const std::string termKey = VS::foldedForm(c.vocabTerm);
    const auto termWords = VS::spaceSeparatedPieces(termKey);
    std::vector<std::string> spanTokens;
    for (auto k = start; k < end && k < static_cast<std::int64_t>(words.size()); ++k) {
        auto f = VS::foldedForm(words[static_cast<std::size_t>(k)].word);
        for (auto& p : VS::spaceSeparatedPieces(f)) spanTokens.push_back(p);
    }
    auto beginsWith = [](const std::vector<std::string>& a, const std::vector<std::string>& prefix) {
        return prefix.size() <= a.size() && std::equal(prefix.begin(), prefix.end(), a.begin());
    };
    auto endsWithWords = [](const std::vector<std::string>& a, const std::vector<std::string>& suffix) {
        return suffix.size() <= a.size() && std::equal(suffix.begin(), suffix.end(), a.end() - static_cast<std::ptrdiff_t>(suffix.size()));
    };
    std::vector<IndexRange> protectedRanges;
    for (const auto& [key, ranges] : spans.spansByCanonicalKey) {
        if (key == termKey) {
            for (const auto& r : ranges)
                if (r.overlaps(cand)) return {{lower, lower}, false};
            protectedRanges.insert(protectedRanges.end(), ranges.begin(), ranges.end());
            continue;
        }
        const auto keyWords = VS::spaceSeparatedPieces(key);
        if (keyWords.size() >= termWords.size()) continue;
        const bool prefixFlag = beginsWith(termWords, keyWords) && !beginsWith(spanTokens, keyWords);
        const bool suffixFlag = endsWithWords(termWords, keyWords) && !endsWithWords(spanTokens, keyWords);
        for (const auto& r : ranges) {
            if (r.overlaps(cand)) continue;
            if (start < r.upper) {
                if (suffixFlag) protectedRanges.push_back(r);
            } else if (prefixFlag) {
                protectedRanges.push_back(r);
            }
        }
    }
    bool adjacent = false;
    for (const auto& r : protectedRanges) {
        const double L = words.at(static_cast<std::size_t>(r.lower)).startTime;
        const double M = words.at(static_cast<std::size_t>(r.upper - 1)).endTime;
        const double overlap = std::min(c.spanEndTime, M) - std::max(c.spanStartTime, L);
        if (overlap > 0.001) continue;
        if (r.upper == start || r.lower == end) {
            if (std::max(L - c.spanEndTime, c.spanStartTime - M) <= marginSeconds + 0.001) adjacent = true;
        }
        if (start < r.upper) upper = std::min(upper, trunc64(std::floor((L + 0.001) / frameDuration)));
        else lower = std::max(lower, trunc64(std::ceil((M - 0.001) / frameDuration)));
    }
    return {{lower, std::max(lower, upper)}, adjacent};
}

bool VocabularyRescorer::isTextSupportedRepetition(const CTCMatchCandidate& c) {
    if (c.similarity == 1.0f) return true;
    const std::string P = possessiveStripped(VS::foldedForm(c.originalPhrase));
    std::vector<std::string> forms{c.vocabTerm};
    if (c.matchedAlias) forms.push_back(*c.matchedAlias);
    for (const auto& f : forms)
        if (StringUtils::levenshteinDistance(P, possessiveStripped(VS::foldedForm(f))) < 2) return true;
    return false;
}

bool VocabularyRescorer::isCloseSpelling(const CTCMatchCandidate& c) {
    if (c.similarity >= 0.8f) return true;
    const std::string P = possessiveStripped(VS::foldedForm(c.originalPhrase));
    std::vector<std::string> forms{c.vocabTerm};
    if (c.matchedAlias) forms.push_back(*c.matchedAlias);
    for (const auto& f : forms) {
        const std::string F = possessiveStripped(VS::foldedForm(f));
        if (VS::stringSimilarity(P, F) >= 0.8f) return true;
    }
    return false;
}

// ---- Arbitration ----

namespace {

bool anchored(const VocabularyRescorer::PendingReplacement& p) {
    const auto& a = p.result.acousticFrameRange;
    const auto& s = p.result.sourceFrameRange;
    return a && s && a->lower >= s->lower && a->upper <= s->upper;
}

long bucketOf(float similarity) { return std::lround(similarity / 0.05f); }

bool sharesWord(const std::vector<int>& a, const std::vector<int>& b) {
    for (int x : a)
        if (std::find(b.begin(), b.end(), x) != b.end()) return true;
    return false;
}

}  // namespace

VocabularyRescorer::ReplacementArbitration VocabularyRescorer::arbitratePendingReplacements(
    const std::vector<PendingReplacement>& pending, const std::set<int>& occupiedIndices) {
    std::vector<PendingReplacement> sorted = pending;
    std::stable_sort(sorted.begin(), sorted.end(), [](const PendingReplacement& a, const PendingReplacement& b) {
        const long ba = bucketOf(a.similarity), bb = bucketOf(b.similarity);
        if (ba != bb) return ba > bb;
        if (a.candidate.spanLength != b.candidate.spanLength) return a.candidate.spanLength < b.candidate.spanLength;
        return a.similarity > b.similarity;
    });
    ReplacementArbitration out;
    std::set<int> occupied = occupiedIndices;
    for (const auto& p : sorted) {
        const std::string termKey = VS::foldedForm(p.candidate.vocabTerm);
        std::vector<std::size_t> conflicts;
        const auto& pr = p.result.acousticFrameRange;
        if (anchored(p)) {
            for (std::size_t i = 0; i < out.accepted.size(); ++i) {
                const auto& a = out.accepted[i];
                if (anchored(a) || !a.result.acousticFrameRange) continue;
                if (VS::foldedForm(a.candidate.vocabTerm) != termKey) continue;
                if (!a.result.acousticFrameRange->overlaps(*pr)) continue;
                if (!p.candidate.spanIndices.empty() && sharesWord(p.candidate.spanIndices, a.candidate.spanIndices))
                    continue;
                conflicts.push_back(i);
            }
        } else if (pr) {
            bool drop = false;
            for (const auto& a : out.accepted) {
                if (a.result.acousticFrameRange && VS::foldedForm(a.candidate.vocabTerm) == termKey &&
                    a.result.acousticFrameRange->overlaps(*pr)) {
                    drop = true;
                    break;
                }
            }
            if (drop) continue;
        }
        std::set<int> displaced;
        for (auto i : conflicts)
            for (int w : out.accepted[i].candidate.spanIndices) displaced.insert(w);
        bool blocked = false;
        for (int w : p.candidate.spanIndices)
            if (occupied.count(w) && !displaced.count(w)) blocked = true;
        if (blocked) continue;
        for (auto it = conflicts.rbegin(); it != conflicts.rend(); ++it) {
            for (int w : out.accepted[*it].candidate.spanIndices) occupied.erase(w);
            out.accepted.erase(out.accepted.begin() + static_cast<std::ptrdiff_t>(*it));
        }
        out.accepted.push_back(p);
        for (int w : p.candidate.spanIndices) occupied.insert(w);
    }
    return out;
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::finalizeReplacements(
    const std::vector<PendingReplacement>& pendingReplacements, std::vector<ModifiedWord>& modifiedWords,
    std::set<int>& replacedIndices, std::vector<RescoringResult>& replacements,
    std::optional<CandidateEvidenceCollector>& candidateEvidence) const {
    const auto accepted = arbitratePendingReplacements(pendingReplacements, replacedIndices).accepted;
    std::set<std::int64_t> applied;
    for (const auto& e : accepted) {
        if (!e.candidate.spanIndices.empty()) {
            std::vector<int> idx = e.candidate.spanIndices;
            std::sort(idx.begin(), idx.end());
            std::vector<std::string> spanWords;
            for (int i : idx) spanWords.push_back(modifiedWords.at(static_cast<std::size_t>(i)).text);
            modifiedWords.at(static_cast<std::size_t>(idx.front())).text =
                preservingBoundaryPunctuation(e.result.replacement, spanWords);
            for (std::size_t k = 1; k < idx.size(); ++k) modifiedWords.at(static_cast<std::size_t>(idx[k])).text.clear();
            for (int i : idx) replacedIndices.insert(i);
            RescoringResult r;
            r.originalWord = e.candidate.originalPhrase;
            r.originalScore = e.result.originalScore;
            r.replacementWord = e.result.replacement;
            r.replacementScore = e.result.boostedVocabScore;
            r.shouldReplace = true;
            r.reason = e.result.reason;
            replacements.push_back(std::move(r));
        }
        if (e.candidateID) applied.insert(*e.candidateID);
    }
    if (candidateEvidence) reconcileLegacyOutcomes(candidateEvidence->candidates, applied);
    std::vector<std::string> parts;
    for (const auto& w : modifiedWords)
        if (!w.text.empty()) parts.push_back(w.text);
    RescoreOutput out;
    out.text = joinWithSpaces(parts);
    debug("Final: " + out.text);
    debug("Replacements: " + std::to_string(replacements.size()));
    debug("===========================================");
    out.replacements = replacements;
    out.wasModified = !replacements.empty();
    return out;
}

void VocabularyRescorer::reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                                 const std::set<std::int64_t>& appliedCandidateIDs) {
    for (auto& c : candidates) {
        if (!c.comparisonPassed) continue;
        c.legacyOutcome = appliedCandidateIDs.count(c.candidateID) ? LegacyApplicationOutcome::applied
                                                                   : LegacyApplicationOutcome::supersededByOverlap;
    }
}

std::optional<std::int64_t> VocabularyRescorer::recordCandidateEvidence(
    const CTCMatchCandidate& c, const CTCMatchResult& result, std::optional<CandidateEvidenceCollector>& evidence) {
    if (!evidence) return std::nullopt;
    const auto id = static_cast<std::int64_t>(evidence->candidates.size());
    CandidateEvidence e;
    e.candidateID = id;
    bool contiguous = !c.spanIndices.empty();
    for (std::size_t k = 1; k < c.spanIndices.size() && contiguous; ++k)
        if (c.spanIndices[k] != c.spanIndices[0] + static_cast<int>(k)) contiguous = false;
    if (contiguous) {
        const int first = c.spanIndices.front(), last = c.spanIndices.back();
        e.wordRange = {first, last + 1};
        bool ok = first >= 0 && static_cast<std::int64_t>(evidence->baseWordUTF8Ranges.size()) >= last + 1;
        for (int k = first; ok && k <= last; ++k)
            if (!evidence->baseWordUTF8Ranges[static_cast<std::size_t>(k)]) ok = false;
        if (ok) {
            IndexRange r{evidence->baseWordUTF8Ranges[static_cast<std::size_t>(first)]->lower,
                         evidence->baseWordUTF8Ranges[static_cast<std::size_t>(last)]->upper};
            auto sub = substring(evidence->baseText, r);
            if (sub && VS::normalizeForSimilarity(*sub) == VS::normalizeForSimilarity(c.originalPhrase))
                e.baseTextUTF8Range = r;
        }
    }
    auto finite = [](std::optional<float> v) -> std::optional<float> {
        return v && std::isfinite(*v) ? v : std::nullopt;
    };
    e.rawVocabularyCTCScore = finite(result.rawVocabularyCTCScore);
    e.rawOriginalCTCScore = finite(result.rawOriginalCTCScore);
    e.effectiveBoost = finite(result.effectiveBoost);
    const bool performed = result.comparisonWasPerformed;
    const bool passed = performed && result.shouldReplace;
    e.comparisonPassed = passed;
    e.legacyOutcome = !performed ? LegacyApplicationOutcome::unavailableEvidence
                      : result.shouldReplace ? LegacyApplicationOutcome::applied
                                             : LegacyApplicationOutcome::rejectedByComparison;
    if (!e.rawVocabularyCTCScore || !e.rawOriginalCTCScore || !e.effectiveBoost)
        e.reason = nonNumericComparisonReason(result.reason, performed, passed);
    else
        e.reason = result.reason;
    e.origin = c.origin;
    e.basePhrase = c.originalPhrase;
    e.canonicalTerm = c.vocabTerm;
    e.matchedAlias = c.matchedAlias;
    e.similarity = c.similarity;
    e.tokenRange = c.tokenRange;
    if (std::isfinite(c.spanStartTime)) e.startTime = c.spanStartTime;
    if (std::isfinite(c.spanEndTime)) e.endTime = c.spanEndTime;
    evidence->candidates.push_back(std::move(e));
    return id;
}

std::optional<IndexRange> VocabularyRescorer::tokenRange(const std::vector<int>& indices,
                                                         const std::vector<WordTiming>& words) {
    if (indices.empty()) return std::nullopt;
    for (int i : indices)
        if (i < 0 || static_cast<std::size_t>(i) >= words.size()) return std::nullopt;
    auto range = words[static_cast<std::size_t>(indices[0])].tokenRange;
    if (!range) return std::nullopt;
    for (std::size_t k = 1; k < indices.size(); ++k) {
        if (indices[k] != indices[k - 1] + 1) return std::nullopt;
        const auto& next = words[static_cast<std::size_t>(indices[k])].tokenRange;
        if (!next || next->lower != range->upper) return std::nullopt;
        range->upper = next->upper;
    }
    return range;
}

std::optional<std::pair<int, double>> VocabularyRescorer::nearestWord(const std::vector<WordTiming>& words,
                                                                      double center) {
    if (words.empty()) return std::nullopt;
    int best = 0;
    double bestDelta = std::fabs((words[0].startTime + words[0].endTime) * 0.5 - center);
    for (std::size_t i = 1; i < words.size(); ++i) {
        double d = std::fabs((words[i].startTime + words[i].endTime) * 0.5 - center);
        if (d < bestDelta) {
            bestDelta = d;
            best = static_cast<int>(i);
        }
    }
    return std::make_pair(best, bestDelta);
}

std::string VocabularyRescorer::nonNumericComparisonReason(const std::string& r, bool performed, bool passed) {
    if (r.find(" > ") == std::string::npos && r.find(" <= ") == std::string::npos) return r;
    if (!performed) return "CTC comparison unavailable: required finite score evidence was missing";
    return std::string("CTC comparison ") + (passed ? "passed" : "rejected") + ": " +
           "one or more finite diagnostic scores were unavailable";
}

}  // namespace zov::speech
