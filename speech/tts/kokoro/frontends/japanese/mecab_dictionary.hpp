#pragma once
// Reader of a compiled Japanese morphological dictionary (format version 102):
// the system and unknown-word lexicons, the character categories and the
// connection-cost matrix. Every lookup decodes fixed-width records straight
// from the file bytes; nothing is parsed per entry at load time.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zov::speech {

class JapaneseMecabDictionary {
public:
    struct Entry {
        std::int64_t byteLength = 0;
        std::int64_t leftID = 0;
        std::int64_t rightID = 0;
        std::int64_t cost = 0;
        std::int64_t featureOffset = 0;
        bool operator==(const Entry&) const = default;
    };

    struct Feature {
        std::string pron;
        std::string kana;
        bool operator==(const Feature&) const = default;
    };

    struct CharInfo {
        std::uint32_t categoryMask = 0;     // 18 bits
        std::uint32_t defaultCategory = 0;  // 8 bits
        std::uint32_t length = 0;           // 4 bits
        bool group = false;
        bool invoke = false;
    };

    class Lexicon {
    public:
        struct Unit {
            std::int32_t base = 0;
            std::uint32_t check = 0;
        };
        struct Token {
            std::int64_t leftID = 0;
            std::int64_t rightID = 0;
            std::int64_t cost = 0;
            std::int64_t featureOffset = 0;
        };

        // Throws the file-read error, or KokoroAneError::modelNotLoaded with the validation message.
        explicit Lexicon(const std::filesystem::path& url);

        // Callers keep i within the array / token table.
        Unit unit(std::int64_t i) const;
        Token token(std::int64_t i) const;
        // (value, key length in bytes) of every key that prefixes bytes[from...], shortest first.
        std::vector<std::pair<std::int64_t, std::int64_t>> commonPrefixSearch(std::string_view bytes,
                                                                              std::size_t from) const;
        std::vector<Entry> entries(std::string_view bytes, std::size_t from) const;
        std::vector<Entry> entries(std::string_view forExactKey) const { return entriesForExactKey(forExactKey); }
        std::vector<Entry> entriesForExactKey(std::string_view key) const;
        Feature feature(std::int64_t at) const;

        std::int64_t dartsOffset = 72;
        std::int64_t dartsUnits = 0;
        std::int64_t tokensOffset = 0;
        std::int64_t tokenCount = 0;
        std::int64_t featuresOffset = 0;
        std::int64_t featuresLength = 0;
        std::int64_t leftSize = 0;
        std::int64_t rightSize = 0;

        std::size_t byteSize() const { return data_.size(); }

    private:
        std::string data_;
    };

    // Reads sys.dic, unk.dic, char.bin and matrix.bin from the folder, in that
    // order; the first failure ends construction.
    explicit JapaneseMecabDictionary(const std::filesystem::path& directory);

    CharInfo charInfo(char32_t c) const;
    std::string categoryName(std::int64_t number) const;
    // `left` is the right id of the earlier entry, `right` the left id of the later one.
    std::int64_t connectionCost(std::int64_t left, std::int64_t right) const;

    const Lexicon& system() const { return system_; }
    const Lexicon& unknown() const { return unknown_; }
    const std::vector<std::string>& categoryNames() const { return categoryNames_; }
    std::int64_t leftSize() const { return leftSize_; }
    std::int64_t rightSize() const { return rightSize_; }
    std::size_t byteSize() const;

    // Validates one asset file by its name; other names fail only when empty.
    static void validateAsset(std::string_view named, const std::filesystem::path& at);
    static void validateLexicon(std::string_view data, std::string_view name);
    static void validateCharCategories(std::string_view data);
    static void validateConnectionMatrix(std::string_view data);

private:
    Lexicon system_;
    Lexicon unknown_;
    std::string charData_;
    std::vector<std::string> categoryNames_;
    std::int64_t charMapOffset_ = 0;
    std::string matrix_;
    std::int64_t leftSize_ = 0;
    std::int64_t rightSize_ = 0;
};

}  // namespace zov::speech
