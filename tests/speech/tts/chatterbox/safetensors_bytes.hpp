#pragma once
// Tensor bytes for the test safetensors writer: half floats and 32-bit ints.
#include "platform/coreml/float16.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zov::test {

inline std::string f16Bytes(const std::vector<float>& values) {
    std::string out(values.size() * 2, '\0');
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto h = static_cast<platform::coreml::Float16>(values[i]);
        std::memcpy(out.data() + 2 * i, &h, 2);
    }
    return out;
}

inline std::string i32Bytes(const std::vector<std::int32_t>& values) {
    std::string out(values.size() * 4, '\0');
    if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
    return out;
}

}  // namespace zov::test
