#include "speech/asr/multilingual/config.hpp"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "platform/text/text.hpp"
#include "speech/asr/config.hpp"
#include "speech/asr/streaming/json_numbers.hpp"

namespace zov::speech {

namespace {
using JsonNumbers::integerArray;
using JsonNumbers::wholeNumber;

[[noreturn]] void invalid() { throw ASRError::processingFailed("Invalid multilingual metadata.json format"); }

bool fits32(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace

NemotronMultilingualStreamingConfig NemotronMultilingualStreamingConfig::fromFile(const std::filesystem::path& url) {
    return fromJSON(zov::readFile(url), url.string());
}

NemotronMultilingualStreamingConfig NemotronMultilingualStreamingConfig::fromJSON(const std::string& text, const std::string& origin) {
    const auto json = nlohmann::json::parse(text);
    if (!json.is_object()) invalid();
    NemotronMultilingualStreamingConfig c;
    auto read = [&](const char* key) -> std::optional<std::int64_t> {
        auto it = json.find(key);
        if (it == json.end()) return std::nullopt;
        return wholeNumber(*it);
    };
    c.chunkMelFrames = read("chunk_mel_frames").value_or(112);
    c.sampleRate = read("sample_rate").value_or(16000);
    c.melFeatures = read("mel_features").value_or(128);
    // Overflow-free: a chunk frame count this large is refused below anyway.
    const std::int64_t frames = std::clamp<std::int64_t>(c.chunkMelFrames, -(1LL << 40), 1LL << 40);
    c.chunkMs = read("chunk_ms").value_or(frames * 10);
    c.preEncodeCache = read("pre_encode_cache").value_or(9);
    c.totalMelFrames = read("total_mel_frames").value_or(frames + 9);
    const auto vocab = read("vocab_size");
    c.vocabSize = vocab.value_or(13087);
    c.blankIdx = read("blank_idx").value_or(vocab.value_or(13087));
    c.encoderDim = read("encoder_dim").value_or(1024);
    c.decoderHidden = read("decoder_hidden").value_or(640);
    c.decoderLayers = read("decoder_layers").value_or(2);
    auto shape = [&](const char* key, std::vector<std::int64_t> fallback) {
        auto it = json.find(key);
        if (it == json.end()) return fallback;
        return integerArray(*it).value_or(fallback);
    };
    c.cacheChannelShape = shape("cache_channel_shape", {1, 24, 56, 1024});
    c.cacheTimeShape = shape("cache_time_shape", {1, 24, 1024, 8});
    c.numPrompts = read("num_prompts").value_or(128);
    c.defaultPromptId = read("default_prompt_id").value_or(101);
    if (auto it = json.find("prompt_dictionary"); it != json.end() && it->is_object()) {
        std::map<std::string, std::int64_t> table;
        bool allIntegers = true;
        for (const auto& [key, value] : it->items()) {
            auto n = value.is_number_integer() ? wholeNumber(value) : std::nullopt;
            if (!n) {
                allIntegers = false;
                break;
            }
            table[key] = *n;
        }
        if (allIntegers) c.promptDictionary = std::move(table);
    }
    if (auto it = json.find("lang_tag_token_ids"); it != json.end())
        if (auto ids = integerArray(*it)) c.langTagTokenIds = std::set<std::int64_t>(ids->begin(), ids->end());

    // Values no model can have would make a chunk of no audio (a loop that
    // never ends), arrays that cannot exist, or ids the 32-bit model inputs
    // cannot carry.
    constexpr std::int64_t kMaxFrames = 1 << 20;
    constexpr std::int64_t kMaxWidth = 1 << 16;
    auto within = [](std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; };
    if (!within(c.chunkMelFrames, 1, kMaxFrames) || !within(c.preEncodeCache, 0, kMaxFrames) ||
        !within(c.totalMelFrames, std::max<std::int64_t>(1, c.preEncodeCache), kMaxFrames) ||
        !within(c.sampleRate, 1, 1 << 24) || !within(c.melFeatures, 1, kMaxWidth) ||
        !within(c.encoderDim, 1, kMaxWidth) || !within(c.decoderHidden, 1, kMaxWidth) ||
        !within(c.decoderLayers, 1, 1024) || !within(c.vocabSize, 1, INT32_MAX) || !fits32(c.blankIdx) ||
        !fits32(c.defaultPromptId))
        invalid();
    for (const auto& [key, id] : c.promptDictionary)
        if (!fits32(id)) invalid();
    for (auto id : c.langTagTokenIds)
        if (!fits32(id)) invalid();
    if (!JsonNumbers::plausibleShape(c.cacheChannelShape) || !JsonNumbers::plausibleShape(c.cacheTimeShape)) invalid();
    JsonNumbers::checkStreamingMemory(c, origin);
    return c;
}

std::int64_t NemotronMultilingualStreamingConfig::promptId(const std::optional<std::string>& language) const {
    if (!language || language->empty()) return defaultPromptId;
    auto find = [&](const std::string& key) -> std::optional<std::int64_t> {
        auto it = promptDictionary.find(key);
        if (it == promptDictionary.end()) return std::nullopt;
        return it->second;
    };
    if (auto id = find(*language)) return *id;
    std::string dashed = *language;
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    if (auto id = find(dashed)) return *id;
    // One split at the first "-", empty parts dropped.
    std::vector<std::string> parts;
    const auto dash = dashed.find('-');
    for (auto part : {dashed.substr(0, dash), dash == std::string::npos ? std::string() : dashed.substr(dash + 1)})
        if (!part.empty()) parts.push_back(part);
    if (parts.size() == 2)
        if (auto id = find(zov::text::toLower(parts[0]) + "-" + zov::text::toUpper(parts[1]))) return *id;
    if (!parts.empty())
        if (auto id = find(zov::text::toLower(parts[0]))) return *id;
    return defaultPromptId;
}

}  // namespace zov::speech
