// Readers of numerals, one set per language.
#pragma once

#include "builder.hpp"

namespace zov::textnorm::grammars {

struct NumberReader {
    F cardinal;  // a numeral without sign (plain or with group separators) to words
    F fraction;  // a run of digits to the words read digit by digit
    F digit;     // one digit (any script the language reads) to one ASCII digit
};

// Words of 0..99 in English, and of the ordinal of 1..99.
std::string englishWords(int n);
std::string englishOrdinal(int n);

// Words of 0..99 in the other languages, as the readers say them at the
// end of a number (German "eins", Spanish "uno", French "quatre-vingts").
std::string germanWords(int n, bool final);
std::string spanishWords(int n, bool shortOne);
std::string frenchWords(int n, bool plural);
std::string hindiWords(int n);
std::string cjkWords(int n, bool mandarin);  // 0..999

NumberReader englishNumbers();
NumberReader germanNumbers();
NumberReader spanishNumbers();
NumberReader frenchNumbers();
NumberReader hindiNumbers();
NumberReader japaneseNumbers();
NumberReader mandarinNumbers();

// Table of "01".."99" (two digits, leading zero allowed) to words(n).
F twoDigitTable(const std::function<std::string(int)>& words, bool withLeadingZero = true);

}  // namespace zov::textnorm::grammars
