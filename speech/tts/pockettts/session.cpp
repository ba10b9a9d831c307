#include "speech/tts/pockettts/session.hpp"

#include <algorithm>

#include "platform/coreml/capabilities.hpp"
#include "speech/runtime/hub_client.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/tts/pockettts/chunk_frames.hpp"
#include "speech/tts/pockettts/model_store.hpp"
#include "speech/tts/pockettts/synthesizer.hpp"

namespace zov::speech {

namespace S = PocketTtsSynthesizer;
using platform::dispatch::Channel;

// ---- FrameStream ----

FrameStream& FrameStream::operator=(FrameStream&& other) noexcept {
    if (this != &other) {
        release();
        channel_ = std::move(other.channel_);
        onConsumerGone_ = std::move(other.onConsumerGone_);
        owner_ = std::move(other.owner_);
        ended_ = other.ended_;
        other.channel_.reset();
        other.onConsumerGone_ = nullptr;
        other.owner_.reset();
    }
    return *this;
}

std::optional<FrameStream::Frame> FrameStream::next() { return next(CancellationToken()); }

std::optional<FrameStream::Frame> FrameStream::next(const CancellationToken& cancel) {
    if (!channel_ || ended_) return std::nullopt;
    try {
        auto frame = channel_->receive(cancel);
        if (!frame) ended_ = true;
        return frame;
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        ended_ = true;
        throw;
    }
}

void FrameStream::release() noexcept {
    if (channel_ && !ended_ && onConsumerGone_) onConsumerGone_();
    channel_.reset();
    onConsumerGone_ = nullptr;
    owner_.reset();
}

// ---- Session ----

namespace {

constexpr std::int64_t kCacheLen = PocketTtsConstants::kvCacheMaxLen;

const AppLogger& logger() {
    static const AppLogger log("PocketTtsSession");
    return log;
}

std::string truncatedText(float position) { return std::to_string(static_cast<std::int64_t>(position)); }

}  // namespace

struct PocketTtsSession::Core : PocketTtsSessionIO {
    // Set once at creation.
    std::optional<S::KVCacheState> voiceKVSnapshot;
    std::optional<CacheModels> cacheModels;
    std::optional<PocketTtsStateModels> stateModels;
    std::optional<PocketTtsVoiceData> stateVoiceData;
    PocketTtsConstantsBundle constants;
    MLModel mimiModel;
    PocketTtsMimiKeys mimiKeys;
    platform::coreml::MLMultiArray bosEmb;
    float temperature = 0;
    PocketTtsLanguage language = PocketTtsLanguage::english;
    std::int64_t maxTokensPerChunk = 0;
    std::int64_t voiceCachePosition = 0;

    // Touched by the generation thread only.
    S::MimiState mimiState;
    SeededRNG rng{0};
    std::unique_ptr<PocketTtsStateEngine> stateEngine;
    std::optional<PocketTtsStateEngine::Fp16Snapshot> stateVoiceSnapshot;

    Core(PocketTtsConstantsBundle c, MLModel mimi, PocketTtsMimiKeys keys, platform::coreml::MLMultiArray bos)
        : constants(std::move(c)), mimiModel(std::move(mimi)), mimiKeys(std::move(keys)), bosEmb(std::move(bos)) {}

