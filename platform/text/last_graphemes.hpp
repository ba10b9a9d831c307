#pragma once
// The end of a text's grapheme clusters, for callers that keep a long text
// and act only at its end.
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace zov::text {

// The byte ranges of the last `n` grapheme clusters (fewer when the text has
// fewer), in order, found without segmenting the rest of the text.
std::vector<std::pair<std::size_t, std::size_t>> lastGraphemeRanges(std::string_view s, std::size_t n);

}  // namespace zov::text
