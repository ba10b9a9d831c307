// Download and loading of a model set: the hub's ensure-and-load for every
// bundle, the encoder ladder, the vocabulary, and the local loader.
#include <chrono>
#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "platform/http/http.hpp"
#include "speech/asr/tdt/models.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/runtime/model_cache.hpp"
#include "speech/runtime/model_hub.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
namespace coreml = platform::coreml;
using coreml::MLComputeUnits;
using coreml::MLModel;

namespace {

const AppLogger& modelsLoadingLogger() {
    static const AppLogger l("AsrModels");
    return l;
}

std::optional<std::string> variantFor(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    if (version == AsrModelVersion::v3) return precision.rawValue();
    return std::nullopt;
}

struct BundleSpec {
    std::string fileName;
    MLComputeUnits computeUnits;
};

// Whether the repository folder's revision marker matches `revision`.
bool markerMatches(const fs::path& repoFolder, const std::string& revision) {
    bool notUTF8 = false;
    auto marker = ModelCache::readRevisionMarker(repoFolder, &notUTF8);
    if (!marker) return revision == "main";
    if (notUTF8) return false;
    return *marker == revision;
}

// Fetches a vocabulary. Network faults are retried as for any fetch; an
// answer that is no file (empty, or HTML) is not: asking again within one
// load brings the same answer back, so it is reported at once, and a
// dictation's every request does not wait out the back-offs for it.
std::string fetchVocabulary(const std::string& url, const std::string& name, const CancellationToken& cancel) {
    std::exception_ptr unusable;
    auto bytes = RetryPolicy::withRetry(
        "fetchFile(" + name + ")", 4, 1.0, modelsLoadingLogger(),
        [&](int) -> std::optional<std::string> {
            try {
                return ModelHub::fetchFile(url, name, 1, 1.0, cancel);
            } catch (const DownloadError& e) {
                if (e.kind() != DownloadError::Kind::invalidArtifact) throw;
                unusable = std::current_exception();
                return std::nullopt;
            }
        },
        cancel);
    if (!bytes) std::rethrow_exception(unusable);
    return std::move(*bytes);
}

void ensureVocabularyDownloaded(AsrModelVersion version, const fs::path& targetDir, const CancellationToken& cancel) {
    const Repo repo = version.repo();
    const fs::path path = repositoryFolder(targetDir, version) / version.vocabularyFileName();
    const std::string name = path.filename().string();
    std::error_code ec;
    if (fs::exists(path, ec)) return;
    modelsLoadingLogger().info("Vocabulary " + name + " missing after model download; fetching directly");
    const std::string revision = ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
    // The file lives under the repository's sub-path on the hub (when it has one).
    std::string filePath = name;
    if (repo.subPath() && !repo.subPath()->empty()) filePath = *repo.subPath() + "/" + name;
    const std::string url = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(repo.remotePath()) +
                            "/resolve/" + revision + "/" + filePath;
    if (!platform::http::isValidURL(url)) throw ModelRegistry::Error(url);
    std::string bytes = fetchVocabulary(url, name, cancel);
    fs::create_directories(path.parent_path());
    atomicWriteFile(path, bytes);
    modelsLoadingLogger().info("Downloaded vocabulary " + name + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

std::string secondsText(double s) { return floatText(s); }

// What a recogniser needs of its vocabulary: a piece for every id below the
// blank, and no id outside 0 ... blank. Empty when it holds that.
std::string vocabularyFault(const Vocabulary& vocabulary, int blankId) {
    if (vocabulary.empty()) return "holds no tokens";
    if (vocabulary.begin()->first < 0)
        return "holds the negative token id " + std::to_string(vocabulary.begin()->first);
    if (vocabulary.rbegin()->first > blankId)
        return "holds the token id " + std::to_string(vocabulary.rbegin()->first) + ", beyond the blank id " +
               std::to_string(blankId);
    for (int id = 0; id < blankId; ++id)
        if (!vocabulary.count(id)) return "lacks token id " + std::to_string(id) + " (below the blank id " + std::to_string(blankId) + ")";
    return {};
}

// The vocabulary of a downloaded repository. One that is there but unusable
// is a broken download: it goes, is fetched once more and read again.
Vocabulary checkedVocabulary(const fs::path& targetDir, AsrModelVersion version, const CancellationToken& cancel) {
    const fs::path path = repositoryFolder(targetDir, version) / version.vocabularyFileName();
    const std::string name = path.filename().string();
    for (int attempt = 0;; ++attempt) {
        std::string fault;
        try {
            Vocabulary vocabulary = AsrModels::parseVocabulary(path);
            fault = vocabularyFault(vocabulary, version.blankId());
            if (fault.empty()) return vocabulary;
        } catch (const AsrModelsError& e) {
            if (e.kind() != AsrModelsError::Case::loadingFailed) throw;
            fault = "cannot be read (" + e.payload() + ")";
        }
        const std::string message = "Vocabulary " + name + " " + fault;
        if (attempt > 0 || ModelHub::offlineMode()) throw AsrModelsError::loadingFailed(message);
        modelsLoadingLogger().warning("First load failed: " + message);
        modelsLoadingLogger().info("Deleting " + name + " and re-downloading\u2026");
        ModelCache::purgeCorruptedFiles({name}, path.parent_path());
        ensureVocabularyDownloaded(version, targetDir, cancel);
    }
}

}  // namespace

// ---- Download ----

fs::path AsrModels::download(const std::optional<fs::path>& to, bool force, AsrModelVersion version,
                             ParakeetEncoderPrecision precision, std::optional<MLComputeUnits> encoderComputeUnits,
                             const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    checkPlatformSupport(version);
    const fs::path target = to ? *to : defaultCacheDirectory(version);
    modelsLoadingLogger().info("Downloading ASR models to: " + target.string());
    const Repo repo = version.repo();
    const auto variant = variantFor(version, precision);
    const std::string revision = ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
    const fs::path repoFolder = repositoryFolder(target, version);
    const fs::path modelsDirectory = repoFolder.parent_path();

    if (force) {
        // Only the repository's own folder goes: the folder passed in may be
        // any folder of the caller's (its name is replaced by the repository's).
        if (fs::exists(fs::symlink_status(repoFolder))) fs::remove_all(repoFolder);
    } else if (markerMatches(repoFolder, revision) && modelsExist(target, version, precision)) {
        modelsLoadingLogger().info("ASR models already present at: " + target.string());
        return target;
    }

    const MLComputeUnits configUnits = defaultConfiguration().computeUnits;
    std::vector<BundleSpec> specs;
    if (version == AsrModelVersion::tdtCtc110m) {
        specs = {{"Preprocessor.mlmodelc", configUnits},
                 {"Decoder.mlmodelc", configUnits},
                 {"JointDecision.mlmodelc", configUnits}};
    } else {
        specs.push_back({"Preprocessor.mlmodelc", MLComputeUnits::cpuOnly});
        specs.push_back({*version.encoderFileName(precision),
                         resolvedEncoderComputeUnits(version, configUnits, encoderComputeUnits)});
        specs.push_back({version.decoderFileName(), configUnits});
        specs.push_back({version.jointFileName(), configUnits});
    }
    for (const auto& spec : specs) {
        ModelHub::loadModels(repo, {spec.fileName}, modelsDirectory, spec.computeUnits, variant,
                             DownloadConfig::defaultConfig(), progressHandler, cancel);
    }
    ensureVocabularyDownloaded(version, target, cancel);
    modelsLoadingLogger().info("Successfully downloaded ASR models");
    return target;
}

// ---- Vocabulary ----

Vocabulary AsrModels::parseVocabulary(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        modelsLoadingLogger().warning("Vocabulary file not found at " + path.string() +
                         ". Please ensure the vocab file is downloaded with the models.");
        throw AsrModelsError::modelNotFound(path.filename().string(), path.parent_path());
    }
    try {
        const auto json = nlohmann::json::parse(readFile(path));
        Vocabulary vocabulary;
        if (json.is_array()) {
            std::int64_t id = 0;
            for (const auto& piece : json) {
                if (!piece.is_string()) throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
                vocabulary[id++] = piece.get<std::string>();
            }
        } else if (json.is_object()) {
            for (const auto& [key, piece] : json.items()) {
                if (!piece.is_string()) throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
                std::string_view digits = key;
                if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
                if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
                std::string_view signedKey = key;
                if (!signedKey.empty() && signedKey[0] == '+') signedKey.remove_prefix(1);
                auto id = parseInt(signedKey);
                if (!id) continue;
                vocabulary[*id] = piece.get<std::string>();
            }
        } else {
            throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
        }
        modelsLoadingLogger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + path.string());
        return vocabulary;
    } catch (const AsrModelsError&) {
        throw;
    } catch (const std::exception& e) {
        modelsLoadingLogger().error("Failed to load or parse vocabulary file at " + path.string() + ": " + e.what());
        throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
    }
}

