#include "speech/tts/styletts2/manager.hpp"

#include "speech/audio/audio_converter.hpp"
#include "speech/tts/frontend/lexicon_asset_cache.hpp"
#include "speech/tts/frontend/phoneme_chunker.hpp"
#include "speech/tts/styletts2/resource_downloader.hpp"

namespace zov::speech {

namespace C = StyleTTS2Constants;

StyleTTS2Manager::StyleTTS2Manager(std::optional<Path> directory, MLComputeUnits computeUnits)
    : directory_(std::move(directory)), computeUnits_(computeUnits) {}

std::unique_ptr<StyleTTS2Manager> StyleTTS2Manager::downloadAndCreate(std::optional<Path> cacheDirectory,
                                                                      MLComputeUnits computeUnits,
                                                                      const CancellationToken& cancel) {
    auto manager = std::make_unique<StyleTTS2Manager>(std::move(cacheDirectory), computeUnits);
    manager->initialize(cancel);
    return manager;
}

const char* StyleTTS2Manager::computeUnitsText(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly: return "cpuOnly";
    case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case MLComputeUnits::all: return "all";
    case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "unknown";
}

bool StyleTTS2Manager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

void StyleTTS2Manager::initialize(const CancellationToken& cancel) {
    std::lock_guard once(initializeMutex_);
    if (isAvailable()) return;
    logger_.info(
        "StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML for OOV. Pass IPA "
        "directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");
    auto store = std::make_shared<StyleTTS2ModelStore>(directory_, computeUnits_);
    store->loadIfNeeded(cancel);
    {
        std::lock_guard lock(mutex_);
        store_ = store;
    }
    StyleTTS2ResourceDownloader::ensureG2PAssets(directory_, {}, cancel);
    const auto lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache(directory_, cancel);
    auto g2p = G2PModel::shared(directory_);
    g2p->ensureModelsAvailable();

    LexiconAssetCache::Lexicons tables;
    try {
        std::set<std::string> allowed;
        for (const auto& [symbol, id] : StyleTTS2TextCleaner::dictionary()) allowed.insert(symbol);
        LexiconAssetCache cache;
        cache.ensureLoaded(lexiconFolder, allowed, "us_lexicon_cache.json");
        tables = cache.lexicons();
        logger_.info("Loaded Misaki lexicon cache: " + std::to_string(tables.word.size()) + " lower entries, " +
                     std::to_string(tables.caseSensitive.size()) + " case-sensitive entries");
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        logger_.warning(std::string("Lexicon cache load failed (") + e.what() + "); falling back to G2P-only path");
        tables = {};
    }
    auto phonemizer = std::make_shared<const StyleTTS2Phonemizer>(std::move(tables.word),
                                                                  std::move(tables.caseSensitive), g2p);
    auto mel = std::make_shared<StyleTTS2MelExtractor>(C::melNFFT, C::melWinLength, C::melHopLength, C::melNMels,
                                                       C::melFilterSampleRate, C::melLogMean, C::melLogStd,
                                                       C::melLogEpsilon);
    auto synthesizer = std::make_shared<StyleTTS2Synthesizer>(store);
    {
        std::lock_guard lock(mutex_);
        phonemizer_ = std::move(phonemizer);
        melExtractor_ = std::move(mel);
        synthesizer_ = std::move(synthesizer);
    }
    logger_.info(std::string("StyleTTS2 ready (compute units: ") + computeUnitsText(computeUnits_) + ")");
}

std::shared_ptr<StyleTTS2Synthesizer> StyleTTS2Manager::currentSynthesizer() const {
    std::lock_guard lock(mutex_);
    if (!synthesizer_) throw StyleTTS2Error::notInitialized();
    return synthesizer_;
}

std::shared_ptr<StyleTTS2MelExtractor> StyleTTS2Manager::currentMelExtractor() const {
    std::lock_guard lock(mutex_);
    if (!melExtractor_) throw StyleTTS2Error::notInitialized();
    return melExtractor_;
}

std::vector<float> StyleTTS2Manager::loadReferenceAudio(const Path& url) const {
    try {
        return AudioConverter::withSampleRate(C::sampleRate).resampleAudioFile(url);
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        throw StyleTTS2Error::unsupportedReferenceAudio(e.what());
    }
}

StyleTTS2MelExtractor::Result StyleTTS2Manager::referenceMel(const Path& referenceAudioURL) const {
    const auto extractor = currentMelExtractor();
    return extractor->compute(loadReferenceAudio(referenceAudioURL));
}

StyleTTS2MelExtractor::Result StyleTTS2Manager::usableMel(const Path& url) const {
    auto mel = referenceMel(url);
    if (mel.frames == 0)
        throw StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + url.filename().string() +
                                                        " yielded 0 mel frames");
    return mel;
}

