#pragma once
// The voice enhancer: a block-wise recurrent model that cleans the
// microphone signal against a reference, run as a stream with its output
// delay removed, and the manager that loads it and enhances whole signals.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/coreml/coreml.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/audio/audio_converter.hpp"
#include "speech/runtime/download_types.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/runtime/model_neighbours.hpp"

namespace zov::speech {

class LocalVqeError : public zov::Error {
public:
    enum class Case { modelLoadingFailed, lengthMismatch, modelProcessingFailed, notInitialized };
    static LocalVqeError modelLoadingFailed(const std::string& message);
    static LocalVqeError lengthMismatch(std::int64_t mic, std::int64_t reference);
    static LocalVqeError modelProcessingFailed(const std::string& message);
    static LocalVqeError notInitialized();

    Case kind() const { return kind_; }
    const std::string& message() const { return message_; }
    std::int64_t micCount() const { return mic_; }
    std::int64_t referenceCount() const { return reference_; }

private:
    LocalVqeError(Case kind, const std::string& text) : zov::Error(text), kind_(kind) {}
    Case kind_;
    std::string message_;
    std::int64_t mic_ = 0;
    std::int64_t reference_ = 0;
};

// Runs the model over pushed samples block by block; output sample i is the
// enhanced input sample i. Operations run one at a time, first come first
// served; waiting for a turn is cancellable.
class LocalVqeStream {
public:
    static constexpr int kOutputDelay = 256;

    // Throws LocalVqeError::modelLoadingFailed when the model does not meet
    // the feature contract for this block size.
    LocalVqeStream(platform::coreml::MLModel model, int samplesPerCall);

    int samplesPerCall() const { return samplesPerCall_; }
    int stateCount() const { return static_cast<int>(stateNames_.size()); }

    std::vector<float> enhance(std::span<const float> mic, std::span<const float> reference,
                               const CancellationToken& cancel = CancellationToken());
    std::vector<float> flush(const CancellationToken& cancel = CancellationToken());
    void reset(const CancellationToken& cancel = CancellationToken());

private:
    void acquireOperation(const CancellationToken& cancel);
    void releaseOperation();
    void clearClip();
    std::vector<float> enhanceExclusive(std::span<const float> mic, std::span<const float> reference,
                                        const CancellationToken& cancel);
    std::vector<float> flushExclusive(const CancellationToken& cancel);
    // Runs `work` holding the stream; a failure drops the clip in progress.
    std::vector<float> exclusively(const CancellationToken& cancel, const std::function<std::vector<float>()>& work);
    std::vector<float> runBlocks(const CancellationToken& cancel);
    void emit(std::vector<float>& output);
    std::vector<float> runCall(const float* mic, const float* reference, const CancellationToken& cancel);
    static std::map<std::string, platform::coreml::MLMultiArray> zeroStates(
        const std::vector<std::string>& names, const std::map<std::string, platform::coreml::Shape>& shapes);
    static std::vector<float> floats(const platform::coreml::MLMultiArray& array, int count);

    platform::coreml::MLModel model_;
    int samplesPerCall_;
    platform::coreml::MLMultiArray micInput_;
    platform::coreml::MLMultiArray refInput_;
    std::vector<std::string> stateNames_;
    std::map<std::string, platform::coreml::Shape> stateShapes_;
    std::map<std::string, platform::coreml::MLMultiArray> states_;
    std::vector<float> pendingMic_;
    std::vector<float> pendingRef_;
    std::int64_t leadingSamplesToDrop_ = kOutputDelay;
    std::int64_t samplesIn_ = 0;
    std::int64_t samplesOut_ = 0;

    // The operation slot.
    std::mutex slotMutex_;
    std::condition_variable slotChanged_;
    bool operationInProgress_ = false;
    std::deque<std::uint64_t> operationWaiters_;
    std::set<std::uint64_t> handedOver_;
    std::uint64_t nextWaiter_ = 1;
};

struct LocalVqeConfig {
    LocalVqeVariant variant = LocalVqeVariant::v13;
    LocalVqeChunk chunk = LocalVqeChunk::batch256ms;
    platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
    static LocalVqeConfig defaultConfig() { return LocalVqeConfig{}; }
};

class LocalVqeManager {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int hopSize = 256;
    static constexpr int outputDelaySamples = 256;

    // Through the model hub (downloads when needed).
    LocalVqeManager(LocalVqeConfig config, const ProgressHandler& progressHandler,
                    const CancellationToken& cancel = CancellationToken());
    // From a folder holding the compiled bundle directly.
    LocalVqeManager(LocalVqeConfig config, const std::filesystem::path& modelDirectory);
    // A model already loaded.
    LocalVqeManager(LocalVqeConfig config, platform::coreml::MLModel model);

    const LocalVqeConfig& config() const { return config_; }
    bool isAvailable() const { return static_cast<bool>(model_); }

    std::shared_ptr<LocalVqeStream> makeStream() const;
    std::vector<float> process(std::span<const float> mic, std::span<const float> reference,
                               const CancellationToken& cancel = CancellationToken()) const;
    std::vector<float> process(std::span<const float> mic, const CancellationToken& cancel = CancellationToken()) const;
    std::vector<float> process(const std::filesystem::path& micURL,
                               const std::optional<std::filesystem::path>& referenceURL,
                               const CancellationToken& cancel = CancellationToken()) const;

private:
    AppLogger logger_;
    LocalVqeConfig config_;
    AudioConverter audioConverter_;
    platform::coreml::MLModel model_;
};

}  // namespace zov::speech
