#include "speech/tts/supertonic3/manager.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/tts/supertonic3/text.hpp"

namespace zov::speech {

namespace fs = std::filesystem;

Supertonic3Manager::Supertonic3Manager(std::optional<Path> directory, MLComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator)
    : directory_(std::move(directory)), computeUnits_(computeUnits), vectorEstimatorOption_(vectorEstimator) {}

std::unique_ptr<Supertonic3Manager> Supertonic3Manager::downloadAndCreate(std::optional<Path> cacheDirectory,
                                                                          MLComputeUnits computeUnits,
                                                                          Supertonic3VectorEstimator vectorEstimator,
                                                                          const CancellationToken& cancel) {
    auto manager = std::make_unique<Supertonic3Manager>(std::move(cacheDirectory), computeUnits, vectorEstimator);
    manager->initialize(cancel);
    return manager;
}

void Supertonic3Manager::initialize(const CancellationToken& cancel) {
    std::lock_guard initializing(initializeMutex_);
    if (isAvailable()) return;
    auto store = std::make_shared<Supertonic3ModelStore>(directory_, computeUnits_, vectorEstimatorOption_);
    store->loadIfNeeded(cancel);
    const auto folder = store->repoDirectory();
    if (!folder) throw Supertonic3Error::notInitialized();
    auto indexer = Supertonic3UnicodeProcessor::readIndexer(*folder / ModelNames::Supertonic3::unicodeIndexerFile);
    auto synthesizer = std::make_shared<const Supertonic3Synthesizer>(store, Supertonic3UnicodeProcessor(std::move(indexer)));
    {
        std::lock_guard lock(mutex_);
        store_ = std::move(store);
        synthesizer_ = std::move(synthesizer);
    }
    logger_.info(std::string("Supertonic-3 ready (compute units: ") + platform::coreml::computeUnitsName(computeUnits_) + ")");
}

bool Supertonic3Manager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

std::shared_ptr<Supertonic3ModelStore> Supertonic3Manager::store() const {
    std::lock_guard lock(mutex_);
    return store_;
}

Supertonic3Manager::Result Supertonic3Manager::synthesize(const std::string& text, const std::string& language,
                                                          const Supertonic3VoiceStyle& style, int totalSteps,
                                                          float speed, float silenceDuration,
                                                          const CancellationToken& cancel) {
    std::shared_ptr<const Supertonic3Synthesizer> synthesizer;
    {
        std::lock_guard lock(mutex_);
        synthesizer = synthesizer_;
    }
    if (!synthesizer) throw Supertonic3Error::notInitialized();
    if (totalSteps < 0)
        throw Supertonic3Error::inferenceFailed("vector_estimator",
                                                "step count " + std::to_string(totalSteps) + " is negative");
    const int maxLen = Supertonic3Constants::cjkLanguages().count(language) ? Supertonic3Constants::maxChunkLengthCJK
                                                                            : Supertonic3Constants::maxChunkLengthLatin;
    std::vector<std::string> chunks;
    for (const auto& c : Supertonic3TextChunker::chunk(text, maxLen))
        for (auto& piece : Supertonic3TextChunker::fitProcessedLength(c, language, Supertonic3Constants::textTFixed))
            chunks.push_back(std::move(piece));
    if (chunks.empty()) throw Supertonic3Error::emptyText();

    const float rate = float(synthesizer->store()->config().ae.sampleRate);
    const float silenceSamples = silenceDuration * rate;
    if (!std::isfinite(silenceSamples) || double(silenceSamples) > double(std::numeric_limits<std::int32_t>::max()))
        throw Supertonic3Error::inferenceFailed("silence", "silence of " + std::to_string(silenceDuration) +
                                                               " s gives no usable sample count");
    const std::vector<float> silence(silenceSamples > 0 ? std::size_t(silenceSamples) : 0, 0.0f);

    Result result;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        auto part = synthesizer->infer(chunks[i], language, style, totalSteps, speed, cancel);
        if (i == 0) {
            result.samples = std::move(part.samples);
            result.duration = part.duration;
        } else {
            result.samples.insert(result.samples.end(), silence.begin(), silence.end());
            result.samples.insert(result.samples.end(), part.samples.begin(), part.samples.end());
            result.duration += part.duration + silenceDuration;
        }
    }
    return result;
}

void Supertonic3Manager::cleanup() {
    std::shared_ptr<Supertonic3ModelStore> store;
    {
        std::lock_guard lock(mutex_);
        store = std::move(store_);
        store_.reset();
        synthesizer_.reset();
    }
    if (store) store->unload();
}

}  // namespace zov::speech
