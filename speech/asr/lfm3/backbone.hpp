#pragma once
// The language-model backbone: the interface recognition and speech drive,
// and the backbone made of compiled stage models sharing a per-stage cache.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/coreml/described_memory.hpp"
#include "platform/coreml/model.hpp"
#include "speech/asr/lfm3/encoder.hpp"
#include "speech/asr/lfm3/pack_config.hpp"
#include "speech/asr/lfm3/prefill.hpp"
#include "speech/asr/lfm3/tensors.hpp"

namespace zov::speech {

struct LFM3AudioRows {
    struct Tokens {
        std::vector<std::int32_t> ids;
    };
    struct Embeddings {
        std::vector<LFM3Half> values;  // H per row
    };
    struct TokensWithAudio {
        std::vector<std::int32_t> ids;
        std::vector<LFM3Half> audio;  // H per row
        std::int32_t placeholder = 0;
    };
    std::variant<Tokens, Embeddings, TokensWithAudio> value;

    static LFM3AudioRows tokens(std::vector<std::int32_t> ids) { return {Tokens{std::move(ids)}}; }
    static LFM3AudioRows embeddings(std::vector<LFM3Half> values) { return {Embeddings{std::move(values)}}; }
    static LFM3AudioRows tokensWithAudio(std::vector<std::int32_t> ids, std::vector<LFM3Half> audio,
                                         std::int32_t placeholder) {
        return {TokensWithAudio{std::move(ids), std::move(audio), placeholder}};
    }
};

struct LFM3AudioWant {
    bool wantsHidden = false;
    std::set<std::int32_t> suppress;  // ids that must not be chosen
    static LFM3AudioWant token(std::set<std::int32_t> suppress = {}) { return {false, std::move(suppress)}; }
    static LFM3AudioWant hidden() { return {true, {}}; }
};

struct LFM3AudioFeedResult {
    std::int32_t token = -1;      // -1 when the hidden state was asked for
    std::vector<LFM3Half> hidden;  // empty when a token was asked for
};

// The number of rows `rows` feeds with rows H wide.
std::int64_t lfm3AudioRowCount(const LFM3AudioRows& rows, std::int64_t H);
// Writes rows [first, first + count) into `out`: token rows from the
// embedding table, ready rows as given, audio rows for placeholders in turn
// (`usedAudio` counts those consumed so far).
void lfm3AudioWriteRows(const LFM3AudioRows& rows, const LFM3AudioEmbeddingTable& embedding, std::int64_t H,
                        std::int64_t first, std::int64_t count, std::int64_t& usedAudio, LFM3Half* out);

// Runs one operation at a time (callers serialise).
class LFM3AudioLanguageModel {
public:
    virtual ~LFM3AudioLanguageModel() = default;
    virtual void reset() = 0;
    virtual void prepare(std::int64_t rows) = 0;
    virtual LFM3AudioFeedResult feed(const LFM3AudioRows& rows, const LFM3AudioWant& want) = 0;
};

// A stage model, loaded now or on first use.
using LFM3AudioStageModel = std::variant<platform::coreml::MLModel, std::function<platform::coreml::MLModel()>>;

class LFM3AudioCoreMLBackbone : public LFM3AudioLanguageModel {
public:
    // `stageModels` keys: stage index, ":" and the function name. What the
    // stages (built when first needed), the head and config.json allocate is
    // added to `memory`, the model's account, which outlives the backbone.
    LFM3AudioCoreMLBackbone(LFM3AudioPackConfig config, LFM3AudioEmbeddingTable embedding,
                            const std::map<std::string, LFM3AudioStageModel>& stageModels,
                            platform::coreml::MLModel head, platform::coreml::DescribedMemory& memory);
    ~LFM3AudioCoreMLBackbone() override;

    void reset() override;
    void prepare(std::int64_t rows) override;
    LFM3AudioFeedResult feed(const LFM3AudioRows& rows, const LFM3AudioWant& want) override;

    std::int64_t slot() const { return slot_; }
    std::int64_t nPad() const { return nPad_; }
    // The calls since the last reset as (q, span), for tests and diagnostics;
    // the context's spans bound it.
    const std::vector<std::pair<std::int64_t, std::int64_t>>& callLog() const { return callLog_; }
    // Whether the functions for q are all built.
    bool isBuilt(std::int64_t q) const;

private:
    struct Stage;
    struct Function;
    using FillStep = std::function<void(LFM3Half* x, std::int64_t rows)>;

    void build(Function& f);
    void buildStages(Function& f);
    Function& functionFor(std::int64_t q);
    std::vector<platform::coreml::MLState> makeStates();
    platform::coreml::MLMultiArray call(const LFM3AudioChunk& chunk, const FillStep& fill);
    std::int32_t greedy(const LFM3Half* row, const std::set<std::int32_t>& suppress);

    LFM3AudioPackConfig config_;
    LFM3AudioEmbeddingTable embedding_;
    LFM3AudioRope ropeFull_;
    LFM3AudioRope ropeSliding_;
    std::map<std::int64_t, std::vector<std::shared_ptr<Function>>> functions_;
    std::vector<std::int64_t> buckets_;
    platform::coreml::MLModel head_;
    std::unique_ptr<LFM3AudioInputs> headInputs_;
    platform::coreml::MLPredictionOptions headOptions_;
    LFM3AudioArrays::Arrays headOutputs_;
    platform::coreml::MLMultiArray headHidden_;
    std::vector<platform::coreml::MLState> states_;
    platform::coreml::DescribedMemory& memory_;
    bool statesCounted_ = false;
    std::int64_t slot_ = 0;
    std::int64_t nPad_ = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> callLog_;
};

}  // namespace zov::speech
