#include "platform/coreai/availability.hpp"

#include "platform/base/util.hpp"

#include <atomic>

namespace zov::platform::coreai {

namespace {
// -1: no override, 0: unavailable, 1: available.
std::atomic<int> gOverride{-1};
}  // namespace

bool isAvailable() {
    int o = gOverride.load();
    if (o >= 0) return o == 1;
    auto env = envString("ZOV_COREAI_AVAILABLE");
    return env && *env == "1";
}

void setAvailabilityOverride(std::optional<bool> available) { gOverride.store(available ? (*available ? 1 : 0) : -1); }

}  // namespace zov::platform::coreai
