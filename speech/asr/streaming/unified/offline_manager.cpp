#include "speech/asr/streaming/unified/offline_manager.hpp"

#include <algorithm>
#include <chrono>

#include "speech/runtime/asr_error.hpp"
#include "speech/asr/streaming/model_outputs.hpp"
#include "speech/audio/sample_source.hpp"
#include "speech/runtime/model_configuration.hpp"
#include "speech/runtime/model_hub.hpp"

namespace zov::speech {

namespace cm = platform::coreml;
namespace fs = std::filesystem;

std::int64_t UnifiedBatchLayout::windowSamples() const {
    const std::int64_t sr = config.sampleRate, fs = config.frameSamples;
    return fs > 0 ? (15 * sr / fs) * fs : 0;
}
std::int64_t UnifiedBatchLayout::overlapSamples() const {
    const std::int64_t sr = config.sampleRate, fs = config.frameSamples;
    return fs > 0 ? (std::min(windowSamples() / 2, 2 * sr) / fs) * fs : 0;
}
std::vector<std::int64_t> UnifiedBatchLayout::chunkStarts(std::int64_t n) const {
    if (n < 1) return {};
    std::vector<std::int64_t> starts{0};
    const std::int64_t s = stride();
    if (s <= 0 || s >= n) return starts;
    for (std::int64_t start = s; start < n; start += s)
        if (start + overlapSamples() < n) starts.push_back(start);
    return starts;
}

UnifiedAsrManager::UnifiedAsrManager(std::optional<cm::MLModelConfiguration> configuration, UnifiedConfig config,
                                     UnifiedEncoderPrecision encoderPrecision)
    : logger_("UnifiedOffline"),
      config_(config),
      encoderPrecision_(encoderPrecision),
      layout_{config},
      mlConfiguration_(configuration.value_or(MLModelConfigurationUtils::defaultConfiguration())) {}

std::string UnifiedAsrManager::displayName() const { return displayStem() + " (offline 15s batch)"; }

cm::MLModelConfiguration UnifiedAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}
void UnifiedAsrManager::setMlConfiguration(cm::MLModelConfiguration configuration) {
    std::lock_guard lock(mutex_);
    mlConfiguration_ = configuration;
}
std::optional<cm::MLModelConfiguration> UnifiedAsrManager::loadedEncoderConfiguration() const {
    std::lock_guard lock(mutex_);
    if (!models_.encoder) return std::nullopt;
    return models_.encoder->configuration();
}
std::optional<cm::MLModelConfiguration> UnifiedAsrManager::loadedDecoderConfiguration() const {
    std::lock_guard lock(mutex_);
    if (!models_.decoder) return std::nullopt;
    return models_.decoder->configuration();
}

void UnifiedAsrManager::loadModels(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    const auto& family = config_.family;
    logger_.info("Loading " + displayStem() + " offline CoreML models from " + folder.string() + "...");
    models_.load(folder, family.offlineEncoderFile(encoderPrecision_), config_, encoderPrecision_, mlConfiguration_,
                 15 * static_cast<std::int64_t>(config_.sampleRate), logger_);
    logger_.info(displayStem() + " offline models loaded (15 s window, 2 s overlap).");
}

void UnifiedAsrManager::loadModels(const std::optional<fs::path>& modelsDirectory,
                                   const std::optional<cm::MLModelConfiguration>& configuration,
                                   const ProgressHandler& progressHandler) {
    std::lock_guard lock(mutex_);
    if (configuration) mlConfiguration_ = *configuration;
    const fs::path base = modelsDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const auto& family = config_.family;
    const Repo repo = family.repo();
    const NameSet required{family.offlineEncoderFile(encoderPrecision_), family.decoderFile(),
                           family.jointDecisionFile(), family.vocab()};
    const std::string variant = encoderPrecision_ == UnifiedEncoderPrecision::int8 ? "offline" : "offline-fp16";
    ModelHub::loadWithRecovery(repo, base, required, variant, DownloadConfig(1800, 1048576, 120, 4), progressHandler,
                               [&] { loadModels(base / repo.folderName()); });
}

void UnifiedAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                    const CtcModels& ctcModels,
                                                    const std::optional<VocabularyRescorer::Config>& config,
                                                    const VocabularyBoostingSession::Thresholds& thresholds) {
    auto session = makeUnifiedVocabularySession(vocabulary, ctcModels, config, thresholds);
    std::lock_guard lock(mutex_);
    vocabularyBoosting_ = std::move(session);
    logger_.info("Vocabulary boosting configured with " + std::to_string(vocabulary.terms.size()) + " terms");
}

