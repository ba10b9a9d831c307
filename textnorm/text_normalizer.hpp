#pragma once
// The speech package's face over Lexiform's C interface, with masking of
// ambiguous words ("period", "dash", ...) that a sentence would otherwise lose
// to the spoken-punctuation reading.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zov::textnorm {

enum class LexicalClass { noun, verb, adjective, adverb, other };

// Lexical class of the word at a byte position of a text, or nullopt.
class LexicalClassTagger {
public:
    virtual ~LexicalClassTagger() = default;
    virtual std::optional<LexicalClass> lexicalClass(std::string_view text, std::size_t position) const = 0;
};

// A contextual guess: a word right after a determiner, or right before "of",
// is a noun ("the period of time"); any other word has no class.
class ContextualLexicalTagger : public LexicalClassTagger {
public:
    std::optional<LexicalClass> lexicalClass(std::string_view text, std::size_t position) const override;
};

struct MaskResult {
    std::string text;
    std::map<std::string, std::string> mapping;  // placeholder -> word as written
};

class TextNormalizer {
public:
    static TextNormalizer& shared();

    const bool isNativeAvailable = true;
    bool isTnAvailable() const { return true; }

    std::string normalize(const std::string& text) const;
    std::string normalizeSentence(const std::string& text) const;
    std::string normalizeSentence(const std::string& text, std::uint32_t maxSpanTokens) const;
    std::string tnNormalize(const std::string& text) const;
    std::string tnNormalizeSentence(const std::string& text) const;

    // Masked sentence ITN of a recognition result's text. A result whose text
    // does not change comes back whole; otherwise a copy with the new text and
    // no performance metrics.
    template <class Result>
    Result normalize(const Result& result) const {
        auto restored = maskedSentence(result.text, 0);
        if (!restored || *restored == result.text) return result;
        Result out = result;
        out.text = *restored;
        out.performanceMetrics.reset();
        return out;
    }

    void addRule(const std::string& spoken, const std::string& written) const;
    bool removeRule(const std::string& spoken) const;
    void clearRules() const;
    std::int64_t ruleCount() const;
    std::optional<std::string> version() const;

    // Replaces ambiguous words that the tagger classes as noun, verb,
    // adjective or adverb by private-use placeholders.
    MaskResult maskAmbiguousWords(const std::string& text) const;
    static std::string restore(std::string text, const std::map<std::string, std::string>& mapping);

    // Tests and embedders may supply another tagger.
    explicit TextNormalizer(std::shared_ptr<const LexicalClassTagger> tagger);

private:
    std::optional<std::string> maskedSentence(const std::string& text, std::uint32_t maxSpanTokens) const;
    std::shared_ptr<const LexicalClassTagger> tagger_;
};

}  // namespace zov::textnorm
