#pragma once
// Live transcription in any language of the multilingual Nemotron streaming
// model set: an encoder prompt chosen by language, an optional decoder seeded
// with the language's tag token, chunks decoded greedily as audio arrives.
//
// One recursive lock serialises the public operations; the partial callback
// runs on the calling thread inside the operation, after the chunk is
// committed, and may call the getters. While a chunk decodes, the next
// chunk's mel and encoder run on a child task that is always joined before
// the chunk call returns. Loud stretches that decoded to nothing are decoded
// once more from fresh state and their words spliced in at their time; a
// custom vocabulary leans token choices through logit bonuses. Several recognisers may share one
// preloaded model set (`SharedNemotronMultilingualModels`), each keeping its
// own caches, decoder state, encoder state, options and scratch arrays.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/coreml/described_memory.hpp"
#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/asr/boosting/custom_vocabulary.hpp"
#include "speech/asr/multilingual/config.hpp"
#include "speech/asr/multilingual/tokenizer.hpp"
#include "speech/asr/multilingual/vocabulary_bias.hpp"
#include "speech/asr/result.hpp"
#include "speech/asr/streaming/nemotron/mel_extractor.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

class StreamingNemotronMultilingualAsrManager;

// One variant folder loaded once for several recognisers; read-only after the preload.
class SharedNemotronMultilingualModels {
public:
    const platform::coreml::MLModel& encoder() const { return encoder_; }
    const std::optional<platform::coreml::MLModel>& decoder() const { return decoder_; }
    const std::optional<platform::coreml::MLModel>& joint() const { return joint_; }
    const std::optional<platform::coreml::MLModel>& decoderJoint() const { return decoderJoint_; }
    const std::optional<platform::coreml::MLModel>& decoderJointArgmax() const { return decoderJointArgmax_; }
    const std::optional<platform::coreml::MLModel>& decoderJointNoEncProj() const { return decoderJointNoEncProj_; }
    const std::optional<platform::coreml::MLModel>& jointNoEncProjBatched() const { return jointNoEncProjBatched_; }
    bool encoderIsStateful() const { return encoderIsStateful_; }
    const NemotronMultilingualStreamingConfig& config() const { return config_; }
    const std::shared_ptr<const NemotronMultilingualTokenizer>& tokenizer() const { return tokenizer_; }
    const platform::coreml::MLModelConfiguration& mlConfiguration() const { return mlConfiguration_; }

private:
    friend class StreamingNemotronMultilingualAsrManager;
    SharedNemotronMultilingualModels() = default;
    platform::coreml::MLModel encoder_;
    std::optional<platform::coreml::MLModel> decoder_, joint_, decoderJoint_, decoderJointArgmax_,
        decoderJointNoEncProj_, jointNoEncProjBatched_;
    bool encoderIsStateful_ = false;
    std::filesystem::path metadataFile_;
    NemotronMultilingualStreamingConfig config_;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
    platform::coreml::MLModelConfiguration mlConfiguration_;
};

class StreamingNemotronMultilingualAsrManager {
public:
    using PartialCallback = std::function<void(const std::string&)>;

    struct DecodeStats {
        std::int64_t tokenCount = 0;
        std::optional<std::string> detectedLanguage;
        std::int64_t processedChunks = 0;
    };

    // Without a configuration: CPU and Neural Engine, low-precision GPU accumulation allowed.
    explicit StreamingNemotronMultilingualAsrManager(
        std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt);

    // ---- Settings ----
    void setPartialCallback(PartialCallback callback);
    // Never fails: a failed seed is logged.
    void setLanguage(const std::optional<std::string>& language);
    void setForcedPrefix(bool enabled);
    bool forcedPrefixEnabled() const;
    // The value must fit in 32 bits (larger values are clamped).
    void setPromptId(std::int64_t promptId);
    std::int64_t promptId() const;
    std::optional<std::string> detectedLanguage() const;
    bool appendTerminalPunctuation() const;
    void setAppendTerminalPunctuation(bool on);
    // Seeds the prediction network with the language's tag token when the
    // forced prefix is on and everything it needs is there.
    void applyForcedPrefixIfNeeded();
    // Trimmed, first character upper-cased, a full stop ("。" for zh and ja) unless one ends it.
    static std::string tidyTerminalPunctuation(const std::string& text, const std::optional<std::string>& language);

