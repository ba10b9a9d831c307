#include "speech/tts/norvu/manager.hpp"

#include <set>

#include "platform/text/text.hpp"
#include "speech/tts/frontend/lexicon_asset_cache.hpp"
#include "speech/tts/frontend/phoneme_chunker.hpp"
#include "speech/tts/styletts2/resource_downloader.hpp"

namespace zov::speech {

namespace {

const char* norvuUnitsText(platform::coreml::MLComputeUnits units) {
    using U = platform::coreml::MLComputeUnits;
    switch (units) {
    case U::cpuOnly: return "cpuOnly";
    case U::cpuAndGPU: return "cpuAndGPU";
    case U::all: return "all";
    case U::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "unknown";
}

}  // namespace

NorvuManager::NorvuManager(NorvuVariant variant, std::optional<std::filesystem::path> directory,
                           MLComputeUnits computeUnits, float noiseScale, float speed)
    : variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits), noiseScale_(noiseScale),
      speed_(speed) {}

std::unique_ptr<NorvuManager> NorvuManager::downloadAndCreate(NorvuVariant variant,
                                                              std::optional<std::filesystem::path> directory,
                                                              MLComputeUnits computeUnits,
                                                              const CancellationToken& cancel) {
    auto manager = std::make_unique<NorvuManager>(variant, std::move(directory), computeUnits,
                                                  NorvuConstants::defaultNoiseScale, NorvuConstants::defaultSpeed);
    manager->initialize(cancel);
    return manager;
}

bool NorvuManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

void NorvuManager::initialize(const CancellationToken& cancel) {
    if (isAvailable()) return;
    auto store = std::make_shared<NorvuModelStore>(variant_, directory_, computeUnits_);
    store->loadIfNeeded(cancel);
    {
        std::lock_guard lock(mutex_);
        store_ = store;
        synthesizer_ = std::make_shared<const NorvuSynthesizer>(store, variant_);
    }
    prepareFrontEnd(cancel);
}

void NorvuManager::prepareFrontEnd(const CancellationToken& cancel) {
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    try {
        StyleTTS2ResourceDownloader::ensureG2PAssets(directory_, {}, cancel);
        const auto lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache(directory_, cancel);
        auto g2p = G2PModel::shared(directory_);
        g2p->ensureModelsAvailable();
        std::set<std::string> allowed;
        for (char32_t c : NorvuSymbols::symbols()) allowed.insert(text::fromCodePoint(c));
        LexiconAssetCache cache;
        cache.ensureLoaded(lexiconFolder, allowed, "us_lexicon_cache.json");
        auto tables = cache.lexicons();
        const std::size_t entries = tables.word.size();
        phonemizer = std::make_shared<const StyleTTS2Phonemizer>(std::move(tables.word),
                                                                 std::move(tables.caseSensitive), g2p);
        logger_.info("Norvu " + rawValue(variant_) + " ready \u2014 lexicon " + std::to_string(entries) +
                     " entries, compute " + norvuUnitsText(computeUnits_));
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        logger_.warning(std::string("English frontend load failed (") + e.what() +
                        "); text synthesis unavailable, use synthesize(ipa:). Detail: " + e.what());
        phonemizer = std::make_shared<const StyleTTS2Phonemizer>(LexiconTable{}, LexiconTable{}, G2PModel::shared());
    }
    std::lock_guard lock(mutex_);
    phonemizer_ = std::move(phonemizer);
}

std::vector<float> NorvuManager::synthesize(std::string_view text, std::uint64_t noiseSeed) {
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    {
        std::lock_guard lock(mutex_);
        phonemizer = phonemizer_;
    }
    if (!phonemizer) throw NorvuError::notInitialized();
    std::string ipa;
    try {
        ipa = phonemizer->phonemize(text);
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        throw NorvuError::phonemizationFailed(e.what());
    }
    return synthesizeIPA(ipa, noiseSeed);
}

std::vector<float> NorvuManager::synthesizeIPA(std::string_view ipa, std::uint64_t noiseSeed) {
    std::shared_ptr<const NorvuSynthesizer> synthesizer;
    {
        std::lock_guard lock(mutex_);
        synthesizer = synthesizer_;
    }
    if (!synthesizer) throw NorvuError::notInitialized();
    const auto chunks = PhonemeChunker::chunk(ipa, NorvuConstants::maxPhonemeChunkChars,
                                              PhonemeChunker::defaultBoundaryPunctuation(), false);
    if (chunks.empty()) throw NorvuError::inputProcessingFailed("no speakable phonemes in input");
    std::vector<float> output;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto ids = NorvuSymbols::intersperse(NorvuSymbols::sequence(chunks[i]));
        if (ids.size() <= 1) continue;
        if (i > 0) output.insert(output.end(), std::size_t(pauseSamples(chunks[i - 1])), 0.0f);
        const auto audio = synthesizer->synthesize(ids, noiseScale_, speed_, noiseSeed + std::uint64_t(i));
        output.insert(output.end(), audio.begin(), audio.end());
    }
    if (output.empty()) throw NorvuError::inputProcessingFailed("synthesis produced no audio");
    return output;
}

void NorvuManager::cleanup() {
    std::lock_guard lock(mutex_);
    if (store_) store_->unload();
    store_.reset();
    synthesizer_.reset();
    phonemizer_.reset();
}

int NorvuManager::pauseSamples(std::string_view chunk) {
    std::size_t begin = 0, end = chunk.size();
    while (begin < end && (chunk[begin] == ' ' || chunk[begin] == '\t')) ++begin;
    while (end > begin && (chunk[end - 1] == ' ' || chunk[end - 1] == '\t')) --end;
    const auto characters = text::graphemes(chunk.substr(begin, end - begin));
    const std::string last = characters.empty() ? std::string() : characters.back();
    if (last == "?") return 6720;
    if (last == "!") return 5760;
    if (last == ".") return 5280;
    if (last == ";") return 3840;
    if (last == ":") return 3120;
    if (last == ",") return 2160;
    return 1920;
}

}  // namespace zov::speech
