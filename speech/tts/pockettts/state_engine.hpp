#pragma once
// The transformer with its key-value cache kept inside the model as a model
// state: prefill, frame generation, reset, and 16-bit snapshots of the cache
// so a voice is conditioned once and restored for every chunk.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/coreml/model.hpp"
#include "speech/tts/pockettts/voice_data.hpp"

namespace zov::speech {

// The "prefill" and "generate" functions of the stateful bundle.
struct PocketTtsStateModels {
    platform::coreml::MLModel prefill;
    platform::coreml::MLModel generate;
};

class PocketTtsStateEngine {
public:
    struct Fp16Snapshot {
        std::vector<std::vector<std::uint16_t>> kBuffers;  // half-precision bit patterns, row-major
        std::vector<std::vector<std::uint16_t>> vBuffers;
        float position = 0;
        bool operator==(const Fp16Snapshot&) const = default;
    };

    class StateError : public zov::Error {
    public:
        enum class Case { stateBufferMismatch, unsupportedStateLayout, missingOutput };
        static StateError stateBufferMismatch(const std::string& name, std::int64_t expected, std::int64_t actual);
        static StateError unsupportedStateLayout(const std::string& name);
        static StateError missingOutput(const std::string& name);
        Case kind() const { return kind_; }
        const std::string& name() const { return name_; }
        std::int64_t expected() const { return expected_; }
        std::int64_t actual() const { return actual_; }

    private:
        StateError(Case kind, std::string name, std::int64_t expected, std::int64_t actual, const std::string& what)
            : zov::Error(what), kind_(kind), name_(std::move(name)), expected_(expected), actual_(actual) {}
        Case kind_;
        std::string name_;
        std::int64_t expected_, actual_;
    };

    struct Frame {
        std::vector<float> latent;
        float eosLogit = 0;
    };

    PocketTtsStateEngine(PocketTtsStateModels models, int layers);

    void reset(const Fp16Snapshot& snapshot);
    void resetToZero();
    Fp16Snapshot captureSnapshot();
    void prefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount);
    Frame generateFrame(const std::vector<float>& sequence, const std::vector<float>& noise);
    float position() const;

    static Fp16Snapshot fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers);
    static bool isContiguous(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides);
    // One named 16-bit state buffer written or read whole; StateError when it
    // is not 16-bit or holds another number of values.
    static void writeStateBuffer(const platform::coreml::MLState& state, const std::vector<std::uint16_t>& values,
                                 const std::string& name);
    static std::vector<std::uint16_t> readStateBuffer(const platform::coreml::MLState& state, const std::string& name);

private:

    mutable std::mutex mutex_;
    PocketTtsStateModels models_;
    platform::coreml::MLState mlState_;
    int layers_;
    float position_ = 0;
};

}  // namespace zov::speech
