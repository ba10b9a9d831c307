#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zov::fuzz {
inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), size);
}
}  // namespace zov::fuzz
