#include "speech/audio/vad.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_configuration.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/runtime/repository.hpp"

namespace zov::speech {

namespace coreml = platform::coreml;
using Clock = std::chrono::steady_clock;

VadError VadError::modelProcessingFailed(const std::string& message) {
    return VadError(Case::modelProcessingFailed, "Model processing failed: " + message, message);
}
VadError VadError::notInitialized() { return VadError(Case::notInitialized, "VAD system not initialized"); }
VadError VadError::modelLoadingFailed() { return VadError(Case::modelLoadingFailed, "Failed to load VAD model"); }

void VadSegmentationConfig::validate() const {
    auto bad = [](double v) { return std::isnan(v) || v < 0; };
    if (!(silenceThresholdForSplit >= 0 && silenceThresholdForSplit <= 1))
        throw std::invalid_argument("silenceThresholdForSplit must lie in 0...1");
    if (bad(minSpeechDuration) || bad(minSilenceDuration) || bad(speechPadding) || bad(negativeThresholdOffset) ||
        bad(minSilenceAtMaxSpeech))
        throw std::invalid_argument("durations and offsets must not be negative");
    if (!(maxSpeechDuration > 0)) throw std::invalid_argument("maxSpeechDuration must be positive");
    if (negativeThreshold && !(*negativeThreshold >= 0 && *negativeThreshold <= 1))
        throw std::invalid_argument("negativeThreshold must lie in 0...1");
}

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
    if (negativeThreshold) return *negativeThreshold;
    return std::max(baseThreshold - negativeThresholdOffset, 0.01f);
}

namespace {

// Seconds as whole samples, truncated; durations that cannot be counted are
// refused rather than turned into undefined values.
std::int64_t samplesOf(double seconds) {
    const double v = seconds * VadManager::sampleRate;
    if (!std::isfinite(v) || std::fabs(v) >= 9.0e18) throw std::invalid_argument("duration cannot be counted in samples");
    return static_cast<std::int64_t>(v);
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string vadTwoDecimals(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Exact name first, then the first name containing the candidate
// (case-insensitively); a matching name without a multi-array fails only
// that candidate.
std::optional<coreml::MLMultiArray> featureValue(const coreml::MLFeatureProvider& output,
                                                 const std::vector<std::string>& candidates) {
    const auto names = output.featureNames();
    for (const auto& candidate : candidates) {
        if (names.count(candidate)) {
            auto value = output.featureValue(candidate);
            if (value && value->multiArrayValue()) return value->multiArrayValue();
        }
    }
    for (const auto& candidate : candidates) {
        const std::string wanted = lower(candidate);
        for (const auto& name : names) {
            if (lower(name).find(wanted) == std::string::npos) continue;
            auto value = output.featureValue(name);
            if (value && value->multiArrayValue()) return value->multiArrayValue();
            break;
        }
    }
    return std::nullopt;
}

std::vector<float> firstValues(const coreml::MLMultiArray& array, std::int64_t n) {
    std::vector<float> out(static_cast<std::size_t>(n), 0.0f);
    const std::int64_t count = std::min(n, array.count());
    for (std::int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = array[i].floatValue();
    return out;
}

}  // namespace

// ---------------------------------------------------------------- construction and loading

VadManager::VadManager(VadConfig config, const ProgressHandler& progressHandler, const CancellationToken& cancel)
    : logger_("VadManager"), config_(config), audioConverter_(platform::media::AudioFormat::standard(16000, 1)) {
    loadUnifiedModel(getDefaultBaseDirectory(), progressHandler, cancel);
}

VadManager::VadManager(VadConfig config, const std::filesystem::path& modelDirectory,
                       const ProgressHandler& progressHandler, const CancellationToken& cancel)
    : logger_("VadManager"), config_(config), audioConverter_(platform::media::AudioFormat::standard(16000, 1)) {
    loadUnifiedModel(modelDirectory, progressHandler, cancel);
}

VadManager::VadManager(VadConfig config, coreml::MLModel vadModel)
    : logger_("VadManager"), config_(config), audioConverter_(platform::media::AudioFormat::standard(16000, 1)),
      vadModel_(std::move(vadModel)) {
    logger_.info("VAD initialized with provided model");
}

std::filesystem::path VadManager::getDefaultBaseDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory().parent_path();
}

void VadManager::loadUnifiedModel(const std::filesystem::path& baseDirectory, const ProgressHandler& progressHandler,
                                  const CancellationToken& cancel) {
    const auto start = Clock::now();
    const auto modelsDirectory = baseDirectory / "Models";
    const std::vector<std::string> names(ModelNames::VAD::requiredModels().begin(),
                                         ModelNames::VAD::requiredModels().end());
    auto models = ModelHub::loadModels(Repo::vad, names, modelsDirectory, config_.computeUnits, std::nullopt,
                                       DownloadConfig::defaultConfig(), progressHandler, cancel);
    auto it = models.find(ModelNames::VAD::sileroVadFile);
    if (it == models.end() || !it->second) {
        logger_.error("Failed to load VAD model from downloaded models");
        throw VadError::modelLoadingFailed();
    }
    vadModel_ = it->second;
    logger_.info("VAD model loaded successfully");
    logger_.info("VAD system initialized in " + vadTwoDecimals(secondsSince(start)) + "s");
}

// ---------------------------------------------------------------- one chunk

VadResult VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState) {
    std::lock_guard lock(mutex_);
    return processChunkLocked(chunk, inputState);
}

VadResult VadManager::processChunkLocked(std::span<const float> chunk, const std::optional<VadState>& inputState) {
    if (!vadModel_) throw VadError::notInitialized();
    const auto start = Clock::now();
    const VadState state = inputState ? *inputState : VadState::initial();

    std::array<float, chunkSize> padded;
    const std::size_t n = std::min<std::size_t>(chunk.size(), chunkSize);
    std::copy(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n), padded.begin());
    const float fill = n > 0 ? chunk[n - 1] : 0.0f;
    std::fill(padded.begin() + static_cast<std::ptrdiff_t>(n), padded.end(), fill);

