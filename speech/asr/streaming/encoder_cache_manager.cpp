#include "speech/asr/streaming/encoder_cache_manager.hpp"

#include "platform/coreml/model.hpp"
#include "speech/runtime/asr_error.hpp"

namespace zov::speech::EncoderCacheManager {

namespace cm = platform::coreml;

cm::MLMultiArray createZeroArray(const std::vector<std::int64_t>& shape, cm::MLMultiArrayDataType dataType) {
    // Owned arrays start zero-filled.
    return cm::MLMultiArray(shape, dataType);
}

DecoderStates createDecoderStates(std::int64_t layers, std::int64_t hidden, const cm::DescribedMemory& memory) {
    const cm::Shape shape{layers, 1, hidden};
    try {
        return {memory.hold("the decoder state h (\"decoder_layers\" x \"decoder_hidden\")", shape,
                            cm::MLMultiArrayDataType::float32),
                memory.hold("the decoder state c (\"decoder_layers\" x \"decoder_hidden\")", shape,
                            cm::MLMultiArrayDataType::float32)};
    } catch (const cm::MLModelDescriptionError& e) {
        throw ASRError::processingFailed(e.what());
    }
}

Caches createInitialCaches(const CacheConfig& config) {
    Caches c;
    c.channel = createZeroArray(config.channelShape, cm::MLMultiArrayDataType::float32);
    c.time = createZeroArray(config.timeShape, cm::MLMultiArrayDataType::float32);
    c.len = createZeroArray(config.lenShape, cm::MLMultiArrayDataType::int32);
    return c;
}

ExtractedCaches extractCachesFromOutput(const cm::MLFeatureProvider& output, const std::string& channelKey,
                                        const std::string& timeKey, const std::string& lenKey) {
    auto array = [&](const std::string& name) -> std::optional<cm::MLMultiArray> {
        auto v = output.featureValue(name);
        if (!v) return std::nullopt;
        return v->multiArrayValue();
    };
    return {array(channelKey), array(timeKey), array(lenKey)};
}

}  // namespace zov::speech::EncoderCacheManager
