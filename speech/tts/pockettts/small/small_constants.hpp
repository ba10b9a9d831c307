#pragma once
// The small PocketTTS packs: which exist, and everything a pack folder holds
// besides its compiled models (architecture, stateful-model layout, float
// tables, tokenizer and voices), read and checked into one immutable value.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/coreml/described_memory.hpp"
#include "speech/tts/pockettts/sentencepiece/sentencepiece_tokenizer.hpp"

namespace zov::speech {

enum class PocketTtsSmallModel { english18m, english18mRefl, english7m, english7mRefl, english2m, english2mRefl, tivra31m };


std::string rawValue(PocketTtsSmallModel model);
std::optional<PocketTtsSmallModel> smallModelFromRawValue(std::string_view raw);
// A user's name for a pack: its id in any case, or one of the short aliases.
std::optional<PocketTtsSmallModel> smallModelFromName(std::string_view name);
const std::vector<PocketTtsSmallModel>& allSmallModels();
std::string repoSubdirectory(PocketTtsSmallModel model);
std::string defaultVoice(PocketTtsSmallModel model);

enum class PocketTtsSmallMimiPrecision { fp32, fp16Fused };
std::string rawValue(PocketTtsSmallMimiPrecision precision);
std::string caseName(PocketTtsSmallMimiPrecision precision);
std::optional<PocketTtsSmallMimiPrecision> smallMimiPrecisionFromRawValue(std::string_view raw);

struct PocketTtsSmallArch {
    std::string modelId;
    std::int64_t dModel = 0;
    std::int64_t numLayers = 0;
    std::int64_t numHeads = 0;
    std::int64_t numKvHeads = 0;
    std::int64_t headDim = 0;
    std::int64_t attnDim = 0;
    std::int64_t kvDim = 0;
    std::int64_t ffDim = 0;
    std::int64_t zDim = 0;
    std::int64_t ldim = 0;
    std::string flowType;
    double ropeMaxPeriod = 0;
    float eosThreshold = 0;
    float temperature = 0;
    std::int64_t minFramesBeforeEos = 0;
    std::int64_t textVocab = 0;
    std::optional<std::int64_t> textRank;
    bool insertBosBeforeVoice = false;
    std::int64_t sampleRate = 0;
    std::int64_t frameSize = 0;
    std::int64_t upsampleStride = 0;
    std::int64_t mimiDecoderDim = 0;
    std::int64_t mimiDecoderLayers = 0;
    std::int64_t mimiDecoderHeads = 0;
    std::int64_t mimiDecoderHeadDim = 0;
    std::int64_t mimiDecoderContext = 0;
    std::optional<std::int64_t> eosTailExtra;
    std::optional<bool> fadeIn;
    std::optional<double> fadeInMs;
    std::optional<std::string> fadeInShape;

    bool operator==(const PocketTtsSmallArch&) const = default;

    // The JSON text of "arch.json" (unknown keys ignored); throws zov::Error
    // for a missing key or a value of the wrong kind.
    static PocketTtsSmallArch decode(std::string_view json);
    // The same keys, absent optional fields left out.
    std::string encode() const;
    static PocketTtsSmallArch load(const std::filesystem::path& packFolder);

    std::int64_t framesAfterEosExtra() const { return eosTailExtra.value_or(2); }
    // Samples of a frame's start that fade in (0: none), never past the frame.
    std::int64_t fadeInLength() const;
    // The ramp, made through `allocator` (the model's account for a loaded pack).
    platform::coreml::HeldVector<float> fadeInRamp(platform::coreml::HeldAllocator<float> allocator = {}) const;
    // Within the bound: a frame of audio and the fade-in ramp (files name `origin`).
    void describeMemory(platform::coreml::DescribedMemory& memory) const;
};

struct PocketTtsSmallStateInfo {
    std::vector<std::string> functions;
    std::int64_t kvCacheLen = 0;
    std::int64_t condPrefillTMax = 0;
    std::int64_t mimiPhases = 0;
    std::int64_t mimiCapacity = 0;
    std::int64_t mimiTokensPerFrame = 0;
    std::map<std::string, std::vector<std::int64_t>> mimiConvIO;
    std::map<std::string, std::vector<std::int64_t>> mimiState;

    bool operator==(const PocketTtsSmallStateInfo&) const = default;

    static PocketTtsSmallStateInfo decode(std::string_view json);
    // Decoded and checked for a usable phase cycle and cache.
    static PocketTtsSmallStateInfo load(const std::filesystem::path& packFolder);

    bool hasFusedGenerateDecode() const;
    std::int64_t mimiPhase(std::int64_t frame) const;
    // The phase input each frame makes, one value per phase.
    void describeMemory(platform::coreml::DescribedMemory& memory) const;
};

// A voice whose prompt is already in the key/value cache: per layer, the
// filled slots of K and V, slot-major.
struct PocketTtsSmallVoice {
    std::string name;
    std::vector<std::vector<float>> kLayers;
    std::vector<std::vector<float>> vLayers;
    std::int64_t promptLength = 0;
};

struct PocketTtsSmallVoiceConditioning {
    std::vector<float> rows;
    std::int64_t count = 0;
};

class PocketTtsSmallConstants {
public:
    static PocketTtsSmallConstants load(const std::filesystem::path& packFolder);

    const PocketTtsSmallArch& arch() const { return *arch_; }
    const PocketTtsSmallStateInfo& state() const { return *state_; }
    const std::vector<float>& bosEmbedding() const { return *bosEmbedding_; }
    const std::vector<float>& textEmbedTable() const { return *textEmbedTable_; }
    const SentencePieceTokenizer& tokenizer() const { return *tokenizer_; }
    const std::vector<float>& bosBeforeVoice() const { return *bosBeforeVoice_; }
    const std::vector<float>& speakerProjWeight() const { return *speakerProjWeight_; }
    const std::filesystem::path& constantsBinDirectory() const { return constantsBinDirectory_; }
    const std::filesystem::path& voicesDirectory() const { return voicesDirectory_; }

    std::vector<std::string> voiceNames() const;
    bool hasKVSnapshot(std::string_view voice) const;
    PocketTtsSmallVoice loadVoice(std::string_view voice) const;
    PocketTtsSmallVoiceConditioning loadVoiceConditioning(std::string_view voice) const;
    std::vector<float> embed(const std::vector<std::int64_t>& ids) const;
    // The model's account, holding what pocket_state.json and arch.json size;
    // the engine goes on with it for the bundle's states and the Mimi decoder.
    const platform::coreml::DescribedMemory& describedMemory() const { return memory_; }

private:
    PocketTtsSmallConstants() = default;
    // Copies share the tables.
    std::shared_ptr<const PocketTtsSmallArch> arch_;
    std::shared_ptr<const PocketTtsSmallStateInfo> state_;
    std::shared_ptr<const std::vector<float>> bosEmbedding_, textEmbedTable_, bosBeforeVoice_, speakerProjWeight_;
    std::shared_ptr<const SentencePieceTokenizer> tokenizer_;
    std::filesystem::path constantsBinDirectory_, voicesDirectory_;
    platform::coreml::DescribedMemory memory_{""};
};

}  // namespace zov::speech
