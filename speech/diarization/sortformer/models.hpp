#pragma once
// The streaming Sortformer model with the six input buffers every call
// reuses: loading from the hub by variant and precision or from a local
// package, compute units by model size and machine memory, the geometry the
// model file declares, and one chunk through the model.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "platform/coreml/coreml.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/diarization/sortformer/state.hpp"
#include "speech/runtime/aligned_arrays.hpp"
#include "speech/runtime/download_types.hpp"

namespace zov::speech {

struct SortformerModels {
    struct EmbeddedConfig {
        std::int64_t chunkLen = 0;
        std::int64_t chunkLeftContext = 0;
        std::int64_t chunkRightContext = 0;
        std::int64_t fifoLen = 0;
        std::int64_t spkcacheLen = 0;
        bool operator==(const EmbeddedConfig&) const = default;
    };

    struct MainModelOutput {
        std::vector<float> predictions;
        std::vector<float> chunkEmbeddings;
        std::int64_t chunkLength = 0;
    };

    // Allocation errors of the buffers pass unchanged.
    SortformerModels(const SortformerConfig& config, platform::coreml::MLModel main, double compilationDuration);

    static SortformerModels loadFromHuggingFace(const SortformerConfig& config,
                                                const std::optional<std::filesystem::path>& cacheDirectory = {},
                                                std::optional<platform::coreml::MLComputeUnits> computeUnits = {},
                                                const ProgressHandler& progressHandler = {},
                                                const CancellationToken& cancel = CancellationToken());
    static SortformerModels load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                                 std::optional<platform::coreml::MLComputeUnits> computeUnits = {});

    // CPU only for the large fp16 high-context models on machines with less
    // than 8 GiB; all otherwise.
    static platform::coreml::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config);
    // The machine's memory as the choice above sees it; tests set it (none
    // restores the real value).
    static void setPhysicalMemoryOverride(std::optional<std::uint64_t> bytes);
    static platform::coreml::MLModelConfiguration defaultConfiguration();

    std::optional<EmbeddedConfig> embeddedConfig() const;

    // Not for concurrent use: the call fills the shared input buffers.
    MainModelOutput runMainModel(std::span<const float> chunk, std::int64_t chunkLength,
                                 std::span<const float> spkcache, std::int64_t spkcacheLength,
                                 std::span<const float> fifo, std::int64_t fifoLength,
                                 const SortformerConfig& config) const;

    platform::coreml::MLModel mainModel;
    double compilationDuration = 0;
    ANEMemoryOptimizer* memoryOptimizer() const { return memoryOptimizer_.get(); }
    platform::coreml::MLMultiArray chunkArray;
    platform::coreml::MLMultiArray chunkLengthArray;
    platform::coreml::MLMultiArray fifoArray;
    platform::coreml::MLMultiArray fifoLengthArray;
    platform::coreml::MLMultiArray spkcacheArray;
    platform::coreml::MLMultiArray spkcacheLengthArray;

private:
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

// Every value of a multi-array in logical order as floats, when it holds
// `type`; none otherwise. Shared by the Sortformer readers.
std::optional<std::vector<float>> sortformerFloatValues(const platform::coreml::MLMultiArray& array,
                                                        platform::coreml::MLMultiArrayDataType type);

}  // namespace zov::speech