// ---- Encoder ladder ----

std::vector<EncoderLadderFunction> AsrModels::loadEncoderLadder(const fs::path& encoderBundle,
                                                                MLComputeUnits computeUnits,
                                                                const MLModel& defaultEncoder) {
    std::vector<EncoderLadderFunction> ladder;
    if (!coreml::isOperatingSystemAtLeast(15, 0, 0)) return ladder;
    std::vector<std::string> names;
    try {
        names = coreml::MLModelAsset::fromURL(encoderBundle).functionNames();
    } catch (...) {
        return ladder;
    }
    auto melFramesOf = [](const MLModel& m) -> std::optional<int> {
        const auto* in = m.modelDescription().input("mel");
        if (!in || !in->multiArrayConstraint || in->multiArrayConstraint->shape.empty()) return std::nullopt;
        const auto last = in->multiArrayConstraint->shape.back();
        if (last < INT32_MIN || last > INT32_MAX) return std::nullopt;
        return static_cast<int>(last);
    };
    std::optional<int> defaultLength;
    if (defaultEncoder) defaultLength = melFramesOf(defaultEncoder);

    for (const auto& name : names) {
        if (name.size() <= 6 || !name.starts_with("enc_") || !name.ends_with("ms")) continue;
        const std::string digits = name.substr(4, name.size() - 6);
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        auto ms = parseInt(digits);
        if (!ms) continue;
        const double seconds = static_cast<double>(*ms) / 1000.0;
        const int expectedFrames = static_cast<int>(seconds * 100) + 1;
        if (defaultLength && *defaultLength == expectedFrames) {
            ladder.push_back({seconds, *defaultLength, defaultEncoder});
            continue;
        }
        MLModelConfiguration configuration;
        configuration.computeUnits = computeUnits;
        configuration.allowLowPrecisionAccumulationOnGPU = true;
        configuration.functionName = name;
        const auto start = std::chrono::steady_clock::now();
        try {
            MLModel model = MLModel::load(encoderBundle, configuration);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            ladder.push_back({seconds, melFramesOf(model).value_or(expectedFrames), model});
            char text[32];
            std::snprintf(text, sizeof text, "%.0f", ms);
            modelsLoadingLogger().info("Loaded encoder function " + name + " in " + text + " ms");
        } catch (const std::exception& e) {
            modelsLoadingLogger().warning("Encoder function " + name + " failed to load: " + e.what());
        }
    }
    std::stable_sort(ladder.begin(), ladder.end(),
                     [](const EncoderLadderFunction& a, const EncoderLadderFunction& b) { return a.seconds < b.seconds; });
    return ladder;
}

