#pragma once
// Word-to-phoneme table of the Spanish and French front ends, read from a
// lexicon-cache JSON file.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zov::speech {

struct KokoroAneLexicon {
    // Keys as the file spells them; values are the word's tokens joined.
    std::unordered_map<std::string, std::string> lower;
    std::unordered_map<std::string, std::string> caseSensitive;
    std::set<std::string> hAspireWords;

    KokoroAneLexicon() = default;
    KokoroAneLexicon(std::unordered_map<std::string, std::string> lower,
                     std::unordered_map<std::string, std::string> caseSensitive, std::set<std::string> hAspireWords);
    // Throws KokoroAneError::inputProcessingFailed("Failed to load lexicon cache <file>: <reason>").
    explicit KokoroAneLexicon(const std::filesystem::path& contentsOf);

    // The exact spelling in `caseSensitive`, else the lower-cased word in `lower`.
    std::optional<std::string> lookup(std::string_view word) const;

    static const KokoroAneLexicon& empty();
};

}  // namespace zov::speech
