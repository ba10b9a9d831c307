#include "platform/coreml/capabilities.hpp"

#include "platform/base/util.hpp"

#include <mutex>

namespace zov::platform::coreml {

namespace {

std::mutex gMutex;
std::optional<OperatingSystemVersion> gVersionOverride;
std::optional<bool> gStateOverride;

std::optional<OperatingSystemVersion> parseVersion(const std::string& text) {
    OperatingSystemVersion v;
    int* parts[3] = {&v.majorVersion, &v.minorVersion, &v.patchVersion};
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = text.find('.', start);
        std::string piece = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        auto n = parseInt(piece);
        if (!n || *n < 0 || *n > 10000) return std::nullopt;
        *parts[i] = static_cast<int>(*n);
        if (dot == std::string::npos) return v;
        start = dot + 1;
    }
    return std::nullopt;
}

}  // namespace

std::string OperatingSystemVersion::text() const {
    return std::to_string(majorVersion) + "." + std::to_string(minorVersion) + "." + std::to_string(patchVersion);
}

OperatingSystemVersion operatingSystemVersion() {
    {
        std::lock_guard lock(gMutex);
        if (gVersionOverride) return *gVersionOverride;
    }
    if (auto text = envString("ZOV_COREML_OS_VERSION")) {
        if (auto v = parseVersion(*text)) return *v;
    }
    return OperatingSystemVersion{26, 0, 0};
}

bool isOperatingSystemAtLeast(const OperatingSystemVersion& version) { return operatingSystemVersion() >= version; }

bool supportsState() {
    {
        std::lock_guard lock(gMutex);
        if (gStateOverride) return *gStateOverride;
    }
    if (auto text = envString("ZOV_COREML_SUPPORTS_STATE")) {
        if (*text == "0") return false;
        if (*text == "1") return true;
    }
    return isOperatingSystemAtLeast(15, 0, 0);
}

void setOperatingSystemVersionOverride(std::optional<OperatingSystemVersion> version) {
    std::lock_guard lock(gMutex);
    gVersionOverride = version;
}

void setSupportsStateOverride(std::optional<bool> supported) {
    std::lock_guard lock(gMutex);
    gStateOverride = supported;
}

ScopedCapabilities::ScopedCapabilities(std::optional<OperatingSystemVersion> version,
                                       std::optional<bool> supportsStateValue) {
    std::lock_guard lock(gMutex);
    savedVersion_ = gVersionOverride;
    savedState_ = gStateOverride;
    gVersionOverride = version;
    gStateOverride = supportsStateValue;
}

ScopedCapabilities::~ScopedCapabilities() {
    std::lock_guard lock(gMutex);
    gVersionOverride = savedVersion_;
    gStateOverride = savedState_;
}

}  // namespace zov::platform::coreml
