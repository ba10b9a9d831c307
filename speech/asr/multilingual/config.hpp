#pragma once
// What a multilingual Nemotron streaming model set fixes: tensor shapes and
// frame counts, the encoder prompt id of each language and the ids of the
// language-tag tokens, read from its "metadata.json".
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zov::speech {

struct NemotronMultilingualStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 112;
    std::int64_t chunkMs = 1120;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 121;
    std::int64_t vocabSize = 13087;
    std::int64_t blankIdx = 13087;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 56, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};
    std::int64_t numPrompts = 128;
    std::int64_t defaultPromptId = 101;
    std::map<std::string, std::int64_t> promptDictionary{{"auto", 101}};
    std::set<std::int64_t> langTagTokenIds;

    // The built-in defaults.
    NemotronMultilingualStreamingConfig() = default;
    // Reads a metadata file; a missing or wrongly typed key takes its default.
    // Read and JSON errors pass through. A top level that is not an object, or
    // values no model can have (no chunk frames, fewer total frames than
    // carried ones, a size below 1, an id beyond 32 bits), fail with
    // ASRError processingFailed "Invalid multilingual metadata.json format".
    static NemotronMultilingualStreamingConfig fromFile(const std::filesystem::path& url);
    // `origin` names the file in a refusal of caches beyond the described-memory bound.
    static NemotronMultilingualStreamingConfig fromJSON(const std::string& text, const std::string& origin = "metadata.json");

    // 160 samples per mel frame.
    std::int64_t chunkSamples() const { return chunkMelFrames * 160; }

    // The encoder prompt id of a language code: exact, then "_" as "-", then
    // language lower-case and region upper-case, then the language alone;
    // else (and for no code) the default.
    std::int64_t promptId(const std::optional<std::string>& language) const;
};

}  // namespace zov::speech
