#include "speech/tts/pockettts/resource_downloader.hpp"

#include <functional>

#include "platform/base/util.hpp"
#include "speech/runtime/asset_downloader.hpp"
#include "speech/runtime/hub_client.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/runtime/model_cache.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/tts/frontend/tts_shared.hpp"
#include "speech/tts/pockettts/constants_loader.hpp"

namespace zov::speech::PocketTtsResourceDownloader {

namespace {

namespace names = ModelNames::PocketTTS;

const AppLogger& logger() {
    static const AppLogger log("PocketTtsResourceDownloader");
    return log;
}

const DownloadConfig& downloadConfig() {
    static const DownloadConfig config(1800, 1048576, 120, 4);
    return config;
}

bool isPresent(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

bool isBackfillLanguage(PocketTtsLanguage language) {
    switch (language) {
    case PocketTtsLanguage::english:
    case PocketTtsLanguage::french24L:
    case PocketTtsLanguage::german24L:
    case PocketTtsLanguage::italian24L:
    case PocketTtsLanguage::portuguese24L:
    case PocketTtsLanguage::spanish24L: return true;
    default: return false;
    }
}

using Check = std::function<void(const std::string& bytes)>;

// One file of the repository, checked in memory, then written whole or not at all.
std::size_t fetchFile(const std::string& repoPath, const std::string& description, const fs::path& destination,
                      const Check& check, const CancellationToken& cancel) {
    const Repo repo = Repo::pocketTts;
    const std::string url = ModelRegistry::resolveModel(repo.remotePath(), repoPath, "main");
    const std::string bytes = AssetDownloader::fetchData(url, description, HFClient::session(), logger(), cancel);
    if (check) check(bytes);
    atomicWriteFile(destination, bytes);
    return bytes.size();
}

Check exactSize(const std::string& name, std::size_t bytes) {
    return [name, bytes](const std::string& data) {
        if (data.size() != bytes)
            throw PocketTtsConstantsLoader::LoadError::invalidSize(name, static_cast<std::int64_t>(bytes),
                                                                  static_cast<std::int64_t>(data.size()));
    };
}

constexpr std::size_t kBosBeforeVoiceBytes = 1024 * 4;
constexpr std::size_t kProjectionBytes = 32768 * 4;

void removeUnusedFlowlmVariant(const fs::path& languageFolder, PocketTtsPrecision keeping) {
    const std::string unused = keeping == PocketTtsPrecision::fp16 ? names::flowlmStepFile(PocketTtsPrecision::int8)
                                                                   : names::flowlmStepFile(PocketTtsPrecision::fp16);
    const fs::path path = languageFolder / unused;
    if (!isPresent(path)) return;
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec)
        logger().warning("Failed to remove unused PocketTTS variant " + unused + ": " + ec.message());
    else
        logger().info("Removed unused PocketTTS variant on disk: " + unused);
}

void ensureBosBeforeVoice(PocketTtsLanguage language, const fs::path& languageRoot, const CancellationToken& cancel) {
    const fs::path constants = languageRoot / names::constantsBinDir;
    const fs::path file = constants / "bos_before_voice.bin";
    if (isPresent(file)) return;
    fs::create_directories(constants);
    const std::string raw = rawValue(language);
    logger().info("Backfilling bos_before_voice.bin for cached " + raw + " pack...");
    const auto n = fetchFile(repoSubdirectory(language) + "/constants_bin/bos_before_voice.bin",
                             "bos_before_voice.bin (" + raw + ")", file,
                             exactSize("bos_before_voice.bin", kBosBeforeVoiceBytes), cancel);
    logger().info("Wrote bos_before_voice.bin (" + std::to_string(n) + " bytes)");
}

void ensureSpeakerProjWeight(PocketTtsLanguage language, const fs::path& languageRoot,
                             const CancellationToken& cancel) {
    const fs::path constants = languageRoot / names::constantsBinDir;
    const fs::path file = constants / names::speakerProjWeightFile;
    if (isPresent(file)) return;
    const std::string raw = rawValue(language);
    try {
        fs::create_directories(constants);
        const auto n = fetchFile(repoSubdirectory(language) + "/" + names::constantsBinDir + "/" +
                                     names::speakerProjWeightFile,
                                 "speaker_proj_weight.bin (" + raw + ")", file,
                                 exactSize(names::speakerProjWeightFile, kProjectionBytes), cancel);
        logger().info("Backfilled speaker_proj_weight.bin for " + raw + " (" + std::to_string(n) + " bytes)");
    } catch (...) {
        logger().debug("No speaker_proj_weight.bin for " + raw + " (" + describeError(std::current_exception()) +
                       "); voice cloning there is unaffected or unsupported.");
    }
}

void ensureEncoderRecoverPinv(const fs::path& repoDir, const CancellationToken& cancel) {
    const fs::path file = repoDir / names::encoderRecoverPinvFile;
    if (isPresent(file)) return;
    fs::create_directories(repoDir);
    logger().info("Fetching encoder_recover_pinv.bin (voice-clone reprojection)...");
    const auto n = fetchFile(names::encoderRecoverPinvFile, "encoder_recover_pinv.bin", file,
                             exactSize(names::encoderRecoverPinvFile, kProjectionBytes), cancel);
    logger().info("Wrote encoder_recover_pinv.bin (" + std::to_string(n) + " bytes)");
}

void tryEnsureEncoderRecoverPinv(const fs::path& repoDir, const CancellationToken& cancel) {
    try {
        ensureEncoderRecoverPinv(repoDir, cancel);
    } catch (...) {
        logger().warning("Failed to fetch encoder_recover_pinv.bin: " + describeError(std::current_exception()) +
                         ". Non-English live voice cloning will not re-project correctly until it is available; "
                         "other paths are unaffected.");
    }
}

NameSet withConstants(NameSet required) {
    for (const auto& f : constantsFiles()) required.insert(f);
    return required;
}

}  // namespace

const std::set<std::string>& constantsFiles() {
    static const std::set<std::string> files = {"constants_bin/bos_emb.bin", "constants_bin/text_embed_table.bin",
                                                "constants_bin/tokenizer.model"};
    return files;
}

fs::path repositoryFolder(const std::optional<fs::path>& directory) {
    const fs::path root = directory ? *directory : TtsCacheDirectory::ensure();
    return root / std::string(PocketTtsConstants::defaultModelsSubdirectory) / Repo(Repo::pocketTts).folderName();
}

bool shouldSkipAsset(const std::string& path, const std::set<std::string>& required) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    const std::string last = parts.empty() ? "" : parts.back();
    if (last == ".DS_Store" || last == "verify.wav") return true;
    auto endsWith = [](const std::string& s, const std::string& suffix) {
        return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (endsWith(last, ".mlpackage") || path.find(".mlpackage/") != std::string::npos) return true;
    for (const auto& part : parts)
        if (endsWith(part, ".mlmodelc")) {
            if (!required.count(part)) return true;
            break;
        }
    for (const auto& part : parts)
        if (part == "constants") return true;
    return false;
}

fs::path ensureModels(PocketTtsLanguage language, const std::optional<fs::path>& directory,
                      PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                      const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    const fs::path repoDir = repositoryFolder(directory);
    const std::string subdirectory = repoSubdirectory(language);
    const fs::path languageFolder = repoDir / subdirectory;
    const NameSet required = names::requiredModels(precision, placement);
    const std::string raw = rawValue(language);
    const std::string precisionName = caseName(precision);

    // A pack counts as cached only when complete, so an interrupted download resumes.
    if (ModelCache::incompleteFiles(languageFolder, withConstants(required)).empty()) {
        logger().info("PocketTTS " + raw + " (" + precisionName + ") models found in cache");
        removeUnusedFlowlmVariant(languageFolder, precision);
        try {
            ensureBosBeforeVoice(language, languageFolder, cancel);
        } catch (...) {
            logger().warning("Failed to backfill bos_before_voice.bin for " + raw + ": " +
                             describeError(std::current_exception()) +
                             ". Cloned-voice v1 prefill will fail until this file is available; shipped snapshot "
                             "voices are unaffected.");
        }
        if (isBackfillLanguage(language)) {
            ensureSpeakerProjWeight(language, languageFolder, cancel);
            tryEnsureEncoderRecoverPinv(repoDir, cancel);
        }
        return languageFolder;
    }

    logger().info("Downloading PocketTTS " + raw + " (" + precisionName +
                  ") language pack from HuggingFace (" + subdirectory + ")...");
    ModelHub::download(Repo::pocketTts, subdirectory, repoDir, downloadConfig(), progressHandler,
                       [&required](const std::string& path) { return shouldSkipAsset(path, required); }, std::nullopt,
                       cancel);
    removeUnusedFlowlmVariant(languageFolder, precision);
    if (placement == PocketTtsModelPlacement::aneState && !isPresent(languageFolder / names::pocketStateFile))
        throw PocketTTSError::modelNotFound(
            names::pocketStateFile + " is required for the `.aneState` placement but is not published upstream. "
            "Install the Trial 23 multifunction artifact (built by the model conversion tools' stateful "
            "multifunction export script, pocket_flowlm_mf_state.mlmodelc) at " + languageFolder.string() + ".");
    if (isBackfillLanguage(language)) tryEnsureEncoderRecoverPinv(repoDir, cancel);
    return languageFolder;
}

fs::path ensureMimiEncoder(const std::optional<fs::path>& directory, const CancellationToken& cancel) {
    const fs::path repoDir = repositoryFolder(directory);
    const fs::path encoder = repoDir / names::mimiEncoderFile;
    if (isPresent(encoder)) {
        logger().info("Mimi encoder found in cache");
        return encoder;
    }
    fs::create_directories(repoDir);
    logger().info("Downloading Mimi encoder for voice cloning...");
    ModelHub::download(Repo::pocketTts, names::mimiEncoderFile, repoDir, downloadConfig(), {}, {}, std::nullopt, cancel);
    if (isPresent(encoder)) return encoder;
    throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
}

std::optional<fs::path> ensurePackMimiEncoder(PocketTtsLanguage language, const std::optional<fs::path>& directory,
                                              const CancellationToken& cancel) {
    const std::string raw = rawValue(language);
    try {
        const fs::path repoDir = repositoryFolder(directory);
        const std::string packPath = repoSubdirectory(language) + "/" + names::mimiEncoderV3File;
        const fs::path encoder = repoDir / packPath;
        auto complete = [&] { return ModelCache::incompleteFiles(repoDir, {packPath}).empty(); };
        if (complete()) return encoder;
        fs::create_directories(repoDir);
        logger().info("Downloading per-language Mimi encoder for " + raw + " voice cloning...");
        ModelHub::download(Repo::pocketTts, packPath, repoDir, downloadConfig(), {}, {}, std::nullopt, cancel);
        if (!complete()) {
            logger().warning("Per-language Mimi encoder bundle for " + raw +
                             " is corrupt after resume; clearing and re-downloading once...");
            std::error_code ec;
            fs::remove_all(encoder, ec);
            ModelHub::download(Repo::pocketTts, packPath, repoDir, downloadConfig(), {}, {}, std::nullopt, cancel);
        }
        if (complete()) return encoder;
        logger().warning("Per-language Mimi encoder unavailable or incomplete for " + raw +
                         "; falling back to the shared encoder + reprojection (#793).");
        return std::nullopt;
    } catch (...) {
        if (RetryPolicy::isCancellation(std::current_exception())) throw;
        logger().warning("Failed to fetch per-language Mimi encoder for " + raw + ": " +
                         describeError(std::current_exception()) +
                         ". Falling back to the shared encoder + reprojection (#793).");
        return std::nullopt;
    }
}

PocketTtsVoiceData ensureVoice(const std::string& voice, PocketTtsLanguage language, const fs::path& languageRoot,
                               const CancellationToken& cancel) {
    const std::string cleaned = PocketTtsConstantsLoader::cleanVoiceName(voice);
    if (cleaned.empty()) throw PocketTTSError::processingFailed("Invalid voice name: " + voice);
    const std::string file = cleaned + ".safetensors";
    const fs::path destination = languageRoot / names::constantsBinDir / file;
    if (!isPresent(destination)) {
        const std::string raw = rawValue(language);
        logger().info("Downloading voice '" + cleaned + "' for " + raw + " from HuggingFace (" + file + ")...");
        const auto n = fetchFile(repoSubdirectory(language) + "/constants_bin/" + file,
                                 cleaned + " voice prompt (" + raw + ")", destination,
                                 [&](const std::string& bytes) { PocketTtsConstantsLoader::parseVoiceSnapshot(bytes, voice); },
                                 cancel);
        logger().info("Downloaded voice '" + cleaned + "' (" + std::to_string(n / 1024) + " KB)");
    }
    return PocketTtsConstantsLoader::loadVoice(voice, languageRoot);
}

}  // namespace zov::speech::PocketTtsResourceDownloader
