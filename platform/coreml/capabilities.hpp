#pragma once
// What the model runtime offers on this host, as runtime values so that both
// sides of every version gate can be tested.
//
// Defaults: operating system version 26.0.0 and model states supported. The
// environment can set them for a whole process (end-to-end tests):
// ZOV_COREML_OS_VERSION ("14", "14.5", "15.0.1") and ZOV_COREML_SUPPORTS_STATE
// ("0" or "1"). Tests in-process use the setters; the setters win.
#include <optional>
#include <string>

namespace zov::platform::coreml {

struct OperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;

    auto operator<=>(const OperatingSystemVersion&) const = default;
    std::string text() const;  // "15.0.0"
};

OperatingSystemVersion operatingSystemVersion();
bool isOperatingSystemAtLeast(const OperatingSystemVersion& version);
inline bool isOperatingSystemAtLeast(int major, int minor = 0, int patch = 0) {
    return isOperatingSystemAtLeast(OperatingSystemVersion{major, minor, patch});
}
// Whether model states (`MLModel::makeState`) exist; follows the OS version
// (15 or later) unless set explicitly.
bool supportsState();

// Overrides for tests; nullopt restores the default.
void setOperatingSystemVersionOverride(std::optional<OperatingSystemVersion> version);
void setSupportsStateOverride(std::optional<bool> supported);

// Sets both overrides for one scope and restores the previous ones.
class ScopedCapabilities {
public:
    ScopedCapabilities(std::optional<OperatingSystemVersion> version, std::optional<bool> supportsState);
    ~ScopedCapabilities();
    ScopedCapabilities(const ScopedCapabilities&) = delete;
    ScopedCapabilities& operator=(const ScopedCapabilities&) = delete;

private:
    std::optional<OperatingSystemVersion> savedVersion_;
    std::optional<bool> savedState_;
};

}  // namespace zov::platform::coreml
