#pragma once
// Corrects a finished transcript towards a custom vocabulary: the CTC keyword
// spotter finds which terms were heard and when; each heard term that the
// text lacks replaces its most similar run of words, or, when nothing is
// similar enough and the caller allows it, is inserted where it was heard.
#include <memory>
#include <string>
#include <vector>

#include "speech/asr/boosting/ctc_tokenizer.hpp"
#include "speech/asr/boosting/custom_vocabulary.hpp"
#include "speech/asr/boosting/keyword_spotter.hpp"

namespace zov::speech {

struct CanaryKeywordBooster {
    CtcKeywordSpotter spotter;
    std::shared_ptr<const CtcTokenizer> tokenizer;
    float minScore = 0;
    float minSimilarity = 0;
    float maxSimilarity = 0.97f;  // at and above this a run is taken as already right
    bool insertOnMiss = false;
    float insertScoreFloor = 0;

    struct Result {
        std::string text;
        std::vector<std::string> detected;  // one per lower-cased term, ascending
        std::vector<std::string> applied;   // in the order applied
    };

    // On the 110M CTC model from the default models folder (fetched when missing).
    static CanaryKeywordBooster load(float minScore, float minSimilarity, bool insertOnMiss, float insertScoreFloor);

    Result boost(const std::string& transcript, const std::vector<float>& audioSamples,
                 const CustomVocabularyContext& vocabulary) const;

    // The vocabulary with CTC token ids for every term that has none.
    CustomVocabularyContext tokenized(const CustomVocabularyContext& vocabulary) const;
    // Lower-cased, punctuation dropped.
    static std::string normalize(const std::string& text);
};

}  // namespace zov::speech
