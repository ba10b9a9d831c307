#include "speech/asr/streaming/unified/model_set.hpp"

#include "speech/runtime/asr_error.hpp"
#include "speech/asr/streaming/model_outputs.hpp"

namespace zov::speech {

namespace cm = platform::coreml;

cm::MLModelConfiguration unifiedEncoderConfiguration(UnifiedEncoderPrecision precision,
                                                     const cm::MLModelConfiguration& configured) {
    if (precision == UnifiedEncoderPrecision::int8 && configured.computeUnits == cm::MLComputeUnits::all) {
        cm::MLModelConfiguration c;
        c.computeUnits = cm::MLComputeUnits::cpuAndNeuralEngine;
        return c;
    }
    return configured;
}

void UnifiedModelSet::load(const std::filesystem::path& folder, const std::string& encoderFile,
                           const UnifiedConfig& config, UnifiedEncoderPrecision precision,
                           const cm::MLModelConfiguration& configured, std::int64_t windowSamples,
                           const AppLogger& logger) {
    const auto& family = config.family;
    cm::MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = cm::MLComputeUnits::cpuOnly;
    try {
        encoder = cm::MLModel::load(folder / encoderFile, unifiedEncoderConfiguration(precision, configured));
    } catch (const std::exception& e) {
        if (precision == UnifiedEncoderPrecision::int8)
            logger.error(std::string("int8 unified encoder failed to load. On some A-series chips (A16 verified) it "
                                     "cannot build an execution plan on any compute unit even from an intact download "
                                     "\xE2\x80\x94 retry with encoderPrecision: .fp16 (issue #828). Underlying error: ") +
                         e.what());
        throw;
    }
    decoder = cm::MLModel::load(folder / family.decoderFile(), cpuOnly);
    jointDecision = cm::MLModel::load(folder / family.jointDecisionFile(), cpuOnly);
    tokenizer = std::make_shared<const Tokenizer>(folder / family.vocab());
    if (auto prompt = family.promptId())
        promptIdArray = StreamingOutputs::int32Array({1}, *prompt);
    else
        promptIdArray.reset();
    rnntDecoder = std::make_unique<UnifiedRnntDecoder>(*decoder, *jointDecision, config);
    melExtractor.emplace(config.melFeatures, windowSamples);
}

void UnifiedModelSet::release() {
    encoder.reset();
    decoder.reset();
    jointDecision.reset();
    rnntDecoder.reset();
    tokenizer.reset();
    melExtractor.reset();
}

UnifiedModelSet::Encoded UnifiedModelSet::encode(std::span<const float> samples) const {
    if (!melExtractor || !encoder) throw ASRError::notInitialized();
    std::vector<float> window(static_cast<std::size_t>(melExtractor->windowSamples()), 0.0f);
    const std::size_t count = std::min(samples.size(), window.size());
    std::copy(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count), window.begin());
    const auto [mel, length] = melExtractor->features(window, static_cast<std::int64_t>(count));
    const auto result = encoder->prediction(UnifiedEncoderFeatureProvider(mel, length, promptIdArray));
    const auto encoded = StreamingOutputs::array(result, "encoder", 3);
    const auto encodedLength = StreamingOutputs::array(result, "encoder_length");
    const auto lengthValue = encodedLength ? StreamingOutputs::firstInteger(*encodedLength) : std::nullopt;
    if (!encoded || !lengthValue) throw ASRError::processingFailed("Unified encoder failed to produce output");
    return {*encoded, std::min(encoded->shape()[2], *lengthValue)};
}

std::shared_ptr<const VocabularyBoostingSession> makeUnifiedVocabularySession(
    const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
    const std::optional<VocabularyRescorer::Config>& config, const VocabularyBoostingSession::Thresholds& thresholds) {
    return std::make_shared<const VocabularyBoostingSession>(
        vocabulary, ctcModels, config ? *config : VocabularyBoostingSession::itnDefaultConfig(), thresholds);
}

}  // namespace zov::speech
