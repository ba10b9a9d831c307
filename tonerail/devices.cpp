#include "tonerail/devices.hpp"

#include <cstdio>

namespace zov::tonerail {

namespace {

ad::AudioObjectPropertyAddress address(std::uint32_t selector, std::uint32_t scope = ad::kAudioObjectPropertyScopeGlobal) {
    return {selector, scope, ad::kAudioObjectPropertyElementMain};
}

std::optional<std::uint32_t> outputSource(AudioHardware& hw, Device device) {
    return uint32(hw, device, ad::kAudioDevicePropertyDataSource, ad::kAudioObjectPropertyScopeOutput);
}

bool bluetoothTransport(std::optional<std::uint32_t> transport) {
    return transport && (*transport == ad::kAudioDeviceTransportTypeBluetooth ||
                         *transport == ad::kAudioDeviceTransportTypeBluetoothLE);
}

// First piece of a UID split at ':' with empty pieces dropped.
std::string firstUidPiece(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size() && text[start] == ':') ++start;
    const auto end = text.find(':', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::optional<std::uint32_t> uint32(AudioHardware& hw, Device device, std::uint32_t selector, std::uint32_t scope) {
    const auto a = address(selector, scope);
    if (!hw.hasProperty(device, a)) return std::nullopt;
    return hw.readUInt32(device, a);
}

std::string name(AudioHardware& hw, Device device) {
    return hw.readString(device, address(ad::kAudioObjectPropertyName)).value_or("");
}

std::string uid(AudioHardware& hw, Device device) {
    return hw.readString(device, address(ad::kAudioDevicePropertyDeviceUID)).value_or("");
}

std::vector<Device> devices(AudioHardware& hw) {
    const auto a = address(ad::kAudioHardwarePropertyDevices);
    if (!hw.propertyDataSize(system, a)) return {};
    return hw.readIDs(system, a).value_or(std::vector<Device>{});
}

Device defaultOutput(AudioHardware& hw) {
    return hw.readUInt32(system, address(ad::kAudioHardwarePropertyDefaultOutputDevice)).value_or(0);
}

void setDefaultOutput(AudioHardware& hw, Device device) {
    (void)hw.writeUInt32(system, address(ad::kAudioHardwarePropertyDefaultOutputDevice), device);
}

bool isBluetooth(AudioHardware& hw, Device device) {
    return bluetoothTransport(uint32(hw, device, ad::kAudioDevicePropertyTransportType));
}

std::optional<std::string> bluetoothAddress(AudioHardware& hw, Device device) {
    if (!isBluetooth(hw, device)) return std::nullopt;
    auto piece = firstUidPiece(uid(hw, device));
    if (piece.size() != 17) return std::nullopt;
    return piece;
}

bool hasOutput(AudioHardware& hw, Device device) {
    const auto size =
        hw.propertyDataSize(device, address(ad::kAudioDevicePropertyStreams, ad::kAudioObjectPropertyScopeOutput));
    return size && *size != 0;
}

std::optional<Device> outputFor(AudioHardware& hw, std::string_view wanted) {
    const auto wantedLower = asciiLower(wanted);
    for (Device d : devices(hw)) {
        if (!isBluetooth(hw, d)) continue;
        const auto piece = firstUidPiece(uid(hw, d));
        if (piece.size() != 17 || asciiLower(piece) != wantedLower) continue;
        if (hasOutput(hw, d)) return d;
    }
    return std::nullopt;
}

bool private_(AudioHardware& hw, Device device) {
    if (isBluetooth(hw, device)) return true;
    if (outputSource(hw, device) == ad::kDataSourceHeadphones) return true;
    const auto lowered = asciiLower(name(hw, device));
    for (const char* word : {"headphone", "airpods", "earpods"}) {
        if (lowered.find(word) != std::string::npos) return true;
    }
    return false;
}

Route route(AudioHardware& hw) {
    const Device d = defaultOutput(hw);
    return Route{d, outputSource(hw, d), private_(hw, d)};
}

std::string describe(AudioHardware& hw, Device device) {
    std::string text = "\"" + name(hw, device) + "\" id=" + std::to_string(device);
    if (auto source = outputSource(hw, device)) {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(*source));
        text += " source=";
        text += hex;
    }
    if (private_(hw, device)) text += " private";
    return text;
}

}  // namespace zov::tonerail
