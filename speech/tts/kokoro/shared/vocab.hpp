#pragma once
// The phoneme vocabulary of the Kokoro models (one character -> id) and the
// voice packs (510 style rows of 256 floats, one row per phoneme count).
// Immutable values; safe to share between threads.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zov::speech {

class KokoroAneVocab {
public:
    using Map = std::unordered_map<std::string, std::int32_t>;  // key: one character, UTF-8

    explicit KokoroAneVocab(Map map) : map_(std::move(map)) {}

    // Throws KokoroAneError (vocabMissing, vocabParseFailed) or the read / JSON error.
    static KokoroAneVocab load(const std::filesystem::path& url);
    // Number of Unicode scalars.
    static std::size_t phonemeLength(std::string_view text);

    // 0, the ids of the scalars the map knows, 0. More than 510 scalars throws
    // KokoroAneError::phonemeSequenceTooLong.
    std::vector<std::int32_t> encode(std::string_view phonemes) const;

    const Map& map() const { return map_; }

private:
    Map map_;
};

class KokoroAneVoicePack {
public:
    static constexpr std::size_t kFloatCount = 510 * 256;
    static constexpr std::size_t kByteCount = kFloatCount * 4;

    // Exactly 130,560 floats, else KokoroAneError::invalidVoicePack.
    explicit KokoroAneVoicePack(std::vector<float> storage);

    // The raw pack (130,560 native-order floats, no header).
    static KokoroAneVoicePack load(const std::filesystem::path& url);
    // Rows "1" to "510", 256 numbers each.
    static KokoroAneVoicePack loadFromJSON(std::string_view json);
    // Whether bytes are a whole binary pack of finite values (little-endian floats).
    static bool isUsableBinary(std::string_view bytes);

    const std::vector<float>& storage() const { return storage_; }
    std::string binaryData() const;

    struct Style {
        std::vector<float> styleS;       // row values 128 to 255
        std::vector<float> styleTimbre;  // row values 0 to 127
    };
    // The row for a phoneme count (clamped to 1...510).
    Style slice(std::int64_t phonemeCount) const;

private:
    std::vector<float> storage_;
};

}  // namespace zov::speech
