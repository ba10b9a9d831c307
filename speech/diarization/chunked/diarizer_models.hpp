#pragma once
// The chunked diarizer's two models (powerset segmentation and speaker
// embedding), fetched from the hub's speaker-diarization repository or loaded
// from bundles the caller has, and the diarizer's error type.
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "platform/base/error.hpp"
#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/download_types.hpp"

namespace zov::speech {

class DiarizerError : public zov::Error {
public:
    enum class Kind {
        processingFailed,
        notInitialized,
        modelDownloadFailed,
        modelCompilationFailed,
        embeddingExtractionFailed,
        invalidAudioData,
        memoryAllocationFailed,
        invalidArrayBounds,
    };

    static DiarizerError processingFailed(const std::string& message) { return {Kind::processingFailed, message}; }
    static DiarizerError notInitialized() { return {Kind::notInitialized, {}}; }
    static DiarizerError modelDownloadFailed() { return {Kind::modelDownloadFailed, {}}; }
    static DiarizerError modelCompilationFailed() { return {Kind::modelCompilationFailed, {}}; }
    static DiarizerError embeddingExtractionFailed() { return {Kind::embeddingExtractionFailed, {}}; }
    static DiarizerError invalidAudioData() { return {Kind::invalidAudioData, {}}; }
    static DiarizerError memoryAllocationFailed() { return {Kind::memoryAllocationFailed, {}}; }
    static DiarizerError invalidArrayBounds() { return {Kind::invalidArrayBounds, {}}; }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    std::string errorDescription() const { return what(); }

private:
    DiarizerError(Kind kind, std::string message);
    Kind kind_;
    std::string message_;
};

struct DiarizerModels {
    platform::coreml::MLModel segmentationModel;
    platform::coreml::MLModel embeddingModel;
    double compilationDuration = 0;

    // Bundles are looked up in <parent of folder>/speaker-diarization; the
    // folder's own last component only names the repository folder.
    static DiarizerModels download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                   const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt,
                                   const ProgressHandler& progressHandler = {},
                                   const CancellationToken& cancel = CancellationToken());
    static DiarizerModels load(const std::optional<std::filesystem::path>& from = std::nullopt,
                               const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt,
                               const ProgressHandler& progressHandler = {},
                               const CancellationToken& cancel = CancellationToken()) {
        return download(from, configuration, progressHandler, cancel);
    }
    static DiarizerModels downloadIfNeeded(
        const std::optional<std::filesystem::path>& to = std::nullopt,
        const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt,
        const ProgressHandler& progressHandler = {}, const CancellationToken& cancel = CancellationToken()) {
        return download(to, configuration, progressHandler, cancel);
    }
    // Two bundles the caller already has; nothing is downloaded or deleted.
    static DiarizerModels load(const std::filesystem::path& localSegmentationModel,
                               const std::filesystem::path& localEmbeddingModel,
                               const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt);

    static std::filesystem::path defaultModelsDirectory();
    // All compute units, or CPU and Neural Engine when "CI" is in the environment.
    static platform::coreml::MLModelConfiguration defaultConfiguration();
    static std::set<std::string> requiredModelNames();
};

}  // namespace zov::speech
