#pragma once
// Whether the Core AI model framework is present. It is not on this platform
// unless a test or the environment says otherwise (ZOV_COREAI_AVAILABLE=1), so
// callers take their CoreML path; both paths stay testable.
#include <optional>

namespace zov::platform::coreai {

bool isAvailable();
// nullopt restores the default (environment, else unavailable).
void setAvailabilityOverride(std::optional<bool> available);

}  // namespace zov::platform::coreai