    void generateLoop();
    void generateChunk(const S::TextChunk& chunk, std::int64_t chunkIndex, std::int64_t chunkCount,
                       std::int64_t utteranceIndex);
    void generateChunkStateful(const S::TextChunk& chunk, std::int64_t chunkIndex, std::int64_t chunkCount,
                               std::int64_t utteranceIndex);
    PocketTtsStateEngine& engine();
    const PocketTtsStateEngine::Fp16Snapshot& voiceSnapshot(PocketTtsStateEngine& engine);
    void emit(std::vector<float> samples, std::int64_t s, std::int64_t chunkIndex, std::int64_t chunkCount,
              std::int64_t utteranceIndex) {
        frames->send(S::AudioFrame{std::move(samples), s, chunkIndex, chunkCount, utteranceIndex});
    }
};

void PocketTtsSession::Core::generateLoop() {
    std::int64_t utterance = 0;
    try {
        for (;;) {
            std::optional<std::string> text;
            try {
                text = texts.receive(cancelled);
            } catch (const Cancelled&) {
                break;
            }
            if (!text) break;
            const std::string trimmed = trimWhitespace(*text);
            if (trimmed.empty()) continue;
            const auto chunks = S::chunkTextWithMetadata(
                trimmed, constants.tokenizer, maxTokensPerChunk,
                std::min<std::int64_t>(maxTokensPerChunk, PocketTtsConstants::preferredTokensPerChunk),
                voiceCachePosition, language, kCacheLen);
            logger().info("Session enqueued '" + trimmed + "', " + std::to_string(chunks.size()) + " chunk(s)");
            const auto count = static_cast<std::int64_t>(chunks.size());
            for (std::int64_t i = 0; i < count; ++i) {
                if (cancelled.isCancelled()) break;
                const auto& chunk = chunks[static_cast<std::size_t>(i)];
                if (stateModels) {
                    if (!platform::coreml::isOperatingSystemAtLeast(15))
                        throw PocketTTSError::processingFailed("PocketTTS `.aneState` placement requires macOS 15+/iOS 18+");
                    generateChunkStateful(chunk, i, count, utterance);
                } else {
                    generateChunk(chunk, i, count, utterance);
                }
            }
            ++utterance;
        }
        frames->finish();
    } catch (...) {
        frames->fail(std::current_exception());
    }
}

void PocketTtsSession::Core::generateChunk(const S::TextChunk& chunk, std::int64_t chunkIndex,
                                           std::int64_t chunkCount, std::int64_t utteranceIndex) {
    if (!cacheModels || !voiceKVSnapshot)
        throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
    const CacheModels& m = *cacheModels;
    const auto prepared = S::normalizeText(chunk.text, chunk.isMidSentence, language);
    logger().info("Session chunk " + std::to_string(chunkIndex) + ": '" + prepared.text + "'");
    const auto tokens = prepared.text.empty() ? std::vector<std::int64_t>{} : constants.tokenizer.encode(prepared.text);
    const auto rows = S::embedTokens(tokens, constants);

    S::KVCacheState cache = S::cloneKVCacheState(*voiceKVSnapshot);
    if (m.useCondPrefill && m.condPrefillLayerKeys) {
        if (!rows.empty()) {
            std::vector<float> flat;
            flat.reserve(rows.size() * PocketTtsConstants::transformerDim);
            for (const auto& r : rows) flat.insert(flat.end(), r.begin(), r.end());
            S::runCondPrefill(flat, static_cast<std::int64_t>(rows.size()), cache,
                              m.condPrefillModel ? *m.condPrefillModel : m.condModel, *m.condPrefillLayerKeys);
        }
    } else {
        for (const auto& r : rows)
            S::runCondStep(S::createConditioningToken(r, 0, PocketTtsConstants::transformerDim), cache, m.condModel,
                           m.condLayerKeys);
    }

    const S::ChunkBudget budget(S::kvCachePosition(cache), S::estimateMaxFrames(chunk.text), prepared.framesAfterEos);
    auto sequence = m.flowlmLayerKeys.isSplit() ? S::createSequenceFromLatent(constants.bosEmbedding)
                                                : S::createNaNSequence();
    const auto eosStep = S::runChunkFrames(
        budget, cancelled,
        [&](std::int64_t) { return S::runFlowLMStep(sequence, bosEmb, cache, m.stepModel, m.flowlmLayerKeys); },
        [&](S::FlowLMStepResult step, std::int64_t k) {
            auto latent = S::flowDecode(step.transformerOut, temperature, m.flowModel, rng);
            emit(S::runMimiDecoder(latent, mimiState, mimiModel, mimiKeys), k, chunkIndex, chunkCount, utteranceIndex);
            sequence = S::createSequenceFromLatent(latent);
        },
        [&](std::int64_t k) {
            logger().info("Session chunk " + std::to_string(chunkIndex) + " EOS at step " + std::to_string(k));
        });
    if (!cancelled.isCancelled()) S::checkChunkFinished(budget, eosStep);
}

PocketTtsStateEngine& PocketTtsSession::Core::engine() {
    if (!stateEngine) {
        if (!stateModels) throw PocketTTSError::processingFailed("PocketTTS state session missing multifunction models");
        stateEngine = std::make_unique<PocketTtsStateEngine>(*stateModels, transformerLayers(language));
    }
    return *stateEngine;
}

const PocketTtsStateEngine::Fp16Snapshot& PocketTtsSession::Core::voiceSnapshot(PocketTtsStateEngine& e) {
    if (stateVoiceSnapshot) return *stateVoiceSnapshot;
    if (!stateVoiceData) throw PocketTTSError::processingFailed("PocketTTS state session missing voice data");
    const PocketTtsVoiceData& voice = *stateVoiceData;
    if (voice.cacheSnapshot) {
        stateVoiceSnapshot = PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot, transformerLayers(language));
    } else if (voice.promptLength < 1) {
        e.resetToZero();
        stateVoiceSnapshot = e.captureSnapshot();
    } else {
        if (!constants.bosBeforeVoice)
            throw PocketTTSError::processingFailed(
                "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack "
                "(PexlaAudio #592 fix).");
        S::checkVoicePrompt(voice);
        std::vector<float> flat(*constants.bosBeforeVoice);
        flat.insert(flat.end(), voice.audioPrompt.begin(),
                    voice.audioPrompt.begin() +
                        static_cast<std::ptrdiff_t>(voice.promptLength * PocketTtsConstants::transformerDim));
        e.resetToZero();
        e.prefill(flat, voice.promptLength + 1);
        stateVoiceSnapshot = e.captureSnapshot();
    }
    logger().info("Session state voice snapshot ready at position " + truncatedText(stateVoiceSnapshot->position));
    return *stateVoiceSnapshot;
}

