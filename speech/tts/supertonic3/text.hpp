#pragma once
// The Supertonic-3 text stages before the models: cutting a long text into
// chunks the models take, and turning one chunk into a normalised,
// language-tagged text and its 128 character ids with their mask.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zov::speech {

namespace Supertonic3TextChunker {
// Chunks of at most maxLen characters (graphemes), preferring paragraph, then
// sentence, then comma, then word boundaries; a single longer word stays whole.
// Each chunk is trimmed and none is empty.
std::vector<std::string> chunk(const std::string& text, int maxLen);
// `chunk` cut again at words, then at characters, so that each piece's
// processed form for `lang` holds at most maxScalars scalars (the text models
// drop anything beyond). A chunk that fits comes back unchanged.
std::vector<std::string> fitProcessedLength(const std::string& chunk, const std::string& lang, std::size_t maxScalars);
}  // namespace Supertonic3TextChunker

class Supertonic3UnicodeProcessor {
public:
    struct Encoded {
        std::vector<std::vector<std::int64_t>> ids;          // per text, 128 ids
        std::vector<std::vector<std::vector<float>>> mask;   // per text, one row of 128
    };

    explicit Supertonic3UnicodeProcessor(std::vector<std::int64_t> indexer) : indexer_(std::move(indexer)) {}
    // The table of "unicode_indexer.json": a non-empty JSON array of 64-bit
    // integers. Throws Supertonic3Error::unicodeIndexerLoadFailed otherwise.
    static std::vector<std::int64_t> readIndexer(const std::filesystem::path& file);

    const std::vector<std::int64_t>& indexer() const { return indexer_; }

    // Normalised text wrapped in "<lang>" ... "</lang>". Never fails.
    static std::string preprocess(const std::string& text, const std::string& lang);
    // Throws Supertonic3Error::unsupportedLanguage for a code not in the list.
    Encoded encode(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const;
    static std::vector<std::vector<std::vector<float>>> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen);

private:
    std::vector<std::int64_t> indexer_;
};

}  // namespace zov::speech
