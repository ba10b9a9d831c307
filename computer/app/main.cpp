#include "computer/app/router.hpp"
#include "platform/base/util.hpp"

#include <unistd.h>

#include <cstdlib>

int main(int, char** argv) {
    zov::ignoreSigpipe();
    // Text recognition runs one OpenMP thread per request: a team of spinning
    // threads makes a small capture many times slower, and requests already run
    // side by side. The runtime reads the limit only at load, hence the restart.
    if (!std::getenv("OMP_THREAD_LIMIT")) {
        setenv("OMP_THREAD_LIMIT", "1", 1);
        execv("/proc/self/exe", argv);  // on failure carry on as we are
    }
    zov::computer::runComputer();
}
