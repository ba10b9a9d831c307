#include "speech/tts/kokoro/shared/vocab.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "platform/text/text.hpp"
#include "speech/tts/kokoro/shared/kokoro_types.hpp"

namespace zov::speech {

namespace {

// Decodes one scalar at `i`; returns its byte length (1 for a broken byte).
std::size_t scalarLength(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + n > s.size()) n = 1;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

// One user-perceived character: a single scalar, or a base with combining marks.
bool isSingleCharacter(const std::string& key) {
    if (key.empty()) return false;
    const std::size_t first = scalarLength(key, 0);
    if (first == key.size()) return true;
    return zov::text::graphemeCount(key) == 1;
}

}  // namespace

KokoroAneVocab KokoroAneVocab::load(const std::filesystem::path& url) {
    std::error_code ec;
    if (!std::filesystem::exists(url, ec)) throw KokoroAneError::vocabMissing(url);
    const std::string bytes = readFile(url);
    const auto json = nlohmann::json::parse(bytes);
    if (!json.is_object()) throw KokoroAneError::vocabParseFailed(url, "expected top-level JSON object");
    Map map;
    for (const auto& [key, value] : json.items()) {
        if (!isSingleCharacter(key)) continue;
        std::int64_t id = 0;
        if (value.is_number_integer()) {
            id = value.get<std::int64_t>();
        } else if (value.is_number_unsigned()) {
            // Ids beyond 32 bits are outside the format: the file is refused.
            throw KokoroAneError::vocabParseFailed(url, "id of '" + key + "' is outside the 32-bit range");
        } else if (value.is_number_float()) {
            const double d = value.get<double>();
            if (!std::isfinite(d) || d != std::floor(d)) continue;
            if (d < -2147483648.0 || d > 2147483647.0)
                throw KokoroAneError::vocabParseFailed(url, "id of '" + key + "' is outside the 32-bit range");
            id = static_cast<std::int64_t>(d);
        } else {
            continue;
        }
        if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max())
            throw KokoroAneError::vocabParseFailed(url, "id of '" + key + "' is outside the 32-bit range");
        map[key] = static_cast<std::int32_t>(id);
    }
    return KokoroAneVocab(std::move(map));
}

std::size_t KokoroAneVocab::phonemeLength(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); i += scalarLength(text, i)) ++n;
    return n;
}

std::vector<std::int32_t> KokoroAneVocab::encode(std::string_view phonemes) const {
    const std::size_t count = phonemeLength(phonemes);
    if (count > static_cast<std::size_t>(KokoroAneConstants::maxPhonemeLength))
        throw KokoroAneError::phonemeSequenceTooLong(static_cast<std::int64_t>(count));
    std::vector<std::int32_t> ids;
    ids.reserve(count + 2);
    ids.push_back(KokoroAneConstants::bosTokenId);
    std::string key;
    for (std::size_t i = 0; i < phonemes.size();) {
        const std::size_t n = scalarLength(phonemes, i);
        key.assign(phonemes.substr(i, n));
        if (auto it = map_.find(key); it != map_.end()) ids.push_back(it->second);
        i += n;
    }
    ids.push_back(KokoroAneConstants::eosTokenId);
    return ids;
}

KokoroAneVoicePack::KokoroAneVoicePack(std::vector<float> storage) : storage_(std::move(storage)) {
    if (storage_.size() != kFloatCount)
        throw KokoroAneError::invalidVoicePack("expected 130560 fp32 elements, got " + std::to_string(storage_.size()));
}

KokoroAneVoicePack KokoroAneVoicePack::load(const std::filesystem::path& url) {
    std::error_code ec;
    if (!std::filesystem::exists(url, ec)) throw KokoroAneError::voicePackMissing(url);
    const std::string bytes = readFile(url);
    if (bytes.size() % 4 != 0)
        throw KokoroAneError::invalidVoicePack("file size " + std::to_string(bytes.size()) +
                                               " is not a multiple of sizeof(Float)=4");
    std::vector<float> floats(bytes.size() / 4);
    if (!floats.empty()) std::memcpy(floats.data(), bytes.data(), bytes.size());
    return KokoroAneVoicePack(std::move(floats));
}

KokoroAneVoicePack KokoroAneVoicePack::loadFromJSON(std::string_view text) {
    const auto json = nlohmann::json::parse(text);
    if (!json.is_object()) throw KokoroAneError::invalidVoicePack("JSON voice pack is not an object");
    std::vector<float> floats;
    floats.reserve(kFloatCount);
    for (int row = 1; row <= 510; ++row) {
        const auto it = json.find(std::to_string(row));
        bool ok = it != json.end() && it->is_array() && it->size() == 256;
        if (ok)
            for (const auto& v : *it) ok = ok && v.is_number();
        if (!ok)
            throw KokoroAneError::invalidVoicePack("JSON voice pack row " + std::to_string(row) +
                                                   " missing or not 256 numbers");
        for (const auto& v : *it) floats.push_back(v.get<float>());
    }
    return KokoroAneVoicePack(std::move(floats));
}

bool KokoroAneVoicePack::isUsableBinary(std::string_view bytes) {
    if (bytes.size() != kByteCount) return false;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t bits = 0;
        for (int b = 3; b >= 0; --b) bits = (bits << 8) | static_cast<unsigned char>(bytes[i + std::size_t(b)]);
        if ((bits & 0x7F800000u) == 0x7F800000u) return false;  // infinity or NaN
    }
    return true;
}

std::string KokoroAneVoicePack::binaryData() const {
    std::string out(storage_.size() * 4, '\0');
    std::memcpy(out.data(), storage_.data(), out.size());
    return out;
}

KokoroAneVoicePack::Style KokoroAneVoicePack::slice(std::int64_t phonemeCount) const {
    std::int64_t row = phonemeCount - 1;
    if (row < 0) row = 0;
    if (row > 509) row = 509;
    const float* base = storage_.data() + 256 * row;
    return {std::vector<float>(base + 128, base + 256), std::vector<float>(base, base + 128)};
}

}  // namespace zov::speech
