#pragma once
// Zero-filled encoder caches with which a cache-aware streaming encoder starts
// a stream, and the read-back of the caches a prediction returns.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/coreml/described_memory.hpp"
#include "platform/coreml/features.hpp"
#include "platform/coreml/multi_array.hpp"

namespace zov::speech::EncoderCacheManager {

struct CacheConfig {
    std::vector<std::int64_t> channelShape;
    std::vector<std::int64_t> timeShape;
    std::vector<std::int64_t> lenShape;
};

// Every element 0.
platform::coreml::MLMultiArray createZeroArray(const std::vector<std::int64_t>& shape,
                                               platform::coreml::MLMultiArrayDataType dataType);

// The decoder's zeroed h and c states, [layers, 1, hidden] 32-bit float each,
// made through `memory` (metadata.json's account); a refusal is
// ASRError::processingFailed naming the file.
struct DecoderStates {
    platform::coreml::MLMultiArray h, c;
};
DecoderStates createDecoderStates(std::int64_t layers, std::int64_t hidden,
                                  const platform::coreml::DescribedMemory& memory);

struct Caches {
    platform::coreml::MLMultiArray channel;  // 32-bit float
    platform::coreml::MLMultiArray time;     // 32-bit float
    platform::coreml::MLMultiArray len;      // 32-bit integer
};
Caches createInitialCaches(const CacheConfig& config);

struct ExtractedCaches {
    std::optional<platform::coreml::MLMultiArray> channel;
    std::optional<platform::coreml::MLMultiArray> time;
    std::optional<platform::coreml::MLMultiArray> len;
};
// Each absent when that output is missing or not a multi-array.
ExtractedCaches extractCachesFromOutput(const platform::coreml::MLFeatureProvider& output,
                                        const std::string& channelKey, const std::string& timeKey,
                                        const std::string& lenKey);

}  // namespace zov::speech::EncoderCacheManager
