// The rescorer's configuration, factory, word timings and decision records.
#include "speech/asr/boosting/rescorer.hpp"

#include <cmath>
#include <limits>
#include <mutex>

#include "platform/base/util.hpp"
#include "platform/text/text.hpp"
#include "speech/asr/boosting/constants.hpp"
#include "speech/asr/boosting/text_util.hpp"

namespace zov::speech {

namespace CBC = ContextBiasingConstants;

namespace {

std::mutex& defaultsMutex() {
    static std::mutex m;
    return m;
}
std::optional<VocabularyRescorer::Config>& cachedDefault() {
    static std::optional<VocabularyRescorer::Config> c;
    return c;
}
std::optional<VocabularyRescorer::Config>& cachedItn() {
    static std::optional<VocabularyRescorer::Config> c;
    return c;
}

const std::string kMark = "\xE2\x96\x81";

bool isTrimSpace(char32_t c) { return c == U'\t' || text::category(c) == text::Category::SpaceSeparator; }

std::string trimSpaceSeparators(const std::string& s) {
    std::u32string u = text::toUtf32(s);
    std::size_t b = 0, e = u.size();
    while (b < e && isTrimSpace(u[b])) ++b;
    while (e > b && isTrimSpace(u[e - 1])) --e;
    return text::fromUtf32(u.substr(b, e - b));
}

}  // namespace

// ---- Config ----

VocabularyRescorer::Config VocabularyRescorer::Config::defaultConfig() {
    std::lock_guard lock(defaultsMutex());
    auto& c = cachedDefault();
    if (!c) {
        Config d;
        d.useAdaptiveThresholds = CBC::defaultUseAdaptiveThresholds;
        d.referenceTokenCount = CBC::defaultReferenceTokenCount;
        d.shortTermCbwTaperPivot = CBC::defaultShortTermCbwTaperPivot();
        d.shortTermCbwTaperExponent = CBC::defaultShortTermCbwTaperExponent();
        d.spotterRescueMinSimilarity = CBC::defaultSpotterRescueMinSimilarity();
        d.spotterRescueMultiWordMinSimilarity = CBC::defaultSpotterRescueMultiWordMinSimilarity();
        d.spotterRescueEnabled = CBC::defaultSpotterRescueEnabled();
        d.confidentWordBiasGate = true;
        c = d;
    }
    return *c;
}

VocabularyRescorer::Config detail::cachedItnDefaultConfig() {
    std::lock_guard lock(defaultsMutex());
    auto& c = cachedItn();
    if (!c) {
        VocabularyRescorer::Config d;
        d.useAdaptiveThresholds = true;
        d.referenceTokenCount = 3;
        d.shortTermCbwTaperPivot = CBC::envInt("PEXLA_CBW_TAPER_PIVOT").value_or(1);
        d.shortTermCbwTaperExponent = CBC::envFloat("PEXLA_CBW_TAPER_EXP").value_or(2.0f);
        d.spotterRescueMinSimilarity = 0.3f;
        d.spotterRescueMultiWordMinSimilarity = 0.5f;
        d.spotterRescueEnabled = CBC::envBool("PEXLA_SPOTTER_RESCUE").value_or(true);
        d.confidentWordBiasGate = false;
        c = d;
    }
    return *c;
}

void VocabularyRescorer::Config::resetCachedDefaultsForTesting() {
    std::lock_guard lock(defaultsMutex());
    cachedDefault().reset();
    cachedItn().reset();
}

float VocabularyRescorer::Config::adaptiveCbw(float b, std::int64_t n) const {
    if (!useAdaptiveThresholds) return b;
    const std::int64_t p = shortTermCbwTaperPivot;
    if (p >= 2 && n < p) {
        const float ratio = static_cast<float>(std::max<std::int64_t>(n, 1)) / static_cast<float>(p);
        return b * std::pow(ratio, shortTermCbwTaperExponent);
    }
    if (n > referenceTokenCount)
        return b * (1.0f + 0.3f * std::log2(static_cast<float>(n) / static_cast<float>(referenceTokenCount)));
    return b;
}

// ---- Enumerations ----

std::string VocabularyRescorer::rawValue(CandidateOrigin o) {
    switch (o) {
        case CandidateOrigin::wordCentric: return "wordCentric";
        case CandidateOrigin::termCentricSingleWord: return "termCentricSingleWord";
        case CandidateOrigin::termCentricMultiWord: return "termCentricMultiWord";
        case CandidateOrigin::spotterRescue: return "spotterRescue";
    }
    return {};
}

std::optional<VocabularyRescorer::CandidateOrigin> VocabularyRescorer::candidateOriginFromRawValue(std::string_view r) {
    for (auto o : {CandidateOrigin::wordCentric, CandidateOrigin::termCentricSingleWord,
                   CandidateOrigin::termCentricMultiWord, CandidateOrigin::spotterRescue})
        if (rawValue(o) == r) return o;
    return std::nullopt;
}

std::string VocabularyRescorer::rawValue(LegacyApplicationOutcome o) {
    switch (o) {
        case LegacyApplicationOutcome::applied: return "applied";
        case LegacyApplicationOutcome::rejectedByComparison: return "rejectedByComparison";
        case LegacyApplicationOutcome::unavailableEvidence: return "unavailableEvidence";
        case LegacyApplicationOutcome::supersededByOverlap: return "supersededByOverlap";
    }
    return {};
}

std::optional<VocabularyRescorer::LegacyApplicationOutcome> VocabularyRescorer::legacyOutcomeFromRawValue(
    std::string_view r) {
    for (auto o : {LegacyApplicationOutcome::applied, LegacyApplicationOutcome::rejectedByComparison,
                   LegacyApplicationOutcome::unavailableEvidence, LegacyApplicationOutcome::supersededByOverlap})
        if (rawValue(o) == r) return o;
    return std::nullopt;
}

// ---- Construction ----

VocabularyRescorer::VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                                       std::shared_ptr<const CtcTokenizer> tokenizer, bool useBKTree, bool debugMode)
    : logger_("VocabularyRescorer"),
      spotter_(std::move(spotter)),
      vocabulary_(std::move(vocabulary)),
      ctcTokenizer_(std::move(tokenizer)),
      debugMode_(debugMode),
      useBKTree_(useBKTree),
      bkTreeMaxDistance_(CBC::bkTreeMaxDistance),
      config_(config) {
    normalizedTermForms_ = VocabularySimilarity::prepareNormalizedForms(vocabulary_);
    for (const auto& [key, forms] : normalizedTermForms_)
        for (const auto& f : forms) vocabularyNormalizedSet_.insert(f.normalized);
}

