#pragma once
// The public face of multilingual Chatterbox synthesis: loads the model set on
// first use, keeps it, and speaks a text through a fresh synthesizer per
// request. A request holds the manager for its whole run, so requests queue
// and two first loads never overlap.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "speech/tts/chatterbox/constants.hpp"
#include "speech/tts/chatterbox/models.hpp"

namespace zov::speech {

class ChatterboxManager {
public:
    struct Audio {
        std::vector<float> samples;
        int sampleRate = 24000;
    };

    ChatterboxManager() = default;

    void initialize(const ProgressHandler& progressHandler = {}, const CancellationToken& cancel = CancellationToken());

    Audio synthesize(const std::string& text, const std::string& language = std::string(ChatterboxConstants::defaultLanguage),
                     float cfgWeight = ChatterboxConstants::cfgWeight, float temperature = ChatterboxConstants::temperature,
                     float repetitionPenalty = ChatterboxConstants::repetitionPenalty,
                     float minP = ChatterboxConstants::minP, float topP = ChatterboxConstants::topP,
                     std::uint64_t seed = 0);

    bool isLoaded() const;

private:
    void initializeLocked(const ProgressHandler& progressHandler, const CancellationToken& cancel);
    mutable std::mutex mutex_;
    std::optional<ChatterboxModels> models_;
};

}  // namespace zov::speech
