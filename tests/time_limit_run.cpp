// Runs a test program for ctest: under a time limit per test, and with TMPDIR
// in a short folder of the ctest run's own.
//   zov_test_run [--tmpdir] <program> [arguments...]
//
// The program runs in a process group of its own. Its listener
// (time_limit.cpp) names on a pipe what runs now: a test, a suite's set-up
// or tear-down, the environments' set-up or tear-down, the program's exit;
// until its first line, the program itself runs. When one of them runs
// longer than ZOV_TEST_TIME_LIMIT seconds (default 300; 0 turns the limit
// off), "[  TIMEOUT ] <what> ran longer than <n> s" goes to standard error,
// and everything the program started ends: its process group and every other
// process descended from it are sent SIGTERM, and after a grace of 5 s
// whatever is left gets SIGKILL, again on every look, until none is left;
// then this exits with 124. Programs a test leaves running after a normal
// exit end the same way, and so do all of them when this is asked to end
// (SIGINT, SIGTERM, SIGHUP, or its starter ending).
//
// A test program that exits before its tests have finished (an exit() inside
// a test, a crash) leaves behind the file TEST_PREMATURE_EXIT_FILE names,
// which Google Test makes when it starts its tests and removes when they are
// done: the run then fails, "[  FAILED  ] <what ran>: ..." naming the test.
//
// --tmpdir: TMPDIR becomes "<system temp>/zov-tests-<uid>/run-<ctest pid>"
// (system temp: TMPDIR, else /tmp), so the paths tests hand to servers and
// tools stay short wherever the build is; tests/temp_folder_check.cmake
// empties it before a run and checks it empty after.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kGrace = std::chrono::seconds(5);

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "zov_test_run: %s\n", what.c_str());
    std::exit(125);
}

std::chrono::seconds timeLimit() {
    const char* text = std::getenv("ZOV_TEST_TIME_LIMIT");
    if (!text || !*text) return std::chrono::seconds(300);
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (*end || v < 0 || v > 24 * 3600) fail(std::string("ZOV_TEST_TIME_LIMIT is not a number of seconds: ") + text);
    return std::chrono::seconds(v);
}

// A folder of this user's only: made, or found as a real folder it owns that
// no one else may write to.
void privateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return;
    if (errno != EEXIST) fail("cannot make " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 022) != 0)
        fail(path + " is not a folder of this user's own");
}

// "<system temp>/zov-tests-<uid>" (system temp: TMPDIR, else /tmp), made
// private to this user.
std::string testsFolder() {
    const char* system = std::getenv("TMPDIR");
    const std::string base = std::string(system && *system ? system : "/tmp") + "/zov-tests-" +
                             std::to_string(::getuid());
    privateFolder(base);
    return base;
}

void pointTmpdirAtRun(const std::string& base) {
    // ctest starts its tests as its own children: its process id names the run.
    const std::string run = base + "/run-" + std::to_string(::getppid());
    if (::mkdir(run.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot make " + run + ": " + std::strerror(errno));
    ::setenv("TMPDIR", run.c_str(), 1);
}

// A small file's text; empty when it cannot be read (a process gone meanwhile).
std::string fileText(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

// Every live process below this one (which reaps orphans, see main), with
// the process group `group`'s members.
std::set<pid_t> descendants(pid_t group) {
    std::map<pid_t, std::vector<pid_t>> children;
    std::set<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) fail(std::string("cannot read /proc: ") + std::strerror(errno));
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = fileText("/proc/" + name + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &pgrp) != 3 || state == 'Z')
            continue;
        const auto pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
        children[static_cast<pid_t>(parent)].push_back(pid);
        if (pgrp == group) found.insert(pid);
    }
    ::closedir(proc);
    std::vector<pid_t> todo{::getpid()};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        for (pid_t c : children[p]) {
            found.insert(c);
            todo.push_back(c);
        }
    }
    found.erase(::getpid());
    return found;
}

// Reaps ended children; the status of `program` when it was among them.
// `none` becomes whether this has no child left at all: as every orphan below
// this comes back to it, that is so exactly when no process it started runs,
// which a look through /proc, racing with forks and reused ids, cannot tell.
std::optional<int> reap(pid_t program, bool* none = nullptr) {
    std::optional<int> status;
    int s = 0;
    pid_t r;
    while ((r = ::waitpid(-1, &s, WNOHANG)) > 0)
        if (r == program) status = s;
    if (none) *none = r < 0 && errno == ECHILD;
    return status;
}

