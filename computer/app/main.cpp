#include "computer/app/router.hpp"
#include "platform/base/util.hpp"

#include <unistd.h>

#include <cstdlib>

int main() {
    zov::ignoreSigpipe();
    // The programs started from here run OpenMP one thread at a time. This
    // process's runtime read the limit before main; text recognition keeps to
    // one thread on its own, so the program is not started a second time.
    if (!std::getenv("OMP_THREAD_LIMIT")) setenv("OMP_THREAD_LIMIT", "1", 1);
    zov::computer::runComputer();
}
