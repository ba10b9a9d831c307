#pragma once
// The real zov-computer binary over pipes: requests in, reply and event lines out.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zov::computer::test_support {

using nlohmann::json;

class Computer {
public:
    // Standard error goes to `errorPath`; `binary` replaces the built program
    // (a link to it elsewhere, say).
    explicit Computer(const std::vector<std::pair<std::string, std::string>>& env,
                      const std::string& errorPath = "/dev/null", std::string binary = {}) {
        if (binary.empty()) binary = std::string(ZOV_BINARY_DIR) + "/computer/app/zov-computer";
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            // Its own process group, so that ending it also ends a speech
            // engine it left (which would go on writing into its HOME).
            setpgid(0, 0);
            dup2(in[0], 0);
            dup2(out[1], 1);
            int err = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(err, 2);
            close(in[1]);
            close(out[0]);
            // No sounds on the machine's own server (its client would leave a
            // runtime folder behind for every fresh HOME) unless a test asks.
            setenv("ZOV_SOUND_OUTPUT", "none", 0);
            for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            execl(binary.c_str(), binary.c_str(), nullptr);
            _exit(127);
        }
        setpgid(pid_, pid_);  // here too, so the group exists whichever side runs first
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Computer() {
        if (input_ >= 0) close(input_);
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (pid_ > 0) kill(-pid_, SIGKILL);
        close(output_);
    }
    void send(const std::string& line) {
        std::string bytes = line + "\n";
        ASSERT_EQ(write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void send(const json& j) { send(j.dump()); }
    void send(const char* line) { send(std::string(line)); }
    // The next line, or null when none came within `seconds` or output ended.
    json next(int seconds = 20) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return json::parse(line);
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return nullptr;
            pollfd p{output_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return nullptr;
            char chunk[65536];
            ssize_t n = read(output_, chunk, sizeof chunk);
            if (n <= 0) return nullptr;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // The reply with this id, keeping the other lines for later.
    json replyTo(const json& id, int seconds = 20) {
        for (auto it = pending_.begin(); it != pending_.end(); ++it)
            if (it->contains("id") && (*it)["id"] == id) {
                json r = *it;
                pending_.erase(it);
                return r;
            }
        for (;;) {
            json line = next(seconds);
            if (line.is_null()) return nullptr;
            if (line.contains("id") && line["id"] == id) return line;
            pending_.push_back(line);
        }
    }
    json call(const std::string& action, const json& params = nullptr, int seconds = 20) {
        json request = {{"id", ++counter_}, {"action", action}};
        if (!params.is_null()) request["params"] = params;
        send(request);
        return replyTo(counter_, seconds);
    }
    std::vector<json>& pending() { return pending_; }
    pid_t pid() const { return pid_; }
    int closeAndWait() {
        close(input_);
        input_ = -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    bool exited_ = false;
    int counter_ = 1000;
    std::string buffer_;
    std::vector<json> pending_;
};

}  // namespace zov::computer::test_support
