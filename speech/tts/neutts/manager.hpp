#pragma once
// The public face of NeuTTS-2E: loads the model set on first use and keeps
// it, and speaks a text in a built-in voice through a fresh synthesizer per
// request. A request holds the manager for its whole run, so requests queue
// and two first loads never overlap.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "speech/tts/neutts/constants.hpp"
#include "speech/tts/neutts/models.hpp"

namespace zov::speech {

class NeuTtsManager {
public:
    struct Audio {
        std::vector<float> samples;
        int sampleRate = NeuTtsConstants::sampleRate;
    };

    NeuTtsManager() = default;

    void initialize(const ProgressHandler& progressHandler = {}, const CancellationToken& cancel = CancellationToken());

    // No default seed is published: the caller always gives one.
    Audio synthesize(const std::string& text, const std::string& speaker, const std::string& emotion,
                     float temperature, std::int64_t topK, std::uint64_t seed);

    bool isLoaded() const;

private:
    void initializeLocked(const ProgressHandler& progressHandler, const CancellationToken& cancel);
    mutable std::mutex mutex_;
    std::optional<NeuTtsModels> models_;
};

}  // namespace zov::speech
