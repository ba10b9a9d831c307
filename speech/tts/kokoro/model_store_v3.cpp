// The store's v3 model set: loading through the verified asset root and
// synthesis through the bucketed pipeline.
#include "platform/coreml/capabilities.hpp"
#include "speech/tts/kokoro/model_store.hpp"
#include "speech/tts/kokoro/v3/assets.hpp"
#include "speech/tts/kokoro/v3/pipeline.hpp"

namespace zov::speech {

KokoroAneModelStore::Loaded KokoroAneModelStore::loadV3(const CancellationToken& cancel) {
    if (!platform::coreml::isOperatingSystemAtLeast(15, 0))
        throw KokoroAneError::inputProcessingFailed("ANE-v3 requires macOS 15 / iOS 18 or newer");
    KokoroAneV3Assets::validateVariant(variant_);
    if (!(computeUnits_ == KokoroAneComputeUnits::defaultUnits()) && !(computeUnits_ == KokoroAneComputeUnits::aneTailGpu()))
        throw KokoroAneError::inputProcessingFailed(
            "ANE-v3 uses its validated hybrid ANE/GPU routing; use default compute units");
    const auto root = KokoroAneV3Assets::ensure(variant_, directory_, cancel);
    Loaded out;
    out.vocab = KokoroAneVocab::load(root / "vocab.json");
    const std::string voice(variant_.defaultVoice());
    out.defaultPack.emplace(voice, KokoroAneVoicePack::load(KokoroAneV3Assets::ensureVoice(voice, variant_, root, cancel)));
    out.v3 = std::make_shared<KokoroAneV3Pipeline>(root / "base", root / "fast", root / "decoder");
    cancel.checkCancelled();
    out.repoDirectory = root;
    return out;
}

std::filesystem::path KokoroAneModelStore::v3VoiceFile(const std::string& name, const std::filesystem::path& root,
                                                       const CancellationToken& cancel) const {
    return KokoroAneV3Assets::ensureVoice(name, variant_, root, cancel);
}

KokoroAneSynthesisResult KokoroAneModelStore::synthesizeV3(const std::vector<std::int32_t>& inputIds,
                                                           const std::vector<float>& styleS,
                                                           const std::vector<float>& styleTimbre, float speed,
                                                           const CancellationToken& cancel) {
    std::shared_ptr<KokoroAneV3Pipeline> pipeline;
    {
        std::lock_guard lock(mutex_);
        pipeline = v3Pipeline_;
    }
    if (!pipeline) throw KokoroAneError::modelNotLoaded("ANE-v3");
    std::vector<float> style(styleTimbre);
    style.insert(style.end(), styleS.begin(), styleS.end());
    auto r = pipeline->synthesize(inputIds, style, speed, cancel);
    return KokoroAneSynthesisResult(std::move(r.samples), KokoroAneConstants::sampleRate,
                                    static_cast<int>(inputIds.size()), r.acousticFrames, foldV3Timings(r.timings),
                                    inputIds, std::move(r.predictedDurations), std::nullopt, "", r.usedFastVocoder);
}

}  // namespace zov::speech
