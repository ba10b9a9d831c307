#pragma once
// Character-level helpers shared by the rescorer's files (characters are
// extended grapheme clusters).
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/text.hpp"
#include "speech/asr/boosting/similarity.hpp"

namespace zov::speech::vocabtext {

inline std::string joinChars(const std::vector<std::string>& chars, std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t i = from; i < to && i < chars.size(); ++i) s += chars[i];
    return s;
}

// Whether the characters of `s` end with the characters of the ASCII `suffix`.
inline bool endsWith(std::string_view s, std::string_view suffix) {
    auto c = StringUtils::characters(s);
    if (c.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (c[c.size() - suffix.size() + i] != std::string(1, suffix[i])) return false;
    return true;
}

inline std::string dropLast(std::string_view s, std::size_t k) {
    auto c = StringUtils::characters(s);
    return joinChars(c, 0, c.size() >= k ? c.size() - k : 0);
}

inline bool isLetterChar(std::string_view ch) {
    auto f = text::firstCodePoint(ch);
    return f && text::isLetter(*f);
}
inline bool isNumberChar(std::string_view ch) {
    auto f = text::firstCodePoint(ch);
    return f && text::isNumber(*f);
}
inline bool isLetterOrNumberChar(std::string_view ch) { return isLetterChar(ch) || isNumberChar(ch); }

// Folded form with every character that is neither a letter nor a number removed.
inline std::string lettersAndDigitsKey(std::string_view s) {
    std::string out;
    for (const auto& ch : StringUtils::characters(VocabularySimilarity::foldedForm(s)))
        if (isLetterOrNumberChar(ch)) out += ch;
    return out;
}

// Folded form without a trailing "'s" (two characters) or "s'" (one).
inline std::string possessiveStripped(const std::string& folded) {
    if (endsWith(folded, "'s")) return dropLast(folded, 2);
    if (endsWith(folded, "s'")) return dropLast(folded, 1);
    return folded;
}

inline std::string joinWithSpaces(const std::vector<std::string>& words) {
    std::string s;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) s += ' ';
        s += words[i];
    }
    return s;
}

inline std::string format2(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

}  // namespace zov::speech::vocabtext
