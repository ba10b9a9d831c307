#include "speech/asr/parakeet/loader.hpp"

#include "speech/asr/model_io.hpp"
#include "speech/asr/tdt/models.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/runtime/model_configuration.hpp"
#include "speech/runtime/model_hub.hpp"

namespace zov::speech::parakeet_loader {

namespace fs = std::filesystem;
namespace coreml = platform::coreml;

namespace {

struct EncoderChoice {
    std::string file;
    std::string label;  // "int8", "fp32" or "default"
};

EncoderChoice encoderFor(const ParakeetModelSetFiles& f, bool useInt8) {
    if (!f.supportsInt8Encoder) return {f.encoder, "default"};
    if (useInt8) return {f.encoder, "int8"};
    return {f.fp32Encoder.value_or(f.encoder), "fp32"};
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// "models/x/" names the folder "models/x": the hub works in its parent, so
// trailing separators go before the parent is taken.
fs::path withoutTrailingSeparators(fs::path folder) {
    while (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    return folder;
}

}  // namespace

coreml::MLModelConfiguration defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(coreml::MLComputeUnits::cpuAndNeuralEngine);
}

Vocabulary loadVocabulary(const ParakeetModelSetFiles& files, const fs::path& folder) {
    const AppLogger logger(files.loggerCategory);
    const fs::path path = folder / files.vocabulary;
    if (!present(path)) throw AsrModelsError::modelNotFound("vocab.json", path);
    auto parsed = readVocabularyFile(path);
    if (!parsed) throw AsrModelsError::loadingFailed("Failed to parse vocab.json - expected array or dictionary format");
    logger.info("Loaded " + files.displayName + " vocabulary with " + std::to_string(parsed->vocabulary.size()) +
                " tokens from " + path.string());
    return std::move(parsed->vocabulary);
}

Loaded load(const ParakeetModelSetFiles& files, const fs::path& given, bool useInt8Encoder,
            const std::optional<coreml::MLModelConfiguration>& configuration, const ProgressHandler& progressHandler,
            const CancellationToken& cancel) {
    const AppLogger logger(files.loggerCategory);
    const fs::path folder = withoutTrailingSeparators(given);
    logger.info("Loading " + files.displayName + " models from: " + folder.string());
    Loaded out;
    out.configuration = configuration.value_or(defaultConfiguration());
    const EncoderChoice encoder = encoderFor(files, useInt8Encoder);
    std::vector<std::string> names = {files.preprocessor, encoder.file, files.decoder};
    if (files.joint) names.push_back(*files.joint);
    auto models = ModelHub::loadModels(files.repo, names, folder.parent_path(), out.configuration.computeUnits,
                                       std::nullopt, DownloadConfig::defaultConfig(), progressHandler, cancel);
    auto take = [&](const std::string& name) -> std::optional<coreml::MLModel> {
        auto it = models.find(name);
        if (it == models.end() || !it->second) return std::nullopt;
        return it->second;
    };
    auto pre = take(files.preprocessor), enc = take(encoder.file), dec = take(files.decoder);
    if (!pre || !enc || !dec)
        throw AsrModelsError::loadingFailed("Failed to load " + files.displayName +
                                            " models (preprocessor, encoder, or decoder missing)");
    out.preprocessor = *pre;
    out.encoder = *enc;
    out.decoder = *dec;
    if (files.joint) {
        out.joint = take(*files.joint);
        if (!out.joint) throw AsrModelsError::loadingFailed("Failed to load " + files.displayName + " joint model");
    }
    logger.info("Loaded preprocessor, encoder (" + encoder.label + "), decoder" + (out.joint ? ", and joint" : ""));
    out.vocabulary = loadVocabulary(files, folder);
    logger.info("Successfully loaded " + files.displayName + " models with " + std::to_string(out.vocabulary.size()) +
                " tokens");
    return out;
}

fs::path download(const ParakeetModelSetFiles& files, const std::optional<fs::path>& to, bool useInt8Encoder,
                  bool downloadBothEncoders, bool force, const ProgressHandler& progressHandler,
                  const CancellationToken& cancel) {
    const AppLogger logger(files.loggerCategory);
    const fs::path folder =
        withoutTrailingSeparators(to.value_or(MLModelConfigurationUtils::defaultModelsDirectory(files.repo)));
    logger.info("Preparing " + files.displayName + " models at: " + folder.string());
    if (force) {
        // The folder itself and nothing beside it.
        if (present(folder)) fs::remove_all(folder);
    } else if (modelsExist(files, folder)) {
        logger.info(files.displayName + " models already present at: " + folder.string());
        return folder;
    }
    std::vector<std::string> names = {files.preprocessor, files.decoder};
    if (!files.supportsInt8Encoder) {
        names.push_back(files.encoder);
    } else {
        const EncoderChoice chosen = encoderFor(files, useInt8Encoder);
        names.push_back(chosen.file);
        if (downloadBothEncoders && files.fp32Encoder) {
            const std::string other = useInt8Encoder ? *files.fp32Encoder : files.encoder;
            if (other != chosen.file) names.push_back(other);
        }
    }
    if (files.joint) names.push_back(*files.joint);
    ModelHub::loadModels(files.repo, names, folder.parent_path(), coreml::MLComputeUnits::cpuAndNeuralEngine,
                         std::nullopt, DownloadConfig::defaultConfig(), progressHandler, cancel);
    logger.info("Successfully downloaded " + files.displayName + " models");
    return folder;
}

bool modelsExist(const ParakeetModelSetFiles& files, const fs::path& at) {
    if (!present(at / files.preprocessor) || !present(at / files.decoder) || !present(at / files.vocabulary)) return false;
    if (files.joint && !present(at / *files.joint)) return false;
    if (files.supportsInt8Encoder && files.fp32Encoder)
        return present(at / files.encoder) || present(at / *files.fp32Encoder);
    return present(at / files.encoder);
}

}  // namespace zov::speech::parakeet_loader
