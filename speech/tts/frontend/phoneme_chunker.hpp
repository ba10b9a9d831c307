#pragma once
// Cuts a long phoneme text into pieces no longer than a model's input limit,
// preferring to cut after whitespace or boundary punctuation.
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zov::speech::PhonemeChunker {

// "," "." ";" ":" "!" "?" U+2026 and U+2014.
const std::set<std::string>& defaultBoundaryPunctuation();

// Units are Unicode scalars when `countsUnicodeScalars`, else user-perceived
// characters. Pieces are trimmed and never empty. A `maxLength` below 1 gives
// the whole trimmed text as one piece.
std::vector<std::string> chunk(std::string_view text, std::ptrdiff_t maxLength,
                               const std::set<std::string>& boundaryPunctuation, bool countsUnicodeScalars);

}  // namespace zov::speech::PhonemeChunker
