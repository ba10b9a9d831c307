#pragma once
// The Cohere transcribe recogniser: 35 s windows through the encoder and a
// greedy decoder whose key and value caches live outside the model, handed
// from each step's outputs to the next step's inputs. Longer audio goes in
// windows overlapping by 5 s, joined at common token runs.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/coreml/model.hpp"
#include "speech/asr/cohere/config.hpp"
#include "speech/asr/cohere/mel.hpp"

namespace zov::speech {

class CoherePipeline {
public:
    class DecoderVariant {
    public:
        enum Case : int { v3, v2, v1 };
        constexpr DecoderVariant(Case c) : case_(c) {}
        constexpr operator Case() const { return case_; }
        std::string name() const { return case_ == v3 ? "v3" : case_ == v2 ? "v2" : "v1"; }
        std::string compiledFileName() const;
        // Static: a mask as long as the cache every step; v1's grows by one slot a step.
        bool usesStaticSelfMask() const { return case_ != v1; }

    private:
        Case case_;
    };

    struct LoadedModels {
        platform::coreml::MLModel encoder;
        platform::coreml::MLModel decoder;
        std::map<std::int64_t, std::string> vocabulary;
        DecoderVariant decoderVariant = DecoderVariant::v3;
        std::int64_t cacheLength = 0;
        platform::coreml::MLMultiArrayDataType cacheDataType = platform::coreml::MLMultiArrayDataType::float16;
        platform::coreml::MLComputeUnits encoderComputeUnits = platform::coreml::MLComputeUnits::cpuAndNeuralEngine;
        platform::coreml::MLComputeUnits decoderComputeUnits = platform::coreml::MLComputeUnits::cpuAndNeuralEngine;
    };

    struct TranscriptionResult {
        std::string text;
        std::vector<std::int64_t> tokenIds;
        double encoderSeconds = 0;
        double decoderSeconds = 0;
        double totalSeconds = 0;
        std::int64_t cappedWindows = 0;
    };

    struct DecodeOutput {
        std::vector<std::int64_t> tokens;
        bool hitLimit = false;  // stopped at the step limit, not at the end token
    };

    static constexpr platform::coreml::MLComputeUnits defaultEncoderComputeUnits =
        platform::coreml::MLComputeUnits::cpuAndNeuralEngine;
    static constexpr platform::coreml::MLComputeUnits defaultDecoderComputeUnits =
        platform::coreml::MLComputeUnits::cpuAndNeuralEngine;
    static constexpr std::int64_t melFrames = 3500;
    static constexpr std::int64_t encoderFrames = 438;

    // The pipeline keeps only the front end; the caller's front-end values decide the features.
    explicit CoherePipeline(const CohereMelSpectrogram::Config& mel);

    // ---- model set ----
    static LoadedModels loadModels(const std::filesystem::path& encoderDir, const std::filesystem::path& decoderDir,
                                   const std::filesystem::path& vocabDir, DecoderVariant decoderVariant = DecoderVariant::v3,
                                   std::optional<platform::coreml::MLComputeUnits> computeUnits = std::nullopt,
                                   std::optional<platform::coreml::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                   std::optional<platform::coreml::MLComputeUnits> decoderComputeUnits = std::nullopt);
    static std::string describe(platform::coreml::MLComputeUnits units);
    static std::int64_t probeCacheLength(const platform::coreml::MLModel& decoder, DecoderVariant variant,
                                         const std::string& path);
    // The largest size a dimension may take; an unbounded range reads as the declared size.
    static std::int64_t maxExtent(const platform::coreml::Shape& shape,
                                  const std::optional<platform::coreml::MLMultiArrayShapeConstraint>& constraint,
                                  std::int64_t dimension);

    // ---- recognition ----
    TranscriptionResult transcribe(std::span<const float> audio, const LoadedModels& models,
                                   CohereAsrConfig::Language language, std::optional<std::int64_t> maxNewTokens,
                                   float repetitionPenalty, std::int64_t noRepeatNgram) const;
    TranscriptionResult transcribeLong(std::span<const float> audio, const LoadedModels& models,
                                       CohereAsrConfig::Language language, std::optional<std::int64_t> maxNewTokens,
                                       float repetitionPenalty, std::int64_t noRepeatNgram) const;

    // ---- decoding steps ----
    struct EncoderOutput {
        platform::coreml::MLMultiArray hiddenStates;
        std::int64_t validFrames = 0;
    };
    static EncoderOutput runEncoder(const std::vector<std::vector<float>>& paddedMel, std::int64_t featureLength,
                                    const platform::coreml::MLModel& encoder);
    static DecodeOutput decodeCacheExternal(const platform::coreml::MLMultiArray& encoderHidden,
                                            std::int64_t encoderValidFrames, CohereAsrConfig::Language language,
                                            std::int64_t maxNewTokens, float repetitionPenalty,
                                            std::int64_t noRepeatNgram, const platform::coreml::MLModel& decoder,
                                            std::int64_t cacheLength, platform::coreml::MLMultiArrayDataType cacheDType,
                                            bool useStaticSelfMask);
    static std::int64_t encoderValidFrames(std::int64_t featureLength, std::int64_t encoderSeqLen, std::int64_t melFrames,
                                           std::int64_t encoderFrames);
    static platform::coreml::MLMultiArray buildCrossAttentionMask(std::int64_t encoderSeqLen, std::int64_t encoderValid,
                                                                  platform::coreml::MLMultiArrayDataType dtype);
    static platform::coreml::MLMultiArray buildSelfAttentionMask(std::int64_t step, std::int64_t length, bool useStatic,
                                                                 platform::coreml::MLMultiArrayDataType dtype);
    static void zeroFill(const platform::coreml::MLMultiArray& array);
    static std::vector<float> copyLogitsFloat32(const platform::coreml::MLMultiArray& array);
    static void applyRepetitionPenalty(std::vector<float>& logits, const std::vector<std::int64_t>& history, float penalty);
    static void applyNoRepeatNgram(std::vector<float>& logits, const std::vector<std::int64_t>& history, std::int64_t n);

    // ---- tokens to text ----
    static std::vector<std::int64_t> mergeTokenStreams(const std::vector<std::int64_t>& prefix,
                                                       const std::vector<std::int64_t>& suffix,
                                                       std::int64_t windowTokens, std::int64_t minMatch);
    static std::string convertTokensToText(const std::vector<std::int64_t>& tokens,
                                           const std::map<std::int64_t, std::string>& vocabulary);
    static std::optional<std::uint8_t> parseByteFallback(std::string_view piece);

    // The token budget of a window for a cache of `cacheLength` slots.
    static std::int64_t windowBudget(std::optional<std::int64_t> maxNewTokens, std::int64_t cacheLength);

    // The vocabDir's "vocab.json": token id to piece.
    static std::map<std::int64_t, std::string> loadVocabulary(const std::filesystem::path& vocabDir);

private:
    struct WindowRun;
    WindowRun runWindow(std::span<const float> samples, const LoadedModels& models, CohereAsrConfig::Language language,
                        std::int64_t budget, float repetitionPenalty, std::int64_t noRepeatNgram) const;

    CohereMelSpectrogram melExtractor_;
};

}  // namespace zov::speech
