#pragma once
// Captures what the process writes to file descriptor 2 (and 1) while alive.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

class CapturedFd {
public:
    explicit CapturedFd(int fd) : fd_(fd) {
        std::fflush(nullptr);
        char path[] = "/tmp/zov-capture-XXXXXX";
        file_ = mkstemp(path);
        unlink(path);
        saved_ = dup(fd_);
        dup2(file_, fd_);
    }
    ~CapturedFd() { restore(); }
    // Stops capturing and returns everything written.
    std::string take() {
        restore();
        std::string out;
        lseek(file_, 0, SEEK_SET);
        char buf[4096];
        ssize_t n;
        while ((n = read(file_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(nullptr);
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
    }
    int fd_;
    int file_ = -1;
    int saved_ = -1;
};
