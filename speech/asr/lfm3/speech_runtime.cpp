#include "speech/asr/lfm3/speech_runtime.hpp"

namespace zov::speech {

LFM3AudioSpeechRuntime::LFM3AudioSpeechRuntime(const LFM3AudioSpeechModels& m,
                                               std::shared_ptr<LFM3AudioDepthModel> coreAI,
                                               platform::coreml::DescribedMemory& memory)
    : models(m), coreAIDepth(std::move(coreAI)) {
    if (const auto* d = std::get_if<LFM3AudioSpeechModels::CoreMLDepth>(&models.depth))
        coreMLDepth.emplace(d->depthIn, d->depthPass, d->tables, sampling, memory);
    if (!coreAIDepth && !coreMLDepth) throw LFM3AudioError::invalidModel("no depth decoder loaded");
    codebook.table = models.codebook;
    codecWorker = std::make_unique<LFM3AudioCodecWorker>(models.codec, models.codecHead, memory);
    history = LFM3AudioPresenceHistory::empty(sampling.window);
}

}  // namespace zov::speech
