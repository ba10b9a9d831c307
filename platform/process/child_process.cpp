#include "platform/process/child_process.hpp"

#include "platform/base/error.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace zov::platform::process {

struct ChildProcess::State {
    pid_t pid = -1;
    int input = -1;   // our writing end of the child's standard input
    int output = -1;  // our reading end of its standard output
    Handlers handlers;
    std::mutex writeMutex;    // one whole write at a time; guards `input`
    mutable std::mutex reapMutex;  // guards `reaped` against a kill of a reused pid
    bool reaped = false;
    std::thread thread;

    ~State() {
        if (input >= 0) ::close(input);
        if (output >= 0) ::close(output);
    }

    void readAndReap() {
        char chunk[16384];
        for (;;) {
            const ssize_t n = ::read(output, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (handlers.onOutput) handlers.onOutput(std::string_view(chunk, static_cast<std::size_t>(n)));
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        {
            std::lock_guard g(reapMutex);
            reaped = true;
        }
        if (handlers.onTerminated) handlers.onTerminated(status);
    }
};

namespace {

// A write with SIGPIPE blocked on this thread; a SIGPIPE raised by it is taken
// back before the mask is restored, so a gone reader costs only the bytes.
bool writeAll(int fd, std::string_view bytes) {
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    const bool alreadyPending = sigismember(&pendingBefore, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    bool ok = true;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            if (errno == EPIPE && !alreadyPending) {
                timespec zero{0, 0};
                while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
                }
            }
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::launch(const std::filesystem::path& program,
                                                   const std::vector<std::string>& arguments, Handlers handlers) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw zov::Error(std::strerror(errno));
    if (::pipe2(out, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(in[0]);
        ::close(in[1]);
        throw zov::Error(std::strerror(e));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child starts with default signal handling, whatever we ignore.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    const std::string path = program.string();
    std::vector<std::string> args;
    args.push_back(path);
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        throw zov::Error(std::strerror(spawned));
    }
    auto state = std::make_shared<State>();
    state->pid = pid;
    state->input = in[1];
    state->output = out[0];
    state->handlers = std::move(handlers);
    state->thread = std::thread([state] { state->readAndReap(); });
    return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

ChildProcess::ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::~ChildProcess() {
    closeInput();
    terminate();
    if (state_->thread.joinable()) {
        if (state_->thread.get_id() == std::this_thread::get_id()) state_->thread.detach();
        else state_->thread.join();
    }
}

bool ChildProcess::write(std::string_view bytes) {
    std::lock_guard g(state_->writeMutex);
    if (state_->input < 0) return false;
    return writeAll(state_->input, bytes);
}

void ChildProcess::terminate() {
    std::lock_guard g(state_->reapMutex);
    if (!state_->reaped) ::kill(state_->pid, SIGTERM);
}

void ChildProcess::closeInput() {
    std::lock_guard g(state_->writeMutex);
    if (state_->input >= 0) {
        ::close(state_->input);
        state_->input = -1;
    }
}

pid_t ChildProcess::pid() const { return state_->pid; }

bool ChildProcess::hasEnded() const {
    std::lock_guard g(state_->reapMutex);
    return state_->reaped;
}

}  // namespace zov::platform::process
