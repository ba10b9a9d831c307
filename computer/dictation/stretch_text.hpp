#pragma once
// Pure text helpers of the live stretch, caret following and delivery.
// Characters are grapheme clusters; units are UTF-16 code units, the field's
// own positions.
#include <cstdint>
#include <string>
#include <vector>

namespace zov::computer::stretch_text {

std::int64_t characters(const std::string& text);
std::int64_t utf16Units(const std::string& text);
// Any white space, line breaks included.
bool isWhite(const std::string& grapheme);
std::string trimSpacesAndTabs(const std::string& text);
// The white space the text begins with.
std::string leadingWhite(const std::string& text);
// Anything besides tabs and space separators (any script's spaces).
bool hasWords(const std::string& text);
// Maximal runs of non-white characters.
std::vector<std::string> words(const std::string& text);
std::string joined(const std::vector<std::string>& parts);
// The text read at a stretch's start, past its leading white space, begins
// with the first word that stretch typed, as a whole word (whatever its case:
// a polish that did not land leaves it as typed; curly and straight quotes alike).
bool startsWithFirstWord(const std::string& screen, const std::string& heard);

}  // namespace zov::computer::stretch_text