    // ---- Custom vocabulary ----
    // Stores the terms and rebuilds the bias; an empty list switches biasing off.
    void setCustomVocabulary(std::vector<CustomVocabularyTerm> terms);
    void rebuildVocabularyBias();
    bool hasVocabularyBias() const;
    // The arg-max of the logits, changed by the vocabulary bonus when one is set;
    // none when every logit is NaN.
    std::optional<std::int64_t> selectToken(const platform::coreml::MLMultiArray& logits);
    // True when PEXLAAUDIO_BIAS_LOG is set, not empty, not "0" and not "false" in
    // any case (read once a process, through the resettable cache).
    static bool nemotronBiasLogEnabled();

    // ---- Loading ----
    void loadModels(const std::filesystem::path& folder);
    static SharedNemotronMultilingualModels preloadShared(
        const std::filesystem::path& directory,
        const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt);
    void loadFromShared(const SharedNemotronMultilingualModels& shared);

    // "latin" for en, es, fr, it, pt, de (any case); else "multilingual".
    static std::string languageDirectory(const std::string& languageCode);
    // The variant folder "<base>/nemotron-multilingual/<group>/<chunkMs>ms",
    // fetched (compiled bundles only) unless "metadata.json" is there; a cached
    // tokenizer with a second "<blank>" is fetched again. Calls for one variant
    // wait for each other.
    static std::filesystem::path downloadVariant(const std::string& languageCode, std::int64_t chunkMs,
                                                 const std::optional<std::filesystem::path>& to = std::nullopt,
                                                 const ProgressHandler& progressHandler = {});
    static SharedNemotronMultilingualModels downloadAndPreloadShared(
        const std::string& languageCode, std::int64_t chunkMs,
        const std::optional<std::filesystem::path>& to = std::nullopt,
        const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt,
        const ProgressHandler& progressHandler = {});
    // True only when the tokenizer holds "<blank>" under an id other than the metadata's blank id.
    static bool tokenizerHasCorruptBlankEntry(const std::filesystem::path& tokenizerPath,
                                              const std::filesystem::path& metadataPath);

    // The compiled bundle, else the package compiled once and kept beside it.
    std::filesystem::path locateModelBundle(const std::filesystem::path& directory, const std::string& compiled,
                                            const std::string& uncompiled);
    // A configuration with the compute units the variable names, else `base`.
    static platform::coreml::MLModelConfiguration computeUnitOverride(
        const std::string& name, const platform::coreml::MLModelConfiguration& base, const AppLogger& logger);
    // Output backings for every fixed-shape array output but the loop-back
    // ones, each added to `memory` (the model's account) before it is made.
    static std::optional<platform::coreml::MLPredictionOptions> makePredictionOptions(
        const std::optional<platform::coreml::MLModel>& model, platform::coreml::DescribedMemory& memory);
    static const std::set<std::string>& loopbackOutputNames();

    // ---- Streaming ----
    void appendAudio(const platform::media::PCMBuffer& buffer);
    std::string process(const platform::media::PCMBuffer& buffer, const CancellationToken& cancel = CancellationToken());
    // Decodes every complete chunk; always the empty text.
    std::string process(std::span<const float> samples, const CancellationToken& cancel = CancellationToken());
    std::string finish(const CancellationToken& cancel = CancellationToken());
    std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings(
        const CancellationToken& cancel = CancellationToken());
    std::vector<TokenTiming> getTokenTimings() const;
    DecodeStats lastDecodeStats() const;
    std::string getPartialTranscript();
    void reset();
    void resetStates();
    void cleanup();

