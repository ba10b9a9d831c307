#include "tonerail/log.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "platform/base/util.hpp"

namespace zov::tonerail {

ToneLog::ToneLog(std::filesystem::path folder, std::function<Clock::time_point()> now, long pid)
    : folder_(std::move(folder)),
      logURL_(folder_ / "tonerail.log"),
      now_(std::move(now)),
      pid_(pid < 0 ? static_cast<long>(::getpid()) : pid) {}

std::filesystem::path ToneLog::defaultFolder() {
    return homeDirectory() / "Library" / "Logs" / "Zov";
}

std::string ToneLog::logStamp(Clock::time_point when) {
    const auto sinceEpoch = when.time_since_epoch();
    auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    localtime_r(&t, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
    return text;
}

void ToneLog::setUp() const {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
}

std::filesystem::path ToneLog::previousURL() const {
    auto p = logURL_;
    p += ".old";
    return p;
}

void ToneLog::log(std::string_view message) const {
    std::string line = logStamp(now_()) + " [" + std::to_string(pid_) + "] ";
    line.append(message);
    line.push_back('\n');

    std::error_code ec;
    const auto size = std::filesystem::file_size(logURL_, ec);
    if (!ec && size > kRotateAbove) {
        std::filesystem::remove(previousURL(), ec);
        std::filesystem::rename(logURL_, previousURL(), ec);
    }

    // O_APPEND: the watcher and its claim children share the file, and each
    // line goes in whole at the end whoever wrote last.
    const int fd = ::open(logURL_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace zov::tonerail
