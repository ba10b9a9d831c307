#include "platform/process/child_process.hpp"

#include "platform/base/error.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace zov::platform::process {
namespace {

// What one child said and how it ended, waited for on events.
struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    std::string output;
    std::optional<int> status;

    ChildProcess::Handlers handlers() {
        return {[this](std::string_view bytes) {
                    std::lock_guard g(m);
                    output.append(bytes);
                },
                [this](int s) {
                    std::lock_guard g(m);
                    status = s;
                    cv.notify_all();
                }};
    }
    int waitForEnd() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return status.has_value(); });
        return *status;
    }
};

TEST(ChildProcess, EchoesInputAndReportsItsEndAfterTheLastOutput) {
    Recorder r;
    auto child = ChildProcess::launch("/bin/cat", {}, r.handlers());
    EXPECT_TRUE(child->write("one\n"));
    EXPECT_TRUE(child->write(std::string(200000, 'x') + "\n"));  // more than a pipe holds
    child->closeInput();
    const int status = r.waitForEnd();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(r.output, "one\n" + std::string(200000, 'x') + "\n");
    EXPECT_TRUE(child->hasEnded());
}

TEST(ChildProcess, StandardErrorIsDiscardedAndArgumentsAreNotAShellLine) {
    Recorder r;
    auto child = ChildProcess::launch("/bin/sh", {"-c", "echo error >&2; echo \"$0\"", "a b;c"}, r.handlers());
    r.waitForEnd();
    EXPECT_EQ(r.output, "a b;c\n");
}

TEST(ChildProcess, AWriteToAnEndedChildLosesOnlyThatWrite) {
    Recorder r;
    auto child = ChildProcess::launch("/bin/true", {}, r.handlers());
    r.waitForEnd();
    // No SIGPIPE reaches this process: the test would die of it.
    EXPECT_FALSE(child->write("lost\n"));
    EXPECT_FALSE(child->write("lost too\n"));
}

TEST(ChildProcess, TerminateSendsSigterm) {
    Recorder r;
    auto child = ChildProcess::launch("/bin/sleep", {"100"}, r.handlers());
    child->terminate();
    const int status = r.waitForEnd();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    child->terminate();  // reaped: no signal to a pid that may be reused
}

TEST(ChildProcess, AProgramThatCannotStartThrows) {
    Recorder r;
    EXPECT_THROW(ChildProcess::launch("/nonexistent/zov-speech", {"dictate"}, r.handlers()), zov::Error);
}

TEST(ChildProcess, DestroyingEndsARunningChild) {
    Recorder r;
    {
        auto child = ChildProcess::launch("/bin/sleep", {"100"}, r.handlers());
    }
    ASSERT_TRUE(r.status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*r.status));
}

}  // namespace
}  // namespace zov::platform::process
