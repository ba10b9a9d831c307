#include "speech/diarization/offline/profiling.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace zov::speech {

std::string formatted(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

void emitProfileLog(const AppLogger& logger, std::string_view message) noexcept {
    try {
        const std::string line = "[Profiling] " + std::string(message) + "\n";
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                logger.warning(std::string("Failed to write profiling log: ") + std::strerror(n < 0 ? errno : EIO));
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    } catch (...) {
    }
}

}  // namespace zov::speech