// ---- Loading ----

AsrModels AsrModels::load(const fs::path& from, const std::optional<MLModelConfiguration>& configurationArg,
                          AsrModelVersion version, ParakeetEncoderPrecision precision,
                          std::optional<MLComputeUnits> encoderComputeUnits, const ProgressHandler& progressHandler,
                          const CancellationToken& cancel) {
    checkPlatformSupport(version);
    modelsLoadingLogger().info("Loading ASR models from: " + from.string());
    const MLModelConfiguration configuration = configurationArg.value_or(defaultConfiguration());
    const MLComputeUnits configUnits = configuration.computeUnits;
    const fs::path repoFolder = repositoryFolder(from, version);
    const fs::path modelsDirectory = repoFolder.parent_path();
    const Repo repo = version.repo();
    const auto variant = variantFor(version, precision);

    std::vector<BundleSpec> frontEnd;
    if (version == AsrModelVersion::tdtCtc110m) {
        frontEnd.push_back({"Preprocessor.mlmodelc", configUnits});
    } else {
        frontEnd.push_back({"Preprocessor.mlmodelc", MLComputeUnits::cpuOnly});
        frontEnd.push_back({*version.encoderFileName(precision),
                            resolvedEncoderComputeUnits(version, configUnits, encoderComputeUnits)});
    }
    std::map<std::string, MLModel> models;
    auto bring = [&](const std::string& fileName, MLComputeUnits units) -> std::optional<MLModel> {
        auto loaded = ModelHub::loadModels(repo, {fileName}, modelsDirectory, units, variant,
                                           DownloadConfig::defaultConfig(), progressHandler, cancel);
        auto it = loaded.find(fileName);
        if (it == loaded.end()) return std::nullopt;
        return it->second;
    };
    for (const auto& spec : frontEnd) {
        if (auto m = bring(spec.fileName, spec.computeUnits)) {
            models[spec.fileName] = *m;
            modelsLoadingLogger().info("Loaded " + spec.fileName + " with compute units: " + coreml::computeUnitsName(spec.computeUnits));
        }
    }
    if (!models.count("Preprocessor.mlmodelc"))
        throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
    std::optional<MLModel> encoder;
    if (version != AsrModelVersion::tdtCtc110m) {
        auto it = models.find(*version.encoderFileName(precision));
        if (it == models.end())
            throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");
        encoder = it->second;
    }

    std::vector<EncoderLadderFunction> ladder;
    if (encoder) {
        ladder = loadEncoderLadder(from / *version.encoderFileName(precision), frontEnd[1].computeUnits, *encoder);
        if (!ladder.empty()) {
            std::string list;
            for (size_t i = 0; i < ladder.size(); ++i) list += (i ? ", " : "") + secondsText(ladder[i].seconds) + " s";
            modelsLoadingLogger().info("Encoder ladder: " + list);
        }
    }

    auto decoder = bring(version.decoderFileName(), configUnits);
    if (!decoder) throw AsrModelsError::loadingFailed("Failed to load decoder model");
    auto joint = bring(version.jointFileName(), configUnits);
    if (!joint) {
        std::string text = "Failed to load joint model " + version.jointFileName();
        if (version.isV3Family()) text += " (required for v3; delete the models directory to force a fresh download)";
        throw AsrModelsError::loadingFailed(text);
    }
    modelsLoadingLogger().info("Loaded " + version.jointFileName());

    std::optional<MLModel> ctcHead;
    if (version == AsrModelVersion::tdtCtc110m) {
        const fs::path local = repoFolder / "CtcHead.mlmodelc";
        std::error_code ec;
        if (fs::exists(local, ec)) {
            try {
                MLModelConfiguration c;
                c.computeUnits = configUnits;
                ctcHead = MLModel::load(local, c);
                modelsLoadingLogger().info("[Beta] Loaded CTC head model from local directory");
            } catch (const std::exception&) {
                modelsLoadingLogger().warning("CTC head model found but failed to load: " + local.string());
            }
        }
        if (!ctcHead) {
            try {
                auto loaded = ModelHub::loadModels(Repo::parakeetCtc110m, {"CtcHead.mlmodelc"}, modelsDirectory,
                                                   configUnits, std::nullopt, DownloadConfig::defaultConfig(),
                                                   progressHandler, cancel);
                if (auto it = loaded.find("CtcHead.mlmodelc"); it != loaded.end()) {
                    ctcHead = it->second;
                    modelsLoadingLogger().info("[Beta] Loaded CTC head model from HF repo");
                }
            } catch (const std::exception& e) {
                modelsLoadingLogger().warning(std::string("CTC head model not available: ") + e.what());
            }
        }
    }

    Vocabulary vocabulary = checkedVocabulary(from, version, cancel);
    modelsLoadingLogger().info("Successfully loaded all ASR models with optimized compute units");
    AsrModels set;
    set.encoder = encoder;
    set.preprocessor = models.at("Preprocessor.mlmodelc");
    set.decoder = *decoder;
    set.joint = *joint;
    set.ctcHead = ctcHead;
    set.encoderLadder = std::move(ladder);
    set.configuration = configuration;
    set.vocabulary = std::move(vocabulary);
    set.version = version;
    return set;
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& to,
                                     const std::optional<MLModelConfiguration>& configuration,
                                     AsrModelVersion version, ParakeetEncoderPrecision precision,
                                     std::optional<MLComputeUnits> encoderComputeUnits,
                                     const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    checkPlatformSupport(version);
    const MLComputeUnits units = resolvedEncoderComputeUnits(
        version, configuration.value_or(defaultConfiguration()).computeUnits, encoderComputeUnits);
    const fs::path folder = download(to, false, version, precision, units, progressHandler, cancel);
    return load(folder, configuration, version, precision, units, progressHandler, cancel);
}