std::vector<float> StyleTTS2Manager::speak(std::span<const std::int32_t> tokens, const Path& url, float alpha,
                                           float beta, std::uint64_t noiseSeed, const CancellationToken& cancel) {
    currentMelExtractor();
    const auto synthesizer = currentSynthesizer();
    const auto mel = usableMel(url);
    return synthesizer->synthesize(tokens, mel.mel, mel.frames, alpha, beta, noiseSeed, cancel);
}

std::vector<float> StyleTTS2Manager::synthesizeText(std::string_view text, const Path& referenceAudioURL, float alpha,
                                                    float beta, std::uint64_t noiseSeed,
                                                    const CancellationToken& cancel) {
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    {
        std::lock_guard lock(mutex_);
        phonemizer = phonemizer_;
    }
    if (!phonemizer) throw StyleTTS2Error::notInitialized();
    const std::string ipa = phonemizer->phonemize(text);
    const auto chunks = PhonemeChunker::chunk(ipa, C::maxPhonemeChunkChars(),
                                              PhonemeChunker::defaultBoundaryPunctuation(), false);
    if (chunks.size() < 2)
        return speak(StyleTTS2TextCleaner::encode(ipa, true), referenceAudioURL, alpha, beta, noiseSeed, cancel);

    currentMelExtractor();
    const auto mel = usableMel(referenceAudioURL);
    std::vector<float> samples;
    for (const auto& chunk : chunks) {
        cancel.checkCancelled();
        const auto tokens = StyleTTS2TextCleaner::encode(chunk, true);
        const auto part = currentSynthesizer()->synthesize(tokens, mel.mel, mel.frames, alpha, beta, noiseSeed, cancel);
        samples.insert(samples.end(), part.begin(), part.end());
    }
    return samples;
}

std::vector<float> StyleTTS2Manager::synthesizeIpa(std::string_view ipa, const Path& referenceAudioURL, float alpha,
                                                   float beta, std::uint64_t noiseSeed,
                                                   const CancellationToken& cancel) {
    return speak(StyleTTS2TextCleaner::encode(ipa, true), referenceAudioURL, alpha, beta, noiseSeed, cancel);
}

std::vector<float> StyleTTS2Manager::synthesizeTokenIds(std::span<const std::int32_t> tokenIds,
                                                        const Path& referenceAudioURL, float alpha, float beta,
                                                        std::uint64_t noiseSeed, const CancellationToken& cancel) {
    return speak(tokenIds, referenceAudioURL, alpha, beta, noiseSeed, cancel);
}

std::vector<float> StyleTTS2Manager::synthesizeTokenIds(std::span<const std::int32_t> tokenIds,
                                                        std::span<const float> referenceMel,
                                                        std::int64_t referenceMelFrames, float alpha, float beta,
                                                        std::uint64_t noiseSeed, const CancellationToken& cancel) {
    return currentSynthesizer()->synthesize(tokenIds, referenceMel, referenceMelFrames, alpha, beta, noiseSeed, cancel);
}

void StyleTTS2Manager::cleanup() {
    std::lock_guard lock(mutex_);
    if (store_) store_->unload();
    store_.reset();
    phonemizer_.reset();
    melExtractor_.reset();
    synthesizer_.reset();
}

}  // namespace zov::speech
