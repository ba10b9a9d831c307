#pragma once
// Everything a Kokoro manager needs from disk: the compiled models of one
// model set (the seven legacy stages or the bucketed v3 pipeline), the
// vocabulary, voice packs and the language front ends. Concurrent first
// uses share one load; cleanup() cancels a load in flight and drops it all.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/tts/frontend/tts_shared.hpp"
#include "speech/tts/kokoro/frontends/kokoro_lexicon.hpp"
#include "speech/tts/kokoro/frontends/mandarin/custom_lexicon.hpp"
#include "speech/tts/kokoro/shared/kokoro_types.hpp"
#include "speech/tts/kokoro/shared/vocab.hpp"

namespace zov::speech {

class MandarinG2P;
class JapaneseG2P;
class FrenchG2P;
class KokoroAneV3Pipeline;
class MandarinG2pwModel;

struct KokoroAneComputeUnits {
    using Units = platform::coreml::MLComputeUnits;
    Units albert, postAlbert, alignment, prosody, noise, vocoder, tail;

    Units forStage(KokoroAneStage stage) const;
    bool operator==(const KokoroAneComputeUnits&) const = default;

    static const KokoroAneComputeUnits& cpuAndGpu();
    static const KokoroAneComputeUnits& allAne();
    static const KokoroAneComputeUnits& cpuOnly();
    static const KokoroAneComputeUnits& aneTailGpu();
    static const KokoroAneComputeUnits& aneTailCpu();
    // aneTailGpu below system major version 27, aneTailCpu from 27 on.
    static KokoroAneComputeUnits defaultUnits();
    static KokoroAneComputeUnits fromPreset(TtsComputeUnitPreset preset);
};

class KokoroAneModelStore {
public:
    using MLModel = platform::coreml::MLModel;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    KokoroAneModelStore(std::optional<std::filesystem::path> directory, KokoroAneComputeUnits computeUnits,
                        KokoroAneVariant variant, KokoroAneVersion version);
    ~KokoroAneModelStore();

    void loadIfNeeded(const CancellationToken& cancel = {});
    bool isLoaded() const;

    KokoroAneVersion version() const { return version_; }
    KokoroAneVariant variant() const { return variant_; }
    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    std::optional<KokoroAneVocab> vocab() const;

    MLModel model(KokoroAneStage stage) const;
    // The loaded stage models (all seven or none).
    std::map<KokoroAneStage::Case, MLModel> models() const;
    KokoroAneVocab vocabulary() const;
    KokoroAneVoicePack voicePack(const std::string& name, const CancellationToken& cancel = {});

    KokoroAneSynthesisResult synthesizeV3(const std::vector<std::int32_t>& inputIds, const std::vector<float>& styleS,
                                          const std::vector<float>& styleTimbre, float speed,
                                          const CancellationToken& cancel = {});

    // Language front ends, built on first use and kept until cleanup().
    std::shared_ptr<MandarinG2P> mandarinG2PPipeline(const CancellationToken& cancel = {});
    std::shared_ptr<JapaneseG2P> japaneseG2PPipeline(const CancellationToken& cancel = {});
    std::shared_ptr<FrenchG2P> frenchG2PPipeline(const CancellationToken& cancel = {});
    KokoroAneLexicon spanishLexicon(const CancellationToken& cancel = {});
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);

    void cleanup();

    // The v3 timing table folded into stage timings.
    static KokoroAneStageTimings foldV3Timings(const std::map<std::string, double>& timings);
    // The clock of the Spanish retry window (tests move it).
    void setClockForTesting(Clock clock);
    // What happens to shared loads, told as it happens (tests order callers by it):
    // a caller started a load, joined one in flight, or stopped waiting for one.
    enum class LoadEvent { started, joined, left };
    void setLoadObserverForTesting(std::function<void(LoadEvent)> observer);

private:
    struct LoadTask;
    struct Loaded {
        std::map<KokoroAneStage::Case, MLModel> models;
        std::shared_ptr<KokoroAneV3Pipeline> v3;
        std::optional<KokoroAneVocab> vocab;
        std::filesystem::path repoDirectory;
        std::optional<std::pair<std::string, KokoroAneVoicePack>> defaultPack;
    };
    Loaded loadModels(const CancellationToken& cancel);
    Loaded loadLegacy(const CancellationToken& cancel);
    Loaded loadV3(const CancellationToken& cancel);
    bool isLoadedLocked() const;
    std::filesystem::path v3VoiceFile(const std::string& name, const std::filesystem::path& root,
                                      const CancellationToken& cancel) const;
    std::shared_ptr<MandarinG2pwModel> loadG2pwIfAvailable(const std::filesystem::path& repoDirectory,
                                              const CancellationToken& cancel);

    AppLogger logger_{"KokoroAneModelStore"};
    const KokoroAneVersion version_;
    mutable std::mutex mutex_;
    std::shared_ptr<KokoroAneV3Pipeline> v3Pipeline_;
    std::shared_ptr<LoadTask> loadingTask_;
    std::map<KokoroAneStage::Case, MLModel> models_;
    std::optional<KokoroAneVocab> vocab_;
    std::map<std::string, KokoroAneVoicePack> voicePacks_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<MandarinG2P> mandarinG2P_;
    std::shared_ptr<JapaneseG2P> japaneseG2P_;
    std::shared_ptr<FrenchG2P> frenchG2P_;
    std::optional<KokoroAneLexicon> spanishLexiconCache_;
    std::optional<std::chrono::steady_clock::time_point> spanishLexiconRetryAfter_;
    MandarinCustomLexicon mandarinCustomLexicon_;
    const std::optional<std::filesystem::path> directory_;
    const KokoroAneComputeUnits computeUnits_;
    const KokoroAneVariant variant_;
    Clock clock_;
    std::function<void(LoadEvent)> loadObserver_;
};

}  // namespace zov::speech
