// The store's v3 model set: loading through the verified asset root and
// synthesis through the bucketed pipeline.
#include "speech/tts/kokoro/model_store.hpp"

namespace zov::speech {

KokoroAneModelStore::Loaded KokoroAneModelStore::loadV3(const CancellationToken&) {
    throw KokoroAneError::inputProcessingFailed("ANE-v3 is not available in this build");
}

std::filesystem::path KokoroAneModelStore::v3VoiceFile(const std::string&, const std::filesystem::path&,
                                                       const CancellationToken&) const {
    throw KokoroAneError::inputProcessingFailed("ANE-v3 is not available in this build");
}

KokoroAneSynthesisResult KokoroAneModelStore::synthesizeV3(const std::vector<std::int32_t>&, const std::vector<float>&,
                                                           const std::vector<float>&, float,
                                                           const CancellationToken&) {
    throw KokoroAneError::modelNotLoaded("ANE-v3");
}

}  // namespace zov::speech
