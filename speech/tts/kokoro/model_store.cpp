#include "speech/tts/kokoro/model_store.hpp"

#include <cstdio>

#include "platform/base/util.hpp"
#include "platform/coreml/capabilities.hpp"
#include "speech/tts/kokoro/resource_downloader.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
using Units = platform::coreml::MLComputeUnits;

// ---- Compute units ----

Units KokoroAneComputeUnits::forStage(KokoroAneStage stage) const {
    switch (stage) {
        case KokoroAneStage::albert: return albert;
        case KokoroAneStage::postAlbert: return postAlbert;
        case KokoroAneStage::alignment: return alignment;
        case KokoroAneStage::prosody: return prosody;
        case KokoroAneStage::noise: return noise;
        case KokoroAneStage::vocoder: return vocoder;
        case KokoroAneStage::tail: return tail;
    }
    return albert;
}

namespace {
KokoroAneComputeUnits uniform(Units u) { return {u, u, u, u, u, u, u}; }
KokoroAneComputeUnits aneWithTail(Units tail) {
    const Units ane = Units::cpuAndNeuralEngine;
    return {ane, ane, ane, ane, tail, ane, tail};
}
}  // namespace

const KokoroAneComputeUnits& KokoroAneComputeUnits::cpuAndGpu() {
    static const auto u = uniform(Units::cpuAndGPU);
    return u;
}
const KokoroAneComputeUnits& KokoroAneComputeUnits::allAne() {
    static const auto u = uniform(Units::cpuAndNeuralEngine);
    return u;
}
const KokoroAneComputeUnits& KokoroAneComputeUnits::cpuOnly() {
    static const auto u = uniform(Units::cpuOnly);
    return u;
}
const KokoroAneComputeUnits& KokoroAneComputeUnits::aneTailGpu() {
    static const auto u = aneWithTail(Units::cpuAndGPU);
    return u;
}
const KokoroAneComputeUnits& KokoroAneComputeUnits::aneTailCpu() {
    static const auto u = aneWithTail(Units::cpuOnly);
    return u;
}
KokoroAneComputeUnits KokoroAneComputeUnits::defaultUnits() {
    return platform::coreml::operatingSystemVersion().majorVersion < 27 ? aneTailGpu() : aneTailCpu();
}
KokoroAneComputeUnits KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset preset) {
    switch (preset) {
        case TtsComputeUnitPreset::default_: return defaultUnits();
        case TtsComputeUnitPreset::allAne: return allAne();
        case TtsComputeUnitPreset::cpuAndGpu: return cpuAndGpu();
        case TtsComputeUnitPreset::cpuOnly: return cpuOnly();
        case TtsComputeUnitPreset::aneTailGpu: return aneTailGpu();
    }
    return defaultUnits();
}

// ---- Store ----

// One load shared by every caller that asks while it runs. Its token is its
// own: a caller's cancellation takes that caller out, and the load itself is
// cancelled only when no caller waits for it any more (or by cleanup()).
struct KokoroAneModelStore::LoadTask {
    CancellationToken token;
    std::mutex mutex;
    std::condition_variable done;
    int waiters = 1;  // the caller that runs the load, then those that join it
    bool finished = false;
    // Every waiter has gone: nobody may join any more. Set under the same lock
    // as the count, so a caller that joins is either counted before the last
    // one leaves (and the load goes on) or sees this and starts afresh; it is
    // never counted into a load that is about to be cancelled.
    bool abandoned = false;
    std::exception_ptr error;
    std::function<void(KokoroAneModelStore::LoadEvent)> observer;

    // Under the task's lock: whether a new caller may still wait for this load.
    bool joinable() const { return !abandoned && !token.isCancelled(); }

    // A waiter has gone; the last one to go ends the load.
    void leave() {
        bool last = false;
        {
            std::lock_guard lock(mutex);
            last = --waiters == 0 && !finished;
            if (last) abandoned = true;
        }
        if (observer) observer(LoadEvent::left);
        if (last) token.cancel();
    }
};

