// Words around an ambiguous number that tell which of its readings is meant.
// They are data: a later change adds a word to a list, not a rule.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zov::textnorm::grammars {

// The words of one kind of cue in language `code` ("de", "zh", ...), e.g.
// cueWords("de", "seconds_before"). An unknown language or kind has none.
const std::vector<std::string>& cueWords(const std::string& code, const std::string& kind);

// The kinds of cue words language `code`'s rules have read so far, with how
// many times each was read (for the size report).
std::map<std::string, int> cueReads(const std::string& code);

}  // namespace zov::textnorm::grammars