VocabularyRescorer VocabularyRescorer::create(const CtcKeywordSpotter& spotter,
                                              const CustomVocabularyContext& vocabulary, const Config& config,
                                              const std::optional<std::filesystem::path>& ctcModelDirectory) {
    const auto folder = ctcModelDirectory ? *ctcModelDirectory : CtcTokenizer::getCtcModelDirectory();
    auto tokenizer = CtcTokenizer::load(folder);
    return VocabularyRescorer(spotter, vocabulary, config, std::move(tokenizer), CBC::useBkTree, false);
}

std::vector<NormalizedForm> VocabularyRescorer::buildNormalizedForms(const CustomVocabularyTerm& term) const {
    const auto key = VocabularySimilarity::termFormKey(term);
    if (!normalizedTermForms_.empty()) {
        auto it = normalizedTermForms_.find(key);
        if (it != normalizedTermForms_.end()) return it->second;
    }
    std::vector<std::string> aliases;
    for (const auto& t : vocabulary_.terms)
        if (t.textLowercased == term.textLowercased && t.aliases)
            aliases.insert(aliases.end(), t.aliases->begin(), t.aliases->end());
    if (term.aliases) aliases.insert(aliases.end(), term.aliases->begin(), term.aliases->end());
    return VocabularySimilarity::normalizedForms(term.text, aliases);
}

// ---- Word timings ----

std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::buildWordTimings(
    const std::vector<TokenTiming>& tokens) {
    std::vector<WordTiming> words;
    std::string text;
    double start = 0, end = 0;
    std::int64_t firstPos = 0, lastPos = 0;
    bool contiguous = true;
    float lowest = 0;
    std::int64_t lastKept = -1;
    auto finish = [&] {
        const std::string trimmed = trimSpaceSeparators(text);
        if (trimmed.empty()) return;
        WordTiming w;
        w.word = trimmed;
        w.startTime = start;
        w.endTime = end;
        if (contiguous) w.tokenRange = IndexRange{firstPos, lastPos + 1};
        if (std::isfinite(lowest)) w.minConfidence = lowest;
        words.push_back(std::move(w));
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto& t = tokens[i];
        const auto pos = static_cast<std::int64_t>(i);
        if (t.token.empty() || t.token == "<blank>" || t.token == "<pad>") continue;
        const bool boundary = t.token.starts_with(kMark) || t.token.starts_with(' ');
        if (!boundary && !text.empty()) {
            text += t.token;
            end = t.endTime;
            if (!std::isnan(t.confidence)) lowest = std::min(lowest, t.confidence);
            if (pos != lastKept + 1) contiguous = false;
            lastKept = pos;
            lastPos = pos;
            continue;
        }
        finish();
        if (t.token.starts_with(kMark)) text = t.token.substr(kMark.size());
        else if (t.token.starts_with(' ')) text = t.token.substr(1);
        else text = t.token;
        firstPos = lastPos = lastKept = pos;
        start = t.startTime;
        end = t.endTime;
        lowest = std::isnan(t.confidence) ? std::numeric_limits<float>::infinity() : t.confidence;
        contiguous = true;
    }
    finish();
    return words;
}

// ---- JSON ----

nlohmann::ordered_json VocabularyRescorer::encode(const RescoringResult& r) { return toJSON(r); }

VocabularyRescorer::RescoringResult VocabularyRescorer::decodeRescoringResult(const nlohmann::ordered_json& j) {
    return rescoringResultFromJSON(j);
}

}  // namespace zov::speech
