#include "computer/core/speech_engine.hpp"

#include "platform/base/error.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace zov::computer {

std::optional<std::filesystem::path> SpeechEngineClient::besideThisProgram() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    auto candidate = self.parent_path() / "zov-speech";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    return std::nullopt;
}

nlohmann::json SpeechEngineClient::request(const nlohmann::json& request, const std::string& replyType) const {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw zov::Error("The speech engine could not be started.");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw zov::Error("The speech engine could not be started.");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string program = program_.string();
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("dictate"), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    auto finish = [&] {
        ::close(in[1]);
        ::close(out[0]);
        if (spawned == 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    };
    if (spawned != 0) {
        finish();
        throw zov::Error("The speech engine could not be started.");
    }
    const std::string line = request.dump() + "\n";
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(in[1], line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    std::string buffer;
    char chunk[8192];
    for (;;) {
        std::size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            auto reply = nlohmann::json::parse(buffer.substr(0, nl), nullptr, false);
            buffer.erase(0, nl + 1);
            if (!reply.is_object()) continue;
            auto type = reply.value("type", std::string());
            if (type == replyType || type == "error") {
                finish();
                return reply;
            }
        }
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    finish();
    throw zov::Error("The speech engine ended without an answer.");
}

}  // namespace zov::computer
