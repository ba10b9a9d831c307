#pragma once
// One LuxTTS pass: a span of token ids and a 24 kHz voice prompt become 48 kHz
// speech through the text encoder, four solver steps of the flow decoder and
// a fixed-size vocoder. Holds no state of its own; concurrent calls share
// only the store's loaded networks.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/coreml/multi_array.hpp"
#include "speech/runtime/logger.hpp"
#include "speech/tts/luxtts/constants.hpp"
#include "speech/tts/luxtts/model_store.hpp"

namespace zov::speech {

class LuxTtsSynthesizer {
public:
    explicit LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store);

    // Throws LuxTtsError; the checks on counts, audio and lengths run before any network.
    LuxTtsSynthesisResult synthesize(std::span<const std::int64_t> promptTokenIds,
                                     std::span<const std::int64_t> textTokenIds, std::vector<float> promptAudio24k,
                                     float speed, std::uint64_t seed) const;

    // `rowCount` rows of `rowLength` floats from a float32 output of rank >= 2
    // whose last stride is 1; anything else is refused for `stage`.
    static void copyRows(const platform::coreml::MLMultiArray& from, float* into, std::int64_t rowCount,
                         std::int64_t rowLength, const std::string& stage);

private:
    AppLogger logger_{"LuxTtsSynthesizer"};
    std::shared_ptr<LuxTtsModelStore> store_;
};

}  // namespace zov::speech