    // ---- Read access ----
    NemotronMultilingualStreamingConfig config() const;
    platform::coreml::MLModelConfiguration mlConfiguration() const;
    std::uint64_t prepNanos() const;
    std::uint64_t encNanos() const;
    std::uint64_t decNanos() const;
    std::int64_t chunkCount() const;
    std::int64_t vadSkipCount() const;
    std::int64_t specWindowsTotal() const;
    std::int64_t specWindowsAllBlank() const;
    std::int64_t specWindowsHitNonBlank() const;
    std::int64_t detectedBlankSpanCount() const;
    std::int64_t blankRescueCount() const;
    // Beyond the counters, for callers that watch the stream.
    std::int64_t processedChunks() const;
    std::int64_t absoluteFrameBase() const;
    std::size_t pendingSampleCount() const;
    std::size_t audioBufferCount() const;
    std::int64_t jointNoEncProjBatchedK() const;
    std::optional<std::filesystem::path> modelDirectory() const;
    bool hasEncoderState() const;
    platform::coreml::MLMultiArray cacheChannel() const;
    platform::coreml::MLMultiArray hState() const;
    std::int32_t lastToken() const;

    // The encoder input: the carried frames (zeros without a cache), then the chunk's own from frame `preEncodeCache`.
    static platform::coreml::MLMultiArray prependMelCachePure(const platform::coreml::MLMultiArray& melCache,
                                                              const platform::coreml::MLMultiArray& chunkMel,
                                                              std::int64_t totalMelFrames, std::int64_t melFeatures,
                                                              std::int64_t preEncodeCache);
    // The chunk mel's last min(frames, preEncodeCache) frames.
    static platform::coreml::MLMultiArray extractMelCachePure(const platform::coreml::MLMultiArray& chunkMel,
                                                              std::int64_t melFeatures, std::int64_t preEncodeCache);

    // The energy gate's settings, read once a process from
    // PEXLAAUDIO_VAD_RMS_THRESHOLD (0 < value < 1, else 0: off) and
    // PEXLAAUDIO_VAD_HANGOVER_CHUNKS (1 or more, else 2).
    static float vadRmsThreshold();
    static std::int64_t vadHangoverChunks();
    // The blank-span rescue's settings, read once a process:
    // PEXLAAUDIO_RESCUE_RMS_THRESHOLD (a number, else 0.0025) and
    // PEXLAAUDIO_DISABLE_BLANK_RESCUE (unset, "0", "false" or "no": enabled).
    static float rescueRmsThreshold();
    static bool blankRescueEnabled();
    static bool blankRescueActive();
    // Forgets every switch read once a process, so the next use reads the environment again.
    static void resetEnvironmentCache();