void PocketTtsSession::Core::generateChunkStateful(const S::TextChunk& chunk, std::int64_t chunkIndex,
                                                   std::int64_t chunkCount, std::int64_t utteranceIndex) {
    PocketTtsStateEngine& e = engine();
    const auto& snapshot = voiceSnapshot(e);
    const auto prepared = S::normalizeText(chunk.text, chunk.isMidSentence, language);
    logger().info("Session chunk " + std::to_string(chunkIndex) + " (state): '" + prepared.text + "'");
    const auto tokens = prepared.text.empty() ? std::vector<std::int64_t>{} : constants.tokenizer.encode(prepared.text);
    std::vector<float> flat;
    for (const auto& r : S::embedTokens(tokens, constants)) flat.insert(flat.end(), r.begin(), r.end());
    e.reset(snapshot);
    e.prefill(flat, static_cast<std::int64_t>(tokens.size()));
    const auto position = static_cast<std::int64_t>(e.position());
    logger().info("State KV prefilled to position " + std::to_string(position));

    const S::ChunkBudget budget(position, S::estimateMaxFrames(chunk.text), prepared.framesAfterEos);
    std::vector<float> sequence = constants.bosEmbedding;
    const auto eosStep = S::runChunkFrames(
        budget, cancelled, [&](std::int64_t) { return e.generateFrame(sequence, S::flowNoise(rng, temperature)); },
        [&](PocketTtsStateEngine::Frame frame, std::int64_t k) {
            emit(S::runMimiDecoder(frame.latent, mimiState, mimiModel, mimiKeys), k, chunkIndex, chunkCount,
                 utteranceIndex);
            sequence = std::move(frame.latent);
        },
        [&](std::int64_t k) {
            logger().info("Session chunk " + std::to_string(chunkIndex) + " (state) EOS at step " + std::to_string(k));
        });
    if (!cancelled.isCancelled()) S::checkChunkFinished(budget, eosStep);
}

