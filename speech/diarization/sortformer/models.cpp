#include "speech/diarization/sortformer/models.hpp"

#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>

#include "platform/base/util.hpp"
#include "speech/runtime/host_info.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_configuration.hpp"
#include "speech/runtime/model_hub.hpp"

namespace zov::speech {

namespace fs = std::filesystem;
using namespace platform::coreml;
using ModelNames::Sortformer::ModelPrecision;
using ModelNames::Sortformer::Variant;

namespace {

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

const AppLogger& logger() {
    static const AppLogger instance("SortformerModels");
    return instance;
}

std::mutex& memoryMutex() {
    static std::mutex m;
    return m;
}
std::optional<std::uint64_t>& memoryOverride() {
    static std::optional<std::uint64_t> v;
    return v;
}
std::uint64_t physicalMemory() {
    {
        std::lock_guard lock(memoryMutex());
        if (memoryOverride()) return *memoryOverride();
    }
    return HostFacts::current().physicalMemoryBytes;
}

std::string format2(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

// Base-10 with an optional sign and nothing else; none when out of range.
std::optional<std::int64_t> strictInteger(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    std::uint64_t magnitude = 0;
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (negative) return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                               : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

void writeInt32(const MLMultiArray& array, std::int64_t value) {
    array.data<std::int32_t>()[0] = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::optional<MLMultiArray> outputArray(const MLDictionaryFeatureProvider& out, const std::string& name) {
    return out.multiArray(name);
}

}  // namespace

std::optional<std::vector<float>> sortformerFloatValues(const MLMultiArray& array, MLMultiArrayDataType type) {
    if (!array || array.dataType() != type) return std::nullopt;
    const std::int64_t n = array.count();
    std::vector<float> out(static_cast<std::size_t>(n));
    if (type == MLMultiArrayDataType::float32 && array.isDense()) {
        std::copy_n(array.data<float>(), n, out.begin());
        return out;
    }
    for (std::int64_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array.valueAtOffset(array.offsetOf(i)));
    return out;
}

SortformerModels::SortformerModels(const SortformerConfig& config, MLModel main, double compilationDuration)
    : mainModel(std::move(main)),
      compilationDuration(compilationDuration),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    auto& o = *memoryOptimizer_;
    chunkArray = o.createAlignedArray({1, config.chunkMelFrames(), config.melFeatures}, MLMultiArrayDataType::float32);
    chunkLengthArray = o.createAlignedArray({1}, MLMultiArrayDataType::int32);
    fifoArray = o.createAlignedArray({1, config.fifoLen, config.preEncoderDims}, MLMultiArrayDataType::float32);
    fifoLengthArray = o.createAlignedArray({1}, MLMultiArrayDataType::int32);
    spkcacheArray = o.createAlignedArray({1, config.spkcacheLen, config.preEncoderDims}, MLMultiArrayDataType::float32);
    spkcacheLengthArray = o.createAlignedArray({1}, MLMultiArrayDataType::int32);
}

void SortformerModels::setPhysicalMemoryOverride(std::optional<std::uint64_t> bytes) {
    std::lock_guard lock(memoryMutex());
    memoryOverride() = bytes;
}

MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config) {
    const bool large = config.modelVariant && (*config.modelVariant == Variant::highContextV2 ||
                                               *config.modelVariant == Variant::highContextV2_1);
    if (!large || config.precision != ModelPrecision::fp16) return MLComputeUnits::all;
    const double gib = static_cast<double>(physicalMemory()) / static_cast<double>(1ull << 30);
    if (gib >= 8) return MLComputeUnits::all;
    char memory[32];
    std::snprintf(memory, sizeof memory, "%.1f", gib);
    logger().warning("Loading large fp16 " + ModelNames::Sortformer::name(*config.modelVariant) + " head on a " +
                     memory +
                     "GB device with .cpuOnly to avoid the multi-minute ANE compile hang (issue #726). Use "
                     "SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, or pass "
                     "computeUnits explicitly to override.");
    return MLComputeUnits::cpuOnly;
}

MLModelConfiguration SortformerModels::defaultConfiguration() {
    MLModelConfiguration c;
    c.computeUnits = envString("CI") ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
    c.allowLowPrecisionAccumulationOnGPU = true;
    return c;
}

SortformerModels SortformerModels::loadFromHuggingFace(const SortformerConfig& config,
                                                       const std::optional<fs::path>& cacheDirectory,
                                                       std::optional<MLComputeUnits> computeUnits,
                                                       const ProgressHandler& progressHandler,
                                                       const CancellationToken& cancel) {
    logger().info("Loading Sortformer models from HuggingFace...");
    const auto start = Clock::now();
    const fs::path directory = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    const auto bundle = ModelNames::Sortformer::bundle(config);
    if (!bundle) throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
    logger().info("Downloading Sortformer models from HuggingFace from bundle: " + *bundle + "...");
    const MLComputeUnits units = computeUnits ? *computeUnits : recommendedComputeUnits(config);
    // The hub loader purges the bundle and tries once more by itself.
    auto models = ModelHub::loadModels(Repo::sortformer, {*bundle}, directory, units, *bundle,
                                       DownloadConfig::defaultConfig(), progressHandler, cancel);
    auto it = models.find(*bundle);
    if (it == models.end() || !it->second)
        throw SortformerError::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
    const double duration = secondsSince(start);
    logger().info("Sortformer models loaded from HuggingFace in " + format2(duration) + "s");
    return SortformerModels(config, it->second, duration);
}

SortformerModels SortformerModels::load(const SortformerConfig& config, const fs::path& mainModelPath,
                                        std::optional<MLComputeUnits> computeUnits) {
    logger().info("Loading Sortformer models from local paths (combined pipeline mode)");
    const auto start = Clock::now();
    logger().info("Compiling main model...");
    MLModelConfiguration mc;
    mc.computeUnits = computeUnits ? *computeUnits : recommendedComputeUnits(config);
    mc.allowLowPrecisionAccumulationOnGPU = true;
    const MLModel model = mainModelPath.extension() == ".mlmodelc"
                              ? MLModel::load(mainModelPath, mc)
                              : MLModel::load(MLModel::compileModel(mainModelPath), mc);
    logger().info("Loaded main Sortformer model (computeUnits=" +
                  std::to_string(static_cast<int>(model.configuration().computeUnits)) + ")");
    const double duration = secondsSince(start);
    logger().info("Models loaded in " + format2(duration) + "s");
    return SortformerModels(config, model, duration);
}

std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
    if (!mainModel) return std::nullopt;
    const auto& meta = mainModel.modelDescription().metadata.creatorDefined;
    std::int64_t values[5];
    const char* keys[5] = {"chunk_len", "chunk_left_context", "chunk_right_context", "fifo_len", "spkcache_len"};
    for (int i = 0; i < 5; ++i) {
        auto it = meta.find(keys[i]);
        if (it == meta.end()) return std::nullopt;
        auto v = strictInteger(it->second);
        if (!v) return std::nullopt;
        values[i] = *v;
    }
    return EmbeddedConfig{values[0], values[1], values[2], values[3], values[4]};
}

SortformerModels::MainModelOutput SortformerModels::runMainModel(std::span<const float> chunk,
                                                                 std::int64_t chunkLength,
                                                                 std::span<const float> spkcache,
                                                                 std::int64_t spkcacheLength,
                                                                 std::span<const float> fifo, std::int64_t fifoLength,
                                                                 const SortformerConfig&) const {
    auto& o = *memoryOptimizer_;
    auto fill = [&](std::span<const float> from, const MLMultiArray& to) {
        o.optimizedCopy(from.first(std::min<std::size_t>(from.size(), static_cast<std::size_t>(to.count()))), to, 0,
                        true);
    };
    fill(chunk, chunkArray);
    fill(fifo, fifoArray);
    fill(spkcache, spkcacheArray);
    writeInt32(chunkLengthArray, chunkLength);
    writeInt32(fifoLengthArray, fifoLength);
    writeInt32(spkcacheLengthArray, spkcacheLength);

    const MLDictionaryFeatureProvider input(std::map<std::string, MLFeatureValue>{
        {"chunk", chunkArray},
        {"chunk_lengths", chunkLengthArray},
        {"spkcache", spkcacheArray},
        {"spkcache_lengths", spkcacheLengthArray},
        {"fifo", fifoArray},
        {"fifo_lengths", fifoLengthArray},
    });
    const auto out = mainModel.prediction(input);

    MainModelOutput result;
    auto floats = [&](const std::string& name, MLMultiArrayDataType type) -> std::optional<std::vector<float>> {
        auto a = outputArray(out, name);
        return a ? sortformerFloatValues(*a, type) : std::nullopt;
    };
    auto preds = floats("speaker_preds_out", MLMultiArrayDataType::float32);
    if (!preds) preds = floats("speaker_preds", MLMultiArrayDataType::float32);
    if (!preds) throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");
    result.predictions = std::move(*preds);

    std::optional<std::int64_t> length;
    for (const char* name : {"chunk_pre_encoder_lengths_out", "chunk_pre_encoder_lengths"}) {
        auto a = outputArray(out, name);
        if (a && a->dataType() == MLMultiArrayDataType::int32 && a->count() > 0) {
            length = a->data<std::int32_t>()[a->offsetOf(std::int64_t{0})];
            break;
        }
    }
    if (!length) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
    result.chunkLength = *length;

    auto embs = floats("chunk_pre_encoder_embs_out", MLMultiArrayDataType::float32);
    if (!embs) embs = floats("chunk_pre_encoder_embs", MLMultiArrayDataType::float32);
    if (!embs && isOperatingSystemAtLeast(15)) embs = floats("chunk_pre_encoder_embs_out", MLMultiArrayDataType::float16);
    if (!embs) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");
    result.chunkEmbeddings = std::move(*embs);
    return result;
}

}  // namespace zov::speech
