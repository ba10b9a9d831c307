#pragma once
// Character classes and case helpers of the chunk merge and seam steps
// (punctuation P*, symbols S*, whitespace Zs and tab).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/text.hpp"
#include "speech/asr/config.hpp"

namespace zov::speech::chunktext {

inline bool isPunctuationOrSymbol(char32_t c) { return text::isPunctuation(c) || text::isSymbol(c); }

inline bool isSpaceScalar(char32_t c) {
    return c == U'\t' || text::category(c) == text::Category::SpaceSeparator;
}

inline bool isAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Full lower-case mapping without locale (plain ASCII without ICU).
inline std::string lowercased(std::string_view s) {
    if (isAscii(s)) {
        std::string out(s);
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return text::toLower(s);
}

// A piece made only of punctuation and symbol scalars (the word mark U+2581 is a symbol).
inline bool isPunctuationPiece(std::string_view piece) {
    if (piece.empty()) return false;
    for (char32_t c : text::toUtf32(piece))
        if (!isPunctuationOrSymbol(c)) return false;
    return true;
}

inline bool startsWord(std::string_view piece) {
    return piece.rfind(ASRConstants::sentencePieceWordBoundary, 0) == 0 || (!piece.empty() && piece[0] == ' ');
}

inline const std::string* pieceOf(const Vocabulary& vocabulary, std::int64_t id) {
    auto it = vocabulary.find(id);
    return it == vocabulary.end() ? nullptr : &it->second;
}

}  // namespace zov::speech::chunktext
