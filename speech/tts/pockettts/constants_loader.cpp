#include "speech/tts/pockettts/constants_loader.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "platform/text/text.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/tts/pockettts/types.hpp"

namespace zov::speech::PocketTtsConstantsLoader {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

const AppLogger& logger() {
    static const AppLogger log("PocketTtsConstantsLoader");
    return log;
}

// A JSON number as a whole number; fractions truncate; out of range is none.
std::optional<std::int64_t> wholeNumber(const json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(kInt64Max)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = std::trunc(v.get<double>());
        if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
    return out + "]";
}

std::vector<float> floats(const char* data, std::size_t count) {
    std::vector<float> out(count);
    if (count) std::memcpy(out.data(), data, count * sizeof(float));
    return out;
}

std::vector<float> loadFloatArray(const fs::path& path, std::int64_t expectedCount, const std::string& name) {
    if (!fs::exists(path)) throw LoadError::fileNotFound(name);
    const std::string bytes = zov::readFile(path);
    const auto n = static_cast<std::int64_t>(bytes.size() / 4);
    if (n != expectedCount) throw LoadError::invalidSize(name, expectedCount, n);
    return floats(bytes.data(), bytes.size() / 4);
}

std::vector<float> loadFloatArrayMultipleOf(const fs::path& path, std::int64_t rowSize, const std::string& name) {
    if (!fs::exists(path)) throw LoadError::fileNotFound(name);
    const std::string bytes = zov::readFile(path);
    if (bytes.size() < 4) throw LoadError::invalidSize(name, rowSize, 0);
    const auto n = static_cast<std::int64_t>(bytes.size() / 4);
    if (n % rowSize != 0) throw LoadError::invalidSize(name, rowSize, n);
    return floats(bytes.data(), bytes.size() / 4);
}

// The layer index of "transformer.layers.<n><rest>", if any, and the rest.
std::optional<std::pair<std::int64_t, std::string>> layerOf(const std::string& name) {
    static const std::string prefix = "transformer.layers.";
    if (name.rfind(prefix, 0) != 0) return std::nullopt;
    const std::size_t dot = name.find('.', prefix.size());
    if (dot == std::string::npos) return std::nullopt;
    const std::string number = name.substr(prefix.size(), dot - prefix.size());
    std::size_t at = 0;
    if (!number.empty() && (number[0] == '+' || number[0] == '-')) at = 1;
    if (at == number.size() || !std::all_of(number.begin() + std::ptrdiff_t(at), number.end(),
                                            [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    try {
        return std::make_pair(std::stoll(number), name.substr(dot));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string indexList(const std::map<std::int64_t, SafetensorsTensor>& m) {
    std::vector<std::int64_t> keys;
    for (const auto& [k, v] : m) keys.push_back(k);
    return shapeText(keys);
}

}  // namespace

std::string cleanVoiceName(std::string_view name) {
    std::string out;
    for (const auto& g : zov::text::graphemes(name)) {
        const char32_t c = zov::text::firstCodePoint(g).value_or(0);
        if (g == "_" || zov::text::isLetter(c) || zov::text::isNumber(c)) out += g;
    }
    return out;
}

std::map<std::string, SafetensorsTensor> parseSafetensors(std::string_view bytes, const std::string& fileLabel) {
    const std::string L = fileLabel + ".safetensors: ";
    const auto n = static_cast<std::int64_t>(bytes.size());
    if (n < 8) throw LoadError::invalidSize(L + "too small", 8, n);
    std::uint64_t h = 0;
    for (int i = 7; i >= 0; --i) h = h << 8 | static_cast<std::uint8_t>(bytes[std::size_t(i)]);
    if (h > static_cast<std::uint64_t>(kInt64Max))
        throw LoadError::invalidSize(L + "header length " + std::to_string(h) + " exceeds Int.max", kInt64Max, n);
    const auto headerLength = static_cast<std::int64_t>(h);
    if (headerLength > n - 8) throw LoadError::invalidSize(L + "header overflow", n, headerLength);

    json header;
    try {
        header = json::parse(bytes.substr(8, std::size_t(headerLength)));
    } catch (const json::exception& e) {
        throw LoadError::malformed(L + "header JSON parse failed: " + e.what());
    }
    if (header.is_array()) throw LoadError::malformed(L + "header is not a JSON object");
    if (!header.is_object()) throw LoadError::malformed(L + "header JSON parse failed: top level is not an object");

    const std::int64_t dataStart = 8 + headerLength;
    std::map<std::string, SafetensorsTensor> out;
    for (const auto& [key, value] : header.items()) {
        if (key == "__metadata__" || !value.is_object()) continue;
        const auto dtype = value.find("dtype");
        const auto shape = value.find("shape");
        const auto offsets = value.find("data_offsets");
        if (dtype == value.end() || !dtype->is_string() || shape == value.end() || !shape->is_array() ||
            offsets == value.end() || !offsets->is_array() || offsets->size() != 2)
            throw LoadError::malformed(L + "malformed entry '" + key + "'");
        SafetensorsTensor t;
        t.dtype = dtype->get<std::string>();
        for (const auto& d : *shape) {
            const auto dim = d.is_number() ? wholeNumber(d) : std::nullopt;
            if (!dim) throw LoadError::malformed(L + "bad shape for '" + key + "'");
            t.shape.push_back(*dim);
        }
        const auto beginValue = (*offsets)[0].is_number() ? wholeNumber((*offsets)[0]) : std::nullopt;
        const auto endValue = (*offsets)[1].is_number() ? wholeNumber((*offsets)[1]) : std::nullopt;
        if (!beginValue || !endValue) throw LoadError::malformed(L + "bad offsets for '" + key + "'");
        const std::int64_t begin = beginValue.value_or(0), end = endValue.value_or(0);
        if (end < begin) throw LoadError::invalidSize(L + "negative span for '" + key + "'", begin, end);
        // Never address bytes before the data section or past the buffer.
        if (begin < 0) throw LoadError::invalidSize(L + "negative offset for '" + key + "'", 0, begin);
        if (end > n - dataStart) {
            const std::int64_t endPosition = end > kInt64Max - dataStart ? kInt64Max : dataStart + end;
            throw LoadError::invalidSize(L + "tensor '" + key + "' overflows file", n, endPosition);
        }
        t.byteOffset = dataStart + begin;
        t.byteCount = end - begin;
        out[key] = std::move(t);
    }
    return out;
}

PocketTtsVoiceCacheSnapshot parseVoiceSnapshot(std::string_view bytes, const std::string& voiceName) {
    const std::string L = voiceName + ".safetensors: ";
    const auto tensors = parseSafetensors(bytes, voiceName);
    std::map<std::int64_t, SafetensorsTensor> caches, offsets;
    for (const auto& [name, tensor] : tensors) {
        const auto layer = layerOf(name);
        if (!layer) continue;
        if (layer->second == ".self_attn/cache")
            caches[layer->first] = tensor;
        else if (layer->second == ".self_attn/offset")
            offsets[layer->first] = tensor;
    }
    if (caches.empty()) throw LoadError::invalidSize(L + "no transformer.layers.*.self_attn/cache entries", 1, 0);
    std::set<std::int64_t> cacheIdx, offsetIdx;
    for (const auto& [k, v] : caches) cacheIdx.insert(k);
    for (const auto& [k, v] : offsets) offsetIdx.insert(k);
    if (cacheIdx != offsetIdx)
        throw LoadError::malformed(L + "cache/offset layer indices differ (caches: " + indexList(caches) +
                                   ", offsets: " + indexList(offsets) + ")");
    std::int64_t j = 0;
    for (const auto& [index, tensor] : caches) {
        if (index != j)
            throw LoadError::invalidSize(L + "layer indices not contiguous (gap at " + std::to_string(j) + ")", j,
                                         index);
        ++j;
    }
    const auto& shape0 = caches.begin()->second.shape;
    if (shape0.size() != 5 || shape0[0] != 2 || shape0[1] != 1 || shape0[3] != 16 || shape0[4] != 64 ||
        shape0[2] < 0)
        throw LoadError::malformed(L + "unexpected cache shape " + shapeText(shape0));
    const std::int64_t seqLen = shape0[2];

    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = seqLen;
    for (const auto& [i, cache] : caches) {
        const std::string layer = std::to_string(i);
        if (cache.shape != shape0)
            throw LoadError::malformed(L + "cache shape mismatch at layer " + layer + " (" + shapeText(cache.shape) +
                                       " vs " + shapeText(shape0) + ")");
        if (cache.dtype != "F32")
            throw LoadError::malformed(L + "layer " + layer + " cache dtype " + cache.dtype + " (want F32)");
        // Every later reader copies exactly 2·S·16·64 values: hold them to it here.
        const std::int64_t want = seqLen <= kInt64Max / (2 * 16 * 64) ? 2 * seqLen * 16 * 64 : kInt64Max;
        if (cache.byteCount / 4 != want)
            throw LoadError::invalidSize(L + "layer " + layer + " cache holds the wrong number of values", want,
                                         cache.byteCount / 4);
        const auto& offset = offsets.at(i);
        if (offset.dtype != "I64" || offset.shape != std::vector<std::int64_t>{1})
            throw LoadError::malformed(L + "layer " + layer + " offset shape/dtype unexpected (" +
                                       shapeText(offset.shape) + ", " + offset.dtype + ")");
        if (offset.byteCount < 8)
            throw LoadError::invalidSize(L + "layer " + layer + " offset is too short", 8, offset.byteCount);
        std::int64_t value = 0;
        std::memcpy(&value, bytes.data() + offset.byteOffset, 8);  // little-endian host
        snapshot.layers.push_back({floats(bytes.data() + cache.byteOffset, std::size_t(want)), value});
    }
    return snapshot;
}

PocketTtsVoiceCacheSnapshot loadVoiceSnapshot(const fs::path& file, const std::string& voiceName) {
    return parseVoiceSnapshot(zov::readFile(file), voiceName);
}

std::optional<std::vector<float>> loadBosBeforeVoiceIfPresent(const fs::path& constantsFolder) {
    const fs::path path = constantsFolder / "bos_before_voice.bin";
    if (fs::exists(path)) return loadFloatArray(path, PocketTtsConstants::transformerDim, "bos_before_voice");
    logger().debug(
        "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail until the "
        "language pack is updated");
    return std::nullopt;
}

PocketTtsConstantsBundle load(const fs::path& languageFolder) {
    const fs::path c = languageFolder / "constants_bin";
    auto bos = loadFloatArray(c / "bos_emb.bin", PocketTtsConstants::latentDim, "bos_emb");
    auto table = loadFloatArrayMultipleOf(c / "text_embed_table.bin", PocketTtsConstants::embeddingDim,
                                          "text_embed_table");
    const fs::path tokenizerPath = c / "tokenizer.model";
    if (!fs::exists(tokenizerPath)) throw LoadError::fileNotFound("tokenizer.model");
    const std::string model = zov::readFile(tokenizerPath);
    std::optional<SentencePieceTokenizer> tokenizer;
    try {
        tokenizer.emplace(model);
    } catch (const SentencePieceProto::ParseError& e) {
        throw LoadError::tokenizerLoadFailed(e.what());
    }
    auto bosBeforeVoice = loadBosBeforeVoiceIfPresent(c);
    logger().info("Loaded PocketTTS constants from " + languageFolder.filename().string());
    return {std::move(bos), std::move(table), std::move(*tokenizer), std::move(bosBeforeVoice)};
}

PocketTtsVoiceData loadVoice(const std::string& voiceName, const fs::path& languageFolder) {
    const std::string cleaned = cleanVoiceName(voiceName);
    if (cleaned.empty()) throw LoadError::fileNotFound("invalid voice name: " + voiceName);
    const fs::path path = languageFolder / "constants_bin" / (cleaned + ".safetensors");
    if (!fs::exists(path)) throw LoadError::fileNotFound(cleaned + ".safetensors");
    auto snapshot = loadVoiceSnapshot(path, cleaned);
    logger().info("Loaded PocketTTS voice '" + cleaned + "' from safetensors (" +
                  std::to_string(snapshot.layers.size()) + " layers, seq=" + std::to_string(snapshot.cacheSeqLen) +
                  ")");
    return {{}, 0, std::move(snapshot)};
}

}  // namespace zov::speech::PocketTtsConstantsLoader
