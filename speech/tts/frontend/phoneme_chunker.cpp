#include "speech/tts/frontend/phoneme_chunker.hpp"

#include "platform/text/text.hpp"

namespace zov::speech::PhonemeChunker {

const std::set<std::string>& defaultBoundaryPunctuation() {
    static const std::set<std::string> set = {",", ".", ";", ":", "!", "?", "\u2026", "\u2014"};
    return set;
}

namespace {

std::vector<std::string> unitsOf(const std::string& text, bool scalars) {
    if (!scalars) return text::graphemes(text);
    std::vector<std::string> units;
    for (char32_t c : text::toUtf32(text)) units.push_back(text::fromCodePoint(c));
    return units;
}

bool isWhitespaceUnit(const std::string& unit) {
    auto c = text::firstCodePoint(unit);
    return c && text::isWhitespace(*c);
}

void appendPiece(std::vector<std::string>& pieces, const std::vector<std::string>& units, std::size_t from,
                 std::size_t to) {
    std::string joined;
    for (std::size_t i = from; i < to; ++i) joined += units[i];
    std::string piece = text::trim(joined);
    if (!piece.empty()) pieces.push_back(std::move(piece));
}

}  // namespace

std::vector<std::string> chunk(std::string_view input, std::ptrdiff_t maxLength,
                               const std::set<std::string>& boundaryPunctuation, bool countsUnicodeScalars) {
    const std::string text = text::sanitizeUtf8(input);
    const std::vector<std::string> units = unitsOf(text, countsUnicodeScalars);
    const std::size_t n = units.size();
    if (n == 0) return {};
    if (maxLength < 1 || n <= static_cast<std::size_t>(maxLength)) {
        std::string whole = text::trim(text);
        if (whole.empty()) return {};
        return {std::move(whole)};
    }
    const auto limit = static_cast<std::size_t>(maxLength);

    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < n && isWhitespaceUnit(units[start])) ++start;
    while (n - start > limit) {
        std::size_t cut = start + limit;
        for (std::size_t j = start + limit - 1; j > start; --j) {
            if (isWhitespaceUnit(units[j]) ||
                (!boundaryPunctuation.empty() && boundaryPunctuation.contains(units[j]))) {
                cut = j + 1;
                break;
            }
        }
        appendPiece(pieces, units, start, cut);
        start = cut;
        while (start < n && isWhitespaceUnit(units[start])) ++start;
    }
    if (start < n) appendPiece(pieces, units, start, n);
    return pieces;
}

}  // namespace zov::speech::PhonemeChunker