    // Whether a timing with letters, marks or digits starts within the span's
    // check interval, from (start - 1) x 0.08 s to (last speech + 5) x 0.08 s.
    static bool spanEmittedLexicalToken(const std::vector<TokenTiming>& timings, std::int64_t startFrame,
                                        std::int64_t lastSpeechFrame);
    static bool containsLexicalContent(const std::string& text);
    struct OpenSpan {
        std::int64_t startFrame = 0, lastSpeechFrame = 0, preRollFrames = 0;
        bool overflowed = false;
    };
    // The leading live ids a partial may show: none past the frame where a
    // rescue could still put words in (language tags in front of the cut stay).
    static std::vector<std::int64_t> partialPublicationTokenIds(const std::vector<std::int64_t>& liveIds,
                                                                const std::vector<TokenTiming>& liveTimings,
                                                                const std::set<std::int64_t>& langTagTokenIds,
                                                                const std::optional<OpenSpan>& openSpan,
                                                                std::int64_t nextSpanStartFrame);
    std::int64_t partialPublicationSuppressionDepth() const;

private:
    // What one chunk decodes, kept aside until the whole chunk succeeded.
    struct ChunkDecode {
        std::int32_t token = 0;
        platform::coreml::MLMultiArray h, c;
        std::vector<std::int64_t> newTokens;
        std::vector<TokenTiming> newTimings;
        std::optional<std::string> detected;
        std::int64_t specWindowsTotal = 0, specWindowsAllBlank = 0, specWindowsHitNonBlank = 0;
    };
    struct StepResult {
        std::optional<std::int64_t> id;
        platform::coreml::MLMultiArray h, c;
    };
    bool modelSetComplete() const;
    void processPending(const CancellationToken& cancel);
    // `decoded` is set once the chunk itself is committed, even when the span
    // tracking after it fails.
    void processChunkTracked(std::span<const float> chunk, std::optional<std::span<const float>> nextChunkSamples,
                             bool* decoded = nullptr);
    void processChunk(std::span<const float> chunk, std::optional<std::span<const float>> nextChunkSamples);
    // The greedy frame loop over T frames.
    void decodeGreedy(const platform::coreml::MLMultiArray& encoded,
                      const std::optional<platform::coreml::MLMultiArray>& encoderProj, std::int64_t T, ChunkDecode& d);
    void runSpeculativeBlankDecodeV2(const platform::coreml::MLMultiArray& encoded,
                                     const platform::coreml::MLMultiArray& encoderProj, std::int64_t numEncoderFrames,
                                     ChunkDecode& d);
    // One single-frame step on the first decode path that fits; `drain` picks
    // the speculative drain's failure texts and options.
    StepResult singleStep(std::int32_t token, const platform::coreml::MLMultiArray& h,
                          const platform::coreml::MLMultiArray& c, const platform::coreml::MLMultiArray& step,
                          const std::optional<platform::coreml::MLMultiArray>& projStep, bool drain, bool reuseTokens);
    // Frame t of the chunk as step inputs: the encoder frame, and the projected
    // one when the pre-projected model can take it (the reusable buffers when
    // they exist).
    std::pair<platform::coreml::MLMultiArray, std::optional<platform::coreml::MLMultiArray>> frameInputs(
        const platform::coreml::MLMultiArray& encoded, const std::optional<platform::coreml::MLMultiArray>& encoderProj,
        std::int64_t t);
    // Emission of one token at a frame of the chunk, with the state it came with.
    void emit(ChunkDecode& d, std::int64_t id, std::int64_t frameInChunk, const platform::coreml::MLMultiArray& h,
              const platform::coreml::MLMultiArray& c);
    // `plain` or the candidate whose logit plus bonus beats it strictly.
    std::int64_t biasedChoice(std::span<const float> logits, std::int64_t plain);
    void traceBiasFlip(std::int64_t plain, std::int64_t picked, float plainLogit, float pickedLogit) const;
    void loadLogitsStepDecoderForVocabulary();
    void publishPartialTranscript(const PartialCallback& callback, bool isFinal);
    // Blank-span rescue.
    void updateRescueSpans(std::span<const float> chunk, std::int64_t chunkStartFrame);
    void closeSpanAndMaybeRescue();
    void rescueDecode(const std::vector<float>& span, std::int64_t spanStartFrame, std::int64_t spanEndFrame);
    void resetStatesForRescue();
    void resetRescueState();
    void warmupModels();
    void clearModels();
    // The bodies of the loads, under their lock; the callers clear what a throw leaves half set.
    void loadModelsFrom(const std::filesystem::path& folder);
    void loadFrom(const SharedNemotronMultilingualModels& shared);
    void prepareOptionsAndBuffers();
    std::int32_t clampedPromptId(std::int64_t id) const;
    // The display piece of one id ("<code>" for a language tag), or none.
    std::optional<std::string> tokenizerPiece(std::int64_t id) const;