    float probability = 0;
    std::vector<float> hidden, cell;
    try {
        auto audio = memoryOptimizer_.getPooledBuffer("vad_audio_input", {1, 4160}, coreml::MLMultiArrayDataType::float32);
        auto hiddenIn = memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, 128}, coreml::MLMultiArrayDataType::float32);
        auto cellIn = memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, 128}, coreml::MLMultiArrayDataType::float32);
        std::array<float, 4160> input{};
        std::copy_n(state.context.begin(), std::min<std::size_t>(state.context.size(), 64), input.begin());
        std::copy(padded.begin(), padded.end(), input.begin() + 64);
        memoryOptimizer_.optimizedCopy(input, audio, 0, true);
        memoryOptimizer_.optimizedCopy(
            std::span<const float>(state.hiddenState.data(), std::min<std::size_t>(state.hiddenState.size(), 128)),
            hiddenIn, 0, true);
        memoryOptimizer_.optimizedCopy(
            std::span<const float>(state.cellState.data(), std::min<std::size_t>(state.cellState.size(), 128)), cellIn,
            0, true);
        coreml::MLDictionaryFeatureProvider features(std::map<std::string, coreml::MLFeatureValue>{
            {"audio_input", coreml::MLFeatureValue(audio)},
            {"hidden_state", coreml::MLFeatureValue(hiddenIn)},
            {"cell_state", coreml::MLFeatureValue(cellIn)}});
        auto output = vadModel_.prediction(features);
        auto vadOutput = featureValue(output, {"vad_output"});
        if (!vadOutput) {
            logger_.error("No vad output found");
            throw VadError::modelProcessingFailed("No VAD output");
        }
        auto newHidden = featureValue(output, {"new_hidden_state"});
        if (!newHidden) {
            logger_.error("No new hidden state output found");
            throw VadError::modelProcessingFailed("No new hidden state output");
        }
        auto newCell = featureValue(output, {"new_cell_state"});
        if (!newCell) {
            logger_.error("No new cell state output found");
            throw VadError::modelProcessingFailed("No new cell state output");
        }
        if (vadOutput->count() < 1) throw VadError::modelProcessingFailed("No VAD output");
        probability = (*vadOutput)[0].floatValue();
        hidden = firstValues(*newHidden, 128);
        cell = firstValues(*newCell, 128);
    } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        logger_.error(std::string("Model processing failed: ") + e.what());
        throw VadError::modelProcessingFailed(e.what());
    }

    VadResult result;
    result.probability = probability;
    result.isVoiceActive = probability >= config_.defaultThreshold;
    result.outputState.hiddenState = std::move(hidden);
    result.outputState.cellState = std::move(cell);
    result.outputState.context.assign(padded.end() - VadState::contextLength, padded.end());
    result.processingTime = secondsSince(start);
    return result;
}

// ---------------------------------------------------------------- batches

