#pragma once
// Greedy RNN-T decoding of the end-of-utterance model: at most two tokens an
// encoder frame, a stop at the end-of-utterance token, and a prediction
// network state carried from chunk to chunk.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/coreml/model.hpp"

namespace zov::speech {

class RnntDecoderError : public zov::Error {
public:
    static RnntDecoderError missingOutput(const std::string& name) {
        return RnntDecoderError("RNNT decoder missing expected output: " + name, name);
    }
    const std::string& outputName() const { return name_; }

private:
    RnntDecoderError(const std::string& text, std::string name) : zov::Error(text), name_(std::move(name)) {}
    std::string name_;
};

class RnntDecoder {
public:
    struct DecodeResult {
        std::vector<std::int64_t> tokenIds;
        std::vector<std::int64_t> tokenFrames;  // frame within the given encoder output
        bool eouDetected = false;
    };

    static constexpr std::int32_t blankId = 1026;
    static constexpr std::int32_t eouId = 1024;
    static constexpr int maxSymbolsPerStep = 2;
    static constexpr int hiddenSize = 640;
    static constexpr int layers = 1;

    // Without a fused model the prediction and joint networks run separately.
    RnntDecoder(platform::coreml::MLModel decoderModel, platform::coreml::MLModel jointModel,
                std::optional<platform::coreml::MLModel> fusedModel = std::nullopt);

    void resetState();

    // `encoderOutput` is [1, D, T]; frames from `skipFrames` up to
    // min(T, validOutLen). A failure leaves the state as before the call.
    DecodeResult decodeWithEOU(const platform::coreml::MLMultiArray& encoderOutput, double timeOffset = 0,
                               std::int64_t skipFrames = 0, std::optional<std::int64_t> validOutLen = std::nullopt);

    bool usesFusedModel() const { return fusedModel_.has_value(); }
    std::int32_t lastToken() const { return lastToken_; }
    const platform::coreml::MLMultiArray& hState() const { return hState_; }
    const platform::coreml::MLMultiArray& cState() const { return cState_; }

private:
    struct Step {
        std::int64_t token;
        platform::coreml::MLMultiArray h, c;
    };
    Step runReferenceStep(const platform::coreml::MLMultiArray& encoderStep) const;
    Step runFusedStep(const platform::coreml::MLMultiArray& encoderStep) const;

    platform::coreml::MLModel decoderModel_;
    platform::coreml::MLModel jointModel_;
    std::optional<platform::coreml::MLModel> fusedModel_;
    platform::coreml::MLMultiArray hState_, cState_;
    std::int32_t lastToken_ = blankId;
};

}  // namespace zov::speech
