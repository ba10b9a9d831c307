#include "speech/tts/pockettts/streaming_synthesis.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/dispatch/channel.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/tts/frontend/audio_post_processor.hpp"
#include "speech/tts/pockettts/chunk_frames.hpp"
#include "speech/tts/pockettts/flow_sampling.hpp"
#include "speech/tts/pockettts/kv_cache.hpp"
#include "speech/tts/pockettts/mimi_decoder.hpp"
#include "speech/tts/pockettts/model_store.hpp"
#include "speech/tts/pockettts/synthesizer.hpp"

namespace zov::speech::PocketTtsSynthesizer {

namespace {

using platform::coreml::MLModel;
using platform::dispatch::Channel;
constexpr std::int64_t kCacheLen = PocketTtsConstants::kvCacheMaxLen;

const AppLogger& logger() {
    static const AppLogger log("PocketTtsSynthesizer");
    return log;
}

std::string fixed2(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

PocketTtsModelStore& boundStore(const Context& context) {
    if (!context.modelStore)
        throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
    return *context.modelStore;
}

// One utterance over the separate models: every chunk is conditioned afresh on
// the voice and its own text; the Mimi state and the generator run on.
struct StreamingGenerator {
    PocketTtsConstantsBundle constants;
    PocketTtsVoiceData voiceData;
    std::vector<TextChunk> chunks;
    PocketTtsSession::CacheModels models;
    MLModel mimiModel;
    PocketTtsMimiKeys mimiKeys;
    MimiState mimiState;
    platform::coreml::MLMultiArray bosEmb;
    SeededRNG rng{0};
    float temperature = 0;
    PocketTtsLanguage language = PocketTtsLanguage::english;

    explicit StreamingGenerator(PocketTtsConstantsBundle c) : constants(std::move(c)) {}

    void generate(Channel<AudioFrame>& out, const CancellationToken& cancelled) {
        try {
            const auto count = static_cast<std::int64_t>(chunks.size());
            for (std::int64_t i = 0; i < count && !cancelled.isCancelled(); ++i)
                generateChunk(chunks[static_cast<std::size_t>(i)], i, count, out, cancelled);
            out.finish();
        } catch (...) {
            out.fail(std::current_exception());
        }
    }

    void generateChunk(const TextChunk& chunk, std::int64_t i, std::int64_t count, Channel<AudioFrame>& out,
                       const CancellationToken& cancelled) {
        const auto normalized = normalizeText(chunk.text, chunk.isMidSentence, language);
        const std::string number = std::to_string(i + 1);
        logger().info("Stream chunk " + number + "/" + std::to_string(count) + ": '" + normalized.text + "'");
        const auto tokens =
            normalized.text.empty() ? std::vector<std::int64_t>{} : constants.tokenizer.encode(normalized.text);
        const auto embeddings = embedTokens(tokens, constants);
        const MLModel& prefill = models.condPrefillModel ? *models.condPrefillModel : models.condModel;
        KVCacheState cache = prefillKVCache(voiceData, embeddings, constants.bosBeforeVoice, models.condModel,
                                            models.condLayerKeys, prefill, models.condPrefillLayerKeys,
                                            models.useCondPrefill);
        const ChunkBudget budget(kvCachePosition(cache), estimateMaxFrames(normalized.text), normalized.framesAfterEos);
        auto sequence = models.flowlmLayerKeys.isSplit() ? createSequenceFromLatent(constants.bosEmbedding)
                                                         : createNaNSequence();
        const auto eosStep = runChunkFrames(
            budget, cancelled,
            [&](std::int64_t) { return runFlowLMStep(sequence, bosEmb, cache, models.stepModel, models.flowlmLayerKeys); },
            [&](FlowLMStepResult step, std::int64_t k) {
                auto latent = flowDecode(step.transformerOut, temperature, models.flowModel, rng);
                auto samples = runMimiDecoder(latent, mimiState, mimiModel, mimiKeys);
                out.send(AudioFrame{std::move(samples), k, i, count, std::nullopt});
                sequence = createSequenceFromLatent(latent);
            },
            [&](std::int64_t k) { logger().info("Stream chunk " + number + " EOS at step " + std::to_string(k)); });
        if (!cancelled.isCancelled()) checkChunkFinished(budget, eosStep);
    }
};

// Joins the generation thread once the stream's reader is done with it.
struct GenerationTask {
    std::thread thread;
    ~GenerationTask() {
        if (thread.joinable()) thread.join();
    }
};

FrameStream makeStream(std::unique_ptr<StreamingGenerator> generator) {
    auto channel = std::make_shared<Channel<AudioFrame>>();
    CancellationToken cancelled;
    auto task = std::make_shared<GenerationTask>();
    task->thread = std::thread([generator = std::move(generator), channel, cancelled] {
        generator->generate(*channel, cancelled);
    });
    FrameStream stream(channel, [cancelled] { cancelled.cancel(); });
    stream.keepAlive(std::move(task));
    return stream;
}

}  // namespace

FrameStream synthesizeStreaming(const Context& context, std::string_view text, const PocketTtsVoiceData& voiceData,
                                std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                std::int64_t maxTokensPerChunk, PocketTtsLanguage language) {
    PocketTtsModelStore& store = boundStore(context);
    logger().info("PocketTTS streaming synthesis with custom voice: '" + std::string(text) + "'");
    const std::int64_t voicePosition = voiceCachePosition(voiceData);
    const std::int64_t chunkLimit = effectiveMaxTokensPerChunk(maxTokensPerChunk, voicePosition, kCacheLen);
    const float resolved = temperature.value_or(defaultTemperature(language));

    if (store.placement() == PocketTtsModelPlacement::aneState) {
        std::shared_ptr<PocketTtsSession> session =
            makeStateSession(store, voiceData, resolved, seed, language, chunkLimit);
        session->enqueue(std::string(text));
        session->finish();
        FrameStream stream = session->frames();
        stream.keepAlive(std::move(session));
        return stream;
    }

    // Taken in this order so the first missing item names itself.
    auto g = std::make_unique<StreamingGenerator>(store.constants());
    g->chunks = chunkTextWithMetadata(text, g->constants.tokenizer, chunkLimit,
                                      std::min<std::int64_t>(chunkLimit, PocketTtsConstants::preferredTokensPerChunk),
                                      voicePosition, language, kCacheLen);
    g->models.condModel = store.condStep();
    g->models.stepModel = store.flowlmStep();
    g->models.flowModel = store.flowDecoder();
    g->mimiModel = store.mimiDecoder();
    g->models.condLayerKeys = store.condStepLayerKeys();
    g->models.condPrefillLayerKeys = store.condPrefillStepLayerKeys();
    g->models.useCondPrefill = store.hasCondPrefill() && g->models.condPrefillLayerKeys.has_value();
    if (g->models.useCondPrefill) g->models.condPrefillModel = store.condPrefill();
    g->models.flowlmLayerKeys = store.flowLMStepLayerKeys();
    g->mimiKeys = store.mimiDecoderKeys();
    const auto root = store.repoDir();

    g->mimiState = loadMimiInitialState(root, g->mimiKeys);
    g->bosEmb = createBosEmbedding(g->constants.bosEmbedding);
    g->rng = SeededRNG(seedOrSystemRandom(seed));
    g->voiceData = voiceData;
    g->temperature = resolved;
    g->language = language;
    return makeStream(std::move(g));
}

FrameStream synthesizeStreaming(const Context& context, std::string_view text, const std::string& voice,
                                std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                std::int64_t maxTokensPerChunk, PocketTtsLanguage language) {
    const auto voiceData = boundStore(context).voiceData(voice, context.cancel);
    return synthesizeStreaming(context, text, voiceData, temperature.value_or(defaultTemperature(language)), seed,
                               maxTokensPerChunk, language);
}

SynthesisResult synthesize(const Context& context, std::string_view text, const PocketTtsVoiceData& voiceData,
                           std::optional<float> temperature, std::optional<std::uint64_t> seed, bool deEss,
                           std::int64_t maxTokensPerChunk, PocketTtsLanguage language) {
    logger().info("PocketTTS synthesizing with custom voice: '" + std::string(text) + "'");
    const auto start = std::chrono::steady_clock::now();
    FrameStream stream = synthesizeStreaming(context, text, voiceData, temperature.value_or(defaultTemperature(language)),
                                             seed, maxTokensPerChunk, language);
    SynthesisResult result;
    // A cancelled wait throws, and dropping the stream stops the generation.
    while (auto frame = stream.next(context.cancel)) {
        result.samples.insert(result.samples.end(), frame->samples.begin(), frame->samples.end());
        ++result.frameCount;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger().info("Generated " + std::to_string(result.frameCount) + " frames in " + fixed2(elapsed) + "s");
    if (deEss)
        AudioPostProcessor::applyTtsPostProcessing(result.samples, float(PocketTtsConstants::audioSampleRate), -3.0f,
                                                   false);
    result.audio = AudioWAV::data(result.samples, PocketTtsConstants::audioSampleRate, true);
    logger().info("Audio duration: " +
                  fixed2(static_cast<double>(result.samples.size()) / PocketTtsConstants::audioSampleRate) + "s");
    return result;
}

SynthesisResult synthesize(const Context& context, std::string_view text, const std::string& voice,
                           std::optional<float> temperature, std::optional<std::uint64_t> seed, bool deEss,
                           std::int64_t maxTokensPerChunk, PocketTtsLanguage language) {
    const auto voiceData = boundStore(context).voiceData(voice, context.cancel);
    return synthesize(context, text, voiceData, temperature, seed, deEss, maxTokensPerChunk, language);
}

std::unique_ptr<PocketTtsSession> makeSession(const Context& context, const PocketTtsVoiceData& voiceData,
                                              std::optional<float> temperature, std::optional<std::uint64_t> seed,
                                              PocketTtsLanguage language) {
    return makeSession(boundStore(context), voiceData, temperature, seed, language);
}

}  // namespace zov::speech::PocketTtsSynthesizer
