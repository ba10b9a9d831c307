#pragma once
// The backbone and the depth decoder on the Core AI runtime: one bundle each,
// with named functions; the backbone's cache lives in three state arrays
// updated in place by every run.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreai/model.hpp"
#include "speech/asr/lfm3/backbone.hpp"
#include "speech/asr/lfm3/depth.hpp"

namespace zov::speech {

// A box for one runtime value, taken out and put back in place.
template <typename T>
class CoreAIStorage {
public:
    CoreAIStorage() = default;
    explicit CoreAIStorage(T value) : wrappedValue(std::move(value)) {}
    std::optional<T> wrappedValue;
};

class LFM3AudioCoreAIBackbone : public LFM3AudioLanguageModel {
public:
    // The states and what each feed allocates are added to `memory`, the model's account.
    LFM3AudioCoreAIBackbone(const std::filesystem::path& bundle, LFM3AudioEmbeddingTable embedding,
                            std::int64_t cacheLength, std::int64_t chunk, platform::coreml::DescribedMemory& memory);

    void reset() override;
    void prepare(std::int64_t) override {}
    LFM3AudioFeedResult feed(const LFM3AudioRows& rows, const LFM3AudioWant& want) override;

    std::int64_t offset() const;
    std::int64_t hiddenSize() const { return hiddenSize_; }
    std::int64_t vocab() const { return vocab_; }

private:
    using NDArray = platform::coreai::NDArray;
    struct Output {
        std::string name;
        platform::coreai::NDArrayDescriptor descriptor;
    };
    std::optional<NDArray> run(const platform::coreai::InferenceFunction& function, const std::vector<LFM3Half>& rows,
                               std::int64_t start, std::int64_t end, const std::optional<Output>& output);
    static void zero(const NDArray& array);

    CoreAIStorage<std::vector<platform::coreai::AIModel>> models_;
    CoreAIStorage<platform::coreai::InferenceFunction> prefill_, main_, hiddenFunction_;
    CoreAIStorage<platform::coreai::NDArrayDescriptor> embeddingsInput_, positionsInput_, logitsOutput_, hiddenOutput_;
    std::string positionsName_;
    LFM3AudioEmbeddingTable embedding_;
    std::int64_t hiddenSize_ = 2048, vocab_ = 0, chunk_ = 512, cacheLength_ = 4096;
    // The state boxes; empty while a run holds them. Guarded by `boxes_`.
    mutable std::mutex boxes_;
    CoreAIStorage<NDArray> keyCache_, valueCache_, convStates_;
    std::int64_t offset_ = 0;
    std::vector<float> logits_;
};

class LFM3AudioCoreAIDepthDecoder : public LFM3AudioDepthModel {
public:
    // What each frame allocates is added to `memory`, the model's account.
    LFM3AudioCoreAIDepthDecoder(const std::filesystem::path& bundle, const LFM3AudioSpeechSampling& sampling,
                                platform::coreml::DescribedMemory& memory);
    std::vector<std::int32_t> frame(const std::vector<LFM3Half>& hidden, const LFM3AudioDepthFrame& frame,
                                    const std::vector<LFM3Half>& present) override;

private:
    platform::coreai::NDArray array(const std::string& name, const std::vector<LFM3Half>& values) const;

    std::mutex mutex_;
    CoreAIStorage<platform::coreai::AIModel> model_;
    CoreAIStorage<platform::coreai::InferenceFunction> function_;
    CoreAIStorage<std::map<std::string, platform::coreai::NDArrayDescriptor>> descriptors_;
    std::vector<LFM3Half> params_;
};

}  // namespace zov::speech
