#pragma once
// Offline voice activity with an FSMN preprocessor and scorer: 10 ms frames,
// silence probabilities, and a window-vote rule into segments.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/coreml/coreml.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/asr_error.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

struct FsmnVadSegment {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    bool operator==(const FsmnVadSegment&) const = default;
};

struct FsmnVadModels {
    platform::coreml::MLModel preprocessor;
    platform::coreml::MLModel scorer;

    static FsmnVadModels downloadAndLoad(const ProgressHandler& progressHandler = {},
                                         const CancellationToken& cancel = CancellationToken());
    static std::filesystem::path download(bool force, const ProgressHandler& progressHandler = {},
                                          const CancellationToken& cancel = CancellationToken());
    static FsmnVadModels load(const std::filesystem::path& folder);
    static bool modelsExist(const std::filesystem::path& folder);
    // Application Support/PexlaAudio/Models.
    static std::filesystem::path modelsRoot();
};

class FsmnVadManager {
public:
    static constexpr int kFrameSamples = 160;
    static constexpr int kWindowSamples = 488'320;
    static constexpr int kFeatureSize = 400;

    explicit FsmnVadManager(FsmnVadModels models) : models_(std::move(models)) {}
    static FsmnVadManager load(const ProgressHandler& progressHandler = {},
                               const CancellationToken& cancel = CancellationToken());

    std::vector<FsmnVadSegment> detect(const std::filesystem::path& audioURL);
    std::vector<FsmnVadSegment> detect(std::span<const float> audio);

    // Frame silence probabilities to segments.
    static std::vector<FsmnVadSegment> decide(const std::vector<float>& silence);
    // Smallest scorer length that holds `frames`.
    static std::int64_t bucket(std::int64_t frames);

private:
    std::vector<float> silenceProbabilities(std::span<const float> audio);
    std::vector<float> windowProbabilities(std::span<const float> window);

    FsmnVadModels models_;
    std::mutex mutex_;
};

}  // namespace zov::speech
