#include "platform/audio_devices/audio_devices.hpp"

#include <cctype>

namespace zov::platform::audio_devices {

std::optional<std::string> canonicalBluetoothAddress(std::string_view text) {
    if (text.size() != 17) return std::nullopt;
    std::string out;
    out.reserve(17);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i % 3 == 2) {
            if (c != '-' && c != ':') return std::nullopt;
            out.push_back(':');
        } else {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
            out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
    }
    return out;
}

}  // namespace zov::platform::audio_devices
