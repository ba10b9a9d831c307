// Short spellings of the keys of the tag syntax, written by the classify
// grammars and read back by the tag parser as the full keys.
//
// A classify grammar spells its tags a byte an arc, so every byte of a key
// costs an arc, and mostly a state, on each path that writes it; where a
// path cannot share its tail with others (a pair compared digit by digit, a
// cue word's own continuation) the tags it writes are most of its size.
// Each short key begins with a capital letter, which no full key does, so
// the parser tells them apart; a key missing here is written in full.
#pragma once

#include <string_view>

namespace zov::textnorm {

struct TagKey {
    std::string_view full, brief;
};

// The keys most paths write take one letter.
inline constexpr TagKey kTagKeys[] = {
    {"tokens", "T"},        {"name", "N"},          {"cardinal", "C"},       {"integer", "I"},         {"decimal", "D"},
    {"integer_part", "J"},  {"fractional_part", "F"}, {"money", "M"},        {"currency_maj", "Q"},    {"units", "U"},
    {"measure", "E"},       {"date", "A"},          {"year", "Y"},           {"month", "O"},           {"day", "B"},
    {"hours", "H"},         {"minutes", "K"},       {"seconds", "S"},        {"suffix", "X"},          {"time", "W"},
    {"ordinal", "R"},       {"fraction", "G"},      {"numerator", "V"},      {"denominator", "Z"},     {"telephone", "L"},
    {"preserve_order", "P"}, {"number_part", "Np"}, {"negative", "Ng"},      {"currency_min", "Cm"},   {"country_code", "Cc"},
    {"electronic", "El"},   {"address", "Ad"},      {"years", "Ys"},         {"decade", "Dc"},         {"daypart", "Dp"},
    {"quantity", "Qt"},     {"ending", "Ed"},       {"gender", "Gd"},        {"fractional", "Fr"},     {"range", "Rg"},
    {"start", "St"},        {"end", "En"},          {"score", "Sc"},
};

// The short spelling of `full`, or `full` itself where it has none.
constexpr std::string_view briefTagKey(std::string_view full) {
    for (const TagKey& k : kTagKeys)
        if (k.full == full) return k.brief;
    return full;
}

// The full key a short spelling stands for, or `key` itself.
constexpr std::string_view fullTagKey(std::string_view key) {
    if (key.empty() || key[0] < 'A' || key[0] > 'Z') return key;
    for (const TagKey& k : kTagKeys)
        if (k.brief == key) return k.full;
    return key;
}

}  // namespace zov::textnorm