std::vector<TokenRecord> UnifiedAsrManager::transcribeWindow(const std::vector<float>& samples,
                                                             std::int64_t chunkStart, std::int64_t chunkEnd) {
    if (!models_.melExtractor || !models_.encoder || !models_.rnntDecoder) throw ASRError::notInitialized();
    const auto [encoded, valid] = models_.encode(
        std::span<const float>(samples.data() + chunkStart, static_cast<std::size_t>(chunkEnd - chunkStart)));
    models_.rnntDecoder->reset();
    std::vector<TokenRecord> tokens;
    for (const auto& e : models_.rnntDecoder->decode(encoded, 0, valid, chunkStart / config_.frameSamples))
        tokens.push_back({e.token, e.frame, e.prob, 0});
    return tokens;
}

std::vector<TokenRecord> UnifiedAsrManager::decodedTokens(const std::vector<float>& samples,
                                                          const CancellationToken& cancel) {
    ChunkProcessor processor{std::make_shared<ArrayAudioSampleSource>(samples),
                             static_cast<std::int64_t>(samples.size()), AppLogger("ChunkProcessor"), 2.0, 1280, 0};
    const auto& vocabulary = models_.tokenizer->vocabulary();
    const auto spliceSafe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    const auto caseVariants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
    const std::int64_t n = static_cast<std::int64_t>(samples.size());
    const std::int64_t fs = config_.frameSamples;
    std::vector<TokenRecord> merged;
    std::vector<ChunkProcessor::SeamWindows> seams;
    std::optional<WindowFrames> previous;
    for (const std::int64_t start : layout_.chunkStarts(n)) {
        cancel.checkCancelled();
        const std::int64_t end = std::min(start + layout_.windowSamples(), n);
        auto tokens = transcribeWindow(samples, start, end);
        const WindowFrames frames{start / fs, end / fs};
        std::optional<ChunkProcessor::SeamWindows> seam;
        if (previous && config_.seamTimingRealignment) {
            seam = ChunkProcessor::SeamWindows{*previous, frames};
            seams.push_back(*seam);
        }
        merged = merged.empty() ? std::move(tokens)
                                : processor.mergeChunks(merged, tokens, spliceSafe, caseVariants, seam);
        previous = frames;
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const TokenRecord& a, const TokenRecord& b) { return a.timestamp < b.timestamp; });
    // The seams tell the duplicate collapse where windows met.
    return processor.collapseSeamWordDuplicates(
        merged, vocabulary, seams.empty() ? std::nullopt : std::optional<std::vector<ChunkProcessor::SeamWindows>>(seams));
}

std::string UnifiedAsrManager::text(const std::vector<TokenRecord>& tokens) const {
    std::vector<std::int64_t> ids;
    for (const auto& t : tokens) ids.push_back(t.token);
    return models_.tokenizer->decode(ids);
}

std::vector<TokenTiming> UnifiedAsrManager::tokenTimings(const std::vector<TokenRecord>& tokens,
                                                         double secondsPerFrame, const Vocabulary& vocabulary,
                                                         std::optional<double> clipDuration) {
    std::vector<TokenTiming> out;
    for (const auto& t : tokens) {
        auto it = vocabulary.find(t.token);
        if (it == vocabulary.end()) continue;
        const double start = static_cast<double>(t.timestamp) * secondsPerFrame;
        if (!out.empty() && out.back().endTime > start) out.back().endTime = std::max(start, out.back().startTime);
        TokenTiming timing;
        timing.token = Tokenizer::replacingWordMarkers(it->second);
        timing.tokenId = t.token;
        timing.startTime = start;
        timing.endTime = start + secondsPerFrame;
        timing.confidence = t.confidence;
        out.push_back(timing);
    }
    if (clipDuration && !out.empty() && out.back().endTime > *clipDuration)
        out.back().endTime = std::max(*clipDuration, out.back().startTime);
    return out;
}