PocketTtsSession::PocketTtsSession(S::KVCacheState voiceKVSnapshot, S::MimiState mimiState,
                                   PocketTtsConstantsBundle constants, CacheModels models, MLModel mimiModel,
                                   PocketTtsMimiKeys mimiKeys, platform::coreml::MLMultiArray bosEmb, float temperature,
                                   std::uint64_t seed, PocketTtsLanguage language, std::int64_t maxTokensPerChunk)
    : core_(std::make_shared<Core>(std::move(constants), std::move(mimiModel), std::move(mimiKeys), std::move(bosEmb))),
      runner_(core_) {
    core_->voiceCachePosition = S::kvCachePosition(voiceKVSnapshot);
    core_->maxTokensPerChunk = S::effectiveMaxTokensPerChunk(maxTokensPerChunk, core_->voiceCachePosition, kCacheLen);
    core_->voiceKVSnapshot = std::move(voiceKVSnapshot);
    core_->cacheModels = std::move(models);
    core_->mimiState = std::move(mimiState);
    core_->temperature = temperature;
    core_->rng = SeededRNG(seed);
    core_->language = language;
}

PocketTtsSession::PocketTtsSession(PocketTtsStateModels stateModels, PocketTtsVoiceData voiceData,
                                   S::MimiState mimiState, PocketTtsConstantsBundle constants, MLModel mimiModel,
                                   PocketTtsMimiKeys mimiKeys, platform::coreml::MLMultiArray bosEmb, float temperature,
                                   std::uint64_t seed, PocketTtsLanguage language, std::int64_t maxTokensPerChunk)
    : core_(std::make_shared<Core>(std::move(constants), std::move(mimiModel), std::move(mimiKeys), std::move(bosEmb))),
      runner_(core_) {
    core_->voiceCachePosition = S::voiceCachePosition(voiceData);
    core_->maxTokensPerChunk = S::effectiveMaxTokensPerChunk(maxTokensPerChunk, core_->voiceCachePosition, kCacheLen);
    core_->stateModels = std::move(stateModels);
    core_->stateVoiceData = std::move(voiceData);
    core_->mimiState = std::move(mimiState);
    core_->temperature = temperature;
    core_->rng = SeededRNG(seed);
    core_->language = language;
}

PocketTtsSessionRunner::~PocketTtsSessionRunner() {
    io_->texts.finish();
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) thread_.join();
}

FrameStream PocketTtsSessionRunner::frames() {
    std::lock_guard lock(mutex_);
    if (io_->framesHandedOut) {
        auto ended = std::make_shared<Channel<S::AudioFrame>>();
        ended->finish();
        return FrameStream(ended, nullptr);
    }
    io_->framesHandedOut = true;
    std::weak_ptr<PocketTtsSessionIO> weak = io_;
    return FrameStream(io_->frames, [weak] {
        if (auto io = weak.lock()) {
            io->cancelled.cancel();
            io->texts.finish();
        }
    });
}

