// The words each language says for the classes beyond plain numbers.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zov::textnorm::grammars {

using Rows = std::vector<std::pair<std::string, std::string>>;

// A noun after a number: singular, plural, and the gender the number
// agrees with ('m', 'f', 'n').
struct Noun {
    std::string one, many;
    char g = 'm';
};

struct CurrencyNames {
    Noun major, minor;  // minor.one empty: the currency has no minor unit
};

struct Lexicon {
    std::string code;
    bool cjk = false;
    std::string sp = " ";  // between words
    std::string minus, point;
    std::string decimalSep = ".";
    // Addresses, read symbol by symbol.
    std::string at, dot, slash, colon, dash, underscore, plus;
    std::string pause;  // between groups of a telephone number
    std::string to;     // in ranges
    std::string mPlus, mMinus, mTimes, mDiv, mEq;
    std::string version;
    std::string half;  // fractions: the reading of 1/2 where it has its own word
    std::vector<std::string> months;  // twelve names, as said
    std::map<std::string, CurrencyNames> currencies;  // by currency id
    bool sayMinorName = false;  // "fünf Euro fünfzig" or "पाँच रुपये पचास पैसे"
    std::map<std::string, Noun> units;                // by unit id
    std::vector<std::string> prefixUnits;            // units said before the number
    Rows abbreviations;  // written form (with its marks) to words
    Rows titles;         // the same, only before a name
    std::vector<std::string> numberWords;  // abbreviations of "number" before a numeral
    std::vector<std::string> chapterWords;  // roman numerals after these read as cardinals
};

Lexicon lexicon(const std::string& code);

// Written forms of each unit id in language `code`.
std::vector<std::pair<std::string, std::vector<std::string>>> unitForms(const std::string& code);

// Words of 0..99 in `code` before a noun of gender `g` ('m', 'f', 'n'), or
// standing alone (g = 'x').
std::string smallWords(const std::string& code, int n, char g);
// Ordinal words of 1..100; `form` picks gender or case where the language
// has them (German ending "", "n", "r", "s"; Spanish "o", "a", "er";
// French "m", "f"; Hindi "a", "i", "e").
std::string ordinalWords(const std::string& code, int n, const std::string& form);

}  // namespace zov::textnorm::grammars
