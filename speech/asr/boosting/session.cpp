#include "speech/asr/boosting/session.hpp"

#include <algorithm>
#include <set>

#include "platform/text/text.hpp"

namespace zov::speech {

VocabularyRescorer::Config VocabularyBoostingSession::itnDefaultConfig() { return detail::cachedItnDefaultConfig(); }

VocabularyBoostingSession::VocabularyBoostingSession(const CustomVocabularyContext& vocabulary,
                                                     const CtcModels& ctcModels,
                                                     const std::optional<VocabularyRescorer::Config>& config,
                                                     const Thresholds& thresholds)
    : logger_("VocabBoosting"), thresholds_(thresholds) {
    const auto folder = CtcModels::defaultCacheDirectory(ctcModels.variant);
    CustomVocabularyContext vocab = vocabulary;
    const bool missing = std::any_of(vocab.terms.begin(), vocab.terms.end(), [](const CustomVocabularyTerm& t) {
        return !t.ctcTokenIds || t.ctcTokenIds->empty();
    });
    if (missing) {
        auto tokenizer = CtcTokenizer::load(folder);
        auto result = vocab.tokenizingMissingCtcTokens([&](const std::string& s) { return tokenizer->encode(s); });
        logger_.info("Tokenized " + std::to_string(result.tokenized) + " vocabulary term(s) with the CTC tokenizer");
        for (const auto& d : result.dropped)
            logger_.warning("Vocabulary term '" + d + "' produced no CTC tokens; dropped");
        vocab = std::move(result.context);
    }
    if (vocab.terms.empty())
        logger_.warning("Vocabulary boosting configured with no usable terms; rescoring will be a no-op");
    vocabulary_ = vocab;
    spotter_.emplace(ctcModels, static_cast<int>(ctcModels.vocabulary.size()));
    vocabSizeConfig_ = ContextBiasingConstants::rescorerConfig(static_cast<std::int64_t>(vocabulary_.terms.size()));
    const auto cfg = config ? *config : VocabularyRescorer::Config::defaultConfig();
    rescorer_.emplace(VocabularyRescorer::create(*spotter_, vocabulary_, cfg, folder));
}

float VocabularyBoostingSession::effectiveMinSimilarity() const {
    return std::max(vocabulary_.minSimilarity, thresholds_.minSimilarity.value_or(vocabSizeConfig_.minSimilarity));
}

std::vector<std::string> VocabularyBoostingSession::detectedTermTexts(
    std::vector<CtcKeywordSpotter::KeywordDetection> detections, float minScore) {
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto& a, const auto& b) { return a.startTime < b.startTime; });
    std::set<std::string> seen;
    std::vector<std::string> out;
    for (const auto& d : detections) {
        if (d.score < minScore) continue;
        if (seen.insert(text::toLower(d.term.text)).second) out.push_back(d.term.text);
    }
    return out;
}

std::optional<VocabularyRescorer::RescoreOutput> VocabularyBoostingSession::rescore(
    const std::string& text, const std::vector<TokenTiming>& tokenTimings,
    const std::vector<float>& audioSamples) const {
    if (tokenTimings.empty() || audioSamples.empty()) return std::nullopt;
    CtcKeywordSpotter::SpotKeywordsResult spot;
    try {
        spot = spotter_->spotKeywordsWithLogProbs(audioSamples, vocabulary_, std::nullopt);
    } catch (const std::exception& e) {
        logger_.warning(std::string("Vocabulary rescoring failed: ") + e.what());
        return std::nullopt;
    }
    if (spot.logProbs.empty()) {
        logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
        return std::nullopt;
    }
    auto out = rescorer_->ctcTokenRescore(text, tokenTimings, spot.logProbs, spot.frameDuration, effectiveCbw(),
                                          thresholds_.marginSeconds, effectiveMinSimilarity());
    auto detected = detectedTermTexts(spot.detections, thresholds_.detectionMinScore);
    if (out.wasModified) {
        logger_.info("Vocabulary rescoring applied " + std::to_string(out.replacements.size()) + " replacement(s)");
        for (const auto& r : out.replacements)
            if (r.shouldReplace)
                logger_.debug("  '" + r.originalWord + "' \xE2\x86\x92 '" + r.replacementWord.value_or("") + "'");
        out.detectedTerms = detected;
        return out;
    }
    if (!detected.empty()) {
        VocabularyRescorer::RescoreOutput kept{text, out.replacements, false, detected};
        return kept;
    }
    return std::nullopt;
}

bool VocabularyBoostingSession::hasCTCRescoringCandidates(const std::string& text,
                                                          const std::vector<TokenTiming>& tokenTimings) const {
    return rescorer_->hasCTCRescoringCandidates(text, tokenTimings, effectiveMinSimilarity());
}

}  // namespace zov::speech
