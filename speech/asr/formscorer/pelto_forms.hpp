#pragma once
// The form-option scorer: a small classifier that picks which of 2 to 32
// option texts fits a context text, fed as raw UTF-8 bytes (no tokenizer).
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/coreml/model.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/download_types.hpp"

namespace zov::speech {

class PeltoFormsError : public zov::Error {
public:
    enum class Case { invalidOptionCount, emptyOption, invalidModel, invalidOutput, emptyContext };
    static PeltoFormsError invalidOptionCount(std::int64_t count);
    static PeltoFormsError emptyOption(std::int64_t index);
    static PeltoFormsError invalidModel(const std::string& reason);
    static PeltoFormsError invalidOutput(const std::string& reason);
    static PeltoFormsError emptyContext();
    Case kind() const { return kind_; }
    bool operator==(const PeltoFormsError& other) const {
        return kind_ == other.kind_ && std::string_view(what()) == other.what();
    }

private:
    PeltoFormsError(Case kind, const std::string& message) : zov::Error(message), kind_(kind) {}
    Case kind_;
};

struct PeltoFormsInput {
    std::vector<std::int32_t> contextIds;  // 224: byte + 1, then zeros
    std::vector<std::int32_t> optionIds;   // 32 x 96
    std::vector<std::int32_t> optionMask;  // 32
    bool contextWasTruncated = false;
    std::vector<std::int64_t> truncatedOptionIndices;

    // Throws PeltoFormsError for an empty context, a count outside 2...32 or an empty option.
    PeltoFormsInput(std::string_view context, const std::vector<std::string>& options);
};

struct PeltoFormsOutput {
    std::int64_t selectedIndex = 0;
    std::vector<float> logits;            // the live ones
    std::vector<float> probabilities;     // softmax of the live logits
    std::vector<float> rawProbabilities;  // the model's own, live slots

    // Checks 32 logits and 32 probabilities for `optionCount` options.
    PeltoFormsOutput(const std::vector<float>& logits, const std::vector<float>& rawProbabilities,
                     std::int64_t optionCount);
};

struct PeltoFormsResult {
    std::int64_t selectedIndex = 0;
    std::string selectedOption;
    std::vector<float> probabilities;
    std::vector<float> rawProbabilities;
    std::vector<float> logits;
    bool contextWasTruncated = false;
    std::vector<std::int64_t> truncatedOptionIndices;
};

// A package ready to compile: links in its path resolved, or a copy with
// every link inside replaced by what it points to.
struct PeltoFormsPackage {
    std::filesystem::path url;
    std::optional<std::filesystem::path> temporaryDirectory;  // the caller removes it after compiling

    static PeltoFormsPackage prepare(const std::filesystem::path& package);
};

class PeltoFormsManager {
public:
    static constexpr std::int64_t contextByteLimit = 224;
    static constexpr std::int64_t optionByteLimit = 96;
    static constexpr std::int64_t maximumOptions = 32;
    static constexpr std::int64_t minimumOptions = 2;

    // Throws PeltoFormsError::invalidModel when the model does not meet the contract.
    explicit PeltoFormsManager(platform::coreml::MLModel model);

    PeltoFormsResult score(std::string_view context, const std::vector<std::string>& options,
                           const CancellationToken& cancel = CancellationToken());

    // From the hub into `cacheDirectory` (the default models directory when absent).
    static PeltoFormsManager load(const std::optional<std::filesystem::path>& cacheDirectory,
                                  platform::coreml::MLComputeUnits computeUnits,
                                  const ProgressHandler& progressHandler = {},
                                  const CancellationToken& cancel = CancellationToken());
    // From a local ".mlmodelc" or ".mlpackage": a plain path or a "file:" URL.
    static PeltoFormsManager load(const std::string& from, platform::coreml::MLComputeUnits computeUnits);

    const platform::coreml::MLModel& model() const { return model_; }

private:
    std::mutex mutex_;
    platform::coreml::MLModel model_;
};

}  // namespace zov::speech