AsrModels AsrModels::loadFromCache(const std::optional<MLModelConfiguration>& configuration, AsrModelVersion version,
                                   std::optional<MLComputeUnits> encoderComputeUnits,
                                   const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    return load(defaultCacheDirectory(version), configuration, version, ParakeetEncoderPrecision::int8,
                encoderComputeUnits, progressHandler, cancel);
}

AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path>& from,
                                          const std::optional<MLModelConfiguration>& configuration,
                                          std::optional<MLComputeUnits> encoderComputeUnits,
                                          const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    return load(from.value_or(defaultCacheDirectory(AsrModelVersion::v3)), configuration, AsrModelVersion::v3,
                ParakeetEncoderPrecision::int8, encoderComputeUnits, progressHandler, cancel);
}

AsrModels AsrModels::loadLocal(const fs::path& from, AsrModelVersion version,
                               const std::optional<MLModelConfiguration>& configurationArg,
                               ParakeetEncoderPrecision precision, std::optional<MLComputeUnits> encoderComputeUnits) {
    checkPlatformSupport(version);
    const MLModelConfiguration configuration = configurationArg.value_or(defaultConfiguration());
    const MLComputeUnits encoderUnits =
        resolvedEncoderComputeUnits(version, configuration.computeUnits, encoderComputeUnits);
    Vocabulary vocabulary = parseVocabulary(from / version.vocabularyFileName());
    bool complete = !vocabulary.empty();
    for (int id = 0; complete && id < version.blankId(); ++id) complete = vocabulary.count(id) > 0;
    if (!complete) throw AsrModelsError::loadingFailed("Local vocabulary must contain every token before the blank ID");

    auto loadBundle = [&](const std::string& name, MLComputeUnits units) {
        const fs::path location = from / name;
        std::error_code ec;
        if (!fs::exists(location, ec)) throw AsrModelsError::modelNotFound(name, location);
        MLModelConfiguration c;
        c.computeUnits = units;
        c.allowLowPrecisionAccumulationOnGPU = configuration.allowLowPrecisionAccumulationOnGPU;
        return MLModel::load(location, c);
    };
    AsrModels set;
    if (version != AsrModelVersion::tdtCtc110m) set.encoder = loadBundle(*version.encoderFileName(precision), encoderUnits);
    std::error_code ec;
    if (fs::exists(from / "CtcHead.mlmodelc", ec)) set.ctcHead = loadBundle("CtcHead.mlmodelc", configuration.computeUnits);
    set.preprocessor = loadBundle("Preprocessor.mlmodelc", version == AsrModelVersion::tdtCtc110m
                                                               ? configuration.computeUnits
                                                               : MLComputeUnits::cpuOnly);
    set.decoder = loadBundle(version.decoderFileName(), configuration.computeUnits);
    set.joint = loadBundle(version.jointFileName(), configuration.computeUnits);
    set.configuration = configuration;
    set.vocabulary = std::move(vocabulary);
    set.version = version;
    return set;
}

bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    const fs::path folder = defaultCacheDirectory(version);
    if (!modelsExist(folder, version, precision)) {
        modelsLoadingLogger().info("Model validation failed: model files not found");
        return false;
    }
    MLModelConfiguration c;
    c.computeUnits = MLComputeUnits::cpuOnly;
    const fs::path repoFolder = repositoryFolder(folder, version);
    std::vector<std::pair<std::string, std::string>> bundles{{"Preprocessor", "Preprocessor.mlmodelc"}};
    if (auto e = version.encoderFileName(precision)) bundles.push_back({"Encoder", *e});
    bundles.push_back({"Decoder", version.decoderFileName()});
    bundles.push_back({"Joint", version.jointFileName()});
    for (const auto& [shortName, file] : bundles) {
        try {
            MLModel::load(repoFolder / file, c);
        } catch (const std::exception& e) {
            modelsLoadingLogger().error("Model validation failed: " + shortName + " - " + e.what());
            return false;
        }
    }
    return true;
}

}  // namespace zov::speech
