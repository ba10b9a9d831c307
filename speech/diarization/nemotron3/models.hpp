#pragma once
// The Nemotron 3 model files: where they live on the hub and on disk, their
// download and loading, and the one model call per chunk with the input
// arrays and output buffers that every call reuses.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/coreml/coreml.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/aligned_arrays.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/diarization/nemotron3/config.hpp"
#include "speech/diarization/nemotron3/state.hpp"

namespace zov::speech {

// Copies share the model, the input arrays, the output buffers and the
// prediction options: one model call at a time per record and its copies.
class Nemotron3Models {
public:
    struct Output {
        std::vector<float> predictions;         // packed rows x numSpeakers
        std::vector<float> highResPredictions;  // packed rows x upsampleFactor x numSpeakers
        std::vector<float> chunkEmbeddings;     // chunkEncFrames x preEncoderDims
        std::int64_t chunkLength = 0;           // valid encoder frames of the chunk
        double inputPrepSeconds = 0;
        double predictSeconds = 0;
        double readbackSeconds = 0;
    };

    // Downloads what is missing into <cacheDirectory>/nemotron-3-diarization
    // (the default models folder when absent) and loads. The folder is held
    // under its repository lock for the whole call, and the weights marker is
    // written only after a successful load.
    static Nemotron3Models loadFromHuggingFace(const Nemotron3Config& config,
                                               const std::optional<std::filesystem::path>& cacheDirectory,
                                               platform::coreml::MLComputeUnits computeUnits,
                                               const ProgressHandler& progressHandler = {},
                                               const CancellationToken& cancel = CancellationToken());
    // Loads a bundle and the tables side by side from a local folder.
    static Nemotron3Models load(const Nemotron3Config& config, const std::filesystem::path& directory,
                                platform::coreml::MLComputeUnits computeUnits);

    Nemotron3Models(const Nemotron3Config& config, platform::coreml::MLModel model, std::vector<float> silenceEmbedding,
                    std::optional<std::vector<float>> preEncodeProjection, double compilationDuration);

    const platform::coreml::MLModel& model() const { return model_; }
    const std::vector<float>& silenceEmbedding() const { return *silenceEmbedding_; }
    const std::optional<std::vector<float>>& preEncodeProjection() const { return *preEncodeProjection_; }
    double compilationDuration() const { return compilationDuration_; }

    Output run(const std::vector<float>& chunk, std::int64_t chunkLength, const Nemotron3StreamingState& state,
               const Nemotron3Config& config) const;
    Output runSplit(const std::vector<float>& chunk, std::int64_t chunkLength, const Nemotron3StreamingState& state,
                    const Nemotron3Config& config) const;

    static std::vector<float> floats(const platform::coreml::MLMultiArray& array);
    // The silence embedding held by the bytes of learnable_sil_emb.bin:
    // exactly `dims` finite float32 values and no byte more, else Nemotron3Error::modelLoadFailed
    // naming the file and what is wrong.
    static std::vector<float> silenceEmbeddingFromBytes(std::string_view bytes, std::int64_t dims);
    static platform::coreml::MLMultiArray outputBacking(const platform::coreml::MLModel& model,
                                                        const std::string& name,
                                                        const std::vector<std::int64_t>& shape);
    static platform::coreml::MLMultiArray outputBacking(std::optional<platform::coreml::MLMultiArrayDataType> declaredType,
                                                        const std::vector<std::int64_t>& shape);

    // Buffers, for tests of the call's inputs.
    struct Buffers {
        platform::coreml::MLMultiArray chunkArray, chunkLengthArray, spkcacheArray, spkcacheLengthArray, fifoArray,
            fifoLengthArray;
        std::optional<platform::coreml::MLMultiArray> packedArray, attnBiasArray, outputMaskArray;
        ANEMemoryOptimizer memoryOptimizer;
        platform::coreml::MLMultiArray predsBacking, hiresBacking;
        std::optional<platform::coreml::MLMultiArray> embsBacking;
        platform::coreml::MLPredictionOptions predictionOptions;
    };
    const Buffers& buffers() const { return *buffers_; }

    static const AppLogger& logger();

private:
    static Nemotron3Models loadModel(const Nemotron3Config& config, const std::filesystem::path& modelURL,
                                     const std::filesystem::path& assetsDirectory,
                                     platform::coreml::MLComputeUnits computeUnits);
    static void discardStaleCache(const std::filesystem::path& repoFolder);
    platform::coreml::MLDictionaryFeatureProvider predict(const platform::coreml::MLFeatureProvider& input) const;
    void checkOutputs(const Output& out, const Nemotron3Config& config) const;

    platform::coreml::MLModel model_;
    std::shared_ptr<const std::vector<float>> silenceEmbedding_;
    std::shared_ptr<const std::optional<std::vector<float>>> preEncodeProjection_;
    double compilationDuration_ = 0;
    std::shared_ptr<Buffers> buffers_;
};

}  // namespace zov::speech
