#pragma once
// Chinese transcription with Paraformer: preprocessor, encoder, CIF weights,
// integrate-and-fire and one decoder call for all tokens; optionally with
// per-token times. One call at a time per manager.
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "speech/asr/paraformer/models.hpp"
#include "speech/asr/paraformer/timestamps.hpp"

namespace zov::speech {

class ParaformerManager {
public:
    explicit ParaformerManager(ParaformerModels models) : models_(std::move(models)) {}

    static ParaformerManager load(ParaformerPrecision precision = ParaformerPrecision::fp16,
                                  const ProgressHandler& progressHandler = {},
                                  const CancellationToken& cancel = CancellationToken());

    std::string transcribe(const std::filesystem::path& audioURL);
    std::string transcribe(std::span<const float> audio);
    std::vector<TimestampedSegment> transcribeWithTimestamps(const std::filesystem::path& audioURL);
    std::vector<TimestampedSegment> transcribeWithTimestamps(std::span<const float> audio);

    const ParaformerModels& models() const { return models_; }

private:
    struct Decoded {
        platform::coreml::MLMultiArray logits;  // empty when no token fired
        int tokenCount = 0;
        std::vector<float> alphas;
    };
    Decoded run(std::span<const float> audio);
    std::string decode(const platform::coreml::MLMultiArray& logits, int tokenCount) const;

    ParaformerModels models_;
    std::mutex mutex_;
};

}  // namespace zov::speech
