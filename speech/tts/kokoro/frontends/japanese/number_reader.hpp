#pragma once
// Japanese readings of ASCII digit runs in kana: quantities up to nine digits
// with their unit words and sound changes, longer runs digit by digit.
#include <string>
#include <string_view>

namespace zov::speech::JapaneseNumberReader {

// Commas are ignored; a character that is not a digit adds nothing.
std::string hiragana(std::string_view digits);

}  // namespace zov::speech::JapaneseNumberReader
