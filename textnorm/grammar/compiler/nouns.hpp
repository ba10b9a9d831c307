// Spanish nouns by gender, read when the grammars are built from a general
// Spanish dictionary that marks each noun's gender (Debian's
// dict-freedict-spa-deu, installed by scripts/setup).
#pragma once

#include <string>
#include <vector>

namespace zov::textnorm::grammars {

struct SpanishWords {
    std::vector<std::string> feminine;    // singular and plural forms of nouns that are only feminine
    std::vector<std::string> masculine;   // of nouns that are masculine, or either (the masculine stands for both)
    std::vector<std::string> verbs;       // infinitives
};

// The dictionary's path: $ZOV_SPANISH_DICTIONARY, else Debian's place for it.
std::string spanishDictionaryPath();
// Its whole text; throws std::runtime_error naming the package where it is missing.
std::string readSpanishDictionary(const std::string& path);

// German nouns by gender, from the German side of the same dictionary
// ("Kapsel <n, f>"): those only feminine, those never feminine, and among
// these those only masculine.
struct GermanNouns {
    std::vector<std::string> feminine, other, masculine;
};
const GermanNouns& germanNouns();
// Read once; throws std::runtime_error naming the file and the package where
// the file is missing or holds no nouns.
const SpanishWords& spanishWords();

// Plural forms of a Spanish singular noun or adjective ("casa" -> "casas",
// "canción" -> "canciones", "examen" -> "exámenes", "crisis" -> "crisis").
std::vector<std::string> spanishPlurals(const std::string& singular);

}  // namespace zov::textnorm::grammars
