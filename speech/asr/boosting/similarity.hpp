#pragma once
// Spelling tools of vocabulary boosting: edit distance over user-perceived
// characters, the similarity score, the normalised form of words and terms,
// the normalised spellings of a vocabulary, and the BK-tree.
#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/asr/boosting/custom_vocabulary.hpp"

namespace zov::speech {

namespace StringUtils {

// Characters (extended grapheme clusters) of a text, each in NFC so that
// canonically equivalent characters compare equal.
std::vector<std::string> characters(std::string_view s);
std::size_t characterCount(std::string_view s);

template <class T>
int levenshteinDistance(const std::vector<T>& a, const std::vector<T>& b) {
    const std::size_t m = a.size(), n = b.size();
    if (m == 0) return static_cast<int>(n);
    if (n == 0) return static_cast<int>(m);
    std::vector<int> prev(n + 1), cur(n + 1);
    for (std::size_t j = 0; j <= n; ++j) prev[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= m; ++i) {
        cur[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= n; ++j) {
            int sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
        }
        std::swap(prev, cur);
    }
    return prev[n];
}

int levenshteinDistance(std::string_view a, std::string_view b);

}  // namespace StringUtils

struct NormalizedForm {
    std::string normalized;
    int wordCount = 0;
    std::optional<std::string> matchedAlias;
    bool operator==(const NormalizedForm&) const = default;
    auto operator<=>(const NormalizedForm&) const = default;
};

struct TermFormKey {
    std::string text;
    std::vector<std::string> aliases;
    bool operator==(const TermFormKey&) const = default;
    auto operator<=>(const TermFormKey&) const = default;
};

using NormalizedTermForms = std::map<TermFormKey, std::vector<NormalizedForm>>;

namespace VocabularySimilarity {

// 1 - distance / longer length over lower-cased characters; 1 for two empty texts.
float stringSimilarity(std::string_view a, std::string_view b);
// Lower case letters, marks, digits, apostrophes and hyphens in words separated by single spaces.
std::string normalizeForSimilarity(std::string_view s);
// normalizeForSimilarity after every U+2019 became U+0027.
std::string foldedForm(std::string_view s);
std::vector<NormalizedForm> normalizedForms(const std::string& canonicalTerm, const std::vector<std::string>& aliases);
NormalizedTermForms prepareNormalizedForms(const CustomVocabularyContext& vocabulary);
TermFormKey termFormKey(const CustomVocabularyTerm& term);
// Non-empty pieces of a text split at U+0020.
std::vector<std::string> spaceSeparatedPieces(std::string_view s);

}  // namespace VocabularySimilarity

class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText;
        int distance = 0;
    };

    BKTree() = default;
    explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

    std::vector<SearchResult> search(std::string_view query, int maxDistance) const;
    bool isEmpty() const { return root_ < 0; }
    std::size_t count() const { return termCount_; }

private:
    struct Node {
        CustomVocabularyTerm term;
        std::string normalizedText;
        std::vector<std::string> chars;
        std::map<int, int> children;  // distance -> node index
    };
    int build(std::vector<std::pair<const CustomVocabularyTerm*, std::string>> pairs);

    std::vector<Node> nodes_;
    int root_ = -1;
    std::size_t termCount_ = 0;
};

}  // namespace zov::speech
