// The Canary keyword booster.
#include "speech/asr/canary/keyword_booster.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/text/text.hpp"
#include "speech/asr/boosting/ctc_models.hpp"
#include "speech/asr/boosting/similarity.hpp"

namespace zov::speech {

namespace {

std::vector<std::string> spaceSeparated(const std::string& s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= s.size()) {
        const std::size_t next = std::min(s.find(' ', at), s.size());
        if (next > at) out.push_back(s.substr(at, next - at));
        at = next + 1;
    }
    return out;
}

std::string joined(const std::vector<std::string>& words, std::size_t from, std::size_t count) {
    std::string out;
    for (std::size_t i = from; i < from + count; ++i) out += (i > from ? " " : "") + words[i];
    return out;
}

}  // namespace

CanaryKeywordBooster CanaryKeywordBooster::load(float minScore, float minSimilarity, bool insertOnMiss,
                                                float insertScoreFloor) {
    const auto folder = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false);
    auto models = CtcModels::load(folder, CtcModelVariant::ctc110m);
    auto tokenizer = CtcTokenizer::load();
    return CanaryKeywordBooster{CtcKeywordSpotter(std::move(models), 1024), std::move(tokenizer), minScore,
                                minSimilarity, 0.97f, insertOnMiss, insertScoreFloor};
}

CustomVocabularyContext CanaryKeywordBooster::tokenized(const CustomVocabularyContext& vocabulary) const {
    CustomVocabularyContext out = vocabulary;
    for (auto& term : out.terms) {
        if (term.ctcTokenIds && !term.ctcTokenIds->empty()) continue;
        CustomVocabularyTerm rebuilt(term.text, term.weight, term.aliases, term.tokenIds, tokenizer->encode(term.text),
                                     std::nullopt);
        rebuilt.textLowercased = text::toLower(term.text);
        term = std::move(rebuilt);
    }
    return out;
}

std::string CanaryKeywordBooster::normalize(const std::string& s) {
    std::u32string out;
    for (char32_t c : text::toUtf32(text::toLower(s)))
        if (!text::isPunctuation(c)) out.push_back(c);
    return text::fromUtf32(out);
}

CanaryKeywordBooster::Result CanaryKeywordBooster::boost(const std::string& transcript,
                                                         const std::vector<float>& audioSamples,
                                                         const CustomVocabularyContext& vocabulary) const {
    const auto spotted = spotter.spotKeywordsWithLogProbs(audioSamples, tokenized(vocabulary), minScore);

    struct Entry {
        CustomVocabularyTerm term;
        float score;
        double startTime;
        std::size_t wordCount;
    };
    std::map<std::string, Entry> best;  // by lower-cased text
    for (const auto& d : spotted.detections) {
        if (!(d.score >= minScore)) continue;
        auto it = best.find(d.term.textLowercased);
        if (it == best.end())
            best.emplace(d.term.textLowercased, Entry{d.term, d.score, d.startTime, spaceSeparated(d.term.text).size()});
        else if (d.score > it->second.score)
            it->second = Entry{d.term, d.score, d.startTime, spaceSeparated(d.term.text).size()};
    }
    Result result;
    for (const auto& [key, entry] : best) result.detected.push_back(entry.term.text);
    std::sort(result.detected.begin(), result.detected.end());
    if (best.empty()) {
        result.text = transcript;
        return result;
    }

    std::vector<Entry> order;
    for (auto& [key, entry] : best) order.push_back(entry);
    std::stable_sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
        if (a.wordCount != b.wordCount) return a.wordCount > b.wordCount;
        return a.score > b.score;
    });

    std::vector<std::string> words = spaceSeparated(transcript);
    const double duration = std::max(static_cast<double>(audioSamples.size()) / 16000.0, 0.001);
    for (const auto& entry : order) {
        const std::string& key = entry.term.textLowercased;
        if (text::toLower(joined(words, 0, words.size())).find(key) != std::string::npos) continue;
        const std::vector<std::string> termWords = spaceSeparated(entry.term.text);
        const std::size_t w = std::max<std::size_t>(termWords.size(), 1);

        std::optional<std::size_t> bestAt;
        float bestSimilarity = 0;
        if (words.size() >= w) {
            for (std::size_t at = 0; at + w <= words.size(); ++at) {
                const float similarity = VocabularySimilarity::stringSimilarity(normalize(joined(words, at, w)), key);
                if (similarity > bestSimilarity) {
                    bestSimilarity = similarity;
                    bestAt = at;
                }
            }
        }
        if (bestAt && bestSimilarity >= minSimilarity && bestSimilarity < maxSimilarity) {
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(*bestAt),
                        words.begin() + static_cast<std::ptrdiff_t>(*bestAt + w));
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(*bestAt), termWords.begin(), termWords.end());
            result.applied.push_back(entry.term.text);
        } else if (insertOnMiss && entry.score >= insertScoreFloor && !words.empty()) {
            const double c = static_cast<double>(words.size());
            const double f = std::clamp(entry.startTime / duration, 0.0, 1.0);  // NaN start counts as 0
            const auto at = std::isnan(f) ? 0 : std::min(static_cast<std::size_t>(std::round(f * c)), words.size());
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(at), termWords.begin(), termWords.end());
            result.applied.push_back(entry.term.text);
        }
    }
    result.text = joined(words, 0, words.size());
    return result;
}

}  // namespace zov::speech
