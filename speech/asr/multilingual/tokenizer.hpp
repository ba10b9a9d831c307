#pragma once
// The multilingual model set's vocabulary plus its language-tag tokens: turns
// decoded token ids into text without the tags and reports the language the
// first known tag named. Immutable after creation; shared between recognisers.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "speech/asr/streaming/tokenizer.hpp"

namespace zov::speech {

struct NemotronMultilingualDecoded {
    std::string text;
    std::optional<std::string> detectedLanguage;
    bool operator==(const NemotronMultilingualDecoded&) const = default;
};

class NemotronMultilingualTokenizer {
public:
    // Reads the vocabulary file (errors of the base reader pass through).
    NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath, std::set<std::int64_t> langTagTokenIds);
    NemotronMultilingualTokenizer(Tokenizer base, std::set<std::int64_t> langTagTokenIds);

    const Tokenizer& base() const { return base_; }
    const std::set<std::int64_t>& langTagTokenIds() const { return langTagTokenIds_; }

    // Tags left out of the text; the first tag with a piece names the language.
    // Pieces joined, word markers to spaces, spaces and tabs trimmed, runs of
    // spaces collapsed. Never fails.
    NemotronMultilingualDecoded decode(const std::vector<std::int64_t>& ids) const;
    // The piece exactly as stored, or none.
    std::optional<std::string> rawToken(std::int64_t id) const { return base_.piece(id); }
    // The tag id whose piece is "<code>" (case as given), or none.
    std::optional<std::int64_t> langTagTokenId(const std::string& language) const;

    // "<fr>" gives "fr"; "<>" gives ""; anything else is returned unchanged.
    static std::string stripAngleBrackets(const std::string& text);

private:
    Tokenizer base_;
    std::set<std::int64_t> langTagTokenIds_;
};

}  // namespace zov::speech