std::vector<VadResult> VadManager::processAudioSamplesLocked(std::span<const float> samples) {
    std::vector<VadResult> results;
    results.reserve((samples.size() + chunkSize - 1) / chunkSize);
    std::optional<VadState> state = VadState::initial();
    for (std::size_t at = 0; at < samples.size(); at += chunkSize) {
        const std::size_t n = std::min<std::size_t>(chunkSize, samples.size() - at);
        results.push_back(processChunkLocked(samples.subspan(at, n), state));
        state = results.back().outputState;
    }
    return results;
}

std::vector<VadResult> VadManager::process(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    return processAudioSamplesLocked(samples);
}

std::vector<VadResult> VadManager::process(const std::filesystem::path& audioFile) {
    const auto samples = audioConverter_.resampleAudioFile(audioFile);
    return process(std::span<const float>(samples));
}

std::vector<VadResult> VadManager::process(const platform::media::PCMBuffer& buffer) {
    const auto samples = audioConverter_.resampleBuffer(buffer);
    return process(std::span<const float>(samples));
}

// ---------------------------------------------------------------- segmentation

std::pair<float, float> VadManager::thresholds(const VadSegmentationConfig& config) const {
    if (!config.negativeThreshold) {
        const float speech = config_.defaultThreshold;
        return {speech, std::max(speech - config.negativeThresholdOffset, 0.01f)};
    }
    const float negative = *config.negativeThreshold;
    return {std::min(negative + config.negativeThresholdOffset, 1.0f), negative};
}

std::vector<std::pair<std::int64_t, std::int64_t>> VadManager::detectSpeechSampleRanges(
    const std::vector<float>& probabilities, std::int64_t T, std::pair<float, float> threshold,
    const VadSegmentationConfig& config) {
    const auto [speechThreshold, negativeThreshold] = threshold;
    const std::int64_t minSpeech = samplesOf(config.minSpeechDuration);
    const std::int64_t padding = samplesOf(config.speechPadding);
    const std::int64_t minSilence = samplesOf(config.minSilenceDuration);
    const std::int64_t minCandidate = samplesOf(config.minSilenceAtMaxSpeech);
    std::optional<std::int64_t> maxSpeech;
    if (!std::isinf(config.maxSpeechDuration))
        maxSpeech = std::max<std::int64_t>(0, samplesOf(config.maxSpeechDuration) - chunkSize - 2 * padding);

    struct Candidate {
        std::int64_t start, duration;
        float minProbability;
    };
    bool triggered = false;
    std::int64_t speechStart = 0;
    // Pending pause: start -1 when none; lowest probability NaN when none recorded.
    std::int64_t pendingStart = -1;
    float pendingMin = std::numeric_limits<float>::quiet_NaN();
    auto clearPending = [&]() {
        pendingStart = -1;
        pendingMin = std::numeric_limits<float>::quiet_NaN();
    };
    std::vector<Candidate> candidates;
    std::vector<std::pair<std::int64_t, std::int64_t>> speeches;

    auto endSpeechAt = [&](std::int64_t end) {
        if (end > speechStart && end - speechStart >= minSpeech) speeches.emplace_back(speechStart, std::min(T, end));
    };

    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        const float p = probabilities[i];
        const std::int64_t position = static_cast<std::int64_t>(i) * chunkSize;
        if (p >= speechThreshold) {
            if (pendingStart >= 0 && position - pendingStart > minCandidate)
                candidates.push_back({pendingStart, position - pendingStart, std::isnan(pendingMin) ? 1.0f : pendingMin});
            clearPending();
            if (!triggered) {
                triggered = true;
                speechStart = position;
                continue;
            }
        } else if (!triggered) {
            continue;
        }

        if (maxSpeech && position - speechStart > *maxSpeech) {
            std::optional<Candidate> pause;
            for (const auto& c : candidates)
                if (c.minProbability <= config.silenceThresholdForSplit && (!pause || c.duration > pause->duration))
                    pause = c;
            if (!pause && !candidates.empty()) {
                if (config.useMaxPossibleSilenceAtMaxSpeech) {
                    for (const auto& c : candidates)
                        if (!pause || c.duration > pause->duration) pause = c;
                } else {
                    pause = candidates.back();
                }
            }
            const std::int64_t cut = pause ? pause->start : position;
            endSpeechAt(cut);
            candidates.clear();
            if (!pause || pause->start + pause->duration >= position) {
                triggered = false;
                clearPending();
                continue;
            }
            speechStart = pause->start + pause->duration;
            if (p < negativeThreshold) {
                pendingStart = position;
                pendingMin = p;
                if (minSilence == 0) {
                    endSpeechAt(pendingStart);
                    triggered = false;
                    clearPending();
                    candidates.clear();
                }
            } else {
                clearPending();
            }
            continue;
        }

        if (p < negativeThreshold) {
            if (pendingStart < 0) pendingStart = position;
            pendingMin = std::isnan(pendingMin) ? p : std::min(pendingMin, p);
            if (position - pendingStart >= minSilence) {
                endSpeechAt(pendingStart);
                triggered = false;
                clearPending();
                candidates.clear();
            }
        }
    }
    if (triggered && speechStart < T && T - speechStart >= minSpeech) speeches.emplace_back(speechStart, T);

    if (!speeches.empty()) {
        speeches.front().first = std::max<std::int64_t>(0, speeches.front().first - padding);
        for (std::size_t i = 0; i + 1 < speeches.size(); ++i) {
            const std::int64_t gap = speeches[i + 1].first - speeches[i].second;
            if (gap < 2 * padding) {
                const std::int64_t half = gap / 2;
                speeches[i].second = std::min(T, speeches[i].second + half);
                speeches[i + 1].first = std::max<std::int64_t>(0, speeches[i + 1].first - half);
            } else {
                speeches[i].second = std::min(T, speeches[i].second + padding);
                speeches[i + 1].first = std::max<std::int64_t>(0, speeches[i + 1].first - padding);
            }
        }
        speeches.back().second = std::min(T, speeches.back().second + padding);
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (auto [s, e] : speeches) {
        s = std::clamp<std::int64_t>(s, 0, T);
        e = std::clamp<std::int64_t>(e, s, T);
        if (s < e) out.emplace_back(s, e);
    }
    return out;
}

