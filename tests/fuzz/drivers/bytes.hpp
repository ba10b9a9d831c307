#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zov::fuzz {
inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), size);
}
// The bytes as 16-bit little-endian samples scaled to [-1, 1) (an odd last byte is dropped).
inline std::vector<float> samplesOf(std::string_view bytes) {
    std::vector<float> out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                                                   (static_cast<std::uint8_t>(bytes[i + 1]) << 8))) /
                      32768.0f);
    return out;
}
}  // namespace zov::fuzz
