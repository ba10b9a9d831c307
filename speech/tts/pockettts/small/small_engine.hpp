#pragma once
// A small pack's whole per-frame pipeline in one stateful bundle: prefill
// conditioning into the key/value cache held in the model state, then one
// frame at a time (latent, end-of-speech logit and, fused or through the
// separate Mimi decoder, its audio). One engine per session.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/coreml/model.hpp"
#include "speech/tts/pockettts/small/small_constants.hpp"
#include "speech/tts/pockettts/state_engine.hpp"

namespace zov::speech {

struct PocketTtsSmallModels {
    using MLModel = platform::coreml::MLModel;
    PocketTtsSmallMimiPrecision mimiPrecision = PocketTtsSmallMimiPrecision::fp32;
    MLModel prefill;
    std::optional<MLModel> generate;
    std::optional<MLModel> generateDecode;
    std::optional<MLModel> mimiDecoder;
    MLModel stateSource;

    static PocketTtsSmallModels load(const std::filesystem::path& packDirectory,
                                     platform::coreml::MLComputeUnits computeUnits,
                                     PocketTtsSmallMimiPrecision mimiPrecision);
};

class PocketTtsSmallEngine {
public:
    using Fp16Snapshot = PocketTtsStateEngine::Fp16Snapshot;

    class EngineError : public zov::Error {
    public:
        enum class Case {
            missingOutput,
            stateBufferMismatch,
            unsupportedStateLayout,
            perFrameModelMissing,
            unexpectedInput,
            outputShapeMismatch,
            phaseOutOfRange,
        };
        static EngineError missingOutput(const std::string& name);
        static EngineError stateBufferMismatch(const std::string& name, std::int64_t expected, std::int64_t actual);
        static EngineError unsupportedStateLayout(const std::string& name);
        static EngineError perFrameModelMissing(PocketTtsSmallMimiPrecision precision);
        static EngineError unexpectedInput(const std::string& name);
        static EngineError outputShapeMismatch(const std::string& name, std::int64_t expected, std::int64_t actual);
        static EngineError phaseOutOfRange(std::int64_t phase, std::int64_t phases);
        Case kind() const { return kind_; }

    private:
        EngineError(Case kind, const std::string& what) : zov::Error(what), kind_(kind) {}
        Case kind_;
    };

    struct Frame {
        std::vector<float> latent;
        std::vector<float> audio;
        float eosLogit = 0;
    };

    PocketTtsSmallEngine(PocketTtsSmallModels models, PocketTtsSmallConstants constants);

    void beginUtterance();
    void reset(const Fp16Snapshot& snapshot);
    void resetToZero();
    Fp16Snapshot captureSnapshot();
    Fp16Snapshot fp16Snapshot(const PocketTtsSmallVoice& voice) const;
    // Throws what fp16Snapshot would for a voice that does not fit the model.
    void checkVoice(const PocketTtsSmallVoice& voice) const;
    void prefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount);
    Frame generateDecodeFrame(const std::vector<float>& sequence, const std::vector<float>& noise);

    float position() const;
    std::int64_t mimiFrame() const;
    const PocketTtsSmallArch& arch() const { return constants_.arch(); }
    PocketTtsSmallMimiPrecision mimiPrecision() const { return models_.mimiPrecision; }
    std::int64_t kvBufferElementCount() const;
    // The model's whole account: the pack's files, the state and the carried buffers.
    std::int64_t describedBytes() const { return describedBytes_; }

private:
    void writeBuffer(const std::vector<std::uint16_t>& values, const std::string& name);
    std::vector<std::uint16_t> readBuffer(const std::string& name);
    void resetConvState();
    // The free slot for one more row, or the exhaustion error.
    std::int64_t slotsInUse() const;

    mutable std::mutex mutex_;
    PocketTtsSmallConstants constants_;
    PocketTtsSmallModels models_;
    std::int64_t describedBytes_ = 0;  // set by the check that sizes convSpec_
    std::map<std::string, std::vector<std::int64_t>> convSpec_;  // checked before the state is made
    platform::coreml::MLState mlState_;
    float position_ = 0;
    std::int64_t mimiFrame_ = 0;
    std::map<std::string, platform::coreml::MLMultiArray> convState_;
    std::vector<std::string> convNames_;
};

}  // namespace zov::speech
