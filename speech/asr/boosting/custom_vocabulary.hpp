#pragma once
// A user's custom vocabulary: terms with aliases and the thresholds that
// travel with them, read from a JSON document or a plain text list.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zov::speech {

class CtcModelVariant;
struct CtcModels;

struct CustomVocabularyTerm {
    std::string text;
    std::optional<float> weight;
    std::optional<std::vector<std::string>> aliases;
    std::optional<std::vector<int>> tokenIds;
    std::optional<std::vector<int>> ctcTokenIds;
    std::optional<float> minSimilarity;  // clamped into [0, 1]; NaN becomes 0
    std::string textLowercased;          // derived, never serialised

    CustomVocabularyTerm() = default;
    CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                         std::optional<std::vector<std::string>> aliases = std::nullopt,
                         std::optional<std::vector<int>> tokenIds = std::nullopt,
                         std::optional<std::vector<int>> ctcTokenIds = std::nullopt,
                         std::optional<float> minSimilarity = std::nullopt);

    // ctcTokenIds when present, else tokenIds.
    const std::optional<std::vector<int>>& ctcOrTokenIds() const { return ctcTokenIds ? ctcTokenIds : tokenIds; }

    bool operator==(const CustomVocabularyTerm&) const = default;

    static float clampedSimilarity(float value);
};

nlohmann::json toJSON(const CustomVocabularyTerm& term);
// Throws zov::Error for a missing "text" or a value of the wrong type.
CustomVocabularyTerm customVocabularyTermFromJSON(const nlohmann::json& json);

// The JSON document form.
struct CustomVocabularyConfig {
    std::optional<float> alpha;
    std::vector<CustomVocabularyTerm> terms;
    std::optional<float> minCtcScore;
    std::optional<float> minSimilarity;
    std::optional<float> minCombinedConfidence;
    std::optional<std::int64_t> minTermLength;
};
nlohmann::json toJSON(const CustomVocabularyConfig& config);
CustomVocabularyConfig customVocabularyConfigFromJSON(const nlohmann::json& json);

struct SanitizedTerm {
    std::string sanitized;
    std::vector<std::string> warnings;
};

struct CustomVocabularyContext;

struct TokenizedVocabulary;

struct CustomVocabularyContext {
    std::vector<CustomVocabularyTerm> terms;
    float alpha = 0.5f;
    float minCtcScore = -12.0f;
    float minSimilarity = 0.52f;
    float minCombinedConfidence = 0.54f;
    std::int64_t minTermLength = 3;

    bool operator==(const CustomVocabularyContext&) const = default;

    // JSON vocabulary document; throws the read or decoding error.
    static CustomVocabularyContext load(const std::filesystem::path& from);
    // Plain text list; throws the read error (also for text that is not UTF-8).
    static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& from);
    // Picks the format by the first byte that is not blank.
    static CustomVocabularyContext loadVocabularyFile(const std::filesystem::path& at);

    struct WithModels;
    // Downloads and loads the variant's CTC models, reads the file and encodes
    // every term with the CTC tokenizer of the variant's default folder.
    static WithModels loadWithCtcTokens(const std::string& path, CtcModelVariant ctcVariant);

    TokenizedVocabulary tokenizingMissingCtcTokens(
        const std::function<std::vector<int>(const std::string&)>& encoder) const;

    static SanitizedTerm sanitizeVocabularyTerm(const std::string& text);
};

struct TokenizedVocabulary {
    CustomVocabularyContext context;
    int tokenized = 0;
    std::vector<std::string> dropped;
};

}  // namespace zov::speech