KokoroAneModelStore::KokoroAneModelStore(std::optional<fs::path> directory, KokoroAneComputeUnits computeUnits,
                                         KokoroAneVariant variant, KokoroAneVersion version)
    : version_(version),
      mandarinCustomLexicon_(MandarinCustomLexicon::empty()),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      variant_(variant),
      clock_([] { return std::chrono::steady_clock::now(); }) {}

KokoroAneModelStore::~KokoroAneModelStore() = default;

bool KokoroAneModelStore::isLoadedLocked() const {
    if (!vocab_) return false;
    return version_ == KokoroAneVersion::v3 ? bool(v3Pipeline_) : models_.size() == 7;
}

bool KokoroAneModelStore::isLoaded() const {
    std::lock_guard lock(mutex_);
    return isLoadedLocked();
}

std::optional<KokoroAneVocab> KokoroAneModelStore::vocab() const {
    std::lock_guard lock(mutex_);
    return vocab_;
}

void KokoroAneModelStore::loadIfNeeded(const CancellationToken& cancel) {
    std::shared_ptr<LoadTask> task;
    bool creator = false;
    {
        std::lock_guard lock(mutex_);
        if (isLoadedLocked()) return;
        // A load every waiter has left is ending; a new caller starts afresh.
        if (loadingTask_) {
            std::lock_guard taskLock(loadingTask_->mutex);
            if (loadingTask_->joinable()) {
                task = loadingTask_;
                ++task->waiters;
            }
        }
        if (!task) {
            task = std::make_shared<LoadTask>();
            task->observer = loadObserver_;
            loadingTask_ = task;
            creator = true;
        }
    }
    if (task->observer) task->observer(creator ? LoadEvent::started : LoadEvent::joined);
    if (!creator) {
        // Woken by the outcome or by this caller's own cancellation, whichever comes first.
        const auto registration = cancel.onCancel([task] {
            std::lock_guard lock(task->mutex);
            task->done.notify_all();
        });
        std::unique_lock wait(task->mutex);
        task->done.wait(wait, [&] { return task->finished || cancel.isCancelled(); });
        if (!task->finished) {
            wait.unlock();
            task->leave();
            cancel.checkCancelled();
        }
        if (task->error) std::rethrow_exception(task->error);
        return;
    }
    // The creator runs the load here; cancelled, it stops waiting for it, and
    // the load goes on for the callers that still wait.
    auto registration = cancel.onCancel([task] { task->leave(); });
    std::exception_ptr error;
    try {
        Loaded loaded = loadModels(task->token);
        {
            std::lock_guard lock(mutex_);
            task->token.checkCancelled();
            models_ = std::move(loaded.models);
            v3Pipeline_ = std::move(loaded.v3);
            vocab_ = std::move(loaded.vocab);
            repoDirectory_ = loaded.repoDirectory;
            if (loaded.defaultPack) voicePacks_.insert_or_assign(loaded.defaultPack->first, loaded.defaultPack->second);
        }
        if (version_ == KokoroAneVersion::legacy) voicePack(std::string(variant_.defaultVoice()), task->token);
    } catch (...) {
        error = std::current_exception();
    }
    registration.reset();
    {
        std::lock_guard lock(mutex_);
        if (loadingTask_ == task) loadingTask_.reset();
    }
    {
        std::lock_guard lock(task->mutex);
        task->finished = true;
        task->error = error;
    }
    task->done.notify_all();
    if (error) std::rethrow_exception(error);
    cancel.checkCancelled();
}

KokoroAneModelStore::Loaded KokoroAneModelStore::loadModels(const CancellationToken& cancel) {
    return version_ == KokoroAneVersion::v3 ? loadV3(cancel) : loadLegacy(cancel);
}

