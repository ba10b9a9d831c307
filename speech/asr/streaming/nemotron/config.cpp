#include "speech/asr/streaming/nemotron/config.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "speech/asr/config.hpp"
#include "speech/asr/streaming/json_numbers.hpp"

namespace zov::speech {

std::optional<NemotronChunkSize> NemotronChunkSize::fromRawValue(std::int64_t raw) {
    for (auto c : allCases())
        if (c.rawValue() == raw) return c;
    return std::nullopt;
}

const std::vector<NemotronChunkSize>& NemotronChunkSize::allCases() {
    static const std::vector<NemotronChunkSize> all{ms2240, ms1120, ms560};
    return all;
}

int NemotronChunkSize::rawValue() const {
    switch (case_) {
    case ms2240: return 2240;
    case ms1120: return 1120;
    case ms560: break;
    }
    return 560;
}

Repo NemotronChunkSize::repo() const {
    switch (case_) {
    case ms2240: return Repo::nemotronStreaming2240;
    case ms1120: return Repo::nemotronStreaming1120;
    case ms560: break;
    }
    return Repo::nemotronStreaming560;
}

std::string NemotronChunkSize::subdirectory() const { return "nemotron_coreml_" + std::to_string(rawValue()) + "ms"; }

namespace {
using JsonNumbers::integerArray;
using JsonNumbers::wholeNumber;

[[noreturn]] void nemotronConfigInvalid() { throw ASRError::processingFailed("Invalid metadata.json format"); }
}  // namespace

NemotronStreamingConfig NemotronStreamingConfig::fromFile(const std::filesystem::path& url) {
    return fromJSON(zov::readFile(url), url.string());
}

NemotronStreamingConfig NemotronStreamingConfig::fromJSON(const std::string& text, const std::string& origin) {
    const auto json = nlohmann::json::parse(text);
    if (!json.is_object()) nemotronConfigInvalid();
    NemotronStreamingConfig c;
    auto field = [&](const char* key, std::int64_t fallback) {
        auto it = json.find(key);
        if (it == json.end()) return fallback;
        return wholeNumber(*it).value_or(fallback);
    };
    c.sampleRate = field("sample_rate", 16000);
    c.melFeatures = field("mel_features", 128);
    c.chunkMelFrames = field("chunk_mel_frames", 112);
    c.chunkMs = field("chunk_ms", 1120);
    c.preEncodeCache = field("pre_encode_cache", 9);
    c.totalMelFrames = field("total_mel_frames", 121);
    c.vocabSize = field("vocab_size", 1024);
    c.blankIdx = field("blank_idx", 1024);
    c.encoderDim = field("encoder_dim", 1024);
    c.decoderHidden = field("decoder_hidden", 640);
    c.decoderLayers = field("decoder_layers", 2);
    auto shape = [&](const char* key, std::vector<std::int64_t> fallback) {
        auto it = json.find(key);
        if (it == json.end()) return fallback;
        return integerArray(*it).value_or(fallback);
    };
    c.cacheChannelShape = shape("cache_channel_shape", {1, 24, 70, 1024});
    c.cacheTimeShape = shape("cache_time_shape", {1, 24, 1024, 8});

    // Values no model can have would make a chunk of no audio (a loop that
    // never ends) or arrays that cannot exist.
    constexpr std::int64_t kMaxFrames = 1 << 20;
    constexpr std::int64_t kMaxWidth = 1 << 16;
    auto within = [](std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; };
    if (!within(c.chunkMelFrames, 1, kMaxFrames) || !within(c.totalMelFrames, 1, kMaxFrames) ||
        !within(c.preEncodeCache, 0, c.totalMelFrames - 1) || !within(c.melFeatures, 1, kMaxWidth) ||
        !within(c.decoderHidden, 1, kMaxWidth) || !within(c.decoderLayers, 1, 1024) ||
        !within(c.blankIdx, INT32_MIN, INT32_MAX))
        nemotronConfigInvalid();
    if (!JsonNumbers::plausibleShape(c.cacheChannelShape) || !JsonNumbers::plausibleShape(c.cacheTimeShape)) nemotronConfigInvalid();
    JsonNumbers::checkStreamingMemory(c, origin);
    return c;
}

}  // namespace zov::speech
