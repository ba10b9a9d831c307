#include "speech/asr/transcribelite/models.hpp"

#include <cstring>

#include "platform/base/util.hpp"
#include "platform/coreml/capabilities.hpp"
#include "speech/asr/model_io.hpp"
#include "speech/runtime/asr_error.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_configuration.hpp"
#include "speech/runtime/model_hub.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
namespace coreml = platform::coreml;
namespace Config = NemotronTranscribeLiteConfig;

namespace {

const AppLogger& logger() {
    static const AppLogger l("NemotronTranscribeLiteModels");
    return l;
}

coreml::MLModel loadModel(const std::string& name, const fs::path& folder, const coreml::MLModelConfiguration& config) {
    auto model = loadCompiledOrPackage(folder / name, config);
    if (!model) throw ASRError::processingFailed("Nemotron 3.5 Transcribe Lite model not found: " + name);
    return *model;
}

std::vector<float> loadFloats(const fs::path& path) {
    const std::string bytes = readFile(path);
    if (bytes.size() % 4 != 0)
        throw ASRError::processingFailed(path.filename().string() + " is not a float32 table");
    std::vector<float> out(bytes.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

}  // namespace

void NemotronTranscribeLiteModels::checkPlatform() {
    if (!coreml::isOperatingSystemAtLeast(15))
        throw ASRError::unsupportedPlatform("Nemotron 3.5 Transcribe Lite needs macOS 15 / iOS 18 or newer");
}

NemotronTranscribeLiteModels NemotronTranscribeLiteModels::load(const fs::path& from, coreml::MLComputeUnits computeUnits) {
    using namespace ModelNames::NemotronTranscribeLite;
    checkPlatform();
    coreml::MLModelConfiguration config;
    config.computeUnits = computeUnits;
    NemotronTranscribeLiteModels m;
    m.encoder = loadModel(encoderFile, from, config);
    m.ctcHead = loadModel(ctcHeadFile, from, config);
    auto vocabulary = parseVocabularyText(readFile(from / vocabularyFile));
    if (!vocabulary || !vocabulary->isArray)
        throw ASRError::processingFailed("Failed to parse " + fs::path(vocabularyFile).filename().string() +
                                         " (expected a JSON array)");
    m.vocabulary.reserve(vocabulary->vocabulary.size());
    for (auto& [id, piece] : vocabulary->vocabulary) m.vocabulary.push_back(std::move(piece));
    m.melWindow = loadFloats(from / melWindowFile);
    m.melFilterbank = loadFloats(from / melFilterbankFile);
    if (m.melWindow.size() != Config::windowValues || m.melFilterbank.size() != Config::filterbankValues)
        throw ASRError::processingFailed("Unexpected mel table sizes: window " + std::to_string(m.melWindow.size()) +
                                         ", filterbank " + std::to_string(m.melFilterbank.size()));
    if (m.vocabulary.size() != static_cast<std::size_t>(Config::blankId))
        throw ASRError::processingFailed("Unexpected vocabulary size " + std::to_string(m.vocabulary.size()) +
                                         ", expected " + std::to_string(Config::blankId));
    logger().info("Loaded Nemotron 3.5 Transcribe Lite (vocab " + std::to_string(Config::blankId) + ")");
    return m;
}

NemotronTranscribeLiteModels NemotronTranscribeLiteModels::downloadAndLoad(coreml::MLComputeUnits computeUnits,
                                                                           const ProgressHandler& progressHandler,
                                                                           const CancellationToken& cancel) {
    checkPlatform();
    const fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = root / Repo(Repo::nemotron35TranscribeLite).folderName();
    return ModelHub::loadWithRecovery(
        Repo::nemotron35TranscribeLite, root, ModelNames::NemotronTranscribeLite::requiredModels(), std::nullopt,
        DownloadConfig::defaultConfig(), progressHandler, [&] { return load(folder, computeUnits); }, cancel);
}

}  // namespace zov::speech