    const AppLogger logger_{"NemotronMultilingualStreaming"};
    mutable std::recursive_mutex mutex_;
    std::optional<NemotronMelExtractor> melExtractor_, prefetchMelExtractor_;
    std::optional<platform::coreml::MLModel> encoder_, decoder_, joint_, decoderJoint_, decoderJointArgmax_,
        decoderJointNoEncProj_, jointNoEncProjBatched_;
    std::int64_t jointNoEncProjBatchedK_ = 8;
    const AudioConverter audioConverter_;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
    NemotronMultilingualStreamingConfig config_;
    bool appendTerminalPunctuation_ = false;
    std::vector<float> audioBuffer_;
    std::size_t audioBufferOffset_ = 0;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<CustomVocabularyTerm> vocabularyTerms_;
    std::optional<NemotronVocabularyBias> vocabularyBias_;
    std::optional<std::filesystem::path> modelDirectory_;
    // The loaded model's one account: what metadata.json sizes, the encoder's
    // states and every output backing, whichever file sized each.
    platform::coreml::DescribedMemory memory_{""};
    // The same account charged to metadata.json, through which the decoder's states are made.
    platform::coreml::DescribedMemory stateMemory_{""};
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::int64_t absoluteFrameBase_ = 0;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    std::optional<std::string> firstDetectedLanguage_;
    platform::coreml::MLMultiArray cacheChannel_, cacheTime_, cacheLen_;
    platform::coreml::MLState encoderState_;
    platform::coreml::MLMultiArray melCache_;
    std::optional<platform::coreml::MLPredictionOptions> encoderPredictionOptions_, decoderPredictionOptions_,
        jointPredictionOptions_, decoderJointPredictionOptions_, decoderJointArgmaxPredictionOptions_,
        decoderJointNoEncProjPredictionOptions_, jointNoEncProjBatchedPredictionOptions_;
    platform::coreml::MLMultiArray encoderStepBuf_, encoderProjStepBuf_, encProjBatchReusable_, tokenInputBuf_,
        tokenLenBuf_;
    platform::coreml::MLMultiArray prefetchedEncoded_, prefetchedEncoderProj_;
    std::uint64_t prepNanos_ = 0, encNanos_ = 0, decNanos_ = 0;
    std::int64_t chunkCount_ = 0, vadSkipCount_ = 0;
    std::int64_t specWindowsTotal_ = 0, specWindowsAllBlank_ = 0, specWindowsHitNonBlank_ = 0;
    std::int64_t vadConsecutiveLowChunks_ = 0;
    std::int64_t rescueFrameCursor_ = 0;
    bool rescueSpanOpen_ = false;
    std::int64_t rescueSpanStartFrame_ = 0, rescueSpanLastSpeechFrame_ = 0, rescueSpanSpeechWindows_ = 0,
                 rescueSpanPreRollFrames_ = 0, rescueSilentWindowRun_ = 0;
    std::vector<float> rescueSpanAudio_;
    bool rescueSpanOverflowed_ = false;
    std::vector<float> rescuePreRollTail_;
    bool inBlankRescue_ = false;
    std::int64_t detectedBlankSpanCount_ = 0, blankRescueCount_ = 0;
    platform::coreml::MLMultiArray hState_, cState_;
    std::int32_t lastToken_ = 13087;
    std::int32_t currentPromptId_ = 101;
    std::optional<std::string> currentLanguageCode_;
    bool useForcedPrefix_ = false;
    PartialCallback partialCallback_;
    std::int64_t partialPublicationSuppressionDepth_ = 0;
    std::optional<std::string> lastDeliveredPartialText_;
    std::int64_t processedChunks_ = 0;
    std::int64_t lastFinishTokenCount_ = 0;
    std::optional<std::string> lastFinishDetectedLanguage_;
    std::int64_t lastFinishProcessedChunks_ = 0;
    platform::coreml::MLModelConfiguration mlConfiguration_;
};

}  // namespace zov::speech
