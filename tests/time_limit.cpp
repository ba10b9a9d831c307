// Linked into every test program: tells zov_test_run (time_limit_run.cpp),
// which runs the program under ctest, what runs now, so that a test, a
// suite's set-up or tear-down or the program's exit that outlives its time
// limit is named and everything the program started ends. Run by hand, with
// no one to tell, a program has no limit.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

namespace {

class ZovTestTimeLimit : public ::testing::EmptyTestEventListener {
public:
    explicit ZovTestTimeLimit(int fd) : fd_(fd), owner_(::getpid()) {}

    // Google Test has made its premature-exit file by now; test programs the
    // tests start must not make or remove it too.
    void OnTestProgramStart(const ::testing::UnitTest&) override { ::unsetenv("TEST_PREMATURE_EXIT_FILE"); }
    void OnEnvironmentsSetUpStart(const ::testing::UnitTest&) override { tell("the test environments' set-up"); }
    void OnTestSuiteStart(const ::testing::TestSuite& suite) override {
        tell(std::string("SetUpTestSuite of ") + suite.name());
    }
    void OnTestStart(const ::testing::TestInfo& info) override {
        tell(std::string(info.test_suite_name()) + "." + info.name());
    }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        const bool last = suite && ++ended_[info.test_suite_name()] >= suite->test_to_run_count();
        tell(last ? std::string("TearDownTestSuite of ") + info.test_suite_name()
                  : std::string(info.test_suite_name()) + " between two tests");
    }
    void OnTestSuiteEnd(const ::testing::TestSuite&) override { tell(""); }
    void OnEnvironmentsTearDownStart(const ::testing::UnitTest&) override {
        tell("the test environments' tear-down");
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        tell(std::string("the exit of ") + program_invocation_short_name);
    }

private:
    // One line, written whole; a forked copy of the program stays silent.
    void tell(const std::string& what) {
        if (::getpid() != owner_) return;
        const std::string line = what + "\n";
        for (size_t done = 0; done < line.size();) {
            const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

    int fd_;
    pid_t owner_;
    std::map<std::string, int> ended_;
};

// Registered while the program starts; the listener list owns the listener.
// Programs the tests start neither inherit the pipe nor hear of it.
[[maybe_unused]] const bool zovTestTimeLimitRegistered = [] {
    const char* text = std::getenv("ZOV_TEST_WATCH_FD");
    if (!text || !*text) return false;
    const int fd = std::atoi(text);
    ::unsetenv("ZOV_TEST_WATCH_FD");
    if (fd < 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return false;
    ::testing::UnitTest::GetInstance()->listeners().Append(new ZovTestTimeLimit(fd));
    return true;
}();

}  // namespace
