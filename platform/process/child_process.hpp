#pragma once
// A child program on two pipes: we write its standard input, one thread reads
// its standard output and, once the output has ended, reaps the child and
// reports its end. Standard error goes to /dev/null. Started from an argument
// vector, never through a shell.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zov::platform::process {

class ChildProcess {
public:
    struct Handlers {
        // Bytes as they arrive on the child's standard output (reading thread).
        std::function<void(std::string_view)> onOutput;
        // The child has ended and its output is drained: the wait status
        // (reading thread, after the last onOutput).
        std::function<void(int status)> onTerminated;
    };

    // Starts `program` with `arguments` (argv[1...]). Throws zov::Error with
    // the system's description when it cannot be started.
    static std::unique_ptr<ChildProcess> launch(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments, Handlers handlers);

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Closes the child's input, sends SIGTERM unless it has ended, and waits
    // for the reading thread (unless called on that thread).
    ~ChildProcess();

    // Writes all of `bytes`; writes from several threads never interleave.
    // False when the child's input is closed or the child has gone (the
    // bytes are lost; a broken pipe never raises SIGPIPE).
    bool write(std::string_view bytes);
    // Sends SIGTERM while the child has not been reaped.
    void terminate();
    // Closes the writing end of the child's standard input.
    void closeInput();

    pid_t pid() const;
    bool hasEnded() const;

private:
    struct State;
    explicit ChildProcess(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace zov::platform::process
