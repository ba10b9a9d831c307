// Loading the Cohere model set: encoder, cache-external decoder, vocabulary.
#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "platform/coreml/described_memory.hpp"
#include "speech/asr/cohere/pipeline.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/runtime/model_catalogue.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
namespace coreml = platform::coreml;

const AppLogger& cohereLogger() {
    static const AppLogger l("CoherePipeline");
    return l;
}

std::string CoherePipeline::DecoderVariant::compiledFileName() const {
    using namespace ModelNames::CohereTranscribe;
    switch (case_) {
    case v3: return decoderCacheExternalV3CompiledFile;
    case v2: return decoderCacheExternalV2CompiledFile;
    case v1: return decoderCacheExternalCompiledFile;
    }
    return decoderCacheExternalV3CompiledFile;
}

std::string CoherePipeline::describe(coreml::MLComputeUnits units) {
    switch (units) {
    case coreml::MLComputeUnits::cpuOnly: return "cpu-only";
    case coreml::MLComputeUnits::cpuAndGPU: return "cpu-gpu";
    case coreml::MLComputeUnits::all: return "all";
    case coreml::MLComputeUnits::cpuAndNeuralEngine: return "cpu-ane";
    }
    return "unknown";
}

std::int64_t CoherePipeline::maxExtent(const coreml::Shape& shape,
                                       const std::optional<coreml::MLMultiArrayShapeConstraint>& constraint,
                                       std::int64_t dimension) {
    if (dimension < 0 || dimension >= static_cast<std::int64_t>(shape.size())) return 0;
    const auto d = static_cast<std::size_t>(dimension);
    const std::int64_t own = shape[d];
    if (!constraint) return own;
    switch (constraint->type) {
    case coreml::MLMultiArrayShapeConstraintType::enumerated: {
        std::optional<std::int64_t> best;
        for (const auto& s : constraint->enumeratedShapes)
            if (s.size() > d) best = std::max(best.value_or(s[d]), s[d]);
        return best.value_or(own);
    }
    case coreml::MLMultiArrayShapeConstraintType::range:
        // A range without an upper end says nothing about the largest size.
        if (d < constraint->sizeRangeForDimension.size() && constraint->sizeRangeForDimension[d].upperBound >= 0)
            return constraint->sizeRangeForDimension[d].upperBound;
        return own;
    default: return own;
    }
}

namespace {

std::string shapeList(const coreml::Shape& shape) {
    std::string s = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}

const coreml::MLMultiArrayConstraint* arrayInput(const coreml::MLModel& model, const std::string& name) {
    const auto* in = model.modelDescription().input(name);
    if (!in || in->type != coreml::MLFeatureType::multiArray || !in->multiArrayConstraint) return nullptr;
    return &*in->multiArrayConstraint;
}

}  // namespace

std::int64_t CoherePipeline::probeCacheLength(const coreml::MLModel& decoder, DecoderVariant variant,
                                              const std::string& path) {
    const auto* cache = arrayInput(decoder, "k_cache_0");
    if (!cache || cache->shape.size() != 4)
        throw CohereAsrError::decodingFailed("Decoder at " + path + " is not cache-external (missing rank-4 k_cache_0).");
    const std::int64_t length = maxExtent(cache->shape, cache->shapeConstraint, 2);
    if (length < 1)
        throw CohereAsrError::decodingFailed("Decoder at " + path + " declares an empty KV cache (k_cache_0 shape " +
                                             shapeList(cache->shape) + ").");
    // The caches of every layer are zero-filled before the first step, and
    // each step's returned caches live beside the ones handed in; the static
    // mask is as long as the cache.
    try {
        coreml::DescribedMemory memory(path + "/metadata.json");
        memory.add("the key/value caches", {2 * CohereAsrConfig::numDecoderLayers, 1, CohereAsrConfig::numDecoderHeads,
                                            length, CohereAsrConfig::headDim},
                   cache->dataType, 2);
        memory.add("the self-attention mask", {length}, cache->dataType);
    } catch (const coreml::MLModelDescriptionError& e) {
        throw CohereAsrError::decodingFailed(e.what());
    }
    if (!variant.usesStaticSelfMask()) return length;
    const auto* mask = arrayInput(decoder, "attention_mask");
    if (!mask || mask->shape.empty() ||
        maxExtent(mask->shape, mask->shapeConstraint, static_cast<std::int64_t>(mask->shape.size()) - 1) != length)
        throw CohereAsrError::decodingFailed("Decoder at " + path +
                                             ": static attention_mask length does not match the " +
                                             std::to_string(length) + "-slot KV cache (variant " + variant.name() + ").");
    return length;
}