// Ends every process in `group` and below this one, and waits until none
// is left: SIGTERM to each as it is first seen, and once the grace is over
// SIGKILL to all on every look, so that one forked after a look (in a
// session of its own, deaf to SIGTERM) is still ended on the next. Answers
// the status of `program` if it was reaped meanwhile.
std::optional<int> endAll(pid_t group, pid_t program, bool quiet) {
    bool none = false;
    std::optional<int> status = reap(program, &none);
    if (none) return status;
    auto remaining = descendants(group);
    if (!quiet && !remaining.empty()) {
        std::string names;
        for (pid_t p : remaining) {
            std::string comm = fileText("/proc/" + std::to_string(p) + "/comm");
            if (!comm.empty() && comm.back() == '\n') comm.pop_back();
            names += " " + std::to_string(p) + " (" + comm + ")";
        }
        std::fprintf(stderr, "zov_test_run: ending what the test program left running:%s\n", names.c_str());
    }
    ::kill(-group, SIGTERM);
    std::set<pid_t> warned;
    const auto graceEnd = Clock::now() + kGrace;
    for (;;) {
        const bool late = Clock::now() >= graceEnd;
        if (late) ::kill(-group, SIGKILL);
        for (pid_t p : remaining) {
            if (late)
                ::kill(p, SIGKILL);
            else if (warned.insert(p).second)
                ::kill(p, SIGTERM);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (auto s = reap(program, &none)) status = s;
        if (none) break;
        remaining = descendants(group);
    }
    return status;
}

// Ends this process as the program ended: with its exit status, or by its
// signal (without a core file of this process), so that ctest reports a
// crash as one.
[[noreturn]] void endAs(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        ::signal(sig, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(sig);
        std::_Exit(128 + sig);
    }
    std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
}

// How a program ended, for a line that names it.
std::string howEnded(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        return "was ended by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
    }
    return "exited with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const std::string tests = testsFolder();
    if (first < argc && std::strcmp(argv[first], "--tmpdir") == 0) {
        pointTmpdirAtRun(tests);
        ++first;
    }
    if (first >= argc) fail("usage: zov_test_run [--tmpdir] <program> [arguments...]");
    const auto limit = timeLimit();
    // In the user's private folder, so no one else can put a file there first.
    const std::string exitFile = tests + "/exit-" + std::to_string(::getpid());
    ::unlink(exitFile.c_str());

    // When ctest (or whoever started this) ends without waiting for its
    // tests, this hears SIGTERM and ends what its program started.
    const pid_t starter = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != starter) return 143;

    // Orphans of the program come to this process, so none escapes the end.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    sigset_t handled;
    sigemptyset(&handled);
    for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&handled, sig);
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &handled, &before);
    const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC);
    int watch[2];
    if (signals < 0 || ::pipe2(watch, O_CLOEXEC) != 0 || ::fcntl(watch[0], F_SETFL, O_NONBLOCK) != 0)
        fail(std::string("cannot watch: ") + std::strerror(errno));

    const pid_t parent = ::getpid();
    const pid_t program = ::fork();
    if (program < 0) fail(std::string("cannot start: ") + std::strerror(errno));
    if (program == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(125);
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        const int fd = ::dup(watch[1]);  // without close-on-exec
        ::setenv("ZOV_TEST_WATCH_FD", std::to_string(fd).c_str(), 1);
        ::setenv("TEST_PREMATURE_EXIT_FILE", exitFile.c_str(), 1);
        ::execvp(argv[first], argv + first);
        std::fprintf(stderr, "zov_test_run: cannot run %s: %s\n", argv[first], std::strerror(errno));
        ::_exit(127);
    }
    ::setpgid(program, program);
    ::close(watch[1]);

    // Until its listener names what runs, the program itself does.
    const char* slash = std::strrchr(argv[first], '/');
    std::string pending, running = slash ? slash + 1 : argv[first], lastNamed = running;
    const auto limitFromNow = [&] {
        return running.empty() || limit.count() == 0 ? Clock::time_point::max() : Clock::now() + limit;
    };
    auto deadline = limitFromNow();
    bool reading = true;
    // Reads what the listener wrote; false once its pipe is closed.
    const auto readLines = [&] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(watch[0], buf, sizeof buf)) > 0) {
            pending.append(buf, static_cast<size_t>(n));
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
                running = pending.substr(0, nl);
                if (!running.empty()) lastNamed = running;
                deadline = limitFromNow();
            }
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    };
    std::optional<int> status;
    while (!status) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {reading ? watch[0] : -1, POLLIN, 0}};
        int timeout = -1;
        if (deadline != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeout = static_cast<int>(std::max<long long>(0, std::min<long long>(left, 60'000)));
        }
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) fail(std::string("poll: ") + std::strerror(errno));
        if (fds[1].revents) reading = readLines();
        if (fds[0].revents) {
            signalfd_siginfo info{};
            if (::read(signals, &info, sizeof info) == sizeof info && info.ssi_signo != SIGCHLD) {
                endAll(program, program, true);
                ::unlink(exitFile.c_str());
                return 128 + static_cast<int>(info.ssi_signo);
            }
            status = reap(program);
        }
        if (!status && Clock::now() >= deadline) {
            std::fprintf(stderr, "\n[  TIMEOUT ] %s ran longer than %lld s; its processes end here\n",
                         running.c_str(), static_cast<long long>(limit.count()));
            std::fflush(stderr);
            endAll(program, program, true);
            ::unlink(exitFile.c_str());
            return 124;
        }
    }
    // The last lines may have come with the program's end.
    if (reading) readLines();
    if (auto s = endAll(program, program, false)) status = s;

    // Google Test removes the file once its tests are done; one left behind
    // means the program ended while something else still ran.
    if (::unlink(exitFile.c_str()) == 0) {
        const std::string what = running.empty() ? "the program, after " + lastNamed + "," : running;
        std::fprintf(stderr, "\n[  FAILED  ] %s: the program %s before its tests had finished\n", what.c_str(),
                     howEnded(*status).c_str());
        std::fflush(stderr);
        if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return 1;
    }
    endAs(*status);
}