std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                                  const VadSegmentationConfig& config) const {
    if (results.empty() || totalSamples <= 0) return {};
    std::vector<float> probabilities;
    probabilities.reserve(results.size());
    for (const auto& r : results) probabilities.push_back(r.probability);
    std::vector<VadSegment> segments;
    for (auto [s, e] : detectSpeechSampleRanges(probabilities, totalSamples, thresholds(config), config)) {
        s = std::clamp<std::int64_t>(s, 0, totalSamples);
        e = std::clamp<std::int64_t>(e, s, totalSamples);
        segments.push_back({double(s) / sampleRate, double(e) / sampleRate});
    }
    return segments;
}

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config) {
    const auto results = process(samples);
    return segmentSpeech(results, static_cast<std::int64_t>(samples.size()), config);
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig& config) {
    const auto segments = segmentSpeech(samples, config);
    const auto count = static_cast<std::int64_t>(samples.size());
    std::vector<std::vector<float>> out;
    for (const auto& seg : segments) {
        const std::int64_t s = std::clamp<std::int64_t>(static_cast<std::int64_t>(seg.startTime * sampleRate), 0, count);
        const std::int64_t e = std::clamp<std::int64_t>(static_cast<std::int64_t>(seg.endTime * sampleRate), s, count);
        out.emplace_back(samples.begin() + s, samples.begin() + e);
    }
    return out;
}

// ---------------------------------------------------------------- streaming

VadStreamResult VadManager::processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                                  const VadSegmentationConfig& config, bool returnSeconds,
                                                  int timeResolution) {
    const VadResult step = processChunk(chunk, state.modelState);
    const float p = step.probability;
    const auto n = static_cast<std::int64_t>(chunk.size());
    const std::int64_t after = state.processedSamples + n;
    const auto [speechThreshold, negativeThreshold] = thresholds(config);
    const std::int64_t padding = samplesOf(config.speechPadding);
    const std::int64_t minSilence = samplesOf(config.minSilenceDuration);

    VadStreamResult result;
    result.probability = p;
    bool triggered = state.triggered;
    std::optional<std::int64_t> tempEnd = state.tempEndSample;
    std::optional<VadStreamEvent> event;
    if (p >= speechThreshold) {
        if (!triggered) {
            event = VadStreamEvent{VadStreamEvent::Kind::speechStart, std::max<std::int64_t>(0, after - padding - n), {}};
            triggered = true;
        }
        tempEnd.reset();
    } else if (p < negativeThreshold && triggered) {
        if (!tempEnd) tempEnd = after;
        if (after - *tempEnd >= minSilence) {
            event = VadStreamEvent{VadStreamEvent::Kind::speechEnd, std::max<std::int64_t>(0, *tempEnd + padding - n), {}};
            triggered = false;
            tempEnd.reset();
        }
    }
    if (event && returnSeconds) {
        const double scale = std::pow(10.0, timeResolution);
        event->time = std::round(double(event->sampleIndex) / sampleRate * scale) / scale;
    }
    result.state = VadStreamState{step.outputState, triggered, tempEnd, after};
    result.event = event;
    return result;
}

}  // namespace zov::speech
