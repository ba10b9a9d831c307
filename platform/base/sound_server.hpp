#pragma once
// Whether a PulseAudio server may be reached the usual ways: PULSE_SERVER names
// one, the user's runtime folder is known, or a system-wide server's socket
// exists. Without any of these, libpulse would make folders of its own under
// the temporary and home folders just to look, so callers do not try.
#include <cstdlib>
#include <unistd.h>

namespace zov::platform {

inline bool soundServerMayRun() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("PULSE_SERVER") || set("XDG_RUNTIME_DIR") || ::access("/run/pulse/native", F_OK) == 0;
}

}  // namespace zov::platform