std::map<std::int64_t, std::string> CoherePipeline::loadVocabulary(const fs::path& vocabDir) {
    const fs::path file = vocabDir / ModelNames::CohereTranscribe::vocab;
    const auto json = nlohmann::json::parse(readFile(file), nullptr, false);
    if (json.is_discarded())
        throw CohereAsrError::modelNotFound("Invalid vocab.json format: not JSON (" + file.string() + ")");
    if (!json.is_object()) throw CohereAsrError::modelNotFound("Invalid vocab.json format");
    for (const auto& [key, value] : json.items())
        if (!value.is_string()) throw CohereAsrError::modelNotFound("Invalid vocab.json format");
    std::map<std::int64_t, std::string> vocabulary;
    for (const auto& [key, value] : json.items()) {
        std::string_view digits = key;
        if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
        std::string_view signedKey = key;
        if (signedKey[0] == '+') signedKey.remove_prefix(1);
        if (auto id = parseInt(signedKey)) vocabulary[*id] = value.get<std::string>();
    }
    // Without a single id every transcript would come out empty.
    if (vocabulary.empty())
        throw CohereAsrError::modelNotFound("Invalid vocab.json format: holds no token ids (" + file.string() + ")");
    cohereLogger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens");
    return vocabulary;
}

CoherePipeline::LoadedModels CoherePipeline::loadModels(const fs::path& encoderDir, const fs::path& decoderDir,
                                                        const fs::path& vocabDir, DecoderVariant decoderVariant,
                                                        std::optional<coreml::MLComputeUnits> computeUnits,
                                                        std::optional<coreml::MLComputeUnits> encoderComputeUnits,
                                                        std::optional<coreml::MLComputeUnits> decoderComputeUnits) {
    LoadedModels m;
    m.decoderVariant = decoderVariant;
    m.encoderComputeUnits = encoderComputeUnits.value_or(computeUnits.value_or(defaultEncoderComputeUnits));
    m.decoderComputeUnits = decoderComputeUnits.value_or(computeUnits.value_or(defaultDecoderComputeUnits));
    const fs::path encoderPath = encoderDir / ModelNames::CohereTranscribe::encoderCompiledFile;
    const fs::path decoderPath = decoderDir / decoderVariant.compiledFileName();
    std::error_code ec;
    if (!fs::exists(decoderPath, ec))
        throw CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() + " (variant: " +
                                            decoderVariant.name() + ").");
    coreml::MLModelConfiguration encoderConfig, decoderConfig;
    encoderConfig.computeUnits = m.encoderComputeUnits;
    decoderConfig.computeUnits = m.decoderComputeUnits;
    cohereLogger().info("Loading encoder from " + encoderPath.string() + " (" + describe(m.encoderComputeUnits) + ")");
    m.encoder = coreml::MLModel::load(encoderPath, encoderConfig);
    cohereLogger().info("Loading decoder from " + decoderPath.string() + " (" + describe(m.decoderComputeUnits) + ")");
    m.decoder = coreml::MLModel::load(decoderPath, decoderConfig);
    m.cacheLength = probeCacheLength(m.decoder, decoderVariant, decoderPath.string());
    m.cacheDataType = arrayInput(m.decoder, "k_cache_0")->dataType;
    cohereLogger().info("Decoder " + decoderVariant.name() + ": " + std::to_string(m.cacheLength) + "-slot KV cache");
    m.vocabulary = loadVocabulary(vocabDir);
    return m;
}

}  // namespace zov::speech
