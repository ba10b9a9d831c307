// A test program for the launcher's checks (time_limit_check.cmake). What it
// does is chosen by ZOV_TIME_LIMIT_PROBE:
//   test, setup, teardown, exit  hang there, after leaving behind a child that
//                                ignores SIGTERM and an orphaned grandchild
//   fails                        fail its test
//   leaves                       pass, leaving those two and a process in a
//                                session of its own that ignores SIGTERM
//   slow                         four tests of 1.2 s each, then pass
//   exits                        exit(0) inside a test
//   passes-early                 print a passing summary, then _exit(0)
//   deep                         ignore SIGTERM and hang, with a child in a
//                                session of its own that notes SIGTERM in the
//                                file ZOV_TIME_LIMIT_PROBE_HEARD and ends
//   burst                        ignore SIGTERM and hang, with processes in
//                                sessions of their own that ignore SIGTERM,
//                                one of which, shortly before the launcher's
//                                grace ends, moves on to a new process id
//                                over and over
// The ids of the processes it leaves go to the file ZOV_TIME_LIMIT_PROBE_PIDS
// names, one a line, the burst's with their name ("<pid> zov-burst").
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

extern char** environ;

namespace {

std::string probeCase() {
    const char* v = std::getenv("ZOV_TIME_LIMIT_PROBE");
    return v ? v : "";
}

std::string envFile(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// One line appended whole, safe in a forked copy of this program.
void appendLine(const std::string& file, const std::string& line) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

void recordPid(pid_t pid, const char* name = nullptr) {
    appendLine(envFile("ZOV_TIME_LIMIT_PROBE_PIDS"), std::to_string(pid) + (name ? std::string(" ") + name : ""));
}

// A forked copy of this program that never returns into the tests; it ends
// by _exit, by a signal, or by the alarm that ends whatever a broken launcher
// would leave behind.
template <class F>
pid_t forkDoing(F body) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::alarm(150);
    body();
    ::_exit(0);
}

[[noreturn]] void sleepForever() {
    for (;;) ::pause();
}

void leaveProcesses() {
    const std::string file = envFile("ZOV_TIME_LIMIT_PROBE_PIDS");
    ASSERT_FALSE(file.empty());
    // The shell exits at once, so its sleep goes on as an orphan.
    const std::string orphan = "sleep 600 & echo $! >> '" + file + "'";
    ASSERT_EQ(std::system(orphan.c_str()), 0);
    const char* deaf[] = {"/bin/sh", "-c", "trap '' TERM; exec sleep 600", nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(deaf), environ), 0);
    recordPid(pid);
}

void leaveOwnSession() {
    recordPid(forkDoing([] {
        ::setsid();
        ::signal(SIGTERM, SIG_IGN);
        sleepForever();
    }));
}

void hangForever() {
    std::promise<void> never;
    never.get_future().wait();
}

void hangIf(const char* where) {
    if (probeCase() != where) return;
    leaveProcesses();
    hangForever();
}

void noteSigterm(int) {
    const std::string line = std::to_string(::getpid()) + "\n";
    const std::string file = envFile("ZOV_TIME_LIMIT_PROBE_HEARD");
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    ::_exit(0);
}

volatile sig_atomic_t termed = 0;
void noteTerm(int) { termed = 1; }

double secondsSince(const timespec& t) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec - t.tv_sec) + double(now.tv_nsec - t.tv_nsec) / 1e9;
}

// A process in a session of its own that ignores SIGTERM, named so that the
// check knows it from another that got its id since.
void becomeBurst() {
    ::alarm(150);
    ::setsid();
    ::prctl(PR_SET_NAME, "zov-burst");
    recordPid(::getpid(), "zov-burst");
}

// Sleepers, then, from shortly before the launcher's grace of 5 s is over,
// one process that forks its successor and exits, again and again. The
// newest always has the highest id, so a launcher that sends SIGKILL, in the
// order of their ids, only to what one look found reaches it last, after it
// has moved on. Capped, so that a launcher reached late ends it whole.
void startBurst() {
    const pid_t helper = forkDoing([] {
        becomeBurst();
        for (int i = 0; i < 400; ++i)
            forkDoing([] {
                becomeBurst();
                sleepForever();
            });
        // The launcher's SIGTERM starts its grace.
        sigset_t term, old;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &term, &old);
        ::signal(SIGTERM, noteTerm);
        while (!termed) ::sigsuspend(&old);
        timespec heard{};
        ::clock_gettime(CLOCK_MONOTONIC, &heard);
        ::signal(SIGTERM, SIG_IGN);
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        while (secondsSince(heard) < 4.8) ::usleep(10'000);
        for (int moves = 0; moves < 3000; ++moves) {
            const pid_t next = ::fork();
            if (next > 0) ::_exit(0);
            if (next < 0) break;
            becomeBurst();
        }
        sleepForever();
    });
    ASSERT_GT(helper, 0);
}

class TimeLimitProbe : public ::testing::Test {
protected:
    static void SetUpTestSuite() { hangIf("setup"); }
    static void TearDownTestSuite() { hangIf("teardown"); }
};

TEST_F(TimeLimitProbe, Acts) {
    const std::string what = probeCase();
    hangIf("test");
    if (what == "exit") leaveProcesses();
    if (what == "fails") ADD_FAILURE() << "failing as asked";
    if (what == "leaves") {
        leaveProcesses();
        leaveOwnSession();
    }
    if (what == "exits") std::exit(0);
    if (what == "passes-early") {
        std::printf("[  PASSED  ] 1 test.\n");
        std::fflush(stdout);
        ::_exit(0);
    }
    if (what == "deep") {
        ::signal(SIGTERM, SIG_IGN);
        recordPid(forkDoing([] {
            ::setsid();
            ::signal(SIGTERM, noteSigterm);
            sleepForever();
        }));
        hangForever();
    }
    if (what == "burst") {
        ::signal(SIGTERM, SIG_IGN);
        startBurst();
        hangForever();
    }
}

// Each well within the limit, all four together not.
class TimeLimitProbeSlow : public ::testing::TestWithParam<int> {};
TEST_P(TimeLimitProbeSlow, TakesItsTime) {
    if (probeCase() == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(1200));
}
INSTANTIATE_TEST_SUITE_P(Four, TimeLimitProbeSlow, ::testing::Range(0, 4));

struct HangAtExit {
    ~HangAtExit() {
        if (probeCase() == "exit") hangForever();
    }
} hangAtExit;

}  // namespace
