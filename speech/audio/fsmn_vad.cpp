#include "speech/audio/fsmn_vad.hpp"

#include <algorithm>
#include <cstring>

#include "speech/audio/audio_converter.hpp"
#include "speech/runtime/model_configuration.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/repository.hpp"

namespace zov::speech {

namespace coreml = platform::coreml;
namespace fs = std::filesystem;

namespace {

const AppLogger& modelsLogger() {
    static const AppLogger logger("FsmnVadModels");
    return logger;
}

constexpr std::int64_t kLargestBucket = 3072;

coreml::MLModel loadNamed(const fs::path& folder, const std::string& name, coreml::MLComputeUnits units) {
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    const fs::path compiled = folder / (name + ".mlmodelc");
    if (fs::exists(compiled)) return coreml::MLModel::load(compiled, configuration);
    const fs::path package = folder / (name + ".mlpackage");
    // Loading compiles it, and the compiled copy goes with the model.
    if (fs::exists(package)) return coreml::MLModel::load(package, configuration);
    throw ASRError::processingFailed("FSMN-VAD model not found: " + name);
}

}  // namespace

fs::path FsmnVadModels::modelsRoot() {
    fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    if (root.empty()) {
        std::error_code ec;
        root = fs::temp_directory_path(ec) / "PexlaAudio" / "Models";
    }
    return root;
}

bool FsmnVadModels::modelsExist(const fs::path& folder) {
    std::error_code ec;
    return fs::exists(folder / ModelNames::FsmnVad::preprocessorFile, ec) &&
           fs::exists(folder / ModelNames::FsmnVad::scorerFile, ec);
}

fs::path FsmnVadModels::download(bool force, const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    const fs::path root = modelsRoot();
    const fs::path folder = root / "fsmn-vad";
    if (force) {
        std::error_code ec;
        fs::remove_all(folder, ec);
    } else if (modelsExist(folder)) {
        modelsLogger().info("FSMN-VAD models already present at: " + folder.string());
        return folder;
    }
    modelsLogger().info("Downloading FSMN-VAD models from HuggingFace...");
    ModelHub::download(Repo::fsmnVad, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler,
                       std::nullopt, cancel);
    return folder;
}

FsmnVadModels FsmnVadModels::load(const fs::path& folder) {
    FsmnVadModels models;
    models.preprocessor = loadNamed(folder, ModelNames::FsmnVad::preprocessor, coreml::MLComputeUnits::cpuOnly);
    models.scorer = loadNamed(folder, ModelNames::FsmnVad::scorer, coreml::MLComputeUnits::cpuAndNeuralEngine);
    modelsLogger().info("Loaded FSMN-VAD models");
    return models;
}

FsmnVadModels FsmnVadModels::downloadAndLoad(const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    return load(download(false, progressHandler, cancel));
}

FsmnVadManager FsmnVadManager::load(const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    return FsmnVadManager(FsmnVadModels::downloadAndLoad(progressHandler, cancel));
}

std::int64_t FsmnVadManager::bucket(std::int64_t frames) {
    for (std::int64_t b : {512, 1024, 2048}) {
        if (frames <= b) return b;
    }
    return kLargestBucket;
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(const fs::path& audioURL) {
    const auto samples = AudioConverter(platform::media::AudioFormat::standard(16000, 1)).resampleAudioFile(audioURL);
    return detect(std::span<const float>(samples));
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    return decide(silenceProbabilities(audio));
}

std::vector<float> FsmnVadManager::silenceProbabilities(std::span<const float> audio) {
    std::vector<float> all;
    if (audio.empty()) return all;
    std::size_t start = 0;
    bool first = true;
    for (;;) {
        const std::size_t end = std::min(audio.size(), start + static_cast<std::size_t>(kWindowSamples));
        const auto probabilities = windowProbabilities(audio.subspan(start, end - start));
        if (first) {
            all = probabilities;
            first = false;
        } else {
            if (probabilities.size() <= 2) break;
            all.insert(all.end(), probabilities.begin() + 2, probabilities.end());
        }
        if (end == audio.size()) break;
        // Consecutive windows overlap by two frames. A window that gave too
        // few frames to move forward ends the gathering instead of looping.
        const std::int64_t next = (static_cast<std::int64_t>(all.size()) - 2) * kFrameSamples;
        if (next <= static_cast<std::int64_t>(start)) break;
        start = static_cast<std::size_t>(next);
    }
    return all;
}

std::vector<float> FsmnVadManager::windowProbabilities(std::span<const float> window) {
    const auto n = static_cast<std::int64_t>(window.size());
    coreml::MLMultiArray waveform({1, n}, coreml::MLMultiArrayDataType::float32);
    float* w = waveform.data<float>();
    for (std::int64_t i = 0; i < n; ++i) w[waveform.offsetOf(i)] = window[static_cast<std::size_t>(i)] * 32768.0f;
    auto features = models_.preprocessor.prediction(
        coreml::MLDictionaryFeatureProvider(std::map<std::string, coreml::MLFeatureValue>{{"waveform", waveform}}));
    auto featureArray = features.multiArray("features");
    if (!featureArray) throw ASRError::processingFailed("FSMN-VAD preprocessor produced no `features`");
    const auto& shape = featureArray->shape();
    const std::int64_t frames = shape.size() >= 2 ? shape[1] : 0;
    if (frames <= 0) return {};
    // The scorer takes at most 3,072 frames; more would overrun its input.
    if (frames > kLargestBucket)
        throw ASRError::processingFailed("FSMN-VAD preprocessor produced " + std::to_string(frames) +
                                             " frames, more than the scorer takes (" +
                                             std::to_string(kLargestBucket) + ")");
    const std::int64_t values = frames * kFeatureSize;
    if (featureArray->count() < values)
        throw ASRError::processingFailed("FSMN-VAD preprocessor produced too few feature values");
    const std::int64_t b = bucket(frames);
    coreml::MLMultiArray feats({1, b, kFeatureSize}, coreml::MLMultiArrayDataType::float32);
    float* f = feats.data<float>();
    std::memset(f, 0, static_cast<std::size_t>(b * kFeatureSize) * sizeof(float));
    if (featureArray->dataType() == coreml::MLMultiArrayDataType::float32 && featureArray->isDense()) {
        std::memcpy(f, featureArray->data<float>(), static_cast<std::size_t>(values) * sizeof(float));
    } else {
        for (std::int64_t i = 0; i < values; ++i) f[i] = (*featureArray)[i].floatValue();
    }
    auto scored = models_.scorer.prediction(
        coreml::MLDictionaryFeatureProvider(std::map<std::string, coreml::MLFeatureValue>{{"feats", feats}}));
    auto scores = scored.multiArray("scores");
    if (!scores) throw ASRError::processingFailed("FSMN-VAD scorer produced no `scores`");
    if (scores->shape().size() != 3 || scores->shape()[1] < frames || scores->shape()[2] < 1)
        throw ASRError::processingFailed("FSMN-VAD scorer produced too few `scores`");
    std::vector<float> out(static_cast<std::size_t>(frames));
    for (std::int64_t i = 0; i < frames; ++i) out[static_cast<std::size_t>(i)] = (*scores)[{0, i, 0}].floatValue();
    return out;
}

std::vector<FsmnVadSegment> FsmnVadManager::decide(const std::vector<float>& silence) {
    std::vector<FsmnVadSegment> segments;
    bool ring[20] = {};
    int ringAt = 0;
    int voicedCount = 0;
    bool inSpeech = false;
    bool strong = false;
    std::int64_t start = 0;
    int silenceCount = 0;
    const auto n = static_cast<std::int64_t>(silence.size());
    for (std::int64_t i = 0; i < n; ++i) {
        const bool voiced = silence[static_cast<std::size_t>(i)] <= 0.2f;
        voicedCount += int(voiced) - int(ring[ringAt]);
        ring[ringAt] = voiced;
        ringAt = (ringAt + 1) % 20;
        const bool pass = voicedCount >= (strong ? 16 : 15);
        strong = pass;
        if (!inSpeech) {
            if (pass) {
                inSpeech = true;
                start = std::max<std::int64_t>(0, i - 35);
                silenceCount = 0;
            }
            continue;
        }
        if (pass) {
            silenceCount = 0;
        } else if (++silenceCount >= 80) {
            segments.push_back({start * 10, (i - 70) * 10});
            inSpeech = false;
            strong = false;
            continue;
        }
        if (i - start >= 6000) {
            segments.push_back({start * 10, i * 10});
            inSpeech = false;
            strong = false;
        }
    }
    if (inSpeech) segments.push_back({start * 10, n * 10});
    return segments;
}

}  // namespace zov::speech
