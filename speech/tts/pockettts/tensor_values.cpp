#include "speech/tts/pockettts/tensor_values.hpp"

#include <algorithm>
#include <cstring>

#include "speech/tts/pockettts/types.hpp"

namespace zov::speech::PocketTtsTensors {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

std::vector<float> readFloats(const MLMultiArray& array, std::int64_t count, const std::string& what) {
    const auto type = array.dataType();
    if (type != MLMultiArrayDataType::float32 && type != MLMultiArrayDataType::float16)
        throw PocketTTSError::processingFailed(what + " is " + platform::coreml::dataTypeName(type) +
                                               ", expected 32-bit or 16-bit floats");
    if (array.count() < count)
        throw PocketTTSError::processingFailed(what + " holds " + std::to_string(array.count()) + " values, expected " +
                                               std::to_string(count));
    std::vector<float> out(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    if (out.empty()) return out;
    if (array.isDense() && type == MLMultiArrayDataType::float32) {
        std::memcpy(out.data(), array.data<float>(), out.size() * sizeof(float));
    } else if (array.isDense()) {
        const auto* half = array.data<platform::coreml::Float16>();
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = platform::coreml::fromHalf(half[i]);
    } else {
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<float>(array.valueAtOffset(array.offsetOf(static_cast<std::int64_t>(i))));
    }
    return out;
}

float firstValue(const MLMultiArray& array) {
    if (array.count() < 1) throw PocketTTSError::processingFailed("empty array where a value was expected");
    return static_cast<float>(array.valueAtOffset(array.offsetOf(std::int64_t{0})));
}

MLMultiArray floats(const platform::coreml::Shape& shape, std::span<const float> values) {
    MLMultiArray array(shape, MLMultiArrayDataType::float32);
    const auto n = std::min<std::size_t>(values.size(), static_cast<std::size_t>(array.count()));
    if (n) std::memcpy(array.data<float>(), values.data(), n * sizeof(float));
    return array;
}

MLMultiArray scalar(float value) { return floats({1}, std::span<const float>(&value, 1)); }

MLMultiArray conditioningWindow(const std::vector<float>& flat, std::int64_t first, std::int64_t rows) {
    constexpr std::int64_t row = PocketTtsConstants::transformerDim;
    const std::int64_t available = std::min(static_cast<std::int64_t>(flat.size()) - first * row, rows * row);
    std::span<const float> values;
    if (available > 0) values = std::span<const float>(flat.data() + first * row, static_cast<std::size_t>(available));
    return floats({1, PocketTtsConstants::condPrefillMaxTokens, row}, values);
}

std::optional<MLMultiArray> output(const platform::coreml::MLDictionaryFeatureProvider& outputs,
                                   const std::string& name) {
    return outputs.multiArray(name);
}

}  // namespace zov::speech::PocketTtsTensors
