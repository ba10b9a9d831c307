#include "speech/asr/streaming/model_outputs.hpp"

#include <cmath>

#include "speech/runtime/float_rows.hpp"

namespace zov::speech::StreamingOutputs {

namespace cm = platform::coreml;

std::optional<cm::MLMultiArray> array(const cm::MLFeatureProvider& output, const std::string& name, std::size_t rank) {
    auto v = output.featureValue(name);
    if (!v) return std::nullopt;
    auto a = v->multiArrayValue();
    if (!a || !*a || a->count() == 0) return std::nullopt;
    if (rank != 0 && a->shape().size() != rank) return std::nullopt;
    return a;
}

std::vector<float> floats(const cm::MLMultiArray& a) { return FloatRows::all(a); }

std::optional<std::int64_t> firstInteger(const cm::MLMultiArray& a) {
    if (!a || a.count() == 0) return std::nullopt;
    const double v = a[0].doubleValue();
    if (!std::isfinite(v) || v < -9.2e18 || v > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

cm::MLMultiArray column(const cm::MLMultiArray& a, std::int64_t t) {
    const std::int64_t D = a.shape()[1];
    cm::MLMultiArray out({1, D, 1}, cm::MLMultiArrayDataType::float32);
    FloatRows::readRank3(a, 1, t, std::span<float>(out.data<float>(), static_cast<std::size_t>(D)));
    return out;
}

cm::MLMultiArray int32Array(const std::vector<std::int64_t>& shape, std::int32_t value) {
    cm::MLMultiArray out(shape, cm::MLMultiArrayDataType::int32);
    std::int32_t* p = out.data<std::int32_t>();
    for (std::int64_t i = 0; i < out.count(); ++i) p[i] = value;
    return out;
}

}  // namespace zov::speech::StreamingOutputs
