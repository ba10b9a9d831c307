#include "speech/runtime/float_rows.hpp"

#include <string>

namespace zov::speech::FloatRows {

namespace cm = platform::coreml;

namespace {
template <class T>
void gather(const void* base, std::int64_t offset, std::int64_t step, std::span<float> out) {
    const T* p = static_cast<const T*>(base) + offset;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(p[static_cast<std::int64_t>(i) * step]);
}
}  // namespace

void read(const cm::MLMultiArray& array, std::int64_t offset, std::int64_t step, std::span<float> out) {
    if (out.empty()) return;
    const auto n = static_cast<std::int64_t>(out.size());
    const std::int64_t last = offset + (n - 1) * step;
    if (!array || offset < 0 || last < 0 || offset >= array.extentElements() || last >= array.extentElements())
        throw cm::CoreMLError("float row at " + std::to_string(offset) + " step " + std::to_string(step) + " of " +
                              std::to_string(n) + " lies outside the array");
    switch (array.dataType()) {
    case cm::MLMultiArrayDataType::float32: gather<float>(array.dataPointer(), offset, step, out); break;
    case cm::MLMultiArrayDataType::float16: gather<cm::Float16>(array.dataPointer(), offset, step, out); break;
    case cm::MLMultiArrayDataType::float64: gather<double>(array.dataPointer(), offset, step, out); break;
    case cm::MLMultiArrayDataType::int32: gather<std::int32_t>(array.dataPointer(), offset, step, out); break;
    }
}

std::vector<float> all(const cm::MLMultiArray& array) {
    std::vector<float> out(static_cast<std::size_t>(array ? array.count() : 0));
    if (out.empty()) return out;
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    if (array.isDense()) {
        read(array, 0, 1, out);
        return out;
    }
    // Innermost dimension as runs, the outer ones counted like an odometer.
    const std::size_t rank = shape.size();
    const std::int64_t inner = shape[rank - 1];
    std::vector<std::int64_t> index(rank, 0);
    for (std::size_t at = 0; at < out.size(); at += static_cast<std::size_t>(inner)) {
        std::int64_t offset = 0;
        for (std::size_t d = 0; d + 1 < rank; ++d) offset += index[d] * strides[d];
        read(array, offset, strides[rank - 1], std::span<float>(out).subspan(at, static_cast<std::size_t>(inner)));
        for (std::size_t d = rank - 1; d-- > 0;) {
            if (++index[d] < shape[d]) break;
            index[d] = 0;
        }
    }
    return out;
}

void readRank3(const cm::MLMultiArray& array, int alongDimension, std::int64_t j, std::span<float> out) {
    if (array.shape().size() != 3) throw cm::CoreMLError("float rows need a rank-3 array, got " + array.description());
    const auto& s = array.strides();
    if (alongDimension == 1) read(array, j * s[2], s[1], out);
    else read(array, j * s[1], s[2], out);
}

}  // namespace zov::speech::FloatRows
