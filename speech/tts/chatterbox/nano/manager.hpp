#pragma once
// The public entry point of Chatterbox Nano: one output capacity for its life,
// the model set loaded on first use, one synthesizer per request. A request
// holds the manager for its whole run, so first loads never overlap.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "speech/tts/chatterbox/nano/models.hpp"

namespace zov::speech {

class ChatterboxNanoManager {
public:
    struct Audio {
        std::vector<float> samples;
        int sampleRate = 24000;
    };

    explicit ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity = ChatterboxNanoOutputCapacity::standard)
        : outputCapacity_(outputCapacity) {}

    void initialize(const ProgressHandler& progressHandler = {}, const CancellationToken& cancel = CancellationToken());

    Audio synthesize(const std::string& text, float temperature = ChatterboxNanoConstants::temperature,
                     int topK = ChatterboxNanoConstants::topK, float topP = ChatterboxNanoConstants::topP,
                     float repetitionPenalty = ChatterboxNanoConstants::repetitionPenalty, std::uint64_t seed = 0);

    bool isLoaded() const;

private:
    void initializeLocked(const ProgressHandler& progressHandler, const CancellationToken& cancel);
    mutable std::mutex mutex_;
    std::optional<ChatterboxNanoModels> models_;
    ChatterboxNanoOutputCapacity outputCapacity_;
};

}  // namespace zov::speech
