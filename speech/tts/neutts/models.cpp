#include "speech/tts/neutts/models.hpp"

#include <string>
#include <vector>

#include "speech/runtime/logger.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/tts/frontend/repository_files.hpp"
#include "speech/tts/neutts/constants.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

namespace {

const AppLogger& logger() {
    static const AppLogger log("NeuTtsModels");
    return log;
}

std::vector<std::string> sampleFiles() {
    std::vector<std::string> out;
    for (auto speaker : NeuTtsConstants::speakers) out.push_back("samples/" + std::string(speaker) + ".json");
    return out;
}

platform::coreml::MLModel loadModel(const fs::path& path, MLComputeUnits units) {
    platform::coreml::MLModelConfiguration config;
    config.computeUnits = units;
    return platform::coreml::MLModel::load(path, config);
}

}  // namespace

void NeuTtsModels::ensureSpeakerReferences(const fs::path& repoDir, const CancellationToken& cancel) {
    fs::create_directories(repoDir / "samples");
    TtsRepositoryFiles::fetchMissing(Repo::neuTts, repoDir, sampleFiles(), "neutts", logger(), cancel);
}

NeuTtsModels NeuTtsModels::load(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler,
                                const CancellationToken& cancel) {
    namespace N = ModelNames::NeuTts;
    const fs::path root = directory ? *directory : TtsRepositoryFiles::defaultModelsRoot();
    NeuTtsModels m;
    m.repoDir = root / Repo(Repo::neuTts).folderName();

    std::vector<std::string> needed(N::requiredModels().begin(), N::requiredModels().end());
    needed.push_back(N::tokenizerFile);
    for (const auto& s : sampleFiles()) needed.push_back(s);
    bool complete = true;
    for (const auto& name : needed)
        if (!fs::exists(m.repoDir / name)) complete = false;
    if (complete) {
        logger().info("NeuTTS-2E assets found in cache at " + m.repoDir.string());
    } else {
        logger().info("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026");
        ModelHub::download(Repo::neuTts, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler,
                           std::nullopt, cancel);
        ensureSpeakerReferences(m.repoDir, cancel);
    }

    // Compute units are recorded in each configuration; the stand-ins run on the CPU.
    m.prefill = loadModel(m.repoDir / N::prefillFile, MLComputeUnits::all);
    m.decode = loadModel(m.repoDir / N::decodeFile, MLComputeUnits::cpuAndGPU);
    m.codec = loadModel(m.repoDir / N::codecFile, MLComputeUnits::cpuAndNeuralEngine);
    m.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(m.repoDir / N::tokenizerFile);
    return m;
}

}  // namespace zov::speech
