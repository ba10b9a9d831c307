// A test program for the time limit's checks (time_limit_check.cmake): it
// hangs where ZOV_TIME_LIMIT_PROBE_HANG says ("test", "setup", "teardown",
// "exit"; "fails" fails its test instead), after leaving behind a child that
// ignores SIGTERM and an orphaned grandchild that holds its output, whose
// process ids it appends to the file ZOV_TIME_LIMIT_PROBE_PIDS names.
#include <gtest/gtest.h>

#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

extern char** environ;

namespace {

std::string hangIn() {
    const char* v = std::getenv("ZOV_TIME_LIMIT_PROBE_HANG");
    return v ? v : "";
}

void leaveProcesses() {
    const char* pids = std::getenv("ZOV_TIME_LIMIT_PROBE_PIDS");
    ASSERT_NE(pids, nullptr);
    const std::string file = pids;
    // The shell exits at once, so its sleep goes on as an orphan.
    const std::string orphan = "sleep 600 & echo $! >> '" + file + "'";
    ASSERT_EQ(std::system(orphan.c_str()), 0);
    const char* deaf[] = {"/bin/sh", "-c", "trap '' TERM; exec sleep 600", nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(deaf), environ), 0);
    std::ofstream(file, std::ios::app) << pid << "\n";
}

void hangForever() {
    std::promise<void> never;
    never.get_future().wait();
}

void hangIf(const char* where) {
    if (hangIn() != where) return;
    leaveProcesses();
    hangForever();
}

struct HangAtExit {
    ~HangAtExit() {
        if (hangIn() == "exit") hangForever();
    }
} hangAtExit;

class TimeLimitProbe : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hangIf("setup"); }
    static void TearDownTestSuite() { hangIf("teardown"); }
};

TEST_F(TimeLimitProbe, Hangs) {
    hangIf("test");
    if (hangIn() == "exit") leaveProcesses();
    if (hangIn() == "fails") ADD_FAILURE() << "failing as asked";
}

}  // namespace
