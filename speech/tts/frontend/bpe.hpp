#pragma once
// Pieces every byte-pair-encoding tokenizer of the synthesis families shares:
// the merge loop and the byte table of byte-level vocabularies.
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zov::speech::Bpe {

// Merge key ("left right", one space) to its rank; lower merges first.
using RankMap = std::unordered_map<std::string, std::int64_t>;

// One merge a pass: the lowest-ranked adjacent pair, leftmost on ties, until
// no adjacent pair has a rank.
std::vector<std::string> merge(std::vector<std::string> parts, const RankMap& ranks);

// Byte value to the one-character text that stands for it in a byte-level
// vocabulary: printable bytes keep their code point, the other 68 take
// U+0100 onward in byte order.
const std::array<std::string, 256>& byteChars();

}  // namespace zov::speech::Bpe
