#include "speech/tts/pockettts/small/small_manager.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/base/outside_input.hpp"
#include "platform/base/util.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/tts/frontend/audio_post_processor.hpp"
#include "speech/tts/frontend/tivra_text_normalizer.hpp"
#include "speech/tts/pockettts/resource_downloader.hpp"

namespace zov::speech {

namespace fs = std::filesystem;

namespace {

const AppLogger& downloaderLogger() {
    static const AppLogger log("PocketTtsSmallDownloader");
    return log;
}

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::int64_t snapshotBytes(const PocketTtsSmallEngine::Fp16Snapshot& s) {
    std::int64_t n = 0;
    for (const auto* list : {&s.kBuffers, &s.vBuffers})
        for (const auto& buffer : *list) n += static_cast<std::int64_t>(buffer.size()) * 2;
    return n;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// ---- Downloader ----

namespace PocketTtsSmallDownloader {

const std::vector<std::string>& requiredFiles() {
    static const std::vector<std::string> files = {
        "pocket_state.mlmodelc/coremldata.bin", "pocket_state.mlmodelc/model.mil",
        "mimi_decoder.mlmodelc/coremldata.bin", "mimi_decoder.mlmodelc/model.mil",
        "arch.json",                            "pocket_state.json",
        "constants_bin/tokenizer.model",        "constants_bin/text_embed_table.bin",
    };
    return files;
}

std::vector<std::string> requiredFiles(PocketTtsSmallModel model) {
    auto files = requiredFiles();
    files.push_back("constants_bin/" + defaultVoice(model) + ".safetensors");
    return files;
}

bool shouldSkipAsset(const std::string& path) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    const std::string name = parts.empty() ? path : parts.back();
    if (name == ".DS_Store" || endsWith(name, ".wav")) return true;
    for (const auto& part : parts)
        if (endsWith(part, ".mlpackage")) return true;
    for (const auto& part : parts)
        if (endsWith(part, ".mlmodelc")) {
            if (part != "pocket_state.mlmodelc" && part != "mimi_decoder.mlmodelc") return true;
            break;
        }
    for (const auto& part : parts)
        if (part == "constants") return true;
    return name == "manifest.json";
}

fs::path ensurePack(PocketTtsSmallModel model, const std::optional<fs::path>& directory,
                    const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    const fs::path repoDir = PocketTtsResourceDownloader::repositoryFolder(directory);
    const std::string sub = repoSubdirectory(model);
    const fs::path pack = repoDir / sub;
    for (const auto& file : requiredFiles(model)) {
        std::error_code ec;
        if (fs::exists(pack / file, ec)) continue;
        downloaderLogger().info("Downloading PocketTTS " + rawValue(model) + " pack (" + sub + ")...");
        fs::create_directories(repoDir);
        ModelHub::download(Repo::pocketTts, sub, repoDir, DownloadConfig(1800, 1048576, 120, 4), progressHandler,
                           [](const std::string& p) { return shouldSkipAsset(p); }, std::nullopt, cancel);
        return pack;
    }
    downloaderLogger().info("PocketTTS " + rawValue(model) + " pack found in cache");
    return pack;
}

}  // namespace PocketTtsSmallDownloader

// ---- Manager ----

PocketTtsSmallManager::PocketTtsSmallManager(PocketTtsSmallModel model, std::optional<std::string> defaultVoiceName,
                                             platform::coreml::MLComputeUnits computeUnits,
                                             PocketTtsSmallMimiPrecision mimiPrecision)
    : model_(model),
      computeUnits_(computeUnits),
      mimiPrecision_(mimiPrecision),
      defaultVoice_(defaultVoiceName.value_or(zov::speech::defaultVoice(model))) {}

std::string PocketTtsSmallManager::defaultVoice() const {
    std::lock_guard lock(mutex_);
    return defaultVoice_;
}

void PocketTtsSmallManager::setDefaultVoice(std::string voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

bool PocketTtsSmallManager::isInitialized() const {
    std::lock_guard lock(mutex_);
    return loaded_.has_value();
}

std::optional<PocketTtsSmallArch> PocketTtsSmallManager::arch() const {
    std::lock_guard lock(mutex_);
    if (!loaded_) return std::nullopt;
    return loaded_->constants.arch();
}

void PocketTtsSmallManager::initialize(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler,
                                       const CancellationToken& cancel) {
    load(PocketTtsSmallDownloader::ensurePack(model_, directory, progressHandler, cancel));
}

void PocketTtsSmallManager::load(const fs::path& packFolder) {
    auto constants = PocketTtsSmallConstants::load(packFolder);
    const auto start = std::chrono::steady_clock::now();
    auto models = PocketTtsSmallModels::load(packFolder, computeUnits_, mimiPrecision_);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto& a = constants.arch();
    const std::string line = "Loaded PocketTTS " + rawValue(model_) + " (" + std::to_string(a.dModel) + "-d, " +
                             std::to_string(a.numLayers) + "L, mimi " + rawValue(mimiPrecision_) + ") in " +
                             formatted("%.2f", seconds) + "s";
    {
        std::lock_guard lock(mutex_);
        loaded_ = Loaded{std::move(constants), std::move(models), packFolder};
        voiceCache_.clear();
    }
    logger_.info(line);
}

std::vector<std::string> PocketTtsSmallManager::availableVoices() const {
    std::lock_guard lock(mutex_);
    if (!loaded_) throw PocketTTSError::modelNotFound("PocketTTS small model not initialized");
    return loaded_->constants.voiceNames();
}

std::unique_ptr<PocketTtsSmallSession> PocketTtsSmallManager::makeSession(const std::optional<std::string>& voice,
                                                                          std::optional<float> temperature,
                                                                          std::optional<std::uint64_t> seed) {
    std::optional<Loaded> loaded;
    std::string name;
    std::optional<PocketTtsSmallEngine::Fp16Snapshot> snapshot;
    {
        std::lock_guard lock(mutex_);
        if (!loaded_) throw PocketTTSError::modelNotFound("PocketTTS small model not initialized");
        loaded = loaded_;
        name = voice.value_or(defaultVoice_);
        if (auto it = voiceCache_.find(name); it != voiceCache_.end()) snapshot = it->second;
    }
    const bool cached = snapshot.has_value();
    const PocketTtsSmallConstants& constants = loaded->constants;
    auto engine = std::make_unique<PocketTtsSmallEngine>(loaded->models, constants);
    // The account counts one cached snapshot; the cache may hold more only in
    // what the account leaves free.
    const std::int64_t newBytes = 4 * constants.arch().numLayers * engine->kvBufferElementCount();  // K and V, fp16
    const std::int64_t room = newBytes + (kMaxDescribedBytes - engine->describedBytes());
    if (!snapshot) {
        // What may refuse the voice (its file, the model's state buffers) is
        // tried before room is made, so a refused voice drops no cached one.
        std::optional<PocketTtsSmallVoice> kv;
        std::optional<PocketTtsSmallVoiceConditioning> conditioning;
        if (constants.hasKVSnapshot(name)) {
            kv = constants.loadVoice(name);
            engine->checkVoice(*kv);
        } else {
            conditioning = constants.loadVoiceConditioning(name);
        }
        engine->resetToZero();
        {
            // Before the new snapshot is made, so the peak stays within the account too.
            std::lock_guard lock(mutex_);
            makeRoom(name, newBytes, room);
        }
        if (kv) {
            snapshot = engine->fp16Snapshot(*kv);
        } else {
            engine->prefill(conditioning->rows, conditioning->count);
            snapshot = engine->captureSnapshot();
        }
    }
    // A new snapshot is kept for the next session only once the model's state
    // has taken it.
    std::optional<PocketTtsSmallEngine::Fp16Snapshot> toCache;
    if (!cached) {
        engine->reset(*snapshot);
        toCache = *snapshot;
    }
    const std::uint64_t resolvedSeed = seedOrSystemRandom(seed);
    PocketTtsSmallSession::TextNormalizer normalizer;
    if (model_ == PocketTtsSmallModel::tivra31m)
        normalizer = [](const std::string& text) { return TivraTextNormalizer::normalize(text); };
    const float position = snapshot->position;
    auto session = std::make_unique<PocketTtsSmallSession>(
        std::move(engine), constants, std::move(*snapshot),
        std::isfinite(position) && position >= 0 && position < 9.0e18f ? static_cast<std::int64_t>(position) : -1,
        temperature.value_or(constants.arch().temperature), SeededRNG(resolvedSeed), std::move(normalizer));
    session->start();
    if (toCache) {
        std::lock_guard lock(mutex_);
        makeRoom(name, snapshotBytes(*toCache), room);
        voiceCache_[name] = std::move(*toCache);
    }
    return session;
}

void PocketTtsSmallManager::makeRoom(const std::string& voice, std::int64_t bytes, std::int64_t room) {
    std::int64_t held = 0;
    for (const auto& [name, snapshot] : voiceCache_)
        if (name != voice) held += snapshotBytes(snapshot);
    if (held + bytes <= room) return;
    for (auto it = voiceCache_.begin(); it != voiceCache_.end();)
        it = it->first == voice ? std::next(it) : voiceCache_.erase(it);
}

FrameStream PocketTtsSmallManager::synthesizeStreaming(const std::string& text, const std::optional<std::string>& voice,
                                                       std::optional<float> temperature,
                                                       std::optional<std::uint64_t> seed) {
    std::shared_ptr<PocketTtsSmallSession> session = makeSession(voice, temperature, seed);
    session->enqueue(text);
    session->finish();
    FrameStream stream = session->frames();
    stream.keepAlive(std::move(session));
    return stream;
}

std::vector<float> PocketTtsSmallManager::synthesizeSamples(const std::string& text,
                                                            const std::optional<std::string>& voice,
                                                            std::optional<float> temperature,
                                                            std::optional<std::uint64_t> seed, bool deEss,
                                                            const CancellationToken& cancel) {
    const auto start = std::chrono::steady_clock::now();
    FrameStream stream = synthesizeStreaming(text, voice, temperature, seed);
    std::vector<float> samples;
    std::int64_t frames = 0;
    while (auto frame = stream.next(cancel)) {
        samples.insert(samples.end(), frame->samples.begin(), frame->samples.end());
        ++frames;
    }
    if (deEss) AudioPostProcessor::applyTtsPostProcessing(samples, 24000.0f, -3.0f, false);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double audio = static_cast<double>(samples.size()) / 24000.0;
    logger_.info(rawValue(model_) + ": " + std::to_string(frames) + " frames, " + formatted("%.2f", audio) +
                 "s audio in " + formatted("%.0f", elapsed * 1000.0) + "ms (RTFx " +
                 formatted("%.1f", audio / std::max(elapsed, 0.000001)) + ")");
    return samples;
}

std::vector<std::uint8_t> PocketTtsSmallManager::synthesize(const std::string& text,
                                                            const std::optional<std::string>& voice,
                                                            std::optional<float> temperature,
                                                            std::optional<std::uint64_t> seed, bool deEss,
                                                            const CancellationToken& cancel) {
    return AudioWAV::data(synthesizeSamples(text, voice, temperature, seed, deEss, cancel), 24000.0, true);
}

void PocketTtsSmallManager::synthesizeToFile(const std::string& text, const fs::path& outputURL,
                                             const std::optional<std::string>& voice, std::optional<float> temperature,
                                             std::optional<std::uint64_t> seed, const CancellationToken& cancel) {
    const auto bytes = synthesize(text, voice, temperature, seed, true, cancel);
    atomicWriteFile(outputURL, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace zov::speech
