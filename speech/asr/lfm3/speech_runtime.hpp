#pragma once
// The loaded speech pieces a manager keeps ready for synthesis.
#include <memory>
#include <optional>
#include <vector>

#include "speech/asr/lfm3/codec.hpp"
#include "speech/asr/lfm3/depth.hpp"
#include "speech/asr/lfm3/speech_models.hpp"

namespace zov::speech {

// Used only inside the manager's gated operations.
class LFM3AudioSpeechRuntime {
public:
    // The CoreML depth decoder's and the codec's arrays go into `memory`, the model's account.
    LFM3AudioSpeechRuntime(const LFM3AudioSpeechModels& models, std::shared_ptr<LFM3AudioDepthModel> coreAIDepth,
                           platform::coreml::DescribedMemory& memory);

    LFM3AudioSpeechModels models;
    LFM3AudioSpeechSampling sampling;
    std::optional<LFM3AudioDepthDecoder> coreMLDepth;
    std::shared_ptr<LFM3AudioDepthModel> coreAIDepth;
    LFM3AudioCodebookEmbedding codebook;
    std::unique_ptr<LFM3AudioCodecWorker> codecWorker;
    LFM3AudioPresenceHistory history;
    std::vector<float> uniforms;
};

}  // namespace zov::speech
