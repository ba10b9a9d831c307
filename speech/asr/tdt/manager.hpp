#pragma once
// The batch recogniser of the Parakeet TDT family: holds one loaded model set
// and turns 16 kHz mono samples into an ASRResult. Up to 15 s are decoded in
// one padded window (preprocessor, encoder or a ladder function, greedy TDT
// decoder); longer audio goes to the chunked transcription. Public operations
// run one at a time per recogniser (a recursive lock); worker clones share the
// loaded models and decode in parallel.
#include <chrono>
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

#include "platform/dispatch/cancellation.hpp"
#include "platform/media/audio.hpp"
#include "speech/asr/config.hpp"
#include "speech/asr/tdt/models.hpp"
#include "speech/asr/result.hpp"
#include "speech/asr/language.hpp"
#include "speech/asr/tdt/progress_emitter.hpp"
#include "speech/asr/tdt/decoder.hpp"
#include "speech/asr/tdt/decoder_state.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

class AsrManager {
public:
    struct WindowProgress {
        int index = 0;
        int windowCount = 0;
        double startSeconds = 0;
        double endSeconds = 0;
        std::string text;
    };
    using WindowHandler = std::function<void(const WindowProgress&)>;

    // Which lengths a pass declares to the models.
    struct InferenceLengthPolicy {
        int rawValue = 0;
        static constexpr int encoderFullRaw = 1, preprocessorFullRaw = 2, trimmedTailRaw = 4;
        static InferenceLengthPolicy encoderFull() { return {encoderFullRaw}; }
        static InferenceLengthPolicy preprocessorFull() { return {preprocessorFullRaw}; }
        static InferenceLengthPolicy trimmedTail() { return {trimmedTailRaw}; }
        bool contains(InferenceLengthPolicy o) const { return (rawValue & o.rawValue) == o.rawValue; }
        bool isEmpty() const { return rawValue == 0; }
        InferenceLengthPolicy operator|(InferenceLengthPolicy o) const { return {rawValue | o.rawValue}; }
        InferenceLengthPolicy operator&(InferenceLengthPolicy o) const { return {rawValue & o.rawValue}; }
        InferenceLengthPolicy operator^(InferenceLengthPolicy o) const { return {rawValue ^ o.rawValue}; }
        InferenceLengthPolicy subtracting(InferenceLengthPolicy o) const { return {rawValue & ~o.rawValue}; }
        bool operator==(const InferenceLengthPolicy&) const = default;
        // Member names joined with "+", or "actual" for none.
        std::string description() const;
    };

    struct InferenceResult {
        TdtHypothesis hypothesis;
        int encoderSequenceLength = 0;
    };

    // Window arguments shared by the inference pass and its recovery wrapper.
    struct WindowArguments {
        std::optional<int> originalLength;
        std::optional<int> actualAudioFrames;
        int contextFrameAdjustment = 0;
        bool isLastChunk = true;
        int globalFrameOffset = 0;
        std::optional<Language> language;
        std::optional<int> emitTokensAfterGlobalFrame;
        std::optional<int> initialTimeIndexOverride;
    };

    struct FilteredTokens {
        std::vector<int> tokenIds;
        std::vector<int> timestamps;
        std::vector<float> confidences;
        std::vector<int> tokenDurations;
    };

    struct ChunkResult {
        std::vector<int> tokens;
        std::vector<int> timestamps;  // window-local frames
        std::vector<float> confidences;
        int encoderSequenceLength = 0;
        int droppedPreviousTokens = 0;
    };

    explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig(),
                        std::optional<AsrModels> models = std::nullopt);
    ~AsrManager();
    AsrManager(const AsrManager&) = delete;
    AsrManager& operator=(const AsrManager&) = delete;

    // ---- Installed models ----
    std::optional<MLModel> preprocessorModel() const;
    void setPreprocessorModel(std::optional<MLModel> model);
    std::optional<MLModel> encoderModel() const;
    void setEncoderModel(std::optional<MLModel> model);
    std::vector<EncoderLadderFunction> encoderLadder() const;
    void setEncoderLadder(std::vector<EncoderLadderFunction> ladder);
    std::optional<MLModel> decoderModel() const;
    void setDecoderModel(std::optional<MLModel> model);
    std::optional<MLModel> jointModel() const;
    void setJointModel(std::optional<MLModel> model);
    std::optional<AsrModels> asrModels() const;

    // Installs a set, replacing whatever was installed.
    void loadModels(const AsrModels& models);

    // ---- Views the chunked transcription reads ----
    const ASRConfig& config() const { return config_; }
    int decoderLayerCount() const;
    std::optional<AsrModelVersion> modelVersion() const;
    bool hasEncoderLadder() const;
    std::vector<double> encoderLadderSeconds() const;
    int parallelChunkConcurrency() const { return config_.parallelChunkConcurrency; }
    bool melChunkContext() const;
    bool dualDecodeArbitration() const { return config_.dualDecodeArbitration; }
    bool seamGapRepair() const { return config_.seamGapRepair; }
    bool seamTimingRealignment() const { return config_.seamTimingRealignment; }
    double seamGapRepairMinGapSeconds() const { return config_.seamGapRepairMinGapSeconds; }
    bool isAvailable() const;
    Vocabulary vocabulary() const;
    void setVocabulary(Vocabulary vocabulary);
    std::set<int> punctuationTokenIds() const;
    void setPunctuationTokenIds(std::set<int> ids);
    ProgressEmitter& progressEmitter() { return *progressEmitter_; }

    // ---- Services ----
    void setWindowHandler(WindowHandler handler);
    void reportWindow(int index, int windowCount, int startFrame, int endFrame, const std::vector<int>& tokenIds);
    // A recogniser sharing this one's models (none when nothing is installed).
    std::unique_ptr<AsrManager> makeWorkerClone();
    ProgressStream transcriptionProgressStream();
    // "audio_signal" [1, N] float32 (from the shared array pool) and "audio_length" [1] int32.
    MLDictionaryFeatureProvider preparePreprocessorInput(std::span<const float> samples,
                                                         std::optional<int> actualLength = std::nullopt);
    static MLDictionaryFeatureProvider createFeatureProvider(
        const std::vector<std::pair<std::string, MLMultiArray>>& features);
    void reset();
    void cleanup();

    // ---- Transcription entry points ----
    ASRResult transcribe(const platform::media::PCMBuffer& buffer, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt,
                         const CancellationToken& cancel = CancellationToken());
    ASRResult transcribe(const std::filesystem::path& url, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt,
                         const CancellationToken& cancel = CancellationToken());
    ASRResult transcribeDiskBacked(const std::filesystem::path& url, TdtDecoderState& decoderState,
                                   std::optional<Language> language = std::nullopt,
                                   const CancellationToken& cancel = CancellationToken());
    ASRResult transcribe(std::vector<float> samples, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt,
                         const CancellationToken& cancel = CancellationToken());

    // ---- One window ----
    // The inference pass with empty-decode recovery.
    InferenceResult executeMLInferenceWithTimings(std::span<const float> samples, TdtDecoderState& decoderState,
                                                  const WindowArguments& arguments,
                                                  const CancellationToken& cancel = CancellationToken());
    // One pass with the given length policy.
    InferenceResult runInference(std::span<const float> samples, InferenceLengthPolicy lengthPolicy,
                                 TdtDecoderState& decoderState, const WindowArguments& arguments,
                                 const CancellationToken& cancel = CancellationToken());
    TdtHypothesis tdtDecodeWithTimings(const MLMultiArray& encoderOutput, int encoderSequenceLength,
                                       int actualAudioFrames, TdtDecoderState& decoderState,
                                       const WindowArguments& arguments,
                                       const CancellationToken& cancel = CancellationToken());

    static const std::vector<InferenceLengthPolicy>& emptyDecodeRecoveryPolicies();
    static bool shouldRecoverEmptyDecode(std::span<const float> samples, std::int64_t actualLength);
    static bool recoveryIsCredible(const TdtHypothesis& hypothesis);
    float calculateConfidence(int tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences) const;
    std::vector<TokenTiming> createTokenTimings(const std::vector<int>& tokenIds, const std::vector<int>& timestamps,
                                                const std::vector<float>& confidences,
                                                const std::vector<int>& tokenDurations) const;
    FilteredTokens droppingUnknownTokens(const std::vector<int>& tokenIds, const std::vector<int>& timestamps,
                                         const std::vector<float>& confidences,
                                         const std::vector<int>& tokenDurations) const;

    static std::pair<std::vector<float>, int> frameAlignedAudio(std::vector<float> samples, bool allowAlignment);
    static MLDictionaryFeatureProvider prepareEncoderInput(const MLModel& encoder,
                                                           const MLDictionaryFeatureProvider& preprocessorOutput,
                                                           const MLDictionaryFeatureProvider& originalInput);
    static MLDictionaryFeatureProvider slicingMel(const MLDictionaryFeatureProvider& provider, int frames);
    static MLDictionaryFeatureProvider declaringFullMelLength(const MLDictionaryFeatureProvider& provider);

    // ---- Text ----
    static std::string normalizedTimingToken(const std::string& piece);
    std::string convertTokensToText(const std::vector<int>& tokenIds) const;
    static MLMultiArray extractFeatureValue(const MLFeatureProvider& output, const std::string& key,
                                            const std::string& errorMessage);

    // ---- Streaming windows ----
    ChunkResult transcribeChunk(std::vector<float> samples, TdtDecoderState& decoderState,
                                const std::vector<int>& previousTokens,
                                const std::optional<std::vector<int>>& previousTokenTimestamps, int globalFrameOffset,
                                bool isLastChunk, std::optional<Language> language, int stableTokenFloor,
                                const CancellationToken& cancel = CancellationToken());
    int stableStreamingTokenCount(const std::vector<int>& tokenIds) const;

    // ---- Word pieces and the final-window seam ----
    static std::optional<int> trailingWordStartIndex(const std::vector<std::string>& pieces);
    static bool isPunctuationPiece(const std::string& piece);
    static bool startsWordPiece(const std::vector<std::string>& pieces, int index);
    static int wordExtent(const std::vector<std::string>& pieces, int start);
    static std::vector<std::pair<std::string, int>> words(const std::vector<std::string>& pieces,
                                                          const std::vector<int>& timestamps, int limit);
    static std::vector<std::string> firstWordPieces(const std::vector<std::string>& pieces);
    static std::string wordCore(const std::vector<std::string>& pieces, size_t begin = 0,
                                size_t end = static_cast<size_t>(-1));
    static std::pair<int, int> reconcileFinalWindowSeam(
        const std::vector<int>& previousTokens, const std::vector<int>& previousTimestamps, int trailingWordStart,
        const std::vector<int>& currentTokens, const std::vector<int>& currentTimestamps,
        const std::vector<std::string>& currentPieces, const std::vector<std::string>& previousPieces,
        const std::vector<std::string>& suppressedPieces, const std::vector<int>& suppressedTimestamps,
        int jitterFrames, int frameTolerance);

    const AppLogger& logger() const { return logger_; }

private:
    ASRResult transcribeWithState(std::vector<float> samples, TdtDecoderState& decoderState,
                                  std::optional<Language> language, const CancellationToken& cancel);
    std::function<void(double)> chunkProgressHandler();
    void install(const AsrModels& models);
    std::vector<std::string> piecesOf(const std::vector<int>& ids) const;
    MLPredictionOptions& predictionOptions();

    mutable std::recursive_mutex mutex_;
    AppLogger logger_;
    ASRConfig config_;
    AudioConverter audioConverter_;
    std::optional<MLModel> preprocessorModel_;
    std::optional<MLModel> encoderModel_;
    std::vector<EncoderLadderFunction> encoderLadder_;
    std::optional<MLModel> decoderModel_;
    std::optional<MLModel> jointModel_;
    std::optional<AsrModels> asrModels_;
    std::shared_ptr<ProgressEmitter> progressEmitter_;
    Vocabulary vocabulary_;
    std::set<int> punctuationTokenIds_;
    std::optional<MLPredictionOptions> predictionOptions_;
    WindowHandler windowHandler_;
};

}  // namespace zov::speech
