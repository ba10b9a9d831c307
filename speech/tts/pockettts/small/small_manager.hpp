#pragma once
// An application's one object for a small PocketTTS pack: it fetches the pack
// when the cache lacks it, loads it, prepares each voice once as a key/value
// snapshot (kept while the model's memory account has room) and speaks through
// one session per request.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/tts/pockettts/small/small_session.hpp"

namespace zov::speech {

namespace PocketTtsSmallDownloader {
// Present in a pack folder when the pack counts as on disk (before the default voice).
const std::vector<std::string>& requiredFiles();
std::vector<std::string> requiredFiles(PocketTtsSmallModel model);
bool shouldSkipAsset(const std::string& path);
// The pack folder below "<directory or the synthesis cache>/Models/pocket-tts".
std::filesystem::path ensurePack(PocketTtsSmallModel model, const std::optional<std::filesystem::path>& directory,
                                 const ProgressHandler& progressHandler = {}, const CancellationToken& cancel = {});
}  // namespace PocketTtsSmallDownloader

class PocketTtsSmallManager {
public:
    explicit PocketTtsSmallManager(PocketTtsSmallModel model, std::optional<std::string> defaultVoice = std::nullopt,
                                   platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::all,
                                   PocketTtsSmallMimiPrecision mimiPrecision = PocketTtsSmallMimiPrecision::fp32);

    PocketTtsSmallModel model() const { return model_; }
    platform::coreml::MLComputeUnits computeUnits() const { return computeUnits_; }
    PocketTtsSmallMimiPrecision mimiPrecision() const { return mimiPrecision_; }
    std::string defaultVoice() const;
    void setDefaultVoice(std::string voice);
    bool isInitialized() const;
    std::optional<PocketTtsSmallArch> arch() const;

    void initialize(const std::optional<std::filesystem::path>& directory = std::nullopt,
                    const ProgressHandler& progressHandler = {}, const CancellationToken& cancel = {});
    void load(const std::filesystem::path& packFolder);
    std::vector<std::string> availableVoices() const;

    std::unique_ptr<PocketTtsSmallSession> makeSession(const std::optional<std::string>& voice = std::nullopt,
                                                       std::optional<float> temperature = std::nullopt,
                                                       std::optional<std::uint64_t> seed = std::nullopt);
    FrameStream synthesizeStreaming(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                    std::optional<float> temperature = std::nullopt,
                                    std::optional<std::uint64_t> seed = std::nullopt);
    // A whole text; throws zov::Cancelled when `cancel` ends it early, so a
    // shortened utterance never passes as a whole one.
    std::vector<float> synthesizeSamples(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                         std::optional<float> temperature = std::nullopt,
                                         std::optional<std::uint64_t> seed = std::nullopt, bool deEss = false,
                                         const CancellationToken& cancel = {});
    std::vector<std::uint8_t> synthesize(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                         std::optional<float> temperature = std::nullopt,
                                         std::optional<std::uint64_t> seed = std::nullopt, bool deEss = false,
                                         const CancellationToken& cancel = {});
    // De-essed; the audio is made first and then replaces the file in one step.
    void synthesizeToFile(const std::string& text, const std::filesystem::path& outputURL,
                          const std::optional<std::string>& voice = std::nullopt,
                          std::optional<float> temperature = std::nullopt,
                          std::optional<std::uint64_t> seed = std::nullopt, const CancellationToken& cancel = {});

private:
    struct Loaded {
        PocketTtsSmallConstants constants;
        PocketTtsSmallModels models;
        std::filesystem::path packDirectory;
    };

    // Drops every cached voice but `voice` when the others and `bytes` would
    // pass `room`. Called with mutex_ held.
    void makeRoom(const std::string& voice, std::int64_t bytes, std::int64_t room);

    AppLogger logger_{"PocketTtsSmallManager"};
    const PocketTtsSmallModel model_;
    const platform::coreml::MLComputeUnits computeUnits_;
    const PocketTtsSmallMimiPrecision mimiPrecision_;
    mutable std::mutex mutex_;
    std::string defaultVoice_;
    std::optional<Loaded> loaded_;
    std::map<std::string, PocketTtsSmallEngine::Fp16Snapshot> voiceCache_;
};

}  // namespace zov::speech
