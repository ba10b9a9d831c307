#include "speech/diarization/campplus/campplus_embedder.hpp"

#include <cmath>

#include "platform/base/util.hpp"
#include "platform/coreml/features.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/runtime/asr_error.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_hub.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
using namespace platform::coreml;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("CampPlusModels");
    return instance;
}

MLModel loadModel(const std::string& name, const fs::path& folder, MLComputeUnits units) {
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    std::error_code ec;
    if (fs::exists(folder / (name + ".mlmodelc"), ec)) return MLModel::load(folder / (name + ".mlmodelc"), configuration);
    if (fs::exists(folder / (name + ".mlpackage"), ec))
        return MLModel::load(folder / (name + ".mlpackage"), configuration);
    throw ASRError::processingFailed("CAM++ model not found: " + name);
}

std::string shapeText(const Shape& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

}  // namespace

fs::path CampPlusModels::modelsRootDirectory() {
    std::error_code ec;
    const fs::path home = homeDirectory();
    if (!home.empty()) return home / "Library" / "Application Support" / "PexlaAudio" / "Models";
    return fs::temp_directory_path(ec) / "PexlaAudio" / "Models";
}

bool CampPlusModels::modelsExist(const fs::path& folder) {
    std::error_code ec;
    return fs::exists(folder / ModelNames::CampPlus::preprocessorFile, ec) &&
           fs::exists(folder / ModelNames::CampPlus::modelFile, ec);
}

fs::path CampPlusModels::download(bool force, const ProgressHandler& progressHandler) {
    const fs::path root = modelsRootDirectory();
    const fs::path folder = root / "campplus";
    if (force) {
        std::error_code ec;
        fs::remove_all(folder, ec);
    } else if (modelsExist(folder)) {
        logger().info("CAM++ models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading CAM++ models from HuggingFace...");
    ModelHub::download(Repo::campPlus, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler);
    return folder;
}

CampPlusModels CampPlusModels::load(const fs::path& folder) {
    CampPlusModels m;
    m.preprocessor = loadModel(ModelNames::CampPlus::preprocessor, folder, MLComputeUnits::cpuOnly);
    m.model = loadModel(ModelNames::CampPlus::model, folder, MLComputeUnits::cpuAndGPU);
    logger().info("Loaded CAM++ speaker-embedding models");
    return m;
}

CampPlusModels CampPlusModels::downloadAndLoad(const ProgressHandler& progressHandler) {
    return load(download(false, progressHandler));
}

CampPlusEmbedder CampPlusEmbedder::load(const ProgressHandler& progressHandler) {
    return CampPlusEmbedder(CampPlusModels::downloadAndLoad(progressHandler));
}

std::vector<float> CampPlusEmbedder::embed(const fs::path& audioURL) {
    return embed(AudioConverter().resampleAudioFile(audioURL));
}

std::vector<float> CampPlusEmbedder::embed(const std::vector<float>& audio) {
    std::lock_guard lock(mutex_);
    MLMultiArray waveform({1, static_cast<std::int64_t>(audio.size())}, MLMultiArrayDataType::float32);
    float* w = waveform.data<float>();
    for (std::size_t i = 0; i < audio.size(); ++i) w[i] = audio[i] * 32768.0f;
    const auto pre = models_.preprocessor.prediction(
        MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue>{{"waveform", MLFeatureValue(waveform)}}));
    const auto features = pre.multiArray("features");
    if (!features) throw ASRError::processingFailed("CAM++ preprocessor produced no `features`");
    subtractUtteranceMean(*features);
    const auto out = models_.model.prediction(
        MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue>{{"feats", MLFeatureValue(*features)}}));
    const auto embedding = out.multiArray("embedding");
    if (!embedding) throw ASRError::processingFailed("CAM++ produced no `embedding`");
    std::vector<float> values(static_cast<std::size_t>(embedding->count()));
    for (std::int64_t i = 0; i < embedding->count(); ++i) values[i] = static_cast<float>((*embedding)[i]);
    if (values.empty()) return values;
    float sum = 0;
    for (float v : values) sum += v * v;
    const float norm = std::sqrt(sum);
    const float divisor = norm > 1e-9f ? norm : 1e-9f;
    for (float& v : values) v /= divisor;
    return values;
}

void CampPlusEmbedder::subtractUtteranceMean(const MLMultiArray& features) {
    if (features.dataType() != MLMultiArrayDataType::float32 || features.shape().size() != 3)
        throw ASRError::processingFailed("CAM++ preprocessor features: expected float32 [1, T, 80], got " +
                                         dataTypeName(features.dataType()) + " " + shapeText(features.shape()));
    const std::int64_t T = features.shape()[1];
    const std::int64_t B = features.shape()[2];
    if (T == 0) return;
    const auto& st = features.strides();
    float* base = features.data<float>();
    for (std::int64_t b = 0; b < B; ++b) {
        double sum = 0;
        for (std::int64_t t = 0; t < T; ++t) sum += base[t * st[1] + b * st[2]];
        const auto mean = static_cast<float>(sum / static_cast<double>(T));
        for (std::int64_t t = 0; t < T; ++t) base[t * st[1] + b * st[2]] -= mean;
    }
}

float CampPlusEmbedder::cosine(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.empty()) return 0;
    float s = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) s += a[i] * b[i];
    return s;
}

}  // namespace zov::speech