void PocketTtsSessionRunner::cancel() {
    io_->cancelled.cancel();
    io_->texts.finish();
    std::lock_guard lock(mutex_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void PocketTtsSessionRunner::start(std::function<void()> body) {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    thread_ = std::thread(std::move(body));
}

FrameStream PocketTtsSession::frames() { return runner_.frames(); }
void PocketTtsSession::enqueue(std::string text) { runner_.enqueue(std::move(text)); }
void PocketTtsSession::finish() { runner_.finish(); }
void PocketTtsSession::cancel() { runner_.cancel(); }
void PocketTtsSession::start() { runner_.start([core = core_] { core->generateLoop(); }); }

std::int64_t PocketTtsSession::maxTokensPerChunk() const { return core_->maxTokensPerChunk; }
std::int64_t PocketTtsSession::voiceCachePosition() const { return core_->voiceCachePosition; }

namespace PocketTtsSynthesizer {


std::unique_ptr<PocketTtsSession> makeSession(PocketTtsModelStore& store, const PocketTtsVoiceData& voiceData,
                                              std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                              PocketTtsLanguage language) {
    const float resolved = temperature.value_or(defaultTemperature(language));
    if (store.placement() == PocketTtsModelPlacement::aneState)
        return makeStateSession(store, voiceData, resolved, seed, language, PocketTtsConstants::maxTokensPerChunk);
    // Taken in this order so the first missing item names itself.
    auto constants = store.constants();
    auto condStep = store.condStep();
    const bool hasPrefillModel = store.hasCondPrefill();
    auto flowlm = store.flowlmStep();
    auto flow = store.flowDecoder();
    auto mimi = store.mimiDecoder();
    auto condKeys = store.condStepLayerKeys();
    auto prefillKeys = store.condPrefillStepLayerKeys();
    const bool useCondPrefill = hasPrefillModel && prefillKeys.has_value();
    std::optional<platform::coreml::MLModel> prefillModel;
    if (useCondPrefill) prefillModel = store.condPrefill();
    PocketTtsSession::CacheModels models{condStep,   prefillModel,      useCondPrefill, std::move(flowlm),
                                         std::move(flow), std::move(condKeys), prefillKeys,   store.flowLMStepLayerKeys()};
    auto mimiKeys = store.mimiDecoderKeys();
    const auto root = store.repoDir();

    auto mimiState = loadMimiInitialState(root, mimiKeys);
    auto bos = createBosEmbedding(constants.bosEmbedding);
    const std::uint64_t resolvedSeed = seedOrSystemRandom(seed);
    auto voiceCache = prefillKVCache(voiceData, {}, constants.bosBeforeVoice, models.condModel, models.condLayerKeys,
                                     prefillModel ? *prefillModel : models.condModel, models.condPrefillLayerKeys,
                                     useCondPrefill);
    logger().info("Session voice prefill at position " + std::to_string(kvCachePosition(voiceCache)));
    auto session = std::make_unique<PocketTtsSession>(
        std::move(voiceCache), std::move(mimiState), std::move(constants), std::move(models), std::move(mimi),
        std::move(mimiKeys), std::move(bos), resolved, resolvedSeed, language, PocketTtsConstants::maxTokensPerChunk);
    session->start();
    return session;
}

std::unique_ptr<PocketTtsSession> makeStateSession(PocketTtsModelStore& store, const PocketTtsVoiceData& voiceData,
                                                   std::optional<float> temperature,
                                                   std::optional<std::uint64_t> seed, PocketTtsLanguage language,
                                                   std::int64_t maxTokensPerChunk) {
    if (!platform::coreml::isOperatingSystemAtLeast(15))
        throw PocketTTSError::processingFailed(
            "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).");
    auto constants = store.constants();
    auto stateModels = store.stateModels();
    auto mimi = store.mimiDecoder();
    auto mimiKeys = store.mimiDecoderKeys();
    auto mimiState = loadMimiInitialState(store.repoDir(), mimiKeys);
    auto bos = createBosEmbedding(constants.bosEmbedding);
    auto session = std::make_unique<PocketTtsSession>(
        std::move(stateModels), voiceData, std::move(mimiState), std::move(constants), std::move(mimi),
        std::move(mimiKeys), std::move(bos), temperature.value_or(defaultTemperature(language)),
        seedOrSystemRandom(seed), language, maxTokensPerChunk);
    session->start();
    return session;
}

}  // namespace PocketTtsSynthesizer

}  // namespace zov::speech
