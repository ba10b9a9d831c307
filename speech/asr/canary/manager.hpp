#pragma once
// The Canary 1B v2 recogniser: windows of at most 15 s through preprocessor,
// encoder and a greedy decoder that re-runs its whole context every step.
// Longer audio goes in overlapping windows joined at common token runs, or
// in packs of whole speech regions.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "speech/asr/canary/config.hpp"
#include "speech/audio/vad.hpp"

namespace zov::speech {

class CanaryManager {
public:
    CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt);
    // Throws the prompt's error for a pair the model was not trained on.
    CanaryManager(CanaryModels models, CanaryLanguage source, CanaryLanguage target, bool pnc);

    // Downloads when needed, loads, and uses the English transcription prompt.
    static CanaryManager load(CanaryPrecision precision = CanaryPrecision::int4,
                              const ProgressHandler& progressHandler = {},
                              const CancellationToken& cancel = CancellationToken());
    static CanaryManager load(CanaryPrecision precision, CanaryLanguage source, CanaryLanguage target, bool pnc,
                              const ProgressHandler& progressHandler = {},
                              const CancellationToken& cancel = CancellationToken());

    std::string transcribe(const std::filesystem::path& audioURL);
    std::string transcribe(std::span<const float> audio);
    std::string transcribe(std::span<const float> audio, const std::vector<VadSegment>& speechSegments);
    std::string transcribe(std::span<const float> audio, VadManager& vad, const VadSegmentationConfig& segmentation);
    std::string transcribe(const std::filesystem::path& audioURL, VadManager& vad,
                           const VadSegmentationConfig& segmentation);

    const std::vector<std::int32_t>& prompt() const { return prompt_; }

    struct SampleRange {
        std::int64_t start = 0;
        std::int64_t end = 0;
        bool operator==(const SampleRange&) const = default;
    };
    static std::vector<std::int32_t> mergeTokenStreams(const std::vector<std::int32_t>& prefix,
                                                       const std::vector<std::int32_t>& suffix,
                                                       std::int64_t windowTokens, std::int64_t minMatch);
    // Neighbouring ranges joined (with the silence between them) while a pack
    // stays within `maxSamples`; empty ranges skipped.
    static std::vector<SampleRange> packSegments(const std::vector<SampleRange>& ranges, std::int64_t maxSamples);
    // Pieces joined, special tokens between "<|" and "|>" removed, horizontal
    // space trimmed at both ends.
    static std::string detokenize(const Tokenizer& tokenizer, const std::vector<std::int32_t>& ids);

private:
    std::string transcribeLocked(std::span<const float> audio);
    std::string transcribeSegmentsLocked(std::span<const float> audio, const std::vector<VadSegment>& speechSegments);
    std::vector<std::int32_t> transcribeOverlapping(std::span<const float> audio);
    std::vector<std::int32_t> transcribeWindow(std::span<const float> audio);

    std::mutex mutex_;
    CanaryModels models_;
    std::vector<std::int32_t> prompt_;
};

}  // namespace zov::speech
