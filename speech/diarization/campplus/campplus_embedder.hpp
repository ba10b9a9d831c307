#pragma once
// CAM++: one 192-value, unit-length speaker embedding per utterance.
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/coreml/model.hpp"
#include "speech/runtime/download_types.hpp"

namespace zov::speech {

struct CampPlusModels {
    platform::coreml::MLModel preprocessor;
    platform::coreml::MLModel model;

    // Both models fetched when missing, then loaded.
    static CampPlusModels downloadAndLoad(const ProgressHandler& progressHandler = {});
    // The model folder ("campplus" under the models root), fetched when a
    // compiled bundle is missing or when forced.
    static std::filesystem::path download(bool force = false, const ProgressHandler& progressHandler = {});
    // Loads "X.mlmodelc", else compiles "X.mlpackage"; throws ASRError when neither exists.
    static CampPlusModels load(const std::filesystem::path& folder);
    static bool modelsExist(const std::filesystem::path& folder);
    static std::filesystem::path modelsRootDirectory();
};

class CampPlusEmbedder {
public:
    static constexpr int embeddingDim = 192;

    explicit CampPlusEmbedder(CampPlusModels models) : models_(std::move(models)) {}
    static CampPlusEmbedder load(const ProgressHandler& progressHandler = {});

    // Throws ASRError (processingFailed), conversion and model errors.
    std::vector<float> embed(const std::filesystem::path& audioURL);
    std::vector<float> embed(const std::vector<float>& audio);

    // Subtracts each bin's mean over time from a float32 [1, T, B] array, in place.
    static void subtractUtteranceMean(const platform::coreml::MLMultiArray& features);
    // Sum of products over the shorter list (the embeddings are unit length).
    static float cosine(const std::vector<float>& a, const std::vector<float>& b);

private:
    std::mutex mutex_;
    CampPlusModels models_;
};

}  // namespace zov::speech
