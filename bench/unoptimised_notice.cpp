// Linked into every benchmark when ZOV_BENCH_OPTIMIZE is set: such a build
// only checks that the benchmarks compile, so its figures are not the
// optimised program's.
#include <cstdio>

namespace {

const bool unoptimisedNoticeShown = [] {
    std::fputs("warning: this benchmark was built with ZOV_BENCH_OPTIMIZE for a compile check; "
               "configure with -DZOV_BENCH_OPTIMIZE= and build it again to time it\n",
               stderr);
    return true;
}();

}  // namespace
