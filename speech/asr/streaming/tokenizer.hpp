#pragma once
// The vocabulary of the streaming recognisers: a JSON object of decimal token
// ids to pieces, read once and then shared read-only between recognisers and
// threads.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/error.hpp"

namespace zov::speech {

// The vocabulary file is JSON but not one object whose values are all texts. (Named apart
// from the synthesis tokenizer's error: one program links both.)
class VocabularyError : public zov::Error {
public:
    using zov::Error::Error;
};

class Tokenizer {
public:
    // Reads the file. Read errors pass through; text that is not JSON, nests too
    // deep or has another shape throws VocabularyError naming the file.
    explicit Tokenizer(const std::filesystem::path& vocabPath);
    // From JSON text (the same rules); `origin` names it in errors.
    static Tokenizer fromJSON(const std::string& text, const std::string& origin = "vocabulary");

    // The object as read, in file order.
    const std::vector<std::pair<std::string, std::string>>& vocab() const { return vocab_; }
    // Token id to piece, for every key that reads as a whole decimal integer.
    const std::map<std::int64_t, std::string>& vocabulary() const { return idToToken_; }
    const std::map<std::int64_t, std::string>& idToToken() const { return idToToken_; }

    std::optional<std::string> piece(std::int64_t id) const;
    std::optional<std::string> rawToken(std::int64_t id) const { return piece(id); }

    // Pieces concatenated (unknown ids skipped), word markers to spaces,
    // spaces and tabs trimmed at both ends.
    std::string decode(const std::vector<std::int64_t>& ids) const;

    // "▁" replaced by one space.
    static std::string replacingWordMarkers(std::string text);
    // Spaces and tabs trimmed at both ends (line breaks stay).
    static std::string trimmingSpacesAndTabs(const std::string& text);
    // A whole signed decimal within 64 bits ("+7", "-3"); else none.
    static std::optional<std::int64_t> parseId(const std::string& key);

private:
    Tokenizer() = default;
    std::vector<std::pair<std::string, std::string>> vocab_;
    std::map<std::int64_t, std::string> idToToken_;
};

}  // namespace zov::speech
