#pragma once
// What a Nemotron streaming model set fixes: its chunk sizes and the
// constants of its "metadata.json".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "speech/runtime/repository.hpp"

namespace zov::speech {

class NemotronChunkSize {
public:
    enum Case { ms2240, ms1120, ms560 };
    constexpr NemotronChunkSize(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }
    // Exactly 2240, 1120 or 560.
    static std::optional<NemotronChunkSize> fromRawValue(std::int64_t raw);
    static const std::vector<NemotronChunkSize>& allCases();

    int rawValue() const;
    Repo repo() const;
    // "nemotron_coreml_<ms>ms".
    std::string subdirectory() const;

private:
    Case case_;
};

struct NemotronStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 224;
    std::int64_t chunkMs = 2240;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 233;
    std::int64_t vocabSize = 1024;
    std::int64_t blankIdx = 1024;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 70, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};

    // The built-in defaults (a 2240 ms model).
    NemotronStreamingConfig() = default;
    // Reads a metadata file: a missing or wrongly typed key takes its per-key
    // default (a 1120 ms model's frame counts). Read and JSON errors pass
    // through; a top level that is not an object, or values no model can
    // have (no chunk frames, a shape dimension below 1, a blank id beyond 32
    // bits), fail with ASRError processingFailed "Invalid metadata.json format".
    static NemotronStreamingConfig fromFile(const std::filesystem::path& url);
    // `origin` names the file in a refusal of caches beyond the described-memory bound.
    static NemotronStreamingConfig fromJSON(const std::string& text, const std::string& origin = "metadata.json");

    std::int64_t chunkSamples() const { return chunkMelFrames * 160; }
};

}  // namespace zov::speech
