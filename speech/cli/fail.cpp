#include "speech/cli/fail.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zov::speech::cli {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void exitProcess(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Skips static destructors: worker threads of the download layer may
    // still be parked, and nothing is left to tidy at this point.
    std::_Exit(status);
}

void fail(std::string_view message) {
    std::fflush(stdout);
    std::string line(message);
    line += '\n';
    writeAll(STDERR_FILENO, line);
    exitProcess(1);
}

}  // namespace zov::speech::cli