std::string UnifiedAsrManager::transcribe(const std::vector<float>& samples, const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    if (!models_.tokenizer) throw ASRError::notInitialized();
    const auto merged = decodedTokens(samples, cancel);
    std::string result = text(merged);
    if (vocabularyBoosting_) {
        const double spf = static_cast<double>(config_.frameSamples) / config_.sampleRate;
        const auto timings = tokenTimings(merged, spf, models_.tokenizer->vocabulary(),
                                          static_cast<double>(samples.size()) / config_.sampleRate);
        if (auto output = vocabularyBoosting_->rescore(result, timings, samples)) result = output->text;
    }
    return result;
}

std::string UnifiedAsrManager::transcribe(const platform::media::PCMBuffer& buffer, const CancellationToken& cancel) {
    return transcribe(audioConverter_.resampleBuffer(buffer), cancel);
}

UnifiedAsrManager::TranscriptionWithTimings UnifiedAsrManager::transcribeWithTimings(const std::vector<float>& samples,
                                                                                     const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    if (!models_.tokenizer) throw ASRError::notInitialized();
    const auto merged = decodedTokens(samples, cancel);
    const double spf = static_cast<double>(config_.frameSamples) / config_.sampleRate;
    TranscriptionWithTimings out{text(merged), tokenTimings(merged, spf, models_.tokenizer->vocabulary(),
                                                            static_cast<double>(samples.size()) / config_.sampleRate)};
    if (vocabularyBoosting_)
        if (auto output = vocabularyBoosting_->rescore(out.text, out.tokenTimings, samples)) out.text = output->text;
    return out;
}

ASRResult UnifiedAsrManager::transcribeDetailed(const std::vector<float>& samples, const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    if (!models_.tokenizer) throw ASRError::notInitialized();
    const auto started = std::chrono::steady_clock::now();
    const auto merged = decodedTokens(samples, cancel);
    const double spf = static_cast<double>(config_.frameSamples) / config_.sampleRate;
    const double duration = static_cast<double>(samples.size()) / config_.sampleRate;
    ASRResult result;
    result.text = text(merged);
    result.tokenTimings = tokenTimings(merged, spf, models_.tokenizer->vocabulary(), duration);
    std::optional<VocabularyRescorer::RescoreOutput> output;
    if (vocabularyBoosting_) output = vocabularyBoosting_->rescore(result.text, *result.tokenTimings, samples);
    if (Tokenizer::trimmingSpacesAndTabs(result.text).find_first_not_of("\n\r") == std::string::npos) {
        result.confidence = 0.1f;
    } else if (merged.empty()) {
        result.confidence = 0.5f;
    } else {
        double sum = 0;
        for (const auto& t : merged) sum += t.confidence;
        result.confidence = std::clamp(static_cast<float>(sum / static_cast<double>(merged.size())), 0.1f, 1.0f);
    }
    result.duration = duration;
    result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (output) {
        result.text = output->text;
        result.ctcDetectedTerms = output->detectedTerms;
        std::vector<VocabularyRescorer::RescoringResult> accepted;
        std::vector<std::string> applied;
        for (const auto& r : output->replacements)
            if (r.shouldReplace) {
                accepted.push_back(r);
                if (r.replacementWord) applied.push_back(*r.replacementWord);
            }
        if (!accepted.empty()) result.ctcReplacements = accepted;
        if (!applied.empty()) result.ctcAppliedTerms = applied;
    }
    return result;
}

void UnifiedAsrManager::appendAudio(const platform::media::PCMBuffer& buffer) {
    std::lock_guard lock(mutex_);
    const auto converted = audioConverter_.resampleBuffer(buffer);
    bufferedSamples_.insert(bufferedSamples_.end(), converted.begin(), converted.end());
}

void UnifiedAsrManager::processBufferedAudio(const CancellationToken&) {}

std::string UnifiedAsrManager::finish(const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    const std::vector<float> samples = bufferedSamples_;
    std::string result = transcribe(samples, cancel);
    bufferedSamples_.clear();
    lastTranscript_ = result;
    if (partialCallback_) {
        auto cb = partialCallback_;
        cb(result);
    }
    return result;
}

void UnifiedAsrManager::reset() {
    std::lock_guard lock(mutex_);
    bufferedSamples_.clear();
    lastTranscript_.clear();
    if (models_.rnntDecoder) models_.rnntDecoder->reset();
}

void UnifiedAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    try {
        reset();
    } catch (const std::exception&) {
    }
    models_.release();
    logger_.info("UnifiedAsrManager resources cleaned up");
}

void UnifiedAsrManager::setPartialTranscriptCallback(TranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

std::string UnifiedAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return lastTranscript_;
}

}  // namespace zov::speech
