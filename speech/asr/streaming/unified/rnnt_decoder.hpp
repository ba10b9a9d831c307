#pragma once
// Greedy decoding of the Unified model set (one-step joint decision and
// prediction network) with its state carried between calls, and the plan of
// the streaming windows.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/coreml/model.hpp"
#include "speech/asr/streaming/unified/config.hpp"

namespace zov::speech {

class UnifiedRnntDecoder {
public:
    struct Emission {
        std::int64_t token = 0;
        std::int64_t frame = 0;  // global encoder frame
        float prob = 0;
    };

    // The blank id must fit 32 bits (ASRError processingFailed otherwise).
    UnifiedRnntDecoder(platform::coreml::MLModel decoderModel, platform::coreml::MLModel jointDecisionModel,
                       UnifiedConfig config);

    void reset();
    // Local frames [begin, end) of the [1, H, T] encoder output; a failure
    // leaves the state as before the call.
    std::vector<Emission> decode(const platform::coreml::MLMultiArray& encoded, std::int64_t begin, std::int64_t end,
                                 std::int64_t globalFrameOffset);

    std::int32_t lastToken() const { return lastToken_; }

private:
    struct DecoderStep {
        platform::coreml::MLMultiArray decoder, h, c;
    };
    DecoderStep runDecoder(std::int32_t token, const platform::coreml::MLMultiArray& h,
                           const platform::coreml::MLMultiArray& c) const;

    platform::coreml::MLModel decoderModel_, jointDecisionModel_;
    UnifiedConfig config_;
    platform::coreml::MLMultiArray hState_, cState_;
    std::int32_t lastToken_;
};

class UnifiedStreamingWindower {
public:
    struct WindowPlan {
        std::int64_t startSample = 0, endSample = 0, startFrame = 0, rightContextFrames = 0;
        bool operator==(const WindowPlan&) const = default;
    };

    explicit UnifiedStreamingWindower(UnifiedConfig config) : config(std::move(config)) {}

    // The next window for `totalSamples` received so far, or none.
    std::optional<WindowPlan> nextWindow(std::int64_t totalSamples, bool isFinal);

    UnifiedConfig config;
    std::int64_t consumedSamples = 0;
    std::int64_t decodedFrames = 0;  // advanced by the recogniser
    bool finalFlushEmitted = false;
};

}  // namespace zov::speech
