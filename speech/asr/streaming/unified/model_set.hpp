#pragma once
// The loaded Unified model set both recognisers hold: encoder, one-step
// decoder and joint (on the CPU), tokenizer, mel front end and prompt id,
// and the one encoder run over a zero-padded window.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/coreml/model.hpp"
#include "speech/asr/streaming/tokenizer.hpp"
#include "speech/asr/streaming/unified/config.hpp"
#include "speech/asr/streaming/unified/rnnt_decoder.hpp"
#include "speech/asr/boosting/session.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

// An int8 encoder asked for all compute units runs on CPU and Neural Engine;
// anything else as configured.
platform::coreml::MLModelConfiguration unifiedEncoderConfiguration(UnifiedEncoderPrecision precision,
                                                                   const platform::coreml::MLModelConfiguration& configured);

struct UnifiedModelSet {
    std::optional<platform::coreml::MLModel> encoder, decoder, jointDecision;
    std::unique_ptr<UnifiedRnntDecoder> rnntDecoder;
    std::shared_ptr<const Tokenizer> tokenizer;
    std::optional<UnifiedMelExtractor> melExtractor;
    std::optional<platform::coreml::MLMultiArray> promptIdArray;

    // Loads in order encoder, decoder, joint, vocabulary; what loaded before a
    // failure stays. An int8 encoder that fails to load is logged at error.
    void load(const std::filesystem::path& folder, const std::string& encoderFile, const UnifiedConfig& config,
              UnifiedEncoderPrecision precision, const platform::coreml::MLModelConfiguration& configured,
              std::int64_t windowSamples, const AppLogger& logger);
    // Drops everything but the prompt id.
    void release();

    struct Encoded {
        platform::coreml::MLMultiArray encoder;  // [1, H, T]
        std::int64_t validFrames = 0;            // min(T, "encoder_length")
    };
    // `samples` copied to the front of a zero window of the extractor's length.
    Encoded encode(std::span<const float> samples) const;
};

std::shared_ptr<const VocabularyBoostingSession> makeUnifiedVocabularySession(
    const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
    const std::optional<VocabularyRescorer::Config>& config, const VocabularyBoostingSession::Thresholds& thresholds);

}  // namespace zov::speech