KokoroAneModelStore::Loaded KokoroAneModelStore::loadLegacy(const CancellationToken& cancel) {
    Loaded out;
    const fs::path repo = KokoroAneResourceDownloader::ensureModels(variant_, directory_, {}, cancel);
    logger_.info("Loading 7 KokoroAne CoreML models from " + repo.string() + "...");
    const auto started = std::chrono::steady_clock::now();
    for (const auto stage : KokoroAneStage::allCases()) {
        const std::string bundleName(stage.bundleName());
        const fs::path bundle = repo / bundleName;
        std::error_code ec;
        if (!fs::exists(bundle, ec)) throw KokoroAneError::modelNotLoaded(bundleName);
        platform::coreml::MLModelConfiguration configuration;
        configuration.computeUnits = computeUnits_.forStage(stage);
        configuration.allowLowPrecisionAccumulationOnGPU = true;
        const auto t0 = std::chrono::steady_clock::now();
        out.models[stage] = MLModel::load(bundle, configuration);
        char ms[32];
        std::snprintf(ms, sizeof ms, "%.0f",
                      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        logger_.info("  loaded " + bundleName + " in " + ms + " ms");
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    logger_.info(std::string("All 7 KokoroAne models loaded in ") + seconds + "s");
    out.vocab = KokoroAneVocab::load(repo / "vocab.json");
    logger_.info("Loaded vocab (" + std::to_string(out.vocab->map().size()) + " entries)");
    cancel.checkCancelled();
    out.repoDirectory = repo;
    return out;
}

KokoroAneModelStore::MLModel KokoroAneModelStore::model(KokoroAneStage stage) const {
    std::lock_guard lock(mutex_);
    const auto it = models_.find(stage);
    if (it == models_.end()) throw KokoroAneError::modelNotLoaded(std::string(stage.bundleName()));
    return it->second;
}

std::map<KokoroAneStage::Case, KokoroAneModelStore::MLModel> KokoroAneModelStore::models() const {
    std::lock_guard lock(mutex_);
    return models_;
}

KokoroAneVocab KokoroAneModelStore::vocabulary() const {
    std::lock_guard lock(mutex_);
    if (!vocab_) throw KokoroAneError::modelNotLoaded("vocab.json");
    return *vocab_;
}

KokoroAneVoicePack KokoroAneModelStore::voicePack(const std::string& name, const CancellationToken& cancel) {
    fs::path repo;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = voicePacks_.find(name); it != voicePacks_.end()) return it->second;
        if (!repoDirectory_) throw KokoroAneError::modelNotLoaded("voice pack (repo not initialized)");
        repo = *repoDirectory_;
    }
    const fs::path file = version_ == KokoroAneVersion::v3
                              ? v3VoiceFile(name, repo, cancel)
                              : KokoroAneResourceDownloader::ensureVoicePack(name, repo, variant_, cancel);
    KokoroAneVoicePack pack = KokoroAneVoicePack::load(file);
    {
        std::lock_guard lock(mutex_);
        voicePacks_.insert_or_assign(name, pack);
    }
    logger_.info("Loaded voice pack '" + name + "'");
    return pack;
}

KokoroAneStageTimings KokoroAneModelStore::foldV3Timings(const std::map<std::string, double>& timings) {
    KokoroAneStageTimings t;
    const auto entry = [&](const char* key) {
        const auto it = timings.find(key);
        return it == timings.end() ? 0.0 : it->second;
    };
    for (const auto& [key, ms] : timings) {
        if (key == "Albert" || key.rfind("Albert_", 0) == 0) t.albert += ms;
        if (key.rfind("Decoder_", 0) == 0) t.decoder += ms;
    }
    t.postAlbert = entry("PostAlbert");
    t.alignment = entry("Alignment");
    t.prosody = entry("Prosody");
    t.noise = entry("Noise");
    t.vocoder = entry("Vocoder");
    t.tail = entry("Tail");
    t.nativeSource = entry("NativeSource");
    t.generator = entry("SourceGenerator");
    return t;
}

void KokoroAneModelStore::setClockForTesting(Clock clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

void KokoroAneModelStore::setLoadObserverForTesting(std::function<void(LoadEvent)> observer) {
    std::lock_guard lock(mutex_);
    loadObserver_ = std::move(observer);
}

void KokoroAneModelStore::cleanup() {
    std::lock_guard lock(mutex_);
    if (loadingTask_) loadingTask_->token.cancel();
    v3Pipeline_.reset();
    models_.clear();
    voicePacks_.clear();
    vocab_.reset();
    repoDirectory_.reset();
    mandarinG2P_.reset();
    japaneseG2P_.reset();
    frenchG2P_.reset();
    spanishLexiconCache_.reset();
    spanishLexiconRetryAfter_.reset();
}

}  // namespace zov::speech
