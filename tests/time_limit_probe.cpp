// A test that never ends by itself, run only by the TimeLimit check in
// tests/CMakeLists.txt: its time limit must name it and end the process.
#include <gtest/gtest.h>

#include <future>

TEST(TimeLimitProbe, NeverEnds) {
    std::promise<void> never;
    never.get_future().wait();
}
