#include "speech/asr/lfm3/models.hpp"

#include <sys/statvfs.h>

#include <cstdlib>
#include <mutex>

#include "platform/coreai/availability.hpp"
#include "platform/coreai/model.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_configuration.hpp"
#include "speech/runtime/model_hub.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
namespace cm = platform::coreml;

const LFM3AudioComputeUnits LFM3AudioComputeUnits::defaultUnits{};

namespace LFM3AudioConfig {

std::pair<std::string, std::string> asrPrompt(const std::optional<std::string>& language) {
    const std::string system = language ? "Perform ASR in " + *language + "." : std::string("Perform ASR.");
    return {"<|startoftext|><|im_start|>system\n" + system + "<|im_end|>\n<|im_start|>user\n",
            "<|im_end|>\n<|im_start|>assistant\n"};
}

std::string ttsPrompt(const std::string& text, const std::string& language, const std::string& voice) {
    return "<|startoftext|><|im_start|>system\nPerform TTS in " + language + " using a " + voice +
           " voice.<|im_end|>\n<|im_start|>user\n" + text + "<|im_end|>\n<|im_start|>assistant\n<|audio_start|>";
}

std::vector<std::span<const float>> splitLongAudio(std::span<const float> x, double maxSegment, double singlePass,
                                                   double search, std::int64_t rate) {
    const auto n = static_cast<std::int64_t>(x.size());
    if (static_cast<std::int64_t>(singlePass * double(rate)) >= n) return {x};
    const auto h = static_cast<std::int64_t>(maxSegment * double(rate));
    const auto w = static_cast<std::int64_t>(0.02 * double(rate));
    const auto o = static_cast<std::int64_t>(search * double(rate));
    if (h >= n || h <= 0 || w <= 0) return {x};
    std::vector<std::span<const float>> out;
    std::int64_t r = 0, c = 0;
    while (true) {
        const std::int64_t t = r + h;
        const std::int64_t first = std::max(t - o, r), lastStart = t - w;
        std::int64_t best = first;
        if (lastStart >= first) {
            double energy = 0;
            for (std::int64_t i = first; i < first + w; ++i) energy += double(x[i] * x[i]);
            double bestEnergy = energy;
            for (std::int64_t p = first + 1; p <= lastStart; ++p) {
                energy += double(x[p + w - 1] * x[p + w - 1]) - double(x[p - 1] * x[p - 1]);
                if (energy < bestEnergy) {
                    bestEnergy = energy;
                    best = p;
                }
            }
        }
        c = best + w / 2;
        if (c <= r) c = std::min(n, r + h);  // never an empty piece
        out.push_back(x.subspan(static_cast<std::size_t>(r), static_cast<std::size_t>(c - r)));
        if (n - c <= h) break;
        r = c;
    }
    out.push_back(x.subspan(static_cast<std::size_t>(c)));
    return out;
}

namespace {
std::mutex probeMutex;
std::function<std::optional<std::int64_t>()>& probe() {
    static std::function<std::optional<std::int64_t>()> p;
    return p;
}
}  // namespace

std::optional<std::int64_t> freeDiskBytes() {
    {
        std::lock_guard lock(probeMutex);
        if (probe()) return probe()();
    }
    fs::path caches = fs::temp_directory_path();
    if (const char* home = std::getenv("HOME"); home && *home) caches = fs::path(home) / "Library" / "Caches";
    std::error_code ec;
    // The volume is the one the folder would live on: walk up to what exists.
    while (!fs::exists(caches, ec) && caches.has_parent_path() && caches != caches.parent_path())
        caches = caches.parent_path();
    struct statvfs s {};
    if (::statvfs(caches.c_str(), &s) != 0) return std::nullopt;
    const unsigned long long bytes = static_cast<unsigned long long>(s.f_bavail) * s.f_frsize;
    if (bytes > static_cast<unsigned long long>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(bytes);
}

void setFreeDiskBytesProbe(std::function<std::optional<std::int64_t>()> p) {
    std::lock_guard lock(probeMutex);
    probe() = std::move(p);
}

}  // namespace LFM3AudioConfig

namespace {

const AppLogger& lfm3ModelsLogger() {
    static const AppLogger l("LFM3AudioModels");
    return l;
}

constexpr std::int64_t kLowDiskLimit = 29999999999;

bool usesGPU(cm::MLComputeUnits u) { return u == cm::MLComputeUnits::cpuAndGPU || u == cm::MLComputeUnits::all; }

void warnIfLowDisk(const LFM3AudioComputeUnits& units) {
    if (!usesGPU(units.languageModel) && !usesGPU(units.offlineEncoder) && !usesGPU(units.depthDecoder)) return;
    auto free = LFM3AudioConfig::freeDiskBytes();
    if (!free || *free > kLowDiskLimit) return;
    lfm3ModelsLogger().warning("Only " + std::to_string(*free / 1000000000) +
                     " GB free disk. A first LFM3-Audio load compiles several GB of GPU kernels into the Core ML "
                     "cache, and below 30 GB free the system can purge them mid-load (load errors, or an "
                     "MPSGraphTensorData abort on the first prediction). Free up disk space if that happens.");
}

std::string stem(const std::string& package) { return fs::path(package).replace_extension().string(); }

}  // namespace

fs::path LFM3AudioModels::modelsRootDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

void LFM3AudioModels::clearCoreAICache(const std::optional<fs::path>& coreAIDirectory) {
    if (!platform::coreai::isAvailable()) return;
    const fs::path folder = coreAIDirectory ? *coreAIDirectory : modelsRootDirectory() / Repo(Repo::lfm3AudioCoreAI).folderName();
    std::error_code ec;
    for (const auto& name : {ModelNames::LFM3Audio::coreAILanguageModel, ModelNames::LFM3Audio::coreAIDepthDecoder}) {
        const fs::path bundle = folder / "coreai" / (name + ".aimodel");
        if (fs::exists(bundle, ec)) platform::coreai::AIModelCache::defaultCache().deleteEntries(bundle);
    }
}

cm::MLModel LFM3AudioModels::loadModel(const std::string& name, const fs::path& from,
                                       const std::optional<std::string>& function, cm::MLComputeUnits units) {
    const fs::path compiled = from / "coreml" / (name + ".mlmodelc");
    const fs::path package = from / "coreml" / (name + ".mlpackage");
    std::error_code ec;
    fs::path path;
    if (fs::exists(compiled, ec)) path = compiled;
    else if (fs::exists(package, ec)) path = package;  // compiled into a copy that goes with the model
    else throw LFM3AudioError::modelNotFound("coreml/" + name + ".mlmodelc");
    cm::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.functionName = function;
    return cm::MLModel::load(path, configuration);
}

LFM3AudioModels LFM3AudioModels::load(const fs::path& from, LFM3AudioBackend backend,
                                      const std::optional<fs::path>& coreAIDirectory, bool includeSpeech,
                                      const LFM3AudioComputeUnits& units) {
    if (backend == LFM3AudioBackend::coreAI && !platform::coreai::isAvailable())
        throw LFM3AudioError::unsupportedPlatform(LFM3AudioConfig::coreAIUnavailable);
    warnIfLowDisk(units);
    LFM3AudioModels m;
    m.backend = backend;
    m.config = LFM3AudioPackConfig::load(from / "assets" / "config.json");
    const auto& shape = m.config.embedding.shape;
    if (shape.size() != 2) throw LFM3AudioError::invalidModel("embedding shape");
    m.embedding = LFM3AudioEmbeddingTable::load(from / "assets" / "embed_tokens.f16.bin", shape[0], shape[1]);
    m.tokenizerURL = from / "assets" / "tokenizer.json";
    std::error_code ec;
    if (!fs::exists(m.tokenizerURL, ec)) throw LFM3AudioError::modelNotFound("assets/tokenizer.json");

    std::optional<fs::path> coreAIDepth;
    if (backend == LFM3AudioBackend::coreAI) {
        const fs::path c = coreAIDirectory ? *coreAIDirectory : from.parent_path() / "lfm3-audio-2b-coreai";
        const std::string bundle = "coreai/" + ModelNames::LFM3Audio::coreAILanguageModel + ".aimodel";
        if (!fs::exists(c / bundle, ec)) throw LFM3AudioError::modelNotFound(bundle);
        m.languageModel = CoreAILanguageModel{c / bundle};
        if (includeSpeech) {
            const std::string depth = "coreai/" + ModelNames::LFM3Audio::coreAIDepthDecoder + ".aimodel";
            if (!fs::exists(c / depth, ec)) throw LFM3AudioError::modelNotFound(depth);
            coreAIDepth = c / depth;
        }
    } else {
        CoreMLLanguageModel lm;
        for (const auto& plan : m.config.callPlans()) {
            for (std::size_t j = 0; j < plan.calls.size(); ++j) {
                const std::string key = std::to_string(j) + ":" + plan.calls[j];
                if (lm.stages.count(key)) continue;
                if (j >= m.config.stages.size()) throw LFM3AudioError::invalidModel("stage " + std::to_string(j));
                const std::string model = stem(m.config.stages[j].package);
                const std::string function = plan.calls[j];
                if (LFM3AudioConfig::deferredPrefillRows.count(plan.q)) {
                    const auto u = units.languageModel;
                    lm.stages[key] = std::function<cm::MLModel()>([model, function, from, u] {
                        lfm3ModelsLogger().info("Loading backbone " + model + " " + function + " on first use");
                        return loadModel(model, from, function, u);
                    });
                } else {
                    lm.stages[key] = loadModel(model, from, function, units.languageModel);
                }
            }
        }
        lm.head = loadModel(stem(m.config.head.package), from, std::nullopt, units.languageModel);
        m.languageModel = std::move(lm);
    }
    const std::string encoder = ModelNames::LFM3Audio::encoder;
    m.encoder[12] = loadModel(encoder, from, "n12", units.liveEncoder);
    for (auto n : LFM3AudioConfig::offlineEncoderTokens)
        m.encoder[n] = loadModel(encoder, from, "n" + std::to_string(n), units.offlineEncoder);
    if (includeSpeech) m.speech = LFM3AudioSpeechModels::load(from, coreAIDepth, units);
    m.includesSpeech = m.speech.has_value();
    lfm3ModelsLogger().info(std::string("Loaded LFM3-Audio-2B (") + rawValue(backend) + ", speech: " +
                  (m.includesSpeech ? "true" : "false") + ")");
    return m;
}

LFM3AudioModels LFM3AudioModels::downloadAndLoad(LFM3AudioBackend backend, bool includeSpeech,
                                                 const LFM3AudioComputeUnits& units,
                                                 const ProgressHandler& progressHandler) {
    if (backend == LFM3AudioBackend::coreAI && !platform::coreai::isAvailable())
        throw LFM3AudioError::unsupportedPlatform(LFM3AudioConfig::coreAIUnavailable);
    const fs::path root = modelsRootDirectory();
    const fs::path main = root / Repo(Repo::lfm3Audio).folderName();
    const fs::path coreAI = root / Repo(Repo::lfm3AudioCoreAI).folderName();
    auto step = [&] {
        try {
            return load(main, backend, coreAI, includeSpeech, units);
        } catch (const std::exception& e) {
            if (isCancellation(e)) throw;
            auto free = LFM3AudioConfig::freeDiskBytes();
            if (!free || *free > kLowDiskLimit) throw;
            throw LFM3AudioError::lowDiskSpace(*free, e.what());
        }
    };
    const auto config = DownloadConfig::defaultConfig();
    if (backend == LFM3AudioBackend::coreML) {
        const std::optional<std::string> variant =
            includeSpeech ? std::nullopt : std::optional<std::string>("recognition");
        return ModelHub::loadWithRecovery(Repo::lfm3Audio, root, ModelNames::LFM3Audio::requiredModels(variant), variant,
                                          config, progressHandler, step);
    }
    const std::optional<std::string> aiVariant =
        includeSpeech ? std::nullopt : std::optional<std::string>("recognition");
    ModelHub::loadWithRecovery(Repo::lfm3AudioCoreAI, root, ModelNames::LFM3Audio::coreAIRequiredModels(aiVariant),
                               aiVariant, config, progressHandler, [] {});
    const std::optional<std::string> variant(includeSpeech ? "coreai" : "coreai-recognition");
    return ModelHub::loadWithRecovery(Repo::lfm3Audio, root, ModelNames::LFM3Audio::requiredModels(variant), variant,
                                      config, progressHandler, step);
}

}  // namespace zov::speech
