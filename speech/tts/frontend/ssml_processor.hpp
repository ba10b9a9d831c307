#pragma once
// Inline SSML: phoneme, sub and say-as elements are rendered; every other
// piece of markup stays in the text as written.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/text/text.hpp"

namespace zov::speech {

struct TtsPhoneticOverride {
    std::int64_t wordIndex = 0;             // complete words before the element
    std::vector<std::string> tokens;        // the ph value cut into phoneme tokens
    std::vector<std::string> scalarTokens;  // the ph value, one text per scalar
    std::string raw;                        // the ph value as written
    std::string word;                       // the content without surrounding spaces and tabs
    bool operator==(const TtsPhoneticOverride&) const = default;
};

struct SSMLProcessingResult {
    std::string text;
    std::vector<TtsPhoneticOverride> phoneticOverrides;  // ascending wordIndex
};

struct SSMLParsedTag {
    struct Phoneme {
        std::string alphabet, ph, content;
    };
    struct Sub {
        std::string alias, content;
    };
    struct SayAs {
        std::string interpretAs;
        std::optional<std::string> format;
        std::string content;
    };
    using TagType = std::variant<Phoneme, Sub, SayAs>;

    TagType type;
    text::TextRange range;  // the whole element, in UTF-8 bytes
};

namespace SSMLTagParser {
// Recognised elements, last in the text first.
std::vector<SSMLParsedTag> parse(std::string_view text);
}

namespace SSMLProcessor {
SSMLProcessingResult process(std::string_view text);
// Complete words before byte `index` (a run still open at the index does not count).
std::int64_t countWordsBeforeIndex(std::string_view text, std::size_t index);
// The same for several indices at once, in one pass over the text.
std::vector<std::int64_t> countWordsBeforeIndices(std::string_view text, const std::vector<std::size_t>& indices);
std::vector<std::string> tokenizePhonemes(std::string_view ph);
}  // namespace SSMLProcessor

}  // namespace zov::speech
